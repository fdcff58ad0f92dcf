// The extension and numbered audio attributes of one shared file, as every share list, search answer and
// folder listing carries them. A plain value: copied, compared and written; its Read never allocates for
// more pairs than the stream still holds.
#pragma once

#include "store/Persistent.h"

#include <QtGlobal>

#include <string>
#include <utility>
#include <vector>

class AttributeMap : public Persistent
{
public:
    enum Code : qint32
    {
        c_bitrate = 0,    // kbit/s
        c_duration = 1,   // seconds; received, never sent by this client
        c_bitrateMode = 2 // 1 variable, 0 constant
    };
    using Attribute = std::pair<qint32, qint32>;

    // The extension, a 32-bit count and the pairs in list order.
    bool Write(OutputStream& io_stream) const override;
    // Fails on an extension over 131072 bytes or a count above 131072 or below 0, and on a count whose
    // pairs cannot fit in what is left of the stream, before anything is allocated for them; the record is
    // changed only by a read that succeeds.
    bool Read(InputStream& io_stream) override;

    // "mp3" for a file recognised as MP3 by its name, else empty.
    std::string m_extension;
    // In the order added; a code may repeat.
    std::vector<Attribute> m_attributes;

    bool operator==(const AttributeMap& i_other) const
    {
        return m_extension == i_other.m_extension && m_attributes == i_other.m_attributes;
    }
    bool operator!=(const AttributeMap& i_other) const { return !(*this == i_other); }
};
