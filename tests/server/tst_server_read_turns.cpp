// A burst from the server that is already whole in the socket when the session reads: it reaches the
// handlers over several turns of the event loop, never more than one turn's worth at a time, each message in
// the order it came and acknowledged, and the rest is read on without the server sending anything more.
#include "OneUnitATurn.h"
#include "ServerFixture.h"
#include "TestMain.h"
#include "server/ServerStore.h"
#include "store/Limits.h"
#include "store/Type.h"

#include <QEvent>
#include <QTcpSocket>
#include <QtTest>

namespace
{

// Counts the events that can start a turn of the session's reader (its socket's notification, its timer,
// a queued call). Handlers run inside the reader and deliver none of these, so a change of the count
// between two messages means the event loop ran between them.
class TurnCounter : public QObject
{
public:
    bool eventFilter(QObject*, QEvent* ip_event) override
    {
        const QEvent::Type l_type = ip_event->type();
        if (l_type == QEvent::SockAct || l_type == QEvent::Timer || l_type == QEvent::MetaCall)
            ++m_turns;
        return false;
    }

    qint64 m_turns = 0;
};

} // namespace

class TestServerReadTurns : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { DeclareServerSchemaOnce(); }
    void init() { ResetServerStore(); }

    void burstIsReadOverSeveralTurns_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("length");
        QTest::newRow("one more than a turn") << Limits::serverMessagesPerStep + 1 << 5;
        QTest::newRow("several turns") << 4 * Limits::serverMessagesPerStep + 17 << 40;
        QTest::newRow("many senders") << 2000 << 5;
    }
    void burstIsReadOverSeveralTurns()
    {
        QFETCH(int, lines);
        QFETCH(int, length);
        Session l_session;
        QVERIFY(l_session.LoginAndFlush());
        l_session.Scripted().ClearFrames();

        TurnCounter l_counter;
        qApp->installEventFilter(&l_counter);
        QStringList l_received;
        QList<qint64> l_turns;
        QObject::connect(&l_session.Client(), &Server::PrivateChat, &l_counter,
                         [&](QString i_user, QString i_chat, time_t, bool)
                         {
                             l_received << i_user + QLatin1Char(':') + i_chat;
                             l_turns << l_counter.m_turns;
                         });

        QList<QByteArray> l_frames;
        QStringList l_expected;
        const QString l_padding(length, QLatin1Char('x'));
        for (int l_i = 0; l_i < lines; ++l_i)
        {
            const QString l_user = QStringLiteral("sender %1").arg(l_i);
            const QString l_text = QStringLiteral("line %1 ").arg(l_i) + l_padding;
            l_frames << ServerMessages::PrivateChat(quint32(1000 + l_i), 1700000000, l_user, l_text);
            l_expected << l_user + QLatin1Char(':') + l_text;
        }
        // Every byte is handed to the system before the session can read any: the first read finds the
        // whole burst waiting.
        QVERIFY(l_session.Scripted().SendMany(l_frames));
        QVERIFY(l_session.Scripted().Flush());
        QVERIFY(ScriptedServer::SpinUntil([&] { return l_received.size() >= lines; }, 60000));
        qApp->removeEventFilter(&l_counter);

        QCOMPARE(l_received, l_expected);
        int l_longest = 0;
        int l_run = 0;
        for (int l_i = 0; l_i < l_turns.size(); ++l_i)
        {
            l_run = l_i > 0 && l_turns[l_i] == l_turns[l_i - 1] ? l_run + 1 : 1;
            l_longest = std::max(l_longest, l_run);
        }
        QVERIFY2(l_longest <= Limits::serverMessagesPerStep, qPrintable(QString::number(l_longest)));
        QVERIFY(l_turns.last() > l_turns.first());

        // Each line was acknowledged once, in the order the lines came.
        QVERIFY(l_session.Scripted().WaitForFrameCount(ServerCode::PrivateChatAck, lines, 60000));
        const QList<WireFrame> l_acks = l_session.Scripted().Frames(ServerCode::PrivateChatAck);
        QCOMPARE(l_acks.size(), lines);
        for (int l_i = 0; l_i < lines; ++l_i)
            QCOMPARE(l_acks[l_i].body, MessageBuilder().U32(quint32(1000 + l_i)).Body());
    }

    // The session's socket takes at most its read-ahead from the system at a time. A burst whose frames end
    // just past where the read-ahead does leaves a piece of a frame's length in the socket once the whole
    // frames are handled, with the rest of the burst still in the system: it is read to its end all the
    // same. The read-ahead is made a few frames and two bytes long here, so that a fill of it ends so.
    void burstPastTheReadAheadIsReadToItsEnd()
    {
        Session l_session;
        QVERIFY(l_session.LoginAndFlush());
        int l_received = 0;
        QObject::connect(&l_session.Client(), &Server::PrivateChat, &l_session.Client(),
                         [&](QString, QString, time_t, bool) { ++l_received; });
        constexpr int c_frame = 256;
        QTcpSocket* lp_socket = l_session.Client().findChild<QTcpSocket*>();
        QVERIFY(lp_socket);
        QVERIFY(lp_socket->bytesAvailable() == 0);
        lp_socket->setReadBufferSize(4 * c_frame + 2);
        const auto l_frame = [](int i_line, int i_padding)
        {
            return ServerMessages::PrivateChat(quint32(1000 + i_line), 1700000000,
                                               QStringLiteral("sender %1").arg(i_line, 6, 10, QLatin1Char('0')),
                                               QString(i_padding, QLatin1Char('x')));
        };
        const int l_padding = c_frame - int(l_frame(0, 0).size());
        QVERIFY(l_padding > 0);
        QCOMPARE(int(l_frame(0, l_padding).size()), c_frame);
        constexpr int c_lines = 1000;
        QList<QByteArray> l_frames;
        for (int l_i = 0; l_i < c_lines; ++l_i)
            l_frames << l_frame(l_i, l_padding);
        QVERIFY(l_session.Scripted().SendMany(l_frames));
        QVERIFY(l_session.Scripted().Flush());
        QVERIFY2(ScriptedServer::SpinUntil([&] { return l_received >= c_lines; }, 30000),
                 qPrintable(QStringLiteral("%1 of %2 lines read").arg(l_received).arg(c_lines)));
        QCOMPARE(l_received, c_lines);
    }

    // A room list as long as the server sends is applied over many turns by a task of its own: a private
    // line behind it is read and handled within a few turns while the rooms are still being applied, and
    // a message about rooms behind it waits for the list, so the store ends as if every message had been
    // handled whole in the order it came. A private line behind that waiting message is not held by it.
    void privateLineIsNotHeldBehindALongRoomList()
    {
        Session l_session;
        QVERIFY(l_session.LoginAndFlush());
        SetSetting("accept_room_list", "yes");

        const int l_each = int(Limits::streamReadLength);
        QStringList l_public;
        QStringList l_member;
        QList<qint32> l_counts;
        for (int l_n = 0; l_n < l_each; ++l_n)
        {
            l_public << QStringLiteral("public %1").arg(l_n);
            l_member << QStringLiteral("member %1").arg(l_n);
            l_counts << 1 + l_n % 50;
        }
        const QString l_revoked = l_member.last();

        TurnCounter l_counter;
        qApp->installEventFilter(&l_counter);
        qint64 l_listTurn = -1;
        qint64 l_firstLineTurn = -1;
        bool l_listPendingAtFirstLine = false;
        bool l_listPendingAtLastLine = false;
        QStringList l_lines;
        QObject::connect(&l_session.Client(), &Server::PrivateChat, &l_counter,
                         [&](QString, QString i_chat, time_t, bool)
                         {
                             if (l_lines.isEmpty())
                             {
                                 l_firstLineTurn = l_counter.m_turns;
                                 l_listPendingAtFirstLine = l_session.Client().RoomListPending();
                             }
                             l_lines << i_chat;
                             if (i_chat == QLatin1String("after"))
                                 l_listPendingAtLastLine = l_session.Client().RoomListPending();
                         });
        QVERIFY(l_session.Scripted().SendMany(
            {ServerMessages::RoomList(l_public, l_counts, {}, {}, l_member, l_counts),
             ServerMessages::PrivateChat(1, 1700000000, QStringLiteral("friend"), QStringLiteral("before")),
             ServerMessages::PrivateRoomMembershipRevoked(l_revoked),
             ServerMessages::PrivateChat(2, 1700000000, QStringLiteral("friend"), QStringLiteral("after"))}));
        QVERIFY(l_session.Scripted().Flush());
        QVERIFY(ScriptedServer::SpinUntil(
            [&]
            {
                if (l_listTurn < 0 && l_session.Client().RoomListPending())
                    l_listTurn = l_counter.m_turns;
                return !l_lines.isEmpty();
            },
            60000));
        QVERIFY(ScriptedServer::SpinUntil([&] { return l_lines.size() == 2; }, 120000));
        QVERIFY(ScriptedServer::SpinUntil([&] { return !l_session.Client().RoomListPending(); }, 120000));
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        qApp->removeEventFilter(&l_counter);

        QCOMPARE(l_lines, QStringList({"before", "after"}));
        QVERIFY(l_listTurn >= 0);
        QVERIFY(l_listPendingAtFirstLine);
        QVERIFY(l_listPendingAtLastLine);
        // The line's frame came whole right behind the list's: a few turns to read it, whatever the rooms.
        QVERIFY2(l_firstLineTurn - l_listTurn <= 16, qPrintable(QString::number(l_firstLineTurn - l_listTurn)));
        QVERIFY(!ServerStore::Room(l_revoked).IsConnected("is_member"));
        QVERIFY(ServerStore::Room(l_member.first()).IsConnected("is_member"));
        QCOMPARE(int(d.GetType("room")->ItemCount()), 2 * l_each);
    }
    // Room lists handed in back to back each wait for the one before, and what concerns rooms waits with
    // them in the order it came; the private lines between and behind them are read while the first list
    // is still being applied, and the store ends as if every message had been handled in order.
    void privateLinesAreReadBehindListsThatWait()
    {
        Session l_session;
        QVERIFY(l_session.LoginAndFlush());
        const int l_rooms = 2000;
        const auto l_list = [&](const QString& i_prefix, const QStringList& i_member)
        {
            QStringList l_public;
            QList<qint32> l_counts;
            for (int l_n = 0; l_n < l_rooms; ++l_n)
            {
                l_public << i_prefix + QString::number(l_n);
                l_counts << 1 + l_n % 50;
            }
            QList<qint32> l_memberCounts;
            for (int l_n = 0; l_n < i_member.size(); ++l_n)
                l_memberCounts << 3;
            return ServerMessages::RoomList(l_public, l_counts, {}, {}, i_member, l_memberCounts);
        };
        const QString l_kept = QStringLiteral("kept");
        const QString l_granted = QStringLiteral("granted");
        QStringList l_lines;
        QList<int> l_roomsAtLine;
        QObject::connect(&l_session.Client(), &Server::PrivateChat, &l_session.Client(),
                         [&](QString, QString i_chat, time_t, bool)
                         {
                             l_lines << i_chat;
                             l_roomsAtLine << int(d.GetType("room")->ItemCount());
                         });
        {
            OneUnitATurn l_slow;
            SetSetting("accept_room_list", "yes");
            QVERIFY(l_session.Scripted().SendMany(
                {l_list(QStringLiteral("a "), {l_kept}), l_list(QStringLiteral("b "), {l_kept}),
                 ServerMessages::PrivateRoomMembershipGranted(l_granted),
                 ServerMessages::PrivateChat(1, 1700000000, QStringLiteral("friend"), QStringLiteral("one")),
                 l_list(QStringLiteral("c "), {}),
                 ServerMessages::PrivateChat(2, 1700000000, QStringLiteral("friend"), QStringLiteral("two"))}));
            QVERIFY(l_session.Scripted().Flush());
            QVERIFY(ScriptedServer::SpinUntil([&] { return l_lines.size() == 2; }, 120000));
            QVERIFY(l_session.Client().RoomListPending());
            QVERIFY(l_session.Client().HeldBytes() > 0);
        }
        QVERIFY(ScriptedServer::SpinUntil(
            [&] { return !l_session.Client().RoomListPending() && l_session.Client().HeldBytes() == 0; }, 120000));
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());

        QCOMPARE(l_lines, QStringList({"one", "two"}));
        // Both lines came while the first list's rooms were still arriving.
        for (int l_at : std::as_const(l_roomsAtLine))
            QVERIFY2(l_at < l_rooms, qPrintable(QString::number(l_at)));
        // The grant came after the second list and before the third, which names no member room.
        QVERIFY(!ServerStore::Room(l_granted).IsConnected("is_member"));
        // A member room of the first two lists: the third, which names none, was applied last.
        QVERIFY(!ServerStore::Room(l_kept).IsConnected("is_member"));
    }

    // Behind a large join, a watched user's country from the server waits for it (the join would overwrite
    // it with its older one), and the room's lines wait with it; what they hold is bounded, and past the bound
    // the rest waits in the connection, private lines included, until the join is whole. Below the bound,
    // a private line behind them is read at once.
    void whatWaitsForAJoinIsBounded_data()
    {
        QTest::addColumn<int>("bound");
        QTest::addColumn<bool>("lineDuringJoin");
        QTest::newRow("below the bound") << 256 * 1024 << true;
        QTest::newRow("past the bound") << 8 * 1024 << false;
    }
    void whatWaitsForAJoinIsBounded()
    {
        QFETCH(int, bound);
        QFETCH(bool, lineDuringJoin);
        Session l_session;
        QVERIFY(l_session.LoginAndFlush());
        l_session.Client().SetHeldBytesBound(size_t(bound));
        const QString l_room = QStringLiteral("crowd");
        const int l_users = 5000;
        QList<ServerMessages::RoomUser> l_listed;
        for (int l_n = 0; l_n < l_users; ++l_n)
        {
            ServerMessages::RoomUser l_user;
            l_user.name = QStringLiteral("member %1").arg(l_n);
            l_user.country = QStringLiteral("FR");
            l_listed << l_user;
        }
        const QString l_last = l_listed.last().name;

        const int l_roomLines = 30;
        const QString l_padding(1000, QLatin1Char('x'));
        QList<QByteArray> l_frames{ServerMessages::JoinedRoom(l_room, l_listed),
                                   ServerMessages::WatchedUser(l_last, 2, {}, QStringLiteral("BE"))};
        for (int l_n = 0; l_n < l_roomLines; ++l_n)
            l_frames << ServerMessages::RoomChat(l_room, l_last, QString::number(l_n) + l_padding);
        l_frames << ServerMessages::PrivateChat(1, 1700000000, QStringLiteral("friend"), QStringLiteral("late"));

        QStringList l_roomLinesSeen;
        bool l_joinPendingAtLine = false;
        bool l_lineSeen = false;
        QObject::connect(&l_session.Client(), &Server::RoomChat, &l_session.Client(),
                         [&](QString, QString, QString i_line) { l_roomLinesSeen << i_line.left(2); });
        QObject::connect(&l_session.Client(), &Server::PrivateChat, &l_session.Client(),
                         [&](QString, QString, time_t, bool)
                         {
                             l_lineSeen = true;
                             l_joinPendingAtLine = l_session.Client().JoinPending();
                         });
        size_t l_mostHeld = 0;
        {
            OneUnitATurn l_slow;
            QVERIFY(l_session.Scripted().SendMany(l_frames));
            QVERIFY(l_session.Scripted().Flush());
            QVERIFY(ScriptedServer::SpinUntil(
                [&]
                {
                    l_mostHeld = std::max(l_mostHeld, l_session.Client().HeldBytes());
                    return l_lineSeen && !l_session.Client().JoinPending() &&
                           l_session.Client().HeldBytes() == 0;
                },
                120000));
        }
        QCOMPARE(l_joinPendingAtLine, lineDuringJoin);
        // At most the bound and the one frame that reached it.
        QVERIFY2(l_mostHeld > 0 && l_mostHeld < size_t(bound) + 2 * 1024, qPrintable(QString::number(l_mostHeld)));
        QStringList l_expected;
        for (int l_n = 0; l_n < l_roomLines; ++l_n)
            l_expected << (QString::number(l_n) + l_padding).left(2);
        QCOMPARE(l_roomLinesSeen, l_expected);
        QCOMPARE(ServerStore::ExistingUser(l_last)["country_code"].AsString(), QStringLiteral("BE"));
    }
};

QUORVANE_TEST_MAIN(TestServerReadTurns)
#include "tst_server_read_turns.moc"
