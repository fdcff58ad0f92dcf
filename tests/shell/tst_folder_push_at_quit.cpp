// A quit in the first turns of a folder download: every file the click named is in the state file the
// window leaves, for a folder whose tab was closed in the click's turn as for one whose tab stays open.
#include "MainWindowFixture.h"

#include "TestMain.h"
#include "sharing/FileInfoMap.h"
#include "sharing_views/ShareForm.h"
#include "sharing_views/SharesForm.h"
#include "shell/MainWindow.h"
#include "store/TurnScheduler.h"
#include "ui/TabWidget.h"

#include <QCoreApplication>
#include <QtTest>

namespace
{

// "Top" with `i_subs` sub-folders, each folder with 20 files.
FileInfoMap Share(int i_subs)
{
    FileInfoMap l_map;
    for (int l_sub = -1; l_sub < i_subs; ++l_sub)
    {
        const std::string l_folder = l_sub < 0 ? std::string("Top") : "Top\\sub " + std::to_string(l_sub);
        for (int l_file = 0; l_file < 20; ++l_file)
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
    for (int l_turn = 0; l_turn < 100000 && lp_tab->IsBuilding(); ++l_turn)
        QCoreApplication::processEvents();
    return lp_tab;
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

    void quitSavesEveryFileOfTheFolder()
    {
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
};

QUORVANE_TEST_MAIN(TestFolderPushAtQuit)
#include "tst_folder_push_at_quit.moc"
