// Handler objects that bind a component's member function to a store notification, the notification itself,
// and DataHandler, the base of every component that watches the store. Handlers run synchronously inside the
// store operation that fired them; none of this is ever touched off the GUI thread.
#pragma once

#include "store/RegistrationSet.h"

#include <cstddef>
#include <cstdint>
#include <exception>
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
// Frees the walks deferred, taken away from the walk that closed so that they go a few at a time.
class DeferredReleases
{
public:
    DeferredReleases() = default;
    // Whatever is still held goes now: nothing is left behind.
    ~DeferredReleases() { ReleaseSome(SIZE_MAX); }
    DeferredReleases(const DeferredReleases&) = delete;
    DeferredReleases& operator=(const DeferredReleases&) = delete;

    size_t Count() const
    {
        return m_handlers.size() - m_nextHandler + m_items.size() - m_nextItem + m_other.size() - m_nextOther;
    }
    // Frees at most `i_units` of them, in the order a closing walk would; returns how many it freed.
    size_t ReleaseSome(size_t i_units);

private:
    friend class StoreWalk;
    std::vector<EventHandlerRoot*> m_handlers;
    std::vector<Item*> m_items;
    std::vector<std::function<void()>> m_other;
    size_t m_nextHandler = 0;
    size_t m_nextItem = 0;
    size_t m_nextOther = 0;
};

class StoreWalk
{
public:
    StoreWalk();
    ~StoreWalk();
    StoreWalk(const StoreWalk&) = delete;
    StoreWalk& operator=(const StoreWalk&) = delete;

    // Closes the walk now. If it is the outermost, what the walks deferred is added to `io_kept` instead of
    // being freed here, for a walk long enough that freeing it all at once would hold up a turn.
    void CloseKeeping(DeferredReleases& io_kept);

    // Deletes the handler now, or at the end of the outermost open walk.
    static void ReleaseHandler(EventHandlerRoot* ip_handler);
    // Frees a removed item now, or at the end of the outermost open walk.
    static void ReleaseItem(Item* ip_item);
    // Runs a release now, or at the end of the outermost open walk.
    static void ReleaseLater(std::function<void()> i_release);

private:
    bool m_open = true;
};

// Inside a catch handler: keeps what is being thrown in `io_first` when it holds nothing yet, else logs it
// and lets it go, so that one store operation hands its caller one exception, the first.
void KeepFirstThrown(std::exception_ptr& io_first);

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

    // As Notify, but a handler that throws does not keep the next ones from being told: the first exception
    // is kept in `io_thrown` for the caller to rethrow once its own work is whole.
    void NotifyEach(Argument& i_argument, std::exception_ptr& io_thrown)
    {
        EachHandler(i_argument,
                    [&io_thrown](EventHandlerBase<T>* ip_handler, Argument& io_argument)
                    {
                        try
                        {
                            ip_handler->Handle(io_argument);
                        }
                        catch (...)
                        {
                            KeepFirstThrown(io_thrown);
                        }
                    });
    }

    void Notify(Argument& i_argument)
    {
        EachHandler(i_argument, [](EventHandlerBase<T>* ip_handler, Argument& io_argument)
                    { ip_handler->Handle(io_argument); });
    }

private:
    template <class Tell> void EachHandler(Argument& i_argument, Tell i_tell)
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
            i_tell(lp_handler, l_copy);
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
