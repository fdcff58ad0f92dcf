// The upload queue's order kept as it changes: every upload entry that holds an `effective_upload_order`,
// ascending by that number, and apart from them the queued entries of online users, the ones a walk over
// the queue starts and renumbers. It follows the store through its events, so it agrees with the store
// whoever writes a number, a status or a user's presence; it never writes to the store itself.
#pragma once

#include "store/EventHandler.h"
#include "store/ItemPtr.h"

#include <map>
#include <set>
#include <string>
#include <unordered_set>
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

    void Refresh(const ItemPtr& i_entry);
    void Forget(Item* ip_entry);
    void OnEntryChanged(ConnectionInfo i_info);
    void OnPresenceChanged(ConnectionInfo i_info);
    void OnEntryRemoved(ItemPtr i_entry);

    Type* mp_entryType = nullptr;
    std::set<Type*> m_watchedParts;
    std::set<Key> m_numbered;
    std::set<Key> m_waiting;
    std::unordered_set<Item*> m_queued;
    std::map<Item*, Place> m_places;
    unsigned long long m_nextSequence = 0;
};
