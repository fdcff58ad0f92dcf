// The window's scans run in slices: the start-up rescan ends in later turns of the event loop and is still
// not reported, a rescan asked for meanwhile follows it and is reported, and quitting in the middle of a
// rescan neither waits for it nor saves a half-detached index.
#include "MainWindowFixture.h"

#include "FileTreeFixture.h"
#include "TestMain.h"
#include "sharing/SharedFoldersManager.h"
#include "sharing_views/SharedFilesRescannedDialog.h"
#include "shell/MainWindow.h"
#include "shell/MainWindowForm.h"

#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

// How long a wait for the scan gives it, on a loaded sanitized run: bounded by time, not by turns of the loop,
// whose speed is the machine's.
constexpr int c_scanWaitMs = 120000;

class TestScanInWindow : public QObject
{
    Q_OBJECT

    ScriptedServer m_server;
    FakeDesktop m_desktop;
    NoPortMapper m_mapper;
    FileTreeFixture m_tree;
    MainWindow* mp_window = nullptr;

    QStringList StoredFiles()
    {
        QStringList l_stored;
        if (StateFileTool({"read", StateFile()}, &l_stored) != 0)
            return {QStringLiteral("unreadable")};
        return l_stored.filter(QRegularExpression(QStringLiteral("^shared_file=")));
    }

private slots:
    void initTestCase()
    {
        for (const char* lp_folder : {"a", "b", "c", "d"})
            for (int l_index = 0; l_index < 10; ++l_index)
                QVERIFY(m_tree.AddFile(QStringLiteral("share/%1/%2.txt").arg(lp_folder).arg(l_index)));
        QCOMPARE(StateFileTool({"write", StateFile(), "username=alice", "password=pw", "use_upnp=no",
                                "shared_folder=" + m_tree.Path(QStringLiteral("share"))}),
                 0);
        QVERIFY(m_server.Listen());
    }

    void startupRescanThenAnAskedOne()
    {
        mp_window = StartWindow(m_server, &m_mapper);
        QVERIFY(sharedFoldersManager);
        QVERIFY(sharedFoldersManager->IsScanning());
        sharedFoldersManager->SetScanSliceMilliseconds(0);
        QSignalSpy l_rescanned(sharedFoldersManager, &SharedFoldersManager::SharedFilesRescanned);
        // Asked before the start-up rescan's first step, a rescan is that same one: wait for the step, as
        // many turns as the window's other start-up work takes.
        QVERIFY(ScriptedServer::TurnUntil([] { return sharedFoldersManager->HasScanBegun(); }, c_scanWaitMs));
        mp_window->OnToolBarActionTriggered(mp_window->Form()->fileSharingOptionsTab,
                                            QStringLiteral("rescan_shares"));
        // The first look comes before any turn.
        int l_turns = -1;
        QVERIFY(ScriptedServer::TurnUntil(
            [&]
            {
                ++l_turns;
                return !sharedFoldersManager->IsScanning();
            },
            c_scanWaitMs));
        QVERIFY(l_turns > 40);
        QCOMPARE(l_rescanned.size(), 2);
        QCOMPARE(l_rescanned.at(0), QList<QVariant>({40, 0}));
        QCOMPARE(l_rescanned.at(1), QList<QVariant>({0, 0}));
        const QList<SharedFilesRescannedDialog*> l_reports =
            mp_window->findChildren<SharedFilesRescannedDialog*>();
        QCOMPARE(l_reports.size(), 1);
        QCOMPARE(l_reports.first()->Form()->plainTextEdit->toPlainText(),
                 QStringLiteral("0 files added.\n0 files removed."));
        delete l_reports.first();
    }

    void quittingDuringARescan()
    {
        QVERIFY(WaitForLogin(m_server, mp_window));
        QVERIFY(m_tree.AddFile(QStringLiteral("share/d/new.txt")));
        mp_window->OnToolBarActionTriggered(mp_window->Form()->fileSharingOptionsTab,
                                            QStringLiteral("rescan_shares"));
        for (int l_turn = 0; l_turn < 5; ++l_turn)
            QCoreApplication::processEvents();
        QVERIFY(sharedFoldersManager->IsScanning());
        delete mp_window;
        mp_window = nullptr;
        QVERIFY(!sharedFoldersManager);
        // The walk never reached the last folder, and every file it had not revisited is still saved.
        const QStringList l_files = StoredFiles();
        QCOMPARE(l_files.size(), 40);
        QVERIFY(!l_files.contains("shared_file=" + m_tree.Path(QStringLiteral("share/d/new.txt"))));
        QVERIFY(l_files.contains("shared_file=" + m_tree.Path(QStringLiteral("share/d/9.txt"))));
    }
};

QUORVANE_TEST_MAIN(TestScanInWindow)
#include "tst_scan_in_window.moc"
