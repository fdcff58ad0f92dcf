// Start-up on a damaged state file beside a killed save's temporary file: the temporary file goes, the
// damaged file is kept aside, the defaults stay in force, the load listeners run, the user is told once, and
// a cancelled first-run dialog leaves the client disconnected until Connect asks for an account.
#include "MainWindowFixture.h"

#include "TestMain.h"
#include "shell/MainWindow.h"
#include "shell/MainWindowForm.h"
#include "store/DataSaver.h"
#include "store/Settings.h"
#include "store/TurnScheduler.h"
#include "transfer_views/TransfersForm.h"
#include "transfers/TransferQueueManager.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QSpinBox>
#include <QtTest>

class TestDamagedStateFile : public QObject
{
    Q_OBJECT

    ScriptedServer m_server;
    FakeDesktop m_desktop;
    NoPortMapper m_mapper;
    std::unique_ptr<AccountDialogAnswer> mp_answer;
    MainWindow* mp_window = nullptr;
    QByteArray m_damaged = QByteArrayLiteral("\x05\x00\x00\x00not a state file at all");

private slots:
    void initTestCase()
    {
        QFile l_file(StateFile());
        QVERIFY(l_file.open(QIODevice::WriteOnly));
        l_file.write(m_damaged);
        l_file.close();
        QFile l_leftover(StateFile() + ".3");
        QVERIFY(l_leftover.open(QIODevice::WriteOnly));
        l_leftover.close();
        QVERIFY(m_server.Listen());
        mp_answer = std::make_unique<AccountDialogAnswer>(QString(), QString());
        mp_window = StartWindow(m_server, &m_mapper);
    }

    void toldOnceAndFileKeptAside()
    {
        QCOMPARE(m_desktop.boxes.shown.size(), 1);
        QCOMPARE(m_desktop.boxes.shown.at(0).title, QStringLiteral("Error loading configuration data"));
        QCOMPARE(
            m_desktop.boxes.shown.at(0).text,
            QStringLiteral("Your client configuration data could not be loaded. Starting from scratch..."));
        QCOMPARE(m_desktop.boxes.shown.at(0).buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(Logged("Configuration Data", "Loading configuration data from " + StateFile()));
        QVERIFY(Logged("Configuration Data", "Failure to load configuration data."));
        QVERIFY(!Logged("Configuration Data", "Data loaded successfully."));
        // What a killed save left is removed before the load; what a damaged load keeps aside stays.
        QVERIFY(!QFile::exists(StateFile() + ".3"));
        QVERIFY(Logged("Configuration Data",
                       "Removed " + StateFile() + ".3, left by a save that was interrupted."));

        QFile l_aside(DataSaver::DamagedFileName(StateFile(), 0));
        QVERIFY(l_aside.open(QIODevice::ReadOnly));
        QCOMPARE(l_aside.readAll(), m_damaged);
    }

    void defaultsAndListenersSurvive()
    {
        QCOMPARE(GetSetting("minimize_to_tray"), QStringLiteral("yes"));
        QCOMPARE(GetSetting("chat_timestamps"), QStringLiteral("activity_based"));
        QVERIFY(QColor(GetSetting("color_chat_status")).isValid());
        QCOMPARE(GetSetting("data_version"), QStringLiteral("1"));
        // The transfer queue relies on the saver keeping its work: the active status still carries its flag
        // (so leaving "downloading" still tears a transfer down), the queue announced the end of loading
        // and the download folder holds its default.
        QVERIFY(d.GetType("download_entry_status")->GetItem("downloading").IsConnected("is_active"));
        // The page heard the end of loading: a new download gets its row in the turn.
        QTreeWidget* lp_downloads = mp_window->Form()->transfersForm->DownloadsList();
        const ItemPtr l_entry = transferQueueManager->AddDownload("bob", "song.mp3", "Music", 10, 0);
        // Bounded by time, not by a count of turns: a loaded machine's turns reach their deadlines sooner.
        for (const QDeadlineTimer l_deadline(60000);
             lp_downloads->topLevelItemCount() == 0 && !l_deadline.hasExpired();)
            TurnScheduler::Instance().RunOneTurn();
        QCOMPARE(lp_downloads->topLevelItemCount(), 1);
        transferQueueManager->RemoveDownload(l_entry);
        QCOMPARE(lp_downloads->topLevelItemCount(), 0);
        QCOMPARE(GetSetting("download_folder"), QDir::homePath() + "/Quorvane Downloads");
        QCOMPARE(GetSetting("listening_port"), QStringLiteral("2235"));
        QCOMPARE(GetSetting("use_upnp"), QStringLiteral("yes"));
    }

    void transfersControlsFilledAndWired()
    {
        // The page's controls were filled from the defaults and connected although the file was damaged.
        TransfersForm* lp_page = mp_window->Form()->transfersForm;
        auto* lp_limit = lp_page->findChild<QSpinBox*>(QStringLiteral("uploadLimitSpinBox"));
        auto* lp_slots = lp_page->findChild<QSpinBox*>(QStringLiteral("uploadSlotsSpinBox"));
        QCOMPARE(lp_slots->value(), 1);
        QCOMPARE(lp_limit->value(), 0);
        lp_limit->setValue(20);
        QCOMPARE(GetSetting("upload_speed_limit"), QStringLiteral("20"));
        QCOMPARE(GetSetting("upload_speed_limit_enabled"), QStringLiteral("yes"));
        lp_limit->setValue(0);
        lp_slots->setValue(2);
        QCOMPARE(GetSetting("upload_slots"), QStringLiteral("2"));
        QCOMPARE(GetSetting("upload_speed_limit_enabled"), QStringLiteral("no"));
    }

    void cancelledAccountDialogStaysDisconnected()
    {
        QCOMPARE(mp_answer->shown, 1);
        QVERIFY(GetSetting("username").isEmpty());
        QVERIFY(mp_window->Form()->usernameEdit->text().isEmpty());
        QCOMPARE(gp_server->State(), 0);
        QCOMPARE(mp_window->Form()->connectButton->text(), QStringLiteral("Connect"));
    }

    void connectWithoutAccountAsksForOne()
    {
        // Cancelled again: the button asked, nothing is stored and nothing starts.
        AccountDialogAnswer l_cancel{QString(), QString()};
        mp_window->Form()->connectButton->click();
        QTRY_COMPARE(l_cancel.shown, 1);
        QCOMPARE(l_cancel.title, QStringLiteral("Set Username/Password"));
        QCoreApplication::processEvents();
        QVERIFY(GetSetting("username").isEmpty());
        QCOMPARE(gp_server->State(), 0);
        QCOMPARE(mp_window->Form()->connectButton->text(), QStringLiteral("Connect"));

        // Answered: the account is stored and the session logs in with it.
        AccountDialogAnswer l_answer(QStringLiteral("carol"), QStringLiteral("ember"));
        mp_window->Form()->connectButton->click();
        QTRY_COMPARE(l_answer.shown, 1);
        QCOMPARE(l_answer.title, QStringLiteral("Set Username/Password"));
        QVERIFY(m_server.WaitForFrame(ScriptedServer::c_loginCode));
        QCOMPARE(LastLoginUser(m_server), QStringLiteral("carol"));
        QCOMPARE(GetSetting("username"), QStringLiteral("carol"));
        // The load-failure notice stays the only box shown.
        QCOMPARE(m_desktop.boxes.shown.size(), 1);
        QVERIFY(WaitForLogin(m_server, mp_window));
    }

    void nextSaveWritesAGoodFile()
    {
        delete mp_window;
        mp_window = nullptr;
        QStringList l_stored;
        QCOMPARE(StateFileTool({"read", StateFile()}, &l_stored), 0);
        QCOMPARE(StoredSetting(l_stored, "minimize_to_tray"), QStringLiteral("yes"));
        // The damaged file was kept, not overwritten.
        QFile l_aside(DataSaver::DamagedFileName(StateFile(), 0));
        QVERIFY(l_aside.open(QIODevice::ReadOnly));
        QCOMPARE(l_aside.readAll(), m_damaged);
    }
};

QUORVANE_TEST_MAIN(TestDamagedStateFile)
#include "tst_damaged_state_file.moc"
