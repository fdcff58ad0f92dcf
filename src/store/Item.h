// One stored node: a value of a declared type and its connections, recorded at both ends. Created only by
// its type and destroyed only through removal; the store owns it.
#pragma once

#include "store/ConnectionTable.h"
#include "store/ItemSet.h"
#include "store/Value.h"

#include <map>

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
            o_connections.emplace_hint(o_connections.end(), l_group.first, l_group.second.ToSet());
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
