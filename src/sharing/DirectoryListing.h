// One directory of a shared folder as the scan sees it: the regular files and folders it holds after
// symbolic links are followed, with sizes, in the order of their names ignoring case. It only reads the
// file system, never opens a file, and never touches the store.
#pragma once

#include "store/SlicedSort.h"

#include <QDeadlineTimer>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <memory>
#include <vector>

struct ListedEntry
{
    QString name;
    bool isFolder = false;
    qint64 size = 0;
};

struct FolderIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    bool operator<(const FolderIdentity& i_other) const
    {
        return device != i_other.device ? device < i_other.device : inode < i_other.inode;
    }
};

class DirectoryListing
{
public:
    // Lists the folder at once: hidden entries (names that begin with a dot) are left out, and so is
    // everything that is neither a regular file nor a folder once links are followed (FIFOs, sockets,
    // devices, dangling links), since opening such a thing can block forever. A folder that cannot be read
    // lists as empty.
    explicit DirectoryListing(const QString& i_folder);
    // The same listing read a part at a time (`ReadSome`), so that a folder of many thousand entries does
    // not hold the caller for the whole read.
    DirectoryListing() = default;
    ~DirectoryListing();
    DirectoryListing(const DirectoryListing&) = delete;
    DirectoryListing& operator=(const DirectoryListing&) = delete;

    void Open(const QString& i_folder);
    // Reads up to that many more entries, or once the folder is read to its end, puts a proportionate part
    // of them in their order; true while more is left, as a scheduler's step says it, and false once the
    // entries are all read and in order (or the folder could not be opened). Each entry read is a look-up
    // that waits for the file system, which a busy disk can make slow: the reading also stops once
    // `i_deadline` has passed, after at least one entry.
    bool ReadSome(int i_count, const QDeadlineTimer& i_deadline = QDeadlineTimer(QDeadlineTimer::Forever));

    const std::vector<ListedEntry>& Entries() const { return m_entries; }
    std::vector<ListedEntry> TakeEntries() { return std::move(m_entries); }
    // Names that are not valid UTF-8, as they decode for display: once decoded they name no file, so they
    // are never listed.
    const QStringList& UndecodableNames() const { return m_undecodable; }

    // The device and inode the path leads to after links; false when it leads nowhere.
    static bool Identify(const QString& i_path, FolderIdentity& o_identity);

    // Name order ignoring case; names equal so are ordered by their exact text.
    struct NameOrder
    {
        bool operator()(const ListedEntry& i_a, const ListedEntry& i_b) const;
    };

private:
    void Close();

    void* mp_dir = nullptr;
    // The ordering of a large folder spreads over calls as its reading does.
    std::unique_ptr<SlicedSort<ListedEntry, NameOrder>> mp_sort;
    std::vector<ListedEntry> m_entries;
    QStringList m_undecodable;
};
