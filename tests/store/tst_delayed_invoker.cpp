#include "TestMain.h"
#include "store/DelayedInvoker.h"

#include <QPointer>
#include <QTimer>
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

// Fires the invoker's running timers as the event loop does once they are due, then lets the deferred
// deletions happen: the test decides when time has passed, never the machine.
void FireDue(DelayedInvoker* ip_invoker)
{
    const auto l_timers = ip_invoker->findChildren<QTimer*>();
    for (QTimer* lp_timer : l_timers)
        if (lp_timer->isActive())
        {
            lp_timer->stop(); // a single-shot timer is stopped when it fires
            QVERIFY(QMetaObject::invokeMethod(lp_timer, "timeout", Qt::DirectConnection));
        }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void DelayedInvokerTest::burstCoalescesIntoOneCallAtTheFirstTime()
{
    Target l_tab;
    mp_invoker->Invoke(&l_tab, "1Sort()", 1000);
    const auto l_timers = mp_invoker->findChildren<QTimer*>();
    QCOMPARE(l_timers.size(), 1);
    QVERIFY(l_timers.first()->isActive());
    QCOMPARE(l_timers.first()->interval(), 1000);
    const int l_timerId = l_timers.first()->timerId();
    mp_invoker->Invoke(&l_tab, "1Sort()", 1000);
    mp_invoker->Invoke(&l_tab, "1Sort()", 5000);
    QVERIFY(mp_invoker->IsPending(&l_tab, "1Sort()"));
    // A later request must not push the call back: the one timer runs on as the first request started it
    // (a restarted timer gets a new id).
    QCOMPARE(mp_invoker->findChildren<QTimer*>().size(), 1);
    QCOMPARE(l_timers.first()->timerId(), l_timerId);
    QCOMPARE(l_timers.first()->interval(), 1000);
    QCOMPARE(l_tab.sorts, 0);

    FireDue(mp_invoker);
    QCOMPARE(l_tab.sorts, 1);
    QCOMPARE(mp_invoker->PendingCount(), 0);
    QCOMPARE(mp_invoker->findChildren<QTimer*>().size(), 0);
    FireDue(mp_invoker);
    QCOMPARE(l_tab.sorts, 1);
}

void DelayedInvokerTest::distinctPairsEachGetACall()
{
    Target l_a, l_b;
    mp_invoker->Invoke(&l_a, "1Sort()", 20);
    mp_invoker->Invoke(&l_a, "1Other()", 20);
    mp_invoker->Invoke(&l_b, "1Sort()", 20);
    QCOMPARE(mp_invoker->PendingCount(), 3);
    FireDue(mp_invoker);
    FireDue(mp_invoker);
    QCOMPARE(l_a.sorts, 1);
    QCOMPARE(l_a.others, 1);
    QCOMPARE(l_b.sorts, 1);
}

void DelayedInvokerTest::newRequestAfterTheCallArrangesAnother()
{
    Target l_tab;
    mp_invoker->Invoke(&l_tab, "1Sort()", 10);
    FireDue(mp_invoker);
    QCOMPARE(l_tab.sorts, 1);
    QVERIFY(!mp_invoker->IsPending(&l_tab, "1Sort()"));
    mp_invoker->Invoke(&l_tab, "1Sort()", 10);
    QVERIFY(mp_invoker->IsPending(&l_tab, "1Sort()"));
    FireDue(mp_invoker);
    QCOMPARE(l_tab.sorts, 2);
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
    for (int l_round = 1; l_round <= 3; ++l_round)
    {
        FireDue(mp_invoker);
        QCOMPARE(l_tab.sorts, l_round);
    }
    QCOMPARE(mp_invoker->PendingCount(), 0);
    FireDue(mp_invoker);
    QCOMPARE(l_tab.sorts, 3);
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
    FireDue(mp_invoker);
    QCOMPARE(l_survivor.sorts, 1);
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
    FireDue(mp_invoker);
    QCOMPARE(lp_second->sorts, 1);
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
    const auto l_timers = mp_invoker->findChildren<QTimer*>();
    QCOMPARE(l_timers.size(), 1);
    QPointer<QTimer> l_timer(l_timers.first());
    delete mp_invoker;
    mp_invoker = new DelayedInvoker;
    // The pending timer went with the invoker, so nothing is left to fire.
    QVERIFY(l_timer.isNull());
    QCOMPARE(l_tab.sorts, 0);
    // The destroyed invoker no longer watches the target either.
    mp_invoker->Invoke(&l_tab, "1Sort()", 10);
    FireDue(mp_invoker);
    QCOMPARE(l_tab.sorts, 1);
}

QUORVANE_TEST_MAIN(DelayedInvokerTest)
#include "tst_delayed_invoker.moc"
