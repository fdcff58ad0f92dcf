#include "peers/SocketReset.h"

#include <QAbstractSocket>

#include <sys/socket.h>

void ResetConnection(QAbstractSocket* ip_socket)
{
    const qintptr l_descriptor = ip_socket->socketDescriptor();
    if (l_descriptor >= 0)
    {
        // A zero linger time makes closing send a reset instead of waiting for the buffer to drain.
        const linger l_linger{1, 0};
        ::setsockopt(static_cast<int>(l_descriptor), SOL_SOCKET, SO_LINGER, &l_linger, sizeof l_linger);
    }
    ip_socket->abort();
}
