// The items of one value type by value: an open-addressing table of items, each slot the item's 32-bit
// place in the store's arena (0 for an empty slot: the arena never hands out its first bytes) beside a byte
// of the value's hash. The byte spares a probe the look at an item whose value cannot match, which would
// otherwise cost a cache miss per occupied slot passed. It never orders anything; where an order by value
// is needed it is produced from the items on demand. It never rehashes all its items in one call except
// when asked to make room: growing moves a few entries per later change, so that no single insertion
// holds the program for long.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <utility>

class Item;

class ValueIndex
{
public:
    static uint64_t Hash(const char* ip_data, size_t i_size);

    Item* Find(const char* ip_data, size_t i_size, uint64_t i_hash) const;
    // A hint that the slot of that hash is about to be read; a bulk load asks ahead of its lookups.
    void Prefetch(uint64_t i_hash) const
    {
        for (const Table* lp_table : {&m_slots, &m_old})
            if (!lp_table->Empty())
            {
                const size_t l_home = size_t(i_hash) & lp_table->Mask();
                __builtin_prefetch(lp_table->tags + l_home);
                __builtin_prefetch(lp_table->entries + l_home);
            }
    }
    // The item's value must not be in the table yet.
    void Insert(Item* ip_item, uint64_t i_hash);
    void Erase(Item* ip_item, uint64_t i_hash);
    // Makes room for that many items in all, so that a bulk load grows the table once instead of ever again.
    // Moves every entry at once: it is meant for before the items exist.
    void Reserve(size_t i_count);
    size_t Count() const { return m_count; }

    // True while entries still wait in the table from before the last growth.
    bool Growing() const { return !m_old.Empty(); }
    // Every entry once, in no meaningful order; the callback must not change the index.
    template <class Function> void ForEachEntry(Function i_function) const
    {
        for (const Table* lp_table : {&m_slots, &m_old})
            for (size_t l_at = 0; l_at < lp_table->size; ++l_at)
                if ((*lp_table)[l_at] != 0)
                    i_function(ItemAt((*lp_table)[l_at]));
    }

private:
    // Slots from fresh zero pages: a large table comes as untouched memory, so that making the doubled one
    // costs no pass over its memory at once; its pages are touched as entries arrive. A table of a large
    // store lies in large pages, as every lookup lands on a page of its own. The tags follow the entries in
    // the same block.
    struct Table
    {
        uint32_t* entries = nullptr; // named so: Qt defines "slots"
        uint8_t* tags = nullptr;     // 0 where the entry is empty, else TagOf(the value's hash)
        size_t size = 0;

        Table() = default;
        Table(const Table&) = delete;
        Table& operator=(const Table&) = delete;
        // A table moved from is empty, size included.
        Table(Table&& io_other) noexcept : entries(io_other.entries), tags(io_other.tags), size(io_other.size)
        {
            io_other.entries = nullptr;
            io_other.tags = nullptr;
            io_other.size = 0;
        }
        Table& operator=(Table&& io_other) noexcept
        {
            if (this != &io_other)
            {
                Release();
                entries = io_other.entries;
                tags = io_other.tags;
                size = io_other.size;
                io_other.entries = nullptr;
                io_other.tags = nullptr;
                io_other.size = 0;
            }
            return *this;
        }
        ~Table() { Release(); }

        static Table Zeroed(size_t i_size);
        void Release();
        bool Empty() const { return size == 0; }
        size_t Mask() const { return size - 1; }
        uint32_t& operator[](size_t i_at) { return entries[i_at]; }
        uint32_t operator[](size_t i_at) const { return entries[i_at]; }
        void Put(size_t i_at, uint32_t i_entry, uint8_t i_tag)
        {
            entries[i_at] = i_entry;
            tags[i_at] = i_tag;
        }
    };

    // Never 0: the top seven bits of the hash, which pick no slot in any table the arena's reach allows.
    static uint8_t TagOf(uint64_t i_hash) { return uint8_t(0x80 | (i_hash >> 57)); }

    static Item* ItemAt(uint32_t i_slot);
    static size_t HomeOf(uint32_t i_slot, size_t i_mask);
    static size_t FindRef(const Table& i_table, size_t i_from, uint32_t i_ref);
    static void EraseAt(Table& io_table, size_t i_at);
    static Item* Probe(const Table& i_table, size_t i_from, uint8_t i_tag, const char* ip_data, size_t i_size);

    void Grow();
    void Rehash(size_t i_slots);
    void PlaceNew(uint32_t i_slot, size_t i_home, uint8_t i_tag);
    // Where a probe of the old table for that home starts: the home itself, or the first slot not yet moved
    // when the home lies in the part that has been.
    size_t OldStart(size_t i_home) const;
    void Migrate(size_t i_slots);
    void FinishGrowth();

    Table m_slots; // 0 empty, else the item's arena reference
    // While growing: the table before the growth. Its slots are moved in order starting after a slot that
    // was empty when the growth began, so that no probe sequence of it runs across that slot; the moved
    // part is left empty. It only shrinks: every insertion goes to m_slots.
    Table m_old;
    size_t m_oldStart = 0; // the empty slot the move starts after
    size_t m_oldMoved = 0; // slots after m_oldStart moved so far
    size_t m_count = 0;
};
