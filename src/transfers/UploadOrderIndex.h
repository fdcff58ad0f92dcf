// The upload queue's order kept as it changes: every upload entry that holds an `effective_upload_order`,
// ascending by that number, and apart from them the queued entries of online users, the ones a walk over
// the queue starts and renumbers, and each user's queued entries by arrival with the users ranked by how many
// they hold, ranked first by their standing in the queue order (group priority, then privilege), so the
// queue's total bound finds whom to cut without a walk. It follows the store through its
// events, so it agrees with the store whoever writes a number, a status or a user's presence; it never
// writes to the store itself.
#pragma once

#include "store/EventHandler.h"
#include "store/ItemPtr.h"

#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class Type;

class UploadOrderIndex : public DataHandler
{
public:
    // Needs the upload types; takes in the entries that exist already.
    UploadOrderIndex();

    // The numbered entry last in the order, or a null handle when none has a number.
    ItemPtr Last() const;
    std::vector<ItemPtr> Numbered() const;
    // Queued entries of online users, in the order.
    std::vector<ItemPtr> Waiting() const;
    size_t WaitingCount() const { return m_waiting.size(); }
    // Queued entries of every user, online or not.
    size_t QueuedCount() const { return m_queued.size(); }
    // Queued entries of one user.
    size_t QueuedCountOf(const ItemPtr& i_user) const;
    // Where a user stands in the queue order before arrival: the higher group download priority first, then
    // a privileged user before one who is not. Greater stands ahead.
    struct Standing
    {
        int priority = 0;
        bool privileged = false;
        bool operator<(const Standing& i_other) const;
        bool operator==(const Standing& i_other) const;
    };
    static Standing StandingOf(const ItemPtr& i_user);
    // The largest `group_download_priority` of the user's groups, 0 outside the user list.
    static int GroupPriorityOf(const ItemPtr& i_user);

    // The entry that gives way first when the queue is full: among the holders of the lowest standing, the
    // newest queued entry of the one who holds the most (of those, the one whose newest arrived last), with
    // that holder's count and standing; a null handle and 0 when nothing is queued.
    ItemPtr NextToGiveWay(size_t& o_count, Standing& o_standing) const;
    // How often a holder has been ranked again: the work the bound's order costs, for tests to count.
    unsigned long long Reranks() const { return m_reranks; }

private:
    // Ties of one number fall back to the arrival number and then to the user and the path, so the order
    // never depends on where items live in memory; `sequence` only tells apart entries equal in all of those.
    struct Key
    {
        long long number = 0;
        long long arrival = 0;
        std::string user;
        std::string path;
        unsigned long long sequence = 0;
        Item* entry = nullptr;
        bool operator<(const Key& i_other) const;
    };
    // Where an entry stands in the two sets; the keys live there only, since a copy of the user and the path
    // per entry would cost a queue of thousands twice the memory of its keys.
    struct Place
    {
        std::set<Key>::iterator numbered;
        std::set<Key>::iterator waiting;
        unsigned long long sequence = 0;
        bool isNumbered = false;
        bool isWaiting = false;
    };

    // A user's queued entries by arrival (equal arrivals in the order they were queued, never by address)
    // and where the user stands among the holders.
    struct ByArrival
    {
        bool operator()(const std::pair<long long, Item*>& i_a, const std::pair<long long, Item*>& i_b) const
        {
            return i_a.first < i_b.first;
        }
    };
    using Holding = std::multiset<std::pair<long long, Item*>, ByArrival>;
    // Holders by standing (highest first), then by count, then by their newest arrival, then by name: the
    // last one gives way first.
    struct Rank
    {
        Standing standing;
        size_t count = 0;
        long long newest = 0;
        std::string name;
        Item* user = nullptr;
        bool operator<(const Rank& i_other) const;
    };
    struct Holder
    {
        Holding entries;
        std::set<Rank>::iterator rank;
    };
    struct QueuedPlace
    {
        Item* user = nullptr;
        Holding::iterator at;
    };

    void Hold(Item* ip_entry, const ItemPtr& i_user, long long i_arrival);
    void Release(Item* ip_entry);
    void Rerank(Item* ip_user, Holder& io_holder);
    void Refresh(const ItemPtr& i_entry);
    void Forget(Item* ip_entry);
    // The entry's keys in the two sets alone; what it holds stays.
    void ForgetPlace(Item* ip_entry);
    // Whether the holdings already hold the entry as queued (or not) by that user with that arrival.
    bool HoldsAs(Item* ip_entry, bool i_queued, const ItemPtr& i_user, long long i_arrival) const;
    void OnEntryChanged(ConnectionInfo i_info);
    void OnPresenceChanged(ConnectionInfo i_info);
    // A user's privilege, place in the user list, groups or a group's priority changed.
    void OnStandingChanged(ConnectionInfo i_info);
    void Restand(const ItemPtr& i_user);
    void RestandListed(const ItemPtr& i_listed);
    void OnEntryRemoved(ItemPtr i_entry);

    Type* mp_entryType = nullptr;
    std::set<Type*> m_watchedParts;
    std::set<Key> m_numbered;
    std::set<Key> m_waiting;
    std::unordered_map<Item*, QueuedPlace> m_queued;
    std::unordered_map<Item*, Holder> m_holders;
    std::set<Rank> m_ranks;
    std::map<Item*, Place> m_places;
    unsigned long long m_nextSequence = 0;
    unsigned long long m_reranks = 0;
};
