// The upload queue's order kept as it changes: every upload entry that holds a place number, in queue order
// with its number (the one a downloader is told), and apart from them the queued entries of online users, the
// ones a walk over the queue starts and renumbers, and each user's queued entries by arrival with the users
// ranked by how many they hold, ranked first by their standing in the queue order (group priority, then
// privilege), so the queue's total bound finds whom to cut without a walk. The numbers live here, not in the
// store: numbering the whole queue again would otherwise write every entry. It follows the store's statuses,
// users and presence through its events; of the numbers it writes to the store only the one it gives an entry
// alone.
#pragma once

#include "store/EventHandler.h"
#include "store/ItemPtr.h"
#include "transfers/UploadPlaces.h"

#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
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
    // The entry's place number (`effective_upload_order`); false when it has none.
    bool NumberOf(const ItemPtr& i_entry, long long& o_number) const;
    // Gives the entry that number; where it stands follows from it.
    void SetNumber(const ItemPtr& i_entry, long long i_number);
    // Puts a new entry ahead of the first numbered one it goes before (or last) and numbers them all 1 to n.
    void NumberAhead(const ItemPtr& i_entry);
    // Queued entries of online users, in the order.
    std::vector<ItemPtr> Waiting() const;
    // Numbers the waiting entries 0, 1, 2 and so on in the order, as a walk that sets each one's number in
    // turn would, and leaves every other numbered entry its number; writes none of them to the store. Done
    // only when that costs less than the walk (fewer numbered entries that are not waiting than waiting
    // ones): false, and nothing changed, otherwise.
    bool NumberWaitingAtOnce();
    // The first waiting entry after the 1-based position, which moves to it; a null handle when none is left.
    ItemPtr NextWaiting(size_t& io_position) const;
    // 1-based position in the order, 0 when the entry has no number.
    size_t PositionOf(const ItemPtr& i_entry) const;
    size_t WaitingCount() const { return m_waiting.size(); }
    // Waiting entries of one user.
    size_t WaitingCountOf(const ItemPtr& i_user) const;
    // Queued entries of every user, online or not.
    size_t QueuedCount() const { return m_queued.size(); }
    // Queued entries of one user.
    size_t QueuedCountOf(const ItemPtr& i_user) const;
    // Where a user stands in the queue order before arrival: the higher group download priority first, then
    // a privileged user before one who is not. Greater stands ahead.
    using Standing = UploadPlaces::Standing;
    static Standing StandingOf(const ItemPtr& i_user);
    // The largest `group_download_priority` of the user's groups, 0 outside the user list.
    static int GroupPriorityOf(const ItemPtr& i_user);

    // The entry that gives way first when the queue is full: among the holders of the lowest standing, the
    // newest queued entry of the one who holds the most (of those, the one whose newest arrived last), with
    // that holder's count and standing; a null handle and 0 when nothing is queued.
    ItemPtr NextToGiveWay(size_t& o_count, Standing& o_standing) const;
    // How often a holder has been ranked again: the work the bound's order costs, for tests to count.
    unsigned long long Reranks() const { return m_reranks; }
    // Places looked at to keep the numbers: the work numbering costs, for tests to count.
    unsigned long long PlacesTouched() const { return m_places.Touched(); }

private:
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
    void Wait(Item* ip_entry, Item* ip_user);
    void Unwait(Item* ip_entry);
    UploadPlaces::Key KeyOf(const ItemPtr& i_entry);
    // Writes the entry's number to the store without taking the write for a number from elsewhere.
    void Store(const ItemPtr& i_entry, long long i_number);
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
    UploadPlaces m_places;
    // Waiting entries with their users, and how many each user has waiting.
    std::unordered_map<Item*, Item*> m_waiting;
    std::unordered_map<Item*, size_t> m_waitingOf;
    // Numbered entries that are not waiting (under way, finished, or their user offline).
    std::unordered_set<Item*> m_idle;
    // Set while this index writes a number, whose store event then tells it nothing new.
    bool m_storing = false;
    std::unordered_map<Item*, QueuedPlace> m_queued;
    std::unordered_map<Item*, Holder> m_holders;
    std::set<Rank> m_ranks;
    std::unordered_map<Item*, unsigned long long> m_sequences;
    unsigned long long m_nextSequence = 0;
    unsigned long long m_reranks = 0;
};
