// How an item records its partners: one group per partner type, in address order of the types, each group
// its partners in address order. Internal to the store; components see partners only through ItemPtr and
// ItemSet, and nothing here may allocate per partner for the small groups that make up almost every item.
#pragma once

#include "store/ItemSet.h"
#include "store/PartnerChunks.h"
#include "store/SmallBlocks.h"
#include "store/StoreArena.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <new>
#include <utility>

// The partners of one type, each named by its 32-bit place in the store's arena (half a pointer; the
// arena hands out addresses in increasing order, so these references sort as the addresses do). A lone
// partner (every One end) is kept inline, a few hundred in a sorted array that grows by doubling, and only
// a hub item with more than that gets a row of sorted chunks (PartnerChunks), so that inserting and erasing
// in the middle never costs more than a short move and a hub's member costs one or two bytes. A walk over
// the chunks decodes as it goes; the array's walk stays a plain step over references.
class PartnerGroup
{
public:
    // Reads as a sequence of handles; a handle is made on each step, so `*` and `->` give one by value.
    class const_iterator
    {
    public:
        typedef std::forward_iterator_tag iterator_category;
        typedef ItemPtr value_type;
        typedef std::ptrdiff_t difference_type;
        typedef ItemPtr reference;
        struct pointer
        {
            ItemPtr item;
            const ItemPtr* operator->() const { return &item; }
        };

        const_iterator() = default;
        explicit const_iterator(const uint32_t* ip_at) : mp_at(reinterpret_cast<const uint8_t*>(ip_at)) {}
        // At the first member of a chunk; the walk goes on through the chunks up to the last one.
        const_iterator(const PartnerChunks::Slot* ip_slot, const PartnerChunks::Slot* ip_lastSlot)
            : mp_at(ip_slot->bytes), mp_next(ip_slot->bytes), mp_stop(ip_slot->bytes + ip_slot->used),
              mp_slot(ip_slot), mp_lastSlot(ip_lastSlot)
        {
            m_ref = PartnerChunks::Decode(mp_next);
        }
        // Past the last member of the last chunk.
        static const_iterator EndOf(const PartnerChunks::Slot* ip_lastSlot)
        {
            const_iterator l_end;
            l_end.mp_at = l_end.mp_next = l_end.mp_stop = ip_lastSlot->bytes + ip_lastSlot->used;
            l_end.mp_slot = l_end.mp_lastSlot = ip_lastSlot;
            return l_end;
        }

        reference operator*() const
        {
            return ItemOf(mp_slot == nullptr ? *reinterpret_cast<const uint32_t*>(mp_at) : m_ref);
        }
        pointer operator->() const { return pointer{**this}; }
        const_iterator& operator++()
        {
            if (mp_slot == nullptr)
            {
                mp_at += sizeof(uint32_t);
                return *this;
            }
            // Chunks are never empty, so the end of one that is not the last is never a place of its own.
            mp_at = mp_next;
            if (mp_at == mp_stop)
            {
                if (mp_slot == mp_lastSlot)
                    return *this;
                ++mp_slot;
                mp_at = mp_next = mp_slot->bytes;
                mp_stop = mp_at + mp_slot->used;
                m_ref = 0;
            }
            m_ref += PartnerChunks::Decode(mp_next);
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator l_before(*this);
            ++*this;
            return l_before;
        }
        bool operator==(const const_iterator& i_other) const { return mp_at == i_other.mp_at; }
        bool operator!=(const const_iterator& i_other) const { return !(*this == i_other); }

    private:
        // In an array, the member's place; in a chunk, the start of the member's code.
        const uint8_t* mp_at = nullptr;
        // In a chunk only: past the member's code, and past the chunk's last code.
        const uint8_t* mp_next = nullptr;
        const uint8_t* mp_stop = nullptr;
        const PartnerChunks::Slot* mp_slot = nullptr; // null for a group without chunks
        const PartnerChunks::Slot* mp_lastSlot = nullptr;
        uint32_t m_ref = 0; // in a chunk, the member decoded so far
    };
    typedef const_iterator iterator;

    PartnerGroup() { m_storage.array = nullptr; }
    PartnerGroup(const PartnerGroup&) = delete;
    PartnerGroup& operator=(const PartnerGroup&) = delete;
    PartnerGroup(PartnerGroup&& io_other) noexcept
        : m_storage(io_other.m_storage), m_size(io_other.m_size), m_capacity(io_other.m_capacity),
          m_typeNumber(io_other.m_typeNumber)
    {
        io_other.m_storage.array = nullptr;
        io_other.m_size = 0;
        io_other.m_capacity = 0;
    }
    PartnerGroup& operator=(PartnerGroup&& io_other) noexcept
    {
        if (this != &io_other)
        {
            Release();
            m_storage = io_other.m_storage;
            m_size = io_other.m_size;
            m_capacity = io_other.m_capacity;
            m_typeNumber = io_other.m_typeNumber;
            io_other.m_storage.array = nullptr;
            io_other.m_size = 0;
            io_other.m_capacity = 0;
        }
        return *this;
    }
    ~PartnerGroup() { Release(); }

    bool empty() const { return m_size == 0; }
    size_t size() const { return m_size; }
    size_t count(const ItemPtr& i_item) const
    {
        if (i_item.IsNull() || m_size == 0)
            return 0;
        const uint32_t l_ref = RefOf(i_item);
        if (UsesChunks())
            return m_storage.chunks->Contains(l_ref) ? 1 : 0;
        const uint32_t* lp_begin = Data();
        const uint32_t* lp_at = std::lower_bound(lp_begin, lp_begin + m_size, l_ref);
        return lp_at != lp_begin + m_size && *lp_at == l_ref ? 1 : 0;
    }
    const_iterator begin() const
    {
        if (UsesChunks())
        {
            const PartnerChunks& l_chunks = *m_storage.chunks;
            return const_iterator(l_chunks.FirstSlot(), l_chunks.LastSlot());
        }
        return const_iterator(Data());
    }
    const_iterator end() const
    {
        if (UsesChunks())
            return const_iterator::EndOf(m_storage.chunks->LastSlot());
        return const_iterator(Data() + m_size);
    }
    // The partner with the lowest address; the group must not be empty.
    ItemPtr front() const { return ItemOf(UsesChunks() ? m_storage.chunks->Front() : Data()[0]); }

    void insert(const ItemPtr& i_item)
    {
        const uint32_t l_ref = RefOf(i_item);
        if (UsesChunks())
        {
            if (m_storage.chunks->Insert(l_ref))
                ++m_size;
            return;
        }
        if (m_capacity == 0 && m_size == 0)
        {
            m_storage.single = l_ref;
            m_size = 1;
            return;
        }
        uint32_t* lp_begin = Data();
        // New items mostly live above every partner so far: try the end first.
        uint32_t* lp_at = m_size > 0 && lp_begin[m_size - 1] < l_ref
                              ? lp_begin + m_size
                              : std::lower_bound(lp_begin, lp_begin + m_size, l_ref);
        if (lp_at != lp_begin + m_size && *lp_at == l_ref)
            return;
        const size_t l_position = size_t(lp_at - lp_begin);
        if (m_size == s_largestArray)
        {
            PartnerChunks* lp_chunks = new PartnerChunks(lp_begin, m_size);
            lp_chunks->Insert(l_ref);
            Release();
            m_storage.chunks = lp_chunks;
            m_size = s_largestArray + 1;
            m_capacity = s_chunkMode;
            return;
        }
        if (m_size == Capacity())
            Grow();
        lp_begin = Data();
        std::copy_backward(lp_begin + l_position, lp_begin + m_size, lp_begin + m_size + 1);
        lp_begin[l_position] = l_ref;
        ++m_size;
    }

    void erase(const ItemPtr& i_item)
    {
        if (m_size == 0 || i_item.IsNull())
            return;
        const uint32_t l_ref = RefOf(i_item);
        if (UsesChunks())
        {
            if (m_storage.chunks->Erase(l_ref))
                --m_size;
            if (m_size <= s_largestArray / 4)
                BackToArray();
            return;
        }
        uint32_t* lp_begin = Data();
        uint32_t* lp_at = std::lower_bound(lp_begin, lp_begin + m_size, l_ref);
        if (lp_at == lp_begin + m_size || *lp_at != l_ref)
            return;
        std::copy(lp_at + 1, lp_begin + m_size, lp_at);
        --m_size;
        if (m_capacity != 0 && m_size <= 1)
        {
            const uint32_t l_left = m_size ? lp_begin[0] : 0;
            FreeArray(m_storage.array, m_capacity);
            m_storage.array = nullptr;
            m_storage.single = l_left;
            m_capacity = 0;
        }
    }

    ItemSet ToSet() const { return ItemSet(begin(), end()); }

private:
    static constexpr uint32_t s_largestArray = 1024;
    static constexpr uint16_t s_chunkMode = UINT16_MAX;

    static uint32_t RefOf(const ItemPtr& i_item) { return StoreArena::RefOf(i_item.Get()); }
    static ItemPtr ItemOf(uint32_t i_ref) { return ItemPtr(static_cast<Item*>(StoreArena::AtRef(i_ref))); }

    bool UsesChunks() const { return m_capacity == s_chunkMode; }
    uint32_t Capacity() const { return m_capacity == 0 ? 1 : m_capacity; }
    uint32_t* Data() { return m_capacity == 0 ? &m_storage.single : m_storage.array; }
    const uint32_t* Data() const { return m_capacity == 0 ? &m_storage.single : m_storage.array; }

    static uint32_t* NewArray(uint32_t i_capacity)
    {
        return static_cast<uint32_t*>(SmallBlocks::Allocate(sizeof(uint32_t) * i_capacity));
    }
    static void FreeArray(uint32_t* ip_array, uint32_t i_capacity)
    {
        SmallBlocks::Free(ip_array, sizeof(uint32_t) * i_capacity);
    }

    // Small arrays grow by one 16-byte step of the small-block classes, so that the thousands of items with
    // a dozen partners waste at most three slots each; past that the array doubles, for hub items.
    void Grow()
    {
        const uint16_t l_capacity = uint16_t(m_capacity == 0   ? 2
                                             : m_capacity < 4  ? 4
                                             : m_capacity < 64 ? m_capacity + 4
                                                               : m_capacity * 2);
        uint32_t* lp_array = NewArray(l_capacity);
        std::copy(Data(), Data() + m_size, lp_array);
        if (m_capacity != 0)
            FreeArray(m_storage.array, m_capacity);
        m_storage.array = lp_array;
        m_capacity = l_capacity;
    }

    void BackToArray()
    {
        PartnerChunks* lp_chunks = m_storage.chunks;
        uint16_t l_capacity = 2;
        while (l_capacity < m_size)
            l_capacity *= 2;
        uint32_t* lp_array = NewArray(l_capacity);
        lp_chunks->CopyTo(lp_array);
        delete lp_chunks;
        m_storage.array = lp_array;
        m_capacity = l_capacity;
    }

    void Release()
    {
        if (UsesChunks())
            delete m_storage.chunks;
        else if (m_capacity != 0)
            FreeArray(m_storage.array, m_capacity);
        m_storage.array = nullptr;
        m_size = 0;
        m_capacity = 0;
    }

    union Storage
    {
        uint32_t single;
        uint32_t* array;
        PartnerChunks* chunks;
    };

    Storage m_storage;
    uint32_t m_size = 0;
    // 0: the lone partner in place; s_chunkMode: chunks; else the array's room, which stops at
    // s_largestArray.
    uint16_t m_capacity = 0;

protected:
    // The number of the partners' type (TypeNumbers), kept here for the connection table so that a group
    // with its type fits 16 bytes; the group itself never reads it, only carries it along when it moves.
    uint16_t m_typeNumber = 0;
};

static_assert(sizeof(PartnerGroup) == 16, "a partner group with its type's number is 16 bytes");

// An item's partner groups by partner type, in address order of the types (which is the order of their
// numbers). Room for one group is kept in place, since most items have partners of only one type; more
// groups move to a sorted array.
class ConnectionTable
{
public:
    // One partner type's group: the type is kept as its 16-bit number inside the group's own record.
    class Group : public PartnerGroup
    {
    public:
        explicit Group(uint16_t i_typeNumber) { m_typeNumber = i_typeNumber; }
        Group(Group&&) noexcept = default;
        Group& operator=(Group&&) noexcept = default;

        // Defined in Type.h, which knows the types by number.
        Type* PartnerType() const;
        const PartnerGroup& Partners() const { return *this; }
        PartnerGroup& Partners() { return *this; }
        uint16_t TypeNumber() const { return m_typeNumber; }
    };
    typedef Group value_type;
    typedef value_type* iterator;
    typedef const value_type* const_iterator;

    ConnectionTable() = default;
    ConnectionTable(const ConnectionTable&) = delete;
    ConnectionTable& operator=(const ConnectionTable&) = delete;
    ~ConnectionTable() { clear(); }

    iterator begin() { return Data(); }
    iterator end() { return Data() + m_size; }
    const_iterator begin() const { return Data(); }
    const_iterator end() const { return Data() + m_size; }
    bool empty() const { return m_size == 0; }
    size_t size() const { return m_size; }

    // The Type* forms are defined in Type.h, which knows a type's number.
    iterator find(const Type* ip_type);
    const_iterator find(const Type* ip_type) const;
    size_t count(const Type* ip_type) const;
    PartnerGroup& operator[](const Type* ip_type);

    iterator FindNumber(uint16_t i_typeNumber)
    {
        iterator l_at = LowerBound(i_typeNumber);
        return l_at != end() && l_at->TypeNumber() == i_typeNumber ? l_at : end();
    }
    const_iterator FindNumber(uint16_t i_typeNumber) const
    {
        return const_cast<ConnectionTable*>(this)->FindNumber(i_typeNumber);
    }

    // The group of that type, created empty when missing. Invalidates references to other groups.
    PartnerGroup& GroupOfNumber(uint16_t i_typeNumber)
    {
        iterator l_at = LowerBound(i_typeNumber);
        if (l_at != end() && l_at->TypeNumber() == i_typeNumber)
            return *l_at;
        const size_t l_position = size_t(l_at - begin());
        if (m_size == Capacity())
            Grow();
        value_type* lp_data = Data();
        // Shift up by one: move-construct the new last slot, then move the rest.
        if (l_position < m_size)
        {
            new (lp_data + m_size) value_type(std::move(lp_data[m_size - 1]));
            for (size_t l_i = m_size - 1; l_i > l_position; --l_i)
                lp_data[l_i] = std::move(lp_data[l_i - 1]);
            lp_data[l_position] = value_type(i_typeNumber);
        }
        else
            new (lp_data + m_size) value_type(i_typeNumber);
        ++m_size;
        return lp_data[l_position];
    }

    void erase(iterator i_at)
    {
        value_type* lp_data = Data();
        for (value_type* lp_at = i_at; lp_at + 1 != lp_data + m_size; ++lp_at)
            *lp_at = std::move(*(lp_at + 1));
        lp_data[m_size - 1].~value_type();
        --m_size;
        if (m_capacity != 0 && m_size <= 1)
        {
            // Back into place, so that an item down to one partner type holds no array.
            value_type* lp_heap = m_storage.heap;
            if (m_size == 1)
            {
                value_type l_left(std::move(lp_heap[0]));
                lp_heap[0].~value_type();
                SmallBlocks::Free(lp_heap, sizeof(value_type) * m_capacity);
                m_capacity = 0;
                new (InPlace()) value_type(std::move(l_left));
            }
            else
            {
                SmallBlocks::Free(lp_heap, sizeof(value_type) * m_capacity);
                m_capacity = 0;
            }
        }
    }

    void clear()
    {
        value_type* lp_data = Data();
        for (size_t l_i = 0; l_i < m_size; ++l_i)
            lp_data[l_i].~value_type();
        if (m_capacity != 0)
            SmallBlocks::Free(m_storage.heap, sizeof(value_type) * m_capacity);
        m_size = 0;
        m_capacity = 0;
    }

private:
    uint32_t Capacity() const { return m_capacity == 0 ? 1 : m_capacity; }
    value_type* InPlace() { return reinterpret_cast<value_type*>(m_storage.inPlace); }
    value_type* Data() { return m_capacity == 0 ? InPlace() : m_storage.heap; }
    const value_type* Data() const { return const_cast<ConnectionTable*>(this)->Data(); }

    iterator LowerBound(uint16_t i_typeNumber)
    {
        return std::lower_bound(begin(), end(), i_typeNumber,
                                [](const value_type& i_group, uint16_t i_key)
                                { return i_group.TypeNumber() < i_key; });
    }

    // One group more at a time while there are few: an item relates to a handful of types at most, and a
    // spare 16-byte slot in every file item adds up over a share.
    void Grow()
    {
        const uint32_t l_capacity = m_capacity == 0 ? 2 : m_capacity < 8 ? m_capacity + 1 : m_capacity * 2;
        value_type* lp_heap =
            static_cast<value_type*>(SmallBlocks::Allocate(sizeof(value_type) * l_capacity));
        value_type* lp_old = Data();
        for (size_t l_i = 0; l_i < m_size; ++l_i)
        {
            new (lp_heap + l_i) value_type(std::move(lp_old[l_i]));
            lp_old[l_i].~value_type();
        }
        if (m_capacity != 0)
            SmallBlocks::Free(m_storage.heap, sizeof(value_type) * m_capacity);
        m_storage.heap = lp_heap;
        m_capacity = l_capacity;
    }

    union Storage
    {
        alignas(value_type) unsigned char inPlace[sizeof(value_type)];
        value_type* heap;
    };

    Storage m_storage;
    uint32_t m_size = 0;
    uint32_t m_capacity = 0; // 0: the one group in place
};

static_assert(sizeof(ConnectionTable::Group) == 16, "a table entry is its partner group, type included");
static_assert(sizeof(ConnectionTable) == 24, "a connection table is one group in place, a size and a capacity");
