// The store types that the share index reads and writes on its busy paths (the scan, visibility, answers),
// handed out once where they are declared instead of being looked up by name on every use. Filled by
// SharedFoldersManager::CreateData from its table of names; nothing reads them before it has run.
// Beside them, the types of a share held in the store (`user_share` and its folders and files), which the
// same component declares and the shares page builds, walks and shows: one table for every reader of them.
#pragma once

#include "store/TypeHandles.h"

struct SharingTypes
{
    Type* user = nullptr;
    Type* userListGroup = nullptr;
    Type* sharedFolder = nullptr;
    Type* sharedFolderId = nullptr;
    Type* sharedFile = nullptr;
    Type* sharedFileName = nullptr;
    Type* sharedFileLowercaseName = nullptr;
    Type* sharedFileFolder = nullptr;
    Type* sharedFileFolderLowercaseName = nullptr;
    Type* sharedFileSize = nullptr;
    Type* isScanned = nullptr;
    Type* searchToken = nullptr;
    Type* fileSize = nullptr;
    Type* mpegVersion = nullptr;
    Type* channelMode = nullptr;
    Type* audioFrequency = nullptr;
    Type* bitrateMode = nullptr;
    Type* bitrate = nullptr;
    Type* lengthSeconds = nullptr;
};

extern SharingTypes sharingTypes;

// Read for every folder and file of a held share that is built, listed, filtered, queued or let go.
struct UserShareTypes
{
    Type* user = nullptr;
    Type* share = nullptr;
    Type* folder = nullptr;
    Type* folderName = nullptr;
    Type* folderParent = nullptr;
    Type* folderChild = nullptr;
    Type* file = nullptr;
    Type* fileName = nullptr;
    Type* fileSize = nullptr;
};

// Handed out at the first call, which comes after CreateData has declared the types: whichever reader of a
// held share comes first, whatever the order the components were made in.
inline const UserShareTypes& UserShareTypesOnFirstUse()
{
    static constexpr TypeHandle<UserShareTypes> c_names[] = {
        {&UserShareTypes::user, "user"},
        {&UserShareTypes::share, "user_share"},
        {&UserShareTypes::folder, "user_share_folder"},
        {&UserShareTypes::folderName, "user_share_folder_name"},
        {&UserShareTypes::folderParent, "user_share_folder_parent"},
        {&UserShareTypes::folderChild, "user_share_folder_child"},
        {&UserShareTypes::file, "user_share_file"},
        {&UserShareTypes::fileName, "user_share_file_name"},
        {&UserShareTypes::fileSize, "file_size"},
    };
    return HandlesOnFirstUse(c_names);
}
