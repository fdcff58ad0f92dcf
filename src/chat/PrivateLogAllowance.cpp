#include "chat/PrivateLogAllowance.h"

PrivateLogAllowance::PrivateLogAllowance(qint64 i_senderBytes, qint64 i_strangerBytes, qint64 i_dayMs)
    : m_senderBytes(i_senderBytes), m_strangerBytes(i_strangerBytes), m_dayMs(i_dayMs)
{
}

void PrivateLogAllowance::Expire(qint64 i_nowMs)
{
    // After the clock was set back the front may hold a day that is not over ahead of later ones that
    // are: those wait their turn, which costs memory for a day at most, never a walk.
    while (!m_starts.empty())
    {
        ++m_visits;
        const auto& l_front = m_starts.front();
        if (!Over(l_front.first, i_nowMs))
            return;
        const auto l_it = m_days.find(l_front.second);
        if (l_it != m_days.end() && l_it->start == l_front.first)
            m_days.erase(l_it);
        m_starts.pop_front();
    }
    ++m_visits;
}

PrivateLogAllowance::Verdict PrivateLogAllowance::Take(const QString& i_key, bool i_listed, qint64 i_bytes,
                                                       qint64 i_nowMs)
{
    m_firstRefusal = false;
    Expire(i_nowMs);
    auto l_it = m_days.find(i_key);
    if (l_it == m_days.end() || Over(l_it->start, i_nowMs))
    {
        if (l_it == m_days.end())
            l_it = m_days.insert(i_key, Day());
        *l_it = Day{i_nowMs, 0, false};
        m_starts.emplace_back(i_nowMs, i_key);
    }
    if (l_it->written >= m_senderBytes)
    {
        m_firstRefusal = !l_it->reported;
        l_it->reported = true;
        return Verdict::SenderFull;
    }
    if (!i_listed)
    {
        if (!m_strangersStarted || Over(m_strangers.start, i_nowMs))
        {
            m_strangers = Day{i_nowMs, 0, false};
            m_strangersStarted = true;
        }
        if (m_strangers.written >= m_strangerBytes)
        {
            m_firstRefusal = !m_strangers.reported;
            m_strangers.reported = true;
            return Verdict::StrangersFull;
        }
        m_strangers.written += i_bytes;
    }
    l_it->written += i_bytes;
    return Verdict::Write;
}
