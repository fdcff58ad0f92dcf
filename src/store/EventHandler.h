// Handler objects that bind a component's member function to a store notification, the notification itself,
// and DataHandler, the base of every component that watches the store. Handlers run synchronously inside the
// store operation that fired them; none of this is ever touched off the GUI thread.
#pragma once

#include "store/RegistrationSet.h"

#include <functional>
#include <set>
#include <type_traits>
#include <vector>

class Item;

class EventHandlerRoot
{
public:
    virtual ~EventHandlerRoot() = default;
    // Set when the owner is destroyed; the next walk over the handler's set erases and deletes it.
    bool removed = false;
};

template <class T> class EventHandlerBase : public EventHandlerRoot
{
public:
    virtual ~EventHandlerBase() = default;
    virtual void Handle(T i_argument) = 0;
};

template <class Owner, class T> class EventHandler : public EventHandlerBase<T>
{
public:
    typedef void (Owner::*Function)(T);
    EventHandler(Owner* ip_owner, Function i_function) : mp_owner(ip_owner), m_function(i_function) {}
    void Handle(T i_argument) override { (mp_owner->*m_function)(i_argument); }

private:
    Owner* mp_owner;
    Function m_function;
};

// Scope of any store operation that walks a copy (a notification, a removal, a disconnection by type, a
// collection). While one is open, objects the store frees (items, handlers, path triggers) are only marked
// dead and kept in memory, so a walk further out can still look at its copies and skip the dead ones; they
// are freed when the outermost walk closes.
class StoreWalk
{
public:
    StoreWalk();
    ~StoreWalk();
    StoreWalk(const StoreWalk&) = delete;
    StoreWalk& operator=(const StoreWalk&) = delete;

    // Deletes the handler now, or at the end of the outermost open walk.
    static void ReleaseHandler(EventHandlerRoot* ip_handler);
    // Frees a removed item now, or at the end of the outermost open walk.
    static void ReleaseItem(Item* ip_item);
    // Runs a release now, or at the end of the outermost open walk.
    static void ReleaseLater(std::function<void()> i_release);
};

// One notification: its handlers, in the order they were registered. Registering is inserting into the set.
template <class T> class Event : public RegistrationSet<EventHandlerBase<T>*>
{
public:
    typedef std::remove_reference_t<T> Argument;

    Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    ~Event()
    {
        for (EventHandlerBase<T>* lp_handler : *this)
            StoreWalk::ReleaseHandler(lp_handler);
    }

    void Add(EventHandlerBase<T>* ip_handler) { this->insert(ip_handler); }

    void Notify(Argument& i_argument)
    {
        if (this->empty())
            return;
        StoreWalk l_walk;
        // A copy, because handlers may register or withdraw handlers of this very notification.
        const std::vector<EventHandlerBase<T>*> l_handlers(this->begin(), this->end());
        for (EventHandlerBase<T>* lp_handler : l_handlers)
        {
            if (lp_handler->removed)
            {
                // Whoever takes it out of the set releases it, so a nested walk and this one never both do.
                if (this->erase(lp_handler))
                    StoreWalk::ReleaseHandler(lp_handler);
                continue;
            }
            Argument l_copy(i_argument);
            lp_handler->Handle(l_copy);
        }
    }
};

class DataHandler
{
public:
    DataHandler() = default;
    DataHandler(const DataHandler&) = delete;
    DataHandler& operator=(const DataHandler&) = delete;
    virtual ~DataHandler();

    // Records a handler this component created; it must pass through here before it is registered.
    template <class Handler> Handler* AddHandler(Handler* ip_handler)
    {
        m_handlers.insert(ip_handler);
        return ip_handler;
    }
    // Marks every recorded handler removed; the store deletes each the next time it walks its set.
    void RemoveDataHandlers();

protected:
    std::set<EventHandlerRoot*> m_handlers;
};
