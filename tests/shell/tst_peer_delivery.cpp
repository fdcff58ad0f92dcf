// Two real instances of the program on the loopback network: one sends a peer message to the other by user
// name only, and it arrives whichever of the two roads is the only one open.
#include "LoopbackInstance.h"
#include "LoopbackServer.h"
#include "TestMain.h"

#include <QtTest>

class TestPeerDelivery : public QObject
{
    Q_OBJECT

private slots:
    void messageReachesTheUserByName_data()
    {
        QTest::addColumn<bool>("direct");
        QTest::newRow("direct road") << true;
        QTest::newRow("brokered road") << false;
    }

    void messageReachesTheUserByName()
    {
        QFETCH(bool, direct);
        LoopbackServer l_network;
        QVERIFY(l_network.Listen());
        // Closing the other road: bob cannot answer alice's relayed request when her port is given wrong, and
        // alice cannot reach bob directly when his is.
        l_network.SetWrongPort(direct ? QStringLiteral("alice") : QStringLiteral("bob"), FreePort());
        LoopbackInstance l_alice(QStringLiteral("alice"));
        LoopbackInstance l_bob(QStringLiteral("bob"));
        QVERIFY(l_alice.Start(l_network.Port()));
        QVERIFY(l_bob.Start(l_network.Port()));
        QVERIFY(l_network.WaitForPorts(QStringLiteral("alice"), LoopbackInstance::c_waitMs));
        QVERIFY(l_network.WaitForPorts(QStringLiteral("bob"), LoopbackInstance::c_waitMs));

        // Code 40, then a text field: bytes no message handler has to understand for this test.
        const QString l_hex = QStringLiteral("28000000") + QStringLiteral("05000000") +
                              QString::fromLatin1(QByteArray("hello").toHex());
        l_alice.Command(QStringLiteral("peer-message bob ") + l_hex);
        QVERIFY(l_bob.WaitForReport(QStringLiteral("peer-message alice ") + l_hex));
        if (direct)
            // The brokered road was tried and failed, so the message came the direct way.
            QVERIFY(l_network.WaitForFrameCount(QStringLiteral("bob"), 1001, 1, LoopbackInstance::c_waitMs));
        else
            QCOMPARE(l_network.FrameCount(QStringLiteral("bob"), 1001), 0);
        QCOMPARE(l_network.FrameCount(QStringLiteral("alice"), 18), 1);
        QVERIFY(!l_alice.Reports().join('\n').contains(QStringLiteral("unknown")));

        QVERIFY(l_alice.Stop());
        QVERIFY(l_bob.Stop());
    }
};

QUORVANE_TEST_MAIN(TestPeerDelivery)
#include "tst_peer_delivery.moc"
