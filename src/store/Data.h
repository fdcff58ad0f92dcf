// The item store: the registry of types, the pair and path watches, and the collection of unreachable items;
// one process-wide instance `d`. Everything runs on the GUI thread; the store has no locks and must never be
// touched from a worker thread.
#pragma once

#include "store/EventHandler.h"
#include "store/Item.h"
#include "store/ItemPtr.h"
#include "store/ItemSet.h"
#include "store/PathNode.h"
#include "store/SlicedSort.h"
#include "store/StoreBasics.h"
#include "store/Type.h"
#include "store/Value.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class Data : public DataHandler
{
public:
    // One parent/child edge of a registered pattern.
    struct PathNodePairInfo
    {
        PathNode* parentNode = nullptr;
        PathNode* childNode = nullptr;
        PathNodeRelation relation = 0;
    };
    typedef std::pair<Type*, Type*> TypePair;
    // One registered path trigger; the store owns the record, the handler and every step of the pattern.
    struct PathNodeHandlerInfo
    {
        std::map<TypePair, PathNodePairInfo> pairs;
        EventHandlerBase<ItemPtr>* handler = nullptr;
        PathNode* root = nullptr;
        bool dismantled = false;
    };
    typedef RegistrationSet<EventHandlerBase<ConnectionInfo&>*> PairHandlerSet;

    Data();
    ~Data() override;
    Data(const Data&) = delete;
    Data& operator=(const Data&) = delete;

    Event<Type*> typeAdded;
    Event<ItemPtr> itemAdded;
    Event<ItemPtr> itemRemoved;
    Event<ConnectionInfo> connected;
    Event<ConnectionInfo> disconnected;

    // Types
    Type* NewType(const std::string& i_name, Primacy i_primacy, bool i_isNull, bool i_createOnGet);
    Type* GetType(const std::string& i_name) const;
    // How many types GetType has looked up by name in this process (for tests that count work per item).
    static uint64_t TypeLookups() { return s_typeLookups; }
    Type* HasType(const std::string& i_name) const;
    void GetTypes(std::map<std::string, Type*>& o_types) const;

    // Pair handlers: (A, B) handlers always receive the A item first.
    void AddConnectionEventHandler(Type* ip_first, Type* ip_second,
                                   EventHandlerBase<ConnectionInfo&>* ip_handler);
    void AddDisconnectionEventHandler(Type* ip_first, Type* ip_second,
                                      EventHandlerBase<ConnectionInfo&>* ip_handler);

    // How many pair handlers watch the ordered pair, withdrawn ones not yet swept included (diagnostics).
    size_t PairHandlerCount(Type* ip_first, Type* ip_second, bool i_connections) const;

    // Path triggers
    // Takes ownership of the pattern and the handler. Every edge is checked first: an edge between unrelated
    // types throws NotRelatedException* before anything is registered, and the caller keeps both.
    // An edge below a step of relation 3 or 4 has no item to stand for the root: a change there never fires.
    void AddPathEventHandler(PathNode* ip_root, EventHandlerBase<ItemPtr>* ip_handler);
    void OnPathNodeEventConnection(ConnectionInfo& i_info);
    void OnPathNodeEventDisconnection(ConnectionInfo& i_info);
    void RemovePathEventHandler(PathNodeHandlerInfo* ip_trigger);
    void GetPathNodePairs(PathNode* ip_node, std::map<TypePair, PathNodePairInfo>& o_pairs);
    bool VerifyPathNodeSubNodeConnections(ItemPtr i_item, PathNode* ip_node, PathNode* ip_excluded);
    bool VerifyPathNodeParentNodeConnections(ItemPtr i_item, PathNode* ip_node, PathNode* ip_excluded,
                                             ItemPtr& o_root);

    // Collection of unreachable items; returns how many were removed.
    int RemoveDisconnectedItems();
    // The same collection a slice at a time, so that a store of millions of items never holds the event loop
    // for long. The slices look first, then remove what the one-go collection would remove at the moment the
    // look ends, an item at a time between questions of whether the slice has had enough: items and
    // connections made between two slices are taken in where the look stands (see CollectionWatch.h), and
    // an item waiting to be removed that a connection made meanwhile leaves reachable is kept, with what it
    // reaches; an item removed or a connection broken makes the look begin again, and
    // after a few such beginnings the look carries on past every change, leaving what a disconnection cuts
    // off behind the marking to the next collection, so that no step is ever the size of the store and the
    // collection ends whatever the rest of the program does meanwhile. A one-go collection meanwhile ends it.
    // StepCollection asks i_enough after each item, and after each few dozen comparisons putting what it found
    // in address order (with the count of times asked) whether to stop the slice, null runs it to the end; it returns true
    // while the collection is unfinished. A slice that throws (a handler of a removal) ends the collection
    // there, as if none had begun, and the exception goes on to the caller.
    void BeginCollection();
    bool StepCollection(const std::function<bool(size_t)>& i_enough);
    bool IsCollecting() const { return m_collection.phase != CollectionPhase::Idle; }
    // How many items the last finished collection removed, in slices or in one go.
    int LastCollectionCount() const { return m_collection.removed; }
    // Removed items that ended collections still keep, freed over later turns (for tests and diagnostics).
    static size_t CollectionLeftoverCount();
    // Comparisons made ordering what collections found, in slices or in one go (for tests and diagnostics).
    static uint64_t CollectionComparisons() { return s_collectionComparisons; }
    void GetTypeOwningTypes(Type* ip_type, std::set<Type*>& o_owners) const;

    void RemoveAllItems();

    // Queries
    ItemSet GetItems(const ItemSet& i_members, const std::string& i_typeName) const;
    ItemSet GetItemSubset(const ItemSet& i_members, const std::string& i_typeName) const;
    ItemSet GetItemSubset(const ItemSet& i_members, Type* ip_type) const;
    ItemSet GetItems(const ItemPtr& i_first, const ItemPtr& i_second, const std::string& i_typeName) const;
    ItemPtr GetItem(const ItemSet& i_members, const std::string& i_typeName) const;
    ItemPtr GetItem(const ItemPtr& i_first, const ItemPtr& i_second, const std::string& i_typeName) const;
    ItemPtr GetItem(const ItemPtr& i_first, const ItemPtr& i_second, Type* ip_type) const;

private:
    static inline uint64_t s_typeLookups = 0;
    static inline uint64_t s_collectionComparisons = 0;
    friend class Item;
    friend class ItemPtr;
    friend class Type;

    enum class CollectionPhase
    {
        Idle,
        Classify,
        Orphans, // removing what the classification found lacking an owner
        Mark,
        Gather,
        Remove
    };
    // Address order, counting its comparisons.
    struct AddressOrder
    {
        bool operator()(const Item* ip_a, const Item* ip_b) const
        {
            ++s_collectionComparisons;
            return std::less<const Item*>()(ip_a, ip_b);
        }
    };
    // Where a sliced collection stands. Between slices it holds raw item pointers, which stay good only while
    // the store is unchanged: m_changes tells whether it was.
    struct SlicedCollection
    {
        CollectionPhase phase = CollectionPhase::Idle;
        uint64_t changes = 0; // m_changes as the last slice left it
        int beginnings = 0;
        int removed = 0;
        size_t type = 0; // the type being walked, an index into types
        ItemSlabs::Cursor cursor; // where the walk of that type goes on
        std::vector<Type*> types;
        std::vector<std::vector<Type*>> owners; // by the index in types
        std::vector<Item*> removal;
        std::vector<Item*> stack;
        // What the look found, waiting to be removed in address order: those lacking an owner (pending), then
        // the unreachable; next is the first not yet come to, counted over both. Once they are through, the
        // items made while they went that were neither given their owners nor reached go the same way, in
        // rounds that end once one is no shorter than the one before (lastRound).
        std::vector<Item*> pending;
        std::vector<Item*> unreachable;
        size_t next = 0;
        // The removal list as far as it has been checked again before the first removal.
        size_t kept = 0;
        // Lists put in address order a bounded piece a slice: a sort under way, and how many of the phase's
        // lists are in order.
        std::optional<SlicedSort<Item*, AddressOrder>> order;
        int ordered = 0;
        std::vector<Item*> madeOwnerless;
        std::vector<Item*> madeUnreached;
        bool lastRound = false;
        // Open once the collection carries on past removals: what is removed stays readable until its end.
        std::unique_ptr<StoreWalk> walk;
    };
    // Closes the carrying-on collection's walk; what it kept is freed a bounded number a turn.
    void EndCollectionWalk();
    void RestartCollection();
    // Lets go of the collection under way after a slice of it threw (a handler of a removal): the store is
    // left as no collection had begun, and the exception goes on to the caller.
    void AbandonCollection();
    bool CollectionSlice(const std::function<bool()>& i_enough);
    // Counts every change that can alter what a collection removes.
    void NoteChange() { ++m_changes; }

    // The notification rows of connecting and disconnecting, in their fixed order.
    void NotifyConnected(Item* ip_first, Item* ip_second);
    void NotifyDisconnected(Item* ip_first, Item* ip_second);
    void NotifyPairs(std::map<TypePair, PairHandlerSet>& io_table, Item* ip_first, Item* ip_second,
                     bool i_connection);
    void AddPairHandler(std::map<TypePair, PairHandlerSet>& io_table, Type* ip_first, Type* ip_second,
                        EventHandlerBase<ConnectionInfo&>* ip_handler);
    void DispatchPath(std::map<TypePair, RegistrationSet<PathNodeHandlerInfo*>>& io_triggers,
                      ConnectionInfo& i_info);
    void WithdrawPathPair(std::map<TypePair, RegistrationSet<PathNodeHandlerInfo*>>& io_triggers,
                          std::map<TypePair, EventHandlerBase<ConnectionInfo&>*>& io_handlers,
                          std::map<TypePair, PairHandlerSet>& io_pairTable, const TypePair& i_pair,
                          PathNodeHandlerInfo* ip_trigger);

    std::map<std::string, Type*> m_types;
    std::map<TypePair, PairHandlerSet> m_connectionHandlers;
    std::map<TypePair, PairHandlerSet> m_disconnectionHandlers;
    std::map<TypePair, RegistrationSet<PathNodeHandlerInfo*>> m_pathConnectionTriggers;
    std::map<TypePair, EventHandlerBase<ConnectionInfo&>*> m_pathConnectionHandlers;
    std::map<TypePair, RegistrationSet<PathNodeHandlerInfo*>> m_pathDisconnectionTriggers;
    std::map<TypePair, EventHandlerBase<ConnectionInfo&>*> m_pathDisconnectionHandlers;
    SlicedCollection m_collection;
    uint64_t m_changes = 0;
};

extern Data d;
