// Collection of unreachable items: owned items whose owner is gone, then everything no root reaches.
#include "store/Data.h"

#include "store/CollectionWatch.h"
#include "store/LeftoverQueue.h"
#include "store/Limits.h"
#include "store/PartnerCursor.h"
#include "store/TurnScheduler.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace
{
// Where the marking stands in passing one item's partners on.
struct Spread
{
    Item* item = nullptr;
    PartnerCursor partners;
    size_t passed = 0; // partners passed since the spread began
};
// Partners passed on between two questions of whether the slice has had enough.
constexpr size_t c_partnersPerAsk = 64;
// Slots of items made or removed since the walk began, passed by between two such questions.
constexpr size_t c_slotsPassedPerAsk = 16;
// Comparisons made ordering what was found, between two such questions.
constexpr size_t c_comparisonsPerAsk = 64;

// One change the store told the sliced collection of between two of its slices.
struct Change
{
    enum Kind : uint8_t
    {
        Made,
        Connected,
        Disconnected
    };
    Item* first;
    Item* second; // null for an item made
    Kind kind;
};

// What the store told the sliced collection between its slices, and what the collection made of it. It holds
// raw item pointers only while nothing is freed under them: until the collection carries on, a removal begins
// it again, which empties it; once it carries on, the collection's own open walk keeps what is removed readable.
struct Watched
{
    // Items made, pairs connected and, once the collection carries on, pairs disconnected since the last
    // slice, in the order they happened.
    std::vector<Change> log;
    // Set once the collection has begun as often as it may: removals and disconnections are taken in where
    // it stands instead of beginning it again.
    bool carryOn = false;
    // Items made once the ownership of the store was judged that lack an owner: they go at the end, before the
    // unreachable, unless they get their owners meanwhile.
    std::unordered_set<Item*> ownerless;
    // Items that came into the marking set once the last walk over every type had begun (made, or given their
    // owners): that walk may have passed their slots, so they are looked at again at the end.
    std::vector<Item*> made;
    // Roots made while the ownership is judged: the marking starts from them too, since the walk over the
    // roots passes them by.
    std::vector<Item*> rootsMade;
    // Items made since the current walk over the types began, with the lowest address of each type's: the
    // walk passes them by, as they were taken in already, so that a store growing as fast as the walk goes
    // cannot hold it for ever.
    std::unordered_set<Item*> madeSet;
    std::unordered_map<Type*, Item*> lowestMade;
    std::unordered_map<Type*, std::vector<Type*>> owners;
    Spread spread;
};
Watched s_watched;

// What the carrying-on collections' walks kept of removed items, and the sets of items the collections
// watched, freed a bounded number a turn once each is through: a steady stream of removals or of new items
// during a collection is too much to free in the turn that ends it.
struct CollectionLeftovers : LeftoverHolder
{
    DeferredReleases releases;
    std::deque<std::unordered_set<Item*>> sets;

    size_t Count() const override
    {
        size_t l_count = releases.Count();
        for (const auto& l_set : sets)
            l_count += l_set.size();
        return l_count;
    }
    bool FreeSome(size_t i_units) override
    {
        size_t l_units = i_units;
        while (l_units > 0 && !sets.empty())
        {
            auto& l_set = sets.front();
            for (; l_units > 0 && !l_set.empty(); --l_units)
                l_set.erase(l_set.begin());
            if (l_set.empty())
                sets.pop_front();
        }
        if (l_units > 0)
            releases.ReleaseSome(l_units);
        return Count() > 0;
    }
};
CollectionLeftovers& Leftovers()
{
    // Never destroyed, like the queue that frees it.
    static CollectionLeftovers* sp_leftovers = new CollectionLeftovers;
    return *sp_leftovers;
}

void FreeLeftoversOverTurns()
{
    LeftoverQueue::Instance().Add(Leftovers());
}

// Empties the set now; its entries are freed over later turns unless a step's worth or fewer.
void ForgetOverTurns(std::unordered_set<Item*>& io_set)
{
    if (io_set.size() <= Limits::momentFreeUnitsPerStep)
    {
        io_set = std::unordered_set<Item*>();
        return;
    }
    Leftovers().sets.push_back(std::move(io_set));
    io_set = std::unordered_set<Item*>();
    FreeLeftoversOverTurns();
}

void ForgetWatched()
{
    CollectionWatch::g_watching = false;
    ForgetOverTurns(s_watched.ownerless);
    ForgetOverTurns(s_watched.madeSet);
    s_watched = Watched();
}

bool LacksOwner(Item* ip_item)
{
    const auto l_owners = s_watched.owners.find(ip_item->GetType());
    if (l_owners == s_watched.owners.end())
        return false;
    for (Type* lp_owner : l_owners->second)
    {
        const auto l_group = ip_item->Connections().find(lp_owner);
        if (l_group == ip_item->Connections().end() || l_group->Partners().empty())
            return true;
    }
    return false;
}
} // namespace

void CollectionWatch::NoteMade(Item* ip_item)
{
    if (g_watching)
        s_watched.log.push_back({ip_item, nullptr, Change::Made});
}

void CollectionWatch::NoteConnected(Item* ip_a, Item* ip_b)
{
    if (g_watching)
        s_watched.log.push_back({ip_a, ip_b, Change::Connected});
}

void CollectionWatch::NoteDisconnected(Item* ip_a, Item* ip_b)
{
    // Before the collection carries on, the change begins it again and the log is dropped.
    if (g_watching && s_watched.carryOn)
        s_watched.log.push_back({ip_a, ip_b, Change::Disconnected});
}

void Data::EndCollectionWalk()
{
    if (!m_collection.walk)
        return;
    m_collection.walk->CloseKeeping(Leftovers().releases);
    m_collection.walk.reset();
    // A carrying-on collection's walk kept whatever the store lost while it ran, and that goes over later
    // turns. Otherwise it kept what the collection removed, usually a handful: as with the watched sets, a
    // step's worth or fewer go now rather than as a task of their own.
    if (!s_watched.carryOn && Leftovers().Count() <= Limits::momentFreeUnitsPerStep)
        Leftovers().FreeSome(Limits::momentFreeUnitsPerStep);
    else
        FreeLeftoversOverTurns();
}

size_t Data::CollectionLeftoverCount()
{
    return Leftovers().Count();
}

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
    CollectionWatch::g_watching = false;
    try
    {
        CollectionSlice(nullptr);
    }
    catch (...)
    {
        AbandonCollection();
        throw;
    }
    const int l_count = m_collection.removed;
    m_collection = SlicedCollection();
    m_collection.removed = l_count;
    ForgetWatched();
    return l_count;
}

namespace
{
// A store that keeps losing items or connections between slices is not looked at from the start for ever:
// the collection's last beginning carries on past every change, so that it ends after one more look at the
// store whatever happens meanwhile.
constexpr int c_collectionBeginnings = 4;
} // namespace

void Data::BeginCollection()
{
    EndCollectionWalk();
    m_collection = SlicedCollection();
    RestartCollection();
    // Items made and connections made before the first slice are taken in by it.
    CollectionWatch::g_watching = true;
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
    l_c.pending.clear();
    l_c.next = l_c.kept = 0;
    l_c.order.reset();
    l_c.ordered = 0;
    l_c.madeOwnerless.clear();
    l_c.madeUnreached.clear();
    l_c.lastRound = false;
    ForgetWatched();
    for (auto& l_entry : m_types)
    {
        l_c.types.push_back(l_entry.second);
        std::set<Type*> l_ownerSet;
        GetTypeOwningTypes(l_entry.second, l_ownerSet);
        l_c.owners.emplace_back(l_ownerSet.begin(), l_ownerSet.end());
        if (!l_ownerSet.empty())
            s_watched.owners.emplace(l_entry.second, l_c.owners.back());
    }
    l_c.changes = m_changes;
    if (l_c.beginnings >= c_collectionBeginnings)
    {
        // From now on nothing removed is freed until the collection is through, so the pointers it keeps
        // between slices stay readable; removals and disconnections are taken in where it stands. What a
        // disconnection leaves unreachable behind the marking waits for the next collection, as it would
        // had it come just after this one.
        s_watched.carryOn = true;
        if (!l_c.walk)
            l_c.walk = std::make_unique<StoreWalk>();
    }
}

bool Data::StepCollection(const std::function<bool(size_t)>& i_enough)
{
    if (!IsCollecting())
        return false;
    // The slice's own changes (its removals, and whatever their handlers do) belong to it.
    CollectionWatch::g_watching = false;
    // What the slices so far found may no longer hold, and the pointers they keep may be gone.
    if (m_changes != m_collection.changes && !s_watched.carryOn)
        RestartCollection();
    size_t l_asked = 0;
    std::function<bool()> l_enough;
    if (i_enough)
        l_enough = [&] { return i_enough(++l_asked); };
    bool l_more = false;
    try
    {
        l_more = CollectionSlice(l_enough);
    }
    catch (...)
    {
        AbandonCollection();
        throw;
    }
    m_collection.changes = m_changes;
    if (!l_more)
    {
        const int l_removed = m_collection.removed;
        EndCollectionWalk();
        m_collection = SlicedCollection();
        m_collection.removed = l_removed;
        ForgetWatched();
    }
    else
        CollectionWatch::g_watching = IsCollecting();
    return l_more;
}

void Data::AbandonCollection()
{
    // Where the slice stopped is no place to go on from: the item it was at may be half removed, and the
    // same handler would stop it there again. The next collection looks at the store afresh.
    const int l_removed = m_collection.removed;
    EndCollectionWalk();
    m_collection = SlicedCollection();
    m_collection.removed = l_removed;
    ForgetWatched();
}

bool Data::CollectionSlice(const std::function<bool()>& i_enough)
{
    SlicedCollection& l_c = m_collection;
    size_t l_passed = 0;
    // Walks the items of l_c.types from where the last slice stopped, each item once; false when stopped.
    auto l_walkTypes = [&](auto i_visit) -> bool
    {
        while (l_c.type < l_c.types.size())
        {
            const size_t l_typeIndex = l_c.type;
            const auto l_lowest = s_watched.lowestMade.find(l_c.types[l_typeIndex]);
            Item* const lp_lowestMade = l_lowest == s_watched.lowestMade.end() ? nullptr : l_lowest->second;
            auto l_made = [&](Item* ip_item)
            {
                return lp_lowestMade && !std::less<Item*>()(ip_item, lp_lowestMade) &&
                       s_watched.madeSet.count(ip_item) > 0;
            };
            // Nothing was removed since the last slice (a removal begins the collection again), so the cursor
            // names where that slice stopped; items made since behind it were taken in from the watch.
            const bool l_through = l_c.types[l_typeIndex]->WalkItemsFrom(
                l_c.cursor,
                [&](Item* ip_item, bool i_listed)
                {
                    // Slots of items made or removed meanwhile are passed by many to one question: a store
                    // changing nearly as fast as the walk goes does not hold it for long, and a long run of
                    // them does not make one slice the size of the changes.
                    if (!i_listed || l_made(ip_item))
                        return ++l_passed % c_slotsPassedPerAsk != 0 || !(i_enough && i_enough());
                    return i_visit(l_typeIndex, ip_item) && !(i_enough && i_enough());
                },
                // Free slots, left by what was removed, are passed by the same way.
                [&] { return ++l_passed % c_slotsPassedPerAsk != 0 || !(i_enough && i_enough()); });
            if (!l_through)
                return false;
            ++l_c.type;
            l_c.cursor = ItemSlabs::Cursor();
        }
        return true;
    };
    // Puts io_list in address order, a bounded number of comparisons between two questions of whether the
    // slice has had enough; false when stopped, the sort under way then holding the list.
    auto l_inOrder = [&](std::vector<Item*>& io_list) -> bool
    {
        if (!l_c.order)
            l_c.order.emplace(std::move(io_list), AddressOrder());
        for (;;)
        {
            const uint64_t l_before = s_collectionComparisons;
            if (!l_c.order->Step(c_comparisonsPerAsk))
                break;
            // A short run is sorted whole: it counts for as many questions as its comparisons' share.
            const uint64_t l_asks = std::max<uint64_t>(1, (s_collectionComparisons - l_before) / c_comparisonsPerAsk);
            for (uint64_t l_ask = 0; l_ask < l_asks; ++l_ask)
                if (i_enough && i_enough())
                    return false;
        }
        io_list = std::move(l_c.order->Sorted());
        l_c.order.reset();
        ++l_c.ordered;
        return true;
    };
    // Whether an item that is neither lacking an owner nor left unreached passes the marking on: a root
    // always, an inner item once reached.
    auto l_carries = [&](Item* ip_item)
    {
        const Primacy l_primacy = ip_item->GetType()->m_primacy;
        return (l_primacy == 0 || (l_primacy == 1 && !ip_item->IsMarked())) &&
               s_watched.ownerless.count(ip_item) == 0;
    };
    // An item that takes the marking when reached: one of primacy 1 or 2 still in the marking set.
    auto l_takes = [&](Item* ip_item)
    {
        const Primacy l_primacy = ip_item->GetType()->m_primacy;
        return (l_primacy == 1 || l_primacy == 2) && ip_item->IsMarked();
    };

    // A disconnection (once the collection carries on) only ever takes owners away: an item judged already
    // that lost its last owner of a type goes as those lacking an owner go. Its reach is not taken back.
    auto l_judgeOwnersLost = [&](Item* ip_item)
    {
        if (!LacksOwner(ip_item))
            return;
        if (l_c.phase == CollectionPhase::Classify)
        {
            ip_item->SetMarked(false);
            l_c.removal.push_back(ip_item);
        }
        else if (s_watched.ownerless.insert(ip_item).second)
            ip_item->SetMarked(false);
    };

    // What changed since the last slice, as the one-go collection would find it now: a made item is judged
    // as the classification judges, and a connection from what the marking reached to what it has not yet
    // reached carries the marking over, wherever the walks stand. All of it, before the slice's own work:
    // a change costs far less to take in than it cost to make within the other tasks' share of the turn,
    // and a slice spent on changes alone would let a store that never stops growing hold the collection for
    // ever.
    for (const Change& l_change : s_watched.log)
    {
        Item* const lp_first = l_change.first;
        Item* const lp_second = l_change.second;
        if (l_c.phase == CollectionPhase::Remove)
        {
            // What waits to be removed stays marked. A disconnection only takes reach away: what it cuts off
            // waits for the next collection.
            if (l_change.kind == Change::Disconnected || !lp_first->IsAlive() ||
                (lp_second && !lp_second->IsAlive()))
                continue;
            if (!lp_second)
            {
                // Judged as the look judges: once the items waiting now are through, it goes unless it got
                // its owners or was reached meanwhile. Items made during the last round survive, as a
                // handler's do.
                if (l_c.lastRound)
                    continue;
                if (LacksOwner(lp_first))
                    l_c.madeOwnerless.push_back(lp_first);
                else if (lp_first->GetType()->m_primacy != 0)
                {
                    lp_first->SetMarked(true);
                    l_c.madeUnreached.push_back(lp_first);
                }
                continue;
            }
            // Looked up by name and held again: it is reachable now, and so is what it reaches of the rest.
            if (l_carries(lp_first) && l_takes(lp_second))
                l_c.stack.push_back(lp_second);
            if (l_carries(lp_second) && l_takes(lp_first))
                l_c.stack.push_back(lp_first);
            continue;
        }
        // Gone since: an item removed is neither judged nor marked, and its pairs went with it.
        if (!lp_first->IsAlive() || (lp_second && !lp_second->IsAlive()))
        {
            if (l_change.kind == Change::Disconnected)
                for (Item* lp_item : {lp_first, lp_second})
                    if (lp_item->IsAlive())
                        l_judgeOwnersLost(lp_item);
            continue;
        }
        if (l_change.kind == Change::Disconnected)
        {
            l_judgeOwnersLost(lp_first);
            l_judgeOwnersLost(lp_second);
            continue;
        }
        if (l_c.phase == CollectionPhase::Orphans && lp_second)
        {
            // Nothing is marked yet, so nothing is carried over: an item waiting for lack of its owner that got
            // it is kept, and the marking finds it from the roots like any other.
            for (Item* lp_item : {lp_first, lp_second})
                if (!lp_item->IsMarked() && !LacksOwner(lp_item))
                {
                    s_watched.ownerless.erase(lp_item);
                    lp_item->SetMarked(true);
                }
            continue;
        }
        if (!lp_second)
        {
            s_watched.madeSet.insert(lp_first);
            Item*& lp_lowest = s_watched.lowestMade[lp_first->GetType()];
            if (!lp_lowest || std::less<Item*>()(lp_first, lp_lowest))
                lp_lowest = lp_first;
        }
        if (l_c.phase == CollectionPhase::Classify)
        {
            // A connection only ever gives an owner: the removal list is checked again before it is removed.
            if (!lp_second)
            {
                const bool l_ownerless = LacksOwner(lp_first);
                lp_first->SetMarked(!l_ownerless);
                if (l_ownerless)
                    l_c.removal.push_back(lp_first);
                if (lp_first->GetType()->m_primacy == 0)
                    s_watched.rootsMade.push_back(lp_first);
            }
        }
        else if (!lp_second)
        {
            if (LacksOwner(lp_first))
            {
                lp_first->SetMarked(false);
                s_watched.ownerless.insert(lp_first);
            }
            else
            {
                lp_first->SetMarked(true);
                if (l_c.phase == CollectionPhase::Gather)
                    s_watched.made.push_back(lp_first);
                if (lp_first->GetType()->m_primacy == 0)
                    l_c.stack.push_back(lp_first);
            }
        }
        else
        {
            for (Item* lp_item : {lp_first, lp_second})
            {
                if (s_watched.ownerless.count(lp_item) == 0 || LacksOwner(lp_item))
                    continue;
                // It got its owners: from now on it is in the marking set, and reached if anything that
                // carries the marking holds it.
                s_watched.ownerless.erase(lp_item);
                lp_item->SetMarked(true);
                if (l_c.phase == CollectionPhase::Gather)
                    s_watched.made.push_back(lp_item);
                bool l_held = lp_item->GetType()->m_primacy == 0;
                for (auto& l_group : lp_item->m_connections)
                    for (const ItemPtr& l_partner : l_group.Partners())
                        if (!l_held && l_carries(l_partner.Get()))
                            l_held = true;
                if (l_held && (lp_item->GetType()->m_primacy == 0 || l_takes(lp_item)))
                    l_c.stack.push_back(lp_item);
            }
            if (l_carries(lp_first) && l_takes(lp_second))
                l_c.stack.push_back(lp_second);
            if (l_carries(lp_second) && l_takes(lp_first))
                l_c.stack.push_back(lp_first);
        }
    }
    s_watched.log.clear();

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
        // Until those lacking an owner are through, what is removed stays readable: the list kept between
        // slices may name items a handler removed meanwhile, which are passed by when their turn comes.
        if (!l_c.walk)
            l_c.walk = std::make_unique<StoreWalk>();
        l_c.phase = CollectionPhase::Orphans;
        l_c.ordered = 0;
        l_c.next = l_c.kept = 0;
    }
    if (l_c.phase == CollectionPhase::Orphans)
    {
        if (l_c.ordered == 0 && !l_inOrder(l_c.removal))
            return true;
        // Items listed twice (made between slices, then walked), or given their owners since they were
        // listed, are settled before anything is removed: they stay in the marking set.
        if (l_c.ordered == 1)
        {
            while (l_c.next < l_c.removal.size())
            {
                Item* const lp_item = l_c.removal[l_c.next++];
                // In address order an item listed twice comes again at once: kept once, or dropped again for
                // the same reason.
                const bool l_twice = l_c.kept > 0 && l_c.removal[l_c.kept - 1] == lp_item;
                if (!l_twice && lp_item->IsAlive())
                {
                    if (LacksOwner(lp_item))
                        l_c.removal[l_c.kept++] = lp_item;
                    else
                        lp_item->SetMarked(true);
                }
                if (++l_passed % c_slotsPassedPerAsk == 0 && i_enough && i_enough())
                    return true;
            }
            l_c.removal.resize(l_c.kept);
            l_c.next = 0;
            ++l_c.ordered;
        }
        // The store is as the classification found it, so the removal is what the one-go one makes; what
        // its handlers change belongs to this slice, as it belongs to the one-go collection. An item given
        // its owner between two slices is in the marking set again, and kept.
        {
            // Keeps what the handlers remove readable until the slice is through.
            StoreWalk l_walk;
            while (l_c.next < l_c.removal.size())
            {
                Item* const lp_item = l_c.removal[l_c.next++];
                if (!lp_item->IsAlive() || lp_item->IsMarked())
                {
                    if (++l_passed % c_slotsPassedPerAsk == 0 && i_enough && i_enough())
                        return true;
                    continue;
                }
                lp_item->Remove();
                // A handler may run a one-go collection, which ends this one.
                if (l_c.phase != CollectionPhase::Orphans)
                    return false;
                ++l_c.removed;
                if (i_enough && i_enough())
                    return true;
            }
            std::vector<Item*>().swap(l_c.removal);
            for (Item* lp_root : s_watched.rootsMade)
                if (lp_root->IsAlive() && lp_root->IsMarked())
                    l_c.stack.push_back(lp_root);
            s_watched.rootsMade.clear();
        }
        // Unless the collection carries on past removals, what the walk kept is freed over later turns, so
        // nothing kept may name it: items made meanwhile that a handler removed are forgotten.
        if (!s_watched.carryOn)
        {
            for (auto l_it = s_watched.ownerless.begin(); l_it != s_watched.ownerless.end();)
                l_it = (*l_it)->IsAlive() ? std::next(l_it) : s_watched.ownerless.erase(l_it);
            l_c.stack.erase(std::remove_if(l_c.stack.begin(), l_c.stack.end(),
                                           [](Item* ip_item) { return !ip_item->IsAlive(); }),
                            l_c.stack.end());
            EndCollectionWalk();
        }
        ForgetOverTurns(s_watched.madeSet);
        s_watched.lowestMade.clear();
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

    // Marking from the roots with a stack kept between slices; the order of the visits does not change
    // which items end up marked. Connections made between slices may add to the stack until the end.
    // An item with a million partners is passed over a slice at a time: the spread stops between partners
    // and goes on where it stood. A partner connected meanwhile before that place is not missed, as the
    // connection carried the marking over to it.
    Spread& l_spread = s_watched.spread;
    auto l_spreadOn = [&]() -> bool
    {
        const bool l_through = l_spread.partners.WalkFrom(
            l_spread.item,
            [](const ConnectionTable::Group& i_group)
            {
                const Primacy l_primacy = i_group.PartnerType()->m_primacy;
                return l_primacy == 1 || l_primacy == 2;
            },
            [&](Item* ip_partner)
            {
                if (ip_partner->IsMarked())
                    l_c.stack.push_back(ip_partner);
                return ++l_spread.passed % c_partnersPerAsk != 0 || !(i_enough && i_enough());
            });
        if (!l_through)
            return false;
        l_spread = Spread();
        return true;
    };
    auto l_drain = [&]() -> bool
    {
        for (;;)
        {
            if (l_spread.item && !l_spreadOn())
                return false;
            if (l_c.stack.empty())
                return true;
            Item* lp_item = l_c.stack.back();
            l_c.stack.pop_back();
            if (!lp_item->IsMarked() || !lp_item->IsAlive())
                continue;
            lp_item->SetMarked(false);
            if (lp_item->GetType()->m_primacy != 2)
            {
                l_spread.item = lp_item;
                if (!l_spreadOn())
                    return false;
            }
            if (i_enough && i_enough())
                return false;
        }
    };
    if (!l_drain())
        return true;

    // Removes what waits, an item between two questions of whether the slice has had enough. An item lacking
    // an owner that got its owners meanwhile is kept, and passes the marking on to what it holds; an
    // unreachable one is kept when a connection made meanwhile took its mark away.
    auto l_removeSome = [&]() -> bool
    {
        // Keeps what the handlers remove readable until the slice is through.
        StoreWalk l_walk;
        for (;;)
        {
            // What waits is put in address order first: those lacking an owner, then the unreachable.
            if (l_c.ordered == 0 && !l_inOrder(l_c.pending))
                return true;
            if (l_c.ordered == 1 && !l_inOrder(l_c.unreachable))
                return true;
            const size_t l_waiting = l_c.pending.size() + l_c.unreachable.size();
            if (l_c.next == l_waiting)
            {
                // The items made while those went, judged as the one-go collection would now, in a round of
                // their own. The rounds end once one is no shorter than the last: a store that makes garbage
                // as fast as it goes keeps what is made in the last round for the next collection.
                const size_t l_round = l_waiting;
                std::vector<Item*> l_ownerless;
                l_ownerless.swap(l_c.madeOwnerless);
                std::vector<Item*> l_unreached;
                l_unreached.swap(l_c.madeUnreached);
                // Those reached meanwhile are kept; removed ones are passed by.
                l_unreached.erase(std::remove_if(l_unreached.begin(), l_unreached.end(),
                                                 [](Item* ip_item)
                                                 { return !ip_item->IsAlive() || !ip_item->IsMarked(); }),
                                  l_unreached.end());
                const size_t l_made = l_ownerless.size() + l_unreached.size();
                if (l_c.lastRound || l_made == 0)
                {
                    for (Item* lp_item : l_unreached)
                        lp_item->SetMarked(false);
                    return false;
                }
                l_c.lastRound = l_made >= l_round;
                l_c.pending = std::move(l_ownerless);
                l_c.unreachable = std::move(l_unreached);
                l_c.ordered = 0;
                l_c.next = 0;
                continue;
            }
            const bool l_ownerless = l_c.next < l_c.pending.size();
            const size_t l_at = l_c.next - (l_ownerless ? 0 : l_c.pending.size());
            Item* const lp_item = l_ownerless ? l_c.pending[l_at] : l_c.unreachable[l_at];
            ++l_c.next;
            // Listed twice (made between slices, then walked: the lists are in order, so the same item comes
            // again at once), removed meanwhile (the open walk keeps its memory), or kept.
            const bool l_twice = !l_ownerless && l_at > 0 && l_c.unreachable[l_at - 1] == lp_item;
            if (l_twice || !lp_item->IsAlive() || (!l_ownerless && !lp_item->IsMarked()))
            {
                if (++l_passed % c_slotsPassedPerAsk == 0 && i_enough && i_enough())
                    return true;
                continue;
            }
            if (l_ownerless && !LacksOwner(lp_item))
            {
                if (lp_item->GetType()->m_primacy != 2)
                {
                    l_spread.item = lp_item;
                    if (!l_spreadOn() || !l_drain())
                        return true;
                }
                continue;
            }
            lp_item->SetMarked(false);
            lp_item->Remove();
            // A handler may run a one-go collection, which ends this one.
            if (l_c.phase != CollectionPhase::Remove)
                return false;
            ++l_c.removed;
            if (i_enough && i_enough())
                return true;
        }
    };
    if (l_c.phase == CollectionPhase::Remove)
        return l_removeSome();

    if (l_c.phase == CollectionPhase::Mark)
    {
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
        ForgetOverTurns(s_watched.madeSet);
        s_watched.lowestMade.clear();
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
    // Made items behind the walk's cursor, and items the marking reached after the walk had passed them, are
    // told apart by the mark alone when their turn comes; an item listed twice is taken once.
    l_c.unreachable.insert(l_c.unreachable.end(), s_watched.made.begin(), s_watched.made.end());
    // As the one-go collection at this moment: the items lacking an owner first, then the unreachable, each
    // in address order once the removal has sorted them. The unreachable keep their mark while they wait, so
    // that a connection made meanwhile from what is kept takes it away.
    l_c.pending.assign(s_watched.ownerless.begin(), s_watched.ownerless.end());
    l_c.ordered = 0;
    l_c.next = 0;
    // The owners by type and whether the collection carries on past removals still hold while it removes.
    Watched l_kept;
    l_kept.owners = std::move(s_watched.owners);
    l_kept.carryOn = s_watched.carryOn;
    ForgetOverTurns(s_watched.ownerless);
    ForgetOverTurns(s_watched.madeSet);
    s_watched = std::move(l_kept);
    // As for those lacking an owner: the lists kept between slices may name items a handler of an earlier
    // slice's removal took out, so what is removed stays readable until the removal is through.
    if (!l_c.walk)
        l_c.walk = std::make_unique<StoreWalk>();
    l_c.phase = CollectionPhase::Remove;
    return l_removeSome();
}
