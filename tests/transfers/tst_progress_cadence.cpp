// The cadence of a transfer thread's progress reports: the first piece and the last are always reported,
// the pieces between only once the interval has passed since the last report.
#include "TestMain.h"
#include "transfers/TransferSpeed.h"

#include <QtTest>

class ProgressCadenceTest : public QObject
{
    Q_OBJECT

private slots:
    void firstAndLastAlways_data()
    {
        QTest::addColumn<qint64>("intervalMs");
        QTest::addColumn<QList<bool>>("lastPiece");
        QTest::addColumn<QList<bool>>("reported");
        // An hour never passes within the test: only the first and the last piece are due.
        QTest::newRow("many pieces") << qint64(3600000) << QList<bool>({false, false, false, false, true})
                                     << QList<bool>({true, false, false, false, true});
        QTest::newRow("one piece") << qint64(3600000) << QList<bool>({true}) << QList<bool>({true});
        QTest::newRow("no interval") << qint64(0) << QList<bool>({false, false, true})
                                     << QList<bool>({true, true, true});
    }
    void firstAndLastAlways()
    {
        QFETCH(qint64, intervalMs);
        QFETCH(QList<bool>, lastPiece);
        ProgressCadence l_cadence(intervalMs);
        QList<bool> l_reported;
        for (bool l_last : lastPiece)
            l_reported << l_cadence.Due(l_last);
        QTEST(l_reported, "reported");
    }
};

QUORVANE_TEST_MAIN(ProgressCadenceTest)
#include "tst_progress_cadence.moc"
