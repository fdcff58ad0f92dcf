// Collection of unreachable items: owned items whose owner is gone, then everything no root reaches.
#include "Data.h"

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
    // An explicit stack: a long chain of inner items must not overflow the call stack.
    std::vector<Item*> l_stack{ip_item};
    while (!l_stack.empty())
    {
        Item* lp_item = l_stack.back();
        l_stack.pop_back();
        if (!m_marking.erase(lp_item))
            continue;
        if (lp_item->mp_type->m_primacy == 2)
            continue;
        const size_t l_base = l_stack.size();
        for (auto& l_group : lp_item->m_connections)
        {
            const Primacy l_primacy = l_group.first->m_primacy;
            if (l_primacy != 1 && l_primacy != 2)
                continue;
            for (const ItemPtr& l_partner : l_group.second)
                l_stack.push_back(l_partner.Get());
        }
        // Visit partners in address order, as the recursive description does.
        std::reverse(l_stack.begin() + static_cast<std::ptrdiff_t>(l_base), l_stack.end());
    }
}

int Data::RemoveDisconnectedItems()
{
    StoreWalk l_walk;
    std::set<Item*> l_removal;
    m_marking.clear();
    for (auto& l_entry : m_types)
    {
        Type* lp_type = l_entry.second;
        std::set<Type*> l_owners;
        GetTypeOwningTypes(lp_type, l_owners);
        auto l_classify = [&](Item* ip_item) {
            for (Type* lp_owner : l_owners)
            {
                auto l_group = ip_item->m_connections.find(lp_owner);
                if (l_group == ip_item->m_connections.end() || l_group->second.empty())
                {
                    l_removal.insert(ip_item);
                    return;
                }
            }
            m_marking.insert(ip_item);
        };
        if (lp_type->m_isNull)
            for (const ItemPtr& l_item : lp_type->m_nullItems)
                l_classify(l_item.Get());
        else
            for (auto& l_item : lp_type->m_items)
                l_classify(l_item.second);
    }

    int l_count = 0;
    // Handlers of these removals may remove further items; such an item is dead by the time it comes up
    // here (the walk keeps its memory), and it is neither removed again nor counted.
    for (Item* lp_item : l_removal)
        if (lp_item->m_alive)
        {
            lp_item->Remove();
            ++l_count;
        }

    for (auto& l_entry : m_types)
    {
        Type* lp_type = l_entry.second;
        if (lp_type->m_primacy != 0)
            continue;
        if (lp_type->m_isNull)
            for (const ItemPtr& l_item : lp_type->m_nullItems)
                MarkItemConnections(l_item.Get());
        else
            for (auto& l_item : lp_type->m_items)
                MarkItemConnections(l_item.second);
    }

    const std::set<Item*> l_unreachable(std::move(m_marking));
    m_marking.clear();
    for (Item* lp_item : l_unreachable)
        if (lp_item->m_alive)
        {
            lp_item->Remove();
            ++l_count;
        }
    return l_count;
}
