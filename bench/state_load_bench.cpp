// Times the load and the save of a large state file under the components that watch the store at start-up
// (settings, server session, peer network types and the shared-folders manager), each beside a raw read of
// the same file from the same run, and the peak memory a save adds. Nothing else runs, so that a profiler
// sees only the saver: `perf record -g ./state_load_bench <state file> --load-only 10`.
// Run by hand in a Release build: ./state_load_bench <state file> [--load-only] [runs]
//   The state file is one that share_scale_bench left in its fixture folder, e.g. fixtures/f100k/state.
#include "BenchFiles.h"
#include "BenchMemory.h"
#include "BenchPlatform.h"

#include "peers/PeerNetworkTypes.h"
#include "server/Server.h"
#include "sharing/SharedFoldersManager.h"
#include "store/DataSaver.h"
#include "store/Settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

double Median(std::vector<double> i_runs)
{
    std::sort(i_runs.begin(), i_runs.end());
    return i_runs[i_runs.size() / 2];
}

// Lets VmHWM start again from the current resident size.
void ResetPeakMemory()
{
    if (FILE* lp_clear = std::fopen("/proc/self/clear_refs", "w"))
    {
        std::fputs("5", lp_clear);
        std::fclose(lp_clear);
    }
}

void Print(const char* ip_what, double i_value, const char* ip_baseline, double i_baseline)
{
    std::printf("%-24s %9.4f s   %-20s %9.4f s   ratio %6.2f\n", ip_what, i_value, ip_baseline, i_baseline,
                i_baseline > 0 ? i_value / i_baseline : 0.0);
}

} // namespace

int main(int argc, char* argv[])
{
    BenchStart(argc, argv);
    QCoreApplication l_application(argc, argv);
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: %s <state file> [--load-only] [runs]\n", argv[0]);
        return 2;
    }
    const QString l_path = QString::fromLocal8Bit(argv[1]);
    int l_argument = 2;
    const bool l_loadOnly = argc > l_argument && std::strcmp(argv[l_argument], "--load-only") == 0;
    if (l_loadOnly)
        ++l_argument;
    const int l_runs = argc > l_argument ? std::max(1, std::atoi(argv[l_argument])) : QuickOr(1, 5);

    new DataSaver();
    DeclareSettingsTypes(dataSaver);
    Server::CreateData();
    DeclarePeerNetworkTypes();
    SharedFoldersManager l_manager;

    std::vector<double> l_raw;
    std::vector<double> l_load;
    for (int l_run = 0; l_run < l_runs; ++l_run)
    {
        l_raw.push_back(RawRead(l_path));
        d.RemoveAllItems();
        QElapsedTimer l_timer;
        l_timer.start();
        try
        {
            dataSaver->Load(l_path);
        }
        catch (DataLoadFailure&)
        {
            std::fprintf(stderr, "the state file could not be loaded\n");
            return 1;
        }
        l_load.push_back(Seconds(l_timer));
    }
    const double l_rawRead = Median(l_raw);
    std::printf("state file %lld bytes, %zu shared files, %zu search words; medians of %d runs\n",
                QFileInfo(l_path).size(), d.GetType("shared_file")->ItemCount(),
                d.GetType("search_token")->ItemCount(), l_runs);
    Print("load", Median(l_load), "raw read of the file", l_rawRead);
    if (l_loadOnly)
        return 0;

    const QString l_copy = l_path + QStringLiteral(".bench");
    std::vector<double> l_save;
    long l_peakAdded = 0;
    for (int l_run = 0; l_run < l_runs; ++l_run)
    {
        const long l_before = StatusKiB(0, "VmRSS");
        ResetPeakMemory();
        QElapsedTimer l_timer;
        l_timer.start();
        dataSaver->Save(l_copy);
        l_save.push_back(Seconds(l_timer));
        l_peakAdded = std::max(l_peakAdded, StatusKiB(0, "VmHWM") - l_before);
    }
    Print("save", Median(l_save), "raw read of the file", l_rawRead);
    std::printf("%-24s %9ld KiB (resident peak above the loaded store)\n", "save memory", l_peakAdded);
    // The items lie elsewhere after a load, so the bytes may come in another order, never in another amount.
    std::printf("saved %lld bytes, loaded %lld bytes\n", QFileInfo(l_copy).size(), QFileInfo(l_path).size());
    QFile::remove(l_copy);
    return 0;
}
