/*
 * Sets up the store types of the peer network and the relations between them, and hands out ready
 * pointers to the ones the socket code uses. `DeclarePeerNetworkTypes` has to run before the first
 * `SocketTypes` call, because the pointer table finds its types by name and declares none itself.
 * Types with a Declare function of their own are declared through it and then fetched by name,
 * while the rest are created on the spot. `Text`, `Flag` and `Relate` keep the positional
 * arguments of `NewType` and `RelateToType` in one place.
 */
#include "peers/PeerNetworkTypes.h"

#include "peers/PeerSocketTypes.h"
#include "server/ServerPeerTypes.h"
#include "sharing/SharedFileTypes.h"
#include "store/Data.h"
#include "store/TypeHandles.h"

namespace
{

constexpr Primacy c_root = 0;
constexpr Primacy c_passesOn = 1;
constexpr Primacy c_leaf = 2;
constexpr OneOrMany c_one = 0;
constexpr OneOrMany c_many = 1;

Type* Text(const char* ip_name, Primacy i_primacy, bool i_createOnGet = true)
{
    return d.NewType(ip_name, i_primacy, false, i_createOnGet);
}

// Differs from `Text` only in the third argument of `NewType`, which is true here.
Type* Flag(const char* ip_name, Primacy i_primacy, bool i_createOnGet = true)
{
    return d.NewType(ip_name, i_primacy, true, i_createOnGet);
}

// An A item holds `i_aHolds` B items, a B item holds `i_bHolds` A items.
void Relate(Type* ip_a, Type* ip_b, OneOrMany i_aHolds, OneOrMany i_bHolds, bool i_owns = false)
{
    // The two counts change places on the way, since `RelateToType` first takes how many of the
    // calling type one partner holds. `Relate(lp_peerSocket, lp_user, c_one, c_many)` becomes
    // `lp_peerSocket->RelateToType(lp_user, c_many, c_one, false)`: a socket has one user, a user
    // may have many sockets.
    ip_a->RelateToType(ip_b, i_bHolds, i_aHolds, i_owns);
}

// Each row ties a struct member to the store name it is looked up by, so a name here must match
// the declared one letter for letter. The member names are no guide: `requestSocket` is
// "peer_connection_request_socket" while `directSocket` is "connect_to_peer_request_socket". A
// member added to the struct needs a row here, or it keeps its null default.
const TypeHandle<PeerSocketTypes> c_socketTypeNames[] = {
    {&PeerSocketTypes::user, "user"},
    {&PeerSocketTypes::peerSocket, "peer_socket"},
    {&PeerSocketTypes::uninitializedSocket, "uninitialized_socket"},
    {&PeerSocketTypes::requestSocket, "peer_connection_request_socket"},
    {&PeerSocketTypes::directSocket, "connect_to_peer_request_socket"},
    {&PeerSocketTypes::obfuscated, "is_obfuscated"},
    {&PeerSocketTypes::activityTime, "last_activity_time"},
    {&PeerSocketTypes::openTime, "connection_open_time"},
    {&PeerSocketTypes::creationTime, "socket_creation_time"},
    {&PeerSocketTypes::connectionType, "peer_connection_type"},
    {&PeerSocketTypes::requestId, "peer_connection_request_id"},
    {&PeerSocketTypes::attempt, "connect_to_peer_request"},
    {&PeerSocketTypes::attemptStatus, "connect_to_peer_request_status"},
    {&PeerSocketTypes::indirectAttempt, "indirect_connect_to_peer_request"},
    {&PeerSocketTypes::sendTime, "send_time"},
    {&PeerSocketTypes::unsentMessage, "unsent_message"},
    {&PeerSocketTypes::request, "peer_connection_request"},
    {&PeerSocketTypes::userAddress, "user_address"},
    {&PeerSocketTypes::userPort, "user_port"},
    {&PeerSocketTypes::userObfuscatedPort, "user_obfuscated_port"},
};

} // namespace

const PeerSocketTypes& SocketTypes()
{
    return HandlesOnFirstUse(c_socketTypeNames);
}

void DeclarePeerNetworkTypes()
{
    // This one type stands for the whole schema: once it exists, a second call returns before it
    // declares anything twice.
    if (d.HasType("peer_socket"))
        return;
    Type* lp_user = d.GetType("user");

    // The `false` turns create-on-get off, as it does for `peer_socket` and
    // `peer_connection_request_socket`; the other types created in this function keep the default
    // of true.
    Type* lp_uninitialized = Text("uninitialized_socket", c_root, false);
    Type* lp_peerSocket = Text("peer_socket", c_root, false);
    Type* lp_openTime = Text("connection_open_time", c_leaf);
    Type* lp_activity = Text("last_activity_time", c_root);
    Type* lp_obfuscated = Flag("is_obfuscated", c_leaf);
    Relate(lp_peerSocket, lp_user, c_one, c_many);
    Relate(lp_peerSocket, lp_openTime, c_one, c_many);
    Relate(lp_peerSocket, lp_activity, c_one, c_many);
    Relate(lp_peerSocket, lp_obfuscated, c_one, c_many);
    Relate(lp_uninitialized, lp_obfuscated, c_one, c_many);

    // Each Declare call stands ahead of the `GetType` calls that fetch what it declares, so these
    // groups can't be reordered freely.
    DeclarePeerConnectionRequestTypes();
    Type* lp_request = d.GetType("peer_connection_request");
    Type* lp_requestId = d.GetType("peer_connection_request_id");
    Type* lp_connectionType = d.GetType("peer_connection_type");
    Type* lp_requestSocket = Text("peer_connection_request_socket", c_root, false);
    DeclareUserAddressTypes();
    Type* lp_address = d.GetType("user_address");
    Type* lp_port = d.GetType("user_port");
    Type* lp_obfuscatedPort = d.GetType("user_obfuscated_port");
    Type* lp_creation = Text("socket_creation_time", c_leaf);
    Relate(lp_request, lp_requestId, c_one, c_many);
    Relate(lp_request, lp_requestSocket, c_one, c_one);
    Relate(lp_request, lp_user, c_one, c_many);
    Relate(lp_request, lp_connectionType, c_one, c_many);
    Relate(lp_request, lp_obfuscated, c_one, c_many);
    Relate(lp_requestSocket, lp_creation, c_one, c_many);
    Relate(lp_user, lp_address, c_one, c_many);
    Relate(lp_user, lp_port, c_one, c_many);
    Relate(lp_user, lp_obfuscatedPort, c_one, c_many);

    DeclareSearchRequestTypes();
    Type* lp_search = d.GetType("search_request");
    Type* lp_searchText = d.GetType("search_request_text");
    Type* lp_wishList = d.GetType("wishlist_search");
    Type* lp_results = Flag("search_results", c_root);
    Type* lp_result = Flag("search_result", c_passesOn);
    Type* lp_available = Text("search_results_user_available", c_leaf);
    Type* lp_speed = Text("search_results_user_speed", c_leaf);
    Type* lp_queue = Text("search_results_uploads_in_queue", c_leaf);
    Type* lp_fileName = Text("search_result_file_name", c_leaf);
    Type* lp_folder = Text("search_result_file_folder", c_leaf);
    DeclareFileSizeType();
    Type* lp_size = d.GetType("file_size");
    Relate(lp_search, lp_searchText, c_one, c_many);
    Relate(lp_search, lp_wishList, c_one, c_many);
    // This relation and the next are the only ones here declared as owning, along the chain from a
    // search to the answers it got and from an answer to its files.
    Relate(lp_search, lp_results, c_many, c_one, true);
    Relate(lp_results, lp_result, c_many, c_one, true);
    // What is true of the answering user as a whole (free slot, speed, queue) hangs on the answer,
    // and what differs per file (name, folder, size) hangs on the single result.
    Relate(lp_results, lp_user, c_one, c_many);
    Relate(lp_results, lp_available, c_one, c_many);
    Relate(lp_results, lp_speed, c_one, c_many);
    Relate(lp_results, lp_queue, c_one, c_many);
    Relate(lp_result, lp_fileName, c_one, c_many);
    Relate(lp_result, lp_folder, c_one, c_many);
    Relate(lp_result, lp_size, c_one, c_many);

    DeclareSearchCorrelationTypes();
    Type* lp_correlation = d.GetType("search_correlation");
    Type* lp_correlationText = d.GetType("correlation_text");
    Type* lp_correlationRank = d.GetType("correlation_rank");
    // Correlations belong to the search text and not to a request, so repeated searches for the
    // same text share one set of them.
    Relate(lp_searchText, lp_correlation, c_many, c_one);
    Relate(lp_correlation, lp_correlationText, c_one, c_many);
    Relate(lp_correlation, lp_correlationRank, c_one, c_many);

    DeclareAudioTypes();
    Type* lp_bitrateMode = d.GetType("bitrate_mode");
    Type* lp_bitrate = d.GetType("bitrate");
    Type* lp_length = d.GetType("length_seconds");
    Relate(lp_result, lp_bitrateMode, c_one, c_many);
    Relate(lp_result, lp_bitrate, c_one, c_many);
    Relate(lp_result, lp_length, c_one, c_many);

    Type* lp_unsent = Text("unsent_message", c_root);
    Type* lp_sendOrder = Text("send_order", c_leaf);
    Type* lp_sendTime = Text("send_time", c_leaf);
    Relate(lp_unsent, lp_user, c_one, c_many);
    // One to one, because `QueueUnsent` gives each message a number of its own; the send time is
    // text that several messages may share.
    Relate(lp_unsent, lp_sendOrder, c_one, c_one);
    Relate(lp_unsent, lp_sendTime, c_one, c_many);

    Type* lp_attempt = Flag("connect_to_peer_request", c_root);
    Type* lp_status = Text("connect_to_peer_request_status", c_leaf);
    Type* lp_attemptSocket = Text("connect_to_peer_request_socket", c_root);
    Type* lp_indirect = Text("indirect_connect_to_peer_request", c_root);
    Relate(lp_attempt, lp_status, c_one, c_many);
    Relate(lp_attempt, lp_attemptSocket, c_one, c_one);
    Relate(lp_attempt, lp_user, c_one, c_many);
    Relate(lp_attempt, lp_connectionType, c_one, c_many);
    Relate(lp_attempt, lp_indirect, c_one, c_one);
    // The attempt's own socket and its indirect request each carry the user and connection type
    // again, so either can be matched to a peer without going through the attempt.
    Relate(lp_attemptSocket, lp_creation, c_one, c_many);
    Relate(lp_indirect, lp_sendTime, c_one, c_many);
    Relate(lp_attemptSocket, lp_user, c_one, c_many);
    Relate(lp_attemptSocket, lp_connectionType, c_one, c_many);
    Relate(lp_attemptSocket, lp_obfuscated, c_one, c_many);
    Relate(lp_indirect, lp_user, c_one, c_many);
    Relate(lp_indirect, lp_connectionType, c_one, c_many);
}
