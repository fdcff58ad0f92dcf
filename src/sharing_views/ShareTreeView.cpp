#include "sharing_views/ShareTreeView.h"

#include "sharing/SharedFoldersManager.h"
#include "sharing/SharingTypes.h"
#include "store/GeneralFunctions.h"
#include "store/MemoryTrim.h"
#include "store/Settings.h"
#include "store/SlicedSort.h"
#include "store/TypeHandles.h"
#include "transfers/FilterParser.h"
#include "ui/ActionSetToolBar.h"
#include "ui/ListLayoutHold.h"

#include <QEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTreeWidget>

#include <algorithm>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>

void DeclareShareViewTypes()
{
    if (d.HasType("user_share_tab"))
        return;
    const UserShareTypes& l_types = UserShareTypesOnFirstUse();
    Type* lp_user = l_types.user;
    Type* lp_shareTab = d.NewType("user_share_tab", 0, false, true);
    Type* lp_uploadTab = d.NewType("upload_share_tab", 0, false, true);
    Type* lp_folderNode = d.NewType("user_share_folder_node", 1, false, true);
    Type* lp_fileNode = d.NewType("user_share_file_node", 1, false, true);
    lp_shareTab->RelateToType(lp_user, 0, 0, false);
    lp_uploadTab->RelateToType(lp_user, 0, 0, false);
    lp_folderNode->RelateToType(l_types.folder, 0, 0, false);
    lp_fileNode->RelateToType(l_types.file, 0, 0, false);
}

ShareTreeView::ShareTreeView(QTreeWidget* ip_folderTree, QTreeWidget* ip_fileList, QLineEdit* ip_filterEdit)
    : mp_folderTree(ip_folderTree), mp_fileList(ip_fileList), mp_filterEdit(ip_filterEdit)
{
    DeclareShareViewTypes();
    mp_folderNodeType = d.GetType("user_share_folder_node");
    mp_fileNodeType = d.GetType("user_share_file_node");
    m_removalWatch.Watch(UserShareTypesOnFirstUse().folder,
                         [this](const ItemPtr& i_folder) { OnFolderRemoved(i_folder); });
    m_removalWatch.Watch(UserShareTypesOnFirstUse().file,
                         [this](const ItemPtr& i_file) { OnFileRemoved(i_file); });
}

void ShareTreeView::SetUpWidgets()
{
    mp_folderTree->setColumnCount(1);
    // Every folder row is one line of text, so the view may take one row's height for all: laying out a
    // tree of hundreds of thousands of open rows then reads no row's size.
    mp_folderTree->setUniformRowHeights(true);
    mp_folderTree->setHeaderLabels({QStringLiteral("Folder")});
    mp_fileList->setColumnCount(3);
    mp_fileList->setHeaderLabels(
        {QStringLiteral("File"), QStringLiteral("Size"), QStringLiteral("Attributes")});
    // One line of text per row: laying out a million rows then reads no row's size.
    mp_fileList->setUniformRowHeights(true);
    mp_fileList->setColumnWidth(0, 200);
    mp_fileList->setColumnWidth(1, 70);
    mp_fileList->header()->setStretchLastSection(true);
    mp_fileList->setSortingEnabled(true);
    mp_fileList->sortByColumn(0, Qt::AscendingOrder);
    mp_filterEdit->setMinimumWidth(200);
}

namespace
{
const int c_folderRowType = QTreeWidgetItem::UserType + 1;

// A folder row that knows its nesting level: a build then needs no table of levels beside the rows, which
// for hundreds of thousands of rows would cost a turn's budget just to free.
class FolderRow : public QTreeWidgetItem
{
public:
    explicit FolderRow(QTreeWidget* ip_tree) : QTreeWidgetItem(ip_tree, c_folderRowType) {}
    explicit FolderRow(FolderRow* ip_parent)
        : QTreeWidgetItem(ip_parent, c_folderRowType), m_level(ip_parent->m_level + 1)
    {
    }
    const int m_level = 0;
};
} // namespace

// Where a build stands: the folders whose paths are still to be read, the folders with their paths in the
// order their rows are made, and the next one to make.
struct ShareTreeView::PendingBuild
{
    using Folder = std::pair<std::string, ItemPtr>;
    struct PathLess
    {
        bool operator()(const Folder& i_a, const Folder& i_b) const { return i_a.first < i_b.first; }
    };
    std::vector<ItemPtr> unread;
    size_t nextUnread = 0;
    std::vector<Folder> folders;
    // The paths being put in order, once all are read.
    std::optional<SlicedSort<Folder, PathLess>> sort;
    size_t next = 0;
    bool expand = false;
};

namespace
{
// The node items go with their rows: an address left in the store after its row is deleted could later be
// read back and used as a row (a folder download marks the rows of its files).
void RemoveNodeOfRow(Type* ip_nodeType, QTreeWidgetItem* ip_row)
{
    const ItemPtr l_node = ip_nodeType->HasItem(Value(ip_row));
    if (l_node.IsNotNull())
        l_node.Remove();
}

// From inside the handler that caught what the removal of a row's node item threw.
void LogFailedRowRemoval()
{
    Log(QStringLiteral("Shared"), 1,
        QStringLiteral("Letting a browsed share's row go failed (%1); the other rows go on")
            .arg(TurnScheduler::DescribeThrown()));
}

// Two texts in the order of their characters' code points, which is the byte order of their UTF-8: UTF-16
// units order differently only where a surrogate meets a unit above them, so those two ranges swap.
bool CodePointLess(const QString& i_text, const QString& i_other)
{
    const qsizetype l_length = std::min(i_text.size(), i_other.size());
    for (qsizetype l_index = 0; l_index < l_length; ++l_index)
    {
        const char16_t l_unit = i_text[l_index].unicode();
        const char16_t l_otherUnit = i_other[l_index].unicode();
        if (l_unit == l_otherUnit)
            continue;
        auto l_rank = [](char16_t i_unit)
        { return i_unit >= 0xE000 ? i_unit - 0x800 : i_unit >= 0xD800 ? i_unit + 0x2000 : i_unit; };
        return l_rank(l_unit) < l_rank(l_otherUnit);
    }
    return i_text.size() < i_other.size();
}

// A file row waiting to go into the list, with the text of the list's sort column.
struct ListedFile
{
    QString key;
    QTreeWidgetItem* row;
    ItemPtr file;
};

// The list's own sort, as the toolkit sorts its rows by a column: the texts compared case-sensitively, rows of
// equal text in the order they were listed, by name and then by size as a folder's files are walked
// elsewhere (the name's code points order as the bytes of a well-formed name do).
struct ListedFileLess
{
    bool descending = false;
    bool operator()(const ListedFile& i_a, const ListedFile& i_b) const
    {
        const int l_order = QString::compare(i_a.key, i_b.key, Qt::CaseSensitive);
        if (l_order != 0)
            return descending ? l_order > 0 : l_order < 0;
        const QString l_name = i_a.row->text(0);
        const QString l_otherName = i_b.row->text(0);
        if (l_name != l_otherName)
            return CodePointLess(l_name, l_otherName);
        return PartnerOf(i_a.file, UserShareTypesOnFirstUse().fileSize).AsInt64() <
               PartnerOf(i_b.file, UserShareTypesOnFirstUse().fileSize).AsInt64();
    }
};

// A unit count times a cost ratio, held at the largest size_t rather than wrapping round.
size_t SaturatingProduct(size_t i_count, size_t i_ratio)
{
    return i_count > std::numeric_limits<size_t>::max() / i_ratio ? std::numeric_limits<size_t>::max()
                                                                   : i_count * i_ratio;
}

// Merging costs far less than making a row: a turn merges this many times as many entries as it makes rows.
constexpr size_t c_mergesPerRow = 40;
// Merging work done between two looks at the deadline.
constexpr size_t c_mergesPerDeadlineCheck = 20000;

// Sorts for a budget of `i_rows` rows' worth of merging, in parts between which the deadline is asked: a
// comparison of two names costs more than a move, and a whole share may outlast what is left of the turn.
// True while the entries are not yet in order.
template <class Sort> bool SortForRows(Sort& io_sort, size_t i_rows, const QDeadlineTimer& i_deadline)
{
    bool l_more = true;
    for (size_t l_work = SaturatingProduct(i_rows, c_mergesPerRow); l_more && l_work > 0;)
    {
        const size_t l_part = std::min(l_work, c_mergesPerDeadlineCheck);
        l_more = io_sort.Step(l_part);
        l_work -= l_part;
        if (i_deadline.hasExpired())
            break;
    }
    return l_more;
}
// Taking a row out of the list costs a tenth of making one.
constexpr size_t c_takesPerRow = 10;
// Putting a made row in the list costs a small part of making one, and the list lays itself out again once
// per turn: a turn puts in this many times as many rows as it makes.
constexpr size_t c_addsPerRow = 20;
// Past this many rows released, the allocator is asked to give the memory back.
constexpr size_t c_trimAfterRows = 100000;
// A folder's files read at a time while its rows are made, and rows bound or deleted between two looks at
// the deadline. A step handed a deadline already passed still does one batch: on a loaded machine every
// turn may come to the list that late, and the list would never be done.
constexpr size_t c_filesReadPerBatch = 256;
constexpr size_t c_rowsPerDeadlineLook = 256;

} // namespace

// Where the list of a folder stands: the files still to be read (and the filter that chooses them), then
// their rows being put in the list's order, then bound to their files, then put in the list a slice at a
// time.
struct ShareTreeView::PendingFill
{
    // Every file handle below is one of its files: a file of it removed ends the fill.
    ItemPtr folder;
    // The folder's files are read a batch at a time, on from the last one read: a folder of a million files
    // is never copied whole inside the click that chose it.
    ItemPtr lastRead;
    bool allRead = false;
    std::vector<ItemPtr> batch;
    FilterParser filter;
    std::vector<ListedFile> listed;
    // Every row made, for deleting those not yet in the list if the fill stops.
    std::vector<QTreeWidgetItem*> made;
    std::optional<SlicedSort<ListedFile, ListedFileLess>> sort;
    size_t nextBound = 0;
    size_t nextAdded = 0;
    int sortColumn = 0;
    Qt::SortOrder sortOrder = Qt::AscendingOrder;
    bool sorted = false;
    // The list's sorting, off while the rows go in.
    bool sortingHeld = false;
    bool adding = false;
};

void ShareTreeView::OnFolderRemoved(ItemPtr i_folder)
{
    // Still connected while its removal is announced.
    if (mp_build && mp_share.IsNotNull() && PartnerOf(i_folder, UserShareTypesOnFirstUse().share) == mp_share)
        StopBuild();
}

void ShareTreeView::OnFileRemoved(ItemPtr i_file)
{
    if (mp_fill && PartnerOf(i_file, UserShareTypesOnFirstUse().folder) == mp_fill->folder)
        StopFill();
}

ShareTreeView::~ShareTreeView()
{
    m_fileListTask.Cancel();
    // The rows still in the list go with the widget: their node items must not outlive them.
    if (!m_emptying)
        for (int l_index = 0; l_index < mp_fileList->topLevelItemCount(); ++l_index)
            RemoveNodeOfRow(mp_fileNodeType, mp_fileList->topLevelItem(l_index));
    if (m_emptying)
        TakeRowsOut(std::numeric_limits<int>::max());
    StopFill();
    size_t l_all = std::numeric_limits<size_t>::max();
    DeleteRowsSlice(l_all, QDeadlineTimer(QDeadlineTimer::Forever));
}

void ShareTreeView::BeginBuild(ItemPtr i_share)
{
    StopBuild();
    mp_share = i_share;
    mp_build = std::make_unique<PendingBuild>();
    ItemSet l_folders;
    i_share.GetItems(UserShareTypesOnFirstUse().folder, l_folders);
    mp_build->unread.assign(l_folders.begin(), l_folders.end());
    mp_build->folders.reserve(l_folders.size());
    mp_build->expand = GetSettingBool("expand_new_shares");
    m_maxLevel = 0;
    mp_folderTree->setUpdatesEnabled(false);
}

bool ShareTreeView::StepBuild(size_t i_rows, const QDeadlineTimer& i_deadline)
{
    if (!mp_build)
        return false;
    PendingBuild& l_build = *mp_build;
    size_t l_left = i_rows;
    // At least one unit whatever the deadline: a step handed an expired one still moves on.
    const auto l_mayGoOn = [&] { return l_left == i_rows || !i_deadline.hasExpired(); };
    // Reading a folder's path costs about as much as making its row, so the paths are read in slices too.
    if (l_build.nextUnread < l_build.unread.size())
    {
        for (; l_left > 0 && l_build.nextUnread < l_build.unread.size() && l_mayGoOn();
             --l_left, ++l_build.nextUnread)
        {
            const ItemPtr& l_folder = l_build.unread[l_build.nextUnread];
            l_build.folders.emplace_back(FolderPathOf(l_folder), l_folder);
        }
        if (l_build.nextUnread < l_build.unread.size())
            return true;
        std::vector<ItemPtr>().swap(l_build.unread);
        // Byte order of the paths puts every folder after its ancestors, so a parent's row always exists
        // first. A share of a million folders takes many steps' worth of sorting, so it is sorted within
        // the steps' budgets of rows.
        l_build.sort.emplace(std::move(l_build.folders), PendingBuild::PathLess());
    }
    if (l_build.sort)
    {
        if (SortForRows(*l_build.sort, l_left, i_deadline))
            return true;
        l_build.folders = std::move(l_build.sort->Sorted());
        l_build.sort.reset();
    }
    for (; l_left > 0 && l_build.next < l_build.folders.size() && l_mayGoOn(); --l_left)
    {
        auto& [l_path, l_folder] = l_build.folders[l_build.next++];
        QTreeWidgetItem* lp_parentRow = nullptr;
        const std::string l_parentPath = GetParentFolder(l_path);
        if (l_parentPath != l_path)
            lp_parentRow = RowOfFolder(FolderByPath(l_parentPath));
        FolderRow* lp_row = nullptr;
        if (lp_parentRow && lp_parentRow->type() == c_folderRowType)
        {
            lp_row = new FolderRow(static_cast<FolderRow*>(lp_parentRow));
            m_maxLevel = std::max(m_maxLevel, lp_row->m_level);
        }
        else
        {
            lp_row = new FolderRow(mp_folderTree);
        }
        lp_row->setText(0, ToQString(GetFileName(l_path)));
        mp_folderNodeType->GetItem(Value(lp_row)) += l_folder;
        // Opened as it is made: while the tree waits for its layout the view only notes the row, whereas
        // opening the whole tree at the end would lay out every row in one go.
        if (l_build.expand)
            lp_row->setExpanded(true);
        // Freed a slice at a time rather than all at the end.
        std::string().swap(l_path);
    }
    if (l_build.next < l_build.folders.size())
        return true;
    EndBuild();
    return false;
}

void ShareTreeView::Build(ItemPtr i_share)
{
    BeginBuild(i_share);
    StepBuild(std::numeric_limits<size_t>::max());
}

void ShareTreeView::StopBuild()
{
    if (mp_build)
        EndBuild();
}

void ShareTreeView::EndBuild()
{
    mp_build.reset();
    mp_folderTree->setUpdatesEnabled(true);
    m_expandLevel = 0;
}

ItemPtr ShareTreeView::FolderOfRow(QTreeWidgetItem* ip_row) const
{
    if (!ip_row)
        return ItemPtr();
    return PartnerOf(mp_folderNodeType->HasItem(Value(ip_row)), UserShareTypesOnFirstUse().folder);
}

QTreeWidgetItem* ShareTreeView::RowOfFolder(const ItemPtr& i_folder) const
{
    const ItemPtr l_node = PartnerOf(i_folder, mp_folderNodeType);
    return l_node.IsNull() ? nullptr : l_node.AsPtr<QTreeWidgetItem>();
}

ItemPtr ShareTreeView::FileOfRow(QTreeWidgetItem* ip_row) const
{
    if (!ip_row)
        return ItemPtr();
    return PartnerOf(mp_fileNodeType->HasItem(Value(ip_row)), UserShareTypesOnFirstUse().file);
}

QTreeWidgetItem* ShareTreeView::RowOfFile(const ItemPtr& i_file) const
{
    // Rows out of the list keep their node items until they are deleted, over a few turns, and a row made
    // for the file meanwhile has one too: the row in the list is the one meant.
    ItemSet l_nodes;
    i_file.GetItems(mp_fileNodeType, l_nodes);
    for (const ItemPtr& l_node : l_nodes)
    {
        auto* lp_row = l_node.AsPtr<QTreeWidgetItem>();
        if (lp_row && lp_row->treeWidget() == mp_fileList)
            return lp_row;
    }
    return nullptr;
}

ItemPtr ShareTreeView::FolderByPath(const std::string& i_path) const
{
    if (mp_share.IsNull())
        return ItemPtr();
    const UserShareTypes& l_types = UserShareTypesOnFirstUse();
    const ItemPtr l_name = l_types.folderName->HasItem(Value(i_path));
    if (l_name.IsNull())
        return ItemPtr();
    return d.GetItem(l_name, mp_share, l_types.folder);
}

void ShareTreeView::ForgetShare()
{
    StopFill();
    mp_share = ItemPtr();
}

void ShareTreeView::ClearFiles()
{
    // The list first: stopping a fill that is putting its rows in turns the sorting back on, and the rows
    // already in are to go anyway.
    EmptyList();
    StopFill();
    HoldLayoutWhileBusy();
}

void ShareTreeView::EmptyList()
{
    if (static_cast<size_t>(mp_fileList->topLevelItemCount()) <= c_fileRowsPerSlice)
    {
        for (int l_index = 0; l_index < mp_fileList->topLevelItemCount(); ++l_index)
            RemoveNodeOfRow(mp_fileNodeType, mp_fileList->topLevelItem(l_index));
        mp_fileList->clear();
        m_emptying = false;
        return;
    }
    // Out of the list a slice per turn, deleted over the next ones: a row stays alive until its node item is
    // gone, so its address is never read back as another row's. Taking a million rows at once would
    // spend several turns' budgets.
    m_emptying = true;
    // Held before the first row goes: a paint asked for by a change to the list lays all of it out.
    HoldLayoutWhileBusy();
    TakeRowsOut(c_fileRowsPerSlice * c_takesPerRow);
}

bool ShareTreeView::TakeRowsOut(size_t i_rows)
{
    if (!m_emptying)
        return false;
    const int l_count = mp_fileList->topLevelItemCount();
    if (l_count < 0 || static_cast<size_t>(l_count) <= i_rows)
    {
        // The last of them at once, which costs less per row.
        DeleteLater(mp_fileList->invisibleRootItem()->takeChildren());
        m_emptying = false;
        return false;
    }
    // Fewer than the list holds, so the count fits an int.
    const int l_taken = static_cast<int>(i_rows);
    QList<QTreeWidgetItem*> l_rows;
    l_rows.reserve(l_taken);
    // From the end: the rows before need not move.
    for (int l_index = l_count - 1; l_index >= l_count - l_taken; --l_index)
        l_rows << mp_fileList->takeTopLevelItem(l_index);
    DeleteLater(std::move(l_rows));
    return true;
}

void ShareTreeView::DeleteLater(QList<QTreeWidgetItem*> i_rows)
{
    m_rowsToDelete.insert(m_rowsToDelete.end(), i_rows.begin(), i_rows.end());
    if (!m_rowsToDelete.empty())
        StartFileListTask();
}

void ShareTreeView::StartFileListTask()
{
    if (!m_fileListTask.IsActive())
        m_fileListTask = TurnScheduler::Instance().Start([this](const QDeadlineTimer& i_deadline)
                                                         { return StepFileList(c_fileRowsPerSlice, i_deadline); });
}

void ShareTreeView::StopFill()
{
    const std::unique_ptr<PendingFill> l_fill = std::move(mp_fill);
    if (!l_fill)
        return;
    QList<QTreeWidgetItem*> l_rows;
    if (l_fill->nextAdded == 0)
    {
        l_rows = QList<QTreeWidgetItem*>(l_fill->made.begin(), l_fill->made.end());
    }
    else
    {
        for (size_t l_index = l_fill->nextAdded; l_index < l_fill->listed.size(); ++l_index)
            l_rows << l_fill->listed[l_index].row;
    }
    DeleteLater(std::move(l_rows));
    if (l_fill->sortingHeld)
        ResumeSorting(*l_fill);
    HoldLayoutWhileBusy();
}

bool ShareTreeView::DeleteRowsSlice(size_t& io_budget, const QDeadlineTimer& i_deadline)
{
    const size_t l_before = m_rowsToDelete.size();
    for (size_t l_deleted = 0;
         io_budget > 0 && !m_rowsToDelete.empty() &&
         (l_deleted == 0 || l_deleted % c_rowsPerDeadlineLook != 0 || !i_deadline.hasExpired());
         --io_budget, ++l_deleted)
    {
        const std::unique_ptr<QTreeWidgetItem> lp_row(m_rowsToDelete.back());
        m_rowsToDelete.pop_back();
        RemoveNodeOfRow(mp_fileNodeType, lp_row.get());
    }
    MergeFreedBlocks();
    if (!m_rowsToDelete.empty())
        return true;
    std::vector<QTreeWidgetItem*>().swap(m_rowsToDelete);
    if (l_before >= c_trimAfterRows)
        RequestMemoryTrim();
    return false;
}

void ShareTreeView::ShowFilesOf(QTreeWidgetItem* ip_current)
{
    ClearFiles();
    const ItemPtr l_folder = FolderOfRow(ip_current);
    if (l_folder.IsNull())
        return;
    FilterParser l_filter;
    l_filter.Parse(mp_filterEdit->text());
    for (QTreeWidgetItem* lp_row = ip_current; lp_row; lp_row = lp_row->parent())
    {
        FilterParser l_remainder;
        l_filter.IsMatching(lp_row->text(0), &l_remainder);
        l_filter = l_remainder;
    }

    mp_fill = std::make_unique<PendingFill>();
    mp_fill->folder = l_folder;
    const size_t l_fileCount = l_folder.CountItems(UserShareTypesOnFirstUse().file);
    // Room only: the pages are touched as the rows are made.
    mp_fill->listed.reserve(l_fileCount);
    mp_fill->made.reserve(l_fileCount);
    mp_fill->filter = l_filter;
    std::tie(mp_fill->sortColumn, mp_fill->sortOrder) = ListOrder();
    // A folder of up to a slice takes a few of them: the sort and the adding each begin a slice of their own.
    const int l_slicesNow = l_fileCount <= c_fileRowsPerSlice ? 4 : 1;
    for (int l_slice = 0; l_slice < l_slicesNow; ++l_slice)
    {
        size_t l_budget = c_fileRowsPerSlice;
        if (!FillSlice(l_budget, QDeadlineTimer(QDeadlineTimer::Forever)))
            break;
    }
    HoldLayoutWhileBusy();
    if (IsFileListBusy())
        StartFileListTask();
}

void ShareTreeView::HoldLayoutWhileBusy()
{
    const bool l_hold = m_emptying || m_layoutDue || (mp_fill && mp_fill->adding);
    if (l_hold == (mp_layoutHold != nullptr))
        return;
    if (l_hold)
        mp_layoutHold = std::make_unique<ListLayoutHold>(mp_fileList);
    else
        mp_layoutHold.reset();
}

bool ShareTreeView::StepFileList(size_t i_rows, const QDeadlineTimer& i_deadline)
{
    // What a row's removal throws costs that row alone (it is deleted all the same): the list goes on with
    // the others on the next step. Let out, it would end the list's task with rows still to go, and the
    // list, and the close of its tab that waits for it, would stay busy for good.
    try
    {
        return StepFileListOnce(i_rows, i_deadline);
    }
    catch (...)
    {
        LogFailedRowRemoval();
        StartFileListTask();
        return true;
    }
}

bool ShareTreeView::StepFileListOnce(size_t i_rows, const QDeadlineTimer& i_deadline)
{
    const struct Hold
    {
        ShareTreeView* view;
        ~Hold() { view->HoldLayoutWhileBusy(); }
    } l_hold{this};
    // The list lays itself out on a turn of its own once the last rows are in.
    m_layoutDue = false;
    TakeRowsOut(SaturatingProduct(i_rows, c_takesPerRow));
    size_t l_deleteBudget = i_rows;
    const bool l_deletingLeft = DeleteRowsSlice(l_deleteBudget, i_deadline);
    size_t l_fillBudget = i_rows;
    const bool l_fillLeft = FillSlice(l_fillBudget, i_deadline);
    if (!l_deletingLeft && !l_fillLeft && !m_layoutDue)
    {
        // Called by a caller that waits for the list: the task has nothing left either.
        m_fileListTask.Cancel();
        return false;
    }
    StartFileListTask();
    return true;
}

ShareTreeView::FileListStage ShareTreeView::CurrentFileListStage() const
{
    // Rows leaving come first: a fill waits for them before its rows go in.
    if (m_emptying || !m_rowsToDelete.empty())
        return FileListStage::DeletingRows;
    if (mp_fill)
    {
        if (!mp_fill->allRead)
            return FileListStage::MakingRows;
        if (!mp_fill->sorted)
            return FileListStage::Sorting;
        if (mp_fill->nextBound < mp_fill->listed.size())
            return FileListStage::Binding;
        return FileListStage::Adding;
    }
    if (m_layoutDue)
        return FileListStage::LayoutDue;
    return FileListStage::Idle;
}

bool ShareTreeView::FillSlice(size_t& io_budget, const QDeadlineTimer& i_deadline)
{
    if (!mp_fill)
        return false;
    PendingFill& l_fill = *mp_fill;
    const UserShareTypes& l_types = UserShareTypesOnFirstUse();
    // Whether this slice has done a batch of any stage yet: the first one is done whatever the deadline.
    bool l_worked = false;
    const auto l_mayGoOn = [&] { return !l_worked || !i_deadline.hasExpired(); };
    while (!l_fill.allRead && io_budget > 0 && l_mayGoOn())
    {
        l_worked = true;
        l_fill.batch.clear();
        l_fill.allRead = l_fill.folder.GetItemsAfter(l_types.file, l_fill.lastRead,
                                                     std::min(io_budget, c_filesReadPerBatch), l_fill.batch);
        if (!l_fill.batch.empty())
            l_fill.lastRead = l_fill.batch.back();
        io_budget -= l_fill.batch.size();
        for (const ItemPtr& l_file : l_fill.batch)
        {
            const QString l_name = PartnerOf(l_file, l_types.fileName).AsString();
            if (l_fill.filter.IsMatching(l_name, nullptr, l_file) != FilterParser::Match)
                continue;
            auto* lp_row = new QTreeWidgetItem();
            // A file row never holds rows: the list's layout then asks no row of a long list for its
            // children, which is about half of laying it out.
            lp_row->setFlags(lp_row->flags() | Qt::ItemNeverHasChildren);
            lp_row->setText(0, l_name);
            lp_row->setText(1, CommafyNumber(PartnerOf(l_file, l_types.fileSize).AsInt64()));
            if (sharedFoldersManager)
                lp_row->setText(2, sharedFoldersManager->GetFileItemDisplayString(l_file));
            l_fill.made.push_back(lp_row);
            l_fill.listed.push_back(ListedFile{SortKey(lp_row, l_fill.sortColumn), lp_row, l_file});
        }
    }
    if (!l_fill.allRead)
        return true;
    std::vector<ItemPtr>().swap(l_fill.batch);
    while (!l_fill.sorted)
    {
        if (!l_fill.sort)
            l_fill.sort.emplace(std::move(l_fill.listed),
                                ListedFileLess{l_fill.sortOrder == Qt::DescendingOrder});
        if (io_budget == 0 || !l_mayGoOn())
            return true;
        l_worked = true;
        const bool l_sortLeft = SortForRows(*l_fill.sort, io_budget, i_deadline);
        // The sort has had this turn.
        io_budget = 0;
        if (l_sortLeft)
            return true;
        l_fill.listed = std::move(l_fill.sort->Sorted());
        l_fill.sort.reset();
        l_fill.sorted = true;
        // Clicked meanwhile: the rows go in by the column now shown.
        const std::pair<int, Qt::SortOrder> l_now = ListOrder();
        if (l_now.first != l_fill.sortColumn || l_now.second != l_fill.sortOrder)
        {
            std::tie(l_fill.sortColumn, l_fill.sortOrder) = l_now;
            for (ListedFile& l_listed : l_fill.listed)
                l_listed.key = SortKey(l_listed.row, l_fill.sortColumn);
            l_fill.sorted = false;
        }
    }
    while (io_budget > 0 && l_fill.nextBound < l_fill.listed.size() && l_mayGoOn())
    {
        l_worked = true;
        const size_t l_end = l_fill.nextBound + std::min({io_budget, c_rowsPerDeadlineLook,
                                                          l_fill.listed.size() - l_fill.nextBound});
        io_budget -= l_end - l_fill.nextBound;
        for (; l_fill.nextBound < l_end; ++l_fill.nextBound)
        {
            const ListedFile& l_listed = l_fill.listed[l_fill.nextBound];
            mp_fileNodeType->GetItem(Value(l_listed.row)) += l_listed.file;
        }
    }
    // The rows go in once the list has let the last rows before them out.
    if (l_fill.nextBound < l_fill.listed.size() || io_budget == 0 || m_emptying || !l_mayGoOn())
        return true;
    return AddSlice(SaturatingProduct(std::exchange(io_budget, 0), c_addsPerRow), i_deadline);
}

bool ShareTreeView::AddSlice(size_t i_rows, const QDeadlineTimer& i_deadline)
{
    PendingFill& l_fill = *mp_fill;
    if (l_fill.nextAdded == 0)
    {
        std::vector<QTreeWidgetItem*>().swap(l_fill.made);
        // A sorted list takes rows one at a time, each in its place, and sorts the whole list again at the
        // next turn: for a million rows, far past a turn. Unsorted, it takes them all at once. The indicator
        // stays as it was meanwhile.
        if (mp_fileList->isSortingEnabled())
        {
            l_fill.sortingHeld = true;
            mp_fileList->setSortingEnabled(false);
            mp_fileList->header()->setSortIndicatorShown(true);
        }
        // Rows that all go in this turn need no hold.
        l_fill.adding = l_fill.listed.size() > i_rows;
        HoldLayoutWhileBusy();
    }
    QList<QTreeWidgetItem*> l_rows;
    for (size_t l_left = std::max<size_t>(i_rows, 1); l_left > 0 && l_fill.nextAdded < l_fill.listed.size();)
    {
        const size_t l_end =
            l_fill.nextAdded + std::min({l_fill.listed.size() - l_fill.nextAdded, l_left, c_rowsPutInAtOnce});
        l_left -= l_end - l_fill.nextAdded;
        l_rows.clear();
        l_rows.reserve(static_cast<qsizetype>(l_end - l_fill.nextAdded));
        for (; l_fill.nextAdded < l_end; ++l_fill.nextAdded)
            l_rows << l_fill.listed[l_fill.nextAdded].row;
        mp_fileList->addTopLevelItems(l_rows);
        if (i_deadline.hasExpired())
            break;
    }
    if (l_fill.nextAdded < l_fill.listed.size())
    {
        // Rows meant to go in this turn wait for the next: the list holds its layout until they are in.
        l_fill.adding = true;
        return true;
    }
    const std::unique_ptr<PendingFill> l_done = std::move(mp_fill);
    if (l_done->sortingHeld)
        ResumeSorting(*l_done);
    m_layoutDue = mp_layoutHold != nullptr;
    return false;
}

std::pair<int, Qt::SortOrder> ShareTreeView::ListOrder() const
{
    if (!mp_fileList->isSortingEnabled())
        return {-1, Qt::AscendingOrder};
    return {mp_fileList->header()->sortIndicatorSection(), mp_fileList->header()->sortIndicatorOrder()};
}

QString ShareTreeView::SortKey(const QTreeWidgetItem* ip_row, int i_column)
{
    // Unsorted, the rows keep the order they are listed in.
    return i_column < 0 ? QString() : ip_row->text(i_column);
}

void ShareTreeView::ResumeSorting(const PendingFill& i_fill)
{
    QHeaderView* lp_header = mp_fileList->header();
    const int l_column = lp_header->sortIndicatorSection();
    const Qt::SortOrder l_order = lp_header->sortIndicatorOrder();
    // The indicator moved since the rows were put in order: the list's own sort puts them right.
    if (l_column != i_fill.sortColumn || l_order != i_fill.sortOrder)
    {
        mp_fileList->setSortingEnabled(true);
        return;
    }
    // Turning sorting back on sorts the list by the header's indicator, though the rows are already in that
    // order. With no indicator for that moment it sorts nothing; the indicator then comes back without
    // telling the list, as it was.
    {
        const QSignalBlocker l_quiet(lp_header);
        lp_header->setSortIndicator(-1, l_order);
    }
    mp_fileList->setSortingEnabled(true);
    const QSignalBlocker l_quiet(lp_header);
    lp_header->setSortIndicator(l_column, l_order);
}

void ShareTreeView::ApplyFilter(const QString& i_text)
{
    // Rows made later would escape it; the finished tree is filtered by whoever finishes it.
    if (mp_build)
        return;
    FilterParser l_filter;
    l_filter.Parse(i_text);
    mp_folderTree->setUpdatesEnabled(false);
    for (int l_index = 0; l_index < mp_folderTree->topLevelItemCount(); ++l_index)
        FilterFolderNode(mp_folderTree->topLevelItem(l_index), l_filter);
    mp_folderTree->setUpdatesEnabled(true);
    QTreeWidgetItem* lp_current = mp_folderTree->currentItem();
    if (!lp_current)
        return;
    if (IsRowOrAncestorHidden(lp_current))
        ClearFiles();
    else
        ShowFilesOf(lp_current);
}

bool ShareTreeView::FilterFolderNode(QTreeWidgetItem* ip_row, const FilterParser& i_filter)
{
    // Depth first with a stack of its own: a share may nest folders far deeper than the call stack could.
    // A row's frame stays until all its children are done; a visible child makes its parent visible.
    struct Frame
    {
        QTreeWidgetItem* row;
        FilterParser remainder;
        bool hidden;
        int nextChild;
    };
    std::vector<Frame> l_stack;
    // Tests the row's own name and files; false when an exclude word hides it with everything below.
    auto l_enter = [this, &l_stack](QTreeWidgetItem* ip_entered, const FilterParser& i_parentFilter)
    {
        FilterParser l_remainder;
        const int l_result = i_parentFilter.IsMatching(ip_entered->text(0), &l_remainder);
        if (l_result == FilterParser::Excluded)
        {
            ip_entered->setHidden(true);
            return false;
        }
        bool l_hidden = (l_remainder.HasAttributes() || l_result == FilterParser::IncludeWordMissing)
                            ? true
                            : l_remainder.MinFilesInFolder() != 0;
        if (l_hidden)
        {
            int l_needed = std::max(1, l_remainder.MinFilesInFolder());
            const Type* lp_fileName = UserShareTypesOnFirstUse().fileName;
            ItemSet l_files;
            FolderOfRow(ip_entered).GetItems(UserShareTypesOnFirstUse().file, l_files);
            for (const ItemPtr& l_file : l_files)
            {
                if (l_remainder.IsMatching(PartnerOf(l_file, lp_fileName).AsString(), nullptr, l_file) !=
                    FilterParser::Match)
                    continue;
                if (--l_needed == 0)
                {
                    l_hidden = false;
                    break;
                }
            }
        }
        l_stack.push_back(Frame{ip_entered, l_remainder, l_hidden, 0});
        return true;
    };

    if (!l_enter(ip_row, i_filter))
        return false;
    bool l_visible = false;
    while (!l_stack.empty())
    {
        Frame& l_top = l_stack.back();
        if (l_top.nextChild < l_top.row->childCount())
        {
            QTreeWidgetItem* lp_child = l_top.row->child(l_top.nextChild++);
            // A copy: entering the child may move the frames.
            const FilterParser l_filter = l_top.remainder;
            l_enter(lp_child, l_filter);
            continue;
        }
        const Frame l_done = std::move(l_top);
        l_stack.pop_back();
        l_done.row->setHidden(l_done.hidden);
        l_visible = !l_done.hidden;
        if (l_visible && !l_stack.empty())
            l_stack.back().hidden = false;
    }
    return l_visible;
}

bool ShareTreeView::IsRowOrAncestorHidden(QTreeWidgetItem* ip_row) const
{
    for (QTreeWidgetItem* lp_row = ip_row; lp_row; lp_row = lp_row->parent())
        if (lp_row->isHidden())
            return true;
    return false;
}

void ShareTreeView::ExpandLevel()
{
    // The deepest level is not known before the last row is made.
    if (mp_build || m_expandLevel == m_maxLevel)
        return;
    mp_folderTree->expandToDepth(m_expandLevel);
    ++m_expandLevel;
    SetExpandCaption();
}

void ShareTreeView::ExpandAll()
{
    if (mp_build)
        return;
    mp_folderTree->expandAll();
    m_expandLevel = 0;
    SetExpandCaption();
}

void ShareTreeView::CollapseAll()
{
    if (mp_build)
        return;
    mp_folderTree->collapseAll();
    m_expandLevel = 0;
    SetExpandCaption();
}

void ShareTreeView::SetExpandCaption()
{
    if (!actionBar)
        return;
    actionBar->SetWidgetActionText(mp_folderTree, QStringLiteral("expand_level"),
                                   m_expandLevel == 0
                                       ? QStringLiteral("Expand Level")
                                       : QStringLiteral("Expand Level [%1]").arg(m_expandLevel));
}

std::vector<ShareTreeView::NamedFile> ShareTreeView::NamedFilesOf(const ItemPtr& i_folder)
{
    std::vector<NamedFile> l_named;
    const UserShareTypes& l_types = UserShareTypesOnFirstUse();
    ItemSet l_files;
    i_folder.GetItems(l_types.file, l_files);
    for (const ItemPtr& l_file : l_files)
        l_named.push_back(NamedFile{PartnerOf(l_file, l_types.fileName).AsStdString(),
                                    PartnerOf(l_file, l_types.fileSize).AsInt64(), l_file});
    return l_named;
}

std::vector<ItemPtr> ShareTreeView::FilesOf(const ItemPtr& i_folder)
{
    std::vector<NamedFile> l_named = NamedFilesOf(i_folder);
    std::stable_sort(l_named.begin(), l_named.end(), NamedFileLess());
    std::vector<ItemPtr> l_files;
    l_files.reserve(l_named.size());
    for (NamedFile& l_entry : l_named)
        l_files.push_back(std::move(l_entry.file));
    return l_files;
}

std::vector<ItemPtr> ShareTreeView::ChildFolders(const ItemPtr& i_folder)
{
    std::vector<std::pair<std::string, ItemPtr>> l_named;
    const UserShareTypes& l_types = UserShareTypesOnFirstUse();
    ItemSet l_links;
    i_folder.GetItems(l_types.folderChild, l_links);
    for (const ItemPtr& l_link : l_links)
    {
        const ItemPtr l_child = PartnerOf(PartnerOf(l_link, l_types.folderParent), l_types.folder);
        if (l_child.IsNotNull())
            l_named.emplace_back(FolderPathOf(l_child), l_child);
    }
    std::sort(l_named.begin(), l_named.end(),
              [](const auto& i_a, const auto& i_b) { return i_a.first < i_b.first; });
    std::vector<ItemPtr> l_children;
    for (auto& l_entry : l_named)
        l_children.push_back(l_entry.second);
    return l_children;
}

std::string ShareTreeView::FolderPathOf(const ItemPtr& i_folder)
{
    return PartnerOf(i_folder, UserShareTypesOnFirstUse().folderName).AsStdString();
}

// ---- deleting the folder rows of a closed tab ----------------------------------------------------------------

std::unique_ptr<FolderRowRemoval> ShareTreeView::RemoveFolderRows()
{
    StopBuild();
    return std::make_unique<FolderRowRemoval>(mp_folderTree, mp_folderNodeType);
}

FolderRowRemoval::FolderRowRemoval(QTreeWidget* ip_tree, Type* ip_nodeType)
    : mp_tree(ip_tree), mp_nodeType(ip_nodeType)
{
    mp_tree->setUpdatesEnabled(false);
    // A layout of the whole tree now waits for the tree to show again, which it never does: until then a
    // row is closed, shown or taken away without a search through the laid-out rows.
    mp_tree->setRootIndex(mp_tree->rootIndex());
    m_visits.emplace_back(mp_tree->invisibleRootItem(), 0);
}

FolderRowRemoval::~FolderRowRemoval()
{
    // Each step moves past the row whose removal threw, so this ends; nothing leaves a destructor.
    for (;;)
    {
        try
        {
            if (!Step(std::numeric_limits<size_t>::max()))
                break;
        }
        catch (...)
        {
            LogFailedRowRemoval();
        }
    }
}

bool FolderRowRemoval::Step(size_t i_rows, const QDeadlineTimer& i_deadline)
{
    size_t l_left = i_rows;
    if (!m_visits.empty())
    {
        if (!mp_tree)
            m_visits.clear();
        else if (CloseStep(l_left, i_deadline))
            return true;
    }
    if (!m_detached && mp_tree)
    {
        // With no row open or hidden any more, the view forgets them all in one notice.
        m_topRows = mp_tree->invisibleRootItem()->takeChildren();
        m_detached = true;
        mp_tree->setUpdatesEnabled(true);
        return true;
    }
    m_detached = true;
    return DeleteStep(l_left, i_deadline);
}

bool FolderRowRemoval::CloseStep(size_t& io_left, const QDeadlineTimer& i_deadline)
{
    // At least one row whatever the deadline: a step handed an expired one still moves on.
    for (const size_t l_start = io_left; io_left > 0 && !m_visits.empty() &&
                                         (io_left == l_start || !i_deadline.hasExpired());
         --io_left)
    {
        auto& [lp_row, l_next] = m_visits.back();
        if (l_next >= lp_row->childCount())
        {
            m_visits.pop_back();
            continue;
        }
        QTreeWidgetItem* lp_child = lp_row->child(l_next++);
        if (lp_child->isExpanded())
            lp_child->setExpanded(false);
        if (lp_child->isHidden())
            lp_child->setHidden(false);
        if (lp_child->childCount() > 0)
            m_visits.emplace_back(lp_child, 0);
    }
    return !m_visits.empty();
}

bool FolderRowRemoval::DeleteStep(size_t& io_left, const QDeadlineTimer& i_deadline)
{
    for (const size_t l_start = io_left; io_left > 0 && (io_left == l_start || !i_deadline.hasExpired());
         --io_left)
    {
        if (m_path.empty())
        {
            if (m_nextTop >= m_topRows.size())
                break;
            m_path.push_back(m_topRows[m_nextTop++]);
            continue;
        }
        QTreeWidgetItem* lp_row = m_path.back();
        // Always the first child: a row leaving its parent's list from the front costs no move of the rest,
        // and a row whose children are gone takes nothing else with it.
        if (lp_row->childCount() > 0)
        {
            m_path.push_back(lp_row->child(0));
            continue;
        }
        m_path.pop_back();
        // Deleted whatever its node's removal throws: the walk has moved past it.
        const std::unique_ptr<QTreeWidgetItem> lp_going(lp_row);
        RemoveNodeOfRow(mp_nodeType, lp_row);
    }
    if (!m_path.empty() || m_nextTop < m_topRows.size())
        return true;
    QList<QTreeWidgetItem*>().swap(m_topRows);
    m_nextTop = 0;
    return false;
}
