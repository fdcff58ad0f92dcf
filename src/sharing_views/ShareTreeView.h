// The folder tree and file list that a browse tab and an upload tab both show over a `user_share`
// structure: building the rows, binding rows to store items through address-keyed node items, filling the
// list of the current folder, filtering and the three expand actions. It never builds a local path from a
// name, and it keeps a file-row node item only while that row is in the list, so an address read back
// always names a live row.
#pragma once

#include "store/Data.h"
#include "store/RemovalWatch.h"
#include "store/TurnScheduler.h"

#include <QDeadlineTimer>
#include <QList>
#include <QPointer>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class FilterParser;
class ListLayoutHold;
class QLineEdit;
class QObject;
class QTreeWidget;
class QTreeWidgetItem;

// Declares the view's own types, `user_share_tab`, `upload_share_tab`, `user_share_folder_node` and
// `user_share_file_node`; later calls do nothing. Needs `user` and the share types of sharing.
void DeclareShareViewTypes();

class FolderRowRemoval;

class ShareTreeView
{
public:
    // The widgets belong to the tab; this only fills and reads them.
    ShareTreeView(QTreeWidget* ip_folderTree, QTreeWidget* ip_fileList, QLineEdit* ip_filterEdit);
    ~ShareTreeView();
    ShareTreeView(const ShareTreeView&) = delete;
    ShareTreeView& operator=(const ShareTreeView&) = delete;

    // Headers, widths and sorting both tabs share.
    void SetUpWidgets();

    // One row per folder of the share, each under its parent folder's row when the share holds the parent;
    // opened completely when `expand_new_shares` is "yes". The rows are made by StepBuild, a slice at a
    // time: a share of hundreds of thousands of folders would otherwise hold the window far past a turn. The
    // tree's updates are suspended until the last row is made, and it is meant to stay hidden meanwhile;
    // until then the tree actions and the filter leave it alone. A folder of the share removed meanwhile
    // stops the build, the rows made so far staying.
    void BeginBuild(ItemPtr i_share);
    // Makes at most `i_rows` rows, fewer once the deadline has passed; true while rows are left to make
    // (false at once when no build is under way).
    bool StepBuild(size_t i_rows, const QDeadlineTimer& i_deadline = QDeadlineTimer(QDeadlineTimer::Forever));
    // BeginBuild and every step in one call, for a share that is small or has to be whole at once.
    void Build(ItemPtr i_share);
    bool IsBuilding() const { return mp_build != nullptr; }
    // Makes no further row; the rows made so far stay.
    void StopBuild();
    ItemPtr Share() const { return mp_share; }
    // Also drops a file list being made: its files may go with the share.
    void ForgetShare();

    ItemPtr FolderOfRow(QTreeWidgetItem* ip_row) const;
    QTreeWidgetItem* RowOfFolder(const ItemPtr& i_folder) const;
    ItemPtr FileOfRow(QTreeWidgetItem* ip_row) const;
    // Null unless the file's row is in the list now.
    QTreeWidgetItem* RowOfFile(const ItemPtr& i_file) const;
    // The folder of the shown share with exactly that path; null when none (a missing name is not created).
    ItemPtr FolderByPath(const std::string& i_path) const;

    // Empties the list (with its node items) and lists the files of the row's folder that the filter lets
    // through; a word found in the folder's name or an ancestor's need not be in the file's. A folder of a
    // million files would hold the window far past a turn: the rows of a large folder are made, put in the
    // list's order and bound a slice per turn of the event loop, away from the list, and then go in, already
    // in order, a larger slice per turn while the list holds off laying itself out; its sorting is never
    // run over them. A folder of up to a slice is listed before this returns. A file of the folder removed
    // meanwhile (a share taken away a slice at a time) stops the fill: the rows not yet in never go in.
    void ShowFilesOf(QTreeWidgetItem* ip_current);
    // Empties the list; a long list leaves it over a few turns (the next list goes in after it), and its
    // rows and their node items are deleted over later turns. Also stops a list being made.
    void ClearFiles();
    // One turn's work on the file list: deleting rows out of the list first, then making the list asked
    // for, each at most `i_rows` rows and stopping once the deadline has passed, though never before a first
    // batch of each (a step handed a deadline already passed still moves on). True while work is left.
    // Runs by itself as a task of the turn scheduler; callers that wait for it may also call it.
    bool StepFileList(size_t i_rows, const QDeadlineTimer& i_deadline = QDeadlineTimer(QDeadlineTimer::Forever));
    bool IsFileListBusy() const
    {
        return mp_fill != nullptr || m_emptying || m_layoutDue || !m_rowsToDelete.empty();
    }
    // What the file list is busy with, for callers that wait for a stage.
    enum class FileListStage
    {
        Idle,
        MakingRows,
        Sorting,
        Binding,
        Adding,
        LayoutDue,
        DeletingRows
    };
    FileListStage CurrentFileListStage() const;
    // The rows of a list are made and released at most this many per turn.
    static constexpr size_t c_fileRowsPerSlice = 5000;
    // Made rows go into the list at most this many at once, the deadline looked at in between: a turn's
    // budget puts in far more rows than it makes, and a million-row list takes a while to take them.
    static constexpr size_t c_rowsPutInAtOnce = 4096;
    // Hides the folder rows the filter rules out, then refreshes or empties the list of the current row.
    void ApplyFilter(const QString& i_text);

    // Each step opens one more level until the deepest; the caption of the folder tree's expand_level
    // action counts the steps.
    void ExpandLevel();
    void ExpandAll();
    void CollapseAll();
    int MaxLevel() const { return m_maxLevel; }
    int ExpandLevelCount() const { return m_expandLevel; }

    // The files of a folder go by name, and its sub-folders by path: every walk over them is in a fixed
    // order, whatever the items' addresses. A file with what puts it in that order: its name, then its size.
    struct NamedFile
    {
        std::string name;
        int64_t size = 0;
        ItemPtr file;
    };
    struct NamedFileLess
    {
        bool operator()(const NamedFile& i_a, const NamedFile& i_b) const
        {
            return i_a.name != i_b.name ? i_a.name < i_b.name : i_a.size < i_b.size;
        }
    };
    static std::vector<ItemPtr> FilesOf(const ItemPtr& i_folder);
    // The folder's files in the order of its partners, for a caller that puts them in order itself.
    static std::vector<NamedFile> NamedFilesOf(const ItemPtr& i_folder);
    static std::vector<ItemPtr> ChildFolders(const ItemPtr& i_folder);
    // The file's name with its folder's path, as the other side sent them.
    static std::string FolderPathOf(const ItemPtr& i_folder);

    // Deletes every folder row, each with its node item, a slice at a time by the returned object; the tree
    // is meant to be hidden and left alone meanwhile.
    std::unique_ptr<FolderRowRemoval> RemoveFolderRows();

private:
    struct PendingBuild;
    struct PendingFill;

    void EndBuild();
    // Moves the rows of a fill that will not finish to the rows to delete.
    void StopFill();
    void DeleteLater(QList<QTreeWidgetItem*> i_rows);
    // Deletes a slice of the rows let go; true while any is left.
    bool DeleteRowsSlice(size_t& io_budget, const QDeadlineTimer& i_deadline);
    // One step of StepFileList, which keeps what it throws from ending the list's task.
    bool StepFileListOnce(size_t i_rows, const QDeadlineTimer& i_deadline);
    void EmptyList();
    void HoldLayoutWhileBusy();
    void StartFileListTask();
    // Takes up to `i_rows` rows out of a list being emptied; true while rows are left in it.
    bool TakeRowsOut(size_t i_rows);
    // One slice of the fill under way; true while any of it is left.
    bool FillSlice(size_t& io_budget, const QDeadlineTimer& i_deadline);
    // Puts the next `i_rows` made rows in the list, or fewer once the deadline has passed; true while made
    // rows are left, false with the last.
    bool AddSlice(size_t i_rows, const QDeadlineTimer& i_deadline);
    void ResumeSorting(const PendingFill& i_fill);
    // The list's sort column (-1 when it does not sort) and order.
    std::pair<int, Qt::SortOrder> ListOrder() const;
    static QString SortKey(const QTreeWidgetItem* ip_row, int i_column);
    bool FilterFolderNode(QTreeWidgetItem* ip_row, const FilterParser& i_filter);
    bool IsRowOrAncestorHidden(QTreeWidgetItem* ip_row) const;
    void SetExpandCaption();
    // The build and the fill hold folders and files between turns: one of them going stops them.
    void OnFolderRemoved(ItemPtr i_folder);
    void OnFileRemoved(ItemPtr i_file);

    QTreeWidget* mp_folderTree;
    QTreeWidget* mp_fileList;
    QLineEdit* mp_filterEdit;
    ItemPtr mp_share;
    int m_maxLevel = 0;
    int m_expandLevel = 0;
    Type* mp_folderNodeType;
    Type* mp_fileNodeType;
    std::unique_ptr<PendingBuild> mp_build;
    std::unique_ptr<PendingFill> mp_fill;
    // Rows out of the list, deleted with their node items a slice per turn.
    std::vector<QTreeWidgetItem*> m_rowsToDelete;
    // A long list's rows are leaving it, a slice per turn.
    bool m_emptying = false;
    std::unique_ptr<ListLayoutHold> mp_layoutHold;
    // The last rows of a long list are in; the list lays itself out at the next turn.
    bool m_layoutDue = false;
    SlicedTask m_fileListTask;
    RemovalWatch m_removalWatch;
};

// The folder rows of a tree deleted a slice at a time: deleting a tree of hundreds of thousands of rows in
// one go held the window far past a turn's budget. The view keeps an index of its own for every open or
// hidden row, and a row leaving the tree is checked against each of them, so the rows are first closed and
// shown again (the tree stays hidden), a slice at a time, then taken out of the tree in one notice, and
// deleted from the deepest up. A row's node item goes with it, so no address left in the store names a
// deleted row. What is left when this is destroyed is done then; it must not outlive the tree.
class FolderRowRemoval
{
public:
    FolderRowRemoval(QTreeWidget* ip_tree, Type* ip_nodeType);
    ~FolderRowRemoval();
    FolderRowRemoval(const FolderRowRemoval&) = delete;
    FolderRowRemoval& operator=(const FolderRowRemoval&) = delete;

    // Visits or deletes at most `i_rows` rows, fewer once the deadline has passed; true while any is left.
    bool Step(size_t i_rows, const QDeadlineTimer& i_deadline = QDeadlineTimer(QDeadlineTimer::Forever));

private:
    bool CloseStep(size_t& io_left, const QDeadlineTimer& i_deadline);
    bool DeleteStep(size_t& io_left, const QDeadlineTimer& i_deadline);

    QPointer<QTreeWidget> mp_tree;
    Type* mp_nodeType;
    // While rows are closed: the rows whose children are being visited, each with its next child.
    std::vector<std::pair<QTreeWidgetItem*, int>> m_visits;
    // Then the rows are taken out of the tree, and deleted: the top rows, the next one to take, and the rows
    // from a top row down to the deepest one reached.
    bool m_detached = false;
    QList<QTreeWidgetItem*> m_topRows;
    qsizetype m_nextTop = 0;
    std::vector<QTreeWidgetItem*> m_path;
};
