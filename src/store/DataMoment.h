// The store as it stood at one moment, kept while the store goes on changing: a walk spread over many turns
// (the periodic save) sees through it every item and connection as they were when it began, and nothing
// made since. It records only what changes behind it, never copies the store, and is GUI-thread only.
#pragma once

#include "store/EventHandler.h"
#include "store/LeftoverQueue.h"
#include "store/PartnerCursor.h"
#include "store/SpreadHashTable.h"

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
        return i_listed ? !m_made.Contains(ip_item) : m_removed.Contains(ip_item);
    }
    // The item's partners at the moment, of every type, in no particular order.
    void Partners(Item* ip_item, std::vector<Item*>& o_partners) const;

    // Where a walk over an item's partners at the moment stands: its partners now, then those it has lost
    // since the moment.
    struct PartnerWalk
    {
        PartnerCursor now;
        size_t lost = 0; // lost partners passed
        bool inLost = false;
    };
    // Looks at most `i_most` of the item's partners (now or lost) from where `io_walk` stands and appends
    // those it had at the moment to `o_partners`; true while more are left. An item with a million partners
    // is then passed over in many calls, which the store may change between: a pair that changes between
    // two calls may give its partner twice, but none that the item had at the moment is ever missed.
    bool SomePartners(Item* ip_item, PartnerWalk& io_walk, size_t i_most, std::vector<Item*>& o_partners) const;
    // Partners looked at by every moment so far (for tests and benchmarks).
    static uint64_t PartnersLooked() { return s_partnersLooked; }

    // How many changes were recorded (for tests and diagnostics).
    size_t RecordedChanges() const { return m_pairs.Size() + m_made.Size() + m_removed.Size(); }
    // The most entries one record of a change moved between its tables as they grew (for tests): a few,
    // however many changes came before.
    size_t MostMovedByOneChange() const { return m_mostMovedByOneChange; }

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
    static inline uint64_t s_partnersLooked = 0;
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
    using ItemSet = SpreadHashTable<std::unordered_set<Item*>>;
    using PairMap = SpreadHashTable<std::unordered_map<std::pair<Item*, Item*>, bool, PairHash>>;
    using LostPartners = SpreadHashTable<std::unordered_map<Item*, std::vector<Item*>>>;
    void Made(Item* ip_item);
    void Removing(Item* ip_item);
    void Pair(Item* ip_a, Item* ip_b, bool i_connectedBefore);

    StoreWalk m_walk;
    // Each record grows over the many turns of a save to as many changes as came meanwhile (the items of a
    // scan, of a received share): it grows a few entries per change, never all at once.
    ItemSet m_made;
    ItemSet m_removed; // items there at the moment and removed since
    // Each pair of items that were both there at the moment, the first time it changed, under both of its
    // orders: connected at the moment or not. A pair with an item made since is never recorded: that item
    // is not there at the moment, whatever it is connected to.
    PairMap m_pairs;
    // For each item, its partners at the moment that it has been disconnected from since (maybe again
    // connected to).
    LostPartners m_lostPartners;
    size_t m_mostMovedByOneChange = 0;
    bool m_closed = false;
};

// What closed moments still hold, freed a bounded number at a time; whatever is left goes with the object.
class MomentLeftovers : public LeftoverHolder
{
public:
    // Records and kept items not yet freed.
    size_t Count() const override;
    // Frees at most `i_units` of them; returns whether any are left.
    bool FreeSome(size_t i_units) override;

private:
    friend class DataMoment;
    struct Records
    {
        DataMoment::ItemSet made;
        DataMoment::ItemSet removed;
        DataMoment::PairMap pairs;
        DataMoment::LostPartners lostPartners;
    };
    std::deque<Records> m_records;
    DeferredReleases m_releases;
};
