// The dispatcher of every incoming server message, and the handlers of the login reply and of what the
// server says about users: addresses, presence, statistics, privileges, brokered connections and private
// chat. Handlers read through ServerMessageReader, so a message that fails part-way reads as cut short.
#include "server/Server.h"

#include "server/ServerMessageReader.h"
#include "server/ServerStore.h"
#include "store/Settings.h"

#include <QTcpSocket>

using namespace ServerStore;

// Expects the stream positioned just after the code, as each handler starts with its first field.
// In state 0 everything is ignored, so a message left over from an ended session changes nothing,
// and unknown codes are dropped without notice.
void Server::HandleMessage(int i_code, MemStream& i_stream)
{
    if (m_state == 0)
        return;
    switch (i_code)
    {
    case 1:
        // A reply counts only while the login is pending; a second one after login would otherwise
        // run the whole restore again.
        if (m_state == 1)
            HandleLoginReply(i_stream);
        break;
    case 3:
        HandleUserAddress(i_stream);
        break;
    case 5:
        HandleWatchedUser(i_stream);
        break;
    case 7:
        HandleUserStatus(i_stream);
        break;
    case 13:
        HandleRoomChat(i_stream);
        break;
    case 14:
        HandleJoinedRoom(i_stream);
        break;
    case 15:
        HandleLeftRoom(i_stream);
        break;
    case 16:
        HandleUserJoinedRoom(i_stream);
        break;
    case 17:
        HandleUserLeftRoom(i_stream);
        break;
    case 18:
        HandlePeerConnectionRequest(i_stream);
        break;
    case 22:
        HandlePrivateChat(i_stream);
        break;
    case 36:
        HandleUserStats(i_stream);
        break;
    case 64:
        HandleRoomList(i_stream);
        break;
    case 69:
        HandlePrivilegedUsers(i_stream);
        break;
    case 83:
    case 84:
    case 128:
        HandleDNetNumber(i_code, i_stream);
        break;
    case 92:
        HandleOwnPrivileges(i_stream);
        break;
    case 93:
        // The body goes out unread and by reference, so a receiver has to read it during the emit.
        emit DNetMessage(i_stream);
        break;
    case 102:
        HandlePossibleParents(i_stream);
        break;
    case 104:
        HandleWishListWait(i_stream);
        break;
    case 130:
        emit DNetReset();
        break;
    case 133:
    case 148:
        HandleRoomNodeUsers(i_code, i_stream);
        break;
    case 134:
    case 135:
    case 143:
    case 144:
        HandleRoomNodeUser(i_code, i_stream);
        break;
    case 139:
        HandleMembershipGranted(i_stream);
        break;
    case 140:
        HandleMembershipRevoked(i_stream);
        break;
    case 141:
        HandlePrivateRoomAddEnabled(i_stream);
        break;
    case 145:
    case 146:
        HandleOwnOperator(i_code, i_stream);
        break;
    case 153:
        HandleSearchCorrelations(i_stream);
        break;
    case 1001:
        HandleIndirectConnectionFailure(i_stream);
        break;
    default:
        break;
    }
}

void Server::HandleLoginReply(MemStream& i_stream)
{
    ServerMessageReader l_reader(i_stream);
    if (l_reader.Bool())
    {
        // These three fields are read only to check that the reply holds them; their values are
        // not used.
        l_reader.Text();
        l_reader.U32();
        l_reader.Text();
        // The state changes before the signal because receivers may send requests at once, and
        // SendMessage drops them unless the state is 2. Their requests therefore precede those of
        // OnConnectedToServer.
        m_state = 2;
        emit Connected();
        OnConnectedToServer();
        return;
    }
    const QString l_reason = l_reader.Text();
    // The attempt is over before anyone hears of it: a receiver that opens a modal box runs an event loop,
    // and a socket still open there would report its close as a second, false "socket error".
    m_state = 0;
    m_socket->abort();
    emit ConnectionFailed(l_reason);
}

namespace
{

// Lets go of the old address first, so that whoever watches for a complete address sees the new one once,
// whole, and never the new address beside the old port.
void WriteUserAddress(const ItemPtr& i_user, const TCPAddress& i_address, int i_obfuscatedPort)
{
    i_user.Disconnect("user_address");
    i_user.Disconnect("user_port");
    i_user.Disconnect("user_obfuscated_port");
    SetValue(i_user, "user_address", Value(static_cast<unsigned int>(i_address.m_address)));
    SetValue(i_user, "user_port", Value(static_cast<int>(i_address.m_port)));
    SetValue(i_user, "user_obfuscated_port", Value(i_obfuscatedPort));
}

} // namespace

// Reads all fields before touching the store.
void Server::HandleUserAddress(MemStream& i_stream)
{
    ServerMessageReader l_reader(i_stream);
    const QString l_name = l_reader.Text();
    const TCPAddress l_address = l_reader.Address();
    const qint32 l_obfuscationType = l_reader.I32();
    const quint16 l_obfuscatedPort = l_reader.U16();
    const ItemPtr l_user = User(l_name);
    // The port counts only with type 1: type 1 and port 2235 store 2235, while type 0 and port
    // 2235 store 0.
    WriteUserAddress(l_user, l_address, l_obfuscationType == 1 ? l_obfuscatedPort : 0);
    // Marks the request as answered, so that the next login does not send it again.
    l_user.Disconnect("user_address_request");
}

// Announces the answer before the store changes, so receivers of AddUserResponse still see the
// user's earlier state. A name the server does not know leaves the store untouched.
void Server::HandleWatchedUser(MemStream& i_stream)
{
    ServerMessageReader l_reader(i_stream);
    const QString l_name = l_reader.Text();
    const bool l_exists = l_reader.Bool();
    emit AddUserResponse(l_name, l_exists);
    if (!l_exists)
        return;
    const qint32 l_status = l_reader.I32();
    // Read only to move past the figures to the country that follows them; the figures are not
    // stored from this message.
    l_reader.Stats();
    const ItemPtr l_user = User(l_name);
    // The country is read only for a user who is online. With status 0 the flag is cleared and an
    // earlier country_code stays.
    if (l_status > 0)
    {
        const QString l_country = l_reader.Text();
        SetFlag(l_user, "is_online");
        SetValue(l_user, "country_code", Value(l_country));
    }
    else
        ClearFlag(l_user, "is_online");
}

void Server::HandleUserStatus(MemStream& i_stream)
{
    ServerMessageReader l_reader(i_stream);
    const QString l_name = l_reader.Text();
    const qint32 l_status = l_reader.I32();
    const bool l_privileged = l_reader.Bool();
    const ItemPtr l_user = User(l_name);
    // Away counts as online: status 0 clears both flags, 1 sets both, and 2 sets is_online and
    // clears is_away.
    SetFlag(l_user, "is_online", l_status > 0);
    SetFlag(l_user, "is_away", l_status == 1);
    // The flag is only ever added here; a false value leaves one set by an earlier message in
    // place.
    if (l_privileged)
        SetFlag(l_user, "is_privileged");
}

void Server::HandlePeerConnectionRequest(MemStream& i_stream)
{
    ServerMessageReader l_reader(i_stream);
    const QString l_name = l_reader.Text();
    const QString l_connectionType = l_reader.Text();
    const TCPAddress l_address = l_reader.Address();
    const quint32 l_token = l_reader.U32();
    const bool l_privileged = l_reader.Bool();
    const qint32 l_obfuscationType = l_reader.I32();
    // The port is read only when the type is 1, and as 32 bits, unlike the 16 bits of the address
    // reply in HandleUserAddress. The two reads cannot be merged.
    const qint32 l_obfuscatedPort = l_obfuscationType == 1 ? l_reader.I32() : 0;
    const ItemPtr l_user = User(l_name);
    // The address goes first: linking the request to its user completes the peer network's watch, which
    // must then find this message's address, not the one an earlier message left.
    WriteUserAddress(l_user, l_address, l_obfuscatedPort);
    // The request gets its id and connection type before it is linked to the user, because the
    // link is what sets off the watch and the watcher needs both.
    const ItemPtr l_request = d.GetType("peer_connection_request")->NewItem();
    SetValue(l_request, "peer_connection_request_id", Value(static_cast<unsigned int>(l_token)));
    SetValue(l_request, "peer_connection_type", Value(l_connectionType));
    l_request.Connect(l_user);
    if (l_privileged)
        SetFlag(l_user, "is_privileged");
}

void Server::HandlePrivateChat(MemStream& i_stream)
{
    ServerMessageReader l_reader(i_stream);
    const quint32 l_id = l_reader.U32();
    const qint32 l_time = l_reader.I32();
    const QString l_name = l_reader.Text();
    const QString l_text = l_reader.Text();
    const bool l_spontaneous = l_reader.Bool();
    MemStream l_acknowledgement;
    l_acknowledgement.Write(quint32(23));
    l_acknowledgement.Write(l_id);
    // Looks the sender up without adding them to the store. A sender who is not there cannot be
    // ignored, so a null user lets the line through.
    const ItemPtr l_user = ExistingUser(l_name);
    if (l_user.IsNull() || !l_user.IsConnected("is_ignored"))
        emit PrivateChat(l_name, l_text, static_cast<time_t>(l_time), l_spontaneous);
    // Sent for ignored senders too, and only after the receivers of PrivateChat have run, with the
    // id the server gave the line.
    SendMessage(l_acknowledgement, false);
    // A line with this word may tell of a change in the account's privileges, so the current time
    // left is requested; the answer arrives as code 92. The match is case-sensitive: "Privileges"
    // does not trigger it.
    if (l_text.contains(QLatin1String("privileges")))
        GetOwnPrivilegesStatus();
}

// Stores nothing itself: the figures reach the rest of the program only through the signal.
void Server::HandleUserStats(MemStream& i_stream)
{
    ServerMessageReader l_reader(i_stream);
    const QString l_name = l_reader.Text();
    const UserStats l_stats = l_reader.Stats();
    emit ReceivedUserStats(l_name, l_stats);
}

// Adds the flag to each listed user and takes it from nobody. The type is looked up once, ahead of
// the loop, as the list can be long.
void Server::HandlePrivilegedUsers(MemStream& i_stream)
{
    ServerMessageReader l_reader(i_stream);
    Type* const lp_privileged = d.GetType("is_privileged");
    for (const QString& l_name : l_reader.TextSet())
        SetFlag(User(l_name), lp_privileged);
}

void Server::HandleOwnPrivileges(MemStream& i_stream)
{
    ServerMessageReader l_reader(i_stream);
    const qint32 l_seconds = l_reader.I32();
    // Stored before the signal, so a receiver that reads the setting finds the new value.
    SetSetting("privileges_time_left", Value(static_cast<int>(l_seconds)));
    emit ReceivedOwnPrivilegesStatus(l_seconds);
}

// The token is passed on as it came; matching it to a pending request is left to the receivers.
void Server::HandleIndirectConnectionFailure(MemStream& i_stream)
{
    ServerMessageReader l_reader(i_stream);
    emit IndirectPeerConnectionFailure(l_reader.U32());
}
