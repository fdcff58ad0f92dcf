/*
 * Writes and reads one record in a single field order, so a change to either method needs its twin
 * in the other.
 */
#include "sharing/AttributeMap.h"

#include "sharing/RecordReading.h"
#include "store/InputStream.h"
#include "store/OutputStream.h"

bool AttributeMap::Write(OutputStream& io_stream) const
{
    if (!io_stream.Write(m_extension) || !io_stream.Write(static_cast<quint32>(m_attributes.size())))
        return false;
    for (const Attribute& l_attribute : m_attributes)
        if (!io_stream.Write(l_attribute.first) || !io_stream.Write(l_attribute.second))
            return false;
    return true;
}

bool AttributeMap::Read(InputStream& io_stream)
{
    std::string l_extension;
    quint32 l_count = 0;
    // Each pair takes 8 bytes, two 32-bit numbers, so a count of 3 needs 24 bytes left.
    if (!RecordReading::ReadBytes(io_stream, l_extension) || !RecordReading::ReadCount(io_stream, 8, l_count))
        return false;
    std::vector<Attribute> l_attributes;
    for (quint32 l_index = 0; l_index < l_count; ++l_index)
    {
        Attribute l_attribute;
        if (!io_stream.Read(l_attribute.first) || !io_stream.Read(l_attribute.second))
            return false;
        l_attributes.push_back(l_attribute);
    }
    // Pairs gather in locals until the last one is read, so a failure halfway leaves both members
    // untouched.
    m_extension = std::move(l_extension);
    m_attributes = std::move(l_attributes);
    return true;
}
