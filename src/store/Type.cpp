/*
 * Looks up, creates and removes the items of one type, and records how types relate. A lookup by
 * value hashes the bytes once and passes that hash on, so a miss that leads to a creation does not
 * hash again. Every creation ends in CreateItem, which builds the item in a slab slot, indexes it
 * if the type has values, and only then runs the handlers. Calls that take a value throw on a type
 * without values, and the valueless ones throw on a type that has them.
 */
#include "store/Type.h"

#include "store/CollectionWatch.h"
#include "store/DataMoment.h"

#include "store/Data.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <vector>

Type* Type::sp_numbered[1 << 16] = {};
uint32_t Type::s_numberedCount = 0;

Type::Type(Data* ip_data, const std::string& i_name, Primacy i_primacy, bool i_isNull, bool i_createOnGet)
    : mp_data(ip_data), m_number(0), m_name(i_name), m_primacy(i_primacy), m_isNull(i_isNull),
      m_createOnGet(i_createOnGet), m_slabs(this)
{
    // A program declares a few hundred types; running out of numbers is running out of store.
    if (s_numberedCount == std::size(sp_numbered))
        throw std::bad_alloc();
    // The check above leaves at most 65535 here, so the cast loses nothing.
    m_number = uint16_t(s_numberedCount);
    sp_numbered[s_numberedCount++] = this;
}

Type::~Type() = default;

// Writes the relation into both types' tables, the second entry mirrored: ends 0 and 1 with owning
// set here become ends 1 and 0 with ownedBy set there. Since both are written together, looking
// for a duplicate on one side is enough.
void Type::RelateToType(Type* ip_other, OneOrMany i_thisEnd, OneOrMany i_otherEnd, bool i_owns)
{
    if (m_relations.count(ip_other))
        throw new AlreadyRelatedException;
    mp_data->NoteChange();
    RelationInfo l_here;
    l_here.thisEnd = i_thisEnd;
    l_here.otherEnd = i_otherEnd;
    l_here.owns = i_owns;
    l_here.ownedBy = false;
    m_relations[ip_other] = l_here;
    // A type related to itself has one entry; the mirrored write would overwrite it with swapped
    // ends and lose the owning flag.
    if (ip_other == this)
        return;
    RelationInfo l_there;
    l_there.thisEnd = i_otherEnd;
    l_there.otherEnd = i_thisEnd;
    l_there.owns = false;
    l_there.ownedBy = i_owns;
    ip_other->m_relations[this] = l_there;
}

RelationInfo Type::GetRelation(Type* ip_other) const
{
    auto l_found = m_relations.find(ip_other);
    if (l_found == m_relations.end())
        throw new NotRelatedException;
    return l_found->second;
}

Item* Type::Find(const std::string& i_value, uint64_t i_hash) const
{
    return m_index.Find(i_value.data(), i_value.size(), i_hash);
}

// Does no lookup of its own: callers with a value come here only after Find has missed.
ItemPtr Type::CreateItem(const std::string& i_value, uint64_t i_hash)
{
    Item* lp_item = new (m_slabs.Allocate()) Item(i_value.data(), i_value.size());
    if (CollectionWatch::Watching())
        CollectionWatch::NoteMade(lp_item);
    else
        mp_data->NoteChange();
    DataMoment::NoteMade(lp_item);
    // Indexed before any handler runs, so a handler that asks for the same value finds this item.
    if (!m_isNull)
        m_index.Insert(lp_item, i_hash);
    // Kept open until the caller has its handle: an itemAdded handler that removes the new item must not
    // leave the caller holding freed memory; it gets a null handle instead.
    StoreWalk l_walk;
    ItemPtr l_item(lp_item);
    itemAdded.Notify(l_item);
    // A handler of the type may have removed the item, and then the store-wide handlers are not
    // told of it.
    if (lp_item->IsAlive())
        mp_data->itemAdded.Notify(l_item);
    return lp_item->IsAlive() ? l_item : ItemPtr();
}

ItemPtr Type::GetItem(const Value& i_value)
{
    if (m_isNull)
        throw new NullTypeException;
    const uint64_t l_hash = ValueIndex::Hash(i_value.Bytes().data(), i_value.Bytes().size());
    if (Item* lp_found = Find(i_value.Bytes(), l_hash))
        return ItemPtr(lp_found);
    if (!m_createOnGet)
        return ItemPtr();
    return CreateItem(i_value.Bytes(), l_hash);
}

ItemPtr Type::HasItem(const Value& i_value) const
{
    if (m_isNull)
        throw new NullTypeException;
    return ItemPtr(Find(i_value.Bytes(), ValueIndex::Hash(i_value.Bytes().data(), i_value.Bytes().size())));
}

ItemPtr Type::NewItem(const Value& i_value)
{
    if (m_isNull)
        throw new NullTypeException;
    const uint64_t l_hash = ValueIndex::Hash(i_value.Bytes().data(), i_value.Bytes().size());
    if (Item* lp_found = Find(i_value.Bytes(), l_hash))
        return ItemPtr(lp_found);
    return CreateItem(i_value.Bytes(), l_hash);
}

ItemPtr Type::NewItemHashed(const std::string& i_value, uint64_t i_hash, bool* o_created)
{
    if (m_isNull)
        throw new NullTypeException;
    Item* lp_found = Find(i_value, i_hash);
    // Decided by the lookup alone, so it stays true even when a handler removes the new item and
    // the caller gets a null handle.
    if (o_created)
        *o_created = lp_found == nullptr;
    if (lp_found)
        return ItemPtr(lp_found);
    return CreateItem(i_value, i_hash);
}

ItemPtr Type::NewItem()
{
    if (!m_isNull)
        throw new NullTypeException;
    // The hash of 0 is a filler: items without values never enter the index.
    return CreateItem(std::string(), 0);
}

ItemPtr Type::GetGlobalNullItem()
{
    if (!m_isNull)
        throw new NullTypeException;
    if (Item* lp_first = m_slabs.FirstListed())
        return ItemPtr(lp_first);
    return NewItem();
}

ItemSet Type::GetItems() const
{
    ItemSet l_items;
    GetItems(l_items);
    return l_items;
}

void Type::GetItems(ItemSet& o_items) const
{
    if (m_isNull)
        o_items.clear();
    // The slabs list the items in address order, the set's own order.
    m_slabs.ForEachListed([&o_items](Item* ip_item) { o_items.insert(o_items.end(), ItemPtr(ip_item)); });
}

void Type::RemoveAllItems()
{
    // Keeps the memory of items removed below readable, so that the loop can still ask each
    // pointer whether it is alive.
    StoreWalk l_walk;
    std::vector<Item*> l_items;
    l_items.reserve(m_slabs.ListedCount());
    m_slabs.ForEachListed([&l_items](Item* ip_item) { l_items.push_back(ip_item); });
    // Value types go in value order, produced here since the index keeps none.
    if (!m_isNull)
        std::stable_sort(l_items.begin(), l_items.end(),
                         [](const Item* ip_a, const Item* ip_b)
                         {
                             const size_t l_sizeA = ip_a->ValueSize();
                             const size_t l_sizeB = ip_b->ValueSize();
                             const int l_order = std::memcmp(ip_a->ValueData(), ip_b->ValueData(),
                                                             std::min(l_sizeA, l_sizeB));
                             // When the common bytes are equal the shorter value goes first: "ab"
                             // before "abc".
                             return l_order < 0 || (l_order == 0 && l_sizeA < l_sizeB);
                         });
    // Works on the copied list because removal changes the slabs. Removing one item can take
    // others with it, hence the check; items that handlers add meanwhile are not in the list and
    // stay.
    for (Item* lp_item : l_items)
        if (lp_item->IsAlive())
            lp_item->Remove();
}
