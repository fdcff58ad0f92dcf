// Cleans the store between test cases that run a peer messenger: a messenger leaves its connections' items
// behind when it goes, and the next case must start without them. Test-only; the program never needs it.
#pragma once

#include "store/Data.h"

#include <initializer_list>

inline void RemoveItemsOfTypes(std::initializer_list<const char*> i_types)
{
    for (const char* lp_type : i_types)
        d.GetType(lp_type)->GetItems().Remove();
}

// Every item type of the messenger's sockets, roads, relayed requests and unsent messages.
inline void RemovePeerConnectionItems()
{
    RemoveItemsOfTypes({"uninitialized_socket", "peer_socket", "peer_connection_request",
                        "peer_connection_request_socket", "connect_to_peer_request",
                        "connect_to_peer_request_socket", "indirect_connect_to_peer_request",
                        "unsent_message", "last_activity_time"});
}
