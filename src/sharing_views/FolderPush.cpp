#include "sharing_views/FolderPush.h"

#include "sharing/SharingTypes.h"
#include "store/TypeHandles.h"

#include <algorithm>

namespace
{
// A folder of up to this many files is put in order at once; a larger one a piece at a time.
constexpr size_t c_filesSortedAtOnce = 2000;
// Comparisons or moves of one piece of a large folder's sorting, and what the piece counts for against a
// step's bound on files: about the files queued in the same time.
constexpr size_t c_sortWorkPerPiece = 50000;
constexpr size_t c_filesPerSortPiece = 100;
} // namespace

FolderPush::FolderPush(ItemPtr i_share, Queue i_queue)
    : m_share(i_share), m_queue(std::move(i_queue)), mp_fileType(UserShareTypesOnFirstUse().file),
      mp_childType(UserShareTypesOnFirstUse().folderChild)
{
    const UserShareTypes& l_types = UserShareTypesOnFirstUse();
    m_removalWatch.Watch(l_types.share, [this](const ItemPtr& i_share) { OnShareRemoved(i_share); });
    m_removalWatch.Watch(l_types.folder, [this](const ItemPtr& i_folder) { OnFolderRemoved(i_folder); });
    m_removalWatch.Watch(l_types.file, [this](const ItemPtr& i_file) { OnFileRemoved(i_file); });
}

void FolderPush::Add(const ItemPtr& i_folder, bool i_belowChosen)
{
    if (m_stopped || i_folder.IsNull() || PartnerOf(i_folder, UserShareTypesOnFirstUse().share) != m_share)
        return;
    m_folders.emplace_front(i_folder, i_belowChosen ? 1 : 0);
}

bool FolderPush::Step(size_t i_files, const QDeadlineTimer& i_deadline)
{
    return Run(i_files, i_deadline, true);
}

bool FolderPush::Begin(size_t i_files)
{
    return Run(i_files, QDeadlineTimer(QDeadlineTimer::Forever), false);
}

size_t FolderPush::CountOf(const ItemPtr& i_folder, const Type* ip_type)
{
    const auto l_group = i_folder->Connections().find(ip_type);
    return l_group == i_folder->Connections().end() ? 0 : l_group->Partners().size();
}

bool FolderPush::Run(size_t i_files, const QDeadlineTimer& i_deadline, bool i_mustProgress)
{
    size_t l_queued = 0;
    size_t l_read = 0;
    // Opening a folder is work of its own, bounded the same: a share of many empty folders still yields.
    size_t l_opened = 0;
    const auto l_started = [&] { return l_queued + l_read + l_opened > 0; };
    while (!m_stopped && (!l_started() || !i_deadline.hasExpired()))
    {
        if (m_sort)
        {
            if (l_queued >= i_files)
                break;
            l_queued += c_filesPerSortPiece;
            if (!m_sort->Step(c_sortWorkPerPiece))
            {
                TakeFiles(m_sort->Sorted(), m_sortLevel);
                m_sort.reset();
            }
            continue;
        }
        if (m_reading)
        {
            if (l_read >= i_files)
                break;
            l_read += ReadNames(i_files - l_read);
            continue;
        }
        if (m_nextFile < m_files.size())
        {
            if (l_queued >= i_files)
                break;
            // Read before the call: queueing may make the store announce anything, a removal included.
            const ItemPtr l_file = m_files[m_nextFile++];
            m_queue(l_file, m_level);
            ++l_queued;
            continue;
        }
        if (m_folders.empty())
            break;
        const auto [l_folder, l_level] = m_folders.back();
        // Counting touches none of the folder's entries: a folder too large for what is left waits whole.
        const size_t l_children = CountOf(l_folder, mp_childType);
        const bool l_fits = l_opened + 1 + l_children <= i_files &&
                            (i_mustProgress || l_read + CountOf(l_folder, mp_fileType) <= i_files);
        if (!l_fits && (l_started() || !i_mustProgress))
            break;
        m_folders.pop_back();
        l_opened += 1 + l_children;
        // Its sub-folders before whatever was next, the first of them last in, so next out.
        const std::vector<ItemPtr> l_childFolders = ShareTreeView::ChildFolders(l_folder);
        for (auto l_child = l_childFolders.rbegin(); l_child != l_childFolders.rend(); ++l_child)
            m_folders.emplace_back(*l_child, 1);
        m_entriesRead += 1 + l_childFolders.size();
        // The handles only: their names, which cost far more, are read a slice at a time.
        m_unread.clear();
        const auto l_group = l_folder->Connections().find(mp_fileType);
        if (l_group != l_folder->Connections().end())
        {
            m_unread.reserve(l_group->Partners().size());
            for (const ItemPtr& l_file : l_group->Partners())
                m_unread.push_back(l_file);
        }
        m_nextUnread = 0;
        m_named.clear();
        m_named.reserve(m_unread.size());
        m_namedLevel = l_level;
        m_reading = true;
    }
    if (m_nextFile >= m_files.size())
    {
        m_files.clear();
        m_nextFile = 0;
    }
    return !m_stopped && (!m_files.empty() || !m_folders.empty() || m_sort || m_reading);
}

size_t FolderPush::ReadNames(size_t i_entries)
{
    const size_t l_end = std::min(m_unread.size(), m_nextUnread + i_entries);
    const size_t l_read = l_end - m_nextUnread;
    m_entriesRead += l_read;
    const UserShareTypes& l_types = UserShareTypesOnFirstUse();
    for (; m_nextUnread < l_end; ++m_nextUnread)
    {
        const ItemPtr& l_file = m_unread[m_nextUnread];
        m_named.push_back(ShareTreeView::NamedFile{PartnerOf(l_file, l_types.fileName).AsStdString(),
                                                   PartnerOf(l_file, l_types.fileSize).AsInt64(), l_file});
    }
    if (m_nextUnread < m_unread.size())
        return l_read;
    m_reading = false;
    std::vector<ItemPtr>().swap(m_unread);
    m_nextUnread = 0;
    if (m_named.size() <= c_filesSortedAtOnce)
    {
        std::stable_sort(m_named.begin(), m_named.end(), ShareTreeView::NamedFileLess());
        TakeFiles(m_named, m_namedLevel);
    }
    else
    {
        m_sort.emplace(std::move(m_named), ShareTreeView::NamedFileLess());
        m_sortLevel = m_namedLevel;
    }
    m_named.clear();
    return l_read;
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
    m_reading = false;
    std::vector<ItemPtr>().swap(m_unread);
    m_nextUnread = 0;
    m_named.clear();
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
    if (!m_stopped && PartnerOf(i_folder, UserShareTypesOnFirstUse().share) == m_share)
        Stop();
}

void FolderPush::OnFileRemoved(ItemPtr i_file)
{
    const UserShareTypes& l_types = UserShareTypesOnFirstUse();
    if (!m_stopped && PartnerOf(PartnerOf(i_file, l_types.folder), l_types.share) == m_share)
        Stop();
}
