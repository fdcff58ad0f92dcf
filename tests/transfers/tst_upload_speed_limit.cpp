// The shared upload speed limit and the per-piece pacing step, driven with given elapsed times: the share
// each upload gets, when the allowance is cleared, how sleeps and credits add up, and that time spent
// without a limit earns nothing once one comes into force.
#include "TestMain.h"
#include "transfers/UploadSpeedLimit.h"

#include <QtTest>

class UploadSpeedLimitTest : public QObject
{
    Q_OBJECT

private slots:
    void share_data();
    void share();
    void allowanceClearedWhenLimitReturns();
    void pacedPieceSleepsAndCredits();
    void allowancePaysBeforeSleeping();
    void fastLimitKeepsWhatASleepLeftUnpaid();
    void limitSwitchedOnMidUploadGivesNoCredit();
    void oversleptFractionsAreCredited();
    void changedShareRestartsMeasurementOnly();
};

void UploadSpeedLimitTest::share_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("active");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("perUpload");
    QTest::newRow("0 on") << 0 << true << 1 << 0 << 0;
    QTest::newRow("100 off") << 100 << false << 1 << 0 << 0;
    QTest::newRow("100 on, 3 active") << 100 << true << 3 << 100 << 33;
    QTest::newRow("2 on, 3 active") << 2 << true << 3 << 2 << 1;
    QTest::newRow("100 on, none active") << 100 << true << 0 << 100 << 100;
    QTest::newRow("-5 on") << -5 << true << 1 << 0 << 0;
}

void UploadSpeedLimitTest::share()
{
    QFETCH(int, limit);
    QFETCH(bool, enabled);
    QFETCH(int, active);
    UploadSpeedLimit l_limit;
    l_limit.Determine(limit, enabled, active);
    QTEST(l_limit.Total(), "total");
    QTEST(l_limit.PerUpload(), "perUpload");
}

void UploadSpeedLimitTest::allowanceClearedWhenLimitReturns()
{
    UploadSpeedLimit l_limit;
    l_limit.Determine(100, true, 1);
    l_limit.Credit(5000);
    l_limit.Determine(100, false, 1);
    QCOMPARE(l_limit.Allowance(), qint64(5000));
    l_limit.Determine(100, true, 1);
    QCOMPARE(l_limit.Allowance(), qint64(0));
}

void UploadSpeedLimitTest::pacedPieceSleepsAndCredits()
{
    UploadSpeedLimit l_limit;
    l_limit.Determine(1, true, 1);
    UploadLimitStep l_step(&l_limit, l_limit.PerUpload());
    UploadLimitStep::Begun l_begun = l_step.Begin();
    QCOMPARE(l_begun.limit, 1);
    QVERIFY(!l_begun.restartMeasurement);
    QCOMPARE(l_step.SleepMs(), qint64(0));
    l_step.Credit(0);
    l_step.Sent(8192);
    // A full piece at a share of 1 is paid by 8,192 ms of sleep.
    l_begun = l_step.Begin();
    QCOMPARE(l_step.SleepMs(), qint64(8192));
    // 8,192 ms at 1 KB/s earn 8,388 bytes: 196 beyond the debt go to the allowance.
    l_step.Credit(8192);
    QCOMPARE(l_step.Debt(), qint64(0));
    QCOMPARE(l_limit.Allowance(), qint64(1024 * 8192 / 1000 - 8192));
}

void UploadSpeedLimitTest::allowancePaysBeforeSleeping()
{
    UploadSpeedLimit l_limit;
    l_limit.Determine(10, true, 1);
    l_limit.Credit(5000);
    UploadLimitStep l_step(&l_limit, l_limit.PerUpload());
    l_step.Begin();
    l_step.Sent(8192);
    l_step.Begin();
    // 5,000 bytes come from the allowance; the other 3,192 are slept off at 10 bytes per millisecond.
    QCOMPARE(l_step.SleepMs(), qint64(319));
    QCOMPARE(l_limit.Allowance(), qint64(0));

    // A debt smaller than the allowance costs no sleep at all. The 319 ms slept earned 3,266 bytes: 74 beyond
    // the debt.
    l_limit.Credit(20000);
    l_step.Credit(319);
    QCOMPARE(l_step.Debt(), qint64(0));
    l_step.Sent(8192);
    l_step.Begin();
    QCOMPARE(l_step.SleepMs(), qint64(0));
    QCOMPARE(l_limit.Allowance(), qint64(20000 + 74 - 8192));
}

void UploadSpeedLimitTest::fastLimitKeepsWhatASleepLeftUnpaid()
{
    // At 5,000 KB/s a piece is worth 1.6 ms, and sleeps are whole milliseconds: what a sleep leaves unpaid
    // must stay owed, or the upload runs some 40 % over its limit.
    UploadSpeedLimit l_limit;
    l_limit.Determine(5000, true, 1);
    UploadLimitStep l_step(&l_limit, l_limit.PerUpload());
    l_step.Begin();
    qint64 l_slept = 0;
    for (int l_piece = 0; l_piece < 100; ++l_piece)
    {
        l_step.Sent(8192);
        l_step.Begin();
        const qint64 l_sleep = l_step.SleepMs();
        l_slept += l_sleep;
        l_step.Credit(l_sleep);
    }
    // 819,200 bytes at 5,120 bytes per millisecond take 160 ms; less than a millisecond may stay owed.
    QVERIFY2(l_slept >= 159 && l_slept <= 160, qPrintable(QString::number(l_slept)));
    QVERIFY(l_step.Debt() < 5120);
    QCOMPARE(l_limit.Allowance(), qint64(0));
}

void UploadSpeedLimitTest::oversleptFractionsAreCredited()
{
    // A real sleep runs a little long, and the time it took is credited. Read in whole milliseconds, the
    // 0.3 ms each sleep overran was dropped, and the upload ran well under a fast limit.
    UploadSpeedLimit l_limit;
    l_limit.Determine(5000, true, 1);
    UploadLimitStep l_step(&l_limit, l_limit.PerUpload());
    l_step.Begin();
    qint64 l_elapsedUs = 0;
    const int l_pieces = 1000;
    for (int l_piece = 0; l_piece < l_pieces; ++l_piece)
    {
        l_step.Sent(8192);
        l_step.Begin();
        const qint64 l_sleptUs = l_step.SleepMs() * 1000 + 300;
        l_elapsedUs += l_sleptUs;
        l_step.CreditMicroseconds(l_sleptUs);
    }
    // 8,192,000 bytes at 5,120 bytes per millisecond: sent over the time the sleeps really took.
    const double l_bytesPerMs = 8192.0 * l_pieces * 1000.0 / double(l_elapsedUs);
    QVERIFY2(l_bytesPerMs > 5120 * 0.98 && l_bytesPerMs < 5120 * 1.01,
             qPrintable(QString::number(l_bytesPerMs)));
}

void UploadSpeedLimitTest::limitSwitchedOnMidUploadGivesNoCredit()
{
    UploadSpeedLimit l_limit;
    UploadLimitStep l_step(&l_limit, l_limit.PerUpload());
    // Unlimited pieces pile up a debt that is never slept off.
    for (int l_piece = 0; l_piece < 10; ++l_piece)
    {
        QCOMPARE(l_step.Begin().limit, 0);
        QCOMPARE(l_step.SleepMs(), qint64(0));
        l_step.Sent(8192);
    }
    l_limit.Determine(100, true, 1);
    const UploadLimitStep::Begun l_begun = l_step.Begin();
    QVERIFY(l_begun.restartMeasurement);
    // The pacing timer starts again here, so the 60 s spent unlimited are not credited (they would be
    // 6,144,000 bytes of allowance).
    QVERIFY(l_begun.restartPacing);
    QCOMPARE(l_step.Debt(), qint64(0));
    QCOMPARE(l_step.SleepMs(), qint64(0));
    l_step.Credit(0);
    QCOMPARE(l_limit.Allowance(), qint64(0));
}

void UploadSpeedLimitTest::changedShareRestartsMeasurementOnly()
{
    UploadSpeedLimit l_limit;
    l_limit.Determine(100, true, 1);
    UploadLimitStep l_step(&l_limit, l_limit.PerUpload());
    l_step.Begin();
    l_step.Sent(8192);
    l_limit.Determine(100, true, 2);
    const UploadLimitStep::Begun l_begun = l_step.Begin();
    QCOMPARE(l_begun.limit, 50);
    QVERIFY(l_begun.restartMeasurement);
    QVERIFY(!l_begun.restartPacing);
    // Between two limits the debt stays and is paced at the new share.
    QCOMPARE(l_step.Debt(), qint64(8192));
    QCOMPARE(l_step.SleepMs(), qint64(8192 / 50));
}

QUORVANE_TEST_MAIN(UploadSpeedLimitTest)
#include "tst_upload_speed_limit.moc"
