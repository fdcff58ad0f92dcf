// One step of a task that gives back what an ended job left behind: freeing millions of items in the turn that
// ends the job would hold that turn, so they go a bounded number at a time, the deadline read between batches.
#pragma once

#include "store/Limits.h"

#include <QDeadlineTimer>

#include <cstddef>

// `i_freeSome(units)` frees up to that many and returns whether anything is left. Returns whether anything is
// left after the step.
template <class FreeSome>
bool FreeBoundedly(const QDeadlineTimer& i_deadline, FreeSome&& i_freeSome)
{
    for (size_t l_freed = 0; l_freed < Limits::momentFreeUnitsPerStep; l_freed += Limits::momentFreeUnitsPerClockRead)
        if (!i_freeSome(Limits::momentFreeUnitsPerClockRead))
            return false;
        else if (i_deadline.hasExpired())
            break;
    return true;
}
