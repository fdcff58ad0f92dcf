// What a transfer thread reports: the speed, bytes per second since its measurement started, capped to an int
// (never 0 for bytes that moved, however fast they went), and when a report is due. Neither touches the
// store.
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

// The cadence of a transfer thread's progress reports: the first piece, then at most one piece every
// c_intervalMs, and always the last. One queued report per piece would let a fast transfer pile up more
// reports than the GUI thread can handle; the values reported are the same, only fewer.
class ProgressCadence
{
public:
    static constexpr qint64 c_intervalMs = 100;

    explicit ProgressCadence(qint64 i_intervalMs = c_intervalMs) : m_intervalMs(i_intervalMs)
    {
        m_sinceReport.start();
    }

    bool Due(bool i_lastPiece)
    {
        if (!i_lastPiece && m_reported && m_sinceReport.elapsed() < m_intervalMs)
            return false;
        m_reported = true;
        m_sinceReport.restart();
        return true;
    }

private:
    qint64 m_intervalMs;
    QElapsedTimer m_sinceReport;
    bool m_reported = false;
};
