/*
 * Converts a shared-file record to and from its stream form; both directions must keep the same
 * field order, or later fields are read from the wrong bytes.
 */
#include "sharing/FileInfo.h"

#include "sharing/RecordReading.h"
#include "store/InputStream.h"
#include "store/OutputStream.h"

bool FileInfo::Write(OutputStream& io_stream) const
{
    return io_stream.Write(static_cast<quint8>(1)) && io_stream.Write(m_name) && io_stream.Write(m_size) &&
           m_attributes.Write(io_stream);
}

bool FileInfo::Read(InputStream& io_stream)
{
    quint8 l_marker = 0;
    if (!io_stream.Read(l_marker))
        return false;
    if (l_marker == 0)
        return true;
    std::string l_name;
    qint64 l_size = 0;
    AttributeMap l_attributes;
    // ReadBytes cuts the name at its first NUL, so the stored name never contains one.
    if (!RecordReading::ReadBytes(io_stream, l_name) || !io_stream.Read(l_size) ||
        !l_attributes.Read(io_stream))
        return false;
    m_name = std::move(l_name);
    m_size = l_size;
    m_attributes = std::move(l_attributes);
    return true;
}
