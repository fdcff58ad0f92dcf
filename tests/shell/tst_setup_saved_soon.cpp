// A kill a few seconds after the user set something up loses nothing: from a first run on, the account, an
// option, a shared folder, the user list and its groups, downloads added, a wish-list search, a saved result
// filter and a room marked for joining at login each reach the state file once
// the quiet time has passed on the clock, nothing is written before it, and a burst of downloads is one
// save. What a restart after the kill would find is the file as another process reads it while the window
// still runs: nothing the window does at its end is needed. One window per process, so the cases run in
// order on it.
#include "MainWindowFixture.h"

#include "FileTreeFixture.h"
#include "TestMain.h"
#include "chat/RoomForm.h"
#include "search/SearchForm.h"
#include "search/SearchResultsForm.h"
#include "sharing/SharedFoldersManager.h"
#include "shell/MainWindow.h"
#include "shell/MainWindowForm.h"
#include "store/Clock.h"
#include "store/DataSaver.h"
#include "transfers/TransferQueueManager.h"
#include "ui/ActionSetToolBar.h"
#include "ui/TabWidget.h"
#include "users/UserGroupsDialog.h"
#include "users/UserMenuOptions.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QMenu>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

int g_filesSynced = 0;

int CountingSync(int i_fd)
{
    struct stat l_status;
    if (::fstat(i_fd, &l_status) == 0 && S_ISREG(l_status.st_mode))
        ++g_filesSynced;
    return ::fsync(i_fd);
}

UserGroupsDialog* OpenGroupsDialog()
{
    for (QWidget* lp_widget : QApplication::topLevelWidgets())
        if (auto* lp_dialog = qobject_cast<UserGroupsDialog*>(lp_widget))
            return lp_dialog;
    return nullptr;
}

} // namespace

class TestSetupSavedSoon : public QObject
{
    Q_OBJECT

    // Installed before the window, so that every due time is the test's to reach.
    TestClock m_clock;
    ScriptedServer m_server;
    FakeDesktop m_desktop;
    NoPortMapper m_mapper;
    FileTreeFixture m_tree;
    std::unique_ptr<AccountDialogAnswer> mp_answer;
    MainWindow* mp_window = nullptr;

    // Moves the clock to just before the quiet time's end: the timer's wake-up writes nothing. At its end
    // one save is made. Then the state file is read as a restart would read it.
    void SavedOnceAfterTheQuietTime(QStringList& o_stored)
    {
        const int l_synced = g_filesSynced;
        QVERIFY(dataSaver->IsSetupSavePending());
        m_clock.Advance(DataSaver::setupQuietMs - 1);
        dataSaver->FireSetupSaveTimer();
        QVERIFY(!dataSaver->IsSaving());
        QCOMPARE(g_filesSynced, l_synced);
        m_clock.Advance(1);
        dataSaver->FireSetupSaveTimer();
        QVERIFY(dataSaver->IsSaving());
        dataSaver->WaitForSave();
        QCOMPARE(g_filesSynced, l_synced + 1);
        QVERIFY(!dataSaver->IsSetupSavePending());
        QCOMPARE(StateFileTool({"read", StateFile()}, &o_stored), 0);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(!QFile::exists(StateFile()));
        QVERIFY(m_tree.AddFile(QStringLiteral("share/one.txt"), "1"));
        DataSaver::SetFileSync(&CountingSync);
        QVERIFY(m_server.Listen());
        m_server.SetLoginReply(ScriptedServer::LoginReply::Accept);
        mp_answer = std::make_unique<AccountDialogAnswer>(QStringLiteral("alice"), QStringLiteral("lantern"));
        mp_window = StartWindow(m_server, &m_mapper);
    }

    void cleanupTestCase()
    {
        delete mp_window;
        DataSaver::SetFileSync(nullptr);
    }

    // The first run's account: before this the first start after a kill asked for it again.
    void accountOfTheFirstRun()
    {
        QCOMPARE(mp_answer->shown, 1);
        QVERIFY(!QFile::exists(StateFile()));
        QStringList l_stored;
        SavedOnceAfterTheQuietTime(l_stored);
        QCOMPARE(StoredSetting(l_stored, "username"), QStringLiteral("alice"));
        QCOMPARE(StoredSetting(l_stored, "password"), QStringLiteral("lantern"));
    }

    // The login and what the server sends after it change the store, but nothing the user set up.
    void loginAsksForNoSave()
    {
        QVERIFY(WaitForLogin(m_server, mp_window));
        QCoreApplication::processEvents();
        QVERIFY(!dataSaver->IsSetupSavePending());
    }

    void eachKindIsSavedSoon_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("option") << "option" << QStringList{"minimize_to_tray=no"};
        QTest::newRow("share") << "share"
                               << QStringList{"shared_folder=" + m_tree.Path(QStringLiteral("share"))};
        QTest::newRow("user list") << "user list" << QStringList{"user_list=bob"};
        QTest::newRow("group") << "group"
                               << QStringList{"user_list_group=friends", "group_member=friends|bob"};
        QTest::newRow("download") << "download" << QStringList{"download=carol|Music|song.mp3|10|queued|"};
        QTest::newRow("wish list") << "wish list" << QStringList{"wish_list_item=lantern songs"};
        QTest::newRow("saved filter") << "saved filter" << QStringList{"saved_filter=flac"};
        QTest::newRow("room autojoin") << "room autojoin" << QStringList{"room_autojoin=club"};
    }

    void eachKindIsSavedSoon()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, lines);
        QVERIFY(!dataSaver->IsSetupSavePending());
        if (kind == QLatin1String("option"))
        {
            QVERIFY(mp_window->Form()->minimizeToTrayCheckBox->isChecked());
            mp_window->Form()->minimizeToTrayCheckBox->click();
        }
        else if (kind == QLatin1String("share"))
            sharedFoldersManager->StartAddSharedFolder(m_tree.Path(QStringLiteral("share")));
        else if (kind == QLatin1String("user list"))
        {
            QMenu l_menu;
            UserMenuOptions l_options(&l_menu, QStringLiteral("bob"));
            QAction* lp_action =
                l_menu.addAction(QStringLiteral("Add"), &l_options, &UserMenuOptions::OnAddUser);
            lp_action->setData(QStringLiteral("bob"));
            lp_action->trigger();
        }
        else if (kind == QLatin1String("group"))
        {
            // In the groups dialog that adding the user opened: a new group, and the user put in it.
            UserGroupsDialog* lp_dialog = OpenGroupsDialog();
            QVERIFY(lp_dialog);
            lp_dialog->findChild<QLineEdit*>("newGroupEdit")->setText(QStringLiteral("friends"));
            lp_dialog->findChild<QPushButton*>("newGroupButton")->click();
            QListWidget* lp_groups = lp_dialog->findChild<QListWidget*>("groupListWidget");
            const QList<QListWidgetItem*> l_rows =
                lp_groups->findItems(QStringLiteral("friends"), Qt::MatchExactly);
            QCOMPARE(l_rows.size(), 1);
            l_rows.first()->setCheckState(Qt::Checked);
            delete lp_dialog;
        }
        else if (kind == QLatin1String("wish list"))
        {
            SearchForm* lp_page = mp_window->Form()->searchForm;
            QLineEdit* lp_edit = lp_page->Form()->searchEdit;
            lp_edit->setText(QStringLiteral("lantern songs"));
            QTest::keyClick(lp_edit, Qt::Key_Return);
            QWidget* lp_tab = lp_page->Form()->searchTabControl->currentWidget();
            QVERIFY(qobject_cast<SearchResultsForm*>(lp_tab));
            emit actionBar->ActionTriggered(lp_tab, QStringLiteral("add_remove_wishlist"));
        }
        else if (kind == QLatin1String("saved filter"))
        {
            auto* lp_tab = qobject_cast<SearchResultsForm*>(
                mp_window->Form()->searchForm->Form()->searchTabControl->currentWidget());
            QVERIFY(lp_tab);
            lp_tab->filterEdit()->setText(QStringLiteral("flac"));
            lp_tab->SaveFilterButton()->click();
        }
        else if (kind == QLatin1String("room autojoin"))
        {
            RoomForm l_tab(QStringLiteral("club"));
            actionBar->OnApplicationFocusChanged(nullptr, l_tab.ChatEdit());
            QCOMPARE(actionBar->GetKey(QStringLiteral("room")), QStringLiteral("club"));
            emit actionBar->ActionTriggered(&l_tab, QStringLiteral("toggle_room_autojoin"));
        }
        else
            transferQueueManager->AddDownload(QStringLiteral("carol"), "song.mp3", "Music", 10, 0);

        QStringList l_stored;
        SavedOnceAfterTheQuietTime(l_stored);
        for (const QString& l_line : lines)
        {
            const bool l_found =
                std::any_of(l_stored.begin(), l_stored.end(),
                            [&](const QString& i_stored) { return i_stored.startsWith(l_line); });
            QVERIFY2(l_found, qPrintable(l_line + QStringLiteral(" not in:\n") + l_stored.join('\n')));
        }
    }

    // A folder pushed into the queue, thousands of downloads while the clock runs on by a millisecond every
    // hundred of them and the timer wakes between: one save holds them all.
    void downloadBurstIsOneSave()
    {
        const int l_synced = g_filesSynced;
        const int l_downloads = 2000;
        for (int l_i = 0; l_i < l_downloads; ++l_i)
        {
            transferQueueManager->AddDownload(QStringLiteral("dave"), "track " + std::to_string(l_i) + ".mp3",
                                              "Album", 1000, 0);
            if (l_i % 100 == 99)
            {
                m_clock.Advance(1);
                dataSaver->FireSetupSaveTimer();
                QVERIFY(!dataSaver->IsSaving());
            }
        }
        for (int l_wake = 0; l_wake < 2 * DataSaver::setupLatestMs / 100; ++l_wake)
        {
            m_clock.Advance(100);
            dataSaver->FireSetupSaveTimer();
            dataSaver->WaitForSave();
        }
        QCOMPARE(g_filesSynced, l_synced + 1);
        QStringList l_stored;
        QCOMPARE(StateFileTool({"read", StateFile()}, &l_stored), 0);
        const auto l_saved = std::count_if(
            l_stored.begin(), l_stored.end(),
            [](const QString& i_line) { return i_line.startsWith(QLatin1String("download=dave|Album|")); });
        QCOMPARE(int(l_saved), l_downloads);
    }
};

QUORVANE_TEST_MAIN(TestSetupSavedSoon)
#include "tst_setup_saved_soon.moc"
