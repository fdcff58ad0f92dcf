// Two real clients through the loopback central server: this process's main window (alice) opens the browse
// tab of the loopback program (bob), which says it is requesting the list and then shows bob's folders; with
// bob stopped, a new tab reports the failed connection once both roads have ended, linking the port-check
// page with alice's listening port.
#include "MainWindowFixture.h"

#include "FileTreeFixture.h"
#include "LoopbackServer.h"
#include "TestMain.h"
#include "sharing_views/ShareForm.h"
#include "sharing_views/SharesForm.h"
#include "shell/MainWindow.h"
#include "store/Clock.h"
#include "store/TimerManager.h"
#include "ui/TabWidget.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QtTest>

#include <csignal>

namespace
{
// Generous: the other client starts under the sanitizers.
constexpr int c_waitMs = 60000;

quint16 FreePortPair()
{
    // Two consecutive free ports: the plain one and the obfuscated one above it.
    for (int l_try = 0; l_try < 50; ++l_try)
    {
        QTcpServer l_plain;
        QTcpServer l_obfuscated;
        if (l_plain.listen(QHostAddress::LocalHost, 0) && l_plain.serverPort() < 65535 &&
            l_obfuscated.listen(QHostAddress::LocalHost, l_plain.serverPort() + 1))
            return l_plain.serverPort();
    }
    return 0;
}
} // namespace

class TestBrowseBetweenClients : public QObject
{
    Q_OBJECT

    LoopbackServer m_server;
    FakeDesktop m_desktop;
    NoPortMapper m_mapper;
    FileTreeFixture m_bobFiles;
    QTemporaryDir m_bobHome{QDir::tempPath() + QStringLiteral("/quorvane-bob-XXXXXX")};
    QProcess m_bob;
    quint16 m_alicePort = 0;
    MainWindow* mp_window = nullptr;

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.Listen());
        QVERIFY(m_bobFiles.AddFile(QStringLiteral("Records/Soul/one.mp3"), "1"));
        QVERIFY(m_bobFiles.AddFile(QStringLiteral("Records/two.txt"), "22"));
        const quint16 l_bobPort = FreePortPair();
        m_alicePort = FreePortPair();
        QVERIFY(l_bobPort && m_alicePort && l_bobPort != m_alicePort);

        QVERIFY(m_bobHome.isValid());
        const QString l_bobState = m_bobHome.path() + QStringLiteral("/.Quorvane");
        QCOMPARE(StateFileTool({"write", l_bobState, "username=bob", "password=pw", "use_upnp=no",
                                "listening_port=" + QString::number(l_bobPort),
                                "public_shared_folder=" + m_bobFiles.Path(QStringLiteral("Records"))}),
                 0);
        QProcessEnvironment l_environment = QProcessEnvironment::systemEnvironment();
        l_environment.insert("HOME", m_bobHome.path());
        l_environment.insert("XDG_RUNTIME_DIR", m_bobHome.path());
        l_environment.insert("QT_QPA_PLATFORM", "offscreen");
        l_environment.insert("QUORVANE_TEST_SERVER_PORT", QString::number(m_server.Port()));
        m_bob.setProcessEnvironment(l_environment);
        m_bob.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_bob.start(QStringLiteral(QUORVANE_LOOPBACK_PROGRAM), QStringList());
        QVERIFY(m_bob.waitForStarted(c_waitMs));
        QVERIFY(m_server.WaitForPorts("bob", c_waitMs));

        QCOMPARE(StateFileTool({"write", StateFile(), "username=alice", "password=pw", "use_upnp=no",
                                "listening_port=" + QString::number(m_alicePort)}),
                 0);
        mp_window = new MainWindow();
        mp_window->SetServerEndpoint(QStringLiteral("127.0.0.1"), m_server.Port());
        mp_window->SetPortMapper(&m_mapper);
        mp_window->show();
        mp_window->Init();
        QVERIFY(m_server.WaitForPorts("alice", c_waitMs));
    }

    void cleanupTestCase()
    {
        delete mp_window;
        if (m_bob.state() != QProcess::NotRunning)
        {
            m_bob.kill();
            m_bob.waitForFinished(c_waitMs);
        }
    }

    void cleanup()
    {
        while (sharesForm->Tabs()->count() > 0)
            sharesForm->OnTabCloseRequested(0);
    }

    void browsesTheOtherClientsShare()
    {
        ShareForm* lp_tab = sharesForm->OpenShareBrowse("bob");
        QCOMPARE(lp_tab->Form()->messageBrowser->toPlainText(), QStringLiteral("Requesting file list..."));
        QVERIFY(lp_tab->Form()->folderTree->isHidden());
        QTRY_VERIFY_WITH_TIMEOUT(!lp_tab->Form()->folderTree->isHidden(), c_waitMs);
        const QList<QTreeWidgetItem*> l_soul =
            lp_tab->Form()->folderTree->findItems("Soul", Qt::MatchExactly | Qt::MatchRecursive);
        QCOMPARE(l_soul.size(), 1);
        QCOMPARE(l_soul.first()->parent()->text(0), QStringLiteral("Records"));
        lp_tab->Form()->folderTree->setCurrentItem(l_soul.first());
        QCOMPARE(lp_tab->Form()->fileList->topLevelItemCount(), 1);
        QCOMPARE(lp_tab->Form()->fileList->topLevelItem(0)->text(0), QStringLiteral("one.mp3"));
    }

    void reportsAFailedConnection()
    {
        QVERIFY(::kill(pid_t(m_bob.processId()), SIGTERM) == 0);
        QVERIFY(m_bob.waitForFinished(c_waitMs));
        QTRY_VERIFY_WITH_TIMEOUT(!m_server.IsOnline("bob"), c_waitMs);
        // Whatever the messenger still holds of bob goes with its idle limit.
        TestClock l_clock;
        for (int l_tick = 0; l_tick < 6; ++l_tick)
        {
            l_clock.AdvanceSeconds(30);
            timerManager->Fire30Seconds();
        }

        ShareForm* lp_tab = sharesForm->OpenShareBrowse("bob");
        QTextBrowser* lp_message = lp_tab->Form()->messageBrowser;
        const QString l_failure = QStringLiteral("A connection could not be successfully formed");
        // As many ticks as the attempts take, a fifth of a second of the loop apart: bounded by time, not by
        // a count of ticks, as the attempts go over real sockets.
        for (QDeadlineTimer l_deadline(c_waitMs);
             !lp_message->toPlainText().contains(l_failure) && !l_deadline.hasExpired();)
        {
            QTest::qWait(200);
            l_clock.AdvanceSeconds(30);
            timerManager->Fire30Seconds();
        }
        QVERIFY(lp_message->toPlainText().contains(l_failure));
        QVERIFY(lp_tab->Form()->folderTree->isHidden());
        const QString l_link = ShareForm::PortCheckUrl(m_alicePort).toString(QUrl::FullyEncoded);
        QVERIFY(l_link.endsWith("porttest.php?port=" + QString::number(m_alicePort)));
        QVERIFY(lp_message->toHtml().contains(l_link.toHtmlEscaped()));
        QVERIFY(m_desktop.urls.urls.isEmpty());
        QCOMPARE(lp_message->toPlainText().count(l_failure), 1);
    }
};

QUORVANE_TEST_MAIN(TestBrowseBetweenClients)
#include "tst_browse_between_clients.moc"
