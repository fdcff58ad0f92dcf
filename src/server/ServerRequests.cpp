// Every request the client sends to the central server, with the local store changes that some of them
// make whether or not the session is logged in (that is how the session remembers what to repeat).
#include "server/Server.h"

#include "store/Settings.h"

namespace
{

// One outgoing message: the code, then its fields in order.
class Request
{
public:
    // The code is written on construction and so leads the message. The other calls append in the
    // order they are made, which makes the order of a chain part of the message format.
    explicit Request(quint32 i_code) { m_stream.Write(i_code); }
    Request& U32(quint32 i_value)
    {
        m_stream.Write(i_value);
        return *this;
    }
    // Writes one byte where U32 writes four, so a flag sent through one cannot be moved to the
    // other without shifting every field after it.
    Request& Byte(bool i_value)
    {
        m_stream.Write(quint8(i_value ? 1 : 0));
        return *this;
    }
    Request& Text(const QString& i_text)
    {
        m_stream.Write(i_text);
        return *this;
    }
    // Refers to the member, so the Request has to stay alive until SendMessage returns.
    MemStream& Stream() { return m_stream; }

private:
    MemStream m_stream;
};

} // namespace

// Always three numbers after the code. Ports 2000 and 2001 go out as 2000, 1, 2001; ports 65535
// and 65536 go out as 65535, 0, 0.
void Server::SetWaitPort(int i_port, int i_obfuscatedPort)
{
    // Without a usable obfuscated port (the plain port is the last one) the message keeps its length but
    // names no obfuscation: type 1 with port 0 would send peers to a port nobody listens on.
    const bool l_obfuscated = i_obfuscatedPort >= 1 && i_obfuscatedPort <= 65535;
    Request l_request(2);
    l_request.U32(static_cast<quint32>(i_port))
        .U32(l_obfuscated ? 1 : 0)
        .U32(l_obfuscated ? static_cast<quint32>(i_obfuscatedPort) : 0);
    SendMessage(l_request.Stream(), false);
}

// The user_address_request item marks a question still open: while the user holds one, further
// calls send nothing. GetItem creates the user if needed, so there is an item to carry the mark
// even for a name not met before.
void Server::GetUserAddress(QString i_user)
{
    const ItemPtr l_user = d.GetType("user")->GetItem(Value(i_user));
    if (l_user.IsConnected("user_address_request"))
        return;
    Request l_request(3);
    l_request.Text(i_user);
    SendMessage(l_request.Stream(), false);
    l_user.Connect(d.GetType("user_address_request")->NewItem());
}

// Sends on every call and records nothing; TrackUser is the variant that guards against repeats.
void Server::AddUser(QString i_user)
{
    Request l_request(5);
    l_request.Text(i_user);
    SendMessage(l_request.Stream(), false);
}

// Sends at most one request for as long as the user holds is_tracked. Code that wants the request
// sent again must clear that flag first or call AddUser directly.
void Server::TrackUser(QString i_user)
{
    const ItemPtr l_user = d.GetType("user")->GetItem(Value(i_user));
    if (l_user.IsConnected("is_tracked"))
        return;
    l_user.NewItem("is_tracked");
    AddUser(i_user);
}

void Server::SendRoomChat(QString i_room, QString i_chat)
{
    Request l_request(13);
    l_request.Text(i_room).Text(i_chat);
    SendMessage(l_request.Stream(), false);
}

// The private flag travels as a full 32-bit number here, unlike the one-byte flags of the requests
// further down.
void Server::EnterRoom(QString i_room, bool i_private)
{
    Request l_request(14);
    l_request.Text(i_room).U32(i_private ? 1 : 0);
    SendMessage(l_request.Stream(), false);
}

// Does nothing for a room without the in_room flag. The flag is left in place, so a second call
// before it is cleared sends the request again.
void Server::LeaveRoom(QString i_room)
{
    const ItemPtr l_room = d.GetType("room")->GetItem(Value(i_room));
    if (!l_room.IsConnected("in_room"))
        return;
    Request l_request(15);
    l_request.Text(i_room);
    SendMessage(l_request.Stream(), false);
}

// Tokens come from a counter separate from the search tokens, so the same number can occur in
// both. The token is returned so that the caller can recognise this attempt later.
unsigned int Server::SendIndirectConnectionRequest(QString i_user, QString i_connectionType)
{
    const unsigned int l_token = m_nextIndirectConnectionToken++;
    Request l_request(18);
    l_request.U32(l_token).Text(i_user).Text(i_connectionType);
    SendMessage(l_request.Stream(), false);
    return l_token;
}

void Server::SendPrivateChat(QString i_user, QString i_chat)
{
    // Each line break character becomes one space, so "a\r\nb" is sent with two spaces between the
    // letters. PrivateChatSent carries this altered text, so listeners see what was sent and not
    // what was typed.
    i_chat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    i_chat.replace(QLatin1Char('\r'), QLatin1Char(' '));
    Request l_request(22);
    l_request.Text(i_user).Text(i_chat);
    SendMessage(l_request.Stream(), false);
    emit PrivateChatSent(i_user, i_chat);
}

// Draws a fresh token, sends the search, then records it in the store. SearchRequested comes last,
// so its listeners already find the search item with its text and wish-list flag.
unsigned int Server::FileSearch(QString i_search, bool i_wishListSearch)
{
    const unsigned int l_token = m_nextSearchToken++;
    Request l_request(i_wishListSearch ? 103 : 26);
    l_request.U32(l_token).Text(i_search);
    SendMessage(l_request.Stream(), false);
    Type* lp_requests = d.GetType("search_request");
    // An item that already has this token's value is reused, so the store does not get a second
    // one for the same number.
    ItemPtr l_search = lp_requests->HasItem(Value(l_token));
    if (l_search.IsNull())
        l_search = lp_requests->NewItem(Value(l_token));
    // Searches for the same words share one text item. HandleSearchCorrelations hangs its entries
    // on that item too, so they are reachable from each of those searches.
    l_search.Connect(d.GetType("search_request_text")->GetItem(Value(i_search)));
    if (i_wishListSearch)
        l_search.NewItem("wishlist_search");
    emit SearchRequested(l_token, i_search, i_wishListSearch);
    return l_token;
}

// The choice is saved as a setting before it is sent. On the wire available is 2 and away is 1,
// not a 1/0 flag.
void Server::SetAvailabilityStatus(bool i_available)
{
    SetSetting("availability_status", i_available ? "available" : "away");
    Request l_request(28);
    l_request.U32(i_available ? 2 : 1);
    SendMessage(l_request.Stream(), false);
}

// Folders come before files, both as parameters and in the message; two ints swapped by a caller
// would go unnoticed by the compiler.
void Server::SendFilesFolders(int i_folders, int i_files)
{
    Request l_request(35);
    l_request.U32(static_cast<quint32>(i_folders)).U32(static_cast<quint32>(i_files));
    SendMessage(l_request.Stream(), false);
}

void Server::GetUserStats(QString i_user)
{
    Request l_request(36);
    l_request.Text(i_user);
    SendMessage(l_request.Stream(), false);
}

void Server::GetRoomList()
{
    Request l_request(64);
    SendMessage(l_request.Stream(), false);
    // Records in the settings that a room list has been asked for, beyond the message itself.
    SetSetting("accept_room_list", "yes");
}

// The byte is the opposite of the argument: having a parent sends 0, having none sends 1.
// SendDNetCanParent sends its argument unchanged.
void Server::SendDNetHasParent(bool i_hasParent)
{
    Request l_request(71);
    l_request.Byte(!i_hasParent);
    SendMessage(l_request.Stream(), false);
}

void Server::GetOwnPrivilegesStatus()
{
    Request l_request(92);
    SendMessage(l_request.Stream(), false);
}

void Server::SendDNetCanParent(bool i_canParent)
{
    Request l_request(100);
    l_request.Byte(i_canParent);
    SendMessage(l_request.Stream(), false);
}

void Server::SendUploadSpeed(int i_speed)
{
    Request l_request(121);
    l_request.U32(static_cast<quint32>(i_speed));
    SendMessage(l_request.Stream(), false);
}

// The level should not be negative: the cast to an unsigned field would turn -1 into 4294967295.
// The same holds for the speed in SendUploadSpeed.
void Server::SendDNetLevel(int i_level)
{
    Request l_request(126);
    l_request.U32(static_cast<quint32>(i_level));
    SendMessage(l_request.Stream(), false);
}

void Server::SendDNetGroupLeader(QString i_user)
{
    Request l_request(127);
    l_request.Text(i_user);
    SendMessage(l_request.Stream(), false);
}

void Server::SendChildDepth(bool i_value)
{
    Request l_request(129);
    l_request.Byte(i_value);
    SendMessage(l_request.Stream(), false);
}

// Room first, then user, as in the other member and operator requests. Both are plain strings, so
// swapped arguments would still compile.
void Server::AddPrivateRoomMember(QString i_room, QString i_user)
{
    Request l_request(134);
    l_request.Text(i_room).Text(i_user);
    SendMessage(l_request.Stream(), false);
}

void Server::RemovePrivateRoomMember(QString i_room, QString i_user)
{
    Request l_request(135);
    l_request.Text(i_room).Text(i_user);
    SendMessage(l_request.Stream(), false);
}

void Server::GiveUpPrivateRoomMembership(QString i_room)
{
    Request l_request(136);
    l_request.Text(i_room);
    SendMessage(l_request.Stream(), false);
}

void Server::GiveUpPrivateRoom(QString i_room)
{
    Request l_request(137);
    l_request.Text(i_room);
    SendMessage(l_request.Stream(), false);
}

void Server::EnablePrivateRoomAdd(bool i_enabled)
{
    Request l_request(141);
    l_request.Byte(i_enabled);
    SendMessage(l_request.Stream(), false);
}

void Server::AddPrivateRoomOperator(QString i_room, QString i_user)
{
    Request l_request(143);
    l_request.Text(i_room).Text(i_user);
    SendMessage(l_request.Stream(), false);
}

void Server::RemovePrivateRoomOperator(QString i_room, QString i_user)
{
    Request l_request(144);
    l_request.Text(i_room).Text(i_user);
    SendMessage(l_request.Stream(), false);
}

// Carries the search text and no token, so an answer can be matched only by that text.
void Server::GetSearchCorrelations(QString i_search)
{
    Request l_request(153);
    l_request.Text(i_search);
    SendMessage(l_request.Stream(), false);
}

// The token is the caller's and is not drawn from the counter that SendIndirectConnectionRequest
// uses.
void Server::SendCantConnectToPeer(unsigned int i_token, QString i_user)
{
    Request l_request(1001);
    l_request.U32(i_token).Text(i_user);
    SendMessage(l_request.Stream(), false);
}
