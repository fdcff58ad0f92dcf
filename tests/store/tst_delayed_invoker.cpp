#include "TestMain.h"
#include "store/DelayedInvoker.h"

#include <QElapsedTimer>
#include <new>

namespace
{
// Stands in for a result tab: counts how often each slot ran.
class Target : public QObject
{
    Q_OBJECT

public:
    int sorts = 0;
    int others = 0;
    std::function<void()> onSort;

public slots:
    void Sort()
    {
        ++sorts;
        if (onSort)
            onSort();
    }
    void Other() { ++others; }
};
} // namespace

class DelayedInvokerTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void burstCoalescesIntoOneCallAtTheFirstTime();
    void distinctPairsEachGetACall();
    void newRequestAfterTheCallArrangesAnother();
    void slotMayReArmItself();
    void destroyedTargetIsDroppedAndNeverCalled();
    void newObjectAtSameAddressInheritsNothing();
    void unknownSlotArrangesNothing();
    void destroyingTheInvokerCancelsEverything();

private:
    DelayedInvoker* mp_invoker = nullptr;
};

void DelayedInvokerTest::init()
{
    mp_invoker = new DelayedInvoker;
    QCOMPARE(delayedInvoker, mp_invoker);
}

void DelayedInvokerTest::cleanup()
{
    delete mp_invoker;
    mp_invoker = nullptr;
    QCOMPARE(delayedInvoker, nullptr);
}

void DelayedInvokerTest::burstCoalescesIntoOneCallAtTheFirstTime()
{
    Target l_tab;
    // One clock started before the first request bounds the call from below, one started after it bounds
    // what is left of the wait from above; neither depends on how busy the machine is.
    QElapsedTimer l_sinceBefore, l_sinceAfter;
    qint64 l_calledAt = -1;
    l_tab.onSort = [&] { l_calledAt = l_sinceBefore.elapsed(); };
    l_sinceBefore.start();
    mp_invoker->Invoke(&l_tab, "1Sort()", 1000);
    l_sinceAfter.start();
    QTest::qWait(100);
    mp_invoker->Invoke(&l_tab, "1Sort()", 1000);
    mp_invoker->Invoke(&l_tab, "1Sort()", 1000);
    QVERIFY(mp_invoker->IsPending(&l_tab, "1Sort()"));
    const auto l_timers = mp_invoker->findChildren<QTimer*>();
    QCOMPARE(l_timers.size(), 1);
    // A later request must not push the call back: the one timer still counts from the first request
    // (allowing for the slack of a coarse timer; a restarted timer would show about 1000).
    const qint64 l_waited = l_sinceAfter.elapsed();
    QVERIFY2(l_timers.first()->remainingTime() <= 1000 - l_waited + 60,
             qPrintable(QString::number(l_waited)));

    QTRY_COMPARE(l_tab.sorts, 1);
    QVERIFY2(l_calledAt >= 940, qPrintable(QString::number(l_calledAt)));
    QTest::qWait(100);
    QCOMPARE(l_tab.sorts, 1);
    QCOMPARE(mp_invoker->PendingCount(), 0);
}

void DelayedInvokerTest::distinctPairsEachGetACall()
{
    Target l_a, l_b;
    mp_invoker->Invoke(&l_a, "1Sort()", 20);
    mp_invoker->Invoke(&l_a, "1Other()", 20);
    mp_invoker->Invoke(&l_b, "1Sort()", 20);
    QCOMPARE(mp_invoker->PendingCount(), 3);
    QTRY_COMPARE(l_a.sorts + l_a.others + l_b.sorts, 3);
    QTest::qWait(50);
    QCOMPARE(l_a.sorts, 1);
    QCOMPARE(l_a.others, 1);
    QCOMPARE(l_b.sorts, 1);
}

void DelayedInvokerTest::newRequestAfterTheCallArrangesAnother()
{
    Target l_tab;
    mp_invoker->Invoke(&l_tab, "1Sort()", 10);
    QTRY_COMPARE(l_tab.sorts, 1);
    QVERIFY(!mp_invoker->IsPending(&l_tab, "1Sort()"));
    mp_invoker->Invoke(&l_tab, "1Sort()", 10);
    QTRY_COMPARE(l_tab.sorts, 2);
}

void DelayedInvokerTest::slotMayReArmItself()
{
    Target l_tab;
    l_tab.onSort = [&]
    {
        if (l_tab.sorts < 3)
            mp_invoker->Invoke(&l_tab, "1Sort()", 10);
    };
    mp_invoker->Invoke(&l_tab, "1Sort()", 10);
    QTRY_COMPARE(l_tab.sorts, 3);
    QTest::qWait(50);
    QCOMPARE(l_tab.sorts, 3);
    QCOMPARE(mp_invoker->PendingCount(), 0);
}

void DelayedInvokerTest::destroyedTargetIsDroppedAndNeverCalled()
{
    Target* lp_tab = new Target;
    Target l_survivor;
    mp_invoker->Invoke(lp_tab, "1Sort()", 20);
    mp_invoker->Invoke(lp_tab, "1Other()", 20);
    mp_invoker->Invoke(&l_survivor, "1Sort()", 20);
    delete lp_tab;
    // The one call still pending is the survivor's: both of the dead target's calls are gone.
    QCOMPARE(mp_invoker->PendingCount(), 1);
    QVERIFY(mp_invoker->IsPending(&l_survivor, "1Sort()"));
    QTRY_COMPARE(l_survivor.sorts, 1);
    QTest::qWait(50);
    QCOMPARE(mp_invoker->findChildren<QTimer*>().size(), 0);
}

void DelayedInvokerTest::newObjectAtSameAddressInheritsNothing()
{
    // Rebuild an object in the very storage of a destroyed one, as the allocator may do at any time.
    alignas(Target) unsigned char l_storage[sizeof(Target)];
    Target* lp_first = new (l_storage) Target;
    mp_invoker->Invoke(lp_first, "1Sort()", 30);
    lp_first->~Target();

    Target* lp_second = new (l_storage) Target;
    QCOMPARE(static_cast<void*>(lp_second), static_cast<void*>(lp_first));
    mp_invoker->Invoke(lp_second, "1Sort()", 30);
    QVERIFY(mp_invoker->IsPending(lp_second, "1Sort()"));
    QTRY_COMPARE(lp_second->sorts, 1);
    lp_second->~Target();
}

void DelayedInvokerTest::unknownSlotArrangesNothing()
{
    Target l_tab;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("No such slot"));
    mp_invoker->Invoke(&l_tab, "1NoSuchSlot()", 10);
    QCOMPARE(mp_invoker->PendingCount(), 0);
    QCOMPARE(mp_invoker->findChildren<QTimer*>().size(), 0);
}

void DelayedInvokerTest::destroyingTheInvokerCancelsEverything()
{
    Target l_tab;
    mp_invoker->Invoke(&l_tab, "1Sort()", 10);
    delete mp_invoker;
    mp_invoker = new DelayedInvoker;
    QTest::qWait(60);
    QCOMPARE(l_tab.sorts, 0);
    // The destroyed invoker no longer watches the target either.
    mp_invoker->Invoke(&l_tab, "1Sort()", 10);
    QTRY_COMPARE(l_tab.sorts, 1);
}

QUORVANE_TEST_MAIN(DelayedInvokerTest)
#include "tst_delayed_invoker.moc"
