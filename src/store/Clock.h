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
