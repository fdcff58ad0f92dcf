#include "sharing/SharedFileMessages.h"

#include "sharing/CompressedBody.h"
#include "sharing/RecordReading.h"

bool BuildShareListMessage(const FileInfoMap& i_share, const AttributeTranslationTable& i_table,
                           MemStream& o_message)
{
    MemStream l_body;
    if (!l_body.Write(i_share) || !l_body.Write(i_table))
        return false;
    return BuildCompressedMessage(SharedFileMessages::c_shareListCode, l_body, o_message);
}

bool ReadShareListBody(MemStream& io_body, FileInfoMap& o_share, AttributeTranslationTable& o_table)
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
