// An ordered set of item handles (by item address) with the small set algebra, connection filters and sorts
// that components use to ask the store questions. A value type: copying it copies handles, never items.
#pragma once

#include "store/ItemPtr.h"
#include "store/Value.h"

#include <list>
#include <set>
#include <string>

class ItemSet : public std::set<ItemPtr>
{
public:
    using std::set<ItemPtr>::set;
    ItemSet() = default;

    // The member with the lowest address, or a null handle.
    operator ItemPtr() const { return empty() ? ItemPtr() : *begin(); }

    void Add(const ItemSet& i_other);
    ItemSet Common(const ItemSet& i_other) const;

    ItemSet Connected(const ItemSet& i_other) const;
    ItemSet Connected(const ItemPtr& i_item) const;
    ItemSet Connected(const std::string& i_typeName, const Value& i_value) const;
    ItemSet Connected(const std::string& i_typeName) const;
    ItemSet NotConnected(const ItemSet& i_other) const;
    ItemSet NotConnected(const ItemPtr& i_item) const;
    ItemSet NotConnected(const std::string& i_typeName, const Value& i_value) const;
    ItemSet NotConnected(const std::string& i_typeName) const;

    ItemSet GetItems(const std::string& i_typeName) const;

    void Disconnect(const std::string& i_typeName) const;
    // Removes every member; afterwards the set is only fit for destruction.
    void Remove() const;

    std::list<ItemPtr> SortAlphabetic(bool i_ascending) const;
    std::list<ItemPtr> SortAlphabeticBy(const std::string& i_typeName, bool i_ascending) const;
    std::list<ItemPtr> SortNumericBy(const std::string& i_typeName, bool i_ascending) const;
};

// A set holding the item of that type and value if it exists (never created).
ItemSet i(const std::string& i_typeName, const Value& i_value);
// A set of every item of that type.
ItemSet g(const std::string& i_typeName);
