// The store types that the transfer queue reads and writes on its busy paths, handed out once where they are
// declared instead of being looked up by name on every use. Filled by TransferQueueManager::CreateData from
// its table of names; nothing reads them before it has run.
#pragma once

class Type;

struct TransferTypes
{
    Type* bytesPerSecond = nullptr;
    Type* completeDownload = nullptr;
    Type* completeDownloadCompletionTime = nullptr;
    Type* completeDownloadFileSize = nullptr;
    Type* completeDownloadFilename = nullptr;
    Type* completeDownloadFolder = nullptr;
    Type* completeDownloadRelativeFolder = nullptr;
    Type* completeDownloadRemotePath = nullptr;
    Type* denialReason = nullptr;
    Type* downloadEntry = nullptr;
    Type* downloadEntryStatus = nullptr;
    Type* downloadFile = nullptr;
    Type* downloadLocalName = nullptr;
    Type* downloadOrder = nullptr;
    Type* downloadSocket = nullptr;
    Type* downloadThread = nullptr;
    Type* effectiveUploadOrder = nullptr;
    Type* emptyShareCheckStatus = nullptr;
    Type* fileName = nullptr;
    Type* fileSize = nullptr;
    Type* filenameAsRequested = nullptr;
    Type* isActive = nullptr;
    Type* isOnline = nullptr;
    Type* lastQueueRequestTime = nullptr;
    Type* lastReceiptTime = nullptr;
    Type* lastStatusChangeTime = nullptr;
    Type* nextPlaceInLineRequestTime = nullptr;
    Type* placeInLine = nullptr;
    Type* readPosition = nullptr;
    Type* remoteFolder = nullptr;
    Type* remoteTransferReq = nullptr;
    Type* sentEmptyShareWarningMessage = nullptr;
    Type* subfolderSaveLevel = nullptr;
    Type* transferReq = nullptr;
    Type* uploadEntry = nullptr;
    Type* uploadEntryStatus = nullptr;
    Type* uploadFile = nullptr;
    Type* uploadOrder = nullptr;
    Type* uploadSocket = nullptr;
    Type* uploadThread = nullptr;
    Type* user = nullptr;
    Type* writePosition = nullptr;
};

extern TransferTypes transferTypes;
