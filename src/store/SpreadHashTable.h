// A hash set or map, shaped after the standard one it is named by (its key, entry, hash and equality), whose
// every call is a small unit of work at any size: for records that grow to millions inside a sliced task (a
// moment's changes) and are freed a few entries per step afterwards.
// - Growth is spread over the insertions that follow it: a doubled array is started beside the full one and
//   each later insertion moves a couple of entries across, where the standard table relinks every entry in
//   the one insertion that outgrows it.
// - No call clears, touches or frees a whole array. The arrays are mapped pages, zero-filled by the system
//   and made resident as entries are first written, where the standard table clears its whole bucket array
//   when it makes it and again when it goes; and an array that is done with goes back to the system a bounded
//   number of pages per step of the leftover queue.
// It never moves more than `MovesPerInsertion` entries, nor looks at more than `SlotsPassedPerInsertion`
// slots of the array being emptied, in one insertion.
#pragma once

#include "store/MappedPages.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

template <class Table> class SpreadHashTable
{
public:
    using key_type = typename Table::key_type;
    // The key itself for a set, the pair of the key and its value for a map.
    using Entry = typename Table::value_type;
    // Enough that the old array is empty before the new one, made for twice as many, fills.
    static constexpr size_t MovesPerInsertion = 2;
    static constexpr size_t SlotsPassedPerInsertion = 8;

    SpreadHashTable() = default;
    ~SpreadHashTable() { Release(); }
    SpreadHashTable(const SpreadHashTable&) = delete;
    SpreadHashTable& operator=(const SpreadHashTable&) = delete;
    SpreadHashTable(SpreadHashTable&& io_other) noexcept { Take(io_other); }
    SpreadHashTable& operator=(SpreadHashTable&& io_other) noexcept
    {
        if (this != &io_other)
        {
            Release();
            Take(io_other);
        }
        return *this;
    }

    size_t Size() const { return m_new.used + m_old.used; }
    bool Empty() const { return Size() == 0; }
    bool Contains(const key_type& i_key) const { return Find(i_key) != nullptr; }

    // The entry of the key, or null.
    Entry* Find(const key_type& i_key) { return FindMixed(i_key, Mix(i_key)); }
    const Entry* Find(const key_type& i_key) const { return const_cast<SpreadHashTable*>(this)->Find(i_key); }

    // As the standard table's emplace: the entry of the key and whether it was made now.
    template <class... Arguments> std::pair<Entry*, bool> Emplace(const key_type& i_key, Arguments&&... i_arguments)
    {
        const size_t l_mixed = Mix(i_key);
        if (Entry* lp_found = FindMixed(i_key, l_mixed))
            return std::make_pair(lp_found, false);
        MakeRoom();
        Slot& l_slot = m_new.cells[FreeSlot(m_new, l_mixed)];
        ::new (static_cast<void*>(l_slot.bytes)) Entry(i_key, std::forward<Arguments>(i_arguments)...);
        if (l_slot.state == c_empty)
            ++m_new.taken;
        l_slot.state = c_used;
        ++m_new.used;
        return std::make_pair(&l_slot.Get(), true);
    }

    // Erases any one entry: for freeing a table a few entries at a time. An array left empty goes back to
    // the system over later steps.
    void EraseOne()
    {
        if (m_old.used > 0)
            EraseOneFrom(m_old, std::max(m_eraseOld, m_oldNext), m_eraseOld);
        else if (m_new.used > 0)
            EraseOneFrom(m_new, m_eraseNew, m_eraseNew);
        if (m_old.used == 0 && m_old.cells)
            ReleaseOld();
        if (Empty() && m_new.cells)
        {
            Unmap(m_new);
            m_eraseNew = 0;
        }
    }

    // Entries moved from the old array so far (for tests).
    size_t MovedCount() const { return m_moved; }

private:
    static constexpr unsigned char c_empty = 0; // what the system's zero-filled pages read as
    static constexpr unsigned char c_used = 1;
    static constexpr unsigned char c_erased = 2; // passed over by a look, as its key may lie beyond it
    static constexpr size_t c_leastSlots = 64;

    struct Slot
    {
        unsigned char state;
        alignas(Entry) unsigned char bytes[sizeof(Entry)];
        Entry& Get() { return *std::launder(reinterpret_cast<Entry*>(bytes)); }
    };

    struct Array
    {
        Slot* cells = nullptr;
        size_t count = 0; // a power of two
        unsigned shift = 0; // of a mixed hash, to its slot
        size_t used = 0;
        size_t taken = 0; // used and erased: what a look may have to pass
    };

    static const key_type& KeyOf(const Entry& i_entry)
    {
        if constexpr (std::is_same_v<std::remove_cv_t<Entry>, key_type>)
            return i_entry;
        else
            return i_entry.first;
    }

    // The key's hash with its bits spread, so that keys that differ only in their low bits (addresses) still
    // start their looks far apart; its top bits pick the slot.
    static size_t Mix(const key_type& i_key)
    {
        static_assert(sizeof(size_t) == 8, "the spreading factor is for 64-bit hashes");
        return size_t(typename Table::hasher()(i_key)) * size_t(0x9E3779B97F4A7C15ull);
    }

    // Slots are never full: an array takes at most three quarters, so a look always meets an empty slot.
    static size_t LimitOf(size_t i_count) { return i_count / 4 * 3; }

    static size_t Look(const Array& i_array, const key_type& i_key, size_t i_mixed)
    {
        if (!i_array.cells)
            return SIZE_MAX;
        for (size_t l_index = i_mixed >> i_array.shift;; l_index = (l_index + 1) & (i_array.count - 1))
        {
            Slot& l_slot = i_array.cells[l_index];
            if (l_slot.state == c_empty)
                return SIZE_MAX;
            if (l_slot.state == c_used && typename Table::key_equal()(KeyOf(l_slot.Get()), i_key))
                return l_index;
        }
    }

    Entry* FindMixed(const key_type& i_key, size_t i_mixed)
    {
        size_t l_index = Look(m_new, i_key, i_mixed);
        if (l_index != SIZE_MAX)
            return &m_new.cells[l_index].Get();
        l_index = Look(m_old, i_key, i_mixed);
        return l_index != SIZE_MAX ? &m_old.cells[l_index].Get() : nullptr;
    }

    // Where a key not in the array goes: the first slot of its look that holds nothing.
    static size_t FreeSlot(const Array& i_array, size_t i_mixed)
    {
        for (size_t l_index = i_mixed >> i_array.shift;; l_index = (l_index + 1) & (i_array.count - 1))
            if (i_array.cells[l_index].state != c_used)
                return l_index;
    }

    static Array NewArray(size_t i_count)
    {
        Array l_array;
        l_array.count = i_count;
        unsigned l_bits = 0;
        while ((size_t(1) << l_bits) < i_count)
            ++l_bits;
        l_array.shift = 64 - l_bits;
        l_array.cells = static_cast<Slot*>(MappedPages::Map(i_count * sizeof(Slot)));
        return l_array;
    }

    // Destroys what the array still holds, if anything, and hands its pages back.
    static void Unmap(Array& io_array)
    {
        if (!io_array.cells)
            return;
        if constexpr (!std::is_trivially_destructible_v<Entry>)
            if (io_array.used > 0)
                for (size_t l_index = 0; l_index < io_array.count; ++l_index)
                    if (io_array.cells[l_index].state == c_used)
                        io_array.cells[l_index].Get().~Entry();
        MappedPages::Unmap(io_array.cells, io_array.count * sizeof(Slot));
        io_array = Array();
    }

    void ReleaseOld()
    {
        Unmap(m_old);
        m_oldNext = 0;
        m_eraseOld = 0;
    }

    void Release()
    {
        ReleaseOld();
        Unmap(m_new);
        m_eraseNew = 0;
    }

    void Take(SpreadHashTable& io_other)
    {
        m_new = std::exchange(io_other.m_new, Array());
        m_old = std::exchange(io_other.m_old, Array());
        m_oldNext = std::exchange(io_other.m_oldNext, 0);
        m_eraseNew = std::exchange(io_other.m_eraseNew, 0);
        m_eraseOld = std::exchange(io_other.m_eraseOld, 0);
        m_moved = std::exchange(io_other.m_moved, 0);
    }

    // The array holds at least one entry. Slots before the cursor seldom hold one, but may: an insertion
    // after an erasure can take any slot.
    void EraseOneFrom(Array& io_array, size_t i_from, size_t& o_next)
    {
        size_t l_index = i_from < io_array.count ? i_from : 0;
        while (io_array.cells[l_index].state != c_used)
            l_index = (l_index + 1) & (io_array.count - 1);
        Slot& l_slot = io_array.cells[l_index];
        l_slot.Get().~Entry();
        l_slot.state = c_erased;
        --io_array.used;
        o_next = l_index + 1;
    }

    // Moves the entry of a used slot of one array to another.
    static void MoveEntry(Slot& io_from, Array& io_fromArray, Array& io_to)
    {
        Slot& l_to = io_to.cells[FreeSlot(io_to, Mix(KeyOf(io_from.Get())))];
        ::new (static_cast<void*>(l_to.bytes)) Entry(std::move(io_from.Get()));
        io_from.Get().~Entry();
        // Still a slot to pass for the looks of keys not yet moved.
        io_from.state = c_erased;
        --io_fromArray.used;
        if (l_to.state == c_empty)
            ++io_to.taken;
        l_to.state = c_used;
        ++io_to.used;
    }

    // Moves the old array's entry in that slot, if any, to the new array.
    bool MoveFrom(size_t i_index)
    {
        Slot& l_from = m_old.cells[i_index];
        if (l_from.state != c_used)
            return false;
        MoveEntry(l_from, m_old, m_new);
        ++m_moved;
        return true;
    }

    // Every entry into one array sized for them all, in this call. Insertions alone never come here: the rates
    // of MakeRoom empty the old array before the new one fills. Only many erasures followed by insertions
    // leave an old array of few entries spread over many slots, which the new one could fill up with.
    void Rebuild()
    {
        size_t l_count = c_leastSlots;
        while (LimitOf(l_count) < 2 * Size() + 2)
            l_count *= 2;
        Array l_target = NewArray(l_count);
        for (Array* lp_from : {&m_old, &m_new})
            for (size_t l_index = 0; lp_from->used > 0 && l_index < lp_from->count; ++l_index)
                if (lp_from->cells[l_index].state == c_used)
                    MoveEntry(lp_from->cells[l_index], *lp_from, l_target);
        ReleaseOld();
        Unmap(m_new);
        m_new = l_target;
        m_eraseNew = 0;
    }

    void MakeRoom()
    {
        if (!m_new.cells)
        {
            if (m_old.cells)
                Rebuild();
            else
                m_new = NewArray(c_leastSlots);
            return;
        }
        size_t l_moves = 0;
        for (size_t l_passed = 0; m_old.cells && l_passed < SlotsPassedPerInsertion && l_moves < MovesPerInsertion &&
                                  m_oldNext < m_old.count;
             ++l_passed)
            l_moves += MoveFrom(m_oldNext++) ? 1 : 0;
        if (m_old.cells && (m_old.used == 0 || m_oldNext == m_old.count))
            ReleaseOld();
        if (m_new.taken + 1 <= LimitOf(m_new.count))
            return;
        if (m_old.cells)
        {
            Rebuild();
            return;
        }
        // Fresh slots, no entry moved: the entries follow a few per insertion.
        size_t l_count = c_leastSlots;
        while (LimitOf(l_count) < 2 * m_new.used)
            l_count *= 2;
        m_old = m_new;
        m_new = NewArray(l_count);
        m_eraseNew = 0;
    }

    Array m_new;
    // The array the last growth left, emptied into m_new as insertions come.
    Array m_old;
    size_t m_oldNext = 0; // the old array's slots before it are moved
    size_t m_eraseNew = 0; // the slots before it hold nothing EraseOne has to look at
    size_t m_eraseOld = 0;
    size_t m_moved = 0;
};
