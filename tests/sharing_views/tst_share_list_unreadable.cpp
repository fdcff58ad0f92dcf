// A share list the browse tab waits for but cannot read, sent by another client over a real messaging
// connection: the tab stops saying it is requesting the list and says the list could not be read.
#include "MessagingPeer.h"
#include "FakeDesktop.h"
#include "FreePort.h"
#include "PeerWire.h"
#include "ScriptedPeer.h"
#include "SharingViewsFixture.h"
#include "TestMain.h"
#include "peers/PeerMessages.h"
#include "sharing_views/ShareForm.h"

#include <QTextBrowser>
#include <QtTest>

#include <memory>

class ShareListUnreadableTest : public QObject
{
    Q_OBJECT

    FakeDesktop m_desktop;

    std::unique_ptr<ScriptedPeer> Connect(const QString& i_user)
    {
        return ConnectMessagingPeer(peerMessenger->ListeningPort(), i_user);
    }

private slots:
    void initTestCase()
    {
        DeclareSharingViewsSchemaOnce();
        SetSetting("listening_port", Value(FreePort()));
        SetSetting("obfuscated_listening_port", Value(FreePort()));
        peerMessenger->DataLoaded();
        QVERIFY(peerMessenger->ListeningPort() != 0);
    }
    void cleanup() { CloseAllTabs(); }

    void unreadableListIsSaidInTheTab_data()
    {
        QTest::addColumn<QByteArray>("packed");
        QTest::addColumn<bool>("compress");
        QTest::addColumn<QString>("shown");
        const QString l_waiting = QStringLiteral("Requesting file list...");
        const QString l_unreadable = l_waiting + QStringLiteral("\nThe file list could not be read");
        // Two folders announced, the second never comes.
        const QByteArray l_cut = MessageBuilder().U32(2).Str("Music").U32(0).Body();
        QTest::newRow("body is no zlib stream") << QByteArray("not a zlib stream at all") << false
                                                << l_unreadable;
        QTest::newRow("folders cut short") << l_cut << true << l_unreadable;
        // The honest case: a sound list with no folder is shown as an empty share, never as unreadable.
        QTest::newRow("sound empty list") << MessageBuilder().U32(0).U32(0).Body() << true
                                          << l_waiting + QStringLiteral("\n") + QStringLiteral("*");
    }
    void unreadableListIsSaidInTheTab()
    {
        QFETCH(QByteArray, packed);
        QFETCH(bool, compress);
        QFETCH(QString, shown);
        const QString l_user = QStringLiteral("unr%1").arg(QTest::currentDataTag()).remove(QLatin1Char(' '));
        ShareForm* lp_tab = sharesForm->OpenShareBrowse(l_user);
        std::unique_ptr<ScriptedPeer> lp_peer = Connect(l_user);
        QVERIFY(lp_peer);
        // The tab's request.
        QVERIFY(lp_peer->WaitForMessages(1));
        QCOMPARE(lp_tab->Form()->messageBrowser->toPlainText(), QStringLiteral("Requesting file list..."));
        QVERIFY(compress ? lp_peer->SendCompressed(PM_SHARED_FILE_LIST, packed)
                         : lp_peer->SendFrame(PeerWire::Message(PM_SHARED_FILE_LIST, packed)));
        QVERIFY(ScriptedPeer::SpinUntil([&] { return lp_tab->ResultShown(); }, 10000));
        const QString l_text = lp_tab->Form()->messageBrowser->toPlainText();
        if (shown.endsWith(QLatin1Char('*')))
        {
            QVERIFY2(!l_text.contains(QStringLiteral("could not be read")), qPrintable(l_text));
            QVERIFY2(l_text.startsWith(shown.chopped(1)), qPrintable(l_text));
        }
        else
            QCOMPARE(l_text, shown);
        QVERIFY(lp_tab->Share().IsNull() || shown.endsWith(QLatin1Char('*')));
    }
};

QUORVANE_TEST_MAIN(ShareListUnreadableTest)
#include "tst_share_list_unreadable.moc"
