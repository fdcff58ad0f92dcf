// The files of the folders a tab was asked to download or upload, handed to the transfer queue a slice at a
// time: a folder of tens of thousands of files held the window for the whole push. It never changes what
// is queued nor its order, and it never touches a folder or file of the share once the store took it away.
#pragma once

#include "sharing_views/ShareTreeView.h"
#include "store/Data.h"
#include "store/RemovalWatch.h"
#include "store/SlicedSort.h"

#include <QDeadlineTimer>

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

// Files go in the order one call over the whole folder gives: the chosen folder's own files by name (level 0),
// then each folder below it, depth first, its sub-folders in path order (level 1). A folder asked for while
// a push runs follows what was asked before it. The folders and files it holds between slices belong to one
// share; the removal of any of them, or of the share, stops the push for good: what was queued stays queued,
// the rest is dropped, and a later push starts afresh.
class FolderPush
{
public:
    using Queue = std::function<void(const ItemPtr& i_file, int i_level)>;

    FolderPush(ItemPtr i_share, Queue i_queue);
    FolderPush(const FolderPush&) = delete;
    FolderPush& operator=(const FolderPush&) = delete;

    ItemPtr Share() const { return m_share; }
    // Queues the folder's files after everything asked for so far; a folder of another share is ignored.
    void Add(const ItemPtr& i_folder, bool i_belowChosen);
    // Queues at most `i_files` files and opens at most as many folders, less once the deadline has passed
    // (at least one of either, or a piece of a large folder's sorting); true while any is left.
    bool Step(size_t i_files, const QDeadlineTimer& i_deadline = QDeadlineTimer(QDeadlineTimer::Forever));
    bool IsStopped() const { return m_stopped; }

private:
    void Stop();
    void OnShareRemoved(ItemPtr i_share);
    void OnFolderRemoved(ItemPtr i_folder);
    void OnFileRemoved(ItemPtr i_file);
    // The folder's files, in order, become the ones being queued.
    void TakeFiles(std::vector<ShareTreeView::NamedFile>& io_sorted, int i_level);

    ItemPtr m_share;
    Queue m_queue;
    // Folders still to open with the level of their files; the next one is at the back, and a folder asked
    // for later goes in at the front.
    std::deque<std::pair<ItemPtr, int>> m_folders;
    // The files of the folder being queued, and where the push stands in them.
    std::vector<ItemPtr> m_files;
    size_t m_nextFile = 0;
    int m_level = 0;
    // A folder of many files is put in order a piece at a time before its files go.
    std::optional<SlicedSort<ShareTreeView::NamedFile, ShareTreeView::NamedFileLess>> m_sort;
    int m_sortLevel = 0;
    bool m_stopped = false;
    RemovalWatch m_removalWatch;
};
