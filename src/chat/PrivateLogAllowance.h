// How much the private chat logs may still grow in a day: per sender, and for all senders outside the own
// user list together. Pure bookkeeping on a clock in milliseconds; it never reads the clock, touches a file
// or the store, and what one more sender costs does not depend on how many came before it.
#pragma once

#include <QHash>
#include <QString>
#include <QtGlobal>

#include <deque>

class PrivateLogAllowance
{
public:
    enum class Verdict
    {
        Write,
        // The sender has added its own daily bound.
        SenderFull,
        // Senders outside the user list have added their joint daily bound.
        StrangersFull
    };

    PrivateLogAllowance(qint64 i_senderBytes, qint64 i_strangerBytes, qint64 i_dayMs);

    // Whether a line of `i_bytes` from `i_key` may go into its log at `i_nowMs` (ms since the epoch), and
    // if so counts it. A sender's day starts with its first line; the strangers' day with the first line
    // of any stranger; a clock set back starts a new day. A line that crosses a bound is still allowed
    // whole: a log holds no cut lines. A user-list member (`i_listed`) is held only to its own bound.
    Verdict Take(const QString& i_key, bool i_listed, qint64 i_bytes, qint64 i_nowMs);
    // Whether the refusal is the first of its kind this day (of the sender, or of the strangers), so that
    // it is reported once; call right after a refusing Take.
    bool FirstRefusal() const { return m_firstRefusal; }

    // Senders with a day running (or over but not yet expired).
    int Senders() const { return int(m_days.size()); }
    qint64 StrangersWritten() const { return m_strangers.written; }
    // Records looked at to expire days that are over, since the start: one per record that goes, plus
    // one per Take.
    qint64 Visits() const { return m_visits; }

private:
    struct Day
    {
        qint64 start = 0;
        qint64 written = 0;
        bool reported = false;
    };
    bool Over(qint64 i_start, qint64 i_nowMs) const
    {
        return i_nowMs < i_start || i_nowMs - i_start >= m_dayMs;
    }
    void Expire(qint64 i_nowMs);

    qint64 m_senderBytes;
    qint64 m_strangerBytes;
    qint64 m_dayMs;
    QHash<QString, Day> m_days;
    // Each record's start, in the order the days began: the days that are over leave from the front. A
    // record whose day began again has a newer entry further back; its old one leaves unheeded.
    std::deque<std::pair<qint64, QString>> m_starts;
    Day m_strangers;
    bool m_strangersStarted = false;
    bool m_firstRefusal = false;
    qint64 m_visits = 0;
};
