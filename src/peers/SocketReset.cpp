#include "peers/SocketReset.h"

#include <QAbstractSocket>

#include <linux/sockios.h>
#include <sys/ioctl.h>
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

long long SystemUnacknowledgedBytes(const QAbstractSocket* ip_socket)
{
    const qintptr l_descriptor = ip_socket->socketDescriptor();
    int l_queued = 0;
    if (l_descriptor < 0 || ::ioctl(static_cast<int>(l_descriptor), SIOCOUTQ, &l_queued) != 0)
        return 0;
    return l_queued;
}
