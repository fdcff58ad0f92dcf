#include "store/LeftoverQueue.h"

#include "store/Limits.h"

#include <algorithm>
#include <cstdint>

LeftoverHolder::~LeftoverHolder()
{
    if (mp_queue)
        mp_queue->Remove(*this);
}

void LeftoverHolder::FreeAllNow()
{
    while (Count() > 0 && FreeSome(SIZE_MAX))
    {
    }
    if (mp_queue)
        mp_queue->Remove(*this);
}

void LeftoverHolder::NoteFreedAtOnce(size_t i_units)
{
    m_mostInOneStep = std::max(m_mostInOneStep, i_units);
}

LeftoverQueue::~LeftoverQueue()
{
    for (LeftoverHolder* lp_holder : m_holders)
        lp_holder->mp_queue = nullptr;
}

LeftoverQueue& LeftoverQueue::Instance()
{
    static LeftoverQueue* sp_queue = new LeftoverQueue;
    return *sp_queue;
}

void LeftoverQueue::Add(LeftoverHolder& io_holder)
{
    if (io_holder.mp_queue == this || io_holder.Count() == 0)
        return;
    m_holders.push_back(&io_holder);
    io_holder.mp_queue = this;
    // Within the task's own step it is still active, and the step sees the holder before it ends.
    if (!m_task.IsActive())
        m_task = TurnScheduler::Instance().Start([this](const QDeadlineTimer& i_deadline) { return Step(i_deadline); });
}

size_t LeftoverQueue::Waiting() const
{
    size_t l_count = 0;
    for (const LeftoverHolder* lp_holder : m_holders)
        l_count += lp_holder->Count();
    return l_count;
}

void LeftoverQueue::Remove(LeftoverHolder& io_holder)
{
    const auto l_place = std::find(m_holders.begin(), m_holders.end(), &io_holder);
    if (l_place != m_holders.end())
        m_holders.erase(l_place);
    io_holder.mp_queue = nullptr;
    // Nothing left to free: the task is not stepped again, as if it had ended.
    if (m_holders.empty())
        m_task.Cancel();
}

bool LeftoverQueue::Step(const QDeadlineTimer& i_deadline)
{
    ++m_steps;
    m_freedInStep = 0;
    // Freeing millions of units in one turn would hold it: a bounded number per step, the deadline read
    // between batches.
    bool l_more = true;
    for (size_t l_freed = 0; l_more && l_freed < Limits::momentFreeUnitsPerStep;
         l_freed += Limits::momentFreeUnitsPerClockRead)
    {
        FreeSome(Limits::momentFreeUnitsPerClockRead);
        l_more = !m_holders.empty();
        if (l_more && i_deadline.hasExpired())
            break;
    }
    m_mostInOneStep = std::max(m_mostInOneStep, m_freedInStep);
    // A holder queued by the last freeing of the step is stepped in a later turn.
    return l_more || !m_holders.empty();
}

void LeftoverQueue::FreeSome(size_t i_units)
{
    size_t l_left = i_units;
    while (l_left > 0 && !m_holders.empty())
    {
        LeftoverHolder* lp_holder = m_holders.front();
        const size_t l_before = lp_holder->Count();
        const bool l_more = lp_holder->FreeSome(l_left);
        if (m_holders.empty() || m_holders.front() != lp_holder)
        {
            // The holder went within its own freeing: whatever it freed counts as all it was allowed.
            m_freedInStep += l_left;
            return;
        }
        const size_t l_after = lp_holder->Count();
        const size_t l_freed = l_before > l_after ? l_before - l_after : 0;
        if (lp_holder->m_step != m_steps)
        {
            lp_holder->m_step = m_steps;
            lp_holder->m_freedInStep = 0;
        }
        lp_holder->m_freedInStep += l_freed;
        lp_holder->m_mostInOneStep = std::max(lp_holder->m_mostInOneStep, lp_holder->m_freedInStep);
        // A holder with more left used all it was allowed; one that is through used what it freed, and the
        // rest goes to the holders behind it.
        const size_t l_used = l_more ? l_left : std::min(l_left, l_freed);
        m_freedInStep += l_used;
        l_left -= l_used;
        if (!l_more)
        {
            m_holders.pop_front();
            lp_holder->mp_queue = nullptr;
        }
    }
}
