// The speed a transfer thread reports: bytes per second since its measurement started, capped to an int. It
// never reports 0 for bytes that moved, however fast they went.
#pragma once

#include <QElapsedTimer>

#include <climits>

// Counted in nanoseconds: a whole piece, or a whole small file, can move within one millisecond on loopback,
// and a speed of 0 would read as "nothing measured".
inline int MeasuredBytesPerSecond(qint64 i_moved, const QElapsedTimer& i_started)
{
    const qint64 l_ns = i_started.nsecsElapsed();
    if (i_moved <= 0 || l_ns <= 0)
        return 0;
    const double l_speed = double(i_moved) * 1e9 / double(l_ns);
    return l_speed >= double(INT_MAX) ? INT_MAX : (l_speed < 1 ? 1 : int(l_speed));
}
