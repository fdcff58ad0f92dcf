// Queue requests the upload queue turned away unanswered while it was full, remembered by user and path in
// the order they came, so that each can be asked for again once there is room. It holds a bounded number and
// each pair once, the path compared by the key its caller gives (the queue's own way of comparing paths), and
// sends nothing itself.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

class TurnedAwayRequests
{
public:
    explicit TurnedAwayRequests(size_t i_bound) : m_bound(i_bound) {}

    // Remembers the request after those kept; one already kept under the same user and key keeps its place
    // and its first path. False when the bound is reached and the request is not kept.
    bool Add(const QString& i_user, const QString& i_path, const std::string& i_key)
    {
        Key l_key(i_user, i_key);
        if (m_kept.count(l_key) != 0)
            return true;
        if (m_kept.size() >= m_bound)
            return false;
        const uint64_t l_place = m_next++;
        m_order.emplace(l_place, Request{i_user, i_path, i_key});
        m_kept.emplace(std::move(l_key), l_place);
        return true;
    }
    // Forgets the request of that user and key, if kept: it has been queued since.
    void Forget(const QString& i_user, const std::string& i_key)
    {
        const auto l_found = m_kept.find(Key(i_user, i_key));
        if (l_found == m_kept.end())
            return;
        m_order.erase(l_found->second);
        m_kept.erase(l_found);
    }
    // Offers the kept requests to `i_recall(user, path)` oldest first, until it has taken `i_most`: a request
    // it takes (returns true for) is forgotten, one it leaves keeps its place. Returns how many it took.
    template <class Offer>
    size_t Recall(size_t i_most, Offer&& i_recall)
    {
        size_t l_taken = 0;
        for (auto l_it = m_order.begin(); l_it != m_order.end() && l_taken < i_most;)
        {
            if (!i_recall(l_it->second.user, l_it->second.path))
            {
                ++l_it;
                continue;
            }
            m_kept.erase(Key(l_it->second.user, l_it->second.key));
            l_it = m_order.erase(l_it);
            ++l_taken;
        }
        return l_taken;
    }
    size_t Count() const { return m_order.size(); }

private:
    using Key = std::pair<QString, std::string>; // user, path key
    struct Request
    {
        QString user;
        QString path; // as first requested
        std::string key;
    };

    size_t m_bound;
    uint64_t m_next = 0;
    std::map<uint64_t, Request> m_order;
    std::map<Key, uint64_t> m_kept;
};
