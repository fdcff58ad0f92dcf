// The store types that the share index reads and writes on its busy paths (the scan, visibility, answers),
// handed out once where they are declared instead of being looked up by name on every use. Filled by
// SharedFoldersManager::CreateData from its table of names; nothing reads them before it has run.
#pragma once

class Type;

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
