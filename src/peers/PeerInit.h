// The init message that opens every peer connection, in both directions: the direct form (our name and the
// connection type) and the indirect form (the token of a request the server relayed). Pure encode and
// decode; which connection the message opens, and what then happens to it, is the messenger's business.
#pragma once

#include "store/MemStream.h"

#include <QString>
#include <QtGlobal>

struct PeerInit
{
    // The direction byte as received: 0 indirect, any other value direct.
    quint8 m_direction = 0;
    // Direct: the sender's user name and the connection type.
    QString m_user;
    QString m_type;
    // Indirect: the token of the relayed request.
    quint32 m_token = 0;

    bool IsDirect() const { return m_direction != 0; }
};

enum class PeerInitResult
{
    Ok,
    UnknownType,        // a whole direct message whose type is not "P", "F" or "D"; the fields are filled
    MissingDirection,   // not even the direction byte
    MissingDirectField, // the user, the type or the reserved field of a direct message is cut or too long
    MissingToken        // the token of an indirect message is cut
};

// The connection types a peer may open: messages, one file transfer, the distributed search network.
bool IsPeerConnectionType(const QString& i_type);

// Direction 1, the user name (UTF-8, cut at its first NUL), the type, the reserved 4-byte field 0.
MemStream BuildDirectInit(const QString& i_user, const QString& i_type);
// Direction 0, the token.
MemStream BuildIndirectInit(quint32 i_token);

// Reads one init message from the body of a connection's first frame. `o_init` is written only for Ok and
// UnknownType (whose type the caller logs before refusing the connection); bytes after the fields are
// ignored.
PeerInitResult DecodePeerInit(InputStream& io_body, PeerInit& o_init);
