// The store types of the messenger's sockets and connection attempts, looked up once: they are read on every
// socket accepted, read or closed. Only the messenger's own sources use them, and only once its constructor
// has declared them; this never declares a type.
#pragma once

#include "store/Data.h"

struct PeerSocketTypes
{
    Type* user = d.GetType("user");
    Type* peerSocket = d.GetType("peer_socket");
    Type* uninitializedSocket = d.GetType("uninitialized_socket");
    Type* requestSocket = d.GetType("peer_connection_request_socket");
    Type* directSocket = d.GetType("connect_to_peer_request_socket");
    Type* obfuscated = d.GetType("is_obfuscated");
    Type* activityTime = d.GetType("last_activity_time");
    Type* openTime = d.GetType("connection_open_time");
    Type* creationTime = d.GetType("socket_creation_time");
    Type* connectionType = d.GetType("peer_connection_type");
    Type* requestId = d.GetType("peer_connection_request_id");
    Type* attempt = d.GetType("connect_to_peer_request");
    Type* attemptStatus = d.GetType("connect_to_peer_request_status");
    Type* indirectAttempt = d.GetType("indirect_connect_to_peer_request");
    Type* sendTime = d.GetType("send_time");
    Type* unsentMessage = d.GetType("unsent_message");
};

// Types are never taken out of the store, so the one set made on first use stays good for the whole run.
inline const PeerSocketTypes& SocketTypes()
{
    static const PeerSocketTypes s_types;
    return s_types;
}
