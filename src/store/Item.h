// One stored node: a value of a declared type and its connections, recorded at both ends. Created only by
// its type and destroyed only through removal; the store owns it.
#pragma once

#include "ItemSet.h"
#include "Value.h"

#include <algorithm>
#include <functional>
#include <map>
#include <utility>
#include <vector>

// An item's partner groups by partner type, in address order of the types. A sorted vector rather than a
// map: an item has partners of only a few types, and this saves a node allocation per group.
class ConnectionTable : public std::vector<std::pair<Type*, ItemSet>>
{
public:
    iterator find(Type* ip_type)
    {
        auto l_at = LowerBound(begin(), end(), ip_type);
        return l_at != end() && l_at->first == ip_type ? l_at : end();
    }
    const_iterator find(Type* ip_type) const
    {
        auto l_at = LowerBound(begin(), end(), ip_type);
        return l_at != end() && l_at->first == ip_type ? l_at : end();
    }
    size_t count(Type* ip_type) const { return find(ip_type) == end() ? 0 : 1; }
    // The group of that type, created empty when missing. Invalidates references to other groups.
    ItemSet& operator[](Type* ip_type)
    {
        auto l_at = LowerBound(begin(), end(), ip_type);
        if (l_at == end() || l_at->first != ip_type)
            l_at = insert(l_at, std::make_pair(ip_type, ItemSet()));
        return l_at->second;
    }

private:
    template <class Iterator> static Iterator LowerBound(Iterator i_begin, Iterator i_end, Type* ip_type)
    {
        return std::lower_bound(i_begin, i_end, ip_type,
                                [](const std::pair<Type*, ItemSet>& i_group, Type* ip_key)
                                { return std::less<Type*>()(i_group.first, ip_key); });
    }
};

class Item
{
public:
    Item(Type* ip_type, const Value& i_value) : mp_type(ip_type), m_value(i_value) {}
    Item(const Item&) = delete;
    Item& operator=(const Item&) = delete;

    Type* GetType() const { return mp_type; }
    const Value& GetValue() const { return m_value; }
    const ConnectionTable& Connections() const { return m_connections; }
    // Replaces the map's contents with a copy of the connection table.
    void GetConnectedItems(std::map<Type*, ItemSet>& o_connections) const
    {
        o_connections.clear();
        for (auto& l_group : m_connections)
            o_connections.emplace_hint(o_connections.end(), l_group.first, l_group.second);
    }

    // False once the item was removed. A removed item stays in memory only while a store walk is open (see
    // StoreWalk); walks over copies check this before each step, and connecting to it does nothing.
    bool IsAlive() const { return m_alive; }

    void Remove();

private:
    friend class ItemPtr;
    friend class Type;
    friend class Data;

    Type* mp_type;
    Value m_value;
    ConnectionTable m_connections;
    bool m_alive = true;
    // Set while a collection runs for the items it has yet to reach (the marking set, kept in the items
    // themselves so that a collection allocates nothing per item).
    bool m_marked = false;
};
