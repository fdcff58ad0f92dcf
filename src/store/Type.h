// One declared kind of item: its items in slabs with an index by value (value types), its relations to other
// types and its own notifications. Created only by Data::NewType and never removed while the program runs.
#pragma once

#include "store/EventHandler.h"
#include "store/Item.h"
#include "store/ItemSet.h"
#include "store/ItemSlabs.h"
#include "store/Value.h"
#include "store/ValueIndex.h"

#include <functional>
#include <map>
#include <set>
#include <string>

// One entry of a type's relation table, seen from that type.
struct RelationInfo
{
    OneOrMany thisEnd = 0;  // how many items of this type one item of the related type may hold
    OneOrMany otherEnd = 0; // how many items of the related type one item of this type may hold
    bool owns = false;      // this type owns the related type
    bool ownedBy = false;   // the related type owns this type
};

class Type
{
public:
    Type(const Type&) = delete;
    Type& operator=(const Type&) = delete;

    Event<ItemPtr> itemAdded;
    Event<ItemPtr> itemRemoved;
    Event<ConnectionInfo> connected;
    Event<ConnectionInfo> disconnected;

    const std::string& Name() const { return m_name; }
    Primacy GetPrimacy() const { return m_primacy; }
    bool IsNull() const { return m_isNull; }
    Data* GetData() const { return mp_data; }
    // Types are numbered as they are made, and so in the order of their addresses; a partner group names
    // its type by this number.
    uint16_t Number() const { return m_number; }
    static Type* OfNumber(uint16_t i_number) { return sp_numbered[i_number]; }

    void RelateToType(Type* ip_other, OneOrMany i_thisEnd, OneOrMany i_otherEnd, bool i_owns);
    RelationInfo GetRelation(Type* ip_other) const;
    const std::map<Type*, RelationInfo>& Relations() const { return m_relations; }

    ItemPtr GetItem(const Value& i_value);
    ItemPtr operator[](const Value& i_value) { return GetItem(i_value); }
    ItemPtr HasItem(const Value& i_value) const;
    ItemPtr NewItem(const Value& i_value);
    ItemPtr NewItem();
    ItemPtr GetGlobalNullItem();
    ItemPtr GetGlobalItem() { return GetGlobalNullItem(); }

    ItemSet GetItems() const;
    void GetItems(ItemSet& o_items) const;
    // The number of items, without copying them.
    size_t ItemCount() const { return m_slabs.ListedCount(); }
    // Items whose memory is held: the listed ones, and removed ones not yet freed (for tests and diagnostics).
    size_t HeldItemCount() const { return m_slabs.HeldCount(); }
    // Every item of the type in address order, without copying them. The callback must not create or
    // remove items of this type.
    template <class Function> void ForEachItem(Function i_function) const
    {
        m_slabs.ForEachListed(i_function);
    }

    // A walk of the type's items that resumes where it stopped (see ItemSlabs::WalkFrom): i_visit(item,
    // listed) also sees removed items whose memory an open StoreWalk still keeps, with listed false.
    template <class Function> bool WalkItemsFrom(ItemSlabs::Cursor& io_cursor, Function i_visit) const
    {
        return m_slabs.WalkFrom(io_cursor, i_visit);
    }
    // The same, telling `i_passFree` of each free slot passed (see ItemSlabs::WalkFrom).
    template <class Function, class PassFree>
    bool WalkItemsFrom(ItemSlabs::Cursor& io_cursor, Function i_visit, PassFree i_passFree) const
    {
        return m_slabs.WalkFrom(io_cursor, i_visit, i_passFree);
    }

    void RemoveAllItems();

    // Store-internal: room for that many items in all, ahead of a bulk load.
    void ReserveItems(size_t i_count)
    {
        if (!m_isNull)
            m_index.Reserve(i_count);
    }
    // Store-internal, for a bulk load: NewItem with the value's hash computed ahead (ValueIndex::Hash), and
    // a hint to bring that hash's slot in before the lookup comes. o_created, when given, says whether the
    // item is new rather than one stored already, so that a load that has to be undone knows what it made.
    ItemPtr NewItemHashed(const std::string& i_value, uint64_t i_hash, bool* o_created = nullptr);
    void PrefetchHash(uint64_t i_hash) const { m_index.Prefetch(i_hash); }
    // A bulk load shows each value here a few records before it creates the item, in creation order, so
    // that a handler that derives another item from each new one can ask ahead for the memory it will
    // read. A value that is stored already makes no item and is shown all the same. Empty: not asked.
    std::function<void(const char*, size_t)> loadAhead;
    // Store-internal: frees the slot of a removed item once no walk can look at it any more.
    void ReleaseItem(Item* ip_item) { m_slabs.Release(ip_item); }

private:
    friend class Data;
    friend class Item;
    friend class ItemPtr;

    Type(Data* ip_data, const std::string& i_name, Primacy i_primacy, bool i_isNull, bool i_createOnGet);
    ~Type();
    ItemPtr CreateItem(const std::string& i_value, uint64_t i_hash);
    Item* Find(const std::string& i_value, uint64_t i_hash) const;

    // Never resident beyond the pages of the types there are.
    static Type* sp_numbered[1 << 16];
    static uint32_t s_numberedCount;

    Data* mp_data;
    uint16_t m_number;
    std::string m_name;
    Primacy m_primacy;
    bool m_isNull;
    bool m_createOnGet;
    std::map<Type*, RelationInfo> m_relations;
    ItemSlabs m_slabs;
    ValueIndex m_index; // value types only
};

inline Type* ConnectionTable::Group::PartnerType() const
{
    return Type::OfNumber(TypeNumber());
}

inline ConnectionTable::iterator ConnectionTable::find(const Type* ip_type)
{
    return FindNumber(ip_type->Number());
}

inline ConnectionTable::const_iterator ConnectionTable::find(const Type* ip_type) const
{
    return FindNumber(ip_type->Number());
}

inline size_t ConnectionTable::count(const Type* ip_type) const
{
    return find(ip_type) == end() ? 0 : 1;
}

inline PartnerGroup& ConnectionTable::operator[](const Type* ip_type)
{
    return GroupOfNumber(ip_type->Number());
}
