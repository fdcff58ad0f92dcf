// Collection of unreachable items: owned items whose owner is gone, then everything no root reaches.
#include "store/Data.h"

#include <algorithm>
#include <functional>
#include <vector>

void Data::GetTypeOwningTypes(Type* ip_type, std::set<Type*>& o_owners) const
{
    for (auto& l_relation : ip_type->Relations())
        if (l_relation.second.ownedBy)
            o_owners.insert(l_relation.first);
}

int Data::RemoveDisconnectedItems()
{
    // The one-go collection is the sliced one run without a stop, so that there is one way to collect. A
    // sliced collection under way is begun again by it and has nothing left to do once this one is through.
    // The open walk keeps the memory of items removed on the way until the end, as handlers may still hold
    // their addresses.
    StoreWalk l_walk;
    BeginCollection();
    CollectionSlice(nullptr);
    const int l_count = m_collection.removed;
    m_collection = SlicedCollection();
    m_collection.removed = l_count;
    return l_count;
}

namespace
{
// Removes the listed items, emptying the list first: a handler may run a collection of its own, which must find
// no list of this one. Items a handler removed meanwhile are dead by the time they come up (the open walk keeps
// their memory), and are neither removed again nor counted.
int RemoveInAddressOrder(std::vector<Item*>& io_items)
{
    StoreWalk l_walk;
    std::vector<Item*> l_items;
    l_items.swap(io_items);
    std::sort(l_items.begin(), l_items.end(), std::less<Item*>());
    int l_count = 0;
    for (Item* lp_item : l_items)
        if (lp_item->IsAlive())
        {
            lp_item->Remove();
            ++l_count;
        }
    return l_count;
}

// A store that keeps changing between slices is not looked at from the start for ever: after this many
// beginnings the rest is done in one go.
constexpr int c_collectionBeginnings = 4;
} // namespace

void Data::BeginCollection()
{
    m_collection = SlicedCollection();
    RestartCollection();
}

void Data::RestartCollection()
{
    SlicedCollection& l_c = m_collection;
    ++l_c.beginnings;
    l_c.phase = CollectionPhase::Classify;
    l_c.type = 0;
    l_c.cursor = ItemSlabs::Cursor();
    l_c.types.clear();
    l_c.owners.clear();
    l_c.removal.clear();
    l_c.stack.clear();
    l_c.unreachable.clear();
    for (auto& l_entry : m_types)
    {
        l_c.types.push_back(l_entry.second);
        std::set<Type*> l_ownerSet;
        GetTypeOwningTypes(l_entry.second, l_ownerSet);
        l_c.owners.emplace_back(l_ownerSet.begin(), l_ownerSet.end());
    }
    l_c.changes = m_changes;
}

bool Data::StepCollection(const std::function<bool(size_t)>& i_enough)
{
    if (!IsCollecting())
        return false;
    if (m_changes != m_collection.changes)
    {
        // What the slices so far found may no longer hold, and the pointers they keep may be gone.
        if (m_collection.beginnings >= c_collectionBeginnings)
        {
            const int l_before = m_collection.removed;
            const int l_count = RemoveDisconnectedItems();
            m_collection.removed = l_before + l_count;
            return false;
        }
        RestartCollection();
    }
    size_t l_asked = 0;
    std::function<bool()> l_enough;
    if (i_enough)
        l_enough = [&] { return i_enough(++l_asked); };
    const bool l_more = CollectionSlice(l_enough);
    m_collection.changes = m_changes;
    if (!l_more)
    {
        const int l_removed = m_collection.removed;
        m_collection = SlicedCollection();
        m_collection.removed = l_removed;
    }
    return l_more;
}

bool Data::CollectionSlice(const std::function<bool()>& i_enough)
{
    SlicedCollection& l_c = m_collection;
    // Walks the items of l_c.types from where the last slice stopped, each item once; false when stopped.
    auto l_walkTypes = [&](auto i_visit) -> bool
    {
        while (l_c.type < l_c.types.size())
        {
            const size_t l_typeIndex = l_c.type;
            // The store is unchanged since the last slice (a change begins the collection again), so the
            // cursor names where that slice stopped.
            const bool l_through = l_c.types[l_typeIndex]->WalkItemsFrom(
                l_c.cursor,
                [&](Item* ip_item, bool i_listed)
                { return !i_listed || (i_visit(l_typeIndex, ip_item) && !(i_enough && i_enough())); });
            if (!l_through)
                return false;
            ++l_c.type;
            l_c.cursor = ItemSlabs::Cursor();
        }
        return true;
    };

    if (l_c.phase == CollectionPhase::Classify)
    {
        // As step 1 of the one-go collection: ownership is judged before anything is removed.
        const bool l_through = l_walkTypes(
            [&](size_t i_type, Item* ip_item)
            {
                for (Type* lp_owner : l_c.owners[i_type])
                {
                    auto l_group = ip_item->m_connections.find(lp_owner);
                    if (l_group == ip_item->m_connections.end() || l_group->Partners().empty())
                    {
                        ip_item->SetMarked(false);
                        l_c.removal.push_back(ip_item);
                        return true;
                    }
                }
                ip_item->SetMarked(true);
                return true;
            });
        if (!l_through)
            return true;
        // The store is as the classification found it, so the removal is what the one-go one makes; what
        // its handlers change belongs to this slice, as it belongs to the one-go collection.
        // A handler may run a one-go collection, which ends this one: the list is the slice's own.
        l_c.removed += RemoveInAddressOrder(l_c.removal);
        if (l_c.phase != CollectionPhase::Classify)
            return false;
        // Only roots start the marking.
        l_c.types.clear();
        for (auto& l_entry : m_types)
            if (l_entry.second->m_primacy == 0)
                l_c.types.push_back(l_entry.second);
        l_c.phase = CollectionPhase::Mark;
        l_c.type = 0;
        l_c.cursor = ItemSlabs::Cursor();
        if (i_enough && i_enough())
            return true;
    }

    if (l_c.phase == CollectionPhase::Mark)
    {
        // Marking from the roots with a stack kept between slices; the order of the visits does not change
        // which items end up marked.
        auto l_drain = [&]() -> bool
        {
            while (!l_c.stack.empty())
            {
                Item* lp_item = l_c.stack.back();
                l_c.stack.pop_back();
                if (!lp_item->IsMarked())
                    continue;
                lp_item->SetMarked(false);
                if (lp_item->GetType()->m_primacy != 2)
                    for (auto& l_group : lp_item->m_connections)
                    {
                        const Primacy l_primacy = l_group.PartnerType()->m_primacy;
                        if (l_primacy != 1 && l_primacy != 2)
                            continue;
                        for (const ItemPtr& l_partner : l_group.Partners())
                            if (l_partner->IsMarked())
                                l_c.stack.push_back(l_partner.Get());
                    }
                if (i_enough && i_enough())
                    return false;
            }
            return true;
        };
        if (!l_drain())
            return true;
        const bool l_through = l_walkTypes(
            [&](size_t, Item* ip_item)
            {
                l_c.stack.push_back(ip_item);
                return l_drain();
            });
        if (!l_through)
            return true;
        l_c.types.clear();
        for (auto& l_entry : m_types)
            l_c.types.push_back(l_entry.second);
        l_c.phase = CollectionPhase::Gather;
        l_c.type = 0;
        l_c.cursor = ItemSlabs::Cursor();
    }

    // What is still marked was reached by nothing.
    const bool l_through = l_walkTypes(
        [&](size_t, Item* ip_item)
        {
            if (ip_item->IsMarked())
                l_c.unreachable.push_back(ip_item);
            return true;
        });
    if (!l_through)
        return true;
    for (Item* lp_item : l_c.unreachable)
        lp_item->SetMarked(false);
    l_c.removed += RemoveInAddressOrder(l_c.unreachable);
    return false;
}
