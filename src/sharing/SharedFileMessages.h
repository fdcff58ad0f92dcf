// The bodies of the three messages that describe shared files to another client: the share list (code 5),
// the answer to a search (code 9) and the contents of one folder (code 37). Building writes the body and
// packs it behind the code; reading takes an unpacked body. Pure codecs: who may see what, and what is done
// with a received list, belong to the sharing manager and the messenger.
#pragma once

#include "sharing/CompressedBody.h"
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
// What a received share list may hold before it is built. A share of a million files, or of three, still
// opens; ten million records packed into a few megabytes would otherwise cost gigabytes.
constexpr quint64 c_maxShareListRecords = 3000000;
// Names, extensions, folder paths and attribute pairs together.
constexpr quint64 c_maxShareListBytes = 160ull * 1024 * 1024;
} // namespace SharedFileMessages

struct ShareListBudget
{
    quint64 m_records = SharedFileMessages::c_maxShareListRecords;
    quint64 m_bytes = SharedFileMessages::c_maxShareListBytes;
};

enum class ShareListResult
{
    Read,
    Unreadable, // the folders cannot be read, or the body is no sound zlib stream
    OverBudget  // sound, but it holds more than the budget allows; nothing was built
};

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
bool ReadShareListBody(InputStream& io_body, FileInfoMap& o_share, AttributeTranslationTable& o_table);
// A packed share list (the bytes after the code) read straight from the unpacking stream: one pass checks
// the stream and counts what it holds without keeping it, and only a list within the budget is built by a
// second pass, so neither the unpacked body nor an oversized list is ever held. `o_inflate` tells whether
// the zlib stream itself failed (and how); outputs are written only when the result is Read.
ShareListResult UnpackShareList(const char* ip_packed, size_t i_length, FileInfoMap& o_share,
                                AttributeTranslationTable& o_table, InflateResult& o_inflate,
                                const ShareListBudget& i_budget = ShareListBudget());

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
