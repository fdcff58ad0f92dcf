// A join of a large room: its users reach the store over several turns, a bounded number in each whatever
// the room's size, ending exactly as the join lists them with the figures it gave, and what the server says
// of the room after the join applies only once the join is whole, while other messages are not held behind it.
#include "OneUnitATurn.h"
#include "ServerFixture.h"
#include "TestMain.h"
#include "server/ServerStore.h"
#include "store/MemStream.h"
#include "store/Type.h"

#include <QtTest>

#include <algorithm>
#include <cstdlib>

using namespace ServerStore;

namespace
{

// The users one turn may connect or take out of a room at most, far below the rooms' sizes below.
constexpr int c_usersPerTurn = 256;

QList<ServerMessages::RoomUser> Users(const QString& i_prefix, int i_count)
{
    QList<ServerMessages::RoomUser> l_users;
    for (int l_n = 0; l_n < i_count; ++l_n)
    {
        ServerMessages::RoomUser l_user;
        l_user.name = i_prefix + QString::number(l_n);
        l_user.stats.speed = quint32(1000 + l_n);
        l_user.stats.files = quint32(l_n % 700);
        l_user.country = l_n % 2 ? QStringLiteral("NL") : QStringLiteral("FR");
        l_users << l_user;
    }
    return l_users;
}

int UsersIn(const QString& i_room)
{
    return int(Room(i_room).CountItems(d.GetType("user")));
}

void Hand(Session& io_session, const QByteArray& i_frame)
{
    MemStream l_stream;
    l_stream.WriteBuffer(i_frame.constData() + 8, static_cast<unsigned long>(i_frame.size() - 8));
    io_session.Client().HandleMessage(ServerCode::JoinedRoom, l_stream);
}

} // namespace

class TestRoomJoin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { DeclareServerSchemaOnce(); }
    void init() { ResetServerStore(); }

    void aLargeJoinComesInBoundedUnits_data()
    {
        QTest::addColumn<int>("users");
        QTest::addColumn<int>("before");
        QTest::addColumn<bool>("sameUsers");
        QTest::newRow("a thousand users") << 1000 << 0 << false;
        QTest::newRow("twenty thousand users") << 20000 << 0 << false;
        QTest::newRow("rejoined, others there before") << 3000 << 4000 << false;
        QTest::newRow("rejoined, the same users") << 3000 << 3000 << true;
    }
    void aLargeJoinComesInBoundedUnits()
    {
        QFETCH(int, users);
        QFETCH(int, before);
        QFETCH(bool, sameUsers);
        Session l_session;
        QVERIFY(l_session.Login());
        const QString l_room = QStringLiteral("crowd");
        if (before > 0)
            QVERIFY(l_session.Deliver(ServerMessages::JoinedRoom(l_room, Users(QStringLiteral("old "), before))));
        QCOMPARE(UsersIn(l_room), before);
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());

        const QList<ServerMessages::RoomUser> l_users = Users(sameUsers ? "old " : "new ", users);
        Hand(l_session, ServerMessages::JoinedRoom(l_room, l_users));
        // Nothing of the users in the call that hands the join in; the room is entered at once.
        QCOMPARE(UsersIn(l_room), before);
        QVERIFY(Room(l_room).IsConnected("in_room"));
        QVERIFY(l_session.Client().JoinPending());

        int l_turns = 0;
        int l_mostChanged = 0;
        int l_count = before;
        {
            OneUnitATurn l_slow;
            for (; l_turns < 100000 && l_session.Client().JoinPending(); ++l_turns)
            {
                TurnScheduler::Instance().RunOneTurn();
                const int l_now = UsersIn(l_room);
                l_mostChanged = std::max(l_mostChanged, std::abs(l_now - l_count));
                l_count = l_now;
            }
        }
        QVERIFY(!l_session.Client().JoinPending());
        QVERIFY2(l_mostChanged > 0 && l_mostChanged <= c_usersPerTurn, qPrintable(QString::number(l_mostChanged)));
        QVERIFY(l_turns >= (before + users) / c_usersPerTurn);

        QCOMPARE(UsersIn(l_room), users);
        for (const ServerMessages::RoomUser& l_expected : l_users)
        {
            const ItemPtr l_user = ExistingUser(l_expected.name);
            QVERIFY(l_user.IsConnected(Room(l_room)));
            QCOMPARE(l_user["average_download_speed"].AsInt(), int(l_expected.stats.speed));
            QCOMPARE(l_user["shared_files_count"].AsInt(), int(l_expected.stats.files));
            QCOMPARE(l_user["country_code"].AsString(), l_expected.country);
        }
    }

    // Behind a large join: a private line is not held, while the room's own messages (a user leaving and
    // one joining, a line) apply only once every listed user is in.
    void whatFollowsAJoinAboutItsRoomSeesItWhole()
    {
        Session l_session;
        QVERIFY(l_session.LoginAndFlush());
        const QString l_room = QStringLiteral("crowd");
        const int l_users = 5000;
        const QList<ServerMessages::RoomUser> l_listed = Users(QStringLiteral("member "), l_users);
        ServerMessages::RoomUser l_newcomer;
        l_newcomer.name = QStringLiteral("newcomer");
        l_newcomer.country = QStringLiteral("BE");

        int l_atPrivateLine = -1;
        int l_atRoomLine = -1;
        bool l_leaverGoneAtRoomLine = false;
        bool l_newcomerInAtRoomLine = false;
        QObject::connect(&l_session.Client(), &Server::PrivateChat, &l_session.Client(),
                         [&](QString, QString, time_t, bool) { l_atPrivateLine = UsersIn(l_room); });
        QObject::connect(&l_session.Client(), &Server::RoomChat, &l_session.Client(),
                         [&](QString, QString, QString)
                         {
                             l_atRoomLine = UsersIn(l_room);
                             l_leaverGoneAtRoomLine = !ExistingUser("member 0").IsConnected(Room(l_room));
                             l_newcomerInAtRoomLine = ExistingUser("newcomer").IsConnected(Room(l_room));
                         });
        {
            OneUnitATurn l_slow;
            QVERIFY(l_session.Scripted().SendMany(
                {ServerMessages::JoinedRoom(l_room, l_listed),
                 ServerMessages::PrivateChat(1, 1700000000, QStringLiteral("friend"), QStringLiteral("hi")),
                 ServerMessages::UserLeftRoom(l_room, QStringLiteral("member 0")),
                 ServerMessages::UserJoinedRoom(l_room, l_newcomer),
                 ServerMessages::RoomChat(l_room, QStringLiteral("member 1"), QStringLiteral("hello all"))}));
            QVERIFY(l_session.Scripted().Flush());
            QVERIFY(ScriptedServer::SpinUntil([&] { return l_atRoomLine >= 0; }, 120000));
        }
        QVERIFY2(l_atPrivateLine >= 0 && l_atPrivateLine < l_users, qPrintable(QString::number(l_atPrivateLine)));
        QCOMPARE(l_atRoomLine, l_users);
        QVERIFY(l_leaverGoneAtRoomLine);
        QVERIFY(l_newcomerInAtRoomLine);
        QCOMPARE(ExistingUser("newcomer")["country_code"].AsString(), QStringLiteral("BE"));
    }
};

QUORVANE_TEST_MAIN(TestRoomJoin)
#include "tst_room_join.moc"
