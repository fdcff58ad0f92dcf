// The items of one value type by value: an open-addressing table of items, each slot the item's 32-bit
// place in the store's arena (0 for an empty slot: the arena never hands out its first bytes). Half a
// pointer per slot costs a look at the item itself on every probe; at the table's load that is one or two
// items per lookup. It never orders anything; where an order by value is needed it is produced from the
// items on demand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class Item;

class ValueIndex
{
public:
    static uint64_t Hash(const char* ip_data, size_t i_size);

    Item* Find(const char* ip_data, size_t i_size, uint64_t i_hash) const;
    // A hint that the slot of that hash is about to be read; a bulk load asks ahead of its lookups.
    void Prefetch(uint64_t i_hash) const
    {
        if (!m_slots.empty())
            __builtin_prefetch(&m_slots[size_t(i_hash) & (m_slots.size() - 1)]);
    }
    // The item's value must not be in the table yet.
    void Insert(Item* ip_item, uint64_t i_hash);
    void Erase(Item* ip_item, uint64_t i_hash);
    // Makes room for that many items in all, so that a bulk load grows the table once instead of ever again.
    void Reserve(size_t i_count);
    size_t Count() const { return m_count; }

private:
    void Grow();
    void Rehash(size_t i_slots);

    std::vector<uint32_t> m_slots; // 0 empty, else the item's arena reference
    size_t m_count = 0;
};
