/*
 * Builds the Transfers page and keeps its two trees of user, folder and file rows in step with the
 * store. Init subscribes to entries, statuses and users; a new entry goes through AddRow, whose
 * rows wait outside the tree until PutInEnteringRows puts them in. Each row has a store node whose
 * value is the row's pointer, so RowOf and NodeOf lead both ways, and a row and its node must go
 * together. Recount keeps running sums for folder and user rows in m_tallies, from which their
 * summaries are read.
 */
#include "transfer_views/TransfersForm.h"

#include "sharing/SharingTypes.h"
#include "store/Data.h"
#include "store/GeneralFunctions.h"
#include "store/PathNode.h"
#include "store/TimerManager.h"
#include "store/Type.h"
#include "store/TypeHandles.h"
#include "store/Value.h"
#include "transfer_views/ProgressCell.h"
#include "transfer_views/TransferRow.h"
#include "transfer_views/TransferRowTypes.h"
#include "transfers/TransferQueueManager.h"
#include "transfers/TransferTypes.h"
#include "ui/ColumnWidths.h"
#include "ui/ListLayoutHold.h"
#include "ui/TabWidget.h"
#include "ui/TreeWidget.h"
#include "ui/UIFunctions.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <unordered_set>

TransfersForm* transfersForm = nullptr;

namespace
{

// Declares one tree's three node types from the top down, since the folder type relates to the
// user type and the file type to the folder type. The user node hangs on the store's user, the
// folder node on a folder item and the file node on the entry.
void DeclareNodeTypes(const char* ip_user, const char* ip_folder, const char* ip_file,
                      const char* ip_folderKey, const char* ip_entry)
{
    // The types belong to the store and not to the page, so a page made again finds them. The user
    // type stands for all three because they are declared together.
    if (d.HasType(ip_user))
        return;
    Type* lp_user = d.NewType(ip_user, 0, false, true);
    Type* lp_folder = d.NewType(ip_folder, 0, false, true);
    Type* lp_file = d.NewType(ip_file, 0, false, true);
    lp_user->RelateToType(d.GetType("user"), 0, 0, false);
    lp_folder->RelateToType(lp_user, 1, 0, false);
    lp_folder->RelateToType(d.GetType(ip_folderKey), 1, 0, false);
    lp_file->RelateToType(lp_folder, 1, 0, false);
    lp_file->RelateToType(d.GetType(ip_entry), 0, 0, false);
}

// A row waiting out of its tree counts as open when it opens as it goes in.
bool IsExpanded(QTreeWidgetItem* ip_row)
{
    if (!ip_row)
        return false;
    // Qt knows whether a row is open only while the row is in a tree, so a waiting row answers
    // from its own flag instead. The type is tested before the cast because other item classes
    // have no such flag.
    if (ip_row->treeWidget())
        return ip_row->isExpanded();
    return ip_row->type() == TransferRow::c_type && static_cast<TransferRow*>(ip_row)->ExpandsOnEntry();
}

// The page shows a handful of icons on thousands of rows: every row holds a copy of the one icon of its name
// rather than an icon (and its pixmap cache) of its own.
void SetIcon(QTreeWidgetItem* ip_row, int i_column, const QString& i_name)
{
    ip_row->setIcon(i_column, SharedIcon(i_name));
    // The name goes beside the icon so the row can tell which icon it shows; ClearIcon takes both
    // away.
    ip_row->setData(i_column, c_iconNameRole, i_name);
}

// The status words are few and every row shows one: a row keeps the one shared copy of its word rather than a
// copy of its own.
QString SharedStatusText(const QString& i_text)
{
    // Returning one of these shares its text data through QString's implicit sharing. The
    // comparison is exact, which is why ShowStatus lowers the text first; a text not listed, such
    // as a denial reason, comes back as it is.
    static const QString s_words[] = {QStringLiteral("queued"),     QStringLiteral("requesting"),
                                      QStringLiteral("connecting"), QStringLiteral("uploading"),
                                      QStringLiteral("downloading"), QStringLiteral("complete"),
                                      QStringLiteral("aborted"),    QStringLiteral("denied"),
                                      QStringLiteral("local error")};
    for (const QString& l_word : s_words)
        if (l_word == i_text)
            return l_word;
    return i_text;
}

// The longest texts of the columns that hold figures and status words: a transfer of 100 MB/s, a time left
// of days, a size of terabytes, a place in a long queue.
QStringList WidestColumnTexts(int i_column)
{
    // The numbers are the column positions in the constructor's captions, so moving a caption
    // means moving its case. Columns without a case are fitted with an empty list.
    switch (i_column)
    {
    case 3:
        return {QStringLiteral("waiting for offset"), QStringLiteral("downloading"),
                QStringLiteral("local error"), QStringLiteral("connecting"), QStringLiteral("requesting")};
    case 5:
        return {QStringLiteral("   999h:59m:59s")};
    case 6:
        return {QStringLiteral("99999.9")};
    case 7:
        return {QStringLiteral("9,999,999,999,999")};
    case 8:
        return {QStringLiteral("99999")};
    default:
        return {};
    }
}

const QString c_onlineDot = QStringLiteral(":/icons/online_dot_icon");
const QString c_offlineDot = QStringLiteral(":/icons/offline_dot_icon");
} // namespace

// Builds the widgets and connects just their own signals. The connections to the store, the queue
// manager and the timer are left to Init.
TransfersForm::TransfersForm(QWidget* ip_parent) : QWidget(ip_parent)
{
    auto* lp_layout = new QHBoxLayout(this);
    lp_layout->setContentsMargins(0, 0, 0, 0);
    mp_tabControl = new TabWidget(this);
    mp_tabControl->setObjectName(QStringLiteral("transfersTabControl"));
    mp_tabControl->setTabShape(QTabWidget::Triangular);
    mp_tabControl->setContextMenuPolicy(Qt::CustomContextMenu);
    lp_layout->addWidget(mp_tabControl);

    auto* lp_downloadsTab = new QWidget;
    lp_downloadsTab->setObjectName(QStringLiteral("downloadsTab"));
    auto* lp_downloadsLayout = new QVBoxLayout(lp_downloadsTab);
    mp_downloadsList = new TreeWidget(lp_downloadsTab);
    mp_downloadsList->setObjectName(QStringLiteral("downloadsList"));
    mp_clearDownloadsCheckBox = new QCheckBox(tr("Clear Complete Downloads"), lp_downloadsTab);
    mp_clearDownloadsCheckBox->setObjectName(QStringLiteral("clearDownloadsCheckBox"));
    lp_downloadsLayout->addWidget(mp_downloadsList);
    lp_downloadsLayout->addWidget(mp_clearDownloadsCheckBox);

    auto* lp_uploadsTab = new QWidget;
    lp_uploadsTab->setObjectName(QStringLiteral("uploadsTab"));
    auto* lp_uploadsLayout = new QVBoxLayout(lp_uploadsTab);
    mp_uploadsList = new QTreeWidget(lp_uploadsTab);
    mp_uploadsList->setObjectName(QStringLiteral("uploadsList"));
    lp_uploadsLayout->addWidget(mp_uploadsList);
    auto* lp_controls = new QHBoxLayout;
    mp_clearUploadsCheckBox = new QCheckBox(tr("Clear Complete/Aborted Uploads"), lp_uploadsTab);
    mp_clearUploadsCheckBox->setObjectName(QStringLiteral("clearUploadsCheckBox"));
    mp_uploadLimitCheckBox = new QCheckBox(tr("Limit Upload Speed to"), lp_uploadsTab);
    mp_uploadLimitCheckBox->setObjectName(QStringLiteral("uploadLimitCheckBox"));
    mp_uploadLimitSpinBox = new QSpinBox(lp_uploadsTab);
    mp_uploadLimitSpinBox->setObjectName(QStringLiteral("uploadLimitSpinBox"));
    // The range has to include 0, because typing 0 is how the user switches the limit off in this
    // box.
    mp_uploadLimitSpinBox->setRange(0, 99999);
    mp_uploadSlotsSpinBox = new QSpinBox(lp_uploadsTab);
    mp_uploadSlotsSpinBox->setObjectName(QStringLiteral("uploadSlotsSpinBox"));
    // setValue holds to this range, so a larger stored number is shown as 99.
    mp_uploadSlotsSpinBox->setRange(1, 99);
    lp_controls->addWidget(mp_clearUploadsCheckBox);
    lp_controls->addWidget(mp_uploadLimitCheckBox);
    lp_controls->addWidget(mp_uploadLimitSpinBox);
    lp_controls->addWidget(new QLabel(tr("Kilobytes Per Second"), lp_uploadsTab));
    lp_controls->addWidget(mp_uploadSlotsSpinBox);
    lp_controls->addWidget(new QLabel(tr("Upload Slots"), lp_uploadsTab));
    // The empty label has the only stretch in the row and takes the spare width, which keeps the
    // controls together at the left.
    lp_controls->addWidget(new QLabel(lp_uploadsTab), 1);
    lp_uploadsLayout->addLayout(lp_controls);

    mp_tabControl->addTab(lp_downloadsTab, tr("Downloads"));
    mp_tabControl->addTab(lp_uploadsTab, tr("Uploads"));
    mp_tabControl->setCurrentIndex(0);

    transfersForm = this;

    const QStringList l_captions = {tr("User"),   tr("Folder"), tr("File"), tr("Status"), tr("Progress"),
                                    tr("   ETA"), tr("Kbs"),    tr("Size"), tr("Place")};
    const int l_widths[] = {100, 125, 125, 100, 140, 80, 40, 90, 40};
    mp_downloadsList->setColumnCount(9);
    mp_downloadsList->setHeaderLabels(l_captions);
    // Uploads have no Place column, so they take the first eight captions, and the loop below
    // leaves column 8 to the downloads alone.
    mp_uploadsList->setColumnCount(8);
    mp_uploadsList->setHeaderLabels(l_captions.mid(0, 8));
    for (int l_column = 0; l_column < 9; ++l_column)
    {
        const QStringList l_texts = WidestColumnTexts(l_column);
        FitColumnToTexts(mp_downloadsList, l_column, l_widths[l_column], l_texts);
        if (l_column < 8)
            FitColumnToTexts(mp_uploadsList, l_column, l_widths[l_column], l_texts);
    }
    // Otherwise the last column, Size, would be widened to fill the tree whatever width was set
    // for it.
    mp_uploadsList->header()->setStretchLastSection(false);
    // Every row is one line of text: the trees then place a row without asking for the size of those above.
    mp_downloadsList->setUniformRowHeights(true);
    mp_uploadsList->setUniformRowHeights(true);
    // Progress is painted in its cell: a widget placed in each row would cost every layout of the tree a
    // search for each of them, and every new bar a layout.
    mp_downloadsList->setItemDelegateForColumn(4, new ProgressCellDelegate(mp_downloadsList));
    // A view does not take ownership of its delegate, so each delegate is made a child of its tree
    // and goes with it.
    mp_uploadsList->setItemDelegateForColumn(4, new ProgressCellDelegate(mp_uploadsList));
    mp_downloadsList->header()->setSectionsMovable(false);
    mp_uploadsList->header()->setSectionsMovable(false);
    mp_downloadsList->setContextMenuPolicy(Qt::CustomContextMenu);
    mp_uploadsList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(mp_downloadsList, &QWidget::customContextMenuRequested, this,
            &TransfersForm::OnDownloadsContextMenuRequested);
    connect(mp_uploadsList, &QWidget::customContextMenuRequested, this,
            &TransfersForm::OnUploadsContextMenuRequested);
    connect(mp_tabControl, &QTabWidget::currentChanged, this, &TransfersForm::OnCurrentTabChanged);
    connect(mp_downloadsList, &QTreeWidget::itemDoubleClicked, this,
            &TransfersForm::OnDownloadListItemDoubleClicked);
    connect(mp_downloadsList, &TreeWidget::KeyPressed, this, &TransfersForm::OnKeyPressedInDownloadList);
}

TransfersForm::~TransfersForm()
{
    // Removed uploads whose rows were only noted are taken out while the tree and the list of them
    // still exist.
    TakeOutLeavingUploadRows();
    // Rows still out of their trees have nothing left to show; they go without entering.
    for (EnteringRows* lp_entering : {&m_enteringDownloads, &m_enteringUploads})
    {
        // Deleting a row deletes the rows below it, and a row made under a waiting parent is not
        // listed itself, so nothing is deleted twice. A slot emptied by DropWaitingRow holds null,
        // which delete ignores.
        for (const auto& [lp_parent, lp_row] : lp_entering->rows)
            delete lp_row;
        *lp_entering = EnteringRows();
    }
    // Another page may have been made in the meantime and set the pointer to itself, so it is
    // cleared only while it still means this one.
    if (transfersForm == this)
        transfersForm = nullptr;
}

void TransfersForm::AddPathTrigger(PathNode* ip_root, void (TransfersForm::*i_function)(ItemPtr))
{
    d.AddPathEventHandler(ip_root, AddHandler(new EventHandler<TransfersForm, ItemPtr>(this, i_function)));
}

// Connects the page to the store and runs after the constructor, whose trees it uses. Both
// DeclareNodeTypes calls have to come before the first use of TransferRows, since its table names
// all six node types.
void TransfersForm::Init()
{
    PathNode* lp_download = new PathNode(&d, "download_entry");
    for (const char* lp_child : {"user", "file_name", "file_size", "remote_folder"})
        new PathNode(lp_download, lp_child, 0);
    // AddDownloadRow needs the same four values as the path above and checks each again, since it
    // is also reached from the build queue.
    AddPathTrigger(lp_download, &TransfersForm::OnDownloadEntryAdded);
    DeclareNodeTypes("download_list_user_node", "download_list_folder_node", "download_list_node",
                     "remote_folder", "download_entry");

    d.AddConnectionEventHandler(transferTypes.downloadEntry, transferTypes.downloadEntryStatus,
                                AddHandler(new EventHandler<TransfersForm, ConnectionInfo&>(
                                    this, &TransfersForm::OnDownloadEntryStatusChange)));
    d.AddConnectionEventHandler(transferTypes.uploadEntry, transferTypes.uploadEntryStatus,
                                AddHandler(new EventHandler<TransfersForm, ConnectionInfo&>(
                                    this, &TransfersForm::OnUploadEntryStatusChange)));
    if (transferQueueManager)
    {
        connect(transferQueueManager, &TransferQueueManager::DownloadProgressed, this,
                &TransfersForm::OnDownloadProgress);
        connect(transferQueueManager, &TransferQueueManager::UploadProgressed, this,
                &TransfersForm::OnUploadProgress);
    }

    PathNode* lp_upload = new PathNode(&d, "upload_entry");
    new PathNode(lp_upload, "user", 0);
    new PathNode(lp_upload, "shared_file", 0);
    AddPathTrigger(lp_upload, &TransfersForm::OnUploadEntryAdded);
    DeclareNodeTypes("upload_list_user_node", "upload_list_folder_node", "upload_list_node",
                     "shared_file_folder", "upload_entry");

    // Until the queue reports that it has loaded, OnDownloadEntryAdded passes every download over,
    // and OnTransfersLoaded then takes them all in queue order. Uploads have no such wait.
    m_transfersLoaded = false;
    if (transferQueueManager)
        connect(transferQueueManager, &TransferQueueManager::TransfersLoaded, this,
                &TransfersForm::OnTransfersLoaded);

    DeclareToolbarActions();

    transferTypes.downloadEntry->itemRemoved.Add(
        AddHandler(new EventHandler<TransfersForm, ItemPtr>(this, &TransfersForm::OnDownloadEntryRemoved)));
    transferTypes.uploadEntry->itemRemoved.Add(
        AddHandler(new EventHandler<TransfersForm, ItemPtr>(this, &TransfersForm::OnUploadEntryRemoved)));

    PathNode* lp_online = new PathNode(&d, "user");
    new PathNode(lp_online, "is_online", 2);
    AddPathTrigger(lp_online, &TransfersForm::OnUserOnline);
    PathNode* lp_offline = new PathNode(&d, "user");
    new PathNode(lp_offline, "is_online", 5);
    AddPathTrigger(lp_offline, &TransfersForm::OnUserOffline);
    PathNode* lp_place = new PathNode(&d, "download_entry");
    new PathNode(lp_place, "place_in_line", 0);
    AddPathTrigger(lp_place, &TransfersForm::OnDownloadPlaceInLine);

    if (dataSaver)
        dataSaver->AddDataLoadedEventHandler(this);
    // The cast gives both pointers one type, without which the compiler could not deduce the type
    // of the braced list.
    for (QTreeWidget* lp_tree : {static_cast<QTreeWidget*>(mp_downloadsList), mp_uploadsList})
    {
        // An open row shows its children and a closed one their summary, so each change of state
        // clears or writes the summary texts.
        connect(lp_tree, &QTreeWidget::itemExpanded, this, &TransfersForm::OnItemExpanded);
        connect(lp_tree, &QTreeWidget::itemCollapsed, this, &TransfersForm::OnItemCollapsed);
    }
    mp_downloadsList->setFocus();
    if (timerManager)
        connect(timerManager, &TimerManager::everyHalfMinute, this, &TransfersForm::EveryHalfMinute);
    qRegisterMetaType<ItemPtr>("ItemPtr");
    // Completion runs once control is back in the event loop; NoteCompletion queues the call.
    connect(this, &TransfersForm::DownloadComplete, this, &TransfersForm::NoteCompletion);
    RegisterWidgetForTabFocus(mp_downloadsList, 1);
    RegisterWidgetForTabFocus(mp_uploadsList, 1);

    if (!d.HasType("complete_download_alert"))
    {
        // One type serves all three levels of alert. What an alert is connected to (a download, a
        // user and folder, or a user alone) tells FireCompletionAlerts which level it is for.
        Type* lp_alert = d.NewType("complete_download_alert", 0, true, true);
        lp_alert->RelateToType(transferTypes.downloadEntry, 0, 0, false);
        lp_alert->RelateToType(transferTypes.user, 1, 0, false);
        lp_alert->RelateToType(transferTypes.remoteFolder, 1, 0, false);
    }
    UpdateActiveTransferCounts();
}

QTreeWidgetItem* TransfersForm::RowOf(const ItemPtr& i_node)
{
    // Null in gives null out, so the result of a lookup can be passed in without a test, as the
    // callers here do.
    return i_node.IsNull() ? nullptr : i_node.AsPtr<QTreeWidgetItem>();
}

ItemPtr TransfersForm::NodeOf(Type* ip_type, QTreeWidgetItem* ip_row)
{
    if (!ip_row)
        return ItemPtr();
    // HasItem only looks, where the GetItem calls in AddRow make the node. The row's address is
    // the key, so a node must not outlive its row: a new row at the same address would be taken
    // for the old one.
    return ip_type->HasItem(Value(ip_row));
}

// Put together afresh at each call, so the two expand flags have their present values when a row
// is made.
TransfersForm::TreeKinds TransfersForm::DownloadKinds() const
{
    const TransferRowTypes& l_types = TransferRows();
    return {mp_downloadsList,    l_types.downloadUserNode, l_types.downloadFolderNode,
            l_types.downloadNode, expandDownloadUsers,     expandDownloadFolders};
}

TransfersForm::TreeKinds TransfersForm::UploadKinds() const
{
    const TransferRowTypes& l_types = TransferRows();
    return {mp_uploadsList,     l_types.uploadUserNode, l_types.uploadFolderNode,
            l_types.uploadNode, expandUploadUsers,      expandUploadFolders};
}

// Finds or makes the user's row, then the folder's row under it, then makes the file's row, tying
// each new row to its store node on the way. It returns the file's row, which may still be waiting
// outside the tree.
QTreeWidgetItem* TransfersForm::AddRow(const TreeKinds& i_kinds, const ItemPtr& i_entry,
                                       const ItemPtr& i_user, const ItemPtr& i_folder,
                                       const QString& i_folderText, const QString& i_file, long long i_size)
{
    // An entry has one row at most, so a second call gives back the row it has.
    if (const ItemPtr l_fileNode = PartnerOf(i_entry, i_kinds.fileNode); l_fileNode.IsNotNull())
        return RowOf(l_fileNode);
    ItemPtr l_userNode = PartnerOf(i_user, i_kinds.userNode);
    QTreeWidgetItem* lp_userRow = RowOf(l_userNode);
    if (!lp_userRow)
    {
        TransferRow* lp_newRow = NewRow(i_kinds, nullptr, false);
        lp_userRow = lp_newRow;
        l_userNode = i_kinds.userNode->GetItem(Value(lp_userRow));
        l_userNode.Connect(i_user);
        lp_userRow->setText(0, i_user.AsString());
        // The icon shows the user's state as the row is made; OnUserOnline and OnUserOffline
        // change it later.
        SetIcon(lp_userRow, 0, i_user.IsConnected(TransferRows().isOnline) ? c_onlineDot : c_offlineDot);
        // The row is not in a tree yet and could not be opened now, so the wish is kept until
        // SettleEnteredRow carries it out.
        lp_newRow->SetExpandOnEntry(i_kinds.expandUsers);
    }
    // The folder node is looked up by the user's node and the folder together. Two users who both
    // share a folder named music may have the one folder item in common, yet each needs a folder
    // row of their own.
    ItemSet l_members;
    l_members.insert(l_userNode);
    l_members.insert(i_folder);
    ItemPtr l_folderNode = d.GetItemSubset(l_members, i_kinds.folderNode);
    QTreeWidgetItem* lp_folderRow = RowOf(l_folderNode);
    if (!lp_folderRow)
    {
        TransferRow* lp_newRow = NewRow(i_kinds, lp_userRow, false);
        lp_folderRow = lp_newRow;
        l_folderNode = i_kinds.folderNode->GetItem(Value(lp_folderRow));
        l_folderNode.Connect(l_userNode);
        l_folderNode.Connect(i_folder);
        lp_folderRow->setText(1, i_folderText);
        lp_newRow->SetExpandOnEntry(i_kinds.expandFolders);
    }
    TransferRow* lp_fileRow = NewRow(i_kinds, lp_folderRow, true);
    lp_fileRow->setText(2, i_file);
    lp_fileRow->SetSize(i_size);
    ItemPtr l_fileNode = i_kinds.fileNode->GetItem(Value(lp_fileRow));
    // The node is connected to the entry and to the folder's node before the parents are updated.
    // RemoveRow relies on the same connections to find the row and to tell whether its folder
    // still has files.
    i_entry.Connect(l_fileNode);
    l_fileNode.Connect(l_folderNode);
    // Counts the new entry in its parents' tallies first, since the summaries set next are read
    // from them.
    Recount(i_kinds.tree == mp_downloadsList, i_entry, lp_fileRow);
    // A new collapsed parent shows its aggregate at once.
    OnItemCollapsed(IsExpanded(lp_folderRow) ? nullptr : lp_folderRow);
    // The folder was done first, then the user. For a parent that is open null is passed, which
    // OnItemCollapsed ignores.
    OnItemCollapsed(IsExpanded(lp_userRow) ? nullptr : lp_userRow);
    return lp_fileRow;
}

// Makes a row without touching the tree. Under a parent that is itself outside the tree it is
// added at once and enters with that parent; otherwise it is listed with its parent, or with null
// for the top level, until PutInEnteringRows runs.
TransferRow* TransfersForm::NewRow(const TreeKinds& i_kinds, QTreeWidgetItem* ip_parent, bool i_fileRow)
{
    auto* lp_row = new TransferRow;
    // A file's row never holds rows: said before it goes in, the layout of the tree skips the lookup of
    // whether that row is open.
    if (i_fileRow)
        lp_row->setFlags(lp_row->flags() | Qt::ItemNeverHasChildren);
    // For a new user with one file only the user's row gets listed: the folder's row goes under it
    // here, and the file's row under that, so the three enter the tree in one insertion.
    if (ip_parent && !ip_parent->treeWidget())
    {
        ip_parent->addChild(lp_row);
        return lp_row;
    }
    EnteringRows& l_entering = EnteringOf(i_kinds.tree);
    // The place is taken before the row is appended, when the size is the index the row is about
    // to get.
    l_entering.places.emplace(lp_row, l_entering.rows.size());
    l_entering.rows.emplace_back(ip_parent, lp_row);
    ScheduleRowSteps();
    return lp_row;
}

TransfersForm::EnteringRows& TransfersForm::EnteringOf(const QTreeWidget* ip_tree)
{
    // Any tree other than the uploads one is answered with the downloads list.
    return ip_tree == mp_uploadsList ? m_enteringUploads : m_enteringDownloads;
}

// Gives the row above, also for a row that waits to go under a parent already in the tree. Such a
// row has no Qt parent yet, so its parent is read from the waiting list.
QTreeWidgetItem* TransfersForm::UpperRow(QTreeWidgetItem* ip_row) const
{
    // A row with a parent, or one in a tree, is answered by Qt; a user row in the tree gets null.
    // Only a row with neither is looked up in the lists below.
    if (!ip_row || ip_row->parent() || ip_row->treeWidget())
        return ip_row ? ip_row->parent() : nullptr;
    for (const EnteringRows* lp_entering : {&m_enteringDownloads, &m_enteringUploads})
        if (const auto l_slot = lp_entering->places.find(ip_row); l_slot != lp_entering->places.end())
            return lp_entering->rows[l_slot->second].first;
    return nullptr;
}

void TransfersForm::DropWaitingRow(QTreeWidgetItem* ip_row)
{
    for (EnteringRows* lp_entering : {&m_enteringDownloads, &m_enteringUploads})
        if (const auto l_slot = lp_entering->places.find(ip_row); l_slot != lp_entering->places.end())
        {
            // The slot is emptied rather than erased, so the indexes in places stay right: with
            // rows 0, 1 and 2 waiting, dropping 1 leaves 2 where its index says.
            lp_entering->rows[l_slot->second] = {nullptr, nullptr};
            lp_entering->places.erase(l_slot);
            break;
        }
    // A row made under a waiting parent is in neither list and is simply deleted; Qt's destructor
    // takes it out of its parent.
    delete ip_row;
}

// Puts all the waiting rows of one tree in, with one insertion for each parent. Callers that walk
// or change the whole tree run it first, so that rows made earlier in the turn are not missed.
void TransfersForm::PutInEnteringRows(QTreeWidget* ip_tree)
{
    EnteringRows& l_entering = EnteringOf(ip_tree);
    if (l_entering.rows.empty())
        return;
    // The list is emptied before any row goes in, so a row made while these enter starts a new
    // list instead of changing the one being read.
    const std::vector<std::pair<QTreeWidgetItem*, QTreeWidgetItem*>> l_rows = std::move(l_entering.rows);
    l_entering = EnteringRows();
    // Each parent's new rows, in the order they were made, and the parents in the order of their first row.
    std::vector<QTreeWidgetItem*> l_parents;
    std::unordered_map<QTreeWidgetItem*, QList<QTreeWidgetItem*>> l_children;
    for (const auto& [lp_parent, lp_row] : l_rows)
    {
        // This slot was emptied by DropWaitingRow.
        if (!lp_row)
            continue;
        // try_emplace tells whether this is the parent's first row. The map has no order of its
        // own, so l_parents keeps the one in which the parents are handled.
        const auto [l_list, l_first] = l_children.try_emplace(lp_parent);
        if (l_first)
            l_parents.push_back(lp_parent);
        l_list->second.append(lp_row);
    }
    const bool l_downloads = ip_tree == mp_downloadsList;
    ListLayoutHold l_hold(ip_tree);
    for (QTreeWidgetItem* lp_parent : l_parents)
    {
        // A parent that is in the tree is still there when its rows come: RemoveRow lets a folder
        // or user go only when no node is connected below it, and AddRow connects the nodes of
        // waiting rows at once.
        const QList<QTreeWidgetItem*>& l_list = l_children[lp_parent];
        if (lp_parent)
            lp_parent->addChildren(l_list);
        else
            ip_tree->addTopLevelItems(l_list);
        // With the tree's layout still to come, opening a row only notes it.
        for (QTreeWidgetItem* lp_row : l_list)
            SettleEnteredRow(l_downloads, lp_row);
    }
}

// Does what a row could not do outside the tree: opens it if it was made to open, does the same
// for the rows below it, and then shows progress that was reported in the meantime.
void TransfersForm::SettleEnteredRow(bool i_downloads, QTreeWidgetItem* ip_row)
{
    if (ip_row->type() != TransferRow::c_type)
        return;
    auto* lp_row = static_cast<TransferRow*>(ip_row);
    if (lp_row->ExpandsOnEntry())
    {
        // Cleared as it is used, so from here on IsExpanded and the user's own opening and closing
        // go by the tree's state.
        lp_row->SetExpandOnEntry(false);
        lp_row->setExpanded(true);
    }
    // Every row below one that was out of the tree was made while it was out.
    for (int l_child = 0; l_child < lp_row->childCount(); ++l_child)
        SettleEnteredRow(i_downloads, lp_row->child(l_child));
    // Only the fact that progress came was kept, not its figures, so the entry is looked up and
    // shown as it stands now. TakeProgressOut resets the note as it reads it.
    if (lp_row->TakeProgressOut())
    {
        const TransferRowTypes& l_types = TransferRows();
        const ItemPtr l_entry =
            PartnerOf(NodeOf(i_downloads ? l_types.downloadNode : l_types.uploadNode, lp_row),
                      i_downloads ? transferTypes.downloadEntry : transferTypes.uploadEntry);
        if (l_entry.IsNotNull())
            ShowProgress(i_downloads, l_entry);
    }
}

// One task serves both the download build and the waiting rows of both trees, so a second request
// while it is active starts nothing. The task goes on while StepDownloadBuild returns true, that
// is while downloads are left to show.
void TransfersForm::ScheduleRowSteps()
{
    if (!m_buildTask.IsActive())
        m_buildTask =
            TurnScheduler::Instance().Start([this](const QDeadlineTimer& i_deadline)
                                            { return StepDownloadBuild(c_downloadRowsPerStep, i_deadline); });
}

void TransfersForm::OnDownloadEntryAdded(ItemPtr i_entry)
{
    if (!m_transfersLoaded)
        return;
    // While a build runs, a new download queues behind the ones still to be shown, so its row does
    // not get ahead of theirs.
    if (IsBuildingDownloads())
        QueueForBuild(i_entry);
    else
        AddDownloadRow(i_entry);
}

void TransfersForm::AddDownloadRow(const ItemPtr& i_entry)
{
    ItemPtr l_user = PartnerOf(i_entry, transferTypes.user);
    ItemPtr l_folder = PartnerOf(i_entry, transferTypes.remoteFolder);
    ItemPtr l_name = PartnerOf(i_entry, transferTypes.fileName);
    ItemPtr l_size = PartnerOf(i_entry, transferTypes.fileSize);
    // An entry with any of the four missing gets no row, since the row's place and texts are made
    // from them.
    if (l_user.IsNull() || l_folder.IsNull() || l_name.IsNull() || l_size.IsNull())
        return;
    // Tested here although AddRow tests it too: going on would show the status again, and for a
    // complete download that would announce its completion a second time.
    if (PartnerOf(i_entry, TransferRows().downloadNode).IsNotNull())
        return;
    QTreeWidgetItem* lp_row =
        AddRow(DownloadKinds(), i_entry, l_user, l_folder, ReversePathname(l_folder.AsString()),
               l_name.AsString(), l_size.AsInt64());
    // A status set before the row existed was passed over by OnDownloadEntryStatusChange, so it is
    // shown now. For a download that is already complete this also announces the completion, with
    // the alerts and clearing that follow from it.
    ItemPtr l_status = PartnerOf(i_entry, transferTypes.downloadEntryStatus);
    if (l_status.IsNotNull())
        ShowStatus(true, i_entry, lp_row, l_status.AsString());
}

void TransfersForm::OnUploadEntryAdded(ItemPtr i_entry)
{
    const TransferRowTypes& l_types = TransferRows();
    // An upload is shown as soon as it is added, with no wait for loading and no build queue, so
    // this is its guard against a second row.
    if (PartnerOf(i_entry, l_types.uploadNode).IsNotNull())
        return;
    ItemPtr l_user = PartnerOf(i_entry, transferTypes.user);
    ItemPtr l_file = PartnerOf(i_entry, l_types.sharedFile);
    if (l_user.IsNull() || l_file.IsNull())
        return;
    ItemPtr l_folder = PartnerOf(l_file, l_types.sharedFileFolder);
    ItemPtr l_name = PartnerOf(l_file, l_types.sharedFileName);
    if (l_folder.IsNull())
        // A file that left the index keeps its row under an empty folder rather than losing it.
        l_folder = sharingTypes.sharedFileFolder->GetItem(Value(""));
    // With no name in the index the File column stays empty, but the row is still made.
    const QString l_fileName = l_name.IsNull() ? QString() : ToQString(GetFileName(l_name.AsStdString()));
    AddRow(UploadKinds(), i_entry, l_user, l_folder, ReversePathname(ToQString(l_folder.AsStdString())),
           l_fileName, EntrySize(false, i_entry));
}

void TransfersForm::OnTransfersLoaded()
{
    // Only the first report builds the queue; afterwards downloads come through
    // OnDownloadEntryAdded.
    if (m_transfersLoaded)
        return;
    m_transfersLoaded = true;
    // Entries without a download_order are left out here, and the rest are sorted by it so the
    // rows come in queue order.
    ItemSet l_entries = transferTypes.downloadEntry->GetItems().Connected("download_order");
    const std::list<ItemPtr> l_ordered = l_entries.SortNumericBy("download_order", true);
    // The set has served its purpose once the sorted list exists, so its memory is given back
    // before the rows are made.
    l_entries = ItemSet();
    m_buildEntries.reserve(l_ordered.size());
    for (const ItemPtr& l_entry : l_ordered)
        QueueForBuild(l_entry);
    // A short queue is shown at once; a long one would hold the window for as long as all its rows take.
    if (StepDownloadBuild(c_downloadRowsInCall, QDeadlineTimer(QDeadlineTimer::Forever)))
        ScheduleRowSteps();
}

void TransfersForm::QueueForBuild(const ItemPtr& i_entry)
{
    // Skips a download that has its row or is already queued, so the build handles each one once.
    if (PartnerOf(i_entry, TransferRows().downloadNode).IsNotNull() || m_buildSlots.count(i_entry.Get()) != 0)
        return;
    // The slot remembers where the entry stands, so OnDownloadEntryRemoved can blank that place
    // without searching the queue.
    m_buildSlots.emplace(i_entry.Get(), m_buildEntries.size());
    m_buildEntries.push_back(i_entry);
}

// Shows up to i_rows queued downloads and then puts in the waiting rows of both trees. It returns
// true while downloads are left. At least one entry is taken even when the deadline has already
// passed, so each step gets further.
bool TransfersForm::StepDownloadBuild(size_t i_rows, const QDeadlineTimer& i_deadline)
{
    for (size_t l_visited = 0; m_buildNext < m_buildEntries.size() && l_visited < i_rows &&
                               (l_visited == 0 || !i_deadline.hasExpired());
         ++l_visited)
    {
        // Taken out before the row is made: making it may announce anything, a removal included.
        const ItemPtr l_entry = m_buildEntries[m_buildNext++];
        // The download was removed while it waited. Its blank place still counts as one of the
        // step's visits.
        if (l_entry.IsNull())
            continue;
        // With its slot gone, a removal announced while the row is made does not write to a place
        // in the queue that has already been used.
        m_buildSlots.erase(l_entry.Get());
        // A row whose making throws (a handler of what it announces) costs that download alone: the build
        // goes on with the next, and the rows made so far go in. Let out, it would end the build's task with
        // the rest of the downloads, and every one added after them, never shown.
        try
        {
            AddDownloadRow(l_entry);
        }
        catch (...)
        {
            Log(QStringLiteral("Transfers"), 1,
                QStringLiteral("Showing a download failed (%1); the other downloads are shown")
                    .arg(TurnScheduler::DescribeThrown()));
        }
    }
    // Done once after the loop, so the rows of one step go in together. It runs with an empty
    // build queue too, as the same task brings in single rows and those of uploads.
    PutInEnteringRows(mp_downloadsList);
    PutInEnteringRows(mp_uploadsList);
    if (m_buildNext < m_buildEntries.size())
        return true;
    // New containers are assigned because clear would keep the memory of a long queue. The index
    // goes back to 0 with them, or the next build would begin past its first entries.
    m_buildEntries = std::vector<ItemPtr>();
    m_buildSlots = std::unordered_map<const Item*, size_t>();
    m_buildNext = 0;
    return false;
}

void TransfersForm::OnDownloadEntryStatusChange(ConnectionInfo& i_info)
{
    // A download without a row is passed over; AddDownloadRow shows the status it has when its row
    // is made.
    QTreeWidgetItem* lp_row = RowOf(PartnerOf(i_info.first, TransferRows().downloadNode));
    if (lp_row)
        ShowStatus(true, i_info.first, lp_row, i_info.second.AsString());
}

void TransfersForm::OnUploadEntryStatusChange(ConnectionInfo& i_info)
{
    QTreeWidgetItem* lp_row = RowOf(PartnerOf(i_info.first, TransferRows().uploadNode));
    if (lp_row)
        ShowStatus(false, i_info.first, lp_row, i_info.second.AsString());
}

// Brings a file's row and the two rows above it in line with a new status. It recounts first, then
// writes the file's texts, then the summaries, and last the page's counts of active transfers.
void TransfersForm::ShowStatus(bool i_downloads, const ItemPtr& i_entry, QTreeWidgetItem* ip_fileRow,
                               const QString& i_word)
{
    // UpperRow rather than parent, because the row may still wait outside the tree while its
    // folder's row is in it.
    QTreeWidgetItem* lp_folderRow = UpperRow(ip_fileRow);
    QTreeWidgetItem* lp_userRow = UpperRow(lp_folderRow);
    // Must come before the RowAggregate calls below, which read the tallies it updates.
    Recount(i_downloads, i_entry, ip_fileRow);
    SetItemColorByStatus(ip_fileRow, i_word);
    QString l_text = i_word;
    if (i_downloads)
    {
        // The signal leads to NoteCompletion, which only queues the work. Handled on the spot,
        // clearing complete downloads could delete the row that the lines below still write to.
        if (i_word == QLatin1String("complete"))
            emit DownloadComplete(i_entry);
        // A place in line belongs to the status before, so it is blanked; OnDownloadPlaceInLine
        // writes it again when a new one comes.
        ip_fileRow->setText(8, QString());
        if (i_word == QLatin1String("denied"))
            l_text = PartnerOf(i_entry, TransferRows().denialReason).AsString();
    }
    // A denied download shows its reason here instead of the word, while its colour above was
    // chosen by the word itself.
    ip_fileRow->setText(3, SharedStatusText(l_text.toLower()));
    for (QTreeWidgetItem* lp_row : {lp_folderRow, lp_userRow})
    {
        if (!lp_row)
            continue;
        // An open parent gets no text, since its files show their own, but its colour follows the
        // summary either way.
        const QString l_aggregate = RowAggregate(i_downloads, lp_row);
        if (!IsExpanded(lp_row))
            lp_row->setText(3, l_aggregate);
        SetItemColorByStatus(lp_row, l_aggregate);
    }
    // A finished transfer keeps the last speed and time left it showed, as a record of how it went; a
    // transfer that failed or waits again has no speed to speak of.
    if (i_word == QLatin1String("aborted") || i_word == QLatin1String("denied") ||
        i_word == QLatin1String("local error") || i_word == QLatin1String("queued"))
        ClearStillRates(i_downloads, ip_fileRow);
    UpdateActiveTransferCounts();
}

void TransfersForm::OnDownloadEntryRemoved(ItemPtr i_entry)
{
    // A completion noted but not yet run is cancelled: TakeCompletion finds no count and
    // OnDownloadComplete stops. It also keeps a later item at the same address from inheriting the
    // count.
    m_pendingCompletions.erase(i_entry.Get());
    const auto l_slot = m_buildSlots.find(i_entry.Get());
    if (l_slot != m_buildSlots.end())
    {
        // The place is blanked, not erased, so the slots of the downloads behind it and
        // m_buildNext stay right.
        m_buildEntries[l_slot->second] = ItemPtr();
        m_buildSlots.erase(l_slot);
    }
    RemoveRow(DownloadKinds(), i_entry);
}

void TransfersForm::OnUploadEntryRemoved(ItemPtr i_entry)
{
    RemoveRow(UploadKinds(), i_entry);
}

// Takes out an entry's row and then, from the bottom up, the folder and user rows left with
// nothing below them. Downloads go at once, uploads at the end of the turn, and rows still outside
// the tree are just dropped.
void TransfersForm::RemoveRow(const TreeKinds& i_kinds, const ItemPtr& i_entry)
{
    ItemPtr l_fileNode = PartnerOf(i_entry, i_kinds.fileNode);
    if (l_fileNode.IsNull())
        return;
    // Takes the entry out of the tallies while its folder and user rows still exist; the tallies
    // are kept by the addresses of those rows.
    Uncount(i_entry);
    // The upload rows that go, the file's first, are taken out together at the end of the turn.
    const bool l_uploads = i_kinds.tree == mp_uploadsList;
    std::vector<QTreeWidgetItem*> l_going;
    const auto l_letGo = [&](QTreeWidgetItem* ip_row)
    {
        if (!ip_row->treeWidget())
            DropWaitingRow(ip_row);
        else if (l_uploads)
            l_going.push_back(ip_row);
        else
            delete ip_row;
    };
    // Read before the file's node is removed, as its connection to the folder goes with it.
    ItemPtr l_folderNode = PartnerOf(l_fileNode, i_kinds.folderNode);
    l_letGo(RowOf(l_fileNode));
    l_fileNode.Remove();
    // The file's own node is gone by now, so a node still connected here belongs to another file
    // and the folder stays.
    if (l_folderNode.IsNotNull() && !l_folderNode.IsConnected(i_kinds.fileNode))
    {
        ItemPtr l_userNode = PartnerOf(l_folderNode, i_kinds.userNode);
        // A tally must not outlive its row, or a new row at the same address would start with the
        // old figures.
        m_tallies.erase(RowOf(l_folderNode));
        l_letGo(RowOf(l_folderNode));
        // The node goes at once even where an upload's row lingers in the tree. NodeOf then gives
        // null for that row, and a new upload of the same user gets rows of its own.
        l_folderNode.Remove();
        if (l_userNode.IsNotNull() && !l_userNode.IsConnected(i_kinds.folderNode))
        {
            m_tallies.erase(RowOf(l_userNode));
            l_letGo(RowOf(l_userNode));
            l_userNode.Remove();
        }
    }
    if (l_uploads)
        LetUploadRowsGo(l_going);
    // The entry still holds its status while it is being removed, so the counts are taken once it is gone.
    QMetaObject::invokeMethod(this, &TransfersForm::UpdateActiveTransferCounts, Qt::QueuedConnection);
}

namespace
{
// Whether the row is the tree's current item or holds it below.
bool HoldsCurrent(QTreeWidgetItem* ip_row)
{
    // Climbs from the current item to the top. A row outside a tree has no current item to hold,
    // so the answer for it is false.
    QTreeWidget* lp_tree = ip_row->treeWidget();
    for (QTreeWidgetItem* lp_item = lp_tree ? lp_tree->currentItem() : nullptr; lp_item;
         lp_item = lp_item->parent())
        if (lp_item == ip_row)
            return true;
    return false;
}
} // namespace

void TransfersForm::LetUploadRowsGo(const std::vector<QTreeWidgetItem*>& i_rows)
{
    // RemoveRow lists rows from the file upwards, so the last is the highest. Noting that one is
    // enough, because deleting it takes those below it along.
    QTreeWidgetItem* lp_highest = i_rows.empty() ? nullptr : i_rows.back();
    if (!lp_highest)
        return;
    if (HoldsCurrent(lp_highest))
    {
        // The rows noted before go first, as they would have: none holds the current item, so taking them out
        // moves nothing; then these go one by one from the file up, each moving the current item as it did.
        TakeOutLeavingUploadRows();
        for (QTreeWidgetItem* lp_row : i_rows)
            delete lp_row;
        return;
    }
    m_leavingUploadRows.push_back(lp_highest);
    // One task serves every removal of the turn: many uploads cleared in a row add to the list and
    // are taken out in one pass.
    if (!m_leavingUploadRowsTask.IsActive())
        m_leavingUploadRowsTask = TurnScheduler::Instance().Start(
            [this](const QDeadlineTimer&)
            {
                TakeOutLeavingUploadRows();
                return false;
            });
}

// Takes out all upload rows noted so far, grouped by parent and in runs, so the tree is told of
// few large removals instead of many small ones. It may be called before the task's time, and then
// cancels the task.
void TransfersForm::TakeOutLeavingUploadRows()
{
    if (m_leavingUploadRows.empty())
        return;
    m_leavingUploadRowsTask.Cancel();
    // Moved out first, so a row noted while these go lands in a fresh list.
    const std::vector<QTreeWidgetItem*> l_rows = std::move(m_leavingUploadRows);
    m_leavingUploadRows = std::vector<QTreeWidgetItem*>();
    const std::unordered_set<QTreeWidgetItem*> l_going(l_rows.begin(), l_rows.end());
    // A row below another that goes leaves with it. One the user made current since it was noted goes on
    // its own, last, so the current item moves as a removal of that one row moves it.
    QTreeWidgetItem* lp_holdingCurrent = nullptr;
    std::unordered_map<QTreeWidgetItem*, std::unordered_set<QTreeWidgetItem*>> l_byParent;
    for (QTreeWidgetItem* lp_row : l_rows)
    {
        bool l_under = false;
        // A file's row may be noted first and its folder's later in the same turn. Only the folder
        // is then deleted; deleting the file's row as well would free it twice.
        for (QTreeWidgetItem* lp_above = lp_row->parent(); lp_above && !l_under;
             lp_above = lp_above->parent())
            l_under = l_going.count(lp_above) != 0;
        if (l_under)
            continue;
        // No row left at this point lies below another, so at most one of them can hold the
        // current item and one pointer is enough.
        if (HoldsCurrent(lp_row))
            lp_holdingCurrent = lp_row;
        else
            l_byParent[lp_row->parent()].insert(lp_row);
    }
    for (const auto& [lp_parent, l_children] : l_byParent)
    {
        // The rows' places, from one look along the parent's rows, in runs of neighbours.
        std::vector<std::pair<int, int>> l_runs;
        // A null parent stands for the top level of the uploads tree.
        const int l_count = lp_parent ? lp_parent->childCount() : mp_uploadsList->topLevelItemCount();
        for (int l_index = 0; l_index < l_count; ++l_index)
        {
            QTreeWidgetItem* lp_child =
                lp_parent ? lp_parent->child(l_index) : mp_uploadsList->topLevelItem(l_index);
            if (l_children.count(lp_child) == 0)
                continue;
            // A run is a first place and a length. Going rows at 2, 3, 4 and 7 give the runs (2,
            // 3) and (7, 1).
            if (!l_runs.empty() && l_runs.back().first + l_runs.back().second == l_index)
                ++l_runs.back().second;
            else
                l_runs.emplace_back(l_index, 1);
        }
        // From the last run back, so the places of the runs before stay as they were found.
        for (auto l_run = l_runs.rbegin(); l_run != l_runs.rend(); ++l_run)
        {
            // At the top level the model removes and deletes a whole run at once. Below a parent,
            // all children are taken together when the run covers them; otherwise they go one at a
            // time from the highest place down, so the lower places stay right.
            if (!lp_parent)
                mp_uploadsList->model()->removeRows(l_run->first, l_run->second);
            else if (l_run->second == lp_parent->childCount())
                qDeleteAll(lp_parent->takeChildren());
            else
                for (int l_index = l_run->first + l_run->second - 1; l_index >= l_run->first; --l_index)
                    delete lp_parent->takeChild(l_index);
        }
    }
    delete lp_holdingCurrent;
}

void TransfersForm::ClearSummary(QTreeWidget*, QTreeWidgetItem* ip_row)
{
    // An empty cell stays unwritten: a row opened as it enters the tree has none to clear.
    for (int l_column : {3, 5, 6})
        if (!ip_row->text(l_column).isEmpty())
            ip_row->setText(l_column, QString());
    // An invalid value makes the delegate paint a plain cell, so the bar disappears with the
    // texts.
    if (ip_row->data(4, c_barValueRole).isValid())
    {
        ip_row->setData(4, c_barValueRole, QVariant());
        ip_row->setData(4, c_barTextRole, QVariant());
    }
}

void TransfersForm::OnItemExpanded(QTreeWidgetItem* ip_item)
{
    // The type of the node tells which tree the row is in. A file's row matches none of these and
    // has no summary to clear.
    if (NodeOf(TransferRows().downloadUserNode, ip_item).IsNotNull() ||
        NodeOf(TransferRows().downloadFolderNode, ip_item).IsNotNull())
        ClearSummary(mp_downloadsList, ip_item);
    if (NodeOf(TransferRows().uploadUserNode, ip_item).IsNotNull() ||
        NodeOf(TransferRows().uploadFolderNode, ip_item).IsNotNull())
        ClearSummary(mp_uploadsList, ip_item);
}

void TransfersForm::OnItemCollapsed(QTreeWidgetItem* ip_item)
{
    // AddRow passes null for a parent that is open.
    if (!ip_item)
        return;
    if (NodeOf(TransferRows().downloadUserNode, ip_item).IsNotNull() ||
        NodeOf(TransferRows().downloadFolderNode, ip_item).IsNotNull())
        ip_item->setText(3, RowAggregate(true, ip_item));
    else if (NodeOf(TransferRows().uploadUserNode, ip_item).IsNotNull() ||
             NodeOf(TransferRows().uploadFolderNode, ip_item).IsNotNull())
        ip_item->setText(3, RowAggregate(false, ip_item));
}

namespace
{
// The entries under one folder node, by their file nodes.
void AddEntriesOfFolder(const ItemPtr& i_folder, Type* ip_file, Type* ip_entry, ItemSet& io_entries)
{
    ItemSet l_files;
    i_folder.GetItems(ip_file, l_files);
    for (const ItemPtr& l_file : l_files)
    {
        ItemSet l_fileEntries;
        l_file.GetItems(ip_entry, l_fileEntries);
        io_entries.Add(l_fileEntries);
    }
}

// Collects the entries under a row of any level by walking the nodes down from it. The row is
// tried as a user, then a folder, then a file; one with no node of these types gives an empty set.
ItemSet EntriesUnder(QTreeWidgetItem* ip_row, Type* ip_user, Type* ip_folder, Type* ip_file, Type* ip_entry)
{
    ItemSet l_entries;
    ItemPtr l_user = TransfersForm::NodeOf(ip_user, ip_row);
    if (l_user.IsNotNull())
    {
        ItemSet l_folders;
        l_user.GetItems(ip_folder, l_folders);
        for (const ItemPtr& l_folder : l_folders)
            AddEntriesOfFolder(l_folder, ip_file, ip_entry, l_entries);
        return l_entries;
    }
    ItemPtr l_folder = TransfersForm::NodeOf(ip_folder, ip_row);
    if (l_folder.IsNotNull())
    {
        AddEntriesOfFolder(l_folder, ip_file, ip_entry, l_entries);
        return l_entries;
    }
    ItemPtr l_file = TransfersForm::NodeOf(ip_file, ip_row);
    if (l_file.IsNotNull())
        l_file.GetItems(ip_entry, l_entries);
    return l_entries;
}

// Sums up many statuses in one word by precedence: the active word, queued, complete when all are,
// denied, aborted. Complete with queued gives queued, and complete with denied gives denied. An
// empty set counts as complete, as no entry speaks against it.
QString Aggregate(const ItemSet& i_entries, Type* ip_statusType, const char* ip_active)
{
    auto l_any = [&](const char* ip_word)
    {
        for (const ItemPtr& l_entry : i_entries)
        {
            ItemPtr l_status = PartnerOf(l_entry, ip_statusType);
            if (l_status.IsNotNull() && l_status.AsStdString() == ip_word)
                return true;
        }
        return false;
    };
    if (l_any(ip_active))
        return QString::fromLatin1(ip_active);
    if (l_any("queued"))
        return QStringLiteral("queued");
    bool l_allComplete = true;
    for (const ItemPtr& l_entry : i_entries)
    {
        ItemPtr l_status = PartnerOf(l_entry, ip_statusType);
        // An entry without a status also keeps the whole from reading as complete.
        if (l_status.IsNull() || l_status.AsStdString() != "complete")
            l_allComplete = false;
    }
    if (l_allComplete)
        return QStringLiteral("complete");
    if (l_any("denied"))
        return QStringLiteral("denied");
    if (l_any("aborted"))
        return QStringLiteral("aborted");
    // What is left has no common word: entries that are all requesting, or complete ones beside a
    // local error, give an empty text.
    return QString();
}
} // namespace

ItemSet TransfersForm::GetNodeDownloadEntryItems(QTreeWidgetItem* ip_row) const
{
    return EntriesUnder(ip_row, TransferRows().downloadUserNode, TransferRows().downloadFolderNode,
                        TransferRows().downloadNode, transferTypes.downloadEntry);
}

ItemSet TransfersForm::GetNodeUploadEntryItems(QTreeWidgetItem* ip_row) const
{
    return EntriesUnder(ip_row, TransferRows().uploadUserNode, TransferRows().uploadFolderNode,
                        TransferRows().uploadNode, transferTypes.uploadEntry);
}

QTreeWidgetItem* TransfersForm::GetDownloadNodeUserNode(QTreeWidgetItem* ip_row) const
{
    if (!ip_row || NodeOf(TransferRows().downloadUserNode, ip_row).IsNotNull())
        return ip_row;
    // UpperRow finds the user's row also for a folder still waiting to go in under it.
    if (NodeOf(TransferRows().downloadFolderNode, ip_row).IsNotNull())
        return UpperRow(ip_row);
    // What is neither user nor folder is taken as a file's row, two levels below its user.
    return UpperRow(UpperRow(ip_row));
}

QTreeWidgetItem* TransfersForm::GetUploadNodeUserNode(QTreeWidgetItem* ip_row) const
{
    if (!ip_row || NodeOf(TransferRows().uploadUserNode, ip_row).IsNotNull())
        return ip_row;
    if (NodeOf(TransferRows().uploadFolderNode, ip_row).IsNotNull())
        return UpperRow(ip_row);
    // As for downloads, a file's row is two steps below its user, whether it is in the tree or
    // waiting.
    return UpperRow(UpperRow(ip_row));
}

QString TransfersForm::GetDownloadEntriesAggregateStatus(const ItemSet& i_entries)
{
    return Aggregate(i_entries, TransferRows().downloadStatus, "downloading");
}

QString TransfersForm::GetUploadEntriesAggregateStatus(const ItemSet& i_entries)
{
    return Aggregate(i_entries, TransferRows().uploadStatus, "uploading");
}

void TransfersForm::OnDownloadPlaceInLine(ItemPtr i_entry)
{
    QTreeWidgetItem* lp_row = RowOf(PartnerOf(i_entry, TransferRows().downloadNode));
    ItemPtr l_place = PartnerOf(i_entry, TransferRows().placeInLine);
    // Both are needed: the download may have no row yet, or its place may be gone again.
    if (lp_row && l_place.IsNotNull())
        lp_row->setText(8, l_place.AsString());
}

void TransfersForm::OnUserOnline(ItemPtr i_user)
{
    // A user may have a row in either tree, in both or in neither, and a missing one is skipped.
    for (const Type* lp_node : {TransferRows().downloadUserNode, TransferRows().uploadUserNode})
        if (QTreeWidgetItem* lp_row = RowOf(PartnerOf(i_user, lp_node)))
            SetIcon(lp_row, 0, c_onlineDot);
}

void TransfersForm::OnUserOffline(ItemPtr i_user)
{
    for (const Type* lp_node : {TransferRows().downloadUserNode, TransferRows().uploadUserNode})
        if (QTreeWidgetItem* lp_row = RowOf(PartnerOf(i_user, lp_node)))
            SetIcon(lp_row, 0, c_offlineDot);
}

// Replaces what the entry added to its folder's and user's tallies with what it adds now. The
// rows, word, size and live mark are kept in m_counted, so that exactly this can be taken off
// again later.
void TransfersForm::Recount(bool i_downloads, const ItemPtr& i_entry, QTreeWidgetItem* ip_fileRow)
{
    Uncount(i_entry);
    Counted l_counted;
    l_counted.folderRow = UpperRow(ip_fileRow);
    l_counted.userRow = UpperRow(l_counted.folderRow);
    l_counted.downloads = i_downloads;
    const TransferRowTypes& l_types = TransferRows();
    const ItemPtr l_status = PartnerOf(i_entry, i_downloads ? l_types.downloadStatus : l_types.uploadStatus);
    l_counted.word = l_status.IsNull() ? std::string() : l_status.AsStdString();
    l_counted.size = EntrySize(i_downloads, i_entry);
    const bool l_moving = l_counted.word == (i_downloads ? "downloading" : "uploading");
    // Open here means a transfer that moves or can still go on. Denied and other words are not
    // open, so they add no bytes to the tallies.
    const bool l_open = l_moving || l_counted.word == "queued" || l_counted.word == "aborted";
    // A live entry is one whose position must be read when figures are shown. A queued or aborted
    // download that already has a write position is live; one that has not begun is not.
    l_counted.live =
        l_moving || (l_open && i_entry.IsConnected(i_downloads ? l_types.writePosition : l_types.readPosition));
    Apply(i_entry, l_counted, 1);
    m_counted[i_entry.Get()] = l_counted;
}

// Takes off the values stored at the last count and not the present ones. An entry counted as
// queued that has since become complete must lower the queued number, or both sums would stay
// wrong.
void TransfersForm::Uncount(const ItemPtr& i_entry)
{
    const auto l_counted = m_counted.find(i_entry.Get());
    if (l_counted == m_counted.end())
        return;
    Apply(i_entry, l_counted->second, -1);
    m_counted.erase(l_counted);
}

// Adds an entry to the tallies of its two parent rows with a sign of 1, or takes it off with -1.
// Both directions run through the same branches on the same stored values, so they cancel out.
void TransfersForm::Apply(const ItemPtr& i_entry, const Counted& i_counted, int i_sign)
{
    const std::string& l_word = i_counted.word;
    const bool l_moving = l_word == (i_counted.downloads ? "downloading" : "uploading");
    for (QTreeWidgetItem* lp_row : {i_counted.folderRow, i_counted.userRow})
    {
        if (!lp_row)
            continue;
        Tally& l_tally = m_tallies[lp_row];
        // Counted for every word, so an entry in a state with no counter of its own, such as
        // requesting, still keeps complete below entries and the row from reading as complete.
        l_tally.entries += i_sign;
        if (l_word == "complete")
        {
            l_tally.complete += i_sign;
            l_tally.completeBytes += i_sign * i_counted.size;
        }
        else if (l_moving || l_word == "queued" || l_word == "aborted")
        {
            // The size goes in with the open bytes, and the nested choice below picks the one
            // counter that belongs to the word.
            l_tally.openBytes += i_sign * i_counted.size;
            (l_moving ? l_tally.moving : l_word == "queued" ? l_tally.queued : l_tally.aborted) += i_sign;
        }
        else if (l_word == "denied")
            l_tally.denied += i_sign;
        if (i_counted.live && i_sign > 0)
            l_tally.liveEntries.push_back(i_entry);
        else if (i_counted.live)
            l_tally.liveEntries.erase(
                std::remove(l_tally.liveEntries.begin(), l_tally.liveEntries.end(), i_entry),
                l_tally.liveEntries.end());
        // An empty tally is dropped, so a tally that exists has at least one entry. This has to
        // stay the last step, since l_tally refers to the element erased here.
        if (l_tally.entries == 0)
            m_tallies.erase(lp_row);
    }
}

QString TransfersForm::RowAggregate(bool i_downloads, QTreeWidgetItem* ip_row) const
{
    // Tallies exist for folder and user rows with counted entries. For another row the entries are
    // gathered from the nodes and looked at one by one.
    const auto l_found = m_tallies.find(ip_row);
    if (l_found == m_tallies.end())
        return i_downloads ? GetDownloadEntriesAggregateStatus(GetNodeDownloadEntryItems(ip_row))
                           : GetUploadEntriesAggregateStatus(GetNodeUploadEntryItems(ip_row));
    // The same precedence as a look at every entry: moving, then queued, then all complete, then denied,
    // then aborted.
    const Tally& l_tally = l_found->second;
    if (l_tally.moving > 0)
        return i_downloads ? QStringLiteral("downloading") : QStringLiteral("uploading");
    if (l_tally.queued > 0)
        return QStringLiteral("queued");
    // A tally found here has entries, so this cannot hold by 0 being equal to 0.
    if (l_tally.complete == l_tally.entries)
        return QStringLiteral("complete");
    if (l_tally.denied > 0)
        return QStringLiteral("denied");
    if (l_tally.aborted > 0)
        return QStringLiteral("aborted");
    return QString();
}

// Gives the bytes done, remaining and in total for a row, from the running sums and the present
// positions of its live entries, so entries that are complete or have not begun cost nothing.
void TransfersForm::RowStats(bool i_downloads, QTreeWidgetItem* ip_row, long long& o_done,
                             long long& o_remaining, long long& o_total) const
{
    const auto l_found = m_tallies.find(ip_row);
    if (l_found == m_tallies.end())
    {
        const ItemSet l_entries =
            i_downloads ? GetNodeDownloadEntryItems(ip_row) : GetNodeUploadEntryItems(ip_row);
        return i_downloads ? GetDownloadsProgressStats(l_entries, o_done, o_remaining, o_total)
                           : GetUploadsProgressStats(l_entries, o_done, o_remaining, o_total);
    }
    const Tally& l_tally = l_found->second;
    long long l_moved = 0;
    // Positions change with each report and the tallies do not follow them, so they are read at
    // this moment.
    for (const ItemPtr& l_entry : l_tally.liveEntries)
        l_moved += EntryPosition(i_downloads, l_entry);
    // With 100 bytes complete and 300 open, of which 120 have moved, this gives 220 done, 180
    // remaining and 400 in total; done and remaining add up to the total.
    o_done = l_tally.completeBytes + l_moved;
    o_remaining = l_tally.openBytes - l_moved;
    o_total = l_tally.completeBytes + l_tally.openBytes;
}

// Recounts an entry when its position first appears after it was counted, so that it joins the
// live entries. Without this RowStats would leave its bytes out until the next change of status.
void TransfersForm::NoteProgress(bool i_downloads, const ItemPtr& i_entry)
{
    const auto l_counted = m_counted.find(i_entry.Get());
    // An entry that is already live stops here, so the reports that follow cost one lookup and no
    // recount.
    if (l_counted == m_counted.end() || l_counted->second.live ||
        !i_entry.IsConnected(i_downloads ? TransferRows().writePosition : TransferRows().readPosition))
        return;
    if (QTreeWidgetItem* lp_fileRow =
            RowOf(PartnerOf(i_entry, i_downloads ? TransferRows().downloadNode : TransferRows().uploadNode)))
        Recount(i_downloads, i_entry, lp_fileRow);
}

bool TransfersForm::RowHasMoving(QTreeWidgetItem* ip_row) const
{
    // Looks the row up with find, because the index operator would add an empty tally for a row
    // that has none.
    const auto l_found = m_tallies.find(ip_row);
    return l_found != m_tallies.end() && l_found->second.moving > 0;
}
