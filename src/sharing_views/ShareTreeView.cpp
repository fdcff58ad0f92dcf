#include "sharing_views/ShareTreeView.h"

#include "sharing/SharedFoldersManager.h"
#include "store/GeneralFunctions.h"
#include "store/Settings.h"
#include "transfers/FilterParser.h"
#include "ui/ActionSetToolBar.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QTreeWidget>

#include <algorithm>
#include <limits>

void DeclareShareViewTypes()
{
    if (d.HasType("user_share_tab"))
        return;
    Type* lp_user = d.GetType("user");
    Type* lp_shareTab = d.NewType("user_share_tab", 0, false, true);
    Type* lp_uploadTab = d.NewType("upload_share_tab", 0, false, true);
    Type* lp_folderNode = d.NewType("user_share_folder_node", 1, false, true);
    Type* lp_fileNode = d.NewType("user_share_file_node", 1, false, true);
    lp_shareTab->RelateToType(lp_user, 0, 0, false);
    lp_uploadTab->RelateToType(lp_user, 0, 0, false);
    lp_folderNode->RelateToType(d.GetType("user_share_folder"), 0, 0, false);
    lp_fileNode->RelateToType(d.GetType("user_share_file"), 0, 0, false);
}

ShareTreeView::ShareTreeView(QTreeWidget* ip_folderTree, QTreeWidget* ip_fileList, QLineEdit* ip_filterEdit)
    : mp_folderTree(ip_folderTree), mp_fileList(ip_fileList), mp_filterEdit(ip_filterEdit)
{
    DeclareShareViewTypes();
    mp_folderNodeType = d.GetType("user_share_folder_node");
    mp_fileNodeType = d.GetType("user_share_file_node");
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
// for hundreds of thousands of rows took a tenth of a second just to free.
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
    std::vector<ItemPtr> unread;
    size_t nextUnread = 0;
    std::vector<std::pair<std::string, ItemPtr>> folders;
    size_t next = 0;
    bool expand = false;
};

ShareTreeView::~ShareTreeView() = default;

void ShareTreeView::BeginBuild(ItemPtr i_share)
{
    StopBuild();
    mp_share = i_share;
    mp_build = std::make_unique<PendingBuild>();
    const ItemSet l_folders = i_share.GetItems("user_share_folder");
    mp_build->unread.assign(l_folders.begin(), l_folders.end());
    mp_build->folders.reserve(l_folders.size());
    mp_build->expand = GetSettingBool("expand_new_shares");
    m_maxLevel = 0;
    mp_folderTree->setUpdatesEnabled(false);
}

bool ShareTreeView::BuildStep(size_t i_steps)
{
    if (!mp_build)
        return true;
    PendingBuild& l_build = *mp_build;
    size_t l_left = i_steps;
    // Reading a folder's path costs about as much as making its row, so the paths are read in slices too.
    if (l_build.nextUnread < l_build.unread.size())
    {
        for (; l_left > 0 && l_build.nextUnread < l_build.unread.size(); --l_left, ++l_build.nextUnread)
        {
            const ItemPtr& l_folder = l_build.unread[l_build.nextUnread];
            l_build.folders.emplace_back(FolderPathOf(l_folder), l_folder);
        }
        if (l_build.nextUnread < l_build.unread.size())
            return false;
        std::vector<ItemPtr>().swap(l_build.unread);
        // Byte order of the paths puts every folder after its ancestors, so a parent's row always exists
        // first.
        std::sort(l_build.folders.begin(), l_build.folders.end(),
                  [](const auto& i_a, const auto& i_b) { return i_a.first < i_b.first; });
    }
    for (; l_left > 0 && l_build.next < l_build.folders.size(); --l_left)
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
        return false;
    EndBuild();
    return true;
}

void ShareTreeView::Build(ItemPtr i_share)
{
    BeginBuild(i_share);
    BuildStep(std::numeric_limits<size_t>::max());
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
    return mp_folderNodeType->HasItem(Value(ip_row))["user_share_folder"];
}

QTreeWidgetItem* ShareTreeView::RowOfFolder(const ItemPtr& i_folder) const
{
    const ItemPtr l_node = i_folder["user_share_folder_node"];
    return l_node.IsNull() ? nullptr : l_node.AsPtr<QTreeWidgetItem>();
}

ItemPtr ShareTreeView::FileOfRow(QTreeWidgetItem* ip_row) const
{
    if (!ip_row)
        return ItemPtr();
    return mp_fileNodeType->HasItem(Value(ip_row))["user_share_file"];
}

QTreeWidgetItem* ShareTreeView::RowOfFile(const ItemPtr& i_file) const
{
    const ItemPtr l_node = i_file["user_share_file_node"];
    return l_node.IsNull() ? nullptr : l_node.AsPtr<QTreeWidgetItem>();
}

ItemPtr ShareTreeView::FolderByPath(const std::string& i_path) const
{
    if (mp_share.IsNull())
        return ItemPtr();
    const ItemPtr l_name = d.GetType("user_share_folder_name")->HasItem(Value(i_path));
    if (l_name.IsNull())
        return ItemPtr();
    return d.GetItem(l_name, mp_share, "user_share_folder");
}

void ShareTreeView::ClearFiles()
{
    // The node items go with their rows: an address left in the store after its row is deleted could
    // later be read back and used as a row (a folder download marks the rows of its files).
    for (int l_index = 0; l_index < mp_fileList->topLevelItemCount(); ++l_index)
    {
        const ItemPtr l_node = mp_fileNodeType->HasItem(Value(mp_fileList->topLevelItem(l_index)));
        if (l_node.IsNotNull())
            l_node.Remove();
    }
    mp_fileList->clear();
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

    QList<QTreeWidgetItem*> l_rows;
    std::vector<ItemPtr> l_shown;
    for (const ItemPtr& l_file : FilesOf(l_folder))
    {
        const QString l_name = l_file["user_share_file_name"].AsString();
        if (l_filter.IsMatching(l_name, nullptr, l_file) != FilterParser::Match)
            continue;
        auto* lp_row = new QTreeWidgetItem();
        lp_row->setText(0, l_name);
        lp_row->setText(1, CommafyNumber(l_file["file_size"].AsInt64()));
        if (sharedFoldersManager)
            lp_row->setText(2, sharedFoldersManager->GetFileItemDisplayString(l_file));
        l_rows << lp_row;
        l_shown.push_back(l_file);
    }
    for (size_t l_index = 0; l_index < l_shown.size(); ++l_index)
        mp_fileNodeType->GetItem(Value(l_rows[static_cast<int>(l_index)])) += l_shown[l_index];
    mp_fileList->addTopLevelItems(l_rows);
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
            for (const ItemPtr& l_file : FolderOfRow(ip_entered).GetItems("user_share_file"))
            {
                if (l_remainder.IsMatching(l_file["user_share_file_name"].AsString(), nullptr, l_file) !=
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

std::vector<ItemPtr> ShareTreeView::FilesOf(const ItemPtr& i_folder)
{
    std::vector<std::pair<std::string, ItemPtr>> l_named;
    for (const ItemPtr& l_file : i_folder.GetItems("user_share_file"))
        l_named.emplace_back(l_file["user_share_file_name"].AsStdString(), l_file);
    std::sort(l_named.begin(), l_named.end(),
              [](const auto& i_a, const auto& i_b)
              {
                  return i_a.first != i_b.first
                             ? i_a.first < i_b.first
                             : i_a.second["file_size"].AsInt64() < i_b.second["file_size"].AsInt64();
              });
    std::vector<ItemPtr> l_files;
    l_files.reserve(l_named.size());
    for (auto& l_entry : l_named)
        l_files.push_back(l_entry.second);
    return l_files;
}

std::vector<ItemPtr> ShareTreeView::ChildFolders(const ItemPtr& i_folder)
{
    std::vector<std::pair<std::string, ItemPtr>> l_named;
    for (const ItemPtr& l_link : i_folder.GetItems("user_share_folder_child"))
    {
        const ItemPtr l_child = l_link["user_share_folder_parent"]["user_share_folder"];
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
    return i_folder["user_share_folder_name"].AsStdString();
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
    while (Step(std::numeric_limits<size_t>::max()))
    {
    }
}

bool FolderRowRemoval::Step(size_t i_rows)
{
    size_t l_left = i_rows;
    if (!m_visits.empty())
    {
        if (!mp_tree)
            m_visits.clear();
        else if (CloseStep(l_left))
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
    return DeleteStep(l_left);
}

bool FolderRowRemoval::CloseStep(size_t& io_left)
{
    for (; io_left > 0 && !m_visits.empty(); --io_left)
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

bool FolderRowRemoval::DeleteStep(size_t& io_left)
{
    for (; io_left > 0; --io_left)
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
        const ItemPtr l_node = mp_nodeType->HasItem(Value(lp_row));
        if (l_node.IsNotNull())
            l_node.Remove();
        delete lp_row;
    }
    if (!m_path.empty() || m_nextTop < m_topRows.size())
        return true;
    QList<QTreeWidgetItem*>().swap(m_topRows);
    m_nextTop = 0;
    return false;
}
