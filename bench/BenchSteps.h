// Which of the scheduler's tasks held a turn, for benchmarks: a type's name as its code spells it, and the
// longest step of a stretch of work with the task it belongs to. Only benchmarks install the observer.
#pragma once

#include "store/TurnScheduler.h"

#include <cxxabi.h>
#include <cstdlib>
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
