#include "server/ServerMessageReader.h"

#include <algorithm>

template <class T> T ServerMessageReader::Fixed()
{
    T l_value = 0;
    if (m_failed)
        return 0;
    if (!m_stream.Read(l_value))
    {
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

TCPAddress ServerMessageReader::Address()
{
    TCPAddress l_address;
    l_address.m_address = U32();
    l_address.m_port = I32();
    return l_address;
}

bool ServerMessageReader::Count(qint32& o_count)
{
    o_count = I32();
    if (m_failed)
        return false;
    if (o_count > c_maximumCount)
    {
        m_failed = true;
        o_count = 0;
        return false;
    }
    return true;
}

std::list<QString> ServerMessageReader::TextList()
{
    std::list<QString> l_texts;
    qint32 l_count = 0;
    if (!Count(l_count))
        return l_texts;
    // A negative count can never be met: elements are taken until the body runs out.
    for (qint32 l_index = 0; l_count < 0 || l_index < l_count; ++l_index)
    {
        QString l_text = Text();
        if (m_failed)
            break;
        l_texts.push_back(l_text);
    }
    return l_texts;
}

std::list<qint32> ServerMessageReader::I32List()
{
    std::list<qint32> l_values;
    qint32 l_count = 0;
    if (!Count(l_count))
        return l_values;
    for (qint32 l_index = 0; l_count < 0 || l_index < l_count; ++l_index)
    {
        const qint32 l_value = I32();
        if (m_failed)
            break;
        l_values.push_back(l_value);
    }
    return l_values;
}

namespace
{
constexpr qint32 c_reservedAhead = 65536;
}

std::vector<QString> ServerMessageReader::TextVector()
{
    std::vector<QString> l_texts;
    qint32 l_count = 0;
    if (!Count(l_count))
        return l_texts;
    // The count is the sender's word: what is reserved ahead on its say is small, the rest grows as read.
    if (l_count > 0)
        l_texts.reserve(size_t(std::min(l_count, c_reservedAhead)));
    for (qint32 l_index = 0; l_count < 0 || l_index < l_count; ++l_index)
    {
        QString l_text = Text();
        if (m_failed)
            break;
        l_texts.push_back(std::move(l_text));
    }
    return l_texts;
}

std::vector<qint32> ServerMessageReader::I32Vector()
{
    std::vector<qint32> l_values;
    qint32 l_count = 0;
    if (!Count(l_count))
        return l_values;
    if (l_count > 0)
        l_values.reserve(size_t(std::min(l_count, c_reservedAhead)));
    for (qint32 l_index = 0; l_count < 0 || l_index < l_count; ++l_index)
    {
        const qint32 l_value = I32();
        if (m_failed)
            break;
        l_values.push_back(l_value);
    }
    return l_values;
}

std::set<QString> ServerMessageReader::TextSet()
{
    std::set<QString> l_texts;
    for (const QString& l_text : TextList())
        l_texts.insert(l_text);
    return l_texts;
}
