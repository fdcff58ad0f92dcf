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
#include "BenchGrowth.h"
#include "BenchFiles.h"
#include "BenchPlatform.h"
#include "LoopbackInstance.h"
#include "LoopbackServer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>

#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>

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

int Fail(const char* ip_what)
{
    std::fprintf(stderr, "two_clients_bench: %s\n", ip_what);
    return 1;
}

} // namespace

int main(int argc, char* argv[])
{
    UseOffscreenUnlessDisplayAsked();
    QCoreApplication l_application(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--growth") == 0)
        return StartGrowth();
    const QByteArray l_argument = argc > 1 ? QByteArray(argv[1]) : qgetenv("QUORVANE_BENCH_MIB");
    const qint64 l_mebibytes = l_argument.isEmpty() ? 1024 : l_argument.toLongLong();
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
