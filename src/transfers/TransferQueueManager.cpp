// The queue as a component: its store schema, setting defaults, what it does with the loaded state, the
// live values' ownership and the small upload-side services other views call.
#include "transfers/TransferQueueManager.h"

#include "peers/PeerMessenger.h"
#include "server/Server.h"
#include "store/Clock.h"
#include "store/Data.h"
#include "store/GeneralFunctions.h"
#include "store/Settings.h"
#include "store/TimerManager.h"
#include "store/TypeHandles.h"
#include "transfers/DownloadThread.h"
#include "transfers/TransferTypes.h"
#include "transfers/UploadThread.h"

#include <QDir>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

// Sets the transfer queue up, repairs its state after a load and takes it down again. CreateData
// declares the store types and fills transferTypes, through which the rest of the code reaches
// them, so the constructor calls it before it hooks up handlers or writes defaults. The defaults
// go in before the saver's load; DataLoaded then raises the order counter, rebuilds the name
// index, starts the claims of names on disk and puts unfinished downloads back to "queued". Order
// numbers are one to one with transfers, and much of the loading work protects that. The
// destructor stops the workers, while the entries stay in the store.
TransferQueueManager* transferQueueManager = nullptr;

namespace
{

const QString c_category = QStringLiteral("Transfer Queue");

// Each A holds one B, each B many As.
void RelateOneToMany(Type* ip_a, std::initializer_list<const char*> i_bs)
{
    for (const char* lp_b : i_bs)
        ip_a->RelateToType(d.GetType(lp_b), 1, 0, false);
}

// Each A holds one B, each B one A.
void RelateOneToOne(Type* ip_a, std::initializer_list<const char*> i_bs)
{
    for (const char* lp_b : i_bs)
        ip_a->RelateToType(d.GetType(lp_b), 0, 0, false);
}

// Writes a setting only while it reads as null, so calling this again keeps a value that is
// already there. A value that is present but empty is not its concern: DataLoaded looks at the
// download folder for that case.
void DefaultWhenMissing(const char* ip_key, const Value& i_value)
{
    if (GetSettingValue(ip_key).IsNull())
        SetSetting(ip_key, i_value);
}

// The status words that get an is_active item, in the constructor and again in DataLoaded. The
// upload words are also what ActiveUploadCount adds up, so a word added there takes an upload slot
// as well. "queued" is in neither list.
const char* const c_activeDownloadStatuses[] = {"downloading"};
const char* const c_activeUploadStatuses[] = {"connecting", "uploading", "requesting", "waiting for offset"};

// Pairs each member of transferTypes with the name of its store type; CreateData hands the table
// to HandOutTypes. A new member needs a row here, and its type has to be declared before that
// call.
const TypeHandle<TransferTypes> c_transferTypeNames[] = {
    {&TransferTypes::bytesPerSecond, "bytes_per_second"},
    {&TransferTypes::completeDownload, "complete_download"},
    {&TransferTypes::completeDownloadCompletionTime, "complete_download_completion_time"},
    {&TransferTypes::completeDownloadFileSize, "complete_download_file_size"},
    {&TransferTypes::completeDownloadFilename, "complete_download_filename"},
    {&TransferTypes::completeDownloadFolder, "complete_download_folder"},
    {&TransferTypes::completeDownloadRelativeFolder, "complete_download_relative_folder"},
    {&TransferTypes::completeDownloadRemotePath, "complete_download_remote_path"},
    {&TransferTypes::denialReason, "denial_reason"},
    {&TransferTypes::downloadEntry, "download_entry"},
    {&TransferTypes::downloadEntryStatus, "download_entry_status"},
    {&TransferTypes::downloadFile, "download_file"},
    {&TransferTypes::downloadLocalName, "download_local_name"},
    {&TransferTypes::downloadOrder, "download_order"},
    {&TransferTypes::downloadSocket, "download_socket"},
    {&TransferTypes::downloadThread, "download_thread"},
    {&TransferTypes::effectiveUploadOrder, "effective_upload_order"},
    {&TransferTypes::emptyShareCheckStatus, "empty_share_check_status"},
    {&TransferTypes::fileName, "file_name"},
    {&TransferTypes::fileSize, "file_size"},
    {&TransferTypes::filenameAsRequested, "filename_as_requested"},
    {&TransferTypes::isActive, "is_active"},
    {&TransferTypes::isOnline, "is_online"},
    {&TransferTypes::lastQueueRequestTime, "last_queue_request_time"},
    {&TransferTypes::lastReceiptTime, "last_receipt_time"},
    {&TransferTypes::lastStatusChangeTime, "last_status_change_time"},
    {&TransferTypes::nextPlaceInLineRequestTime, "next_place_in_line_request_time"},
    {&TransferTypes::placeInLine, "place_in_line"},
    {&TransferTypes::readPosition, "read_position"},
    {&TransferTypes::remoteFolder, "remote_folder"},
    {&TransferTypes::remoteTransferReq, "remote_transfer_req"},
    {&TransferTypes::sentEmptyShareWarningMessage, "sent_empty_share_warning_message"},
    {&TransferTypes::subfolderSaveLevel, "subfolder_save_level"},
    {&TransferTypes::transferReq, "transfer_req"},
    {&TransferTypes::uploadEntry, "upload_entry"},
    {&TransferTypes::uploadEntryStatus, "upload_entry_status"},
    {&TransferTypes::uploadFile, "upload_file"},
    {&TransferTypes::uploadOrder, "upload_order"},
    {&TransferTypes::uploadSocket, "upload_socket"},
    {&TransferTypes::uploadThread, "upload_thread"},
    {&TransferTypes::user, "user"},
    {&TransferTypes::writePosition, "write_position"},
};

} // namespace

// Filled by CreateData; code that goes through its members relies on that call having been made.
TransferTypes transferTypes;

namespace
{
quint64 s_timeTextsMade = 0;
} // namespace

// Qt::TextDate has no fraction of a second, so two times within one second give the same text, and
// reading the text back with FromTimeText yields the whole second.
QString TimeText(const QDateTime& i_when)
{
    ++s_timeTextsMade;
    return i_when.toString(Qt::TextDate);
}

quint64 TimeTextsMade()
{
    return s_timeTextsMade;
}

QDateTime FromTimeText(const std::string& i_text)
{
    return QDateTime::fromString(QString::fromStdString(i_text), Qt::TextDate);
}

// Only builds the path from the home directory; nothing is created on disk here.
QString TransferQueueManager::DefaultDownloadFolder()
{
    return QDir::homePath() + QStringLiteral("/Quorvane Downloads");
}

void TransferQueueManager::CreateData(DataSaver* ip_saver)
{
    // The presence of download_entry stands for the whole schema. The handles are still filled in,
    // but a saver passed to such a later call is not told of the saved types, so it has to come
    // with the call that declares them.
    if (d.HasType("download_entry"))
    {
        HandOutTypes(transferTypes, c_transferTypeNames);
        return;
    }
    d.NewType("download_entry", 0, true, true);
    d.NewType("file_name", 2, false, true);
    d.NewType("remote_folder", 1, false, true);
    d.NewType("transfer_req", 2, false, true);
    d.NewType("remote_transfer_req", 2, false, true);
    for (const char* lp_name : {"download_socket", "download_file"})
        d.NewType(lp_name, 0, false, true);
    d.NewType("write_position", 2, false, true);
    d.NewType("download_entry_status", 0, false, true);
    d.NewType("download_order", 2, false, true);
    for (const char* lp_name : {"upload_socket", "upload_file"})
        d.NewType(lp_name, 0, false, true);
    d.NewType("read_position", 2, false, true);
    d.NewType("upload_entry_status", 0, false, true);
    d.NewType("upload_order", 2, false, true);
    d.NewType("is_active", 2, true, true);
    for (const char* lp_name : {"last_receipt_time", "bytes_per_second", "place_in_line",
                                "last_queue_request_time", "next_place_in_line_request_time"})
        d.NewType(lp_name, 2, false, true);
    d.NewType("download_thread", 0, false, true);
    d.NewType("subfolder_save_level", 2, false, true);
    d.NewType("last_status_change_time", 2, false, true);

    // These values are shared: many downloads can point at one user, one status word or one
    // folder, and each download has one of each. That is why connecting an entry to another status
    // word is enough to replace its old one.
    Type* lp_download = d.GetType("download_entry");
    RelateOneToMany(lp_download, {"user", "file_name", "remote_folder", "file_size", "remote_transfer_req",
                                  "write_position", "download_entry_status", "place_in_line",
                                  "subfolder_save_level", "last_status_change_time"});
    // What belongs to a single running or ordered transfer is one to one. Connecting a
    // download_order to a second entry takes it from the first, which is why the numbers handed
    // out must not repeat.
    RelateOneToOne(lp_download, {"download_socket", "download_thread", "download_file", "download_order",
                                 "last_receipt_time", "bytes_per_second"});
    RelateOneToMany(d.GetType("download_entry_status"), {"is_active"});
    RelateOneToMany(d.GetType("user"), {"last_queue_request_time", "next_place_in_line_request_time"});

    // A caller without a saver gets the same schema with nothing marked for saving. Sockets,
    // threads, files and live figures are not among the types handed over here, whereas
    // download_order is, so the order of the downloads outlasts a restart.
    if (ip_saver)
    {
        ip_saver->AddSavedType("download_entry");
        for (const char* lp_name : {"user", "file_name", "remote_folder", "file_size",
                                    "download_entry_status", "download_order", "subfolder_save_level"})
            ip_saver->AddSavedByConnectionType(lp_name, "download_entry");
    }

    d.NewType("upload_entry", 0, true, true);
    d.NewType("filename_as_requested", 2, false, true);
    d.NewType("upload_thread", 0, false, true);
    d.NewType("effective_upload_order", 2, false, true);
    Type* lp_upload = d.GetType("upload_entry");
    RelateOneToMany(lp_upload,
                    {"user", "shared_file", "read_position", "upload_entry_status", "filename_as_requested",
                     "last_status_change_time", "effective_upload_order"});
    // transfer_req is one to one, so a request number leads to a single upload. The
    // remote_transfer_req of a download is not: two downloads may carry the same number, and the
    // number alone does not tell them apart.
    RelateOneToOne(lp_upload, {"upload_socket", "upload_file", "upload_order", "transfer_req",
                               "last_receipt_time", "bytes_per_second", "upload_thread"});
    RelateOneToMany(d.GetType("upload_entry_status"), {"is_active"});

    d.NewType("denial_reason", 2, false, true);
    RelateOneToMany(lp_download, {"denial_reason"});
    RelateOneToMany(lp_upload, {"denial_reason"});

    d.NewType("complete_download", 0, true, true);
    d.NewType("complete_download_folder", 1, false, true);
    d.NewType("complete_download_relative_folder", 1, false, true);
    for (const char* lp_name :
         {"complete_download_filename", "complete_download_file_size", "complete_download_completion_time"})
        d.NewType(lp_name, 2, false, true);
    RelateOneToMany(d.GetType("complete_download"),
                    {"user", "complete_download_folder", "complete_download_relative_folder",
                     "complete_download_filename", "complete_download_completion_time",
                     "complete_download_file_size", "search_request_text"});
    if (ip_saver)
    {
        ip_saver->AddSavedType("complete_download");
        for (const char* lp_name : {"user", "complete_download_folder", "complete_download_relative_folder",
                                    "complete_download_filename", "complete_download_file_size",
                                    "complete_download_completion_time"})
            ip_saver->AddSavedByConnectionType(lp_name, "complete_download");
    }

    d.NewType("empty_share_check_status", 2, false, true);
    d.NewType("sent_empty_share_warning_message", 2, false, true);
    RelateOneToMany(d.GetType("user"), {"empty_share_check_status", "sent_empty_share_warning_message"});
    // The remaining download types are declared before the handles are given out, as the table may
    // name only types that exist by then.
    DeclareDownloadFileTypes(ip_saver);
    HandOutTypes(transferTypes, c_transferTypeNames);
}

void TransferQueueManager::WriteDefaults()
{
    DefaultWhenMissing("download_folder", Value(DefaultDownloadFolder()));
    DefaultWhenMissing("transfer_order_counter", "1");
    // Unlike the two settings above, this one and the unconditional ones below overwrite what is
    // there. Calling WriteDefaults after a load would put the slots back to 1, for example, and
    // lose the user's number.
    SetSetting("transfer_req_counter", "1");
    // The limit and its switch are set as a pair, judged by the limit alone: when a limit is
    // present, the switch is left as it is.
    if (GetSettingValue("upload_speed_limit").IsNull())
    {
        SetSetting("upload_speed_limit", "0");
        SetSetting("upload_speed_limit_enabled", "no");
    }
    SetSetting("upload_slots", "1");
    SetSetting("check_for_empty_shares", "no");
    SetSetting("empty_share_message",
               "It looks like you're not sharing any files. Please share something before downloading "
               "anything from my own shares. Thanks.");
    SetSetting("max_queued_uploads_per_user", "200");
}

TransferQueueManager::TransferQueueManager()
{
    transferQueueManager = this;
    // Comes before everything below that uses transferTypes, whose members are filled in by this
    // call.
    CreateData(dataSaver);
    // QueuedUploadCount and the header's counters use the index without testing for null, so it is
    // made here, before any signal is connected.
    mp_uploadOrder = std::make_unique<UploadOrderIndex>();

    // The items of these three types hold pointers to values on the heap, and their removal is
    // what frees them. The handlers therefore have to be in place before the first transfer
    // creates such an item.
    transferTypes.writePosition->itemRemoved.Add(AddHandler(new EventHandler<TransferQueueManager, ItemPtr>(
        this, &TransferQueueManager::OnWritePositionRemoved)));
    transferTypes.bytesPerSecond->itemRemoved.Add(AddHandler(new EventHandler<TransferQueueManager, ItemPtr>(
        this, &TransferQueueManager::OnBytesPerSecondRemoved)));
    transferTypes.lastReceiptTime->itemRemoved.Add(AddHandler(new EventHandler<TransferQueueManager, ItemPtr>(
        this, &TransferQueueManager::OnLastReceiptTimeRemoved)));
    transferTypes.downloadEntry->itemRemoved.Add(AddHandler(new EventHandler<TransferQueueManager, ItemPtr>(
        this, &TransferQueueManager::OnDownloadEntryRemoved)));
    // Connecting and disconnecting a local name both report here, so the index of names held on
    // disk follows every change made through the store, whoever makes it.
    d.AddConnectionEventHandler(transferTypes.downloadEntry, transferTypes.downloadLocalName,
                                AddHandler(new EventHandler<TransferQueueManager, ConnectionInfo&>(
                                    this, &TransferQueueManager::OnLocalNameConnected)));
    d.AddDisconnectionEventHandler(transferTypes.downloadEntry, transferTypes.downloadLocalName,
                                   AddHandler(new EventHandler<TransferQueueManager, ConnectionInfo&>(
                                       this, &TransferQueueManager::OnLocalNameDisconnected)));
    // A queue made again over a store that holds downloads (tests, tools) knows their names at once.
    IndexLocalNames();
    // Without a peer messenger the queue is still built and its schema, defaults and loading work;
    // it just receives no peer messages.
    if (peerMessenger)
    {
        connect(peerMessenger, &PeerMessenger::FileTransferRequested, this,
                &TransferQueueManager::OnFileTransferRequest);
        connect(peerMessenger, &PeerMessenger::QueueDownloadRequested, this,
                &TransferQueueManager::OnQueueDownloadRequested);
        connect(peerMessenger, &PeerMessenger::DownloadPlaceInLine, this,
                &TransferQueueManager::OnDownloadPlaceInLine);
        connect(peerMessenger, &PeerMessenger::UploadDenied, this,
                &TransferQueueManager::OnUploadDeniedNotification);
        connect(peerMessenger, &PeerMessenger::UploadFailed, this,
                &TransferQueueManager::OnUploadFailedNotification);
    }

    PathNode* lp_user = new PathNode(&d, "user");
    new PathNode(lp_user, "is_online", 2);
    d.AddPathEventHandler(lp_user, AddHandler(new EventHandler<TransferQueueManager, ItemPtr>(
                                       this, &TransferQueueManager::OnUserOnline)));

    if (peerMessenger)
    {
        connect(peerMessenger, &PeerMessenger::FileConnectionRequested, this,
                &TransferQueueManager::OnFileConnection);
        connect(peerMessenger, &PeerMessenger::FileConnectionAccepted, this,
                &TransferQueueManager::OnFileConnectionAccepted);
        connect(peerMessenger, &PeerMessenger::QueueUploadRequested, this,
                &TransferQueueManager::OnQueueUploadRequested);
        connect(peerMessenger, &PeerMessenger::FileTransferResponse, this,
                &TransferQueueManager::OnFileTransferResponse);
        connect(peerMessenger, &PeerMessenger::UploadPlaceInLineRequested, this,
                &TransferQueueManager::OnUploadPlaceInLineRequested);
        // Only the folder count of the list matters to the empty-share check: it is never built for it.
        peerMessenger->SetShareListFolderCountAwaited(
            [](const QString& i_user)
            {
                // A user name the store does not know gives a null handle, and the test for it
                // comes first so that the status is read only from a user that exists. Only the
                // status "requested" makes the folder count awaited.
                const ItemPtr l_user = transferTypes.user->HasItem(Value(i_user));
                return l_user.IsNotNull() && l_user["empty_share_check_status"].AsStdString() == "requested";
            });
        connect(peerMessenger, &PeerMessenger::UserShareCounted, this,
                &TransferQueueManager::OnUserShareCounted);
        connect(peerMessenger, &PeerMessenger::UserShareTooLarge, this,
                &TransferQueueManager::OnUserShareTooLarge);
    }

    // Has to run before the saver loads: several of these settings are written unconditionally,
    // and the saved values win only by coming later.
    WriteDefaults();
    for (const char* lp_word : c_activeDownloadStatuses)
        transferTypes.downloadEntryStatus->GetItem(lp_word).NewItem("is_active");
    for (const char* lp_word : c_activeUploadStatuses)
        transferTypes.uploadEntryStatus->GetItem(lp_word).NewItem("is_active");

    // Registered last among the store work, so that DataLoaded finds the types, the upload index
    // and the handlers ready. Without a saver nothing is registered and the queue starts from what
    // the store holds.
    if (dataSaver)
        dataSaver->AddDataLoadedEventHandler(this);
    if (timerManager)
        connect(timerManager, &TimerManager::everyHalfMinute, this, &TransferQueueManager::EveryHalfMinute);
}

TransferQueueManager::~TransferQueueManager()
{
    // Every worker is told to stop and waited for, then its thread, file, socket and live figures go with
    // their items, as nothing frees them after the queue; the entries and their statuses stay as they are.
    std::vector<ItemPtr> l_downloads;
    // The entries are gathered before any is torn down, because the tear-down removes the very
    // thread items this loop walks over. The uploads below are handled the same way.
    for (const ItemPtr& l_thread : transferTypes.downloadThread->GetItems())
        l_downloads.push_back(l_thread["download_entry"]);
    // The last argument marks the final tear-down: the queue is ending, so nothing may be left for
    // a later turn of the event loop.
    for (const ItemPtr& l_entry : l_downloads)
        TearDownTransfer(l_entry, true, true);
    std::vector<ItemPtr> l_uploads;
    for (const ItemPtr& l_thread : transferTypes.uploadThread->GetItems())
        l_uploads.push_back(l_thread["upload_entry"]);
    for (const ItemPtr& l_entry : l_uploads)
        TearDownUpload(l_entry, true, true);
}

void TransferQueueManager::DataLoaded()
{
    // The saver keeps the constructor's work through a damaged file, but a saved store cannot be trusted
    // to: an active status without its flag would never be torn down, and an empty download folder would
    // put files at the root.
    for (const char* lp_word : c_activeDownloadStatuses)
        transferTypes.downloadEntryStatus->GetItem(lp_word).NewItem("is_active");
    for (const char* lp_word : c_activeUploadStatuses)
        transferTypes.uploadEntryStatus->GetItem(lp_word).NewItem("is_active");
    if (GetSetting("download_folder").isEmpty())
        SetSetting("download_folder", Value(DefaultDownloadFolder()));

    // Done before anything else can add a transfer, since the next one takes its number from this
    // counter.
    RaiseOrderCounterAboveLoaded();
    // The loaded entries replace whatever the searches for free names and the folder counts knew.
    m_numberedNames.ForgetAll();
    // Its keys are item pointers and its counts belong to the entries before the load; emptied,
    // each folder is counted anew at the first question.
    m_finishedInFolder.clear();
    // The index comes before the claims, as a search for a free name has to see the names that
    // loaded entries already hold.
    IndexLocalNames();
    ClaimIncompleteFiles();
    // A download saved in the middle of a transfer has no thread or socket after a load, so
    // whatever its status was, it starts over as "queued". Only "complete" is kept.
    const ItemPtr l_queued = transferTypes.downloadEntryStatus->GetItem("queued");
    std::vector<QString> l_users;
    for (const ItemPtr& l_entry : transferTypes.downloadEntry->GetItems())
    {
        // A plain reconnection: nothing of a status change runs.
        if (StatusOf(l_entry) != QLatin1String("complete"))
            l_entry += l_queued;
        // Completed downloads count here too, so their users are tracked as well. An entry without
        // a user is passed over.
        const ItemPtr l_user = PartnerOf(l_entry, transferTypes.user);
        if (l_user.IsNotNull())
            l_users.push_back(l_user.AsString());
    }
    // Sorting brings equal names together, which std::unique needs: "b", "a", "b" becomes "a",
    // "b", and each user is tracked once however many downloads they have.
    std::sort(l_users.begin(), l_users.end());
    l_users.erase(std::unique(l_users.begin(), l_users.end()), l_users.end());
    if (gp_server)
        for (const QString& l_user : l_users)
            gp_server->TrackUser(l_user);

    DetermineUploadSpeedLimit();
    // Emitted at the end, so that listeners find the statuses, the order counter and the speed
    // limit already settled.
    emit TransfersLoaded();
}

// Leaves the counter above every number in use. With a highest loaded number of 7, a counter of 5
// becomes 8, while a counter of 8 stays. A counter that is missing or no number is replaced in the
// same way, and with no numbered entry at all it becomes 1.
void TransferQueueManager::RaiseOrderCounterAboveLoaded()
{
    // A file without the counter, or with one behind its entries (older, or edited by hand), would have the
    // next download take a number a loaded one holds; the order is one to one, so the loaded download would
    // lose its number and never be asked for again.
    qint64 l_highest = 0;
    // Uploads count as well, since both kinds draw from one counter. A number item that no entry
    // is connected to is ignored, as it takes no number away from anybody.
    for (const auto& [lp_order, lp_entry] :
         {std::pair("download_order", "download_entry"), std::pair("upload_order", "upload_entry")})
        for (const ItemPtr& l_order : d.GetType(lp_order)->GetItems())
            if (l_order.IsConnected(lp_entry))
                l_highest = std::max(l_highest, l_order.AsInt64());
    bool l_read = false;
    const qint64 l_counter = GetSetting("transfer_order_counter").toLongLong(&l_read);
    // Either value at the top is enough. A counter that is far too high would otherwise pass the
    // test below as being above the entries and stay where it is.
    if (l_highest >= Limits::transferOrderTop || (l_read && l_counter >= Limits::transferOrderTop))
        l_highest = RenumberOrders();
    else if (l_read && l_counter > l_highest)
        return;
    SetSetting("transfer_order_counter", Value(static_cast<long long>(l_highest + 1)));
}

// Downloads holding 50, 90 and 70 come out as 1, 3 and 2. The result is the highest number in use
// afterwards, to which the caller adds one for the counter.
qint64 TransferQueueManager::RenumberOrders()
{
    // Numbers near the top would let the counter pass it and wrap; the order between transfers is all a
    // number means, so they are numbered again from 1, keeping it (equal numbers in the store's order).
    // Only downloads are saved, so only they can bring such numbers; uploads keep theirs in the upload
    // order, which a change behind its back would break.
    std::vector<std::pair<qint64, ItemPtr>> l_held;
    for (const ItemPtr& l_entry : transferTypes.downloadEntry->GetItems())
    {
        // A download without a number is left out and gets none here.
        const ItemPtr l_order = PartnerOf(l_entry, transferTypes.downloadOrder);
        if (l_order.IsNotNull())
            l_held.push_back({l_order.AsInt64(), l_entry});
    }
    // Stable, so that entries with equal keys keep the order in which they were gathered.
    std::stable_sort(l_held.begin(), l_held.end(),
                     [](const auto& i_a, const auto& i_b) { return i_a.first < i_b.first; });
    // Every old number goes first: a new one given while another entry still held it would take it away.
    for (const auto& l_pair : l_held)
        l_pair.second.Disconnect("download_order");
    qint64 l_next = 0;
    // The number is raised before use, so the first download gets 1 and l_next ends as the last
    // number given.
    for (const auto& l_pair : l_held)
        l_pair.second += transferTypes.downloadOrder->GetItem(Value(static_cast<long long>(++l_next)));
    // The uploads kept their numbers, so the result has to cover them too: three downloads
    // renumbered to 1 to 3 beside an upload holding 12 give 12, and the counter goes on from 13.
    for (const ItemPtr& l_order : d.GetType("upload_order")->GetItems())
        if (l_order.IsConnected("upload_entry"))
            l_next = std::max(l_next, qint64(l_order.AsInt64()));
    LogTransfer(1, QStringLiteral("Transfer order numbers near their limit, numbered again from 1"), ItemPtr());
    return l_next;
}

// Works for both kinds of entry: the download status is tried first, and an entry without one is
// read as an upload.
QString TransferQueueManager::StatusOf(const ItemPtr& i_entry)
{
    const ItemPtr l_status = PartnerOf(i_entry, transferTypes.downloadEntryStatus);
    if (l_status.IsNotNull())
        return l_status.AsString();
    return PartnerOf(i_entry, transferTypes.uploadEntryStatus).AsString();
}

// The type named in the cast has to match the one the value was created with, here and in the two
// handlers below; changing how such a value is stored means changing its handler too. Deleting a
// null pointer does nothing.
void TransferQueueManager::OnWritePositionRemoved(ItemPtr i_item)
{
    delete i_item.AsPtr<qint64>();
}

void TransferQueueManager::OnBytesPerSecondRemoved(ItemPtr i_item)
{
    delete i_item.AsPtr<int>();
}

void TransferQueueManager::OnLastReceiptTimeRemoved(ItemPtr i_item)
{
    delete i_item.AsPtr<QDateTime>();
}

// ---- the upload side as far as others call it -----------------------------------------------------------

int TransferQueueManager::ActiveUploadCount() const
{
    // An upload has one status at a time, so adding up the words counts no entry twice: one
    // "connecting" and two "uploading" make 3. The count is read from the store's connections on
    // each call, so there is no separate figure to keep in step.
    int l_count = 0;
    for (const char* lp_word : c_activeUploadStatuses)
        l_count += int(transferTypes.uploadEntryStatus->GetItem(lp_word).CountItems(transferTypes.uploadEntry));
    return l_count;
}

// An upload takes its slot from the moment it is being set up, not only while bytes flow. With two
// slots and one upload "waiting for offset", one more may start; with a second one "requesting",
// none may.
bool TransferQueueManager::IsFreeToUpload() const
{
    return ActiveUploadCount() < GetSettingInt("upload_slots");
}

// Asks the order index rather than the store, so the answer is right only as long as the index is
// told of each upload that joins or leaves the queue.
int TransferQueueManager::QueuedUploadCount() const
{
    return int(mp_uploadOrder->QueuedCount());
}
