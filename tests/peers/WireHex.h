// Hex helpers for the peer wire tests: expected bytes are written as spaced hex, as they are read off a
// protocol table, and shown back the same way when a comparison fails.
#pragma once

#include "GrowingDevice.h"

#include <QByteArray>
#include <QString>

inline QByteArray Hex(const char* ip_spacedHex)
{
    return QByteArray::fromHex(QByteArray(ip_spacedHex).replace(' ', ""));
}

inline QString Spaced(const QByteArray& i_bytes)
{
    return QString::fromLatin1(i_bytes.toHex(' '));
}
