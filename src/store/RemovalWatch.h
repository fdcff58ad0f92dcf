// Tells its owner when an item of a watched type leaves the store, while the item is still connected, so that
// a handle kept across turns is let go before anyone uses it again. It never looks at the store itself, and
// its calls end the moment it is stopped or destroyed, even inside the removal that is being announced.
#pragma once

#include "store/EventHandler.h"
#include "store/ItemPtr.h"

#include <functional>

class Type;

class RemovalWatch : public DataHandler
{
public:
    using Callback = std::function<void(const ItemPtr& i_item)>;

    RemovalWatch() = default;
    RemovalWatch(const RemovalWatch&) = delete;
    RemovalWatch& operator=(const RemovalWatch&) = delete;

    // Calls `i_onRemoved` with every item of the type removed from now on, in the order the watches began
    // among all of the type's watchers.
    void Watch(Type* ip_type, Callback i_onRemoved);
    // No call from any of its watches any more; a later Watch starts afresh.
    void Stop() { RemoveDataHandlers(); }
    bool IsWatching() const { return !m_handlers.empty(); }
};
