// One shared file as it travels to other users: a name (a bare name or a backslash path, as the message
// says), a size and its attributes. A plain value ordered by name bytes, then size; the attributes take no
// part in the order, so a set keeps the first of two records that differ only there.
#pragma once

#include "sharing/AttributeMap.h"
#include "store/Persistent.h"

#include <QtGlobal>

#include <string>

class FileInfo : public Persistent
{
public:
    // Content marker 1, the name, the 64-bit size, then the attributes.
    bool Write(OutputStream& io_stream) const override;
    // A content marker of 0 carries nothing more: the read succeeds and leaves the record as it was. Any
    // other marker is followed by the fields; the record changes only when all of them read.
    bool Read(InputStream& io_stream) override;

    // Names as unsigned bytes, a proper prefix first; then sizes as signed numbers.
    bool operator<(const FileInfo& i_other) const
    {
        const int l_order = m_name.compare(i_other.m_name);
        return l_order != 0 ? l_order < 0 : m_size < i_other.m_size;
    }
    // Every field, attributes included: what a round trip must keep.
    bool operator==(const FileInfo& i_other) const
    {
        return m_name == i_other.m_name && m_size == i_other.m_size && m_attributes == i_other.m_attributes;
    }
    bool operator!=(const FileInfo& i_other) const { return !(*this == i_other); }

    std::string m_name;
    qint64 m_size = 0;
    AttributeMap m_attributes;
};
