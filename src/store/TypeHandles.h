// A component's store types handed out once, where the component declares them, instead of being looked up
// by name on every use: a struct of nothing but `Type*` members, and one table beside the declarations that
// names the store type of each member. Knows no component and declares no type.
#pragma once

#include "store/Data.h"

#include <cstddef>

template <class Handles>
struct TypeHandle
{
    Type* Handles::*member;
    const char* name;
};

// Once the types exist, whoever declared them. The struct holds handles alone, so a table shorter than the
// struct has left a member out, which would stay null until its first use: that is caught here, when built.
template <class Handles, std::size_t Count>
void HandOutTypes(Handles& o_handles, const TypeHandle<Handles> (&i_table)[Count])
{
    static_assert(sizeof(Handles) == Count * sizeof(Type*), "every type handle is named in its table");
    for (const TypeHandle<Handles>& l_handle : i_table)
        o_handles.*(l_handle.member) = d.GetType(l_handle.name);
}

// For handles read wherever the types may first be needed rather than where they are declared: handed out
// at the first call and kept, as types are never taken out of the store. One table per struct.
template <class Handles, std::size_t Count>
const Handles& HandlesOnFirstUse(const TypeHandle<Handles> (&i_table)[Count])
{
    static const Handles s_handles = [&i_table]
    {
        Handles l_handles;
        HandOutTypes(l_handles, i_table);
        return l_handles;
    }();
    return s_handles;
}

// The partner of that type with the lowest address, as `ItemPtr::operator[]` gives it, found by its handle
// instead of its name; a null handle for a null item or none of the type.
inline ItemPtr PartnerOf(const ItemPtr& i_item, const Type* ip_type)
{
    if (i_item.IsNull())
        return ItemPtr();
    const ConnectionTable& l_table = i_item->Connections();
    const auto l_group = l_table.find(ip_type);
    if (l_group == l_table.end() || l_group->Partners().empty())
        return ItemPtr();
    return *l_group->Partners().begin();
}
