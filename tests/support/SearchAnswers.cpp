/*
 * Builds the item tree for one search answer: a result item per file, joined to its name, folder,
 * size and known attributes, then the answer item joined to its request, user and queue details.
 * Announcing stores first and emits the signal only if an item came back.
 */
#include "SearchAnswers.h"

#include "peers/PeerMessenger.h"
#include "store/Data.h"
#include "store/GeneralFunctions.h"

namespace
{
ItemPtr ValueItem(const char* ip_type, const Value& i_value)
{
    return d.GetType(ip_type)->GetItem(i_value);
}

} // namespace

// Bitrate, length and mode keep their "not sent" defaults, so only name, folder and size get
// stored.
AnsweredFile File(const QString& i_path, qint64 i_size)
{
    AnsweredFile l_file;
    l_file.path = i_path;
    l_file.size = i_size;
    return l_file;
}

ItemPtr StoreSearchAnswer(unsigned int i_token, const SearchAnswer& i_answer)
{
    // The request must already be in the store under this token; otherwise nothing is created.
    const ItemPtr l_request = d.GetType("search_request")->HasItem(Value(i_token));
    if (l_request.IsNull())
        return ItemPtr();
    const ItemPtr l_user = ValueItem("user", Value(i_answer.user));
    const ItemPtr l_answer = d.GetType("search_results")->NewItem();
    for (const AnsweredFile& l_file : i_answer.files)
    {
        const ItemPtr l_name =
            ValueItem("search_result_file_name", Value(GetFileName(l_file.path.toStdString())));
        const ItemPtr l_folder =
            ValueItem("search_result_file_folder", Value(GetFolder(l_file.path.toStdString())));
        const ItemPtr l_result = d.GetType("search_result")->NewItem();
        l_answer += l_result;
        l_result += l_name;
        l_result += l_folder;
        l_result += ValueItem("file_size", Value(static_cast<long long>(l_file.size)));
        // Zero counts as sent and is stored; only negative values are left out.
        if (l_file.bitrate >= 0)
            l_result += ValueItem("bitrate", Value(l_file.bitrate));
        if (l_file.lengthSeconds >= 0)
            l_result += ValueItem("length_seconds", Value(l_file.lengthSeconds));
        if (!l_file.mode.isEmpty())
            l_result += ValueItem("bitrate_mode", Value(l_file.mode));
    }
    // No file was attached, so the new answer item is removed again rather than left behind
    // without a request.
    if (!l_answer.IsConnected("search_result"))
    {
        l_answer.Remove();
        return ItemPtr();
    }
    // The answer joins its request only now, with its files already in place.
    l_request += l_answer;
    l_answer += l_user;
    l_answer += ValueItem("search_results_user_available", Value(i_answer.freeSlot ? "yes" : "no"));
    l_answer += ValueItem("search_results_user_speed", Value(i_answer.speed));
    l_answer += ValueItem("search_results_uploads_in_queue", Value(i_answer.queue));
    return l_answer;
}

ItemPtr AnnounceSearchAnswer(unsigned int i_token, const SearchAnswer& i_answer)
{
    const ItemPtr l_answer = StoreSearchAnswer(i_token, i_answer);
    if (l_answer.IsNotNull())
        emit peerMessenger->SearchResults(l_answer);
    return l_answer;
}
