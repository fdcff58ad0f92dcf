/*
 * Translates share lists, search answers and folder contents between their structures and wire
 * bodies. Each builder writes its fields into a temporary stream and hands that to
 * BuildCompressedMessage with the message code, so the order of the writes is the format and must
 * match the reader's. The readers work on locals and move them to the outputs at the end, which
 * leaves a caller's data alone after a failure. Share lists have one parser, ReadShareList;
 * ReadShareListBody runs it without a limit, and UnpackShareList runs it over a stream that
 * inflates as it is read.
 */
#include "sharing/SharedFileMessages.h"

#include "sharing/CompressedBody.h"
#include "sharing/RecordReading.h"

#include <limits>
#include <set>
#include <vector>

bool BuildShareListMessage(const FileInfoMap& i_share, const AttributeTranslationTable& i_table,
                           MemStream& o_message)
{
    MemStream l_body;
    if (!l_body.Write(i_share) || !l_body.Write(i_table))
        return false;
    return BuildCompressedMessage(SharedFileMessages::c_shareListCode, l_body, o_message);
}

namespace
{

// What a built entry of the table copies.
quint64 TableEntryCost(const std::string& i_name)
{
    // The code's four bytes plus the name: "abc" costs 4 + 3 = 7.
    return sizeof(qint32) + i_name.size();
}

} // namespace

ShareListResult ReadShareList(InputStream& io_body, const ShareListBudget& i_budget, FileInfoMap* op_share,
                              AttributeTranslationTable* op_table, ShareListCounts& o_counts,
                              ShareListDepth i_depth)
{
    ShareListCounts l_counts;
    FileInfoMap l_share;
    quint32 l_folders = 0;
    // A folder takes at least its path's length and its record count.
    if (!RecordReading::ReadCount(io_body, 8, l_folders))
        return ShareListResult::Unreadable;
    // Only the folder count is set here; the caller's record and byte counts keep their former
    // values.
    if (i_depth == ShareListDepth::FolderCount)
    {
        o_counts.m_folders = l_folders;
        return ShareListResult::Read;
    }
    // Reaching a limit exactly is still within budget: with m_records at 2, the third record is
    // the first to fail.
    const auto l_overBudget = [&]
    { return l_counts.m_records > i_budget.m_records || l_counts.m_bytes > i_budget.m_bytes; };
    for (quint32 l_folder = 0; l_folder < l_folders; ++l_folder)
    {
        std::string l_path;
        quint32 l_count = 0;
        if (!io_body.Read(l_path) || !RecordReading::ReadCount(io_body, 1, l_count))
            return ShareListResult::Unreadable;
        l_counts.m_bytes += l_path.size();
        std::set<FileInfo> l_files;
        for (quint32 l_index = 0; l_index < l_count; ++l_index)
        {
            // A fresh record each time, so nothing carries over from the one before, unlike in
            // SharedFolderInfo::Read.
            FileInfo l_file;
            if (!l_file.Read(io_body))
                return ShareListResult::Unreadable;
            // Counted before the move below empties the strings. A record named "a.mp3" with
            // extension "mp3" and two attributes adds 5 + 3 plus twice the size of an Attribute.
            // Duplicates count too, although the set keeps one.
            ++l_counts.m_records;
            l_counts.m_bytes += l_file.m_name.size() + l_file.m_attributes.m_extension.size() +
                                l_file.m_attributes.m_attributes.size() * sizeof(AttributeMap::Attribute);
            // Stopped at once: nothing past the budget is read, let alone kept.
            if (l_overBudget())
                return ShareListResult::OverBudget;
            // Without op_share the record was still parsed, because that is the only way to reach
            // the next one.
            if (op_share)
                l_files.insert(std::move(l_file));
        }
        ++l_counts.m_folders;
        // A path sent twice keeps the later set of records, while the counts include both.
        if (op_share)
            l_share[std::move(l_path)] = std::move(l_files);
    }
    // The table is optional: one that cannot be read is taken as empty. Its entries cost like the records.
    AttributeTranslationTable l_table;
    quint32 l_entries = 0;
    if (RecordReading::ReadCount(io_body, 8, l_entries))
    {
        for (quint32 l_index = 0; l_index < l_entries; ++l_index)
        {
            qint32 l_code = 0;
            std::string l_name;
            if (!io_body.Read(l_code) || !io_body.Read(l_name))
            {
                // Entries read so far are dropped as well, so a table is taken whole or not at
                // all; their bytes stay counted.
                l_table.clear();
                break;
            }
            l_counts.m_bytes += TableEntryCost(l_name);
            if (l_overBudget())
                return ShareListResult::OverBudget;
            if (op_table)
                l_table[l_code] = std::move(l_name);
        }
    }
    // Every failing return lies above, so the outputs change together or not at all.
    if (op_share)
        *op_share = std::move(l_share);
    if (op_table)
        *op_table = std::move(l_table);
    o_counts = l_counts;
    return ShareListResult::Read;
}

bool ReadShareListBody(InputStream& io_body, FileInfoMap& o_share, AttributeTranslationTable& o_table)
{
    ShareListCounts l_counts;
    // No quint64 exceeds its maximum, so OverBudget cannot occur and false means Unreadable.
    const ShareListBudget l_unbounded{std::numeric_limits<quint64>::max(), std::numeric_limits<quint64>::max()};
    return ReadShareList(io_body, l_unbounded, &o_share, &o_table, l_counts) == ShareListResult::Read;
}

ShareListResult UnpackShareList(const char* ip_packed, size_t i_length, FileInfoMap* op_share,
                                AttributeTranslationTable* op_table, ShareListCounts& o_counts,
                                InflateResult& o_inflate, const ShareListBudget& i_budget, ShareListDepth i_depth)
{
    InflatingStream l_body(ip_packed, i_length);
    // ReadShareList fills its outputs as soon as the body parses, but the stream's end may still
    // prove bad. These locals hold the result until Finish has passed it.
    ShareListCounts l_counts;
    FileInfoMap l_share;
    AttributeTranslationTable l_table;
    // Null outputs are passed on as null, so a caller that only wants counts has no list built.
    const ShareListResult l_result = ReadShareList(l_body, i_budget, op_share ? &l_share : nullptr,
                                                   op_table ? &l_table : nullptr, l_counts, i_depth);
    if (i_depth == ShareListDepth::FolderCount)
    {
        // What follows the count cannot change the answer, so no time is spent unpacking it.
        o_inflate = l_body.Status();
        if (l_result == ShareListResult::Read)
            o_counts = l_counts;
        return l_result;
    }
    // Returns before Finish, which would unpack the rest of a list that is refused anyway.
    if (l_result == ShareListResult::OverBudget)
    {
        o_inflate = l_body.Status();
        return l_result;
    }
    // A list is only taken once the stream's end and checksum were seen: whatever the folders hold, a
    // stream that is cut, corrupt or past the cap is that first.
    o_inflate = l_body.Finish();
    // Finish also ran after an unreadable body, so o_inflate tells the cases apart: Ok together
    // with Unreadable means the stream was sound but its folders were not.
    if (o_inflate != InflateResult::Ok || l_result == ShareListResult::Unreadable)
        return ShareListResult::Unreadable;
    if (op_share)
        *op_share = std::move(l_share);
    if (op_table)
        *op_table = std::move(l_table);
    o_counts = l_counts;
    return ShareListResult::Read;
}

bool BuildSearchReplyMessage(const SearchReply& i_reply, MemStream& o_message)
{
    MemStream l_body;
    // The free-slot flag goes out as one byte, 1 or 0. The empty table comes last, where
    // ReadSearchReplyBody stops before it.
    if (!l_body.Write(i_reply.m_user) || !l_body.Write(i_reply.m_ticket) || !l_body.Write(i_reply.m_files) ||
        !l_body.Write(static_cast<quint8>(i_reply.m_freeSlot ? 1 : 0)) ||
        !l_body.Write(i_reply.m_uploadSpeed) || !l_body.Write(i_reply.m_queueLength) ||
        !l_body.Write(AttributeTranslationTable()))
        return false;
    return BuildCompressedMessage(SharedFileMessages::c_searchReplyCode, l_body, o_message);
}

bool ReadSearchReplyBody(MemStream& io_body, SearchReply& o_reply)
{
    SearchReply l_reply;
    quint32 l_count = 0;
    // Every record takes at least its marker byte.
    if (!io_body.Read(l_reply.m_user) || !io_body.Read(l_reply.m_ticket) ||
        !RecordReading::ReadCount(io_body, 1, l_count))
        return false;
    for (quint32 l_index = 0; l_index < l_count; ++l_index)
    {
        FileInfo l_file;
        if (!l_file.Read(io_body))
            return false;
        // A vector keeps the sender's order and any duplicates.
        l_reply.m_files.push_back(std::move(l_file));
    }
    // From here a failed read no longer rejects the answer: a body that ends after its records
    // gives false, 0 and 0. Speed and queue length are zeroed explicitly, so the result does not
    // depend on what a failed Read leaves behind.
    quint8 l_freeSlot = 0;
    if (io_body.Read(l_freeSlot))
        l_reply.m_freeSlot = l_freeSlot != 0;
    if (!io_body.Read(l_reply.m_uploadSpeed))
        l_reply.m_uploadSpeed = 0;
    if (!io_body.Read(l_reply.m_queueLength))
        l_reply.m_queueLength = 0;
    o_reply = std::move(l_reply);
    return true;
}

bool BuildFolderContentsMessage(quint32 i_request, const QString& i_folder, const SharedFolderInfo& i_files,
                                MemStream& o_message)
{
    MemStream l_body;
    // The second folder is the key of the single map entry announced by the count 1; i_files then
    // writes that entry's value with its own record count and trailer.
    if (!l_body.Write(i_request) || !l_body.Write(i_folder) || !l_body.Write(static_cast<quint32>(1)) ||
        !l_body.Write(i_folder) || !i_files.Write(l_body))
        return false;
    return BuildCompressedMessage(SharedFileMessages::c_folderContentsCode, l_body, o_message);
}

bool ReadFolderContentsBody(MemStream& io_body, FolderContents& o_contents)
{
    FolderContents l_contents;
    // Nothing is optional here, unlike the search answer's trailer: one failed read rejects the
    // whole body.
    if (!io_body.Read(l_contents.m_request) || !io_body.Read(l_contents.m_folder) ||
        !io_body.Read(l_contents.m_folders))
        return false;
    o_contents = std::move(l_contents);
    return true;
}
