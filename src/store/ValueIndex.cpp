#include "store/ValueIndex.h"

#include "store/Item.h"
#include "store/StoreArena.h"

#include <cstring>
#include <functional>
#include <string_view>

uint64_t ValueIndex::Hash(const char* ip_data, size_t i_size)
{
    const uint64_t l_hash = std::hash<std::string_view>()(std::string_view(ip_data, i_size));
    // Mixed once more: the low bits pick the slot and the high bits make the tag.
    uint64_t l_mixed = l_hash ^ (l_hash >> 33);
    l_mixed *= 0xff51afd7ed558ccdULL;
    l_mixed ^= l_mixed >> 33;
    return l_mixed;
}

Item* ValueIndex::Find(const char* ip_data, size_t i_size, uint64_t i_hash) const
{
    if (m_slots.empty())
        return nullptr;
    const size_t l_mask = m_slots.size() - 1;
    for (size_t l_at = size_t(i_hash) & l_mask;; l_at = (l_at + 1) & l_mask)
    {
        const uint32_t l_slot = m_slots[l_at];
        if (l_slot == 0)
            return nullptr;
        Item* lp_item = static_cast<Item*>(StoreArena::AtRef(l_slot));
        if (lp_item->ValueSize() == i_size &&
            (i_size == 0 || std::memcmp(lp_item->ValueData(), ip_data, i_size) == 0))
            return lp_item;
    }
}

void ValueIndex::Insert(Item* ip_item, uint64_t i_hash)
{
    if ((m_count + 1) * 4 > m_slots.size() * 3)
        Grow();
    const size_t l_mask = m_slots.size() - 1;
    size_t l_at = size_t(i_hash) & l_mask;
    while (m_slots[l_at] != 0)
        l_at = (l_at + 1) & l_mask;
    m_slots[l_at] = StoreArena::RefOf(ip_item);
    ++m_count;
}

void ValueIndex::Erase(Item* ip_item, uint64_t i_hash)
{
    if (m_slots.empty())
        return;
    const size_t l_mask = m_slots.size() - 1;
    const uint32_t l_wanted = StoreArena::RefOf(ip_item);
    size_t l_at = size_t(i_hash) & l_mask;
    while (m_slots[l_at] != l_wanted)
    {
        if (m_slots[l_at] == 0)
            return;
        l_at = (l_at + 1) & l_mask;
    }
    // Backward shift: every later slot of the run that may move into the hole does, so no tombstones pile up.
    size_t l_hole = l_at;
    for (size_t l_next = (l_hole + 1) & l_mask; m_slots[l_next] != 0; l_next = (l_next + 1) & l_mask)
    {
        const Item* lp_item = static_cast<const Item*>(StoreArena::AtRef(m_slots[l_next]));
        const size_t l_home = size_t(Hash(lp_item->ValueData(), lp_item->ValueSize())) & l_mask;
        // The entry may fill the hole when its home does not lie cyclically within (hole, next].
        const bool l_homeBetween =
            l_hole <= l_next ? (l_home > l_hole && l_home <= l_next) : (l_home > l_hole || l_home <= l_next);
        if (!l_homeBetween)
        {
            m_slots[l_hole] = m_slots[l_next];
            l_hole = l_next;
        }
    }
    m_slots[l_hole] = 0;
    --m_count;
}

void ValueIndex::Grow()
{
    Rehash(m_slots.empty() ? 16 : m_slots.size() * 2);
}

void ValueIndex::Reserve(size_t i_count)
{
    size_t l_slots = m_slots.empty() ? 16 : m_slots.size();
    while (i_count * 4 > l_slots * 3)
        l_slots *= 2;
    if (l_slots != m_slots.size())
        Rehash(l_slots);
}

void ValueIndex::Rehash(size_t i_slots)
{
    std::vector<uint32_t> l_old;
    l_old.swap(m_slots);
    m_slots.assign(i_slots, 0);
    const size_t l_mask = m_slots.size() - 1;
    for (uint32_t l_slot : l_old)
    {
        if (l_slot == 0)
            continue;
        const Item* lp_item = static_cast<const Item*>(StoreArena::AtRef(l_slot));
        size_t l_at = size_t(Hash(lp_item->ValueData(), lp_item->ValueSize())) & l_mask;
        while (m_slots[l_at] != 0)
            l_at = (l_at + 1) & l_mask;
        m_slots[l_at] = l_slot;
    }
}
