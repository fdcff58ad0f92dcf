// A port for a test's listener that nobody listens on right now. It is picked below the range the system
// hands out to outgoing connections: a port from that range, closed again after the pick, could become the
// local port of another test's connection before the listener binds it, and the listen would fail.
#pragma once

#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>

// The lowest port the system may give an outgoing connection (its default where that cannot be read).
inline quint16 FirstOutgoingPort()
{
    QFile l_range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    bool l_ok = false;
    int l_first = 0;
    if (l_range.open(QIODevice::ReadOnly))
        l_first = QString::fromLatin1(l_range.readAll()).split(QLatin1Char('\t')).value(0).trimmed().toInt(&l_ok);
    return l_ok && l_first > 2048 && l_first <= 65535 ? static_cast<quint16>(l_first) : 32768;
}

inline quint16 FreePort()
{
    // Tests running in parallel pick at random, so two rarely try the same port; each probe binds the way the
    // program's listeners do, on every address.
    const quint16 l_below = FirstOutgoingPort();
    for (int l_try = 0; l_try < 200; ++l_try)
    {
        const auto l_port = static_cast<quint16>(QRandomGenerator::global()->bounded(1024, int(l_below)));
        QTcpServer l_probe;
        if (l_probe.listen(QHostAddress::AnyIPv4, l_port))
            return l_port;
    }
    QTcpServer l_probe;
    l_probe.listen(QHostAddress::LocalHost, 0);
    return l_probe.serverPort();
}
