/*
 * Adds the peer network's types and their relations to the global store d. File attributes are
 * filled in one by one, while the rest is declared as one block, guarded by a single marker type.
 * The "user" type must be declared first, because addresses, ports and connection requests are
 * related to it.
 */
#include "standins/peers/PeerNetworkTypesStandIn.h"

#include "store/Data.h"

namespace
{

Type* Declare(const char* ip_name, Primacy i_primacy, bool i_isNull, bool i_createOnGet)
{
    Type* lp_type = d.HasType(ip_name);
    // Returns null for a type that already exists, not the existing type, so a caller may use the
    // result only when it knows the name is new.
    return lp_type ? nullptr : d.NewType(ip_name, i_primacy, i_isNull, i_createOnGet);
}

} // namespace

namespace
{

// A shared file's audio attributes and the sizes of received files, which sharing relates its files to.
void DeclareFileAttributeTypes()
{
    // Results are ignored, so attributes declared elsewhere are simply skipped.
    for (const char* lp_name : {"file_size", "mpeg_version", "channel_mode", "audio_frequency",
                                "bitrate_mode", "bitrate", "length_seconds"})
        Declare(lp_name, 2, false, true);
}

} // namespace

void DeclarePeerNetworkTypesStandIn()
{
    DeclareFileAttributeTypes();
    // This type marks the whole block as declared, so a second call stops here. Past this point
    // the other names must be new too, as their results are used unchecked.
    if (d.HasType("user_address"))
        return;
    Type* lp_user = d.GetType("user");
    Type* lp_address = Declare("user_address", 2, false, true);
    Type* lp_port = Declare("user_port", 2, false, true);
    Type* lp_obfuscatedPort = Declare("user_obfuscated_port", 2, false, true);
    lp_user->RelateToType(lp_address, 1, 0, false);
    lp_user->RelateToType(lp_port, 1, 0, false);
    lp_user->RelateToType(lp_obfuscatedPort, 1, 0, false);

    Type* lp_request = Declare("peer_connection_request", 0, true, false);
    Type* lp_requestId = Declare("peer_connection_request_id", 2, false, true);
    Type* lp_requestType = Declare("peer_connection_type", 2, false, true);
    lp_request->RelateToType(lp_requestId, 1, 0, false);
    lp_request->RelateToType(lp_requestType, 1, 0, false);
    lp_request->RelateToType(lp_user, 1, 0, false);

    Type* lp_search = Declare("search_request", 0, false, false);
    Type* lp_searchText = Declare("search_request_text", 0, false, true);
    Type* lp_wishList = Declare("wishlist_search", 2, true, true);
    lp_search->RelateToType(lp_searchText, 1, 0, false);
    lp_search->RelateToType(lp_wishList, 1, 0, false);

    Type* lp_correlation = Declare("search_correlation", 1, true, true);
    Type* lp_correlationText = Declare("correlation_text", 2, false, true);
    Type* lp_correlationRank = Declare("correlation_rank", 2, false, true);
    // The 0 and 1 stand in the opposite order to every other relation in this function.
    lp_searchText->RelateToType(lp_correlation, 0, 1, false);
    lp_correlation->RelateToType(lp_correlationText, 1, 0, false);
    lp_correlation->RelateToType(lp_correlationRank, 1, 0, false);
}
