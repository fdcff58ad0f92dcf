/*
 * Turns the receive stream into typed fields behind a failure flag that, once set, makes the later
 * reads return empty values without touching the stream. Fixed-width numbers share one template.
 * Counted sequences share SequenceSlice, which Sequence runs as a single unlimited call and the
 * two public slice methods run piecemeal with a cursor the caller keeps. The stream itself holds
 * the position between slices, so nothing else may be read from it until the cursor is done.
 */
#include "server/ServerMessageReader.h"
#include "store/Limits.h"

#include <algorithm>
#include <limits>
#include <type_traits>

template <class T> T ServerMessageReader::Fixed()
{
    T l_value = 0;
    if (m_failed)
        return 0;
    if (!m_stream.Read(l_value))
    {
        // Whatever a failed read left in l_value is dropped: callers get a plain 0 and must ask
        // Failed() to tell it from a real 0.
        m_failed = true;
        return 0;
    }
    return l_value;
}

quint8 ServerMessageReader::U8()
{
    return Fixed<quint8>();
}

quint16 ServerMessageReader::U16()
{
    return Fixed<quint16>();
}

qint32 ServerMessageReader::I32()
{
    return Fixed<qint32>();
}

quint32 ServerMessageReader::U32()
{
    return Fixed<quint32>();
}

QString ServerMessageReader::Text()
{
    QString l_text;
    if (m_failed)
        return l_text;
    if (!m_stream.Read(l_text))
    {
        m_failed = true;
        return QString();
    }
    return l_text;
}

UserStats ServerMessageReader::Stats()
{
    UserStats l_stats;
    if (!m_failed && !l_stats.Read(m_stream))
        m_failed = true;
    return l_stats;
}

// The address comes before the port. If the body ends between them, the result has a real address
// and port 0, so check Failed() before using it.
TCPAddress ServerMessageReader::Address()
{
    TCPAddress l_address;
    l_address.m_address = U32();
    l_address.m_port = I32();
    return l_address;
}

// Only the upper limit is tested, so -1 passes and returns true; callers must treat a negative
// count as "read until failure".
bool ServerMessageReader::Count(qint32& o_count)
{
    o_count = I32();
    if (m_failed)
        return false;
    if (o_count > qint32(Limits::streamReadLength))
    {
        m_failed = true;
        o_count = 0;
        return false;
    }
    return true;
}

namespace
{
constexpr qint32 c_reservedAhead = 65536;
}

// With a count of 5 and i_most 2, three calls read 2, 2 and 1 elements and return true, true,
// false. i_most must be at least 1, since 0 would return true without ever advancing.
template <typename Container, typename Element>
bool ServerMessageReader::SequenceSlice(Container& io_values, SequenceCursor& io_cursor, size_t i_most,
                                        Element (ServerMessageReader::*ip_readOne)())
{
    if (io_cursor.done)
        return false;
    if (!io_cursor.begun)
    {
        io_cursor.begun = true;
        if (!Count(io_cursor.count))
        {
            io_cursor.done = true;
            return false;
        }
        // The count is the sender's word: what is reserved ahead on its say is small, the rest grows as read.
        if constexpr (std::is_same_v<Container, std::vector<Element>>)
            if (io_cursor.count > 0)
                io_values.reserve(io_values.size() + size_t(std::min(io_cursor.count, c_reservedAhead)));
    }
    // A negative count can never be met: elements are taken until the body runs out.
    for (size_t l_read = 0; io_cursor.count < 0 || io_cursor.index < io_cursor.count; ++l_read)
    {
        // Tested before the read, so a full slice leaves the next element in the stream for the
        // next call.
        if (l_read == i_most)
            return true;
        Element l_value = (this->*ip_readOne)();
        if (m_failed)
            break;
        io_values.push_back(std::move(l_value));
        ++io_cursor.index;
    }
    io_cursor.done = true;
    return false;
}

template <typename Container, typename Element>
Container ServerMessageReader::Sequence(Element (ServerMessageReader::*ip_readOne)())
{
    Container l_values;
    SequenceCursor l_cursor;
    // The result can be ignored: with no practical limit per call, the sequence is over when this
    // returns.
    SequenceSlice(l_values, l_cursor, std::numeric_limits<size_t>::max(), ip_readOne);
    return l_values;
}

bool ServerMessageReader::TextVectorSlice(std::vector<QString>& io_values, SequenceCursor& io_cursor,
                                          size_t i_most)
{
    return SequenceSlice(io_values, io_cursor, i_most, &ServerMessageReader::Text);
}

bool ServerMessageReader::I32VectorSlice(std::vector<qint32>& io_values, SequenceCursor& io_cursor,
                                         size_t i_most)
{
    return SequenceSlice(io_values, io_cursor, i_most, &ServerMessageReader::I32);
}

std::list<QString> ServerMessageReader::TextList()
{
    return Sequence<std::list<QString>>(&ServerMessageReader::Text);
}

std::list<qint32> ServerMessageReader::I32List()
{
    return Sequence<std::list<qint32>>(&ServerMessageReader::I32);
}

std::vector<QString> ServerMessageReader::TextVector()
{
    return Sequence<std::vector<QString>>(&ServerMessageReader::Text);
}

std::vector<qint32> ServerMessageReader::I32Vector()
{
    return Sequence<std::vector<qint32>>(&ServerMessageReader::I32);
}

std::set<QString> ServerMessageReader::TextSet()
{
    std::set<QString> l_texts;
    for (const QString& l_text : TextList())
        l_texts.insert(l_text);
    return l_texts;
}
