#include "TestMain.h"
#include "store/Clock.h"
#include "store/GeneralFunctions.h"

class ClockTest : public QObject
{
    Q_OBJECT

private slots:
    void manualClockMovesOnlyWhenTold();
    void nestedClocksRestoreInTurn();
    void logLinesTakeTheirTimeFromTheClock();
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
}

QUORVANE_TEST_MAIN(ClockTest)
#include "tst_clock.moc"
