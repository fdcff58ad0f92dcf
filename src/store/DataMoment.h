// The store as it stood at one moment, kept while the store goes on changing: a walk spread over many turns
// (the periodic save) sees through it every item and connection as they were when it began, and nothing
// made since. It records only what changes behind it, never copies the store, and is GUI-thread only.
#pragma once

#include "store/EventHandler.h"

#include <cstdint>
#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class Item;
class MomentLeftovers;

class DataMoment
{
public:
    // The moment is now; it ends with the object. Items removed meanwhile stay readable until then.
    DataMoment();
    ~DataMoment();
    DataMoment(const DataMoment&) = delete;
    DataMoment& operator=(const DataMoment&) = delete;

    // Ends the moment now, as its destruction would, but hands what it recorded and the items its walk kept
    // to `io_leftovers`, to be freed over later turns: a long save's changes are too many for one.
    void CloseInto(MomentLeftovers& io_leftovers);

    // Whether an item a type's walk found (listed: not removed) was there at the moment.
    bool Existed(Item* ip_item, bool i_listed) const
    {
        return i_listed ? m_made.count(ip_item) == 0 : m_removed.count(ip_item) > 0;
    }
    // The item's partners at the moment, of every type, in no particular order.
    void Partners(Item* ip_item, std::vector<Item*>& o_partners) const;

    // How many changes were recorded (for tests and diagnostics).
    size_t RecordedChanges() const { return m_pairs.size() + m_made.size() + m_removed.size(); }

    // Called by the store before each change, for every moment open. Cheap while none is.
    static bool AnyOpen() { return s_openCount > 0; }
    static void NoteMade(Item* ip_item)
    {
        if (AnyOpen())
            NoteMadeInAll(ip_item);
    }
    static void NoteRemoving(Item* ip_item)
    {
        if (AnyOpen())
            NoteRemovingInAll(ip_item);
    }
    static void NotePair(Item* ip_a, Item* ip_b, bool i_connectedBefore);

private:
    friend class MomentLeftovers;
    static inline int s_openCount = 0;
    void Unregister();
    static void NoteMadeInAll(Item* ip_item);
    static void NoteRemovingInAll(Item* ip_item);
    struct PairHash
    {
        size_t operator()(const std::pair<Item*, Item*>& i_pair) const
        {
            return std::hash<Item*>()(i_pair.first) * 31 + std::hash<Item*>()(i_pair.second);
        }
    };
    void Made(Item* ip_item) { m_made.insert(ip_item); }
    void Removing(Item* ip_item);
    void Pair(Item* ip_a, Item* ip_b, bool i_connectedBefore);

    StoreWalk m_walk;
    std::unordered_set<Item*> m_made;
    std::unordered_set<Item*> m_removed; // items there at the moment and removed since
    // Each pair the first time it changed, under both of its orders: connected at the moment or not.
    std::unordered_map<std::pair<Item*, Item*>, bool, PairHash> m_pairs;
    // For each item, its partners at the moment that it has been disconnected from since (maybe again
    // connected to).
    std::unordered_map<Item*, std::vector<Item*>> m_lostPartners;
    bool m_closed = false;
};

// What closed moments still hold, freed a bounded number at a time; whatever is left goes with the object.
class MomentLeftovers
{
public:
    // Records and kept items not yet freed.
    size_t Count() const;
    // Frees at most `i_units` of them; returns whether any are left.
    bool FreeSome(size_t i_units);

private:
    friend class DataMoment;
    struct Records
    {
        std::unordered_set<Item*> made;
        std::unordered_set<Item*> removed;
        std::unordered_map<std::pair<Item*, Item*>, bool, DataMoment::PairHash> pairs;
        std::unordered_map<Item*, std::vector<Item*>> lostPartners;
    };
    std::deque<Records> m_records;
    DeferredReleases m_releases;
};
