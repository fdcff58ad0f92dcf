// One declared kind of item: its items by value (or its null items), its relations to other types and its
// own notifications. Created only by Data::NewType and never removed while the program runs.
#pragma once

#include "store/EventHandler.h"
#include "store/Item.h"
#include "store/ItemSet.h"
#include "store/Value.h"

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
    bool CreatesOnGet() const { return m_createOnGet; }
    Data* GetData() const { return mp_data; }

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
    size_t ItemCount() const { return m_isNull ? m_nullItems.size() : m_items.size(); }

    void RemoveAllItems();

private:
    friend class Data;
    friend class Item;
    friend class ItemPtr;

    Type(Data* ip_data, const std::string& i_name, Primacy i_primacy, bool i_isNull, bool i_createOnGet);
    ~Type();
    ItemPtr CreateItem(const Value& i_value);

    Data* mp_data;
    std::string m_name;
    Primacy m_primacy;
    bool m_isNull;
    bool m_createOnGet;
    std::map<Type*, RelationInfo> m_relations;
    std::map<Value, Item*> m_items;
    ItemSet m_nullItems;
};
