// The one runner of work spread over event-loop turns: every sliced job is a task whose step does some work,
// stops once the turn's deadline has passed and says whether more is left; one timer gives the tasks their
// steps in turn, round-robin, within one budget per event-loop turn that they all share. GUI thread only; it
// never steps a task that finished or was cancelled, and never lets a step outlive its owner's handle. A step
// that throws ends its own task only: the runner and the other tasks go on.
#pragma once

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class TurnScheduler;

// The owner's hold on one task. Dropping or cancelling it stops the task at once: its step is never called
// again, even in the turn that is running. Move-only, so one owner at a time can cancel.
class SlicedTask
{
public:
    SlicedTask() = default;
    ~SlicedTask() { Cancel(); }
    SlicedTask(SlicedTask&& io_other) noexcept;
    SlicedTask& operator=(SlicedTask&& io_other) noexcept;
    SlicedTask(const SlicedTask&) = delete;
    SlicedTask& operator=(const SlicedTask&) = delete;

    // Whether the task still has work and will be stepped again.
    bool IsActive() const;
    void Cancel();
    // Runs what is left of the task now, in this call and with no deadline, then lets it go: for an owner
    // that goes away and must not leave its work half done. Called from the task's own step, it only
    // cancels the task. A step that throws ends the task there.
    void RunToEnd();

private:
    friend class TurnScheduler;
    struct Record;
    explicit SlicedTask(std::shared_ptr<Record> i_record) : m_record(std::move(i_record)) {}
    std::shared_ptr<Record> m_record;
};

class TurnScheduler : public QObject
{
    Q_OBJECT

public:
    // The most time every active task together may take out of one event-loop turn, so the window answers
    // within it whatever runs. A step checks the deadline between units of its work; one unit is small.
    static constexpr int TurnBudgetMs = 40;
    // What the window may take between two looks at its input: a turn and the work the loop does besides
    // (laying out and painting what the turn changed, a long list's layout tens of milliseconds). A turn
    // takes what the loop's longest work between the last few turns leaves of it, down to the least budget,
    // so that such work does not double the wait for input.
    static constexpr int LoopCycleMs = 60;
    static constexpr int LeastTurnBudgetMs = 10;
    // The least part of a turn's budget a step is handed while the budget lasts, however many tasks share it.
    static constexpr int LeastStepMs = 4;

    // A step does work until `i_deadline` has expired (at least one unit of it) and returns whether more
    // is left. It may start or cancel tasks, its own included; it must not run the event loop. What it
    // throws ends its task, with a log line. The runner cannot know what the owner keeps between steps, and
    // an owner runs its steps outside the runner too (to finish work at once, or on a close), so each step
    // leaves its owner as a cancel would whatever it throws: a flag it raised is lowered, a cursor it holds
    // moves past the unit that failed or the work is let go, and what waited for the work goes on.
    using Step = std::function<bool(const QDeadlineTimer& i_deadline)>;

    // What is being thrown, in words for a log line; only inside a catch handler, which must not rethrow
    // afterwards: the store's own exceptions, thrown as new objects, are freed here.
    static QString DescribeThrown();

    // Where the turns read the time, in milliseconds from any fixed start: the turn's budget, the loop's
    // work between turns and the longest turn are measured by it, and each step's deadline is an even part,
    // among the tasks not yet stepped in the turn, of what is left of the budget by it. The steady clock
    // unless a test replaced it.
    using TimeSource = std::function<qint64()>;
    // Replaces the source (an empty function restores the steady clock); returns the source it replaces.
    TimeSource SetTimeSource(TimeSource i_source);

    // The process's scheduler, made on first use on the GUI thread.
    static TurnScheduler& Instance();

    // Queues a task; its first step comes in a later turn, never inside this call.
    SlicedTask Start(Step i_step);

    int ActiveCount() const;

    // Runs turns until no task is left or `i_maxTurns` turns ran, without the event loop: for shutdown
    // paths that must finish sliced work, and for tests. Returns whether every task finished.
    bool RunUntilIdle(int i_maxTurns = 1000000);

    // Runs one turn now, with the whole budget. For tests that count turns.
    void RunOneTurn();

    // Whether a turn is running now, and how many turns have begun: for tests that count work per turn.
    bool InTurn() const { return m_inTurn; }
    quint64 TurnsBegun() const { return m_turnsBegun; }

    // The budget of the turn that is running, or of the last one.
    int CurrentTurnBudgetMs() const { return m_turnBudgetMs; }

    // Told of every step the turns and RunToEnd run, after it returns or throws: how long it took (by the
    // turn's time source) and the step itself, whose `target_type()` names the function object it holds.
    // For benchmarks that ask which task held a turn; none unless one is installed, and then a step costs
    // one more call. Returns the observer it replaces.
    using StepObserver = std::function<void(const Step& i_step, qint64 i_ms)>;
    static StepObserver SetStepObserver(StepObserver i_observer);

    // The longest turn so far, for benchmarks.
    qint64 LongestTurnMs() const { return m_longestTurnMs; }
    void ResetLongestTurn() { m_longestTurnMs = 0; }

private:
    friend class SlicedTask;
    TurnScheduler();
    void OnTimeout();
    void RunTurn(int i_budgetMs);
    qint64 TurnTimeMs() const;
    // Runs one step of `io_record` with `i_deadline`, tells the observer, and returns whether more is left;
    // what the step throws is logged and ends the task.
    static bool RunStep(SlicedTask::Record& io_record, const QDeadlineTimer& i_deadline);
    // The deadline of a step that starts now, in a turn that began at `i_turnStart`.
    QDeadlineTimer StepDeadline(qint64 i_turnStart, int i_budgetMs) const;

    QTimer m_timer;
    // Round-robin order: a turn steps from the front and puts a task that has more at the back, so a turn
    // that ran out of budget goes on next time with the tasks it did not reach.
    std::deque<std::shared_ptr<SlicedTask::Record>> m_queue;
    bool m_inTurn = false;
    quint64 m_turnsBegun = 0;
    int m_turnBudgetMs = TurnBudgetMs;
    TimeSource m_timeSource;
    QElapsedTimer m_steady;
    // The end of the last turn the timer ran, while it goes on running; none after a pause.
    std::optional<qint64> m_lastTurnEnd;
    // The loop's work between the last few turns: it comes after most turns, not after every one.
    std::array<qint64, 8> m_loopWorkMs{};
    size_t m_loopWorkNext = 0;
    qint64 m_longestTurnMs = 0;
};
