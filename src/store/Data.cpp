/*
 * Keeps the registry of types, tells handlers when items of two types are connected or
 * disconnected, and decides when removed items and handlers are really freed. The notification
 * routines open a StoreWalk; while any walk is open, whatever is released goes into process-wide
 * queues, so pointers held further up the call stack stay readable. Closing the outermost walk
 * frees the queues, or hands them to a DeferredReleases that frees them in portions. Handlers are
 * withdrawn in two steps: their owner marks them removed, and a later notification takes them out
 * of its table and releases them.
 */
#include "store/Data.h"

#include "store/GeneralFunctions.h"
#include "store/StoreArena.h"
#include "store/TurnScheduler.h"

#include <exception>
#include <functional>
#include <new>
#include <vector>

namespace
{
// Declared before `d`, so they outlive it.
int s_walkDepth = 0;
// These queues are shared by every StoreWalk and filled only while s_walkDepth is above zero. An
// entry has one owner at a time: the queue, then either ReleaseDeferred or the DeferredReleases it
// was moved to.
std::vector<EventHandlerRoot*> s_deadHandlers;
std::vector<Item*> s_deadItems;
std::vector<std::function<void()>> s_deadOther;

// Runs with the walk depth at zero. Each round swaps the queues into local vectors, because a
// release may open a walk of its own and push to the queues, which would invalidate iterators into
// them.
void ReleaseDeferred()
{
    // Deleting releases nothing further, but keep going until everything queued is gone.
    while (!s_deadHandlers.empty() || !s_deadItems.empty() || !s_deadOther.empty())
    {
        std::vector<EventHandlerRoot*> l_handlers;
        std::vector<Item*> l_items;
        std::vector<std::function<void()>> l_other;
        l_handlers.swap(s_deadHandlers);
        l_items.swap(s_deadItems);
        l_other.swap(s_deadOther);
        for (EventHandlerRoot* lp_handler : l_handlers)
            delete lp_handler;
        for (Item* lp_item : l_items)
            lp_item->GetType()->ReleaseItem(lp_item);
        for (auto& l_release : l_other)
            l_release();
    }
}
} // namespace

Data d;

StoreWalk::StoreWalk()
{
    ++s_walkDepth;
}

StoreWalk::~StoreWalk()
{
    // After CloseKeeping m_open is false, so the depth is not lowered a second time. With two
    // nested walks the inner one takes the depth from 2 to 1 and frees nothing; the outer one
    // reaches 0 and frees what both gathered.
    if (m_open && --s_walkDepth == 0)
        ReleaseDeferred();
}

// Closes the walk early and passes the queued releases to the caller instead of running them here.
// A second call does nothing.
void StoreWalk::CloseKeeping(DeferredReleases& io_kept)
{
    if (!m_open)
        return;
    m_open = false;
    // An outer walk may still be looking at the queued objects, so they stay queued and io_kept
    // gets nothing; the outermost walk deals with them when it closes.
    if (--s_walkDepth > 0)
        return;
    // No walk is open any more, so nothing can still look at what was deferred: it may go at any time.
    io_kept.m_handlers.insert(io_kept.m_handlers.end(), s_deadHandlers.begin(), s_deadHandlers.end());
    io_kept.m_items.insert(io_kept.m_items.end(), s_deadItems.begin(), s_deadItems.end());
    for (auto& l_release : s_deadOther)
        io_kept.m_other.push_back(std::move(l_release));
    s_deadHandlers.clear();
    s_deadItems.clear();
    s_deadOther.clear();
}

// The budget i_units is shared by the three lists, handlers first. With 3 handlers, 4 items and a
// budget of 5, the first call frees 3 handlers and 2 items and returns 5; the next frees the other
// 2 items and goes on to m_other. A result below i_units means the lists ran out.
size_t DeferredReleases::ReleaseSome(size_t i_units)
{
    // A release here may defer more into an open walk, never into this object, so the loop ends.
    size_t l_done = 0;
    for (; l_done < i_units && m_nextHandler < m_handlers.size(); ++l_done)
        delete m_handlers[m_nextHandler++];
    for (; l_done < i_units && m_nextItem < m_items.size(); ++l_done)
    {
        Item* lp_item = m_items[m_nextItem++];
        lp_item->GetType()->ReleaseItem(lp_item);
    }
    for (; l_done < i_units && m_nextOther < m_other.size(); ++l_done)
    {
        // Moved out first: the release may be anything, and the vector must not be touched while it runs.
        std::function<void()> l_release = std::move(m_other[m_nextOther++]);
        l_release();
    }
    if (Count() == 0)
    {
        // Swapping with an empty vector gives the memory back, which clear() would not. The
        // indices must return to zero along with it, or entries appended later would be skipped.
        std::vector<EventHandlerRoot*>().swap(m_handlers);
        std::vector<Item*>().swap(m_items);
        std::vector<std::function<void()>>().swap(m_other);
        m_nextHandler = m_nextItem = m_nextOther = 0;
    }
    return l_done;
}

// Must be called from inside a catch block, since it reads the exception being handled. The first
// one is stored for the caller to rethrow; later ones are only logged.
void KeepFirstThrown(std::exception_ptr& io_first)
{
    if (!io_first)
    {
        io_first = std::current_exception();
        return;
    }
    Log(QStringLiteral("Configuration Data"), 1,
        QStringLiteral("A store handler failed (%1) after another had failed in the same change")
            .arg(TurnScheduler::DescribeThrown()));
}

// The caller must treat the pointer as gone after this call: without an open walk the handler is
// deleted at once.
void StoreWalk::ReleaseHandler(EventHandlerRoot* ip_handler)
{
    if (s_walkDepth > 0)
        s_deadHandlers.push_back(ip_handler);
    else
        delete ip_handler;
}

// Items go back through their type rather than by delete, so the type must still exist when a
// queued item is finally released.
void StoreWalk::ReleaseItem(Item* ip_item)
{
    if (s_walkDepth > 0)
        s_deadItems.push_back(ip_item);
    else
        ip_item->GetType()->ReleaseItem(ip_item);
}

void StoreWalk::ReleaseLater(std::function<void()> i_release)
{
    if (s_walkDepth > 0)
        s_deadOther.push_back(std::move(i_release));
    else
        i_release();
}

DataHandler::~DataHandler()
{
    RemoveDataHandlers();
}

// Only marks the handlers; a notification that meets a marked one sweeps it out, as NotifyPairs
// does. Calling this again is harmless, as the list is then empty.
void DataHandler::RemoveDataHandlers()
{
    for (EventHandlerRoot* lp_handler : m_handlers)
        lp_handler->removed = true;
    // The store may delete them from now on; never touch them again.
    m_handlers.clear();
}

Data::Data() = default;

// The order matters throughout. The inherited m_handlers is emptied first because ~DataHandler
// runs after this body and would otherwise write to handlers that may already be deleted.
Data::~Data()
{
    // At exit nothing is notified: items, types, triggers and pair handlers simply go.
    m_handlers.clear();
    // A collection under way keeps removed items until its end; they go while their types still exist.
    if (m_collection.walk)
    {
        DeferredReleases l_kept;
        m_collection.walk->CloseKeeping(l_kept);
        m_collection.walk.reset();
    }
    for (auto& l_entry : m_pathConnectionTriggers)
        for (PathNodeHandlerInfo* lp_trigger : l_entry.second)
            lp_trigger->dismantled = true;
    for (auto& l_entry : m_pathDisconnectionTriggers)
        for (PathNodeHandlerInfo* lp_trigger : l_entry.second)
            lp_trigger->dismantled = true;
    // A trigger can be listed under several type pairs and in both tables. Gathering the pointers
    // in a set makes sure each is deleted once.
    std::set<PathNodeHandlerInfo*> l_triggers;
    for (auto& l_entry : m_pathConnectionTriggers)
        l_triggers.insert(l_entry.second.begin(), l_entry.second.end());
    for (auto& l_entry : m_pathDisconnectionTriggers)
        l_triggers.insert(l_entry.second.begin(), l_entry.second.end());
    for (PathNodeHandlerInfo* lp_trigger : l_triggers)
    {
        delete lp_trigger->handler;
        delete lp_trigger->root;
        delete lp_trigger;
    }
    m_pathConnectionTriggers.clear();
    m_pathDisconnectionTriggers.clear();
    m_pathConnectionHandlers.clear();
    m_pathDisconnectionHandlers.clear();
    for (auto* lp_table : {&m_connectionHandlers, &m_disconnectionHandlers})
    {
        for (auto& l_entry : *lp_table)
            for (EventHandlerBase<ConnectionInfo&>* lp_handler : l_entry.second)
                delete lp_handler;
        lp_table->clear();
    }
    // Two passes over the types: the items of every type are destroyed before the first type is,
    // so an item's destruction never meets a type that is already gone. The swap leaves m_types
    // empty meanwhile.
    std::map<std::string, Type*> l_types;
    l_types.swap(m_types);
    for (auto& l_entry : l_types)
        l_entry.second->m_slabs.DestroyAll();
    // Types live in the store's arena, which is never returned.
    for (auto& l_entry : l_types)
        l_entry.second->~Type();
}

// A name already taken throws a pointer, to be caught as TypeAlreadyExistsException*, and leaves
// the store unchanged. The type is registered before typeAdded goes out, so a handler can already
// find it by name.
Type* Data::NewType(const std::string& i_name, Primacy i_primacy, bool i_isNull, bool i_createOnGet)
{
    if (m_types.count(i_name))
        throw new TypeAlreadyExistsException;
    NoteChange();
    // From the arena, so that types order by address as they were declared.
    Type* lp_type =
        new (StoreArena::Allocate(sizeof(Type))) Type(this, i_name, i_primacy, i_isNull, i_createOnGet);
    m_types.emplace(i_name, lp_type);
    typeAdded.Notify(lp_type);
    return lp_type;
}

Type* Data::GetType(const std::string& i_name) const
{
    // Counted before the search, so failed lookups count too; HasType does not count.
    ++s_typeLookups;
    auto l_found = m_types.find(i_name);
    if (l_found == m_types.end())
        throw new TypeNotFoundException;
    return l_found->second;
}

// The lookup for names that may be unknown: it returns null where GetType throws.
Type* Data::HasType(const std::string& i_name) const
{
    auto l_found = m_types.find(i_name);
    return l_found == m_types.end() ? nullptr : l_found->second;
}

void Data::GetTypes(std::map<std::string, Type*>& o_types) const
{
    o_types = m_types;
}

void Data::AddPairHandler(std::map<TypePair, PairHandlerSet>& io_table, Type* ip_first, Type* ip_second,
                          EventHandlerBase<ConnectionInfo&>* ip_handler)
{
    ip_first->GetRelation(ip_second); // NotRelatedException before anything is registered
    io_table[TypePair(ip_first, ip_second)].insert(ip_handler);
}

void Data::AddConnectionEventHandler(Type* ip_first, Type* ip_second,
                                     EventHandlerBase<ConnectionInfo&>* ip_handler)
{
    AddPairHandler(m_connectionHandlers, ip_first, ip_second, ip_handler);
}

void Data::AddDisconnectionEventHandler(Type* ip_first, Type* ip_second,
                                        EventHandlerBase<ConnectionInfo&>* ip_handler)
{
    AddPairHandler(m_disconnectionHandlers, ip_first, ip_second, ip_handler);
}

size_t Data::PairHandlerCount(Type* ip_first, Type* ip_second, bool i_connections) const
{
    const auto& l_table = i_connections ? m_connectionHandlers : m_disconnectionHandlers;
    auto l_found = l_table.find(TypePair(ip_first, ip_second));
    return l_found == l_table.end() ? 0 : l_found->second.size();
}

// Looks the connection up in both type orders and gives each handler the items in the order it
// registered for. For an item a of type A and b of type B, a handler under (B, A) is found on the
// second side and receives (b, a). If both items have the same type, the two keys are equal and
// each handler is told twice, once in each order. Callers keep a StoreWalk open, so a handler
// released during the loop stays readable.
void Data::NotifyPairs(std::map<TypePair, PairHandlerSet>& io_table, Item* ip_first, Item* ip_second,
                       bool i_connection)
{
    const TypePair l_pairs[2] = {TypePair(ip_first->GetType(), ip_second->GetType()),
                                 TypePair(ip_second->GetType(), ip_first->GetType())};
    Item* const l_firsts[2] = {ip_first, ip_second};
    for (int l_side = 0; l_side < 2; ++l_side)
    {
        auto l_found = io_table.find(l_pairs[l_side]);
        if (l_found == io_table.end() || l_found->second.empty())
            continue;
        // A copy, because handlers may register or withdraw others while they run; one added to
        // this pair meanwhile is not told on this side.
        const std::vector<EventHandlerBase<ConnectionInfo&>*> l_handlers(l_found->second.begin(),
                                                                         l_found->second.end());
        for (EventHandlerBase<ConnectionInfo&>* lp_handler : l_handlers)
        {
            if (lp_handler->removed)
            {
                // Searched afresh, since an earlier handler may have changed the table and left
                // l_found invalid. Only the call whose erase succeeds releases the handler, so
                // nested notifications cannot release it twice.
                auto l_set = io_table.find(l_pairs[l_side]);
                if (l_set != io_table.end() && l_set->second.erase(lp_handler))
                {
                    if (l_set->second.empty())
                        io_table.erase(l_set);
                    StoreWalk::ReleaseHandler(lp_handler);
                }
                continue;
            }
            // A connection whose item a handler removed meanwhile is no news for anybody any more.
            if (i_connection && (!ip_first->IsAlive() || !ip_second->IsAlive()))
                return;
            // Built anew for each handler, which takes it by reference, so changes one makes do
            // not reach the next.
            ConnectionInfo l_info(l_firsts[l_side], l_firsts[1 - l_side]);
            lp_handler->Handle(l_info);
        }
    }
}

// Goes from the first item's type to the store, the second item's type and the pair handlers. The
// items are checked after each stage because a handler may remove either; the walk keeps them
// readable for that check.
void Data::NotifyConnected(Item* ip_first, Item* ip_second)
{
    StoreWalk l_walk;
    ConnectionInfo l_forward(ip_first, ip_second);
    ip_first->GetType()->connected.Notify(l_forward);
    if (!ip_first->IsAlive() || !ip_second->IsAlive())
        return;
    connected.Notify(l_forward);
    if (!ip_first->IsAlive() || !ip_second->IsAlive())
        return;
    ConnectionInfo l_backward(ip_second, ip_first);
    ip_second->GetType()->connected.Notify(l_backward);
    if (!ip_first->IsAlive() || !ip_second->IsAlive())
        return;
    NotifyPairs(m_connectionHandlers, ip_first, ip_second, true);
}

void Data::NotifyDisconnected(Item* ip_first, Item* ip_second)
{
    // Keeps both items and any withdrawn handlers readable until the last stage is through. Unlike
    // NotifyConnected, no stage here depends on the items still being alive.
    StoreWalk l_walk;
    // The connection is undone already: a handler that throws keeps no other from learning of it, and the
    // caller gets the first exception once all were told.
    std::exception_ptr l_thrown;
    ConnectionInfo l_forward(ip_first, ip_second);
    ip_first->GetType()->disconnected.NotifyEach(l_forward, l_thrown);
    disconnected.NotifyEach(l_forward, l_thrown);
    ConnectionInfo l_backward(ip_second, ip_first);
    ip_second->GetType()->disconnected.NotifyEach(l_backward, l_thrown);
    try
    {
        NotifyPairs(m_disconnectionHandlers, ip_first, ip_second, false);
    }
    catch (...)
    {
        KeepFirstThrown(l_thrown);
    }
    if (l_thrown)
        std::rethrow_exception(l_thrown);
}

// Empties the types in name order but leaves them registered. It iterates over a copy of the map,
// so a type that a handler adds meanwhile cannot disturb the loop and is not visited. The walk
// spans all types, so items removed early stay readable until the last type is done.
void Data::RemoveAllItems()
{
    StoreWalk l_walk;
    const std::map<std::string, Type*> l_types(m_types);
    for (auto& l_entry : l_types)
        l_entry.second->RemoveAllItems();
}
