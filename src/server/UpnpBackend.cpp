/*
 * Lists the machine's addresses through Qt, unfiltered, with loopback and IPv6 included.
 */
#include "server/UpnpBackend.h"

#include <QNetworkInterface>

QList<QHostAddress> MachineAddresses()
{
    return QNetworkInterface::allAddresses();
}
