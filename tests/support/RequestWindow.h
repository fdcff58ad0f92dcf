// Counting what a sender asked of the server against the window the search answers' budget keeps: the
// tests of every sender that draws on it read their requests back the same way. Plain arithmetic over
// times the test recorded; it never reads the budget itself.
#pragma once

#include "store/Limits.h"

#include <QtGlobal>

#include <algorithm>
#include <vector>

// The most of `i_times` (in time order, milliseconds) that fall in any window of the budget's length.
inline size_t MostRequestsInAnyWindow(const std::vector<qint64>& i_times)
{
    size_t l_most = 0;
    size_t l_first = 0;
    for (size_t l_last = 0; l_last < i_times.size(); ++l_last)
    {
        while (i_times[l_last] - i_times[l_first] >= Limits::searchAttemptWindowMs)
            ++l_first;
        l_most = std::max(l_most, l_last - l_first + 1);
    }
    return l_most;
}
