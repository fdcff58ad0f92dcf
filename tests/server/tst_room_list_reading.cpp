// The room list read and applied over several turns of the event loop: a list too long for one turn is
// neither read nor applied in the turn it arrives, what it says ends up in the store exactly as a whole
// read gives it, nothing read behind it overtakes it, and a list that breaks the stream's bounds part-way
// keeps what was read before the break and nothing after, wherever the break falls.
#include "MessageBuilder.h"
#include "OneUnitATurn.h"
#include "ServerFixture.h"
#include "TestMain.h"
#include "store/MemoryTrim.h"
#include "store/TurnScheduler.h"
#include "server/RoomListLeftovers.h"
#include "server/ServerStore.h"
#include "store/Limits.h"
#include "store/MemStream.h"
#include "store/Type.h"

#include <QCoreApplication>
#include <QtTest>

#include <algorithm>

using namespace ServerStore;

namespace
{

QString Name(int i_n)
{
    return QStringLiteral("room %1").arg(i_n);
}

QStringList Names(int i_first, int i_count)
{
    QStringList l_names;
    for (int l_n = i_first; l_n < i_first + i_count; ++l_n)
        l_names << Name(l_n);
    return l_names;
}

QList<qint32> Counts(int i_count)
{
    QList<qint32> l_counts;
    for (int l_n = 0; l_n < i_count; ++l_n)
        l_counts << 1 + l_n % 300;
    return l_counts;
}

// How many rooms hold a partner of that type.
int Holding(const char* ip_type)
{
    int l_holders = 0;
    d.GetType("room")->ForEachItem([&](Item* ip_room) { l_holders += ItemPtr(ip_room).IsConnected(ip_type); });
    return l_holders;
}

// More elements than one turn reads: the list spans several turns whatever it holds.
constexpr int c_many = 70000;

// Every room's name, sorted.
QStringList RoomNames()
{
    QStringList l_names;
    d.GetType("room")->ForEachItem([&](Item* ip_room) { l_names << ItemPtr(ip_room).AsString(); });
    l_names.sort();
    return l_names;
}

// The rooms that stay whatever lists come: one the user is in (with its users), one joined at every start,
// one the user operates; each named by the first list only.
const QStringList c_keptRooms{"joined", "auto", "operated"};

// A first list of `i_unlisted` rooms no later list names, public ones and (past what one field holds)
// member ones, with the rooms that stay among its public ones.
QByteArray FirstList(int i_unlisted, const QStringList& i_owned, const QStringList& i_member)
{
    const int l_public = std::min(i_unlisted, 100000);
    QStringList l_names = Names(0, l_public);
    l_names << c_keptRooms;
    QStringList l_member = Names(500000, i_unlisted - l_public);
    l_member << i_member;
    return ServerMessages::RoomList(l_names, Counts(l_names.size()), i_owned, Counts(i_owned.size()), l_member,
                                    Counts(l_member.size()));
}

void KeepRooms(Session& io_session)
{
    ServerMessages::RoomUser l_user;
    l_user.name = QStringLiteral("amy");
    QVERIFY(io_session.Deliver(ServerMessages::JoinedRoom("joined", {l_user})));
    Room("auto").NewItem("room_autojoin");
    QVERIFY(io_session.Deliver(ServerMessages::OwnOperatorGranted("operated")));
}

} // namespace

class TestRoomListReading : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { DeclareServerSchemaOnce(); }
    void init() { ResetServerStore(); }

    // Handed to the session directly, the list is not read in that call; it is whole after some turns,
    // and every room has the count the list gave it.
    void aLongListIsReadOverSeveralTurns()
    {
        Session l_session;
        QVERIFY(l_session.Login());
        SetSetting("accept_room_list", "yes");
        const QByteArray l_frame = ServerMessages::RoomList(Names(0, c_many), Counts(c_many), {"mine"}, {7});
        MemStream l_stream;
        l_stream.WriteBuffer(l_frame.constData() + 8, static_cast<unsigned long>(l_frame.size() - 8));
        l_session.Client().HandleMessage(ServerCode::RoomList, l_stream);
        QCOMPARE(GetSetting("accept_room_list"), QStringLiteral("no"));
        QCOMPARE(d.GetType("room")->ItemCount(), size_t(0));

        size_t l_seen = 0;
        bool l_partial = false;
        // Bounded by time, not by turns of the loop: the list is read on a timer, however fast the loop turns.
        ScriptedServer::TurnUntil(
            [&]
            {
                const size_t l_rooms = d.GetType("room")->ItemCount();
                l_partial = l_partial || (l_rooms > l_seen && l_rooms < size_t(c_many));
                l_seen = l_rooms;
                return Holding("is_owner") != 0;
            },
            120000);
        QVERIFY(l_partial);
        QCOMPARE(d.GetType("room")->ItemCount(), size_t(c_many + 1));
        const QList<qint32> l_counts = Counts(c_many);
        for (int l_n = 0; l_n < c_many; l_n += 997)
            QCOMPARE(Room(Name(l_n))["user_count"].AsString(), QString::number(l_counts[l_n]));
        QCOMPARE(Room("mine")["user_count"].AsString(), QStringLiteral("7"));
        QVERIFY(Room("mine").IsConnected("is_member"));
    }

    // However short the list, the call that hands it in reads and applies none of it: the rooms come in the
    // turns of the one scheduler, and come whole.
    void noRoomIsAppliedInsideTheCallThatHandsTheListIn_data()
    {
        QTest::addColumn<int>("rooms");
        QTest::newRow("one room") << 1;
        QTest::newRow("a few thousand rooms") << 5000;
    }
    void noRoomIsAppliedInsideTheCallThatHandsTheListIn()
    {
        QFETCH(int, rooms);
        Session l_session;
        QVERIFY(l_session.Login());
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        SetSetting("accept_room_list", "yes");
        const QByteArray l_frame = ServerMessages::RoomList(Names(0, rooms), Counts(rooms), {"mine"}, {7});
        MemStream l_stream;
        l_stream.WriteBuffer(l_frame.constData() + 8, static_cast<unsigned long>(l_frame.size() - 8));
        const int l_tasks = TurnScheduler::Instance().ActiveCount();
        l_session.Client().HandleMessage(ServerCode::RoomList, l_stream);
        QCOMPARE(d.GetType("room")->ItemCount(), size_t(0));
        QCOMPARE(TurnScheduler::Instance().ActiveCount(), l_tasks + 1);
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        QCOMPARE(d.GetType("room")->ItemCount(), size_t(rooms + 1));
        QCOMPARE(Room(Name(rooms - 1))["user_count"].AsString(), QString::number(Counts(rooms)[rooms - 1]));
        QVERIFY(Room("mine").IsConnected("is_owner"));
    }

    // Once a list is applied, its names (as many as its rooms, with the sets made of them) are freed a
    // bounded number per step of the scheduler, whatever the list's length: the window is back after the
    // list's last rooms without waiting for the whole list to be freed. A short list's go at once.
    void anAppliedListsNamesGoABoundedNumberAStep_data()
    {
        QTest::addColumn<int>("publicRooms");
        QTest::addColumn<int>("privateRooms");
        QTest::newRow("a short list") << 300 << 100;
        QTest::newRow("public rooms") << c_many << 0;
        QTest::newRow("owned and member rooms") << c_many / 2 << c_many / 2;
    }
    void anAppliedListsNamesGoABoundedNumberAStep()
    {
        QFETCH(int, publicRooms);
        QFETCH(int, privateRooms);
        Session l_session;
        QVERIFY(l_session.Login());
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        QCOMPARE(RoomListLeftovers::NamesWaiting(), size_t(0));
        RoomListLeftovers::ResetMostNamesFreed();
        const int l_trims = MemoryTrimsRun();
        SetSetting("accept_room_list", "yes");
        const QByteArray l_frame =
            ServerMessages::RoomList(Names(0, publicRooms), Counts(publicRooms), Names(c_many, privateRooms),
                                     Counts(privateRooms), Names(2 * c_many, privateRooms), Counts(privateRooms));
        MemStream l_stream;
        l_stream.WriteBuffer(l_frame.constData() + 8, static_cast<unsigned long>(l_frame.size() - 8));
        l_session.Client().HandleMessage(ServerCode::RoomList, l_stream);
        for (int l_turn = 0; l_turn < 100000 && l_session.Client().RoomListPending(); ++l_turn)
            TurnScheduler::Instance().RunOneTurn();
        QVERIFY(!l_session.Client().RoomListPending());
        QCOMPARE(int(d.GetType("room")->ItemCount()), publicRooms + 2 * privateRooms);
        const bool l_long = size_t(publicRooms + 2 * privateRooms) > Limits::momentFreeUnitsPerStep;
        // A long list's names are still there as its last rooms are applied; a short one's are gone.
        QCOMPARE(RoomListLeftovers::NamesWaiting() > 0, l_long);
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        QCOMPARE(RoomListLeftovers::NamesWaiting(), size_t(0));
        QVERIFY(RoomListLeftovers::MostNamesFreedInOneStep() > 0);
        QVERIFY2(RoomListLeftovers::MostNamesFreedInOneStep() <= Limits::momentFreeUnitsPerStep,
                 QByteArray::number(qulonglong(RoomListLeftovers::MostNamesFreedInOneStep())));
        // Their pages go back to the system once they are all freed.
        QVERIFY(MemoryTrimPending() || MemoryTrimsRun() > l_trims);
        QCOMPARE(int(d.GetType("room")->ItemCount()), publicRooms + 2 * privateRooms);
    }

    // A second list handed in while the first is still being read: the first is applied whole, then the
    // second, as they would have been one after the other from the socket; nothing of either is lost.
    void aListHandedInMidReadFollowsTheFirstWhole()
    {
        Session l_session;
        QVERIFY(l_session.Login());
        const auto l_hand = [&](const QByteArray& i_frame)
        {
            MemStream l_stream;
            l_stream.WriteBuffer(i_frame.constData() + 8, static_cast<unsigned long>(i_frame.size() - 8));
            l_session.Client().HandleMessage(ServerCode::RoomList, l_stream);
        };
        SetSetting("accept_room_list", "yes");
        l_hand(ServerMessages::RoomList(Names(0, c_many), Counts(c_many), {"first own", "both own"}, {1, 2}));
        {
            OneUnitATurn l_slow;
            QCoreApplication::processEvents();
        }
        QVERIFY(Holding("is_owner") == 0);
        // Unasked: it updates known public rooms only, and its own rooms replace the first list's.
        l_hand(ServerMessages::RoomList({Name(5), "unknown"}, {999, 1}, {"both own", "second own"}, {3, 4}));
        // The socket is read again only once the lists are whole: a message behind them marks that.
        QVERIFY(l_session.Deliver(QByteArray()));
        QCOMPARE(int(d.GetType("room")->ItemCount()), c_many + 3);
        QVERIFY(d.GetType("room")->HasItem(Value("unknown")).IsNull());
        QCOMPARE(Room(Name(5))["user_count"].AsString(), QStringLiteral("999"));
        QCOMPARE(Room(Name(c_many - 1))["user_count"].AsString(),
                 QString::number(Counts(c_many)[c_many - 1]));
        QVERIFY(!Room("first own").IsConnected("is_owner"));
        QVERIFY(Room("both own").IsConnected("is_owner"));
        QCOMPARE(Room("both own")["user_count"].AsString(), QStringLiteral("3"));
        QCOMPARE(Holding("is_owner"), 2);
        QCOMPARE(Holding("is_member"), 2);
    }

    // A second list handed in directly while the first is still being applied does not apply the rest of
    // the first inside the call that hands it in: both go on in the list's task, turn after turn, the
    // first whole before the second, with the result of the two one after the other.
    void aListHandedInMidReadGoesOnInTurns()
    {
        Session l_session;
        QVERIFY(l_session.Login());
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        const auto l_hand = [&](const QByteArray& i_frame)
        {
            MemStream l_stream;
            l_stream.WriteBuffer(i_frame.constData() + 8, static_cast<unsigned long>(i_frame.size() - 8));
            l_session.Client().HandleMessage(ServerCode::RoomList, l_stream);
        };
        SetSetting("accept_room_list", "yes");
        l_hand(ServerMessages::RoomList(Names(0, c_many), Counts(c_many), {"first own", "both own"}, {1, 2}));
        const int l_tasks = TurnScheduler::Instance().ActiveCount();
        l_hand(ServerMessages::RoomList({Name(5), "unknown"}, {999, 1}, {"both own", "second own"}, {3, 4}));
        QCOMPARE(d.GetType("room")->ItemCount(), size_t(0));
        QCOMPARE(TurnScheduler::Instance().ActiveCount(), l_tasks);
        QVERIFY(l_session.Client().RoomListPending());

        // Turn by turn: the first list's rooms come in turns of their own, and the second's own rooms only
        // once the first is whole.
        int l_turnsWithTheFirstAlone = 0;
        {
            OneUnitATurn l_slow;
            for (int l_turn = 0; l_turn < 100000 && l_session.Client().RoomListPending(); ++l_turn)
            {
                TurnScheduler::Instance().RunOneTurn();
                const size_t l_rooms = d.GetType("room")->ItemCount();
                if (d.GetType("room")->HasItem(Value("second own")).IsNotNull())
                    QCOMPARE(l_rooms, size_t(c_many + 3));
                else if (l_rooms > 0)
                    ++l_turnsWithTheFirstAlone;
            }
        }
        QVERIFY(!l_session.Client().RoomListPending());
        QVERIFY(l_turnsWithTheFirstAlone > 0);
        QCOMPARE(int(d.GetType("room")->ItemCount()), c_many + 3);
        QVERIFY(d.GetType("room")->HasItem(Value("unknown")).IsNull());
        QCOMPARE(Room(Name(5))["user_count"].AsString(), QStringLiteral("999"));
        QVERIFY(!Room("first own").IsConnected("is_owner"));
        QVERIFY(Room("both own").IsConnected("is_owner"));
        QCOMPARE(Room("both own")["user_count"].AsString(), QStringLiteral("3"));
        QVERIFY(Room("second own").IsConnected("is_owner"));
        QCOMPARE(Holding("is_owner"), 2);
    }

    // The session ends while a long list is read or applied: nothing more of it reaches the store, the
    // runner has nothing left to step, and the next session's list is applied as if none came before.
    void aSessionEndingMidListDropsTheRest_data()
    {
        QTest::addColumn<int>("turns");
        QTest::newRow("fields being read") << 0;
        QTest::newRow("rooms being applied") << 1;
        QTest::newRow("owners being cleared") << -1;
    }
    void aSessionEndingMidListDropsTheRest()
    {
        QFETCH(int, turns);
        Session l_session;
        QVERIFY(l_session.Login());
        const auto l_hand = [&](const QByteArray& i_frame)
        {
            MemStream l_stream;
            l_stream.WriteBuffer(i_frame.constData() + 8, static_cast<unsigned long>(i_frame.size() - 8));
            l_session.Client().HandleMessage(ServerCode::RoomList, l_stream);
        };
        // Owned rooms known before, so that the list has owners to clear.
        SetSetting("accept_room_list", "yes");
        l_hand(ServerMessages::RoomList({}, {}, Names(0, c_many), Counts(c_many)));
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        QCOMPARE(Holding("is_owner"), c_many);

        SetSetting("accept_room_list", "yes");
        l_hand(ServerMessages::RoomList(Names(c_many, c_many), Counts(c_many), {"kept"}, {1}));
        if (turns >= 0)
            for (int l_turn = 0; l_turn < turns; ++l_turn)
                TurnScheduler::Instance().RunOneTurn();
        else
            // Until the owners' step has begun and not ended.
            for (int l_turn = 0; l_turn < 100000 && (Holding("is_owner") == c_many + 1 || !Room("kept").IsConnected("is_owner")); ++l_turn)
                TurnScheduler::Instance().RunOneTurn();
        const size_t l_rooms = d.GetType("room")->ItemCount();
        const int l_owners = Holding("is_owner");
        if (turns < 0)
            QVERIFY(l_owners > 1 && l_owners <= c_many);
        l_session.Client().Disconnect();
        // Nothing of the session's runs on; a memory trim is the process's own task.
        QCOMPARE(TurnScheduler::Instance().ActiveCount() - (MemoryTrimRunning() ? 1 : 0), 0);
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        QCOMPARE(d.GetType("room")->ItemCount(), l_rooms);
        QCOMPARE(Holding("is_owner"), l_owners);

        QVERIFY(l_session.Reconnect());
        SetSetting("accept_room_list", "yes");
        QVERIFY(l_session.Deliver(ServerMessages::RoomList({"fresh"}, {3}, {"again"}, {2})));
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        QCOMPARE(Holding("is_owner"), 1);
        QVERIFY(Room("again").IsConnected("is_owner"));
        QCOMPARE(Room("fresh")["user_count"].AsString(), QStringLiteral("3"));
        QCOMPARE(Holding("is_member"), 1);
    }

    // A list that names none of the rooms an earlier list named: past the rooms kept besides, those that
    // nothing but their count and private mark holds go (fresh names list after list do not pile up), and
    // the rooms the user is in, joins at start or has a role in stay; below it, every room stays, as ever.
    // The rooms are walked from where each slice stopped: every room is looked at once per walk.
    void roomsNoListNamesAnyMoreGo_data()
    {
        QTest::addColumn<int>("unlisted");
        QTest::newRow("an honest server's lists") << 500;
        QTest::newRow("fresh names past the rooms kept besides") << int(Limits::roomsKeptUnlisted) + 500;
    }
    void roomsNoListNamesAnyMoreGo()
    {
        QFETCH(int, unlisted);
        Session l_session;
        QVERIFY(l_session.Login());
        SetSetting("accept_room_list", "yes");
        QVERIFY(l_session.Deliver(FirstList(unlisted, {"old own"}, {"old member"})));
        KeepRooms(l_session);
        const QStringList l_before = RoomNames();
        QCOMPARE(l_before.size(), unlisted + 5);

        const uint64_t l_looked = ItemSlabs::SlotsLooked();
        SetSetting("accept_room_list", "yes");
        QVERIFY(l_session.Deliver(ServerMessages::RoomList(Names(1000000, 10), Counts(10), {"new own"}, {1},
                                                           {"new member"}, {2})));
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        const uint64_t l_spent = ItemSlabs::SlotsLooked() - l_looked;
        QStringList l_listed = Names(1000000, 10);
        l_listed << "new own" << "new member";
        QStringList l_expected = l_listed;
        if (size_t(unlisted) + 2 > Limits::roomsKeptUnlisted)
            l_expected << c_keptRooms;
        else
            l_expected << l_before;
        l_expected.removeDuplicates();
        l_expected.sort();
        QCOMPARE(RoomNames(), l_expected);
        // Three walks (owners, members, rooms let go) over the rooms there were, none started again.
        QVERIFY2(l_spent <= 3 * uint64_t(l_before.size() + l_listed.size()) + 1024,
                 qPrintable(QString::number(l_spent)));
        QVERIFY(Room("joined").IsConnected("in_room"));
        QVERIFY(Room("joined").IsConnected(User("amy")));
        QVERIFY(Room("auto").IsConnected("room_autojoin"));
        QVERIFY(Room("operated").IsConnected("is_operator"));
        QCOMPARE(Holding("is_owner"), 1);
        QCOMPARE(Holding("is_member"), 2);
        QVERIFY(l_session.Client().IsConnected());
    }

    // Rooms being let go when a further list comes, or the session ends: the next list follows the first
    // whole, as one after the other in one go would leave the store; an ended session lets no more go.
    void lettingRoomsGoEndsOrIsFollowed_data()
    {
        QTest::addColumn<bool>("sessionEnds");
        QTest::newRow("a further list") << false;
        QTest::newRow("the session ends") << true;
    }
    void lettingRoomsGoEndsOrIsFollowed()
    {
        QFETCH(bool, sessionEnds);
        Session l_session;
        QVERIFY(l_session.Login());
        SetSetting("accept_room_list", "yes");
        QVERIFY(l_session.Deliver(FirstList(int(Limits::roomsKeptUnlisted) + 20000, {}, {})));
        KeepRooms(l_session);
        const auto l_hand = [&](const QByteArray& i_frame)
        {
            MemStream l_stream;
            l_stream.WriteBuffer(i_frame.constData() + 8, static_cast<unsigned long>(i_frame.size() - 8));
            l_session.Client().HandleMessage(ServerCode::RoomList, l_stream);
        };
        l_hand(ServerMessages::RoomList({}, {}, {"second own"}, {1}));
        // Until rooms have begun to go and not all have gone.
        const size_t l_all = d.GetType("room")->ItemCount();
        for (int l_turn = 0; l_turn < 100000 && d.GetType("room")->ItemCount() >= l_all; ++l_turn)
            TurnScheduler::Instance().RunOneTurn();
        const size_t l_midway = d.GetType("room")->ItemCount();
        QVERIFY(l_midway < l_all);
        QVERIFY(l_midway > size_t(c_keptRooms.size()) + 1);
        if (sessionEnds)
        {
            l_session.Client().Disconnect();
            // Nothing of the session's runs on; a memory trim is the process's own task.
            QCOMPARE(TurnScheduler::Instance().ActiveCount() - (MemoryTrimRunning() ? 1 : 0), 0);
            QVERIFY(TurnScheduler::Instance().RunUntilIdle());
            QCOMPARE(d.GetType("room")->ItemCount(), l_midway);
            return;
        }
        SetSetting("accept_room_list", "yes");
        l_hand(ServerMessages::RoomList({"third public"}, {5}, {"third own"}, {2}));
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        QStringList l_expected{"second own", "third public", "third own"};
        l_expected << c_keptRooms;
        l_expected.sort();
        QCOMPARE(RoomNames(), l_expected);
        QCOMPARE(Holding("is_owner"), 1);
        QVERIFY(Room("third own").IsConnected("is_owner"));
        QVERIFY(!Room("second own").IsConnected("is_member"));
        QCOMPARE(Room("third public")["user_count"].AsString(), QStringLiteral("5"));
    }

    // Lists that break the bounds part-way, sent on the wire: the session reads on only once the list is
    // whole, and keeps what was read before the break.
    void brokenListsKeepWhatCameBeforeTheBreak_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("rooms");
        QTest::addColumn<int>("counted");
        QTest::addColumn<int>("members");
        QTest::addColumn<int>("operators");

        const QStringList l_names = Names(0, c_many);
        const QList<qint32> l_counts = Counts(c_many);
        const QStringList l_members = Names(c_many, 3);
        const QList<qint32> l_memberCounts{4, 5, 6};
        const QByteArray l_tooLong(131073, 'x');

        QTest::newRow("whole") << MessageBuilder()
                                      .StrList(l_names)
                                      .I32List(l_counts)
                                      .StrList({})
                                      .I32List({})
                                      .StrList(l_members)
                                      .I32List(l_memberCounts)
                                      .StrList({Name(c_many + 1)})
                                      .Body()
                               << c_many + 3 << c_many + 3 << 3 << 1;
        QTest::newRow("first count over the bound")
            << MessageBuilder().I32(131073).Bytes(MessageBuilder().StrList(l_members).Body()).Body() << 0 << 0
            << 0 << 0;
        MessageBuilder l_longName;
        l_longName.I32(c_many);
        for (int l_n = 0; l_n < c_many - 10; ++l_n)
            l_longName.Str(l_names[l_n]);
        l_longName.Str(l_tooLong).Str("after").I32List(l_counts).StrList(l_members).I32List(l_memberCounts);
        QTest::newRow("name over the bound late in the names")
            << l_longName.Body() << c_many - 10 << 0 << 0 << 0;
        MessageBuilder l_cut;
        l_cut.StrList(l_names).I32(c_many);
        for (int l_n = 0; l_n < 50000; ++l_n)
            l_cut.I32(l_counts[l_n]);
        QTest::newRow("body ends inside the counts") << l_cut.Body() << c_many << 50000 << 0 << 0;
        MessageBuilder l_endless;
        l_endless.I32(-1);
        for (int l_n = 0; l_n < c_many; ++l_n)
            l_endless.Str(l_names[l_n]);
        QTest::newRow("negative count reads to the end") << l_endless.Body() << c_many << 0 << 0 << 0;
        QTest::newRow("operator set over the bound")
            << MessageBuilder()
                   .StrList(l_names)
                   .I32List(l_counts)
                   .StrList({})
                   .I32List({})
                   .StrList(l_members)
                   .I32List(l_memberCounts)
                   .I32(131073)
                   .Body()
            << c_many + 3 << c_many + 3 << 3 << 0;
    }
    void brokenListsKeepWhatCameBeforeTheBreak()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, rooms);
        QFETCH(int, counted);
        QFETCH(int, members);
        QFETCH(int, operators);
        Session l_session;
        QVERIFY(l_session.Login());
        SetSetting("accept_room_list", "yes");
        QVERIFY(l_session.Deliver(MessageBuilder::Frame(ServerCode::RoomList, body)));
        QCOMPARE(int(d.GetType("room")->ItemCount()), rooms);
        QCOMPARE(Holding("user_count"), counted);
        QCOMPARE(Holding("is_member"), members);
        QCOMPARE(Holding("is_private"), members);
        QCOMPARE(Holding("is_operator"), operators);
        QCOMPARE(Holding("is_owner"), 0);
        QVERIFY(l_session.Client().IsConnected());
    }
};

QUORVANE_TEST_MAIN(TestRoomListReading)
#include "tst_room_list_reading.moc"
