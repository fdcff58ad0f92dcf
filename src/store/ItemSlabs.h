// The items of one type, in slabs of fixed slots that never move, so that a handle stays valid for the
// item's whole life however many items come after it. Knows nothing of values, connections or
// notifications; it only hands out, lists and takes back slots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class Item;
class Type;

class ItemSlabs
{
public:
    // The slabs' regions of the store's arena name this type for every item in them.
    explicit ItemSlabs(Type* ip_owner) : mp_owner(ip_owner) {}
    ItemSlabs(const ItemSlabs&) = delete;
    ItemSlabs& operator=(const ItemSlabs&) = delete;

    // A slot for a new item, listed from now on. Freed slots are taken again, the last freed first; once
    // every item is gone, from the lowest address up.
    void* Allocate();
    // The item is no longer listed, but its slot stays as it is until Release.
    void Unlist(Item* ip_item);
    // Destroys the (unlisted) item and frees its slot.
    void Release(Item* ip_item);
    // Destroys every item still in a slot, without anything else; the store's end.
    void DestroyAll();

    size_t ListedCount() const { return m_listed; }
    // Slots not free: listed items, and removed ones a walk still keeps.
    size_t HeldCount() const { return m_held; }

    // Every listed item, in address order. The callback must not create or remove items of this type.
    template <class Function> void ForEachListed(Function i_function) const
    {
        for (const Slab& l_slab : m_slabs)
        {
            for (uint32_t l_slot = 0; l_slot < l_slab.used; ++l_slot)
                if (l_slab.states[l_slot] == s_listed)
                    i_function(SlotItem(l_slab, l_slot));
            s_slotsLooked += l_slab.used;
        }
    }
    // How many slots walks have looked at so far, in all types: a walk spread over many steps must look at
    // no more of them than the same walk in one go (for tests and benchmarks).
    static uint64_t SlotsLooked() { return s_slotsLooked; }
    // Where a walk that stopped goes on: the next slot to look at. Slabs are only ever added after the
    // last one, so a cursor stays meaningful however the type changes between two steps of a walk.
    struct Cursor
    {
        size_t slab = 0;
        uint32_t slot = 0;
    };
    // Every item that holds a slot, listed or removed and not yet released, from the cursor on in address
    // order: i_visit(item, listed) returns false to stop after that item. The cursor is left at the next
    // slot; true once the last slot was passed. The callback must not create or remove items of this type.
    template <class Function> bool WalkFrom(Cursor& io_cursor, Function i_visit) const
    {
        return WalkFrom(io_cursor, i_visit, [] { return true; });
    }
    // The same, telling `i_passFree` of every free slot passed, so that a caller bounding its steps can stop
    // in a long run of them (what a large removal leaves once freed): false from it stops the walk too.
    template <class Function, class PassFree>
    bool WalkFrom(Cursor& io_cursor, Function i_visit, PassFree i_passFree) const
    {
        for (; io_cursor.slab < m_slabs.size(); ++io_cursor.slab, io_cursor.slot = 0)
        {
            const Slab& l_slab = m_slabs[io_cursor.slab];
            while (io_cursor.slot < l_slab.used)
            {
                ++s_slotsLooked;
                const uint32_t l_slot = io_cursor.slot++;
                const uint8_t l_state = l_slab.states[l_slot];
                if (l_state == s_free ? !i_passFree() : !i_visit(SlotItem(l_slab, l_slot), l_state == s_listed))
                    return false;
            }
        }
        return true;
    }
    // The listed item of lowest address, or null.
    Item* FirstListed() const;

private:
    enum : uint8_t
    {
        s_free = 0,
        s_listed = 1,
        s_unlisted = 2
    };
    struct Slab
    {
        char* memory = nullptr;
        uint32_t capacity = 0;
        uint32_t used = 0; // slots handed out at least once
        std::unique_ptr<uint8_t[]> states;
    };

    static inline uint64_t s_slotsLooked = 0;
    static Item* SlotItem(const Slab& i_slab, uint32_t i_slot);
    uint8_t& StateOf(Item* ip_item);

    Type* mp_owner;
    std::vector<Slab> m_slabs; // in address order: the arena only grows upwards
    std::vector<Item*> m_free;
    size_t m_listed = 0;
    size_t m_held = 0;    // slots not free: listed, or unlisted and not yet released
    size_t m_filling = 0; // the first slab that may have slots never handed out
};
