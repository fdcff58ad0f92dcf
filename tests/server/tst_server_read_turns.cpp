// A burst from the server that is already whole in the socket when the session reads: it reaches the
// handlers over several turns of the event loop, never more than one turn's worth at a time, each message in
// the order it came and acknowledged, and the rest is read on without the server sending anything more.
#include "ServerFixture.h"
#include "TestMain.h"
#include "server/ServerStore.h"
#include "store/Limits.h"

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
    // a message about rooms behind it waits for the list (and what follows waits for that message), so the
    // store ends as if every message had been handled whole in the order it came.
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
                             // Behind the revocation: the list must have been applied, then the revocation.
                             if (i_chat == QLatin1String("after"))
                             {
                                 QVERIFY(!l_session.Client().RoomListPending());
                                 QVERIFY(!ServerStore::Room(l_revoked).IsConnected("is_member"));
                             }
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
        qApp->removeEventFilter(&l_counter);

        QCOMPARE(l_lines, QStringList({"before", "after"}));
        QVERIFY(l_listTurn >= 0);
        QVERIFY(l_listPendingAtFirstLine);
        // The line's frame came whole right behind the list's: a few turns to read it, whatever the rooms.
        QVERIFY2(l_firstLineTurn - l_listTurn <= 16, qPrintable(QString::number(l_firstLineTurn - l_listTurn)));
        QVERIFY(!ServerStore::Room(l_revoked).IsConnected("is_member"));
        QVERIFY(ServerStore::Room(l_member.first()).IsConnected("is_member"));
        QCOMPARE(int(d.GetType("room")->ItemCount()), 2 * l_each);
    }
};

QUORVANE_TEST_MAIN(TestServerReadTurns)
#include "tst_server_read_turns.moc"
