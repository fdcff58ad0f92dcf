// The sharing manager: the index of the folders the user shares and of every file in them, kept in the
// item store, rebuilt from disk by scans that run on the GUI thread in short slices between events, with MP3
// analysis handed to its scanner thread. It never touches the store off the GUI thread and never opens a
// file on it.
#pragma once

#include "server/UserStats.h"
#include "sharing/DirectoryListing.h"
#include "sharing/FileInfoMap.h"
#include "sharing/MP3Scanner.h"
#include "sharing/SharingHooks.h"
#include "store/Data.h"
#include "store/MemStream.h"
#include "store/TurnScheduler.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

class DataSaver;

class ComparisonKeys;

class SharedFoldersManager : public QObject, public DataHandler
{
    Q_OBJECT

public:
    explicit SharedFoldersManager(QObject* ip_parent = nullptr);
    // Stops the scanner thread; an analysis under way ends at its next block.
    ~SharedFoldersManager() override;

    // The index's store types, their relations and what is saved; once per process (later calls do
    // nothing). Needs the settings types, `user` and `user_list_group` of the server session, and the audio
    // attribute types and `file_size` of the peer network.
    static void CreateData(DataSaver* ip_saver);

    // The start-up rescan, after the state file has been loaded; it runs in slices from the event loop.
    void Init();
    // Rescans every shared folder and returns when it is done (with any scan that was already under way).
    void RescanShares();
    // The same rescan in slices from the event loop. A request while a rescan runs is queued: one more
    // rescan follows the running one, however many requests came meanwhile.
    void StartRescan();
    // The folder's item, created and scanned when new; the scan is done when this returns.
    ItemPtr AddSharedFolder(QString i_path);
    // The folder's item, created when new; its scan is queued and runs in slices from the event loop.
    ItemPtr StartAddSharedFolder(QString i_path);
    // Runs every queued scan to its end without returning to the event loop.
    void FinishScan();
    // Drops every queued scan (the user quits): the index keeps what was scanned so far, and files not yet
    // revisited keep what they had; the next start rescans anyway.
    void StopScan();
    bool IsScanning() const { return !m_scanTasks.empty(); }
    // Whether the scan under way has taken its first step: a rescan asked before then is that same rescan.
    bool HasScanBegun() const { return !m_scanTasks.empty() && m_scanTasks.front().started; }
    // How long one slice of a scan may run within the turn's shared budget; 0 makes one step a slice, below
    // zero (the default) the budget alone decides.
    void SetScanSliceMilliseconds(int i_milliseconds) { m_sliceMilliseconds = i_milliseconds; }
    // The indexed file at a local path, compared without regard to case; null when none.
    ItemPtr GetSharedFileItem(QString i_path);
    // The user's received share, removed in one go by the same steps a closing browse tab takes in slices.
    void RemoveUserShare(QString i_user);

    // How replies leave and what the transfer queue reports; installed by the shell.
    void SetHooks(SharingHooks i_hooks) { m_hooks = std::move(i_hooks); }
    const SharingHooks& Hooks() const { return m_hooks; }

    // ---- who sees what ----
    // The shared folders the user may see: nothing for an `unshared` user; the public folders; and, for a
    // member of the user list, the user-list folders and those of the user's groups.
    ItemSet GetUserSharedFolders(QString i_user);
    // Whether the file's directory lies under a folder the user may see.
    bool IsFileSharedWithUser(ItemPtr i_file, QString i_user);
    // Adds every visible directory (backslash key, listed even when empty) with its files' records, bare
    // names; the table is left as it is.
    void GetSharedFilesAsUserShare(QString i_user, FileInfoMap& io_share,
                                   AttributeTranslationTable& io_table);
    // Answers a share-list request through the send hook: at once when the list is kept, otherwise once it
    // is gathered and packed. The list is gathered from the index in slices between events, and packed
    // (zlib at level 9, slow for a million files) away from the GUI thread, so neither the window nor any
    // other peer waits for it; users who ask for the same list meanwhile are answered by that one list. A
    // change of the index while a list is gathered starts it again, so a list never mixes the share before
    // and after a change; scans and stored analyses wait for a gathering to end, so that it does end. A
    // requester whose messaging connection has closed by the time the list is ready is answered like any
    // user without one: the list waits in the unsent queue (sharing the one packed list) while a connection
    // is asked for. Askers of the same share state get the same bytes.
    void AnswerSharedFilesRequest(QString i_user);
    // How long one slice of a gathering may run within the turn's shared budget; 0 makes one directory or
    // one file a slice, below zero (the default) the budget alone decides.
    void SetGatherSliceMilliseconds(int i_milliseconds) { m_gatherSliceMilliseconds = i_milliseconds; }
    // Share lists being gathered, before their packing (for tests and benchmarks).
    size_t GatheringCount() const { return m_gatherings.size(); }
    // Records gathered so far into the list being gathered (for tests).
    size_t GatheredFileCount() const;
    // Runs a packing job away from the GUI thread (a worker by default). The job's result comes back to the
    // GUI thread as a queued call; tests install a runner that keeps jobs until they run them.
    typedef std::function<void(std::function<void()>)> PackingRunner;
    void SetPackingRunner(PackingRunner i_runner) { m_packingRunner = std::move(i_runner); }
    // Share lists being packed (for tests and benchmarks).
    size_t PackingCount() const { return m_packings.size(); }
    // Gathers every waiting list at once, waits for the worker's packings and sends their answers now (for
    // tests and benchmarks).
    void WaitForPackings();
    // ---- searches ----
    // Answers one search with message 9, or with nothing: an invalid text, an included word no file has,
    // no visible match or more than 200 visible matches.
    void ProcessSearch(QString i_user, unsigned int i_ticket, QString i_searchText);
    // The records the answer would carry (full backslash paths, in byte order), or false when none is given.
    bool FindSearchAnswer(QString i_user, QString i_searchText, std::vector<FileInfo>& o_files);
    // Told by the peer network when the answers waiting for a user have left on a new messaging connection,
    // or when the attempt to connect to the user failed: they no longer hold a place among the waiting.
    void SearchAnswersReleased(const QString& i_user);
    // Told by the peer network when the server reported the user offline: the place is freed.
    void SearchAnswersUnreachable(const QString& i_user);
    // Asked by the peer network when the server has reported the address of a user whose answers wait for
    // it: whether the server may also be asked to broker a connection (counted when true), or the answers
    // take the direct road alone.
    bool SearchAnswersMayBroker();

    // Packed share lists currently kept (for tests and benchmarks).
    size_t CachedShareListCount() const { return m_shareLists.size(); }

    // The audio attributes of a file item as one line ("192 CBR", "171 VBR, 3m2s").
    QString GetFileItemDisplayString(ItemPtr i_item);

    void TokenizeSharedFile(ItemPtr i_file);
    static bool IsSearchTokenSeparator(QChar i_char);
    // The search words of a path, lower case, each once, in the order found: the runs of word characters,
    // then the runs between spaces, slashes and backslashes.
    static QStringList SearchWords(const QString& i_text);

    // Files added and removed since the last rescan began.
    int FilesAdded() const { return m_filesAdded; }
    int FilesRemoved() const { return m_filesRemoved; }
    MP3Scanner& Scanner() { return m_scanner; }
    QThread& ScannerThread() { return m_scannerThread; }

signals:
    // A file the scan found that wants an analysis; the analyses themselves are handed to the scanner
    // thread a few at a time once no scan runs.
    void MP3ScanRequired(QString i_file);
    void MP3BatchRequired(QStringList i_files);
    void SharedFilesRescanned(int i_filesAdded, int i_filesRemoved);
    // Every queued scan has ended (not emitted by `StopScan`).
    void ScanFinished();

public slots:
    void OnConnectedToServer();
    void OnReceivedUserStats(QString i_user, UserStats i_stats);
    void OnMP3Scanned(QString i_file, int i_mpegVersion, QString i_channelMode, int i_frequency, bool i_isVBR,
                      int i_bitrate);
    void OnFilesInFoldersRequested(QString i_user, quint32 i_req, QString i_folder);
    void OnDNetSearchRequest(QString i_user, quint32 i_req, QString i_searchText);

private:
    void OnSharedFileFolderAdded(ItemPtr i_item);
    void OnDirectoryLeftFolder(ConnectionInfo& i_info);
    // Takes a directory that no shared folder holds any more out of the index with its files; returns how
    // many files went.
    static int RemoveOrphanedDirectory(const ItemPtr& i_directory);
    // The index changed: every kept share list may be stale.
    void ForgetShareLists()
    {
        m_shareLists.clear();
        ++m_shareGeneration;
    }
    struct Packing;
    // A request from a user whose answer is not kept: joins the list under way for what the user sees, or
    // queues a new one.
    void QueueShareListRequest(const QString& i_user);
    // The gathering's task: steps until the turn's deadline (or one step when the slice is 0).
    bool RunGatherSlice(const QDeadlineTimer& i_deadline);
    // One step of the front gathering; false when no gathering is left.
    bool GatherStep();
    // GatherStep, and what it throws costs the gathering it was on alone: that one is dropped (logged) and
    // the next goes on; false when no gathering is left.
    bool GatherStepOrDrop();
    // Inside the handler of what a step of the gathering threw: lets it go, so its askers are no longer
    // held and the next request for that list gathers afresh.
    void DropFailedGathering(const std::shared_ptr<Packing>& i_packing);
    // The front gathering's askers ask again, for the share as it is now.
    void RestartGathering();
    void EndGathering();
    void StartPacking(const std::shared_ptr<Packing>& i_packing);
    void StoreDeferredMP3Results();
    // The record of one indexed file under its bare name, into its directory's set.
    static void AddSharedFileRecord(const ItemPtr& i_file, std::set<FileInfo>& io_files);
    static std::string ShareListKey(const std::string& i_localPath);
    void FinishPacking(const std::shared_ptr<Packing>& i_packing, const QByteArray& i_message);
    void OnIndexItemChanged(ItemPtr) { ForgetShareLists(); }
    void SendReply(const QString& i_user, MemStream& i_message);
    void OnSharedFileNameAdded(ItemPtr i_item);
    // The `search_token` items of a text's words, created when absent.
    std::vector<ItemPtr> WordItems(const QString& i_text);
    static void LinkWords(const ItemPtr& i_file, const std::vector<ItemPtr>& i_words);
    // Links the file to the words of the text, as `LinkWords(file, WordItems(text))` does.
    void LinkTextWords(const ItemPtr& i_file, const QString& i_text);
    // The stored size and analysis no longer describe the file on disk.
    void ForgetContents(ItemPtr i_file, qint64 i_size);
    void StoreMP3Result(const QString& i_file, int i_mpegVersion, const QString& i_channelMode, int i_frequency,
                        bool i_isVBR, int i_bitrate);
    // Moves what the scan found for analysis behind what still waits, and sends the next batch.
    void QueueFoundAnalyses();
    void SendMP3Batch();
    void OnMP3BatchScanned();

    // ---- the scan job ----
    // One directory under way: what the recursive scan kept on its stack, so the walk can stop after any
    // entry and go on in a later slice.
    struct ScanFrame
    {
        QString root;
        QString folder;
        QString prefix;
        ItemPtr directory;
        FolderIdentity identity;
        bool identified = false;
        ItemSet unseen;
        // The store's files of the directory are copied into `unseen` a part a step, from just above the
        // last one copied (an address only: it may be gone since), before the first entry is looked at.
        ItemPtr unseenAfter;
        bool unseenCopied = false;
        // Until the directory is read to its end; then its entries.
        std::unique_ptr<DirectoryListing> listing;
        std::vector<ListedEntry> entries;
        size_t next = 0;
        std::vector<ItemPtr> folderWords;
        bool folderWordsFound = false;
    };
    struct ScanTask
    {
        bool rescan = false;
        bool started = false;
        QString root; // the folder of an added shared folder
    };
    struct MP3Result
    {
        QString file;
        int mpegVersion;
        QString channelMode;
        int frequency;
        bool isVBR;
        int bitrate;
    };
    void QueueScanTask(ScanTask i_task);
    // The scan's task: steps until the turn's deadline (or one step when the slice is 0).
    bool RunScanSlice(const QDeadlineTimer& i_deadline);
    // One step of the front task: one entry of the deepest directory, or the start or end of a directory, a
    // shared folder or a task.
    void ScanStep();
    // Inside the handler of what a step of the scan threw (a handler of the index's changes): the scan ends
    // there as a stop ends it (logged), so that the next rescan begins afresh rather than finding one still
    // under way that no task steps.
    void AbandonScan();
    // Opens a directory of the walk (the first steps of the recursive scan); false when it is not entered.
    bool EnterFolder(const QString& i_root, const QString& i_folder);
    void ReadListing(ScanFrame& io_frame);
    void ScanEntry(ScanFrame& io_frame);
    void LeaveFolder();
    void BeginRoot(const ItemPtr& i_root);
    // The directories of the walked shared folder that the walk did not reach again leave it.
    void EndRoot();
    void EndRescan();
    // The end of a rescan: directories no shared folder holds go, then the collection of what they and the
    // walk left, a bounded unit per call; true while it goes on.
    bool CollectAfterRescan();
    // Takes a bounded number of the orphaned directories' files (and then the directories) out of the
    // index; true while some are left.
    bool RemoveSomeOrphans();
    void EndScanTask();
    void ClearScanStack();
    void OnScanItemRemoved(ItemPtr i_item);
    void SendCountsIfStale();

    QThread m_scannerThread;
    MP3Scanner m_scanner;
    int m_filesAdded = 0;
    int m_filesRemoved = 0;
    // While a rescan ends a shared folder, the directories the walk did not reach are detached from it on
    // purpose; they are counted and collected with the other orphans at the end of the rescan.
    bool m_rescanning = false;
    std::deque<ScanTask> m_scanTasks;
    std::vector<ScanFrame> m_scanStack;
    // The rescan's shared folders in path order, and the one being walked; a folder removed meanwhile is
    // nulled and skipped.
    std::vector<ItemPtr> m_rescanRoots;
    size_t m_nextRescanRoot = 0;
    ItemPtr m_scanRoot;
    bool m_scanRootGone = false;
    // Directories reached by the walk of `m_scanRoot`: files not yet revisited stay in the index (and
    // answer searches) until the walk ends, and only then do the directories it missed leave.
    std::set<ItemPtr> m_reachedDirectories;
    // A scan since the last collection made items that nothing reaches any more (removed files, replaced
    // sizes, unused names); also an added folder's scan, which collects nothing itself.
    bool m_scanLeftGarbage = false;
    // The directories no shared folder holds at the end of a rescan, in the order they are removed in; a
    // directory removed meanwhile by anyone else leaves the set.
    std::set<ItemPtr> m_orphans;
    bool m_orphansFound = false;
    bool m_rescanCollecting = false;
    SlicedTask m_scanTask;
    // Below zero, a slice is what the turn's shared budget leaves; otherwise also at most this long.
    int m_sliceMilliseconds = -1;
    // When the slice under way ends: a folder's reading stops there between two of its entries. None
    // outside a slice, for a scan finished in one go.
    QDeadlineTimer m_sliceDeadline{QDeadlineTimer::Forever};
    // Analyses that came back while a scan ran: stored when it ends, so a scan requests exactly the files
    // the synchronous scan requested.
    std::vector<MP3Result> m_deferredMP3Results;
    // Files waiting for their analysis, in the order the scans found them: a handle each, not a path and not
    // a queued call each, since a first scan of a million MP3 files finds them far faster than they can be
    // read. What the current scan finds waits apart until it ends, and the scanner thread holds one small
    // batch at a time.
    std::vector<ItemPtr> m_mp3Waiting;
    size_t m_mp3Next = 0;
    std::vector<ItemPtr> m_mp3Found;
    bool m_mp3BatchOut = false;
    // Waiting files removed since, whose slots no new file has taken again: their handles must not be read.
    std::unordered_set<const Item*> m_mp3Removed;
    // Reused by `LinkTextWords` for every file, so that finding a name's words allocates nothing.
    std::string m_wordText;
    std::vector<std::pair<size_t, size_t>> m_wordSpans;
    // The counts last sent to the server, -1 before the first login.
    int m_sentFolders = -1;
    int m_sentFiles = -1;
    std::set<QString> m_foldersBeingScanned;
    // What the directories on the current descent are on disk: a symbolic link back to one of them is not
    // entered, whatever longer path it appears under.
    std::set<FolderIdentity> m_identitiesBeingScanned;
    SharingHooks m_hooks;
    // Packed share lists by the set of shared folders they show (their paths, sorted, NUL-separated): users
    // who see the same folders get the same bytes, whatever made them see them.
    // Nothing is ever written to a kept stream again: queued copies share its buffer.
    std::map<std::string, MemStream> m_shareLists;
    // Counts index changes, so that a list packed from a share that changed meanwhile is sent to those who
    // asked before the change but never kept.
    quint64 m_shareGeneration = 0;
    std::map<std::string, std::shared_ptr<Packing>> m_packings;
    PackingRunner m_packingRunner;
    // Lists being gathered, one at a time from the front; each is also in `m_packings` until it is sent.
    std::deque<std::shared_ptr<Packing>> m_gatherings;
    SlicedTask m_gatherTask;
    int m_gatherSliceMilliseconds = -1;
    // One packing at a time: each holds a body of up to some ten megabytes.
    QThreadPool m_packingPool;
    // Connect new names and folders to their lower-case keys.
    std::unique_ptr<ComparisonKeys> mp_nameKeys;
    std::unique_ptr<ComparisonKeys> mp_folderKeys;
};

extern SharedFoldersManager* sharedFoldersManager;
