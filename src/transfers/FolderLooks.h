// The files of one folder as one search for a free name asks about them: each looked at alone at first, and
// once the search has asked about many, all read in one listing of the folder for the rest of it, so that a
// walk past thousands of numbered names already there costs one read of the folder, not a look at each.
// It never calls a name free that the file system, asked about that name, says is taken.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

class FolderLooks
{
public:
    // How the search reads the disk: whether something lies at a path, and what a folder's listing names.
    // The two need not agree on the text of a name: a folder that ignores case (or folds a name's form) holds
    // "song.mp3" under a listing that names it so, while asked about "Song.mp3" it says that is there too.
    // The file system's own answers unless a test installs another disk.
    class Disk
    {
    public:
        virtual ~Disk() = default;
        virtual bool Exists(const QString& i_path) const = 0;
        virtual QStringList Names(const QString& i_folder) const = 0;
    };
    // The disk every search reads from now on; null stands for the file system's. Returns the one it replaces.
    static const Disk* SetDisk(const Disk* ip_disk);
    static const Disk& CurrentDisk();

    // Counts each look at the disk, at a file or a folder's listing, in `io_looks`.
    FolderLooks(const QString& i_folder, quint64& io_looks) : m_folder(i_folder), m_counted(io_looks) {}
    bool Has(const QString& i_name);

private:
    static constexpr int c_looksBeforeListing = 64;
    const QString& m_folder;
    quint64& m_counted;
    int m_looks = 0;
    bool m_listed = false;
    QSet<QString> m_names;
};
