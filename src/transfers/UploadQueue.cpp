// The upload queue: other users' queue requests and this user's offers become upload entries, kept in group,
// privilege and arrival order and started while slots are free; the transfer request and its answer, the
// status changes with their tear-down and the upload-failed notice, and the upload speed limit's settings.
#include "transfers/TransferQueueManager.h"

#include "peers/PeerMessages.h"
#include "peers/PeerMessenger.h"
#include "server/Server.h"
#include "sharing/SearchAnswerBudget.h"
#include "sharing/SharedFoldersManager.h"
#include "store/Clock.h"
#include "store/Data.h"
#include "store/GeneralFunctions.h"
#include "store/Limits.h"
#include "store/MemStream.h"
#include "store/Settings.h"
#include "transfers/TransferTearDown.h"
#include "transfers/TransferTypes.h"
#include "transfers/UploadThread.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <set>
#include <vector>

namespace
{

const QString c_category = QStringLiteral("Transfer Queue");

bool IsActiveUpload(const ItemPtr& i_entry)
{
    const ItemPtr l_status = PartnerOf(i_entry, transferTypes.uploadEntryStatus);
    return l_status.IsNotNull() && l_status.IsConnected(transferTypes.isActive);
}

QString UploadStatusOf(const ItemPtr& i_entry)
{
    return PartnerOf(i_entry, transferTypes.uploadEntryStatus).AsString();
}

ItemSet EntriesInStatus(const char* ip_word)
{
    const ItemPtr l_status = transferTypes.uploadEntryStatus->HasItem(ip_word);
    ItemSet l_entries;
    l_status.GetItems(transferTypes.uploadEntry, l_entries);
    return l_entries;
}

// Ascending by `effective_upload_order`; entries without one are left out. Ties fall back to the arrival
// number and the user and path, so the order never depends on where items live in memory.
std::vector<ItemPtr> ByEffectiveOrder(const UploadOrderIndex& i_order, const ItemSet& i_entries)
{
    std::vector<std::pair<long long, ItemPtr>> l_numbered;
    for (const ItemPtr& l_entry : i_entries)
    {
        long long l_number = 0;
        if (i_order.NumberOf(l_entry, l_number))
            l_numbered.emplace_back(l_number, l_entry);
    }
    std::sort(l_numbered.begin(), l_numbered.end(),
              [](const std::pair<long long, ItemPtr>& i_a, const std::pair<long long, ItemPtr>& i_b)
              {
                  if (i_a.first != i_b.first)
                      return i_a.first < i_b.first;
                  const long long l_oa = PartnerOf(i_a.second, transferTypes.uploadOrder).AsInt64();
                  const long long l_ob = PartnerOf(i_b.second, transferTypes.uploadOrder).AsInt64();
                  if (l_oa != l_ob)
                      return l_oa < l_ob;
                  const auto l_key = [](const ItemPtr& i_entry)
                  {
                      return std::make_pair(PartnerOf(i_entry, transferTypes.user).AsStdString(),
                                            PartnerOf(i_entry, transferTypes.filenameAsRequested).AsStdString());
                  };
                  return l_key(i_a.second) < l_key(i_b.second);
              });
    std::vector<ItemPtr> l_sorted;
    l_sorted.reserve(l_numbered.size());
    for (const auto& l_entry : l_numbered)
        l_sorted.push_back(l_entry.second);
    return l_sorted;
}

void SetNumber(const ItemPtr& i_entry, Type* ip_type, long long i_number)
{
    i_entry += ip_type->GetItem(Value(i_number));
}

// A requested path as the queue compares it when it finds the shared file: either separator, any letter case.
std::string PathKey(const QString& i_path)
{
    QString l_path = i_path;
    l_path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return Value(GetAbsoluteFileName(l_path)).Bytes();
}

QString DiskPath(const ItemPtr& i_file)
{
    QString l_path =
        i_file["shared_file_folder"].AsString() + QLatin1Char('/') + i_file["shared_file_name"].AsString();
    return l_path.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

} // namespace

// ---- requests and offers ----------------------------------------------------------------------------------

ItemPtr TransferQueueManager::UsableSharedFile(const QString& i_user, const QString& i_path)
{
    if (!sharedFoldersManager)
        return ItemPtr();
    QString l_path = i_path;
    l_path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const ItemPtr l_file = sharedFoldersManager->GetSharedFileItem(l_path);
    if (l_file.IsNull() || !sharedFoldersManager->IsFileSharedWithUser(l_file, i_user))
        return ItemPtr();
    return l_file;
}

bool TransferQueueManager::IsStillShared(const ItemPtr& i_entry)
{
    const ItemPtr l_file = i_entry["shared_file"];
    const ItemPtr l_user = i_entry["user"];
    if (l_file.IsNull() || l_user.IsNull() || !sharedFoldersManager)
        return false;
    // The entry's item may have been replaced by a rescan: the index decides.
    const ItemPtr l_current =
        UsableSharedFile(l_user.AsString(), i_entry["filename_as_requested"].AsString());
    return l_current.IsNotNull() && l_current == l_file;
}

void TransferQueueManager::OnQueueUploadRequested(QString i_user, QString i_file)
{
    const ItemPtr l_user = transferTypes.user->GetItem(Value(i_user));
    Log(c_category, 1, QStringLiteral("Queue upload requested by %1 for file %2").arg(i_user, i_file),
        l_user);
    const ItemPtr l_file = UsableSharedFile(i_user, i_file);
    if (l_file.IsNull())
    {
        Log(c_category, 2, QStringLiteral("Denied, file not shared"), l_user);
        if (peerMessenger)
            peerMessenger->DenyUpload(i_user, i_file, QStringLiteral("File not shared."));
        return;
    }
    const ItemPtr l_existing = d.GetItem(l_user, l_file, "upload_entry");
    if (l_existing.IsNotNull())
    {
        RequeueExistingUpload(l_existing);
        return;
    }
    // The index keeps each user's count: gathering the user's entries on every request cost a user queueing
    // to the limit work that grew with the square of the requests.
    const int l_count = int(mp_uploadOrder->QueuedCountOf(l_user));
    if (l_count >= GetSettingInt("max_queued_uploads_per_user"))
    {
        Log(c_category, 2, QStringLiteral("Denied, too many files already queued by user"), l_user);
        if (peerMessenger)
            peerMessenger->DenyUpload(i_user, i_file, QStringLiteral("Too many files"));
        return;
    }
    if (QueuedUploadCount() >= Limits::uploadQueueTotal && !MakeRoomForUpload(l_user))
    {
        m_turnedAway.Add(i_user, i_file, PathKey(i_file));
        return;
    }
    NewUploadEntry(l_user, l_file, i_file);
    StartEmptyShareCheck(l_user);
    StartNewUploads();
}

bool TransferQueueManager::MakeRoomForUpload(const ItemPtr& i_user)
{
    size_t l_largest = 0;
    UploadOrderIndex::Standing l_lowest;
    const ItemPtr l_newest = mp_uploadOrder->NextToGiveWay(l_largest, l_lowest);
    ++m_uploadEntriesVisited;
    // The lowest in the queue order gives way first: a user of a higher group or a privileged one takes the
    // place of a stranger whatever they hold; among equals, the one who holds the most gives way.
    const UploadOrderIndex::Standing l_requester = UploadOrderIndex::StandingOf(i_user);
    const bool l_outranks = l_lowest < l_requester;
    const bool l_holdsLess =
        l_lowest == l_requester && l_largest > mp_uploadOrder->QueuedCountOf(i_user);
    if (l_newest.IsNotNull() && (l_outranks || l_holdsLess))
    {
        const ItemPtr l_holder = l_newest["user"];
        Log(c_category, 2,
            QStringLiteral(
                "The upload queue holds %1 queued uploads: dropped the newest of the %2 queued by %3, "
                "%4, to make room for %5")
                .arg(QueuedUploadCount())
                .arg(l_largest)
                .arg(l_holder.AsString(), l_newest["filename_as_requested"].AsString(), i_user.AsString()),
            l_holder);
        // Dropped without a word: a denial would leave the download refused for good on the other side,
        // while a download that is not answered is asked for again later.
        const QString l_path = l_newest["filename_as_requested"].AsString();
        m_turnedAway.Add(l_holder.AsString(), l_path, PathKey(l_path));
        RemoveUpload(l_newest);
        return true;
    }
    // The requester stands lowest and holds as many as anyone of its standing already, so its own new
    // request is the one that gives way.
    const QDateTime l_now = Now();
    if (!m_queueFullLogged.isValid() || m_queueFullLogged.msecsTo(l_now) >= 1000 || l_now < m_queueFullLogged)
    {
        Log(c_category, 2,
            QStringLiteral("Not queued, the upload queue holds %1 queued uploads and %2 %3")
                .arg(QueuedUploadCount())
                .arg(i_user.AsString(),
                     l_requester < l_lowest ? QStringLiteral("stands behind all of their holders")
                                            : QStringLiteral("holds as many of them as anyone")),
            i_user);
        m_queueFullLogged = l_now;
    }
    return false;
}

void TransferQueueManager::AddUpload(QString i_user, QString i_path)
{
    const ItemPtr l_user = transferTypes.user->GetItem(Value(i_user));
    Log(c_category, 1, QStringLiteral("Initiating upload to %1 of file %2").arg(i_user, i_path), l_user);
    const ItemPtr l_file = UsableSharedFile(i_user, i_path);
    if (l_file.IsNull())
    {
        Log(c_category, 2,
            QStringLiteral(
                "Can't upload, file is either not shared or not shared with that particular user."),
            l_user);
        return;
    }
    if (peerMessenger)
        peerMessenger->QueueUpload(i_user, i_path, l_file["shared_file_size"].AsInt64());
    const ItemPtr l_existing = d.GetItem(l_user, l_file, "upload_entry");
    if (l_existing.IsNotNull())
    {
        RequeueExistingUpload(l_existing);
        return;
    }
    NewUploadEntry(l_user, l_file, i_path);
    StartNewUploads();
}

void TransferQueueManager::RequeueExistingUpload(const ItemPtr& i_entry)
{
    const QString l_status = UploadStatusOf(i_entry);
    if (l_status == QLatin1String("queued") || IsActiveUpload(i_entry))
    {
        Log(c_category, 2, QStringLiteral("Already queued"), i_entry["user"]);
        return;
    }
    Log(c_category, 2, QStringLiteral("%1, re-queueing").arg(l_status), i_entry["user"]);
    SetUploadEntryStatus(i_entry, QStringLiteral("queued"));
    StartNewUploads();
}

ItemPtr TransferQueueManager::NewUploadEntry(const ItemPtr& i_user, const ItemPtr& i_file,
                                             const QString& i_path)
{
    const ItemPtr l_entry = transferTypes.uploadEntry->NewItem();
    l_entry += i_user;
    l_entry += i_file;
    l_entry += transferTypes.filenameAsRequested->GetItem(Value(i_path));
    SetUploadEntryStatus(l_entry, QStringLiteral("queued"));
    // Queued now, however it came: a notice asking for it again would only be stale.
    m_turnedAway.Forget(i_user.AsString(), PathKey(i_path));
    SetNumber(l_entry, transferTypes.uploadOrder, TakeOrderNumber());
    OrderNewUpload(l_entry);
    Log(c_category, 2, QStringLiteral("Queued"), i_user);
    if (gp_server)
        gp_server->TrackUser(i_user.AsString());
    return l_entry;
}

// ---- order ------------------------------------------------------------------------------------------------

int TransferQueueManager::GetUserGroupDownloadPriority(QString i_user)
{
    return UploadOrderIndex::GroupPriorityOf(transferTypes.user->HasItem(Value(i_user)));
}

bool TransferQueueManager::UploadEntrySortCompare(const ItemPtr& i_a, const ItemPtr& i_b)
{
    const ItemPtr l_userA = PartnerOf(i_a, transferTypes.user);
    const ItemPtr l_userB = PartnerOf(i_b, transferTypes.user);
    const int l_pa = GetUserGroupDownloadPriority(l_userA.AsString());
    const int l_pb = GetUserGroupDownloadPriority(l_userB.AsString());
    if (l_pa != l_pb)
        return l_pa > l_pb;
    const bool l_privA = l_userA.IsNotNull() && l_userA.IsConnected("is_privileged");
    const bool l_privB = l_userB.IsNotNull() && l_userB.IsConnected("is_privileged");
    if (l_privA != l_privB)
        return l_privA;
    return PartnerOf(i_a, transferTypes.uploadOrder).AsInt64() < PartnerOf(i_b, transferTypes.uploadOrder).AsInt64();
}

void TransferQueueManager::OrderNewUpload(ItemPtr i_entry)
{
    // The index holds every numbered entry in the order a full sort would give; the new entry has no number
    // yet, so it is not among them.
    if (m_lastOrderedUpload.IsNull())
    {
        m_lastOrderedUpload = mp_uploadOrder->Last();
        if (m_lastOrderedUpload.IsNull())
        {
            mp_uploadOrder->SetNumber(i_entry, 1);
            m_lastOrderedUpload = i_entry;
            return;
        }
    }
    ++m_uploadEntriesVisited;
    if (UploadEntrySortCompare(m_lastOrderedUpload, i_entry))
    {
        long long l_last = 0;
        mp_uploadOrder->NumberOf(m_lastOrderedUpload, l_last);
        mp_uploadOrder->SetNumber(i_entry, int(l_last) + 1LL);
        m_lastOrderedUpload = i_entry;
        return;
    }
    // Ahead of the last one: every numbered entry is numbered again, as the order's numbers must stay
    // 1 to n. Only an entry of a higher group or a privileged user gets here; the index does it without
    // touching each entry.
    const ItemPtr l_last = mp_uploadOrder->Last();
    if (l_last.IsNotNull())
        m_lastOrderedUpload = l_last;
    mp_uploadOrder->NumberAhead(i_entry);
}

// ---- starting ---------------------------------------------------------------------------------------------

void TransferQueueManager::DenyNotShared(const ItemPtr& i_entry)
{
    const ItemPtr l_user = i_entry["user"];
    const QString l_reason = QStringLiteral("File not shared.");
    Log(c_category, 2, QStringLiteral("Denied, file not shared"), l_user);
    if (peerMessenger)
        peerMessenger->DenyUpload(l_user.AsString(), i_entry["filename_as_requested"].AsString(), l_reason);
    i_entry += transferTypes.denialReason->GetItem(Value(l_reason));
    SetUploadEntryStatus(i_entry, QStringLiteral("denied"));
}

void TransferQueueManager::StartNewUploads()
{
    int l_free = GetSettingInt("upload_slots") - ActiveUploadCount();
    if (l_free <= 0 || mp_uploadOrder->WaitingCount() == 0)
        return;
    // Users with an upload under way; few, as they hold slots.
    std::set<ItemPtr> l_busy;
    for (const char* lp_word : {"requesting", "connecting", "waiting for offset", "uploading"})
        for (const ItemPtr& l_entry : EntriesInStatus(lp_word))
            l_busy.insert(PartnerOf(l_entry, transferTypes.user));
    // Numbering every waiting entry one by one made each finished upload cost the whole queue; numbered at
    // once, only the free slots need a walk, which stops when they are given out.
    if (mp_uploadOrder->NumberWaitingAtOnce())
    {
        // Waiting entries ahead of the cursor whose users could take a slot; once none is left, the rest
        // belong to users already served and are not walked.
        size_t l_others = mp_uploadOrder->WaitingCount();
        for (const ItemPtr& l_user : l_busy)
            l_others -= std::min(l_others, mp_uploadOrder->WaitingCountOf(l_user));
        size_t l_position = 0;
        while (l_free > 0 && l_others > 0)
        {
            const ItemPtr l_entry = mp_uploadOrder->NextWaiting(l_position);
            if (l_entry.IsNull())
                break;
            ++m_uploadEntriesVisited;
            const ItemPtr l_user = PartnerOf(l_entry, transferTypes.user);
            if (l_busy.count(l_user))
                continue;
            --l_others;
            TryStartUpload(l_entry, l_busy, l_free);
            // A user who now has an upload under way leaves the rest of theirs behind.
            if (l_busy.count(l_user))
                l_others -= std::min(l_others, mp_uploadOrder->WaitingCountOf(l_user));
            // Starting moves no entry in the order; should one have gone, the walk goes on from where it was.
            const size_t l_at = mp_uploadOrder->PositionOf(l_entry);
            l_position = l_at != 0 ? l_at : l_position - 1;
        }
        return;
    }
    // A copy: numbering and starting move entries within the index, or out of it.
    const std::vector<ItemPtr> l_waiting = mp_uploadOrder->Waiting();
    m_uploadEntriesVisited += l_waiting.size();
    long long l_number = 0;
    for (const ItemPtr& l_entry : l_waiting)
    {
        mp_uploadOrder->SetNumber(l_entry, l_number++);
        if (l_free > 0)
            TryStartUpload(l_entry, l_busy, l_free);
    }
}

void TransferQueueManager::TryStartUpload(const ItemPtr& i_entry, std::set<ItemPtr>& io_busy, int& io_free)
{
    const ItemPtr l_user = PartnerOf(i_entry, transferTypes.user);
    if (io_busy.count(l_user))
        return;
    // The share may have changed since the request was queued.
    if (!IsStillShared(i_entry))
    {
        DenyNotShared(i_entry);
        return;
    }
    const uint l_req =
        peerMessenger
            ? peerMessenger->RequestUpload(l_user.AsString(), i_entry["filename_as_requested"].AsString(),
                                           i_entry["shared_file"]["shared_file_size"].AsInt64())
            : 0;
    SetUploadEntryStatus(i_entry, QStringLiteral("requesting"));
    i_entry += transferTypes.transferReq->GetItem(Value(l_req));
    io_busy.insert(l_user);
    --io_free;
    DetermineUploadSpeedLimit();
}

void TransferQueueManager::OnFileTransferResponse(QString i_user, uint i_req, bool i_accepted, bool, qint64,
                                                  QString i_denialReason)
{
    const ItemPtr l_user = transferTypes.user->GetItem(Value(i_user));
    Log(c_category, 1,
        QStringLiteral("Received file transfer response from user %1 for req %2, transfer %3")
            .arg(i_user)
            .arg(i_req)
            .arg(i_accepted ? QStringLiteral("accepted") : QStringLiteral("not accepted")),
        l_user);
    const ItemPtr l_req = transferTypes.transferReq->HasItem(Value(i_req));
    if (l_req.IsNull())
    {
        Log(c_category, 2, QStringLiteral("req not found"), l_user);
        return;
    }
    if (l_req.IsConnected("download_entry"))
    {
        Log(c_category, 2, QStringLiteral("Found download, not processing"), l_user);
        return;
    }
    const ItemPtr l_entry = l_req["upload_entry"];
    if (l_entry.IsNull())
    {
        Log(c_category, 2, QStringLiteral("Neither upload or download attached to req, weird"), l_user);
        return;
    }
    Log(c_category, 2, QStringLiteral("Found upload"), l_user);
    const ItemPtr l_owner = l_entry["user"];
    if (l_owner != l_user)
    {
        Log(c_category, 2,
            QStringLiteral(
                "Upload user %1 not the same as user who opened the connection, not doing anything")
                .arg(l_owner.AsString()),
            l_user);
        return;
    }
    if (!i_accepted)
    {
        Log(c_category, 2,
            QStringLiteral("Upload was not accepted, marking denied. Reason: %1").arg(i_denialReason),
            l_user);
        l_entry += transferTypes.denialReason->GetItem(Value(i_denialReason));
        SetUploadEntryStatus(l_entry, QStringLiteral("denied"));
        StartNewUploads();
        return;
    }
    const QString l_status = UploadStatusOf(l_entry);
    if (l_status != QLatin1String("requesting"))
    {
        Log(c_category, 2,
            QStringLiteral("Upload no longer in requesting phase, instead status is %1. Not processing.")
                .arg(l_status),
            l_user);
        return;
    }
    if (!IsStillShared(l_entry))
    {
        DenyNotShared(l_entry);
        StartNewUploads();
        return;
    }
    const ItemPtr l_shared = l_entry["shared_file"];
    auto* lp_file = new QFile(DiskPath(l_shared));
    const qint64 l_expected = l_shared["shared_file_size"].AsInt64();
    const bool l_opened = lp_file->open(QIODevice::ReadOnly);
    if (!l_opened || lp_file->size() != l_expected)
    {
        if (l_opened)
            // A file changed since the scan would be announced with one size and sent with another.
            Log(c_category, 2,
                QStringLiteral("File %1 is %2 bytes on disk but was shared with %3 bytes")
                    .arg(lp_file->fileName())
                    .arg(lp_file->size())
                    .arg(l_expected),
                l_user);
        else
            Log(c_category, 2,
                QStringLiteral("File could not be opened, marking local error and sending denial message. "
                               "Shouldn't we have done this before we requested the transfer?"),
                l_user);
        if (peerMessenger)
            peerMessenger->DenyUpload(i_user, l_entry["filename_as_requested"].AsString(),
                                      QStringLiteral("File read error."));
        delete lp_file;
        SetUploadEntryStatus(l_entry, QStringLiteral("local error"));
        StartNewUploads();
        return;
    }
    Log(c_category, 2, QStringLiteral("Requesting file connection to user"), l_user);
    if (peerMessenger)
        peerMessenger->RequestFileConnectionToUser(i_user);
    l_entry += transferTypes.uploadFile->GetItem(Value(lp_file));
    SetUploadEntryStatus(l_entry, QStringLiteral("connecting"));
}

// ---- status -----------------------------------------------------------------------------------------------

void TransferQueueManager::SetUploadEntryStatus(ItemPtr i_entry, const QString& i_status)
{
    const bool l_wasActive = IsActiveUpload(i_entry);
    i_entry += transferTypes.uploadEntryStatus->GetItem(Value(i_status));
    i_entry += transferTypes.lastStatusChangeTime->GetItem(Value(TimeText(Now())));
    if (!l_wasActive || IsActiveUpload(i_entry))
        return;
    TearDownUpload(i_entry, false);
    if (i_status == QLatin1String("aborted"))
    {
        const ItemPtr l_user = i_entry["user"];
        Log(c_category, 1,
            QStringLiteral("Upload of %1 to %2 aborted, sending upload failed notification.")
                .arg(i_entry["shared_file"]["shared_file_name"].AsString(), l_user.AsString()),
            l_user);
        if (peerMessenger && l_user.IsNotNull())
        {
            MemStream l_message = BuildUploadFailed(i_entry["filename_as_requested"].AsStdString());
            peerMessenger->SendMessage(l_user.AsString(), l_message);
        }
    }
    DetermineUploadSpeedLimit();
}

void TransferQueueManager::TearDownUpload(const ItemPtr& i_entry, bool i_removing, bool i_final)
{
    EndTransferWorker<UploadThread>(i_entry, transferTypes.uploadThread, transferTypes.uploadFile,
                                    transferTypes.uploadSocket, i_removing, i_final);
    const ItemPtr l_position = PartnerOf(i_entry, transferTypes.readPosition);
    if (l_position.IsNotNull())
    {
        delete l_position.AsPtr<qint64>();
        l_position.Remove();
    }
    for (Type* lp_type : {transferTypes.lastReceiptTime, transferTypes.bytesPerSecond})
    {
        const ItemPtr l_value = PartnerOf(i_entry, lp_type);
        if (l_value.IsNotNull())
            l_value.Remove();
    }
}

void TransferQueueManager::RemoveUpload(ItemPtr i_entry)
{
    TearDownUpload(i_entry, true);
    if (m_lastOrderedUpload == i_entry)
        m_lastOrderedUpload = ItemPtr();
    i_entry.Remove();
}

void TransferQueueManager::SetUploadSlots(int i_slots)
{
    if (i_slots < 1 || i_slots > 99)
        return;
    const int l_old = GetSettingInt("upload_slots");
    SetChosenSetting("upload_slots", Value(i_slots));
    if (i_slots > l_old)
        StartNewUploads();
}

void TransferQueueManager::SweepUploads(const QDateTime& i_now)
{
    std::vector<ItemPtr> l_hanging;
    for (const char* lp_word : {"requesting", "connecting", "waiting for offset"})
        for (const ItemPtr& l_entry : ByEffectiveOrder(*mp_uploadOrder, EntriesInStatus(lp_word)))
            l_hanging.push_back(l_entry);
    bool l_aborted = false;
    for (const ItemPtr& l_entry : l_hanging)
    {
        const QDateTime l_changed =
            FromTimeText(PartnerOf(l_entry, transferTypes.lastStatusChangeTime).AsStdString());
        if (l_changed.isValid() && l_changed.msecsTo(i_now) < Limits::uploadSetupLimitMs)
            continue;
        const QString l_status = UploadStatusOf(l_entry);
        Log(c_category, 1,
            QStringLiteral("Upload of %1 to %2 timed out in %3 phase, aborting")
                .arg(l_entry["shared_file"]["shared_file_name"].AsString(), l_entry["user"].AsString(),
                     l_status));
        SetUploadEntryStatus(l_entry, QStringLiteral("aborted"));
        l_aborted = true;
    }
    if (l_aborted)
        StartNewUploads();
    RecallTurnedAwayRequests();
}

void TransferQueueManager::RecallTurnedAwayRequests()
{
    const int l_room = Limits::uploadQueueTotal - QueuedUploadCount();
    if (l_room <= 0 || !peerMessenger || m_turnedAway.Count() == 0)
        return;
    // Anyone at the bound can fill the list with names that never connect, and a notice to a user we hold no
    // messaging connection to costs the server requests: those come out of the window that answers to
    // searches keep to. A user we are connected to costs the server nothing and is asked at once, however
    // many of the others wait for the window.
    SearchAnswerBudget* lp_budget =
        sharedFoldersManager ? &SearchAnswerBudget::Of(sharedFoldersManager) : nullptr;
    std::set<QString> l_paid;
    bool l_windowFull = false;
    size_t l_held = 0;
    // No more notices than there is room: each brings back one request at most, and one that does not come
    // back leaves its room to the next sweep.
    const size_t l_recalled = m_turnedAway.Recall(
        size_t(l_room),
        [&](const QString& i_user, const QString& i_path)
        {
            // One request reaches a user however many notices go to it: the later ones wait for the same
            // address or connection.
            if (lp_budget && !HasMessagingConnection(i_user) && l_paid.count(i_user) == 0)
            {
                if (l_windowFull || !lp_budget->MayRequestForOtherSender())
                {
                    l_windowFull = true;
                    ++l_held;
                    return false;
                }
                l_paid.insert(i_user);
            }
            MemStream l_message = BuildUploadFailed(i_path.toUtf8().toStdString());
            // Queued for a user without a connection, it asks the server for the address alone; a brokered
            // request follows only while the window has room for one.
            peerMessenger->SendAnswer(i_user, l_message);
            return true;
        });
    if (l_recalled == 0 && l_held == 0)
        return;
    Log(c_category, 2,
        QStringLiteral("The upload queue has room: asking %1 turned-away requests again, %2 still waiting, "
                       "%3 of them for room among the server requests")
            .arg(l_recalled)
            .arg(m_turnedAway.Count())
            .arg(l_held));
}

// ---- the running upload -----------------------------------------------------------------------------------

void TransferQueueManager::OnFileConnectionAccepted(QString i_user, QTcpSocket* ip_socket)
{
    const ItemPtr l_user = transferTypes.user->HasItem(Value(i_user));
    const ItemPtr l_connecting = transferTypes.uploadEntryStatus->HasItem("connecting");
    const std::vector<ItemPtr> l_entries =
        l_user.IsNull() || l_connecting.IsNull()
            ? std::vector<ItemPtr>()
            : ByEffectiveOrder(*mp_uploadOrder, d.GetItems(l_user, l_connecting, "upload_entry"));
    if (l_entries.empty() || l_entries.front()["upload_file"].IsNull())
    {
        ip_socket->deleteLater();
        return;
    }
    const ItemPtr l_entry = l_entries.front();
    l_entry += transferTypes.uploadSocket->GetItem(Value(ip_socket));
    auto* lp_time = new QDateTime(Now());
    auto* lp_speed = new int(0);
    auto* lp_position = new qint64(0);
    SetUploadEntryStatus(l_entry, QStringLiteral("uploading"));
    l_entry += transferTypes.lastReceiptTime->GetItem(Value(lp_time));
    l_entry += transferTypes.bytesPerSecond->GetItem(Value(lp_speed));
    l_entry += transferTypes.readPosition->GetItem(Value(lp_position));

    QObject::disconnect(ip_socket, nullptr, nullptr, nullptr);
    auto* lp_thread = new UploadThread(ip_socket, l_entry["upload_file"].AsPtr<QFile>(),
                                       l_entry["transfer_req"].AsUInt(), &m_uploadLimit, thread());
    ip_socket->setParent(nullptr);
    ip_socket->moveToThread(lp_thread);
    l_entry += transferTypes.uploadThread->GetItem(Value(lp_thread));
    connect(lp_thread, &UploadThread::UploadError, this, &TransferQueueManager::OnUploadError);
    connect(lp_thread, &UploadThread::UploadProgress, this, &TransferQueueManager::OnUploadProgress);
    connect(lp_thread, &UploadThread::UploadComplete, this, &TransferQueueManager::OnUploadComplete);
    lp_thread->start(QThread::InheritPriority);
}

void TransferQueueManager::OnUploadProgress(qint64 i_offset, int i_bytesPerSecond)
{
    const ItemPtr l_entry = EntryOfSender("upload_thread");
    if (l_entry.IsNull())
        return;
    if (qint64* lp_position = l_entry["read_position"].AsPtr<qint64>())
        *lp_position = i_offset;
    if (int* lp_speed = l_entry["bytes_per_second"].AsPtr<int>())
        *lp_speed = i_bytesPerSecond;
    if (QDateTime* lp_time = l_entry["last_receipt_time"].AsPtr<QDateTime>())
        *lp_time = Now();
    emit UploadProgressed(l_entry);
}

void TransferQueueManager::OnUploadComplete()
{
    const ItemPtr l_entry = EntryOfSender("upload_thread");
    if (l_entry.IsNull())
        return;
    const int* lp_speed = l_entry["bytes_per_second"].AsPtr<int>();
    const int l_speed = lp_speed ? *lp_speed : 0;
    Log(c_category, 1, QStringLiteral("Recording upload speed of %1").arg(l_speed));
    if (l_entry["shared_file"]["shared_file_size"].AsInt64() > c_speedReportMinBytes && l_speed > 0 &&
        gp_server)
        gp_server->SendUploadSpeed(l_speed);
    SetUploadEntryStatus(l_entry, QStringLiteral("complete"));
    StartNewUploads();
}

void TransferQueueManager::OnUploadError()
{
    const ItemPtr l_entry = EntryOfSender("upload_thread");
    if (l_entry.IsNull())
        return;
    SetUploadEntryStatus(l_entry, QStringLiteral("aborted"));
    StartNewUploads();
}

// ---- the speed limit's settings ---------------------------------------------------------------------------

void TransferQueueManager::SetUploadSpeedLimit(int i_limitKb)
{
    SetChosenSetting("upload_speed_limit", Value(i_limitKb));
    DetermineUploadSpeedLimit();
}

void TransferQueueManager::EnableUploadSpeedLimit(bool i_enabled)
{
    SetChosenSetting("upload_speed_limit_enabled", Value(i_enabled ? "yes" : "no"));
    DetermineUploadSpeedLimit();
}

void TransferQueueManager::DetermineUploadSpeedLimit()
{
    m_uploadLimit.Determine(GetSettingInt("upload_speed_limit"),
                            GetSetting("upload_speed_limit_enabled") == QLatin1String("yes"),
                            ActiveUploadCount());
}
