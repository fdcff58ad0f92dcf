// How the Transfers page holds up during a fast download, run by hand on a Release build (offscreen):
//   QT_QPA_PLATFORM=offscreen ./transfers_gui_bench [MiB, default 512]
// 1. The download of transfer_data_bench (a random file from a raw uploader on 127.0.0.1 into the download
//    folder) with the page shown and 2,000 queued downloads of the same user and folder under it; baseline
//    in the same run: the same download and queue with the page not initialised. A 10 ms probe timer on the
//    GUI thread measures how late the event loop serves it (p99 and maximum); resident memory growth and
//    MB/s are printed. Goals: p99 under 100 ms, growth under 50 MB, throughput at least 0.8x the baseline.
// 2. One half-minute clearing of 2,000 finished uploads with the page shown, against the same clearing
//    with the page not initialised.
#include "BenchFiles.h"
#include "BenchMemory.h"
#include "BenchPlatform.h"
#include "ServerFixture.h"
#include "sharing/SharedFoldersManager.h"
#include "store/Clock.h"
#include "store/Data.h"
#include "store/Settings.h"
#include "store/Type.h"
#include "transfer_views/TransfersForm.h"
#include "transfers/TransferQueueManager.h"
#include "transfers/UploadClearing.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// Holds the figures of one Download call. They are plain values, so main can copy them into its
// table after the page, the sockets and the timers of that call are gone.
struct Run
{
    double megabytesPerSecond = 0;
    double p99Ms = 0;
    double maxMs = 0;
    long growthKiB = 0;
    int probes = 0;
    QString status;
};

// The download with the queue of 2,000 under it; the page, when given, shows them all.
Run Download(const QString& i_source, qint64 i_bytes, bool i_withPage)
{
    // Stays null in the baseline. Otherwise the window is the parent of the page and deletes it,
    // so the raw page pointer below needs no delete of its own.
    std::unique_ptr<QWidget> lp_window;
    if (i_withPage)
    {
        lp_window = std::make_unique<QWidget>();
        auto* lp_page = new TransfersForm(lp_window.get());
        // The page is initialised and told that its data is loaded before the queue is filled, so
        // the 2,000 entries reach it as additions to a live page.
        lp_page->Init();
        lp_page->DataLoaded();
        emit transferQueueManager->TransfersLoaded();
        lp_page->resize(1000, 700);
        lp_window->resize(1000, 700);
        lp_window->show();
    }
    for (int l_index = 0; l_index < 2000; ++l_index)
        transferQueueManager->AddDownload(QStringLiteral("bob"), "queued " + std::to_string(l_index) + ".bin",
                                          "Bench", 1000000, 0);
    // Added last, behind the 2,000 others, with i_bytes as its size. This handle is what the wait
    // loop polls for its status.
    const ItemPtr l_entry =
        transferQueueManager->AddDownload(QStringLiteral("bob"), "source.bin", "Bench", i_bytes, 0);
    // The number 1 here is the same one passed to OnFileConnection below; change both together.
    l_entry += d.GetType("remote_transfer_req")->GetItem(Value(1u));
    // Lets the work queued by the 2,001 additions run now, so that it counts neither as lateness
    // nor as memory growth.
    QCoreApplication::processEvents();

    std::vector<double> l_lateness;
    // Room for 65,536 samples, about 655 seconds at one per 10 ms, so the vector does not
    // reallocate during a normal measurement.
    l_lateness.reserve(1 << 16);
    QElapsedTimer l_probeClock;
    QTimer l_probe;
    // Qt's default coarse timer may be off by some 5% of the interval, which would mix its own
    // error into the lateness.
    l_probe.setTimerType(Qt::PreciseTimer);
    l_probe.setInterval(10);
    qint64 l_last = 0;
    QObject::connect(&l_probe, &QTimer::timeout,
                     [&]
                     {
                         const qint64 l_now = l_probeClock.nsecsElapsed();
                         // Lateness is the gap since the previous tick minus the 10 ms interval:
                         // ticks at 10 ms and 35 ms give 25 - 10 = 15 ms. A tick that comes early
                         // counts as 0.
                         l_lateness.push_back(std::max(0.0, double(l_now - l_last) / 1e6 - 10.0));
                         l_last = l_now;
                     });

    QTcpServer l_listener;
    // Port 0 lets the system pick a free port, which the uploader thread is then given.
    l_listener.listen(QHostAddress::LocalHost, 0);
    const long l_residentBefore = ResidentKiB();
    long l_residentPeak = l_residentBefore;
    QElapsedTimer l_timer;
    l_timer.start();
    std::thread l_uploader(PlainUpload, l_listener.serverPort(), i_source);
    // Blocks this thread for up to ten seconds without serving events. The probe starts only after
    // the handover, so this wait is not taken for a stalled event loop.
    l_listener.waitForNewConnection(10000);
    transferQueueManager->OnFileConnection(QStringLiteral("bob"), l_listener.nextPendingConnection(), 1);
    l_probeClock.start();
    l_probe.start();
    // Any status other than "downloading" ends the loop, a failure included. That is why the final
    // status is kept and printed next to the speed.
    while (TransferQueueManager::StatusOf(l_entry) == QLatin1String("downloading"))
    {
        // Sleeps until an event arrives. The probe wakes it about every 10 ms even when the socket
        // is silent, so status and memory keep being checked.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        l_residentPeak = std::max(l_residentPeak, ResidentKiB());
    }
    // Taken before the join and the last round of events, so neither lowers the throughput.
    const double l_seconds = double(l_timer.nsecsElapsed()) / 1e9;
    l_probe.stop();
    l_uploader.join();
    // The completion and the page's queued work after it.
    QCoreApplication::processEvents();

    Run l_run;
    l_run.status = TransferQueueManager::StatusOf(l_entry);
    // Decimal megabytes, while the size is given in MiB: 512 MiB are 536.9 MB, so 2 seconds make
    // 268.4 MB/s.
    l_run.megabytesPerSecond = double(i_bytes) / 1e6 / l_seconds;
    l_run.growthKiB = l_residentPeak - l_residentBefore;
    l_run.probes = int(l_lateness.size());
    // Without a single tick the figures stay 0; back() on an empty vector would be undefined.
    if (!l_lateness.empty())
    {
        std::sort(l_lateness.begin(), l_lateness.end());
        // The index is rounded down and stays in range: 1,000 samples give 999 * 0.99 = 989.01, so
        // element 989; one sample gives element 0.
        l_run.p99Ms = l_lateness[size_t(double(l_lateness.size() - 1) * 0.99)];
        l_run.maxMs = l_lateness.back();
    }
    // Empties the queue and deletes the finished file, so the next run starts from the same state
    // and can use the same names again.
    for (const ItemPtr& l_download : d.GetType("download_entry")->GetItems())
        transferQueueManager->RemoveDownload(l_download);
    QFile::remove(GetSetting("download_folder") + QStringLiteral("/complete/Bench/source.bin"));
    QCoreApplication::processEvents();
    lp_window.reset();
    d.RemoveDisconnectedItems();
    return l_run;
}

// 2,000 uploads, finished ten minutes ago, cleared by one half-minute tick.
double Clearing(bool i_withPage)
{
    std::unique_ptr<QWidget> lp_window;
    // Doubles as the switch further down: null means that the clearing is called directly. It is
    // valid only as long as lp_window lives.
    TransfersForm* lp_page = nullptr;
    if (i_withPage)
    {
        lp_window = std::make_unique<QWidget>();
        lp_page = new TransfersForm(lp_window.get());
        lp_page->Init();
        lp_window->resize(1000, 700);
        lp_window->show();
    }
    // One status item and one time item are shared by all 2,000 uploads, so every entry has the
    // same age of 600 seconds.
    const ItemPtr l_status = d.GetType("upload_entry_status")->GetItem(Value("complete"));
    const ItemPtr l_time =
        d.GetType("last_status_change_time")->GetItem(Value(TimeText(Now().addSecs(-600))));
    for (int l_index = 0; l_index < 2000; ++l_index)
    {
        // The remainders spread the uploads over 20 folders and 50 users. Index 57 gives folder
        // 17, user7 and upload order 58.
        const std::string l_folder = "/shared/folder " + std::to_string(l_index % 20);
        ItemPtr l_file = d.GetType("shared_file")->NewItem();
        l_file += d.GetType("shared_file_folder")->GetItem(Value(l_folder));
        l_file +=
            d.GetType("shared_file_name")->GetItem(Value(l_folder + "/file " + std::to_string(l_index)));
        l_file += d.GetType("shared_file_size")->GetItem(Value(1000000LL));
        ItemPtr l_entry = d.GetType("upload_entry")->NewItem();
        l_entry += d.GetType("user")->GetItem(Value(QStringLiteral("user%1").arg(l_index % 50)));
        l_entry += l_file;
        l_entry += l_status;
        l_entry += l_time;
        l_entry += d.GetType("upload_order")->GetItem(Value(l_index + 1));
    }
    // Row insertion is finished here, before the clock starts, so only the clearing is timed.
    QCoreApplication::processEvents();
    SetSetting("clear_complete_aborted_uploads", Value("yes"));
    QElapsedTimer l_timer;
    l_timer.start();
    // Both branches are timed alike; the difference between them is what going through the page
    // costs.
    if (lp_page)
        lp_page->EveryHalfMinute();
    else
        ClearIdleUploads(*transferQueueManager, Now());
    // Inside the timed span on purpose: updates that the page has queued during the clearing
    // belong to its cost.
    QCoreApplication::processEvents();
    const double l_ms = double(l_timer.nsecsElapsed()) / 1e6;
    // Entries left behind mean that the time covers less than the full clearing. The run goes on,
    // with this line as the warning.
    if (!d.GetType("upload_entry")->GetItems().empty())
        std::printf("clearing left %zu uploads behind\n", d.GetType("upload_entry")->GetItems().size());
    d.GetType("shared_file")->GetItems().Remove();
    lp_window.reset();
    d.RemoveDisconnectedItems();
    return l_ms;
}
} // namespace

int main(int argc, char* argv[])
{
    BenchStart(argc, argv);
    QApplication l_application(argc, argv);
    const qint64 l_mebibytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : QuickOr(16, 512);
    const qint64 l_bytes = l_mebibytes * 1024 * 1024;
    QTemporaryDir l_folder;
    const QString l_source = l_folder.filePath(QStringLiteral("source.bin"));
    WriteRandomFile(l_source, l_bytes);

    DeclareServerSchemaOnce();
    SharedFoldersManager::CreateData(dataSaver);
    // The pointer is not kept here; the code above reaches the manager through
    // transferQueueManager.
    new TransferQueueManager();
    // Has to be set before the first Download, which builds the path of the finished file from it.
    SetSetting("download_folder", Value(l_folder.filePath(QStringLiteral("downloads"))));

    Download(l_source, std::min<qint64>(l_bytes, 64 * 1024 * 1024), true); // warm-up: page cache, allocator, fonts
    const Run l_bare = Download(l_source, l_bytes, false);
    const Run l_page = Download(l_source, l_bytes, true);

    std::printf(
        "Download of %lld MiB with 2,000 queued downloads of the same user and folder (status %s / %s)\n",
        l_mebibytes, qPrintable(l_bare.status), qPrintable(l_page.status));
    std::printf("%-34s %10s %10s %10s %12s %8s\n", "", "MB/s", "p99 ms", "max ms", "RSS +KiB", "probes");
    for (const auto& [lp_name, l_run] :
         {std::pair<const char*, Run>{"page not initialised (baseline)", l_bare},
          std::pair<const char*, Run>{"page shown", l_page}})
        std::printf("%-34s %10.1f %10.2f %10.2f %12ld %8d\n", lp_name, l_run.megabytesPerSecond, l_run.p99Ms,
                    l_run.maxMs, l_run.growthKiB, l_run.probes);
    // Above 1 the run with the page was the faster one; 240 against 300 MB/s gives 0.80 and just
    // meets the goal.
    const double l_ratio = l_page.megabytesPerSecond / l_bare.megabytesPerSecond;
    // The verdicts are only text: a missed goal does not change the exit code. Growth is compared
    // in KiB, with 50 * 1024 = 51,200 as the limit.
    std::printf(
        "throughput ratio %.2f (goal: at least 0.80, %s); p99 lateness %.2f ms (goal: under 100, %s); "
        "memory growth %.1f MB (goal: under 50, %s)\n",
        l_ratio, l_ratio >= 0.8 ? "met" : "NOT met", l_page.p99Ms, l_page.p99Ms < 100 ? "met" : "NOT met",
        double(l_page.growthKiB) / 1024.0, l_page.growthKiB < 50 * 1024 ? "met" : "NOT met");

    Clearing(true); // warm-up
    const double l_clearBare = Clearing(false);
    const double l_clearPage = Clearing(true);
    std::printf("%-62s %10.3f ms   baseline %10.3f ms   ratio %5.2f\n",
                "half-minute clearing of 2,000 finished uploads, page shown", l_clearPage, l_clearBare,
                l_clearPage / l_clearBare);
    // _Exit does not run destructors or exit handlers and need not flush stdio, so output still
    // buffered could be lost without this call.
    std::fflush(stdout);
    std::_Exit(0);
}
