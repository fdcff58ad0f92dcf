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

TestClock::TestClock() : TestClock(QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch())) {}

TestClock::TestClock(const QDateTime& i_start) : m_now(i_start)
{
    m_previous = SetNowSource([this] { return m_now; });
}

TestClock::~TestClock()
{
    SetNowSource(std::move(m_previous));
}
