// Builds file trees on disk for tests, under a temporary folder removed with the fixture: plain files and
// folders, symbolic links (also loops and dangling ones), FIFOs, names that are not valid UTF-8, unreadable
// folders and sparse files of any size. Paths are given relative to the root, with "/" separators.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class FileTreeFixture
{
public:
    FileTreeFixture();
    // Gives unreadable folders their permissions back and deletes files with undecodable names, so the
    // temporary tree can be removed (the toolkit never sees such names).
    ~FileTreeFixture();

    bool IsValid() const { return m_dir.isValid(); }
    QString Root() const { return m_dir.path(); }
    QString Path(const QString& i_relative) const;

    // Missing parent folders are created along the way.
    bool AddFolder(const QString& i_relative);
    bool AddFile(const QString& i_relative, const QByteArray& i_contents = QByteArray());
    // A file whose size is `i_size` bytes without taking the space on disk.
    bool AddSparseFile(const QString& i_relative, qint64 i_size);
    // A symbolic link at `i_relative` whose target is `i_target` exactly as given (relative or absolute).
    bool AddLink(const QString& i_relative, const QString& i_target);
    bool AddFifo(const QString& i_relative);
    // A file whose name is the raw bytes given (for names that are not valid UTF-8), in an existing folder.
    bool AddRawNameFile(const QString& i_folder, const QByteArray& i_rawName,
                        const QByteArray& i_contents = QByteArray());
    // Takes every permission away from a folder; a process running as root still reads it.
    bool MakeUnreadable(const QString& i_relative);
    bool Remove(const QString& i_relative);

    static bool RunningAsRoot();

private:
    QTemporaryDir m_dir;
    QStringList m_unreadable;
    QList<QByteArray> m_rawFiles;
};
