// The three kinds of store write that the incoming-message handlers repeat: a flag set or cleared, and a
// value replaced. Store access only, GUI thread only; names from the network are item values here and
// never anything else.
#pragma once

#include "store/Data.h"
#include "store/TypeHandles.h"

#include <QString>

namespace ServerStore
{

// The types nearly every handler names, looked up once: a list of thousands of names costs no lookup each.
struct Types
{
    Type* user;
    Type* room;
};

inline const Types& TypesOnFirstUse()
{
    static constexpr TypeHandle<Types> c_names[] = {{&Types::user, "user"}, {&Types::room, "room"}};
    return HandlesOnFirstUse(c_names);
}

// The item of that type and value, created when missing.
inline ItemPtr Named(Type* ip_type, const QString& i_name)
{
    return ip_type->GetItem(Value(i_name));
}

inline ItemPtr Named(const char* ip_type, const QString& i_name)
{
    return Named(d.GetType(ip_type), i_name);
}

inline ItemPtr User(const QString& i_name)
{
    return Named(TypesOnFirstUse().user, i_name);
}

inline ItemPtr Room(const QString& i_name)
{
    return Named(TypesOnFirstUse().room, i_name);
}

// The user of that name if the client knows it, without creating it.
inline ItemPtr ExistingUser(const QString& i_name)
{
    return TypesOnFirstUse().user->HasItem(Value(i_name));
}

// By the flag's handle, for loops that looked it up once before them.
inline void SetFlag(const ItemPtr& i_item, Type* ip_flagType)
{
    i_item.NewItem(ip_flagType);
}

inline void SetFlag(const ItemPtr& i_item, const char* ip_flagType)
{
    SetFlag(i_item, d.GetType(ip_flagType));
}

inline void ClearFlag(const ItemPtr& i_item, const char* ip_flagType)
{
    i_item.Disconnect(ip_flagType);
}

// By the type's handle, for loops over many items.
inline void ClearFlag(const ItemPtr& i_item, Type* ip_flagType)
{
    i_item.Disconnect(ip_flagType);
}

inline void SetFlag(const ItemPtr& i_item, const char* ip_flagType, bool i_set)
{
    if (i_set)
        SetFlag(i_item, ip_flagType);
    else
        ClearFlag(i_item, ip_flagType);
}

// The item holds one partner of the type, so connecting the new value lets go of the old one.
inline void SetValue(const ItemPtr& i_item, Type* ip_valueType, const Value& i_value)
{
    i_item.Connect(ip_valueType->GetItem(i_value));
}

inline void SetValue(const ItemPtr& i_item, const char* ip_valueType, const Value& i_value)
{
    SetValue(i_item, d.GetType(ip_valueType), i_value);
}

// Every item of the partner type that holds an item of the flag type, in item-set order.
inline ItemSet Holders(const char* ip_flagType, const char* ip_partnerType)
{
    Type* const lp_partnerType = d.GetType(ip_partnerType);
    ItemSet l_holders;
    ItemSet l_partners;
    for (const ItemPtr& l_flag : g(ip_flagType))
    {
        l_partners.clear();
        l_flag.GetItems(lp_partnerType, l_partners);
        l_holders.Add(l_partners);
    }
    return l_holders;
}

} // namespace ServerStore
