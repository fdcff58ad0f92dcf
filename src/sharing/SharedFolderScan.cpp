// The scan job: the rescan and the scan of an added folder walk the disk one step at a time, in slices
// from the event loop, so that the window and the network are served while a large share is read.
#include "sharing/SharedFoldersManager.h"

#include "server/Server.h"
#include "sharing/SharingTypes.h"
#include "store/DataSaver.h"
#include "store/GeneralFunctions.h"
#include "store/Settings.h"
#include "store/TurnScheduler.h"

#include <QDir>

#include <algorithm>

namespace
{

const QString c_shared = QStringLiteral("Shared");
// Items the collection after a rescan looks at in one step of the scan: a step stays small whatever the size
// of the store, and the slice's deadline is asked between steps.
constexpr size_t c_collectionLooksPerStep = 2048;
// Files a step of the scan copies into a folder's working set or takes out of the index: a folder may
// hold a million, and each removal tells the views.
constexpr size_t c_filesPerStep = 256;

} // namespace

void SharedFoldersManager::QueueScanTask(ScanTask i_task)
{
    // A rescan that has not begun yet already covers whatever a second request asks for.
    if (i_task.rescan && !m_scanTasks.empty() && m_scanTasks.back().rescan && !m_scanTasks.back().started)
        return;
    m_scanTasks.push_back(std::move(i_task));
    if (!m_scanTask.IsActive())
        m_scanTask = TurnScheduler::Instance().Start([this](const QDeadlineTimer& i_deadline)
                                                     { return RunScanSlice(i_deadline); });
}

void SharedFoldersManager::StartRescan()
{
    ScanTask l_task;
    l_task.rescan = true;
    QueueScanTask(l_task);
}

void SharedFoldersManager::RescanShares()
{
    StartRescan();
    FinishScan();
}

ItemPtr SharedFoldersManager::StartAddSharedFolder(QString i_path)
{
    Type* lp_sharedFolder = sharingTypes.sharedFolder;
    const ItemPtr l_existing = lp_sharedFolder->HasItem(Value(i_path));
    if (l_existing.IsNotNull())
        return l_existing;
    const ItemPtr l_folder = lp_sharedFolder->GetItem(Value(i_path));
    const int l_number = GetSettingInt("shared_folder_counter");
    SetSetting("shared_folder_counter", Value(l_number + 1));
    l_folder += sharingTypes.sharedFolderId->GetItem(
        Value(QStringLiteral("[%1]%2").arg(l_number).arg(QDir(i_path).dirName())));
    ScanTask l_task;
    l_task.root = QString::fromStdString(l_folder.AsStdString());
    QueueScanTask(l_task);
    SetupChanged();
    return l_folder;
}

ItemPtr SharedFoldersManager::AddSharedFolder(QString i_path)
{
    const ItemPtr l_folder = StartAddSharedFolder(i_path);
    FinishScan();
    return l_folder;
}

void SharedFoldersManager::FinishScan()
{
    try
    {
        while (IsScanning())
            ScanStep();
    }
    catch (...)
    {
        AbandonScan();
    }
}

bool SharedFoldersManager::RunScanSlice(const QDeadlineTimer& i_deadline)
{
    // A scan finished in one go (FinishScan) leaves its task with nothing to do.
    if (!IsScanning())
        return false;
    // Every slice changes the index, which starts a share list under way again: the scan waits for the list,
    // which takes a bounded time, rather than the asker for the scan, which may take hours.
    if (!m_gatherings.empty())
        return true;
    m_sliceDeadline = i_deadline;
    if (m_sliceMilliseconds >= 0)
        m_sliceDeadline = std::min(m_sliceDeadline, QDeadlineTimer(m_sliceMilliseconds));
    try
    {
        do
            ScanStep();
        while (IsScanning() && !m_sliceDeadline.hasExpired());
    }
    catch (...)
    {
        AbandonScan();
    }
    m_sliceDeadline = QDeadlineTimer(QDeadlineTimer::Forever);
    // A share list packed between two slices would show a half-walked folder for as long as it is kept.
    ForgetShareLists();
    return IsScanning();
}

void SharedFoldersManager::StopScan()
{
    if (!IsScanning())
        return;
    m_scanTask.Cancel();
    ClearScanStack();
    m_scanTasks.clear();
    m_rescanRoots.clear();
    m_reachedDirectories.clear();
    m_scanRoot = ItemPtr();
    m_rescanning = false;
    // What the rescan left for the collection goes now: the quit saves the store next.
    while (RemoveSomeOrphans())
    {
    }
    m_orphansFound = false;
    if (m_rescanCollecting)
        while (d.StepCollection(nullptr))
        {
        }
    m_rescanCollecting = false;
    ForgetShareLists();
    // The analyses are real: the files they describe keep them.
    StoreDeferredMP3Results();
    QueueFoundAnalyses();
}

void SharedFoldersManager::AbandonScan()
{
    Log(c_shared, 1,
        QStringLiteral("Scanning the shared folders failed (%1); the scan was stopped")
            .arg(TurnScheduler::DescribeThrown()));
    // The walk is not gone on with: the step that failed would most likely fail again at the same entry.
    // What the stop does after letting the walk go (removing what the rescan left unreached) may meet the
    // same handler; it is then left for the next rescan, which finds it again.
    try
    {
        StopScan();
    }
    catch (...)
    {
        Log(c_shared, 1,
            QStringLiteral("Stopping the failed scan failed too (%1)").arg(TurnScheduler::DescribeThrown()));
    }
    m_orphans.clear();
    m_orphansFound = false;
    m_rescanCollecting = false;
}

void SharedFoldersManager::ClearScanStack()
{
    m_scanStack.clear();
    m_foldersBeingScanned.clear();
    m_identitiesBeingScanned.clear();
}

void SharedFoldersManager::ScanStep()
{
    if (!m_scanStack.empty())
    {
        ScanFrame& l_frame = m_scanStack.back();
        if (m_scanRootGone || l_frame.directory.IsNull())
            LeaveFolder();
        else if (l_frame.listing)
            ReadListing(l_frame);
        else if (l_frame.next < l_frame.entries.size())
            ScanEntry(l_frame);
        else
            LeaveFolder();
        return;
    }
    if (m_scanRoot.IsNotNull() || m_scanRootGone)
    {
        EndRoot();
        return;
    }
    ScanTask& l_task = m_scanTasks.front();
    if (!l_task.started)
    {
        l_task.started = true;
        ForgetShareLists();
        if (l_task.rescan)
        {
            m_filesAdded = 0;
            m_filesRemoved = 0;
            // In path order, so that the log and the root a nested folder is first found under never depend
            // on where the store's items happen to lie in memory.
            m_rescanRoots.clear();
            for (const ItemPtr& l_root : sharingTypes.sharedFolder->GetItems())
                m_rescanRoots.push_back(l_root);
            std::sort(m_rescanRoots.begin(), m_rescanRoots.end(),
                      [](const ItemPtr& i_a, const ItemPtr& i_b)
                      { return i_a.AsStdString() < i_b.AsStdString(); });
            m_nextRescanRoot = 0;
        }
        else
        {
            const ItemPtr l_root = sharingTypes.sharedFolder->HasItem(Value(l_task.root));
            if (l_root.IsNotNull())
                BeginRoot(l_root);
        }
        return;
    }
    if (l_task.rescan && m_nextRescanRoot < m_rescanRoots.size())
    {
        const ItemPtr l_root = m_rescanRoots[m_nextRescanRoot++];
        if (l_root.IsNotNull())
            BeginRoot(l_root);
        return;
    }
    if (l_task.rescan && CollectAfterRescan())
        return;
    EndScanTask();
}

bool SharedFoldersManager::CollectAfterRescan()
{
    if (!m_rescanCollecting)
    {
        if (!m_orphansFound)
        {
            Type* lp_sharedFolder = sharingTypes.sharedFolder;
            for (const ItemPtr& l_directory : sharingTypes.sharedFileFolder->GetItems())
                if (!l_directory.IsConnected(lp_sharedFolder))
                    m_orphans.insert(l_directory);
            m_orphansFound = true;
            m_scanLeftGarbage = m_scanLeftGarbage || !m_orphans.empty();
            return true;
        }
        if (RemoveSomeOrphans())
            return true;
        m_orphansFound = false;
        // The collection runs when this scan left something for it, and otherwise waits for the window's
        // periodic one. One under way is taken over: it begins again by itself, as the store changed.
        const bool l_garbage = m_scanLeftGarbage;
        m_scanLeftGarbage = false;
        if (!l_garbage)
            return false;
        if (!d.IsCollecting())
            d.BeginCollection();
        m_rescanCollecting = true;
        return true;
    }
    if (d.StepCollection([](size_t i_asked) { return i_asked >= c_collectionLooksPerStep; }))
        return true;
    m_rescanCollecting = false;
    return false;
}

bool SharedFoldersManager::RemoveSomeOrphans()
{
    size_t l_removed = 0;
    std::vector<ItemPtr> l_files;
    while (!m_orphans.empty())
    {
        if (l_removed >= c_filesPerStep)
            return true;
        const ItemPtr l_directory = *m_orphans.begin();
        // The lowest files each time: those taken before are gone, so the walk needs no place of its own.
        l_files.clear();
        l_directory.GetItemsAfter(sharingTypes.sharedFile, ItemPtr(), c_filesPerStep - l_removed, l_files);
        for (const ItemPtr& l_file : l_files)
        {
            l_file.Remove();
            ++m_filesRemoved;
        }
        l_removed += l_files.size();
        if (!l_files.empty())
            continue;
        m_orphans.erase(m_orphans.begin());
        l_directory.Remove();
        ++l_removed;
    }
    return false;
}

void SharedFoldersManager::BeginRoot(const ItemPtr& i_root)
{
    m_scanRoot = i_root;
    m_scanRootGone = false;
    m_reachedDirectories.clear();
    const QString l_path = QString::fromStdString(i_root.AsStdString());
    EnterFolder(l_path, l_path);
}

void SharedFoldersManager::EndRoot()
{
    const bool l_rescan = m_scanTasks.front().rescan;
    if (!m_scanRootGone && l_rescan)
    {
        // What the synchronous rescan reached by detaching every directory first and letting the walk
        // attach them again, without leaving the unvisited ones detached while the walk runs.
        std::vector<ItemPtr> l_missed;
        for (const ItemPtr& l_directory : m_scanRoot.GetItems("shared_file_folder"))
            if (!m_reachedDirectories.count(l_directory))
                l_missed.push_back(l_directory);
        m_rescanning = true;
        for (const ItemPtr& l_directory : l_missed)
            m_scanRoot.Disconnect(l_directory);
        m_rescanning = false;
        m_scanLeftGarbage = m_scanLeftGarbage || !l_missed.empty();
    }
    m_scanRoot = ItemPtr();
    m_scanRootGone = false;
    m_reachedDirectories.clear();
    if (!l_rescan)
        EndScanTask();
}

void SharedFoldersManager::EndScanTask()
{
    const ScanTask l_task = m_scanTasks.front();
    m_scanTasks.pop_front();
    if (l_task.rescan)
        EndRescan();
    ForgetShareLists();
    if (!m_scanTasks.empty())
        return;
    // Cancelled before the signal: a scan queued by one of its receivers starts a task of its own.
    m_scanTask.Cancel();
    StoreDeferredMP3Results();
    QueueFoundAnalyses();
    SendCountsIfStale();
    emit ScanFinished();
}

void SharedFoldersManager::EndRescan()
{
    m_rescanRoots.clear();
    emit SharedFilesRescanned(m_filesAdded, m_filesRemoved);
}

void SharedFoldersManager::SendCountsIfStale()
{
    // A login during the scan sent the counts of a half-walked share.
    if (!gp_server || !gp_server->IsConnected() || m_sentFiles < 0)
        return;
    const int l_folders = static_cast<int>(sharingTypes.sharedFileFolder->ItemCount());
    const int l_files = static_cast<int>(sharingTypes.sharedFile->ItemCount());
    if (l_folders == m_sentFolders && l_files == m_sentFiles)
        return;
    m_sentFolders = l_folders;
    m_sentFiles = l_files;
    gp_server->SendFilesFolders(l_folders, l_files);
}

void SharedFoldersManager::OnScanItemRemoved(ItemPtr i_item)
{
    if ((m_mp3Next < m_mp3Waiting.size() || !m_mp3Found.empty()) &&
        i_item.GetType() == sharingTypes.sharedFile)
        m_mp3Removed.insert(i_item.Get());
    // Handles the job keeps must not outlive their items: the user may unshare a folder between two slices.
    if (!IsScanning())
        return;
    if (i_item == m_scanRoot)
        m_scanRootGone = true;
    std::replace(m_rescanRoots.begin(), m_rescanRoots.end(), i_item, ItemPtr());
    m_reachedDirectories.erase(i_item);
    m_orphans.erase(i_item);
    for (ScanFrame& l_frame : m_scanStack)
    {
        l_frame.unseen.erase(i_item);
        if (l_frame.directory == i_item)
        {
            l_frame.directory = ItemPtr();
            l_frame.entries.clear();
            l_frame.listing.reset();
            l_frame.unseen.clear();
        }
    }
}

bool SharedFoldersManager::EnterFolder(const QString& i_root, const QString& i_folder)
{
    if (m_foldersBeingScanned.count(i_folder))
        return false;
    ForgetShareLists();
    // A symbolic link back to a folder on the current descent would be entered again under an ever longer
    // path (exponentially with two such links), indexing the same files again.
    ScanFrame l_frame;
    l_frame.identified = DirectoryListing::Identify(i_folder, l_frame.identity);
    if (l_frame.identified && m_identitiesBeingScanned.count(l_frame.identity))
    {
        Log(c_shared, 2,
            QStringLiteral("Skipping folder %1: it leads back to a folder being scanned").arg(i_folder));
        return false;
    }
    m_foldersBeingScanned.insert(i_folder);
    if (l_frame.identified)
        m_identitiesBeingScanned.insert(l_frame.identity);
    Log(c_shared, 1, QStringLiteral("Adding folder %1 as part of sharing %2").arg(i_folder, i_root));

    l_frame.root = i_root;
    l_frame.folder = i_folder;
    l_frame.directory = sharingTypes.sharedFileFolder->GetItem(Value(i_folder));
    l_frame.directory += sharingTypes.sharedFolder->GetItem(Value(i_root));
    m_reachedDirectories.insert(l_frame.directory);
    l_frame.prefix = i_folder.endsWith(QLatin1Char('/')) ? i_folder : i_folder + QLatin1Char('/');
    l_frame.listing = std::make_unique<DirectoryListing>();
    l_frame.listing->Open(i_folder);
    m_scanStack.push_back(std::move(l_frame));
    return true;
}

void SharedFoldersManager::ReadListing(ScanFrame& io_frame)
{
    if (!io_frame.unseenCopied)
    {
        std::vector<ItemPtr> l_files;
        io_frame.unseenCopied =
            io_frame.directory.GetItemsAfter(sharingTypes.sharedFile, io_frame.unseenAfter, c_filesPerStep, l_files);
        if (!l_files.empty())
            io_frame.unseenAfter = l_files.back();
        io_frame.unseen.insert(l_files.begin(), l_files.end());
        return;
    }
    // A few hundred entries are a small part of a slice: a folder of tens of thousands spreads over slices.
    if (io_frame.listing->ReadSome(256, m_sliceDeadline))
        return;
    // Decoded, such a name names no file: nobody could ever download it.
    for (const QString& l_name : io_frame.listing->UndecodableNames())
        Log(c_shared, 2,
            QStringLiteral("Skipping %1: its name is not valid UTF-8").arg(io_frame.prefix + l_name));
    io_frame.entries = io_frame.listing->TakeEntries();
    io_frame.listing.reset();
}

void SharedFoldersManager::ScanEntry(ScanFrame& io_frame)
{
    const ListedEntry& l_entry = io_frame.entries[io_frame.next++];
    const QString& l_name = l_entry.name;
    const QString l_path = io_frame.prefix + l_name;
    if (l_entry.isFolder)
    {
        // The frame moves when the stack grows: nothing of it is used after this call.
        const QString l_root = io_frame.root;
        EnterFolder(l_root, l_path);
        return;
    }
    Type* lp_nameType = sharingTypes.sharedFileName;
    Type* lp_tokenType = sharingTypes.searchToken;
    Type* lp_scannedType = sharingTypes.isScanned;
    const ItemPtr l_directory = io_frame.directory;
    const qint64 l_size = l_entry.size;
    const Value l_nameValue(l_name);
    ItemPtr l_nameItem = lp_nameType->HasItem(l_nameValue);
    ItemPtr l_file;
    if (l_nameItem.IsNotNull())
        l_file = d.GetItem(l_directory, l_nameItem, "shared_file");
    if (l_file.IsNotNull())
    {
        io_frame.unseen.erase(l_file);
        // Known files are not opened again, but a size that changed means new contents: the stored
        // analysis would describe a file that is gone.
        if (l_file["shared_file_size"].AsInt64() != l_size)
        {
            ForgetContents(l_file, l_size);
            m_scanLeftGarbage = true;
        }
    }
    else
    {
        const bool l_newName = l_nameItem.IsNull();
        if (l_newName)
            l_nameItem = lp_nameType->GetItem(l_nameValue);
        if (GetSharedFileItem(l_path).IsNotNull())
        {
            // The name item made for it holds nothing.
            m_scanLeftGarbage = m_scanLeftGarbage || l_newName;
            return;
        }
        l_file = l_directory.NewItem("shared_file");
        // A waiting handle to the slot it takes names this file from now on, which is still a file.
        if (!m_mp3Removed.empty())
            m_mp3Removed.erase(l_file.Get());
        l_file += l_nameItem;
        l_file += sharingTypes.sharedFileSize->GetItem(Value(static_cast<long long>(l_size)));
        ++m_filesAdded;
    }
    if (l_name.size() > 4 &&
        (l_name.endsWith(QLatin1String(".mp3")) || l_name.endsWith(QLatin1String(".MP3"))) &&
        !l_file.IsConnected(lp_scannedType))
    {
        emit MP3ScanRequired(l_path);
        m_mp3Found.push_back(l_file);
    }
    // A file's words are linked all at once and stay while the file does, so a file that has any has them
    // all: only files new to this run (also every file after a restart) need the work.
    if (!l_file.IsConnected(lp_tokenType))
    {
        if (!io_frame.folderWordsFound)
        {
            io_frame.folderWords = WordItems(io_frame.folder);
            io_frame.folderWordsFound = true;
        }
        LinkWords(l_file, io_frame.folderWords);
        LinkTextWords(l_file, l_name);
    }
}

void SharedFoldersManager::LeaveFolder()
{
    // The files the folder no longer lists go a bounded number a step, the frame staying on the stack
    // meanwhile. Each is taken out of the set before its removal, which reaches `OnScanItemRemoved`.
    for (size_t l_removed = 0;; ++l_removed)
    {
        ScanFrame& l_top = m_scanStack.back();
        if (l_top.directory.IsNull() || m_scanRootGone || l_top.unseen.empty())
            break;
        if (l_removed == c_filesPerStep)
            return;
        const ItemPtr l_gone = *l_top.unseen.begin();
        l_top.unseen.erase(l_top.unseen.begin());
        l_gone.Remove();
        ++m_filesRemoved;
        m_scanLeftGarbage = true;
    }
    ScanFrame l_frame = std::move(m_scanStack.back());
    m_scanStack.pop_back();
    m_foldersBeingScanned.erase(l_frame.folder);
    if (l_frame.identified)
        m_identitiesBeingScanned.erase(l_frame.identity);
}
