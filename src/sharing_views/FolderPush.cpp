#include "sharing_views/FolderPush.h"

#include <algorithm>

namespace
{
// A folder of up to this many files is put in order at once; a larger one a piece at a time.
constexpr size_t c_filesSortedAtOnce = 20000;
// Comparisons or moves of one piece of a large folder's sorting, and what the piece counts for against a
// step's bound on files: about the files queued in the same time.
constexpr size_t c_sortWorkPerPiece = 50000;
constexpr size_t c_filesPerSortPiece = 100;
} // namespace

FolderPush::FolderPush(ItemPtr i_share, Queue i_queue) : m_share(i_share), m_queue(std::move(i_queue))
{
    m_removalWatch.Watch(d.GetType("user_share"),
                         [this](const ItemPtr& i_share) { OnShareRemoved(i_share); });
    m_removalWatch.Watch(d.GetType("user_share_folder"),
                         [this](const ItemPtr& i_folder) { OnFolderRemoved(i_folder); });
    m_removalWatch.Watch(d.GetType("user_share_file"),
                         [this](const ItemPtr& i_file) { OnFileRemoved(i_file); });
}

void FolderPush::Add(const ItemPtr& i_folder, bool i_belowChosen)
{
    if (m_stopped || i_folder.IsNull() || i_folder["user_share"] != m_share)
        return;
    m_folders.emplace_front(i_folder, i_belowChosen ? 1 : 0);
}

bool FolderPush::Step(size_t i_files, const QDeadlineTimer& i_deadline)
{
    size_t l_queued = 0;
    // Opening a folder is work of its own, bounded the same: a share of many empty folders still yields.
    size_t l_opened = 0;
    while (!m_stopped && l_queued < i_files && l_opened < i_files &&
           (l_queued + l_opened == 0 || !i_deadline.hasExpired()))
    {
        if (m_sort)
        {
            l_queued += c_filesPerSortPiece;
            if (m_sort->Step(c_sortWorkPerPiece))
            {
                TakeFiles(m_sort->Sorted(), m_sortLevel);
                m_sort.reset();
            }
            continue;
        }
        if (m_nextFile < m_files.size())
        {
            // Read before the call: queueing may make the store announce anything, a removal included.
            const ItemPtr l_file = m_files[m_nextFile++];
            m_queue(l_file, m_level);
            ++l_queued;
            continue;
        }
        if (m_folders.empty())
            break;
        const auto [l_folder, l_level] = m_folders.back();
        m_folders.pop_back();
        // Its sub-folders before whatever was next, the first of them last in, so next out.
        const std::vector<ItemPtr> l_children = ShareTreeView::ChildFolders(l_folder);
        for (auto l_child = l_children.rbegin(); l_child != l_children.rend(); ++l_child)
            m_folders.emplace_back(*l_child, 1);
        std::vector<ShareTreeView::NamedFile> l_named = ShareTreeView::NamedFilesOf(l_folder);
        ++l_opened;
        if (l_named.size() <= c_filesSortedAtOnce)
        {
            std::stable_sort(l_named.begin(), l_named.end(), ShareTreeView::NamedFileLess());
            TakeFiles(l_named, l_level);
        }
        else
        {
            m_sort.emplace(std::move(l_named), ShareTreeView::NamedFileLess());
            m_sortLevel = l_level;
        }
    }
    if (m_nextFile >= m_files.size())
    {
        m_files.clear();
        m_nextFile = 0;
    }
    return !m_stopped && (!m_files.empty() || !m_folders.empty() || m_sort);
}

void FolderPush::TakeFiles(std::vector<ShareTreeView::NamedFile>& io_sorted, int i_level)
{
    m_files.clear();
    m_files.reserve(io_sorted.size());
    for (ShareTreeView::NamedFile& l_entry : io_sorted)
        m_files.push_back(std::move(l_entry.file));
    m_nextFile = 0;
    m_level = i_level;
}

void FolderPush::Stop()
{
    m_stopped = true;
    m_folders.clear();
    m_files.clear();
    m_sort.reset();
    m_nextFile = 0;
    m_share = ItemPtr();
    // Stopped for good: no removal concerns it any more.
    m_removalWatch.Stop();
}

void FolderPush::OnShareRemoved(ItemPtr i_share)
{
    if (!m_stopped && i_share == m_share)
        Stop();
}

void FolderPush::OnFolderRemoved(ItemPtr i_folder)
{
    // Still connected while its removal is announced.
    if (!m_stopped && i_folder["user_share"] == m_share)
        Stop();
}

void FolderPush::OnFileRemoved(ItemPtr i_file)
{
    if (!m_stopped && i_file["user_share_folder"]["user_share"] == m_share)
        Stop();
}
