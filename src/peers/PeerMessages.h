// The vocabulary of peer messages on a messaging connection: the codes and their names for the log, one
// builder per message that this client sends, and one field parser per message that it handles. Builders
// and parsers are pure; a parser reads from a body positioned after the 32-bit code, fills its output only
// when every field it needs reads, and ignores bytes after the last field.
#pragma once

#include "sharing/CompressedBody.h"
#include "sharing/FileInfoMap.h"
#include "sharing/SharedFileMessages.h"
#include "store/MemStream.h"

#include <QString>
#include <QtGlobal>

#include <string>

enum PeerMessageCode : quint32
{
    PM_SAY = 1,
    PM_GET_SHARED_FILE_LIST = 4,
    PM_SHARED_FILE_LIST = 5,
    PM_FILE_SEARCH_REQUEST = 8,
    PM_FILE_SEARCH_RESULT = 9,
    PM_INVITE_USER_TO_ROOM = 10,
    PM_CANCELLED_QUEUED_TRANSFER = 14,
    PM_USER_INFO_REQUEST = 15,
    PM_USER_INFO_REPLY = 16,
    PM_SEND_CONNECT_TOKEN = 33,
    PM_MOVE_DOWNLOAD_TO_TOP = 34,
    PM_GET_SHARED_FILES_IN_FOLDER = 36,
    PM_SHARED_FILES_IN_FOLDER = 37,
    PM_TRANSFER_REQUEST = 40,
    PM_TRANSFER_RESPONSE = 41,
    PM_PLACEHOLD_UPLOAD = 42,
    PM_QUEUE_UPLOAD = 43,
    PM_UPLOAD_PLACE_IN_LINE = 44,
    PM_UPLOAD_FAILED = 46,
    PM_EXACT_FILE_SEARCH_REQUEST = 47,
    PM_QUEUED_DOWNLOADS = 48,
    PM_INDIRECT_FILE_SEARCH_REQUEST = 49,
    PM_UPLOAD_DENIED = 50,
    PM_UPLOAD_PLACE_IN_LINE_REQUEST = 51,
    PM_NOTHING = 52,
    // Has no entry in the name table, so the log shows it as "60 (unknown)".
    PM_QUEUE_DOWNLOAD = 60
};

// The name of a code for the log; a code outside the table is its number followed by " (unknown)".
QString MessageCodeToString(int i_code);

// The 32-bit code at the start of a message; false when fewer than 4 bytes are there.
bool ReadMessageCode(InputStream& io_message, quint32& o_code);
// The code of a message built for sending, without reading it; 0 when it holds fewer than 4 bytes.
quint32 CodeOfBuiltMessage(const MemStream& i_message);

// Messages this client sends. Text fields are UTF-8 cut at their first NUL; path fields are raw bytes.
MemStream BuildGetSharedFileList();
MemStream BuildGetSharedFilesInFolder(quint32 i_request, const QString& i_folder);
MemStream BuildTransferRequest(quint32 i_request, const QString& i_file, qint64 i_size);
MemStream BuildAcceptTransfer(quint32 i_request, bool i_withSize, qint64 i_size);
MemStream BuildDenyTransfer(quint32 i_request, const QString& i_reason);
MemStream BuildQueueDownload(const std::string& i_file);
MemStream BuildUploadPlaceInLine(const QString& i_file, quint32 i_place);
MemStream BuildUploadFailed(const std::string& i_file);
MemStream BuildUploadDenied(const QString& i_file, const QString& i_reason);
MemStream BuildUploadPlaceInLineRequest(const std::string& i_path);
MemStream BuildQueueUpload(const QString& i_file, qint64 i_size);

// Message 36.
struct FolderContentsRequest
{
    quint32 m_request = 0;
    QString m_folder;
};
bool ParseGetSharedFilesInFolder(InputStream& io_body, FolderContentsRequest& o_message);

// Message 40: the size is read only for direction 1, and is 0 otherwise.
struct TransferRequest
{
    quint32 m_direction = 0;
    quint32 m_request = 0;
    std::string m_file;
    qint64 m_size = 0;
};
bool ParseTransferRequest(InputStream& io_body, TransferRequest& o_message);

// Message 41: any accepted byte but 0 accepts; an accepted answer's size is optional, a refusal's reason is
// required.
struct TransferResponse
{
    quint32 m_request = 0;
    bool m_accepted = false;
    bool m_hasSize = false;
    qint64 m_size = 0;
    QString m_reason;
};
bool ParseTransferResponse(InputStream& io_body, TransferResponse& o_message);

// Messages 43 and 51: one text.
bool ParseTextFile(InputStream& io_body, QString& o_file);
// Message 46: one path.
bool ParsePathFile(InputStream& io_body, std::string& o_file);

// Message 44.
struct PlaceInLine
{
    std::string m_file;
    quint32 m_place = 0;
};
bool ParseUploadPlaceInLine(InputStream& io_body, PlaceInLine& o_message);

// Message 50.
struct UploadDenied
{
    std::string m_file;
    QString m_reason;
};
bool ParseUploadDenied(InputStream& io_body, UploadDenied& o_message);

// Message 60.
struct QueueDownloadOffer
{
    std::string m_file;
    qint64 m_size = 0;
};
bool ParseQueueDownload(InputStream& io_body, QueueDownloadOffer& o_message);

// Compressed bodies (messages 5, 9 and 37): everything after the code is one zlib stream. Unpacks it under
// the size cap; a stream that is corrupt, cut, empty, over the cap or out of memory is dropped with one
// "Peer Messenger" log line naming `i_code`, and the result is false. `o_body` is written only on success.
bool UnpackCompressedBody(quint32 i_code, MemStream& io_message, MemStream& o_body);
// The same, telling why a body did not unpack (the log line is written either way).
InflateResult UnpackBody(quint32 i_code, MemStream& io_message, MemStream& o_body);
// That log line alone, for a body read as it unpacks; nothing for Ok.
void LogUnpackFailure(quint32 i_code, InflateResult i_result);

// Message 5, positioned after its code, read under the share-list budget: a body that does not unpack
// writes the line above, a list over the budget one line naming `i_user`. `o_inflate` tells whether the
// zlib stream itself failed. With `op_share` and `op_table` null the list is only counted, never built.
ShareListResult UnpackSharedFileList(const QString& i_user, MemStream& io_message, FileInfoMap* op_share,
                                     AttributeTranslationTable* op_table, ShareListCounts& o_counts,
                                     InflateResult& o_inflate, ShareListDepth i_depth = ShareListDepth::Whole);
// The same as a yes or no: false when the body does not unpack, its folders cannot be read or it is over
// the budget.
bool ParseSharedFileList(MemStream& io_message, FileInfoMap& o_share, AttributeTranslationTable& o_table);
// Message 9, positioned after its code: false when the body does not unpack or its fields cannot be read.
bool ParseSearchReply(MemStream& io_message, SearchReply& o_reply);
// Message 37, positioned after its code.
bool ParseSharedFilesInFolder(MemStream& io_message, FolderContents& o_contents);
