// A held list view: while rows come it neither lays itself out nor paints, left idle it costs the event
// loop nothing (its own delayed-layout timer is not kept firing), and once shown or let go it is laid out
// with every row.
#include "TestMain.h"
#include "ui/ListLayoutHold.h"

#include <QScrollBar>
#include <QTreeWidget>

#include <memory>

namespace
{
// Counts what reaches the view: installed after the hold, it sees each event before the hold does.
class EventCounter : public QObject
{
public:
    bool eventFilter(QObject*, QEvent* ip_event) override
    {
        if (ip_event->type() == QEvent::Timer)
            ++timers;
        return false;
    }
    int timers = 0;
};

// Turns of the event loop with nothing new to do.
void IdleTurns(int i_turns)
{
    for (int l_turn = 0; l_turn < i_turns; ++l_turn)
        QCoreApplication::processEvents();
}

constexpr int c_idleTurns = 2000;
} // namespace

class ListLayoutHoldTest : public QObject
{
    Q_OBJECT

private slots:
    void idleHeldListCostsNoTimers_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("shownMeanwhile");
        QTest::newRow("rows added while held") << 300 << false;
        QTest::newRow("rows added, shown, more added") << 300 << true;
        QTest::newRow("one row") << 1 << false;
    }

    void idleHeldListCostsNoTimers()
    {
        QFETCH(int, rows);
        QFETCH(bool, shownMeanwhile);
        QTreeWidget l_list;
        l_list.resize(200, 150);
        l_list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&l_list));
        IdleTurns(10);
        QCOMPARE(l_list.verticalScrollBar()->maximum(), 0);

        auto lp_hold = std::make_unique<ListLayoutHold>(&l_list);
        EventCounter l_counter;
        l_list.installEventFilter(&l_counter);
        const auto l_addRows = [&](int i_count)
        {
            for (int l_row = 0; l_row < i_count; ++l_row)
                new QTreeWidgetItem(&l_list, {QStringLiteral("row %1").arg(l_list.topLevelItemCount())});
        };
        l_addRows(rows);
        if (shownMeanwhile)
        {
            lp_hold->ShowNow();
            QVERIFY(l_list.verticalScrollBar()->maximum() > 0);
            // The scroll bar that came with the rows shown takes its place in the window first.
            IdleTurns(10);
            l_counter.timers = 0;
            l_addRows(rows);
        }
        const int l_maximumBefore = l_list.verticalScrollBar()->maximum();

        IdleTurns(c_idleTurns);
        // Unheld, a change costs the view a timer or two; held and idle, its layout timer must not keep
        // coming back every turn.
        QVERIFY2(l_counter.timers <= 10, QByteArray::number(l_counter.timers));
        // Still held: the rows added are not laid out, so the scroll range is what it was.
        QCOMPARE(l_list.verticalScrollBar()->maximum(), l_maximumBefore);

        // Let go, the view lays out every row once the loop turns, and goes quiet again.
        lp_hold.reset();
        IdleTurns(10);
        if (rows > 1)
            QVERIFY(l_list.verticalScrollBar()->maximum() > l_maximumBefore);
        QVERIFY(l_list.visualItemRect(l_list.topLevelItem(l_list.topLevelItemCount() - 1)).isValid());
        l_counter.timers = 0;
        IdleTurns(c_idleTurns);
        QVERIFY2(l_counter.timers <= 10, QByteArray::number(l_counter.timers));
        l_list.removeEventFilter(&l_counter);
    }
};

QUORVANE_TEST_MAIN(ListLayoutHoldTest)
#include "tst_list_layout_hold.moc"
