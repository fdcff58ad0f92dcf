// How an item records its partners: one group per partner type, in address order of the types, each group
// its partners in address order. Internal to the store; components see partners only through ItemPtr and
// ItemSet, and nothing here may allocate per partner for the small groups that make up almost every item.
#pragma once

#include "store/ItemSet.h"
#include "store/PartnerChunks.h"
#include "store/SmallBlocks.h"
#include "store/StoreArena.h"
#include "store/TaggedWord.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <new>
#include <utility>

// The partners of one type, each named by its 32-bit place in the store's arena (half a pointer; the
// arena hands out addresses in increasing order, so these references sort as the addresses do). A lone
// partner (every One end, and most groups of a share's files) is kept in the group's own 8-byte record, a
// few hundred in a sorted array block that carries its size, and only a hub item with more than that gets a
// row of sorted chunks (PartnerChunks), so that inserting and erasing in the middle never costs more than a
// short move and a hub's member costs one or two bytes. A walk over the chunks decodes as it goes; the
// array's walk stays a plain step over references.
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

    PartnerGroup() = default;
    PartnerGroup(const PartnerGroup&) = delete;
    PartnerGroup& operator=(const PartnerGroup&) = delete;
    PartnerGroup(PartnerGroup&& io_other) noexcept : m_low(io_other.m_low), m_high(io_other.m_high)
    {
        io_other.SetEmpty(TypeBits());
    }
    PartnerGroup& operator=(PartnerGroup&& io_other) noexcept
    {
        if (this != &io_other)
        {
            Release();
            m_low = io_other.m_low;
            m_high = io_other.m_high;
            io_other.SetEmpty(TypeBits());
        }
        return *this;
    }
    ~PartnerGroup() { Release(); }

    bool empty() const { return size() == 0; }
    size_t size() const
    {
        if (IsSingle())
            return (m_low & s_hasPartner) != 0 ? 1 : 0;
        return UsesChunks() ? Chunks()->Size() : Head()->size;
    }
    size_t count(const ItemPtr& i_item) const
    {
        if (i_item.IsNull())
            return 0;
        const uint32_t l_ref = RefOf(i_item);
        if (IsSingle())
            return (m_low & s_hasPartner) != 0 && m_high == l_ref ? 1 : 0;
        if (UsesChunks())
            return Chunks()->Contains(l_ref) ? 1 : 0;
        const uint32_t* lp_begin = Refs();
        const uint32_t* lp_end = lp_begin + Head()->size;
        const uint32_t* lp_at = std::lower_bound(lp_begin, lp_end, l_ref);
        return lp_at != lp_end && *lp_at == l_ref ? 1 : 0;
    }
    const_iterator begin() const
    {
        if (IsSingle())
            return const_iterator(&m_high);
        if (UsesChunks())
            return const_iterator(Chunks()->FirstSlot(), Chunks()->LastSlot());
        return const_iterator(Refs());
    }
    const_iterator end() const
    {
        if (IsSingle())
            return const_iterator(&m_high + size());
        if (UsesChunks())
            return const_iterator::EndOf(Chunks()->LastSlot());
        return const_iterator(Refs() + Head()->size);
    }
    // The partner with the lowest address; the group must not be empty.
    ItemPtr front() const
    {
        return ItemOf(IsSingle() ? m_high : UsesChunks() ? Chunks()->Front() : Refs()[0]);
    }

    void insert(const ItemPtr& i_item)
    {
        const uint32_t l_ref = RefOf(i_item);
        if (IsSingle())
        {
            if ((m_low & s_hasPartner) == 0)
            {
                m_low |= s_hasPartner;
                m_high = l_ref;
                return;
            }
            if (m_high == l_ref)
                return;
            const uint32_t l_refs[2] = {std::min(m_high, l_ref), std::max(m_high, l_ref)};
            ArrayHead* lp_head = NewArray(s_firstCapacity);
            std::copy(l_refs, l_refs + 2, RefsOf(lp_head));
            lp_head->size = 2;
            SetPointer(lp_head, s_arrayTag, TypeBits());
            return;
        }
        if (UsesChunks())
        {
            Chunks()->Insert(l_ref);
            return;
        }
        ArrayHead* lp_head = Head();
        uint32_t* lp_begin = RefsOf(lp_head);
        const uint32_t l_size = lp_head->size;
        // New items mostly live above every partner so far: try the end first.
        uint32_t* lp_at = lp_begin[l_size - 1] < l_ref ? lp_begin + l_size
                                                       : std::lower_bound(lp_begin, lp_begin + l_size, l_ref);
        if (lp_at != lp_begin + l_size && *lp_at == l_ref)
            return;
        const size_t l_position = size_t(lp_at - lp_begin);
        if (l_size == s_largestArray)
        {
            PartnerChunks* lp_chunks = new PartnerChunks(lp_begin, l_size);
            lp_chunks->Insert(l_ref);
            const uint16_t l_type = TypeBits();
            Release();
            SetPointer(lp_chunks, s_chunksTag, l_type);
            return;
        }
        if (l_size == lp_head->capacity)
        {
            lp_head = Grow(lp_head, NextCapacity(lp_head->capacity));
            lp_begin = RefsOf(lp_head);
        }
        std::copy_backward(lp_begin + l_position, lp_begin + l_size, lp_begin + l_size + 1);
        lp_begin[l_position] = l_ref;
        lp_head->size = l_size + 1;
    }

    void erase(const ItemPtr& i_item)
    {
        if (i_item.IsNull())
            return;
        const uint32_t l_ref = RefOf(i_item);
        if (IsSingle())
        {
            if ((m_low & s_hasPartner) != 0 && m_high == l_ref)
                SetEmpty(TypeBits());
            return;
        }
        if (UsesChunks())
        {
            Chunks()->Erase(l_ref);
            if (Chunks()->Size() <= s_largestArray / 4)
                BackToArray();
            return;
        }
        ArrayHead* lp_head = Head();
        uint32_t* lp_begin = RefsOf(lp_head);
        uint32_t* lp_end = lp_begin + lp_head->size;
        uint32_t* lp_at = std::lower_bound(lp_begin, lp_end, l_ref);
        if (lp_at == lp_end || *lp_at != l_ref)
            return;
        std::copy(lp_at + 1, lp_end, lp_at);
        --lp_head->size;
        if (lp_head->size <= 1)
        {
            // Back into the record, so that a group down to one partner holds no block.
            const bool l_left = lp_head->size == 1;
            const uint32_t l_leftRef = lp_begin[0];
            const uint16_t l_type = TypeBits();
            Release();
            SetEmpty(l_type);
            if (l_left)
            {
                m_low |= s_hasPartner;
                m_high = l_leftRef;
            }
        }
    }

    ItemSet ToSet() const { return ItemSet(begin(), end()); }
    // The first partner above the item's address: a walk resumed from the last partner it reached, whatever
    // changed in the group meanwhile. Finds its place by a search and at most one chunk's decoding.
    const_iterator UpperBound(const ItemPtr& i_item) const
    {
        const uint32_t l_ref = RefOf(i_item);
        if (IsSingle())
            return const_iterator(&m_high + ((m_low & s_hasPartner) != 0 && m_high <= l_ref ? 1 : 0));
        if (!UsesChunks())
            return const_iterator(std::upper_bound(Refs(), Refs() + Head()->size, l_ref));
        const PartnerChunks::Slot* lp_slot = Chunks()->SlotFor(l_ref);
        const PartnerChunks::Slot* lp_lastSlot = Chunks()->LastSlot();
        if (l_ref >= lp_slot->last)
        {
            if (lp_slot == lp_lastSlot)
                return end();
            ++lp_slot;
        }
        const_iterator l_at(lp_slot, lp_lastSlot);
        while (RefOf(*l_at) <= l_ref)
            ++l_at;
        return l_at;
    }

private:
    // The record is two 32-bit words. A group of at most one partner keeps it in the high word and its
    // type's number in the top half of the low word, whose lowest bit marks this form. A larger group keeps
    // a pointer to its block (a sorted array with its size and room, or the chunks), whose three low bits
    // are free (blocks are aligned to 16) and whose top 16 bits are free too (user-space addresses stop at
    // 48 bits): the type's number goes there, so that a table finds a group without reading its block.
    enum : uint32_t
    {
        s_singleTag = 1,
        s_hasPartner = 2,
        s_arrayTag = 0,
        s_chunksTag = 2,
        s_tagMask = 7
    };

    struct ArrayHead
    {
        uint32_t size;
        uint32_t capacity;
    };
    static_assert(sizeof(ArrayHead) == 8, "the array's head keeps its references 8-byte aligned");

    // Arrays grow so that head and references fill whole 16-byte steps of the small-block classes (the
    // thousands of items with a dozen partners waste at most three slots each); past 256 bytes they double
    // for hub items, up to the largest array, which ends on a whole step too.
    static constexpr uint32_t s_firstCapacity = 2;
    static constexpr uint32_t s_largestArray = 1022;
    static uint32_t NextCapacity(uint32_t i_capacity)
    {
        return i_capacity < 62 ? i_capacity + 4 : i_capacity * 2 + 2;
    }

    static uint32_t RefOf(const ItemPtr& i_item) { return StoreArena::RefOf(i_item.Get()); }
    static ItemPtr ItemOf(uint32_t i_ref) { return ItemPtr(static_cast<Item*>(StoreArena::AtRef(i_ref))); }

    bool IsSingle() const { return (m_low & s_singleTag) != 0; }
    bool UsesChunks() const { return (m_low & s_tagMask) == s_chunksTag; }
    uint64_t Word() const { return uint64_t(m_low) | uint64_t(m_high) << 32; }
    void* Pointer() const { return TaggedWord::Address(Word(), s_tagMask); }
    ArrayHead* Head() const { return static_cast<ArrayHead*>(Pointer()); }
    PartnerChunks* Chunks() const { return static_cast<PartnerChunks*>(Pointer()); }
    static uint32_t* RefsOf(ArrayHead* ip_head) { return reinterpret_cast<uint32_t*>(ip_head + 1); }
    const uint32_t* Refs() const { return RefsOf(Head()); }

    void SetEmpty(uint16_t i_type)
    {
        m_low = uint32_t(i_type) << 16 | s_singleTag;
        m_high = 0;
    }
    void SetPointer(void* ip_block, uint32_t i_tag, uint16_t i_type)
    {
        const uint64_t l_word = TaggedWord::Pack(ip_block, s_tagMask, i_tag, i_type);
        m_low = uint32_t(l_word);
        m_high = uint32_t(l_word >> 32);
    }

    static ArrayHead* NewArray(uint32_t i_capacity)
    {
        ArrayHead* lp_head =
            static_cast<ArrayHead*>(SmallBlocks::Allocate(sizeof(ArrayHead) + sizeof(uint32_t) * i_capacity));
        lp_head->size = 0;
        lp_head->capacity = i_capacity;
        return lp_head;
    }
    static void FreeArray(ArrayHead* ip_head)
    {
        SmallBlocks::Free(ip_head, sizeof(ArrayHead) + sizeof(uint32_t) * ip_head->capacity);
    }

    ArrayHead* Grow(ArrayHead* ip_head, uint32_t i_capacity)
    {
        ArrayHead* lp_head = NewArray(i_capacity);
        std::copy(RefsOf(ip_head), RefsOf(ip_head) + ip_head->size, RefsOf(lp_head));
        lp_head->size = ip_head->size;
        FreeArray(ip_head);
        SetPointer(lp_head, s_arrayTag, TypeBits());
        return lp_head;
    }

    void BackToArray()
    {
        PartnerChunks* lp_chunks = Chunks();
        const uint32_t l_size = uint32_t(lp_chunks->Size());
        uint32_t l_capacity = s_firstCapacity;
        while (l_capacity < l_size)
            l_capacity = NextCapacity(l_capacity);
        ArrayHead* lp_head = NewArray(l_capacity);
        lp_chunks->CopyTo(RefsOf(lp_head));
        lp_head->size = l_size;
        delete lp_chunks;
        SetPointer(lp_head, s_arrayTag, TypeBits());
    }

    void Release()
    {
        if (IsSingle())
            return;
        const uint16_t l_type = TypeBits();
        if (UsesChunks())
            delete Chunks();
        else
            FreeArray(Head());
        SetEmpty(l_type);
    }

    uint32_t m_low = s_singleTag;
    uint32_t m_high = 0;

protected:
    // The number of the partners' type (TypeNumbers), carried for the connection table; the group itself
    // never reads it.
    uint16_t TypeBits() const { return uint16_t(IsSingle() ? m_low >> 16 : m_high >> 16); }
    explicit PartnerGroup(uint16_t i_typeNumber) { SetEmpty(i_typeNumber); }
};

static_assert(sizeof(PartnerGroup) == 8, "a partner group with its type's number is 8 bytes");

// An item's partner groups by partner type, in address order of the types (which is the order of their
// numbers). Two groups are kept in place, since most items relate to one or two types (a file's name to its
// file and its key, a search word to its files); more go to a sorted block on the heap.
class ConnectionTable
{
public:
    // One partner type's group: the type is kept as its 16-bit number inside the group's own record.
    class Group : public PartnerGroup
    {
    public:
        explicit Group(uint16_t i_typeNumber) : PartnerGroup(i_typeNumber) {}
        Group(Group&&) noexcept = default;
        Group& operator=(Group&&) noexcept = default;

        // Defined in Type.h, which knows the types by number.
        Type* PartnerType() const;
        const PartnerGroup& Partners() const { return *this; }
        PartnerGroup& Partners() { return *this; }
        uint16_t TypeNumber() const { return TypeBits(); }
    };
    typedef Group value_type;
    typedef value_type* iterator;
    typedef const value_type* const_iterator;

    ConnectionTable() { std::memset(m_places, 0, sizeof m_places); }
    ConnectionTable(const ConnectionTable&) = delete;
    ConnectionTable& operator=(const ConnectionTable&) = delete;
    ~ConnectionTable() { clear(); }

    iterator begin() { return Data(); }
    iterator end() { return Data() + size(); }
    const_iterator begin() const { return Data(); }
    const_iterator end() const { return Data() + size(); }
    bool empty() const { return size() == 0; }
    size_t size() const
    {
        if (IsSpilled())
            return Word(2);
        return size_t(IsUsed(m_places)) + size_t(IsUsed(m_places + s_groupBytes));
    }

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
        const size_t l_size = size();
        if (!IsSpilled() && l_size == s_inPlace)
            Spill(s_firstCapacity);
        else if (IsSpilled() && l_size == Word(3))
            Spill(Word(3) < 8 ? Word(3) + 2 : Word(3) * 2);
        value_type* lp_data = Data();
        // A group's record holds no pointer into itself, so records move as plain bytes.
        std::memmove(static_cast<void*>(lp_data + l_position + 1), lp_data + l_position,
                     (l_size - l_position) * s_groupBytes);
        new (lp_data + l_position) value_type(i_typeNumber);
        if (IsSpilled())
            SetWord(2, uint32_t(l_size + 1));
        return lp_data[l_position];
    }

    void erase(iterator i_at)
    {
        value_type* lp_data = Data();
        const size_t l_size = size();
        i_at->~value_type();
        std::memmove(static_cast<void*>(i_at), i_at + 1,
                     size_t(lp_data + l_size - (i_at + 1)) * s_groupBytes);
        if (!IsSpilled())
        {
            std::memset(m_places + (l_size - 1) * s_groupBytes, 0, s_groupBytes);
            return;
        }
        SetWord(2, uint32_t(l_size - 1));
        if (l_size - 1 <= s_inPlace)
        {
            // Back into place, so that an item down to two partner types holds no block.
            const uint32_t l_capacity = Word(3);
            std::memset(m_places, 0, sizeof m_places);
            std::memcpy(m_places, lp_data, (l_size - 1) * s_groupBytes);
            SmallBlocks::Free(lp_data, l_capacity * s_groupBytes);
        }
    }

    void clear()
    {
        value_type* lp_data = Data();
        const size_t l_size = size();
        for (size_t l_i = 0; l_i < l_size; ++l_i)
            lp_data[l_i].~value_type();
        if (IsSpilled())
            SmallBlocks::Free(lp_data, Word(3) * s_groupBytes);
        std::memset(m_places, 0, sizeof m_places);
    }

private:
    static constexpr size_t s_groupBytes = sizeof(value_type);
    static constexpr size_t s_inPlace = 2;
    static constexpr uint32_t s_firstCapacity = 4;
    // Marks the first place as the pointer to the groups on the heap; no group's record has this bit.
    static constexpr uint32_t s_spilledTag = 4;
    static constexpr uint32_t s_spilledMask = 7;

    // The table as four 32-bit words: spilled, words 0-1 are the block's address with the mark, word 2
    // the number of groups and word 3 the block's room.
    uint32_t Word(size_t i_index) const
    {
        uint32_t l_word;
        std::memcpy(&l_word, m_places + i_index * sizeof l_word, sizeof l_word);
        return l_word;
    }
    void SetWord(size_t i_index, uint32_t i_word)
    {
        std::memcpy(m_places + i_index * sizeof i_word, &i_word, sizeof i_word);
    }
    bool IsSpilled() const { return (Word(0) & s_spilledMask) == s_spilledTag; }
    // An unused place is left all zero, which no group's record ever is (a lone partner's record has its
    // mark bit set, a larger group's holds its block's address).
    static bool IsUsed(const unsigned char* ip_place)
    {
        uint32_t l_words[2];
        std::memcpy(l_words, ip_place, sizeof l_words);
        return (l_words[0] | l_words[1]) != 0;
    }
    value_type* Heap() const
    {
        const uint64_t l_word = uint64_t(Word(0)) | uint64_t(Word(1)) << 32;
        return static_cast<value_type*>(TaggedWord::Address(l_word, s_spilledMask));
    }
    value_type* Data() { return IsSpilled() ? Heap() : reinterpret_cast<value_type*>(m_places); }
    const value_type* Data() const { return const_cast<ConnectionTable*>(this)->Data(); }

    iterator LowerBound(uint16_t i_typeNumber)
    {
        return std::lower_bound(begin(), end(), i_typeNumber,
                                [](const value_type& i_group, uint16_t i_key)
                                { return i_group.TypeNumber() < i_key; });
    }

    // A few groups more at a time while there are few: an item relates to a handful of types at most, and
    // a spare slot in every file item adds up over a share.
    void Spill(uint32_t i_capacity)
    {
        const size_t l_size = size();
        value_type* lp_heap = static_cast<value_type*>(SmallBlocks::Allocate(i_capacity * s_groupBytes));
        std::memcpy(static_cast<void*>(lp_heap), Data(), l_size * s_groupBytes);
        if (IsSpilled())
            SmallBlocks::Free(Heap(), Word(3) * s_groupBytes);
        const uint64_t l_word = TaggedWord::Pack(lp_heap, s_spilledMask, s_spilledTag);
        SetWord(0, uint32_t(l_word));
        SetWord(1, uint32_t(l_word >> 32));
        SetWord(2, uint32_t(l_size));
        SetWord(3, i_capacity);
    }

    alignas(8) unsigned char m_places[2 * sizeof(PartnerGroup)];
};

static_assert(sizeof(ConnectionTable::Group) == 8, "a table entry is its partner group, type included");
static_assert(sizeof(ConnectionTable) == 16, "a connection table is two groups in place");
