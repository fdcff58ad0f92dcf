#include "sharing/SharedFileMessages.h"

#include "sharing/CompressedBody.h"
#include "sharing/RecordReading.h"

#include <vector>

bool BuildShareListMessage(const FileInfoMap& i_share, const AttributeTranslationTable& i_table,
                           MemStream& o_message)
{
    MemStream l_body;
    if (!l_body.Write(i_share) || !l_body.Write(i_table))
        return false;
    return BuildCompressedMessage(SharedFileMessages::c_shareListCode, l_body, o_message);
}

bool ReadShareListBody(InputStream& io_body, FileInfoMap& o_share, AttributeTranslationTable& o_table)
{
    FileInfoMap l_share;
    if (!io_body.Read(l_share))
        return false;
    AttributeTranslationTable l_table;
    if (!io_body.Read(l_table))
        l_table.clear();
    o_share = std::move(l_share);
    o_table = std::move(l_table);
    return true;
}

namespace
{

enum class Survey
{
    Fits,
    Unreadable,
    OverBudget
};

// Reads past `i_length` bytes into the one scratch buffer of a survey, so that nothing is allocated per
// record.
bool Skip(InputStream& io_body, std::vector<char>& io_scratch, size_t i_length)
{
    if (io_scratch.size() < i_length)
        io_scratch.resize(i_length);
    return i_length == 0 || io_body.ReadBuffer(io_scratch.data(), static_cast<unsigned long>(i_length));
}

// A counted byte string read past under the rule of the records' own reads; adds its length.
bool SkipBytes(InputStream& io_body, std::vector<char>& io_scratch, quint64& io_bytes)
{
    quint32 l_length = 0;
    if (!RecordReading::ReadCount(io_body, 1, l_length) || !Skip(io_body, io_scratch, l_length))
        return false;
    io_bytes += l_length;
    return true;
}

// One record read past exactly as FileInfo::Read takes it, adding the bytes that a built record copies.
bool SkipRecord(InputStream& io_body, std::vector<char>& io_scratch, quint64& io_bytes)
{
    quint8 l_marker = 0;
    if (!io_body.Read(l_marker))
        return false;
    if (l_marker == 0)
        return true;
    qint64 l_size = 0;
    quint32 l_pairs = 0;
    if (!SkipBytes(io_body, io_scratch, io_bytes) || !io_body.Read(l_size) ||
        !SkipBytes(io_body, io_scratch, io_bytes) || !RecordReading::ReadCount(io_body, 8, l_pairs) ||
        !Skip(io_body, io_scratch, size_t(l_pairs) * sizeof(AttributeMap::Attribute)))
        return false;
    io_bytes += quint64(l_pairs) * sizeof(AttributeMap::Attribute);
    return true;
}

// Walks the folders as ReadShareListBody reads them, keeping nothing but two sums.
Survey SurveyShareList(InputStream& io_body, const ShareListBudget& i_budget)
{
    quint64 l_records = 0;
    quint64 l_bytes = 0;
    quint32 l_folders = 0;
    if (!io_body.Read(l_folders) || l_folders > InputStream::c_maxReadLength)
        return Survey::Unreadable;
    std::vector<char> l_scratch;
    for (quint32 l_folder = 0; l_folder < l_folders; ++l_folder)
    {
        quint32 l_count = 0;
        quint32 l_pathLength = 0;
        if (!io_body.Read(l_pathLength) || l_pathLength > InputStream::c_maxReadLength ||
            !Skip(io_body, l_scratch, l_pathLength) || !io_body.Read(l_count) ||
            l_count > InputStream::c_maxReadLength)
            return Survey::Unreadable;
        l_bytes += l_pathLength;
        for (quint32 l_index = 0; l_index < l_count; ++l_index)
            if (!SkipRecord(io_body, l_scratch, l_bytes))
                return Survey::Unreadable;
        l_records += l_count;
        if (l_records > i_budget.m_records || l_bytes > i_budget.m_bytes)
            return Survey::OverBudget;
    }
    return Survey::Fits;
}

} // namespace

ShareListResult UnpackShareList(const char* ip_packed, size_t i_length, FileInfoMap& o_share,
                                AttributeTranslationTable& o_table, InflateResult& o_inflate,
                                const ShareListBudget& i_budget)
{
    {
        InflatingStream l_survey(ip_packed, i_length);
        const Survey l_result = SurveyShareList(l_survey, i_budget);
        // Whatever the folders hold, a stream that is cut, corrupt or past the cap is that first.
        o_inflate = l_survey.Finish();
        if (o_inflate != InflateResult::Ok || l_result == Survey::Unreadable)
            return ShareListResult::Unreadable;
        if (l_result == Survey::OverBudget)
            return ShareListResult::OverBudget;
    }
    InflatingStream l_body(ip_packed, i_length);
    FileInfoMap l_share;
    AttributeTranslationTable l_table;
    if (!ReadShareListBody(l_body, l_share, l_table))
    {
        o_inflate = l_body.Status();
        return ShareListResult::Unreadable;
    }
    o_share = std::move(l_share);
    o_table = std::move(l_table);
    return ShareListResult::Read;
}

bool BuildSearchReplyMessage(const SearchReply& i_reply, MemStream& o_message)
{
    MemStream l_body;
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
        l_reply.m_files.push_back(std::move(l_file));
    }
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
    if (!l_body.Write(i_request) || !l_body.Write(i_folder) || !l_body.Write(static_cast<quint32>(1)) ||
        !l_body.Write(i_folder) || !i_files.Write(l_body))
        return false;
    return BuildCompressedMessage(SharedFileMessages::c_folderContentsCode, l_body, o_message);
}

bool ReadFolderContentsBody(MemStream& io_body, FolderContents& o_contents)
{
    FolderContents l_contents;
    if (!io_body.Read(l_contents.m_request) || !io_body.Read(l_contents.m_folder) ||
        !io_body.Read(l_contents.m_folders))
        return false;
    o_contents = std::move(l_contents);
    return true;
}
