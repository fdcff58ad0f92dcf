#include "store/ItemSlabs.h"

#include "store/Item.h"
#include "store/Poisoning.h"
#include "store/StoreArena.h"

#include <algorithm>
#include <functional>

namespace
{
// Small types stay small (one region of the arena); a type that grows gets ever larger slabs, up to about a
// third of a megabyte.
const uint32_t g_firstSlabSlots = 16;
const uint32_t g_largestSlabSlots = 8192;
} // namespace

Item* ItemSlabs::SlotItem(const Slab& i_slab, uint32_t i_slot)
{
    return reinterpret_cast<Item*>(i_slab.memory + size_t(i_slot) * sizeof(Item));
}

void* ItemSlabs::Allocate()
{
    if (!m_free.empty())
    {
        Item* lp_item = m_free.back();
        m_free.pop_back();
        STORE_UNPOISON(lp_item, sizeof(Item));
        StateOf(lp_item) = s_listed;
        ++m_listed;
        ++m_held;
        return lp_item;
    }
    while (m_filling < m_slabs.size() && m_slabs[m_filling].used == m_slabs[m_filling].capacity)
        ++m_filling;
    if (m_filling == m_slabs.size())
    {
        Slab l_slab;
        const uint32_t l_wanted =
            m_slabs.empty() ? g_firstSlabSlots : std::min(m_slabs.back().capacity * 2, g_largestSlabSlots);
        // Whole regions, filled with as many slots as they hold.
        const size_t l_bytes = (size_t(l_wanted) * sizeof(Item) + StoreArena::s_regionBytes - 1) /
                               StoreArena::s_regionBytes * StoreArena::s_regionBytes;
        l_slab.capacity = uint32_t(l_bytes / sizeof(Item));
        l_slab.memory = static_cast<char*>(StoreArena::AllocateRegions(l_bytes, mp_owner));
        l_slab.states.reset(new uint8_t[l_slab.capacity]());
        m_slabs.push_back(std::move(l_slab));
    }
    Slab& l_slab = m_slabs[m_filling];
    const uint32_t l_slot = l_slab.used++;
    l_slab.states[l_slot] = s_listed;
    ++m_listed;
    ++m_held;
    Item* lp_item = SlotItem(l_slab, l_slot);
    // A slot handed out before the type was emptied is poisoned still.
    STORE_UNPOISON(lp_item, sizeof(Item));
    return lp_item;
}

uint8_t& ItemSlabs::StateOf(Item* ip_item)
{
    const char* lp_address = reinterpret_cast<const char*>(ip_item);
    auto l_after = std::upper_bound(m_slabs.begin(), m_slabs.end(), lp_address,
                                    [](const char* ip_at, const Slab& i_slab)
                                    { return std::less<const char*>()(ip_at, i_slab.memory); });
    Slab& l_slab = *(l_after - 1);
    return l_slab.states[size_t(lp_address - l_slab.memory) / sizeof(Item)];
}

void ItemSlabs::Unlist(Item* ip_item)
{
    uint8_t& l_state = StateOf(ip_item);
    if (l_state == s_listed)
    {
        l_state = s_unlisted;
        --m_listed;
    }
}

void ItemSlabs::Release(Item* ip_item)
{
    uint8_t& l_state = StateOf(ip_item);
    if (l_state == s_listed)
        --m_listed;
    l_state = s_free;
    ip_item->~Item();
    // So that a handle kept past its item's removal is still caught in sanitized builds.
    STORE_POISON(ip_item, sizeof(Item));
    if (--m_held > 0)
    {
        m_free.push_back(ip_item);
        return;
    }
    // The type is empty: its slots are handed out again from the first in address order, as when the
    // type was new, instead of in the order of the removals. A store emptied and loaded again (or filled
    // by a fresh scan) then lays its items out as a new one does, which is the order partner groups
    // append cheaply in.
    m_free.clear();
    m_free.shrink_to_fit();
    for (Slab& l_slab : m_slabs)
        l_slab.used = 0;
    m_filling = 0;
}

void ItemSlabs::DestroyAll()
{
    for (Slab& l_slab : m_slabs)
        for (uint32_t l_slot = 0; l_slot < l_slab.used; ++l_slot)
            if (l_slab.states[l_slot] != s_free)
            {
                SlotItem(l_slab, l_slot)->~Item();
                l_slab.states[l_slot] = s_free;
            }
    m_listed = 0;
    m_held = 0;
}

Item* ItemSlabs::FirstListed() const
{
    for (const Slab& l_slab : m_slabs)
        for (uint32_t l_slot = 0; l_slot < l_slab.used; ++l_slot)
            if (l_slab.states[l_slot] == s_listed)
                return SlotItem(l_slab, l_slot);
    return nullptr;
}
