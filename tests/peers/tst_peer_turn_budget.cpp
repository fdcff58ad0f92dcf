// A flood of messages from peers is handled a few hundred per turn of the event loop, from all connections
// together, so the window keeps answering; every message is still handled, in the order sent. Connections
// are served in turn, so one peer's stream never holds another peer's request back until it has been read.
#include "PeerHandlingFixture.h"
#include "PeerWire.h"
#include "TestMain.h"
#include "store/Limits.h"
#include "store/TimerManager.h"
#include "store/TurnScheduler.h"

#include <QtTest>

#include <cstring>
#include <map>

class PeerTurnBudgetTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { PeerHandlingFixture::DeclareOnce(); }

    void floodIsHandledAcrossTurns_data()
    {
        QTest::addColumn<int>("peers");
        QTest::addColumn<int>("messages");
        QTest::newRow("one peer") << 1 << 4000;
        QTest::newRow("many peers") << 20 << 200;
        QTest::newRow("fewer than a turn's budget") << 2 << 100;
    }
    void floodIsHandledAcrossTurns()
    {
        QFETCH(int, peers);
        QFETCH(int, messages);
        PeerHandlingFixture l_fixture;
        std::vector<std::unique_ptr<ScriptedPeer>> l_peers;
        for (int l_index = 0; l_index < peers; ++l_index)
        {
            l_peers.push_back(l_fixture.Connect(QStringLiteral("flooder%1").arg(l_index)));
            QVERIFY(l_peers.back());
        }
        QStringList l_handled;
        // What the first turn that handles any of it handles, counted at the start of the next turn.
        int l_firstTurn = -1;
        PeerMessenger* lp_messenger = &l_fixture.Messenger();
        QObject::connect(lp_messenger, &PeerMessenger::PeerMessageReceived, lp_messenger,
                         [&](QString i_user, MemStream& i_message)
                         {
                             const QByteArray l_bytes(i_message.GetReadBuffer(),
                                                      qsizetype(i_message.GetPendingReadLength()));
                             l_handled << i_user + ' ' + QString::fromLatin1(l_bytes.toHex());
                             if (l_handled.size() == 1)
                                 QMetaObject::invokeMethod(
                                     lp_messenger, [&] { l_firstTurn = int(l_handled.size()); },
                                     Qt::QueuedConnection);
                         });
        // Each peer's whole flood is in the system before the event loop runs again, so one turn could
        // read all of it.
        for (int l_index = 0; l_index < peers; ++l_index)
        {
            QByteArray l_bytes;
            for (int l_message = 0; l_message < messages; ++l_message)
                l_bytes += PeerWire::PlainFrame(
                    PeerWire::Message(52, MessageBuilder().U32(quint32(l_message)).Body()));
            QVERIFY(l_peers[l_index]->SendRaw(l_bytes));
        }
        // Generous waits: they bound a failure, never what passing takes.
        QVERIFY(ScriptedPeer::SpinUntil([&] { return l_handled.size() >= peers * messages; }, 60000));
        QCOMPARE(l_handled.size(), peers * messages);
        QVERIFY(ScriptedPeer::SpinUntil([&] { return l_firstTurn > 0; }, 30000));
        QVERIFY2(l_firstTurn <= Limits::peerMessagesPerStep, qPrintable(QString::number(l_firstTurn)));
        // Every peer's messages in the order it sent them.
        for (int l_index = 0; l_index < peers; ++l_index)
        {
            const QStringList l_own =
                l_handled.filter(QRegularExpression(QStringLiteral("^flooder%1 ").arg(l_index)));
            QCOMPARE(l_own.size(), messages);
            for (int l_message = 0; l_message < messages; ++l_message)
                QCOMPARE(
                    l_own.at(l_message),
                    QStringLiteral("flooder%1 ").arg(l_index) +
                        QString::fromLatin1(
                            PeerWire::Message(52, MessageBuilder().U32(quint32(l_message)).Body()).toHex()));
        }
        for (const auto& lp_peer : l_peers)
            QVERIFY(lp_peer->IsConnected());
    }

    // Reading belongs to the reading task alone: a socket's notification only queues it, and one step of
    // the task handles at most its budget of messages from all the connections together, so the messages
    // of one turn never exceed it however many sockets have bytes waiting.
    void readingIsTheTasksWithinItsBudget_data()
    {
        QTest::addColumn<int>("peers");
        QTest::addColumn<int>("messages");
        QTest::newRow("many sockets, a few messages each") << 64 << 40;
        QTest::newRow("one socket, several steps' worth") << 1 << 3 * Limits::peerMessagesPerStep;
    }
    void readingIsTheTasksWithinItsBudget()
    {
        QFETCH(int, peers);
        QFETCH(int, messages);
        PeerHandlingFixture l_fixture;
        std::vector<std::unique_ptr<ScriptedPeer>> l_peers;
        for (int l_index = 0; l_index < peers; ++l_index)
        {
            l_peers.push_back(l_fixture.Connect(QStringLiteral("sender%1").arg(l_index)));
            QVERIFY(l_peers.back());
        }
        const TurnScheduler& l_scheduler = TurnScheduler::Instance();
        int l_handled = 0;
        int l_outsideTurns = 0;
        std::map<quint64, int> l_perTurn;
        PeerMessenger* lp_messenger = &l_fixture.Messenger();
        QObject::connect(lp_messenger, &PeerMessenger::PeerMessageReceived, lp_messenger,
                         [&](QString, MemStream&)
                         {
                             ++l_handled;
                             if (!l_scheduler.InTurn())
                                 ++l_outsideTurns;
                             else
                                 ++l_perTurn[l_scheduler.TurnsBegun()];
                         });
        const QByteArray l_frame = PeerWire::PlainFrame(PeerWire::Message(52, MessageBuilder().U32(7).Body()));
        for (const auto& lp_peer : l_peers)
            QVERIFY(lp_peer->SendRaw(l_frame.repeated(messages)));
        QVERIFY(ScriptedPeer::SpinUntil([&] { return l_handled >= peers * messages; }, 60000));
        QCOMPARE(l_handled, peers * messages);
        QCOMPARE(l_outsideTurns, 0);
        int l_most = 0;
        for (const auto& [l_turn, l_count] : l_perTurn)
            l_most = std::max(l_most, l_count);
        QVERIFY2(l_most <= Limits::peerMessagesPerStep, qPrintable(QString::number(l_most)));
        // Several steps were needed, so the budget, not the flood, decided what each one handled.
        QVERIFY(l_perTurn.size() >= size_t(peers * messages / Limits::peerMessagesPerStep));
    }

    // A peer that sends its last messages and closes at once: the close is seen before the reading task's
    // turn comes, and what it sent before it must still be handled, in order, before the socket goes.
    void lastMessagesBeforeACloseAreHandled_data()
    {
        QTest::addColumn<int>("messages");
        QTest::newRow("one message") << 1;
        QTest::newRow("more than a step") << 2 * Limits::peerMessagesPerStep + 5;
    }
    void lastMessagesBeforeACloseAreHandled()
    {
        QFETCH(int, messages);
        PeerHandlingFixture l_fixture;
        auto lp_peer = l_fixture.Connect(QStringLiteral("leaver"));
        QVERIFY(lp_peer);
        QList<quint32> l_values;
        PeerMessenger* lp_messenger = &l_fixture.Messenger();
        QObject::connect(lp_messenger, &PeerMessenger::PeerMessageReceived, lp_messenger,
                         [&](QString, MemStream& i_message)
                         {
                             quint32 l_value = 0;
                             std::memcpy(&l_value, i_message.GetReadBuffer() + 4, 4);
                             l_values << l_value;
                         });
        QByteArray l_bytes;
        for (int l_message = 0; l_message < messages; ++l_message)
            l_bytes += PeerWire::PlainFrame(PeerWire::Message(52, MessageBuilder().U32(quint32(l_message)).Body()));
        QVERIFY(lp_peer->SendRaw(l_bytes));
        lp_peer->Close();
        QVERIFY(ScriptedPeer::SpinUntil([&] { return l_values.size() >= messages; }, 30000));
        QCOMPARE(l_values.size(), messages);
        for (int l_message = 0; l_message < messages; ++l_message)
            QCOMPARE(l_values.at(l_message), quint32(l_message));
        // Once read, the ended connection is let go.
        const QString l_disposed = QStringLiteral("Peer Messenger: Disposing of socket");
        QVERIFY(ScriptedPeer::SpinUntil([&] { return l_fixture.log.Count(l_disposed) >= 1; }, 30000));
    }

    // One peer streams small messages that are all in the system before the client reads any; another
    // peer's request, sent after the stream began, is handled and answered while most of the stream is
    // still unread, and the stream is still handled whole, in order. Unknown codes cost one line for the
    // first and one summary for the rest of the interval.
    void otherPeerIsServedDuringAStream_data()
    {
        QTest::addColumn<quint32>("code");
        QTest::addColumn<int>("messages");
        QTest::addColumn<QString>("summary");
        QTest::newRow("2.4 MB of 8-byte unknown messages")
            << quint32(2) << 300000
            << QStringLiteral("Peer Messenger: Received 299999 more messages of unknown codes from user flooder");
        QTest::newRow("50,000 share requests") << quint32(4) << 50000 << QString();
    }
    void otherPeerIsServedDuringAStream()
    {
        QFETCH(quint32, code);
        QFETCH(int, messages);
        QFETCH(QString, summary);
        PeerHandlingFixture l_fixture;
        auto lp_flooder = l_fixture.Connect(QStringLiteral("flooder"));
        auto lp_asker = l_fixture.Connect(QStringLiteral("asker"));
        QVERIFY(lp_flooder && lp_asker);
        int l_flooded = 0;
        int l_floodedWhenAsked = -1;
        QList<quint32> l_codes;
        PeerMessenger* lp_messenger = &l_fixture.Messenger();
        // Only the test ends an interval: on a loaded machine the flood can outlast the running half-minute.
        if (timerManager)
            QObject::disconnect(timerManager, &TimerManager::everyHalfMinute, lp_messenger,
                                &PeerMessenger::EveryHalfMinute);
        QObject::connect(lp_messenger, &PeerMessenger::PeerMessageReceived, lp_messenger,
                         [&](QString i_user, MemStream& i_message)
                         {
                             if (i_user == QLatin1String("asker"))
                                 l_floodedWhenAsked = l_flooded;
                             else
                             {
                                 quint32 l_code = 0;
                                 std::memcpy(&l_code, i_message.GetReadBuffer(), 4);
                                 l_codes << l_code;
                                 ++l_flooded;
                             }
                         });
        const QByteArray l_frame = PeerWire::PlainFrame(PeerWire::Message(code));
        QCOMPARE(l_frame.size(), 8);
        QVERIFY(lp_flooder->SendRaw(l_frame.repeated(messages)));
        QVERIFY(ScriptedPeer::SpinUntil([&] { return l_flooded > 0; }, 30000));
        QVERIFY(lp_asker->SendMessage(4));
        QVERIFY(ScriptedPeer::SpinUntil([&] { return l_flooded >= messages; }, 120000));
        QVERIFY2(l_floodedWhenAsked >= 0 && l_floodedWhenAsked < messages / 2,
                 qPrintable(QStringLiteral("asked after %1 of %2").arg(l_floodedWhenAsked).arg(messages)));
        QCOMPARE(l_codes.size(), messages);
        QCOMPARE(l_codes.count(code), messages);
        QVERIFY(lp_asker->WaitForMessages(1, 30000));
        QCOMPARE(quint8(lp_asker->Messages().first().at(0)), quint8(5));
        QVERIFY(lp_flooder->IsConnected());
        if (summary.isEmpty())
            return;
        const QString l_first = QStringLiteral("Peer Messenger: Received 2 (unknown) message from user flooder");
        QCOMPARE(l_fixture.log.Count(l_first), 1);
        QCOMPARE(l_fixture.log.Count(summary), 0);
        lp_messenger->EveryHalfMinute();
        QCOMPARE(l_fixture.log.Count(summary), 1);
        // A new interval logs its first unknown message again.
        QVERIFY(lp_flooder->SendRaw(l_frame));
        QVERIFY(ScriptedPeer::SpinUntil([&] { return l_fixture.log.Count(l_first) == 2; }, 30000));
    }
};

QUORVANE_TEST_MAIN(PeerTurnBudgetTest)
#include "tst_peer_turn_budget.moc"
