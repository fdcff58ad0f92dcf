#include "TestMain.h"
#include "store/Data.h"
#include "store/GeneralFunctions.h"
#include "store/TurnScheduler.h"

#include <QTimer>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace
{
// The scheduler's time, held by the test and moved by hand while installed.
class FakeTurnTime
{
public:
    FakeTurnTime() { m_previous = TurnScheduler::Instance().SetTimeSource([this] { return m_nowMs; }); }
    ~FakeTurnTime() { TurnScheduler::Instance().SetTimeSource(std::move(m_previous)); }
    FakeTurnTime(const FakeTurnTime&) = delete;
    FakeTurnTime& operator=(const FakeTurnTime&) = delete;
    void Advance(qint64 i_ms) { m_nowMs += i_ms; }

private:
    qint64 m_nowMs = 1000;
    TurnScheduler::TimeSource m_previous;
};

// A step that spends the whole turn's budget on the scheduler's clock, as a big job does, and counts its
// steps.
TurnScheduler::Step BudgetEater(FakeTurnTime& io_time, int& io_steps, int i_stepsWanted)
{
    return [&io_time, &io_steps, i_stepsWanted](const QDeadlineTimer&)
    {
        io_time.Advance(TurnScheduler::TurnBudgetMs);
        return ++io_steps < i_stepsWanted;
    };
}

// Keeps the lines logged while installed.
class LogLines : public LogSink
{
public:
    LogLines() : mp_previous(SetLogSink(this)) {}
    ~LogLines() override { SetLogSink(mp_previous); }
    void Log(const QString&, int, const QString& i_message, const ItemPtr&) override { lines << i_message; }
    QStringList lines;

private:
    LogSink* mp_previous;
};

TurnScheduler::Step Counter(int& io_steps, int i_stepsWanted)
{
    return [&io_steps, i_stepsWanted](const QDeadlineTimer&) { return ++io_steps < i_stepsWanted; };
}
} // namespace

class TurnSchedulerTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void tasksShareOneBudgetRoundRobin();
    void tasksKeepingToTheirDeadlinesAllStepInOneTurn_data();
    void tasksKeepingToTheirDeadlinesAllStepInOneTurn();
    void manyTasksEachHaveTheLeastPart();
    void finishedTaskIsNeverSteppedAgain();
    void cancelledTaskIsNeverStepped_data();
    void cancelledTaskIsNeverStepped();
    void taskStartedInAStepWaitsForTheNextTurn();
    void firstStepComesFromTheEventLoop();
    void stepMayDestroyItsOwnHandle();
    void runToEndFinishesOnlyThatTask_data();
    void runToEndFinishesOnlyThatTask();
    void turnsLeaveRoomForTheLoopsOwnWork();
    void budgetIsSpentOnTheSchedulersClock_data();
    void budgetIsSpentOnTheSchedulersClock();
    void throwingStepEndsOnlyItsOwnTask_data();
    void throwingStepEndsOnlyItsOwnTask();
    void observerIsToldOfEveryStep();
};

void TurnSchedulerTest::cleanup()
{
    QVERIFY(TurnScheduler::Instance().RunUntilIdle(1000));
}

void TurnSchedulerTest::tasksShareOneBudgetRoundRobin()
{
    // Three jobs that would each spend a full budget: one turn steps only the first, and the next turns go
    // on with the ones it did not reach, so no turn spends three budgets and none is starved.
    TurnScheduler& l_scheduler = TurnScheduler::Instance();
    FakeTurnTime l_time;
    int l_a = 0, l_b = 0, l_c = 0;
    SlicedTask l_ta = l_scheduler.Start(BudgetEater(l_time, l_a, 3));
    SlicedTask l_tb = l_scheduler.Start(BudgetEater(l_time, l_b, 3));
    SlicedTask l_tc = l_scheduler.Start(BudgetEater(l_time, l_c, 3));
    QCOMPARE(l_scheduler.ActiveCount(), 3);

    l_scheduler.RunOneTurn();
    QCOMPARE((QList<int>{l_a, l_b, l_c}), (QList<int>{1, 0, 0}));
    l_scheduler.RunOneTurn();
    QCOMPARE((QList<int>{l_a, l_b, l_c}), (QList<int>{1, 1, 0}));
    l_scheduler.RunOneTurn();
    QCOMPARE((QList<int>{l_a, l_b, l_c}), (QList<int>{1, 1, 1}));
    l_scheduler.RunOneTurn();
    QCOMPARE((QList<int>{l_a, l_b, l_c}), (QList<int>{2, 1, 1}));

    // Cheap steps all run in one turn, each once.
    int l_x = 0, l_y = 0;
    l_ta.Cancel();
    l_tb.Cancel();
    l_tc.Cancel();
    SlicedTask l_tx = l_scheduler.Start(Counter(l_x, 5));
    SlicedTask l_ty = l_scheduler.Start(Counter(l_y, 5));
    l_scheduler.RunOneTurn();
    QCOMPARE(l_x, 1);
    QCOMPARE(l_y, 1);
    QVERIFY(l_tx.IsActive());
}

void TurnSchedulerTest::tasksKeepingToTheirDeadlinesAllStepInOneTurn_data()
{
    QTest::addColumn<int>("tasks");
    QTest::newRow("two") << 2;
    QTest::newRow("three") << 3;
    QTest::newRow("eight") << 8;
}

void TurnSchedulerTest::tasksKeepingToTheirDeadlinesAllStepInOneTurn()
{
    // Big jobs that each work until the deadline they are handed, as every step does: one turn steps every
    // one of them within the one budget, so the last (a line from the server waiting to be read) is not
    // left for a later turn by the jobs ahead of it.
    QFETCH(int, tasks);
    TurnScheduler& l_scheduler = TurnScheduler::Instance();
    FakeTurnTime l_time;
    l_scheduler.ResetLongestTurn();
    std::vector<int> l_steps(size_t(tasks), 0);
    std::vector<SlicedTask> l_tasks;
    for (int l_index = 0; l_index < tasks; ++l_index)
        l_tasks.push_back(l_scheduler.Start(
            [&, l_index](const QDeadlineTimer& i_deadline)
            {
                ++l_steps[size_t(l_index)];
                l_time.Advance(std::max<qint64>(1, i_deadline.remainingTime()));
                return true;
            }));
    l_scheduler.RunOneTurn();
    QCOMPARE(l_steps, std::vector<int>(size_t(tasks), 1));
    QVERIFY(l_scheduler.LongestTurnMs() <= TurnScheduler::TurnBudgetMs);
    for (SlicedTask& l_task : l_tasks)
        l_task.Cancel();
}

void TurnSchedulerTest::manyTasksEachHaveTheLeastPart()
{
    // A thousand tasks share a turn: an even part of the budget would be nothing, and each would do one
    // unit a turn. Each step is handed the least part instead while the budget lasts, and the turns go on
    // round-robin until every task has had its step.
    TurnScheduler& l_scheduler = TurnScheduler::Instance();
    FakeTurnTime l_time;
    constexpr int c_tasks = 1000;
    std::vector<qint64> l_handed;
    std::vector<SlicedTask> l_tasks;
    for (int l_index = 0; l_index < c_tasks; ++l_index)
        l_tasks.push_back(l_scheduler.Start(
            [&](const QDeadlineTimer& i_deadline)
            {
                l_handed.push_back(i_deadline.remainingTime());
                // The deadline reads the real clock, which a loaded machine moves meanwhile: each step takes
                // at least the least part of the test's time, as a step handed that part would.
                l_time.Advance(std::max<qint64>(TurnScheduler::LeastStepMs, i_deadline.remainingTime()));
                return false;
            }));
    l_scheduler.RunOneTurn();
    QVERIFY(!l_handed.empty());
    const size_t l_firstTurn = l_handed.size();
    QVERIFY2(l_firstTurn <= size_t(TurnScheduler::TurnBudgetMs / TurnScheduler::LeastStepMs),
             qPrintable(QString::number(l_firstTurn)));
    // Every step but a last one cut short by the budget's end had the least part at least (a deadline made
    // now may read a millisecond less).
    for (size_t l_step = 0; l_step + 1 < l_firstTurn; ++l_step)
        QVERIFY2(l_handed[l_step] >= TurnScheduler::LeastStepMs - 1, qPrintable(QString::number(l_handed[l_step])));
    QVERIFY(l_scheduler.RunUntilIdle(c_tasks));
    QCOMPARE(l_handed.size(), size_t(c_tasks));
}

void TurnSchedulerTest::finishedTaskIsNeverSteppedAgain()
{
    TurnScheduler& l_scheduler = TurnScheduler::Instance();
    int l_steps = 0;
    SlicedTask l_task = l_scheduler.Start(Counter(l_steps, 3));
    QVERIFY(l_scheduler.RunUntilIdle(100));
    QCOMPARE(l_steps, 3);
    QVERIFY(!l_task.IsActive());
    l_scheduler.RunOneTurn();
    QCOMPARE(l_steps, 3);
    l_task.Cancel(); // harmless once finished
    QCOMPARE(l_scheduler.ActiveCount(), 0);
}

void TurnSchedulerTest::cancelledTaskIsNeverStepped_data()
{
    QTest::addColumn<int>("when");
    QTest::newRow("before its first step") << 0;
    QTest::newRow("by its own step") << 1;
    QTest::newRow("by an earlier task in the same turn") << 2;
    QTest::newRow("by dropping the handle") << 3;
    QTest::newRow("by assigning another task to the handle") << 4;
}

void TurnSchedulerTest::cancelledTaskIsNeverStepped()
{
    QFETCH(int, when);
    TurnScheduler& l_scheduler = TurnScheduler::Instance();
    int l_steps = 0;
    int l_other = 0;
    auto l_task = std::make_unique<SlicedTask>();
    SlicedTask l_canceller;
    if (when == 2)
        l_canceller = l_scheduler.Start([&](const QDeadlineTimer&) { l_task->Cancel(); return false; });
    if (when == 1)
        *l_task = l_scheduler.Start([&](const QDeadlineTimer&) { ++l_steps; l_task->Cancel(); return true; });
    else
        *l_task = l_scheduler.Start(Counter(l_steps, 100));
    if (when == 0)
        l_task->Cancel();
    if (when == 3)
        l_task.reset();
    if (when == 4)
        *l_task = l_scheduler.Start(Counter(l_other, 2));

    QVERIFY(l_scheduler.RunUntilIdle(100));
    QCOMPARE(l_steps, when == 1 ? 1 : 0);
    QCOMPARE(l_other, when == 4 ? 2 : 0);
    if (l_task)
        QVERIFY(!l_task->IsActive());
}

void TurnSchedulerTest::taskStartedInAStepWaitsForTheNextTurn()
{
    TurnScheduler& l_scheduler = TurnScheduler::Instance();
    int l_child = 0;
    SlicedTask l_childTask;
    SlicedTask l_parent = l_scheduler.Start(
        [&](const QDeadlineTimer&)
        {
            l_childTask = l_scheduler.Start(Counter(l_child, 1));
            return false;
        });
    l_scheduler.RunOneTurn();
    QVERIFY(l_childTask.IsActive());
    QCOMPARE(l_child, 0);
    l_scheduler.RunOneTurn();
    QCOMPARE(l_child, 1);
    QVERIFY(!l_childTask.IsActive());
}

void TurnSchedulerTest::firstStepComesFromTheEventLoop()
{
    TurnScheduler& l_scheduler = TurnScheduler::Instance();
    int l_steps = 0;
    SlicedTask l_task = l_scheduler.Start(Counter(l_steps, 4));
    QCOMPARE(l_steps, 0);
    QTRY_COMPARE(l_steps, 4);
    QTRY_VERIFY(!l_task.IsActive());
}

void TurnSchedulerTest::stepMayDestroyItsOwnHandle()
{
    // An owner that deletes itself from its own last step (a closing tab) must not pull the step from
    // under the scheduler.
    struct Owner
    {
        SlicedTask task;
        int steps = 0;
    };
    TurnScheduler& l_scheduler = TurnScheduler::Instance();
    auto* lp_owner = new Owner;
    int l_stepsSeen = 0;
    lp_owner->task = l_scheduler.Start(
        [lp_owner, &l_stepsSeen](const QDeadlineTimer&)
        {
            l_stepsSeen = ++lp_owner->steps;
            if (lp_owner->steps == 2)
                delete lp_owner;
            return true;
        });
    QVERIFY(l_scheduler.RunUntilIdle(100));
    QCOMPARE(l_stepsSeen, 2);
}

void TurnSchedulerTest::runToEndFinishesOnlyThatTask_data()
{
    QTest::addColumn<int>("stepsBefore"); // turns the task had before its owner ran it to its end
    QTest::addColumn<bool>("cancelsItself"); // its third step cancels its own task
    for (const int l_before : {0, 1, 4})
    {
        QTest::addRow("after %d turns", l_before) << l_before << false;
        QTest::addRow("after %d turns, cancelled by its own step", l_before) << l_before << true;
    }
}

void TurnSchedulerTest::runToEndFinishesOnlyThatTask()
{
    // An owner going away finishes its task in the call, with a deadline that never passes, and leaves the
    // other tasks to their turns; a step that cancels its own task ends the run there.
    QFETCH(int, stepsBefore);
    QFETCH(bool, cancelsItself);
    TurnScheduler& l_scheduler = TurnScheduler::Instance();
    int l_steps = 0;
    int l_other = 0;
    bool l_sawDeadline = false;
    SlicedTask l_task;
    l_task = l_scheduler.Start(
        [&](const QDeadlineTimer& i_deadline)
        {
            ++l_steps;
            l_sawDeadline = l_sawDeadline || !i_deadline.isForever();
            if (cancelsItself && l_steps == stepsBefore + 3)
                l_task.Cancel();
            return l_steps < 10;
        });
    SlicedTask l_otherTask = l_scheduler.Start(Counter(l_other, 100));
    for (int l_turn = 0; l_turn < stepsBefore; ++l_turn)
        l_scheduler.RunOneTurn();
    QCOMPARE(l_steps, stepsBefore);

    l_sawDeadline = false;
    l_task.RunToEnd();
    const int l_expected = cancelsItself ? stepsBefore + 3 : 10;
    QCOMPARE(l_steps, l_expected);
    QVERIFY(!l_sawDeadline);
    QVERIFY(!l_task.IsActive());
    QCOMPARE(l_other, stepsBefore);
    QCOMPARE(l_scheduler.ActiveCount(), 1);
    l_scheduler.RunOneTurn();
    QCOMPARE(l_steps, l_expected);
    QCOMPARE(l_other, stepsBefore + 1);
    l_otherTask.Cancel();
}

void TurnSchedulerTest::budgetIsSpentOnTheSchedulersClock_data()
{
    QTest::addColumn<QList<int>>("stepCostsMs");
    QTest::addColumn<int>("stepsInTurn");
    QTest::addColumn<qint64>("turnMs");
    QTest::newRow("cheap steps all run") << QList<int>{0, 1, 2, 3} << 4 << qint64(6);
    QTest::newRow("the budget ends the turn") << QList<int>{15, 15, 15, 15} << 3 << qint64(45);
    QTest::newRow("one step past it") << QList<int>{TurnScheduler::TurnBudgetMs + 20, 0, 0} << 1
                                      << qint64(TurnScheduler::TurnBudgetMs + 20);
    QTest::newRow("exactly at it") << QList<int>{10, TurnScheduler::TurnBudgetMs - 10, 0} << 2
                                   << qint64(TurnScheduler::TurnBudgetMs);
}

void TurnSchedulerTest::budgetIsSpentOnTheSchedulersClock()
{
    // Each step tells the time on the scheduler's clock: it is handed what is left of the turn's budget,
    // and the turn steps no further task once the budget is spent. No real time passes in any of it.
    QFETCH(QList<int>, stepCostsMs);
    QFETCH(int, stepsInTurn);
    QFETCH(qint64, turnMs);
    TurnScheduler& l_scheduler = TurnScheduler::Instance();
    FakeTurnTime l_time;
    l_scheduler.ResetLongestTurn();
    std::vector<int> l_steps(size_t(stepCostsMs.size()), 0);
    std::vector<qint64> l_handed;
    std::vector<SlicedTask> l_tasks;
    qint64 l_spent = 0;
    for (int l_index = 0; l_index < stepCostsMs.size(); ++l_index)
    {
        const int l_cost = stepCostsMs[l_index];
        l_tasks.push_back(l_scheduler.Start(
            [&, l_index, l_cost](const QDeadlineTimer& i_deadline)
            {
                ++l_steps[size_t(l_index)];
                l_handed.push_back(i_deadline.remainingTime());
                l_time.Advance(l_cost);
                return true;
            }));
    }
    l_scheduler.RunOneTurn();
    QCOMPARE(int(l_handed.size()), stepsInTurn);
    for (int l_index = 0; l_index < stepCostsMs.size(); ++l_index)
    {
        QCOMPARE(l_steps[size_t(l_index)], l_index < stepsInTurn ? 1 : 0);
        if (l_index < stepsInTurn)
        {
            // A deadline made from the scheduler's clock, the step's even part of what is left among the
            // tasks not stepped yet; no real time is taken out of it but what the test itself takes between
            // its making and the step's reading.
            const qint64 l_left = (TurnScheduler::TurnBudgetMs - l_spent) / (stepCostsMs.size() - l_index);
            QVERIFY2(l_handed[size_t(l_index)] <= l_left && l_handed[size_t(l_index)] >= l_left - 5,
                     qPrintable(QStringLiteral("step %1 was handed %2 ms of %3")
                                    .arg(l_index)
                                    .arg(l_handed[size_t(l_index)])
                                    .arg(l_left)));
            l_spent += stepCostsMs[l_index];
        }
    }
    QCOMPARE(l_scheduler.LongestTurnMs(), turnMs);

    // The next turn goes on with the tasks the last one did not reach.
    l_handed.clear();
    l_scheduler.RunOneTurn();
    if (stepsInTurn < stepCostsMs.size())
        QCOMPARE(l_steps[size_t(stepsInTurn)], 1);
    for (SlicedTask& l_task : l_tasks)
        l_task.Cancel();
}

void TurnSchedulerTest::throwingStepEndsOnlyItsOwnTask_data()
{
    QTest::addColumn<QString>("thrown");
    QTest::addColumn<bool>("runToEnd");
    QTest::addColumn<QString>("logged");
    for (const bool l_runToEnd : {false, true})
    {
        const char* lp_how = l_runToEnd ? "run to its end" : "in a turn";
        QTest::addRow("unknown type name, %s", lp_how) << "type" << l_runToEnd << "an unknown type name";
        QTest::addRow("standard exception, %s", lp_how) << "standard" << l_runToEnd << "out of order";
        QTest::addRow("anything else, %s", lp_how) << "other" << l_runToEnd << "an unknown exception";
    }
}

void TurnSchedulerTest::throwingStepEndsOnlyItsOwnTask()
{
    // A step that throws ends its own task there, with one log line; the runner is not left inside a turn,
    // and the other tasks, those of that very turn included, go on to their ends from the event loop.
    QFETCH(QString, thrown);
    QFETCH(bool, runToEnd);
    QFETCH(QString, logged);
    TurnScheduler& l_scheduler = TurnScheduler::Instance();
    LogLines l_log;
    int l_before = 0, l_after = 0, l_failing = 0;
    SlicedTask l_beforeTask = l_scheduler.Start(Counter(l_before, 5));
    SlicedTask l_failingTask = l_scheduler.Start(
        [&](const QDeadlineTimer&)
        {
            if (++l_failing < 2)
                return true;
            if (thrown == QLatin1String("type"))
                d.GetType("no_type_of_this_name");
            else if (thrown == QLatin1String("standard"))
                throw std::runtime_error("out of order");
            else
                throw 7;
            return true;
        });
    SlicedTask l_afterTask = l_scheduler.Start(Counter(l_after, 5));
    l_scheduler.RunOneTurn();
    QCOMPARE((QList<int>{l_before, l_failing, l_after}), (QList<int>{1, 1, 1}));

    if (runToEnd)
        l_failingTask.RunToEnd();
    else
        l_scheduler.RunOneTurn();
    QCOMPARE(l_failing, 2);
    QVERIFY(!l_failingTask.IsActive());
    QCOMPARE(l_log.lines.size(), 1);
    QVERIFY2(l_log.lines.first().contains(logged), qPrintable(l_log.lines.first()));
    QCOMPARE(l_scheduler.ActiveCount(), 2);

    // The others finish from the event loop, and the failed task is never stepped again.
    QTRY_VERIFY(!l_beforeTask.IsActive() && !l_afterTask.IsActive());
    QCOMPARE((QList<int>{l_before, l_failing, l_after}), (QList<int>{5, 2, 5}));
    // So does a task started afterwards.
    int l_later = 0;
    SlicedTask l_laterTask = l_scheduler.Start(Counter(l_later, 3));
    QTRY_COMPARE(l_later, 3);
    QCOMPARE(l_log.lines.size(), 1);
}

namespace
{
// A step type of its own, so that the observer can tell it by its type.
struct NamedStep
{
    int* steps;
    FakeTurnTime* time;
    bool operator()(const QDeadlineTimer&) const
    {
        time->Advance(7);
        return ++*steps < 3;
    }
};
} // namespace

void TurnSchedulerTest::observerIsToldOfEveryStep()
{
    // Every step the turns run and every step RunToEnd runs, a throwing one too, is told with its time on the
    // scheduler's clock and the step itself, by which it can be named; none once the observer is gone.
    TurnScheduler& l_scheduler = TurnScheduler::Instance();
    FakeTurnTime l_time;
    std::vector<std::pair<bool, qint64>> l_told; // a NamedStep, and how long
    TurnScheduler::SetStepObserver([&l_told](const TurnScheduler::Step& i_step, qint64 i_ms)
                                   { l_told.emplace_back(i_step.target<NamedStep>() != nullptr, i_ms); });
    int l_named = 0;
    int l_other = 0;
    SlicedTask l_namedTask = l_scheduler.Start(NamedStep{&l_named, &l_time});
    SlicedTask l_throwing = l_scheduler.Start(
        [&l_other](const QDeadlineTimer&) -> bool
        {
            ++l_other;
            throw std::runtime_error("step failed");
        });
    l_scheduler.RunOneTurn();
    l_namedTask.RunToEnd();
    const std::vector<std::pair<bool, qint64>> l_expected{{true, 7}, {false, 0}, {true, 7}, {true, 7}};
    QCOMPARE(l_told, l_expected);
    QCOMPARE(l_named, 3);
    QCOMPARE(l_other, 1);

    TurnScheduler::SetStepObserver({});
    int l_after = 0;
    SlicedTask l_unobserved = l_scheduler.Start(NamedStep{&l_after, &l_time});
    l_scheduler.RunUntilIdle();
    QCOMPARE(l_after, 3);
    QCOMPARE(l_told.size(), l_expected.size());
}

QUORVANE_TEST_MAIN(TurnSchedulerTest)
void TurnSchedulerTest::turnsLeaveRoomForTheLoopsOwnWork()
{
    // Work the loop does besides the turns, as a long list's layout after each turn that changed it, adds to
    // the wait for input: the turns take what it leaves of the loop's cycle, and no less than the least
    // budget, so that the work still moves.
    TurnScheduler& l_scheduler = TurnScheduler::Instance();
    FakeTurnTime l_time;
    constexpr int c_loopWorkMs = 45;
    QTimer l_layout;
    l_layout.setInterval(0);
    QObject::connect(&l_layout, &QTimer::timeout, [&l_time] { l_time.Advance(c_loopWorkMs); });
    std::vector<qint64> l_budgets;
    SlicedTask l_task = l_scheduler.Start(
        [&l_budgets](const QDeadlineTimer& i_deadline)
        {
            l_budgets.push_back(i_deadline.remainingTime());
            return l_budgets.size() < 6;
        });
    l_layout.start();
    QTRY_VERIFY(!l_task.IsActive());
    l_layout.stop();
    QCOMPARE(l_budgets.size(), size_t(6));
    // The first turn has no work of the loop's to go by; every later one came after at least one layout.
    for (size_t l_turn = 1; l_turn < l_budgets.size(); ++l_turn)
    {
        QVERIFY2(l_budgets[l_turn] <= TurnScheduler::LoopCycleMs - c_loopWorkMs,
                 qPrintable(QStringLiteral("turn %1: %2 ms").arg(l_turn).arg(l_budgets[l_turn])));
    }

    // Once the work is done, a task started after the loop was idle has the whole budget from its first turn.
    std::vector<qint64> l_fresh;
    l_task = l_scheduler.Start(
        [&l_fresh](const QDeadlineTimer&)
        {
            l_fresh.push_back(TurnScheduler::Instance().CurrentTurnBudgetMs());
            return false;
        });
    QTRY_VERIFY(!l_task.IsActive());
    QCOMPARE(l_fresh, (std::vector<qint64>{TurnScheduler::TurnBudgetMs}));
}

#include "tst_turn_scheduler.moc"
