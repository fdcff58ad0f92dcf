// Reads arbitrary bytes as shared-file records and share-list containers. Whatever the bytes: a read
// returns true or false, fills its record only on success, never allocates for more elements than the
// bytes can hold, and whatever it accepts writes and reads back equal.
//
// Input: byte 0 picks the record; the rest is the stream.
#include "sharing/FileInfoMap.h"
#include "sharing/SharedFolderInfo.h"
#include "store/MemStream.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
void Require(bool i_condition, const char* ip_what)
{
    if (!i_condition)
    {
        std::fprintf(stderr, "record invariant broken: %s\n", ip_what);
        std::abort();
    }
}

template <class T> void ReadAndRewrite(MemStream& io_stream, const T& i_sentinel)
{
    T l_value = i_sentinel;
    if (!io_stream.Read(l_value))
        return;
    MemStream l_again;
    Require(l_again.Write(l_value), "an accepted record cannot be written");
    T l_back = i_sentinel;
    Require(l_again.Read(l_back), "an accepted record does not read back");
    Require(l_back == l_value, "an accepted record reads back different");
    Require(l_again.GetPendingReadLength() == 0, "an accepted record reads back short");
}

template <class T> void RefusalKeeps(MemStream& io_stream, const T& i_sentinel)
{
    T l_value = i_sentinel;
    if (!l_value.Read(io_stream))
        Require(l_value == i_sentinel, "a refused read changed the record");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    if (i_size == 0)
        return 0;
    MemStream l_stream;
    l_stream.WriteBuffer(ip_data + 1, i_size - 1);
    FileInfo l_file;
    l_file.m_name = "sentinel";
    l_file.m_size = 7;
    switch (ip_data[0] % 6)
    {
    case 0:
        ReadAndRewrite<FileInfo>(l_stream, l_file);
        break;
    case 1:
        RefusalKeeps<FileInfo>(l_stream, l_file);
        break;
    case 2:
    {
        SharedFolderInfo l_folder;
        l_folder.m_files = {l_file};
        RefusalKeeps<SharedFolderInfo>(l_stream, l_folder);
        break;
    }
    case 3:
        ReadAndRewrite<SharedFolderInfo>(l_stream, SharedFolderInfo());
        break;
    case 4:
        ReadAndRewrite<FileInfoMap>(l_stream, FileInfoMap());
        break;
    default:
        ReadAndRewrite<AttributeTranslationTable>(l_stream, AttributeTranslationTable());
        break;
    }
    return 0;
}
