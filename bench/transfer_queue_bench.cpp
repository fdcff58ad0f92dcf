// Transfer queue benchmark: downloads added from offline users, the state file saved, loaded into a fresh
// store and reset by the queue, the users brought online (every download asked for at once) and one sweep ten
// minutes later (every download asked for again), with the time and heap growth of each step (best of three
// runs). Each size runs
// in a child process of its own so the store starts empty; 1,000 downloads are the baseline of 5,000.
// The upload queue is measured the same way: 100 downloaders nobody has seen online send queue requests for
// one shared folder's files, 1,000 requests the baseline of 20,000 (beyond the total bound the rest are
// refused, which must stay as cheap). Then "Download Folder" on one folder of 4,000 files whose names share
// their first 255 bytes (so all map to one name on disk and take numbered names), against 4,000 distinct
// names as the baseline, in the one call the browse view makes: its time is the frame the window is held,
// and the ratio is the goal (at most 1.5x, and under 250 ms); and a start on 12,000 saved downloads of one
// name that never had names of their own (the previous state file), against 12,000 distinct ones. The
// loopback program cannot be made to download a folder from outside, so hostile_peers_bench points here.
// These two are the GUI thread's processor time, which a loaded machine does not stretch.
// Prints its figures; run by hand on a Release build. "--growth" prints the per-request cost of queueing
// uploads at 1,000 and 10,000 queued, then "--growth-upload-bound" too: requests at the queue's bound alone,
// and with the Transfers page listing every entry, each request alone and in a flood of new names brought
// many to a turn, beside a plain tree making the same row changes; and "Download Folder" as the user gives
// it: a browse tab's folder of 2,000 and of 20,000 files (albums of 20) queued with the Transfers page
// listing each, the per-file cost of the whole push and the longest turn of it (the click's own included),
// beside the same files added to the queue directly in one loop (the GUI thread's processor time).
// "--growth-upload-completions" (part of "--growth" too): one downloader's queue of 1,000 and of 10,000
// behind one slot, each finished upload starting the next, beside the queue requests that built it.
#include "BenchGrowth.h"
#include "BenchMemory.h"
#include "BenchPlatform.h"
#include "peers/PeerMessenger.h"
#include "peers/PeerNetworkTypes.h"
#include "server/Server.h"
#include "sharing/SharedFoldersManager.h"
#include "store/Clock.h"
#include "store/Data.h"
#include "store/DataSaver.h"
#include "store/Settings.h"
#include "store/TimerManager.h"
#include "sharing_views/ShareForm.h"
#include "sharing_views/ShareTransfers.h"
#include "sharing_views/ShareTreeView.h"
#include "sharing_views/SharesForm.h"
#include "store/TurnScheduler.h"
#include "transfer_views/TransfersForm.h"
#include "transfers/TransferQueueManager.h"
#include "users/UserNoteDialog.h"
#include "users/UsersTypes.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <time.h>
#include <vector>
#include <utime.h>

namespace
{

constexpr int c_users = 50;
const char* const c_steps[] = {"add", "save", "load", "online", "sweep"};

// The GUI thread's processor time, which a loaded machine does not stretch.
double ThreadCpuMs()
{
    timespec l_now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &l_now);
    return double(l_now.tv_sec) * 1e3 + double(l_now.tv_nsec) / 1e6;
}

struct Figure
{
    double ms = 0;
    long heapKiB = 0;
};

// The components a transfer queue needs, as the program makes them, with no window.
void MakeComponents()
{
    new TimerManager();
    new DataSaver();
    DeclareSettingsTypes(dataSaver);
    Server::CreateData();
    new Server(QStringLiteral("127.0.0.1"), 1);
    DeclarePeerNetworkTypes();
    SharedFoldersManager::CreateData(dataSaver);
    new PeerMessenger();
    new TransferQueueManager();
}

// One size, in this process; prints "<step> <ms> <heap KiB>" lines.
int RunSize(int i_downloads, const QString& i_folder)
{
    MakeComponents();
    d.GetType("download_entry")->RelateToType(d.GetType("search_request_text"), 1, 0, false);
    TestClock l_clock(QDateTime(QDate(2026, 3, 2), QTime(12, 0, 0)));
    const QString l_path = i_folder + QStringLiteral("/state");

    QElapsedTimer l_timer;
    const auto l_report = [&](const char* ip_step, long i_heapBefore) {
        std::printf("%s %.3f %ld\n", ip_step, double(l_timer.nsecsElapsed()) / 1e6, HeapKiB() - i_heapBefore);
    };

    long l_heap = HeapKiB();
    l_timer.start();
    for (int l_index = 0; l_index < i_downloads; ++l_index)
        transferQueueManager->AddDownload(
            QStringLiteral("user%1").arg(l_index % c_users),
            QStringLiteral("%1 Track.mp3").arg(l_index).toStdString(),
            QStringLiteral("Music\\Artist %1\\Album").arg(l_index / 20).toStdString(), 5000000 + l_index,
            l_index % 2);
    l_report("add", l_heap);

    l_heap = HeapKiB();
    l_timer.start();
    dataSaver->Save(l_path);
    l_report("save", l_heap);

    // A fresh store as far as the queue goes: its records and their users are gone before the load.
    for (const char* lp_type : {"download_entry", "user"})
        d.GetType(lp_type)->GetItems().Remove();
    d.RemoveDisconnectedItems();
    l_heap = HeapKiB();
    l_timer.start();
    dataSaver->Load(l_path);
    l_report("load", l_heap);

    l_heap = HeapKiB();
    l_timer.start();
    for (int l_user = 0; l_user < c_users; ++l_user)
        d.GetType("user")->GetItem(Value(QStringLiteral("user%1").arg(l_user))).NewItem("is_online");
    l_report("online", l_heap);

    l_clock.AdvanceSeconds(600);
    l_heap = HeapKiB();
    l_timer.start();
    transferQueueManager->EveryHalfMinute();
    l_report("sweep", l_heap);
    std::fflush(stdout);
    // The components live on with the process: their teardown is not what is measured.
    std::_Exit(0);
}

constexpr int c_uploaders = 100;
constexpr int c_sharedFiles = 200;

// The components an upload queue needs and one shared folder of `c_sharedFiles` files below `i_folder`; the
// folder's remote form (backslashes), as downloaders name it.
QString MakeUploadQueue(const QString& i_folder, int i_files = c_sharedFiles)
{
    new TimerManager();
    new DataSaver();
    DeclareSettingsTypes(dataSaver);
    Server::CreateData();
    new Server(QStringLiteral("127.0.0.1"), 1);
    DeclarePeerNetworkTypes();
    SharedFoldersManager::CreateData(dataSaver);
    new PeerMessenger();
    auto* lp_share = new SharedFoldersManager();
    new TransferQueueManager();
    const QString l_shared = i_folder + QStringLiteral("/shared");
    QDir().mkpath(l_shared);
    for (int l_index = 0; l_index < i_files; ++l_index)
    {
        QFile l_file(l_shared + QStringLiteral("/%1 Track.mp3").arg(l_index));
        l_file.open(QIODevice::WriteOnly);
        l_file.write("x");
    }
    lp_share->AddSharedFolder(l_shared) += d.GetType("shared_public")->GetGlobalNullItem();
    QString l_remote = l_shared;
    l_remote.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return l_remote;
}

// Queue requests in this process; prints "requests <ms> <heap KiB>" and "entries <count> 0".
int RunUploads(int i_requests, const QString& i_folder)
{
    const QString l_remote = MakeUploadQueue(i_folder);
    TestClock l_clock(QDateTime(QDate(2026, 3, 2), QTime(12, 0, 0)));

    QElapsedTimer l_timer;
    const long l_heap = HeapKiB();
    l_timer.start();
    // Each downloader asks for its own run of files, as a client queueing a whole folder does.
    for (int l_index = 0; l_index < i_requests; ++l_index)
        transferQueueManager->OnQueueUploadRequested(
            QStringLiteral("downloader%1").arg(l_index % c_uploaders),
            l_remote + QStringLiteral("\\%1 Track.mp3").arg((l_index / c_uploaders) % c_sharedFiles));
    std::printf("requests %.3f %ld\n", double(l_timer.nsecsElapsed()) / 1e6, HeapKiB() - l_heap);
    std::printf("entries %d 0\n", transferQueueManager->QueuedUploadCount());
    std::fflush(stdout);
    std::_Exit(0);
}

constexpr int c_completions = 100;

// One online downloader queues `i_entries` files behind one slot, then `c_completions` uploads finish one
// after another, each starting the next, as the upload's thread reports its end. Prints "request <us> 0",
// the GUI thread's processor time per queue request while the queue was built, and "completion <us> 0" per
// finished upload.
int RunUploadCompletions(int i_entries, const QString& i_folder)
{
    const QString l_remote = MakeUploadQueue(i_folder, i_entries);
    TestClock l_clock(QDateTime(QDate(2026, 3, 2), QTime(12, 0, 0)));
    SetSetting("max_queued_uploads_per_user", Value(i_entries));
    SetSetting("upload_slots", "1");
    const QString l_downloader = QStringLiteral("downloader");
    d.GetType("user")->GetItem(Value(l_downloader)).NewItem("is_online");
    double l_start = ThreadCpuMs();
    for (int l_index = 0; l_index < i_entries; ++l_index)
        transferQueueManager->OnQueueUploadRequested(
            l_downloader, l_remote + QStringLiteral("\\%1 Track.mp3").arg(l_index));
    std::printf("request %.3f 0\n", (ThreadCpuMs() - l_start) * 1e3 / i_entries);
    const ItemPtr l_requesting = d.GetType("upload_entry_status")->GetItem(Value("requesting"));
    l_start = ThreadCpuMs();
    for (int l_index = 0; l_index < c_completions; ++l_index)
    {
        const ItemSet l_running = l_requesting.GetItems("upload_entry");
        if (l_running.size() != 1)
        {
            std::printf("running %d 0\n", int(l_running.size()));
            break;
        }
        transferQueueManager->SetUploadEntryStatus(*l_running.begin(), QStringLiteral("complete"));
        transferQueueManager->StartNewUploads();
    }
    std::printf("completion %.3f 0\n", (ThreadCpuMs() - l_start) * 1e3 / c_completions);
    std::fflush(stdout);
    std::_Exit(0);
}

constexpr int c_boundRequests = 100;
// A flood of new names past the bound, and how many of them one turn brings.
constexpr int c_floodRequests = 2000;
constexpr int c_floodBurst = 100;

// A queue of `i_entries` uploads, one each for as many invented names, then `c_boundRequests` requests of
// fresh invented names and as many of a friend in a group with a download priority, each alone; at the total
// bound each of them lets an entry go. Prints "entries <count> 0" (queued before them), then "stranger <us> 0"
// and "friend <us> 0", the GUI thread's processor time per request.
int RunUploadBound(int i_entries, const QString& i_folder, bool i_withPage)
{
    const QString l_remote = MakeUploadQueue(i_folder);
    TestClock l_clock(QDateTime(QDate(2026, 3, 2), QTime(12, 0, 0)));
    std::unique_ptr<QTabWidget> lp_tabs;
    if (i_withPage)
    {
        DeclareShareViewTypes();
        DeclareUsersTypes();
        UserNoteDialog::Init();
        lp_tabs = std::make_unique<QTabWidget>();
        auto* lp_transfers = new TransfersForm();
        lp_tabs->addTab(lp_transfers, QStringLiteral("Transfers"));
        lp_transfers->Init();
        emit transferQueueManager->TransfersLoaded();
        lp_tabs->resize(1000, 700);
        lp_tabs->show();
    }
    // The turns and events each request leaves, as the event loop would run them.
    const auto l_settle = [&]
    {
        if (!i_withPage)
            return;
        TurnScheduler::Instance().RunUntilIdle();
        QCoreApplication::processEvents();
    };
    const auto l_file = [&](int i_index)
    { return l_remote + QStringLiteral("\\%1 Track.mp3").arg(i_index % c_sharedFiles); };
    for (int l_index = 0; l_index < i_entries; ++l_index)
        transferQueueManager->OnQueueUploadRequested(QStringLiteral("invented%1").arg(l_index), l_file(l_index));
    l_settle();
    const ItemPtr l_group = d.GetType("user_list_group")->GetItem(Value("friends"));
    l_group += d.GetType("group_download_priority")->GetItem(Value(5));
    d.GetType("user")->GetItem(Value("friend")).NewItem("in_user_list") += l_group;

    std::printf("entries %d 0\n", transferQueueManager->QueuedUploadCount());
    double l_start = ThreadCpuMs();
    for (int l_index = 0; l_index < c_boundRequests; ++l_index)
    {
        transferQueueManager->OnQueueUploadRequested(QStringLiteral("fresh%1").arg(l_index), l_file(l_index));
        l_settle();
    }
    std::printf("stranger %.3f 0\n", (ThreadCpuMs() - l_start) * 1e3 / c_boundRequests);
    l_start = ThreadCpuMs();
    for (int l_index = 0; l_index < c_boundRequests; ++l_index)
    {
        transferQueueManager->OnQueueUploadRequested(QStringLiteral("friend"), l_file(l_index));
        l_settle();
    }
    std::printf("friend %.3f 0\n", (ThreadCpuMs() - l_start) * 1e3 / c_boundRequests);
    if (i_withPage)
    {
        // A flood of new names as the peers' reading hands them over: many requests in one turn, the turn's
        // work and the window's (layout, events) after each burst.
        l_start = ThreadCpuMs();
        for (int l_index = 0; l_index < c_floodRequests; ++l_index)
        {
            transferQueueManager->OnQueueUploadRequested(QStringLiteral("flood%1").arg(l_index),
                                                         l_file(l_index));
            if ((l_index + 1) % c_floodBurst == 0)
                l_settle();
        }
        std::printf("flood %.3f 0\n", (ThreadCpuMs() - l_start) * 1e3 / c_floodRequests);
    }
    std::fflush(stdout);
    std::_Exit(0);
}

// The toolkit alone, for the page's figures: a tree of `i_users` user rows, each with one folder row and one
// file row, all expanded as the page shows them, in a shown window's tab that is not the current one (as the
// uploads are on the page); then the newest user's rows removed and a new user's appended, each change alone
// and then in bursts as a turn of a flood brings them. Prints "alone <us> 0" and "flood <us> 0" per change.
int RunTreeBaseline(int i_users)
{
    QTabWidget l_tabs;
    auto* lp_tree = new QTreeWidget();
    l_tabs.addTab(new QWidget(), QStringLiteral("Downloads"));
    l_tabs.addTab(lp_tree, QStringLiteral("Uploads"));
    QTreeWidget& l_tree = *lp_tree;
    l_tree.setColumnCount(8);
    const auto l_append = [&](int i_index)
    {
        auto* lp_user = new QTreeWidgetItem(QStringList(QStringLiteral("user%1").arg(i_index)));
        auto* lp_folder = new QTreeWidgetItem(lp_user, QStringList({QString(), QStringLiteral("folder")}));
        new QTreeWidgetItem(lp_folder, QStringList({QString(), QString(), QStringLiteral("file")}));
        l_tree.addTopLevelItem(lp_user);
        lp_user->setExpanded(true);
        lp_folder->setExpanded(true);
    };
    for (int l_index = 0; l_index < i_users; ++l_index)
        l_append(l_index);
    l_tabs.resize(1000, 700);
    l_tabs.show();
    QCoreApplication::processEvents();
    int l_next = i_users;
    const auto l_change = [&]
    {
        delete l_tree.topLevelItem(l_tree.topLevelItemCount() - 1);
        l_append(l_next++);
    };
    double l_start = ThreadCpuMs();
    for (int l_index = 0; l_index < c_boundRequests; ++l_index)
    {
        l_change();
        QCoreApplication::processEvents();
    }
    std::printf("alone %.3f 0\n", (ThreadCpuMs() - l_start) * 1e3 / c_boundRequests);
    l_start = ThreadCpuMs();
    for (int l_index = 0; l_index < c_floodRequests; ++l_index)
    {
        l_change();
        if ((l_index + 1) % c_floodBurst == 0)
            QCoreApplication::processEvents();
    }
    std::printf("flood %.3f 0\n", (ThreadCpuMs() - l_start) * 1e3 / c_floodRequests);
    std::fflush(stdout);
    std::_Exit(0);
}

// One folder download in this process: `i_files` files of one folder from one user, added as the browse
// view's "Download Folder" adds them, in one call; then the same number saved without names of their own and
// claimed at the next start. Prints "folder <ms> <heap KiB>" and "start <ms> <heap KiB>".
int RunFolder(int i_files, bool i_colliding, const QString& i_folder)
{
    MakeComponents();
    TestClock l_clock(QDateTime(QDate(2026, 3, 2), QTime(12, 0, 0)));
    SetSetting("download_folder", Value(i_folder + QStringLiteral("/downloads")));
    // Names as long as a file name may be, or longer: the colliding ones differ only past their first 255
    // bytes, the distinct ones (the baseline) in their first few, so both cost the same to handle as text.
    const std::string l_long(260, 'n');
    const auto l_name = [&](int i_index)
    {
        const std::string l_number = std::to_string(i_index);
        return i_colliding ? l_long + " track " + l_number + ".flac"
                           : l_number + " " + l_long + " track.flac";
    };

    // The thread's processor time: the machine is shared, and on an idle one it is the time the frame takes.
    long l_heap = HeapKiB();
    double l_start = ThreadCpuMs();
    for (int l_index = 0; l_index < i_files; ++l_index)
        transferQueueManager->AddDownload(QStringLiteral("sharer"), l_name(l_index), "Share\\Album", 1000, 0);
    std::printf("folder %.3f %ld\n", ThreadCpuMs() - l_start, HeapKiB() - l_heap);

    // Three times as many saved by the version before names were owned, at the next start.
    for (int l_index = i_files; l_index < 3 * i_files; ++l_index)
        transferQueueManager->AddDownload(QStringLiteral("sharer"), l_name(l_index), "Share\\Album", 1000, 0);
    for (const ItemPtr& l_entry : d.GetType("download_entry")->GetItems())
        l_entry.Disconnect("download_local_name");
    d.RemoveDisconnectedItems();
    l_heap = HeapKiB();
    l_start = ThreadCpuMs();
    transferQueueManager->DataLoaded();
    std::printf("start %.3f %ld\n", ThreadCpuMs() - l_start, HeapKiB() - l_heap);
    std::fflush(stdout);
    std::_Exit(0);
}

std::map<std::string, Figure> RunChild(const QString& i_program, int i_downloads, const QString& i_folder,
                                       const char* ip_mode = "--size")
{
    QProcess l_child;
    l_child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    l_child.start(i_program, {QLatin1String(ip_mode), QString::number(i_downloads), i_folder});
    l_child.waitForFinished(-1);
    BenchRequire(l_child.exitStatus() == QProcess::NormalExit && l_child.exitCode() == 0,
                 "a run in a child process failed");
    std::map<std::string, Figure> l_figures;
    for (const QByteArray& l_line : l_child.readAllStandardOutput().split('\n'))
    {
        const QList<QByteArray> l_parts = l_line.split(' ');
        if (l_parts.size() == 3)
            l_figures[l_parts.at(0).toStdString()] = {l_parts.at(1).toDouble(), l_parts.at(2).toLong()};
    }
    return l_figures;
}

} // namespace


namespace
{

// ---- growth: each thing grown from N to 10N in one process, per-item cost side by side ----

// Per-item milliseconds of pushing `i_count` downloads of `i_name` from one user, each into a folder of its
// own below `i_prefix` (level 1, so each keeps its own folder), or into one folder when `i_oneFolder`.
double PushMs(int i_count, const std::string& i_prefix, const std::string& i_name, bool i_distinct,
              bool i_oneFolder)
{
    QElapsedTimer l_timer;
    l_timer.start();
    for (int l_index = 0; l_index < i_count; ++l_index)
        transferQueueManager->AddDownload(
            i_oneFolder ? QStringLiteral("u%1").arg(l_index) : QStringLiteral("owner"),
            i_distinct ? std::to_string(l_index) + " " + i_name : i_name,
            i_oneFolder ? i_prefix + "\\Same" : i_prefix + "\\Album " + std::to_string(l_index), 1, 1);
    return double(l_timer.nsecsElapsed()) / 1e6 / i_count;
}

void Forget()
{
    d.GetType("download_entry")->GetItems().Remove();
    d.RemoveDisconnectedItems();
}

// The browse tabs hand files to the queue as the program's shell does.
class QueueTransfers : public ShareTransfers
{
public:
    ItemPtr AddDownload(QString i_user, std::string i_fileName, std::string i_remoteFolder, qint64 i_size,
                        int i_level) override
    {
        return transferQueueManager->AddDownload(i_user, std::move(i_fileName), std::move(i_remoteFolder), i_size,
                                                 i_level);
    }
    void AddUpload(QString, QString) override {}
};

// Another user's folder "<i_top>" of `i_files` files, in albums of 20, each with a "cover.jpg".
FileInfoMap AlbumFolder(const std::string& i_top, int i_files)
{
    FileInfoMap l_map;
    l_map[i_top] = {};
    for (int l_index = 0; l_index < i_files; ++l_index)
    {
        FileInfo l_file;
        l_file.m_name = l_index % 20 == 0 ? std::string("cover.jpg") : std::to_string(l_index % 20) + " track.mp3";
        l_file.m_size = 1000 + l_index;
        l_map[i_top + "\\Album " + std::to_string(l_index / 20)].insert(l_file);
    }
    return l_map;
}

struct PushFigures
{
    double perFileMs = 0;
    double longestTurnMs = 0;
};

// "Download Folder" on the folder of a browse tab, then the turns the tab takes for it as the event loop
// would give them; the figures of the whole push and of its longest turn.
PushFigures PushThroughTab(QWidget* ip_parent, const std::string& i_top, int i_files)
{
    auto* lp_tab = new ShareForm(QStringLiteral("sharer"), ip_parent);
    FileInfoMap l_map = AlbumFolder(i_top, i_files);
    AttributeTranslationTable l_table;
    const ItemPtr l_share = SharesForm::CreateUserShareData(l_map, l_table);
    l_share += d.GetType("user")->GetItem(Value(QStringLiteral("sharer")));
    lp_tab->SetShare(l_share);
    TurnScheduler::Instance().RunUntilIdle();
    const ItemPtr l_folder = lp_tab->Tree().FolderByPath(i_top);

    const double l_start = ThreadCpuMs();
    lp_tab->DownloadFolder(l_folder, false);
    double l_longestMs = ThreadCpuMs() - l_start;
    while (lp_tab->IsPushingFolder())
    {
        const double l_turn = ThreadCpuMs();
        TurnScheduler::Instance().RunOneTurn();
        l_longestMs = std::max(l_longestMs, ThreadCpuMs() - l_turn);
    }
    PushFigures l_figures;
    l_figures.perFileMs = (ThreadCpuMs() - l_start) / i_files;
    l_figures.longestTurnMs = l_longestMs;
    if (d.GetType("download_entry")->ItemCount() != size_t(i_files))
        std::printf("(the tab queued %zu of %d files)\n", d.GetType("download_entry")->ItemCount(), i_files);
    lp_tab->Delete();
    TurnScheduler::Instance().RunUntilIdle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    return l_figures;
}

// The same files added to the queue in one loop, without the tab: what the queue itself costs per file.
double AddDirectly(const std::string& i_top, int i_files)
{
    FileInfoMap l_map = AlbumFolder(i_top, i_files);
    const double l_start = ThreadCpuMs();
    for (const auto& [l_folder, l_files] : l_map)
        for (const FileInfo& l_file : l_files)
            transferQueueManager->AddDownload(QStringLiteral("sharer"), l_file.m_name, l_folder, l_file.m_size,
                                              l_folder == i_top ? 0 : 1);
    return (ThreadCpuMs() - l_start) / i_files;
}

void FolderPushGrowth()
{
    DeclareShareViewTypes();
    DeclareUsersTypes();
    UserNoteDialog::Init();
    QTabWidget l_tabs;
    auto* lp_transfers = new TransfersForm();
    l_tabs.addTab(new QWidget(), QStringLiteral("Shares"));
    l_tabs.addTab(lp_transfers, QStringLiteral("Transfers"));
    lp_transfers->Init();
    emit transferQueueManager->TransfersLoaded();
    l_tabs.resize(1000, 700);
    l_tabs.show();
    QueueTransfers l_transfers;
    InstallShareTransfers(&l_transfers);

    constexpr int c_n = 2000;
    PushFigures l_tab[2];
    double l_direct[2];
    for (int l_size = 0; l_size < 2; ++l_size)
    {
        const int l_files = c_n * (l_size ? 10 : 1);
        l_direct[l_size] = AddDirectly("Direct" + std::to_string(l_size), l_files);
        Forget();
        QCoreApplication::processEvents();
        l_tab[l_size] = PushThroughTab(l_tabs.widget(0), "Pushed" + std::to_string(l_size), l_files);
        Forget();
        QCoreApplication::processEvents();
    }
    InstallShareTransfers(nullptr);
    GrowthLine("baseline the same files added to the queue directly, per file", c_n, l_direct[0], l_direct[1],
                "ms");
    GrowthLine("growth Download Folder files through the browse tab, per file", c_n, l_tab[0].perFileMs,
                l_tab[1].perFileMs, "ms");
    GrowthLine("growth Download Folder longest turn (per push, goal under 100 ms)", c_n, l_tab[0].longestTurnMs,
                l_tab[1].longestTurnMs, "ms");
    std::printf("Download Folder whole push: %d files %.1f ms | %d files %.1f ms | ratio %.2f (goal at most 10)\n",
                c_n, l_tab[0].perFileMs * c_n, 10 * c_n, l_tab[1].perFileMs * 10 * c_n,
                l_tab[0].perFileMs > 0 ? l_tab[1].perFileMs * 10 / l_tab[0].perFileMs : 0.0);
}

// Saved downloads of one folder still to claim their names after a start, 2,000 and then 20,000: one call
// of a push into that folder and one first look at a waiting download's path, each alone (the mean of
// twenty such calls), beside a push into a folder no saved download waits in, in the same store.
void SavedFolderClaimGrowth()
{
    constexpr int c_n = 2000;
    constexpr int c_calls = 20;
    double l_push[2], l_ask[2], l_fresh[2];
    for (int l_size = 0; l_size < 2; ++l_size)
    {
        const int l_count = c_n * (l_size ? 10 : 1);
        const std::string l_folder = "Saved" + std::to_string(l_size) + "\\Album " + std::to_string(l_size);
        std::vector<ItemPtr> l_saved;
        for (int l_index = 0; l_index < l_count; ++l_index)
            l_saved.push_back(transferQueueManager->AddDownload(
                "owner", "track " + std::to_string(l_index) + ".flac", l_folder, 1, 0));
        for (const ItemPtr& l_entry : l_saved)
            l_entry.Disconnect("download_local_name");
        d.RemoveDisconnectedItems();
        transferQueueManager->DataLoaded();
        QElapsedTimer l_timer;
        l_timer.start();
        for (int l_call = 0; l_call < c_calls; ++l_call)
            transferQueueManager->AddDownload(QStringLiteral("fresh%1").arg(l_call),
                                              "track " + std::to_string(l_call) + ".flac",
                                              "Fresh" + std::to_string(l_size) + "\\Other", 1, 0, true);
        l_fresh[l_size] = double(l_timer.nsecsElapsed()) / 1e6 / c_calls;
        l_timer.restart();
        for (int l_call = 0; l_call < c_calls; ++l_call)
            transferQueueManager->AddDownload(QStringLiteral("pusher%1").arg(l_call),
                                              "track " + std::to_string(l_count / 2 + l_call) + ".flac", l_folder,
                                              1, 0, true);
        l_push[l_size] = double(l_timer.nsecsElapsed()) / 1e6 / c_calls;
        l_timer.restart();
        for (int l_call = 0; l_call < c_calls; ++l_call)
            transferQueueManager->GetDownloadTargetPath(l_saved[size_t(l_count - 1 - l_call)], false);
        l_ask[l_size] = double(l_timer.nsecsElapsed()) / 1e6 / c_calls;
        TurnScheduler::Instance().RunUntilIdle();
        Forget();
    }
    GrowthLine("baseline a push into a folder no saved download waits in, per call", c_n, l_fresh[0], l_fresh[1],
               "ms");
    GrowthLine("growth a push into a folder of saved downloads still to claim their names, per call", c_n,
               l_push[0], l_push[1], "ms");
    GrowthLine("growth the first look at a waiting saved download's path in that folder, per call", c_n, l_ask[0],
               l_ask[1], "ms");
}

// Pushes of one name in bursts of 250, the scheduler's turn between two, beside 500 and then 5,000 numbered
// names of it already on disk, against pushes of distinct names with none (the baseline): the longest burst,
// which is what the window is held (goal: none over 300 ms).
void PushBurstsBesideNamesOnDisk(const QString& i_folder)
{
    constexpr int c_diskN = 500;
    constexpr int c_burst = 250;
    constexpr int c_bursts = 4;
    double l_longest[2], l_plain[2];
    for (int l_size = 0; l_size < 2; ++l_size)
    {
        const int l_onDisk = c_diskN * (l_size ? 10 : 1);
        const std::string l_prefix = "Burst" + std::to_string(l_size);
        const QString l_dir = i_folder + QStringLiteral("/dl/downloading/Burst%1").arg(l_size);
        QDir().mkpath(l_dir);
        for (int l_number = 2; l_number <= l_onDisk + 1; ++l_number)
            QFile(l_dir + QStringLiteral("/same (%1).bin").arg(l_number)).open(QIODevice::WriteOnly);
        const time_t l_then = time(nullptr) - 3600;
        const utimbuf l_times{l_then, l_then};
        utime(QFile::encodeName(l_dir).constData(), &l_times);
        const auto l_bursts = [&](const std::string& i_folderName, bool i_same)
        {
            double l_most = 0;
            for (int l_burst = 0; l_burst < c_bursts; ++l_burst)
            {
                QElapsedTimer l_timer;
                l_timer.start();
                for (int l_index = 0; l_index < c_burst; ++l_index)
                {
                    const int l_push = l_burst * c_burst + l_index;
                    transferQueueManager->AddDownload(
                        QStringLiteral("u%1").arg(l_push),
                        i_same ? std::string("same.bin") : std::to_string(l_push) + " plain.bin",
                        l_prefix + "\\" + i_folderName, 1, 0, true);
                }
                l_most = std::max(l_most, double(l_timer.nsecsElapsed()) / 1e6);
                TurnScheduler::Instance().RunOneTurn();
                QCoreApplication::processEvents();
            }
            return l_most;
        };
        l_longest[l_size] = l_bursts("Burst" + std::to_string(l_size), true);
        Forget();
        l_plain[l_size] = l_bursts("Plain" + std::to_string(l_size), false);
        Forget();
    }
    GrowthLine("baseline bursts of 250 pushes of distinct names, the longest burst", c_diskN, l_plain[0],
               l_plain[1], "ms");
    GrowthLine("growth bursts of 250 pushes of one name beside its numbered names on disk, the longest burst",
               c_diskN, l_longest[0], l_longest[1], "ms",
               l_longest[1] <= 300 ? "(goal under 300 ms: met)" : "(goal under 300 ms: NOT met)");
}

int RunGrowth(const QString& i_folder)
{
    // Each line as it is measured: the larger sizes take long on a loaded machine.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    MakeComponents();
    d.GetType("download_entry")->RelateToType(d.GetType("search_request_text"), 1, 0, false);
    TestClock l_clock(QDateTime(QDate(2026, 3, 2), QTime(12, 0, 0)));
    SetSetting("download_folder", Value(i_folder + QStringLiteral("/dl")));

    // "Download Folder" files: one name ("cover.jpg") in every album of the folder, against distinct names.
    constexpr int c_folderN = 2000;
    double l_base[2], l_same[2];
    for (int l_size = 0; l_size < 2; ++l_size)
    {
        const int l_count = c_folderN * (l_size ? 10 : 1);
        l_base[l_size] = PushMs(l_count, "Base" + std::to_string(l_size), "track.mp3", true, false);
        Forget();
        l_same[l_size] = PushMs(l_count, "Same" + std::to_string(l_size), "cover.jpg", false, false);
        Forget();
    }
    GrowthLine("baseline distinct names per push", c_folderN, l_base[0], l_base[1], "ms");
    GrowthLine("growth Download Folder files (one name in every folder) per push", c_folderN, l_same[0], l_same[1],
                "ms");

    // Numbered names on disk: "same (k).bin" left in the folder, then pushes of "same.bin" by many users.
    constexpr int c_diskN = 500;
    constexpr int c_pushes = 200;
    double l_disk[2], l_plain[2];
    for (int l_size = 0; l_size < 2; ++l_size)
    {
        const int l_onDisk = c_diskN * (l_size ? 10 : 1);
        const std::string l_prefix = "Disk" + std::to_string(l_size);
        const QString l_dir = i_folder + QStringLiteral("/dl/downloading/Disk%1/Same").arg(l_size);
        QDir().mkpath(l_dir);
        for (int l_number = 2; l_number <= l_onDisk + 1; ++l_number)
            QFile(l_dir + QStringLiteral("/same (%1).bin").arg(l_number)).open(QIODevice::WriteOnly);
        const time_t l_then = time(nullptr) - 3600;
        const utimbuf l_times{l_then, l_then};
        utime(QFile::encodeName(l_dir).constData(), &l_times);
        transferQueueManager->AddDownload("first", "same.bin", l_prefix + "\\Same", 1, 1);
        transferQueueManager->AddDownload("second", "same.bin", l_prefix + "\\Same", 1, 1);
        l_disk[l_size] = PushMs(c_pushes, l_prefix, "same.bin", false, true);
        Forget();
        l_plain[l_size] = PushMs(c_pushes, "Plain" + std::to_string(l_size), "plain.bin", true, true);
        Forget();
    }
    GrowthLine("baseline pushes with no numbered names on disk", c_diskN, l_plain[0], l_plain[1], "ms");
    GrowthLine("growth numbered names on disk per push", c_diskN, l_disk[0], l_disk[1], "ms");

    // Saved downloads of one user, each album in its own folder with "cover.jpg" in every one: the queue's
    // part of a start (state file read, statuses reset, names claimed), per saved download.
    constexpr int c_savedN = 10000;
    double l_start[2];
    for (int l_size = 0; l_size < 2; ++l_size)
    {
        const int l_count = c_savedN * (l_size ? 10 : 1);
        for (int l_index = 0; l_index < l_count; ++l_index)
            transferQueueManager->AddDownload("owner", l_index % 2 ? "cover.jpg" : "01 track.mp3",
                                              "Music\\Album " + std::to_string(l_index / 2), 1, 0);
        const QString l_path = i_folder + QStringLiteral("/state%1").arg(l_size);
        dataSaver->Save(l_path);
        Forget();
        QElapsedTimer l_timer;
        l_timer.start();
        dataSaver->Load(l_path);
        transferQueueManager->DataLoaded();
        l_start[l_size] = double(l_timer.nsecsElapsed()) / 1e6 / l_count;
        Forget();
    }
    GrowthLine("growth saved downloads (load and queue build) per download", c_savedN, l_start[0], l_start[1], "ms");
    SavedFolderClaimGrowth();
    PushBurstsBesideNamesOnDisk(i_folder);
    // Last: the Transfers page it makes stays to the end of the process, listening to the store.
    FolderPushGrowth();
    std::fflush(stdout);
    QDir(i_folder).removeRecursively();
    std::_Exit(0);
}

// Requests at the upload queue's total bound (10,000 queued) against the same requests at a tenth of it,
// a stranger's and a friend's with a group priority, best of three; the baseline is 1,000 in the same run.
void UploadBoundGrowth(const QString& i_program)
{
    constexpr int c_n = Limits::uploadQueueTotal / 10;
    std::map<std::string, Figure> l_best[2];
    for (int l_round = 0; l_round < 3; ++l_round)
        for (int l_size = 0; l_size < 2; ++l_size)
        {
            QTemporaryDir l_dir;
            for (const auto& [l_name, l_figure] :
                 RunChild(i_program, l_size ? 10 * c_n : c_n, l_dir.path(), "--upload-bound"))
                if (!l_best[l_size].count(l_name) || l_figure.ms < l_best[l_size][l_name].ms)
                    l_best[l_size][l_name] = l_figure;
        }
    const auto l_us = [&](int i_size, const char* ip_name)
    { return l_best[i_size].count(ip_name) ? l_best[i_size].at(ip_name).ms : 0.0; };
    std::printf("upload queue of %.0f and of %.0f invented names, each request alone (goal: the ratio at most "
                "1.5)\n",
                l_us(0, "entries"), l_us(1, "entries"));
    GrowthLine("baseline a stranger's queue request at a tenth of the bound and at it", c_n, l_us(0, "stranger"),
               l_us(1, "stranger"), "us/request");
    GrowthLine("growth a friend's queue request at a tenth of the bound and at it", c_n, l_us(0, "friend"),
               l_us(1, "friend"), "us/request");

    // The same with the Transfers page listing every entry (a user, a folder and a file row each, expanded),
    // beside a plain tree making the same row changes.
    std::map<std::string, Figure> l_page[2];
    std::map<std::string, Figure> l_tree[2];
    for (int l_round = 0; l_round < 3; ++l_round)
        for (int l_size = 0; l_size < 2; ++l_size)
        {
            QTemporaryDir l_dir;
            const int l_entries = l_size ? 10 * c_n : c_n;
            for (const auto& [l_name, l_figure] :
                 RunChild(i_program, l_entries, l_dir.path(), "--upload-bound-page"))
                if (!l_page[l_size].count(l_name) || l_figure.ms < l_page[l_size][l_name].ms)
                    l_page[l_size][l_name] = l_figure;
            for (const auto& [l_name, l_figure] :
                 RunChild(i_program, l_entries, l_dir.path(), "--tree-baseline"))
                if (!l_tree[l_size].count(l_name) || l_figure.ms < l_tree[l_size][l_name].ms)
                    l_tree[l_size][l_name] = l_figure;
        }
    const auto l_of = [](const std::map<std::string, Figure>& i_figures, const char* ip_name)
    { return i_figures.count(ip_name) ? i_figures.at(ip_name).ms : 0.0; };
    std::printf(
        "with the Transfers page: a flood of %d new names, %d to a turn (goal: the ratio at most 1.5)\n",
        c_floodRequests, c_floodBurst);
    GrowthLine("baseline a plain tree's row change, each alone", c_n, l_of(l_tree[0], "alone"),
               l_of(l_tree[1], "alone"), "us/change");
    GrowthLine("baseline a plain tree's row change, in a flood's turns", c_n, l_of(l_tree[0], "flood"),
               l_of(l_tree[1], "flood"), "us/change");
    GrowthLine("growth a stranger's queue request with the page, each alone", c_n,
               l_of(l_page[0], "stranger"), l_of(l_page[1], "stranger"), "us/request");
    GrowthLine("growth a stranger's queue request with the page, in a flood's turns", c_n,
               l_of(l_page[0], "flood"), l_of(l_page[1], "flood"), "us/request");
}

// Finished uploads of one downloader's queue of 1,000 and of 10,000 (the total bound) behind one slot, best
// of three; beside them, the queue requests that built the queue, which cost the same at either size.
void UploadCompletionGrowth(const QString& i_program)
{
    constexpr int c_n = Limits::uploadQueueTotal / 10;
    std::map<std::string, Figure> l_best[2];
    for (int l_round = 0; l_round < 3; ++l_round)
        for (int l_size = 0; l_size < 2; ++l_size)
        {
            QTemporaryDir l_dir;
            for (const auto& [l_name, l_figure] :
                 RunChild(i_program, l_size ? 10 * c_n : c_n, l_dir.path(), "--upload-completions"))
                if (!l_best[l_size].count(l_name) || l_figure.ms < l_best[l_size][l_name].ms)
                    l_best[l_size][l_name] = l_figure;
        }
    const auto l_us = [&](int i_size, const char* ip_name)
    { return l_best[i_size].count(ip_name) ? l_best[i_size].at(ip_name).ms : 0.0; };
    std::printf(
        "one downloader's queue behind one slot, %d uploads finishing (goal: the ratio at most 1.5)\n",
        c_completions);
    GrowthLine("baseline a queue request of the downloader's", c_n, l_us(0, "request"), l_us(1, "request"),
               "us/request");
    GrowthLine("growth a finished upload starting the next", c_n, l_us(0, "completion"),
               l_us(1, "completion"), "us/completion");
}

// Queue requests as the queue grows from 1,000 to 10,000 queued uploads (below the total bound), per
// request, best of three; the baseline is 1,000 in the same run.
void RunUploadGrowth(const QString& i_program)
{
    constexpr int c_n = 1000;
    double l_best[2] = {0, 0};
    for (int l_round = 0; l_round < 3; ++l_round)
        for (int l_size = 0; l_size < 2; ++l_size)
        {
            QTemporaryDir l_dir;
            const auto l_run = RunChild(i_program, l_size ? 10 * c_n : c_n,
                                        l_dir.path(), "--uploads");
            const double l_ms = l_run.count("requests") ? l_run.at("requests").ms : 0;
            if (l_round == 0 || l_ms < l_best[l_size])
                l_best[l_size] = l_ms;
        }
    const double l_perN = l_best[0] * 1e3 / c_n;
    const double l_per10N = l_best[1] * 1e3 / (10 * c_n);
    std::printf("baseline queued uploads: %d requests %.3f ms\n", c_n, l_best[0]);
    GrowthLine("growth queued uploads", c_n, l_perN, l_per10N, "us/request");
    UploadBoundGrowth(i_program);
    UploadCompletionGrowth(i_program);
}

} // namespace

int main(int argc, char* argv[])
{
    BenchStart(argc, argv);
    QApplication l_application(argc, argv);
    const QStringList l_arguments = l_application.arguments();
    // "--growth-folder": the browse tab's "Download Folder" lines of "--growth" alone.
    if (l_arguments.contains(QStringLiteral("--growth-folder")))
    {
        MakeComponents();
        d.GetType("download_entry")->RelateToType(d.GetType("search_request_text"), 1, 0, false);
        TestClock l_clock(QDateTime(QDate(2026, 3, 2), QTime(12, 0, 0)));
        QTemporaryDir l_folder;
        SetSetting("download_folder", Value(l_folder.path() + QStringLiteral("/dl")));
        FolderPushGrowth();
        std::fflush(stdout);
        std::_Exit(0);
    }
    // "--growth-claims": the saved folder's claims and the pushes in bursts beside names on disk alone.
    if (l_arguments.contains(QStringLiteral("--growth-claims")))
    {
        MakeComponents();
        d.GetType("download_entry")->RelateToType(d.GetType("search_request_text"), 1, 0, false);
        TestClock l_clock(QDateTime(QDate(2026, 3, 2), QTime(12, 0, 0)));
        QTemporaryDir l_folder;
        SetSetting("download_folder", Value(l_folder.path() + QStringLiteral("/dl")));
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
        SavedFolderClaimGrowth();
        PushBurstsBesideNamesOnDisk(l_folder.path());
        std::fflush(stdout);
        std::_Exit(0);
    }
    // "--growth-upload-completions": finished uploads of one downloader's long queue alone.
    if (l_arguments.contains(QStringLiteral("--growth-upload-completions")))
    {
        UploadCompletionGrowth(l_application.applicationFilePath());
        return 0;
    }
    // "--growth-upload-bound": the upload queue's lines at its total bound alone.
    if (l_arguments.contains(QStringLiteral("--growth-upload-bound")))
    {
        UploadBoundGrowth(l_application.applicationFilePath());
        return 0;
    }
    if (l_arguments.contains(QStringLiteral("--growth")))
    {
        RunUploadGrowth(l_application.applicationFilePath());
        QTemporaryDir l_folder;
        return RunGrowth(l_folder.path());
    }
    if (l_arguments.size() == 4 && l_arguments.at(1) == QLatin1String("--size"))
        return RunSize(l_arguments.at(2).toInt(), l_arguments.at(3));
    for (const char* lp_mode : {"--upload-bound", "--upload-bound-page"})
        if (l_arguments.size() == 4 && l_arguments.at(1) == QLatin1String(lp_mode))
            return RunUploadBound(l_arguments.at(2).toInt(), l_arguments.at(3),
                                  std::strcmp(lp_mode, "--upload-bound-page") == 0);
    if (l_arguments.size() == 4 && l_arguments.at(1) == QLatin1String("--tree-baseline"))
        return RunTreeBaseline(l_arguments.at(2).toInt());
    if (l_arguments.size() == 4 && l_arguments.at(1) == QLatin1String("--upload-completions"))
        return RunUploadCompletions(l_arguments.at(2).toInt(), l_arguments.at(3));
    if (l_arguments.size() == 4 && l_arguments.at(1) == QLatin1String("--uploads"))
        return RunUploads(l_arguments.at(2).toInt(), l_arguments.at(3));
    for (const char* lp_mode : {"--colliding", "--distinct"})
        if (l_arguments.size() == 4 && l_arguments.at(1) == QLatin1String(lp_mode))
            return RunFolder(l_arguments.at(2).toInt(), std::strcmp(lp_mode, "--colliding") == 0,
                             l_arguments.at(3));
    const bool l_folderOnly = l_arguments.contains(QStringLiteral("--folder-only"));

    const auto l_keepBest =
        [](std::map<std::string, Figure>& io_best, const std::map<std::string, Figure>& i_run)
    {
        for (const auto& l_step : i_run)
            if (!io_best.count(l_step.first) || l_step.second.ms < io_best[l_step.first].ms)
                io_best[l_step.first] = l_step.second;
    };
    // The quick run: one round of each at a tenth of its sizes.
    const int l_rounds = QuickOr(1, 3);
    const int l_tenth = QuickOr(10, 1);
    // "--folder-only" runs the folder download alone.
    if (!l_folderOnly)
    {
        // The machine is shared: each size runs three times, alternating, and each step keeps its best
        // time.
        QTemporaryDir l_folder;
        std::map<std::string, Figure> l_baseline;
        std::map<std::string, Figure> l_measured;
        for (int l_round = 0; l_round < l_rounds; ++l_round)
        {
            l_keepBest(l_baseline, RunChild(l_application.applicationFilePath(), 1000 / l_tenth, l_folder.path()));
            l_keepBest(l_measured, RunChild(l_application.applicationFilePath(), 5000 / l_tenth, l_folder.path()));
        }
        std::printf("Transfer queue, %d users: 5,000 downloads against 1,000 (baseline, same run)\n",
                    c_users);
        std::printf("%-8s %12s %12s %8s %14s %14s\n", "step", "1,000 ms", "5,000 ms", "ratio",
                    "1,000 heap KiB", "5,000 heap KiB");
        bool l_met = true;
        for (const char* lp_step : c_steps)
        {
            const Figure l_base = l_baseline.count(lp_step) ? l_baseline.at(lp_step) : Figure();
            const Figure l_five = l_measured.count(lp_step) ? l_measured.at(lp_step) : Figure();
            const double l_ratio = l_base.ms > 0 ? l_five.ms / l_base.ms : 0;
            std::printf("%-8s %12.3f %12.3f %8.2f %14ld %14ld\n", lp_step, l_base.ms, l_five.ms, l_ratio,
                        l_base.heapKiB, l_five.heapKiB);
            l_met = l_met && l_ratio <= 6.0;
        }
        const double l_sweep = l_measured.count("sweep") ? l_measured.at("sweep").ms : 0;
        std::printf("Goal: every 5,000 figure at most 6x its 1,000 figure (%s); the 5,000 sweep under 100 ms "
                    "(%.3f ms, %s)\n",
                    l_met ? "met" : "NOT met", l_sweep, l_sweep < 100 ? "met" : "NOT met");

        std::map<std::string, Figure> l_fewRequests;
        std::map<std::string, Figure> l_manyRequests;
        for (int l_round = 0; l_round < l_rounds; ++l_round)
        {
            QTemporaryDir l_few;
            QTemporaryDir l_many;
            l_keepBest(l_fewRequests,
                       RunChild(l_application.applicationFilePath(), 1000 / l_tenth, l_few.path(), "--uploads"));
            l_keepBest(l_manyRequests,
                       RunChild(l_application.applicationFilePath(), 20000 / l_tenth, l_many.path(), "--uploads"));
        }
        const Figure l_few = l_fewRequests.count("requests") ? l_fewRequests.at("requests") : Figure();
        const Figure l_many = l_manyRequests.count("requests") ? l_manyRequests.at("requests") : Figure();
        const double l_uploadRatio = l_few.ms > 0 ? l_many.ms / l_few.ms : 0;
        std::printf("\nUpload queue, %d downloaders nobody saw online: 20,000 queue requests against 1,000 "
                    "(baseline, same run)\n",
                    c_uploaders);
        std::printf("%-8s %12s %12s %8s %14s %14s\n", "step", "1,000 ms", "20,000 ms", "ratio",
                    "1,000 heap KiB", "20,000 heap KiB");
        std::printf("%-8s %12.3f %12.3f %8.2f %14ld %14ld\n", "requests", l_few.ms, l_many.ms, l_uploadRatio,
                    l_few.heapKiB, l_many.heapKiB);
        std::printf(
            "Entries queued: %.0f and %.0f. Goal: at most 20x, as work per request that does not grow "
            "with the queue gives (%s)\n",
            l_fewRequests.count("entries") ? l_fewRequests.at("entries").ms : 0,
            l_manyRequests.count("entries") ? l_manyRequests.at("entries").ms : 0,
            l_uploadRatio <= 20.0 ? "met" : "NOT met");
    }

    const int l_folderFiles = 4000 / l_tenth;
    std::map<std::string, Figure> l_distinct;
    std::map<std::string, Figure> l_colliding;
    for (int l_round = 0; l_round < l_rounds; ++l_round)
    {
        QTemporaryDir l_one;
        QTemporaryDir l_two;
        l_keepBest(l_distinct,
                   RunChild(l_application.applicationFilePath(), l_folderFiles, l_one.path(), "--distinct"));
        l_keepBest(l_colliding,
                   RunChild(l_application.applicationFilePath(), l_folderFiles, l_two.path(), "--colliding"));
    }
    std::printf(
        "\n\"Download Folder\" on %d files of one folder, names sharing their first 255 bytes against "
        "distinct names (baseline, same run); then a start claiming names for %d saved downloads\n",
        l_folderFiles, 3 * l_folderFiles);
    std::printf("%-8s %12s %14s %8s %14s %16s\n", "step", "distinct ms", "colliding ms", "ratio",
                "distinct KiB", "colliding KiB");
    std::map<std::string, double> l_ratios;
    for (const char* lp_step : {"folder", "start"})
    {
        const Figure l_base = l_distinct.count(lp_step) ? l_distinct.at(lp_step) : Figure();
        const Figure l_hard = l_colliding.count(lp_step) ? l_colliding.at(lp_step) : Figure();
        l_ratios[lp_step] = l_base.ms > 0 ? l_hard.ms / l_base.ms : 0;
        std::printf("%-8s %12.3f %14.3f %8.2f %14ld %16ld\n", lp_step, l_base.ms, l_hard.ms,
                    l_ratios[lp_step], l_base.heapKiB, l_hard.heapKiB);
    }
    const double l_folderMs = l_colliding.count("folder") ? l_colliding.at("folder").ms : 0;
    const double l_startMs = l_colliding.count("start") ? l_colliding.at("start").ms : 0;
    std::printf(
        "Goal: the colliding folder at most 1.5x the distinct one and, one frame, under 250 ms (%s); the "
        "start a step per name (%.2fx, %.0f ms)\n",
        l_ratios["folder"] <= 1.5 && l_folderMs < 250 ? "met" : "NOT met", l_ratios["start"], l_startMs);
    return 0;
}
