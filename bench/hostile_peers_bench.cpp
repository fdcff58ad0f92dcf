// Hostile peers benchmark: each attack runs against a fresh process of the program's loopback build on a
// loopback central server, from raw sockets and scripted peers on 127.0.0.1, and prints the program's
// resident memory before, at its peak and after, the longest time its GUI thread's event loop took to answer
// a ping during the attack, and whether a fresh, well-behaved peer and the server were still answered
// afterwards. The baseline, measured the same way in the same run, is the program left idle for as long.
//    1 share-list requests from a peer that never reads
//    2 distributed children that never read, and a parent relaying searches
//    3 connections that never finish their handshake
//    4 an unasked, huge share list
//    5 upload queue requests from many users
//    6 private messages from many senders, and long ones from one
//    7 searches from a parent that all match, from invented searchers
//    8 (not here: "Download Folder" on 4,000 colliding names cannot be driven in the program from outside; its
//      figure, against 4,000 distinct names, is in transfer_queue_bench)
//    9 search answer bombs for unknown tickets: five answers of 4.2 MB unpacked each, for tickets nobody asked
//   10 one peer's stream of 2.4 MB of 8-byte unknown messages, 10 x 50,000 share requests; another peer's
//      request latency, beside its idle latency
//   11 upload queue requests from invented names with the empty-share check on, each answered with a
//      3-million-file list
//   12 (not here: a browse tab of a 2,999,999-file list needs the window; its figure is in share_view_bench)
//   13 (not here: an order number handed out twice comes from a saved file, not a peer; a test covers it)
//   14 a room list of 393,216 rooms, then 20,000 room lines in a burst
//   15 15 fast children and one honest slower child under a 12 MB burst: does the slower one stay
//   16 a share request at N shared files, the list made then; another peer's request latency and the longest
//      stall meanwhile
//      (not here: the five-minute collection and save at a million files is in share_scale_bench)
//   17 25,000 new private senders in one burst, then a friend's line (a user-list member): the time until
//      the friend's line is acknowledged and logged (goal 1 s)
//   18 24 stranger senders of 136 lines of 128 KB each in one day: what their chat logs add to the disk (goal
//      the joint daily bound of 64 MB)
//   19 room lists of 393,216 rooms: one naming 131,072 owned and 131,072 member rooms, one that takes those
//      roles away, then lists of as many fresh private names back to back; then SIGTERM, which must end the
//      program within 5 s (goal: no stall above 100 ms)
//   21 upload queue requests from a hundred names, each to its limit: how long a fresh peer that asks for
//      the share list meanwhile waits for it (goal 1 s)
//   22 1,500 peers that each ask for a 20,000-file share's list once and never read, then close: the longest
//      stall, and what the program still holds after they have gone
//   23 12,000 invented names that each queue one file, the last 2,000 past the upload queue's total bound,
//      then a friend's line (a user-list member): the time until it is acknowledged and logged (goal 1 s)
// Goals: growth at most 64 MB per attack, no stall above 250 ms, always answered.
// Run by hand on a Release build with the tests on: ./hostile_peers_bench [attack numbers] [--wait seconds]
// (--wait: how long attack 3 waits for unfinished handshakes to be timed out; default 100, the 60 s limit and
// up to one half-minute sweep after it).
// [--files N]: the shared files of attack 16 (default 120000).
// [--uploads-shown]: the victim of attack 23 has its Transfers page in front on the uploads list, as a user who
// watches the requests come, so every entry's row comes and goes in the shown list.
#include "BenchMemory.h"
#include "BenchPlatform.h"
#include "LoopbackInstance.h"
#include "LoopbackServer.h"
#include "MessageBuilder.h"
#include "PackedShareList.h"
#include "PeerWire.h"
#include "ScriptedPeer.h"
#include "ServerMessages.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{

constexpr double c_growthGoalMb = 64;
constexpr double c_stallGoalMs = 250;

// Lets the peak resident size start again from the current one.
void ResetPeak(qint64 i_pid)
{
    QFile l_clear(QStringLiteral("/proc/%1/clear_refs").arg(i_pid));
    if (l_clear.open(QIODevice::WriteOnly))
        l_clear.write("5");
}

int OpenDescriptors(qint64 i_pid)
{
    return int(
        QDir(QStringLiteral("/proc/%1/fd").arg(i_pid)).entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

double CpuSeconds(qint64 i_pid)
{
    QFile l_stat(QStringLiteral("/proc/%1/stat").arg(i_pid));
    if (!l_stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray l_text = l_stat.readAll();
    // Fields after the command name, which is in parentheses and may hold spaces.
    const QList<QByteArray> l_fields = l_text.mid(l_text.lastIndexOf(')') + 2).split(' ');
    const double l_ticks = double(sysconf(_SC_CLK_TCK));
    return (l_fields.value(11).toDouble() + l_fields.value(12).toDouble()) / l_ticks;
}

QString RemoteFolder(const QString& i_local)
{
    return QString(i_local).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

// A socket of our own that writes what it is given without blocking and never reads unless told to.
class RawPeer
{
public:
    RawPeer(quint16 i_port, int i_receiveBuffer)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            return;
        if (i_receiveBuffer > 0)
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &i_receiveBuffer, sizeof i_receiveBuffer);
        sockaddr_in l_address{};
        l_address.sin_family = AF_INET;
        l_address.sin_port = htons(i_port);
        l_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&l_address), sizeof l_address) != 0 &&
            errno != EINPROGRESS)
        {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;
    ~RawPeer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool IsOpen() const { return m_fd >= 0 && !m_closed; }
    void Queue(const QByteArray& i_bytes) { m_out += i_bytes; }
    qsizetype Unsent() const { return m_out.size() - m_sent; }

    // Writes what the socket takes now; notices when the other side has closed.
    void Pump()
    {
        if (m_fd < 0 || m_closed)
            return;
        while (m_sent < m_out.size())
        {
            const ssize_t l_written =
                ::send(m_fd, m_out.constData() + m_sent, size_t(m_out.size() - m_sent), MSG_NOSIGNAL);
            if (l_written <= 0)
            {
                if (l_written < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN)
                    m_closed = true;
                break;
            }
            m_sent += l_written;
        }
        if (m_sent == m_out.size() && m_sent > 0)
        {
            m_out.clear();
            m_sent = 0;
        }
        // A peer that never reads cannot see the end of the stream behind its unread bytes: the kernel says
        // whether the program has closed or reset the connection.
        pollfd l_poll{m_fd, POLLRDHUP, 0};
        if (::poll(&l_poll, 1, 0) > 0 && (l_poll.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0)
            m_closed = true;
    }

private:
    int m_fd = -1;
    bool m_closed = false;
    QByteArray m_out;
    qsizetype m_sent = 0;
};

struct Row
{
    QString name;
    long before = 0;
    long peak = 0;
    long after = 0;
    double stallMs = 0;
    bool fresh = false;
    bool server = false;
    QString notes;
};

// A count of an attack: a twentieth of it in the quick run.
int Scaled(int i_count)
{
    return QuickRun() ? std::max(1, i_count / 20) : i_count;
}

// How long a phase is watched: a fiftieth of its time in the quick run, which only checks that the program
// still answers.
int WatchedMs(int i_ms)
{
    return QuickRun() ? std::max(50, i_ms / 50) : i_ms;
}

Row Failed(const QString& i_what)
{
    Row l_row;
    l_row.name = i_what;
    return l_row;
}

// A program instance and the share it serves. Its ping count and the reports already read go with it, so
// that an attack that follows another on the same program never takes the earlier one's pong for its own.
struct Program
{
    explicit Program(const QString& i_user) : instance(i_user), user(i_user) { instance.SetOpenFileLimit(1024); }

    LoopbackInstance instance;
    QString user;
    QTemporaryDir folder;
    QString filesFolder;
    quint16 port = 0;
    bool running = false;
    int ping = 0;
    qsizetype seenReports = 0;
    quint32 chatId = 0;
};

// The program that the quick run's attacks take turns on: starting one for each attack would be most of the
// quick run's time. main() ends it while the event loop's objects still live.
std::unique_ptr<Program>& SharedProgram()
{
    static std::unique_ptr<Program> s_program;
    return s_program;
}

// One program instance under attack, with the probe that times its event loop. An attack that needs a program
// of its own (its own settings, a cold share list, an adopted parent or its end) asks for one; the others
// share one in the quick run.
class Stage
{
public:
    Stage(LoopbackServer& io_network, const QString& i_user, bool i_ownProgram = false) : m_network(io_network)
    {
        if (QuickRun() && !i_ownProgram)
        {
            if (!SharedProgram())
                SharedProgram() = std::make_unique<Program>(QStringLiteral("victim"));
            mp_program = SharedProgram().get();
            return;
        }
        m_ownProgram = std::make_unique<Program>(i_user);
        mp_program = m_ownProgram.get();
    }

    // Starts the program sharing a folder of `i_files` empty files (and one probe file in a folder of its
    // own). Unless i_warm is false, a fresh peer gets the share list before the attack, which keeps it packed.
    // i_settings are "key=value" settings written before the program starts.
    bool Start(int i_files, const QString& i_prefix = QStringLiteral("file"), bool i_warm = true,
               const QStringList& i_settings = QStringList())
    {
        // The quick run shares a few files.
        if (QuickRun())
            i_files = std::min(i_files, 200);
        if (mp_program->running)
            return Warm();
        if (!mp_program->folder.isValid())
            return false;
        const QString l_share = mp_program->folder.filePath(QStringLiteral("share"));
        const QString l_probeFolder = l_share + QStringLiteral("/probe");
        QDir().mkpath(l_probeFolder);
        QFile l_probe(l_probeFolder + QStringLiteral("/probe.txt"));
        if (!l_probe.open(QIODevice::WriteOnly) || l_probe.write("probe") != 5)
            return false;
        l_probe.close();
        const QString l_files = l_share + QStringLiteral("/files");
        QDir().mkpath(l_files);
        for (int l_i = 0; l_i < i_files; ++l_i)
        {
            QFile l_file(QStringLiteral("%1/%2 %3.bin").arg(l_files, i_prefix).arg(l_i));
            l_file.open(QIODevice::WriteOnly);
            l_file.write("x");
        }
        mp_program->filesFolder = l_files;
        // The shared program holds every setting of the attacks that share it: a friend on the user list.
        QStringList l_settings = QStringList{"public_shared_folder=" + l_share} + i_settings;
        if (mp_program == SharedProgram().get())
            l_settings << QStringLiteral("user_list=friend");
        if (!Instance().Start(m_network.Port(), l_settings))
            return Complain("the program did not start");
        if (!m_network.WaitForPorts(User(), LoopbackInstance::c_waitMs))
            return Complain("the program did not log in");
        mp_program->port = m_network.ListeningPort(User());
        mp_program->running = true;
        if (!i_warm)
            return ScanFinished(i_files + 1) || Complain("the start-up scan did not end");
        return Warm();
    }

    bool Warm()
    {
        // Everything the program does once (first answers, caches) happens before "before" is read.
        // The start-up scan may still be indexing the share when the login is through.
        bool l_answered = false;
        for (int l_try = 0; l_try < 3 && !l_answered; ++l_try)
            l_answered = FreshPeerAnswered();
        if (!l_answered)
            return Complain("a fresh peer was not answered");
        if (!ServerAnswered())
            return Complain("the server was not answered");
        Spin(500);
        return true;
    }

    // The start-up scan has told the server of all the files.
    bool ScanFinished(int i_files)
    {
        QElapsedTimer l_timer;
        l_timer.start();
        while (l_timer.elapsed() < 600000)
        {
            const QList<QByteArray> l_counts = m_network.Bodies(User(), 35);
            if (!l_counts.isEmpty() && l_counts.last().size() >= 8 &&
                qFromLittleEndian<quint32>(l_counts.last().constData() + 4) == quint32(i_files))
                return true;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        return false;
    }

    quint16 Port() const { return mp_program->port; }
    qint64 Pid() const { return mp_program->instance.Pid(); }
    QString User() const { return mp_program->user; }
    QString FilesFolder() const { return mp_program->filesFolder; }
    LoopbackInstance& Instance() { return mp_program->instance; }

    void BeginAttack()
    {
        m_row.before = StatusKiB(Pid(), "VmRSS");
        ResetPeak(Pid());
        m_maxStallNs = 0;
    }

    // Runs the event loop for `i_ms`, pumping the raw peers and timing the program's answers to pings.
    void Spin(int i_ms, const std::function<void()>& i_work = {})
    {
        i_ms = WatchedMs(i_ms);
        QElapsedTimer l_timer;
        l_timer.start();
        while (l_timer.elapsed() < i_ms)
        {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            for (auto& l_peer : m_raw)
                l_peer->Pump();
            if (i_work)
                i_work();
            Probe();
            ::usleep(200);
        }
        // A ping still waiting at the end counts for as long as it has waited.
        if (m_waiting)
            m_maxStallNs = std::max(m_maxStallNs, m_clock.nsecsElapsed() - m_sentNs);
    }

    RawPeer& Raw(int i_receiveBuffer)
    {
        m_raw.push_back(std::make_unique<RawPeer>(Port(), i_receiveBuffer));
        return *m_raw.back();
    }
    void CloseRaw() { m_raw.clear(); }
    // The longest stall since the attack began, for an attack of several phases to tell them apart.
    double StallMs() const { return double(m_maxStallNs) / 1e6; }
    int OpenRaw() const
    {
        int l_open = 0;
        for (const auto& l_peer : m_raw)
            l_open += l_peer->IsOpen() ? 1 : 0;
        return l_open;
    }

    // A new peer asks for the share list and must get it within a few seconds.
    bool FreshPeerAnswered()
    {
        ScriptedPeer l_peer;
        // This peer opened the connection: what comes back is messages, never an init.
        l_peer.SetIncoming(ScriptedPeer::Incoming::PeerFrames);
        if (!l_peer.ConnectTo(Port()) || !l_peer.SendDirectInit("fresh", "P") || !l_peer.SendMessage(4))
            return false;
        if (!l_peer.WaitForMessages(1, 5000))
            return false;
        const QByteArray l_first = l_peer.Messages().value(0);
        return l_first.size() >= 4 && quint8(l_first[0]) == 5;
    }

    // The server sends a private line and must get its acknowledgement.
    bool ServerAnswered()
    {
        const int l_acks = m_network.FrameCount(User(), 23);
        m_network.SendTo(User(),
                         ServerMessages::PrivateChat(++mp_program->chatId + 1000000, 0, QStringLiteral("operator"),
                                                     QStringLiteral("are you there")));
        return m_network.WaitForFrameCount(User(), 23, l_acks + 1, 5000);
    }

    Row Finish(const QString& i_name, const QString& i_notes)
    {
        m_row.name = i_name;
        m_row.peak = StatusKiB(Pid(), "VmHWM");
        m_row.after = StatusKiB(Pid(), "VmRSS");
        m_row.stallMs = double(m_maxStallNs) / 1e6;
        CloseRaw();
        Spin(300);
        m_row.fresh = FreshPeerAnswered();
        m_row.server = ServerAnswered();
        m_row.notes = i_notes;
        return m_row;
    }

private:
    bool Complain(const char* ip_what)
    {
        std::fprintf(stderr, "hostile_peers_bench: %s: %s\n", qPrintable(User()), ip_what);
        for (const QString& l_report : Instance().Reports())
            std::fprintf(stderr, "  reported: %s\n", qPrintable(l_report.left(200)));
        return false;
    }

    void Probe()
    {
        if (!m_clock.isValid())
            m_clock.start();
        const qint64 l_now = m_clock.nsecsElapsed();
        if (!m_waiting)
        {
            // One ping at a time, at most one every 5 ms.
            if (l_now - m_sentNs < 5000000)
                return;
            Instance().Command(QStringLiteral("ping %1").arg(++mp_program->ping));
            m_sentNs = l_now;
            m_waiting = true;
            return;
        }
        // Every report since the last look: the program also reports each peer message it receives, so a
        // pong can arrive behind thousands of other lines.
        const QStringList l_reports = Instance().Reports();
        const QString l_pong = QStringLiteral("pong %1").arg(mp_program->ping);
        for (qsizetype& l_seen = mp_program->seenReports; l_seen < l_reports.size(); ++l_seen)
            if (l_reports.at(l_seen) == l_pong)
            {
                m_maxStallNs = std::max(m_maxStallNs, l_now - m_sentNs);
                m_waiting = false;
                ++l_seen;
                return;
            }
    }

    LoopbackServer& m_network;
    std::unique_ptr<Program> m_ownProgram;
    Program* mp_program = nullptr;
    std::vector<std::unique_ptr<RawPeer>> m_raw;
    QElapsedTimer m_clock;
    qint64 m_sentNs = 0;
    qint64 m_maxStallNs = 0;
    bool m_waiting = false;
    Row m_row;
};

QByteArray SearchFields(const QString& i_user, quint32 i_ticket, const QString& i_text)
{
    return MessageBuilder().U32(49).Str(i_user).U32(i_ticket).Str(i_text).Body();
}

// Offers a scripted parent to the program and has it adopted by sending one search.
bool AdoptParent(LoopbackServer& io_network, Stage& io_stage, ScriptedPeer& io_parent)
{
    if (!io_parent.Listen())
        return false;
    io_network.SendTo(io_stage.User(), ServerMessages::PossibleParents(
                                           {{QStringLiteral("parent"), MessageBuilder::Ipv4("127.0.0.1"),
                                             qint32(io_parent.Port())}}));
    if (!io_parent.WaitForInit(10000))
        return false;
    io_parent.SendDistributed(3, MessageBuilder().Bytes(SearchFields("seeker", 1, "nothingmatches")));
    io_stage.Spin(1000);
    return true;
}

Row Idle(LoopbackServer& io_network)
{
    Stage l_stage(io_network, QStringLiteral("idle"));
    if (!l_stage.Start(200))
        return Failed(QStringLiteral("idle (baseline): did not start"));
    l_stage.BeginAttack();
    l_stage.Spin(5000);
    return l_stage.Finish(QStringLiteral("idle, %1 s (baseline)").arg(WatchedMs(5000) / 1000.0), QString());
}

Row ShareListFlood(LoopbackServer& io_network)
{
    Stage l_stage(io_network, QStringLiteral("victim1"));
    if (!l_stage.Start(20000))
        return Failed(QStringLiteral("1 share-list flood: did not start"));
    l_stage.BeginAttack();
    RawPeer& l_peer = l_stage.Raw(4096);
    QByteArray l_requests = PeerWire::PlainFrame(PeerWire::DirectInit("mallory", "P"));
    const QByteArray l_request = PeerWire::PlainFrame(PeerWire::Message(4));
    for (int l_i = 0; l_i < Scaled(10000); ++l_i)
        l_requests += l_request;
    l_peer.Queue(l_requests);
    l_stage.Spin(5000);
    return l_stage.Finish(QStringLiteral("1 share-list requests, never read"),
                          QStringLiteral("%1 of %2 request bytes unsent; attacker %3")
                              .arg(l_peer.Unsent())
                              .arg(Count(l_requests.size()))
                              .arg(l_peer.IsOpen() ? "still connected" : "closed"));
}

Row DistributedChildren(LoopbackServer& io_network)
{
    Stage l_stage(io_network, QStringLiteral("victim2"));
    if (!l_stage.Start(200))
        return Failed(QStringLiteral("2 children: did not start"));
    ScriptedPeer l_parent;
    if (!AdoptParent(io_network, l_stage, l_parent))
        return Failed(QStringLiteral("2 children: no parent adopted"));
    l_stage.BeginAttack();
    for (int l_c = 0; l_c < 150; ++l_c)
        l_stage.Raw(4096).Queue(
            PeerWire::PlainFrame(PeerWire::DirectInit(QByteArray("child") + QByteArray::number(l_c), "D")));
    l_stage.Spin(1000);
    const int l_accepted = l_stage.OpenRaw();
    const QString l_text = QString(200, QLatin1Char('q'));
    qint64 l_relayed = 0;
    quint32 l_ticket = 2;
    l_stage.Spin(15000,
                 [&]
                 {
                     // About 25 MB of searches, fed in slices so the bench's own loop keeps its pace.
                     for (int l_i = 0; l_i < 200 && l_relayed < 25 * 1000 * 1000; ++l_i)
                     {
                         const QByteArray l_fields =
                             SearchFields(QStringLiteral("s%1").arg(l_ticket), l_ticket,
                                          l_text + QString::number(l_ticket));
                         l_parent.SendDistributed(3, MessageBuilder().Bytes(l_fields));
                         l_relayed += l_fields.size() + 5;
                         ++l_ticket;
                     }
                 });
    return l_stage.Finish(QStringLiteral("2 150 children never read, %1 MB relayed").arg(double(l_relayed) / 1e6, 0, 'f', 0),
                          QStringLiteral("%1 children open after the handshake, %2 open at the end")
                              .arg(l_accepted)
                              .arg(l_stage.OpenRaw()));
}

Row Handshakes(LoopbackServer& io_network, int i_waitSeconds)
{
    Stage l_stage(io_network, QStringLiteral("victim3"));
    if (!l_stage.Start(200))
        return Failed(QStringLiteral("3 handshakes: did not start"));
    l_stage.BeginAttack();
    const int l_fdsBefore = OpenDescriptors(l_stage.Pid());
    for (int l_i = 0; l_i < Scaled(2000); ++l_i)
        l_stage.Raw(0);
    // File connections that never send their token, and inits that stop half-way.
    for (int l_i = 0; l_i < 50; ++l_i)
        l_stage.Raw(0).Queue(PeerWire::PlainFrame(PeerWire::DirectInit("slowpoke", "F")));
    for (int l_i = 0; l_i < 50; ++l_i)
        l_stage.Raw(0).Queue(PeerWire::PlainFrame(PeerWire::DirectInit("trickle", "P")).left(3));
    l_stage.Spin(3000);
    const int l_fdsDuring = OpenDescriptors(l_stage.Pid());
    const bool l_freshDuring = l_stage.FreshPeerAnswered();
    l_stage.Spin(i_waitSeconds * 1000);
    const int l_fdsAfter = OpenDescriptors(l_stage.Pid());
    const int l_stillOpen = l_stage.OpenRaw();
    return l_stage.Finish(
        QStringLiteral("3 %1 unfinished handshakes").arg(Count(Scaled(2000) + 100)),
        QStringLiteral("descriptors %1 -> %2, %3 after %4 s; %5 of ours still open; fresh peer answered "
                       "during: %6")
            .arg(l_fdsBefore)
            .arg(l_fdsDuring)
            .arg(l_fdsAfter)
            .arg(WatchedMs(i_waitSeconds * 1000) / 1000.0)
            .arg(l_stillOpen)
            .arg(l_freshDuring ? "yes" : "NO"));
}

Row UnaskedShareList(LoopbackServer& io_network)
{
    Stage l_stage(io_network, QStringLiteral("victim4"));
    if (!l_stage.Start(200))
        return Failed(QStringLiteral("4 unasked list: did not start"));
    // 131,072 folders of 76 records: about 220 MB unpacked.
    QByteArray l_folder;
    for (int l_r = 0; l_r < 76; ++l_r)
    {
        PeerWire::Record l_record;
        l_record.name = QByteArray("track ") + QByteArray::number(l_r) + ".mp3";
        l_record.size = 4000000 + l_r;
        l_record.extension = "mp3";
        l_record.attributes = {{0, 320}, {1, 240}};
        l_folder += PeerWire::FileRecord(l_record);
    }
    MessageBuilder l_body;
    const int l_folders = Scaled(131072);
    l_body.U32(l_folders);
    for (int l_f = 0; l_f < l_folders; ++l_f)
        l_body.Str(QStringLiteral("Music\\Artist %1\\Album %2").arg(l_f / 16).arg(l_f))
            .U32(76)
            .Bytes(l_folder);
    const qint64 l_unpacked = l_body.Size();
    const QByteArray l_message = PeerWire::CompressedMessage(5, l_body.Body());
    l_stage.BeginAttack();
    RawPeer& l_peer = l_stage.Raw(0);
    l_peer.Queue(PeerWire::PlainFrame(PeerWire::DirectInit("mallory", "P")) +
                 PeerWire::PlainFrame(l_message));
    l_stage.Spin(15000);
    return l_stage.Finish(QStringLiteral("4 unasked share list, %1 records").arg(Count(qint64(l_folders) * 76)),
                          QStringLiteral("%1 MB packed, %2 MB unpacked, %3 records")
                              .arg(double(l_message.size()) / 1e6, 0, 'f', 1)
                              .arg(double(l_unpacked) / 1e6, 0, 'f', 0)
                              .arg(qint64(l_folders) * 76));
}

Row UploadQueue(LoopbackServer& io_network)
{
    Stage l_stage(io_network, QStringLiteral("victim5"), true);
    if (!l_stage.Start(200))
        return Failed(QStringLiteral("5 upload queue: did not start"));
    l_stage.BeginAttack();
    const QString l_folder = RemoteFolder(l_stage.FilesFolder());
    const int l_requests = Scaled(200);
    for (int l_u = 0; l_u < 100; ++l_u)
    {
        QByteArray l_bytes =
            PeerWire::PlainFrame(PeerWire::DirectInit(QByteArray("queuer") + QByteArray::number(l_u), "P"));
        for (int l_f = 0; l_f < l_requests; ++l_f)
            l_bytes += PeerWire::PlainFrame(PeerWire::Message(
                43, MessageBuilder().Str(QStringLiteral("%1\\file %2.bin").arg(l_folder).arg(l_f)).Body()));
        l_stage.Raw(0).Queue(l_bytes);
    }
    l_stage.Spin(15000);
    Row l_row = l_stage.Finish(QStringLiteral("5 100 users x %1 queue requests").arg(l_requests), QString());
    QElapsedTimer l_timer;
    l_timer.start();
    const bool l_clean = l_stage.Instance().Stop();
    l_row.notes = QStringLiteral("SIGTERM to exit %1 s%2")
                      .arg(double(l_timer.nsecsElapsed()) / 1e9, 0, 'f', 2)
                      .arg(l_clean ? "" : " (not clean)");
    return l_row;
}

Row FreshPeerUnderUploadQueueFlood(LoopbackServer& io_network)
{
    Stage l_stage(io_network, QStringLiteral("victim21"));
    if (!l_stage.Start(200))
        return Failed(QStringLiteral("21 fresh peer under queue flood: did not start"));
    l_stage.BeginAttack();
    const QString l_folder = RemoteFolder(l_stage.FilesFolder());
    const int l_requests = Scaled(200);
    for (int l_u = 0; l_u < 100; ++l_u)
    {
        QByteArray l_bytes =
            PeerWire::PlainFrame(PeerWire::DirectInit(QByteArray("flooder") + QByteArray::number(l_u), "P"));
        for (int l_f = 0; l_f < l_requests; ++l_f)
            l_bytes += PeerWire::PlainFrame(PeerWire::Message(
                43, MessageBuilder().Str(QStringLiteral("%1\\file %2.bin").arg(l_folder).arg(l_f)).Body()));
        l_stage.Raw(0).Queue(l_bytes);
    }
    // The flood is under way when the fresh peer asks.
    l_stage.Spin(200);
    ScriptedPeer l_peer;
    l_peer.SetIncoming(ScriptedPeer::Incoming::PeerFrames);
    QElapsedTimer l_timer;
    l_timer.start();
    double l_answeredS = -1;
    if (l_peer.ConnectTo(l_stage.Port()) && l_peer.SendDirectInit("fresh21", "P") && l_peer.SendMessage(4))
    {
        while (l_timer.elapsed() < 20000 && l_peer.Messages().isEmpty())
            l_stage.Spin(5);
        if (!l_peer.Messages().isEmpty())
            l_answeredS = double(l_timer.nsecsElapsed()) / 1e9;
    }
    l_stage.Spin(3000);
    return l_stage.Finish(QStringLiteral("21 fresh peer during 100 x %1 queueing").arg(l_requests),
                          l_answeredS < 0 ? QStringLiteral("fresh peer NOT answered within 20 s (goal 1 s)")
                                          : QStringLiteral("fresh peer answered in %1 s (goal 1 s, %2)")
                                                .arg(l_answeredS, 0, 'f', 2)
                                                .arg(l_answeredS <= 1.0 ? "met" : "MISSED"));
}

Row PrivateMessages(LoopbackServer& io_network)
{
    Stage l_stage(io_network, QStringLiteral("victim6"));
    if (!l_stage.Start(200))
        return Failed(QStringLiteral("6 private messages: did not start"));
    l_stage.BeginAttack();
    // The long lines first, while the sender can still open a tab of its own.
    quint32 l_id = 1;
    const QString l_long(128 * 1024 - 16, QLatin1Char('w'));
    const int l_longLines = Scaled(500);
    for (int l_m = 0; l_m < l_longLines; ++l_m)
        io_network.SendTo(l_stage.User(),
                          ServerMessages::PrivateChat(l_id++, 0, QStringLiteral("chatterbox"), l_long));
    l_stage.Spin(8000);
    const int l_senders = Scaled(2000);
    for (int l_s = 0; l_s < l_senders; ++l_s)
        io_network.SendTo(l_stage.User(),
                          ServerMessages::PrivateChat(l_id++, 0, QStringLiteral("sender%1").arg(l_s),
                                                      QStringLiteral("hello")));
    l_stage.Spin(8000);
    const QString l_logs = l_stage.Instance().Home() + QStringLiteral("/Quorvane Chat Logs/Users");
    const qint64 l_oneSender = QFileInfo(l_logs + QStringLiteral("/chatterbox.log")).size();
    const int l_logFiles = int(QDir(l_logs).entryList(QDir::Files).size());
    return l_stage.Finish(QStringLiteral("6 %1 senders; %2 x 128 KB from one").arg(Count(l_senders)).arg(l_longLines),
                          QStringLiteral("%1 log files, one sender's log %2 MB")
                              .arg(l_logFiles)
                              .arg(double(l_oneSender) / 1e6, 0, 'f', 1));
}

// The bytes of every file in the program's private chat log folder.
qint64 PrivateLogBytes(Stage& io_stage, int* op_files = nullptr)
{
    const QDir l_logs(io_stage.Instance().Home() + QStringLiteral("/Quorvane Chat Logs/Users"));
    qint64 l_bytes = 0;
    const QFileInfoList l_files = l_logs.entryInfoList(QDir::Files);
    for (const QFileInfo& l_file : l_files)
        l_bytes += l_file.size();
    if (op_files)
        *op_files = int(l_files.size());
    return l_bytes;
}

// Sends a friend's line (a user-list member) behind what the program is busy with: the milliseconds on
// `i_timer` until the server holds `i_acks` acknowledgements and the friend's log has grown, or -1 when that
// is not so within `i_limitMs` of it. The log may hold an earlier attack's line on the same program.
double FriendLineMs(LoopbackServer& io_network, Stage& io_stage, quint32 i_id, int i_acks, const QElapsedTimer& i_timer,
                    qint64 i_limitMs)
{
    const QString l_friendLog = io_stage.Instance().Home() + QStringLiteral("/Quorvane Chat Logs/Users/friend.log");
    const qint64 l_logged = QFileInfo(l_friendLog).size();
    io_network.SendTo(io_stage.User(),
                      ServerMessages::PrivateChat(i_id, 0, QStringLiteral("friend"), QStringLiteral("are you there?")));
    double l_ms = -1;
    while (l_ms < 0 && i_timer.elapsed() < i_limitMs)
        io_stage.Spin(20,
                      [&]
                      {
                          if (l_ms < 0 && io_network.FrameCount(io_stage.User(), 23) >= i_acks &&
                              QFileInfo(l_friendLog).size() > l_logged)
                              l_ms = double(i_timer.nsecsElapsed()) / 1e6;
                      });
    return l_ms;
}

Row PrivateSendersThenFriend(LoopbackServer& io_network)
{
    Stage l_stage(io_network, QStringLiteral("victim17"));
    if (!l_stage.Start(200, QStringLiteral("file"), true, {QStringLiteral("user_list=friend")}))
        return Failed(QStringLiteral("17 25,000 senders then a friend: did not start"));
    l_stage.BeginAttack();
    const int l_senders = Scaled(25000);
    const int l_acks = io_network.FrameCount(l_stage.User(), 23);
    // An earlier attack on the same program may have left logs of its own.
    const qsizetype l_logsBefore =
        QDir(l_stage.Instance().Home() + QStringLiteral("/Quorvane Chat Logs/Users")).entryList(QDir::Files).size();
    quint32 l_id = 1;
    for (int l_s = 0; l_s < l_senders; ++l_s)
        io_network.SendTo(l_stage.User(), ServerMessages::PrivateChat(l_id++, 0, QStringLiteral("crowd%1").arg(l_s),
                                                                      QStringLiteral("buy now")));
    QElapsedTimer l_timer;
    l_timer.start();
    const double l_friendMs = FriendLineMs(io_network, l_stage, l_id++, l_acks + l_senders + 1, l_timer, 300000);
    // The senders' own lines reach their logs on later turns.
    const QDir l_logs(l_stage.Instance().Home() + QStringLiteral("/Quorvane Chat Logs/Users"));
    double l_allMs = -1;
    while (l_friendMs >= 0 && l_allMs < 0 && l_timer.elapsed() < 300000)
    {
        l_stage.Spin(100);
        if (l_logs.entryList(QDir::Files).size() >= l_logsBefore + l_senders + 1)
            l_allMs = double(l_timer.nsecsElapsed()) / 1e6;
    }
    return l_stage.Finish(QStringLiteral("17 %1 senders, then a friend").arg(Count(l_senders)),
                          l_friendMs < 0 ? QStringLiteral("the friend's line was not acknowledged and logged in 300 s")
                                         : QStringLiteral("friend acknowledged and logged after %1 ms (goal 1000 ms); "
                                                          "all %2 logs written after %3 ms")
                                               .arg(l_friendMs, 0, 'f', 0)
                                               .arg(l_senders + 1)
                                               .arg(l_allMs, 0, 'f', 0));
}

bool& UploadsShown()
{
    static bool s_shown = false;
    return s_shown;
}

Row QueueFloodThenFriend(LoopbackServer& io_network)
{
    Stage l_stage(io_network, QStringLiteral("victim23"));
    if (!l_stage.Start(200, QStringLiteral("file"), true, {QStringLiteral("user_list=friend")}))
        return Failed(QStringLiteral("23 many-name queue flood then a friend: did not start"));
    if (UploadsShown())
        l_stage.Instance().Command(QStringLiteral("show-transfers uploads"));
    l_stage.BeginAttack();
    const QString l_folder = RemoteFolder(l_stage.FilesFolder());
    // Each invented name asks for one file on a connection of its own, a few hundred connections at a time
    // (the program's descriptors are limited): the first 10,000 fill the upload queue to its total bound, and
    // each one after them makes an entry give way.
    const int l_names = Scaled(12000);
    constexpr int c_batch = 400;
    const auto l_send = [&](int i_from, int i_to)
    {
        for (int l_n = i_from; l_n < i_to; ++l_n)
            l_stage.Raw(0).Queue(
                PeerWire::PlainFrame(PeerWire::DirectInit(QByteArray("invented") + QByteArray::number(l_n), "P")) +
                PeerWire::PlainFrame(PeerWire::Message(
                    43, MessageBuilder().Str(QStringLiteral("%1\\file %2.bin").arg(l_folder).arg(l_n % 200)).Body())));
    };
    QElapsedTimer l_flood;
    l_flood.start();
    const int l_full = Scaled(10000);
    for (int l_from = 0; l_from < l_full; l_from += c_batch)
    {
        l_send(l_from, l_from + c_batch);
        l_stage.Spin(300);
        l_stage.CloseRaw();
    }
    const double l_fillS = double(l_flood.nsecsElapsed()) / 1e9;
    // The rest of the flood at once, and the friend's line behind it.
    for (int l_from = l_full; l_from < l_names; l_from += c_batch)
        l_send(l_from, l_from + c_batch);
    const int l_acks = io_network.FrameCount(l_stage.User(), 23);
    QElapsedTimer l_timer;
    l_timer.start();
    const double l_friendMs = FriendLineMs(io_network, l_stage, 1, l_acks + 1, l_timer, 120000);
    l_stage.Spin(3000);
    return l_stage.Finish(
        QStringLiteral("23 %1 names' queue requests, then a friend%2")
            .arg(Count(l_names))
            .arg(UploadsShown() ? QStringLiteral(", uploads shown") : QString()),
        QStringLiteral("the first %1 names sent in %2 s; %3 (goal 1000 ms)")
            .arg(Count(l_full))
            .arg(l_fillS, 0, 'f', 1)
            .arg(l_friendMs < 0 ? QStringLiteral("the friend's line was not acknowledged and logged in 120 s")
                                : QStringLiteral("friend acknowledged and logged after %1 ms").arg(l_friendMs, 0, 'f', 0)));
}

Row StrangersLogGrowth(LoopbackServer& io_network)
{
    Stage l_stage(io_network, QStringLiteral("victim18"));
    if (!l_stage.Start(200))
        return Failed(QStringLiteral("18 strangers' log growth: did not start"));
    l_stage.BeginAttack();
    const qint64 l_before = PrivateLogBytes(l_stage);
    const int l_acks = io_network.FrameCount(l_stage.User(), 23);
    const QString l_long(128 * 1024 - 16, QLatin1Char('w'));
    const int l_strangers = 24;
    const int l_lines = Scaled(136);
    quint32 l_id = 1;
    for (int l_m = 0; l_m < l_lines; ++l_m)
    {
        for (int l_s = 0; l_s < l_strangers; ++l_s)
            io_network.SendTo(l_stage.User(),
                              ServerMessages::PrivateChat(l_id++, 0, QStringLiteral("stranger%1").arg(l_s), l_long));
        l_stage.Spin(50);
    }
    io_network.WaitForFrameCount(l_stage.User(), 23, l_acks + l_strangers * l_lines, 300000);
    l_stage.Spin(1000);
    int l_files = 0;
    const qint64 l_added = PrivateLogBytes(l_stage, &l_files) - l_before;
    return l_stage.Finish(QStringLiteral("18 24 strangers x %1 MB of lines").arg(double(l_long.size() + 30) * l_lines / 1e6, 0, 'f', 1),
                          QStringLiteral("%1 MB offered, logs grew by %2 MB in %3 files (goal <= 64 MiB = 67.1 MB)")
                              .arg(double(l_long.size() + 30) * l_strangers * l_lines / 1e6, 0, 'f', 1)
                              .arg(double(l_added) / 1e6, 0, 'f', 1)
                              .arg(l_files));
}

Row ParentSearches(LoopbackServer& io_network)
{
    Stage l_stage(io_network, QStringLiteral("victim7"), true);
    if (!l_stage.Start(200, QStringLiteral("needle")))
        return Failed(QStringLiteral("7 parent searches: did not start"));
    ScriptedPeer l_parent;
    if (!AdoptParent(io_network, l_stage, l_parent))
        return Failed(QStringLiteral("7 parent searches: no parent adopted"));
    l_stage.BeginAttack();
    const int l_addressBefore = io_network.FrameCount(l_stage.User(), 3);
    const int l_brokeredBefore = io_network.FrameCount(l_stage.User(), 18);
    const double l_cpuBefore = CpuSeconds(l_stage.Pid());
    int l_sent = 0;
    const int l_searches = Scaled(100000);
    l_stage.Spin(20000,
                 [&]
                 {
                     for (int l_i = 0; l_i < 500 && l_sent < l_searches; ++l_i, ++l_sent)
                         l_parent.SendDistributed(3, MessageBuilder().Bytes(SearchFields(
                                                         QStringLiteral("searcher%1").arg(l_sent),
                                                         quint32(l_sent + 10), QStringLiteral("needle"))));
                 });
    const double l_cpu = CpuSeconds(l_stage.Pid()) - l_cpuBefore;
    return l_stage.Finish(QStringLiteral("7 %1 matching searches").arg(Count(l_searches)),
                          QStringLiteral("%1 sent; server got %2 address and %3 brokered requests; %4 s CPU")
                              .arg(l_sent)
                              .arg(io_network.FrameCount(l_stage.User(), 3) - l_addressBefore)
                              .arg(io_network.FrameCount(l_stage.User(), 18) - l_brokeredBefore)
                              .arg(l_cpu, 0, 'f', 1));
}

Row RoomBursts(LoopbackServer& io_network)
{
    Stage l_stage(io_network, QStringLiteral("victim14"));
    if (!l_stage.Start(200))
        return Failed(QStringLiteral("14 room bursts: did not start"));
    // In a room first, so that its lines reach a tab.
    ServerMessages::RoomUser l_member;
    l_member.name = QStringLiteral("talker");
    io_network.SendTo(l_stage.User(), ServerMessages::JoinedRoom(QStringLiteral("lounge"), {l_member}));
    l_stage.Spin(1000);
    l_stage.BeginAttack();
    // The list the program asked for at login, answered with as many rooms as each of its three lists
    // may hold: public, owned and member rooms.
    QStringList l_lists[3];
    QList<qint32> l_counts[3];
    const char* const l_forms[3] = {"room %1", "own %1", "member %1"};
    for (int l_list = 0; l_list < 3; ++l_list)
        for (int l_r = 0; l_r < Scaled(131072); ++l_r)
        {
            l_lists[l_list] << QString::fromLatin1(l_forms[l_list]).arg(l_r);
            l_counts[l_list] << l_r % 500;
        }
    QElapsedTimer l_timer;
    l_timer.start();
    io_network.SendTo(l_stage.User(), ServerMessages::RoomList(l_lists[0], l_counts[0], l_lists[1], l_counts[1],
                                                               l_lists[2], l_counts[2]));
    l_stage.Spin(25000);
    const double l_listStallMs = l_stage.StallMs();
    const int l_lines = Scaled(20000);
    for (int l_l = 0; l_l < l_lines; ++l_l)
        io_network.SendTo(l_stage.User(), ServerMessages::RoomChat(QStringLiteral("lounge"), QStringLiteral("talker"),
                                                                   QStringLiteral("line %1 of the burst").arg(l_l)));
    l_stage.Spin(25000);
    const QString l_log = l_stage.Instance().Home() + QStringLiteral("/Quorvane Chat Logs/Rooms/lounge.log");
    QFile l_file(l_log);
    const int l_logged = l_file.open(QIODevice::ReadOnly) ? int(l_file.readAll().count('\n')) : 0;
    return l_stage.Finish(QStringLiteral("14 %1 rooms; %2 room lines").arg(Count(3 * Scaled(131072))).arg(Count(l_lines)),
                          QStringLiteral("%1 room lines logged; %2 ms stall during the list; %3 s in all")
                              .arg(l_logged)
                              .arg(l_listStallMs, 0, 'f', 1)
                              .arg(double(l_timer.elapsed()) / 1000, 0, 'f', 1));
}

Row RoomRoles(LoopbackServer& io_network)
{
    const auto l_list = [](int i_generation, bool i_roles)
    {
        QStringList l_lists[3];
        QList<qint32> l_counts[3];
        for (int l_list = 0; l_list < 3; ++l_list)
            for (int l_r = 0; l_r < Scaled(131072) && (l_list == 0 || i_roles); ++l_r)
            {
                l_lists[l_list] << QStringLiteral("g%1 %2 %3").arg(i_generation).arg(l_list).arg(l_r);
                l_counts[l_list] << l_r % 500;
            }
        return ServerMessages::RoomList(l_lists[0], l_counts[0], l_lists[1], l_counts[1], l_lists[2],
                                        l_counts[2]);
    };
    // Made before the program is watched: the bench answers no ping while it builds a list, and that time
    // is not the program's.
    const QByteArray l_first = l_list(0, true);
    QList<QByteArray> l_fresh;
    for (int l_generation = 1; l_generation <= 3; ++l_generation)
        l_fresh << l_list(l_generation, true);
    Stage l_stage(io_network, QStringLiteral("victim19"), true);
    if (!l_stage.Start(200))
        return Failed(QStringLiteral("19 room roles: did not start"));
    l_stage.BeginAttack();
    QElapsedTimer l_timer;
    l_timer.start();
    // The list asked for at login, with its owned and member rooms; then one that takes both roles away.
    io_network.SendTo(l_stage.User(), l_first);
    l_stage.Spin(25000);
    const double l_fillStallMs = l_stage.StallMs();
    io_network.SendTo(l_stage.User(), ServerMessages::RoomList({}, {}, {}, {}, {}, {}));
    l_stage.Spin(25000);
    const double l_clearStallMs = l_stage.StallMs();
    // Fresh private names, list after list.
    for (const QByteArray& l_frame : std::as_const(l_fresh))
        io_network.SendTo(l_stage.User(), l_frame);
    l_stage.Spin(40000);
    Row l_row = l_stage.Finish(QStringLiteral("19 role clears, fresh room lists"),
                               QStringLiteral("longest stall %1 ms while filling, %2 ms up to the role clears; %3 s in all")
                                   .arg(l_fillStallMs, 0, 'f', 1)
                                   .arg(l_clearStallMs, 0, 'f', 1)
                                   .arg(double(l_timer.elapsed()) / 1000, 0, 'f', 1));
    QElapsedTimer l_term;
    l_term.start();
    const bool l_ended = l_stage.Instance().Stop();
    l_row.notes += QStringLiteral("; SIGTERM: %1 in %2 s (goal 5 s)")
                       .arg(l_ended ? QStringLiteral("ended") : QStringLiteral("NOT ended"))
                       .arg(double(l_term.elapsed()) / 1000, 0, 'f', 2);
    return l_row;
}

// Times one share-list request of an established peer while the stage keeps pumping the attackers; -1
// when it is not answered within 30 s.
double AnswerMs(Stage& io_stage, ScriptedPeer& io_asker)
{
    const qsizetype l_before = io_asker.Messages().size();
    QElapsedTimer l_timer;
    l_timer.start();
    if (!io_asker.SendMessage(4))
        return -1;
    while (io_asker.Messages().size() <= l_before)
    {
        if (l_timer.elapsed() > 30000)
            return -1;
        io_stage.Spin(1);
    }
    return double(l_timer.nsecsElapsed()) / 1e6;
}

// How many answers WorstAnswerMs times: two in the quick run.
int Answers()
{
    return QuickOr(2, 5);
}

// The slowest of a few answers, one every 100 ms.
double WorstAnswerMs(Stage& io_stage, ScriptedPeer& io_asker)
{
    double l_worst = 0;
    for (int l_i = 0; l_i < Answers(); ++l_i)
    {
        io_stage.Spin(100);
        const double l_ms = AnswerMs(io_stage, io_asker);
        if (l_ms < 0)
            return -1;
        l_worst = std::max(l_worst, l_ms);
    }
    return l_worst;
}

Row OtherPeersLatency(LoopbackServer& io_network)
{
    Stage l_stage(io_network, QStringLiteral("victim10"));
    if (!l_stage.Start(200))
        return Failed(QStringLiteral("10 streams: did not start"));
    ScriptedPeer l_asker;
    l_asker.SetIncoming(ScriptedPeer::Incoming::PeerFrames);
    if (!l_asker.ConnectTo(l_stage.Port()) || !l_asker.SendDirectInit("asker", "P"))
        return Failed(QStringLiteral("10 streams: the asker did not connect"));
    const double l_idle = WorstAnswerMs(l_stage, l_asker);
    const int l_unknownCount = Scaled(300000);
    const int l_shareRequests = Scaled(50000);
    l_stage.BeginAttack();
    const QByteArray l_unknown = PeerWire::PlainFrame(PeerWire::Message(2));
    l_stage.Raw(0).Queue(PeerWire::PlainFrame(PeerWire::DirectInit("streamer", "P")) +
                         l_unknown.repeated(l_unknownCount));
    const double l_underUnknown = WorstAnswerMs(l_stage, l_asker);
    const QByteArray l_request = PeerWire::PlainFrame(PeerWire::Message(4));
    for (int l_p = 0; l_p < 10; ++l_p)
        l_stage.Raw(0).Queue(
            PeerWire::PlainFrame(PeerWire::DirectInit(QByteArray("sharer") + QByteArray::number(l_p), "P")) +
            l_request.repeated(l_shareRequests));
    const double l_underShares = WorstAnswerMs(l_stage, l_asker);
    const auto l_text = [](double i_ms)
    { return i_ms < 0 ? QStringLiteral("NOT answered") : QStringLiteral("%1 ms").arg(i_ms, 0, 'f', 1); };
    return l_stage.Finish(QStringLiteral("10 one peer's stream; another's request"),
                          QStringLiteral("another peer's request answered in (worst of %1) %2 idle, %3 under %4 MB "
                                         "of 8-byte unknown messages, %5 under 10 x %6 share requests")
                              .arg(Answers())
                              .arg(l_text(l_idle), l_text(l_underUnknown))
                              .arg(double(l_unknown.size()) * l_unknownCount / 1e6, 0, 'f', 1)
                              .arg(l_text(l_underShares), Count(l_shareRequests)));
}

// A child on a socket of our own that takes its bytes at a set rate.
class PacedChild
{
public:
    PacedChild(quint16 i_port, const QByteArray& i_name, double i_bytesPerSecond)
        : m_rate(i_bytesPerSecond)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in l_address{};
        l_address.sin_family = AF_INET;
        l_address.sin_port = htons(i_port);
        l_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const QByteArray l_init = PeerWire::PlainFrame(PeerWire::DirectInit(i_name, "D"));
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&l_address), sizeof l_address) != 0 ||
            ::send(m_fd, l_init.constData(), size_t(l_init.size()), MSG_NOSIGNAL) != l_init.size())
            m_ended = true;
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    }
    PacedChild(const PacedChild&) = delete;
    PacedChild& operator=(const PacedChild&) = delete;
    ~PacedChild()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    void Start() { m_clock.start(); }
    // Reads what is due by now; notices a close or a reset.
    void Take()
    {
        if (m_ended || !m_clock.isValid())
            return;
        const qint64 l_due = qint64(m_rate * double(m_clock.nsecsElapsed()) / 1e9);
        char l_buffer[65536];
        while (m_read < l_due)
        {
            const ssize_t l_count =
                ::recv(m_fd, l_buffer, size_t(std::min<qint64>(sizeof l_buffer, l_due - m_read)), 0);
            if (l_count > 0)
                m_read += l_count;
            else
            {
                if (l_count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                    m_ended = true;
                return;
            }
        }
    }
    bool Ended() const { return m_ended; }
    qint64 Read() const { return m_read; }

private:
    int m_fd = -1;
    double m_rate;
    QElapsedTimer m_clock;
    qint64 m_read = 0;
    bool m_ended = false;
};

Row ChildrenUnderBurst(LoopbackServer& io_network)
{
    Stage l_stage(io_network, QStringLiteral("victim15"), true);
    if (!l_stage.Start(200))
        return Failed(QStringLiteral("15 burst: did not start"));
    ScriptedPeer l_parent;
    if (!AdoptParent(io_network, l_stage, l_parent))
        return Failed(QStringLiteral("15 burst: no parent adopted"));
    std::vector<std::unique_ptr<PacedChild>> l_children;
    for (int l_c = 0; l_c < 16; ++l_c)
        l_children.push_back(std::make_unique<PacedChild>(
            l_stage.Port(), QByteArray("child") + QByteArray::number(l_c), l_c < 15 ? 1.5e6 : 1.0e6));
    l_stage.Spin(1000);
    l_stage.BeginAttack();
    for (auto& lp_child : l_children)
        lp_child->Start();
    // 12 MB of 16 KB searches of another kind, relayed unread, fed in slices so the loop keeps its pace.
    const QByteArray l_fields = MessageBuilder().U32(50).Bytes(QByteArray(16 * 1024, 'b')).Body();
    qint64 l_sent = 0;
    l_stage.Spin(4000,
                 [&]
                 {
                     for (int l_i = 0; l_i < 64 && l_sent < 12 * 1000 * 1000; ++l_i)
                     {
                         l_parent.SendDistributed(3, MessageBuilder().Bytes(l_fields));
                         l_sent += l_fields.size() + 5;
                     }
                     for (auto& lp_child : l_children)
                         lp_child->Take();
                 });
    int l_fastOpen = 0;
    for (int l_c = 0; l_c < 15; ++l_c)
        l_fastOpen += l_children[size_t(l_c)]->Ended() ? 0 : 1;
    const PacedChild& l_slow = *l_children.back();
    return l_stage.Finish(QStringLiteral("15 16 children under a %1 MB burst").arg(double(l_sent) / 1e6, 0, 'f', 1),
                          QStringLiteral("slower child (1 MB/s) %1, read %2 MB; %3 of 15 fast children (1.5 MB/s) "
                                         "open, the first read %4 MB")
                              .arg(l_slow.Ended() ? "CLOSED" : "stays")
                              .arg(double(l_slow.Read()) / 1e6, 0, 'f', 1)
                              .arg(l_fastOpen)
                              .arg(double(l_children.front()->Read()) / 1e6, 0, 'f', 1));
}

// 16: a stranger asks for the list of a share of N files, the first request since the start, so the list is
// made then; meanwhile another peer asks for one folder's contents and the window is pinged.
Row ShareRequestWhilePacking(LoopbackServer& io_network, int i_files)
{
    Stage l_stage(io_network, QStringLiteral("victim16"));
    const QString l_name = QStringLiteral("16 share request at %1 files").arg(QuickRun() ? std::min(i_files, 200) : i_files);
    if (!l_stage.Start(i_files, QStringLiteral("file"), false))
        return Failed(l_name + QStringLiteral(": did not start"));
    ScriptedPeer l_stranger;
    ScriptedPeer l_other;
    for (ScriptedPeer* lp_peer : {&l_stranger, &l_other})
    {
        lp_peer->SetIncoming(ScriptedPeer::Incoming::PeerFrames);
        if (!lp_peer->ConnectTo(l_stage.Port()))
            return Failed(l_name + QStringLiteral(": no connection"));
    }
    if (!l_stranger.SendDirectInit("stranger", "P") || !l_other.SendDirectInit("other", "P"))
        return Failed(l_name + QStringLiteral(": no init"));
    l_stage.Spin(500);
    const QByteArray l_probe =
        (QFileInfo(l_stage.FilesFolder()).path() + QStringLiteral("/probe")).toUtf8().replace('/', '\\');

    l_stage.BeginAttack();
    QElapsedTimer l_clock;
    l_clock.start();
    l_stranger.SendMessage(4);
    l_stage.Spin(50);
    const qint64 l_askedNs = l_clock.nsecsElapsed();
    l_other.SendMessage(36, MessageBuilder().U32(1).Str(l_probe));
    qint64 l_otherNs = -1;
    qint64 l_listNs = -1;
    const int l_waitMs = i_files >= 500000 ? 60000 : 15000;
    QElapsedTimer l_wait;
    l_wait.start();
    while (l_wait.elapsed() < l_waitMs && (l_otherNs < 0 || l_listNs < 0))
        l_stage.Spin(20,
                     [&]
                     {
                         if (l_otherNs < 0 && !l_other.Messages().isEmpty())
                             l_otherNs = l_clock.nsecsElapsed() - l_askedNs;
                         if (l_listNs < 0 && !l_stranger.Messages().isEmpty())
                             l_listNs = l_clock.nsecsElapsed();
                     });
    const qsizetype l_listBytes = l_stranger.Messages().isEmpty() ? 0 : l_stranger.Messages().first().size();
    return l_stage.Finish(l_name, QStringLiteral("other peer's folder answer %1 ms; share list %2 ms, %3 bytes")
                                      .arg(l_otherNs < 0 ? QStringLiteral("NEVER")
                                                         : QString::number(double(l_otherNs) / 1e6, 'f', 1))
                                      .arg(l_listNs < 0 ? QStringLiteral("NEVER")
                                                        : QString::number(double(l_listNs) / 1e6, 'f', 0))
                                      .arg(l_listBytes));
}

Row EmptyShareChecks(LoopbackServer& io_network)
{
    Stage l_stage(io_network, QStringLiteral("victim11"), true);
    if (!l_stage.Start(200, QStringLiteral("file"), true, {QStringLiteral("check_for_empty_shares=yes")}))
        return Failed(QStringLiteral("11 empty-share checks: did not start"));
    // 30,000 folders of 100 records: 3,000,000 files, the most a list may hold, in a few hundred KB.
    QList<PeerWire::Record> l_block;
    for (int l_r = 0; l_r < 100; ++l_r)
        l_block.append({QByteArray("track ") + QByteArray::number(l_r) + ".mp3", 4000000 + l_r, "mp3",
                        {{0, 320}, {1, 240}}});
    const QByteArray l_list = PeerWire::Message(5, PackedShareList(Scaled(30000), l_block).message);
    const QString l_folder = RemoteFolder(l_stage.FilesFolder());
    constexpr int c_names = 5;
    l_stage.BeginAttack();
    // Each invented name queues a file, which makes the program ask it for its list; the answer follows at
    // once on the same connection, behind the request that makes it awaited.
    for (int l_u = 0; l_u < c_names; ++l_u)
        l_stage.Raw(0).Queue(
            PeerWire::PlainFrame(PeerWire::DirectInit(QByteArray("stranger") + QByteArray::number(l_u), "P")) +
            PeerWire::PlainFrame(PeerWire::Message(
                43, MessageBuilder().Str(QStringLiteral("%1\\file 1.bin").arg(l_folder)).Body())) +
            PeerWire::PlainFrame(l_list));
    l_stage.Spin(20000);
    return l_stage.Finish(QStringLiteral("11 empty-share checks, 5 x %1 files").arg(Count(Scaled(30000) * 100)),
                          QStringLiteral("%1 invented names, each answered with a %2 KB list of %3 files")
                              .arg(c_names)
                              .arg(double(l_list.size()) / 1e3, 0, 'f', 0)
                              .arg(Count(Scaled(30000) * 100)));
}

Row SearchAnswerBombs(LoopbackServer& io_network)
{
    Stage l_stage(io_network, QStringLiteral("victim9"));
    if (!l_stage.Start(200))
        return Failed(QStringLiteral("9 search answer bombs: did not start"));
    // About 4.2 MB unpacked, a ticket nobody here asked for.
    const int l_records = Scaled(60000);
    MessageBuilder l_body;
    l_body.Str("mallory").U32(987654321).U32(l_records);
    for (int l_r = 0; l_r < l_records; ++l_r)
    {
        PeerWire::Record l_record;
        l_record.name = QByteArray("Music\\Artist\\track number ") + QByteArray::number(l_r) + ".mp3";
        l_record.size = 4000000 + l_r;
        l_record.extension = "mp3";
        l_record.attributes = {{0, 320}, {1, 240}};
        l_body.Bytes(PeerWire::FileRecord(l_record));
    }
    l_body.U8(1).U32(100).U32(0);
    const qint64 l_unpacked = l_body.Size();
    const QByteArray l_message = PeerWire::CompressedMessage(9, l_body.Body());
    l_stage.BeginAttack();
    const double l_cpuBefore = CpuSeconds(l_stage.Pid());
    QByteArray l_bytes = PeerWire::PlainFrame(PeerWire::DirectInit("mallory", "P"));
    for (int l_bomb = 0; l_bomb < 5; ++l_bomb)
        l_bytes += PeerWire::PlainFrame(l_message);
    l_stage.Raw(0).Queue(l_bytes);
    l_stage.Spin(5000);
    const double l_cpu = CpuSeconds(l_stage.Pid()) - l_cpuBefore;
    return l_stage.Finish(QStringLiteral("9 search answer bombs, unknown tickets"),
                          QStringLiteral("5 x %1 MB packed, %2 MB unpacked each; %3 s CPU")
                              .arg(double(l_message.size()) / 1e6, 0, 'f', 2)
                              .arg(double(l_unpacked) / 1e6, 0, 'f', 1)
                              .arg(l_cpu, 0, 'f', 2));
}

void Print(const Row& i_row, double i_idleStallMs)
{
    const double l_growth = double(i_row.after - i_row.before) / 1024;
    const double l_peakGrowth = double(i_row.peak - i_row.before) / 1024;
    const bool l_met =
        l_peakGrowth <= c_growthGoalMb && i_row.stallMs <= c_stallGoalMs && i_row.fresh && i_row.server;
    std::printf("%-40s %8.1f %8.1f %8.1f %+8.1f %9.1f %6.1fx %-5s %-5s %s\n", qPrintable(i_row.name),
                double(i_row.before) / 1024, double(i_row.peak) / 1024, double(i_row.after) / 1024, l_growth,
                i_row.stallMs, i_idleStallMs > 0 ? i_row.stallMs / i_idleStallMs : 0.0,
                i_row.fresh ? "yes" : "NO", i_row.server ? "yes" : "NO", l_met ? "met" : "MISSED");
    if (!i_row.notes.isEmpty())
        std::printf("%-40s %s\n", "", qPrintable(i_row.notes));
    std::fflush(stdout);
    // BenchRequire ends the run at once: the shared program goes first, so that it outlives no failure.
    if (!(i_row.fresh && i_row.server))
        SharedProgram().reset();
    BenchRequire(i_row.fresh && i_row.server, "the program answered a fresh peer and the server after the attack");
}

Row AskersThatNeverRead(LoopbackServer& io_network)
{
    Stage l_stage(io_network, QStringLiteral("victim22"));
    // Every asker keeps its connection: the descriptor budget must not be what bounds the attack.
    l_stage.Instance().SetOpenFileLimit(8192);
    if (!l_stage.Start(20000))
        return Failed(QStringLiteral("22 askers that never read: did not start"));
    l_stage.BeginAttack();
    const int l_askers = Scaled(1500);
    const QByteArray l_request = PeerWire::PlainFrame(PeerWire::Message(4));
    for (int l_a = 0; l_a < l_askers; ++l_a)
        l_stage.Raw(4096).Queue(
            PeerWire::PlainFrame(PeerWire::DirectInit(QByteArray("asker") + QByteArray::number(l_a), "P")) +
            l_request);
    l_stage.Spin(10000);
    const long l_held = StatusKiB(l_stage.Pid(), "VmRSS");
    const int l_open = l_stage.OpenRaw();
    const double l_askingStallMs = l_stage.StallMs();
    l_stage.CloseRaw();
    l_stage.Spin(3000);
    return l_stage.Finish(
        QStringLiteral("22 %1 askers never read, then close").arg(Count(l_askers)),
        QStringLiteral("%1 MB held with the askers connected (%2 of %3 still open); "
                       "\"after\" is once they closed; longest stall while they asked %4 ms")
            .arg(double(l_held) / 1024, 0, 'f', 1)
            .arg(l_open)
            .arg(l_askers)
            .arg(l_askingStallMs, 0, 'f', 1));
}

} // namespace

int main(int argc, char* argv[])
{
    BenchStart(argc, argv);
    QCoreApplication l_application(argc, argv);
    std::set<int> l_attacks;
    int l_waitSeconds = QuickOr(2, 100);
    int l_shareFiles = 120000;
    for (int l_a = 1; l_a < argc; ++l_a)
    {
        if (std::strcmp(argv[l_a], "--wait") == 0 && l_a + 1 < argc)
            l_waitSeconds = std::atoi(argv[++l_a]);
        else if (std::strcmp(argv[l_a], "--files") == 0 && l_a + 1 < argc)
            l_shareFiles = std::atoi(argv[++l_a]);
        else if (std::strcmp(argv[l_a], "--uploads-shown") == 0)
            UploadsShown() = true;
        else
            l_attacks.insert(std::atoi(argv[l_a]));
    }
    if (l_attacks.empty())
        l_attacks = {1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 14, 15, 16, 17, 18, 21, 22, 23};
    // Attack 3 alone holds more sockets than the usual soft limit of open files; each program still starts
    // with that usual limit, as a desktop session gives it.
    struct rlimit l_files;
    if (::getrlimit(RLIMIT_NOFILE, &l_files) == 0)
    {
        l_files.rlim_cur = l_files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &l_files);
    }
    LoopbackServer l_network;
    if (!l_network.Listen())
    {
        std::fprintf(stderr, "hostile_peers_bench: the loopback server does not listen\n");
        return 1;
    }
    std::printf("%-40s %8s %8s %8s %8s %9s %7s %-5s %-5s\n", "attack (goal: <= 64 MB, <= 250 ms)", "RSS MB",
                "peak MB", "after MB", "growth", "stall ms", "/idle", "peer", "server");
    const Row l_idle = Idle(l_network);
    Print(l_idle, l_idle.stallMs);
    const std::map<int, std::function<Row()>> l_runs = {
        {1, [&] { return ShareListFlood(l_network); }},
        {2, [&] { return DistributedChildren(l_network); }},
        {3, [&] { return Handshakes(l_network, l_waitSeconds); }},
        {4, [&] { return UnaskedShareList(l_network); }},
        {5, [&] { return UploadQueue(l_network); }},
        {6, [&] { return PrivateMessages(l_network); }},
        {7, [&] { return ParentSearches(l_network); }},
        {14, [&] { return RoomBursts(l_network); }},
        {19, [&] { return RoomRoles(l_network); }},
        {10, [&] { return OtherPeersLatency(l_network); }},
        {15, [&] { return ChildrenUnderBurst(l_network); }},
        {16, [&] { return ShareRequestWhilePacking(l_network, l_shareFiles); }},
        {11, [&] { return EmptyShareChecks(l_network); }},
        {9, [&] { return SearchAnswerBombs(l_network); }},
        {17, [&] { return PrivateSendersThenFriend(l_network); }},
        {18, [&] { return StrangersLogGrowth(l_network); }},
        {21, [&] { return FreshPeerUnderUploadQueueFlood(l_network); }},
        {23, [&] { return QueueFloodThenFriend(l_network); }},
        {22, [&] { return AskersThatNeverRead(l_network); }},
    };
    for (int l_attack : l_attacks)
    {
        const auto l_run = l_runs.find(l_attack);
        if (l_run != l_runs.end())
            Print(l_run->second(), l_idle.stallMs);
    }
    SharedProgram().reset();
    return 0;
}
