// Queue requests the upload queue turned away unanswered while it was full, remembered by user and path in
// the order they came, so that each can be asked for again once there is room. It holds a bounded number and
// each pair once, and sends nothing itself.
#pragma once

#include <QString>

#include <cstddef>
#include <deque>
#include <set>
#include <utility>
#include <vector>

class TurnedAwayRequests
{
public:
    using Request = std::pair<QString, QString>; // user, path as requested

    explicit TurnedAwayRequests(size_t i_bound) : m_bound(i_bound) {}

    // Remembers the request after those kept; one already kept keeps its place. False when the bound is
    // reached and the request is not kept.
    bool Add(const QString& i_user, const QString& i_path)
    {
        Request l_request(i_user, i_path);
        if (m_kept.count(l_request) != 0)
            return true;
        if (m_kept.size() >= m_bound)
            return false;
        m_kept.insert(l_request);
        m_order.push_back(std::move(l_request));
        return true;
    }
    // Up to `i_count` of the oldest requests, taken out.
    std::vector<Request> Take(size_t i_count)
    {
        std::vector<Request> l_taken;
        while (l_taken.size() < i_count && !m_order.empty())
        {
            m_kept.erase(m_order.front());
            l_taken.push_back(std::move(m_order.front()));
            m_order.pop_front();
        }
        return l_taken;
    }
    size_t Count() const { return m_order.size(); }

private:
    size_t m_bound;
    std::deque<Request> m_order;
    std::set<Request> m_kept;
};
