/*
 * Creates real entries under a temporary folder, with Qt's file calls where they suffice and POSIX
 * calls for links, FIFOs, permissions and raw names. Path() turns a relative path into a full one
 * for the other methods, which return false at the first step that fails. AddRawNameFile() and
 * MakeUnreadable() also note what they did in two lists, which the destructor works through before
 * m_dir removes the tree.
 */
#include "FileTreeFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

FileTreeFixture::FileTreeFixture() : m_dir(QDir::tempPath() + QStringLiteral("/quorvane-tree-XXXXXX")) {}

FileTreeFixture::~FileTreeFixture()
{
    // Permissions come back first: unlinking a file in the next loop needs write and search
    // permission on its folder.
    for (const QString& l_path : m_unreadable)
        ::chmod(QFile::encodeName(l_path).constData(), 0700);
    for (const QByteArray& l_path : m_rawFiles)
        ::unlink(l_path.constData());
}

QString FileTreeFixture::Path(const QString& i_relative) const
{
    return i_relative.isEmpty() ? Root() : Root() + QLatin1Char('/') + i_relative;
}

bool FileTreeFixture::AddFolder(const QString& i_relative)
{
    return QDir().mkpath(Path(i_relative));
}

bool FileTreeFixture::AddFile(const QString& i_relative, const QByteArray& i_contents)
{
    const QString l_path = Path(i_relative);
    if (!QDir().mkpath(QFileInfo(l_path).absolutePath()))
        return false;
    QFile l_file(l_path);
    if (!l_file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // A short write or an error (-1) differs from the size and gives false; empty contents compare
    // 0 with 0 and succeed.
    return l_file.write(i_contents) == i_contents.size();
}

bool FileTreeFixture::AddSparseFile(const QString& i_relative, qint64 i_size)
{
    if (!AddFile(i_relative))
        return false;
    QFile l_file(Path(i_relative));
    return l_file.resize(i_size);
}

bool FileTreeFixture::AddLink(const QString& i_relative, const QString& i_target)
{
    const QString l_path = Path(i_relative);
    if (!QDir().mkpath(QFileInfo(l_path).absolutePath()))
        return false;
    // The target is not looked up, so a dangling link or a loop succeeds too; an entry already at
    // the path makes it fail.
    return ::symlink(QFile::encodeName(i_target).constData(), QFile::encodeName(l_path).constData()) == 0;
}

bool FileTreeFixture::AddFifo(const QString& i_relative)
{
    const QString l_path = Path(i_relative);
    if (!QDir().mkpath(QFileInfo(l_path).absolutePath()))
        return false;
    return ::mkfifo(QFile::encodeName(l_path).constData(), 0600) == 0;
}

bool FileTreeFixture::AddRawNameFile(const QString& i_folder, const QByteArray& i_rawName,
                                     const QByteArray& i_contents)
{
    const QByteArray l_path = QFile::encodeName(Path(i_folder)) + '/' + i_rawName;
    FILE* lp_file = ::fopen(l_path.constData(), "wb");
    if (!lp_file)
        return false;
    // Noted before writing, so the destructor deletes the file even if the write fails.
    m_rawFiles << l_path;
    const size_t l_written =
        ::fwrite(i_contents.constData(), 1, static_cast<size_t>(i_contents.size()), lp_file);
    // The close stands first so that it runs even after a short write; it also flushes buffered
    // bytes, whose failure shows only here.
    return ::fclose(lp_file) == 0 && l_written == static_cast<size_t>(i_contents.size());
}

bool FileTreeFixture::MakeUnreadable(const QString& i_relative)
{
    const QString l_path = Path(i_relative);
    if (::chmod(QFile::encodeName(l_path).constData(), 0) != 0)
        return false;
    m_unreadable << l_path;
    return true;
}

bool FileTreeFixture::Remove(const QString& i_relative)
{
    const QString l_path = Path(i_relative);
    const QFileInfo l_info(l_path);
    // isDir() follows links, so without the second test removing a link to a folder would empty
    // the folder it points to.
    if (l_info.isDir() && !l_info.isSymLink())
        return QDir(l_path).removeRecursively();
    return QFile::remove(l_path);
}

bool FileTreeFixture::RunningAsRoot()
{
    return ::geteuid() == 0;
}
