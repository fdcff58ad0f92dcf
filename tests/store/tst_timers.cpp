/*
 * Checks that a TimerManager publishes itself through the global timerManager pointer while it
 * lives, keeps three repeating timers running and gives each its own signal. Ticks are forced
 * through the Fire calls, so no test waits out a real interval. Each test builds its manager as a
 * local, which keeps one test's connections and pointer from reaching the next.
 */
#include "TestMain.h"
#include "store/TimerManager.h"

#include <QSignalSpy>

class TimersTest : public QObject
{
    Q_OBJECT

private slots:
    void startsThreeRepeatingTimers();
    void firedTicksReachTheirOwnSignalOnly_data();
    void firedTicksReachTheirOwnSignalOnly();
    void subscribersRunInConnectionOrder();
    void noTickAtConstruction();
    void pointerClearedOnDestruction();
};

void TimersTest::startsThreeRepeatingTimers()
{
    TimerManager l_timers;
    QCOMPARE(timerManager, &l_timers);
    // Paired by index with l_intervals, in milliseconds: entry 1 is the five-minute timer and
    // 300000.
    const QTimer* l_all[] = {&l_timers.HalfMinuteTimer(), &l_timers.FiveMinuteTimer(), &l_timers.HourTimer()};
    const int l_intervals[] = {30000, 300000, 3600000};
    for (int l_i = 0; l_i < 3; ++l_i)
    {
        QVERIFY(l_all[l_i]->isActive());
        QVERIFY(!l_all[l_i]->isSingleShot());
        QCOMPARE(l_all[l_i]->interval(), l_intervals[l_i]);
    }
}

void TimersTest::firedTicksReachTheirOwnSignalOnly_data()
{
    QTest::addColumn<int>("which");
    QTest::newRow("30 seconds") << 0;
    QTest::newRow("5 minutes") << 1;
    QTest::newRow("1 hour") << 2;
}

void TimersTest::firedTicksReachTheirOwnSignalOnly()
{
    QFETCH(int, which);
    TimerManager l_timers;
    QSignalSpy l_half(&l_timers, &TimerManager::everyHalfMinute);
    QSignalSpy l_five(&l_timers, &TimerManager::everyFiveMinutes);
    QSignalSpy l_hour(&l_timers, &TimerManager::everyHour);
    // Two firings show that the signal repeats; with which at 1 the counts must be 0, 2, 0.
    for (int l_n = 0; l_n < 2; ++l_n)
    {
        if (which == 0)
            l_timers.Fire30Seconds();
        else if (which == 1)
            l_timers.Fire5Minutes();
        else
            l_timers.FireHour();
    }
    QCOMPARE(l_half.count(), which == 0 ? 2 : 0);
    QCOMPARE(l_five.count(), which == 1 ? 2 : 0);
    QCOMPARE(l_hour.count(), which == 2 ? 2 : 0);
}

void TimersTest::subscribersRunInConnectionOrder()
{
    TimerManager l_timers;
    QStringList l_order;
    // The lambdas write to a local by reference, which holds because the connections end with
    // l_timers, destroyed after l_order.
    connect(&l_timers, &TimerManager::everyFiveMinutes, this, [&] { l_order << "keep-alive"; });
    connect(&l_timers, &TimerManager::everyFiveMinutes, this, [&] { l_order << "queue check"; });
    connect(&l_timers, &TimerManager::everyFiveMinutes, this, [&] { l_order << "save"; });
    l_timers.Fire5Minutes();
    QCOMPARE(l_order, QStringList({"keep-alive", "queue check", "save"}));
}

void TimersTest::noTickAtConstruction()
{
    TimerManager l_timers;
    QSignalSpy l_half(&l_timers, &TimerManager::everyHalfMinute);
    // Runs the event loop, so a tick queued by the constructor would be delivered and counted.
    QTest::qWait(50);
    QCOMPARE(l_half.count(), 0);
    // Leaves a slow machine ten of the thirty seconds; a stopped timer reports -1 and fails too.
    QVERIFY(l_timers.HalfMinuteTimer().remainingTime() > 20000);
}

void TimersTest::pointerClearedOnDestruction()
{
    {
        // The inner block ends the manager's life before the pointer is read again.
        TimerManager l_timers;
        QCOMPARE(timerManager, &l_timers);
    }
    QCOMPARE(timerManager, nullptr);
}

QUORVANE_TEST_MAIN(TimersTest)
#include "tst_timers.moc"
