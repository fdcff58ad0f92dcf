// Two clients benchmark: two processes of the program's loopback build on one loopback central server, bob
// sharing a random file (1 GiB unless a size in MiB is given as the argument or in QUORVANE_BENCH_MIB) and
// alice starting with a download of it in her state file. Prints the time from both being logged in to the
// first byte on alice's disk, the MB/s of the data phase and of the whole run, and whether the hashes match;
// baseline in the same run and on the same file, socat copying it from one loopback socket into a file.
// Run by hand on a Release build with the tests on (it needs the loopback program and the state-file tool).
// "--growth": one client starting with 10,000 and then 100,000 saved downloads from one user (two to an
// album folder, "cover.jpg" in every one), through the program's whole start-up: the time from the process's
// start to its first answered turn of the event loop (the window up and answering a "ping") and to its login
// at the server, per saved download, beside a start with no saved download in the same run. Then SIGTERM at
// points of the 100,000 start (at once, at every tenth of its time to login, once logged in): the time until
// the process has ended (goal: within 5 s) and whether the state file it leaves
// still loads with every download.
// "--growth-folder [N] [seconds] [raised] [transfers]": "Download Folder" in a browse tab on a folder of N
// and then 10N small files of another client, first with that uploader gone before the click (the baseline),
// then online (its limit of queued files per user raised with "raised"): the time from the click to the last
// file in the queue, per file (with the uploader online also until it holds a queue request for every file),
// and how long private lines from the server waited for the downloader meanwhile; then the downloader
// restarts with the folder saved and the first `seconds` (60 unless given) after its login are probed the
// same way. With "transfers" the downloader has its Transfers page in front from the click on (and from its
// restart), as a user who goes there to watch, and the time from the click until every file's row is in the
// downloads list is printed too. The clients run offscreen; QUORVANE_LOOPBACK_PLATFORM=xcb under an X server
// (xvfb-run) gives them real windows.
// "--folder-quit [N]": "Download Folder" of N and then 10N small files of an online uploader, the downloader
// on the Transfers page (and, as the baseline, on the browse tab), and SIGTERM once a third of the folder is
// queued (or 20 s after the click): the time until the downloader has ended (goal: within 5 s) and how many
// of the folder's files its state file holds (goal: all). Then a start with 10N saved downloads still to
// claim their names on disk, beside one with none: how long the first download added after the first
// answered turn holds the window.
// "--growth-folder" and "--folder-quit" browse the uploader only once its start-up scan of the folder is
// over: a share list asked for earlier holds only the files the scan has reached, and the click names no
// more.
#include "BenchGrowth.h"
#include "BenchFiles.h"
#include "BenchPlatform.h"
#include "LoopbackInstance.h"
#include "LoopbackServer.h"
#include "ServerMessages.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include <unistd.h>

namespace
{

struct StartFigures
{
    double frameMs = -1;
    double loginMs = -1;
};

// The environment LoopbackInstance gives the program, for a start whose moments this bench picks itself.
QProcessEnvironment ProgramEnvironment(const QString& i_home, quint16 i_port)
{
    QProcessEnvironment l_environment = QProcessEnvironment::systemEnvironment();
    l_environment.insert("HOME", i_home);
    l_environment.insert("XDG_RUNTIME_DIR", i_home);
    l_environment.insert("QT_QPA_PLATFORM", "offscreen");
    l_environment.insert("QUORVANE_TEST_SERVER_PORT", QString::number(i_port));
    return l_environment;
}

QStringList SavedDownloads(int i_count)
{
    return i_count > 0 ? QStringList{QStringLiteral("downloads=%1|owner").arg(i_count)} : QStringList();
}

// One start of a client with `i_downloads` saved downloads: to the first answered turn and to the login.
StartFigures TimeStart(LoopbackServer& io_network, int i_downloads)
{
    const QString l_user = QStringLiteral("starter%1").arg(i_downloads);
    LoopbackInstance l_instance(l_user);
    StartFigures l_figures;
    if (!l_instance.Seed(SavedDownloads(i_downloads)))
        return l_figures;
    QElapsedTimer l_clock;
    qint64 l_loginNs = -1;
    const QMetaObject::Connection l_watch =
        QObject::connect(&io_network, &LoopbackServer::LoggedIn, &io_network,
                         [&](const QString& i_user)
                         {
                             if (i_user == l_user && l_loginNs < 0)
                                 l_loginNs = l_clock.nsecsElapsed();
                         });
    l_clock.start();
    if (l_instance.Launch(io_network.Port()))
    {
        l_instance.Command(QStringLiteral("ping first"));
        if (l_instance.WaitForReport(QStringLiteral("pong first")))
            l_figures.frameMs = double(l_clock.nsecsElapsed()) / 1e6;
        if (ScriptedServer::SpinUntil([&] { return l_loginNs >= 0; }, LoopbackInstance::c_waitMs))
            l_figures.loginMs = double(l_loginNs) / 1e6;
    }
    QObject::disconnect(l_watch);
    l_instance.Stop();
    return l_figures;
}

struct SignalFigures
{
    double endMs = -1;
    bool byHandler = false; // ended through the program's own shutdown, not the signal's default action
    int storedDownloads = -1;
};

// A start of a client with `i_downloads` saved downloads, sent SIGTERM `i_afterMs` after its process began
// (or once logged in, when negative); how long it took to end and what its state file holds after.
SignalFigures TimeSignal(LoopbackServer& io_network, int i_downloads, double i_afterMs)
{
    const QString l_user = QStringLiteral("signalled%1").arg(qint64(i_afterMs * 1000));
    LoopbackInstance l_seeded(l_user);
    SignalFigures l_figures;
    if (!l_seeded.Seed(SavedDownloads(i_downloads)))
        return l_figures;
    QProcess l_program;
    l_program.setProcessEnvironment(ProgramEnvironment(l_seeded.Home(), io_network.Port()));
    l_program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer l_clock;
    l_clock.start();
    l_program.start(QStringLiteral(QUORVANE_LOOPBACK_PROGRAM), QStringList());
    if (!l_program.waitForStarted(LoopbackInstance::c_waitMs))
        return l_figures;
    if (i_afterMs < 0)
        ScriptedServer::SpinUntil([&] { return io_network.IsOnline(l_user); }, LoopbackInstance::c_waitMs);
    else
        while (double(l_clock.nsecsElapsed()) / 1e6 < i_afterMs)
        {
        }
    QElapsedTimer l_end;
    l_end.start();
    ::kill(pid_t(l_program.processId()), SIGTERM);
    if (!l_program.waitForFinished(LoopbackInstance::c_waitMs))
    {
        l_program.kill();
        l_program.waitForFinished();
        return l_figures;
    }
    l_figures.endMs = double(l_end.nsecsElapsed()) / 1e6;
    l_figures.byHandler = l_program.exitStatus() == QProcess::NormalExit && l_program.exitCode() == 0;
    QProcess l_tool;
    l_tool.start(QStringLiteral(QUORVANE_STATEFILE_TOOL), {QStringLiteral("read"), l_seeded.StateFile()});
    if (l_tool.waitForFinished(LoopbackInstance::c_waitMs) && l_tool.exitStatus() == QProcess::NormalExit &&
        l_tool.exitCode() == 0)
        l_figures.storedDownloads = int(("\n" + l_tool.readAllStandardOutput()).count("\ndownload="));
    return l_figures;
}

int StartGrowth()
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    LoopbackServer l_network;
    if (!l_network.Listen())
        return 1;
    constexpr int c_n = 10000;
    // The first start warms the page cache for the program and its libraries.
    TimeStart(l_network, 0);
    const StartFigures l_empty = TimeStart(l_network, 0);
    const StartFigures l_small = TimeStart(l_network, c_n);
    const StartFigures l_large = TimeStart(l_network, 10 * c_n);
    std::printf("baseline start with no saved download: first answered turn %.1f ms, login %.1f ms\n",
                l_empty.frameMs, l_empty.loginMs);
    const auto l_print = [&](const char* ip_thing, double i_empty, double i_small, double i_large)
    {
        const double l_perSmall = (i_small - i_empty) * 1e3 / c_n;
        const double l_perLarge = (i_large - i_empty) * 1e3 / (10 * c_n);
        GrowthLine((std::string("growth ") + ip_thing).c_str(), c_n, l_perSmall, l_perLarge, "us/download",
                   QStringLiteral("(whole: %1 ms and %2 ms, %3x for 10x)")
                       .arg(i_small, 0, 'f', 0)
                       .arg(i_large, 0, 'f', 0)
                       .arg(i_small > 0 ? i_large / i_small : 0.0, 0, 'f', 1)
                       .toStdString());
    };
    l_print("saved downloads, start-up to first frame", l_empty.frameMs, l_small.frameMs, l_large.frameMs);
    l_print("saved downloads, start-up to login", l_empty.loginMs, l_small.loginMs, l_large.loginMs);

    const double l_toLogin = l_large.loginMs > 0 ? l_large.loginMs : 1000;
    bool l_met = true;
    for (const double l_part : {0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, -1.0})
    {
        const double l_after = l_part < 0 ? -1 : l_part * l_toLogin;
        const SignalFigures l_figures = TimeSignal(l_network, 10 * c_n, l_after);
        const bool l_whole = l_figures.storedDownloads == 10 * c_n;
        l_met = l_met && l_figures.endMs >= 0 && l_figures.endMs < 5000 && l_whole;
        std::printf("SIGTERM %s: ended after %.0f ms (%s), state file holds %d of %d downloads\n",
                    l_part < 0 ? "once logged in" : qPrintable(QStringLiteral("%1 ms into start-up").arg(l_after, 0, 'f', 0)),
                    l_figures.endMs, l_figures.byHandler ? "its own shutdown" : "the signal's default action",
                    l_figures.storedDownloads, 10 * c_n);
    }
    std::printf("Goal: SIGTERM ends the client within 5 s at any point of start-up, the file whole (%s)\n",
                l_met ? "met" : "NOT met");
    return 0;
}

// Private lines from the server to one client, one at a time and at most one every 10 ms: each line's wait
// until the client acknowledges it is how long the client's window left the server waiting.
class LineProbe
{
public:
    LineProbe(LoopbackServer& io_network, const QString& i_user) : m_network(io_network), m_user(i_user)
    {
        m_clock.start();
    }

    // Sends the next line or takes the acknowledgement of the one out; call it as often as possible.
    void Poll()
    {
        const qint64 l_now = m_clock.nsecsElapsed();
        if (m_sentNs >= 0)
        {
            if (m_network.FrameCount(m_user, c_ack) <= m_acks)
                return;
            ++m_acks;
            m_waitsMs.push_back(double(l_now - m_sentNs) / 1e6);
            m_lastNs = l_now;
            m_sentNs = -1;
            return;
        }
        if (l_now - m_lastNs < 10000000)
            return;
        m_acks = m_network.FrameCount(m_user, c_ack);
        m_network.SendTo(m_user, ServerMessages::PrivateChat(++m_id + 5000000, 0, QStringLiteral("operator"),
                                                             QStringLiteral("are you there")));
        m_sentNs = l_now;
    }
    // Forgets the lines so far, for figures of one phase.
    void Restart()
    {
        m_waitsMs.clear();
    }

    struct Figures
    {
        int lines = 0;
        double medianMs = 0;
        double longestMs = 0;
        int over100 = 0;
    };
    // A line still out counts for as long as it has waited.
    Figures Take() const
    {
        std::vector<double> l_waits = m_waitsMs;
        if (m_sentNs >= 0)
            l_waits.push_back(double(m_clock.nsecsElapsed() - m_sentNs) / 1e6);
        Figures l_figures;
        l_figures.lines = int(l_waits.size());
        if (l_waits.empty())
            return l_figures;
        std::sort(l_waits.begin(), l_waits.end());
        l_figures.medianMs = l_waits[l_waits.size() / 2];
        l_figures.longestMs = l_waits.back();
        l_figures.over100 = int(std::count_if(l_waits.begin(), l_waits.end(), [](double i_ms) { return i_ms > 100; }));
        return l_figures;
    }

private:
    static constexpr quint32 c_ack = 23;
    LoopbackServer& m_network;
    QString m_user;
    QElapsedTimer m_clock;
    qint64 m_sentNs = -1;
    qint64 m_lastNs = 0;
    int m_acks = 0;
    quint32 m_id = 0;
    std::vector<double> m_waitsMs;
};

struct FolderFigures
{
    double queueMs = -1; // from the click to the last file in the queue
    // From the click until the uploader holds a queue request for every file: the work each file costs the
    // downloader after it is in the queue (its request, its log line, its row) is then done too. At a small
    // folder the count of the queue reaches the whole before most of that work has run, so the figure above
    // leaves it out there and counts it at ten times the folder, where the two interleave.
    double requestedMs = -1;
    LineProbe::Figures queueing;
    LineProbe::Figures login; // the first minute after the downloader's restart with the folder saved
    int completed = 0;
    double rowsMs = -1; // from the click until every file's row is in the shown downloads list
    double loginRowsMs = -1; // from the restart's login until every saved file's row is in the list
};

// Spins for `i_ms`, or until `i_done` holds, probing all the while.
bool SpinProbing(LineProbe& io_probe, int i_ms, const std::function<bool()>& i_done = {})
{
    QElapsedTimer l_clock;
    l_clock.start();
    while (l_clock.elapsed() < i_ms)
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        io_probe.Poll();
        if (i_done && i_done())
            return true;
        ::usleep(200);
    }
    return false;
}

// `i_files` small files of their own contents in a new folder `i_folder`; false when one cannot be written.
bool WriteSmallFiles(const QString& i_folder, int i_files)
{
    QDir().mkpath(i_folder);
    for (int l_file = 0; l_file < i_files; ++l_file)
    {
        QFile l_out(QStringLiteral("%1/file %2.txt").arg(i_folder).arg(l_file, 6, 10, QLatin1Char('0')));
        if (!l_out.open(QIODevice::WriteOnly))
            return false;
        l_out.write(QByteArray::number(l_file).rightJustified(16, 'x'));
    }
    return true;
}

// Spins until the instance's scan of its shared folders is over. A share list asked for while it runs holds
// only the files the scan has reached, and "Download Folder" on it names only those: a browse of a folder
// just written waits for the uploader's start-up scan first.
bool WaitForScanDone(LoopbackInstance& io_instance)
{
    qsizetype l_seen = io_instance.Reports().size();
    bool l_done = false;
    bool l_asked = false;
    int l_asks = 0;
    QElapsedTimer l_sinceAsked;
    ScriptedServer::SpinUntil(
        [&]
        {
            for (const QString& l_report : io_instance.ReportsSince(l_seen))
                if (l_report.startsWith(QStringLiteral("scan-done ")))
                {
                    l_done = l_report.endsWith(QStringLiteral(" yes"));
                    l_asked = false;
                }
            // Asked now and then, not without pause: each question takes a turn of the scan's event loop.
            if (!l_done && !l_asked && (!l_sinceAsked.isValid() || l_sinceAsked.elapsed() >= 50))
            {
                io_instance.Command(QStringLiteral("scan-done %1").arg(++l_asks));
                l_asked = true;
                l_sinceAsked.start();
            }
            return l_done;
        },
        LoopbackInstance::c_waitMs);
    return l_done;
}

// "Download Folder" in alice's browse tab of bob's folder of `i_files` small files: with bob online (his
// per-user limit raised when `i_raised`) or gone before the click. Then, with bob online, alice restarts
// with the folder saved in her queue and the first `i_loginSeconds` after her login are probed.
FolderFigures TimeFolderPush(LoopbackServer& io_network, int i_files, bool i_online, bool i_raised,
                             int i_loginSeconds, bool i_transfersShown)
{
    FolderFigures l_figures;
    const QString l_tag = QStringLiteral("%1%2%3").arg(i_files).arg(i_online ? "on" : "off").arg(i_raised ? "r" : "");
    QTemporaryDir l_share;
    const QString l_folder = l_share.filePath(QStringLiteral("Big Folder"));
    if (!WriteSmallFiles(l_folder, i_files))
        return l_figures;
    const QString l_bobName = QStringLiteral("bob") + l_tag;
    const QString l_aliceName = QStringLiteral("alice") + l_tag;
    LoopbackInstance l_bob(l_bobName);
    LoopbackInstance l_alice(l_aliceName);
    QStringList l_bobSettings = {"public_shared_folder=" + l_share.path()};
    if (i_raised)
        l_bobSettings << QStringLiteral("max_queued_uploads_per_user=%1").arg(10 * i_files);
    if (!l_bob.Start(io_network.Port(), l_bobSettings) ||
        !io_network.WaitForPorts(l_bobName, LoopbackInstance::c_waitMs) ||
        !l_alice.Start(io_network.Port()) ||
        !io_network.WaitForPorts(l_aliceName, LoopbackInstance::c_waitMs) || !WaitForScanDone(l_bob))
        return l_figures;
    // For a profiler to attach to the downloader of the phase.
    std::fprintf(stderr, "two_clients_bench: %s is process %lld\n", qPrintable(l_aliceName),
                 static_cast<long long>(l_alice.Pid()));
    l_alice.Command(QStringLiteral("browse ") + l_bobName);
    if (l_alice.WaitForReportStartingWith(QStringLiteral("browse-shown ") + l_bobName).isEmpty())
        return l_figures;
    if (!i_online)
    {
        l_bob.Stop();
        ScriptedServer::Spin(1000);
    }
    // The browse tab stays open behind the page, as the click left it.
    if (i_transfersShown)
        l_alice.Command(QStringLiteral("show-transfers downloads"));
    LineProbe l_probe(io_network, l_aliceName);
    SpinProbing(l_probe, 500);
    l_probe.Restart();

    QElapsedTimer l_clock;
    l_clock.start();
    l_alice.Command(QStringLiteral("download-folder %1 %2")
                        .arg(l_bobName, QString(l_folder).replace(QLatin1Char('/'), QLatin1Char('\\'))));
    qsizetype l_seen = 0;
    qsizetype l_bobSeen = 0;
    QSet<QString> l_requested;
    const QString l_requestPrefix = QStringLiteral("peer-message %1 2b000000").arg(l_aliceName);
    qint64 l_askedNs = -1;
    int l_asked = 0;
    int l_queued = 0;
    // The rows are asked for as the count is, one question out at a time.
    bool l_rowsAsked = false;
    int l_rowAsks = 0;
    const auto l_followRows = [&](const QString& i_report, double& o_ms, const QElapsedTimer& i_clock)
    {
        if (!i_report.startsWith(QStringLiteral("transfer-rows ")))
            return;
        l_rowsAsked = false;
        if (o_ms < 0 && i_report.section(QLatin1Char(' '), 2, 2).toInt() >= i_files)
            o_ms = double(i_clock.nsecsElapsed()) / 1e6;
    };
    const auto l_askRows = [&](double i_ms)
    {
        if (!i_transfersShown || i_ms >= 0 || l_rowsAsked)
            return;
        l_alice.Command(QStringLiteral("transfer-rows %1").arg(++l_rowAsks));
        l_rowsAsked = true;
    };
    const auto l_follow = [&]
    {
        for (const QString& l_report : l_alice.ReportsSince(l_seen))
        {
            l_followRows(l_report, l_figures.rowsMs, l_clock);
            if (l_report.startsWith(QStringLiteral("download-count ")))
            {
                l_queued = l_report.section(QLatin1Char(' '), 2, 2).toInt();
                l_askedNs = -1;
            }
            else if (l_report.startsWith(QStringLiteral("download ")) && l_report.endsWith(QStringLiteral("|complete")))
                ++l_figures.completed;
        }
        if (i_online)
            for (const QString& l_report : l_bob.ReportsSince(l_bobSeen))
                if (l_report.startsWith(l_requestPrefix))
                    l_requested.insert(l_report);
        if (i_online && l_figures.requestedMs < 0 && l_requested.size() >= i_files)
            l_figures.requestedMs = double(l_clock.nsecsElapsed()) / 1e6;
        if (l_figures.queueMs < 0 && l_queued >= i_files)
            l_figures.queueMs = double(l_clock.nsecsElapsed()) / 1e6;
        if (l_figures.queueMs >= 0 && (!i_online || l_figures.requestedMs >= 0) &&
            (!i_transfersShown || l_figures.rowsMs >= 0))
            return true;
        if (l_askedNs < 0)
            l_askRows(l_figures.rowsMs);
        // The count is asked every 5 ms: the time is known only to the step between two asks, and a small
        // folder is queued within a few tens of milliseconds, so a coarser step would decide its figure.
        if (l_askedNs < 0 && l_clock.nsecsElapsed() > l_asked * 5000000LL)
        {
            l_alice.Command(QStringLiteral("download-count %1").arg(++l_asked));
            l_askedNs = l_clock.nsecsElapsed();
        }
        return false;
    };
    SpinProbing(l_probe, 600000, l_follow);
    // The first answers of the uploader come while the last files go in; a little more of them counts too.
    SpinProbing(l_probe, 2000, [&] { l_follow(); return false; });
    l_figures.queueing = l_probe.Take();
    if (!i_online || i_loginSeconds <= 0)
        return l_figures;

    l_alice.Stop();
    if (!l_alice.Launch(io_network.Port()) || !io_network.WaitForLogin(l_aliceName, LoopbackInstance::c_waitMs))
        return l_figures;
    std::fprintf(stderr, "two_clients_bench: %s restarted is process %lld\n", qPrintable(l_aliceName),
                 static_cast<long long>(l_alice.Pid()));
    if (i_transfersShown)
        l_alice.Command(QStringLiteral("show-transfers downloads"));
    LineProbe l_loginProbe(io_network, l_aliceName);
    QElapsedTimer l_loginClock;
    l_loginClock.start();
    l_seen = 0;
    l_rowsAsked = false;
    SpinProbing(l_loginProbe, i_loginSeconds * 1000,
                [&]
                {
                    for (const QString& l_report : l_alice.ReportsSince(l_seen))
                        l_followRows(l_report, l_figures.loginRowsMs, l_loginClock);
                    l_askRows(l_figures.loginRowsMs);
                    return false;
                });
    l_figures.login = l_loginProbe.Take();
    return l_figures;
}

std::string LineText(const LineProbe::Figures& i_lines)
{
    return QStringLiteral("private lines %1, median wait %2 ms, longest %3 ms, %4 over 100 ms")
        .arg(i_lines.lines)
        .arg(i_lines.medianMs, 0, 'f', 1)
        .arg(i_lines.longestMs, 0, 'f', 1)
        .arg(i_lines.over100)
        .toStdString();
}

int FolderGrowth(int argc, char* argv[])
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int l_n = argc > 2 ? std::atoi(argv[2]) : 2000;
    const int l_loginSeconds = argc > 3 ? std::atoi(argv[3]) : 60;
    bool l_raised = false;
    bool l_shown = false;
    for (int l_arg = 4; l_arg < argc; ++l_arg)
    {
        l_raised = l_raised || std::strcmp(argv[l_arg], "raised") == 0;
        l_shown = l_shown || std::strcmp(argv[l_arg], "transfers") == 0;
    }
    LoopbackServer l_network;
    if (l_n <= 0 || !l_network.Listen())
        return 1;
    const FolderFigures l_offSmall = TimeFolderPush(l_network, l_n, false, false, 0, l_shown);
    const FolderFigures l_offLarge = TimeFolderPush(l_network, 10 * l_n, false, false, 0, l_shown);
    const FolderFigures l_onSmall = TimeFolderPush(l_network, l_n, true, l_raised, l_loginSeconds, l_shown);
    const FolderFigures l_onLarge = TimeFolderPush(l_network, 10 * l_n, true, l_raised, l_loginSeconds, l_shown);
    if (l_shown)
        std::printf("the downloader's Transfers page in front, downloads list shown\n");
    const auto l_print = [&](const char* ip_name, const FolderFigures& i_small, const FolderFigures& i_large)
    {
        GrowthLine(ip_name, l_n, i_small.queueMs * 1e3 / l_n, i_large.queueMs * 1e3 / (10 * l_n), "us/file",
                   QStringLiteral("(whole: %1 ms and %2 ms, %3x for 10x)")
                       .arg(i_small.queueMs, 0, 'f', 0)
                       .arg(i_large.queueMs, 0, 'f', 0)
                       .arg(i_small.queueMs > 0 ? i_large.queueMs / i_small.queueMs : 0.0, 0, 'f', 1)
                       .toStdString());
        std::printf("  N: %s; %d complete\n  10N: %s; %d complete\n", LineText(i_small.queueing).c_str(),
                    i_small.completed, LineText(i_large.queueing).c_str(), i_large.completed);
        if (l_shown)
            std::printf("  every file's row in the shown list: N %.0f ms, 10N %.0f ms, %.1fx for 10x\n",
                        i_small.rowsMs, i_large.rowsMs, i_small.rowsMs > 0 ? i_large.rowsMs / i_small.rowsMs : 0.0);
    };
    l_print("baseline folder pushed, uploader gone before the click", l_offSmall, l_offLarge);
    l_print(l_raised ? "growth folder pushed, uploader online, its per-user limit raised"
                     : "growth folder pushed, uploader online",
            l_onSmall, l_onLarge);
    std::printf("  every queue request at the uploader: N %.0f ms, 10N %.0f ms, %.1fx for 10x\n",
                l_onSmall.requestedMs, l_onLarge.requestedMs,
                l_onSmall.requestedMs > 0 ? l_onLarge.requestedMs / l_onSmall.requestedMs : 0.0);
    if (l_loginSeconds > 0)
    {
        std::printf("first %d s after login with the folder saved, uploader online:\n  N: %s\n  10N: %s\n",
                    l_loginSeconds, LineText(l_onSmall.login).c_str(), LineText(l_onLarge.login).c_str());
        if (l_shown)
            std::printf("  every saved file's row in the shown list after the restart: N %.0f ms, 10N %.0f ms\n",
                        l_onSmall.loginRowsMs, l_onLarge.loginRowsMs);
    }
    const bool l_met = l_onLarge.queueMs > 0 && l_onSmall.queueMs > 0 &&
                       l_onLarge.queueMs <= 10 * l_onSmall.queueMs && l_onLarge.queueing.longestMs <= 100 &&
                       (l_loginSeconds <= 0 || l_onLarge.login.longestMs <= 100);
    std::printf("Goal: 10N files queued within 10x the time of N with the uploader online, no private line "
                "waiting over 100 ms meanwhile nor in the first minute after login (%s)\n",
                l_met ? "met" : "NOT met");
    const bool l_requestsMet = l_onLarge.requestedMs > 0 && l_onSmall.requestedMs > 0 &&
                               l_onLarge.requestedMs <= 10 * l_onSmall.requestedMs &&
                               l_onLarge.queueing.longestMs <= 100 &&
                               (l_loginSeconds <= 0 || l_onLarge.login.longestMs <= 100);
    std::printf("The same goal, timed until the uploader holds every file's queue request (%s)\n",
                l_requestsMet ? "met" : "NOT met");
    if (l_shown)
    {
        const bool l_rowsMet = l_onLarge.rowsMs > 0 && l_onSmall.rowsMs > 0 &&
                               l_onLarge.rowsMs <= 10 * l_onSmall.rowsMs && l_onLarge.queueing.longestMs <= 100 &&
                               (l_loginSeconds <= 0 || l_onLarge.login.longestMs <= 100);
        std::printf("With the list shown: 10N files' rows in within 10x the time of N, no private line waiting "
                    "over 100 ms meanwhile nor after login (%s)\n",
                    l_rowsMet ? "met" : "NOT met");
    }
    return 0;
}

struct QuitFigures
{
    int queuedAtSignal = -1;
    double endMs = -1;
    int storedFiles = -1;
};

// "Download Folder" in alice's browse tab of bob's folder of `i_files`, her Transfers page in front when
// `i_shown`; SIGTERM once a third is queued or 20 s after the click.
QuitFigures TimeFolderQuit(LoopbackServer& io_network, int i_files, bool i_shown)
{
    QuitFigures l_figures;
    const QString l_tag = QStringLiteral("%1%2").arg(i_files).arg(i_shown ? "shown" : "hidden");
    QTemporaryDir l_share;
    const QString l_folder = l_share.filePath(QStringLiteral("Big Folder"));
    if (!WriteSmallFiles(l_folder, i_files))
        return l_figures;
    const QString l_bobName = QStringLiteral("qbob") + l_tag;
    const QString l_aliceName = QStringLiteral("qalice") + l_tag;
    LoopbackInstance l_bob(l_bobName);
    LoopbackInstance l_alice(l_aliceName);
    if (!l_bob.Start(io_network.Port(), {"public_shared_folder=" + l_share.path()}) ||
        !io_network.WaitForPorts(l_bobName, LoopbackInstance::c_waitMs) ||
        !l_alice.Start(io_network.Port()) ||
        !io_network.WaitForPorts(l_aliceName, LoopbackInstance::c_waitMs) || !WaitForScanDone(l_bob))
        return l_figures;
    l_alice.Command(QStringLiteral("browse ") + l_bobName);
    if (l_alice.WaitForReportStartingWith(QStringLiteral("browse-shown ") + l_bobName).isEmpty())
        return l_figures;
    // The folder rows show while the share's files still go into the store a slice at a time: a click before
    // they are all in would name only those that are.
    qsizetype l_builtSeen = l_alice.Reports().size();
    bool l_built = false;
    bool l_asked = false;
    ScriptedServer::SpinUntil(
        [&]
        {
            for (const QString& l_report : l_alice.ReportsSince(l_builtSeen))
                if (l_report.startsWith(QStringLiteral("browse-built ")))
                {
                    l_built = l_report.endsWith(QStringLiteral(" yes"));
                    l_asked = false;
                }
            if (!l_built && !l_asked)
            {
                l_alice.Command(QStringLiteral("browse-built ") + l_bobName);
                l_asked = true;
            }
            return l_built;
        },
        LoopbackInstance::c_waitMs);
    if (!l_built)
        return l_figures;
    ScriptedServer::Spin(300);
    QElapsedTimer l_clock;
    l_clock.start();
    l_alice.Command(QStringLiteral("download-folder %1 %2")
                        .arg(l_bobName, QString(l_folder).replace(QLatin1Char('/'), QLatin1Char('\\'))));
    // The click brings its browse tab to the front; the user then goes to the Transfers page to watch.
    if (i_shown)
        l_alice.Command(QStringLiteral("show-transfers downloads"));
    qsizetype l_seen = l_alice.Reports().size();
    int l_counts = 0;
    bool l_waiting = false;
    int l_queued = 0;
    ScriptedServer::SpinUntil(
        [&]
        {
            for (const QString& l_report : l_alice.ReportsSince(l_seen))
                if (l_report.startsWith(QStringLiteral("download-count ")))
                {
                    l_queued = l_report.section(QLatin1Char(' '), 2, 2).toInt();
                    l_waiting = false;
                }
            if (l_queued >= i_files / 3 || l_clock.elapsed() > 20000)
                return true;
            if (!l_waiting)
            {
                l_alice.Command(QStringLiteral("download-count %1").arg(++l_counts));
                l_waiting = true;
            }
            return false;
        },
        60000);
    l_figures.queuedAtSignal = l_queued;
    const qint64 l_pid = l_alice.Pid();
    QElapsedTimer l_end;
    l_end.start();
    ::kill(pid_t(l_pid), SIGTERM);
    // Waits as long as it takes (up to ten minutes), to tell how far past the goal a quit goes.
    const bool l_ended = ScriptedServer::SpinUntil([&] { return ::kill(pid_t(l_pid), 0) != 0; }, 600000);
    if (!l_ended)
        return l_figures;
    l_figures.endMs = double(l_end.nsecsElapsed()) / 1e6;
    QProcess l_tool;
    l_tool.start(QStringLiteral(QUORVANE_STATEFILE_TOOL), {QStringLiteral("read"), l_alice.StateFile()});
    if (l_tool.waitForFinished(LoopbackInstance::c_waitMs) && l_tool.exitStatus() == QProcess::NormalExit &&
        l_tool.exitCode() == 0)
        l_figures.storedFiles =
            int(("\n" + l_tool.readAllStandardOutput()).count(("\ndownload=" + l_bobName + "|").toUtf8()));
    return l_figures;
}

// A start with `i_saved` saved downloads still to claim their names: from the first answered turn, the time
// to the answer of a ping sent right after a download is added (to a folder of its own), and of the next.
std::pair<double, double> TimeFirstAdd(LoopbackServer& io_network, int i_saved)
{
    std::pair<double, double> l_ms(-1, -1);
    LoopbackInstance l_instance(QStringLiteral("adder%1").arg(i_saved));
    if (!l_instance.Seed(SavedDownloads(i_saved)) || !l_instance.Launch(io_network.Port()))
        return l_ms;
    l_instance.Command(QStringLiteral("ping first"));
    if (l_instance.WaitForReport(QStringLiteral("pong first")))
    {
        QElapsedTimer l_clock;
        l_clock.start();
        l_instance.Command(QStringLiteral("add-download owner 10 Music\\Elsewhere one.mp3"));
        l_instance.Command(QStringLiteral("ping second"));
        if (l_instance.WaitForReport(QStringLiteral("pong second")))
            l_ms.first = double(l_clock.nsecsElapsed()) / 1e6;
        l_clock.start();
        l_instance.Command(QStringLiteral("add-download owner 10 Music\\Elsewhere two.mp3"));
        l_instance.Command(QStringLiteral("ping third"));
        if (l_instance.WaitForReport(QStringLiteral("pong third")))
            l_ms.second = double(l_clock.nsecsElapsed()) / 1e6;
    }
    l_instance.Stop();
    return l_ms;
}

int FolderQuit(int argc, char* argv[])
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int l_n = argc > 2 ? std::atoi(argv[2]) : 2000;
    LoopbackServer l_network;
    if (l_n <= 0 || !l_network.Listen())
        return 1;
    bool l_met = true;
    for (const int l_files : {l_n, 10 * l_n})
        for (const bool l_shown : {false, true})
        {
            const QuitFigures l_figures = TimeFolderQuit(l_network, l_files, l_shown);
            if (l_shown)
                l_met = l_met && l_figures.endMs >= 0 && l_figures.endMs < 5000 && l_figures.storedFiles == l_files;
            std::printf("%s folder of %d, SIGTERM with %d queued: ended after %.0f ms, state file holds %d of %d "
                        "files\n",
                        l_shown ? "Transfers page shown," : "baseline, browse tab in front,", l_files,
                        l_figures.queuedAtSignal, l_figures.endMs, l_figures.storedFiles, l_files);
        }
    std::printf("Goal: SIGTERM mid-push with the Transfers page shown ends the client within 5 s, every file "
                "saved (%s)\n",
                l_met ? "met" : "NOT met");
    const std::pair<double, double> l_none = TimeFirstAdd(l_network, 0);
    const std::pair<double, double> l_many = TimeFirstAdd(l_network, 10 * l_n);
    std::printf("first download added after start-up, to the answer of the next ping: no saved download %.1f ms "
                "(the second %.1f ms); %d saved downloads still to claim their names %.1f ms (%.1fx; the second "
                "%.1f ms)\n",
                l_none.first, l_none.second, 10 * l_n, l_many.first,
                l_none.first > 0 ? l_many.first / l_none.first : 0.0, l_many.second);
    return 0;
}

int Fail(const char* ip_what)
{
    std::fprintf(stderr, "two_clients_bench: %s\n", ip_what);
    return 1;
}

} // namespace

int main(int argc, char* argv[])
{
    BenchStart(argc, argv);
    QCoreApplication l_application(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--growth") == 0)
        return StartGrowth();
    if (argc > 1 && std::strcmp(argv[1], "--growth-folder") == 0)
        return FolderGrowth(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--folder-quit") == 0)
        return FolderQuit(argc, argv);
    const QByteArray l_argument = argc > 1 ? QByteArray(argv[1]) : qgetenv("QUORVANE_BENCH_MIB");
    const qint64 l_mebibytes = l_argument.isEmpty() ? QuickOr<qint64>(8, 1024) : l_argument.toLongLong();
    if (l_mebibytes <= 0)
        return Fail("the size is a positive number of MiB");
    const qint64 l_bytes = l_mebibytes * 1024 * 1024;
    // Generous: the whole download, however slow, must fit.
    const int l_timeoutMs = int(qMin<qint64>(3600000, 120000 + l_mebibytes * 1000));

    QTemporaryDir l_folder;
    const QString l_shareFolder = l_folder.filePath(QStringLiteral("Bench Share"));
    QDir().mkpath(l_shareFolder);
    const QString l_source = l_shareFolder + QStringLiteral("/source.bin");
    WriteRandomFile(l_source, l_bytes);
    const QByteArray l_sourceHash = FileHash(l_source);

    // The baseline first: both runs then meet the same warm page cache for the source.
    const QString l_copy = l_folder.filePath(QStringLiteral("socat.bin"));
    const double l_socat = SocatSeconds(l_source, l_copy);
    const bool l_socatSame = FileHash(l_copy) == l_sourceHash;
    QFile::remove(l_copy);

    LoopbackServer l_network;
    if (!l_network.Listen())
        return Fail("the loopback server does not listen");
    QElapsedTimer l_clock;
    l_clock.start();
    qint64 l_bothLoggedInNs = -1;
    QObject::connect(&l_network, &LoopbackServer::LoggedIn, &l_network,
                     [&](const QString&)
                     {
                         if (l_network.IsOnline(QStringLiteral("alice")) &&
                             l_network.IsOnline(QStringLiteral("bob")) && l_bothLoggedInNs < 0)
                             l_bothLoggedInNs = l_clock.nsecsElapsed();
                     });

    LoopbackInstance l_bob(QStringLiteral("bob"));
    LoopbackInstance l_alice(QStringLiteral("alice"));
    // Bob's start-up scan is done before his login, so alice's first request finds the file indexed.
    if (!l_bob.Start(l_network.Port(), {"public_shared_folder=" + l_shareFolder}) ||
        !l_network.WaitForPorts(QStringLiteral("bob"), LoopbackInstance::c_waitMs))
        return Fail("bob did not start");
    const QString l_remoteFolder = QString(l_shareFolder).replace(QLatin1Char('/'), QLatin1Char('\\'));
    const QString l_done = QStringLiteral("download bob|%1|source.bin|complete").arg(l_remoteFolder);
    if (!l_alice.Start(
            l_network.Port(),
            {QStringLiteral("download=bob|%1|source.bin|%2|queued|1|0").arg(l_remoteFolder).arg(l_bytes)}))
        return Fail("alice did not start");

    const QString l_downloads = l_alice.Home() + QStringLiteral("/Quorvane Downloads");
    const QString l_incomplete = l_downloads + QStringLiteral("/downloading/Bench Share/source.bin");
    const QString l_received = l_downloads + QStringLiteral("/complete/Bench Share/source.bin");
    qint64 l_firstByteNs = -1;
    const bool l_completed = ScriptedServer::SpinUntil(
        [&]
        {
            if (l_firstByteNs < 0 && QFileInfo(l_incomplete).size() > 0)
                l_firstByteNs = l_clock.nsecsElapsed();
            return l_alice.Reports().contains(l_done);
        },
        l_timeoutMs);
    const qint64 l_doneNs = l_clock.nsecsElapsed();
    const bool l_stopped = l_alice.Stop() && l_bob.Stop();
    if (!l_completed || l_firstByteNs < 0 || l_bothLoggedInNs < 0)
        return Fail("the download did not complete in time");
    const bool l_oursSame = FileHash(l_received) == l_sourceHash;

    const double l_mb = double(l_bytes) / 1e6;
    const double l_firstByte = double(l_firstByteNs - l_bothLoggedInNs) / 1e9;
    const double l_dataPhase = double(l_doneNs - l_firstByteNs) / 1e9;
    const double l_whole = double(l_doneNs - l_bothLoggedInNs) / 1e9;
    std::printf("Download of %lld MiB between two client processes on loopback%s\n", l_mebibytes,
                l_stopped ? "" : " (a client did not shut down cleanly)");
    std::printf("%-36s %10.3f s (goal: within 2 s)\n", "both logged in to first byte", l_firstByte);
    std::printf("%-36s %10.1f MB/s  sha256 %s\n", "two clients, first byte to complete", l_mb / l_dataPhase,
                l_oursSame ? "identical" : "DIFFERENT");
    std::printf("%-36s %10.1f MB/s\n", "two clients, logged in to complete", l_mb / l_whole);
    std::printf("%-36s %10.1f MB/s  sha256 %s\n", "socat baseline", l_mb / l_socat,
                l_socatSame ? "identical" : "DIFFERENT");
    std::printf("ratio %.2f of socat, data phase (goal: at least 0.70); %.2f whole run\n",
                l_socat / l_dataPhase, l_socat / l_whole);
    std::fflush(stdout);
    return l_oursSame && l_socatSame ? 0 : 1;
}
