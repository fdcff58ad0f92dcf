// Where downloads live on disk and how they get there: the incomplete-file and finished-file paths below the
// download folder, the file connection that starts a download's worker, its reports, and completion (the
// move under "complete", the tidying of "downloading" and the lasting record).
#include "transfers/TransferQueueManager.h"

#include "store/Clock.h"
#include "store/Data.h"
#include "store/GeneralFunctions.h"
#include "store/Limits.h"
#include "store/Settings.h"
#include "store/TypeHandles.h"
#include "transfers/DownloadEntryLookup.h"
#include "transfers/DownloadThread.h"
#include "transfers/FolderLooks.h"
#include "transfers/NumberedNames.h"
#include "transfers/TransferTypes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>

namespace
{

const QString c_category = QStringLiteral("Transfer Queue");

QString Local(QString i_backslashForm)
{
    return i_backslashForm.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

bool IsFinished(const ItemPtr& i_entry)
{
    return TransferQueueManager::StatusOf(i_entry) == QLatin1String("complete");
}

// A file system keeps a folder's last change to a coarse step (up to two seconds on some): a change this
// recent may be followed by another that leaves the same time, so only an older one is trusted to tell that
// nothing below the folder went since.
constexpr qint64 c_settledFolderMs = 3000;

size_t DownloadsOf(const ItemPtr& i_folder)
{
    const ConnectionTable& l_connections = i_folder->Connections();
    const auto l_group = l_connections.find(transferTypes.downloadEntry);
    return l_group == l_connections.end() ? 0 : l_group->Partners().size();
}

qint64 SettledStamp(const QString& i_folder)
{
    const QFileInfo l_info(i_folder);
    if (!l_info.isDir())
        return NumberedNames::c_unknownStamp;
    // File times are the system's own, not the program's clock.
    const qint64 l_changed = l_info.lastModified().toMSecsSinceEpoch();
    if (QDateTime::currentMSecsSinceEpoch() - l_changed < c_settledFolderMs)
        return NumberedNames::c_unknownStamp;
    return l_changed;
}

} // namespace

void TransferQueueManager::LogTransfer(int i_level, const QString& i_message, const ItemPtr& i_user)
{
    Log(c_category, i_level, i_message, i_user);
}

QString TransferQueueManager::DownloadFolder()
{
    const QString l_folder = GetSetting("download_folder");
    return l_folder.isEmpty() ? DefaultDownloadFolder() : l_folder;
}

QString TransferQueueManager::MappedComponent(const QString& i_component, bool i_isName)
{
    QString l_mapped = i_component;
    for (QChar& l_char : l_mapped)
        if (l_char.unicode() < 0x20 || l_char.unicode() == 0x7F ||
            (i_isName && (l_char == QLatin1Char('/') || l_char == QLatin1Char('\\'))))
            l_char = QLatin1Char('_');
    if (l_mapped.isEmpty() || l_mapped == QLatin1String(".") || l_mapped == QLatin1String(".."))
        l_mapped = QStringLiteral("_");
    // The program's one safe-name rule still has the last word (length, and anything it adds later).
    return SafeFileNameComponent(l_mapped);
}

QStringList TransferQueueManager::RelativeComponents(const ItemPtr& i_entry)
{
    // Components are split at both separators; empty ones (runs of separators) are not components.
    QStringList l_components;
    std::string l_part;
    const std::string l_folder = PartnerOf(i_entry, transferTypes.remoteFolder).AsStdString();
    for (size_t l_index = 0; l_index <= l_folder.size(); ++l_index)
    {
        if (l_index == l_folder.size() || l_folder[l_index] == '\\' || l_folder[l_index] == '/')
        {
            if (!l_part.empty())
                l_components << MappedComponent(ToQString(l_part), false);
            l_part.clear();
        }
        else
            l_part += l_folder[l_index];
    }
    if (l_components.isEmpty())
        return l_components;
    // A damaged file may hold any level: it never reaches above the remote folder's first component.
    const long long l_level =
        std::clamp<long long>(PartnerOf(i_entry, transferTypes.subfolderSaveLevel).AsInt64(), 0,
                              l_components.size() - 1);
    return l_components.mid(l_components.size() - 1 - int(l_level));
}

std::string TransferQueueManager::RemotePath(const ItemPtr& i_entry)
{
    return PartnerOf(i_entry, transferTypes.remoteFolder).AsStdString() + '\\' +
           PartnerOf(i_entry, transferTypes.fileName).AsStdString();
}

QString TransferQueueManager::GetDownloadRelativeDownloadFolder(ItemPtr i_entry)
{
    return RelativeComponents(i_entry).join(QLatin1Char('\\'));
}

QString TransferQueueManager::BackslashDownloadFolder()
{
    QString l_base = DownloadFolder();
    l_base.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return l_base;
}

QString TransferQueueManager::PlaceOf(const QString& i_base, bool i_complete, const QString& i_relative)
{
    const QString l_below = i_relative.isEmpty() ? QString() : QLatin1Char('\\') + i_relative;
    return i_base + (i_complete ? QStringLiteral("\\complete") : QStringLiteral("\\downloading")) + l_below;
}

TransferQueueManager::DownloadFolders TransferQueueManager::TargetFolders(const ItemPtr& i_entry)
{
    ++m_targetFolderBuilds;
    const QStringList l_components = RelativeComponents(i_entry);
    DownloadFolders l_folders;
    l_folders.relative = l_components.join(QLatin1Char('\\'));
    l_folders.levels = int(l_components.size());
    const QString l_base = BackslashDownloadFolder();
    l_folders.complete = PlaceOf(l_base, true, l_folders.relative);
    l_folders.incomplete = PlaceOf(l_base, false, l_folders.relative);
    return l_folders;
}

QString TransferQueueManager::GetDownloadTargetFolder(ItemPtr i_entry, bool i_complete)
{
    ++m_targetFolderBuilds;
    return PlaceOf(BackslashDownloadFolder(), i_complete, GetDownloadRelativeDownloadFolder(i_entry));
}

void TransferQueueManager::DeclareDownloadFileTypes(DataSaver* ip_saver)
{
    d.NewType("download_local_name", 2, false, true);
    d.NewType("complete_download_remote_path", 2, false, true);
    d.GetType("download_entry")->RelateToType(d.GetType("download_local_name"), 1, 0, false);
    d.GetType("complete_download")->RelateToType(d.GetType("complete_download_remote_path"), 1, 0, false);
    if (ip_saver)
    {
        ip_saver->AddSavedByConnectionType("download_local_name", "download_entry");
        ip_saver->AddSavedByConnectionType("complete_download_remote_path", "complete_download");
    }
}

QString TransferQueueManager::LocalFileName(const ItemPtr& i_entry)
{
    // A download whose name is still to claim is not read under the name it may not keep.
    if (m_loadClaims.IsWaiting(i_entry.Get()))
        ClaimWaitingUpTo(i_entry, QString());
    // A saved name passes the mapping again: a damaged state file must not name a place outside.
    const ItemPtr l_claimed = PartnerOf(i_entry, transferTypes.downloadLocalName);
    return MappedComponent(
        l_claimed.IsNotNull() ? l_claimed.AsString() : PartnerOf(i_entry, transferTypes.fileName).AsString(), true);
}

QString TransferQueueManager::GetDownloadTargetPath(ItemPtr i_entry, bool i_complete)
{
    return GetDownloadTargetFolder(i_entry, i_complete) + QLatin1Char('\\') + LocalFileName(i_entry);
}

bool TransferQueueManager::IsNameClaimed(const ItemPtr& i_entry, const QString& i_relative,
                                         const QString& i_name)
{
    // Only the entries of that folder and name: one name held in thousands of folders ("cover.jpg") costs
    // a search no more than a name held once.
    const auto l_holders = m_nameHolders.constFind(HolderKey(i_relative, i_name));
    if (l_holders == m_nameHolders.constEnd())
        return false;
    for (const ItemPtr& l_other : *l_holders)
    {
        ++m_nameHoldersVisited;
        if (l_other != i_entry && !IsFinished(l_other))
            return true;
    }
    return false;
}

QString TransferQueueManager::HolderKey(const QString& i_relative, const QString& i_name)
{
    return i_relative + QChar(0) + i_name;
}

void TransferQueueManager::IndexLocalName(const ItemPtr& i_entry, const ItemPtr& i_name)
{
    // Every holder's name on disk is the same: the one it was given, mapped.
    const QString l_key =
        HolderKey(GetDownloadRelativeDownloadFolder(i_entry), MappedComponent(i_name.AsString(), true));
    const auto l_old = m_nameHolderKeys.constFind(i_entry.Get());
    if (l_old != m_nameHolderKeys.constEnd())
    {
        if (*l_old == l_key)
            return;
        UnindexLocalName(i_entry.Get());
    }
    m_nameHolders[l_key].push_back(i_entry);
    m_nameHolderKeys.insert(i_entry.Get(), l_key);
}

void TransferQueueManager::UnindexLocalName(const Item* ip_entry)
{
    const auto l_key = m_nameHolderKeys.find(ip_entry);
    if (l_key == m_nameHolderKeys.end())
        return;
    const auto l_holders = m_nameHolders.find(*l_key);
    if (l_holders != m_nameHolders.end())
    {
        std::vector<ItemPtr>& l_list = *l_holders;
        l_list.erase(std::remove_if(l_list.begin(), l_list.end(),
                                    [&](const ItemPtr& i_held) { return i_held.Get() == ip_entry; }),
                     l_list.end());
        if (l_list.empty())
            m_nameHolders.erase(l_holders);
    }
    m_nameHolderKeys.erase(l_key);
}

void TransferQueueManager::OnLocalNameConnected(ConnectionInfo& i_info)
{
    IndexLocalName(i_info.first, i_info.second);
}

void TransferQueueManager::OnLocalNameDisconnected(ConnectionInfo& i_info)
{
    // A new name replaces the old one at its connection; the index follows whatever the entry holds now.
    const ItemPtr l_now = PartnerOf(i_info.first, transferTypes.downloadLocalName);
    if (l_now.IsNotNull() && l_now != i_info.second)
        IndexLocalName(i_info.first, l_now);
    else
        UnindexLocalName(i_info.first.Get());
}

void TransferQueueManager::OnDownloadEntryRemoved(ItemPtr i_entry)
{
    UnindexLocalName(i_entry.Get());
    m_requeues.Forget(i_entry.Get());
    m_placeAsks.Forget(i_entry.Get());
    m_loadClaims.Forget(i_entry.Get());
    // Announced while the entry still holds its folder and status.
    const ItemPtr l_folder = PartnerOf(i_entry, transferTypes.remoteFolder);
    if (l_folder.IsNotNull() && DownloadsOf(l_folder) <= 1)
        // The folder's item may go with the next collection and its address serve another.
        m_finishedInFolder.erase(l_folder.Get());
    else if (IsFinished(i_entry))
        NoteFinished(i_entry, -1);
}

void TransferQueueManager::IndexLocalNames()
{
    // A load connects names before the folders their keys are made of: they are indexed once it is done.
    m_nameHolders.clear();
    m_nameHolderKeys.clear();
    for (const ItemPtr& l_name : transferTypes.downloadLocalName->GetItems())
        for (const ItemPtr& l_entry : l_name.GetItems("download_entry"))
            IndexLocalName(l_entry, l_name);
}

void TransferQueueManager::ClaimIncompleteFile(const ItemPtr& i_entry, bool i_pushed,
                                               const DownloadFolders& i_folders)
{
    if (i_entry.IsNull() || i_entry.IsConnected(transferTypes.downloadLocalName) || IsFinished(i_entry))
        return;
    const QString& l_relative = i_folders.relative;
    if (!m_claimingLoaded && m_loadClaims.IsWaitingIn(l_relative))
    {
        // Saved downloads of the folder still wait for their names, which are theirs before any new one's.
        // A new download the user asked for waits behind them, so that adding one costs no more than the
        // rest; a pushed one is written to at once and so has them claim now.
        if (!i_pushed && !m_loadClaims.IsWaiting(i_entry.Get()))
        {
            m_loadClaims.Add(i_entry, l_relative, ContendingKeys(i_entry));
            return;
        }
        ClaimWaitingUpTo(i_entry, l_relative);
        if (i_entry.IsConnected(transferTypes.downloadLocalName))
            return;
    }
    const QString l_name = MappedComponent(i_entry["file_name"].AsString(), true);
    const QString l_folder = Local(i_folders.incomplete);
    FolderLooks l_onDisk(l_folder, m_diskLooks);
    const auto l_holder = [&](int i_number, const QString& i_candidate)
    {
        if (IsNameClaimed(i_entry, l_relative, i_candidate))
            return NumberedNames::Holder::queue;
        // Bytes under the file's own name resume as they always have for a download the user asked for;
        // under a numbered name, or met by a pushed file, they were written by no entry this client knows.
        if ((i_number > 1 || i_pushed) && l_onDisk.Has(i_candidate))
            return NumberedNames::Holder::diskOnly;
        return NumberedNames::Holder::none;
    };
    // The two tests differ on the first name, so each keeps its own memory of how far names were taken.
    const QString l_kind = i_pushed ? QStringLiteral("downloading, pushed") : QStringLiteral("downloading");
    const QString l_free = m_numberedNames
                               .FirstFree(l_relative, l_kind, l_folder, l_name, Limits::numberedNamesTried,
                                          l_holder, [&l_folder] { return SettledStamp(l_folder); })
                               .second;
    i_entry += transferTypes.downloadLocalName->GetItem(Value(l_free));
}

void TransferQueueManager::ClaimIncompleteFiles()
{
    m_loadClaimTask.Cancel();
    m_loadClaims.Clear();
    std::vector<std::pair<qint64, ItemPtr>> l_entries;
    for (const ItemPtr& l_entry : transferTypes.downloadEntry->GetItems())
        if (!l_entry.IsConnected(transferTypes.downloadLocalName) && !IsFinished(l_entry))
            l_entries.emplace_back(PartnerOf(l_entry, transferTypes.downloadOrder).AsInt64(), l_entry);
    std::sort(l_entries.begin(), l_entries.end(),
              [](const auto& i_a, const auto& i_b) { return i_a.first < i_b.first; });
    // Orders are one to one once loaded, but a file edited by hand may repeat one: such entries go by their
    // remote path and user, worked out for them alone.
    for (auto l_run = l_entries.begin(); l_run != l_entries.end();)
    {
        const auto l_runEnd = std::find_if(l_run, l_entries.end(),
                                           [&](const auto& i_entry) { return i_entry.first != l_run->first; });
        if (l_runEnd - l_run > 1)
        {
            std::vector<std::pair<std::string, ItemPtr>> l_tied;
            for (auto l_at = l_run; l_at != l_runEnd; ++l_at)
                l_tied.emplace_back(RemotePath(l_at->second) + '\0' +
                                        PartnerOf(l_at->second, transferTypes.user).AsStdString(),
                                    l_at->second);
            std::sort(l_tied.begin(), l_tied.end(),
                      [](const auto& i_a, const auto& i_b) { return i_a.first < i_b.first; });
            for (auto l_at = l_run; l_at != l_runEnd; ++l_at)
                l_at->second = l_tied[size_t(l_at - l_run)].second;
        }
        l_run = l_runEnd;
    }
    for (const auto& l_pair : l_entries)
        m_loadClaims.Add(l_pair.second, GetDownloadRelativeDownloadFolder(l_pair.second),
                         ContendingKeys(l_pair.second));
    if (m_loadClaims.IsEmpty())
        return;
    m_loadClaimTask = TurnScheduler::Instance().Start(
        [this](const QDeadlineTimer& i_deadline) { return ClaimWaiting(c_loadClaimsPerStep, i_deadline); });
}

bool TransferQueueManager::ClaimWaiting(size_t i_count, const QDeadlineTimer& i_deadline)
{
    // The claims below must not start the waiting ones over again from inside.
    m_claimingLoaded = true;
    for (size_t l_claimed = 0; l_claimed < i_count && (l_claimed == 0 || !i_deadline.hasExpired()); ++l_claimed)
    {
        const ItemPtr l_entry = m_loadClaims.Take();
        if (l_entry.IsNull())
            break;
        ClaimLoadedOrDrop(l_entry);
    }
    m_claimingLoaded = false;
    return !m_loadClaims.IsEmpty();
}

std::vector<size_t> TransferQueueManager::ContendingKeys(const ItemPtr& i_entry)
{
    return NumberedNames::ContendingKeys(MappedComponent(PartnerOf(i_entry, transferTypes.fileName).AsString(), true),
                                         Limits::numberedNamesTried);
}

void TransferQueueManager::ClaimWaitingUpTo(const ItemPtr& i_entry, const QString& i_folder)
{
    if (m_claimingLoaded || m_loadClaims.IsEmpty())
        return;
    // A download takes the name one pass over the waiting ones in download order gives it, which only those
    // of its folder whose names may contend with its own decide, each after those that may contend with it
    // in turn: they claim first, depth first, and the rest of the folder waits for its turns. However many
    // share the folder, the call claims only the names this one depends on.
    const bool l_waits = m_loadClaims.IsWaiting(i_entry.Get());
    const std::vector<size_t> l_keys = l_waits ? std::vector<size_t>() : ContendingKeys(i_entry);
    m_claimingLoaded = true;
    std::vector<ItemPtr> l_before;
    for (;;)
    {
        const ItemPtr l_next = l_before.empty()
                                   ? (l_waits ? m_loadClaims.FirstContenderBefore(i_entry.Get())
                                              : m_loadClaims.FirstContender(i_folder, l_keys))
                                   : m_loadClaims.FirstContenderBefore(l_before.back().Get());
        if (l_next.IsNotNull())
        {
            l_before.push_back(l_next);
            continue;
        }
        if (l_before.empty())
            break;
        const ItemPtr l_claiming = l_before.back();
        l_before.pop_back();
        // A handler of an earlier claim may have removed it.
        if (m_loadClaims.Forget(l_claiming.Get()))
            ClaimLoadedOrDrop(l_claiming);
    }
    if (m_loadClaims.Forget(i_entry.Get()))
        ClaimLoadedOrDrop(i_entry);
    m_claimingLoaded = false;
}

void TransferQueueManager::ClaimLoadedOrDrop(const ItemPtr& i_entry)
{
    // A claim whose handling failed (a receiver of the new name threw) costs that download's place in line
    // alone: the names claimed before it stay, the claims behind it go on, and the download claims a name
    // again when it is written to.
    try
    {
        ClaimIncompleteFile(i_entry, false, TargetFolders(i_entry));
    }
    catch (...)
    {
        LogTransfer(1,
                    QStringLiteral("Claiming a saved download's name on disk failed (%1); the others go on")
                        .arg(TurnScheduler::DescribeThrown()),
                    PartnerOf(i_entry, transferTypes.user));
    }
}

QString TransferQueueManager::OwnFinishedName(const ItemPtr& i_entry, const DownloadFolders& i_folders)
{
    const ItemPtr l_user = PartnerOf(i_entry, transferTypes.user);
    if (l_user.IsNull())
        return QString();
    const QString& l_folderText = i_folders.complete;
    const QString l_folder = Local(l_folderText);
    const QString l_current = LocalFileName(i_entry);
    QStringList l_names;
    const auto l_consider = [&](const ItemPtr& i_record, const QString& i_name)
    {
        if (!i_record.IsConnected(l_user) ||
            PartnerOf(i_record, transferTypes.completeDownloadFolder).AsString() != l_folderText)
            return;
        if (!l_names.contains(i_name) && QFileInfo(l_folder + QLatin1Char('/') + i_name).isFile())
            l_names << i_name;
    };
    const ItemPtr l_path = transferTypes.completeDownloadRemotePath->HasItem(Value(RemotePath(i_entry)));
    ItemSet l_records;
    l_path.GetItems(transferTypes.completeDownload, l_records);
    for (const ItemPtr& l_record : l_records)
        l_consider(l_record,
                   MappedComponent(PartnerOf(l_record, transferTypes.completeDownloadFilename).AsString(), true));

    // Records from before they named the remote path know only the user, the folder and the file name, which
    // was then the download's own: they count as this entry's when all three match it.
    const QString l_text = PartnerOf(i_entry, transferTypes.fileName).AsString();
    const QString l_own = MappedComponent(l_text, true);
    for (const QString& l_recorded : {l_text, l_own})
    {
        const ItemPtr l_recordedName = transferTypes.completeDownloadFilename->HasItem(Value(l_recorded));
        ItemSet l_named;
        l_recordedName.GetItems(transferTypes.completeDownload, l_named);
        for (const ItemPtr& l_record : l_named)
            if (!l_record.IsConnected(transferTypes.completeDownloadRemotePath))
                l_consider(l_record, l_own);
        if (l_own == l_text)
            break;
    }
    if (l_names.isEmpty())
        return QString();
    if (l_names.contains(l_current))
        return l_current;
    std::sort(l_names.begin(), l_names.end());
    return l_names.first();
}

bool TransferQueueManager::DoesDownloadItemCompleteFilenameExist(ItemPtr i_entry)
{
    // A file of the same name from another user, or left by anyone else, is not this download's.
    return !OwnFinishedName(i_entry, TargetFolders(i_entry)).isEmpty();
}

bool TransferQueueManager::AdoptOwnFinishedFile(const ItemPtr& i_entry)
{
    return AdoptOwnFinishedFile(i_entry, TargetFolders(i_entry));
}

bool TransferQueueManager::AdoptOwnFinishedFile(const ItemPtr& i_entry, const DownloadFolders& i_folders)
{
    const QString l_name = OwnFinishedName(i_entry, i_folders);
    if (l_name.isEmpty())
        return false;
    if (l_name != LocalFileName(i_entry))
        i_entry += transferTypes.downloadLocalName->GetItem(Value(l_name));
    return true;
}

bool TransferQueueManager::HoldsLocalName(const ItemPtr& i_entry)
{
    const QString l_status = StatusOf(i_entry);
    return !l_status.isEmpty() && l_status != QLatin1String("complete") &&
           i_entry.IsConnected("download_local_name");
}

void TransferQueueManager::ReleaseLocalName(const ItemPtr& i_entry)
{
    if (HoldsLocalName(i_entry))
        m_numberedNames.Forget(GetDownloadRelativeDownloadFolder(i_entry));
}

bool TransferQueueManager::IsBelow(const QString& i_path, const QString& i_folder)
{
    const QString l_folder = QDir::cleanPath(QDir::current().absoluteFilePath(i_folder));
    const QString l_path = QDir::cleanPath(QDir::current().absoluteFilePath(i_path));
    return l_path.startsWith(l_folder + QLatin1Char('/'));
}

size_t TransferQueueManager::FinishedInFolder(const ItemPtr& i_folder)
{
    const auto l_known = m_finishedInFolder.find(i_folder.Get());
    if (l_known != m_finishedInFolder.end())
        return l_known->second;
    size_t l_finished = 0;
    for (const ItemPtr& l_entry : i_folder.GetItems("download_entry"))
    {
        ++m_folderEntriesVisited;
        if (IsFinished(l_entry))
            ++l_finished;
    }
    m_finishedInFolder.emplace(i_folder.Get(), l_finished);
    return l_finished;
}

void TransferQueueManager::NoteFinished(const ItemPtr& i_entry, int i_change)
{
    const ItemPtr l_folder = i_entry["remote_folder"];
    const auto l_known = l_folder.IsNull() ? m_finishedInFolder.end() : m_finishedInFolder.find(l_folder.Get());
    if (l_known != m_finishedInFolder.end())
        l_known->second += i_change;
}

void TransferQueueManager::RemoveDownloadDownloadingFolderIfAppropriate(ItemPtr i_entry)
{
    RemoveDownloadingFolderIfAppropriate(i_entry, TargetFolders(i_entry));
}

void TransferQueueManager::RemoveDownloadingFolderIfAppropriate(const ItemPtr& i_entry,
                                                                const DownloadFolders& i_folders)
{
    const ItemPtr l_remoteFolder = i_entry["remote_folder"];
    if (l_remoteFolder.IsNotNull() && FinishedInFolder(l_remoteFolder) < DownloadsOf(l_remoteFolder))
        return;
    // The relative folder's own levels, deepest first, each only when empty; "downloading" itself only when
    // there is no relative folder. Nothing above it, and never the download folder, is touched.
    QString l_path = Local(i_folders.incomplete);
    const int l_levels = qMax(1, i_folders.levels);
    for (int l_step = 0; l_step < l_levels; ++l_step)
    {
        QDir().rmdir(l_path);
        l_path = QFileInfo(l_path).path();
    }
}

ItemPtr TransferQueueManager::EntryOfSender(const char* ip_threadType)
{
    // The address is only compared, never followed: a thread that is gone finds no item.
    const ItemPtr l_thread = d.GetType(ip_threadType)->HasItem(Value(sender()));
    if (l_thread.IsNull())
        return ItemPtr();
    return l_thread[std::string(ip_threadType) == "upload_thread" ? "upload_entry" : "download_entry"];
}

void TransferQueueManager::OnFileConnection(QString i_user, QTcpSocket* ip_socket, uint i_requestID)
{
    const ItemPtr l_user = transferTypes.user->GetItem(Value(i_user));
    LogTransfer(1,
                QStringLiteral("File connection created by user %1 for req %2").arg(i_user).arg(i_requestID),
                l_user);
    const auto l_refuse = [&](const QString& i_why)
    {
        ip_socket->close();
        ip_socket->deleteLater();
        LogTransfer(2, i_why, l_user);
    };
    const ItemPtr l_request = transferTypes.remoteTransferReq->HasItem(Value(i_requestID));
    const ItemPtr l_entry = l_request.IsNull() ? ItemPtr() : d.GetItem(l_user, l_request, "download_entry");
    if (l_entry.IsNull())
        return l_refuse(QStringLiteral("Download not found, aborting"));
    const DownloadFolders l_folders = TargetFolders(l_entry);
    ClaimIncompleteFile(l_entry, false, l_folders);
    // One writer per incomplete file: a second connection for a running or finished download, or for
    // another running download that lands on the same file, is refused. Entries land on one file exactly
    // when they hold one name in one relative folder, which the index of names answers without a walk.
    const QString l_status = StatusOf(l_entry);
    const QString l_name = LocalFileName(l_entry);
    const QString l_folder = Local(l_folders.incomplete);
    const QString l_path = l_folder + QLatin1Char('/') + l_name;
    bool l_taken = l_status == QLatin1String("downloading") || l_status == QLatin1String("complete");
    const auto l_holders = m_nameHolders.constFind(HolderKey(l_folders.relative, l_name));
    if (!l_taken && l_holders != m_nameHolders.constEnd())
        for (const ItemPtr& l_other : *l_holders)
            l_taken = l_taken || (l_other != l_entry && StatusOf(l_other) == QLatin1String("downloading"));
    if (l_taken)
        return l_refuse(QStringLiteral("Download not found, aborting"));

    const qint64 l_size = l_entry["file_size"].AsInt64();
    const QString l_downloading = DownloadFolder() + QStringLiteral("/downloading");
    const qint64 l_existing = QFileInfo(l_path).size();
    if (!IsBelow(l_path, l_downloading) || l_size < 0 || l_existing > l_size)
    {
        SetDownloadEntryStatus(l_entry, QStringLiteral("local error"));
        return l_refuse(QStringLiteral("Could not open file, aborting"));
    }
    QDir().mkpath(l_folder);
    QFile* lp_file = new QFile(l_path);
    if (!lp_file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
    {
        SetDownloadEntryStatus(l_entry, QStringLiteral("local error"));
        delete lp_file;
        return l_refuse(QStringLiteral("Could not open file, aborting"));
    }
    const qint64 l_offset = lp_file->pos();
    const qint64 l_wireOffset = qToLittleEndian(l_offset);
    ip_socket->write(reinterpret_cast<const char*>(&l_wireOffset), 8);
    ip_socket->flush();

    l_entry += transferTypes.downloadSocket->GetItem(Value(ip_socket));
    l_entry += transferTypes.downloadFile->GetItem(Value(lp_file));
    l_entry += transferTypes.writePosition->GetItem(Value(new qint64(l_offset)));
    SetDownloadEntryStatus(l_entry, QStringLiteral("downloading"));
    l_entry += transferTypes.lastReceiptTime->GetItem(Value(new QDateTime(Now())));
    l_entry += transferTypes.bytesPerSecond->GetItem(Value(new int(0)));

    QObject::disconnect(ip_socket, nullptr, nullptr, nullptr);
    auto* lp_thread = new DownloadThread(ip_socket, lp_file, l_size, l_offset, thread());
    ip_socket->setParent(nullptr);
    ip_socket->moveToThread(lp_thread);
    l_entry += transferTypes.downloadThread->GetItem(Value(lp_thread));
    connect(lp_thread, &DownloadThread::DownloadError, this, &TransferQueueManager::OnDownloadError);
    connect(lp_thread, &DownloadThread::DownloadProgress, this, &TransferQueueManager::OnDownloadProgress);
    connect(lp_thread, &DownloadThread::DownloadComplete, this, &TransferQueueManager::OnDownloadComplete);
    lp_thread->start(QThread::InheritPriority);
    LogTransfer(2, QStringLiteral("Downloading"), l_user);
}

void TransferQueueManager::OnDownloadProgress(qint64 i_offset, int i_bytesPerSecond)
{
    const ItemPtr l_entry = EntryOfSender("download_thread");
    if (l_entry.IsNull())
        return;
    if (qint64* lp_position = l_entry["write_position"].AsPtr<qint64>())
        *lp_position = i_offset;
    if (int* lp_speed = l_entry["bytes_per_second"].AsPtr<int>())
        *lp_speed = i_bytesPerSecond;
    if (QDateTime* lp_time = l_entry["last_receipt_time"].AsPtr<QDateTime>())
        *lp_time = Now();
    emit DownloadProgressed(l_entry);
}

void TransferQueueManager::OnDownloadError(QString i_reason)
{
    const ItemPtr l_entry = EntryOfSender("download_thread");
    if (l_entry.IsNull())
        return;
    const ItemPtr l_user = l_entry["user"];
    LogTransfer(1,
                QStringLiteral("Error downloading %1 from %2. %3")
                    .arg(l_entry["file_name"].AsString(), l_user.AsString(), i_reason),
                l_user);
    SetDownloadEntryStatus(l_entry, QStringLiteral("aborted"));
}

void TransferQueueManager::OnDownloadComplete()
{
    const ItemPtr l_entry = EntryOfSender("download_thread");
    if (l_entry.IsNull())
        return;
    l_entry["download_thread"].AsPtr<DownloadThread>()->wait();
    FinishDownload(l_entry, TargetFolders(l_entry));
}

bool TransferQueueManager::FinishDownload(const ItemPtr& i_entry, const DownloadFolders& i_folders)
{
    const ItemPtr l_user = i_entry["user"];
    const QString l_name = LocalFileName(i_entry);
    const QString l_source = Local(i_folders.incomplete) + QLatin1Char('/') + l_name;
    const QString l_targetFolder = Local(i_folders.complete);
    const QString& l_relative = i_folders.relative;
    QDir().mkpath(l_targetFolder);
    // The move never replaces a file: one already there is another download's, or the user's, so this one
    // takes the next free numbered name beside it, never one another unfinished entry will want.
    FolderLooks l_onDisk(l_targetFolder, m_diskLooks);
    const auto l_holder = [&](int i_number, const QString& i_candidate)
    {
        const bool l_claimed = i_number > 1 && IsNameClaimed(i_entry, l_relative, i_candidate);
        if (l_claimed)
            return NumberedNames::Holder::queue;
        if (l_onDisk.Has(i_candidate))
            return NumberedNames::Holder::diskOnly;
        return NumberedNames::Holder::none;
    };
    const QString l_final = m_numberedNames
                                .FirstFree(l_relative, QStringLiteral("complete"), l_targetFolder, l_name,
                                           Limits::numberedNamesTried, l_holder,
                                           [&l_targetFolder] { return SettledStamp(l_targetFolder); })
                                .second;
    const QString l_target = l_targetFolder + QLatin1Char('/') + l_final;
    if (FolderLooks::CurrentDisk().Exists(l_target) || !IsBelow(l_target, DownloadFolder() + QStringLiteral("/complete")) ||
        !QDir().rename(l_source, l_target))
    {
        LogTransfer(1, QStringLiteral("Could not move %1 to %2").arg(l_source, l_target), l_user);
        SetDownloadEntryStatus(i_entry, QStringLiteral("local error"));
        return false;
    }
    if (l_final != l_name)
        i_entry += transferTypes.downloadLocalName->GetItem(Value(l_final));
    SetDownloadEntryStatus(i_entry, QStringLiteral("complete"));
    RemoveDownloadingFolderIfAppropriate(i_entry, i_folders);

    // The record names the file as it lies on disk, and the user and remote path that wrote it, so that
    // a later download is marked complete at once only by its own file.
    const ItemPtr l_folder = transferTypes.completeDownloadFolder->GetItem(Value(i_folders.complete));
    const ItemPtr l_fileName = transferTypes.completeDownloadFilename->GetItem(Value(l_final));
    const ItemPtr l_remotePath =
        transferTypes.completeDownloadRemotePath->GetItem(Value(RemotePath(i_entry)));
    const ItemPtr l_known = FindCompleteRecord(l_user, l_folder, l_fileName);
    if (l_known.IsNotNull())
    {
        l_known += l_remotePath;
        return true;
    }
    const ItemPtr l_record = transferTypes.completeDownload->NewItem();
    if (l_user.IsNotNull())
        l_record += l_user;
    l_record += l_folder;
    l_record += transferTypes.completeDownloadRelativeFolder->GetItem(Value(i_folders.relative));
    l_record += l_fileName;
    l_record += transferTypes.completeDownloadFileSize->GetItem(Value(i_entry["file_size"].AsString()));
    l_record += transferTypes.completeDownloadCompletionTime->GetItem(Value(TimeText(Now())));
    l_record += l_remotePath;
    const ItemPtr l_search = i_entry["search_request_text"];
    if (l_search.IsNotNull())
        l_record += l_search;
    return true;
}
