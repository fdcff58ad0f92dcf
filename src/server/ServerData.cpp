// The session's part of the store schema (users, rooms, the user list) and the steps that restore a new
// session's requests after each login.
#include "server/Server.h"

#include "server/ServerPeerTypes.h"
#include "server/ServerStore.h"
#include "store/Settings.h"

// Declares every type before relating it, since RelateToType works on the returned pointers.
// SetSetting at the end needs the settings types to be there already.
void Server::CreateData()
{
    Type* lp_user = d.NewType("user", 0, false, true);
    Type* lp_isOnline = d.NewType("is_online", 2, true, true);
    Type* lp_isTracked = d.NewType("is_tracked", 2, true, true);
    Type* lp_isPrivileged = d.NewType("is_privileged", 2, true, true);
    Type* lp_isAway = d.NewType("is_away", 2, true, true);
    Type* lp_room = d.NewType("room", 0, false, true);
    Type* lp_roomAutojoin = d.NewType("room_autojoin", 2, true, true);
    Type* lp_userCount = d.NewType("user_count", 2, false, true);
    Type* lp_isPrivate = d.NewType("is_private", 2, true, true);
    Type* lp_isMember = d.NewType("is_member", 2, true, true);
    Type* lp_inRoom = d.NewType("in_room", 2, true, true);
    Type* lp_roomOwner = d.NewType("room_owner", 1, true, true);
    Type* lp_roomOperators = d.NewType("room_operators", 1, true, true);
    Type* lp_roomMembers = d.NewType("room_members", 1, true, true);
    Type* lp_isOwner = d.NewType("is_owner", 2, true, true);
    Type* lp_isOperator = d.NewType("is_operator", 2, true, true);
    Type* lp_averageSpeed = d.NewType("average_download_speed", 2, false, true);
    Type* lp_sharedFiles = d.NewType("shared_files_count", 2, false, true);
    Type* lp_countryCode = d.NewType("country_code", 2, false, true);
    Type* lp_inUserList = d.NewType("in_user_list", 2, true, true);
    Type* lp_userListGroup = d.NewType("user_list_group", 0, false, true);
    Type* lp_groupPriority = d.NewType("group_download_priority", 2, false, true);
    Type* lp_isIgnored = d.NewType("is_ignored", 2, true, true);
    Type* lp_acceptUploads = d.NewType("accept_uploads", 2, true, true);

    // RelateToType(other, how many of this type one other item holds, how many others one item holds).
    lp_user->RelateToType(lp_isOnline, 1, 0, false);
    lp_user->RelateToType(lp_isTracked, 1, 0, false);
    lp_user->RelateToType(lp_isPrivileged, 1, 0, false);
    lp_user->RelateToType(lp_averageSpeed, 1, 0, false);
    lp_user->RelateToType(lp_sharedFiles, 1, 0, false);
    lp_user->RelateToType(lp_countryCode, 1, 0, false);
    // With 0 on both sides an in_user_list item belongs to one user alone, where an is_online item
    // is shared by many users. That lets the groups below hang on the user's own entry.
    lp_user->RelateToType(lp_inUserList, 0, 0, false);
    lp_user->RelateToType(lp_isIgnored, 1, 0, false);
    lp_user->RelateToType(lp_isAway, 1, 0, false);
    lp_inUserList->RelateToType(lp_userListGroup, 1, 1, false);
    lp_userListGroup->RelateToType(lp_groupPriority, 1, 0, false);
    lp_userListGroup->RelateToType(lp_acceptUploads, 1, 0, false);
    // In these counts 1 stands for many and 0 for a single one: a room has many users and a user
    // may be in many rooms (1, 1), while a room has one user_count that other rooms may share (1,
    // 0).
    lp_room->RelateToType(lp_user, 1, 1, false);
    lp_room->RelateToType(lp_userCount, 1, 0, false);
    lp_room->RelateToType(lp_inRoom, 1, 0, false);
    lp_room->RelateToType(lp_roomAutojoin, 1, 0, false);
    // The three roles go through an item of the room's own, because the direct link from room to
    // user already stands for being in the room. A room has one room_owner item leading to one
    // user, but its room_operators and room_members items each lead to many.
    lp_room->RelateToType(lp_roomOwner, 0, 0, false);
    lp_room->RelateToType(lp_roomOperators, 0, 0, false);
    lp_room->RelateToType(lp_roomMembers, 0, 0, false);
    lp_roomOwner->RelateToType(lp_user, 1, 0, false);
    lp_roomOperators->RelateToType(lp_user, 1, 1, false);
    lp_roomMembers->RelateToType(lp_user, 1, 1, false);
    lp_room->RelateToType(lp_isPrivate, 1, 0, false);
    lp_room->RelateToType(lp_isOwner, 1, 0, false);
    lp_room->RelateToType(lp_isOperator, 1, 0, false);
    lp_room->RelateToType(lp_isMember, 1, 0, false);

    // One request item may cover many users, and a user has at most one. HandleUserAddress removes
    // the link when the answer arrives.
    Type* lp_addressRequest = d.NewType("user_address_request", 2, true, true);
    lp_addressRequest->RelateToType(lp_user, 0, 1, false);

    // Without a saver the schema is still declared in full. A user is registered for saving
    // through in_user_list or is_ignored and a room through room_autojoin; presence, figures and
    // address requests are not registered here.
    if (dataSaver)
    {
        dataSaver->AddSavedType("room_autojoin");
        dataSaver->AddSavedByConnectionType("room", "room_autojoin");
        dataSaver->AddSavedType("in_user_list");
        dataSaver->AddSavedByConnectionType("user", "in_user_list");
        dataSaver->AddSavedType("user_list_group");
        dataSaver->AddSavedType("is_ignored");
        dataSaver->AddSavedByConnectionType("user", "is_ignored");
        dataSaver->AddSavedType("group_download_priority");
        dataSaver->AddSavedType("accept_uploads");
    }

    SetSetting("availability_status", "available");
}

using ServerStore::Holders;

// Runs from HandleLoginReply once m_state is 2; any earlier, SendMessage would drop all of these
// requests.
void Server::OnConnectedToServer()
{
    // Automatic joins and port mapping happen at the first login of this Server object only. The
    // steps after this block run at every login.
    if (m_firstLogin)
    {
        m_firstLogin = false;
        // By name: the order of the joins (and so of the room tabs) never follows where items happen to live.
        for (const ItemPtr& l_room : Holders("room_autojoin", "room").SortAlphabetic(true))
            EnterRoom(l_room.AsString(), false);
        if (GetSettingBool("use_upnp"))
            MapListeningPorts();
    }
    // Only "away" is announced, as status 1, the same number HandleUserStatus reads as away. For
    // "available" nothing is sent.
    if (GetSetting("availability_status") == QLatin1String("away"))
    {
        MemStream l_message;
        l_message.Write(quint32(28));
        l_message.Write(quint32(1));
        SendMessage(l_message, false);
    }
    // The is_tracked flags outlive a dropped connection in the store, so a new session asks for
    // each of these users again.
    for (const ItemPtr& l_user : Holders("is_tracked", "user").SortAlphabetic(true))
        AddUser(l_user.AsString());
    // The requests stay as they are; the replies clear them.
    for (const ItemPtr& l_user : Holders("user_address_request", "user").SortAlphabetic(true))
    {
        // A fresh stream for each user, as a message is its code followed by its fields from the
        // stream's start. The reply comes back under the same code 3, so a user whose reply was
        // lost with the connection is still linked here and is asked for again at the next login.
        MemStream l_message;
        l_message.Write(quint32(3));
        l_message.Write(l_user.AsString());
        SendMessage(l_message, false);
    }
    SetSetting("accept_room_list", "yes");
}

// Safe to call repeatedly: the first type stands for all three, so they must stay declared
// together. HandlePeerConnectionRequest creates items of these types and needs them declared
// beforehand.
void DeclarePeerConnectionRequestTypes()
{
    if (d.HasType("peer_connection_request"))
        return;
    d.NewType("peer_connection_request", 0, true, false);
    d.NewType("peer_connection_request_id", 2, false, true);
    d.NewType("peer_connection_type", 2, false, true);
}

// The three values that WriteUserAddress replaces together. A type added to this group belongs
// after the check, or a second call would declare it twice.
void DeclareUserAddressTypes()
{
    if (d.HasType("user_address"))
        return;
    d.NewType("user_address", 2, false, true);
    d.NewType("user_port", 2, false, true);
    d.NewType("user_obfuscated_port", 2, false, true);
}

// Only search_request is checked, so the other two types must not be declared on their own
// elsewhere.
void DeclareSearchRequestTypes()
{
    if (d.HasType("search_request"))
        return;
    d.NewType("search_request", 0, false, false);
    d.NewType("search_request_text", 0, false, true);
    d.NewType("wishlist_search", 2, true, true);
}

// Follows the same rule: once search_correlation exists, the text and rank types are taken to
// exist as well.
void DeclareSearchCorrelationTypes()
{
    if (d.HasType("search_correlation"))
        return;
    d.NewType("search_correlation", 1, true, true);
    d.NewType("correlation_text", 2, false, true);
    d.NewType("correlation_rank", 2, false, true);
}
