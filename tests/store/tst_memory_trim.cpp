// Trims asked for while work is under way wait for the event loop to be idle, and however many were asked
// for before then, one runs; a request after it schedules the next.
#include "TestMain.h"

#include "store/MemoryTrim.h"

class TestMemoryTrim : public QObject
{
    Q_OBJECT

private slots:
    void requestsBeforeIdleFoldIntoOne_data()
    {
        QTest::addColumn<int>("requests");

        QTest::newRow("one") << 1;
        QTest::newRow("two") << 2;
        QTest::newRow("a burst") << 50;
    }
    void requestsBeforeIdleFoldIntoOne()
    {
        QFETCH(int, requests);
        QCoreApplication::processEvents();
        const int l_before = MemoryTrimsRun();

        for (int l_i = 0; l_i < requests; ++l_i)
            RequestMemoryTrim();
        QCOMPARE(MemoryTrimsRun(), l_before);
        QVERIFY(MemoryTrimPending());

        QCoreApplication::processEvents();
        QCOMPARE(MemoryTrimsRun(), l_before + 1);
        QVERIFY(!MemoryTrimPending());

        RequestMemoryTrim();
        QVERIFY(MemoryTrimPending());
        QCoreApplication::processEvents();
        QCOMPARE(MemoryTrimsRun(), l_before + 2);
    }
};

QUORVANE_TEST_MAIN(TestMemoryTrim)
#include "tst_memory_trim.moc"
