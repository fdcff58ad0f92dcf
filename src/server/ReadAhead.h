// A socket whose read-ahead is bounded stops taking bytes from the system once its buffer is full, and the
// toolkit takes reading up again only when a read finds that buffer short. A reader that takes exactly what
// waits, frame by frame, never does: the socket would stay silent with the peer's bytes left in the system.
#pragma once

#include <QAbstractSocket>

// Once a reader has taken what it will from the socket, a bound set again lets the socket read on whenever
// its buffer has room. The toolkit skips setting a bound the socket already has, hence the two calls.
inline void ResumeReadAhead(QAbstractSocket& io_socket)
{
    const qint64 l_bound = io_socket.readBufferSize();
    if (l_bound == 0 || io_socket.bytesAvailable() >= l_bound)
        return;
    io_socket.setReadBufferSize(l_bound + 1);
    io_socket.setReadBufferSize(l_bound);
}
