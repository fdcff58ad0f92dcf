// The items of one value type by value: an open-addressing table of item addresses, each slot tagged with
// part of its value's hash so that a probe rarely reads an item it does not want. It never orders
// anything; where an order by value is needed it is produced from the items on demand.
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
    // User-space addresses on x86-64 fit in 47 bits, which leaves the top 16 of a slot for the tag.
    static constexpr int s_tagShift = 48;
    static constexpr uint64_t s_addressMask = (uint64_t(1) << s_tagShift) - 1;

    static uint64_t Tag(uint64_t i_hash) { return (i_hash >> s_tagShift) | 1; }
    void Grow();
    void Rehash(size_t i_slots);

    std::vector<uint64_t> m_slots; // 0 empty, else tag << 48 | address
    size_t m_count = 0;
};
