#include "transfers/FolderLooks.h"

#include <QDir>
#include <QFileInfo>

namespace
{

class FileSystemDisk : public FolderLooks::Disk
{
public:
    bool Exists(const QString& i_path) const override { return QFileInfo::exists(i_path); }
    QStringList Names(const QString& i_folder) const override
    {
        return QDir(i_folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
};

const FileSystemDisk c_fileSystem;
const FolderLooks::Disk* sp_disk = &c_fileSystem;

} // namespace

const FolderLooks::Disk* FolderLooks::SetDisk(const Disk* ip_disk)
{
    const Disk* lp_previous = sp_disk;
    sp_disk = ip_disk ? ip_disk : &c_fileSystem;
    return lp_previous;
}

const FolderLooks::Disk& FolderLooks::CurrentDisk()
{
    return *sp_disk;
}

bool FolderLooks::Has(const QString& i_name)
{
    if (!m_listed && ++m_looks > c_looksBeforeListing)
    {
        ++m_counted;
        const QStringList l_names = sp_disk->Names(m_folder);
        m_names = QSet<QString>(l_names.cbegin(), l_names.cend());
        m_listed = true;
    }
    // A name the listing holds is taken (at worst it went since, and the search passes by one free name).
    // One it lacks is only a text the listing lacks: the file system may hold it under another spelling,
    // so it is asked about that name before the search may take it, one look at the end of a walk.
    if (m_listed && m_names.contains(i_name))
        return true;
    ++m_counted;
    return sp_disk->Exists(m_folder + QLatin1Char('/') + i_name);
}
