// A quit in the first turns of a folder download: every file the click named is in the state file the
// window leaves, for a folder whose tab was closed in the click's turn as for one whose tab stays open. And a
// quit halfway through a large push watched on the Transfers page: the rest of the folder goes in without
// a row for a shown list, and the state file still holds every file; the same with the browse tab in front.
#include "MainWindowFixture.h"

#include "FunctionHandler.h"
#include "TestMain.h"
#include "sharing/FileInfoMap.h"
#include "sharing_views/ShareForm.h"
#include "sharing_views/SharesForm.h"
#include "shell/MainWindow.h"
#include "store/TurnScheduler.h"
#include "transfer_views/TransfersForm.h"
#include "ui/TabWidget.h"

#include <QCoreApplication>
#include <QPointer>
#include <QProcess>
#include <QTabWidget>
#include <QtTest>

namespace
{

// "Top" with `i_subs` sub-folders, each folder with 20 files, "Top" itself with `i_topFiles`.
FileInfoMap Share(int i_subs, int i_topFiles = 20)
{
    FileInfoMap l_map;
    for (int l_sub = -1; l_sub < i_subs; ++l_sub)
    {
        const std::string l_folder = l_sub < 0 ? std::string("Top") : "Top\\sub " + std::to_string(l_sub);
        for (int l_file = 0; l_file < (l_sub < 0 ? i_topFiles : 20); ++l_file)
        {
            FileInfo l_record;
            l_record.m_name = "file " + std::to_string(l_file) + ".bin";
            l_record.m_size = 1000 + l_file;
            l_map[l_folder].insert(l_record);
        }
    }
    return l_map;
}

// The user's browse tab showing the list, its rows all made.
ShareForm* BrowseTab(const QString& i_user, FileInfoMap i_map)
{
    ShareForm* lp_tab = sharesForm->OpenShareBrowse(i_user);
    AttributeTranslationTable l_table;
    const ItemPtr l_share = SharesForm::CreateUserShareData(i_map, l_table);
    l_share += d.GetType("user")->GetItem(Value(i_user));
    lp_tab->SetShare(l_share);
    // Bounded by time, not by turns of the loop: the rows are made on a timer, however fast the loop turns.
    ScriptedServer::TurnUntil([&] { return !lp_tab->IsBuilding(); }, 120000);
    return lp_tab;
}

const char* const s_child = "QUORVANE_FOLDER_PUSH_AT_QUIT_CHILD";

bool IsChild()
{
    return !qEnvironmentVariableIsEmpty(s_child);
}

// Runs the test function in a process of its own, with a home of its own.
void RunInChild(const char* ip_function, const char* ip_tag = nullptr)
{
    QProcess l_child;
    QProcessEnvironment l_environment = QProcessEnvironment::systemEnvironment();
    l_environment.insert(s_child, QStringLiteral("1"));
    l_child.setProcessEnvironment(l_environment);
    l_child.setProcessChannelMode(QProcess::MergedChannels);
    QString l_name = QString::fromLatin1(ip_function);
    if (ip_tag)
        l_name += QLatin1Char(':') + QString::fromLatin1(ip_tag);
    l_child.start(QCoreApplication::applicationFilePath(), {l_name});
    QVERIFY(l_child.waitForFinished(600000));
    const QByteArray l_output = l_child.readAll();
    QVERIFY2(l_child.exitStatus() == QProcess::NormalExit && l_child.exitCode() == 0 &&
                 l_output.contains("PASS   : TestFolderPushAtQuit::" + QByteArray(ip_function) + "(" +
                                   QByteArray(ip_tag ? ip_tag : "") + ")"),
             l_output.constData());
}

} // namespace

class TestFolderPushAtQuit : public QObject
{
    Q_OBJECT

    ScriptedServer m_server;
    FakeDesktop m_desktop;
    NoPortMapper m_mapper;
    MainWindow* mp_window = nullptr;

private slots:
    void initTestCase()
    {
        QCOMPARE(StateFileTool({"write", StateFile(), "username=alice", "password=pw", "use_upnp=no"}), 0);
        QVERIFY(m_server.Listen());
        mp_window = StartWindow(m_server, &m_mapper);
    }

    void cleanupTestCase()
    {
        delete mp_window;
        mp_window = nullptr;
    }

    void quitSavesEveryFileOfTheFolder()
    {
        if (IsChild())
            QSKIP("the child runs only the quit it was started for");
        QVERIFY(sharesForm);
        // 3,000 files, the tab closed in the click's turn; 20,000, the tab open, the quit one turn after.
        ShareForm* lp_closed = BrowseTab(QStringLiteral("three"), Share(149));
        ShareForm* lp_open = BrowseTab(QStringLiteral("twenty"), Share(999));
        QVERIFY(!lp_closed->IsBuilding() && !lp_open->IsBuilding());

        lp_open->DownloadFolder(lp_open->Tree().FolderByPath("Top"), false);
        lp_closed->DownloadFolder(lp_closed->Tree().FolderByPath("Top"), false);
        sharesForm->OnTabCloseRequested(sharesForm->Tabs()->indexOf(lp_closed));
        TurnScheduler::Instance().RunOneTurn();
        QVERIFY(lp_open->IsPushingFolder());
        QVERIFY(d.GetType("download_entry")->ItemCount() < 23000);

        delete mp_window;
        mp_window = nullptr;
        QStringList l_stored;
        QCOMPARE(StateFileTool({"read", StateFile()}, &l_stored), 0);
        QCOMPARE(l_stored.filter(QRegularExpression(QStringLiteral("^download=three\\|"))).size(), 3000);
        QCOMPARE(l_stored.filter(QRegularExpression(QStringLiteral("^download=twenty\\|"))).size(), 20000);
        // The files keep the level the click gave them: the chosen folder's own at 0, the rest at 1.
        const QRegularExpression l_ownFiles(
            QStringLiteral("^download=twenty\\|Top\\|([^|]*\\|){4}0(\\|timed)?$"));
        QCOMPARE(l_stored.filter(l_ownFiles).size(), 20);
    }

    // The user watches the Transfers page fill and quits halfway. Each row a shown list takes costs a layout
    // of all its rows, so the rest of a folder of thousands, put in row by row at the quit, held the quit for
    // longer than a session manager waits, and the files not yet queued were lost with the kill. The rows
    // the rest of the push makes wait out of the list for a turn that never comes, so none reaches it. The
    // window is deleted shown, as a termination signal leaves it; it is off the screen by the time the rest
    // of the push goes in.
    void quitHalfwayThroughAWatchedPushSavesEveryFile()
    {
        // A window per process: this quit runs in a child of its own.
        if (!IsChild())
            return RunInChild(QTest::currentTestFunction());
        QVERIFY(sharesForm && transfersForm);
        constexpr int l_subs = 249;
        constexpr int l_files = 20 * (l_subs + 1);
        ShareForm* lp_tab = BrowseTab(QStringLiteral("watched"), Share(l_subs));
        QVERIFY(!lp_tab->IsBuilding());
        mp_window->Form()->tabControl->setCurrentWidget(mp_window->Form()->transfersTab);
        QTreeWidget* lp_list = transfersForm->DownloadsList();
        QVERIFY(QTest::qWaitForWindowExposed(mp_window));
        QVERIFY(lp_list->isVisible());

        bool l_quitting = false;
        int l_rowsPutInAtQuit = 0;
        const QMetaObject::Connection l_watch =
            connect(lp_list->model(), &QAbstractItemModel::rowsInserted, this,
                    [&](const QModelIndex&, int i_first, int i_last)
                    {
                        if (l_quitting)
                            l_rowsPutInAtQuit += i_last - i_first + 1;
                    });
        // Counted during the quit: the files the push queued, and those it queued with the window on screen.
        int l_queuedAtQuit = 0;
        int l_queuedShownAtQuit = 0;
        const QPointer<QWidget> lp_shownWindow = mp_window;
        DataHandler l_handlers;
        d.GetType("download_entry")
            ->itemAdded.Add(l_handlers.AddHandler(new FunctionHandler<ItemPtr>(
                [&](ItemPtr)
                {
                    if (!l_quitting)
                        return;
                    ++l_queuedAtQuit;
                    if (lp_shownWindow && lp_shownWindow->isVisible())
                        ++l_queuedShownAtQuit;
                })));

        lp_tab->DownloadFolder(lp_tab->Tree().FolderByPath("Top"), false);
        // Halfway: some of the folder queued and shown, the rest still to push.
        for (int l_turn = 0; l_turn < 1000 && d.GetType("download_entry")->ItemCount() < size_t(l_files / 4);
             ++l_turn)
        {
            TurnScheduler::Instance().RunOneTurn();
            QCoreApplication::processEvents();
        }
        QVERIFY(lp_tab->IsPushingFolder());
        const size_t l_queuedBefore = d.GetType("download_entry")->ItemCount();
        QVERIFY2(l_queuedBefore > 0 && l_queuedBefore < size_t(l_files),
                 QByteArray::number(qulonglong(l_queuedBefore)));

        l_quitting = true;
        delete mp_window;
        mp_window = nullptr;
        disconnect(l_watch);
        QCOMPARE(l_rowsPutInAtQuit, 0);
        QCOMPARE(size_t(l_queuedAtQuit), size_t(l_files) - l_queuedBefore);
        QCOMPARE(l_queuedShownAtQuit, 0);
        QStringList l_stored;
        QCOMPARE(StateFileTool({"read", StateFile()}, &l_stored), 0);
        QCOMPARE(l_stored.filter(QRegularExpression(QStringLiteral("^download=watched\\|"))).size(), l_files);
    }

    // The user stays on the browse tab, as the click left it, and quits halfway through the push: with no
    // folder listed, and with the chosen folder's long list made over turns while the push marks its rows.
    void quitHalfwayThroughAPushInItsBrowseTabSavesEveryFile_data()
    {
        QTest::addColumn<int>("topFiles");
        QTest::addColumn<bool>("listed");
        QTest::newRow("nothing listed") << 20 << false;
        QTest::newRow("the chosen folder listed") << 12000 << true;
    }

    void quitHalfwayThroughAPushInItsBrowseTabSavesEveryFile()
    {
        if (!IsChild())
            return RunInChild(QTest::currentTestFunction(), QTest::currentDataTag());
        QFETCH(int, topFiles);
        QFETCH(bool, listed);
        QVERIFY(sharesForm);
        constexpr int l_subs = 249;
        const int l_files = 20 * l_subs + topFiles;
        ShareForm* lp_tab = BrowseTab(QStringLiteral("browsed"), Share(l_subs, topFiles));
        QVERIFY(!lp_tab->IsBuilding());
        mp_window->Form()->tabControl->setCurrentWidget(mp_window->Form()->sharesTab);
        sharesForm->Tabs()->setCurrentWidget(lp_tab);
        QVERIFY(QTest::qWaitForWindowExposed(mp_window));
        QVERIFY(lp_tab->Form()->folderTree->isVisible());
        const ItemPtr l_top = lp_tab->Tree().FolderByPath("Top");
        if (listed)
            lp_tab->Form()->folderTree->setCurrentItem(lp_tab->Tree().RowOfFolder(l_top));

        lp_tab->DownloadFolder(l_top, false);
        for (int l_turn = 0; l_turn < 1000 && d.GetType("download_entry")->ItemCount() < size_t(l_files / 4);
             ++l_turn)
        {
            TurnScheduler::Instance().RunOneTurn();
            QCoreApplication::processEvents();
        }
        QVERIFY(lp_tab->IsPushingFolder());
        const size_t l_queuedBefore = d.GetType("download_entry")->ItemCount();
        QVERIFY2(l_queuedBefore > 0 && l_queuedBefore < size_t(l_files),
                 QByteArray::number(qulonglong(l_queuedBefore)));

        delete mp_window;
        mp_window = nullptr;
        QStringList l_stored;
        QCOMPARE(StateFileTool({"read", StateFile()}, &l_stored), 0);
        QCOMPARE(l_stored.filter(QRegularExpression(QStringLiteral("^download=browsed\\|"))).size(), l_files);
    }
};

QUORVANE_TEST_MAIN(TestFolderPushAtQuit)
#include "tst_folder_push_at_quit.moc"
