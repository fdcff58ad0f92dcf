#include "sharing/DirectoryListing.h"

#include <QFile>

#include <algorithm>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace
{

// Comparisons a call may spend on ordering per entry it was allowed to read: an entry read costs a
// look-up of the file, far more than a comparison of two names.
constexpr size_t c_sortWorkPerEntry = 8;

bool IsAscii(const char* ip_text, size_t i_length)
{
    for (size_t l_index = 0; l_index < i_length; ++l_index)
        if (static_cast<unsigned char>(ip_text[l_index]) >= 0x80)
            return false;
    return true;
}

} // namespace

DirectoryListing::DirectoryListing(const QString& i_folder)
{
    Open(i_folder);
    while (ReadSome(4096))
        ;
}

DirectoryListing::~DirectoryListing()
{
    Close();
}

void DirectoryListing::Close()
{
    if (mp_dir)
        ::closedir(static_cast<DIR*>(mp_dir));
    mp_dir = nullptr;
}

bool DirectoryListing::NameOrder::operator()(const ListedEntry& i_a, const ListedEntry& i_b) const
{
    const int l_order = QString::compare(i_a.name, i_b.name, Qt::CaseInsensitive);
    return l_order != 0 ? l_order < 0 : i_a.name < i_b.name;
}

void DirectoryListing::Open(const QString& i_folder)
{
    Close();
    mp_sort.reset();
    m_entries.clear();
    m_undecodable.clear();
    mp_dir = ::opendir(QFile::encodeName(i_folder).constData());
}

bool DirectoryListing::ReadSome(int i_count, const QDeadlineTimer& i_deadline)
{
    const size_t l_sortWork = static_cast<size_t>(std::max(i_count, 1)) * c_sortWorkPerEntry;
    if (mp_sort)
    {
        if (mp_sort->Step(l_sortWork))
            return true;
        m_entries = std::move(mp_sort->Sorted());
        mp_sort.reset();
        return false;
    }
    DIR* lp_dir = static_cast<DIR*>(mp_dir);
    if (!lp_dir)
        return false;
    const int l_dirFd = ::dirfd(lp_dir);
    for (int l_read = 0; l_read < i_count && (l_read == 0 || !i_deadline.hasExpired()); ++l_read)
    {
        const dirent* lp_entry = ::readdir(lp_dir);
        if (!lp_entry)
        {
            Close();
            mp_sort = std::make_unique<SlicedSort<ListedEntry, NameOrder>>(std::move(m_entries), NameOrder());
            m_entries.clear();
            return ReadSome(i_count, i_deadline);
        }
        const char* lp_raw = lp_entry->d_name;
        if (lp_raw[0] == '.')
            continue;
        const size_t l_length = std::strlen(lp_raw);
        const QString l_name = QString::fromUtf8(lp_raw, static_cast<qsizetype>(l_length));
        if (!IsAscii(lp_raw, l_length) && l_name.toUtf8() != QByteArray::fromRawData(lp_raw, l_length))
        {
            m_undecodable << l_name;
            continue;
        }
        // What the entry's type already rules out (not a link, and neither file nor folder) needs no stat.
        // A folder is still looked up: one whose entries cannot be looked up lists as empty.
        const unsigned char l_type = lp_entry->d_type;
        if (l_type != DT_REG && l_type != DT_DIR && l_type != DT_LNK && l_type != DT_UNKNOWN)
            continue;
        ListedEntry l_listed;
        struct stat l_stat;
        if (::fstatat(l_dirFd, lp_raw, &l_stat, 0) != 0)
            continue; // dangling link, or gone meanwhile
        if (S_ISDIR(l_stat.st_mode))
            l_listed.isFolder = true;
        else if (S_ISREG(l_stat.st_mode))
            l_listed.size = static_cast<qint64>(l_stat.st_size);
        else
            continue;
        l_listed.name = l_name;
        m_entries.push_back(std::move(l_listed));
    }
    return true;
}

bool DirectoryListing::Identify(const QString& i_path, FolderIdentity& o_identity)
{
    struct stat l_stat;
    if (::stat(QFile::encodeName(i_path).constData(), &l_stat) != 0)
        return false;
    o_identity.device = l_stat.st_dev;
    o_identity.inode = l_stat.st_ino;
    return true;
}
