// The transfer queue: every download and upload is a record in the item store, which is the queue, the saved
// queue and the transfers view's model at once; this component declares that schema, keeps the records moving
// (queue requests, place-in-line polls, status changes and their tear-down) and files finished downloads.
// It keeps no list of its own and never touches the store from a worker thread: workers report by queued
// signals only.
#pragma once

#include "sharing/FileInfoMap.h"
#include "store/DataSaver.h"
#include "store/EventHandler.h"
#include "store/ItemPtr.h"
#include "store/Limits.h"
#include "store/TurnScheduler.h"
#include "transfers/NumberedNames.h"
#include "transfers/PendingDownloads.h"
#include "transfers/TurnedAwayRequests.h"
#include "transfers/UploadOrderIndex.h"
#include "transfers/UploadSpeedLimit.h"
#include "transfers/WaitingNameClaims.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QHash>
#include <QTcpSocket>

#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class TransferQueueManager : public QObject, public DataHandler, public DataLoadedEventHandler
{
    Q_OBJECT

public:
    static constexpr qint64 c_queueRequestIntervalMs = 600000;
    static constexpr int c_firstPlaceInLineDelaySecs = 10;
    static constexpr int c_requeuePlaceInLineDelaySecs = 30;
    static constexpr int c_placeInLineIntervalSecs = 600;

    // Declares the queue's store types, relations and saved types; does nothing when they exist already.
    // The program, the tests and the tools that prepare state files all declare the schema through it.
    static void CreateData(DataSaver* ip_saver);
    // The setting defaults, written before the load so that saved values win.
    static void WriteDefaults();
    static QString DefaultDownloadFolder();

    // Needs the session's, the peer network's and sharing's types; publishes `transferQueueManager`.
    TransferQueueManager();
    ~TransferQueueManager() override;

    void DataLoaded() override;

    // ---- the download queue ----
    // `i_pushed`: the user offered the file unasked, so bytes already under its name are not its own.
    ItemPtr AddDownload(QString i_user, std::string i_fileName, std::string i_remoteFolder, qint64 i_size,
                        int i_subfolderSaveLevel, bool i_pushed = false);
    ItemPtr GetDownloadEntry(QString i_user, const std::string& i_fileName,
                             const std::string& i_remoteFolder);
    void SetDownloadEntryStatus(ItemPtr i_entry, const QString& i_status);
    void RemoveDownload(ItemPtr i_entry);
    void RequeueDownload(ItemPtr i_entry);
    void RequeueUserDownloads(ItemPtr i_user);
    void QueueDownloadIfUserOnline(ItemPtr i_entry);
    int ActiveDownloadCount() const;
    // A user's queue requests and place-in-line asks go out up to this many in the call that asks for them,
    // the rest at most this many a turn of the turn scheduler: each re-queue may look at the disk, and a
    // user with tens of thousands of downloads held the window far past a turn at login and every ten
    // minutes.
    static constexpr size_t c_requestsInCall = 200;
    static constexpr size_t c_requestsPerStep = 1000;
    // Queue requests and place-in-line asks handed on but not sent yet.
    size_t PendingRequestCount() const { return m_requeues.Count() + m_placeAsks.Count(); }
    bool IsActivelyDownloadingFromUser(QString i_user) const;
    bool IsActivelyDownloadingFromUser(ItemPtr i_user) const;
    void RequestDownloadPlaceInLine(ItemPtr i_entry);

    // ---- negotiation with the uploader ----
    // Whether the user may push files to this client: listed while listed users may, or in a group that may.
    bool CanAcceptUserInitiatedUploadsFrom(QString i_user) const;

public slots:
    // Peer message 40: a transfer request, answered with 41.
    void OnFileTransferRequest(QString i_user, int i_direction, uint i_req, std::string i_file,
                               qint64 i_fileSize);
    // Peer message 60: a file offered to this client.
    void OnQueueDownloadRequested(QString i_user, std::string i_fileName, qint64 i_fileSize);
    // Peer messages 44, 50 and 46 about a download waiting with the uploader.
    void OnDownloadPlaceInLine(QString i_user, std::string i_file, int i_place);
    void OnUploadDeniedNotification(QString i_user, std::string i_file, QString i_reason);
    void OnUploadFailedNotification(QString i_user, std::string i_file);

public:
    // ---- download folders ----
    // Paths in backslash form; callers turn every backslash into "/" before they touch the disk. Names from
    // other users pass one mapping (MappedComponent) here, so every caller shares one path: ordinary names
    // map to themselves, and nothing can name a place outside the download folder.
    QString GetDownloadRelativeDownloadFolder(ItemPtr i_entry);
    QString GetDownloadTargetFolder(ItemPtr i_entry, bool i_complete);
    QString GetDownloadTargetPath(ItemPtr i_entry, bool i_complete);
    bool DoesDownloadItemCompleteFilenameExist(ItemPtr i_entry);
    void RemoveDownloadDownloadingFolderIfAppropriate(ItemPtr i_entry);
    // How many downloads the counts of finished downloads per remote folder have looked at: each folder's
    // are counted once, then the count follows every status change.
    quint64 FolderEntriesVisited() const { return m_folderEntriesVisited; }
    // How often an entry's folders below the download folder were worked out from its remote folder: one
    // file's work (adding, re-queueing, connecting, finishing) works them out once and passes them on.
    quint64 TargetFolderBuilds() const { return m_targetFolderBuilds; }
    // The download folder as a local path: the setting, or the default when it is empty.
    static QString DownloadFolder();
    // One component of a remote folder or the file name as it may appear on disk: control characters (and,
    // in a name, "/" and "\") become "_", and an empty, "." or ".." component becomes "_".
    static QString MappedComponent(const QString& i_component, bool i_isName);
    // The same for every saved entry after loading, in download order, so the entry queued first keeps the
    // bytes an earlier version may have shared between entries: c_loadClaimsPerStep a turn, and at once, in
    // the folder of an entry whose file is asked for, those before it. A new entry of a folder where saved
    // ones still wait claims after them in turn, or at once after them when a peer pushes it.
    void ClaimIncompleteFiles();
    static constexpr size_t c_loadClaimsPerStep = 200;
    // How many names the searches for a free name on disk have tested, and how often they looked at a
    // folder's last change: their work, for tests and benchmarks that hold it to what a download may cost.
    quint64 LocalNamesTested() const { return m_numberedNames.NamesTested(); }
    quint64 LocalFolderStampsRead() const { return m_numberedNames.StampsRead(); }
    // How many entries holding a candidate name those searches have looked at.
    quint64 NameHoldersVisited() const { return m_nameHoldersVisited; }
    // How often those searches looked at the disk, a file or a folder's listing each.
    quint64 LocalDiskLooks() const { return m_diskLooks; }

    // ---- the upload queue ----
    static constexpr qint64 c_speedReportMinBytes = 1048576;
    // An upload offered to a user: the user is told, and asks for it like any other.
    void AddUpload(QString i_user, QString i_path);
    // Hides every share from the user and withdraws the user's uploads, each with a denial; the freed slots
    // go to the next queued uploads.
    void UnshareUser(QString i_user);
    // Shows the shares again; withdrawn uploads are not restored.
    void ReshareUser(QString i_user);
    bool IsFreeToUpload() const;
    int QueuedUploadCount() const;
    int ActiveUploadCount() const;
    void OrderNewUpload(ItemPtr i_entry);
    // Higher group priority first, then privileged users, then arrival.
    static bool UploadEntrySortCompare(const ItemPtr& i_a, const ItemPtr& i_b);
    static int GetUserGroupDownloadPriority(QString i_user);
    void StartNewUploads();
    void SetUploadEntryStatus(ItemPtr i_entry, const QString& i_status);
    void RemoveUpload(ItemPtr i_entry);
    // 1 to 99; anything else is ignored.
    void SetUploadSlots(int i_slots);
    // How many upload entries ordering and starting have looked at so far: the work the queue did, for
    // benchmarks and tests that hold it to what a request may cost.
    quint64 UploadEntriesVisited() const { return m_uploadEntriesVisited; }
    // How often the queue's bound has ranked a holder again, for tests that hold a request to its share.
    quint64 UploadHolderReranks() const { return mp_uploadOrder->Reranks(); }
    // The entry's place in the queue order (`effective_upload_order`, what a downloader is told); -1 when it
    // has none. The index keeps it: the store holds only the number an entry was given alone.
    long long UploadPlace(const ItemPtr& i_entry) const;
    // Places the queue's order has looked at to keep its numbers, for tests that hold a request to its share.
    quint64 UploadPlacesTouched() const { return mp_uploadOrder->PlacesTouched(); }

    // ---- the upload speed limit ----
    void SetUploadSpeedLimit(int i_limitKb);
    void EnableUploadSpeedLimit(bool i_enabled);
    void DetermineUploadSpeedLimit();
    const UploadSpeedLimit& UploadLimit() const { return m_uploadLimit; }

    // The word of the entry's status, empty when it has none.
    // The path the uploader knows a download by, as the queue request names it: exact bytes.
    static std::string RemotePath(const ItemPtr& i_entry);
    static QString StatusOf(const ItemPtr& i_entry);

signals:
    void DownloadProgressed(ItemPtr i_download);
    void UploadProgressed(ItemPtr i_upload);
    void TransfersLoaded();

public slots:
    void EveryHalfMinute();
    void OnFileConnection(QString i_user, QTcpSocket* ip_socket, uint i_requestID);
    void OnFileConnectionAccepted(QString i_user, QTcpSocket* ip_socket);
    void OnDownloadProgress(qint64 i_offset, int i_bytesPerSecond);
    void OnDownloadError(QString i_reason);
    void OnDownloadComplete();
    void OnQueueUploadRequested(QString i_user, QString i_file);
    // Peer message 51: answered with 44 when an upload of the user carries exactly that path and a number.
    void OnUploadPlaceInLineRequested(QString i_user, QString i_fileName);
    // A share list counted while this queue's empty-share check waits for it; concludes the check of a user
    // who has one pending.
    void OnUserShareCounted(QString i_user, quint64 i_folders, quint64 i_files);
    // A list too large to open ends the check as not empty: a user who shares that much is no freeloader.
    void OnUserShareTooLarge(QString i_user);
    void OnFileTransferResponse(QString i_user, uint i_req, bool i_accepted, bool i_receivedFileSize,
                                qint64 i_fileSize, QString i_denialReason);
    void OnUploadProgress(qint64 i_offset, int i_bytesPerSecond);
    void OnUploadComplete();
    void OnUploadError();

private:
    // The shared file the path names when it is shared with the user, else a null handle. The path is only
    // looked up in the share index, never used on disk.
    static ItemPtr UsableSharedFile(const QString& i_user, const QString& i_path);
    static bool IsStillShared(const ItemPtr& i_entry);
    // Step 3 of a queue request for an entry that exists: nothing while it waits or runs, else queued again.
    void RequeueExistingUpload(const ItemPtr& i_entry);
    ItemPtr NewUploadEntry(const ItemPtr& i_user, const ItemPtr& i_file, const QString& i_path);
    // With the queue at its total bound: drops the newest entry of the user holding the most when that user
    // holds more than the requester; false, with nothing dropped, when the requester holds as many as anyone.
    bool MakeRoomForUpload(const ItemPtr& i_user);
    // Asks a new downloader outside the user list for its share list, once per user and run, when enabled.
    void StartEmptyShareCheck(const ItemPtr& i_user);
    // Refuses a queued upload whose file is no longer shared with its user.
    void DenyNotShared(const ItemPtr& i_entry);
    // Starts a waiting entry when a slot is free for its user (none of theirs under way), or refuses it when
    // its file is no longer shared; a start takes a slot and makes the user busy.
    void TryStartUpload(const ItemPtr& i_entry, std::set<ItemPtr>& io_busy, int& io_free);
    void TearDownUpload(const ItemPtr& i_entry, bool i_removing, bool i_final = false);
    // The upload half of the sweep: set-ups that hang are aborted; requests turned away are asked for again
    // while the queue has room.
    void SweepUploads(const QDateTime& i_now);
    // Tells the downloaders of requests turned away at the bound, as many as there is room for, that their
    // upload failed: a downloader answers that notice by asking again at once, while on its own it waits
    // ten minutes after its last transfer from this user ends. A downloader we are connected to is told at
    // once; one we are not costs the server requests, taken from the window search answers keep to, and
    // waits for a later sweep while that window has no room.
    void RecallTurnedAwayRequests();

    void OnUserOnline(ItemPtr i_user);
    void OnWritePositionRemoved(ItemPtr i_item);
    void OnBytesPerSecondRemoved(ItemPtr i_item);
    void OnLastReceiptTimeRemoved(ItemPtr i_item);

    // Peer message 43 for the entry: the folder's bytes, one backslash, the name's bytes, unchanged.
    void SendQueueRequest(const ItemPtr& i_entry);
    // The next order number; the counter keeps the one after it.
    static qint64 TakeOrderNumber();
    // Ends the running transfer of an entry: thread first, then file and socket, then the live values.
    // `i_final` when the queue itself ends: nothing is left for a later turn of the event loop.
    void TearDownTransfer(const ItemPtr& i_entry, bool i_removing, bool i_final = false);
    // The entry of the thread that sent a report, or a null handle when the transfer is gone.
    ItemPtr EntryOfSender(const char* ip_threadType);
    // The remote folder's components that are reproduced below the download folder, mapped; empty when
    // there is no relative folder.
    QStringList RelativeComponents(const ItemPtr& i_entry);
    // Whether the local path lies below the folder (both made absolute and clean first).
    static bool IsBelow(const QString& i_path, const QString& i_folder);
    void LogTransfer(int i_level, const QString& i_message, const ItemPtr& i_user);
    // The names on disk that entries own, and the remote path of a finished-download record.
    static void DeclareDownloadFileTypes(DataSaver* ip_saver);
    // The entry's name below "downloading" and "complete".
    QString LocalFileName(const ItemPtr& i_entry);
    // Whether another unfinished entry owns the name in the entry's relative folder.
    bool IsNameClaimed(const ItemPtr& i_entry, const QString& i_relative, const QString& i_name);
    // The entries that were given a name on disk, by relative folder and that name (mapped), kept as names
    // are connected, replaced and disconnected and as entries go.
    static QString HolderKey(const QString& i_relative, const QString& i_name);
    void IndexLocalName(const ItemPtr& i_entry, const ItemPtr& i_name);
    void UnindexLocalName(const Item* ip_entry);
    void IndexLocalNames();
    void OnLocalNameConnected(ConnectionInfo& i_info);
    void OnLocalNameDisconnected(ConnectionInfo& i_info);
    void OnDownloadEntryRemoved(ItemPtr i_entry);
    // The name of a finished file that a record shows this entry's user and remote path wrote, in the
    // entry's finished folder and still there; empty when there is none.
    // Takes over the entry's own finished file, if it has one.
    bool AdoptOwnFinishedFile(const ItemPtr& i_entry);
    // An entry's relative folder and its places under "complete" and "downloading", all in backslash form,
    // worked out together from one reading of its remote folder.
    struct DownloadFolders
    {
        QString relative;
        int levels = 0;
        QString complete;
        QString incomplete;
    };
    DownloadFolders TargetFolders(const ItemPtr& i_entry);
    // The download folder in backslash form, and the place under it of a relative folder, finished or not.
    static QString BackslashDownloadFolder();
    static QString PlaceOf(const QString& i_base, bool i_complete, const QString& i_relative);
    QString OwnFinishedName(const ItemPtr& i_entry, const DownloadFolders& i_folders);
    bool AdoptOwnFinishedFile(const ItemPtr& i_entry, const DownloadFolders& i_folders);
    // Gives an unfinished entry that has none a name on disk of its own (saved with it), so that no two
    // entries ever write one incomplete file: its file name, or a numbered one when another unfinished
    // entry holds that name in the same relative folder. A pushed file also passes by a file already under
    // its own name that no entry holds: those bytes were written for some other file.
    // The caller hands in the entry's folders, which it has worked out for the rest of its step.
    void ClaimIncompleteFile(const ItemPtr& i_entry, bool i_pushed, const DownloadFolders& i_folders);
    void RemoveDownloadingFolderIfAppropriate(const ItemPtr& i_entry, const DownloadFolders& i_folders);
    // Whether the entry holds its name on disk against the others: it is unfinished and was given one.
    static bool HoldsLocalName(const ItemPtr& i_entry);
    // Called before an entry that holds a name lets go of it (it finishes or goes), so that the searches
    // for a free name find that name again.
    void ReleaseLocalName(const ItemPtr& i_entry);
    // Raises the order counter above every order a loaded entry holds.
    void RaiseOrderCounterAboveLoaded();
    // Numbers every transfer's order again from 1, in the order they had; returns the highest given.
    qint64 RenumberOrders();
    // Moves the whole incomplete file under "complete" (under a numbered name when the name is taken),
    // marks the entry complete and records it; a failed move makes it "local error".
    bool FinishDownload(const ItemPtr& i_entry, const DownloadFolders& i_folders);

    // Claims names for up to `i_count` waiting entries in download order, fewer once the deadline has passed;
    // true while any is left.
    bool ClaimWaiting(size_t i_count, const QDeadlineTimer& i_deadline);
    // The waiting entries of the entry's folder before it whose names may contend with its own (and those
    // before them that may contend with theirs), then the entry itself; for an entry that does not wait,
    // every waiting one of its folder counts as before it (`i_folder` is its folder then).
    void ClaimWaitingUpTo(const ItemPtr& i_entry, const QString& i_folder);
    // The keys of the names on disk the entry may contend for with others of its folder.
    static std::vector<size_t> ContendingKeys(const ItemPtr& i_entry);
    // Claims the name of one saved download taken from those waiting; what the claim throws costs that
    // download's claim only.
    void ClaimLoadedOrDrop(const ItemPtr& i_entry);

    // Sends what waits in m_requeues, then in m_placeAsks, up to `i_count`, fewer once the deadline has
    // passed; true while any is left. Re-queues go first: a sweep asks for places only after its re-queues.
    bool SendPendingRequests(size_t i_count, const QDeadlineTimer& i_deadline);
    // The first of them now, the rest from the turn scheduler.
    void StartPendingRequests();

    // The remote folder's downloads in "complete", counted once at the first question and followed from
    // then on; a folder of thousands of files otherwise had all its downloads looked at on each completion.
    size_t FinishedInFolder(const ItemPtr& i_folder);
    void NoteFinished(const ItemPtr& i_entry, int i_change);

    NumberedNames m_numberedNames;
    std::unordered_map<const Item*, size_t> m_finishedInFolder;
    quint64 m_folderEntriesVisited = 0;
    quint64 m_targetFolderBuilds = 0;
    PendingDownloads m_requeues;
    PendingDownloads m_placeAsks;
    // Dropped with the queue at shutdown: every login and the sweep ask again for whatever was not sent.
    SlicedTask m_requestTask;
    // Loaded entries still without a name on disk, in download order, and the new ones of their folders
    // after them. Dropped at shutdown too: the next load claims the rest after those already claimed, in the
    // same order.
    WaitingNameClaims m_loadClaims;
    SlicedTask m_loadClaimTask;
    bool m_claimingLoaded = false;
    QHash<QString, std::vector<ItemPtr>> m_nameHolders;
    QHash<const Item*, QString> m_nameHolderKeys;
    quint64 m_nameHoldersVisited = 0;
    quint64 m_diskLooks = 0;
    ItemPtr m_lastOrderedUpload;
    std::unique_ptr<UploadOrderIndex> mp_uploadOrder;
    quint64 m_uploadEntriesVisited = 0;
    // When the total bound last refused a request in the log: a flood is logged once a second, not once a
    // request.
    QDateTime m_queueFullLogged;
    TurnedAwayRequests m_turnedAway{size_t(Limits::uploadTurnedAwayKept)};
    UploadSpeedLimit m_uploadLimit;
    // The first place-in-line time of the downloads added in one second of the clock, as text: a folder's
    // files all get the same one, and every reading of a local time looks at the zone anew.
    QString m_placeInLineText;
    qint64 m_placeInLineSecond = 0;
    const QString& FirstPlaceInLineText();
};

extern TransferQueueManager* transferQueueManager;

// Time texts of the store: the local date and time to the whole second, as the toolkit's text format writes
// it.
QString TimeText(const QDateTime& i_when);
// How many time texts TimeText has made, for tests that count them.
quint64 TimeTextsMade();
// The time a time text names; an invalid time for anything else.
QDateTime FromTimeText(const std::string& i_text);
