// Figures for the server session against the scripted server on 127.0.0.1, run by hand in a Release build:
//   ./server_bench
// 1. 200,000 user-status messages for 5,000 users streamed in 64 KiB writes, then a sentinel: messages per
//    second through the reader and dispatcher into the store.
// 2. A room list of 50,000 public rooms, and the join of a room of 10,000 users: time and memory growth.
// 3. 1,000 accept-then-drop cycles, each reconnection driven by a fired 30-second tick: the number of
//    logins, open file descriptors against the baseline, and memory growth.
// Memory is the heap in use (mallinfo2) and the resident size; growth is against the figure just before.
#include "BenchMemory.h"
#include "BenchPlatform.h"
#include "ScriptedServer.h"
#include "ServerMessages.h"
#include "peers/PeerNetworkTypes.h"
#include "server/Server.h"
#include "store/DataSaver.h"
#include "store/Settings.h"
#include "store/TimerManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <malloc.h>
#include <unistd.h>

namespace
{

int g_statusMessages = 200000;
int g_users = 5000;
const int g_writeSize = 64 * 1024;
int g_publicRooms = 50000;
int g_roomUsers = 10000;
int g_cycles = 1000;
// The sentinel: own privilege status with a value no other message sends.
const qint32 g_sentinel = 0x5E471;

int OpenFds()
{
    return int(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}

struct Memory
{
    long heap = HeapKiB();
    long resident = ResidentKiB();
};

void PrintGrowth(const char* ip_what, const Memory& i_before)
{
    const Memory l_after;
    std::printf("  %-34s heap %+8ld KiB, resident %+8ld KiB\n", ip_what, l_after.heap - i_before.heap,
                l_after.resident - i_before.resident);
}

class Bench
{
public:
    Bench()
    {
        m_scripted.Listen();
        mp_session = new Server(QStringLiteral("127.0.0.1"), m_scripted.Port());
        mp_session->SetPortMapper(nullptr);
        mp_session->CreateData();
        DeclarePeerNetworkTypes();
        SetSetting("username", "bench");
        SetSetting("password", "pw");
        SetSetting("use_upnp", "no");
        QObject::connect(mp_session, &Server::ReceivedOwnPrivilegesStatus,
                         [this](int i_seconds)
                         {
                             if (i_seconds == g_sentinel)
                                 ++m_sentinels;
                         });
    }

    bool LogIn()
    {
        mp_session->Connect();
        return ScriptedServer::SpinUntil([this] { return mp_session->IsConnected(); }, 10000);
    }

    // Writes the stream and a sentinel in writes of the given size and returns the seconds until the
    // session has handled the sentinel, or a negative number on time-out.
    double Stream(const QByteArray& i_bytes, int i_writeSize)
    {
        const QByteArray l_all = i_bytes + ServerMessages::OwnPrivileges(g_sentinel);
        const int l_before = m_sentinels;
        QElapsedTimer l_clock;
        l_clock.start();
        for (int l_offset = 0; l_offset < l_all.size(); l_offset += i_writeSize)
            if (!m_scripted.SendRaw(l_all.mid(l_offset, i_writeSize)) || !m_scripted.Flush(60000))
                return -1;
        if (!ScriptedServer::SpinUntil([&] { return m_sentinels > l_before; }, 60000))
            return -1;
        return l_clock.nsecsElapsed() / 1e9;
    }

    void StatusThroughput()
    {
        QByteArray l_stream;
        for (int l_i = 0; l_i < g_statusMessages; ++l_i)
            l_stream += ServerMessages::UserStatus(
                QStringLiteral("user%1").arg(l_i % g_users, 4, 10, QLatin1Char('0')), l_i % 3, l_i % 7 == 0);
        const Memory l_before;
        const double l_seconds = Stream(l_stream, g_writeSize);
        std::printf("user status: %d messages for %d users, %.1f MiB in %d-byte writes\n", g_statusMessages,
                    g_users, l_stream.size() / 1048576.0, g_writeSize);
        if (l_seconds < 0)
        {
            std::printf("  TIMED OUT\n");
            return;
        }
        std::printf("  %.3f s, %.0f messages/s, %d users in the store, %d online\n", l_seconds,
                    g_statusMessages / l_seconds, int(d.GetType("user")->ItemCount()),
                    int(d.GetType("is_online")->GetItems().GetItems("user").size()));
        PrintGrowth("memory growth", l_before);
    }

    void RoomListAndJoin()
    {
        QStringList l_names;
        QList<qint32> l_counts;
        for (int l_i = 0; l_i < g_publicRooms; ++l_i)
        {
            l_names << QStringLiteral("public room %1").arg(l_i);
            l_counts << (l_i % 500);
        }
        const QByteArray l_list = ServerMessages::RoomList(l_names, l_counts);
        mp_session->GetRoomList();
        Memory l_before;
        double l_seconds = Stream(l_list, g_writeSize);
        std::printf("room list: %d public rooms, %.1f MiB\n", g_publicRooms, l_list.size() / 1048576.0);
        std::printf("  %.3f s, %d rooms in the store\n", l_seconds, int(d.GetType("room")->ItemCount()));
        PrintGrowth("memory growth", l_before);

        QList<ServerMessages::RoomUser> l_users;
        for (int l_i = 0; l_i < g_roomUsers; ++l_i)
            l_users.append({QStringLiteral("member%1").arg(l_i),
                            2,
                            {quint32(l_i), 0, quint32(l_i % 300), 0},
                            0,
                            QStringLiteral("NZ")});
        const QByteArray l_join =
            ServerMessages::JoinedRoom(QStringLiteral("big room"), l_users, true, QStringLiteral("member0"),
                                       {QStringLiteral("member1"), QStringLiteral("member2")});
        l_before = Memory();
        l_seconds = Stream(l_join, g_writeSize);
        std::printf("room join: %d users, %.1f MiB\n", g_roomUsers, l_join.size() / 1048576.0);
        std::printf("  %.3f s, %d users present\n", l_seconds,
                    int(d.GetType("room")->GetItem(Value("big room")).GetItems("user").size()));
        PrintGrowth("memory growth", l_before);
    }

    void Soak()
    {
        mp_session->Disconnect();
        ScriptedServer::SpinUntil([this] { return !m_scripted.HasClient(); }, 10000);
        m_scripted.SetLoginReply(ScriptedServer::LoginReply::AcceptThenClose);
        const int l_loginsBefore = m_scripted.LoginCount();
        const int l_fdsBefore = OpenFds();
        Memory l_start;
        Memory l_warm;
        QElapsedTimer l_clock;
        l_clock.start();
        // The first cycle starts from Connect(); every later one from a fired tick, as after a real drop.
        mp_session->Connect();
        int l_cycle = 0;
        for (; l_cycle < g_cycles; ++l_cycle)
        {
            if (l_cycle > 0)
                timerManager->Fire30Seconds();
            const int l_expected = l_loginsBefore + l_cycle + 1;
            const bool l_done = ScriptedServer::SpinUntil(
                [&]
                {
                    return m_scripted.LoginCount() >= l_expected && mp_session->State() == 0 &&
                           mp_session->IsAbruptlyDisconnected() && !m_scripted.HasClient();
                },
                10000);
            if (!l_done)
                break;
            // The scripted server's own record of frames is not the session's memory.
            m_scripted.ClearFrames();
            if (l_cycle == 99)
                l_warm = Memory();
        }
        // Lets the last closed sockets be deleted before counting descriptors.
        ScriptedServer::Spin(50);
        const double l_seconds = l_clock.nsecsElapsed() / 1e9;
        std::printf("soak: %d accept-then-drop cycles driven by fired ticks\n", g_cycles);
        std::printf("  %d cycles completed, %d logins received, %.3f s (%.2f ms a cycle)\n", l_cycle,
                    m_scripted.LoginCount() - l_loginsBefore, l_seconds,
                    1000.0 * l_seconds / qMax(1, l_cycle));
        std::printf("  file descriptors: %d before, %d after\n", l_fdsBefore, OpenFds());
        PrintGrowth("memory growth over all cycles", l_start);
        PrintGrowth("memory growth after cycle 100", l_warm);
    }

private:
    ScriptedServer m_scripted;
    Server* mp_session = nullptr;
    int m_sentinels = 0;
};

} // namespace

int main(int argc, char* argv[])
{
    BenchStart(argc, argv);
    // The quick run: the smallest sizes.
    if (QuickRun())
    {
        g_statusMessages = 2000;
        g_users = 100;
        g_publicRooms = 500;
        g_roomUsers = 200;
        g_cycles = 20;
    }
    const BenchHome l_home;
    QCoreApplication l_app(argc, argv);
    new TimerManager();
    new DataSaver();
    DeclareSettingsTypes(dataSaver);
    Bench l_bench;
    if (!l_bench.LogIn())
    {
        std::printf("the session did not log in to the scripted server\n");
        return 1;
    }
    l_bench.StatusThroughput();
    l_bench.RoomListAndJoin();
    l_bench.Soak();
    return 0;
}
