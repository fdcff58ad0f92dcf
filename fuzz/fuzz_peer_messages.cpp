// Runs the field parsers of every handled peer message over arbitrary bodies, the compressed ones both on
// the raw bytes (mostly not zlib) and on the bytes packed first (a valid stream of arbitrary content).
// Whatever the bytes: each parser returns true or false, fills its output only on success, never allocates
// by an unbounded count, and the capped unpack never lets a body past its cap.
//
// Input: byte 0 picks the parser; the rest is the body after the code.
#include "PeerWire.h"
#include "peers/PeerMessages.h"
#include "sharing/CompressedBody.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{

void Require(bool i_condition, const char* ip_what)
{
    if (!i_condition)
    {
        std::fprintf(stderr, "peer message invariant broken: %s\n", ip_what);
        std::abort();
    }
}

MemStream Stream(const QByteArray& i_bytes)
{
    MemStream l_stream;
    l_stream.WriteBuffer(i_bytes.constData(), static_cast<unsigned long>(i_bytes.size()));
    return l_stream;
}

void Compressed(const QByteArray& i_packed)
{
    {
        MemStream l_message = Stream(i_packed);
        FileInfoMap l_share{{"sentinel", {}}};
        AttributeTranslationTable l_table;
        if (!ParseSharedFileList(l_message, l_share, l_table))
            Require(l_share.size() == 1 && l_share.count("sentinel"),
                    "a refused share list changed the output");
        else
        {
            // What was accepted writes and reads back the same.
            MemStream l_again;
            Require(BuildShareListMessage(l_share, l_table, l_again),
                    "an accepted share list cannot be built");
            quint32 l_code = 0;
            l_again.Read(l_code);
            FileInfoMap l_back;
            AttributeTranslationTable l_backTable;
            Require(ParseSharedFileList(l_again, l_back, l_backTable) && l_back == l_share &&
                        l_backTable == l_table,
                    "a share list does not survive a round trip");
        }
    }
    {
        MemStream l_message = Stream(i_packed);
        SearchReply l_reply;
        l_reply.m_ticket = 0xfeedu;
        if (!ParseSearchReply(l_message, l_reply))
            Require(l_reply.m_ticket == 0xfeedu && l_reply.m_files.empty(),
                    "a refused answer changed the output");
    }
    {
        MemStream l_message = Stream(i_packed);
        FolderContents l_contents;
        ParseSharedFilesInFolder(l_message, l_contents);
    }
    MemStream l_body;
    const InflateResult l_result = InflateCapped(i_packed.constData(), size_t(i_packed.size()), l_body, 4096);
    if (l_result == InflateResult::Ok)
        Require(l_body.GetPendingReadLength() <= 4096, "a body past its cap was accepted");
}

template <class T, class F> void Plain(const QByteArray& i_bytes, F i_parse)
{
    MemStream l_body = Stream(i_bytes);
    T l_value{};
    i_parse(l_body, l_value);
    Require(l_body.GetPendingReadLength() <= size_t(i_bytes.size()), "a parser grew the body");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    if (i_size == 0)
        return 0;
    const QByteArray l_bytes(reinterpret_cast<const char*>(ip_data + 1), static_cast<int>(i_size - 1));
    switch (ip_data[0] % 11)
    {
    case 0:
        Compressed(l_bytes);
        break;
    case 1:
        Compressed(PeerWire::Compress(l_bytes));
        break;
    case 2:
        Plain<FolderContentsRequest>(l_bytes, ParseGetSharedFilesInFolder);
        break;
    case 3:
        Plain<TransferRequest>(l_bytes, ParseTransferRequest);
        break;
    case 4:
        Plain<TransferResponse>(l_bytes, ParseTransferResponse);
        break;
    case 5:
        Plain<QString>(l_bytes, ParseTextFile);
        break;
    case 6:
        Plain<std::string>(l_bytes, ParsePathFile);
        break;
    case 7:
        Plain<PlaceInLine>(l_bytes, ParseUploadPlaceInLine);
        break;
    case 8:
        Plain<UploadDenied>(l_bytes, ParseUploadDenied);
        break;
    case 9:
        Plain<QueueDownloadOffer>(l_bytes, ParseQueueDownload);
        break;
    default:
    {
        MemStream l_message = Stream(l_bytes);
        quint32 l_code = 0;
        if (ReadMessageCode(l_message, l_code))
            Require(!MessageCodeToString(static_cast<int>(l_code)).isEmpty(), "a code without a name");
    }
    }
    return 0;
}
