// Handlers of what the central server says about chat rooms: chat lines, joins and leaves with the users
// present, the room list, and private rooms with their owners, operators and members. They only keep the
// room items right; the room list and room tabs follow the store.
#include "server/Server.h"

#include "server/ServerMessageReader.h"
#include "server/ServerStore.h"
#include "store/Settings.h"

#include <QTimer>

#include <list>
#include <memory>
#include <set>
#include <vector>

using namespace ServerStore;

namespace
{

// Replaces the users a room's owner, operator or member node holds, in ascending name order.
void ReplaceNodeUsers(const ItemPtr& i_node, const std::set<QString>& i_names)
{
    i_node.Disconnect("user");
    for (const QString& l_name : i_names)
        i_node.Connect(User(l_name));
}

void SetUserFigures(const ItemPtr& i_user, const UserStats& i_stats)
{
    SetValue(i_user, "average_download_speed", Value(static_cast<int>(i_stats.m_averageSpeed)));
    SetValue(i_user, "shared_files_count", Value(static_cast<int>(i_stats.m_sharedFiles)));
}

} // namespace

void Server::HandleRoomChat(MemStream& i_stream)
{
    ServerMessageReader l_reader(i_stream);
    const QString l_room = l_reader.Text();
    const QString l_name = l_reader.Text();
    const QString l_line = l_reader.Text();
    const ItemPtr l_user = ExistingUser(l_name);
    if (l_user.IsNull() || !l_user.IsConnected("is_ignored"))
        emit RoomChat(l_room, l_name, l_line);
}

void Server::HandleJoinedRoom(MemStream& i_stream)
{
    ServerMessageReader l_reader(i_stream);
    const QString l_roomName = l_reader.Text();
    const std::list<QString> l_users = l_reader.TextList();
    l_reader.I32List();
    std::vector<UserStats> l_stats;
    qint32 l_count = 0;
    if (l_reader.Count(l_count))
    {
        // A negative count can never be met: records are taken until the body runs out.
        for (qint32 l_index = 0; l_count < 0 || l_index < l_count; ++l_index)
        {
            const UserStats l_record = l_reader.Stats();
            if (l_reader.Failed())
                break;
            l_stats.push_back(l_record);
        }
    }
    l_reader.I32List();
    const std::list<QString> l_countries = l_reader.TextList();
    const std::vector<QString> l_countryAt(l_countries.begin(), l_countries.end());

    const ItemPtr l_room = Room(l_roomName);
    // The short form ends after the countries; then the owner and operators stay as they were.
    const QString l_owner = l_reader.Text();
    if (!l_reader.Failed())
    {
        const std::set<QString> l_operators = l_reader.TextSet();
        l_room.NewItem("room_owner").Connect(User(l_owner));
        ReplaceNodeUsers(l_room.NewItem("room_operators"), l_operators);
    }
    SetFlag(l_room, "in_room");
    l_room.Disconnect("user");
    for (const QString& l_name : l_users)
        l_room.Connect(User(l_name));
    // Lists of unequal length: a user beyond the end of a shorter list gets nothing from it.
    size_t l_position = 0;
    for (const QString& l_name : l_users)
    {
        const ItemPtr l_user = User(l_name);
        if (l_position < l_stats.size())
            SetUserFigures(l_user, l_stats[l_position]);
        if (l_position < l_countryAt.size())
            SetValue(l_user, "country_code", Value(l_countryAt[l_position]));
        ++l_position;
    }
}

void Server::HandleLeftRoom(MemStream& i_stream)
{
    ServerMessageReader l_reader(i_stream);
    const ItemPtr l_room = Room(l_reader.Text());
    if (!l_room.IsConnected("in_room"))
        return;
    ClearFlag(l_room, "in_room");
    l_room.Disconnect("user");
}

void Server::HandleUserJoinedRoom(MemStream& i_stream)
{
    ServerMessageReader l_reader(i_stream);
    const QString l_roomName = l_reader.Text();
    const QString l_name = l_reader.Text();
    l_reader.I32();
    const UserStats l_stats = l_reader.Stats();
    l_reader.I32();
    const QString l_country = l_reader.Text();
    const ItemPtr l_user = User(l_name);
    Room(l_roomName).Connect(l_user);
    SetUserFigures(l_user, l_stats);
    SetValue(l_user, "country_code", Value(l_country));
}

void Server::HandleUserLeftRoom(MemStream& i_stream)
{
    ServerMessageReader l_reader(i_stream);
    const QString l_roomName = l_reader.Text();
    const QString l_name = l_reader.Text();
    Room(l_roomName).Disconnect(User(l_name));
}

// The rooms one turn of the event loop applies at most: a list may name hundreds of thousands.
constexpr size_t c_roomListSlice = 8192;

void Server::HandleRoomList(MemStream& i_stream)
{
    // One request admits one list of public rooms; consumed before anything is read.
    const bool l_accepted = GetSetting("accept_room_list") == QLatin1String("yes");
    SetSetting("accept_room_list", "no");

    ServerMessageReader l_reader(i_stream);
    auto l_work = std::make_unique<RoomListWork>();
    l_work->accepted = l_accepted;
    l_work->publicNames = l_reader.TextVector();
    l_work->publicCounts = l_reader.I32Vector();
    l_work->owned = l_reader.TextVector();
    l_work->ownedCounts = l_reader.I32Vector();
    l_work->member = l_reader.TextVector();
    l_work->memberCounts = l_reader.I32Vector();
    for (QString& l_name : l_reader.TextVector())
        l_work->operated.insert(std::move(l_name));
    if (ApplyRoomListSlice(*l_work))
        return;
    mp_roomList = std::move(l_work);
    QTimer::singleShot(0, this, &Server::ContinueRoomList);
}

void Server::ContinueRoomList()
{
    if (!mp_roomList)
        return;
    if (!ApplyRoomListSlice(*mp_roomList))
    {
        QTimer::singleShot(0, this, &Server::ContinueRoomList);
        return;
    }
    mp_roomList.reset();
    // What arrived behind the list waited in the socket.
    OnSocketReadyToRead();
}

bool Server::ApplyRoomListSlice(RoomListWork& io_work)
{
    Type* lp_rooms = d.GetType("room");
    size_t l_budget = c_roomListSlice;
    const auto l_count = [](const std::vector<qint32>& i_counts, size_t i_index, int& o_count)
    {
        if (i_index >= i_counts.size())
            return false;
        o_count = static_cast<int>(i_counts[i_index]);
        return true;
    };
    while (l_budget > 0)
    {
        int l_users = 0;
        switch (io_work.step)
        {
        case 0:
            // Names and counts are walked together; a name past the end of its counts gets no count.
            for (; l_budget > 0 && io_work.next < io_work.publicNames.size(); --l_budget, ++io_work.next)
            {
                const QString& l_name = io_work.publicNames[io_work.next];
                const bool l_hasCount = l_count(io_work.publicCounts, io_work.next, l_users);
                ItemPtr l_room = lp_rooms->HasItem(Value(l_name));
                if (io_work.accepted && l_room.IsNull())
                    l_room = Room(l_name);
                if (l_room.IsNotNull() && l_hasCount)
                    SetValue(l_room, "user_count", Value(l_users));
            }
            break;
        case 1:
            for (; l_budget > 0 && io_work.next < io_work.owned.size(); --l_budget, ++io_work.next)
            {
                const QString& l_name = io_work.owned[io_work.next];
                const ItemPtr l_room = Room(l_name);
                if (l_count(io_work.ownedCounts, io_work.next, l_users))
                    SetValue(l_room, "user_count", Value(l_users));
                SetFlag(l_room, "is_owner");
                SetFlag(l_room, "is_private");
                SetFlag(l_room, "is_member");
                io_work.ownedNames.insert(l_name);
            }
            break;
        case 2:
            for (const ItemPtr& l_room : Holders("is_owner", "room"))
                if (!io_work.ownedNames.contains(l_room.AsString()))
                    ClearFlag(l_room, "is_owner");
            l_budget = l_budget > c_roomListSlice / 2 ? l_budget - c_roomListSlice / 2 : 0;
            io_work.next = 1;
            break;
        case 3:
            for (; l_budget > 0 && io_work.next < io_work.member.size(); --l_budget, ++io_work.next)
            {
                const QString& l_name = io_work.member[io_work.next];
                const ItemPtr l_room = Room(l_name);
                if (l_count(io_work.memberCounts, io_work.next, l_users))
                    SetValue(l_room, "user_count", Value(l_users));
                if (io_work.operated.contains(l_name))
                    SetFlag(l_room, "is_operator");
                SetFlag(l_room, "is_private");
                SetFlag(l_room, "is_member");
                io_work.memberNames.insert(l_name);
            }
            break;
        case 4:
            // An owned room is a member room as well; the two lists are looked up apart, not copied into one.
            for (const ItemPtr& l_room : Holders("is_member", "room"))
            {
                const QString l_name = l_room.AsString();
                if (!io_work.memberNames.contains(l_name) && !io_work.ownedNames.contains(l_name))
                    ClearFlag(l_room, "is_member");
            }
            return true;
        }
        const size_t l_length = io_work.step == 0   ? io_work.publicNames.size()
                                : io_work.step == 1 ? io_work.owned.size()
                                : io_work.step == 3 ? io_work.member.size()
                                                    : 1;
        if (io_work.next >= l_length)
        {
            ++io_work.step;
            io_work.next = 0;
        }
    }
    return false;
}

void Server::HandleRoomNodeUsers(int i_code, MemStream& i_stream)
{
    ServerMessageReader l_reader(i_stream);
    const QString l_roomName = l_reader.Text();
    const std::set<QString> l_names = l_reader.TextSet();
    ReplaceNodeUsers(Room(l_roomName).NewItem(i_code == 133 ? "room_members" : "room_operators"), l_names);
}

void Server::HandleRoomNodeUser(int i_code, MemStream& i_stream)
{
    ServerMessageReader l_reader(i_stream);
    const QString l_roomName = l_reader.Text();
    const QString l_name = l_reader.Text();
    const bool l_members = i_code == 134 || i_code == 135;
    const ItemPtr l_node = Room(l_roomName).NewItem(l_members ? "room_members" : "room_operators");
    const ItemPtr l_user = User(l_name);
    if (i_code == 134 || i_code == 143)
        l_node.Connect(l_user);
    else
        l_node.Disconnect(l_user);
}

void Server::HandleMembershipGranted(MemStream& i_stream)
{
    ServerMessageReader l_reader(i_stream);
    const QString l_roomName = l_reader.Text();
    const ItemPtr l_room = Room(l_roomName);
    SetFlag(l_room, "is_private");
    SetFlag(l_room, "is_member");
    EnterRoom(l_roomName, false);
}

void Server::HandleMembershipRevoked(MemStream& i_stream)
{
    ServerMessageReader l_reader(i_stream);
    const ItemPtr l_room = Room(l_reader.Text());
    ClearFlag(l_room, "is_member");
    ClearFlag(l_room, "is_operator");
    ClearFlag(l_room, "is_owner");
}

void Server::HandlePrivateRoomAddEnabled(MemStream& i_stream)
{
    ServerMessageReader l_reader(i_stream);
    const bool l_enabled = l_reader.Bool();
    SetSetting("accept_private_room_add", l_enabled ? "yes" : "no");
    emit PrivateRoomAddEnabled(l_enabled);
}

void Server::HandleOwnOperator(int i_code, MemStream& i_stream)
{
    ServerMessageReader l_reader(i_stream);
    SetFlag(Room(l_reader.Text()), "is_operator", i_code == 145);
}
