// Who may see which shared folder, and the share as one user sees it.
#include "sharing/SharedFoldersManager.h"

#include "sharing/SharedFileInfo.h"
#include "sharing/SharingTypes.h"

namespace
{

// The flag types may hold one item each or one per folder; every item of the type counts.
ItemSet FoldersFlagged(const char* ip_flag)
{
    return d.GetType(ip_flag)->GetItems().GetItems("shared_folder");
}

} // namespace

// The key under which a directory stands in a share list. GatherStep and GetSharedFilesAsUserShare
// must both use it, or the same share would be listed under different names. "/music/a" becomes
// "\music\a".
std::string SharedFoldersManager::ShareListKey(const std::string& i_localPath)
{
    std::string l_key = i_localPath;
    for (char& l_char : l_key)
        if (l_char == '/')
            l_char = '\\';
    return l_key;
}

// The record carries the bare file name, since the directory is already the key of the map. A file
// without a name goes in with an empty one, and a record equal to one in the set is not added
// twice.
void SharedFoldersManager::AddSharedFileRecord(const ItemPtr& i_file, std::set<FileInfo>& io_files)
{
    const auto l_nameGroup = i_file->Connections().find(sharingTypes.sharedFileName);
    const std::string l_name = l_nameGroup == i_file->Connections().end() || l_nameGroup->Partners().empty()
                                   ? std::string()
                                   : l_nameGroup->Partners().front().AsStdString();
    io_files.insert(MakeSharedFileInfo(i_file, l_name));
}

// "unshared" outweighs every other mark. Otherwise the sets add up: public folders for everyone,
// and for listed users also the folders marked for the list and those of their groups.
// IsFileSharedWithUser applies the same rules from the file's side, so a change here belongs there
// too.
ItemSet SharedFoldersManager::GetUserSharedFolders(QString i_user)
{
    const ItemPtr l_user = sharingTypes.user->HasItem(Value(i_user));
    if (l_user.IsConnected("unshared"))
        return ItemSet();
    ItemSet l_folders = FoldersFlagged("shared_public");
    const ItemPtr l_listed = l_user.HasItem("in_user_list");
    if (l_listed.IsNull())
        return l_folders;
    l_folders.Add(FoldersFlagged("shared_userlist"));
    for (const ItemPtr& l_group : l_listed.GetItems("user_list_group"))
        l_folders.Add(l_group.GetItems("shared_folder"));
    return l_folders;
}

bool SharedFoldersManager::IsFileSharedWithUser(ItemPtr i_file, QString i_user)
{
    const ItemPtr l_user = sharingTypes.user->HasItem(Value(i_user));
    if (l_user.IsConnected("unshared"))
        return false;
    // With no shared folder above the file the loops below find nothing and the answer is false.
    const ItemSet l_folders = i_file["shared_file_folder"].GetItems("shared_folder");
    for (const ItemPtr& l_folder : l_folders)
        if (l_folder.IsConnected("shared_public"))
            return true;
    const ItemPtr l_listed = l_user.HasItem("in_user_list");
    if (l_listed.IsNull())
        return false;
    for (const ItemPtr& l_folder : l_folders)
        if (l_folder.IsConnected("shared_userlist"))
            return true;
    // One group in common between the user and a folder suffices: a user in groups A and B sees a
    // folder opened to B and C.
    const ItemSet l_groups = l_listed.GetItems("user_list_group");
    for (const ItemPtr& l_folder : l_folders)
        for (const ItemPtr& l_group : l_folder.GetItems("user_list_group"))
            if (l_groups.count(l_group))
                return true;
    return false;
}

void SharedFoldersManager::GetSharedFilesAsUserShare(QString i_user, FileInfoMap& io_share,
                                                     AttributeTranslationTable&)
{
    // A directory under two nested shared folders is listed once; the map's order, not the store's, decides
    // the order of the list.
    const ItemSet l_directories = GetUserSharedFolders(i_user).GetItems("shared_file_folder");
    Type* lp_file = sharingTypes.sharedFile;
    for (const ItemPtr& l_directory : l_directories)
    {
        // Indexing the map creates the entry, so a directory without files is listed too. Records
        // are added to whatever the caller's map already holds.
        std::set<FileInfo>& l_files = io_share[ShareListKey(l_directory.AsStdString())];
        const auto l_group = l_directory->Connections().find(lp_file);
        if (l_group == l_directory->Connections().end())
            continue;
        for (const ItemPtr& l_file : l_group->Partners())
            AddSharedFileRecord(l_file, l_files);
    }
}
