// What a transfer thread reports: the speed, bytes per second since its measurement started, capped to an int
// (never 0 for bytes that moved), and when a report is due. Neither touches the
// store.
#pragma once

#include <QElapsedTimer>

#include <climits>

// The speed of `i_moved` bytes that took `i_elapsedNs`: their average, but never faster than all of them
// in one second. Pieces that arrive together from the kernel's buffers within microseconds say nothing
// about the link, and an average over less than a second would show them as hundreds of megabytes per
// second; a figure over a second or more is one the link really delivered. Never 0 for bytes that moved,
// since 0 reads as "nothing measured".
inline int BytesPerSecond(qint64 i_moved, qint64 i_elapsedNs)
{
    constexpr qint64 c_oneSecondNs = 1000000000;
    if (i_moved <= 0)
        return 0;
    const double l_speed =
        double(i_moved) * 1e9 / double(i_elapsedNs < c_oneSecondNs ? c_oneSecondNs : i_elapsedNs);
    return l_speed >= double(INT_MAX) ? INT_MAX : (l_speed < 1 ? 1 : int(l_speed));
}

inline int MeasuredBytesPerSecond(qint64 i_moved, const QElapsedTimer& i_started)
{
    return BytesPerSecond(i_moved, i_started.nsecsElapsed());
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
