// The upload side's answers to a downloader outside the transfer itself: where a waiting upload stands in
// line, what unsharing and re-sharing a user do to that user's uploads, and the once-per-run warning to a
// new downloader whose share list comes back empty.
#include "transfers/TransferQueueManager.h"

#include "peers/PeerMessenger.h"
#include "server/Server.h"
#include "store/Data.h"
#include "store/DataSaver.h"
#include "store/GeneralFunctions.h"
#include "store/Settings.h"
#include "transfers/TransferTypes.h"

#include <algorithm>
#include <vector>

namespace
{

// By arrival, then by path, so what the downloader receives never depends on where items live in memory.
std::vector<ItemPtr> ByArrival(const ItemSet& i_entries)
{
    std::vector<ItemPtr> l_sorted(i_entries.begin(), i_entries.end());
    std::sort(l_sorted.begin(), l_sorted.end(),
              [](const ItemPtr& i_a, const ItemPtr& i_b)
              {
                  const long long l_a = i_a["upload_order"].AsInt64();
                  const long long l_b = i_b["upload_order"].AsInt64();
                  if (l_a != l_b)
                      return l_a < l_b;
                  return i_a["filename_as_requested"].AsStdString() <
                         i_b["filename_as_requested"].AsStdString();
              });
    return l_sorted;
}

} // namespace

// ---- place in line ----------------------------------------------------------------------------------------

void TransferQueueManager::OnUploadPlaceInLineRequested(QString i_user, QString i_fileName)
{
    // Matched byte for byte: the downloader asks under the exact text it queued with, and a lookup that
    // ignored case could answer for a file it never asked about.
    const ItemPtr l_user = transferTypes.user->HasItem(Value(i_user));
    const ItemPtr l_name = transferTypes.filenameAsRequested->HasItem(Value(i_fileName));
    if (l_user.IsNull() || l_name.IsNull())
        return;
    const std::vector<ItemPtr> l_entries = ByArrival(d.GetItems(l_user, l_name, "upload_entry"));
    if (l_entries.empty())
        return;
    // Should a rescan have left an older entry under the same text, the newest is the one the downloader's
    // latest request made.
    long long l_order = 0;
    if (!mp_uploadOrder->NumberOf(l_entries.back(), l_order) || !peerMessenger)
        return;
    peerMessenger->SendUploadPlaceInLine(i_user, i_fileName, int(l_order));
}

long long TransferQueueManager::UploadPlace(const ItemPtr& i_entry) const
{
    long long l_number = -1;
    return mp_uploadOrder->NumberOf(i_entry, l_number) ? l_number : -1;
}

// ---- unsharing --------------------------------------------------------------------------------------------

void TransferQueueManager::UnshareUser(QString i_user)
{
    const ItemPtr l_user = transferTypes.user->GetItem(Value(i_user));
    l_user += d.GetType("unshared")->GetGlobalNullItem();
    SetupChanged();
    // Withdrawn without the upload-failed notice: the downloader must not ask again for what it may no
    // longer see, and the denial already tells it so.
    for (const ItemPtr& l_entry : ByArrival(l_user.GetItems("upload_entry")))
    {
        if (peerMessenger)
            peerMessenger->DenyUpload(i_user, l_entry["filename_as_requested"].AsString(),
                                      QStringLiteral("File not shared."));
        RemoveUpload(l_entry);
    }
    // A removed running upload frees its slot and its share of the limit; left alone, both would stay
    // idle until some unrelated event started the queue again.
    DetermineUploadSpeedLimit();
    StartNewUploads();
}

void TransferQueueManager::ReshareUser(QString i_user)
{
    // The withdrawn uploads stay withdrawn: the user asks again.
    const ItemPtr l_user = transferTypes.user->HasItem(Value(i_user));
    if (l_user.IsNull() || !l_user.IsConnected("unshared"))
        return;
    l_user.Disconnect("unshared");
    SetupChanged();
}

// ---- the empty-share check --------------------------------------------------------------------------------

void TransferQueueManager::StartEmptyShareCheck(const ItemPtr& i_user)
{
    // Any status, whatever its value, means the check has run in this program run.
    if (GetSetting("check_for_empty_shares") != QLatin1String("yes") ||
        i_user.IsConnected("empty_share_check_status") || i_user.IsConnected("in_user_list") ||
        !peerMessenger)
        return;
    peerMessenger->GetUserSharedFiles(i_user.AsString());
    i_user += transferTypes.emptyShareCheckStatus->GetItem("requested");
}

void TransferQueueManager::OnUserShareTooLarge(QString i_user)
{
    const ItemPtr l_user = transferTypes.user->HasItem(Value(i_user));
    if (l_user.IsNotNull() && l_user["empty_share_check_status"].AsStdString() == "requested")
        l_user += transferTypes.emptyShareCheckStatus->GetItem("not_empty");
}

void TransferQueueManager::OnUserShareCounted(QString i_user, quint64 i_folders, quint64)
{
    // A list that a browse tab asked for may come while the check waits too: any answer settles it.
    const ItemPtr l_user = transferTypes.user->HasItem(Value(i_user));
    if (l_user.IsNull() || l_user["empty_share_check_status"].AsStdString() != "requested")
        return;
    // Folders without files count as sharing something.
    if (i_folders > 0)
    {
        l_user += transferTypes.emptyShareCheckStatus->GetItem("not_empty");
        return;
    }
    l_user += transferTypes.emptyShareCheckStatus->GetItem("empty");
    // The user may have been listed, or the check switched off, while the list was on its way.
    const QString l_message = GetSetting("empty_share_message");
    if (GetSetting("check_for_empty_shares") != QLatin1String("yes") || l_user.IsConnected("in_user_list") ||
        l_message.isEmpty())
        return;
    if (gp_server)
        gp_server->SendPrivateChat(i_user, l_message);
    Log(QStringLiteral("Shared"), 1,
        QStringLiteral("Sent empty share warning message to user %1").arg(i_user), l_user);
    l_user += transferTypes.sentEmptyShareWarningMessage->GetItem(Value(l_message));
}
