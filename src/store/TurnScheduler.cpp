#include "store/TurnScheduler.h"

#include "store/GeneralFunctions.h"
#include "store/StoreBasics.h"

#include <algorithm>
#include <exception>

namespace
{
// Logs what the step being run threw, from inside the handler that caught it.
void LogFailedStep()
{
    Log(QStringLiteral("Configuration Data"), 1,
        QStringLiteral("A task spread over turns failed (%1) and was stopped; the others go on.")
            .arg(TurnScheduler::DescribeThrown()));
}
TurnScheduler::StepObserver& Observer()
{
    static TurnScheduler::StepObserver s_observer;
    return s_observer;
}
} // namespace

struct SlicedTask::Record
{
    TurnScheduler::Step step;
    bool live = true;
    // While its step runs, a cancelled task keeps the step (and what it captured) until the step returns.
    bool running = false;
};

SlicedTask::SlicedTask(SlicedTask&& io_other) noexcept : m_record(std::move(io_other.m_record)) {}

SlicedTask& SlicedTask::operator=(SlicedTask&& io_other) noexcept
{
    if (this != &io_other)
    {
        Cancel();
        m_record = std::move(io_other.m_record);
    }
    return *this;
}

bool SlicedTask::IsActive() const
{
    return m_record && m_record->live;
}

void SlicedTask::Cancel()
{
    if (!m_record)
        return;
    m_record->live = false;
    if (!m_record->running)
        m_record->step = nullptr;
    m_record.reset();
}

void SlicedTask::RunToEnd()
{
    if (!m_record)
        return;
    // Held here: the step may drop this handle's record by cancelling its own task.
    const std::shared_ptr<Record> l_record = m_record;
    if (!l_record->running)
    {
        l_record->running = true;
        const QDeadlineTimer l_never(QDeadlineTimer::Forever);
        while (l_record->live && TurnScheduler::RunStep(*l_record, l_never))
        {
        }
        l_record->running = false;
        l_record->live = false;
        l_record->step = nullptr;
    }
    Cancel();
}

TurnScheduler& TurnScheduler::Instance()
{
    // Never destroyed: handles held by objects that outlive main's locals may still cancel through it.
    static TurnScheduler* s_instance = new TurnScheduler();
    return *s_instance;
}

TurnScheduler::TurnScheduler()
{
    // Not zero: a zero-interval timer is due again as soon as its turn ends, and the loop runs it with the
    // layouts that turn asked for, one after the other, before it looks at its sockets. A millisecond later
    // the layouts run alone, and the input that waited is read before the next turn.
    m_timer.setInterval(1);
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setSingleShot(false);
    connect(&m_timer, &QTimer::timeout, this, &TurnScheduler::OnTimeout);
    m_steady.start();
}

QString TurnScheduler::DescribeThrown()
{
    try
    {
        throw;
    }
    catch (StoreUseException* ip_thrown)
    {
        const QString l_what = QString::fromLatin1(ip_thrown->What());
        delete ip_thrown;
        return l_what;
    }
    catch (const std::exception& i_thrown)
    {
        return QString::fromLocal8Bit(i_thrown.what());
    }
    catch (...)
    {
        return QStringLiteral("an unknown exception");
    }
}

TurnScheduler::StepObserver TurnScheduler::SetStepObserver(StepObserver i_observer)
{
    StepObserver l_previous = std::move(Observer());
    Observer() = std::move(i_observer);
    return l_previous;
}

bool TurnScheduler::RunStep(SlicedTask::Record& io_record, const QDeadlineTimer& i_deadline)
{
    const StepObserver& l_observer = Observer();
    const qint64 l_start = l_observer ? Instance().TurnTimeMs() : 0;
    bool l_more = false;
    try
    {
        l_more = io_record.step(i_deadline);
    }
    catch (...)
    {
        LogFailedStep();
    }
    // A task that cancelled itself keeps its step until the caller clears `running`, so it can be named.
    if (l_observer && io_record.step)
        l_observer(io_record.step, Instance().TurnTimeMs() - l_start);
    return l_more;
}

TurnScheduler::TimeSource TurnScheduler::SetTimeSource(TimeSource i_source)
{
    TimeSource l_previous = std::move(m_timeSource);
    m_timeSource = std::move(i_source);
    // Times read from the old source mean nothing on the new one.
    m_lastTurnEnd.reset();
    return l_previous;
}

qint64 TurnScheduler::TurnTimeMs() const
{
    return m_timeSource ? m_timeSource() : m_steady.elapsed();
}

QDeadlineTimer TurnScheduler::StepDeadline(qint64 i_turnStart, int i_budgetMs) const
{
    return QDeadlineTimer(std::max<qint64>(0, i_budgetMs - (TurnTimeMs() - i_turnStart)));
}

SlicedTask TurnScheduler::Start(Step i_step)
{
    auto l_record = std::make_shared<SlicedTask::Record>();
    l_record->step = std::move(i_step);
    m_queue.push_back(l_record);
    if (!m_timer.isActive())
        m_timer.start();
    return SlicedTask(std::move(l_record));
}

int TurnScheduler::ActiveCount() const
{
    int l_count = 0;
    for (const auto& l_record : m_queue)
        l_count += l_record->live ? 1 : 0;
    return l_count;
}

void TurnScheduler::RunOneTurn()
{
    RunTurn(TurnBudgetMs);
}

void TurnScheduler::RunTurn(int i_budgetMs)
{
    if (m_inTurn)
        return;
    m_inTurn = true;
    ++m_turnsBegun;
    m_turnBudgetMs = i_budgetMs;
    const qint64 l_start = TurnTimeMs();
    // What is left of the budget is shared among the tasks not stepped yet, so that a big job ahead of
    // them cannot take the whole turn and leave a small one (a line from the server) for the next.
    size_t l_sharers = 0;
    for (const auto& l_queued : m_queue)
        l_sharers += l_queued->live ? 1 : 0;
    // Tasks started during this turn wait for the next one.
    for (size_t l_left = m_queue.size(); l_left > 0 && !m_queue.empty(); --l_left)
    {
        std::shared_ptr<SlicedTask::Record> l_record = std::move(m_queue.front());
        m_queue.pop_front();
        if (!l_record->live)
            continue;
        l_record->running = true;
        // Its even part of what is left, itself among those sharing it, but never less than the least part
        // while the budget lasts: among many tasks an even part is nothing, and a step handed nothing does
        // one unit, so a task that reads many sockets would read one a turn. The round-robin order still
        // brings the tasks this turn does not reach to the front of the next.
        const qint64 l_leftMs = StepDeadline(l_start, i_budgetMs).remainingTime();
        const QDeadlineTimer l_deadline(std::max(l_leftMs / qint64(std::max<size_t>(l_sharers, 1)),
                                                 std::min<qint64>(l_leftMs, LeastStepMs)));
        l_sharers = l_sharers > 0 ? l_sharers - 1 : 0;
        // A step that throws ends its task here, as a finished one does; the turn goes on with the others.
        const bool l_more = RunStep(*l_record, l_deadline);
        l_record->running = false;
        if (l_more && l_record->live)
            m_queue.push_back(std::move(l_record));
        else
        {
            l_record->live = false;
            l_record->step = nullptr;
        }
        if (TurnTimeMs() - l_start >= i_budgetMs)
            break;
    }
    m_longestTurnMs = std::max(m_longestTurnMs, TurnTimeMs() - l_start);
    m_inTurn = false;
}

bool TurnScheduler::RunUntilIdle(int i_maxTurns)
{
    for (int l_turn = 0; l_turn < i_maxTurns && !m_inTurn && ActiveCount() > 0; ++l_turn)
        RunOneTurn();
    return ActiveCount() == 0;
}

void TurnScheduler::OnTimeout()
{
    // The first turn after a pause has no work of the loop's to go by.
    if (m_lastTurnEnd)
    {
        m_loopWorkMs[m_loopWorkNext] = TurnTimeMs() - *m_lastTurnEnd;
        m_loopWorkNext = (m_loopWorkNext + 1) % m_loopWorkMs.size();
    }
    const qint64 l_loopWork = *std::max_element(m_loopWorkMs.begin(), m_loopWorkMs.end());
    RunTurn(int(std::clamp<qint64>(LoopCycleMs - l_loopWork, LeastTurnBudgetMs, TurnBudgetMs)));
    while (!m_queue.empty() && !m_queue.front()->live)
        m_queue.pop_front();
    m_lastTurnEnd = TurnTimeMs();
    if (m_queue.empty())
    {
        m_lastTurnEnd.reset();
        m_loopWorkMs.fill(0);
        m_timer.stop();
    }
}
