// The running build's number, laid out as YYYYMMDD: the main window's title shows it and the update check
// compares against it. A constant only; nothing here reads the clock or the network.
#pragma once

#include <QtGlobal>

extern const qint64 g_currentVersion;
