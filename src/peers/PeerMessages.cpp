/*
 * Turns peer messages into bytes and back. Each builder starts from the code that Start writes and
 * appends its fields in the order the receiving side reads them. A parser expects ReadMessageCode
 * to have consumed the code already, reads into a local and assigns the caller's object last, so a
 * body cut short leaves that object as it was. Compressed bodies are unpacked in memory first, and
 * their failures are logged in one place, LogUnpackFailure. The constant name table is the only
 * data the functions share.
 */
#include "peers/PeerMessages.h"

#include "sharing/CompressedBody.h"
#include "store/GeneralFunctions.h"

#include <QtEndian>

namespace
{

struct CodeName
{
    quint32 m_code;
    const char* mp_name;
};

// Searched from the top by MessageCodeToString. A code added to the enum still compiles without a
// row here, but the log then shows only its number.
const CodeName g_names[] = {
    {PM_SAY, "PM_SAY"},
    {PM_GET_SHARED_FILE_LIST, "PM_GET_SHARED_FILE_LIST"},
    {PM_SHARED_FILE_LIST, "PM_SHARED_FILE_LIST"},
    {PM_FILE_SEARCH_REQUEST, "PM_FILE_SEARCH_REQUEST"},
    {PM_FILE_SEARCH_RESULT, "PM_FILE_SEARCH_RESULT"},
    {PM_INVITE_USER_TO_ROOM, "PM_INVITE_USER_TO_ROOM"},
    {PM_CANCELLED_QUEUED_TRANSFER, "PM_CANCELLED_QUEUED_TRANSFER"},
    {PM_USER_INFO_REQUEST, "PM_USER_INFO_REQUEST"},
    {PM_USER_INFO_REPLY, "PM_USER_INFO_REPLY"},
    {PM_SEND_CONNECT_TOKEN, "PM_SEND_CONNECT_TOKEN"},
    {PM_MOVE_DOWNLOAD_TO_TOP, "PM_MOVE_DOWNLOAD_TO_TOP"},
    {PM_GET_SHARED_FILES_IN_FOLDER, "PM_GET_SHARED_FILES_IN_FOLDER"},
    {PM_SHARED_FILES_IN_FOLDER, "PM_SHARED_FILES_IN_FOLDER"},
    {PM_TRANSFER_REQUEST, "PM_TRANSFER_REQUEST"},
    {PM_TRANSFER_RESPONSE, "PM_TRANSFER_RESPONSE"},
    {PM_PLACEHOLD_UPLOAD, "PM_PLACEHOLD_UPLOAD"},
    {PM_QUEUE_UPLOAD, "PM_QUEUE_UPLOAD"},
    {PM_UPLOAD_PLACE_IN_LINE, "PM_UPLOAD_PLACE_IN_LINE"},
    {PM_UPLOAD_FAILED, "PM_UPLOAD_FAILED"},
    {PM_EXACT_FILE_SEARCH_REQUEST, "PM_EXACT_FILE_SEARCH_REQUEST"},
    {PM_QUEUED_DOWNLOADS, "PM_QUEUED_DOWNLOADS"},
    {PM_INDIRECT_FILE_SEARCH_REQUEST, "PM_INDIRECT_FILE_SEARCH_REQUEST"},
    {PM_UPLOAD_DENIED, "PM_UPLOAD_DENIED"},
    {PM_UPLOAD_PLACE_IN_LINE_REQUEST, "PM_UPLOAD_PLACE_IN_LINE_REQUEST"},
    {PM_NOTHING, "PM_NOTHING"},
};

// Puts the code in the first four bytes, where CodeOfBuiltMessage looks for it; fields must be
// appended after this, never before.
MemStream Start(quint32 i_code)
{
    MemStream l_message;
    l_message.Write(i_code);
    return l_message;
}

} // namespace

// Compares as int because callers pass the code cast to int: 4294967295 arrives as -1 and gives
// "-1 (unknown)".
QString MessageCodeToString(int i_code)
{
    for (const CodeName& l_entry : g_names)
        if (static_cast<int>(l_entry.m_code) == i_code)
            return QString::fromLatin1(l_entry.mp_name);
    return QString::number(i_code) + QLatin1String(" (unknown)");
}

bool ReadMessageCode(InputStream& io_message, quint32& o_code)
{
    // Moves the read position past the code, so the pending bytes are then exactly the body that
    // the parsers and unpackers take.
    return io_message.Read(o_code);
}

quint32 CodeOfBuiltMessage(const MemStream& i_message)
{
    // Decodes from the start of the buffer, not from the read position: bytes 28 00 00 00 give 40.
    // No code in the enum is 0, so 0 can stand for "no code".
    return i_message.GetWriteIndex() >= 4 ? qFromLittleEndian<quint32>(i_message.GetBuffer()) : 0;
}

MemStream BuildGetSharedFileList()
{
    return Start(PM_GET_SHARED_FILE_LIST);
}

MemStream BuildGetSharedFilesInFolder(quint32 i_request, const QString& i_folder)
{
    MemStream l_message = Start(PM_GET_SHARED_FILES_IN_FOLDER);
    l_message.Write(i_request);
    l_message.Write(i_folder);
    return l_message;
}

MemStream BuildTransferRequest(quint32 i_request, const QString& i_file, qint64 i_size)
{
    MemStream l_message = Start(PM_TRANSFER_REQUEST);
    // Direction 1 is the one for which ParseTransferRequest goes on to read a size, so the size
    // written last must stay with it.
    l_message.Write(static_cast<quint32>(1));
    l_message.Write(i_request);
    l_message.Write(i_file);
    l_message.Write(i_size);
    return l_message;
}

MemStream BuildAcceptTransfer(quint32 i_request, bool i_withSize, qint64 i_size)
{
    MemStream l_message = Start(PM_TRANSFER_RESPONSE);
    l_message.Write(i_request);
    l_message.Write(static_cast<quint8>(1));
    // Without a size the message ends at the accepted byte, which ParseTransferResponse reports as
    // m_hasSize false; a size of 0 that is written stays distinct from none.
    if (i_withSize)
        l_message.Write(i_size);
    return l_message;
}

MemStream BuildDenyTransfer(quint32 i_request, const QString& i_reason)
{
    MemStream l_message = Start(PM_TRANSFER_RESPONSE);
    l_message.Write(i_request);
    // The 0 sends the parser to its reason branch, where a missing reason fails the whole message,
    // so the reason is written even when it is empty.
    l_message.Write(static_cast<quint8>(0));
    l_message.Write(i_reason);
    return l_message;
}

// The code is named from the receiver's side: our download is an upload for the peer, whose
// DispatchMessage raises QueueUploadRequested for it. BuildQueueUpload is the mirror case and
// sends PM_QUEUE_DOWNLOAD.
MemStream BuildQueueDownload(const std::string& i_file)
{
    MemStream l_message = Start(PM_QUEUE_UPLOAD);
    l_message.Write(i_file);
    return l_message;
}

MemStream BuildUploadPlaceInLine(const QString& i_file, quint32 i_place)
{
    MemStream l_message = Start(PM_UPLOAD_PLACE_IN_LINE);
    l_message.Write(i_file);
    l_message.Write(i_place);
    return l_message;
}

MemStream BuildUploadFailed(const std::string& i_file)
{
    MemStream l_message = Start(PM_UPLOAD_FAILED);
    l_message.Write(i_file);
    return l_message;
}

MemStream BuildUploadDenied(const QString& i_file, const QString& i_reason)
{
    MemStream l_message = Start(PM_UPLOAD_DENIED);
    l_message.Write(i_file);
    l_message.Write(i_reason);
    return l_message;
}

// Takes the path as raw bytes like BuildQueueDownload, so the place is asked for under the same
// bytes the file was queued with.
MemStream BuildUploadPlaceInLineRequest(const std::string& i_path)
{
    MemStream l_message = Start(PM_UPLOAD_PLACE_IN_LINE_REQUEST);
    l_message.Write(i_path);
    return l_message;
}

MemStream BuildQueueUpload(const QString& i_file, qint64 i_size)
{
    MemStream l_message = Start(PM_QUEUE_DOWNLOAD);
    l_message.Write(i_file);
    l_message.Write(i_size);
    return l_message;
}

bool ParseGetSharedFilesInFolder(InputStream& io_body, FolderContentsRequest& o_message)
{
    FolderContentsRequest l_message;
    if (!io_body.Read(l_message.m_request) || !io_body.Read(l_message.m_folder))
        return false;
    o_message = l_message;
    return true;
}

bool ParseTransferRequest(InputStream& io_body, TransferRequest& o_message)
{
    TransferRequest l_message;
    if (!io_body.Read(l_message.m_direction) || !io_body.Read(l_message.m_request) ||
        !io_body.Read(l_message.m_file))
        return false;
    // A request of another direction may end after the file; demanding a size there would reject
    // it.
    if (l_message.m_direction == 1 && !io_body.Read(l_message.m_size))
        return false;
    o_message = l_message;
    return true;
}

bool ParseTransferResponse(InputStream& io_body, TransferResponse& o_message)
{
    TransferResponse l_message;
    quint8 l_accepted = 0;
    if (!io_body.Read(l_message.m_request) || !io_body.Read(l_accepted))
        return false;
    l_message.m_accepted = l_accepted != 0;
    if (l_message.m_accepted)
    {
        // A failed read here is an answer, not an error: the peer accepted without naming a size.
        l_message.m_hasSize = io_body.Read(l_message.m_size);
        // Keeps m_size at 0 whenever m_hasSize is false, whatever the failed read left behind.
        if (!l_message.m_hasSize)
            l_message.m_size = 0;
    }
    else if (!io_body.Read(l_message.m_reason))
        return false;
    o_message = l_message;
    return true;
}

bool ParseTextFile(InputStream& io_body, QString& o_file)
{
    QString l_file;
    if (!io_body.Read(l_file))
        return false;
    o_file = l_file;
    return true;
}

bool ParsePathFile(InputStream& io_body, std::string& o_file)
{
    std::string l_file;
    if (!io_body.Read(l_file))
        return false;
    o_file = std::move(l_file);
    return true;
}

bool ParseUploadPlaceInLine(InputStream& io_body, PlaceInLine& o_message)
{
    PlaceInLine l_message;
    if (!io_body.Read(l_message.m_file) || !io_body.Read(l_message.m_place))
        return false;
    o_message = l_message;
    return true;
}

// PeerMessenger has a signal of the same name as this struct, which is why DispatchMessage has to
// write "struct UploadDenied" for its local.
bool ParseUploadDenied(InputStream& io_body, UploadDenied& o_message)
{
    UploadDenied l_message;
    if (!io_body.Read(l_message.m_file) || !io_body.Read(l_message.m_reason))
        return false;
    o_message = l_message;
    return true;
}

// Unlike the size in an accepted transfer response, the size here is required, and an offer
// without it is refused.
bool ParseQueueDownload(InputStream& io_body, QueueDownloadOffer& o_message)
{
    QueueDownloadOffer l_message;
    if (!io_body.Read(l_message.m_file) || !io_body.Read(l_message.m_size))
        return false;
    o_message = l_message;
    return true;
}

// Folds every failure into false. A caller that must tell a dropped body from a corrupt one, as
// HandleSearchReply does to decide on the connection, needs UnpackBody instead.
bool UnpackCompressedBody(quint32 i_code, MemStream& io_message, MemStream& o_body)
{
    return UnpackBody(i_code, io_message, o_body) == InflateResult::Ok;
}

// Ignoring Ok here lets callers pass on every result without checking it first.
void LogUnpackFailure(quint32 i_code, InflateResult i_result)
{
    if (i_result != InflateResult::Ok)
        Log(QStringLiteral("Peer Messenger"), 1,
            QStringLiteral("Dropped %1 message: its compressed body is %2")
                .arg(MessageCodeToString(static_cast<int>(i_code)),
                     QString::fromLatin1(InflateResultText(i_result))));
}

InflateResult UnpackBody(quint32 i_code, MemStream& io_message, MemStream& o_body)
{
    // The inflater gets a pointer and a length, not the stream, so the read position stays at the
    // start of the packed body.
    const InflateResult l_result =
        InflateCapped(io_message.GetReadBuffer(), io_message.GetPendingReadLength(), o_body);
    LogUnpackFailure(i_code, l_result);
    return l_result;
}

// Failures are told apart by two values. When the stream unpacks but its folders cannot be read,
// the result is Unreadable while `o_inflate` is Ok: nothing is logged here, and
// HandleSharedFileList returns false. An OverBudget result gets its own line, with the byte limit
// shown in whole MB.
ShareListResult UnpackSharedFileList(const QString& i_user, MemStream& io_message, FileInfoMap* op_share,
                                     AttributeTranslationTable* op_table, ShareListCounts& o_counts,
                                     InflateResult& o_inflate, ShareListDepth i_depth)
{
    const ShareListResult l_result =
        UnpackShareList(io_message.GetReadBuffer(), io_message.GetPendingReadLength(), op_share, op_table,
                        o_counts, o_inflate, ShareListBudget(), i_depth);
    LogUnpackFailure(PM_SHARED_FILE_LIST, o_inflate);
    if (l_result == ShareListResult::OverBudget)
        Log(QStringLiteral("Peer Messenger"), 1,
            QStringLiteral("Dropped share list from user %1: it holds more than %2 files or %3 MB of names")
                .arg(i_user)
                .arg(Limits::shareListRecords)
                .arg(Limits::shareListBytes / (1024 * 1024)));
    return l_result;
}

// Hands the caller's maps straight to the unpacker instead of filling locals, so their contents
// count only when the result is true. The depth is left at its default, Whole.
bool ParseSharedFileList(MemStream& io_message, FileInfoMap& o_share, AttributeTranslationTable& o_table)
{
    InflateResult l_inflate = InflateResult::Ok;
    ShareListCounts l_counts;
    return UnpackSharedFileList(QString(), io_message, &o_share, &o_table, l_counts, l_inflate) ==
           ShareListResult::Read;
}

bool ParseSearchReply(MemStream& io_message, SearchReply& o_reply)
{
    MemStream l_body;
    // The fields are read only once the body has unpacked, because && stops at the first failure.
    return UnpackCompressedBody(PM_FILE_SEARCH_RESULT, io_message, l_body) &&
           ReadSearchReplyBody(l_body, o_reply);
}

// Works like ParseSearchReply: a body that does not unpack is logged under its code's name, while
// unreadable fields in an unpacked body only give false.
bool ParseSharedFilesInFolder(MemStream& io_message, FolderContents& o_contents)
{
    MemStream l_body;
    return UnpackCompressedBody(PM_SHARED_FILES_IN_FOLDER, io_message, l_body) &&
           ReadFolderContentsBody(l_body, o_contents);
}
