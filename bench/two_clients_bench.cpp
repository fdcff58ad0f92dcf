// Two clients benchmark: two processes of the program's loopback build on one loopback central server, bob
// sharing a random file (1 GiB unless a size in MiB is given as the argument or in QUORVANE_BENCH_MIB) and
// alice starting with a download of it in her state file. Prints the time from both being logged in to the
// first byte on alice's disk, the MB/s of the data phase and of the whole run, and whether the hashes match;
// baseline in the same run and on the same file, socat copying it from one loopback socket into a file.
// Run by hand on a Release build with the tests on (it needs the loopback program and the state-file tool).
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
#include <cstdlib>

namespace
{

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
