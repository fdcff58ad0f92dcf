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
    // Queues at most `i_files` files and reads at most as many entries of the folders (a folder, a sub-folder
    // or a file's name), less once the deadline has passed (at least one folder, a slice of its names, a file
    // or a piece of a large folder's sorting); true while any is left.
    bool Step(size_t i_files, const QDeadlineTimer& i_deadline = QDeadlineTimer(QDeadlineTimer::Forever));
    // As Step, for the click that asks for the push: a folder whose entries do not fit within `i_files` is
    // left to the steps whole, so that the click costs the same whatever the folder holds; true while any is
    // left.
    bool Begin(size_t i_files);
    bool IsStopped() const { return m_stopped; }
    // Folders opened, sub-folders listed and file names read so far: what a slice of the push costs.
    size_t EntriesRead() const { return m_entriesRead; }

private:
    void Stop();
    void OnShareRemoved(ItemPtr i_share);
    void OnFolderRemoved(ItemPtr i_folder);
    void OnFileRemoved(ItemPtr i_file);
    bool Run(size_t i_files, const QDeadlineTimer& i_deadline, bool i_mustProgress);
    // How many partners of the type the folder has, without reading them.
    static size_t CountOf(const ItemPtr& i_folder, const Type* ip_type);
    // Reads the names of up to `i_entries` files of the folder being opened; once all are read they are put
    // in order, at once or a piece at a time.
    size_t ReadNames(size_t i_entries);
    // The folder's files, in order, become the ones being queued.
    void TakeFiles(std::vector<ShareTreeView::NamedFile>& io_sorted, int i_level);

    ItemPtr m_share;
    Queue m_queue;
    // Folders still to open with the level of their files; the next one is at the back, and a folder asked
    // for later goes in at the front.
    std::deque<std::pair<ItemPtr, int>> m_folders;
    Type* mp_fileType = nullptr;
    Type* mp_childType = nullptr;
    // The files of the folder being opened whose names are still to read, and the names read so far.
    std::vector<ItemPtr> m_unread;
    size_t m_nextUnread = 0;
    std::vector<ShareTreeView::NamedFile> m_named;
    int m_namedLevel = 0;
    bool m_reading = false;
    // The files of the folder being queued, and where the push stands in them.
    std::vector<ItemPtr> m_files;
    size_t m_nextFile = 0;
    int m_level = 0;
    // A folder of many files is put in order a piece at a time before its files go.
    std::optional<SlicedSort<ShareTreeView::NamedFile, ShareTreeView::NamedFileLess>> m_sort;
    int m_sortLevel = 0;
    size_t m_entriesRead = 0;
    bool m_stopped = false;
    RemovalWatch m_removalWatch;
};
