// The bodies of the three messages that describe shared files to another client: the share list (code 5),
// the answer to a search (code 9) and the contents of one folder (code 37). Building writes the body and
// packs it behind the code; reading takes an unpacked body. Pure codecs: who may see what, and what is done
// with a received list, belong to the sharing manager and the messenger.
#pragma once

#include "sharing/FileInfo.h"
#include "sharing/FileInfoMap.h"
#include "sharing/SharedFolderInfo.h"
#include "store/MemStream.h"

#include <QString>
#include <QtGlobal>

#include <map>
#include <string>
#include <vector>

namespace SharedFileMessages
{
constexpr quint32 c_shareListCode = 5;
constexpr quint32 c_searchReplyCode = 9;
constexpr quint32 c_folderContentsCode = 37;
} // namespace SharedFileMessages

struct SearchReply
{
    QString m_user;
    quint32 m_ticket = 0;
    // Full paths with backslash separators.
    std::vector<FileInfo> m_files;
    // The trailer; a field missing on receipt reads as false or 0.
    bool m_freeSlot = false;
    quint32 m_uploadSpeed = 0;
    quint32 m_queueLength = 0;
};

struct FolderContents
{
    quint32 m_request = 0;
    // The folder as asked, backslash separators.
    QString m_folder;
    // Keyed by the folder again; a sender puts exactly one entry.
    std::map<std::string, SharedFolderInfo> m_folders;
};

// Share list body: the folders with their records, then the table. False when the message could not be
// packed (no memory).
bool BuildShareListMessage(const FileInfoMap& i_share, const AttributeTranslationTable& i_table,
                           MemStream& o_message);
// False when the folders cannot be read; a table that cannot be read leaves `o_table` empty, which is not an
// error. Outputs are written only on success.
bool ReadShareListBody(MemStream& io_body, FileInfoMap& o_share, AttributeTranslationTable& o_table);

// Search answer body: user, ticket, int32 record count and records, free-slot byte, speed, queue length and
// an empty table.
bool BuildSearchReplyMessage(const SearchReply& i_reply, MemStream& o_message);
// False when the user, the ticket, the count (above 131072, negative, or more records than the body can
// hold) or a record cannot be read; the trailer's fields are optional and what follows it is ignored.
bool ReadSearchReplyBody(MemStream& io_body, SearchReply& o_reply);

// Folder contents body: request number, folder, folder count 1, folder again, the folder's records.
bool BuildFolderContentsMessage(quint32 i_request, const QString& i_folder, const SharedFolderInfo& i_files,
                                MemStream& o_message);
bool ReadFolderContentsBody(MemStream& io_body, FolderContents& o_contents);
