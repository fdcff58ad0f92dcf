// The sharing manager in the program: a shared folder from the state file is indexed by the start-up rescan,
// the server hears the real counts after login, the toolbar's rescan reports what changed, and the index
// is in the state file the program leaves.
#include "MainWindowFixture.h"

#include "FileTreeFixture.h"
#include "FrameReader.h"
#include "TestMain.h"
#include "sharing/SharedFoldersManager.h"
#include "sharing_views/AddSharedFolderDialog.h"
#include "sharing_views/SharedFilesRescannedDialog.h"
#include "shell/MainWindow.h"
#include "shell/MainWindowForm.h"

#include <QPlainTextEdit>

#include <QSignalSpy>
#include <QtTest>

// The cases form one story and depend on their declaration order, which Qt Test follows. They
// share one window and one folder tree: the rescan case swaps one.txt for three.txt, the options
// case shares a second folder and takes it back, and the last case deletes the window and expects
// exactly the files those steps left. The global sharedFoldersManager is there while the window
// lives and null after it.
class TestSharesInWindow : public QObject
{
    Q_OBJECT

    ScriptedServer m_server;
    FakeDesktop m_desktop;
    NoPortMapper m_mapper;
    FileTreeFixture m_tree;
    // Deleted by indexIsSavedAtExit rather than in a cleanup step, because that case checks what
    // the exit writes.
    MainWindow* mp_window = nullptr;

private slots:
    void initTestCase()
    {
        // The files must exist before the window starts, since the start-up rescan indexes what it
        // finds then.
        QVERIFY(m_tree.AddFile(QStringLiteral("share/one.txt"), "1"));
        QVERIFY(m_tree.AddFile(QStringLiteral("share/deeper/two.txt"), "22"));
        QCOMPARE(StateFileTool({"write", StateFile(), "username=alice", "password=pw", "use_upnp=no",
                                "shared_folder=" + m_tree.Path(QStringLiteral("share"))}),
                 0);
        QVERIFY(m_server.Listen());
        mp_window = StartWindow(m_server, &m_mapper);
        QVERIFY(WaitForLogin(m_server, mp_window));
    }

    void startupRescanAndLoginCounts()
    {
        QVERIFY(sharedFoldersManager);
        const QString l_root = m_tree.Path(QStringLiteral("share"));
        QVERIFY(
            sharedFoldersManager->GetSharedFileItem(l_root + QStringLiteral("/deeper/two.txt")).IsNotNull());
        // Frame 35 gets no wait of its own: it goes out before 36, so waiting for 36 covers both.
        QVERIFY(m_server.WaitForFrame(36));
        FrameReader l_counts(m_server.Frames(35).at(0).body);
        // Two folders (share and share/deeper) and two files (one.txt and two.txt) make both
        // counts 2. Looking at the first frame 35 shows that the counts are already real in the
        // first report.
        QCOMPARE(l_counts.ReadU32(), 2u);
        QCOMPARE(l_counts.ReadU32(), 2u);
        FrameReader l_statistics(m_server.Frames(36).at(0).body);
        QCOMPARE(l_statistics.ReadText(), QStringLiteral("alice"));
    }

    void rescanActionReportsChanges()
    {
        QVERIFY(m_tree.AddFile(QStringLiteral("share/three.txt")));
        QVERIFY(m_tree.Remove(QStringLiteral("share/one.txt")));
        // The spy has to be attached before the action, or it could miss the signal.
        QSignalSpy l_rescanned(sharedFoldersManager, &SharedFoldersManager::SharedFilesRescanned);
        mp_window->OnToolBarActionTriggered(mp_window->Form()->fileSharingOptionsTab,
                                            QStringLiteral("rescan_shares"));
        // Brings the scan to its end here, so the signal and the report can be checked at once.
        sharedFoldersManager->FinishScan();
        QCOMPARE(l_rescanned.count(), 1);
        // One file added (three.txt) and one removed (one.txt); the unchanged two.txt counts in
        // neither number.
        QCOMPARE(l_rescanned.at(0), QList<QVariant>({1, 1}));
        // The start-up rescan opened no report; this one did.
        const QList<SharedFilesRescannedDialog*> l_reports =
            mp_window->findChildren<SharedFilesRescannedDialog*>();
        QCOMPARE(l_reports.size(), 1);
        QCOMPARE(l_reports.first()->windowTitle(), QStringLiteral("Shared Files Rescanned"));
        QCOMPARE(l_reports.first()->Form()->plainTextEdit->toPlainText(),
                 QStringLiteral("1 files added.\n1 files removed."));
        // The report is a child of the window, and deleting it takes it out of the window's
        // children.
        delete l_reports.first();
    }

    void optionsListAndShareFolderAction()
    {
        // The folder from the state file is listed with who may see it.
        QTreeWidget* lp_list = mp_window->Form()->sharedFoldersList;
        const QString l_root = m_tree.Path(QStringLiteral("share"));
        QCOMPARE(lp_list->topLevelItemCount(), 1);
        QCOMPARE(lp_list->topLevelItem(0)->text(0), l_root);
        // A folder stored under "shared_folder" has an empty second column, while the one added
        // through the dialog below reads "Everyone".
        QCOMPARE(lp_list->topLevelItem(0)->text(1), QString());

        QVERIFY(m_tree.AddFile(QStringLiteral("second/four.txt")));
        // The answer must be in place before OnSelectFolderClicked() asks for a folder, as the
        // fake desktop replies from this list.
        m_desktop.folders.answers = {m_tree.Path(QStringLiteral("second"))};
        mp_window->OnToolBarActionTriggered(mp_window->Form()->fileSharingOptionsTab,
                                            QStringLiteral("share_folder"));
        AddSharedFolderDialog* lp_dialog = mp_window->findChild<AddSharedFolderDialog*>();
        QVERIFY(lp_dialog && lp_dialog->isVisible());
        lp_dialog->OnSelectFolderClicked();
        lp_dialog->accept();
        // Accepting the dialog adds the folder, but four.txt can be looked up only once its scan
        // is done.
        sharedFoldersManager->FinishScan();
        QCOMPARE(lp_list->topLevelItemCount(), 2);
        QCOMPARE(lp_list->topLevelItem(1)->text(1), QStringLiteral("Everyone"));
        QVERIFY(sharedFoldersManager->GetSharedFileItem(m_tree.Path(QStringLiteral("second/four.txt")))
                    .IsNotNull());

        // Unsharing acts on the current row, so the second folder is selected first; the original
        // share must stay for the last case.
        lp_list->setCurrentItem(lp_list->topLevelItem(1));
        mp_window->OnToolBarActionTriggered(mp_window->Form()->fileSharingOptionsTab,
                                            QStringLiteral("unshare_folder"));
        QCOMPARE(lp_list->topLevelItemCount(), 1);
        // No FinishScan() is needed this time: the file has left the index by the time the action
        // returns.
        QVERIFY(
            sharedFoldersManager->GetSharedFileItem(m_tree.Path(QStringLiteral("second/four.txt"))).IsNull());
    }

    void indexIsSavedAtExit()
    {
        // The state file is read only after this, since the window's shutdown writes the index.
        delete mp_window;
        mp_window = nullptr;
        QVERIFY(!sharedFoldersManager);
        QStringList l_stored;
        QCOMPARE(StateFileTool({"read", StateFile()}, &l_stored), 0);
        const QString l_root = m_tree.Path(QStringLiteral("share"));
        QStringList l_files = l_stored.filter(QRegularExpression(QStringLiteral("^shared_file=")));
        // one.txt was removed by the rescan case and four.txt went with its unshared folder, so
        // neither may be stored.
        QCOMPARE(l_files, QStringList({"shared_file=" + l_root + "/deeper/two.txt",
                                       "shared_file=" + l_root + "/three.txt"}));
    }
};

QUORVANE_TEST_MAIN(TestSharesInWindow)
#include "tst_shares_in_window.moc"
