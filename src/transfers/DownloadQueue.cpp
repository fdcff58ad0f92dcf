// The download queue: entries by their key (user, file name, remote folder), their status with the tear-down
// of a running transfer, the queue requests (peer message 43) and place-in-line requests (51) to the
// uploader, and the half-minute sweep that repeats both while the uploader is online.
#include "transfers/TransferQueueManager.h"

#include "peers/PeerMessages.h"
#include "peers/PeerMessenger.h"
#include "server/Server.h"
#include "store/Clock.h"
#include "store/Data.h"
#include "store/DataSaver.h"
#include "store/GeneralFunctions.h"
#include "store/Item.h"
#include "store/NowText.h"
#include "store/Settings.h"
#include "store/Type.h"
#include "store/TypeHandles.h"
#include "transfers/DownloadEntryLookup.h"
#include "transfers/DownloadThread.h"
#include "transfers/TransferTearDown.h"
#include "transfers/TransferTypes.h"

#include <limits>

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <utility>
#include <vector>

namespace
{

const QString c_category = QStringLiteral("Transfer Queue");

// The entries in ascending `download_order`; an entry without one is left out. Equal numbers (only a damaged
// file holds them) fall back to the path bytes, so the order never depends on where items live in memory.
std::vector<ItemPtr> SortedByOrder(const ItemSet& i_entries)
{
    struct Keyed
    {
        qint64 order;
        std::string path;
        ItemPtr entry;
    };
    std::vector<Keyed> l_keyed;
    l_keyed.reserve(i_entries.size());
    for (const ItemPtr& l_entry : i_entries)
    {
        const ItemPtr l_order = PartnerOf(l_entry, transferTypes.downloadOrder);
        if (l_order.IsNull())
            continue;
        l_keyed.push_back({l_order.AsInt64(), TransferQueueManager::RemotePath(l_entry), l_entry});
    }
    std::sort(l_keyed.begin(), l_keyed.end(),
              [](const Keyed& i_a, const Keyed& i_b)
              { return i_a.order != i_b.order ? i_a.order < i_b.order : i_a.path < i_b.path; });
    std::vector<ItemPtr> l_sorted;
    l_sorted.reserve(l_keyed.size());
    for (const Keyed& l_item : l_keyed)
        l_sorted.push_back(l_item.entry);
    return l_sorted;
}

bool IsActive(const ItemPtr& i_entry)
{
    const ItemPtr l_status = PartnerOf(i_entry, transferTypes.downloadEntryStatus);
    return l_status.IsNotNull() && l_status.IsConnected(transferTypes.isActive);
}

void Stamp(const ItemPtr& i_user, Type* ip_type, const QDateTime& i_when)
{
    if (i_user.IsNotNull())
        i_user += ip_type->GetItem(Value(TimeText(i_when)));
}

QString PathText(const ItemPtr& i_entry)
{
    return PartnerOf(i_entry, transferTypes.remoteFolder).AsString() + QLatin1Char('\\') +
           PartnerOf(i_entry, transferTypes.fileName).AsString();
}

} // namespace

qint64 TransferQueueManager::TakeOrderNumber()
{
    const ItemPtr l_old = GetSettingValue("transfer_order_counter");
    qint64 l_order = GetSetting("transfer_order_counter").toLongLong();
    // Loading keeps the counter far below the top; should it get there all the same, one more would wrap.
    if (l_order >= Limits::transferOrderTop && transferQueueManager)
        l_order = transferQueueManager->RenumberOrders() + 1;
    SetSetting("transfer_order_counter", Value(static_cast<long long>(l_order + 1)));
    // Each number would otherwise leave its value item behind until the next collection, one per queued
    // transfer, which a flood of queue requests turns into thousands.
    if (l_old.IsNotNull() && l_old.IsDisconnectedFromAll())
        l_old.Remove();
    return l_order;
}

void TransferQueueManager::SendQueueRequest(const ItemPtr& i_entry)
{
    const ItemPtr l_user = PartnerOf(i_entry, transferTypes.user);
    if (l_user.IsNull() || !peerMessenger)
        return;
    peerMessenger->QueueDownload(l_user.AsString(), TransferQueueManager::RemotePath(i_entry));
}

namespace
{
quint64 s_downloadEntriesCompared = 0;

const PartnerGroup* DownloadEntriesOf(const ItemPtr& i_key)
{
    const ConnectionTable& l_connections = i_key->Connections();
    const auto l_group = l_connections.find(transferTypes.downloadEntry);
    return l_group == l_connections.end() ? nullptr : &l_group->Partners();
}
} // namespace

ItemPtr FindDownloadEntry(const ItemPtr& i_user, const ItemPtr& i_name, const ItemPtr& i_folder)
{
    if (i_user.IsNull() || i_name.IsNull() || i_folder.IsNull())
        return ItemPtr();
    const ItemPtr l_keys[3] = {i_user, i_name, i_folder};
    const PartnerGroup* lp_fewest = nullptr;
    for (const ItemPtr& l_key : l_keys)
    {
        const PartnerGroup* lp_entries = DownloadEntriesOf(l_key);
        if (!lp_entries || lp_entries->empty())
            return ItemPtr();
        if (!lp_fewest || lp_entries->size() < lp_fewest->size())
            lp_fewest = lp_entries;
    }
    // Only a damaged file holds one key twice; the earliest queued serves then, never the one that happens to
    // live first in memory.
    const auto OrderOf = [](const ItemPtr& i_entry)
    {
        const ItemPtr l_order = PartnerOf(i_entry, transferTypes.downloadOrder);
        return l_order.IsNull() ? std::numeric_limits<qint64>::max() : l_order.AsInt64();
    };
    ItemPtr l_found;
    qint64 l_foundOrder = 0;
    for (const ItemPtr& l_entry : *lp_fewest)
    {
        ++s_downloadEntriesCompared;
        if (!l_entry.IsConnected(i_user) || !l_entry.IsConnected(i_name) || !l_entry.IsConnected(i_folder))
            continue;
        const qint64 l_order = OrderOf(l_entry);
        if (l_found.IsNull() || l_order < l_foundOrder)
        {
            l_found = l_entry;
            l_foundOrder = l_order;
        }
    }
    return l_found;
}

quint64 DownloadEntriesCompared()
{
    return s_downloadEntriesCompared;
}

namespace
{
quint64 s_completeRecordsCompared = 0;
} // namespace

ItemPtr FindCompleteRecord(const ItemPtr& i_user, const ItemPtr& i_folder, const ItemPtr& i_fileName)
{
    if (i_user.IsNull() || i_folder.IsNull() || i_fileName.IsNull())
        return ItemPtr();
    const PartnerGroup* lp_fewest = nullptr;
    for (const ItemPtr& l_key : {i_user, i_folder, i_fileName})
    {
        const ConnectionTable& l_connections = l_key->Connections();
        const auto l_group = l_connections.find(transferTypes.completeDownload);
        if (l_group == l_connections.end() || l_group->Partners().empty())
            return ItemPtr();
        if (!lp_fewest || l_group->Partners().size() < lp_fewest->size())
            lp_fewest = &l_group->Partners();
    }
    for (const ItemPtr& l_record : *lp_fewest)
    {
        ++s_completeRecordsCompared;
        if (l_record.IsConnected(i_user) && l_record.IsConnected(i_folder) && l_record.IsConnected(i_fileName))
            return l_record;
    }
    return ItemPtr();
}

quint64 CompleteRecordsCompared()
{
    return s_completeRecordsCompared;
}

ItemPtr TransferQueueManager::GetDownloadEntry(QString i_user, const std::string& i_fileName,
                                               const std::string& i_remoteFolder)
{
    // Looking up without creating: a key nobody holds leaves nothing behind for the collection.
    const ItemPtr l_user = transferTypes.user->HasItem(Value(i_user));
    const ItemPtr l_name = transferTypes.fileName->HasItem(Value(i_fileName));
    const ItemPtr l_folder = transferTypes.remoteFolder->HasItem(Value(i_remoteFolder));
    if (l_user.IsNull() || l_name.IsNull() || l_folder.IsNull())
        return ItemPtr();
    return FindDownloadEntry(l_user, l_name, l_folder);
}

ItemPtr TransferQueueManager::AddDownload(QString i_user, std::string i_fileName, std::string i_remoteFolder,
                                          qint64 i_size, int i_subfolderSaveLevel, bool i_pushed)
{
    ItemPtr l_entry = GetDownloadEntry(i_user, i_fileName, i_remoteFolder);
    if (l_entry.IsNotNull())
        return l_entry;

    l_entry = transferTypes.downloadEntry->NewItem();
    // The transfers view adds its row on the size, so the key comes first.
    const ItemPtr l_user = l_entry += transferTypes.user->GetItem(Value(i_user));
    l_entry += transferTypes.fileName->GetItem(Value(i_fileName));
    l_entry += transferTypes.remoteFolder->GetItem(Value(i_remoteFolder));
    l_entry += transferTypes.fileSize->GetItem(Value(static_cast<long long>(i_size)));
    l_entry += transferTypes.subfolderSaveLevel->GetItem(Value(i_subfolderSaveLevel));
    l_entry += transferTypes.downloadOrder->GetItem(Value(static_cast<long long>(TakeOrderNumber())));
    if (gp_server)
        gp_server->TrackUser(i_user);
    // Added by the user, or accepted from a peer's push: either way a crash must not orphan its file.
    SetupChanged();

    const DownloadFolders l_folders = TargetFolders(l_entry);
    if (AdoptOwnFinishedFile(l_entry, l_folders))
    {
        SetDownloadEntryStatus(l_entry, QStringLiteral("complete"));
        return l_entry;
    }
    ClaimIncompleteFile(l_entry, i_pushed, l_folders);
    SetDownloadEntryStatus(l_entry, QStringLiteral("queued"));
    if (l_user.IsConnected(transferTypes.isOnline))
        SendQueueRequest(l_entry);
    const QString& l_placeTime = FirstPlaceInLineText();
    const ItemPtr l_placeItem = PartnerOf(l_user, transferTypes.nextPlaceInLineRequestTime);
    if (l_placeItem.IsNull() || l_placeItem.AsString() != l_placeTime)
        l_user += transferTypes.nextPlaceInLineRequestTime->GetItem(Value(l_placeTime));
    return l_entry;
}

const QString& TransferQueueManager::FirstPlaceInLineText()
{
    const qint64 l_ms = NowMs();
    const qint64 l_second = l_ms >= 0 ? l_ms / 1000 : (l_ms - 999) / 1000;
    if (m_placeInLineText.isEmpty() || l_second != m_placeInLineSecond)
    {
        m_placeInLineText = TimeText(Now().addSecs(c_firstPlaceInLineDelaySecs));
        m_placeInLineSecond = l_second;
    }
    return m_placeInLineText;
}

void TransferQueueManager::SetDownloadEntryStatus(ItemPtr i_entry, const QString& i_status)
{
    const bool l_wasActive = IsActive(i_entry);
    const bool l_wasFinished = StatusOf(i_entry) == QLatin1String("complete");
    const bool l_finishes = i_status == QLatin1String("complete");
    if (l_finishes)
        ReleaseLocalName(i_entry);
    const ItemPtr l_status = i_entry += transferTypes.downloadEntryStatus->GetItem(Value(i_status));
    if (l_wasFinished != l_finishes)
        NoteFinished(i_entry, l_finishes ? 1 : -1);
    // The kept text of now: every download of a folder the uploader denies changes its status at once.
    i_entry += transferTypes.lastStatusChangeTime->GetItem(Value(NowTextDate()));
    if (!l_wasActive || l_status.IsConnected(transferTypes.isActive))
        return;
    TearDownTransfer(i_entry, false);
    Stamp(PartnerOf(i_entry, transferTypes.user), transferTypes.lastQueueRequestTime, Now());
}

void TransferQueueManager::TearDownTransfer(const ItemPtr& i_entry, bool i_removing, bool i_final)
{
    EndTransferWorker<DownloadThread>(i_entry, transferTypes.downloadThread, transferTypes.downloadFile,
                                      transferTypes.downloadSocket, i_removing, i_final);
    for (Type* lp_type : {transferTypes.writePosition, transferTypes.lastReceiptTime, transferTypes.bytesPerSecond})
    {
        const ItemPtr l_value = PartnerOf(i_entry, lp_type);
        if (l_value.IsNotNull())
            l_value.Remove();
    }
}

void TransferQueueManager::RemoveDownload(ItemPtr i_entry)
{
    TearDownTransfer(i_entry, true);
    ReleaseLocalName(i_entry);
    // The value items go with the next collection; the uploader is told nothing.
    i_entry.Remove();
    SetupChanged();
}

void TransferQueueManager::RequeueDownload(ItemPtr i_entry)
{
    if (StatusOf(i_entry) == QLatin1String("complete") || IsActive(i_entry))
        return;
    const DownloadFolders l_folders = TargetFolders(i_entry);
    if (AdoptOwnFinishedFile(i_entry, l_folders))
    {
        SetDownloadEntryStatus(i_entry, QStringLiteral("complete"));
        return;
    }
    ClaimIncompleteFile(i_entry, false, l_folders);
    // A copy fetched whole whose move failed earlier is finished from disk, neither fetched again nor left
    // behind under "downloading".
    QString l_path = l_folders.incomplete + QLatin1Char('\\') + LocalFileName(i_entry);
    const QFileInfo l_incomplete(l_path.replace(QLatin1Char('\\'), QLatin1Char('/')));
    if (l_incomplete.isFile() && l_incomplete.size() == PartnerOf(i_entry, transferTypes.fileSize).AsInt64())
    {
        FinishDownload(i_entry, l_folders);
        return;
    }
    SendQueueRequest(i_entry);
    SetDownloadEntryStatus(i_entry, QStringLiteral("queued"));
    Log(c_category, 2, QStringLiteral("Queueing %1").arg(PartnerOf(i_entry, transferTypes.fileName).AsString()),
        PartnerOf(i_entry, transferTypes.user));
}

void TransferQueueManager::RequeueUserDownloads(ItemPtr i_user)
{
    ItemSet l_entries;
    i_user.GetItems(transferTypes.downloadEntry, l_entries);
    if (l_entries.empty())
        return;
    Log(c_category, 1, QStringLiteral("Requeueing downloads from user %1").arg(i_user.AsString()), i_user);
    const std::vector<ItemPtr> l_sorted = SortedByOrder(l_entries);
    // The status is read as each one's turn comes: a download that finished or was denied meanwhile is
    // skipped then.
    for (const ItemPtr& l_entry : l_sorted)
        m_requeues.Add(l_entry);
    if (l_sorted.empty())
        return;
    // Stamped now, not once the last request is out: the sweep must not start the same re-queue again
    // while this one is still going out.
    const QDateTime l_now = Now();
    Stamp(i_user, transferTypes.lastQueueRequestTime, l_now);
    Stamp(i_user, transferTypes.nextPlaceInLineRequestTime, l_now.addSecs(c_requeuePlaceInLineDelaySecs));
    StartPendingRequests();
}

void TransferQueueManager::StartPendingRequests()
{
    if (m_requestTask.IsActive() || !SendPendingRequests(c_requestsInCall, QDeadlineTimer(QDeadlineTimer::Forever)))
        return;
    m_requestTask = TurnScheduler::Instance().Start([this](const QDeadlineTimer& i_deadline)
                                                    { return SendPendingRequests(c_requestsPerStep, i_deadline); });
}

bool TransferQueueManager::SendPendingRequests(size_t i_count, const QDeadlineTimer& i_deadline)
{
    for (size_t l_sent = 0; l_sent < i_count && (l_sent == 0 || !i_deadline.hasExpired()); ++l_sent)
    {
        // Taken out before it is sent: a request whose handling throws costs that download's request alone,
        // and the rest go on in this step rather than wait for the next sweep to start the task again.
        ItemPtr l_entry = m_requeues.Take();
        const bool l_requeue = l_entry.IsNotNull();
        if (!l_requeue)
            l_entry = m_placeAsks.Take();
        if (l_entry.IsNull())
            return false;
        try
        {
            const QString l_status = StatusOf(l_entry);
            if (l_requeue && l_status != QLatin1String("complete") && l_status != QLatin1String("denied"))
                RequeueDownload(l_entry);
            // Asked for while queued; one that started, finished or was denied since has no place to ask for.
            else if (!l_requeue && l_status == QLatin1String("queued"))
                RequestDownloadPlaceInLine(l_entry);
        }
        catch (...)
        {
            Log(c_category, 1,
                QStringLiteral("Sending a download's request failed (%1); the others go on")
                    .arg(TurnScheduler::DescribeThrown()),
                PartnerOf(l_entry, transferTypes.user));
        }
    }
    return !m_requeues.IsEmpty() || !m_placeAsks.IsEmpty();
}

void TransferQueueManager::QueueDownloadIfUserOnline(ItemPtr i_entry)
{
    const QString l_path = PathText(i_entry);
    const QString l_status = StatusOf(i_entry);
    const ItemPtr l_user = PartnerOf(i_entry, transferTypes.user);
    // A finished file is never asked for again, whatever the uploader reports.
    if (l_status == QLatin1String("local error") || l_status == QLatin1String("complete"))
    {
        Log(c_category, 1, QStringLiteral("Download status %1, not re-queueing %2").arg(l_status, l_path),
            l_user);
        return;
    }
    if (l_user.IsNotNull() && l_user.IsConnected(transferTypes.isOnline))
    {
        Log(c_category, 1,
            QStringLiteral("User %1 appears to still be online, re-queueing %2")
                .arg(l_user.AsString(), l_path),
            l_user);
        SendQueueRequest(i_entry);
        return;
    }
    Log(c_category, 1, QStringLiteral("User %1 offline, not re-queueing %2").arg(l_user.AsString(), l_path),
        l_user);
}

void TransferQueueManager::OnUserOnline(ItemPtr i_user)
{
    Log(c_category, 1, QStringLiteral("User %1 went online").arg(i_user.AsString()), i_user);
    RequeueUserDownloads(i_user);
    StartNewUploads();
}

int TransferQueueManager::ActiveDownloadCount() const
{
    const ItemPtr l_downloading = transferTypes.downloadEntryStatus->GetItem("downloading");
    return int(l_downloading.CountItems(transferTypes.downloadEntry));
}

bool TransferQueueManager::IsActivelyDownloadingFromUser(QString i_user) const
{
    return IsActivelyDownloadingFromUser(transferTypes.user->HasItem(Value(i_user)));
}

bool TransferQueueManager::IsActivelyDownloadingFromUser(ItemPtr i_user) const
{
    if (i_user.IsNull())
        return false;
    ItemSet l_entries;
    i_user.GetItems(transferTypes.downloadEntry, l_entries);
    for (const ItemPtr& l_entry : l_entries)
        if (IsActive(l_entry))
            return true;
    return false;
}

void TransferQueueManager::RequestDownloadPlaceInLine(ItemPtr i_entry)
{
    const ItemPtr l_user = PartnerOf(i_entry, transferTypes.user);
    if (l_user.IsNull() || !peerMessenger)
        return;
    // Unlike the queue request, this path is text: bytes that are not UTF-8 go out decoded and re-encoded.
    MemStream l_message = BuildUploadPlaceInLineRequest(PathText(i_entry).toUtf8().toStdString());
    Log(c_category, 1,
        QStringLiteral("Requesting place in line for download of %1 from %2")
            .arg(PartnerOf(i_entry, transferTypes.fileName).AsString(), l_user.AsString()),
        l_user);
    peerMessenger->SendMessage(l_user.AsString(), l_message);
}

void TransferQueueManager::EveryHalfMinute()
{
    const QDateTime l_now = Now();
    SweepUploads(l_now);
    const ItemPtr l_queued = transferTypes.downloadEntryStatus->HasItem("queued");
    if (l_queued.IsNull())
        return;

    // Users by name, so the requests of one sweep leave in the same order every run.
    std::vector<std::pair<std::string, ItemPtr>> l_users;
    for (const ItemPtr& l_entry : l_queued.GetItems("download_entry"))
    {
        const ItemPtr l_user = PartnerOf(l_entry, transferTypes.user);
        if (l_user.IsNotNull() && l_user.IsConnected(transferTypes.isOnline))
            l_users.emplace_back(l_user.AsStdString(), l_user);
    }
    std::sort(l_users.begin(), l_users.end());
    l_users.erase(std::unique(l_users.begin(), l_users.end()), l_users.end());

    for (const auto& l_pair : l_users)
    {
        const ItemPtr& l_user = l_pair.second;
        if (IsActivelyDownloadingFromUser(l_user))
            continue;
        const QDateTime l_last =
            FromTimeText(PartnerOf(l_user, transferTypes.lastQueueRequestTime).AsStdString());
        if (!l_last.isValid() || l_last.msecsTo(l_now) >= c_queueRequestIntervalMs)
            RequeueUserDownloads(l_user);
    }

    for (const auto& l_pair : l_users)
    {
        const ItemPtr& l_user = l_pair.second;
        if (IsActivelyDownloadingFromUser(l_user))
            continue;
        const QDateTime l_next =
            FromTimeText(PartnerOf(l_user, transferTypes.nextPlaceInLineRequestTime).AsStdString());
        if (l_next.isValid() && l_now < l_next)
            continue;
        ItemSet l_entries;
        l_user.GetItems(transferTypes.downloadEntry, l_entries);
        const ItemSet l_waiting = l_entries.Connected(l_queued);
        for (const ItemPtr& l_entry : SortedByOrder(l_waiting))
            m_placeAsks.Add(l_entry);
        Stamp(l_user, transferTypes.nextPlaceInLineRequestTime, l_now.addSecs(c_placeInLineIntervalSecs));
    }
    StartPendingRequests();
}
