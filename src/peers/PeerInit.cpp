/*
 * Encodes and decodes the two init message bodies; the builders write the fields in the order the
 * decoder reads them, and the leading direction byte selects the form.
 */
#include "peers/PeerInit.h"

bool IsPeerConnectionType(const QString& i_type)
{
    // Exact and case-sensitive: "p" or an empty type fails.
    return i_type == QLatin1String("P") || i_type == QLatin1String("F") || i_type == QLatin1String("D");
}

MemStream BuildDirectInit(const QString& i_user, const QString& i_type)
{
    MemStream l_message;
    l_message.Write(static_cast<quint8>(1));
    l_message.Write(i_user);
    l_message.Write(i_type);
    l_message.Write(static_cast<quint32>(0));
    return l_message;
}

MemStream BuildIndirectInit(quint32 i_token)
{
    MemStream l_message;
    l_message.Write(static_cast<quint8>(0));
    l_message.Write(i_token);
    return l_message;
}

PeerInitResult DecodePeerInit(InputStream& io_body, PeerInit& o_init)
{
    // Filled locally, so a message cut midway leaves `o_init` untouched.
    PeerInit l_init;
    if (!io_body.Read(l_init.m_direction))
        return PeerInitResult::MissingDirection;
    if (!l_init.IsDirect())
    {
        if (!io_body.Read(l_init.m_token))
            return PeerInitResult::MissingToken;
        o_init = l_init;
        return PeerInitResult::Ok;
    }
    // Has to be present, but its value is not checked.
    quint32 l_reserved = 0;
    if (!io_body.Read(l_init.m_user) || !io_body.Read(l_init.m_type) || !io_body.Read(l_reserved))
        return PeerInitResult::MissingDirectField;
    // Copied before the type is judged, so a type such as "X" still reaches the caller alongside
    // UnknownType.
    o_init = l_init;
    return IsPeerConnectionType(l_init.m_type) ? PeerInitResult::Ok : PeerInitResult::UnknownType;
}
