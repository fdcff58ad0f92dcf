// Handlers of what the central server says about chat rooms: chat lines, joins and leaves with the users
// present, the room list, and private rooms with their owners, operators and members. They only keep the
// room items right; the room list and room tabs follow the store.
#include "server/Server.h"

#include "server/ServerMessageReader.h"
#include "server/ServerStore.h"
#include "store/MemoryTrim.h"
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

// The rooms a slice applies (and eight times as many field elements it reads) between two looks at the
// turn's deadline: a list may name hundreds of thousands of rooms.
constexpr size_t c_roomListUnit = 1024;
// Reading a field's element costs a fraction of applying a room, which fires the store's handlers.
constexpr size_t c_readsPerRoom = 8;

namespace
{

// Every item of the type holding a partner of the flag type, in the order the store lists them: one pass
// over the items, without building sets (a flag item may be shared by all of its holders).
std::vector<ItemPtr> HolderList(const char* ip_flagType, const char* ip_holderType)
{
    std::vector<ItemPtr> l_holders;
    Type* lp_flag = d.GetType(ip_flagType);
    d.GetType(ip_holderType)->ForEachItem(
        [&l_holders, lp_flag](Item* ip_holder)
        {
            const ItemPtr l_holder(ip_holder);
            if (l_holder.IsConnected(lp_flag))
                l_holders.push_back(l_holder);
        });
    return l_holders;
}

} // namespace

void Server::HandleRoomList(MemStream& i_stream)
{
    // A list handed in while the previous one is still being applied (nothing the reader does: it waits
    // for the list) follows that one whole, as it would have from the socket.
    if (mp_roomList)
    {
        while (!RoomListSlice(*mp_roomList))
        {
        }
        mp_roomList.reset();
        m_roomListTask.Cancel();
    }
    // One request admits one list of public rooms; consumed before anything is read.
    const bool l_accepted = GetSetting("accept_room_list") == QLatin1String("yes");
    SetSetting("accept_room_list", "no");

    auto l_work = std::make_unique<RoomListWork>(i_stream);
    l_work->accepted = l_accepted;
    if (RoomListSlice(*l_work))
        return;
    mp_roomList = std::move(l_work);
    m_roomListTask = TurnScheduler::Instance().Start([this](const QDeadlineTimer& i_deadline)
                                                     { return ContinueRoomList(i_deadline); });
}

bool Server::ContinueRoomList(const QDeadlineTimer& i_deadline)
{
    if (!mp_roomList)
        return false;
    do
    {
        if (RoomListSlice(*mp_roomList, c_roomListUnit))
        {
            mp_roomList.reset();
            // The list's names and lookups were as large as the list; the allocator gives their pages back.
            RequestMemoryTrim();
            // What arrived behind the list waited in the socket; its handlers run in a turn of their own.
            mp_readOnTimer->start();
            return false;
        }
    } while (!i_deadline.hasExpired());
    return true;
}

void Server::DropRoomList()
{
    m_roomListTask.Cancel();
    if (!mp_roomList)
        return;
    mp_roomList.reset();
    RequestMemoryTrim();
}

bool Server::ReadRoomListSlice(RoomListWork& io_work, size_t& io_budget)
{
    ServerMessageReader& l_reader = io_work.reader;
    while (io_work.step < 7)
    {
        if (io_budget == 0)
            return false;
        const size_t l_before = io_work.cursor.done ? 0 : size_t(io_work.cursor.index);
        bool l_done = false;
        switch (io_work.step)
        {
        case 0:
            l_done = l_reader.TextVectorSlice(io_work.publicNames, io_work.cursor, io_budget);
            break;
        case 1:
            l_done = l_reader.I32VectorSlice(io_work.publicCounts, io_work.cursor, io_budget);
            break;
        case 2:
            l_done = l_reader.TextVectorSlice(io_work.owned, io_work.cursor, io_budget);
            break;
        case 3:
            l_done = l_reader.I32VectorSlice(io_work.ownedCounts, io_work.cursor, io_budget);
            break;
        case 4:
            l_done = l_reader.TextVectorSlice(io_work.member, io_work.cursor, io_budget);
            break;
        case 5:
            l_done = l_reader.I32VectorSlice(io_work.memberCounts, io_work.cursor, io_budget);
            break;
        case 6:
            io_work.operatedRead.clear();
            l_done = l_reader.TextVectorSlice(io_work.operatedRead, io_work.cursor, io_budget);
            for (QString& l_name : io_work.operatedRead)
                io_work.operated.insert(std::move(l_name));
            break;
        }
        // The count alone costs one unit, so that a run of empty fields still ends.
        const size_t l_spent = std::max<size_t>(1, size_t(io_work.cursor.index) - l_before);
        io_budget = io_budget > l_spent ? io_budget - l_spent : 0;
        if (!l_done)
            return false;
        ++io_work.step;
        io_work.cursor = SequenceCursor();
    }
    // Every field is read: the message's bytes are no longer needed while the rooms are applied.
    io_work.operatedRead = std::vector<QString>();
    io_work.message = MemStream();
    return true;
}

bool Server::RoomListSlice(RoomListWork& io_work, size_t i_rooms)
{
    size_t l_reads = i_rooms * c_readsPerRoom;
    if (!ReadRoomListSlice(io_work, l_reads))
        return false;
    size_t l_budget = l_reads / c_readsPerRoom;
    Type* lp_rooms = d.GetType("room");
    const auto l_count = [](const std::vector<qint32>& i_counts, size_t i_index, int& o_count)
    {
        if (i_index >= i_counts.size())
            return false;
        o_count = static_cast<int>(i_counts[i_index]);
        return true;
    };
    // The rooms that held a mark when its step began, unless listed: they lose it, a slice at a time.
    const auto l_clear = [&io_work, &l_budget](const char* ip_flag, const QSet<QString>& i_listed,
                                               const QSet<QString>* ip_alsoListed)
    {
        if (io_work.next == 0 && io_work.holders.empty())
        {
            io_work.holders = HolderList(ip_flag, "room");
            // A pass over every room, cheap for each.
            const size_t l_spent = std::max<size_t>(1, d.GetType("room")->ItemCount() / 16);
            l_budget = l_budget > l_spent ? l_budget - l_spent : 0;
        }
        for (; l_budget > 0 && io_work.next < io_work.holders.size(); --l_budget, ++io_work.next)
        {
            const ItemPtr& l_room = io_work.holders[io_work.next];
            const QString l_name = l_room.AsString();
            if (!i_listed.contains(l_name) && !(ip_alsoListed && ip_alsoListed->contains(l_name)) &&
                l_room.IsConnected(ip_flag))
                ClearFlag(l_room, ip_flag);
        }
    };
    while (l_budget > 0)
    {
        int l_users = 0;
        size_t l_length = 0;
        switch (io_work.step)
        {
        case 7:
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
            l_length = io_work.publicNames.size();
            break;
        case 8:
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
            l_length = io_work.owned.size();
            break;
        case 9:
            l_clear("is_owner", io_work.ownedNames, nullptr);
            l_length = io_work.holders.size();
            break;
        case 10:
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
            l_length = io_work.member.size();
            break;
        case 11:
            // An owned room is a member room as well; the two lists are looked up apart, not copied into one.
            l_clear("is_member", io_work.memberNames, &io_work.ownedNames);
            l_length = io_work.holders.size();
            break;
        default:
            return true;
        }
        if (io_work.next >= l_length)
        {
            ++io_work.step;
            io_work.next = 0;
            io_work.holders = std::vector<ItemPtr>();
        }
    }
    return io_work.step > 11;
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
