// The Transfers page: two trees, downloads and uploads, by user and folder, whose file rows mirror the
// queue's entries through row items in the store, with progress, speed, colours and the tab caption, and the
// controls and actions on them (slots, speed limit, clearing, expanding, Delete, completion alerts). It never
// holds transfer state of its own and never changes a transfer except through the queue's operations.
#pragma once

#include "store/DataSaver.h"
#include "store/EventHandler.h"
#include "store/ItemPtr.h"
#include "store/ItemSet.h"
#include "store/TurnScheduler.h"
#include "ui/TreeWidget.h"

#include <QBrush>
#include <QString>
#include <QWidget>

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

class QCheckBox;
class QKeyEvent;
class QSpinBox;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class TransferRow;

// The role under which a row cell keeps the resource name of its icon, so that what a row shows can be read
// back without comparing pixmaps.
constexpr int c_iconNameRole = Qt::UserRole + 7;

class TransfersForm : public QWidget, public DataHandler, public DataLoadedEventHandler
{
    Q_OBJECT

public:
    explicit TransfersForm(QWidget* ip_parent = nullptr);
    ~TransfersForm() override;

    // Needs the queue and the user, sharing and transfer types; registers every store handler.
    void Init();
    void DataLoaded() override;

    // The trees as they stand: rows made in this turn go in, and upload rows whose entries went leave, at the
    // turn's end.
    TreeWidget* DownloadsList() const { return mp_downloadsList; }
    QTreeWidget* UploadsList() const { return mp_uploadsList; }
    QTabWidget* TabControl() const { return mp_tabControl; }

    ItemSet GetNodeDownloadEntryItems(QTreeWidgetItem* ip_row) const;
    ItemSet GetNodeUploadEntryItems(QTreeWidgetItem* ip_row) const;
    QTreeWidgetItem* GetDownloadNodeUserNode(QTreeWidgetItem* ip_row) const;
    QTreeWidgetItem* GetUploadNodeUserNode(QTreeWidgetItem* ip_row) const;
    static QString GetDownloadEntriesAggregateStatus(const ItemSet& i_entries);
    static QString GetUploadEntriesAggregateStatus(const ItemSet& i_entries);

    static void GetDownloadsProgressStats(const ItemSet& i_entries, long long& o_done, long long& o_remaining,
                                          long long& o_total);
    static void GetUploadsProgressStats(const ItemSet& i_entries, long long& o_done, long long& o_remaining,
                                        long long& o_total);
    static QString EtaText(long long i_seconds);
    void SetItemColorByStatus(QTreeWidgetItem* ip_row, const QString& i_status);
    void UpdateActiveTransferCounts();

    // The row an item of a node type stands for; null for a null handle.
    static QTreeWidgetItem* RowOf(const ItemPtr& i_node);
    // The node item of the given type whose value is the row's address; null when there is none.
    static ItemPtr NodeOf(Type* ip_type, QTreeWidgetItem* ip_row);

    // The rows of the saved downloads: this many within the queue's announcement that it has loaded, the
    // rest at most c_downloadRowsPerStep a turn from the turn scheduler, in download order. Each step puts
    // the rows it made into the tree together with those made since the last step, as one slice.
    static constexpr size_t c_downloadRowsInCall = 200;
    static constexpr size_t c_downloadRowsPerStep = 1000;
    // Whether rows of saved downloads are still to be made.
    bool IsBuildingDownloads() const { return !m_buildEntries.empty(); }

    bool expandDownloadFolders = true;
    bool expandDownloadUsers = true;
    bool expandUploadFolders = true;
    bool expandUploadUsers = true;

signals:
    void DownloadComplete(ItemPtr i_download);

public slots:
    void RecolorEntries();
    void OnTransfersLoaded();
    void OnItemExpanded(QTreeWidgetItem* ip_item);
    void OnItemCollapsed(QTreeWidgetItem* ip_item);
    void OnDownloadProgress(ItemPtr i_download);
    void OnUploadProgress(ItemPtr i_upload);
    void OnDownloadsContextMenuRequested(QPoint i_point);
    void OnUploadsContextMenuRequested(QPoint i_point);

    void OnUploadSlotsSpinValueChanged(int i_value);
    void OnUploadSpeedLimitSpinValueChanged(int i_value);
    void OnUploadSpeedLimitCheckStateChanged(int i_state);
    void OnClearDownloadsCheckStateChanged(int i_state);
    void OnClearUploadsCheckStateChanged(int i_state);
    void OnCurrentTabChanged(int i_tabIndex);
    void OnActionBarTriggered(QWidget* ip_widget, QString i_action);
    void OnKeyPressedInDownloadList(QKeyEvent* ip_event);
    void DeleteSelectedDownloads();
    void OnDownloadListItemDoubleClicked(QTreeWidgetItem* ip_item, int i_column);
    // Runs only for a completion still pending: the entry travels as a bare handle through a queued call,
    // and one removed in between is never touched.
    void OnDownloadComplete(ItemPtr i_download);
    void EveryHalfMinute();

private:
    // Notes a completion for the queued call that handles the notes in order; a note goes with the entry's
    // removal. One queued call serves every completion noted before it runs, so the build of a tree full of
    // finished downloads posts one event, not one per download.
    void NoteCompletion(ItemPtr i_download);
    void RunNotedCompletions();
    bool TakeCompletion(const ItemPtr& i_download);
    void FireCompletionAlerts(const ItemPtr& i_entry);
    // Removes every download of a folder row; true when the row (and its node) went with the last one.
    bool EmptyDownloadFolder(const ItemPtr& i_folderNode);
    void ToggleExpand(QTreeWidget* ip_tree, bool& io_flag, const QString& i_action, const QString& i_caption,
                      bool i_folders);
    void DeclareToolbarActions();

    void OnDownloadEntryAdded(ItemPtr i_entry);
    void AddDownloadRow(const ItemPtr& i_entry);
    // Puts the entry last among the rows the build has yet to make, once.
    void QueueForBuild(const ItemPtr& i_entry);
    // Makes at most `i_rows` rows of the build, fewer once the deadline has passed, then puts every row made
    // so far into its tree; true while any row of the build is left.
    bool StepDownloadBuild(size_t i_rows, const QDeadlineTimer& i_deadline);
    // Has the next step put in the rows waiting out of their trees (and go on with the build).
    void ScheduleRowSteps();
    void OnUploadEntryAdded(ItemPtr i_entry);
    void OnDownloadEntryStatusChange(ConnectionInfo& i_info);
    void OnUploadEntryStatusChange(ConnectionInfo& i_info);
    void OnDownloadEntryRemoved(ItemPtr i_entry);
    void OnUploadEntryRemoved(ItemPtr i_entry);
    void OnDownloadPlaceInLine(ItemPtr i_entry);
    void OnUserOnline(ItemPtr i_user);
    void OnUserOffline(ItemPtr i_user);

    // The shared half of adding a row in either tree.
    struct TreeKinds
    {
        QTreeWidget* tree;
        Type* userNode;
        Type* folderNode;
        Type* fileNode;
        bool expandUsers;
        bool expandFolders;
    };
    QTreeWidgetItem* AddRow(const TreeKinds& i_kinds, const ItemPtr& i_entry, const ItemPtr& i_user,
                            const ItemPtr& i_folder, const QString& i_folderText, const QString& i_file,
                            long long i_size);
    void RemoveRow(const TreeKinds& i_kinds, const ItemPtr& i_entry);
    // A new row waits out of its tree: under its parent when that waits too (which costs the tree nothing),
    // else among the tree's entering rows. A row put into a shown tree alone costs a layout of the whole
    // tree, and each text written into it afterwards a walk over the rows above it; a slice of rows made
    // out of the tree, texts and all, and put in with one insertion per parent costs one layout.
    TransferRow* NewRow(const TreeKinds& i_kinds, QTreeWidgetItem* ip_parent, bool i_fileRow);
    struct EnteringRows
    {
        // (the parent in the tree, or null for a top row; the row), in the order they were made; a row that
        // went before it entered leaves a null row, found through `places`.
        std::vector<std::pair<QTreeWidgetItem*, QTreeWidgetItem*>> rows;
        std::unordered_map<const QTreeWidgetItem*, size_t> places;
    };
    EnteringRows& EnteringOf(const QTreeWidget* ip_tree);
    // Puts the tree's entering rows in, one insertion per parent, with the tree's layout held meanwhile;
    // then opens those that open and shows the progress reported while they were out.
    void PutInEnteringRows(QTreeWidget* ip_tree);
    void SettleEnteredRow(bool i_downloads, QTreeWidgetItem* ip_row);
    // Deletes a row that has not gone into its tree (its rows below go with it).
    void DropWaitingRow(QTreeWidgetItem* ip_row);
    // The row above: its parent, or for a row waiting out of the tree the parent it will go under.
    QTreeWidgetItem* UpperRow(QTreeWidgetItem* ip_row) const;
    // Upload rows whose entries all went (the file's row first, then those above it that emptied) leave the
    // tree at the end of the turn, with the others that went in the turn: the toolkit walks every expanded
    // row on each removal, so a flood of requests at the queue's bound, each letting an entry go, would pay
    // that walk per request. Rows holding the current item go at once, so it moves as it always did.
    void LetUploadRowsGo(const std::vector<QTreeWidgetItem*>& i_rows);
    // Takes the rows noted to go out of the tree, neighbours of one parent in one removal.
    void TakeOutLeavingUploadRows();
    void ShowStatus(bool i_downloads, const ItemPtr& i_entry, QTreeWidgetItem* ip_fileRow,
                    const QString& i_word);
    void ShowProgress(bool i_downloads, const ItemPtr& i_entry);
    // A transfer that failed or was queued again shows no speed and no time left, nor does a row above it
    // when nothing else below that row moves.
    void ClearStillRates(bool i_downloads, QTreeWidgetItem* ip_fileRow);
    // Shows the progress of done of total as the row's bar, painted in its Progress cell.
    void SetBar(QTreeWidget* ip_tree, QTreeWidgetItem* ip_row, long long i_done, long long i_total,
                bool i_emptyDone);
    void ClearSummary(QTreeWidget* ip_tree, QTreeWidgetItem* ip_row);
    TreeKinds DownloadKinds() const;
    TreeKinds UploadKinds() const;
    void AddPathTrigger(PathNode* ip_root, void (TransfersForm::*i_function)(ItemPtr));

    // What a folder or user row shows of the entries below it, kept as counts that change with each entry
    // (added, its status changed, removed), so that no status change or progress report walks all of a
    // user's entries. Positions change without an event and leave with the transfer, so they are read when
    // shown, from the few entries that can hold one: the moving ones and any open one that kept its counter.
    struct Tally
    {
        int entries = 0;
        int moving = 0;
        int queued = 0;
        int complete = 0;
        int denied = 0;
        int aborted = 0;
        // Sizes of the finished entries, and of those still open (queued, aborted or moving).
        long long completeBytes = 0;
        long long openBytes = 0;
        std::vector<ItemPtr> liveEntries;
    };
    // What one entry adds to the rows above it.
    struct Counted
    {
        QTreeWidgetItem* folderRow = nullptr;
        QTreeWidgetItem* userRow = nullptr;
        bool downloads = true;
        std::string word;
        long long size = 0;
        // Listed among its rows' live entries.
        bool live = false;
    };
    // Takes the entry's old share out of its rows and puts its present one in.
    void Recount(bool i_downloads, const ItemPtr& i_entry, QTreeWidgetItem* ip_fileRow);
    void Uncount(const ItemPtr& i_entry);
    // A report can come from an open entry that was counted before it had a position.
    void NoteProgress(bool i_downloads, const ItemPtr& i_entry);
    void Apply(const ItemPtr& i_entry, const Counted& i_counted, int i_sign);
    // The aggregate status of a folder or user row, from its tally.
    QString RowAggregate(bool i_downloads, QTreeWidgetItem* ip_row) const;
    // Done, remaining and total bytes of a folder or user row, from its tally.
    void RowStats(bool i_downloads, QTreeWidgetItem* ip_row, long long& o_done, long long& o_remaining,
                  long long& o_total) const;
    bool RowHasMoving(QTreeWidgetItem* ip_row) const;

    QTabWidget* mp_tabControl = nullptr;
    TreeWidget* mp_downloadsList = nullptr;
    QTreeWidget* mp_uploadsList = nullptr;
    QCheckBox* mp_clearDownloadsCheckBox = nullptr;
    QCheckBox* mp_clearUploadsCheckBox = nullptr;
    QCheckBox* mp_uploadLimitCheckBox = nullptr;
    QSpinBox* mp_uploadLimitSpinBox = nullptr;
    QSpinBox* mp_uploadSlotsSpinBox = nullptr;
    bool m_transfersLoaded = false;
    // Completions whose queued call has not run yet, by item, with how many are noted; and the notes in
    // order.
    std::map<const void*, int> m_pendingCompletions;
    std::vector<ItemPtr> m_notedCompletions;
    bool m_completionsQueued = false;
    // One brush per colour, shared by every row in that colour.
    std::map<QRgb, QBrush> m_statusBrushes;
    std::unordered_map<const QTreeWidgetItem*, Tally> m_tallies;
    std::unordered_map<const Item*, Counted> m_counted;
    // The downloads whose rows the build has yet to make, in download order from m_buildNext on; a removed
    // entry leaves a null in its place, found through m_buildSlots, so no handle outlives its item. A download
    // that arrives meanwhile goes last, as it would have come after the whole build.
    std::vector<ItemPtr> m_buildEntries;
    std::unordered_map<const Item*, size_t> m_buildSlots;
    size_t m_buildNext = 0;
    // The rows made since the last step, waiting out of the trees.
    EnteringRows m_enteringDownloads;
    EnteringRows m_enteringUploads;
    // Upload rows still in the tree whose entries went this turn; none of them holds a node any more.
    std::vector<QTreeWidgetItem*> m_leavingUploadRows;
    SlicedTask m_leavingUploadRowsTask;
    // Last, so it stops before anything it reaches goes.
    SlicedTask m_buildTask;
};

extern TransfersForm* transfersForm;

// The size of an entry's file: the download's own size, or the upload's shared file size (0 when the shared
// file left the index).
long long EntrySize(bool i_downloads, const ItemPtr& i_entry);
// Bytes moved so far by the entry's running transfer, 0 without live values.
long long EntryPosition(bool i_downloads, const ItemPtr& i_entry);
