// A loopback port for a test's listener, found by letting the system pick one and closing it again. Another
// process may take it in between; tests that cannot afford that bind port 0 themselves.
#pragma once

#include <QTcpServer>

// A port nobody listens on right now.
inline quint16 FreePort()
{
    QTcpServer l_probe;
    l_probe.listen(QHostAddress::LocalHost, 0);
    return l_probe.serverPort();
}
