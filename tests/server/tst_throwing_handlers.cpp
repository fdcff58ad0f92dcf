// What a receiver or a store handler throws while the session works on a message, a join or a room list costs
// that piece of work alone: the session reads on, what waited for the join or the list is handled, and the
// next message, join or list is handled as any other. Each throwing handler is followed by normal work that
// must then happen.
#include "FunctionHandler.h"
#include "ServerFixture.h"
#include "TestMain.h"
#include "ThrownKinds.h"
#include "server/ServerStore.h"
#include "store/MemStream.h"
#include "store/Settings.h"
#include "store/StoreBasics.h"
#include "store/TurnScheduler.h"
#include "store/Type.h"

#include <QtTest>

#include <functional>
#include <stdexcept>

using namespace ServerStore;

namespace
{

// Store handlers that a test installs; they go with it.
class Handlers : public DataHandler
{
public:
    template <class T> EventHandlerBase<T>* Make(std::function<void(T)> i_function)
    {
        return AddHandler(new FunctionHandler<T>(std::move(i_function)));
    }
};

QList<ServerMessages::RoomUser> Users(const QString& i_prefix, int i_count)
{
    QList<ServerMessages::RoomUser> l_users;
    for (int l_n = 0; l_n < i_count; ++l_n)
    {
        ServerMessages::RoomUser l_user;
        l_user.name = i_prefix + QString::number(l_n);
        l_user.country = QStringLiteral("NL");
        l_users << l_user;
    }
    return l_users;
}

int UsersIn(const QString& i_room)
{
    return int(Room(i_room).CountItems(d.GetType("user")));
}

void Hand(Session& io_session, int i_code, const QByteArray& i_frame)
{
    MemStream l_stream;
    l_stream.WriteBuffer(i_frame.constData() + 8, static_cast<unsigned long>(i_frame.size() - 8));
    io_session.Client().HandleMessage(i_code, l_stream);
}

QByteArray Line(quint32 i_id, const QString& i_text)
{
    return ServerMessages::PrivateChat(i_id, 1700000000, QStringLiteral("friend"), i_text);
}

} // namespace

class TestThrowingHandlers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { DeclareServerSchemaOnce(); }
    void init() { ResetServerStore(); }

    // A receiver of a private line throws. The lines behind it in the same read are handled, and so is a
    // line the server sends later on its own, after the reader has gone idle.
    void readerGoesOnAfterAThrowingReceiver_data() { AddThrownKinds(); }
    void readerGoesOnAfterAThrowingReceiver()
    {
        QFETCH(QString, thrown);
        Session l_session;
        QVERIFY(l_session.LoginAndFlush());
        QStringList l_received;
        QObject::connect(&l_session.Client(), &Server::PrivateChat, &l_session.Client(),
                         [&](QString, QString i_text, time_t, bool)
                         {
                             if (i_text == QLatin1String("bad"))
                                 Throw(thrown);
                             l_received << i_text;
                         });

        QVERIFY(l_session.Scripted().SendMany({Line(1, "bad"), Line(2, "behind it"), Line(3, "and this")}));
        QVERIFY(ScriptedServer::SpinUntil([&] { return l_received.size() >= 2; }, 5000));
        QCOMPARE(l_received, (QStringList{"behind it", "and this"}));

        // The bad line alone in its read, then the next one after a pause.
        QVERIFY(l_session.Scripted().SendMany({Line(4, "bad")}));
        QVERIFY(l_session.Scripted().Flush());
        QVERIFY(ScriptedServer::SpinUntil([] { return TurnScheduler::Instance().ActiveCount() == 0; }, 5000));
        QVERIFY(l_session.Scripted().SendMany({Line(5, "later")}));
        QVERIFY(ScriptedServer::SpinUntil([&] { return l_received.size() >= 3; }, 5000));
        QCOMPARE(l_received.last(), QStringLiteral("later"));
        QVERIFY(l_session.Client().IsConnected());
    }

    // A store handler throws while a large join is applied over turns, or while the next join finishes it
    // at once. The join ends where it failed and says so; the room's line that waited for it is handled, and
    // a later join is applied whole.
    void joinEndsCleanlyWhenAHandlerThrows_data()
    {
        QTest::addColumn<bool>("finishedByNextJoin");
        QTest::newRow("in its own turns") << false;
        QTest::newRow("finished by the next join") << true;
    }
    void joinEndsCleanlyWhenAHandlerThrows()
    {
        QFETCH(bool, finishedByNextJoin);
        Session l_session;
        QVERIFY(l_session.LoginAndFlush());
        Handlers l_handlers;
        int l_connected = 0;
        // Past the users any one unit connects, so the throw comes from the join's own work.
        d.AddConnectionEventHandler(d.GetType("room"), d.GetType("user"),
                                    l_handlers.Make<ConnectionInfo&>(
                                        [&](ConnectionInfo&)
                                        {
                                            if (++l_connected == 300)
                                                throw std::runtime_error("handler failed");
                                        }));
        QStringList l_applied;
        QObject::connect(&l_session.Client(), &Server::JoinApplied, &l_session.Client(),
                         [&](QString i_room) { l_applied << i_room; });
        QStringList l_lines;
        QObject::connect(&l_session.Client(), &Server::RoomChat, &l_session.Client(),
                         [&](QString i_room, QString, QString i_line) { l_lines << i_room + ": " + i_line; });

        const QString l_crowd = QStringLiteral("crowd");
        const QString l_next = QStringLiteral("next");
        if (finishedByNextJoin)
        {
            Hand(l_session, ServerCode::JoinedRoom, ServerMessages::JoinedRoom(l_crowd, Users("member ", 3000)));
            QVERIFY(l_session.Client().JoinPending());
            Hand(l_session, ServerCode::JoinedRoom, ServerMessages::JoinedRoom(l_next, Users("guest ", 40)));
            QVERIFY(l_applied.contains(l_crowd));
        }
        else
        {
            QVERIFY(l_session.Scripted().SendMany(
                {ServerMessages::JoinedRoom(l_crowd, Users("member ", 3000)),
                 ServerMessages::RoomChat(l_crowd, QStringLiteral("member 1"), QStringLiteral("hello all"))}));
            QVERIFY(ScriptedServer::SpinUntil([&] { return !l_lines.isEmpty(); }, 10000));
            QCOMPARE(l_lines, QStringList{"crowd: hello all"});
            QCOMPARE(l_applied, QStringList{l_crowd});
            QVERIFY(l_session.Deliver(ServerMessages::JoinedRoom(l_next, Users("guest ", 40))));
        }
        QVERIFY(l_connected >= 300);
        QVERIFY(UsersIn(l_crowd) < 3000);
        QVERIFY(ScriptedServer::SpinUntil([&] { return !l_session.Client().JoinPending(); }, 10000));
        QCOMPARE(UsersIn(l_next), 40);
        QVERIFY(Room(l_next).IsConnected("in_room"));
        QVERIFY(l_session.Client().IsConnected());
    }

    // A store handler throws while a room list is applied. The list ends where it failed; a join that
    // waited behind it is applied, and the next list the server sends is applied whole.
    void roomListEndsCleanlyWhenAHandlerThrows_data() { AddThrownKinds(); }
    void roomListEndsCleanlyWhenAHandlerThrows()
    {
        QFETCH(QString, thrown);
        Session l_session;
        QVERIFY(l_session.LoginAndFlush());
        Handlers l_handlers;
        bool l_armed = true;
        d.GetType("room")->itemAdded.insert(l_handlers.Make<ItemPtr>(
            [&](ItemPtr i_room)
            {
                if (l_armed && i_room.AsString() == QLatin1String("public 3"))
                {
                    l_armed = false;
                    Throw(thrown);
                }
            }));
        QStringList l_public;
        for (int l_n = 0; l_n < 20; ++l_n)
            l_public << QStringLiteral("public %1").arg(l_n);
        const QList<qint32> l_counts(20, 5);

        SetSetting("accept_room_list", "yes");
        QVERIFY(l_session.Scripted().SendMany(
            {ServerMessages::RoomList(l_public, l_counts),
             ServerMessages::JoinedRoom(QStringLiteral("behind"), Users("guest ", 10))}));
        QVERIFY(ScriptedServer::SpinUntil([] { return Room(QStringLiteral("behind")).IsConnected("in_room"); }, 10000));
        QVERIFY(!l_armed);
        QCOMPARE(UsersIn(QStringLiteral("behind")), 10);
        QVERIFY(!l_session.Client().RoomListPending());

        SetSetting("accept_room_list", "yes");
        QStringList l_again = l_public;
        l_again << QStringLiteral("public new");
        QVERIFY(l_session.Deliver(ServerMessages::RoomList(l_again, QList<qint32>(21, 9))));
        QVERIFY(ScriptedServer::SpinUntil([&] { return !l_session.Client().RoomListPending(); }, 10000));
        for (const QString& l_name : l_again)
            QVERIFY2(d.GetType("room")->HasItem(Value(l_name)).IsNotNull(), qPrintable(l_name));
        QVERIFY(l_session.Client().IsConnected());
    }
};

QUORVANE_TEST_MAIN(TestThrowingHandlers)
#include "tst_throwing_handlers.moc"
