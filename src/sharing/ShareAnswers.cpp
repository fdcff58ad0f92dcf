// The answers to another client's share-list (4 -> 5) and folder-contents (36 -> 37) requests.
#include "sharing/SharedFoldersManager.h"

#include "sharing/SearchAnswerBudget.h"
#include "sharing/SharedFileMessages.h"
#include "sharing/SharingTypes.h"
#include "store/GeneralFunctions.h"
#include "store/TurnScheduler.h"
#include "store/TypeHandles.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QSet>

#include <algorithm>
#include <memory>
#include <vector>

namespace
{

const QString c_shared = QStringLiteral("Shared");

// Users who see the same shared folders get the same list.
std::string VisibilityKey(const ItemSet& i_folders)
{
    std::vector<std::string> l_paths;
    l_paths.reserve(i_folders.size());
    for (const ItemPtr& l_folder : i_folders)
        l_paths.push_back(l_folder.AsStdString());
    std::sort(l_paths.begin(), l_paths.end());
    std::string l_key;
    for (const std::string& l_path : l_paths)
    {
        l_key += l_path;
        l_key += '\0';
    }
    return l_key;
}

// The message as BuildShareListMessage makes it, from a list that no other thread touches; the list's
// bytes are written here too, and the list freed here, both of them as long as the list is big.
QByteArray PackShareList(FileInfoMap& io_share, const AttributeTranslationTable& i_table)
{
    MemStream l_body;
    if (!l_body.Write(io_share) || !l_body.Write(i_table))
        return QByteArray();
    FileInfoMap().swap(io_share);
    MemStream l_message;
    if (!BuildCompressedMessage(SharedFileMessages::c_shareListCode, l_body, l_message))
        return QByteArray();
    return QByteArray(l_message.GetBuffer(), static_cast<qsizetype>(l_message.GetWriteIndex()));
}

} // namespace

struct SharedFoldersManager::Packing
{
    std::string key;
    quint64 generation = 0;
    std::vector<QString> waiting; // in the order they asked, each once
    // The same names, found by key: thousands of askers of one list each cost the same to add.
    QSet<QString> asked;
    // While the list is gathered, on the GUI thread alone: the directories to list, and the files of the one
    // being listed, whose records go to `records`. Handles stay good as long as the generation does: a
    // removal from the index changes it.
    bool started = false;
    std::vector<ItemPtr> directories;
    size_t nextDirectory = 0;
    std::vector<ItemPtr> files;
    size_t nextFile = 0;
    std::set<FileInfo>* records = nullptr;
    size_t gathered = 0;
    // Handed to the worker, and no longer read here, once gathered.
    std::shared_ptr<FileInfoMap> share;
};

void SharedFoldersManager::SendReply(const QString& i_user, MemStream& i_message)
{
    if (m_hooks.sendMessage)
        m_hooks.sendMessage(i_user, i_message);
}

void SharedFoldersManager::AnswerSharedFilesRequest(QString i_user)
{
    Log(c_shared, 1, QStringLiteral("Shared file list requested by user %1").arg(i_user));
    QueueShareListRequest(i_user);
}

void SharedFoldersManager::QueueShareListRequest(const QString& i_user)
{
    const std::string l_key = VisibilityKey(GetUserSharedFolders(i_user));
    const auto l_kept = m_shareLists.find(l_key);
    if (l_kept != m_shareLists.end())
    {
        SendReply(i_user, l_kept->second);
        return;
    }
    const auto l_running = m_packings.find(l_key);
    if (l_running != m_packings.end() && l_running->second->generation == m_shareGeneration)
    {
        // A peer that repeats its request meanwhile gets the one answer: the messenger's guard against
        // repeated requests knows of an answer only once it has been sent.
        if (!l_running->second->asked.contains(i_user))
        {
            l_running->second->asked.insert(i_user);
            l_running->second->waiting.push_back(i_user);
        }
        return;
    }
    auto l_packing = std::make_shared<Packing>();
    l_packing->key = l_key;
    l_packing->generation = m_shareGeneration;
    l_packing->waiting.push_back(i_user);
    l_packing->asked.insert(i_user);
    // A list of the share as it was before a change keeps its own askers and is no longer found here.
    m_packings[l_key] = l_packing;
    m_gatherings.push_back(l_packing);
    if (!m_gatherTask.IsActive())
        m_gatherTask = TurnScheduler::Instance().Start([this](const QDeadlineTimer& i_deadline)
                                                       { return RunGatherSlice(i_deadline); });
}

size_t SharedFoldersManager::GatheredFileCount() const
{
    return m_gatherings.empty() ? 0 : m_gatherings.front()->gathered;
}

bool SharedFoldersManager::RunGatherSlice(const QDeadlineTimer& i_deadline)
{
    QElapsedTimer l_slice;
    l_slice.start();
    while (GatherStepOrDrop() && !i_deadline.hasExpired() &&
           (m_gatherSliceMilliseconds < 0 || l_slice.elapsed() < m_gatherSliceMilliseconds))
    {
    }
    return !m_gatherings.empty();
}

bool SharedFoldersManager::GatherStep()
{
    if (m_gatherings.empty())
        return false;
    const std::shared_ptr<Packing> l_packing = m_gatherings.front();
    Packing& l_gathering = *l_packing;
    if (l_gathering.generation != m_shareGeneration)
    {
        RestartGathering();
        return true;
    }
    if (!l_gathering.started)
    {
        // What the first asker sees now is what was asked for, unless the user's groups or marks changed
        // since: then everyone asks again.
        const ItemSet l_folders = GetUserSharedFolders(l_gathering.waiting.front());
        if (VisibilityKey(l_folders) != l_gathering.key)
        {
            RestartGathering();
            return true;
        }
        // A directory under two nested shared folders is listed once.
        const ItemSet l_directories = l_folders.GetItems("shared_file_folder");
        l_gathering.directories.assign(l_directories.begin(), l_directories.end());
        l_gathering.share = std::make_shared<FileInfoMap>();
        l_gathering.started = true;
        return true;
    }
    if (l_gathering.nextFile < l_gathering.files.size())
    {
        AddSharedFileRecord(l_gathering.files[l_gathering.nextFile++], *l_gathering.records);
        ++l_gathering.gathered;
        return true;
    }
    if (l_gathering.nextDirectory < l_gathering.directories.size())
    {
        // Listed even when it holds no files.
        const ItemPtr l_directory = l_gathering.directories[l_gathering.nextDirectory++];
        l_gathering.records = &(*l_gathering.share)[ShareListKey(l_directory.AsStdString())];
        l_gathering.files.clear();
        l_gathering.nextFile = 0;
        const auto l_group = l_directory->Connections().find(sharingTypes.sharedFile);
        if (l_group != l_directory->Connections().end())
        {
            l_gathering.files.reserve(l_group->Partners().size());
            for (const ItemPtr& l_file : l_group->Partners())
                l_gathering.files.push_back(l_file);
        }
        return true;
    }
    m_gatherings.pop_front();
    std::vector<ItemPtr>().swap(l_gathering.directories);
    std::vector<ItemPtr>().swap(l_gathering.files);
    l_gathering.records = nullptr;
    // Packed and kept even when every asker has gone meanwhile: the next asker is answered at once.
    StartPacking(l_packing);
    if (m_gatherings.empty())
        EndGathering();
    return true;
}

bool SharedFoldersManager::GatherStepOrDrop()
{
    const std::shared_ptr<Packing> l_packing = m_gatherings.empty() ? nullptr : m_gatherings.front();
    try
    {
        return GatherStep();
    }
    catch (...)
    {
        DropFailedGathering(l_packing);
        return !m_gatherings.empty();
    }
}

void SharedFoldersManager::DropFailedGathering(const std::shared_ptr<Packing>& i_packing)
{
    const QString l_what = TurnScheduler::DescribeThrown();
    if (!i_packing)
        return;
    // Tried again it would most likely fail the same way, for ever: its askers are let go, as askers whose
    // list could not be packed are, and whoever asks again gets a gathering of his own.
    Log(c_shared, 1,
        QStringLiteral("Gathering the shared file list for %1 user(s) failed (%2); it was dropped")
            .arg(i_packing->waiting.size())
            .arg(l_what));
    const auto l_gathering = std::find(m_gatherings.begin(), m_gatherings.end(), i_packing);
    if (l_gathering != m_gatherings.end())
        m_gatherings.erase(l_gathering);
    const auto l_entry = m_packings.find(i_packing->key);
    if (l_entry != m_packings.end() && l_entry->second == i_packing)
        m_packings.erase(l_entry);
    if (m_gatherings.empty())
        EndGathering();
}

void SharedFoldersManager::RestartGathering()
{
    const std::shared_ptr<Packing> l_packing = m_gatherings.front();
    m_gatherings.pop_front();
    const auto l_entry = m_packings.find(l_packing->key);
    if (l_entry != m_packings.end() && l_entry->second == l_packing)
        m_packings.erase(l_entry);
    for (const QString& l_user : l_packing->waiting)
        QueueShareListRequest(l_user);
    if (m_gatherings.empty())
        EndGathering();
}

void SharedFoldersManager::EndGathering()
{
    m_gatherTask.Cancel();
    // Analyses that came back while the list was gathered; a scan under way keeps them until it ends.
    if (!IsScanning())
        StoreDeferredMP3Results();
}

void SharedFoldersManager::StartPacking(const std::shared_ptr<Packing>& i_packing)
{
    std::shared_ptr<FileInfoMap> lp_share = std::move(i_packing->share);
    auto lp_table = std::make_shared<AttributeTranslationTable>();
    m_packingRunner(
        [this, i_packing, lp_share, lp_table]
        {
            const QByteArray l_message = PackShareList(*lp_share, *lp_table);
            QMetaObject::invokeMethod(
                this, [this, i_packing, l_message] { FinishPacking(i_packing, l_message); },
                Qt::QueuedConnection);
        });
}

void SharedFoldersManager::WaitForPackings()
{
    while (GatherStepOrDrop())
    {
    }
    m_packingPool.waitForDone();
    QCoreApplication::sendPostedEvents(this);
}

void SharedFoldersManager::FinishPacking(const std::shared_ptr<Packing>& i_packing, const QByteArray& i_message)
{
    const auto l_entry = m_packings.find(i_packing->key);
    if (l_entry != m_packings.end() && l_entry->second == i_packing)
        m_packings.erase(l_entry);
    if (i_message.isEmpty())
    {
        for (const QString& l_user : i_packing->waiting)
            Log(c_shared, 1, QStringLiteral("Could not pack the shared file list for user %1").arg(l_user));
        return;
    }
    // One stream for every asker: a copy queued for an asker without a connection shares its bytes, so a
    // thousand askers who went away hold one list between them, not a thousand.
    MemStream l_message;
    if (!l_message.WriteBuffer(i_message.constData(), static_cast<unsigned long>(i_message.size())))
        return;
    if (i_packing->generation == m_shareGeneration)
    {
        if (m_shareLists.size() >= Limits::keptShareLists)
            m_shareLists.clear();
        m_shareLists[i_packing->key] = l_message;
    }
    // Whoever asked gets the list as it was when it was gathered, as any message reaches a user: an asker
    // whose connection closed meanwhile has it queued until one stands again, or until it expires. Queued
    // so, it asks the server for a connection, and takes a place among the answers that wait for one as a
    // search answer does: askers who leave at once must not cost requests outside that budget. Without a peer
    // network nothing asks for a connection.
    SearchAnswerBudget& l_budget = SearchAnswerBudget::Of(this);
    for (const QString& l_user : i_packing->waiting)
    {
        if (MessagingLinksInstalled() && l_budget.Judge(l_user) != SearchAnswerBudget::Verdict::Answer)
        {
            if (l_budget.MayLogDrop())
                Log(c_shared, 1,
                    QStringLiteral("Too many answers waiting for their users, dropping the shared file list "
                                   "for user %1")
                        .arg(l_user));
            continue;
        }
        if (MessagingLinksInstalled())
            l_budget.Answered(l_user);
        SendReply(l_user, l_message);
    }
}

void SharedFoldersManager::OnFilesInFoldersRequested(QString i_user, quint32 i_req, QString i_folder)
{
    // A key stops at its first NUL: a folder name carrying one would otherwise match the directory named by
    // the part before it.
    if (i_folder.contains(QChar(0)))
        return;
    QString l_local = i_folder;
    l_local.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Only an indexed directory is ever answered, found by its exact bytes; the request never reaches the
    // file system.
    const ItemPtr l_directory = sharingTypes.sharedFileFolder->HasItem(Value(l_local));
    if (l_directory.IsNull())
        return;
    const ItemSet l_visible = GetUserSharedFolders(i_user);
    bool l_seen = false;
    for (const ItemPtr& l_folder : l_directory.GetItems("shared_folder"))
        l_seen = l_seen || l_visible.count(l_folder) != 0;
    if (!l_seen)
        return;
    SharedFolderInfo l_files;
    ItemSet l_directoryFiles;
    l_directory.GetItems(sharingTypes.sharedFile, l_directoryFiles);
    for (const ItemPtr& l_file : l_directoryFiles)
    {
        FileInfo l_record;
        l_record.m_name = PartnerOf(l_file, sharingTypes.sharedFileName).AsStdString();
        l_record.m_size = PartnerOf(l_file, sharingTypes.sharedFileSize).AsInt64();
        l_files.m_files.insert(l_record);
    }
    MemStream l_message;
    if (!BuildFolderContentsMessage(i_req, i_folder, l_files, l_message))
    {
        Log(c_shared, 1, QStringLiteral("Could not pack the contents of a folder for user %1").arg(i_user));
        return;
    }
    SendReply(i_user, l_message);
}
