// The answers to another client's share-list (4 -> 5) and folder-contents (36 -> 37) requests.
#include "sharing/SharedFoldersManager.h"

#include "sharing/SharedFileMessages.h"
#include "store/GeneralFunctions.h"

#include <algorithm>
#include <vector>

namespace
{

const QString c_shared = QStringLiteral("Shared");

// Each kept list is one packed message (about a megabyte for a hundred thousand files); a user list with
// many group combinations could otherwise keep as many.
constexpr size_t c_maxKeptShareLists = 8;

// Users who see the same shared folders get the same list.
std::string VisibilityKey(const ItemSet& i_folders)
{
    std::vector<std::string> l_paths;
    l_paths.reserve(i_folders.size());
    for (const ItemPtr& l_folder : i_folders)
        l_paths.push_back(l_folder.AsStdString());
    std::sort(l_paths.begin(), l_paths.end());
    std::string l_key;
    for (const std::string& l_path : l_paths)
    {
        l_key += l_path;
        l_key += '\0';
    }
    return l_key;
}

} // namespace

void SharedFoldersManager::SendReply(const QString& i_user, MemStream& i_message)
{
    if (m_hooks.sendMessage)
        m_hooks.sendMessage(i_user, i_message);
}

MemStream SharedFoldersManager::GetSharedFilesMessage(QString i_user)
{
    Log(c_shared, 1, QStringLiteral("Shared file list requested by user %1").arg(i_user));
    const std::string l_key = VisibilityKey(GetUserSharedFolders(i_user));
    auto l_kept = m_shareLists.find(l_key);
    if (l_kept == m_shareLists.end())
    {
        FileInfoMap l_share;
        AttributeTranslationTable l_table;
        GetSharedFilesAsUserShare(i_user, l_share, l_table);
        MemStream l_message;
        if (!BuildShareListMessage(l_share, l_table, l_message))
        {
            Log(c_shared, 1, QStringLiteral("Could not pack the shared file list for user %1").arg(i_user));
            return MemStream();
        }
        if (m_shareLists.size() >= c_maxKeptShareLists)
            m_shareLists.clear();
        l_kept = m_shareLists
                     .emplace(l_key, QByteArray(l_message.GetBuffer(),
                                                static_cast<qsizetype>(l_message.GetWriteIndex())))
                     .first;
    }
    // A fresh stream each time: copies of a stream share their buffer and read position, and the caller
    // may queue this one.
    MemStream l_message;
    l_message.WriteBuffer(l_kept->second.constData(), static_cast<unsigned long>(l_kept->second.size()));
    return l_message;
}

void SharedFoldersManager::OnFilesInFoldersRequested(QString i_user, quint32 i_req, QString i_folder)
{
    // A key stops at its first NUL: a folder name carrying one would otherwise match the directory named by
    // the part before it.
    if (i_folder.contains(QChar(0)))
        return;
    QString l_local = i_folder;
    l_local.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Only an indexed directory is ever answered, found by its exact bytes; the request never reaches the
    // file system.
    const ItemPtr l_directory = d.GetType("shared_file_folder")->HasItem(Value(l_local));
    if (l_directory.IsNull())
        return;
    const ItemSet l_visible = GetUserSharedFolders(i_user);
    bool l_seen = false;
    for (const ItemPtr& l_folder : l_directory.GetItems("shared_folder"))
        l_seen = l_seen || l_visible.count(l_folder) != 0;
    if (!l_seen)
        return;
    SharedFolderInfo l_files;
    for (const ItemPtr& l_file : l_directory.GetItems("shared_file"))
    {
        FileInfo l_record;
        l_record.m_name = l_file["shared_file_name"].AsStdString();
        l_record.m_size = l_file["shared_file_size"].AsInt64();
        l_files.m_files.insert(l_record);
    }
    MemStream l_message;
    if (!BuildFolderContentsMessage(i_req, i_folder, l_files, l_message))
    {
        Log(c_shared, 1, QStringLiteral("Could not pack the contents of a folder for user %1").arg(i_user));
        return;
    }
    SendReply(i_user, l_message);
}
