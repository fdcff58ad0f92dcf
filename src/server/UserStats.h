// The records the central server sends inside its messages: a user's statistics and an IPv4 endpoint.
// They only carry values; they never touch the store or a socket, and they trust no field they read.
#pragma once

#include "store/MemStream.h"

#include <QMetaType>
#include <QString>

#include <cstdint>
#include <list>
#include <utility>

// A user's statistics as the server reports them, in wire order.
class UserStats : public Persistent
{
public:
    bool Read(InputStream& i_stream) override;
    bool Write(OutputStream& o_stream) const override;

    qint32 m_averageSpeed = 0;
    quint64 m_unused1 = 0;
    qint32 m_sharedFiles = 0;
    qint32 m_unused2 = 0;
};

// An IPv4 address (most significant byte first in dotted form) and a port, exactly as the server sent them.
struct TCPAddress
{
    quint32 m_address = 0;
    qint32 m_port = 0;

    // Address 0 or a port outside 1..65535 names nowhere: it is kept as sent, but nobody connects to it.
    bool IsConnectable() const { return m_address != 0 && m_port >= 1 && m_port <= 65535; }
};

typedef std::list<std::pair<QString, TCPAddress>> PossibleParentList;

// The wish-list period the server gives in seconds, as a timer interval in milliseconds: computed in 64
// bits, 0 for "no timed searches" (a 0 ms timer would search without pause), and clamped to the largest
// interval a timer accepts.
qint64 WishListWaitMilliseconds(quint32 i_seconds);

Q_DECLARE_METATYPE(UserStats)
Q_DECLARE_METATYPE(TCPAddress)
