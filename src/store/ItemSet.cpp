/*
 * Answers questions about whole sets of items by reading the connection tables of their members:
 * which members have a given partner, which partners they reach or share, and in what order to
 * list them. The queries build a new set or list of handles, while Disconnect and Remove change
 * the store and run handlers, so those two hold a store walk open. Overloads that take a type name
 * and a value look the item up and pass it to the item overload, which passes on to the set
 * overload. The Data queries at the end come down to GetItemSubset or ItemSet::GetItems. The walks
 * dereference members without a null check, so a set must not hold null handles.
 */
#include "store/ItemSet.h"

#include "store/Data.h"

#include <algorithm>
#include <map>
#include <vector>

namespace
{
// The pointer leads into the item's own table, so it holds only until that item's connections
// change. Null means there is no entry for the type; callers that need a partner also test for an
// empty group.
const PartnerGroup* Group(const Item* ip_item, Type* ip_type)
{
    auto l_found = ip_item->Connections().find(ip_type);
    return l_found == ip_item->Connections().end() ? nullptr : &l_found->Partners();
}

// Lists the groups in key order and keeps the order within each group, which the callers fill in
// set order. With 1:{a, b} and 2:{c} the list is a, b, c ascending and c, b, a descending.
template <class Key>
std::list<ItemPtr> Flatten(const std::map<Key, std::vector<ItemPtr>>& i_groups, bool i_ascending)
{
    std::list<ItemPtr> l_list;
    for (auto& l_group : i_groups)
        for (const ItemPtr& l_item : l_group.second)
            l_list.push_back(l_item);
    // Descending is the exact reverse, ties included.
    if (!i_ascending)
        l_list.reverse();
    return l_list;
}
} // namespace

void ItemSet::Add(const ItemSet& i_other)
{
    insert(i_other.begin(), i_other.end());
}

// Merges in a single pass, which relies on both sets iterating in the order of ItemPtr's
// operator<. For addresses {1, 3, 5} and {3, 4, 5} it skips 1, takes 3, skips 4 and takes 5.
ItemSet ItemSet::Common(const ItemSet& i_other) const
{
    ItemSet l_result;
    auto l_mine = begin();
    auto l_theirs = i_other.begin();
    while (l_mine != end() && l_theirs != i_other.end())
    {
        if (*l_mine < *l_theirs)
            ++l_mine;
        else if (*l_theirs < *l_mine)
            ++l_theirs;
        else
        {
            l_result.insert(l_result.end(), *l_mine);
            ++l_mine;
            ++l_theirs;
        }
    }
    return l_result;
}

// Keeps the members of this set that have a partner in the other. A connection is recorded at both
// ends and can be found from either, so the smaller set is walked and the larger only probed: 1000
// members against one item reads just that item's partners.
ItemSet ItemSet::Connected(const ItemSet& i_other) const
{
    ItemSet l_result;
    const bool l_walkMine = size() < i_other.size();
    const ItemSet& l_walked = l_walkMine ? *this : i_other;
    const ItemSet& l_looked = l_walkMine ? i_other : *this;
    // Walking the other set meets this set's members as partners, out of order and perhaps
    // repeatedly, so the insert takes no position hint and lets the set drop repeats.
    for (const ItemPtr& l_item : l_walked)
        for (auto& l_group : l_item->Connections())
            for (const ItemPtr& l_partner : l_group.Partners())
                if (l_looked.count(l_partner))
                    l_result.insert(l_walkMine ? l_item : l_partner);
    return l_result;
}

ItemSet ItemSet::Connected(const ItemPtr& i_item) const
{
    if (i_item.IsNull())
        return ItemSet();
    return Connected(ItemSet{i_item});
}

ItemSet ItemSet::Connected(const std::string& i_typeName, const Value& i_value) const
{
    return Connected(d.GetType(i_typeName)->HasItem(i_value));
}

ItemSet ItemSet::Connected(const std::string& i_typeName) const
{
    Type* lp_type = d.GetType(i_typeName);
    ItemSet l_result;
    for (const ItemPtr& l_item : *this)
    {
        const PartnerGroup* lp_group = Group(l_item.Get(), lp_type);
        if (lp_group && !lp_group->empty())
            l_result.insert(l_result.end(), l_item);
    }
    return l_result;
}

// Walks this set whatever the sizes, because a member without a match would never show up from the
// other side.
ItemSet ItemSet::NotConnected(const ItemSet& i_other) const
{
    ItemSet l_result;
    for (const ItemPtr& l_item : *this)
    {
        bool l_connected = false;
        for (auto& l_group : l_item->Connections())
        {
            for (const ItemPtr& l_partner : l_group.Partners())
                if (i_other.count(l_partner))
                {
                    l_connected = true;
                    break;
                }
            // The break above leaves only the partner loop; this one ends the walk over the
            // partner types too.
            if (l_connected)
                break;
        }
        if (!l_connected)
            l_result.insert(l_result.end(), l_item);
    }
    return l_result;
}

ItemSet ItemSet::NotConnected(const ItemPtr& i_item) const
{
    // Nothing is connected to a null handle, so the whole set qualifies.
    if (i_item.IsNull())
        return *this;
    return NotConnected(ItemSet{i_item});
}

ItemSet ItemSet::NotConnected(const std::string& i_typeName, const Value& i_value) const
{
    return NotConnected(d.GetType(i_typeName)->HasItem(i_value));
}

ItemSet ItemSet::NotConnected(const std::string& i_typeName) const
{
    Type* lp_type = d.GetType(i_typeName);
    ItemSet l_result;
    for (const ItemPtr& l_item : *this)
    {
        const PartnerGroup* lp_group = Group(l_item.Get(), lp_type);
        if (!lp_group || lp_group->empty())
            l_result.insert(l_result.end(), l_item);
    }
    return l_result;
}

ItemSet ItemSet::GetItems(const std::string& i_typeName) const
{
    Type* lp_type = d.GetType(i_typeName);
    ItemSet l_result;
    for (const ItemPtr& l_item : *this)
    {
        l_item->GetType()->GetRelation(lp_type);
        // A partner shared by several members enters the result once.
        if (const PartnerGroup* lp_group = Group(l_item.Get(), lp_type))
            l_result.insert(lp_group->begin(), lp_group->end());
    }
    return l_result;
}

void ItemSet::Disconnect(const std::string& i_typeName) const
{
    // A handler may remove a later member while the loop runs; the open walk keeps its memory, so
    // IsAlive can still be read and the member skipped.
    StoreWalk l_walk;
    for (const ItemPtr& l_item : *this)
        if (l_item->IsAlive())
            l_item.Disconnect(i_typeName);
}

void ItemSet::Remove() const
{
    // Open for the whole loop, so members that a handler removes stay readable until the loop is done.
    StoreWalk l_walk;
    // An exception from a handler ends the loop once the current member is removed; the members
    // after it stay.
    for (const ItemPtr& l_item : *this)
        if (l_item->IsAlive())
            l_item.Remove();
}

// QString compares by code unit, not by locale, so "Zebra" comes before "apple" and "10" before
// "9".
std::list<ItemPtr> ItemSet::SortAlphabetic(bool i_ascending) const
{
    std::map<QString, std::vector<ItemPtr>> l_groups;
    for (const ItemPtr& l_item : *this)
        l_groups[l_item.AsString()].push_back(l_item);
    return Flatten(l_groups, i_ascending);
}

// Members without a partner of the type are left out, so the list can be shorter than the set.
// Among several partners, the one at the lowest address supplies the key.
std::list<ItemPtr> ItemSet::SortAlphabeticBy(const std::string& i_typeName, bool i_ascending) const
{
    Type* lp_type = d.GetType(i_typeName);
    std::map<QString, std::vector<ItemPtr>> l_groups;
    for (const ItemPtr& l_item : *this)
    {
        const PartnerGroup* lp_group = Group(l_item.Get(), lp_type);
        if (lp_group && !lp_group->empty())
            l_groups[lp_group->begin()->AsString()].push_back(l_item);
    }
    return Flatten(l_groups, i_ascending);
}

std::list<ItemPtr> ItemSet::SortNumericBy(const std::string& i_typeName, bool i_ascending) const
{
    Type* lp_type = d.GetType(i_typeName);
    std::map<qint64, std::vector<ItemPtr>> l_groups;
    for (const ItemPtr& l_item : *this)
    {
        const PartnerGroup* lp_group = Group(l_item.Get(), lp_type);
        if (!lp_group || lp_group->empty())
            continue;
        const std::string l_bytes = lp_group->begin()->AsStdString();
        // Text that is no number, or is out of range, converts to 0, so "10", "abc" and "9" sort
        // as "abc", "9", "10".
        const qint64 l_key = QString::fromLatin1(l_bytes.data(), static_cast<qsizetype>(l_bytes.size()))
                                 .toLongLong(nullptr, 10);
        l_groups[l_key].push_back(l_item);
    }
    return Flatten(l_groups, i_ascending);
}

ItemSet i(const std::string& i_typeName, const Value& i_value)
{
    ItemSet l_result;
    ItemPtr l_item = d.GetType(i_typeName)->HasItem(i_value);
    // A miss gives an empty set, not a set holding a null handle that later walks would
    // dereference.
    if (l_item.IsNotNull())
        l_result.insert(l_item);
    return l_result;
}

ItemSet g(const std::string& i_typeName)
{
    return d.GetType(i_typeName)->GetItems();
}

ItemSet Data::GetItems(const ItemSet& i_members, const std::string& i_typeName) const
{
    return i_members.GetItems(i_typeName);
}

ItemSet Data::GetItemSubset(const ItemSet& i_members, const std::string& i_typeName) const
{
    return GetItemSubset(i_members, GetType(i_typeName));
}

// Returns the partners of the given type that all members have in common.
ItemSet Data::GetItemSubset(const ItemSet& i_members, Type* ip_type) const
{
    Type* lp_type = ip_type;
    // Leaving here also guarantees that l_groups.front() exists below.
    if (i_members.empty())
        return ItemSet();
    std::vector<const PartnerGroup*> l_groups;
    l_groups.reserve(i_members.size());
    for (const ItemPtr& l_member : i_members)
    {
        const PartnerGroup* lp_group = Group(l_member.Get(), lp_type);
        if (!lp_group || lp_group->empty())
            return ItemSet();
        l_groups.push_back(lp_group);
    }
    // Start from the member with the fewest partners: the candidates can only shrink.
    std::stable_sort(l_groups.begin(), l_groups.end(),
                     [](const PartnerGroup* ip_a, const PartnerGroup* ip_b)
                     { return ip_a->size() < ip_b->size(); });
    // With groups of 500, 3 and 40 partners, this copies 3 candidates and probes the other two
    // groups at most 3 times each.
    ItemSet l_candidates(l_groups.front()->begin(), l_groups.front()->end());
    for (size_t l_i = 1; l_i < l_groups.size() && !l_candidates.empty(); ++l_i)
        for (auto l_candidate = l_candidates.begin(); l_candidate != l_candidates.end();)
        {
            if (l_groups[l_i]->count(*l_candidate))
                ++l_candidate;
            else
                l_candidate = l_candidates.erase(l_candidate);
        }
    return l_candidates;
}

namespace
{
// A null handle is dropped, so a query with one null asks about the other item alone, and with two
// nulls it finds nothing.
ItemSet PairOf(const ItemPtr& i_first, const ItemPtr& i_second)
{
    ItemSet l_members;
    if (i_first.IsNotNull())
        l_members.insert(i_first);
    if (i_second.IsNotNull())
        l_members.insert(i_second);
    return l_members;
}
} // namespace

ItemSet Data::GetItems(const ItemPtr& i_first, const ItemPtr& i_second, const std::string& i_typeName) const
{
    return GetItemSubset(PairOf(i_first, i_second), i_typeName);
}

ItemPtr Data::GetItem(const ItemSet& i_members, const std::string& i_typeName) const
{
    // The set becomes a single handle through ItemSet's conversion to ItemPtr.
    return GetItemSubset(i_members, i_typeName);
}

ItemPtr Data::GetItem(const ItemPtr& i_first, const ItemPtr& i_second, const std::string& i_typeName) const
{
    return GetItems(i_first, i_second, i_typeName);
}

ItemPtr Data::GetItem(const ItemPtr& i_first, const ItemPtr& i_second, Type* ip_type) const
{
    return GetItemSubset(PairOf(i_first, i_second), ip_type);
}
