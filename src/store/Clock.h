// The one "now" of the process: every time text and every age the client computes reads it, so a test can
// move time instead of waiting. It never sleeps and never starts a timer; periodic work still hangs off the
// TimerManager's ticks, which tests fire directly.
#pragma once

#include <QDateTime>

#include <functional>

// The current local date and time, from the installed source (the system clock unless a test replaced it).
QDateTime Now();

using NowSource = std::function<QDateTime()>;
// Replaces the source of Now(); an empty function restores the system clock. Returns the source it replaces.
NowSource SetNowSource(NowSource i_source);

// The clock's now in milliseconds since the epoch; with the system source it reads no time zone.
qint64 NowMs();

// The instant as the local date and time, carrying the zone's offset at that instant (Qt::OffsetFromUTC, or
// Qt::UTC where it is zero) instead of the zone: its date, time and every text made from them without the
// zone are those of the same instant in local time, but reading or formatting it looks nothing up. For work
// done once per line of a burst; what keeps or shows the zone takes Now().
QDateTime LocalWithOffset(qint64 i_msecsSinceEpoch);
// Now() in that form.
QDateTime NowWithOffset();

// The local zone's offset east of UTC, in seconds, at an instant in seconds since the epoch.
using ZoneOffsetLookup = std::function<int(qint64 i_utcSecs)>;
// The system's own lookup, which reads the zone anew each time.
int SystemZoneOffset(qint64 i_utcSecs);
// Replaces the lookup of the local zone (an empty function restores the system's) and forgets the offsets
// kept; returns the lookup it replaces. For tests that stand in a zone or count lookups.
ZoneOffsetLookup SetZoneOffsetLookup(ZoneOffsetLookup i_lookup);
// The offset at the instant. One offset is kept per thread for the span it holds: the UTC hour of the
// instant, or the part of it before or after a change of offset within it (found by halving, so a change
// costs a dozen lookups once). A zone the system switches to is taken from the next span on.
int LocalOffsetSecs(qint64 i_msecsSinceEpoch);

// A clock a test holds and moves: installed for the object's lifetime, starting at a fixed local time on whole
// seconds unless given one, and restored to the previous source when it goes.
class TestClock
{
public:
    TestClock();
    explicit TestClock(const QDateTime& i_start);
    ~TestClock();
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;

    void Advance(qint64 i_msecs) { m_now = m_now.addMSecs(i_msecs); }
    void AdvanceSeconds(qint64 i_secs) { m_now = m_now.addSecs(i_secs); }
    void Set(const QDateTime& i_now) { m_now = i_now; }
    QDateTime Current() const { return m_now; }

private:
    QDateTime m_now;
    NowSource m_previous;
};
