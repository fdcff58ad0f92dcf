// Path triggers: patterns of connected items whose completion (or breaking) calls one handler. They ride on
// one store-owned pair handler per pair of types and direction.
#include "store/Data.h"

#include <vector>

namespace
{
// Relations 0 and 2 fire on a new connection. Relation 1 is tested like 0 when a pattern is
// verified, but registers nothing, so a change on such an edge starts no check.
bool WatchesConnections(PathNodeRelation i_relation)
{
    return i_relation == 0 || i_relation == 2;
}

// The mirror for broken connections: 3 and 5 fire, while 4 is only tested, in the same way as 3.
bool WatchesDisconnections(PathNodeRelation i_relation)
{
    return i_relation == 3 || i_relation == 5;
}
} // namespace

// Flattens the tree depth first into its edges, keyed by parent type then child type. A root of
// type A with child B, which has child C, gives (A,B) and (B,C). The key holds one edge, so a
// later edge between the same two types replaces the earlier one.
void Data::GetPathNodePairs(PathNode* ip_node, std::map<TypePair, PathNodePairInfo>& o_pairs)
{
    for (auto& l_child : ip_node->children)
    {
        PathNodePairInfo l_info;
        l_info.parentNode = ip_node;
        l_info.childNode = l_child.first;
        l_info.relation = l_child.second;
        o_pairs[TypePair(ip_node->type, l_child.first->type)] = l_info;
        GetPathNodePairs(l_child.first, o_pairs);
    }
}

// Takes ownership of both the root and the handler: they are deleted with the trigger record once
// it is removed.
void Data::AddPathEventHandler(PathNode* ip_root, EventHandlerBase<ItemPtr>* ip_handler)
{
    std::map<TypePair, PathNodePairInfo> l_pairs;
    GetPathNodePairs(ip_root, l_pairs);
    // Every edge is checked before anything is registered, so an unrelated pair leaves no half trigger.
    for (auto& l_entry : l_pairs)
        l_entry.first.first->GetRelation(l_entry.first.second);

    PathNodeHandlerInfo* lp_trigger = new PathNodeHandlerInfo;
    lp_trigger->handler = ip_handler;
    lp_trigger->root = ip_root;
    lp_trigger->pairs = l_pairs;
    for (auto& l_entry : l_pairs)
    {
        const TypePair& l_pair = l_entry.first;
        if (WatchesConnections(l_entry.second.relation))
        {
            // The pair handler is shared: the first trigger on this pair creates it, later ones
            // only join the set, and WithdrawPathPair drops it with the last of them.
            if (!m_pathConnectionHandlers.count(l_pair))
            {
                auto* lp_handler = AddHandler(
                    new EventHandler<Data, ConnectionInfo&>(this, &Data::OnPathNodeEventConnection));
                AddConnectionEventHandler(l_pair.first, l_pair.second, lp_handler);
                m_pathConnectionHandlers[l_pair] = lp_handler;
            }
            m_pathConnectionTriggers[l_pair].insert(lp_trigger);
        }
        else if (WatchesDisconnections(l_entry.second.relation))
        {
            if (!m_pathDisconnectionHandlers.count(l_pair))
            {
                auto* lp_handler = AddHandler(
                    new EventHandler<Data, ConnectionInfo&>(this, &Data::OnPathNodeEventDisconnection));
                AddDisconnectionEventHandler(l_pair.first, l_pair.second, lp_handler);
                m_pathDisconnectionHandlers[l_pair] = lp_handler;
            }
            m_pathDisconnectionTriggers[l_pair].insert(lp_trigger);
        }
    }
}

void Data::OnPathNodeEventConnection(ConnectionInfo& i_info)
{
    DispatchPath(m_pathConnectionTriggers, i_info);
}

void Data::OnPathNodeEventDisconnection(ConnectionInfo& i_info)
{
    DispatchPath(m_pathDisconnectionTriggers, i_info);
}

void Data::DispatchPath(std::map<TypePair, RegistrationSet<PathNodeHandlerInfo*>>& io_triggers,
                        ConnectionInfo& i_info)
{
    // The order matters: the first item stands for the edge's parent node and the second for its
    // child node, as in the keys built by GetPathNodePairs.
    const TypePair l_pair(i_info.first.GetType(), i_info.second.GetType());
    auto l_found = io_triggers.find(l_pair);
    if (l_found == io_triggers.end())
        return;
    // Keeps trigger records released during the loop alive until it ends, so the copied pointers
    // can still be read.
    StoreWalk l_walk;
    // A handler may add or remove triggers, which can change or erase this set, so the loop runs
    // over a copy. A trigger added meanwhile waits for the next change.
    const std::vector<PathNodeHandlerInfo*> l_triggers(l_found->second.begin(), l_found->second.end());
    for (PathNodeHandlerInfo* lp_trigger : l_triggers)
    {
        if (lp_trigger->dismantled)
            continue;
        // A handler marked as removed is cleaned up here, the next time a change reaches its
        // trigger.
        if (lp_trigger->handler->removed)
        {
            RemovePathEventHandler(lp_trigger);
            continue;
        }
        auto l_edge = lp_trigger->pairs.find(l_pair);
        if (l_edge == lp_trigger->pairs.end())
            continue;
        ItemPtr l_root;
        // The changed edge splits the pattern: the parent side is checked upwards to the root, the
        // child side downwards. The edge itself is excluded, since with relation 2 or 5 the
        // downward check would reject it.
        if (VerifyPathNodeParentNodeConnections(i_info.first, l_edge->second.parentNode,
                                                l_edge->second.childNode, l_root) &&
            VerifyPathNodeSubNodeConnections(i_info.second, l_edge->second.childNode, nullptr))
            lp_trigger->handler->Handle(l_root);
    }
}

// Tests whether the item and what hangs below it fit the node's subtree as the store stands now,
// skipping the branch `ip_excluded`, which the caller accounts for.
bool Data::VerifyPathNodeSubNodeConnections(ItemPtr i_item, PathNode* ip_node, PathNode* ip_excluded)
{
    if (ip_node->hasValue && i_item.AsStdString() != ip_node->value)
        return false;
    for (auto& l_child : ip_node->children)
    {
        PathNode* lp_child = l_child.first;
        if (lp_child == ip_excluded)
            continue;
        const PathNodeRelation l_relation = l_child.second;
        // These hold only as the edge being dispatched, which is excluded; met anywhere else in
        // the pattern they fail it.
        if (l_relation == 2 || l_relation == 5)
            return false;
        auto l_group = i_item->Connections().find(lp_child->type);
        // The loops below read the group only when this is true, so the end iterator is never
        // dereferenced.
        const bool l_hasPartners = l_group != i_item->Connections().end() && !l_group->Partners().empty();
        if (l_relation == 0 || l_relation == 1)
        {
            if (!l_hasPartners)
                return false;
            // One fitting partner is enough.
            bool l_matched = false;
            for (const ItemPtr& l_partner : l_group->Partners())
                if (VerifyPathNodeSubNodeConnections(l_partner, lp_child, nullptr))
                {
                    l_matched = true;
                    break;
                }
            if (!l_matched)
                return false;
        }
        else if (l_relation == 3 || l_relation == 4)
        {
            if (!l_hasPartners)
                continue;
            // Fails only if every partner fits. With partners X and Y where just X fits, the step
            // holds, as it does with no partners at all.
            bool l_allMatch = true;
            for (const ItemPtr& l_partner : l_group->Partners())
                if (!VerifyPathNodeSubNodeConnections(l_partner, lp_child, nullptr))
                {
                    l_allMatch = false;
                    break;
                }
            if (l_allMatch)
                return false;
        }
    }
    return true;
}

// Climbs from the item to one standing for the root, checking the other branches at each level.
// The first root found ends the search, so a trigger calls its handler at most once per change
// even if several roots fit.
bool Data::VerifyPathNodeParentNodeConnections(ItemPtr i_item, PathNode* ip_node, PathNode* ip_excluded,
                                               ItemPtr& o_root)
{
    if (ip_node->hasValue && i_item.AsStdString() != ip_node->value)
        return false;
    // Excluding the branch climbed from is essential: for root -0- A -2- B, checking A again from
    // the root would meet relation 2 and fail.
    if (!VerifyPathNodeSubNodeConnections(i_item, ip_node, ip_excluded))
        return false;
    if (!ip_node->parent)
    {
        o_root = i_item;
        return true;
    }
    const PathNodeRelation l_relation = ip_node->relation;
    if (l_relation != 0 && l_relation != 1)
        // 2 and 5 are events, never states; below a step of relation 3 or 4 no item stands for the root,
        // so such a change never fires.
        return false;
    auto l_group = i_item->Connections().find(ip_node->parent->type);
    if (l_group == i_item->Connections().end())
        return false;
    // Checks only read the store and call nobody, so walking the live group is safe (and a shared item
    // may have very many partners).
    for (const ItemPtr& l_partner : l_group->Partners())
        if (VerifyPathNodeParentNodeConnections(l_partner, ip_node->parent, ip_node, o_root))
            return true;
    return false;
}

// Takes the trigger off one pair and, if it was the last there, withdraws the shared pair handler
// too. `i_pair` must not refer to a key inside these tables, as their entries are erased while it
// is still in use; the caller passes a key of the trigger's own map.
void Data::WithdrawPathPair(std::map<TypePair, RegistrationSet<PathNodeHandlerInfo*>>& io_triggers,
                            std::map<TypePair, EventHandlerBase<ConnectionInfo&>*>& io_handlers,
                            std::map<TypePair, PairHandlerSet>& io_pairTable, const TypePair& i_pair,
                            PathNodeHandlerInfo* ip_trigger)
{
    auto l_triggers = io_triggers.find(i_pair);
    if (l_triggers == io_triggers.end())
        return;
    l_triggers->second.erase(ip_trigger);
    if (!l_triggers->second.empty())
        return;
    io_triggers.erase(l_triggers);
    auto l_handler = io_handlers.find(i_pair);
    if (l_handler == io_handlers.end())
        return;
    EventHandlerBase<ConnectionInfo&>* lp_handler = l_handler->second;
    io_handlers.erase(l_handler);
    // Withdrawn and deleted: a walk of the pair set further out sees it marked and skips it.
    lp_handler->removed = true;
    m_handlers.erase(lp_handler);
    auto l_set = io_pairTable.find(i_pair);
    // The handler is released only if this erase took it out of the pair's set.
    if (l_set != io_pairTable.end() && l_set->second.erase(lp_handler))
    {
        if (l_set->second.empty())
            io_pairTable.erase(l_set);
        StoreWalk::ReleaseHandler(lp_handler);
    }
}

void Data::RemovePathEventHandler(PathNodeHandlerInfo* ip_trigger)
{
    if (ip_trigger->dismantled)
        return;
    // Set before anything is withdrawn, so a second call returns at once and the record is
    // released only once.
    ip_trigger->dismantled = true;
    for (auto& l_entry : ip_trigger->pairs)
    {
        if (WatchesConnections(l_entry.second.relation))
            WithdrawPathPair(m_pathConnectionTriggers, m_pathConnectionHandlers, m_connectionHandlers,
                             l_entry.first, ip_trigger);
        else if (WatchesDisconnections(l_entry.second.relation))
            WithdrawPathPair(m_pathDisconnectionTriggers, m_pathDisconnectionHandlers,
                             m_disconnectionHandlers, l_entry.first, ip_trigger);
    }
    // A dispatch further out may still hold the record in its copy; it sees `dismantled` and moves on.
    StoreWalk::ReleaseLater(
        [ip_trigger]
        {
            delete ip_trigger->handler;
            delete ip_trigger->root;
            delete ip_trigger;
        });
}
