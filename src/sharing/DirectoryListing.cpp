#include "sharing/DirectoryListing.h"

#include <QFile>

#include <algorithm>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

DirectoryListing::DirectoryListing(const QString& i_folder)
{
    DIR* lp_dir = ::opendir(QFile::encodeName(i_folder).constData());
    if (!lp_dir)
        return;
    const int l_dirFd = ::dirfd(lp_dir);
    while (const dirent* lp_entry = ::readdir(lp_dir))
    {
        const char* lp_raw = lp_entry->d_name;
        if (lp_raw[0] == '.')
            continue;
        const QByteArray l_raw(lp_raw);
        const QString l_name = QString::fromUtf8(l_raw);
        if (l_name.toUtf8() != l_raw)
        {
            m_undecodable << l_name;
            continue;
        }
        struct stat l_stat;
        if (::fstatat(l_dirFd, lp_raw, &l_stat, 0) != 0)
            continue; // dangling link, or gone meanwhile
        ListedEntry l_listed;
        if (S_ISDIR(l_stat.st_mode))
            l_listed.isFolder = true;
        else if (S_ISREG(l_stat.st_mode))
            l_listed.size = static_cast<qint64>(l_stat.st_size);
        else
            continue;
        l_listed.name = l_name;
        m_entries.push_back(std::move(l_listed));
    }
    ::closedir(lp_dir);
    std::sort(m_entries.begin(), m_entries.end(),
              [](const ListedEntry& i_a, const ListedEntry& i_b)
              {
                  const int l_order = QString::compare(i_a.name, i_b.name, Qt::CaseInsensitive);
                  return l_order != 0 ? l_order < 0 : i_a.name < i_b.name;
              });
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
