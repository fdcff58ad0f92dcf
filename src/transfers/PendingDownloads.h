// Downloads waiting, in the order they were handed in, for a request the queue sends a slice per turn (queue
// requests, place-in-line asks). It holds each download once and lets go of one whose item goes, so a step
// never touches a download that was removed between turns; it sends nothing itself.
#pragma once

#include "store/ItemPtr.h"

#include <cstddef>
#include <unordered_map>
#include <vector>

class PendingDownloads
{
public:
    // Adds the download after those waiting; one already waiting keeps its place.
    void Add(const ItemPtr& i_entry)
    {
        if (m_slots.count(i_entry.Get()) != 0)
            return;
        m_slots.emplace(i_entry.Get(), m_entries.size());
        m_entries.push_back(i_entry);
    }
    // The next download still there, taken out; null when none is left.
    ItemPtr Take()
    {
        while (m_next < m_entries.size())
        {
            const ItemPtr l_entry = m_entries[m_next++];
            if (l_entry.IsNull())
                continue;
            m_slots.erase(l_entry.Get());
            return l_entry;
        }
        Clear();
        return ItemPtr();
    }
    // The download's item is going: it is never handed out.
    void Forget(const Item* ip_entry)
    {
        const auto l_slot = m_slots.find(ip_entry);
        if (l_slot == m_slots.end())
            return;
        m_entries[l_slot->second] = ItemPtr();
        m_slots.erase(l_slot);
    }
    bool IsWaiting(const Item* ip_entry) const { return m_slots.count(ip_entry) != 0; }
    bool IsEmpty() const { return m_slots.empty(); }
    size_t Count() const { return m_slots.size(); }
    void Clear()
    {
        m_entries = std::vector<ItemPtr>();
        m_slots = std::unordered_map<const Item*, size_t>();
        m_next = 0;
    }

private:
    std::vector<ItemPtr> m_entries;
    std::unordered_map<const Item*, size_t> m_slots;
    size_t m_next = 0;
};
