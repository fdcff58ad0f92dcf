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
