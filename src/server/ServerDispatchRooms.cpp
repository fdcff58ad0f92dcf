// Handlers of what the central server says about chat rooms: chat lines, joins and leaves with the users
// present, the room list, and private rooms with their owners, operators and members. They only keep the
// room items right; the room list and room tabs follow the store.
#include "server/Server.h"

#include "server/RoomListLeftovers.h"
#include "server/ServerMessageReader.h"
#include "server/ServerStore.h"
#include "store/GeneralFunctions.h"
#include "store/LeftoverQueue.h"
#include "store/MemoryTrim.h"
#include "store/Limits.h"
#include "store/Settings.h"
#include "store/Type.h"
#include "store/TypeHandles.h"

#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <limits>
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

// The users a join connects (or takes out of the room) between two looks at the turn's deadline: each one
// fires the handlers of whoever shows the room, so a room of tens of thousands is many units.
constexpr size_t c_joinUnit = 64;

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
    auto l_work = std::make_unique<JoinWork>();
    l_work->room = l_reader.Text();
    const std::list<QString> l_users = l_reader.TextList();
    l_work->users.assign(l_users.begin(), l_users.end());
    l_reader.I32List();
    qint32 l_count = 0;
    if (l_reader.Count(l_count))
    {
        // A negative count can never be met: records are taken until the body runs out.
        for (qint32 l_index = 0; l_count < 0 || l_index < l_count; ++l_index)
        {
            const UserStats l_record = l_reader.Stats();
            if (l_reader.Failed())
                break;
            l_work->stats.push_back(l_record);
        }
    }
    l_reader.I32List();
    const std::list<QString> l_countries = l_reader.TextList();
    l_work->countries.assign(l_countries.begin(), l_countries.end());

    // A join handed in while an earlier one is still being applied (nothing the reader does: it waits for
    // the join) follows that one whole.
    FinishJoin();
    const ItemPtr l_room = Room(l_work->room);
    // The short form ends after the countries; then the owner and operators stay as they were.
    const QString l_owner = l_reader.Text();
    if (!l_reader.Failed())
    {
        const std::set<QString> l_operators = l_reader.TextSet();
        l_room.NewItem("room_owner").Connect(User(l_owner));
        ReplaceNodeUsers(l_room.NewItem("room_operators"), l_operators);
    }
    SetFlag(l_room, "in_room");
    // A join that fits one unit is applied as it comes, as any message is. A larger one goes in units
    // from the next turn, the users of an earlier visit first, and the reader holds back what follows it.
    if (l_work->users.size() + l_room.CountItems(TypesOnFirstUse().user) <= c_joinUnit)
    {
        while (JoinSlice(*l_work, c_joinUnit))
        {
        }
        return;
    }
    mp_join = std::move(l_work);
    m_joinTask = TurnScheduler::Instance().Start([this](const QDeadlineTimer& i_deadline)
                                                 { return ContinueJoin(i_deadline); });
    emit JoinApplying(mp_join->room);
}

namespace
{

// The types a join sets on each of its users, handed out once rather than looked up by name user by user.
struct JoinTypes
{
    Type* averageSpeed = nullptr;
    Type* sharedFiles = nullptr;
    Type* country = nullptr;
};

const TypeHandle<JoinTypes> c_joinTypeNames[] = {
    {&JoinTypes::averageSpeed, "average_download_speed"},
    {&JoinTypes::sharedFiles, "shared_files_count"},
    {&JoinTypes::country, "country_code"},
};

} // namespace

bool Server::JoinSlice(JoinWork& io_work, size_t i_users)
{
    // By name each slice: no handle is kept between turns.
    const ItemPtr l_room = Room(io_work.room);
    Type* lp_userType = TypesOnFirstUse().user;
    size_t l_budget = i_users;
    if (!io_work.emptied)
    {
        // Each user taken out leaves the room, so every slice takes the lowest ones left.
        std::vector<ItemPtr> l_leaving;
        io_work.emptied = l_room.GetItemsAfter(lp_userType, ItemPtr(), l_budget, l_leaving);
        for (const ItemPtr& l_user : l_leaving)
            l_room.Disconnect(l_user);
        l_budget -= std::min(l_budget, l_leaving.size());
    }
    if (!io_work.emptied)
        return true;
    const JoinTypes& l_types = HandlesOnFirstUse(c_joinTypeNames);
    // Lists of unequal length: a user beyond the end of a shorter list gets nothing from it.
    for (; l_budget > 0 && io_work.next < io_work.users.size(); --l_budget, ++io_work.next)
    {
        const size_t l_position = io_work.next;
        const ItemPtr l_user = Named(lp_userType, io_work.users[l_position]);
        l_room.Connect(l_user);
        if (l_position < io_work.stats.size())
        {
            const UserStats& l_stats = io_work.stats[l_position];
            SetValue(l_user, l_types.averageSpeed, Value(static_cast<int>(l_stats.m_averageSpeed)));
            SetValue(l_user, l_types.sharedFiles, Value(static_cast<int>(l_stats.m_sharedFiles)));
        }
        if (l_position < io_work.countries.size())
            SetValue(l_user, l_types.country, Value(io_work.countries[l_position]));
    }
    return io_work.next < io_work.users.size();
}

bool Server::ContinueJoin(const QDeadlineTimer& i_deadline)
{
    if (!mp_join)
        return false;
    try
    {
        while (JoinSlice(*mp_join, c_joinUnit))
        {
            if (i_deadline.hasExpired())
                return true;
        }
    }
    catch (...)
    {
        // The join ends where it failed, as if it were whole: the room keeps the users it got, and what waits
        // for the join is read on rather than held for ever. The turns log what was thrown.
        EndJoin();
        throw;
    }
    const QString l_room = mp_join->room;
    mp_join.reset();
    emit JoinApplied(l_room);
    // What waited for the join (and what came behind it) is read on in a turn of its own.
    OnSocketReadyToRead();
    return false;
}

void Server::FinishJoin()
{
    if (!mp_join)
        return;
    try
    {
        while (JoinSlice(*mp_join, c_joinUnit))
        {
        }
    }
    catch (...)
    {
        // The message that asked for the join to be finished is still handled.
        Log(QStringLiteral("server"), 1,
            QStringLiteral("Applying the join of a room failed (%1); the rest of it was dropped")
                .arg(TurnScheduler::DescribeThrown()));
        EndJoin();
        return;
    }
    EndJoin();
}

void Server::EndJoin()
{
    const QString l_room = mp_join->room;
    mp_join.reset();
    m_joinTask.Cancel();
    emit JoinApplied(l_room);
    // The socket raises no new notification for what waited behind the join.
    if (!m_heldFrames.empty() || (m_socket && m_socket->bytesAvailable() > 0))
        OnSocketReadyToRead();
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
// turn's deadline: a list may name hundreds of thousands of rooms, and a room the user owns fires the
// handlers of three marks and of whoever shows it, work that grows with the list.
constexpr size_t c_roomListUnit = 64;
// Reading a field's element costs a fraction of applying a room, which fires the store's handlers.
constexpr size_t c_readsPerRoom = 8;
// The rooms that lose a role or leave the store in one turn at most: each one is work for whoever shows the
// rooms (a row that moves or goes), done in that turn or the next ones, so they come at a steady pace.
constexpr size_t c_roomChangesPerTurn = 16384;

namespace
{

// Rooms a walk looks at per unit of a slice's budget: looking costs a fraction of changing one.
constexpr size_t c_roomsLookedPerUnit = 16;

// The types a list sets on each of its rooms, handed out once rather than looked up by name room by room.
struct RoomListTypes
{
    Type* room = nullptr;
    Type* userCount = nullptr;
    Type* isOwner = nullptr;
    Type* isOperator = nullptr;
    Type* isMember = nullptr;
    Type* isPrivate = nullptr;
};

const TypeHandle<RoomListTypes> c_roomListTypeNames[] = {
    {&RoomListTypes::room, "room"},
    {&RoomListTypes::userCount, "user_count"},
    {&RoomListTypes::isOwner, "is_owner"},
    {&RoomListTypes::isOperator, "is_operator"},
    {&RoomListTypes::isMember, "is_member"},
    {&RoomListTypes::isPrivate, "is_private"},
};

const RoomListTypes& RoomTypes()
{
    return HandlesOnFirstUse(c_roomListTypeNames);
}

// The types beside which a room may go, and nothing else keeps it: what a list says of a room, and what
// components keep only to show it.
std::vector<Type*>& RoomFollowers()
{
    static std::vector<Type*> s_types;
    return s_types;
}

} // namespace

namespace
{

// The names an applied list read and the sets made of them. A set's entries share their text with the
// names, so each name's memory goes with the last of its copies.
struct Leftovers : LeftoverHolder
{
    LeftoverContainers<QSet<QString>> sets;
    LeftoverContainers<std::vector<QString>> names;

    size_t Count() const override { return sets.Count() + names.Count(); }
    bool FreeSome(size_t i_units) override
    {
        names.FreeSome(i_units - sets.FreeSome(i_units));
        // The freed texts are small blocks, which the allocator would otherwise merge all at once at some
        // later request, in whichever turn makes it.
        MergeFreedBlocks();
        // The names' pages go back to the system once the last of them is freed.
        if (Count() == 0)
            RequestMemoryTrim();
        return Count() > 0;
    }
};

Leftovers& RoomListNames()
{
    // Never destroyed, like the queue that frees it.
    static Leftovers* sp_leftovers = new Leftovers;
    return *sp_leftovers;
}

// Hands the names and sets over to be freed over later turns, unless a step's worth or fewer.
void LetGoOverTurns(std::vector<std::vector<QString>*> i_names, std::vector<QSet<QString>*> i_sets)
{
    size_t l_count = 0;
    for (const std::vector<QString>* lp_names : i_names)
        l_count += lp_names->size();
    for (const QSet<QString>* lp_set : i_sets)
        l_count += size_t(lp_set->size());
    if (l_count <= Limits::momentFreeUnitsPerStep)
    {
        for (std::vector<QString>* lp_names : i_names)
            *lp_names = std::vector<QString>();
        for (QSet<QString>* lp_set : i_sets)
            *lp_set = QSet<QString>();
        RoomListNames().NoteFreedAtOnce(l_count);
        return;
    }
    Leftovers& l_leftovers = RoomListNames();
    // The sets first: freeing them only lets go of copies while the names hold the texts.
    for (QSet<QString>* lp_set : i_sets)
        l_leftovers.sets.Take(*lp_set);
    for (std::vector<QString>* lp_names : i_names)
        l_leftovers.names.Take(*lp_names);
    LeftoverQueue::Instance().Add(l_leftovers);
}

} // namespace

size_t RoomListLeftovers::NamesWaiting()
{
    return RoomListNames().Count();
}

size_t RoomListLeftovers::MostNamesFreedInOneStep()
{
    return RoomListNames().MostFreedInOneStep();
}

void RoomListLeftovers::ResetMostNamesFreed()
{
    RoomListNames().ResetMostFreed();
}

void Server::FollowRoomsFrom(Type* ip_type)
{
    std::vector<Type*>& l_types = RoomFollowers();
    if (std::find(l_types.begin(), l_types.end(), ip_type) == l_types.end())
        l_types.push_back(ip_type);
}

bool Server::RoomMayGo(const Item* ip_room)
{
    const std::vector<Type*>& l_followers = RoomFollowers();
    Type* lp_count = RoomTypes().userCount;
    Type* lp_private = RoomTypes().isPrivate;
    for (const auto& l_group : ip_room->Connections())
    {
        Type* lp_type = l_group.PartnerType();
        if (lp_type != lp_count && lp_type != lp_private &&
            std::find(l_followers.begin(), l_followers.end(), lp_type) == l_followers.end())
            return false;
    }
    return true;
}

void Server::HandleRoomList(MemStream& i_stream)
{
    // One request admits one list of public rooms; consumed before anything is read.
    const bool l_accepted = GetSetting("accept_room_list") == QLatin1String("yes");
    SetSetting("accept_room_list", "no");

    auto l_work = std::make_unique<RoomListWork>(i_stream);
    l_work->accepted = l_accepted;
    // A list handed in while the previous one is still being applied (nothing the reader does: it waits
    // for the list) follows that one whole, as it would have from the socket, in the same task's units.
    if (mp_roomList)
    {
        m_roomListsWaiting.push_back(std::move(l_work));
        return;
    }
    // Not even a first slice here: the handler runs inside the reader's turn, and a slice read in it would be
    // spent outside the budget every task shares. The list's task reads and applies it from the next turn.
    mp_roomList = std::move(l_work);
    m_roomListTask = TurnScheduler::Instance().Start([this](const QDeadlineTimer& i_deadline)
                                                     { return ContinueRoomList(i_deadline); });
}

bool Server::NextRoomList()
{
    if (mp_roomList)
    {
        // The list is applied: its names, as many as its rooms, go over later turns.
        RoomListWork& l_done = *mp_roomList;
        LetGoOverTurns({&l_done.publicNames, &l_done.owned, &l_done.member, &l_done.operatedRead},
                       {&l_done.publicNamed, &l_done.ownedNames, &l_done.memberNames, &l_done.operated});
    }
    if (m_roomListsWaiting.empty())
    {
        mp_roomList.reset();
        return false;
    }
    const size_t l_changesLeft = mp_roomList ? mp_roomList->changesLeft : c_roomChangesPerTurn;
    mp_roomList = std::move(m_roomListsWaiting.front());
    m_roomListsWaiting.pop_front();
    mp_roomList->changesLeft = l_changesLeft;
    return true;
}

void Server::FinishRoomList()
{
    if (!mp_roomList)
        return;
    do
    {
        mp_roomList->changesLeft = std::numeric_limits<size_t>::max();
        try
        {
            while (RoomListSlice(*mp_roomList, c_roomListUnit))
            {
            }
        }
        catch (...)
        {
            LogFailedRoomList();
        }
    } while (NextRoomList());
    m_roomListTask.Cancel();
    // The socket raises no new notification for what waited behind the list.
    if (!m_heldFrames.empty() || (m_socket && m_socket->bytesAvailable() > 0))
        OnSocketReadyToRead();
}

void Server::LogFailedRoomList()
{
    Log(QStringLiteral("server"), 1,
        QStringLiteral("Applying a room list failed (%1); the rest of it was dropped")
            .arg(TurnScheduler::DescribeThrown()));
}

bool Server::ContinueRoomList(const QDeadlineTimer& i_deadline)
{
    if (!mp_roomList)
        return false;
    mp_roomList->changesLeft = c_roomChangesPerTurn;
    do
    {
        bool l_more = false;
        try
        {
            l_more = RoomListSlice(*mp_roomList, c_roomListUnit);
        }
        catch (...)
        {
            // The list ends where it failed, as if it were whole: the next list, and what waits for the list,
            // go on as they would have.
            LogFailedRoomList();
        }
        if (!l_more && !NextRoomList())
        {
            // The list's names and lookups were as large as the list; the allocator gives their pages back,
            // once the names that go over later turns are freed too.
            if (RoomListLeftovers::NamesWaiting() == 0)
                RequestMemoryTrim();
            // A message that waited for the list (and what came behind it) is read on in a turn of its own.
            OnSocketReadyToRead();
            return false;
        }
        if (mp_roomList->changesLeft == 0)
            return true;
    } while (!i_deadline.hasExpired());
    return true;
}

void Server::DropRoomList()
{
    m_roomListTask.Cancel();
    // Nothing of an ended session runs on: what its lists left is freed now.
    RoomListNames().FreeAllNow();
    m_roomListsWaiting.clear();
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
            return true;
        const size_t l_before = io_work.cursor.done ? 0 : size_t(io_work.cursor.index);
        bool l_more = false;
        switch (io_work.step)
        {
        case 0:
            l_more = l_reader.TextVectorSlice(io_work.publicNames, io_work.cursor, io_budget);
            break;
        case 1:
            l_more = l_reader.I32VectorSlice(io_work.publicCounts, io_work.cursor, io_budget);
            break;
        case 2:
            l_more = l_reader.TextVectorSlice(io_work.owned, io_work.cursor, io_budget);
            break;
        case 3:
            l_more = l_reader.I32VectorSlice(io_work.ownedCounts, io_work.cursor, io_budget);
            break;
        case 4:
            l_more = l_reader.TextVectorSlice(io_work.member, io_work.cursor, io_budget);
            break;
        case 5:
            l_more = l_reader.I32VectorSlice(io_work.memberCounts, io_work.cursor, io_budget);
            break;
        case 6:
            io_work.operatedRead.clear();
            l_more = l_reader.TextVectorSlice(io_work.operatedRead, io_work.cursor, io_budget);
            for (QString& l_name : io_work.operatedRead)
                io_work.operated.insert(std::move(l_name));
            break;
        }
        // The count alone costs one unit, so that a run of empty fields still ends.
        const size_t l_spent = std::max<size_t>(1, size_t(io_work.cursor.index) - l_before);
        io_budget = io_budget > l_spent ? io_budget - l_spent : 0;
        if (l_more)
            return true;
        ++io_work.step;
        io_work.cursor = SequenceCursor();
        if (io_work.step == 7)
        {
            // Made as large as the lists at once: a set of a hundred thousand names would otherwise rehash
            // them all within the one unit that crosses its size.
            io_work.publicNamed.reserve(qsizetype(io_work.publicNames.size()));
            io_work.ownedNames.reserve(qsizetype(io_work.owned.size()));
            io_work.memberNames.reserve(qsizetype(io_work.member.size()));
        }
    }
    // Every field is read: the message's bytes are no longer needed while the rooms are applied.
    io_work.operatedRead = std::vector<QString>();
    io_work.message = MemStream();
    return false;
}

bool Server::RoomListSlice(RoomListWork& io_work, size_t i_rooms)
{
    size_t l_reads = i_rooms * c_readsPerRoom;
    if (ReadRoomListSlice(io_work, l_reads))
        return true;
    size_t l_budget = l_reads / c_readsPerRoom;
    const RoomListTypes& l_types = RoomTypes();
    Type* lp_rooms = l_types.room;
    const auto l_count = [](const std::vector<qint32>& i_counts, size_t i_index, int& o_count)
    {
        if (i_index >= i_counts.size())
            return false;
        o_count = static_cast<int>(i_counts[i_index]);
        return true;
    };
    // A walk over the rooms from where the step's walk stopped: the rooms `i_change` picks are changed
    // after each stretch of the walk (a change must not add or remove rooms under the walk). True once
    // every room was looked at.
    const auto l_walk = [&io_work, &l_budget, lp_rooms](const auto& i_picks, const auto& i_change)
    {
        bool l_done = false;
        while (!l_done && l_budget > 0)
        {
            if (io_work.changesLeft == 0)
            {
                l_budget = 0;
                break;
            }
            const size_t l_picks = std::min(l_budget, io_work.changesLeft);
            size_t l_looks = l_budget * c_roomsLookedPerUnit;
            io_work.changing.clear();
            l_done = lp_rooms->WalkItemsFrom(io_work.walk,
                                             [&](Item* ip_room, bool i_listed)
                                             {
                                                 if (i_listed && i_picks(ip_room))
                                                     io_work.changing.emplace_back(ip_room);
                                                 --l_looks;
                                                 return l_looks > 0 && io_work.changing.size() < l_picks;
                                             });
            const size_t l_spent =
                io_work.changing.size() + (l_budget * c_roomsLookedPerUnit - l_looks) / c_roomsLookedPerUnit;
            l_budget = l_budget > l_spent ? l_budget - l_spent : 0;
            io_work.changesLeft -= io_work.changing.size();
            for (const ItemPtr& l_room : io_work.changing)
                i_change(l_room);
            io_work.changing.clear();
        }
        return l_done;
    };
    // The rooms holding the mark, unless listed: they lose it.
    const auto l_clear = [&l_walk](Type* lp_flag, const QSet<QString>& i_listed, const QSet<QString>* ip_alsoListed)
    {
        return l_walk(
            [&](Item* ip_room)
            {
                const ItemPtr l_room(ip_room);
                if (!l_room.IsConnected(lp_flag))
                    return false;
                const QString l_name = l_room.AsString();
                return !i_listed.contains(l_name) && !(ip_alsoListed && ip_alsoListed->contains(l_name));
            },
            [lp_flag](const ItemPtr& i_room) { ClearFlag(i_room, lp_flag); });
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
                    l_room = lp_rooms->GetItem(Value(l_name));
                if (l_room.IsNotNull() && l_hasCount)
                    SetValue(l_room, l_types.userCount, Value(l_users));
                if (l_room.IsNotNull())
                    io_work.publicNamed.insert(l_name);
            }
            l_length = io_work.publicNames.size();
            break;
        case 8:
            for (; l_budget > 0 && io_work.next < io_work.owned.size(); --l_budget, ++io_work.next)
            {
                const QString& l_name = io_work.owned[io_work.next];
                const ItemPtr l_room = lp_rooms->GetItem(Value(l_name));
                if (l_count(io_work.ownedCounts, io_work.next, l_users))
                    SetValue(l_room, l_types.userCount, Value(l_users));
                SetFlag(l_room, l_types.isOwner);
                SetFlag(l_room, l_types.isPrivate);
                SetFlag(l_room, l_types.isMember);
                io_work.ownedNames.insert(l_name);
            }
            l_length = io_work.owned.size();
            break;
        case 9:
            l_length = l_clear(l_types.isOwner, io_work.ownedNames, nullptr) ? 0 : 1;
            break;
        case 10:
            for (; l_budget > 0 && io_work.next < io_work.member.size(); --l_budget, ++io_work.next)
            {
                const QString& l_name = io_work.member[io_work.next];
                const ItemPtr l_room = lp_rooms->GetItem(Value(l_name));
                if (l_count(io_work.memberCounts, io_work.next, l_users))
                    SetValue(l_room, l_types.userCount, Value(l_users));
                if (io_work.operated.contains(l_name))
                    SetFlag(l_room, l_types.isOperator);
                SetFlag(l_room, l_types.isPrivate);
                SetFlag(l_room, l_types.isMember);
                io_work.memberNames.insert(l_name);
            }
            l_length = io_work.member.size();
            break;
        case 11:
            // An owned room is a member room as well; the two lists are looked up apart, not copied into one.
            l_length = l_clear(l_types.isMember, io_work.memberNames, &io_work.ownedNames) ? 0 : 1;
            break;
        case 12:
            // Rooms that only earlier lists named, past the few kept, go with what showed them; none that
            // the user is in, has a role in, keeps open or has users listed.
            // Decided once, as the step begins: the rooms it lets go do not end it half-way.
            if (!io_work.letGoDecided)
            {
                io_work.letGoDecided = true;
                io_work.letGo = lp_rooms->ItemCount() > io_work.publicNamed.size() + io_work.ownedNames.size() +
                                                            io_work.memberNames.size() + Limits::roomsKeptUnlisted;
            }
            if (!io_work.letGo)
                l_length = 0;
            else
                l_length = l_walk(
                               [&io_work](Item* ip_room)
                               {
                                   if (!RoomMayGo(ip_room))
                                       return false;
                                   const QString l_name = ItemPtr(ip_room).AsString();
                                   return !io_work.publicNamed.contains(l_name) &&
                                          !io_work.ownedNames.contains(l_name) &&
                                          !io_work.memberNames.contains(l_name);
                               },
                               // Whoever follows the room learns it goes while it still holds its partners.
                               [](const ItemPtr& i_room) { i_room.Remove(); })
                               ? 0
                               : 1;
            break;
        default:
            return false;
        }
        if (io_work.next >= l_length)
        {
            ++io_work.step;
            io_work.next = 0;
            io_work.walk = ItemSlabs::Cursor();
        }
    }
    return io_work.step <= 12;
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
