#include "FileTreeFixture.h"
#include "FreePort.h"
#include "PeerHandlingFixture.h"
#include "ProcessFigures.h"
#include "ScriptedServer.h"
#include "ServerMessages.h"
#include "ShareListAnswer.h"
#include "TestMain.h"
#include "peers/DescriptorBudget.h"
#include "peers/PeerMessages.h"
#include "peers/PeerMessenger.h"
#include "store/Clock.h"
#include "store/Data.h"
#include "store/Limits.h"
#include "store/MemStream.h"
#include "store/TimerManager.h"
#include "store/TurnScheduler.h"

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSocketNotifier>

#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

const QString c_messenger = QStringLiteral("Peer Messenger: ");

// How long a test waits for the client to send or take bytes before it gives up: generous, for a loaded
// sanitized run. Waits are measured in time, never in turns of the loop, whose speed is the machine's.
constexpr int c_waitMs = 30000;
// A read ends once nothing more has come for this long: a reader at its own pace.
constexpr int c_quietMs = 100;
// What one read or write may take in all, however slowly its bytes trickle.
constexpr int c_readLimitMs = 120000;

// A peer on a socket of its own that connects, announces itself and reads only when the test lets it, or
// never: its receive buffer is made small first, so what the client sends it piles up on the client's side.
class DeafPeer
{
public:
    explicit DeafPeer(quint16 i_port, int i_receiveBuffer = 4096)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &i_receiveBuffer, sizeof i_receiveBuffer);
        sockaddr_in l_address{};
        l_address.sin_family = AF_INET;
        l_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        l_address.sin_port = htons(i_port);
        // The kernel completes the connection before the client accepts it, so this does not wait for the
        // client's loop.
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&l_address), sizeof l_address) == 0 &&
                      ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK) == 0;
    }
    ~DeafPeer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool IsConnected() const { return m_connected; }

    // Writes every byte, letting the client's loop run whenever the socket is full; false when the client
    // takes nothing for `c_waitMs` or the connection failed. What fits is written without a turn of the loop.
    bool Send(const QByteArray& i_bytes)
    {
        qsizetype l_sent = 0;
        bool l_failed = false;
        const auto l_sendWhatFits = [&]
        {
            while (l_sent < i_bytes.size())
            {
                const ssize_t l_count = ::send(m_fd, i_bytes.constData() + l_sent,
                                               size_t(i_bytes.size() - l_sent), MSG_NOSIGNAL);
                if (l_count > 0)
                    l_sent += l_count;
                else
                {
                    l_failed = !(l_count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
                    break;
                }
            }
            return l_sent == i_bytes.size() || l_failed;
        };
        if (l_sendWhatFits())
            return !l_failed;
        // The wait is for room: it starts again whenever some bytes went.
        QSocketNotifier l_writable(qintptr(m_fd), QSocketNotifier::Write);
        QDeadlineTimer l_stalled(c_waitMs);
        ScriptedServer::SpinUntil(
            [&]
            {
                const qsizetype l_before = l_sent;
                const bool l_done = l_sendWhatFits();
                if (l_sent != l_before)
                    l_stalled.setRemainingTime(c_waitMs);
                return l_done || l_stalled.hasExpired();
            },
            c_readLimitMs);
        return l_sent == i_bytes.size() && !l_failed;
    }

    // Reads what comes, up to `i_most` bytes, letting the client's loop run meanwhile: it waits up to
    // `c_waitMs` for the first bytes, then returns once `i_most` have come or nothing more has come for
    // `c_quietMs`. Empty only when nothing came in all that time or the connection ended first.
    QByteArray Read(qint64 i_most)
    {
        QByteArray l_read;
        bool l_ended = false;
        char l_buffer[65536];
        // Wakes the loop as bytes arrive; the wait also looks every few milliseconds.
        QSocketNotifier l_readable(qintptr(m_fd), QSocketNotifier::Read);
        QDeadlineTimer l_wait(c_waitMs);
        ScriptedServer::SpinUntil(
            [&]
            {
                while (l_read.size() < i_most)
                {
                    const ssize_t l_count = ::recv(
                        m_fd, l_buffer, size_t(std::min<qint64>(sizeof l_buffer, i_most - l_read.size())), 0);
                    if (l_count > 0)
                    {
                        l_read.append(l_buffer, qsizetype(l_count));
                        l_wait.setRemainingTime(c_quietMs);
                        continue;
                    }
                    // 0: the client closed; an error other than "nothing yet": the connection ended.
                    l_ended = !(l_count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
                    break;
                }
                return l_ended || l_read.size() >= i_most || l_wait.hasExpired();
            },
            c_readLimitMs);
        return l_read;
    }

    // The error the connection ended with, as this side sees it without reading what waits for it: 0 while
    // the connection stands or when it ended in an orderly close. Reading it clears it.
    int EndError() const
    {
        pollfd l_poll{m_fd, POLLERR, 0};
        if (::poll(&l_poll, 1, 0) <= 0 || (l_poll.revents & POLLERR) == 0)
            return 0;
        int l_error = 0;
        socklen_t l_size = sizeof l_error;
        ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &l_error, &l_size);
        return l_error;
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};

// Lowers the soft limit of open descriptors for the test's lifetime.
class DescriptorLimitFor
{
public:
    explicit DescriptorLimitFor(rlim_t i_soft)
    {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit l_limit = m_saved;
        l_limit.rlim_cur = std::min(i_soft, m_saved.rlim_max);
        m_applied = ::setrlimit(RLIMIT_NOFILE, &l_limit) == 0 && l_limit.rlim_cur == i_soft;
    }
    ~DescriptorLimitFor() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    bool IsApplied() const { return m_applied; }

private:
    rlimit m_saved{};
    bool m_applied = false;
};

// A share whose list is tens of kilobytes even packed: long names that do not compress.
void ShareIncompressibleFiles(PeerHandlingFixture& io_fixture, FileTreeFixture& io_tree, int i_files)
{
    QRandomGenerator l_random(7);
    for (int l_i = 0; l_i < i_files; ++l_i)
    {
        QByteArray l_name(90, Qt::Uninitialized);
        for (char& l_byte : l_name)
            l_byte = char(l_random.bounded(256));
        QVERIFY(io_tree.AddFile(QStringLiteral("share/%1.mp3").arg(QString::fromLatin1(l_name.toHex()))));
    }
    io_fixture.Sharing().AddSharedFolder(io_tree.Path("share")) +=
        d.GetType("shared_public")->GetGlobalNullItem();
}

// A fresh messaging connection asks for the share list and gets one.
bool ServesAFreshPeer(PeerHandlingFixture& io_fixture, const QString& i_user)
{
    auto lp_peer = io_fixture.Connect(i_user);
    if (!lp_peer || !lp_peer->SendMessage(4) || !lp_peer->WaitForMessages(1))
        return false;
    return lp_peer->Messages().first().startsWith(QByteArray::fromHex("05000000"));
}

// A message of about a megabyte of filler under a code the peer does not answer.
void SendFiller(PeerMessenger& io_messenger, const QString& i_user, int i_megabytes)
{
    const QByteArray l_filler(i_megabytes * 1024 * 1024, 'f');
    MemStream l_message;
    const quint32 l_code = 52;
    l_message.WriteBuffer(&l_code, 4);
    l_message.WriteBuffer(l_filler.constData(), static_cast<unsigned long>(l_filler.size()));
    io_messenger.SendMessage(i_user, l_message);
}

// The clock of a test, moved by hand, and the previous one back when it ends.
class HandClock
{
public:
    HandClock() : m_now(QDateTime::currentDateTime()), m_previous(SetNowSource([this] { return m_now; })) {}
    ~HandClock() { SetNowSource(m_previous); }
    void Advance(qint64 i_ms) { m_now = m_now.addMSecs(i_ms); }

private:
    QDateTime m_now;
    NowSource m_previous;
};

// A share list's message of `i_bytes` random bytes: its code, little-endian, then a packed body.
QByteArray ShareListBytes(int i_bytes, quint32 i_seed)
{
    // Drawn a word at a time: lists of megabytes cost the sanitized build little.
    std::vector<quint32> l_words(size_t(i_bytes) / 4 + 1);
    QRandomGenerator(i_seed).fillRange(l_words.data(), qsizetype(l_words.size()));
    QByteArray l_list(reinterpret_cast<const char*>(l_words.data()), i_bytes);
    l_list[0] = 5;
    l_list[1] = l_list[2] = l_list[3] = 0;
    return l_list;
}

// A peer connected as `i_name` on a messaging connection, one that reads with a receive buffer of its
// own or one that never does (a small one); null when the client did not take it.
std::unique_ptr<DeafPeer> ConnectAs(PeerMessenger& io_messenger, const QString& i_name, bool i_reading,
                                    bool i_obfuscated)
{
    auto lp_peer = std::make_unique<DeafPeer>(i_obfuscated ? io_messenger.ObfuscatedListeningPort()
                                                           : io_messenger.ListeningPort(),
                                              i_reading ? 64 * 1024 : 4096);
    const QByteArray l_init = PeerWire::DirectInit(i_name.toUtf8(), "P");
    const bool l_sent =
        lp_peer->IsConnected() && lp_peer->Send(i_obfuscated ? PeerWire::ObfuscatedFrame(l_init, 0x5a5a5a5a)
                                                             : PeerWire::PlainFrame(l_init));
    const ItemPtr l_user = d.GetType("user")->GetItem(i_name);
    return l_sent && ScriptedPeer::SpinUntil([&] { return l_user.IsConnected("peer_socket"); }, 5000)
               ? std::move(lp_peer)
               : nullptr;
}

// The messages a peer may be sent while it reads a share list, each as the client's own operation sends it.
enum class Kind
{
    PlaceInLine,
    SearchAnswer,
    QueueUpload,
    QueueDownload,
    UploadDenied,
    TransferAccepted
};

// Sends one message of the kind to `i_user` the way the client does; the message's bytes.
QByteArray SendOneOf(PeerMessenger& io_messenger, Kind i_kind, const QString& i_user)
{
    const QString l_file = QStringLiteral("music\\kind of blue\\so what.mp3");
    MemStream l_message;
    switch (i_kind)
    {
    case Kind::PlaceInLine:
        io_messenger.SendUploadPlaceInLine(i_user, l_file, 17);
        l_message = BuildUploadPlaceInLine(l_file, 17);
        break;
    case Kind::SearchAnswer:
    {
        // What the sharing manager hands over: a code and a packed body, sent as any message is.
        const quint32 l_code = 9;
        l_message.WriteBuffer(&l_code, 4);
        const QByteArray l_body = ShareListBytes(3000, 5).mid(4);
        l_message.WriteBuffer(l_body.constData(), static_cast<unsigned long>(l_body.size()));
        io_messenger.SendMessage(i_user, l_message);
        break;
    }
    case Kind::QueueUpload:
        io_messenger.QueueUpload(i_user, l_file, 123456789);
        l_message = BuildQueueUpload(l_file, 123456789);
        break;
    case Kind::QueueDownload:
        io_messenger.QueueDownload(i_user, l_file.toStdString());
        l_message = BuildQueueDownload(l_file.toStdString());
        break;
    case Kind::UploadDenied:
        io_messenger.DenyUpload(i_user, l_file, QStringLiteral("Queue full"));
        l_message = BuildUploadDenied(l_file, QStringLiteral("Queue full"));
        break;
    case Kind::TransferAccepted:
        io_messenger.AcceptTransferRequest(i_user, 42, true, 123456789);
        l_message = BuildAcceptTransfer(42, true, 123456789);
        break;
    }
    return QByteArray(l_message.GetBuffer(), qsizetype(l_message.GetWriteIndex()));
}

} // namespace

Q_DECLARE_METATYPE(Kind)

class PeerBudgetsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { PeerHandlingFixture::DeclareOnce(); }

    void repeatedRequestsOfAPeerThatDoesNotReadAreAnsweredOnce()
    {
        PeerHandlingFixture l_fixture;
        FileTreeFixture l_tree;
        ShareIncompressibleFiles(l_fixture, l_tree, 600);
        const qsizetype l_answer = AnsweredShareList(l_fixture.Sharing(), "x").size();
        QVERIFY2(l_answer > 50000, qPrintable(QString::number(l_answer)));

        constexpr int c_requests = 2000;
        const long l_before = ResidentKiB();
        DeafPeer l_deaf(l_fixture.Messenger().ListeningPort());
        QVERIFY(l_deaf.IsConnected());
        QByteArray l_requests = PeerWire::PlainFrame(PeerWire::DirectInit("mallory", "P"));
        for (int l_i = 0; l_i < c_requests; ++l_i)
            l_requests += QByteArray::fromHex("0400000004000000");
        QVERIFY(l_deaf.Send(l_requests));
        const QString l_received = c_messenger + "Received PM_GET_SHARED_FILE_LIST message from user mallory";
        QVERIFY(
            ScriptedPeer::SpinUntil([&] { return l_fixture.log.Count(l_received) == c_requests; }, 30000));

        const long l_grown = ResidentKiB() - l_before;
        int l_answers = 0;
        for (const QString& l_line : l_fixture.log.lines)
            l_answers += l_line.startsWith(c_messenger + "Send ") && l_line.endsWith(" to user mallory");
        // Answered only while the kernel took the answers off the socket, then no more until one leaves.
        QVERIFY2(l_answers < c_requests / 4, qPrintable(QString::number(l_answers)));
        QVERIFY2(l_fixture.Messenger().PendingBytes() <= Limits::peerSendBudget,
                 qPrintable(QString::number(l_fixture.Messenger().PendingBytes())));
        QVERIFY2(l_grown < 48 * 1024, qPrintable(QStringLiteral("grew by %1 KiB").arg(l_grown)));
        // Asking again is no offence: the connection stands.
        QVERIFY(d.GetType("user")->GetItem("mallory").IsConnected("peer_socket"));
        QVERIFY(ServesAFreshPeer(l_fixture, "x"));
    }

    // A kept list asked for by many peers is framed once and the frame shared: what answering one more
    // asker copies does not grow with the list. Askers that never read, and askers that read, each of whom
    // gets the list's exact bytes.
    void keptListIsFramedOnceForManyAskers_data()
    {
        QTest::addColumn<bool>("reading");
        QTest::newRow("askers that never read") << false;
        QTest::newRow("askers that read") << true;
    }
    void keptListIsFramedOnceForManyAskers()
    {
        QFETCH(bool, reading);
        PeerHandlingFixture l_fixture;
        FileTreeFixture l_tree;
        ShareIncompressibleFiles(l_fixture, l_tree, 1000);
        const QByteArray l_list = AnsweredShareList(l_fixture.Sharing(), "x");
        QVERIFY2(size_t(l_list.size()) > Limits::sharedFrameBytes,
                 qPrintable(QString::number(l_list.size())));

        constexpr int c_askers = 24;
        const qint64 l_framedBefore = l_fixture.Messenger().FramedBytes();
        std::vector<std::unique_ptr<DeafPeer>> l_deaf;
        std::vector<std::unique_ptr<ScriptedPeer>> l_readers;
        for (int l_a = 0; l_a < c_askers; ++l_a)
        {
            const QString l_name = QStringLiteral("asker%1").arg(l_a);
            if (reading)
            {
                l_readers.push_back(l_fixture.Connect(l_name));
                QVERIFY(l_readers.back() && l_readers.back()->SendMessage(4));
                continue;
            }
            l_deaf.push_back(std::make_unique<DeafPeer>(l_fixture.Messenger().ListeningPort()));
            QVERIFY(l_deaf.back()->IsConnected());
            QVERIFY(l_deaf.back()->Send(PeerWire::PlainFrame(PeerWire::DirectInit(l_name.toUtf8(), "P")) +
                                        QByteArray::fromHex("0400000004000000")));
        }
        const QString l_received = c_messenger + "Received PM_GET_SHARED_FILE_LIST message from user asker";
        QVERIFY(ScriptedPeer::SpinUntil(
            [&]
            {
                int l_count = 0;
                for (const QString& l_line : l_fixture.log.lines)
                    l_count += l_line.startsWith(l_received);
                return l_count == c_askers;
            },
            30000));
        for (const auto& lp_reader : l_readers)
        {
            QVERIFY(lp_reader->WaitForMessages(1, 30000));
            QCOMPARE(lp_reader->Messages().first(), l_list);
        }
        // One frame of the list, whoever and however many asked.
        const qint64 l_framed = l_fixture.Messenger().FramedBytes() - l_framedBefore;
        QVERIFY2(l_framed < 2 * l_list.size(),
                 qPrintable(QStringLiteral("%1 bytes framed for %2 askers of a %3-byte list")
                                .arg(l_framed)
                                .arg(c_askers)
                                .arg(l_list.size())));
        QVERIFY(ServesAFreshPeer(l_fixture, "x"));
    }

    // The kept frame stands for one message as it was: a stream written again in its own buffer, to the
    // same length, is framed anew for the next peer.
    void aMessageWrittenAgainIsFramedAgain()
    {
        PeerHandlingFixture l_fixture;
        auto lp_first = l_fixture.Connect("first");
        auto lp_second = l_fixture.Connect("second");
        QVERIFY(lp_first && lp_second);
        const auto l_body = [](char i_fill)
        {
            QByteArray l_bytes(int(Limits::sharedFrameBytes) + 100, i_fill);
            l_bytes[0] = 4; // a share list's code, little-endian, then its packed body
            l_bytes[1] = l_bytes[2] = l_bytes[3] = 0;
            return l_bytes;
        };
        MemStream l_message;
        const QByteArray l_old = l_body('a');
        QVERIFY(l_message.WriteBuffer(l_old.constData(), l_old.size()));
        l_fixture.Messenger().SendMessage(QStringLiteral("first"), l_message);
        l_message.Reset();
        const QByteArray l_new = l_body('b');
        QVERIFY(l_message.WriteBuffer(l_new.constData(), l_new.size()));
        l_fixture.Messenger().SendMessage(QStringLiteral("second"), l_message);
        QVERIFY(lp_first->WaitForMessages(1, 30000));
        QVERIFY(lp_second->WaitForMessages(1, 30000));
        QCOMPARE(lp_first->Messages().first(), l_old);
        QCOMPARE(lp_second->Messages().first(), l_new);
    }

    // Each deaf peer stays within its own budget; together they pass the total once the system's buffers are
    // full, and, seen not to read for a while, they go, while a peer that reads keeps getting everything
    // sent to it. Before the first such while nobody is known not to read, and nobody goes. A deaf peer's
    // while begins at the first look after the system stopped taking its bytes, which on a slow or busy
    // machine may be a look of the second round: from the fourth on, each has been seen not to read for a
    // whole while, and the total holds.
    void manyPeersThatDoNotReadAreHeldToTheTotal()
    {
        PeerHandlingFixture l_fixture;
        HandClock l_clock;
        constexpr qint64 c_total = 3 * 1024 * 1024;
        l_fixture.Messenger().SetPendingTotalBudget(c_total);
        auto lp_reader = l_fixture.Connect(QStringLiteral("alice"));
        QVERIFY(lp_reader);
        std::vector<std::unique_ptr<DeafPeer>> l_deaf;
        QStringList l_names;
        for (int l_i = 0; l_i < 6; ++l_i)
        {
            l_names << QStringLiteral("mallory%1").arg(l_i);
            l_deaf.push_back(std::make_unique<DeafPeer>(l_fixture.Messenger().ListeningPort()));
            QVERIFY(l_deaf.back()->IsConnected());
            QVERIFY(l_deaf.back()->Send(PeerWire::PlainFrame(PeerWire::DirectInit(l_names.back().toUtf8(), "P"))));
            const ItemPtr l_user = d.GetType("user")->GetItem(l_names.back());
            QVERIFY(ScriptedPeer::SpinUntil([&] { return l_user.IsConnected("peer_socket"); }, 5000));
        }
        qint64 l_mostPending = 0;
        int l_sentToReader = 0;
        constexpr int c_rounds = 8;
        constexpr int c_roundsBeforeTheTotalHolds = 2;
        for (int l_round = 0; l_round < c_rounds; ++l_round)
        {
            for (const QString& l_name : std::as_const(l_names))
            {
                if (!d.GetType("user")->GetItem(l_name).IsConnected("peer_socket"))
                    continue;
                SendFiller(l_fixture.Messenger(), l_name, 1);
                if (l_round > c_roundsBeforeTheTotalHolds)
                    l_mostPending = std::max(l_mostPending, l_fixture.Messenger().PendingBytes());
                QCoreApplication::processEvents();
                SendFiller(l_fixture.Messenger(), QStringLiteral("alice"), 1);
                ++l_sentToReader;
                if (l_round > c_roundsBeforeTheTotalHolds)
                    l_mostPending = std::max(l_mostPending, l_fixture.Messenger().PendingBytes());
                // The reader takes each message before the next comes, however slow the machine: what waits
                // for it is then never more than the one message it was just given.
                QVERIFY(lp_reader->WaitForMessages(l_sentToReader, 30000));
            }
            l_clock.Advance(Limits::peerSendStallMs);
        }
        // The peer just written to is spared, so the total may be passed by the one message it was given.
        QVERIFY2(l_mostPending <= c_total + 1024 * 1024 + 4, qPrintable(QString::number(l_mostPending)));
        const QString l_closing = c_messenger + "Peers hold ";
        int l_closed = 0;
        for (const QString& l_line : l_fixture.log.lines)
            if (l_line.startsWith(l_closing))
            {
                ++l_closed;
                QVERIFY2(l_line.contains("to user mallory"), qPrintable(l_line));
            }
        QVERIFY(l_closed >= 1);
        int l_standing = 0;
        for (const QString& l_name : std::as_const(l_names))
            l_standing += d.GetType("user")->GetItem(l_name).IsConnected("peer_socket");
        QCOMPARE(l_standing, int(l_names.size()) - l_closed);
        QVERIFY(lp_reader->WaitForMessages(l_sentToReader, 30000));
        QCOMPARE(int(lp_reader->Messages().size()), l_sentToReader);
        QVERIFY(lp_reader->IsConnected());
        QVERIFY(ServesAFreshPeer(l_fixture, "x"));
    }

    // Peers that read take more between them than the total, in bursts well inside it: none is closed.
    void peersThatReadBigMessagesAtOnceAreNeverClosed()
    {
        PeerHandlingFixture l_fixture;
        HandClock l_clock;
        std::vector<std::unique_ptr<ScriptedPeer>> l_readers;
        for (int l_i = 0; l_i < 12; ++l_i)
        {
            l_readers.push_back(l_fixture.Connect(QStringLiteral("reader%1").arg(l_i)));
            QVERIFY(l_readers.back());
        }
        constexpr int c_rounds = 3;
        const int l_megabytes = int(Limits::peerSendTotal / (1024 * 1024) / 32);
        for (int l_round = 0; l_round < c_rounds; ++l_round)
        {
            for (int l_i = 0; l_i < int(l_readers.size()); ++l_i)
                SendFiller(l_fixture.Messenger(), QStringLiteral("reader%1").arg(l_i), l_megabytes);
            l_clock.Advance(Limits::peerSendStallMs);
            QCoreApplication::processEvents();
        }
        for (const auto& lp_reader : l_readers)
        {
            QVERIFY(lp_reader->WaitForMessages(c_rounds, 30000));
            QVERIFY(lp_reader->IsConnected());
        }
        for (const QString& l_line : l_fixture.log.lines)
            QVERIFY2(!l_line.startsWith(c_messenger + "Peers hold ") && !l_line.contains("does not take"),
                     qPrintable(l_line));
    }

    // Askers of one large list that read it slowly, with the total bound at the least they need together
    // (the list once and a first window each), beside askers that never read: every reader gets the list
    // byte for byte and stays though the readers' grown windows pass the bound, every asker that does not
    // read is reset, and what the client holds never passes the list plus a full window per asker.
    void slowReadersOfOneListAllGetIt_data()
    {
        QTest::addColumn<int>("listBytes");
        QTest::addColumn<int>("readers");
        QTest::addColumn<int>("deaf");
        QTest::addColumn<bool>("obfuscated");
        QTest::newRow("twelve askers of a large list") << 4 * 1024 * 1024 << 12 << 0 << false;
        QTest::newRow("twelve obfuscated askers of a large list") << 4 * 1024 * 1024 << 12 << 0 << true;
        QTest::newRow("readers beside more askers that never read") << 6 * 1024 * 1024 << 12 << 30 << false;
    }
    void slowReadersOfOneListAllGetIt()
    {
        QFETCH(int, listBytes);
        QFETCH(int, readers);
        QFETCH(int, deaf);
        QFETCH(bool, obfuscated);
        PeerHandlingFixture l_fixture;
        HandClock l_clock;
        PeerMessenger& l_messenger = l_fixture.Messenger();

        const QByteArray l_list = ShareListBytes(listBytes, 11);
        MemStream l_message;
        QVERIFY(l_message.WriteBuffer(l_list.constData(), static_cast<unsigned long>(l_list.size())));
        const qint64 l_listFrame = l_list.size() + 4;
        l_messenger.SetPendingTotalBudget(l_listFrame + readers * Limits::peerFeedFirstWindow);

        const auto l_connect = [&](const QString& i_name, bool i_reading)
        { return ConnectAs(l_messenger, i_name, i_reading, i_reading && obfuscated); };
        std::vector<std::unique_ptr<DeafPeer>> l_readers;
        std::vector<std::unique_ptr<DeafPeer>> l_deaf;
        for (int l_r = 0; l_r < readers; ++l_r)
        {
            l_readers.push_back(l_connect(QStringLiteral("reader%1").arg(l_r), true));
            QVERIFY(l_readers.back());
        }
        for (int l_n = 0; l_n < deaf; ++l_n)
        {
            l_deaf.push_back(l_connect(QStringLiteral("mallory%1").arg(l_n), false));
            QVERIFY(l_deaf.back());
        }
        // One stream for every asker, as the sharing manager hands out a packed list.
        for (int l_r = 0; l_r < readers; ++l_r)
            l_messenger.SendMessage(QStringLiteral("reader%1").arg(l_r), l_message);
        for (int l_n = 0; l_n < deaf; ++l_n)
            l_messenger.SendMessage(QStringLiteral("mallory%1").arg(l_n), l_message);

        const qint64 l_bound = l_listFrame + (readers + deaf) * Limits::peerFeedWindow;
        qint64 l_mostHeld = l_messenger.PendingBytes();
        std::vector<PeerWire::FrameCutter> l_cutters(static_cast<size_t>(readers), PeerWire::FrameCutter(obfuscated));
        std::vector<QByteArray> l_received(static_cast<size_t>(readers));
        const auto l_deafStanding = [&]
        {
            int l_standing = 0;
            for (int l_n = 0; l_n < deaf; ++l_n)
                l_standing += d.GetType("user")->GetItem(QStringLiteral("mallory%1").arg(l_n)).IsConnected("peer_socket");
            return l_standing;
        };
        int l_done = 0;
        for (QDeadlineTimer l_deadline(c_readLimitMs);
             !l_deadline.hasExpired() && (l_done < readers || l_deafStanding() > 0);)
        {
            for (int l_r = 0; l_r < readers; ++l_r)
            {
                if (!l_received[size_t(l_r)].isEmpty())
                    continue;
                l_cutters[size_t(l_r)].Feed(l_readers[size_t(l_r)]->Read(512 * 1024));
                if (l_cutters[size_t(l_r)].TakeFrame(l_received[size_t(l_r)]))
                    ++l_done;
                l_mostHeld = std::max(l_mostHeld, l_messenger.PendingBytes());
            }
            // Each reader has taken something since the last sweep; an asker that never reads has not.
            l_clock.Advance(Limits::peerSendStallMs);
            l_messenger.EveryHalfMinute();
            l_mostHeld = std::max(l_mostHeld, l_messenger.PendingBytes());
        }
        QCOMPARE(l_done, readers);
        for (int l_r = 0; l_r < readers; ++l_r)
        {
            QVERIFY2(l_received[size_t(l_r)] == l_list, qPrintable(QStringLiteral("reader%1").arg(l_r)));
            QVERIFY(d.GetType("user")->GetItem(QStringLiteral("reader%1").arg(l_r)).IsConnected("peer_socket"));
        }
        for (const QString& l_line : l_fixture.log.lines)
            QVERIFY2(!l_line.contains("to user reader") || !l_line.startsWith(c_messenger + "Peers hold "),
                     qPrintable(l_line));
        QCOMPARE(l_deafStanding(), 0);
        for (const auto& lp_deaf : l_deaf)
        {
            int l_error = 0;
            QVERIFY(ScriptedPeer::SpinUntil([&] { return (l_error = lp_deaf->EndError()) != 0; }, 5000));
            QCOMPARE(l_error, ECONNRESET);
        }
        QVERIFY2(l_mostHeld <= l_bound, qPrintable(QStringLiteral("held %1 bytes, bound %2").arg(l_mostHeld).arg(l_bound)));
        QVERIFY(ServesAFreshPeer(l_fixture, "x"));
    }

    // Many askers of one large list that never read, far within the total: each socket is handed a first
    // window only, so what the client holds is the list once and a small window per asker, not a full window
    // copied for each of them.
    void askersThatNeverReadHoldAFirstWindowEach()
    {
        PeerHandlingFixture l_fixture;
        PeerMessenger& l_messenger = l_fixture.Messenger();
        // More than the system takes into a socket's own buffer, so the rest waits on this side.
        const QByteArray l_list = ShareListBytes(8 * 1024 * 1024, 13);
        MemStream l_message;
        QVERIFY(l_message.WriteBuffer(l_list.constData(), static_cast<unsigned long>(l_list.size())));
        constexpr int c_askers = 24;
        std::vector<std::unique_ptr<DeafPeer>> l_deaf;
        for (int l_n = 0; l_n < c_askers; ++l_n)
        {
            const QString l_name = QStringLiteral("mallory%1").arg(l_n);
            l_deaf.push_back(std::make_unique<DeafPeer>(l_messenger.ListeningPort(), 4096));
            QVERIFY(l_deaf.back()->IsConnected());
            QVERIFY(l_deaf.back()->Send(PeerWire::PlainFrame(PeerWire::DirectInit(l_name.toUtf8(), "P"))));
            const ItemPtr l_user = d.GetType("user")->GetItem(l_name);
            QVERIFY(ScriptedPeer::SpinUntil([&] { return l_user.IsConnected("peer_socket"); }, 5000));
        }
        for (int l_n = 0; l_n < c_askers; ++l_n)
            l_messenger.SendMessage(QStringLiteral("mallory%1").arg(l_n), l_message);
        // Every drain the system reports reaches the feeds before the count.
        for (int l_turn = 0; l_turn < 50; ++l_turn)
            QCoreApplication::processEvents();
        const qint64 l_listFrame = l_list.size() + 4;
        const qint64 l_held = l_messenger.PendingBytes();
        QVERIFY2(l_held >= l_listFrame, qPrintable(QString::number(l_held)));
        QVERIFY2(l_held - l_listFrame <= c_askers * Limits::peerFeedFirstWindow,
                 qPrintable(QStringLiteral("%1 bytes held beside the list for %2 askers")
                                .arg(l_held - l_listFrame)
                                .arg(c_askers)));
        for (int l_n = 0; l_n < c_askers; ++l_n)
            QVERIFY(d.GetType("user")->GetItem(QStringLiteral("mallory%1").arg(l_n)).IsConnected("peer_socket"));
    }

    void peerThatLetsSendsPileUpIsClosed()
    {
        PeerHandlingFixture l_fixture;
        FileTreeFixture l_tree;
        QVERIFY(l_tree.AddFile("share/a.mp3", "123"));
        l_fixture.Sharing().AddSharedFolder(l_tree.Path("share")) +=
            d.GetType("shared_public")->GetGlobalNullItem();
        DeafPeer l_deaf(l_fixture.Messenger().ListeningPort());
        QVERIFY(l_deaf.IsConnected());
        QVERIFY(l_deaf.Send(PeerWire::PlainFrame(PeerWire::DirectInit("mallory", "P"))));
        const ItemPtr l_user = d.GetType("user")->GetItem("mallory");
        QVERIFY(ScriptedPeer::SpinUntil([&] { return l_user.IsConnected("peer_socket"); }, 5000));

        // Megabyte messages until the connection goes, or far past any sane budget.
        const QByteArray l_filler(1024 * 1024, 'f');
        qint64 l_mostPending = 0;
        for (int l_i = 0; l_i < 40 && l_user.IsConnected("peer_socket"); ++l_i)
        {
            MemStream l_message;
            const quint32 l_code = 52;
            l_message.WriteBuffer(&l_code, 4);
            l_message.WriteBuffer(l_filler.constData(), static_cast<unsigned long>(l_filler.size()));
            l_fixture.Messenger().SendMessage(QStringLiteral("mallory"), l_message);
            l_mostPending = std::max(l_mostPending, l_fixture.Messenger().PendingBytes());
            QCoreApplication::processEvents();
        }
        QVERIFY(!l_user.IsConnected("peer_socket"));
        QVERIFY2(l_mostPending <= Limits::peerSendBudget,
                 qPrintable(QString::number(l_mostPending)));
        QCOMPARE(
            l_fixture.log.Count(c_messenger +
                                "Connection to user mallory does not take what is sent, disposing of socket"),
            1);
        // Reset, not closed behind what it never read: it learns at once that it was dropped, and the
        // system keeps nothing for it.
        int l_error = 0;
        QVERIFY(ScriptedPeer::SpinUntil([&] { return (l_error = l_deaf.EndError()) != 0; }, 30000));
        QCOMPARE(l_error, ECONNRESET);
        QVERIFY(ServesAFreshPeer(l_fixture, "x"));
    }

    // A peer reading a share list larger than its own budget, at a steady pace, is sent a message of each
    // kind while the list is fed to it: right behind the list, or with part of it read. It gets the list
    // byte for byte, then the message, and stays. Beside it a peer sent the same list and message that
    // never reads is still closed once what is sent behind them piles up past the budget.
    void readerOfAListOverTheBudgetGetsEveryMessage_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("readFirst");
        QTest::addColumn<bool>("obfuscated");
        const QList<QPair<const char*, Kind>> l_kinds{
            {"place in line", Kind::PlaceInLine},  {"search answer", Kind::SearchAnswer},
            {"queue upload", Kind::QueueUpload},   {"queue download", Kind::QueueDownload},
            {"upload denied", Kind::UploadDenied}, {"transfer accepted", Kind::TransferAccepted}};
        const QList<QPair<const char*, int>> l_points{{"right behind the list", 0},
                                                      {"a window into the list", 300 * 1024},
                                                      {"halfway through the list", 3 * 1024 * 1024}};
        for (const auto& [l_kind, l_value] : l_kinds)
            for (const auto& [l_point, l_read] : l_points)
                QTest::addRow("%s, %s", l_kind, l_point) << l_value << l_read << false;
        QTest::newRow("obfuscated, place in line halfway") << Kind::PlaceInLine << 3 * 1024 * 1024 << true;
        QTest::newRow("obfuscated, search answer right behind") << Kind::SearchAnswer << 0 << true;
    }
    void readerOfAListOverTheBudgetGetsEveryMessage()
    {
        QFETCH(Kind, kind);
        QFETCH(int, readFirst);
        QFETCH(bool, obfuscated);
        PeerHandlingFixture l_fixture;
        HandClock l_clock;
        PeerMessenger& l_messenger = l_fixture.Messenger();
        const QString l_reader = QStringLiteral("reader");
        const QString l_deaf = QStringLiteral("mallory");

        const auto l_connect = [&](const QString& i_name, bool i_reading)
        { return ConnectAs(l_messenger, i_name, i_reading, i_reading && obfuscated); };
        const auto lp_reader = l_connect(l_reader, true);
        const auto lp_deaf = l_connect(l_deaf, false);
        QVERIFY(lp_reader && lp_deaf);

        // Half as much again as the budget, so neither the list nor what is left of it fits it.
        const QByteArray l_list = ShareListBytes(int(Limits::peerSendBudget * 3 / 2), 17);
        QVERIFY(readFirst < l_list.size());
        MemStream l_listMessage;
        QVERIFY(l_listMessage.WriteBuffer(l_list.constData(), static_cast<unsigned long>(l_list.size())));
        l_messenger.SendMessage(l_reader, l_listMessage);
        l_messenger.SendMessage(l_deaf, l_listMessage);

        PeerWire::FrameCutter l_cutter(obfuscated);
        QList<QByteArray> l_received;
        qint64 l_read = 0;
        QByteArray l_expected;
        const auto l_readSome = [&]
        {
            const QByteArray l_bytes = lp_reader->Read(256 * 1024);
            l_read += l_bytes.size();
            l_cutter.Feed(l_bytes);
            QByteArray l_frame;
            while (l_cutter.TakeFrame(l_frame))
                l_received << l_frame;
            // The reader has taken something since the last sweep.
            l_clock.Advance(Limits::peerSendStallMs / 4);
            l_messenger.EveryHalfMinute();
        };
        for (QDeadlineTimer l_deadline(c_readLimitMs); !l_deadline.hasExpired() && l_read < readFirst;)
            l_readSome();
        QVERIFY2(l_read >= readFirst, qPrintable(QString::number(l_read)));
        QVERIFY(l_received.isEmpty());
        l_expected = SendOneOf(l_messenger, kind, l_reader);
        SendOneOf(l_messenger, kind, l_deaf);
        for (QDeadlineTimer l_deadline(c_readLimitMs); !l_deadline.hasExpired() && l_received.size() < 2;)
            l_readSome();

        QCOMPARE(l_received.size(), 2);
        QVERIFY2(l_received.first() == l_list, "the list did not arrive whole");
        QCOMPARE(l_received.last(), l_expected);
        QVERIFY(d.GetType("user")->GetItem(l_reader).IsConnected("peer_socket"));
        for (const QString& l_line : l_fixture.log.lines)
            QVERIFY2(!l_line.contains("to user reader") || !l_line.contains("disposing"), qPrintable(l_line));

        // The peer that never reads got nothing past its first window; what is sent behind its list and
        // message counts whole, and it goes before that passes the budget.
        const ItemPtr l_deafUser = d.GetType("user")->GetItem(l_deaf);
        QVERIFY(l_deafUser.IsConnected("peer_socket"));
        for (int l_i = 0; l_i < 8 && l_deafUser.IsConnected("peer_socket"); ++l_i)
        {
            SendFiller(l_messenger, l_deaf, 1);
            QCoreApplication::processEvents();
        }
        QVERIFY(!l_deafUser.IsConnected("peer_socket"));
        QCOMPARE(
            l_fixture.log.Count(c_messenger +
                                "Connection to user mallory does not take what is sent, disposing of socket"),
            1);
        int l_error = 0;
        QVERIFY(ScriptedPeer::SpinUntil([&] { return (l_error = lp_deaf->EndError()) != 0; }, 30000));
        QCOMPARE(l_error, ECONNRESET);
    }

    // A peer is sent a second share list before it has read the first (the same list again, as a repeated
    // request could once get it, or a list of the share as it changed since), then a message of every kind.
    // Reading at its own pace, it gets both lists byte for byte and every message behind them, in order, and
    // stays. Beside it a peer sent the same that never reads is still reset once what is sent behind the
    // lists piles up past the budget.
    void readerOfTwoListsGetsEveryMessageBehindThem_data()
    {
        QTest::addColumn<int>("secondBytes");
        QTest::newRow("the same list twice") << 0;
        QTest::newRow("lists of 3 and 9.5 MiB") << 19 * 1024 * 1024 / 2;
    }
    void readerOfTwoListsGetsEveryMessageBehindThem()
    {
        QFETCH(int, secondBytes);
        PeerHandlingFixture l_fixture;
        HandClock l_clock;
        PeerMessenger& l_messenger = l_fixture.Messenger();
        const QString l_reader = QStringLiteral("reader");
        const QString l_deaf = QStringLiteral("mallory");
        const auto lp_reader = ConnectAs(l_messenger, l_reader, true, false);
        const auto lp_deaf = ConnectAs(l_messenger, l_deaf, false, false);
        QVERIFY(lp_reader && lp_deaf);
        // The system's buffer on the client's side held to a slow link's: grown as a loopback lets it, it
        // would take the first list off the client's hands at once.
        QTcpSocket* lp_readerSocket =
            l_messenger.SocketOf(d.GetType("user")->GetItem(l_reader)["peer_socket"]);
        QVERIFY(lp_readerSocket);
        lp_readerSocket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 1024 * 1024);

        // Counted whole, the list behind the first would pass the budget.
        const QByteArray l_first = ShareListBytes(3 * 1024 * 1024, 17);
        const QByteArray l_second = secondBytes == 0 ? l_first : ShareListBytes(secondBytes, 19);
        QVERIFY(l_first.size() + l_second.size() > Limits::peerSendBudget);
        MemStream l_firstMessage;
        QVERIFY(l_firstMessage.WriteBuffer(l_first.constData(), static_cast<unsigned long>(l_first.size())));
        // The same list again is the same stream, as a kept list is.
        MemStream l_secondMessage = l_firstMessage;
        if (secondBytes != 0)
        {
            l_secondMessage = MemStream();
            QVERIFY(l_secondMessage.WriteBuffer(l_second.constData(),
                                                static_cast<unsigned long>(l_second.size())));
        }
        QList<QByteArray> l_expected{l_first, l_second};
        for (const QString& l_user : {l_reader, l_deaf})
        {
            l_messenger.SendMessage(l_user, l_firstMessage);
            l_messenger.SendMessage(l_user, l_secondMessage);
        }
        for (const Kind l_kind : {Kind::PlaceInLine, Kind::SearchAnswer, Kind::QueueUpload,
                                  Kind::QueueDownload, Kind::UploadDenied, Kind::TransferAccepted})
        {
            l_expected << SendOneOf(l_messenger, l_kind, l_reader);
            SendOneOf(l_messenger, l_kind, l_deaf);
        }

        PeerWire::FrameCutter l_cutter;
        QList<QByteArray> l_received;
        for (QDeadlineTimer l_deadline(c_readLimitMs);
             !l_deadline.hasExpired() && l_received.size() < l_expected.size();)
        {
            l_cutter.Feed(lp_reader->Read(512 * 1024));
            QByteArray l_frame;
            while (l_cutter.TakeFrame(l_frame))
                l_received << l_frame;
            // The reader has taken something since the last sweep.
            l_clock.Advance(Limits::peerSendStallMs / 4);
            l_messenger.EveryHalfMinute();
        }
        QCOMPARE(l_received.size(), l_expected.size());
        for (int l_i = 0; l_i < l_expected.size(); ++l_i)
            QVERIFY2(l_received[l_i] == l_expected[l_i], qPrintable(QStringLiteral("message %1").arg(l_i)));
        QVERIFY(d.GetType("user")->GetItem(l_reader).IsConnected("peer_socket"));
        for (const QString& l_line : l_fixture.log.lines)
            QVERIFY2(!l_line.contains("to user reader") || !l_line.contains("disposing"), qPrintable(l_line));

        const ItemPtr l_deafUser = d.GetType("user")->GetItem(l_deaf);
        QVERIFY(l_deafUser.IsConnected("peer_socket"));
        for (int l_i = 0; l_i < 8 && l_deafUser.IsConnected("peer_socket"); ++l_i)
        {
            SendFiller(l_messenger, l_deaf, 1);
            QCoreApplication::processEvents();
        }
        QVERIFY(!l_deafUser.IsConnected("peer_socket"));
        QCOMPARE(
            l_fixture.log.Count(c_messenger +
                                "Connection to user mallory does not take what is sent, disposing of socket"),
            1);
        int l_error = 0;
        QVERIFY(ScriptedPeer::SpinUntil([&] { return (l_error = lp_deaf->EndError()) != 0; }, 30000));
        QCOMPARE(l_error, ECONNRESET);
    }

    // A peer asks for the share list, and asks again while the list, sent once it was packed after the
    // first request had been handled, is on its way; then it is sent a place in line. Reading, it gets the
    // list once and the message behind it: the list on its way answers the request again. Once that list has
    // left, asking again brings it again.
    void aRepeatedRequestIsAnsweredByTheListOnItsWay()
    {
        PeerHandlingFixture l_fixture;
        PeerMessenger& l_messenger = l_fixture.Messenger();
        FileTreeFixture l_tree;
        QVERIFY(l_tree.AddFile("share/a.mp3", "123"));
        l_fixture.Sharing().AddSharedFolder(l_tree.Path("share")) +=
            d.GetType("shared_public")->GetGlobalNullItem();
        // The manager's list goes out as one of a share of a hundred thousand files would, so the test need
        // not build that share: larger than a peer is handed at once, and sent when the manager sends it.
        const QByteArray l_list = ShareListBytes(3 * 1024 * 1024, 23);
        MemStream l_largeList;
        QVERIFY(l_largeList.WriteBuffer(l_list.constData(), static_cast<unsigned long>(l_list.size())));
        SharingHooks l_hooks = l_fixture.Sharing().Hooks();
        l_hooks.sendMessage = [&](const QString& i_user, MemStream& i_message)
        {
            QCOMPARE(int(CodeOfBuiltMessage(i_message)), int(PM_SHARED_FILE_LIST));
            l_messenger.SendMessage(i_user, l_largeList);
        };
        l_fixture.Sharing().SetHooks(l_hooks);

        const QString l_user = QStringLiteral("reader");
        const auto lp_reader = ConnectAs(l_messenger, l_user, true, false);
        QVERIFY(lp_reader);
        const QByteArray l_request = PeerWire::PlainFrame(PeerWire::Message(PM_GET_SHARED_FILE_LIST));
        const QString l_asked = c_messenger + "Received PM_GET_SHARED_FILE_LIST message from user reader";
        const QString l_sent = c_messenger + "Send PM_SHARED_FILE_LIST message to user reader";
        PeerWire::FrameCutter l_cutter;
        QList<QByteArray> l_received;
        // Reads until that many frames have come whole, or the time is up: each read waits for the client.
        const auto l_readUntil = [&](int i_frames)
        {
            for (QDeadlineTimer l_deadline(c_readLimitMs); !l_deadline.hasExpired() && l_received.size() < i_frames;)
            {
                l_cutter.Feed(lp_reader->Read(512 * 1024));
                QByteArray l_frame;
                while (l_cutter.TakeFrame(l_frame))
                    l_received << l_frame;
            }
        };

        QVERIFY(lp_reader->Send(l_request));
        QVERIFY(ScriptedPeer::SpinUntil([&] { return l_fixture.log.Count(l_sent) == 1; }, 30000));
        QCOMPARE(l_fixture.log.Count(l_asked), 1);
        l_cutter.Feed(lp_reader->Read(300 * 1024));
        QVERIFY(lp_reader->Send(l_request));
        QVERIFY(ScriptedPeer::SpinUntil([&] { return l_fixture.log.Count(l_asked) == 2; }, 5000));
        const QString l_file = QStringLiteral("music\\so what.mp3");
        l_messenger.SendUploadPlaceInLine(l_user, l_file, 17);
        const MemStream l_place = BuildUploadPlaceInLine(l_file, 17);
        l_readUntil(2);
        QCOMPARE(l_received.size(), 2);
        QVERIFY2(l_received.first() == l_list, "the list did not arrive whole");
        QCOMPARE(l_received.last(), QByteArray(l_place.GetBuffer(), qsizetype(l_place.GetWriteIndex())));
        QCOMPARE(l_fixture.log.Count(l_sent), 1);
        QVERIFY(d.GetType("user")->GetItem(l_user).IsConnected("peer_socket"));

        QVERIFY(lp_reader->Send(l_request));
        QVERIFY(ScriptedPeer::SpinUntil([&] { return l_fixture.log.Count(l_asked) == 3; }, 5000));
        l_readUntil(3);
        QCOMPARE(l_received.size(), 3);
        QVERIFY2(l_received.last() == l_list, "the list asked for again did not arrive whole");
        QCOMPARE(l_fixture.log.Count(l_sent), 2);
    }

    void unfinishedHandshakeClosesAtItsLimit_data()
    {
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<QByteArray>("dribble");
        const QByteArray l_init = PeerWire::PlainFrame(PeerWire::DirectInit("mallory", "P"));
        QTest::newRow("silent") << QByteArray() << QByteArray();
        QTest::newRow("half an init") << l_init.left(9) << QByteArray();
        // One byte at every move of the clock: the limit counts from the connection, not the last byte.
        QTest::newRow("init fed a byte at a time") << l_init.left(1) << l_init.mid(1, 3);
        QTest::newRow("file connection without its token")
            << PeerWire::PlainFrame(PeerWire::DirectInit("mallory", "F")) << QByteArray();
    }

    void unfinishedHandshakeClosesAtItsLimit()
    {
        QFETCH(QByteArray, start);
        QFETCH(QByteArray, dribble);
        TestClock l_clock;
        PeerHandlingFixture l_fixture;
        auto lp_good = l_fixture.Connect("bob");
        QVERIFY(lp_good);
        ScriptedPeer l_stranger;
        QVERIFY(l_stranger.ConnectTo(l_fixture.Messenger().ListeningPort()));
        if (!start.isEmpty())
            QVERIFY(l_stranger.SendRaw(start));
        QTRY_COMPARE(l_fixture.Messenger().UnfinishedHandshakeCount(), 1);
        l_fixture.log.lines.clear();

        for (int l_step = 0; l_step < 3; ++l_step)
        {
            l_clock.AdvanceSeconds(l_step < 2 ? 20 : 19);
            if (l_step < dribble.size())
                QVERIFY(l_stranger.SendRaw(dribble.mid(l_step, 1)));
            // Keeps bob's connection from going idle meanwhile.
            QVERIFY(l_fixture.Settle(*lp_good, "bob"));
            timerManager->Fire30Seconds();
        }
        QVERIFY(l_stranger.IsConnected());
        QCOMPARE(l_fixture.Messenger().UnfinishedHandshakeCount(), 1);

        l_clock.AdvanceSeconds(1);
        timerManager->Fire30Seconds();
        QVERIFY(l_stranger.WaitForClosed(1000));
        QCOMPARE(l_fixture.Messenger().UnfinishedHandshakeCount(), 0);
        QVERIFY(d.GetType("uninitialized_socket")->GetItems().empty());
        QVERIFY(!d.GetType("user")->GetItem("mallory").IsConnected("peer_socket"));
        // One line for the sweep, none per connection.
        QCOMPARE(l_fixture.log.Count(c_messenger +
                                     "Closed 1 peer connections that did not finish their handshake in time"),
                 1);
        QCOMPARE(l_fixture.log.Count(c_messenger + "Disposing of socket"), 0);
        QVERIFY(lp_good->IsConnected());
        QVERIFY(lp_good->SendMessage(4));
        QVERIFY(lp_good->WaitForMessages(1));
    }

    // Thousands of expired handshakes are closed a slice per turn, so the sweep never holds the window, and
    // still all of them with one line.
    void expiredHandshakesAreClosedInSlices()
    {
        constexpr int c_strangers = Limits::handshakeClosesPerTurn + 44;
        TestClock l_clock;
        PeerHandlingFixture l_fixture;
        std::vector<std::unique_ptr<QTcpSocket>> l_strangers;
        for (int l_i = 0; l_i < c_strangers; ++l_i)
        {
            l_strangers.push_back(std::make_unique<QTcpSocket>());
            l_strangers.back()->connectToHost(QHostAddress::LocalHost, l_fixture.Messenger().ListeningPort());
        }
        QVERIFY(ScriptedPeer::SpinUntil(
            [&] { return l_fixture.Messenger().UnfinishedHandshakeCount() == c_strangers; }, 30000));
        l_fixture.log.lines.clear();

        l_clock.Advance(Limits::handshakeLimitMs + 1000);
        timerManager->Fire30Seconds();
        QCOMPARE(l_fixture.Messenger().UnfinishedHandshakeCount(),
                 c_strangers - Limits::handshakeClosesPerTurn);
        QCOMPARE(l_fixture.log.Count(c_messenger + QStringLiteral("Closed %1 peer connections that did not "
                                                                  "finish their handshake in time")
                                                       .arg(c_strangers)),
                 0);
        // Another sweep meanwhile changes neither the count nor the one line.
        timerManager->Fire30Seconds();
        QVERIFY(ScriptedPeer::SpinUntil([&] { return l_fixture.Messenger().UnfinishedHandshakeCount() == 0; },
                                        30000));
        ScriptedServer::Spin(50);
        QCOMPARE(l_fixture.log.Count(c_messenger + QStringLiteral("Closed %1 peer connections that did not "
                                                                  "finish their handshake in time")
                                                       .arg(c_strangers)),
                 1);
        QVERIFY(ServesAFreshPeer(l_fixture, "x"));
    }

    // A sweep looks at the handshakes it closes and one more, never at every one under way: with thousands
    // waiting that are still in time, each tick looks at one; when the older half expires, only that half
    // goes, and the looking follows what was closed.
    void handshakeSweepsLookAtWhatExpired()
    {
        const int l_strangers =
            std::min(2000, UnfinishedHandshakeBudget(DescriptorLimit()) - 8) / 2 * 2;
        TestClock l_clock;
        PeerHandlingFixture l_fixture;
        std::vector<std::unique_ptr<QTcpSocket>> l_older;
        std::vector<std::unique_ptr<QTcpSocket>> l_newer;
        const auto l_connect = [&](std::vector<std::unique_ptr<QTcpSocket>>& o_wave, int i_waiting)
        {
            for (int l_i = 0; l_i < l_strangers / 2; ++l_i)
            {
                o_wave.push_back(std::make_unique<QTcpSocket>());
                o_wave.back()->connectToHost(QHostAddress::LocalHost, l_fixture.Messenger().ListeningPort());
            }
            return ScriptedPeer::SpinUntil(
                [&] { return l_fixture.Messenger().UnfinishedHandshakeCount() == i_waiting; }, 30000);
        };
        QVERIFY(l_connect(l_older, l_strangers / 2));
        l_clock.Advance(Limits::handshakeLimitMs / 2);
        QVERIFY(l_connect(l_newer, l_strangers));

        const quint64 l_before = l_fixture.Messenger().HandshakesLookedAt();
        for (int l_tick = 0; l_tick < 3; ++l_tick)
            timerManager->Fire30Seconds();
        QCOMPARE(l_fixture.Messenger().UnfinishedHandshakeCount(), l_strangers);
        QVERIFY2(l_fixture.Messenger().HandshakesLookedAt() - l_before <= 3,
                 qPrintable(QString::number(l_fixture.Messenger().HandshakesLookedAt() - l_before)));

        l_clock.Advance(Limits::handshakeLimitMs / 2 + 1000);
        const quint64 l_beforeExpiry = l_fixture.Messenger().HandshakesLookedAt();
        int l_sweeps = 0;
        do
        {
            timerManager->Fire30Seconds();
            TurnScheduler::Instance().RunUntilIdle(1000);
            ++l_sweeps;
        } while (l_fixture.Messenger().UnfinishedHandshakeCount() > l_strangers / 2 && l_sweeps < 100);
        QCOMPARE(l_fixture.Messenger().UnfinishedHandshakeCount(), l_strangers / 2);
        // Each step looks at what it closes and one more, and closes at least one however soon its turn ends:
        // at most twice the closed, and one more per sweep that found none, whatever the turns' lengths.
        const quint64 l_looked = l_fixture.Messenger().HandshakesLookedAt() - l_beforeExpiry;
        QVERIFY2(l_looked <= quint64(l_strangers) + quint64(l_sweeps),
                 qPrintable(QStringLiteral("%1 looked at to close %2").arg(l_looked).arg(l_strangers / 2)));
        for (const auto& lp_socket : l_newer)
            QCOMPARE(lp_socket->state(), QAbstractSocket::ConnectedState);
    }

    // A messenger that goes while its sweep still has slices left, or while connections wait for their
    // read, leaves nothing behind for the scheduler to step.
    void slicedWorkEndsWithItsMessenger()
    {
        constexpr int c_strangers = Limits::handshakeClosesPerTurn * 2 + 10;
        TestClock l_clock;
        std::vector<std::unique_ptr<QTcpSocket>> l_strangers;
        {
            PeerHandlingFixture l_fixture;
            for (int l_i = 0; l_i < c_strangers; ++l_i)
            {
                l_strangers.push_back(std::make_unique<QTcpSocket>());
                l_strangers.back()->connectToHost(QHostAddress::LocalHost, l_fixture.Messenger().ListeningPort());
            }
            QVERIFY(ScriptedPeer::SpinUntil(
                [&] { return l_fixture.Messenger().UnfinishedHandshakeCount() == c_strangers; }, 30000));
            l_clock.Advance(Limits::handshakeLimitMs + 1000);
            timerManager->Fire30Seconds();
            QCOMPARE(l_fixture.Messenger().UnfinishedHandshakeCount(),
                     c_strangers - Limits::handshakeClosesPerTurn);
            QVERIFY(TurnScheduler::Instance().ActiveCount() > 0);
            // One more turn of the sweep runs on the scheduler, before the messenger goes.
            TurnScheduler::Instance().RunOneTurn();
            QVERIFY(l_fixture.Messenger().UnfinishedHandshakeCount() <
                    c_strangers - Limits::handshakeClosesPerTurn);
        }
        QCOMPARE(TurnScheduler::Instance().ActiveCount(), 0);
        QVERIFY(TurnScheduler::Instance().RunUntilIdle(10));
    }

    void floodOfConnectionsStaysWithinTheDescriptorBudget()
    {
        constexpr int c_limit = 1000;
        constexpr int c_strangers = 500;
        DescriptorLimitFor l_limit(c_limit);
        if (!l_limit.IsApplied())
            QSKIP("the hard limit of open descriptors is below the test's");
        PeerHandlingFixture l_fixture;
        const int l_before = OpenDescriptors();
        const QByteArray l_fileInit = PeerWire::PlainFrame(PeerWire::DirectInit("mallory", "F"));
        std::vector<std::unique_ptr<QTcpSocket>> l_strangers;
        for (int l_i = 0; l_i < c_strangers; ++l_i)
        {
            l_strangers.push_back(std::make_unique<QTcpSocket>());
            l_strangers.back()->connectToHost(QHostAddress::LocalHost, l_fixture.Messenger().ListeningPort());
        }
        // Silent, half an init, or a file connection that never sends its token, in turn.
        QVERIFY(ScriptedPeer::SpinUntil(
            [&]
            {
                for (auto& lp_socket : l_strangers)
                    if (lp_socket->state() == QAbstractSocket::ConnectingState)
                        return false;
                return true;
            },
            10000));
        for (int l_i = 0; l_i < c_strangers; ++l_i)
            if (l_i % 3 > 0)
                l_strangers[l_i]->write(l_i % 3 == 1 ? l_fileInit.left(7) : l_fileInit);
        const auto l_dropped = [&]
        {
            return int(std::count_if(l_strangers.cbegin(), l_strangers.cend(),
                                     [](const auto& ip_socket)
                                     { return ip_socket->state() == QAbstractSocket::UnconnectedState; }));
        };
        // The messenger keeps what its budget allows and closes the rest as they come.
        QVERIFY2(ScriptedPeer::SpinUntil([&] { return l_dropped() >= c_strangers - c_limit * 2 / 5; }, 15000),
                 qPrintable(QStringLiteral("%1 closed").arg(l_dropped())));
        ScriptedServer::Spin(100);
        const int l_heldByMessenger = OpenDescriptors() - l_before - (c_strangers - l_dropped());
        QVERIFY2(l_heldByMessenger <= c_limit * 2 / 5, qPrintable(QString::number(l_heldByMessenger)));
        QVERIFY(l_fixture.Messenger().SocketCount() <= PeerSocketBudget(c_limit));
        QCOMPARE(l_fixture.log.Count(c_messenger +
                                     "Too many peer connections, closing the oldest unfinished or quietest"),
                 1);
        QVERIFY(ServesAFreshPeer(l_fixture, "x"));
    }

    // Accepting, paused when the descriptors ran out, starts again when a socket closes, or once the pause
    // has run its time on the clock; never by itself while the clock stands, however late the loop runs.
    void outOfDescriptorsPausesAcceptingUntilOneComesFree_data()
    {
        QTest::addColumn<bool>("bySocketClosing");
        QTest::newRow("a socket closes") << true;
        QTest::newRow("the pause runs out on the clock") << false;
    }
    void outOfDescriptorsPausesAcceptingUntilOneComesFree()
    {
        QFETCH(bool, bySocketClosing);
        TestClock l_clock;
        PeerHandlingFixture l_fixture;
        // A thread makes its event loop's wake-up descriptor as it starts, and aborts when there is none: the
        // scanner thread has to be up before the descriptors run out.
        QVERIFY(ScriptedPeer::SpinUntil(
            [&] { return l_fixture.Sharing().ScannerThread().eventDispatcher() != nullptr; }, 5000));
        auto lp_spare = l_fixture.Connect("spare");
        QVERIFY(lp_spare);
        ScriptedPeer l_late;
        l_late.SetIncoming(ScriptedPeer::Incoming::PeerFrames);
        std::vector<int> l_fillers;
        {
            DescriptorLimitFor l_limit(rlim_t(OpenDescriptors() + 16));
            QVERIFY(l_limit.IsApplied());
            for (int l_fd; (l_fd = ::open("/dev/null", O_RDONLY)) >= 0;)
                l_fillers.push_back(l_fd);
            QCOMPARE(errno, EMFILE);
            // Room for the late peer's own end, none for the messenger's.
            ::close(l_fillers.back());
            l_fillers.pop_back();
            QVERIFY(l_late.ConnectTo(l_fixture.Messenger().ListeningPort()));
            // The connection waits in the listener's queue: a listener that kept trying would fail on every
            // pass of the loop, and the loop would never rest.
            int l_wakes = 0;
            const QMetaObject::Connection l_counting = QObject::connect(
                QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, [&] { ++l_wakes; });
            ScriptedServer::Spin(200);
            QObject::disconnect(l_counting);
            QVERIFY2(l_wakes < 1000, qPrintable(QStringLiteral("%1 passes of the loop").arg(l_wakes)));
            QVERIFY(l_fixture.Messenger().IsAcceptingPaused());
            QCOMPARE(l_fixture.Messenger().AcceptFailures(), 1);
            // The half-minute tick, whenever it comes, ends the pause no sooner than the clock does.
            l_fixture.Messenger().EveryHalfMinute();
            ScriptedServer::Spin(50);
            QVERIFY(l_fixture.Messenger().IsAcceptingPaused());
            QCOMPARE(l_fixture.Messenger().AcceptFailures(), 1);
            for (int l_fd : l_fillers)
                ::close(l_fd);
        }
        QCOMPARE(
            l_fixture.log.Count(c_messenger + "Out of descriptors, not accepting peer connections for now"),
            1);
        if (bySocketClosing)
            lp_spare->Close();
        else
        {
            // The pause's timer, fired short of the pause on the clock, leaves it; at its end, it ends it.
            l_clock.Advance(Limits::acceptPauseMs - 1);
            l_fixture.Messenger().EndAcceptPauseIfDue();
            QVERIFY(l_fixture.Messenger().IsAcceptingPaused());
            l_clock.Advance(1);
            l_fixture.Messenger().EndAcceptPauseIfDue();
            QVERIFY(!l_fixture.Messenger().IsAcceptingPaused());
        }
        QVERIFY(l_late.SendDirectInit("late", "P"));
        QVERIFY(ScriptedPeer::SpinUntil(
            [&] { return d.GetType("user")->GetItem("late").IsConnected("peer_socket"); }, 5000));
        QVERIFY(!l_fixture.Messenger().IsAcceptingPaused());
        QCOMPARE(l_fixture.Messenger().AcceptFailures(), 1);
        QVERIFY(l_late.SendMessage(4));
        QVERIFY(l_late.WaitForMessages(1));
        QVERIFY(l_late.Messages().first().startsWith(QByteArray::fromHex("05000000")));
    }

    // A new connection's request is read within a step or two of its coming, however many connections wait
    // for the reading task before it; those waiting are still all read, as the new one shares each step
    // with them.
    void freshConnectionDoesNotWaitForTheBacklog_data()
    {
        QTest::addColumn<int>("waiting");
        QTest::newRow("a few steps' worth waiting") << 200;
        QTest::newRow("many steps' worth waiting") << 1000;
    }
    void freshConnectionDoesNotWaitForTheBacklog()
    {
        QFETCH(int, waiting);
        // Each waiting connection's init and its requests: a few connections fill a step's budget.
        constexpr int c_requests = 3;
        if (PeerSocketBudget(DescriptorLimit()) < 2 * waiting + 64)
            QSKIP("too few descriptors for the waiting connections");
        PeerHandlingFixture l_fixture;
        const quint16 l_port = l_fixture.Messenger().ListeningPort();
        int l_backlogHandled = 0;
        int l_backlogWhenFresh = -1;
        quint64 l_freshTurn = 0;
        const TurnScheduler& l_scheduler = TurnScheduler::Instance();
        PeerMessenger* lp_messenger = &l_fixture.Messenger();
        QObject::connect(lp_messenger, &PeerMessenger::PeerMessageReceived, lp_messenger,
                         [&](QString i_user, MemStream&)
                         {
                             if (i_user != QLatin1String("fresh"))
                                 ++l_backlogHandled;
                             else if (l_backlogWhenFresh < 0)
                             {
                                 l_backlogWhenFresh = l_backlogHandled;
                                 l_freshTurn = l_scheduler.TurnsBegun();
                             }
                         });
        const QByteArray l_request = PeerWire::PlainFrame(PeerWire::Message(52, MessageBuilder().U32(7).Body()));
        // All of it is in the client's sockets before its loop runs again.
        std::vector<std::unique_ptr<DeafPeer>> l_backlog;
        for (int l_index = 0; l_index < waiting; ++l_index)
        {
            l_backlog.push_back(std::make_unique<DeafPeer>(l_port));
            QVERIFY(l_backlog.back()->IsConnected());
            QVERIFY(l_backlog.back()->Send(
                PeerWire::PlainFrame(PeerWire::DirectInit(QByteArray("waiting") + QByteArray::number(l_index), "P")) +
                l_request.repeated(c_requests)));
        }
        QVERIFY(ScriptedPeer::SpinUntil([&] { return l_backlogHandled > 0; }, 30000));
        DeafPeer l_fresh(l_port);
        QVERIFY(l_fresh.IsConnected());
        const quint64 l_sentTurn = l_scheduler.TurnsBegun();
        QVERIFY(l_fresh.Send(PeerWire::PlainFrame(PeerWire::DirectInit("fresh", "P")) + l_request));
        QVERIFY(ScriptedPeer::SpinUntil([&] { return l_backlogWhenFresh >= 0; }, 30000));
        // Accepted in one pass of the loop, read in the step of the next: a turn or two more on a busy loop,
        // never as many as the backlog needs.
        QVERIFY2(l_freshTurn - l_sentTurn <= 4,
                 qPrintable(QStringLiteral("%1 turns after it came, %2 of %3 waiting messages read")
                                .arg(l_freshTurn - l_sentTurn)
                                .arg(l_backlogWhenFresh)
                                .arg(waiting * c_requests)));
        QVERIFY(ScriptedPeer::SpinUntil([&] { return l_backlogHandled >= waiting * c_requests; }, 60000));
        QCOMPARE(l_backlogHandled, waiting * c_requests);
    }

    // A peer that sends far faster than the reading task's steps take its messages waits in its own
    // connection: what its socket holds for us between two steps stays within the read-ahead bound, while
    // every message it sent is still read in the end, though the socket's buffer was often full.
    void fastSenderWaitsInItsConnection()
    {
        PeerHandlingFixture l_fixture;
        constexpr int c_messages = 100000;
        int l_handled = 0;
        PeerMessenger* lp_messenger = &l_fixture.Messenger();
        QObject::connect(lp_messenger, &PeerMessenger::PeerMessageReceived, lp_messenger,
                         [&](QString, MemStream&) { ++l_handled; });
        qint64 l_mostHeld = 0;
        Type* lp_sockets = d.GetType("peer_socket");
        const auto l_look = [&]
        {
            for (const ItemPtr& l_socket : lp_sockets->GetItems())
                l_mostHeld = std::max(l_mostHeld, l_socket.AsPtr<QTcpSocket>()->bytesAvailable());
        };
        const TurnScheduler::StepObserver l_before =
            TurnScheduler::SetStepObserver([&](const TurnScheduler::Step&, qint64) { l_look(); });
        DeafPeer l_peer(l_fixture.Messenger().ListeningPort());
        QVERIFY(l_peer.IsConnected());
        const QByteArray l_message = PeerWire::PlainFrame(PeerWire::Message(52, MessageBuilder().U32(7).Body()));
        const bool l_sent =
            l_peer.Send(PeerWire::PlainFrame(PeerWire::DirectInit("fast", "P")) + l_message.repeated(c_messages));
        const bool l_read = ScriptedPeer::SpinUntil([&] { return l_handled >= c_messages; }, 600000);
        TurnScheduler::SetStepObserver(l_before);
        QVERIFY(l_sent);
        QVERIFY(l_read);
        QCOMPARE(l_handled, c_messages);
        QVERIFY2(l_mostHeld > 0, "the socket was never seen holding bytes");
        QVERIFY2(l_mostHeld <= Limits::peerReadAhead,
                 qPrintable(QStringLiteral("%1 bytes held for one peer between steps").arg(l_mostHeld)));
    }

    void sendLineNamesTheMessage()
    {
        PeerHandlingFixture l_fixture;
        l_fixture.Messenger().GetUserSharedFiles(QStringLiteral("alice"));
        MemStream l_unnamed;
        const quint32 l_code = 60;
        l_unnamed.WriteBuffer(&l_code, 4);
        l_fixture.Messenger().SendMessage(QStringLiteral("alice"), l_unnamed);
        QCOMPARE(l_fixture.log.Count(c_messenger + "Send PM_GET_SHARED_FILE_LIST message to user alice"), 1);
        QCOMPARE(l_fixture.log.Count(c_messenger + "Send 60 (unknown) message to user alice"), 1);
    }
};

QUORVANE_TEST_MAIN(PeerBudgetsTest)
#include "tst_peer_budgets.moc"
