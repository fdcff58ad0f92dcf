// The scheduler's turns as benchmarks see them: a wait for sliced work bounded by time, which of its tasks
// held a turn (a type's name as its code spells it), and the longest step of a stretch of work with the task
// it belongs to. Only benchmarks install the observer.
#pragma once

#include "store/TurnScheduler.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <cxxabi.h>
#include <cstdlib>
#include <functional>
#include <string>

// A type's name as its code spells it: the lambda a step holds with the function it is written in.
inline std::string Demangled(const char* ip_name)
{
    int l_status = 0;
    char* lp_plain = abi::__cxa_demangle(ip_name, nullptr, nullptr, &l_status);
    std::string l_name = l_status == 0 && lp_plain ? lp_plain : ip_name;
    std::free(lp_plain);
    return l_name;
}

// While it lives, the longest step the scheduler runs and the function object that step holds.
class LongestStep
{
public:
    LongestStep()
    {
        m_previous = TurnScheduler::SetStepObserver(
            [this](const TurnScheduler::Step& i_step, qint64 i_ms)
            {
                if (i_ms < m_ms)
                    return;
                m_ms = i_ms;
                mp_type = &i_step.target_type();
            });
    }
    ~LongestStep() { TurnScheduler::SetStepObserver(std::move(m_previous)); }
    LongestStep(const LongestStep&) = delete;
    LongestStep& operator=(const LongestStep&) = delete;

    qint64 Ms() const { return m_ms; }
    std::string Name() const { return mp_type ? Demangled(mp_type->name()) : std::string("none"); }

private:
    qint64 m_ms = 0;
    const std::type_info* mp_type = nullptr;
    TurnScheduler::StepObserver m_previous;
};

// Runs the scheduler's turns, and the event loop while no task is active, until `i_done` holds or `i_ms`
// milliseconds have passed; returns whether it holds. What a benchmark waits for comes in turns whose number
// follows the machine's speed, so the wait is bounded by time alone.
inline bool RunTurnsUntil(const std::function<bool()>& i_done, int i_ms = 120000)
{
    const QDeadlineTimer l_deadline(i_ms);
    while (!i_done())
    {
        if (l_deadline.hasExpired())
            return false;
        if (TurnScheduler::Instance().ActiveCount() > 0)
            TurnScheduler::Instance().RunOneTurn();
        else
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Runs turns until the scheduler has no task left, within `i_ms` milliseconds; whether it has none.
inline bool RunTurnsUntilIdle(int i_ms = 120000)
{
    return RunTurnsUntil([] { return TurnScheduler::Instance().ActiveCount() == 0; }, i_ms);
}
