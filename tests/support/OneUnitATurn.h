// While it lives, the scheduler's clock jumps a second at every look, so every step finds its deadline passed
// and does one unit, and every turn is one step: how far a task gets in a turn then does not depend on how
// fast the machine does its work.
#pragma once

#include "store/TurnScheduler.h"

class OneUnitATurn
{
public:
    OneUnitATurn() { m_previous = TurnScheduler::Instance().SetTimeSource([this] { return m_nowMs += 1000; }); }
    ~OneUnitATurn() { TurnScheduler::Instance().SetTimeSource(std::move(m_previous)); }
    OneUnitATurn(const OneUnitATurn&) = delete;
    OneUnitATurn& operator=(const OneUnitATurn&) = delete;

private:
    qint64 m_nowMs = 0;
    TurnScheduler::TimeSource m_previous;
};
