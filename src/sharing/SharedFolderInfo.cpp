/*
 * Writes and reads one folder's records, leaving each record's own layout to FileInfo. Read
 * collects into a local set that replaces m_files last.
 */
#include "sharing/SharedFolderInfo.h"

#include "sharing/RecordReading.h"
#include "store/InputStream.h"
#include "store/OutputStream.h"

#include <algorithm>

bool SharedFolderInfo::Write(OutputStream& io_stream) const
{
    if (!io_stream.Write(static_cast<quint32>(m_files.size())))
        return false;
    for (const FileInfo& l_file : m_files)
        if (!l_file.Write(io_stream))
            return false;
    return io_stream.Write(static_cast<quint32>(0));
}

bool SharedFolderInfo::Read(InputStream& io_stream)
{
    quint32 l_count = 0;
    // Every record takes at least its marker byte.
    if (!RecordReading::ReadCount(io_stream, 1, l_count))
        return false;
    std::set<FileInfo> l_files;
    // Kept across the loop because a repeating record relies on the previous contents; for the
    // same reason the insert copies it and must not move it.
    FileInfo l_working;
    for (quint32 l_index = 0; l_index < l_count; ++l_index)
    {
        if (!l_working.Read(io_stream))
            return false;
        l_files.insert(l_working);
    }
    quint32 l_trailer = 0;
    if (!io_stream.Read(l_trailer))
        return false;
    m_files = std::move(l_files);
    return true;
}

// Passing both ends makes sets of different sizes unequal instead of reading past the shorter one.
bool SharedFolderInfo::operator==(const SharedFolderInfo& i_other) const
{
    return std::equal(m_files.begin(), m_files.end(), i_other.m_files.begin(), i_other.m_files.end());
}
