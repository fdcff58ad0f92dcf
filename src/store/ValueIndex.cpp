#include "store/ValueIndex.h"

#include "store/Item.h"
#include "store/LargePages.h"
#include "store/StoreArena.h"

#include <cstring>
#include <functional>
#include <new>
#include <string_view>

namespace
{
// Slots of the old table moved per insertion or erasure while growing. A growth starts at three quarters of
// the old size in entries; the doubled table fills to its own three quarters only after as many insertions
// again, and the move ends after a sixteenth of the old size in changes, so a growth is always over before
// the next one is due. Each move rereads one item's value, which is the cost the moves spread out.
const size_t c_movesPerChange = 16;
const size_t c_notFound = ~size_t(0);

bool Holds(const Item* ip_item, const char* ip_data, size_t i_size)
{
    return ip_item->ValueSize() == i_size &&
           (i_size == 0 || std::memcmp(ip_item->ValueData(), ip_data, i_size) == 0);
}
} // namespace

ValueIndex::Table ValueIndex::Table::Zeroed(size_t i_size)
{
    Table l_table;
    const size_t l_bytes = i_size * (sizeof(uint32_t) + 1);
    l_table.entries = static_cast<uint32_t*>(l_bytes >= LargePages::s_pageBytes ? LargePages::Allocate(l_bytes)
                                                                               : std::calloc(l_bytes, 1));
    if (!l_table.entries)
        throw std::bad_alloc();
    l_table.tags = reinterpret_cast<uint8_t*>(l_table.entries + i_size);
    l_table.size = i_size;
    return l_table;
}

void ValueIndex::Table::Release()
{
    const size_t l_bytes = size * (sizeof(uint32_t) + 1);
    if (l_bytes >= LargePages::s_pageBytes)
        LargePages::Free(entries, l_bytes);
    else
        std::free(entries);
    entries = nullptr;
    tags = nullptr;
    size = 0;
}

uint64_t ValueIndex::Hash(const char* ip_data, size_t i_size)
{
    const uint64_t l_hash = std::hash<std::string_view>()(std::string_view(ip_data, i_size));
    // Mixed once more: the low bits pick the slot.
    uint64_t l_mixed = l_hash ^ (l_hash >> 33);
    l_mixed *= 0xff51afd7ed558ccdULL;
    l_mixed ^= l_mixed >> 33;
    return l_mixed;
}

Item* ValueIndex::ItemAt(uint32_t i_slot)
{
    return static_cast<Item*>(StoreArena::AtRef(i_slot));
}

size_t ValueIndex::HomeOf(uint32_t i_slot, size_t i_mask)
{
    const Item* lp_item = ItemAt(i_slot);
    return size_t(Hash(lp_item->ValueData(), lp_item->ValueSize())) & i_mask;
}

size_t ValueIndex::OldStart(size_t i_home) const
{
    const size_t l_mask = m_old.Mask();
    if (((i_home - m_oldStart) & l_mask) <= m_oldMoved)
        return (m_oldStart + m_oldMoved + 1) & l_mask;
    return i_home;
}

Item* ValueIndex::Probe(const Table& i_table, size_t i_from, uint8_t i_tag, const char* ip_data, size_t i_size)
{
    const size_t l_mask = i_table.Mask();
    for (size_t l_at = i_from; i_table.tags[l_at] != 0; l_at = (l_at + 1) & l_mask)
        if (i_table.tags[l_at] == i_tag)
            if (Item* lp_item = ItemAt(i_table[l_at]); Holds(lp_item, ip_data, i_size))
                return lp_item;
    return nullptr;
}

Item* ValueIndex::Find(const char* ip_data, size_t i_size, uint64_t i_hash) const
{
    if (m_slots.Empty())
        return nullptr;
    const uint8_t l_tag = TagOf(i_hash);
    if (Item* lp_item = Probe(m_slots, size_t(i_hash) & m_slots.Mask(), l_tag, ip_data, i_size))
        return lp_item;
    if (m_old.Empty())
        return nullptr;
    // Ends at the latest at the slot the move started after, which stays empty.
    return Probe(m_old, OldStart(size_t(i_hash) & m_old.Mask()), l_tag, ip_data, i_size);
}

void ValueIndex::Insert(Item* ip_item, uint64_t i_hash)
{
    if (!m_old.Empty())
        Migrate(c_movesPerChange);
    if ((m_count + 1) * 4 > m_slots.size * 3)
        Grow();
    PlaceNew(StoreArena::RefOf(ip_item), size_t(i_hash) & m_slots.Mask(), TagOf(i_hash));
    ++m_count;
}

void ValueIndex::PlaceNew(uint32_t i_slot, size_t i_home, uint8_t i_tag)
{
    const size_t l_mask = m_slots.Mask();
    size_t l_at = i_home;
    while (m_slots.tags[l_at] != 0)
        l_at = (l_at + 1) & l_mask;
    m_slots.Put(l_at, i_slot, i_tag);
}

size_t ValueIndex::FindRef(const Table& i_table, size_t i_from, uint32_t i_ref)
{
    const size_t l_mask = i_table.Mask();
    for (size_t l_at = i_from; i_table[l_at] != 0; l_at = (l_at + 1) & l_mask)
        if (i_table[l_at] == i_ref)
            return l_at;
    return c_notFound;
}

void ValueIndex::Erase(Item* ip_item, uint64_t i_hash)
{
    if (m_slots.Empty())
        return;
    if (!m_old.Empty())
        Migrate(c_movesPerChange);
    const uint32_t l_wanted = StoreArena::RefOf(ip_item);
    const size_t l_at = FindRef(m_slots, size_t(i_hash) & m_slots.Mask(), l_wanted);
    if (l_at != c_notFound)
        EraseAt(m_slots, l_at);
    else
    {
        if (m_old.Empty())
            return;
        const size_t l_oldAt = FindRef(m_old, OldStart(size_t(i_hash) & m_old.Mask()), l_wanted);
        if (l_oldAt == c_notFound)
            return;
        // The shift below stays within the part not yet moved: it stops at an empty slot, and the slot the
        // move started after is one. An entry whose home lies in the moved part may always fill the hole,
        // which is what the cyclic test decides for it.
        EraseAt(m_old, l_oldAt);
    }
    --m_count;
}

void ValueIndex::EraseAt(Table& io_table, size_t i_at)
{
    const size_t l_mask = io_table.Mask();
    // Backward shift: every later slot of the run that may move into the hole does, so no tombstones pile up.
    size_t l_hole = i_at;
    for (size_t l_next = (l_hole + 1) & l_mask; io_table[l_next] != 0; l_next = (l_next + 1) & l_mask)
    {
        const size_t l_home = HomeOf(io_table[l_next], l_mask);
        // The entry may fill the hole when its home does not lie cyclically within (hole, next].
        const bool l_homeBetween =
            l_hole <= l_next ? (l_home > l_hole && l_home <= l_next) : (l_home > l_hole || l_home <= l_next);
        if (!l_homeBetween)
        {
            io_table.Put(l_hole, io_table[l_next], io_table.tags[l_next]);
            l_hole = l_next;
        }
    }
    io_table.Put(l_hole, 0, 0);
}

void ValueIndex::Grow()
{
    if (m_slots.Empty())
    {
        m_slots = Table::Zeroed(16);
        return;
    }
    FinishGrowth();
    // At three quarters full an empty slot is near; no probe sequence runs across it, so moving the slots
    // after it in order never leaves an entry that is still to move behind an emptied slot of its run.
    size_t l_start = 0;
    while (m_slots[l_start] != 0)
        ++l_start;
    Table l_doubled = Table::Zeroed(m_slots.size * 2);
    m_old = std::move(m_slots);
    m_slots = std::move(l_doubled);
    m_oldStart = l_start;
    m_oldMoved = 0;
}

void ValueIndex::Migrate(size_t i_slots)
{
    const size_t l_oldMask = m_old.Mask();
    const size_t l_mask = m_slots.Mask();
    for (size_t l_moves = 0; l_moves < i_slots && m_oldMoved + 1 < m_old.size; ++l_moves)
    {
        const size_t l_at = (m_oldStart + m_oldMoved + 1) & l_oldMask;
        const uint32_t l_slot = m_old[l_at];
        if (l_slot != 0)
        {
            const uint8_t l_tag = m_old.tags[l_at];
            m_old.Put(l_at, 0, 0);
            PlaceNew(l_slot, HomeOf(l_slot, l_mask), l_tag);
        }
        ++m_oldMoved;
    }
    if (m_oldMoved + 1 >= m_old.size)
        m_old = Table();
}

void ValueIndex::FinishGrowth()
{
    if (!m_old.Empty())
        Migrate(m_old.size);
}

void ValueIndex::Reserve(size_t i_count)
{
    FinishGrowth();
    size_t l_slots = m_slots.Empty() ? 16 : m_slots.size;
    while (i_count * 4 > l_slots * 3)
        l_slots *= 2;
    if (l_slots != m_slots.size)
        Rehash(l_slots);
}

void ValueIndex::Rehash(size_t i_slots)
{
    Table l_old = Table::Zeroed(i_slots);
    std::swap(l_old, m_slots);
    const size_t l_mask = m_slots.Mask();
    for (size_t l_at = 0; l_at < l_old.size; ++l_at)
        if (l_old[l_at] != 0)
            PlaceNew(l_old[l_at], HomeOf(l_old[l_at], l_mask), l_old.tags[l_at]);
}
