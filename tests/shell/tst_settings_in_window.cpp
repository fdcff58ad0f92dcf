// The settings views as the main window opens them: the update check asks the web host once, at the first
// accepted login of the run and never before, and its offer opens a notice above the window; the options
// page's colour button opens a new colour dialog at each click.
#include "HttpStub.h"
#include "MainWindowFixture.h"

#include "TestMain.h"
#include "settings/ColorSelectionDialog.h"
#include "settings/NewVersionDialog.h"
#include "store/Settings.h"

#include <QtTest>

// Runs one main window against a scripted login server and a stub web host, and the cases depend
// on their order. The first takes the window through a refused login, an accepted one that is
// dropped, and a lasting one, counting web requests along the way. The later cases use the
// logged-in window: one hands it a version offer directly, the other opens colour dialogs and
// saves a colour. Dialogs are found as direct children of the window.
class TestSettingsInWindow : public QObject
{
    Q_OBJECT

    ScriptedServer m_server;
    HttpStub m_web;
    FakeDesktop m_desktop;
    NoPortMapper m_mapper;
    MainWindow* mp_window = nullptr;

    // Also returns a closed dialog whose deletion is still pending, so callers deliver the
    // deferred deletions before they expect an empty list.
    template <class T> QList<T*> Dialogs()
    {
        return mp_window->findChildren<T*>(QString(), Qt::FindDirectChildrenOnly);
    }

private slots:
    void initTestCase()
    {
        QCOMPARE(StateFileTool({"write", StateFile(), "username=erin", "password=pw", "use_upnp=no"}), 0);
        QVERIFY(m_web.Listen());
        // The first request fails: there is no second one in the run all the same.
        m_web.SetReply(404, "20120721\nhttp://h/dl\nq\n");
        QVERIFY(m_server.Listen());
        m_server.SetLoginReply(ScriptedServer::LoginReply::RefuseAndClose, QStringLiteral("INVALIDPASS"));
        mp_window = new MainWindow();
        // Endpoint, port mapper and update source are all set before Init, because the first login
        // follows without a further call and must already go to the stubs.
        mp_window->SetServerEndpoint(QStringLiteral("127.0.0.1"), m_server.Port());
        mp_window->SetPortMapper(&m_mapper);
        mp_window->SetUpdateCheckSource(m_web.Url(), 5000);
        mp_window->show();
        mp_window->Init();
    }

    // Expected web requests after each login: refused 0, accepted then closed 1, accepted again
    // still 1.
    void oneRequestAfterTheFirstLogin()
    {
        // A refused login is no login.
        QVERIFY(m_server.WaitForFrame(ScriptedServer::c_loginCode));
        QTRY_COMPARE(m_desktop.boxes.shown.size(), 1);
        // The refused exchange is over once the client has closed, so a count of 0 is not just a
        // check made too early.
        QVERIFY(m_server.WaitForClientClosed());
        QCOMPARE(m_web.Requests().size(), 0);

        m_server.SetLoginReply(ScriptedServer::LoginReply::AcceptThenClose);
        mp_window->Session()->Connect();
        QVERIFY(m_web.WaitForRequests(1));
        QVERIFY(m_server.WaitForClientClosed());
        // The 404 exchange must be finished before the stub's reply is changed below, or the first
        // request could get the new reply.
        QTRY_COMPARE(m_web.ClosedConnections(), 1);

        // From here the web host would answer with an offer. A second request would therefore show
        // both in the request count and as a notice.
        m_web.SetReply(200, "20120721\nhttp://h/dl\nq\n");
        m_server.SetLoginReply(ScriptedServer::LoginReply::Accept);
        mp_window->Session()->Connect();
        QVERIFY(WaitForLogin(m_server, mp_window));
        QCOMPARE(m_server.LoginCount(), 3);
        // Let a second request, if one were made, reach the stub.
        QTest::qWait(200);
        QCOMPARE(m_web.Requests().size(), 1);
        const HttpStub::Request l_request = m_web.Requests().first();
        QCOMPARE(l_request.method, QByteArray("GET"));
        QCOMPARE(l_request.path, QByteArray("/qtversion.txt"));
        QCOMPARE(l_request.host, QByteArray("127.0.0.1:") + QByteArray::number(m_web.Port()));
        QVERIFY(Dialogs<NewVersionDialog>().isEmpty());
    }

    void offerOpensANoticeAboveTheWindow()
    {
        // Called directly, since the run's one web request has already been spent on the 404
        // reply.
        mp_window->OnNewVersion(20120721, QStringLiteral("http://h/dl/Linux/q.tgz"),
                                {QStringLiteral("Note 1")});
        const QList<NewVersionDialog*> l_dialogs = Dialogs<NewVersionDialog>();
        QCOMPARE(l_dialogs.size(), 1);
        NewVersionDialog* lp_dialog = l_dialogs.first();
        QVERIFY(lp_dialog->isVisible());
        QVERIFY(!lp_dialog->isModal());
        QVERIFY(lp_dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QCOMPARE(lp_dialog->windowTitle(), QStringLiteral("QuorvaneQt Update"));
        lp_dialog->close();
        // Closing only posts the dialog's deletion. Delivering it here lets the next line see the
        // dialog gone without returning to the event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(Dialogs<NewVersionDialog>().isEmpty());
    }

    void colourButtonOpensANewDialogEachTime()
    {
        mp_window->Form()->selectColorsButton->click();
        mp_window->Form()->selectColorsButton->click();
        const QList<ColorSelectionDialog*> l_dialogs = Dialogs<ColorSelectionDialog>();
        QCOMPARE(l_dialogs.size(), 2);
        for (ColorSelectionDialog* lp_dialog : l_dialogs)
        {
            QVERIFY(lp_dialog->isVisible());
            QVERIFY(!lp_dialog->isModal());
        }
        // The answer is queued before the click that asks for a colour. In hex 255, 10 and 71 are
        // ff, 0a and 47, hence "#ff0a47" below.
        m_desktop.colors.answers << QColor(255, 10, 71);
        l_dialogs.first()->findChild<QPushButton*>("windowBackgroundButton")->click();
        l_dialogs.first()->findChild<QPushButton*>("saveColorsButton")->click();
        QCOMPARE(GetSetting("color_window_background"), QStringLiteral("#ff0a47"));
        // Retried while events are processed, as the window may take up the new palette only after
        // the click returns.
        QTRY_COMPARE(mp_window->palette().color(QPalette::Window), QColor(255, 10, 71));
        // Only the second dialog is closed by hand. The list below must still be empty, so saving
        // has to close the first one itself.
        l_dialogs.last()->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(Dialogs<ColorSelectionDialog>().isEmpty());
    }

    void cleanupTestCase() { delete mp_window; }
};

QUORVANE_TEST_MAIN(TestSettingsInWindow)
#include "tst_settings_in_window.moc"
