// The store types of the messenger's sockets and connection attempts, looked up once: they are read on every
// socket accepted, read or closed. Only the messenger's own sources use them, and only once its constructor
// has declared them; this never declares a type.
#pragma once

class Type;

struct PeerSocketTypes
{
    Type* user = nullptr;
    Type* peerSocket = nullptr;
    Type* uninitializedSocket = nullptr;
    Type* requestSocket = nullptr;
    Type* directSocket = nullptr;
    Type* obfuscated = nullptr;
    Type* activityTime = nullptr;
    Type* openTime = nullptr;
    Type* creationTime = nullptr;
    Type* connectionType = nullptr;
    Type* requestId = nullptr;
    Type* attempt = nullptr;
    Type* attemptStatus = nullptr;
    Type* indirectAttempt = nullptr;
    Type* sendTime = nullptr;
    Type* unsentMessage = nullptr;
    Type* request = nullptr;
    Type* userAddress = nullptr;
    Type* userPort = nullptr;
    Type* userObfuscatedPort = nullptr;
};

// Handed out on first use, from the table beside the declarations of the peer network's types; types are
// never taken out of the store, so the one set stays good for the whole run.
const PeerSocketTypes& SocketTypes();
