#include "TestMain.h"
#include "store/Clock.h"
#include "store/GeneralFunctions.h"
#include "store/NowText.h"

#include <QFileInfo>
#include <QLocale>

#include <ctime>

class ClockTest : public QObject
{
    Q_OBJECT

private slots:
    void manualClockMovesOnlyWhenTold();
    void nestedClocksRestoreInTurn();
    void logLinesTakeTheirTimeFromTheClock();
    void offsetsAreLookedUpPerSpan_data();
    void offsetsAreLookedUpPerSpan();
    void localTextsMatchTheZone_data();
    void localTextsMatchTheZone();
    void offsetFormsFollowTheClock();
    void timeTextsMatchTheToolkits_data();
    void timeTextsMatchTheToolkits();
};

void ClockTest::manualClockMovesOnlyWhenTold()
{
    const QDateTime l_start(QDate(2020, 3, 1), QTime(12, 0, 0));
    TestClock l_clock(l_start);
    QCOMPARE(Now(), l_start);
    QCOMPARE(Now(), l_start);
    l_clock.Advance(1500);
    QCOMPARE(Now(), l_start.addMSecs(1500));
    l_clock.AdvanceSeconds(-3600);
    QCOMPARE(Now(), l_start.addMSecs(1500 - 3600 * 1000));
}

void ClockTest::nestedClocksRestoreInTurn()
{
    const QDateTime l_outerStart(QDate(2021, 1, 1), QTime(0, 0, 0));
    {
        TestClock l_outer(l_outerStart);
        {
            TestClock l_inner(QDateTime(QDate(1999, 1, 1), QTime(0, 0, 0)));
            QCOMPARE(Now().date().year(), 1999);
        }
        QCOMPARE(Now(), l_outerStart);
    }
    // Back on the system clock, the one place a test reads it: between two readings of it taken around the
    // call, however long the machine takes in between.
    const QDateTime l_before = QDateTime::currentDateTime();
    const QDateTime l_now = Now();
    const QDateTime l_after = QDateTime::currentDateTime();
    QVERIFY2(l_before <= l_now && l_now <= l_after, qPrintable(l_now.toString(Qt::ISODateWithMs)));
}

void ClockTest::logLinesTakeTheirTimeFromTheClock()
{
    const QDateTime l_when(QDate(2019, 7, 4), QTime(8, 30, 5));
    TestClock l_clock(l_when);
    QVERIFY(FormatLogLine(1, QStringLiteral("x")).startsWith("[" + l_when.toString(Qt::TextDate) + "]"));
    // Lines logged now share the clock's now text: a burst within one second makes none of its own, and the
    // next second makes one, which the next line shows.
    const quint64 l_made = NowTextsMade();
    for (int l_line = 0; l_line < 100; ++l_line)
        QCOMPARE(FormatLogLine(2, QStringLiteral("y")), "[" + l_when.toString(Qt::TextDate) + "]    y");
    l_clock.Set(l_when.addSecs(1));
    QVERIFY(FormatLogLine(1, QStringLiteral("z")).startsWith("[" + l_when.addSecs(1).toString(Qt::TextDate) + "]"));
    QCOMPARE(NowTextsMade() - l_made, quint64(1));
}

namespace
{

// A zone of the test's own: `i_before` seconds east of UTC until `i_changeSecs`, `i_after` from then on,
// counting every lookup.
struct FakeZone
{
    int before = 0;
    int after = 0;
    qint64 changeSecs = 0;
    int lookups = 0;

    ZoneOffsetLookup Lookup()
    {
        return [this](qint64 i_utcSecs)
        {
            ++lookups;
            return i_utcSecs < changeSecs ? before : after;
        };
    }
};

// Restores the system zone lookup and the TZ variable as they were.
struct ZoneGuard
{
    QByteArray tz = qgetenv("TZ");
    bool hadTz = qEnvironmentVariableIsSet("TZ");
    ZoneOffsetLookup previous;
    ~ZoneGuard()
    {
        if (hadTz)
            qputenv("TZ", tz);
        else
            qunsetenv("TZ");
        ::tzset();
        SetZoneOffsetLookup(std::move(previous));
    }
};

} // namespace

void ClockTest::offsetsAreLookedUpPerSpan_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("after");
    // Where the change falls, from the start of the walked UTC hour, in seconds; -1 for none.
    QTest::addColumn<int>("changeAt");
    QTest::addColumn<int>("mostLookups");

    // A steady hour: two lookups, however many instants.
    QTest::newRow("steady") << 3600 << 3600 << -1 << 2;
    // A change inside the hour (a half-hour zone's daylight saving): found by halving on each side of it.
    QTest::newRow("change at half past") << -12600 << -9000 << 1800 << 28;
    QTest::newRow("change one second in") << 37800 << 39600 << 1 << 28;
    QTest::newRow("change in the last second") << 7200 << 3600 << 3599 << 28;
}

void ClockTest::offsetsAreLookedUpPerSpan()
{
    QFETCH(int, before);
    QFETCH(int, after);
    QFETCH(int, changeAt);
    QFETCH(int, mostLookups);
    const qint64 l_hourSecs = qint64(1711846800); // a whole UTC hour
    FakeZone l_zone{before, after, changeAt < 0 ? l_hourSecs + 7200 : l_hourSecs + changeAt};
    ZoneGuard l_guard;
    l_guard.previous = SetZoneOffsetLookup(l_zone.Lookup());

    // A thousand lines in the hour, in order, as a burst brings them.
    const int l_instants = 1000;
    for (int l_i = 0; l_i < l_instants; ++l_i)
    {
        const qint64 l_ms = l_hourSecs * 1000 + qint64(l_i) * 3600 * 1000 / l_instants + 999;
        const int l_expected = l_ms / 1000 < l_zone.changeSecs ? before : after;
        QCOMPARE(LocalOffsetSecs(l_ms), l_expected);
        QCOMPARE(LocalWithOffset(l_ms).offsetFromUtc(), l_expected);
        QCOMPARE(LocalWithOffset(l_ms).toMSecsSinceEpoch(), l_ms);
    }
    QVERIFY2(l_zone.lookups <= mostLookups, qPrintable(QString::number(l_zone.lookups)));
    // Both sides of the change, to the second.
    if (changeAt > 0)
    {
        QCOMPARE(LocalOffsetSecs((l_zone.changeSecs - 1) * 1000 + 999), before);
        QCOMPARE(LocalOffsetSecs(l_zone.changeSecs * 1000), after);
    }
}

void ClockTest::localTextsMatchTheZone_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::newRow("UTC") << QByteArray("UTC");
    QTest::newRow("Berlin") << QByteArray("Europe/Berlin");
    QTest::newRow("St Johns, half-hour offset") << QByteArray("America/St_Johns");
    QTest::newRow("Lord Howe, half-hour change") << QByteArray("Australia/Lord_Howe");
    QTest::newRow("Kolkata") << QByteArray("Asia/Kolkata");
    QTest::newRow("Santiago, southern") << QByteArray("America/Santiago");
}

// The texts a chat line and its log take keep what the toolkit's local time gives, through every change of
// daylight saving time of a year.
void ClockTest::localTextsMatchTheZone()
{
    QFETCH(QByteArray, zone);
    if (!QFileInfo::exists(QStringLiteral("/usr/share/zoneinfo/") + QString::fromLatin1(zone)))
        QSKIP("the zone is not installed");
    ZoneGuard l_guard;
    qputenv("TZ", zone);
    ::tzset();
    l_guard.previous = SetZoneOffsetLookup({});
    const QString l_pattern = QStringLiteral("yyyy-MM-dd MMM d h:mm:ss ap");
    const auto l_check = [&](qint64 i_ms)
    {
        const QDateTime l_local = QDateTime::fromMSecsSinceEpoch(i_ms);
        const QDateTime l_ours = LocalWithOffset(i_ms);
        if (l_ours.toString(l_pattern) != l_local.toString(l_pattern) ||
            QLocale::c().toString(l_ours, l_pattern) != QLocale::c().toString(l_local, l_pattern))
        {
            qWarning() << i_ms << l_ours << l_local;
            return false;
        }
        return l_ours.toMSecsSinceEpoch() == i_ms;
    };
    const qint64 l_start = QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    const qint64 l_end = QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    const qint64 l_step = (3 * 3600 + 17 * 60 + 13) * 1000 + 7;
    int l_changes = 0;
    for (qint64 l_ms = l_start; l_ms < l_end; l_ms += l_step)
    {
        QVERIFY(l_check(l_ms));
        // Where the offset changed since the last instant, every 13 seconds across the change.
        if (QDateTime::fromMSecsSinceEpoch(l_ms).offsetFromUtc() !=
            QDateTime::fromMSecsSinceEpoch(l_ms + l_step).offsetFromUtc())
        {
            ++l_changes;
            for (qint64 l_fine = l_ms; l_fine <= l_ms + l_step; l_fine += 13001)
                QVERIFY(l_check(l_fine));
        }
    }
    if (zone != "UTC" && zone != "Asia/Kolkata")
        QCOMPARE(l_changes, 2);
}

// The forms that cost no zone lookup read the one clock a test moves.
void ClockTest::offsetFormsFollowTheClock()
{
    TestClock l_clock(QDateTime(QDate(2023, 6, 30), QTime(23, 59, 58)));
    for (int l_i = 0; l_i < 3; ++l_i)
    {
        QCOMPARE(NowMs(), Now().toMSecsSinceEpoch());
        QCOMPARE(NowWithOffset(), Now());
        QCOMPARE(NowWithOffset().toString(QStringLiteral("MMM d h:mm:ss ap")),
                 Now().toString(QStringLiteral("MMM d h:mm:ss ap")));
        l_clock.Advance(1500);
    }
}

void ClockTest::timeTextsMatchTheToolkits_data()
{
    localTextsMatchTheZone_data();
}

// The kept text of now reads as the toolkit's text of the local time, through the year's changes of daylight
// saving time, on days and hours of one and two digits.
void ClockTest::timeTextsMatchTheToolkits()
{
    QFETCH(QByteArray, zone);
    if (!QFileInfo::exists(QStringLiteral("/usr/share/zoneinfo/") + QString::fromLatin1(zone)))
        QSKIP("the zone is not installed");
    ZoneGuard l_guard;
    qputenv("TZ", zone);
    ::tzset();
    l_guard.previous = SetZoneOffsetLookup({});
    const qint64 l_start = QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    const qint64 l_end = QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    TestClock l_clock(QDateTime::fromMSecsSinceEpoch(l_start));
    for (qint64 l_ms = l_start; l_ms < l_end; l_ms += (5 * 3600 + 7 * 60 + 11) * 1000 + 3)
    {
        l_clock.Set(QDateTime::fromMSecsSinceEpoch(l_ms));
        QCOMPARE(NowTextDate(), QDateTime::fromMSecsSinceEpoch(l_ms).toString(Qt::TextDate));
    }
}

QUORVANE_TEST_MAIN(ClockTest)
#include "tst_clock.moc"
