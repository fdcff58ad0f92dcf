// Figures for the Transfers page, run by hand in a Release build (offscreen):
//   QT_QPA_PLATFORM=offscreen ./transfers_view_bench [--quick]
// ("--quick": every figure at a tenth of its sizes.)
// 1. Loading 5,000 downloads of 50 users in 500 folders (as the state file's load writes them) with the page
//    initialised, against the same load with the page not initialised.
// 2. The tree build on the queue's TransfersLoaded for 5,000 downloads, against the build for 1,000 (goal:
//    under 2 s and at most 6 times the 1,000 build).
// 3. One progress report of a download under a folder row of 2,000 entries (the folder's and the collapsed
//    user's totals are recomputed from the store each time), against the report of a lone download.
// 4. With the page shown and half of its rows showing their progress bars, one more download getting its
//    first bar in each turn (small files finishing one after another): the time per turn with 20,000 rows,
//    against 2,000 (goal: within 2 times, whatever the rows and bars).
#include "BenchPlatform.h"
#include "BenchSteps.h"
#include "ServerFixture.h"
#include "sharing/SharedFoldersManager.h"
#include "store/Data.h"
#include "store/TurnScheduler.h"
#include "store/Type.h"
#include "transfer_views/TransfersForm.h"
#include "transfers/TransferQueueManager.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace
{
void Print(const char* ip_case, double i_measured, double i_baseline)
{
    std::printf("%-62s %10.3f ms   baseline %10.3f ms   ratio %5.2f\n", ip_case, i_measured, i_baseline,
                i_measured / i_baseline);
}

// The file rows in the downloads tree, which the page puts in over turns.
int FileRows(QTreeWidgetItem* ip_row)
{
    if (ip_row->childCount() == 0)
        return 1;
    int l_rows = 0;
    for (int l_child = 0; l_child < ip_row->childCount(); ++l_child)
        l_rows += FileRows(ip_row->child(l_child));
    return l_rows;
}

int FileRows(const TransfersForm& i_page)
{
    int l_rows = 0;
    for (int l_top = 0; l_top < i_page.DownloadsList()->topLevelItemCount(); ++l_top)
        l_rows += FileRows(i_page.DownloadsList()->topLevelItem(l_top));
    return l_rows;
}

// Runs the turns that put the page's rows in until there is one for each of `i_count` downloads and no
// work is left; a run that never gets them ends the benchmark.
void WaitForRows(const TransfersForm& i_page, int i_count)
{
    BenchRequire(RunTurnsUntil([&]
                               {
                                   return TurnScheduler::Instance().ActiveCount() == 0 &&
                                          FileRows(i_page) == i_count;
                               }),
                 "the Transfers page did not show a row for each download");
}

void Clear()
{
    d.GetType("download_entry")->GetItems().Remove();
    for (const char* lp_type : {"download_list_user_node", "download_list_folder_node", "download_list_node"})
        if (d.HasType(lp_type))
            d.GetType(lp_type)->GetItems().Remove();
    d.RemoveDisconnectedItems();
}

struct Timings
{
    double load = 0;
    double build = 0;
};

// Writes the downloads as a load does (each one complete with its keys, status and order), then announces
// the end of loading.
Timings LoadAndBuild(int i_count, bool i_withPage)
{
    std::unique_ptr<TransfersForm> lp_page;
    if (i_withPage)
    {
        lp_page = std::make_unique<TransfersForm>();
        lp_page->Init();
    }
    QElapsedTimer l_timer;
    l_timer.start();
    Type* lp_entries = d.GetType("download_entry");
    for (int l_i = 0; l_i < i_count; ++l_i)
    {
        ItemPtr l_entry = lp_entries->NewItem();
        l_entry.Connect(d.GetType("user")->GetItem(Value(QStringLiteral("user%1").arg(l_i % 50))));
        l_entry.Connect(d.GetType("file_name")->GetItem(Value(QStringLiteral("file %1.mp3").arg(l_i))));
        l_entry.Connect(
            d.GetType("remote_folder")->GetItem(Value(QStringLiteral("Music\\Folder %1").arg(l_i % 500))));
        l_entry.Connect(d.GetType("file_size")->GetItem(Value(1000000 + l_i)));
        l_entry.Connect(d.GetType("download_entry_status")->GetItem(Value(l_i % 3 ? "queued" : "complete")));
        l_entry.Connect(d.GetType("download_order")->GetItem(Value(l_i + 1)));
    }
    Timings l_timings;
    l_timings.load = l_timer.nsecsElapsed() / 1e6;
    l_timer.start();
    emit transferQueueManager->TransfersLoaded();
    // The rows past the first few come a slice per turn.
    if (lp_page)
        WaitForRows(*lp_page, i_count);
    else
        BenchRequire(RunTurnsUntilIdle(), "the load's work did not end");
    l_timings.build = l_timer.nsecsElapsed() / 1e6;
    lp_page.reset();
    Clear();
    return l_timings;
}

double ProgressReport(int i_folderEntries)
{
    TransfersForm l_page;
    l_page.Init();
    emit transferQueueManager->TransfersLoaded();
    ItemPtr l_running;
    for (int l_i = 0; l_i < i_folderEntries; ++l_i)
    {
        ItemPtr l_entry = transferQueueManager->AddDownload(QStringLiteral("bob"),
                                                            "file " + std::to_string(l_i), "Big", 1000000, 0);
        if (l_i == 0)
            l_running = l_entry;
    }
    transferQueueManager->SetDownloadEntryStatus(l_running, QStringLiteral("downloading"));
    auto* lp_position = new qint64(0);
    l_running.Connect(d.GetType("write_position")->GetItem(Value(lp_position)));
    l_running.Connect(d.GetType("bytes_per_second")->GetItem(Value(new int(65536))));
    WaitForRows(l_page, i_folderEntries);
    l_page.DownloadsList()->topLevelItem(0)->setExpanded(false);
    const int l_reports = 200;
    QElapsedTimer l_timer;
    l_timer.start();
    for (int l_report = 0; l_report < l_reports; ++l_report)
    {
        *lp_position += 4096;
        emit transferQueueManager->DownloadProgressed(l_running);
    }
    const double l_each = l_timer.nsecsElapsed() / 1e6 / l_reports;
    transferQueueManager->SetDownloadEntryStatus(l_running, QStringLiteral("aborted"));
    Clear();
    return l_each;
}

// The mean time of a turn in which one more download of a shown list of `i_rows` gets its first bar, half of
// the rows showing theirs already.
double NewBarTurn(int i_rows)
{
    TransfersForm l_page;
    l_page.Init();
    emit transferQueueManager->TransfersLoaded();
    std::vector<ItemPtr> l_entries;
    l_entries.reserve(size_t(i_rows));
    for (int l_i = 0; l_i < i_rows; ++l_i)
        l_entries.push_back(transferQueueManager->AddDownload(QStringLiteral("bob"), "file " + std::to_string(l_i),
                                                              "Big", 1000000, 0));
    l_page.resize(900, 600);
    l_page.show();
    WaitForRows(l_page, i_rows);
    QCoreApplication::processEvents();
    for (int l_i = 0; l_i < i_rows / 2; ++l_i)
        emit transferQueueManager->DownloadProgressed(l_entries[size_t(l_i)]);
    QCoreApplication::processEvents();
    const int l_turns = 50;
    QElapsedTimer l_timer;
    l_timer.start();
    for (int l_i = 0; l_i < l_turns; ++l_i)
    {
        emit transferQueueManager->DownloadProgressed(l_entries[size_t(i_rows / 2 + l_i)]);
        QCoreApplication::processEvents();
    }
    const double l_each = l_timer.nsecsElapsed() / 1e6 / l_turns;
    l_page.hide();
    Clear();
    return l_each;
}
} // namespace

int main(int argc, char* argv[])
{
    BenchStart(argc, argv);
    QApplication l_app(argc, argv);
    DeclareServerSchemaOnce();
    SharedFoldersManager::CreateData(dataSaver);
    new TransferQueueManager();

    // The quick run takes a tenth of each size.
    const int l_tenth = QuickOr(10, 1);
    const int l_smallBuild = 1000 / l_tenth;
    const int l_largeBuild = 5000 / l_tenth;
    const int l_folderEntries = 2000 / l_tenth;
    const int l_fewRows = 2000 / l_tenth;
    const int l_manyRows = 20000 / l_tenth;
    char l_label[96];

    LoadAndBuild(500 / l_tenth, true); // warm-up
    const Timings l_bare = LoadAndBuild(l_largeBuild, false);
    const Timings l_small = LoadAndBuild(l_smallBuild, true);
    const Timings l_large = LoadAndBuild(l_largeBuild, true);
    std::snprintf(l_label, sizeof l_label, "load of %d saved downloads, page initialised", l_largeBuild);
    Print(l_label, l_large.load, l_bare.load);
    std::snprintf(l_label, sizeof l_label, "tree build of %d downloads (baseline: %d)", l_largeBuild, l_smallBuild);
    Print(l_label, l_large.build, l_small.build);
    std::printf("goal: build at %d under 2000 ms (%s) and at most 6x the %d build (%s)\n", l_largeBuild,
                l_large.build < 2000 ? "met" : "NOT met", l_smallBuild,
                l_large.build <= 6 * l_small.build ? "met" : "NOT met");
    const double l_lone = ProgressReport(1);
    const double l_big = ProgressReport(l_folderEntries);
    std::snprintf(l_label, sizeof l_label, "one progress report, folder of %d (baseline: lone download)",
                  l_folderEntries);
    Print(l_label, l_big, l_lone);
    std::printf("time per progress report under %d entries: %.3f ms\n", l_folderEntries, l_big);
    const double l_fewBars = NewBarTurn(l_fewRows);
    const double l_manyBars = NewBarTurn(l_manyRows);
    std::snprintf(l_label, sizeof l_label, "a turn giving one more shown row its bar, %d rows (baseline: %d)",
                  l_manyRows, l_fewRows);
    Print(l_label, l_manyBars, l_fewBars);
    std::printf("goal: within 2x of the %d rows' turn (%s)\n", l_fewRows,
                l_manyBars <= 2 * l_fewBars ? "met" : "NOT met");
    return 0;
}
