#include "store/Type.h"

#include "store/Data.h"

#include <vector>

Type::Type(Data* ip_data, const std::string& i_name, Primacy i_primacy, bool i_isNull, bool i_createOnGet)
    : mp_data(ip_data), m_name(i_name), m_primacy(i_primacy), m_isNull(i_isNull), m_createOnGet(i_createOnGet)
{
}

Type::~Type() = default;

void Type::RelateToType(Type* ip_other, OneOrMany i_thisEnd, OneOrMany i_otherEnd, bool i_owns)
{
    if (m_relations.count(ip_other))
        throw new AlreadyRelatedException;
    RelationInfo l_here;
    l_here.thisEnd = i_thisEnd;
    l_here.otherEnd = i_otherEnd;
    l_here.owns = i_owns;
    l_here.ownedBy = false;
    m_relations[ip_other] = l_here;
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

ItemPtr Type::CreateItem(const Value& i_value)
{
    Item* lp_item = new Item(this, i_value);
    if (m_isNull)
        m_nullItems.insert(ItemPtr(lp_item));
    else
        m_items.emplace(lp_item->m_value, lp_item);
    // Kept open until the caller has its handle: an itemAdded handler that removes the new item must not
    // leave the caller holding freed memory; it gets a null handle instead.
    StoreWalk l_walk;
    ItemPtr l_item(lp_item);
    itemAdded.Notify(l_item);
    if (lp_item->m_alive)
        mp_data->itemAdded.Notify(l_item);
    return lp_item->m_alive ? l_item : ItemPtr();
}

ItemPtr Type::GetItem(const Value& i_value)
{
    if (m_isNull)
        throw new NullTypeException;
    auto l_found = m_items.find(i_value);
    if (l_found != m_items.end())
        return ItemPtr(l_found->second);
    if (!m_createOnGet)
        return ItemPtr();
    return CreateItem(i_value);
}

ItemPtr Type::HasItem(const Value& i_value) const
{
    if (m_isNull)
        throw new NullTypeException;
    auto l_found = m_items.find(i_value);
    return l_found == m_items.end() ? ItemPtr() : ItemPtr(l_found->second);
}

ItemPtr Type::NewItem(const Value& i_value)
{
    if (m_isNull)
        throw new NullTypeException;
    auto l_found = m_items.find(i_value);
    if (l_found != m_items.end())
        return ItemPtr(l_found->second);
    return CreateItem(i_value);
}

ItemPtr Type::NewItem()
{
    if (!m_isNull)
        throw new NullTypeException;
    return CreateItem(Value());
}

ItemPtr Type::GetGlobalNullItem()
{
    if (!m_isNull)
        throw new NullTypeException;
    if (!m_nullItems.empty())
        return *m_nullItems.begin();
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
    {
        o_items = m_nullItems;
        return;
    }
    for (auto& l_entry : m_items)
        o_items.insert(o_items.end(), ItemPtr(l_entry.second));
}

void Type::RemoveAllItems()
{
    StoreWalk l_walk;
    std::vector<Item*> l_items;
    if (m_isNull)
    {
        for (const ItemPtr& l_item : m_nullItems)
            l_items.push_back(l_item.Get());
    }
    else
    {
        l_items.reserve(m_items.size());
        for (auto& l_entry : m_items)
            l_items.push_back(l_entry.second);
    }
    for (Item* lp_item : l_items)
        if (lp_item->m_alive)
            lp_item->Remove();
}
