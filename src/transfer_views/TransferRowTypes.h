// The store types the Transfers page reads for every row it makes, counts, colours or moves, handed out once
// instead of looked up by name per entry. Declares no type: the page's constructor declares its node types,
// and none of these is read before it has run.
#pragma once

class Type;

struct TransferRowTypes
{
    Type* downloadUserNode = nullptr;
    Type* downloadFolderNode = nullptr;
    Type* downloadNode = nullptr;
    Type* uploadUserNode = nullptr;
    Type* uploadFolderNode = nullptr;
    Type* uploadNode = nullptr;
    Type* downloadStatus = nullptr;
    Type* uploadStatus = nullptr;
    Type* writePosition = nullptr;
    Type* readPosition = nullptr;
    Type* fileSize = nullptr;
    Type* sharedFile = nullptr;
    Type* sharedFileFolder = nullptr;
    Type* sharedFileName = nullptr;
    Type* sharedFileSize = nullptr;
    Type* bytesPerSecond = nullptr;
    Type* denialReason = nullptr;
    Type* placeInLine = nullptr;
    Type* isOnline = nullptr;
};

const TransferRowTypes& TransferRows();
