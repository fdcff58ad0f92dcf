#include "store/Clock.h"
#include "store/NowText.h"

#include <atomic>
#include <ctime>
#include <utility>

namespace
{

NowSource& Source()
{
    static NowSource s_source;
    return s_source;
}

} // namespace

int SystemZoneOffset(qint64 i_utcSecs)
{
    // Read again each time, as the toolkit does, so a zone the system switches to is seen; this runs a few
    // times per hour of time, not per conversion.
    ::tzset();
    const time_t l_time = time_t(i_utcSecs);
    struct tm l_local;
    if (!::localtime_r(&l_time, &l_local))
        return 0;
    return int(l_local.tm_gmtoff);
}

namespace
{

ZoneOffsetLookup& Lookup()
{
    static ZoneOffsetLookup s_lookup;
    return s_lookup;
}

// Bumped when the lookup is replaced, so every thread's kept offset is dropped.
std::atomic<quint64> g_zoneGeneration{1};

int LookUp(qint64 i_utcSecs)
{
    const ZoneOffsetLookup& l_lookup = Lookup();
    return l_lookup ? l_lookup(i_utcSecs) : SystemZoneOffset(i_utcSecs);
}

struct OffsetSpan
{
    quint64 generation = 0;
    qint64 fromMs = 0;
    qint64 untilMs = 0;
    int offset = 0;
};

constexpr qint64 c_hourMs = 3600 * 1000;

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

qint64 NowMs()
{
    const NowSource& l_source = Source();
    return l_source ? l_source().toMSecsSinceEpoch() : QDateTime::currentMSecsSinceEpoch();
}

ZoneOffsetLookup SetZoneOffsetLookup(ZoneOffsetLookup i_lookup)
{
    ++g_zoneGeneration;
    return std::exchange(Lookup(), std::move(i_lookup));
}

int LocalOffsetSecs(qint64 i_msecsSinceEpoch)
{
    thread_local OffsetSpan t_span;
    const quint64 l_generation = g_zoneGeneration.load(std::memory_order_relaxed);
    if (t_span.generation == l_generation && i_msecsSinceEpoch >= t_span.fromMs &&
        i_msecsSinceEpoch < t_span.untilMs)
        return t_span.offset;
    // The UTC hour of the instant, rounded down for instants before the epoch too. Zones change their
    // offset on whole seconds, at most once within an hour, but not always on the hour (half-hour zones).
    qint64 l_fromMs = i_msecsSinceEpoch - ((i_msecsSinceEpoch % c_hourMs) + c_hourMs) % c_hourMs;
    qint64 l_untilMs = l_fromMs + c_hourMs;
    const qint64 l_firstSecs = l_fromMs / 1000;
    const qint64 l_lastSecs = l_untilMs / 1000 - 1;
    const int l_before = LookUp(l_firstSecs);
    int l_offset = l_before;
    const int l_after = LookUp(l_lastSecs);
    if (l_after != l_before)
    {
        // The first second of the new offset: `l_low` always has the old one, `l_high` the new one.
        qint64 l_low = l_firstSecs;
        qint64 l_high = l_lastSecs;
        while (l_high - l_low > 1)
        {
            const qint64 l_middle = l_low + (l_high - l_low) / 2;
            if (LookUp(l_middle) == l_before)
                l_low = l_middle;
            else
                l_high = l_middle;
        }
        const qint64 l_changeMs = l_high * 1000;
        if (i_msecsSinceEpoch < l_changeMs)
            l_untilMs = l_changeMs;
        else
        {
            l_fromMs = l_changeMs;
            l_offset = l_after;
        }
    }
    t_span = OffsetSpan{l_generation, l_fromMs, l_untilMs, l_offset};
    return l_offset;
}

QDateTime LocalWithOffset(qint64 i_msecsSinceEpoch)
{
    const int l_offset = LocalOffsetSecs(i_msecsSinceEpoch);
    return l_offset == 0 ? QDateTime::fromMSecsSinceEpoch(i_msecsSinceEpoch, Qt::UTC)
                         : QDateTime::fromMSecsSinceEpoch(i_msecsSinceEpoch, Qt::OffsetFromUTC, l_offset);
}

QDateTime NowWithOffset()
{
    return LocalWithOffset(NowMs());
}

namespace
{
struct KeptText
{
    quint64 generation = 0;
    qint64 second = 0;
    QString text;
    quint64 made = 0;
};
thread_local KeptText t_kept;
} // namespace

QString NowTextDate()
{
    const qint64 l_ms = NowMs();
    const qint64 l_second = l_ms >= 0 ? l_ms / 1000 : (l_ms - 999) / 1000;
    const quint64 l_generation = g_zoneGeneration.load(std::memory_order_relaxed);
    if (t_kept.made > 0 && t_kept.generation == l_generation && t_kept.second == l_second)
        return t_kept.text;
    const QDateTime l_local = LocalWithOffset(l_ms);
    // The toolkit's text of a local time puts the time between the day and the year of the date's text; the
    // same text made from the offset form would name the offset too.
    const QString l_date = l_local.date().toString(Qt::TextDate);
    const qsizetype l_year = l_date.lastIndexOf(QLatin1Char(' '));
    t_kept.text = l_date.left(l_year) + QLatin1Char(' ') + l_local.time().toString(Qt::TextDate) + l_date.mid(l_year);
    t_kept.generation = l_generation;
    t_kept.second = l_second;
    ++t_kept.made;
    return t_kept.text;
}

quint64 NowTextsMade()
{
    return t_kept.made;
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
