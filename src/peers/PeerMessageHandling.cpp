// What a received peer message does: the dispatch of every code on an established messaging connection,
// the share list and search answers with their compressed bodies, and the signals that carry the rest to
// the transfer queue and the views.
#include "peers/PeerMessages.h"
#include "peers/PeerMessenger.h"
#include "peers/PeerSocketTypes.h"
#include "sharing/AttributeItems.h"
#include "sharing/RecordReading.h"
#include "sharing/SearchParser.h"
#include "sharing/SharedFileMessages.h"
#include "sharing/SharedFoldersManager.h"
#include "store/Clock.h"
#include "store/Data.h"
#include "store/GeneralFunctions.h"
#include "store/MemoryTrim.h"
#include "store/TypeHandles.h"

#include <QHash>
#include <QMetaMethod>

#include <functional>
#include <utility>

namespace
{

const QString c_category = QStringLiteral("Peer Messenger");
// Below this a share list's memory is too little to be worth a walk through the allocator's free lists.
constexpr size_t c_trimAfterRecords = 20000;

// An unpacked body that is too large or found no memory is dropped with the connection kept; only a body
// that is not a zlib stream condemns the connection, as a field that cannot be read does.
enum class BodyOutcome
{
    Unpacked,
    Dropped,
    Unreadable
};

BodyOutcome OutcomeOf(InflateResult i_result)
{
    switch (i_result)
    {
    case InflateResult::Ok:
        return BodyOutcome::Unpacked;
    case InflateResult::NoMemory:
    case InflateResult::TooLarge:
        return BodyOutcome::Dropped;
    case InflateResult::Corrupt:
        break;
    }
    return BodyOutcome::Unreadable;
}

BodyOutcome UnpackForHandling(quint32 i_code, MemStream& io_message, MemStream& o_body)
{
    return OutcomeOf(UnpackBody(i_code, io_message, o_body));
}

// The result of a message whose body could not be used: the connection stays only when the body was
// dropped for its size or for want of memory.
bool DroppedBodyKeepsConnection(InflateResult i_result)
{
    return OutcomeOf(i_result) == BodyOutcome::Dropped;
}

// The requests whose answers cost us far more than the request costs the peer.
bool IsAnsweredRequest(quint32 i_code)
{
    return i_code == PM_GET_SHARED_FILE_LIST || i_code == PM_GET_SHARED_FILES_IN_FOLDER;
}

// The types a search answer fills, looked up once: they are declared before any message arrives and stay.
struct SearchAnswerTypes
{
    Type* request = nullptr;
    Type* results = nullptr;
    Type* result = nullptr;
    Type* fileName = nullptr;
    Type* folder = nullptr;
    Type* user = nullptr;
    Type* size = nullptr;
    Type* available = nullptr;
    Type* speed = nullptr;
    Type* queue = nullptr;
};

const TypeHandle<SearchAnswerTypes> c_searchAnswerTypeNames[] = {
    {&SearchAnswerTypes::request, "search_request"},
    {&SearchAnswerTypes::results, "search_results"},
    {&SearchAnswerTypes::result, "search_result"},
    {&SearchAnswerTypes::fileName, "search_result_file_name"},
    {&SearchAnswerTypes::folder, "search_result_file_folder"},
    {&SearchAnswerTypes::user, "user"},
    {&SearchAnswerTypes::size, "file_size"},
    {&SearchAnswerTypes::available, "search_results_user_available"},
    {&SearchAnswerTypes::speed, "search_results_user_speed"},
    {&SearchAnswerTypes::queue, "search_results_uploads_in_queue"},
};

const SearchAnswerTypes& AnswerTypes()
{
    return HandlesOnFirstUse(c_searchAnswerTypeNames);
}

// The attribute types an answer's files take, looked up once like the types above.
const AttributeItems& AnswerAttributes()
{
    static const AttributeItems s_attributes;
    return s_attributes;
}

} // namespace

bool PeerMessenger::HandleMessage(QTcpSocket* ip_socket, MemStream i_message)
{
    const Value l_address(ip_socket);
    if (SocketTypes().uninitializedSocket->HasItem(l_address).IsNotNull())
        return HandleInit(ip_socket, i_message);
    ItemPtr l_peer = SocketTypes().peerSocket->HasItem(l_address);
    if (l_peer.IsNull())
        return false;
    const QString l_user = l_peer["user"].AsString();
    static const QMetaMethod s_received = QMetaMethod::fromSignal(&PeerMessenger::PeerMessageReceived);
    if (isSignalConnected(s_received))
    {
        // Copies of a stream share its read position: the receivers get bytes of their own.
        MemStream l_copy;
        l_copy.WriteBuffer(i_message.GetReadBuffer(),
                           static_cast<unsigned long>(i_message.GetPendingReadLength()));
        emit PeerMessageReceived(l_user, l_copy);
    }

    quint32 l_code = 0;
    if (!ReadMessageCode(i_message, l_code))
    {
        Log(c_category, 1,
            QStringLiteral("Could not read message code on connection to user %1, disposing of socket")
                .arg(l_user));
        return false;
    }
    ItemPtr l_time = l_peer["last_activity_time"];
    if (l_time.IsNotNull() && m_activityTimes.contains(l_time.AsPtr<QDateTime>()))
        *l_time.AsPtr<QDateTime>() = Now();
    LogReceived(ip_socket, l_user, l_code);
    if (!IsAnsweredRequest(l_code))
        return DispatchMessage(l_user, l_code, i_message);
    // A peer that repeats a request without reading the answers would have us pile up one answer per few
    // bytes it sends; the same request is answered again only once the last answer has left. A share list
    // sent after the dispatch, once packed, is noted as its answer when it is sent.
    const size_t l_hash = l_code == PM_GET_SHARED_FILE_LIST
                              ? c_shareListRequest
                              : qHashBits(i_message.GetReadBuffer(), i_message.GetPendingReadLength());
    if (AnswerStillPending(ip_socket, l_code, l_hash))
        return true;
    m_capturingAnswer = true;
    mp_answerSocket = nullptr;
    const bool l_result = DispatchMessage(l_user, l_code, i_message);
    m_capturingAnswer = false;
    if (mp_answerSocket && m_liveSockets.contains(ip_socket))
        RememberAnswer(ip_socket, PendingAnswer{l_code, l_hash, mp_answerSocket, m_answerEnd});
    mp_answerSocket = nullptr;
    return l_result;
}

bool PeerMessenger::DispatchMessage(const QString& i_user, quint32 i_code, MemStream& io_message)
{
    switch (i_code)
    {
    case PM_GET_SHARED_FILE_LIST:
    {
        // The answer goes out through the sharing hooks once it is packed, away from this thread.
        if (sharedFoldersManager)
            sharedFoldersManager->AnswerSharedFilesRequest(i_user);
        return true;
    }
    case PM_SHARED_FILE_LIST:
        return HandleSharedFileList(i_user, io_message);
    case PM_FILE_SEARCH_RESULT:
        return HandleSearchReply(i_user, io_message);
    case PM_GET_SHARED_FILES_IN_FOLDER:
    {
        FolderContentsRequest l_request;
        if (!ParseGetSharedFilesInFolder(io_message, l_request))
            return false;
        emit SharedFilesInFolderRequested(i_user, l_request.m_request, l_request.m_folder);
        return true;
    }
    case PM_TRANSFER_REQUEST:
    {
        TransferRequest l_request;
        if (!ParseTransferRequest(io_message, l_request))
            return false;
        emit FileTransferRequested(i_user, static_cast<int>(l_request.m_direction), l_request.m_request,
                                   l_request.m_file, l_request.m_size);
        return true;
    }
    case PM_TRANSFER_RESPONSE:
    {
        TransferResponse l_response;
        if (!ParseTransferResponse(io_message, l_response))
            return false;
        emit FileTransferResponse(i_user, l_response.m_request, l_response.m_accepted, l_response.m_hasSize,
                                  l_response.m_size, l_response.m_reason);
        return true;
    }
    case PM_QUEUE_UPLOAD:
    {
        QString l_file;
        if (!ParseTextFile(io_message, l_file))
            return false;
        emit QueueUploadRequested(i_user, l_file);
        return true;
    }
    case PM_UPLOAD_PLACE_IN_LINE:
    {
        PlaceInLine l_place;
        if (!ParseUploadPlaceInLine(io_message, l_place))
            return false;
        emit DownloadPlaceInLine(i_user, l_place.m_file, static_cast<int>(l_place.m_place));
        return true;
    }
    case PM_UPLOAD_FAILED:
    {
        std::string l_file;
        if (!ParsePathFile(io_message, l_file))
            return false;
        emit UploadFailed(i_user, l_file);
        return true;
    }
    case PM_UPLOAD_DENIED:
    {
        struct UploadDenied l_denied;
        if (!ParseUploadDenied(io_message, l_denied))
            return false;
        emit UploadDenied(i_user, l_denied.m_file, l_denied.m_reason);
        return true;
    }
    case PM_UPLOAD_PLACE_IN_LINE_REQUEST:
    {
        QString l_file;
        if (!ParseTextFile(io_message, l_file))
            return false;
        emit UploadPlaceInLineRequested(i_user, l_file);
        return true;
    }
    case PM_QUEUE_DOWNLOAD:
    {
        QueueDownloadOffer l_offer;
        if (!ParseQueueDownload(io_message, l_offer))
            return false;
        emit QueueDownloadRequested(i_user, l_offer.m_file, l_offer.m_size);
        return true;
    }
    default:
        // Named codes this client does not handle, 37 among them, and codes outside the table.
        return true;
    }
}

bool PeerMessenger::HandleSharedFileList(const QString& i_user, MemStream& io_message)
{
    const auto l_asks = [&i_user](const std::function<bool(const QString&)>& i_question)
    { return i_question && i_question(i_user); };
    const bool l_whole = l_asks(m_shareListWaiters.wholeListAwaited);
    const bool l_counted = l_asks(m_shareListWaiters.folderCountAwaited);
    // A list nobody waits for would be read only to be thrown away, at whatever size the peer chose.
    if (!l_whole && !l_counted)
    {
        Log(c_category, 1, QStringLiteral("Ignored share list from user %1: none was asked for").arg(i_user));
        return true;
    }
    // Only a list that is shown is built, and only one that is shown is read past its folder count: a
    // stranger's answer of millions of files must cost neither memory nor time when all that matters is
    // whether it holds any folder.
    FileInfoMap l_share;
    AttributeTranslationTable l_table;
    ShareListCounts l_counts;
    InflateResult l_inflate = InflateResult::Ok;
    switch (UnpackSharedFileList(i_user, io_message, l_whole ? &l_share : nullptr,
                                 l_whole ? &l_table : nullptr, l_counts, l_inflate,
                                 l_whole ? ShareListDepth::Whole : ShareListDepth::FolderCount))
    {
    case ShareListResult::OverBudget:
        // What was kept up to the budget is freed by now; the allocator would otherwise hold on to it.
        if (l_whole)
            RequestMemoryTrim();
        emit UserShareTooLarge(i_user);
        return true;
    case ShareListResult::Unreadable:
        // The tab that waits for it would otherwise say it is requesting the list for ever.
        if (l_whole)
            emit UserShareUnreadable(i_user);
        return DroppedBodyKeepsConnection(l_inflate);
    case ShareListResult::Read:
        break;
    }
    if (l_counted)
        emit UserShareCounted(i_user, l_counts.m_folders, l_counts.m_records);
    if (!l_whole)
        return true;
    emit UserShare(i_user, l_share, l_table);
    // The records of a large list are freed when this returns, but the allocator would keep their pages for
    // good; only the store's copy (or nothing) is meant to outlive the message.
    if (l_counts.m_records >= c_trimAfterRecords)
    {
        FileInfoMap().swap(l_share);
        RequestMemoryTrim();
    }
    return true;
}

bool PeerMessenger::HandleSearchReply(const QString& i_user, MemStream& io_message)
{
    // Whether any search waits for this answer is told by its ticket, inside the packed body: only as much
    // is unpacked as reaches it, so an answer nobody asked for costs nothing, whatever it would unpack to.
    {
        InflatingStream l_head(io_message.GetReadBuffer(), io_message.GetPendingReadLength());
        QString l_answerer;
        quint32 l_ticket = 0;
        if (!l_head.Read(l_answerer) || !l_head.Read(l_ticket))
        {
            LogUnpackFailure(PM_FILE_SEARCH_RESULT, l_head.Status());
            return DroppedBodyKeepsConnection(l_head.Status());
        }
        if (l_answerer != i_user)
            return false;
        if (AnswerTypes().request->HasItem(Value(l_ticket)).IsNull())
            return true;
    }
    MemStream l_body;
    switch (UnpackForHandling(PM_FILE_SEARCH_RESULT, io_message, l_body))
    {
    case BodyOutcome::Dropped:
        return true;
    case BodyOutcome::Unreadable:
        return false;
    case BodyOutcome::Unpacked:
        break;
    }
    QString l_answerer;
    if (!l_body.Read(l_answerer) || l_answerer != i_user)
        return false;
    quint32 l_ticket = 0;
    if (!l_body.Read(l_ticket))
        return false;
    const SearchAnswerTypes& l_types = AnswerTypes();
    const ItemPtr l_request = l_types.request->HasItem(Value(l_ticket));
    if (l_request.IsNull())
        return true;
    SearchParser l_parser;
    l_parser.SetSearchText(l_request["search_request_text"].AsString());

    // Every record takes at least its marker byte, so no count can promise more than the body holds.
    quint32 l_count = 0;
    if (!RecordReading::ReadCount(l_body, 1, l_count))
        return false;
    std::vector<FileInfo> l_files;
    l_files.reserve(l_count);
    for (quint32 l_index = 0; l_index < l_count; ++l_index)
    {
        FileInfo l_file;
        if (!l_file.Read(l_body))
            return false;
        l_files.push_back(std::move(l_file));
    }
    quint8 l_freeSlot = 0;
    quint32 l_speed = 0;
    quint32 l_queued = 0;
    if (!l_body.Read(l_freeSlot))
        l_freeSlot = 0;
    if (!l_body.Read(l_speed))
        l_speed = 0;
    if (!l_body.Read(l_queued))
        l_queued = 0;

    const ItemPtr l_userItem = l_types.user->GetItem(Value(i_user));
    const ItemPtr l_results = l_types.results->NewItem();
    for (const FileInfo& l_file : l_files)
    {
        const QString l_path = ToQString(l_file.m_name);
        if (!l_parser.IsMatch(l_path))
        {
            Log(QStringLiteral("Search"), 1,
                QStringLiteral("Filtered out search result %1 from user %2").arg(l_path, i_user));
            continue;
        }
        const ItemPtr l_name = l_types.fileName->GetItem(Value(GetFileName(l_file.m_name)));
        const ItemPtr l_folder = l_types.folder->GetItem(Value(GetFolder(l_file.m_name)));
        const ItemPtr l_result = l_types.result->NewItem();
        for (const AttributeMap::Attribute& l_attribute : l_file.m_attributes.m_attributes)
            AnswerAttributes().Connect(l_result, l_attribute);
        l_result += l_results;
        l_result += l_name;
        l_result += l_folder;
        l_result += l_types.size->GetItem(Value(static_cast<long long>(l_file.m_size)));
    }
    if (!l_results.IsConnected(l_types.result))
    {
        l_results.Remove();
        return true;
    }
    l_results += l_request;
    l_results += l_userItem;
    l_results += l_types.available->GetItem(Value(l_freeSlot != 0 ? "yes" : "no"));
    l_results += l_types.speed->GetItem(Value(static_cast<qint32>(l_speed)));
    l_results += l_types.queue->GetItem(Value(static_cast<qint32>(l_queued)));
    emit SearchResults(l_results);
    return true;
}
