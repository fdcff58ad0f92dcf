#include "store/Clock.h"

#include <utility>

namespace
{

NowSource& Source()
{
    static NowSource s_source;
    return s_source;
}

} // namespace

QDateTime Now()
{
    const NowSource& l_source = Source();
    return l_source ? l_source() : QDateTime::currentDateTime();
}

NowSource SetNowSource(NowSource i_source)
{
    return std::exchange(Source(), std::move(i_source));
}

// A fixed start, far from any change of daylight saving time, so that a test reads the same times on any day
// it runs; only the clock's default (tested against the system's) ever reads the real time.
TestClock::TestClock() : TestClock(QDateTime(QDate(2024, 1, 15), QTime(12, 0, 0))) {}

TestClock::TestClock(const QDateTime& i_start) : m_now(i_start)
{
    m_previous = SetNowSource([this] { return m_now; });
}

TestClock::~TestClock()
{
    SetNowSource(std::move(m_previous));
}
