// The loopback build's report of a received peer message: short messages in full, so tests can compare
// bytes, and long ones as their first bytes and their length, so a peer's huge message costs the program no
// more to report than to handle.
#include "LoopbackInstance.h"
#include "LoopbackServer.h"
#include "MessageBuilder.h"
#include "ScriptedPeer.h"
#include "TestMain.h"

#include <QtTest>

class TestLoopbackReports : public QObject
{
    Q_OBJECT

private slots:
    void receivedMessageIsReportedWithinBounds_data()
    {
        QTest::addColumn<int>("textBytes");
        QTest::addColumn<bool>("whole");
        // Code and length field take 8 bytes of the message.
        QTest::newRow("short") << 5 << true;
        QTest::newRow("exactly the reported bytes") << 248 << true;
        QTest::newRow("one byte more") << 249 << false;
        QTest::newRow("a megabyte") << 1024 * 1024 << false;
    }

    void receivedMessageIsReportedWithinBounds()
    {
        QFETCH(int, textBytes);
        QFETCH(bool, whole);
        LoopbackServer l_network;
        QVERIFY(l_network.Listen());
        LoopbackInstance l_bob(QStringLiteral("bob"));
        QVERIFY(l_bob.Start(l_network.Port()));
        QVERIFY(l_network.WaitForPorts(QStringLiteral("bob"), LoopbackInstance::c_waitMs));

        ScriptedPeer l_peer;
        l_peer.SetIncoming(ScriptedPeer::Incoming::PeerFrames);
        QVERIFY(l_peer.ConnectTo(l_network.ListeningPort(QStringLiteral("bob"))));
        QVERIFY(l_peer.SendDirectInit("alice", "P"));
        // Code 40, then a text field: bytes no message handler has to understand for this test.
        const QByteArray l_text(textBytes, 'h');
        QVERIFY(l_peer.SendMessage(40, MessageBuilder().Str(QString::fromLatin1(l_text))));
        const QByteArray l_message =
            QByteArray::fromHex("28000000") + MessageBuilder().Str(QString::fromLatin1(l_text)).Body();
        QCOMPARE(l_message.size(), textBytes + 8);

        const QString l_expected =
            whole ? QStringLiteral("peer-message alice ") + QString::fromLatin1(l_message.toHex())
                  : QStringLiteral("peer-message alice %1... %2 bytes")
                        .arg(QString::fromLatin1(l_message.left(256).toHex()))
                        .arg(l_message.size());
        QVERIFY2(l_bob.WaitForReport(l_expected), qPrintable(l_bob.Reports().join('\n').left(2000)));
        QVERIFY(l_bob.Stop());
    }
};

QUORVANE_TEST_MAIN(TestLoopbackReports)
#include "tst_loopback_reports.moc"
