// Collection of unreachable items: owned items whose owner is gone, then everything no root reaches.
#include "store/Data.h"

#include <algorithm>
#include <vector>

void Data::GetTypeOwningTypes(Type* ip_type, std::set<Type*>& o_owners) const
{
    for (auto& l_relation : ip_type->Relations())
        if (l_relation.second.ownedBy)
            o_owners.insert(l_relation.first);
}

void Data::MarkItemConnections(Item* ip_item)
{
    // An explicit stack: a long chain of inner items must not overflow the call stack. The order of the
    // visits does not change which items end up marked.
    static std::vector<Item*> s_stack; // reused: marking from a million roots allocates once
    std::vector<Item*>& l_stack = s_stack;
    l_stack.clear();
    l_stack.push_back(ip_item);
    while (!l_stack.empty())
    {
        Item* lp_item = l_stack.back();
        l_stack.pop_back();
        if (!lp_item->IsMarked())
            continue; // reached already, or never in the marking set
        lp_item->SetMarked(false);
        if (lp_item->GetType()->m_primacy == 2)
            continue;
        for (auto& l_group : lp_item->m_connections)
        {
            const Primacy l_primacy = l_group.PartnerType()->m_primacy;
            if (l_primacy != 1 && l_primacy != 2)
                continue;
            for (const ItemPtr& l_partner : l_group.Partners())
                if (l_partner->IsMarked())
                    l_stack.push_back(l_partner.Get());
        }
    }
}

int Data::RemoveDisconnectedItems()
{
    StoreWalk l_walk;
    // 1. Classify every item before anything is removed.
    std::vector<Item*> l_removal;
    for (auto& l_entry : m_types)
    {
        Type* lp_type = l_entry.second;
        std::set<Type*> l_ownerSet;
        GetTypeOwningTypes(lp_type, l_ownerSet);
        const std::vector<Type*> l_owners(l_ownerSet.begin(), l_ownerSet.end());
        auto l_classify = [&](Item* ip_item)
        {
            for (Type* lp_owner : l_owners)
            {
                auto l_group = ip_item->m_connections.find(lp_owner);
                if (l_group == ip_item->m_connections.end() || l_group->Partners().empty())
                {
                    ip_item->SetMarked(false);
                    l_removal.push_back(ip_item);
                    return;
                }
            }
            ip_item->SetMarked(true);
        };
        // The order of classification changes nothing: removal below goes by address.
        lp_type->ForEachItem(l_classify);
    }

    // 2. Remove the items whose owner is missing, in address order. Handlers may remove further items;
    // such an item is dead by the time it comes up here (the open walk keeps its memory), and it is neither
    // removed again nor counted.
    int l_count = 0;
    std::sort(l_removal.begin(), l_removal.end(), std::less<Item*>());
    for (Item* lp_item : l_removal)
        if (lp_item->IsAlive())
        {
            lp_item->Remove();
            ++l_count;
        }

    // 3. Mark from every root item.
    for (auto& l_entry : m_types)
    {
        Type* lp_type = l_entry.second;
        if (lp_type->m_primacy != 0)
            continue;
        // Marking reads and writes only the marks, so walking the slabs directly is safe.
        lp_type->ForEachItem([this](Item* ip_item) { MarkItemConnections(ip_item); });
    }

    // 4. What is still marked was reached by nothing; remove it in address order. Only listed items can be
    // marked: removed ones left their type in step 2, and items created meanwhile were never marked.
    std::vector<Item*> l_unreachable;
    for (auto& l_entry : m_types)
    {
        l_entry.second->ForEachItem(
            [&l_unreachable](Item* ip_item)
            {
                if (ip_item->IsMarked())
                    l_unreachable.push_back(ip_item);
            });
    }
    std::sort(l_unreachable.begin(), l_unreachable.end(), std::less<Item*>());
    for (Item* lp_item : l_unreachable)
        lp_item->SetMarked(false);
    for (Item* lp_item : l_unreachable)
        if (lp_item->IsAlive())
        {
            lp_item->Remove();
            ++l_count;
        }
    return l_count;
}
