// The status and privileges buttons of the action toolbar in a running main window: toggling the
// availability sends the status message and survives a reconnect, the privileges caption follows the
// stored seconds, and the privileges page opens through the desktop with the user name escaped.
#include "MainWindowFixture.h"

#include "TestMain.h"
#include "shell/MainWindow.h"
#include "shell/MainWindowForm.h"
#include "store/Settings.h"
#include "ui/ActionSetToolBar.h"

#include <QUrlQuery>
#include <QtTest>

namespace
{
// The status values the client sent, in order (1 away, 2 available).
QList<quint32> SentStatuses(const ScriptedServer& i_server)
{
    QList<quint32> l_statuses;
    for (const WireFrame& l_frame : i_server.Frames(28))
    {
        FrameReader l_reader(l_frame.body);
        l_statuses << l_reader.ReadU32();
    }
    return l_statuses;
}

// What every focus change does to the bar: clear it, lay out the status button, add the privileges group.
void RebuildBar()
{
    actionBar->ClearAndDeleteActions();
    actionBar->AddSupportQuorvaneButton();
}
} // namespace

class TestStatusButtons : public QObject
{
    Q_OBJECT

    ScriptedServer m_server;
    FakeDesktop m_desktop;
    NoPortMapper m_mapper;
    MainWindow* mp_window = nullptr;

private slots:
    void initTestCase()
    {
        QCOMPARE(StateFileTool({"write", StateFile(), "username=a&b=c #d", "password=pw", "use_upnp=no",
                                "privileges_time_left=172800", "availability_status=available"}),
                 0);
        QVERIFY(m_server.Listen());
        mp_window = StartWindow(m_server, &m_mapper);
        QVERIFY(WaitForLogin(m_server, mp_window));
        RebuildBar();
    }

    void storedSecondsShownAfterRestart()
    {
        // The seconds of the previous run show until the server reports again.
        QCOMPARE(actionBar->PrivilegesButton()->text(), QStringLiteral("2 Days Left"));
    }

    void privilegesCaption_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("caption");
        QTest::newRow("just under half a day") << 43199 << "0 Days Left";
        QTest::newRow("half a day rounds up") << 43200 << "1 Days Left";
        QTest::newRow("a day and a half") << 129600 << "2 Days Left";
        QTest::newRow("largest count, past 32 bits when rounded") << 2147483647 << "24855 Days Left";
        QTest::newRow("none") << 0 << "Support Quorvane!";
        QTest::newRow("negative") << -5 << "Support Quorvane!";
    }

    void privilegesCaption()
    {
        QFETCH(int, seconds);
        QFETCH(QString, caption);
        // A report reaches the button at once; a rebuild computes the caption again from the stored seconds.
        SetSetting("privileges_time_left", QString::number(seconds));
        actionBar->OnReceivedOwnPrivilegesStatus(seconds);
        QCOMPARE(actionBar->PrivilegesButton()->text(), caption);
        RebuildBar();
        QCOMPARE(actionBar->PrivilegesButton()->text(), caption);
    }

    void nonNumericSecondsInvite()
    {
        SetSetting("privileges_time_left", "lots");
        RebuildBar();
        QCOMPARE(actionBar->PrivilegesButton()->text(), QStringLiteral("Support Quorvane!"));
    }

    void privilegesPageOpensWithEscapedName()
    {
        m_desktop.urls.urls.clear();
        actionBar->PrivilegesButton()->click();
        QCOMPARE(m_desktop.urls.urls.size(), 1);
        const QUrl l_url = m_desktop.urls.urls.first();
        QCOMPARE(l_url.scheme(), QStringLiteral("http"));
        QCOMPARE(l_url.host(), QStringLiteral(QUORVANE_WEB_HOST));
        QCOMPARE(l_url.path(), QStringLiteral("/qtlogin.php"));
        // The name's "&", "=", " " and "#" stay inside the one parameter.
        const QUrlQuery l_query(l_url);
        QCOMPARE(l_query.queryItems(QUrl::FullyDecoded).size(), 1);
        QCOMPARE(l_query.queryItemValue(QStringLiteral("username"), QUrl::FullyDecoded),
                 QStringLiteral("a&b=c #d"));
        QVERIFY(l_url.fragment().isEmpty());
    }

    void togglingSendsTheStatus()
    {
        m_server.ClearFrames();
        RebuildBar();
        QCOMPARE(actionBar->StatusButton()->text(), QStringLiteral("Available"));
        actionBar->StatusButton()->click();
        QCOMPARE(GetSetting("availability_status"), QStringLiteral("away"));
        QCOMPARE(actionBar->StatusButton()->text(), QStringLiteral("Away"));
        actionBar->StatusButton()->click();
        QCOMPARE(GetSetting("availability_status"), QStringLiteral("available"));
        QCOMPARE(actionBar->StatusButton()->text(), QStringLiteral("Available"));
        QVERIFY(m_server.WaitForFrameCount(28, 2));
        QCOMPARE(SentStatuses(m_server), QList<quint32>({1, 2}));
    }

    void storedStatusDecides()
    {
        // Anything but "available" is away: a click switches to available whatever the caption says.
        SetSetting("availability_status", "busy");
        actionBar->StatusButton()->click();
        QCOMPARE(GetSetting("availability_status"), QStringLiteral("available"));
        QCOMPARE(actionBar->StatusButton()->text(), QStringLiteral("Available"));
    }

    void awaySurvivesReconnect()
    {
        actionBar->StatusButton()->click();
        QCOMPARE(GetSetting("availability_status"), QStringLiteral("away"));
        m_server.CloseClient();
        QVERIFY(m_server.WaitForClientClosed());
        QTRY_COMPARE(mp_window->Form()->connectButton->text(), QStringLiteral("Connect"));
        m_server.ClearFrames();
        mp_window->Form()->connectButton->click();
        QVERIFY(m_server.WaitForFrame(ScriptedServer::c_loginCode));
        QVERIFY(m_server.WaitForFrame(28));
        QCOMPARE(SentStatuses(m_server), QList<quint32>({1}));
        RebuildBar();
        QCOMPARE(actionBar->StatusButton()->text(), QStringLiteral("Away"));
    }

    void cleanupTestCase()
    {
        delete mp_window;
        mp_window = nullptr;
    }
};

QUORVANE_TEST_MAIN(TestStatusButtons)
#include "tst_status_buttons.moc"
