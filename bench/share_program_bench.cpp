// The real program (its loopback build) sharing a large folder: the time from its start to the counts of the
// whole share reaching the server, for a first start (the folder is in the state file, nothing is indexed
// yet: the counts come when the start-up scan ends) and for a restart on the state file that run left (the
// index is loaded; the counts come at the login), each beside `find -printf` over the folder, and the
// program's resident memory afterwards.
// Run by hand in a Release build with the tests on:
//   ./share_program_bench [share folder]      (default /work/fixtures/f100k/share, from share_scale_bench)
#include "BenchFiles.h"
#include "BenchMemory.h"
#include "BenchPlatform.h"
#include "FrameReader.h"
#include "LoopbackInstance.h"
#include "LoopbackServer.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace
{

// The files the program shares: regular, not hidden, under no hidden folder.
quint32 CountFiles(const QString& i_root)
{
    quint32 l_count = 0;
    QDirIterator l_files(i_root, QDir::Files, QDirIterator::Subdirectories);
    while (l_files.hasNext())
    {
        l_files.next();
        ++l_count;
    }
    return l_count;
}

// Waits until the server has heard the whole share's file count; the seconds since `i_timer` started, or -1.
double UntilCounts(LoopbackServer& io_network, const QString& i_user, quint32 i_files,
                   const QElapsedTimer& i_timer)
{
    int l_seen = 0;
    while (i_timer.elapsed() < 900000)
    {
        if (!io_network.WaitForFrameCount(i_user, 35, l_seen + 1, 1000))
            continue;
        const QList<QByteArray> l_bodies = io_network.Bodies(i_user, 35);
        l_seen = static_cast<int>(l_bodies.size());
        FrameReader l_counts(l_bodies.last());
        l_counts.ReadU32();
        if (l_counts.ReadU32() == i_files)
            return double(i_timer.nsecsElapsed()) / 1e9;
    }
    return -1;
}

// Memory per file is counted above the same program sharing an empty folder.
void Print(const char* ip_what, double i_seconds, double i_find, double i_goal, long i_rssKiB, long i_emptyKiB,
           quint32 i_files)
{
    std::printf("%-34s %8.3f s   find -printf %7.3f s   ratio %6.2f (goal <= %.0f)   VmRSS %ld KiB, %.0f B "
                "per file above an empty share (goal <= 500)\n",
                ip_what, i_seconds, i_find, i_find > 0 ? i_seconds / i_find : 0.0, i_goal, i_rssKiB,
                double(i_rssKiB - i_emptyKiB) * 1024.0 / double(std::max<quint32>(1, i_files)));
}

} // namespace

int main(int argc, char* argv[])
{
    BenchStart(argc, argv);
    QCoreApplication l_application(argc, argv);
    const QString l_share =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/work/fixtures/f100k/share");
    const quint32 l_files = CountFiles(l_share);
    if (l_files == 0)
    {
        std::fprintf(stderr, "share_program_bench: no files in %s (make them with share_scale_bench)\n",
                     qPrintable(l_share));
        return 1;
    }
    LoopbackServer l_network;
    if (!l_network.Listen())
    {
        std::fprintf(stderr, "share_program_bench: the loopback server does not listen\n");
        return 1;
    }
    FindSeconds(l_share);
    const double l_find = FindSeconds(l_share);
    std::printf("%u files in %s\n", l_files, qPrintable(l_share));

    long l_emptyKiB = 0;
    {
        QTemporaryDir l_empty;
        LoopbackInstance l_baseline(QStringLiteral("nobody"));
        QElapsedTimer l_baselineTimer;
        l_baselineTimer.start();
        if (!l_empty.isValid() || !l_baseline.Start(l_network.Port(), {"public_shared_folder=" + l_empty.path()}) ||
            UntilCounts(l_network, QStringLiteral("nobody"), 0, l_baselineTimer) < 0)
        {
            std::fprintf(stderr, "share_program_bench: the program did not start with an empty share\n");
            return 1;
        }
        l_emptyKiB = StatusKiB(l_baseline.Pid(), "VmRSS");
        std::printf("%-34s VmRSS %ld KiB\n", "an empty share", l_emptyKiB);
        l_baseline.Stop();
    }

    LoopbackInstance l_instance(QStringLiteral("alice"));
    QElapsedTimer l_timer;
    l_timer.start();
    if (!l_instance.Start(l_network.Port(), {"public_shared_folder=" + l_share}))
    {
        std::fprintf(stderr, "share_program_bench: the program did not start\n");
        return 1;
    }
    const double l_first = UntilCounts(l_network, QStringLiteral("alice"), l_files, l_timer);
    Print("first start to the whole counts", l_first, l_find, 10, StatusKiB(l_instance.Pid(), "VmRSS"),
          l_emptyKiB, l_files);
    if (l_first < 0 || !l_instance.Stop())
        return 1;

    const int l_before = l_network.FrameCount(QStringLiteral("alice"), 35);
    l_timer.restart();
    if (!l_instance.Launch(l_network.Port()))
        return 1;
    // The counts of the restart's login: the loaded index already holds the whole share.
    if (!l_network.WaitForFrameCount(QStringLiteral("alice"), 35, l_before + 1, 900000))
        return 1;
    const double l_restart = double(l_timer.nsecsElapsed()) / 1e9;
    Print("restart (load) to the counts", l_restart, l_find, 5, StatusKiB(l_instance.Pid(), "VmRSS"),
          l_emptyKiB, l_files);
    l_instance.Stop();
    return 0;
}
