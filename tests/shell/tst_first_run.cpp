// The main window's whole run without a state file, against a scripted server on 127.0.0.1: start-up order,
// the first-run account dialog, connecting, the connect button's looks, the login-failure boxes, the
// five-minute save and the shutdown order. One window per process (it declares every store type), so the
// cases run in order on one window and the last one destroys it.
#include "MainWindowFixture.h"

#include "TestMain.h"
#include "peers/DNetManager.h"
#include "peers/PeerMessenger.h"
#include "search/SearchForm.h"
#include "search/WishListSearcher.h"
#include "server/PortForwarder.h"
#include "sharing/SharedFoldersManager.h"
#include "sharing_views/SharesForm.h"
#include "shell/MainWindow.h"
#include "shell/MainWindowForm.h"
#include "store/DelayedInvoker.h"
#include "store/Settings.h"
#include "store/TimerManager.h"
#include "store/TurnScheduler.h"
#include "transfer_views/TransfersForm.h"
#include "transfers/TransferQueueManager.h"
#include "ui/ActionSetToolBar.h"
#include "ui/EventToolBar.h"
#include "ui/ShowIsOver.h"
#include "ui/SizeManager.h"
#include "ui/TabWidget.h"
#include "users/UserListForm.h"

#include <QFile>
#include <QtTest>

class TestFirstRun : public QObject
{
    Q_OBJECT

    ScriptedServer m_server;
    FakeDesktop m_desktop;
    NoPortMapper m_mapper;
    std::unique_ptr<AccountDialogAnswer> mp_answer;
    MainWindow* mp_window = nullptr;

    QPushButton* Button() { return mp_window->Form()->connectButton; }

    // Ends the session from the button and waits until the server has seen the client go.
    void DisconnectByHand()
    {
        if (!gp_server->IsConnected())
            return;
        Button()->click();
        QVERIFY(m_server.WaitForClientClosed());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(!QFile::exists(StateFile()));
        m_desktop.tray.available = true;
        QVERIFY(m_server.Listen());
        m_server.SetLoginReply(ScriptedServer::LoginReply::Accept);
        mp_answer = std::make_unique<AccountDialogAnswer>(QStringLiteral("alice"), QStringLiteral("lantern"));
        mp_window = StartWindow(m_server, &m_mapper);
    }

    void startupOrder()
    {
        // The Transfers page is the first tab's page and was set up: its row types exist and it wrote the
        // tab's counts.
        TransfersForm* lp_transfers = mp_window->Form()->transfersForm;
        QVERIFY(lp_transfers && lp_transfers->DownloadsList());
        QVERIFY(mp_window->Form()->transfersTab->isAncestorOf(lp_transfers));
        for (const char* lp_type : {"download_list_node", "upload_list_node", "complete_download_alert"})
            QVERIFY2(d.HasType(lp_type), lp_type);
        // The users' page and the note windows were set up after loading: their store types exist.
        for (const char* lp_type :
             {"user_list_node", "unshared_list_node", "ignored_list_node", "user_note_dialog"})
            QVERIFY2(d.HasType(lp_type), lp_type);
        QVERIFY(mp_window->Form()->userListForm->UserList());
        // The sharing manager is the window's, and its scanner thread waits for requests.
        QVERIFY(sharedFoldersManager);
        QCOMPARE(sharedFoldersManager->parent(), mp_window);
        QVERIFY(sharedFoldersManager->ScannerThread().isRunning());
        QVERIFY(dnetManager);

        // The queue is seen by its effects: it declared its types and defaults before the load (the active
        // status carries its flag, the default folder stands) and reset the loaded downloads after it.
        QVERIFY(transferQueueManager);
        QVERIFY(d.GetType("download_entry_status")->GetItem("downloading").IsConnected("is_active"));
        QCOMPARE(GetSetting("download_folder"), QDir::homePath() + "/Quorvane Downloads");
        QCOMPARE(GetSetting("transfer_req_counter"), QStringLiteral("1"));
        // The wish-list searcher is the window's and waits for the server's period: nothing is timed yet.
        QVERIFY(wishListSearcher);
        QCOMPARE(wishListSearcher->parent(), mp_window);
        QVERIFY(!wishListSearcher->SearchTimer().isActive());
        QCOMPARE(GetRunSetting("wish_list_search_index"), QStringLiteral("0"));
        // The search page is the real one: its types exist, related to the queue's download entries.
        QVERIFY(d.HasType("search_results_widget"));
        QVERIFY(d.GetType("search_request_text")->Relations().count(d.GetType("download_entry")));
        QCOMPARE(mp_window->Form()->searchForm->Form()->tabWidget->tabText(0), QStringLiteral("Manual Searches"));
        // The page heard the end of loading: a new download gets its row in the turn, and leaves with it.
        const ItemPtr l_entry = transferQueueManager->AddDownload("bob", "song.mp3", "Music", 10, 0);
        for (int l_turn = 0; l_turn < 100 && lp_transfers->DownloadsList()->topLevelItemCount() == 0;
             ++l_turn)
            TurnScheduler::Instance().RunOneTurn();
        QCOMPARE(lp_transfers->DownloadsList()->topLevelItemCount(), 1);
        transferQueueManager->RemoveDownload(l_entry);
        QCOMPARE(lp_transfers->DownloadsList()->topLevelItemCount(), 0);

        QCOMPARE(mp_window->windowTitle(), QStringLiteral("QuorvaneQt build 7/20/2012"));
        QVERIFY(Logged("Configuration Data", "Loading configuration data from " + StateFile()));
        QVERIFY(Logged("Configuration Data", "Data loaded successfully."));
        // Defaults are in force after a first start; the listeners settled the ports; the version is written.
        QCOMPARE(GetSetting("minimize_to_tray"), QStringLiteral("yes"));
        QCOMPARE(GetSetting("listening_port"), QStringLiteral("2235"));
        QCOMPARE(GetSetting("obfuscated_listening_port"), QStringLiteral("2236"));
        QCOMPARE(GetSetting("data_version"), QStringLiteral("1"));
        QVERIFY(m_desktop.boxes.shown.isEmpty());
        QCOMPARE(mp_window->Form()->tabControl->currentWidget(), mp_window->Form()->roomsTab);
        // The tray shows the compiled-in offline icon, and is visible because `minimize_to_tray` is "yes".
        QCOMPARE(m_desktop.tray.icons.value(0), QStringLiteral(":/icons/offline_icon"));
        QVERIFY(m_desktop.tray.IsVisible());
        QVERIFY(!mp_window->windowIcon().isNull());
        // The activity toolbar sits on a row of its own below the action toolbar.
        QVERIFY(eventToolBar);
        QCOMPARE(eventToolBar->parentWidget(), mp_window);
        QCOMPARE(mp_window->toolBarArea(eventToolBar), Qt::TopToolBarArea);
        QVERIFY(mp_window->toolBarBreak(eventToolBar));
        QVERIFY(!mp_window->toolBarBreak(mp_window->Form()->mainToolBar));
    }

    void formTexts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::newRow("username") << "label_2"
                                  << "Username";
        QTest::newRow("port") << "label_4"
                              << "Listening port";
        // The load settled the obfuscated port, so the label shows it.
        QTest::newRow("obfuscated")
            << "obfuscatedPortLabel"
            << "Obfuscated port is 2236, if you're manually forwarding your ports be sure "
               "to open it as well.";
        QTest::newRow("upnp") << "uPnPCheckBox"
                              << "use UPnP";
        QTest::newRow("download") << "label_3"
                                  << "Download Folder";
        QTest::newRow("shared") << "label"
                                << "Shared Folders";
        QTest::newRow("user list uploads") << "acceptUserListUploadsCheckBox"
                                           << "Accept uploads from all user list users";
        QTest::newRow("empty shares") << "emptyShareWarningCheckBox"
                                      << "Send warning message to downloading users with empty shares";
        QTest::newRow("save") << "saveEmptyShareWarningMessageButton"
                              << "Save";
        QTest::newRow("queued") << "label_6"
                                << "Maximum number of queued uploads per user";
        QTest::newRow("tray") << "minimizeToTrayCheckBox"
                              << "Minimize to tray [Windows only]";
        QTest::newRow("expand") << "autoExpandSharesCheckBox"
                                << "Auto-expand newly browsed shares";
        QTest::newRow("timestamps") << "label_5"
                                    << "Chat timestamps:";
        QTest::newRow("colours") << "selectColorsButton"
                                 << "Select Application Colors";
        QTest::newRow("room log") << "logRoomChatCheckBox"
                                  << "Log room chat";
        QTest::newRow("private log") << "logPrivateChatCheckBox"
                                     << "Log private chat";
        // Ends with one blank.
        QTest::newRow("code page") << "label_7"
                                   << "Code Page to use to translate non-Unicode characters ";
    }

    void formTexts()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QObject* lp_widget = mp_window->findChild<QObject*>(name);
        QVERIFY2(lp_widget, qPrintable(name));
        QCOMPARE(lp_widget->property("text").toString(), text);
    }

    void formTabsAndHeaders()
    {
        Ui_MainWindow& l_form = *mp_window->Form();
        QStringList l_tabs;
        for (int l_i = 0; l_i < l_form.tabControl->count(); ++l_i)
            l_tabs << l_form.tabControl->tabText(l_i);
        QCOMPARE(l_tabs, QStringList({"Transfers [0/0]", "Rooms", "Chat", "Search", "Users", "Browse",
                                      "Options", "Diagnostics"}));
        QStringList l_options;
        for (int l_i = 0; l_i < l_form.optionsTabControl->count(); ++l_i)
            l_options << l_form.optionsTabControl->tabText(l_i);
        QCOMPARE(l_options, QStringList({"Login", "File Sharing", "General"}));
        QCOMPARE(l_form.optionsTabControl->currentWidget(), l_form.loginOptionsTab);
        QCOMPARE(l_form.roomsTabControl->currentIndex(), -1);
        QVERIFY(l_form.roomsTabControl->tabsClosable());
        QVERIFY(l_form.chatTabControl->tabsClosable());
        QVERIFY(!l_form.tabControl->tabsClosable());
        QVERIFY(!l_form.optionsTabControl->tabsClosable());
        QCOMPARE(l_form.roomList->headerItem()->text(0), QStringLiteral("Room Name"));
        QCOMPARE(l_form.roomList->headerItem()->text(1), QStringLiteral("Users"));
        QCOMPARE(l_form.sharedFoldersList->headerItem()->text(0), QStringLiteral("Shared folder"));
        QCOMPARE(l_form.sharedFoldersList->headerItem()->text(1), QStringLiteral("Accessible to"));
        QCOMPARE(l_form.chatTimestampsBox->count(), 4);
        QCOMPARE(l_form.chatTimestampsBox->itemText(3), QStringLiteral("No timestamps"));
        QCOMPARE(l_form.codePageBox->itemText(0), QStringLiteral("[None]"));
        // The embedded views are the ones the process-wide pointers name.
        QCOMPARE(l_form.diagnosticsForm, diagnosticsForm);
        QCOMPARE(l_form.transfersForm, transfersForm);
        QCOMPARE(l_form.sharesForm, sharesForm);
        QCOMPARE(l_form.mainToolBar, actionBar);
    }

    void firstRunDialogThenConnect()
    {
        QCOMPARE(mp_answer->shown, 1);
        QCOMPARE(mp_answer->title, QStringLiteral("Set Username/Password"));
        QCOMPARE(GetSetting("username"), QStringLiteral("alice"));
        QCOMPARE(mp_window->Form()->usernameEdit->text(), QStringLiteral("alice"));

        QVERIFY(m_server.WaitForFrame(ScriptedServer::c_loginCode));
        QCOMPARE(LastLoginUser(m_server), QStringLiteral("alice"));
        QTRY_VERIFY(gp_server->IsConnected());
        QCOMPARE(Button()->text(), QStringLiteral("Disconnect"));
        QVERIFY(Button()->isEnabled());
        QCOMPARE(m_desktop.tray.icons.last(), QStringLiteral(":/icons/online_icon"));
        // The other receivers of the login ran after the window's own.
        // The peer messenger announced its listening ports.
        QVERIFY(m_server.WaitForFrame(2));
        QCOMPARE(GetSetting("enable_private_room_add"), QStringLiteral("no"));
    }

    void connectButtonLooks()
    {
        DisconnectByHand();
        QCOMPARE(Button()->text(), QStringLiteral("Connect"));
        QVERIFY(Button()->isEnabled());
        QCOMPARE(m_desktop.tray.icons.last(), QStringLiteral(":/icons/offline_icon"));

        Button()->click();
        // The attempt has started: no second click can arrive while it runs.
        QCOMPARE(Button()->text(), QStringLiteral("Connecting..."));
        QVERIFY(!Button()->isEnabled());
        QTRY_VERIFY(gp_server->IsConnected());
        QCOMPARE(Button()->text(), QStringLiteral("Disconnect"));
        QVERIFY(Button()->isEnabled());
        QVERIFY(m_desktop.boxes.shown.isEmpty());
    }

    void loginFailureBoxes_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("wrong password")
            << "INVALIDPASS"
            << "Login Failure: Wrong Password"
            << "Login failed. The password you supplied does not match your username. Please change your "
               "login settings in the Options tab and try reconnecting.";
        QTest::newRow("invalid user name")
            << "INVALIDUSERNAME"
            << "Login Failure: Username is Invalid"
            << "Login failed. The username you supplied is invalid. Please change your login settings in the "
               "Options tab and try reconnecting.";
        // Any other reason is shown exactly as the server sent it.
        QTest::newRow("server's own reason") << "<b>Banned</b> %2"
                                             << "Login Failure"
                                             << "Login failed. Reported failure reason: <b>Banned</b> %2. "
                                                "Please change your login settings in "
                                                "the Options tab and try reconnecting.";
        QTest::newRow("nearly the known text")
            << "invalidpass"
            << "Login Failure"
            << "Login failed. Reported failure reason: invalidpass. Please change your login settings in the "
               "Options tab and try reconnecting.";
    }

    void loginFailureBoxes()
    {
        QFETCH(QString, reason);
        QFETCH(QString, title);
        QFETCH(QString, text);
        DisconnectByHand();
        m_desktop.boxes.shown.clear();
        m_server.SetLoginReply(ScriptedServer::LoginReply::RefuseAndClose, reason);
        Button()->click();
        QTRY_COMPARE(m_desktop.boxes.shown.size(), 1);
        QCOMPARE(m_desktop.boxes.shown.at(0).title, title);
        QCOMPARE(m_desktop.boxes.shown.at(0).text, text);
        QCOMPARE(m_desktop.boxes.shown.at(0).kind, MessageBoxes::Kind::Information);
        QCOMPARE(m_desktop.boxes.shown.at(0).buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        // A refused login leaves the icon offline.
        QCOMPARE(m_desktop.tray.icons.last(), QStringLiteral(":/icons/offline_icon"));
        QTRY_COMPARE(Button()->text(), QStringLiteral("Connect"));
        QVERIFY(Button()->isEnabled());
        QVERIFY(!gp_server->IsConnected());
        // One box per refusal.
        QTest::qWait(50);
        QCOMPARE(m_desktop.boxes.shown.size(), 1);
    }

    void unreachableServerShowsSocketError()
    {
        DisconnectByHand();
        m_desktop.boxes.shown.clear();
        m_server.StopListening();
        Button()->click();
        QTRY_COMPARE(m_desktop.boxes.shown.size(), 1);
        QCOMPARE(m_desktop.boxes.shown.at(0).title, QStringLiteral("Login Failure"));
        QCOMPARE(
            m_desktop.boxes.shown.at(0).text,
            QStringLiteral("Login failed. Reported failure reason: socket error. Please change your login "
                           "settings in the Options tab and try reconnecting."));
        QCOMPARE(Button()->text(), QStringLiteral("Connect"));
        m_desktop.tray.available = true;
        QVERIFY(m_server.Listen());
        m_server.SetLoginReply(ScriptedServer::LoginReply::Accept);
        Button()->click();
        QTRY_VERIFY(gp_server->IsConnected());
    }

    void fiveMinuteTickSaves()
    {
        QFile::remove(StateFile());
        SetSetting("expand_new_shares", "no");
        timerManager->Fire5Minutes();
        dataSaver->WaitForSave();
        QVERIFY(QFile::exists(StateFile()));
        QStringList l_stored;
        QCOMPARE(StateFileTool({"read", StateFile()}, &l_stored), 0);
        QCOMPARE(StoredSetting(l_stored, "username"), QStringLiteral("alice"));
        QCOMPARE(StoredSetting(l_stored, "expand_new_shares"), QStringLiteral("no"));
        QVERIFY(Logged("Configuration Data", "Saving configuration data to " + StateFile()));
        // The 30-second tick does no saving.
        QFile::remove(StateFile());
        timerManager->Fire30Seconds();
        QVERIFY(!QFile::exists(StateFile()));
    }

    void trayAndAlerts()
    {
        QVERIFY(gp_server->IsConnected());
        mp_window->PopupAlert(QStringLiteral("<b>bob</b> sent a message"));
        QCOMPARE(m_desktop.tray.messages.size(), 1);
        QVERIFY(m_desktop.tray.messages.at(0).title.isEmpty());
        QCOMPARE(m_desktop.tray.messages.at(0).text, QStringLiteral("<b>bob</b> sent a message"));
        QCOMPARE(m_desktop.tray.messages.at(0).icon, QSystemTrayIcon::Information);
        QCOMPARE(m_desktop.tray.messages.at(0).milliseconds, 10000);

        // The activity toolbar's alerts go through the window.
        eventToolBar->AddEvent(QStringLiteral("carol"), QStringLiteral(":/icons/online_icon"),
                               mp_window->Form()->chatTab, QStringLiteral("New message from carol"));
        QCOMPARE(m_desktop.tray.messages.size(), 2);
        QCOMPARE(m_desktop.tray.messages.at(1).text, QStringLiteral("New message from carol"));

        // Blinking ends on the icon of the session's state.
        mp_window->SetApplicationIcon(QStringLiteral(":/icons/offline_icon"));
        mp_window->ResetApplicationIcon();
        QCOMPARE(m_desktop.tray.icons.last(), QStringLiteral(":/icons/online_icon"));

        // Only a plain click brings the window back.
        mp_window->showMinimized();
        m_desktop.tray.Activate(QSystemTrayIcon::DoubleClick);
        QVERIFY(mp_window->isMinimized());
        m_desktop.tray.Activate(QSystemTrayIcon::Trigger);
        QTRY_VERIFY(!mp_window->isMinimized());
        QVERIFY(mp_window->isVisible());
    }

    void shutdownOrder()
    {
        QVERIFY(gp_server->IsConnected());
        QFile::remove(StateFile());
        SetSetting("chat_timestamps", "per_message_long");
        struct Moment
        {
            bool saved;
            bool showIsOver;
        };
        QList<Moment> l_moments;
        QStringList l_deleted;
        const auto l_watch = [&](QObject* ip_component, const QString& i_name)
        {
            QVERIFY(ip_component);
            connect(ip_component, &QObject::destroyed,
                    [&, i_name]
                    {
                        l_deleted.append(i_name + " deleted");
                        l_moments.append({QFile::exists(StateFile()), g_showIsOver});
                    });
        };
        l_watch(transferQueueManager, "TransferQueueManager");
        l_watch(sharedFoldersManager, "SharedFoldersManager");
        l_watch(delayedInvoker, "DelayedInvoker");
        l_watch(dnetManager, "DNetManager");
        l_watch(gp_server, "Server");
        l_watch(timerManager, "TimerManager");
        l_watch(sizeManager, "SizeManager");

        delete mp_window;
        mp_window = nullptr;

        QCOMPARE(l_deleted, QStringList({"TransferQueueManager deleted", "SharedFoldersManager deleted",
                                         "DelayedInvoker deleted", "DNetManager deleted", "Server deleted",
                                         "TimerManager deleted", "SizeManager deleted"}));
        for (const Moment& l_moment : l_moments)
        {
            QVERIFY(l_moment.saved);
            QVERIFY(l_moment.showIsOver);
        }
        QVERIFY(g_showIsOver);
        QVERIFY(!timerManager && !dataSaver && !gp_server && !peerMessenger && !dnetManager &&
                !transferQueueManager);
        // The logged-in session was closed by the client before the save, and no reconnect follows.
        QVERIFY(m_server.WaitForClientClosed());
        QStringList l_stored;
        QCOMPARE(StateFileTool({"read", StateFile()}, &l_stored), 0);
        QCOMPARE(StoredSetting(l_stored, "chat_timestamps"), QStringLiteral("per_message_long"));
        QCOMPARE(StoredSetting(l_stored, "username"), QStringLiteral("alice"));
        // The UPnP worker was stopped, with a bounded wait.
        QVERIFY(portForwarder);
        QVERIFY(portForwarder->WorkerThread()->isFinished());
        QVERIFY(!m_desktop.tray.IsVisible());
    }
};

QUORVANE_TEST_MAIN(TestFirstRun)
#include "tst_first_run.moc"
