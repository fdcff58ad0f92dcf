// A stable sort that can stop after a bounded amount of work and carry on later, for lists of a million
// entries sorted on the window's thread: std::stable_sort of such a list holds the window far past one
// turn's budget. Bottom-up merge sort: short runs sorted in place first, then merged pairwise, pass after
// pass, between two buffers; a merge stops and resumes at any element.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

template <typename T, typename Less>
class SlicedSort
{
public:
    // Takes the entries over; Sorted() gives them back once Step has returned false.
    SlicedSort(std::vector<T> i_items, Less i_less) : m_from(std::move(i_items)), m_less(std::move(i_less)) {}

    // Does about `i_work` element moves or comparisons' worth of sorting (at least one run or element);
    // true while more is left, false once the whole list is in order.
    bool Step(size_t i_work)
    {
        size_t l_left = std::max<size_t>(i_work, 1);
        const size_t l_count = m_from.size();
        // The short runs: each is a few hundred comparisons, cheaper to do whole than to interrupt.
        while (m_runsSorted < l_count)
        {
            if (l_left == 0)
                return true;
            const size_t l_end = std::min(l_count, m_runsSorted + c_run);
            std::stable_sort(m_from.begin() + m_runsSorted, m_from.begin() + l_end, m_less);
            l_left -= std::min(l_left, (l_end - m_runsSorted) * c_runCost);
            m_runsSorted = l_end;
        }
        if (m_width == 0)
        {
            m_width = c_run;
            m_to.clear();
            m_to.reserve(l_count);
        }
        while (m_width < l_count)
        {
            // One merge of [start, middle) and [middle, end) into m_to, resumed at m_left / m_right.
            while (m_start < l_count)
            {
                const size_t l_middle = std::min(l_count, m_start + m_width);
                const size_t l_end = std::min(l_count, m_start + 2 * m_width);
                if (!m_merging)
                {
                    m_left = m_start;
                    m_right = l_middle;
                    m_merging = true;
                }
                while (m_left < l_middle && m_right < l_end)
                {
                    if (l_left == 0)
                        return true;
                    --l_left;
                    // The right one only when strictly smaller: equal entries keep their order.
                    if (m_less(m_from[m_right], m_from[m_left]))
                        m_to.push_back(std::move(m_from[m_right++]));
                    else
                        m_to.push_back(std::move(m_from[m_left++]));
                }
                // What is left of one side is moved over as the merge goes, counted too: after a long run
                // of one side, the rest of the other is half the list in the last pass.
                for (; m_left < l_middle; ++m_left, --l_left)
                {
                    if (l_left == 0)
                        return true;
                    m_to.push_back(std::move(m_from[m_left]));
                }
                for (; m_right < l_end; ++m_right, --l_left)
                {
                    if (l_left == 0)
                        return true;
                    m_to.push_back(std::move(m_from[m_right]));
                }
                m_merging = false;
                m_start = l_end;
            }
            m_from.swap(m_to);
            m_to.clear();
            m_start = 0;
            m_width *= 2;
        }
        std::vector<T>().swap(m_to);
        return false;
    }

    std::vector<T>& Sorted() { return m_from; }

private:
    static constexpr size_t c_run = 256;
    // What one element of a short run counts for: about the comparisons sorting it takes.
    static constexpr size_t c_runCost = 8;

    std::vector<T> m_from;
    std::vector<T> m_to;
    Less m_less;
    size_t m_runsSorted = 0;
    size_t m_width = 0;
    size_t m_start = 0;
    size_t m_left = 0;
    size_t m_right = 0;
    bool m_merging = false;
};
