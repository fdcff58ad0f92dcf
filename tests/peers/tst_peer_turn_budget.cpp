// A flood of messages from peers is handled a few hundred per turn of the event loop, from all connections
// together, so the window keeps answering; every message is still handled, in the order sent.
#include "PeerHandlingFixture.h"
#include "PeerWire.h"
#include "TestMain.h"

#include <QtTest>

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
        QVERIFY(ScriptedPeer::SpinUntil([&] { return l_handled.size() >= peers * messages; }, 30000));
        QCOMPARE(l_handled.size(), peers * messages);
        QVERIFY(ScriptedPeer::SpinUntil([&] { return l_firstTurn > 0; }, 5000));
        QVERIFY2(l_firstTurn <= PeerMessenger::c_messagesPerTurn, qPrintable(QString::number(l_firstTurn)));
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
};

QUORVANE_TEST_MAIN(PeerTurnBudgetTest)
#include "tst_peer_turn_budget.moc"
