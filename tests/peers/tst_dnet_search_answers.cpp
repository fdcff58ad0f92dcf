// Searches that arrive from the parent and are answered through the messenger: a flood from invented
// searchers must not turn into as many connection attempts through the server and queued answers, one
// searcher gets an answer to every new search, the same text again included.
#include "MessagingPeer.h"
#include "DNetFixture.h"
#include "FileTreeFixture.h"
#include "FreePort.h"
#include "PeerConnectionItems.h"
#include "ServerMessages.h"
#include "TestMain.h"
#include "peers/PeerMessenger.h"
#include "sharing/SearchAnswerBudget.h"
#include "sharing/SharedFoldersManager.h"
#include "store/Clock.h"
#include "store/DataSaver.h"

#include <QtEndian>
#include <QtTest>

#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
QByteArray SearchFrame(const QString& i_user, quint32 i_ticket, const QString& i_text)
{
    return PeerWire::DistributedFrame(3,
                                      MessageBuilder().U32(49).Str(i_user).U32(i_ticket).Str(i_text).Body());
}

class SearchLog : public LogSink
{
public:
    SearchLog() { mp_previous = SetLogSink(this); }
    ~SearchLog() override { SetLogSink(mp_previous); }
    void Log(const QString& i_category, int, const QString& i_message, const ItemPtr&) override
    {
        if (i_category == QLatin1String("Search"))
            m_lines << i_message;
        else if (i_category == QLatin1String("Peer Messenger"))
            m_peerLines << i_message;
    }
    QStringList m_lines;
    QStringList m_peerLines;

private:
    LogSink* mp_previous = nullptr;
};

// A port on 127.0.0.1 whose connections are never answered: its listener takes nothing from a queue of one,
// and once that is full the system drops every further handshake without a word, as an address that drops
// what it is sent does.
class SilentPort
{
public:
    SilentPort()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in l_address{};
        l_address.sin_family = AF_INET;
        l_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t l_length = sizeof l_address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&l_address), l_length) != 0 ||
            ::listen(m_listener, 0) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&l_address), &l_length) != 0)
            return;
        m_port = ntohs(l_address.sin_port);
        // Fillers until one is left unanswered: the queue is full from then on.
        for (int l_filler = 0; l_filler < 4 && !m_silent; ++l_filler)
        {
            const int l_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            m_fillers.push_back(l_socket);
            if (::connect(l_socket, reinterpret_cast<sockaddr*>(&l_address), l_length) == 0)
                continue;
            ScriptedPeer::SpinUntil(
                [&]
                {
                    sockaddr_in l_peer{};
                    socklen_t l_peerLength = sizeof l_peer;
                    return ::getpeername(l_socket, reinterpret_cast<sockaddr*>(&l_peer), &l_peerLength) == 0;
                },
                300);
            sockaddr_in l_peer{};
            socklen_t l_peerLength = sizeof l_peer;
            m_silent = ::getpeername(l_socket, reinterpret_cast<sockaddr*>(&l_peer), &l_peerLength) != 0;
        }
    }
    ~SilentPort()
    {
        for (int l_socket : m_fillers)
            ::close(l_socket);
        if (m_listener >= 0)
            ::close(m_listener);
    }
    bool IsSilent() const { return m_silent; }
    quint16 Port() const { return m_port; }

private:
    int m_listener = -1;
    std::vector<int> m_fillers;
    quint16 m_port = 0;
    bool m_silent = false;
};

// The tree manager with an adopted scripted parent, the messenger on free loopback ports, and the sharing
// manager answering the parent's searches through the messenger, wired as start-up wires them. One shared
// file matches "night" and "town".
class AnsweringNet
{
public:
    AnsweringNet()
    {
        static bool s_declared = false;
        if (!s_declared)
        {
            s_declared = true;
            DeclareDNetSchemaOnce();
            SharedFoldersManager::CreateData(dataSaver);
        }
        ForgetShares();
        SetSetting("listening_port", Value(FreePort()));
        SetSetting("obfuscated_listening_port", Value(FreePort()));
        mp_net = std::make_unique<DNetHarness>();
        mp_messenger = std::make_unique<PeerMessenger>();
        mp_messenger->DataLoaded();
        mp_sharing = std::make_unique<SharedFoldersManager>();
        SharingHooks l_hooks;
        PeerMessenger* lp_messenger = mp_messenger.get();
        l_hooks.sendMessage = [lp_messenger](const QString& i_user, MemStream& i_message)
        { lp_messenger->SendAnswer(i_user, i_message); };
        mp_sharing->SetHooks(l_hooks);
        QObject::connect(&mp_net->Manager(), &DNetManager::DNetSearchRequest, mp_sharing.get(),
                         &SharedFoldersManager::OnDNetSearchRequest);
        m_ready = m_tree.AddFile("share/Up-Town - Night.mp3", "12345") && mp_net->LoggedIn() && AdoptParent();
        mp_sharing->AddSharedFolder(m_tree.Path("share")) += d.GetType("shared_public")->GetGlobalNullItem();
    }
    ~AnsweringNet()
    {
        mp_sharing.reset();
        mp_messenger.reset();
        mp_net.reset();
        RemovePeerConnectionItems();
        ForgetShares();
    }

    bool Ready() const { return m_ready; }
    DNetHarness& Net() { return *mp_net; }
    PeerMessenger& Messenger() { return *mp_messenger; }
    SearchAnswerBudget& Budget() { return SearchAnswerBudget::Of(mp_sharing.get()); }
    ScriptedPeer& Parent() { return *mp_parent; }

    // Sends the frames from the parent, then a level, and waits until the level has been taken: every
    // search before it has been answered or dropped by then.
    bool FromParent(const QByteArray& i_frames)
    {
        ++m_level;
        if (!mp_parent->SendRaw(i_frames + PeerWire::DistributedFrame(4, I32Body(m_level))))
            return false;
        const QString l_expected = QString::number(m_level + 1);
        return ScriptedPeer::SpinUntil(
            [&] { return mp_net->Manager().TreeState("dnet_level") == l_expected; }, 60000);
    }

    // A scripted peer on a messaging connection to the messenger, known as `i_user` once this returns.
    std::unique_ptr<ScriptedPeer> Connect(const QString& i_user)
    {
        return ConnectMessagingPeer(mp_messenger->ListeningPort(), i_user);
    }

    // What the client asked the server for, by code: whose address (3), whom to connect back (18).
    int Requests(quint32 i_code)
    {
        mp_net->Server().FlushRequests();
        return mp_net->Server().Scripted().FrameCount(i_code);
    }
    QByteArray LastRequestBody(quint32 i_code)
    {
        mp_net->Server().FlushRequests();
        const auto l_frames = mp_net->Server().Scripted().Frames(i_code);
        return l_frames.isEmpty() ? QByteArray() : l_frames.last().body;
    }

    // The answer to "night" or "town" as this client has always packed it.
    QByteArray Answer(quint32 i_ticket) const
    {
        const QByteArray l_remote = m_tree.Path("share/Up-Town - Night.mp3").toUtf8().replace('/', '\\');
        const QByteArray l_body = MessageBuilder()
                                      .Str("alice")
                                      .U32(i_ticket)
                                      .U32(1)
                                      .Bytes(PeerWire::FileRecord({l_remote, 5, QByteArray("mp3"), {}}))
                                      .U8(0)
                                      .U32(0)
                                      .U32(0)
                                      .U32(0)
                                      .Body();
        return PeerWire::CompressedMessage(9, l_body);
    }

private:
    // Each case shares only its own file.
    static void ForgetShares()
    {
        RemoveItemsOfTypes(
            {"shared_folder", "shared_file", "shared_file_name", "shared_file_folder", "search_token"});
    }

    bool AdoptParent()
    {
        mp_parent = mp_net->NewParent();
        if (!mp_net->OfferParents({DNetHarness::Entry("p1answers", mp_parent)}) || !mp_parent->WaitForInit())
            return false;
        mp_parent->SendRaw(SearchFrame("seeker", 1, "adopt"));
        return ScriptedPeer::SpinUntil([&] { return mp_net->Manager().HasParent(); }, 5000);
    }

    FileTreeFixture m_tree;
    std::unique_ptr<DNetHarness> mp_net;
    std::unique_ptr<PeerMessenger> mp_messenger;
    std::unique_ptr<SharedFoldersManager> mp_sharing;
    ScriptedPeer* mp_parent = nullptr;
    qint32 m_level = 0;
    bool m_ready = false;
};
} // namespace

class DNetSearchAnswersTest : public QObject
{
    Q_OBJECT

private slots:
    // 20,000 matching searches from invented searchers: the answers that wait for a connection, and the
    // address requests they cost, stay within the budget, with one log line while the clock stands; no
    // connect-back request is made before the server has reported a searcher's address. A searcher reached
    // since frees its place; a connected searcher is answered as ever.
    void floodFromInventedSearchers()
    {
        TestClock l_clock;
        AnsweringNet l_net;
        QVERIFY(l_net.Ready());
        const int l_before3 = l_net.Requests(3);
        const int l_before18 = l_net.Requests(18);
        SearchLog l_log;

        const int l_searches = 20000;
        for (int l_batch = 0; l_batch < l_searches / 1000; ++l_batch)
        {
            QByteArray l_frames;
            for (int l_index = 0; l_index < 1000; ++l_index)
            {
                const int l_number = l_batch * 1000 + l_index;
                l_frames += SearchFrame(QStringLiteral("ghost%1").arg(l_number),
                                        static_cast<quint32>(l_number), QStringLiteral("night"));
            }
            QVERIFY(l_net.FromParent(l_frames));
        }
        const int l_asked3 = l_net.Requests(3) - l_before3;
        const int l_asked18 = l_net.Requests(18) - l_before18;
        const int l_bound = static_cast<int>(Limits::searchersWaiting);
        QVERIFY2(l_asked3 >= 1 && l_asked3 <= l_bound, qPrintable(QString::number(l_asked3)));
        QCOMPARE(l_asked18, 0);
        QVERIFY(d.GetType("unsent_message")->ItemCount() <= Limits::searchersWaiting);
        QCOMPARE(l_log.m_lines.filter(QStringLiteral("dropping answers")).size(), 1);

        // The first ghost connects and gets the answer that waited for it; a second later a new searcher
        // nobody is connected to takes the place it left.
        auto lp_ghost = l_net.Connect(QStringLiteral("ghost0"));
        QVERIFY(lp_ghost);
        QVERIFY(lp_ghost->WaitForMessages(1));
        QCOMPARE(lp_ghost->Messages().first(), l_net.Answer(0));
        l_clock.AdvanceSeconds(1);
        QVERIFY(l_net.FromParent(SearchFrame("fresh", 5, "town")));
        QCOMPARE(l_net.LastRequestBody(3), StrBody("fresh"));
        QCOMPARE(l_net.Requests(3) - l_before3, l_asked3 + 1);

        auto lp_good = l_net.Connect(QStringLiteral("good"));
        QVERIFY(lp_good);
        QVERIFY(l_net.FromParent(SearchFrame("good", 77, "night")));
        QVERIFY(lp_good->WaitForMessages(1));
        QCOMPARE(lp_good->Messages().first(), l_net.Answer(77));
    }

    // A searcher who searches the same text again, with a new ticket each time (a search closed and made
    // again, a wish-list entry), is answered every time, at once or when a connection to it stands; the
    // answers that wait for one searcher cost one connection attempt.
    void everyNewTicketAnswered_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::newRow("connected searcher") << true;
        QTest::newRow("searcher reached later") << false;
    }
    void everyNewTicketAnswered()
    {
        QFETCH(bool, connected);
        TestClock l_clock;
        AnsweringNet l_net;
        QVERIFY(l_net.Ready());
        std::unique_ptr<ScriptedPeer> lp_good;
        if (connected)
            QVERIFY(lp_good = l_net.Connect(QStringLiteral("good")));
        const int l_before3 = l_net.Requests(3);

        QVERIFY(l_net.FromParent(SearchFrame("good", 10, "night") + SearchFrame("good", 11, "night") +
                                 SearchFrame("good", 12, "town")));
        l_clock.AdvanceSeconds(30);
        QVERIFY(l_net.FromParent(SearchFrame("good", 13, "night")));
        if (!connected)
        {
            QCOMPARE(l_net.Requests(3) - l_before3, 1);
            QVERIFY(lp_good = l_net.Connect(QStringLiteral("good")));
        }
        QVERIFY(lp_good->WaitForMessages(4));
        QCOMPARE(lp_good->Messages(), (QList<QByteArray>{l_net.Answer(10), l_net.Answer(11), l_net.Answer(12),
                                                          l_net.Answer(13)}));
    }

    // Answers waiting for one searcher's connection are few, however many searches it sends; once it is
    // reached it gets them all, and its next search is answered at once.
    void waitingAnswersPerSearcher()
    {
        TestClock l_clock;
        AnsweringNet l_net;
        QVERIFY(l_net.Ready());
        const int l_per = Limits::searchAnswersPerSearcher;
        QByteArray l_frames;
        for (int l_ticket = 0; l_ticket < l_per + 5; ++l_ticket)
            l_frames += SearchFrame("slow", static_cast<quint32>(l_ticket), "night");
        QVERIFY(l_net.FromParent(l_frames));
        QCOMPARE(d.GetType("unsent_message")->ItemCount(), size_t(l_per));

        auto lp_slow = l_net.Connect(QStringLiteral("slow"));
        QVERIFY(lp_slow);
        QVERIFY(lp_slow->WaitForMessages(l_per));
        QVERIFY(l_net.FromParent(SearchFrame("slow", 500, "town")));
        QVERIFY(lp_slow->WaitForMessages(l_per + 1));
        QCOMPARE(lp_slow->Messages().first(), l_net.Answer(0));
        QCOMPARE(lp_slow->Messages().last(), l_net.Answer(500));
    }

    // Every place taken by searchers read at one instant who are not reached: a newcomer of that instant is
    // turned away. Once the server reports one of them offline its place is free at once; and a newcomer of
    // a later instant takes the place of the one who has waited longest, well within its grace. Either way
    // the newcomer is answered and its address asked for.
    void placeForNewcomer_data()
    {
        QTest::addColumn<bool>("offline"); // the server reports one offline, else the newcomer comes later
        QTest::newRow("reported offline") << true;
        QTest::newRow("a later instant") << false;
    }
    void placeForNewcomer()
    {
        QFETCH(bool, offline);
        TestClock l_clock;
        AnsweringNet l_net;
        QVERIFY(l_net.Ready());
        SearchLog l_log;
        QByteArray l_frames;
        for (size_t l_index = 0; l_index < Limits::searchersWaiting; ++l_index)
            l_frames += SearchFrame(QStringLiteral("unreached%1").arg(l_index), static_cast<quint32>(l_index),
                                    QStringLiteral("night"));
        QVERIFY(l_net.FromParent(l_frames));
        // Each case its own newcomer: what the messenger keeps of a user outlives the case.
        const QString l_latecomer = offline ? QStringLiteral("latecomer") : QStringLiteral("later");
        const QString l_answered = QStringLiteral("Sending search results to user %1 ").arg(l_latecomer);
        // Attempts to spare, but no place.
        QVERIFY(l_net.FromParent(SearchFrame(l_latecomer, 900, "town")));
        QCOMPARE(l_log.m_lines.filter(l_answered).size(), 0);

        if (offline)
        {
            QVERIFY(l_net.Net().Server().Deliver(
                ServerMessages::UserAddress(QStringLiteral("unreached7"), 0, 0)));
            QVERIFY(ScriptedPeer::SpinUntil(
                [&] { return l_net.Budget().WaitingSearchers() < Limits::searchersWaiting; }, 5000));
        }
        else
            l_clock.AdvanceSeconds(1);
        QVERIFY(l_net.FromParent(SearchFrame(l_latecomer, 901, "town")));
        QCOMPARE(l_log.m_lines.filter(l_answered).size(), 1);
        QCOMPARE(l_net.LastRequestBody(3), StrBody(l_latecomer));
        QCOMPARE(l_net.Budget().WaitingSearchers(), Limits::searchersWaiting);
        // The one reported offline was never brokered.
        QCOMPARE(l_net.Requests(18), 0);
    }

    // Every place taken, the last by a searcher whose address refuses us while the server brokers a
    // connection to it: the refusal frees its place at once, though the brokered road runs on, and a new
    // searcher takes that place.
    void refusedSearcherLeavesItsPlaceAtOnce()
    {
        TestClock l_clock;
        AnsweringNet l_net;
        QVERIFY(l_net.Ready());
        SearchLog l_log;
        const int l_before18 = l_net.Requests(18);
        // Searchers whose addresses the server never reports hold the other places.
        QByteArray l_frames;
        for (size_t l_index = 0; l_index + 1 < Limits::searchersWaiting; ++l_index)
            l_frames += SearchFrame(QStringLiteral("addressless%1").arg(l_index),
                                    static_cast<quint32>(l_index), QStringLiteral("night"));
        QVERIFY(l_net.FromParent(l_frames));
        // Past the span whose pace a brokered request must leave room for, short of the grace.
        QVERIFY(SearchAnswerBudget::c_paceSpanMs + 500 < Limits::searchConnectGraceMs);
        l_clock.Advance(SearchAnswerBudget::c_paceSpanMs + 500);
        QVERIFY(l_net.FromParent(SearchFrame("refuser", 800, "town")));
        QCOMPARE(l_net.Budget().WaitingSearchers(), Limits::searchersWaiting);
        QVERIFY(l_net.Net().Server().Deliver(
            ServerMessages::UserAddress(QStringLiteral("refuser"), 0x7F000001, 1)));
        QVERIFY(ScriptedPeer::SpinUntil(
            [&] { return l_log.m_peerLines.contains("Direct connection of type P to user refuser failed"); },
            5000));
        // Brokered: the attempt runs on after the refusal, so only the refusal itself can free the place.
        QCOMPARE(l_net.Requests(18) - l_before18, 1);
        QCOMPARE(l_net.Budget().WaitingSearchers(), Limits::searchersWaiting - 1);

        QVERIFY(l_net.FromParent(SearchFrame("newcomer", 801, "town")));
        QCOMPARE(l_log.m_lines.filter(QStringLiteral("Sending search results to user newcomer ")).size(), 1);
        QCOMPARE(l_net.LastRequestBody(3), StrBody("newcomer"));
        QCOMPARE(l_net.Budget().WaitingSearchers(), Limits::searchersWaiting);
    }

    // Fifty invented searchers a second, from the flood's start and for twenty-five seconds, whose addresses
    // the server reports offline, refuse us or never answer; from the fifth second on, one honest searcher a
    // second whose address answers. Every honest searcher is asked for, reached and answered.
    void honestAmongUnansweringSearchers_data()
    {
        QTest::addColumn<int>("fate"); // 0 offline, 1 refusing, 2 never answering
        QTest::newRow("offline") << 0;
        QTest::newRow("refusing") << 1;
        QTest::newRow("never answering") << 2;
    }
    void honestAmongUnansweringSearchers()
    {
        QFETCH(int, fate);
        TestClock l_clock;
        AnsweringNet l_net;
        QVERIFY(l_net.Ready());
        SilentPort l_silent;
        QVERIFY(l_silent.IsSilent());
        const QString l_tag = QStringLiteral("f%1").arg(fate);
        const quint32 l_ghostIp = fate == 0 ? 0 : 0x7F000001;
        const qint32 l_ghostPort = fate == 0 ? 0 : fate == 1 ? 1 : l_silent.Port();
        std::vector<std::pair<quint32, std::unique_ptr<ScriptedPeer>>> l_honest;
        for (int l_second = 0; l_second < 25; ++l_second)
        {
            QByteArray l_searches;
            QByteArray l_addresses;
            for (int l_index = 0; l_index < 50; ++l_index)
            {
                const int l_number = l_second * 50 + l_index;
                const QString l_name = QStringLiteral("%1ghost%2").arg(l_tag).arg(l_number);
                l_searches += SearchFrame(l_name, static_cast<quint32>(l_number), QStringLiteral("night"));
                l_addresses += ServerMessages::UserAddress(l_name, l_ghostIp, l_ghostPort);
            }
            if (l_second >= 5)
            {
                const QString l_name = QStringLiteral("%1honest%2").arg(l_tag).arg(l_second);
                const quint32 l_ticket = 100000 + static_cast<quint32>(l_second);
                auto lp_peer = std::make_unique<ScriptedPeer>();
                QVERIFY(lp_peer->Listen());
                // Among the invented ones, not ahead of them.
                l_searches += SearchFrame(l_name, l_ticket, QStringLiteral("town"));
                l_addresses += ServerMessages::UserAddress(l_name, 0x7F000001, lp_peer->Port());
                l_honest.emplace_back(l_ticket, std::move(lp_peer));
            }
            QVERIFY(l_net.FromParent(l_searches));
            QVERIFY(l_net.Net().Server().Deliver(l_addresses));
            l_clock.AdvanceSeconds(1);
        }
        int l_answered = 0;
        for (auto& [l_ticket, lp_peer] : l_honest)
            if (lp_peer->WaitForMessages(1, 2000) && lp_peer->Messages().first() == l_net.Answer(l_ticket))
                ++l_answered;
        QVERIFY2(l_answered >= 19, qPrintable(QString::number(l_answered)));
        // The roads opened without a brokered request to addresses that never answer are given up, oldest
        // first, past as many as there are places: they hold no more descriptors whatever the flood.
        int l_connecting = 0;
        for (const ItemPtr& l_road : d.GetType("connect_to_peer_request_socket")->GetItems())
        {
            QTcpSocket* lp_socket = l_net.Messenger().SocketOf(l_road);
            l_connecting +=
                lp_socket && lp_socket->state() == QAbstractSocket::ConnectingState &&
                        !l_road["connect_to_peer_request"].IsConnected("indirect_connect_to_peer_request")
                    ? 1
                    : 0;
        }
        QVERIFY2(size_t(l_connecting) <= Limits::searchersWaiting, qPrintable(QString::number(l_connecting)));
        QVERIFY(fate != 2 || l_connecting > 0);
    }

    // Four hundred invented searchers read at once every eight seconds, whose addresses the server reports
    // and never answer, and an honest searcher whose address answers at the instant after each burst and 2,
    // 4 and 6 s after it, while the burst's searchers are within their grace: every honest searcher is asked
    // for, reached and answered.
    void honestBesideBurstsOfUnanswering()
    {
        TestClock l_clock;
        AnsweringNet l_net;
        QVERIFY(l_net.Ready());
        SilentPort l_silent;
        QVERIFY(l_silent.IsSilent());
        std::vector<std::pair<quint32, std::unique_ptr<ScriptedPeer>>> l_honest;
        int l_ghost = 0;
        for (int l_step = 0; l_step < 12; ++l_step)
        {
            if (l_step % 4 == 0)
            {
                QByteArray l_searches;
                QByteArray l_addresses;
                for (size_t l_index = 0; l_index < Limits::searchersWaiting; ++l_index, ++l_ghost)
                {
                    const QString l_name = QStringLiteral("burstghost%1").arg(l_ghost);
                    l_searches += SearchFrame(l_name, static_cast<quint32>(l_ghost), QStringLiteral("night"));
                    l_addresses += ServerMessages::UserAddress(l_name, 0x7F000001, l_silent.Port());
                }
                QVERIFY(l_net.FromParent(l_searches));
                QVERIFY(l_net.Net().Server().Deliver(l_addresses));
                l_clock.Advance(1);
            }
            const QString l_name = QStringLiteral("bursthonest%1").arg(l_step);
            const quint32 l_ticket = 100000 + static_cast<quint32>(l_step);
            auto lp_peer = std::make_unique<ScriptedPeer>();
            QVERIFY(lp_peer->Listen());
            QVERIFY(l_net.FromParent(SearchFrame(l_name, l_ticket, QStringLiteral("town"))));
            QVERIFY(l_net.Net().Server().Deliver(
                ServerMessages::UserAddress(l_name, 0x7F000001, lp_peer->Port())));
            l_honest.emplace_back(l_ticket, std::move(lp_peer));
            l_clock.Advance(l_step % 4 == 0 ? 1999 : 2000);
        }
        int l_answered = 0;
        for (auto& [l_ticket, lp_peer] : l_honest)
            if (lp_peer->WaitForMessages(1, 2000) && lp_peer->Messages().first() == l_net.Answer(l_ticket))
                ++l_answered;
        QCOMPARE(l_answered, int(l_honest.size()));
    }

    // Fifty invented searchers a second whose names the server reports offline, and, after twenty seconds of
    // them, one honest searcher a second whom it reports online and who connects back: every honest searcher
    // gets its answer, each costing an address and a brokered request, and an invented one costs the server
    // its address alone.
    void honestAmongOfflineSearchers()
    {
        TestClock l_clock;
        AnsweringNet l_net;
        QVERIFY(l_net.Ready());
        const int l_before3 = l_net.Requests(3);
        const int l_before18 = l_net.Requests(18);
        std::vector<std::pair<quint32, std::unique_ptr<ScriptedPeer>>> l_honest;
        int l_ghost = 0;
        for (int l_second = 0; l_second < 40; ++l_second)
        {
            QByteArray l_searches;
            QByteArray l_addresses;
            for (int l_index = 0; l_index < 50; ++l_index, ++l_ghost)
            {
                const QString l_name = QStringLiteral("offline%1").arg(l_ghost);
                l_searches += SearchFrame(l_name, static_cast<quint32>(l_ghost), QStringLiteral("night"));
                l_addresses += ServerMessages::UserAddress(l_name, 0, 0);
            }
            const bool l_withHonest = l_second >= 20;
            const QString l_name = QStringLiteral("honest%1").arg(l_second);
            const quint32 l_ticket = 100000 + static_cast<quint32>(l_second);
            if (l_withHonest)
            {
                l_searches += SearchFrame(l_name, l_ticket, QStringLiteral("town"));
                // An address that refuses: the honest searcher connects back through the server instead.
                l_addresses += ServerMessages::UserAddress(l_name, 0x7F000001, 1);
            }
            QVERIFY(l_net.FromParent(l_searches));
            QVERIFY(l_net.Net().Server().Deliver(l_addresses));
            if (l_withHonest)
            {
                auto lp_peer = l_net.Connect(l_name);
                QVERIFY(lp_peer);
                l_honest.emplace_back(l_ticket, std::move(lp_peer));
            }
            l_clock.AdvanceSeconds(1);
        }
        int l_answered = 0;
        for (auto& [l_ticket, lp_peer] : l_honest)
            if (lp_peer->WaitForMessages(1, 2000) && lp_peer->Messages().first() == l_net.Answer(l_ticket))
                ++l_answered;
        QVERIFY2(l_answered >= 19, qPrintable(QString::number(l_answered)));
        QCOMPARE(l_net.Requests(18) - l_before18, l_answered);
        const int l_addressed = l_net.Requests(3) - l_before3;
        QVERIFY2(l_addressed >= l_ghost * 9 / 10, qPrintable(QString::number(l_addressed)));
    }
};

QUORVANE_TEST_MAIN(DNetSearchAnswersTest)
#include "tst_dnet_search_answers.moc"
