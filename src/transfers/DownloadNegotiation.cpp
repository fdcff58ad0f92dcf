// The downloading side of the conversation with an uploader: transfer requests (40) accepted or refused and
// their request numbers bound to the downloads the file connections will name, files pushed by users who
// may push, and the uploader's reports on a waiting download (place in line, denial, failure).
#include "transfers/TransferQueueManager.h"

#include "peers/PeerMessenger.h"
#include "server/Server.h"
#include "store/Clock.h"
#include "store/Data.h"
#include "store/GeneralFunctions.h"
#include "store/Settings.h"
#include "store/TypeHandles.h"
#include "transfers/DownloadThread.h"
#include "transfers/TransferTypes.h"

namespace
{

const QString c_category = QStringLiteral("Transfer Queue");

} // namespace

bool TransferQueueManager::CanAcceptUserInitiatedUploadsFrom(QString i_user) const
{
    const ItemPtr l_user = transferTypes.user->HasItem(Value(i_user));
    if (l_user.IsNull())
        return false;
    const ItemPtr l_listed = l_user["in_user_list"];
    if (l_listed.IsNull())
        return false;
    if (GetSetting("accept_userlist_uploads") == QLatin1String("yes"))
        return true;
    for (const ItemPtr& l_group : l_listed.GetItems("user_list_group"))
        if (l_group.IsConnected("accept_uploads"))
            return true;
    return false;
}

void TransferQueueManager::OnFileTransferRequest(QString i_user, int i_direction, uint i_req,
                                                 std::string i_file, qint64 i_fileSize)
{
    if (i_direction != 1)
    {
        if (peerMessenger)
            peerMessenger->DenyTransferRequest(i_user, i_req, QStringLiteral("Queued"));
        // Asked for one of our files the old way: the upload queue answers it as it answers a queue
        // request.
        OnQueueUploadRequested(i_user, ToQString(i_file));
        return;
    }

    const ItemPtr l_user = transferTypes.user->GetItem(Value(i_user));
    LogTransfer(1,
                QStringLiteral("Received upload request from %1 for file %2, req %3")
                    .arg(i_user, ToQString(i_file), QString::number(i_req)),
                l_user);
    const std::string l_name = GetFileName(i_file);
    const std::string l_folder = GetFolder(i_file);
    const auto l_deny = [&](const QString& i_reason)
    {
        LogTransfer(2, QStringLiteral("Denied, %1").arg(i_reason), l_user);
        if (peerMessenger)
            peerMessenger->DenyTransferRequest(i_user, i_req, i_reason);
    };

    ItemPtr l_entry = GetDownloadEntry(i_user, l_name, l_folder);
    if (l_entry.IsNull())
    {
        // A size below zero would make an entry no file connection can ever fill.
        if (!CanAcceptUserInitiatedUploadsFrom(i_user) || i_fileSize < 0)
            return l_deny(QStringLiteral("Cancelled"));
        l_entry = transferTypes.downloadEntry->NewItem();
        l_entry += l_user;
        l_entry += transferTypes.fileName->GetItem(Value(l_name));
        l_entry += transferTypes.remoteFolder->GetItem(Value(l_folder));
        l_entry += transferTypes.fileSize->GetItem(Value(static_cast<long long>(i_fileSize)));
        l_entry += transferTypes.subfolderSaveLevel->GetItem(Value(0));
        l_entry += transferTypes.downloadOrder->GetItem(Value(static_cast<long long>(TakeOrderNumber())));
        if (gp_server)
            gp_server->TrackUser(i_user);
        SetDownloadEntryStatus(l_entry, QStringLiteral("queued"));
        ClaimIncompleteFile(l_entry, true, TargetFolders(l_entry));
    }
    if (StatusOf(l_entry) == QLatin1String("complete"))
        return l_deny(QStringLiteral("Complete"));

    // One download of a user per number: the file connection that carries it must find exactly this one.
    const ItemPtr l_request = transferTypes.remoteTransferReq->GetItem(Value(i_req));
    for (const ItemPtr& l_holder : d.GetItems(l_user, l_request, "download_entry"))
        l_holder -= l_request;
    l_entry += l_request;

    if (StatusOf(l_entry) == QLatin1String("downloading"))
    {
        LogTransfer(2, QStringLiteral("Transfer is already downloading, cancelling..."), l_user);
        SetDownloadEntryStatus(l_entry, QStringLiteral("aborted"));
    }
    if (peerMessenger)
        peerMessenger->AcceptTransferRequest(i_user, i_req, false, 0);
    LogTransfer(2, QStringLiteral("Accepted"), l_user);
}

void TransferQueueManager::OnQueueDownloadRequested(QString i_user, std::string i_fileName, qint64 i_fileSize)
{
    // An offer with a size below zero is no file; it goes the way of an offer from a stranger.
    if (i_fileSize < 0 || !CanAcceptUserInitiatedUploadsFrom(i_user))
        return;
    AddDownload(i_user, GetFileName(i_fileName), GetFolder(i_fileName), i_fileSize, 0, true);
}

void TransferQueueManager::OnDownloadPlaceInLine(QString i_user, std::string i_file, int i_place)
{
    const ItemPtr l_entry = GetDownloadEntry(i_user, GetFileName(i_file), GetFolder(i_file));
    if (l_entry.IsNotNull())
        l_entry += transferTypes.placeInLine->GetItem(Value(i_place));
}

void TransferQueueManager::OnUploadDeniedNotification(QString i_user, std::string i_file, QString i_reason)
{
    const ItemPtr l_user = transferTypes.user->GetItem(Value(i_user));
    LogTransfer(1,
                QStringLiteral("Received peer notification from %1 that upload of %2 was denied, reason: %3")
                    .arg(i_user, ToQString(i_file), i_reason),
                l_user);
    const ItemPtr l_entry = GetDownloadEntry(i_user, GetFileName(i_file), GetFolder(i_file));
    if (l_entry.IsNull())
        return LogTransfer(2, QStringLiteral("Download not found."), l_user);
    // A finished file is no longer the uploader's to refuse: a late denial, or one any peer sends, must not
    // turn it back into a download, which the next transfer request would then fetch all over again.
    if (StatusOf(l_entry) == QLatin1String("complete"))
        return;
    // The denial may come after the worker's last byte but before its completion report, which the denial's
    // tear-down would leave with no download to finish (unsharing a user denies every upload of that user,
    // running ones too). The worker is stopped first, so that what it has written is final, and a file it
    // received whole is finished here as its report would have finished it.
    if (auto* lp_thread = PartnerOf(l_entry, transferTypes.downloadThread).AsPtr<DownloadThread>())
    {
        lp_thread->SignalExit();
        lp_thread->wait();
        if (lp_thread->ReceivedWhole())
        {
            FinishDownload(l_entry, TargetFolders(l_entry));
            return;
        }
    }
    LogTransfer(2, QStringLiteral("Download found, marking as denied."), l_user);
    // The transfers view reads the reason when it sees the status change, so the reason comes first.
    l_entry += transferTypes.denialReason->GetItem(Value(i_reason));
    SetDownloadEntryStatus(l_entry, QStringLiteral("denied"));
}

void TransferQueueManager::OnUploadFailedNotification(QString i_user, std::string i_file)
{
    const ItemPtr l_user = transferTypes.user->GetItem(Value(i_user));
    LogTransfer(1,
                QStringLiteral("Received peer notification from %1 that upload of %2 failed")
                    .arg(i_user, ToQString(i_file)),
                l_user);
    const ItemPtr l_entry = GetDownloadEntry(i_user, GetFileName(i_file), GetFolder(i_file));
    if (l_entry.IsNull())
        return LogTransfer(2, QStringLiteral("Download not found."), l_user);
    LogTransfer(2, QStringLiteral("Download found!"), l_user);
    QueueDownloadIfUserOnline(l_entry);
    l_user += transferTypes.lastQueueRequestTime->GetItem(Value(TimeText(Now())));
}
