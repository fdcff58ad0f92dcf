// The one place where what ended work leaves behind (records of a save, items a walk kept, a long list's
// names and lookups) is freed over later turns: holders queue in the order they come and one scheduler task
// frees them a bounded number of units per step, whatever holds them. GUI thread only; it never frees a
// holder that has gone, and never more than a step's units in one step, however many holders wait.
#pragma once

#include "store/TurnScheduler.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <type_traits>
#include <utility>

class LeftoverQueue;

// Something that holds leftovers and frees them a unit at a time. A holder that goes while queued leaves the
// queue; what it still holds goes with it.
class LeftoverHolder
{
public:
    LeftoverHolder() = default;
    LeftoverHolder(const LeftoverHolder&) = delete;
    LeftoverHolder& operator=(const LeftoverHolder&) = delete;

    // Units waiting to be freed.
    virtual size_t Count() const = 0;
    // Frees at most `i_units` of them; returns whether any are left.
    virtual bool FreeSome(size_t i_units) = 0;

    // Frees everything the holder still holds now, in this call, and takes it out of its queue: for an owner
    // that goes and must not leave its leftovers to turns after it.
    void FreeAllNow();
    // The most units the holder freed in one step of its queue, or told with NoteFreedAtOnce, since the last
    // reset: for tests that check that no step's work grows with what was left.
    size_t MostFreedInOneStep() const { return m_mostInOneStep; }
    void ResetMostFreed() { m_mostInOneStep = 0; }
    // What the holder's owner freed at once instead of queueing it, a step's worth or less, counted as one step.
    void NoteFreedAtOnce(size_t i_units);

protected:
    virtual ~LeftoverHolder();

private:
    friend class LeftoverQueue;
    LeftoverQueue* mp_queue = nullptr;
    // The queue's step in which the holder last freed units, and how many it freed in it.
    uint64_t m_step = 0;
    size_t m_freedInStep = 0;
    size_t m_mostInOneStep = 0;
};

class LeftoverQueue
{
public:
    LeftoverQueue() = default;
    // Holders still queued are left to free what they hold as they go.
    ~LeftoverQueue();
    LeftoverQueue(const LeftoverQueue&) = delete;
    LeftoverQueue& operator=(const LeftoverQueue&) = delete;

    // The process's queue. Never destroyed: its task must not be cancelled after the scheduler is gone.
    static LeftoverQueue& Instance();

    // Queues the holder behind those already waiting, unless it waits already or holds nothing, and starts
    // the queue's task unless it runs. May be called from within a holder's freeing.
    void Add(LeftoverHolder& io_holder);

    // Units waiting in every queued holder.
    size_t Waiting() const;
    size_t HoldersWaiting() const { return m_holders.size(); }
    // The most units one step freed, over every holder, since the last reset: for tests.
    size_t MostFreedInOneStep() const { return m_mostInOneStep; }
    void ResetMostFreed() { m_mostInOneStep = 0; }

private:
    friend class LeftoverHolder;
    void Remove(LeftoverHolder& io_holder);
    // One step of the task: frees from the front holder on, a bounded number of units in all.
    bool Step(const QDeadlineTimer& i_deadline);
    // Frees at most `i_units` from the front holders on.
    void FreeSome(size_t i_units);

    // In the order they came; a holder is in it at most once.
    std::deque<LeftoverHolder*> m_holders;
    SlicedTask m_task;
    uint64_t m_steps = 0;
    size_t m_freedInStep = 0;
    size_t m_mostInOneStep = 0;
};

// Containers a holder took over, freed in the order they came a bounded number of entries per call. A hashed
// container (QHash, QSet) is erased from a cursor kept between calls, since erasing from its start again
// would walk the buckets already emptied, call after call; a sequence is shortened from its back, where
// taking entries off moves none of the others. Holds the count of its entries, so a holder counts its
// leftovers without walking them.
template <class Container>
class LeftoverContainers
{
public:
    // Takes the container's entries, leaving it empty; an empty one is not kept.
    void Take(Container& io_container)
    {
        if (io_container.empty())
            return;
        m_waiting += size_t(io_container.size());
        m_containers.push_back(std::move(io_container));
        io_container = Container();
    }

    size_t Count() const { return m_waiting; }
    size_t ContainersWaiting() const { return m_containers.size(); }

    // Frees at most `i_units` entries from the first container on; returns how many it freed.
    size_t FreeSome(size_t i_units)
    {
        size_t l_left = i_units;
        while (l_left > 0 && !m_containers.empty())
        {
            Container& l_container = m_containers.front();
            if constexpr (c_isSequence)
            {
                const size_t l_count = std::min(l_left, size_t(l_container.size()));
                l_container.erase(l_container.end() - std::ptrdiff_t(l_count), l_container.end());
                l_left -= l_count;
                m_waiting -= l_count;
            }
            else
            {
                if (!m_nextSet)
                {
                    m_next = l_container.begin();
                    m_nextSet = true;
                }
                for (; l_left > 0 && m_next != l_container.end(); --l_left, --m_waiting)
                    m_next = l_container.erase(m_next);
            }
            if (!l_container.empty())
                break;
            m_containers.pop_front();
            m_nextSet = false;
        }
        return i_units - l_left;
    }

private:
    static constexpr bool c_isSequence =
        std::is_base_of_v<std::random_access_iterator_tag,
                          typename std::iterator_traits<typename Container::iterator>::iterator_category>;

    // Containers added behind the first leave its cursor valid: a deque moves none of its elements when it
    // grows at its back.
    std::deque<Container> m_containers;
    // Where the freeing of the first hashed container goes on.
    typename Container::iterator m_next{};
    bool m_nextSet = false;
    size_t m_waiting = 0;
};
