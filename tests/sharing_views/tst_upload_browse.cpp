// An upload tab over the own share as a user sees it: the snapshot the page builds, "Upload Folder" taking
// every file below a folder whatever the filter hides, "Upload File" marking its row, actions of other
// widgets and double clicks ignored, and closing it leaving nothing in the store.
#include "FileTreeFixture.h"
#include "SharingViewsFixture.h"
#include "TestMain.h"
#include "sharing_views/UploadForm.h"
#include "store/TurnScheduler.h"

#include <QtTest>

class TestUploadBrowse : public QObject
{
    Q_OBJECT

    FileTreeFixture m_tree;
    QString m_key;

    // The share folder's own path as the share lists it: backslashes throughout.
    QString Key(const QString& i_relative) const
    {
        return m_key + "\\" + QString(i_relative).replace('/', '\\');
    }

private slots:
    void initTestCase()
    {
        DeclareSharingViewsSchemaOnce();
        for (const char* lp_file :
             {"share/Music/intro.txt", "share/Music/Rock/a & b.mp3", "share/Music/Rock/zz.mp3",
              "share/Music/Rock/Live/c.txt", "share/Docs/readme.txt", "private/secret.txt"})
            QVERIFY(m_tree.AddFile(lp_file, "12345"));
        const ItemPtr l_public = sharedFoldersManager->AddSharedFolder(m_tree.Path("share"));
        l_public += d.GetType("shared_public")->GetGlobalNullItem();
        // Visible to nobody: no flag and no group.
        sharedFoldersManager->AddSharedFolder(m_tree.Path("private"));
        m_key = m_tree.Path("share").replace('/', '\\');
    }
    void cleanup() { CloseAllTabs(); }

    void snapshotAsTheUserSeesIt()
    {
        UploadForm* lp_tab = sharesForm->OpenUploadBrowse("ann");
        QTreeWidget* lp_tree = lp_tab->Form()->folderTree;
        QCOMPARE(sharesForm->Tabs()->tabText(sharesForm->Tabs()->indexOf(lp_tab)),
                 QStringLiteral("Upload to ann"));
        QVERIFY(!lp_tree->isHidden());
        QCOMPARE(FolderRows(lp_tree), QStringList({"share", "share/Docs", "share/Music", "share/Music/Rock",
                                                   "share/Music/Rock/Live"}));
        QCOMPARE(lp_tab->Tree().MaxLevel(), 3);
        lp_tree->setCurrentItem(FindRow(lp_tree, "Rock"));
        QCOMPARE(ColumnTexts(lp_tab->Form()->fileList), QStringList({"a & b.mp3", "zz.mp3"}));
        QCOMPARE(ColumnTexts(lp_tab->Form()->fileList, 1), QStringList({"5", "5"}));

        // Opening again brings the same tab with what it was built with; a new file shows only in a new tab.
        QVERIFY(m_tree.AddFile("share/Music/Rock/new.mp3", "1"));
        sharedFoldersManager->RescanShares();
        QCOMPARE(sharesForm->OpenUploadBrowse("ann"), lp_tab);
        lp_tree->setCurrentItem(FindRow(lp_tree, "Live"));
        lp_tree->setCurrentItem(FindRow(lp_tree, "Rock"));
        QCOMPARE(lp_tab->Form()->fileList->topLevelItemCount(), 2);
        sharesForm->OnTabCloseRequested(sharesForm->Tabs()->indexOf(lp_tab));
        UploadForm* lp_fresh = sharesForm->OpenUploadBrowse("ann");
        lp_fresh->Form()->folderTree->setCurrentItem(FindRow(lp_fresh->Form()->folderTree, "Rock"));
        QCOMPARE(lp_fresh->Form()->fileList->topLevelItemCount(), 3);
        QVERIFY(m_tree.Remove("share/Music/Rock/new.mp3"));
        sharedFoldersManager->RescanShares();
    }

    void uploadFolderTakesWhatTheFilterHides()
    {
        RecordingTransfers l_queue;
        UploadForm* lp_tab = sharesForm->OpenUploadBrowse("bob");
        QTreeWidget* lp_tree = lp_tab->Form()->folderTree;
        lp_tab->Form()->filterEdit->setText("intro");
        QCOMPARE(FolderRows(lp_tree), QStringList({"share", "share/Music"}));
        lp_tree->setCurrentItem(FindRow(lp_tree, "Music"));
        // Double clicks upload nothing; another widget's action is not this tab's.
        emit lp_tree->itemDoubleClicked(FindRow(lp_tree, "Music"), 0);
        emit lp_tab->Form()->fileList->itemDoubleClicked(lp_tab->Form()->fileList->topLevelItem(0), 0);
        UploadForm* lp_other = OpenUploadTab("carl", MusicShare());
        emit actionBar->ActionTriggered(lp_other->Form()->folderTree, "upload_share_folder");
        emit actionBar->ActionTriggered(lp_tree, "upload_share_file");
        QVERIFY(l_queue.calls.isEmpty());

        emit actionBar->ActionTriggered(lp_tree, "upload_share_folder");
        QCOMPARE(l_queue.Sorted(), QStringList({"upload bob|" + Key("Music\\Rock\\Live\\c.txt"),
                                                "upload bob|" + Key("Music\\Rock\\a & b.mp3"),
                                                "upload bob|" + Key("Music\\Rock\\zz.mp3"),
                                                "upload bob|" + Key("Music\\intro.txt")}));
        QVERIFY(!lp_tab->Form()->fileList->topLevelItem(0)->icon(0).isNull());
    }

    // "Upload Folder" on a folder of many files hands them on a slice per turn, in the order of a walk down
    // the folder (its own files by name, then each sub-folder), and closing the tab in the click's turn
    // takes nothing away: the rest is handed on after it, and the snapshot goes once the push is done.
    void largeFolderUploadGoesOverTurns()
    {
        RecordingTransfers l_queue;
        FileInfoMap l_map;
        QStringList l_expected;
        for (const char* lp_folder : {"Big", "Big\\Sub"})
            for (int l_file = 0; l_file < 800; ++l_file)
            {
                const QString l_name = QStringLiteral("f%1.bin").arg(l_file, 4, 10, QLatin1Char('0'));
                // Sizes against the names' order: the order comes from the names.
                l_map[lp_folder].insert(Record(l_name.toStdString(), 5000 - l_file));
                l_expected << QStringLiteral("upload gus|%1\\%2").arg(QLatin1String(lp_folder), l_name);
            }
        UploadForm* lp_tab = OpenUploadTab("gus", l_map);
        QTreeWidget* lp_tree = lp_tab->Form()->folderTree;
        lp_tree->setCurrentItem(FindRow(lp_tree, "Big"));
        emit actionBar->ActionTriggered(lp_tree, "upload_share_folder");
        // A folder larger than the click's slice is left whole to the turns.
        QVERIFY(l_queue.calls.isEmpty());
        QVERIFY(lp_tab->IsPushingFolder());
        for (int l_turn = 0; l_turn < 10000 && lp_tab->IsPushingFolder(); ++l_turn)
            TurnScheduler::Instance().RunOneTurn();
        QCOMPARE(l_queue.calls, l_expected);

        // Again, and the tab closed in the same turn: every file is handed on all the same.
        l_queue.calls.clear();
        emit actionBar->ActionTriggered(lp_tree, "upload_share_folder");
        QVERIFY(lp_tab->IsPushingFolder());
        QPointer<QWidget> l_closing(lp_tab);
        sharesForm->OnTabCloseRequested(sharesForm->Tabs()->indexOf(lp_tab));
        FinishClosingTabs({l_closing});
        QVERIFY(!l_closing);
        QCOMPARE(l_queue.calls, l_expected);
        QVERIFY(TurnScheduler::Instance().RunUntilIdle(100000));
        d.RemoveDisconnectedItems();
        QCOMPARE(ItemCount("user_share_file"), size_t(0));
    }

    void uploadFileMarksItsRow()
    {
        RecordingTransfers l_queue;
        UploadForm* lp_tab = sharesForm->OpenUploadBrowse("dora");
        QTreeWidget* lp_list = lp_tab->Form()->fileList;
        lp_tab->Form()->folderTree->setCurrentItem(FindRow(lp_tab->Form()->folderTree, "Rock"));
        lp_list->setCurrentItem(lp_list->topLevelItem(1));
        emit actionBar->ActionTriggered(lp_list, "upload_share_file");
        QCOMPARE(l_queue.calls, QStringList({"upload dora|" + Key("Music\\Rock\\zz.mp3")}));
        QVERIFY(!lp_list->topLevelItem(1)->icon(0).isNull());
        QVERIFY(lp_list->topLevelItem(0)->icon(0).isNull());
        // A rebuilt list shows its rows without marks.
        lp_tab->Form()->filterEdit->setText("mp3");
        QVERIFY(lp_list->topLevelItem(1)->icon(0).isNull());
    }

    void expandAndClose()
    {
        SetSetting("expand_new_shares", "no");
        UploadForm* lp_tab = sharesForm->OpenUploadBrowse("eli");
        SetSetting("expand_new_shares", "yes");
        QTreeWidget* lp_tree = lp_tab->Form()->folderTree;
        QVERIFY(!FindRow(lp_tree, "share")->isExpanded());
        lp_tab->ExpandLevel();
        lp_tab->ExpandLevel();
        QCOMPARE(ShownActions(lp_tree),
                 QStringList({"Upload Folder", "Expand Level [2]", "Collapse All", "Expand All"}));
        QVERIFY(FindRow(lp_tree, "Music")->isExpanded());
        QVERIFY(!FindRow(lp_tree, "Rock")->isExpanded());
        lp_tab->CollapseAll();
        QCOMPARE(ShownActions(lp_tree).value(1), QStringLiteral("Expand Level"));
        QCOMPARE(ShownActions(lp_tab->Form()->fileList), QStringList({"Upload File"}));

        lp_tree->setCurrentItem(FindRow(lp_tree, "Docs"));
        QVERIFY(ItemCount("user_share_file_node") > 0);
        QCOMPARE(ItemCount("upload_share_tab"), size_t(1));
        QPointer<QWidget> l_closing(lp_tab);
        sharesForm->OnTabCloseRequested(sharesForm->Tabs()->indexOf(lp_tab));
        // At once only the tab's item goes; its rows and its share go a slice per turn, then the tab.
        QCOMPARE(ItemCount("upload_share_tab"), size_t(0));
        QVERIFY(l_closing);
        QVERIFY(ItemCount("user_share") > 0);
        FinishClosingTabs({l_closing});
        QVERIFY(!l_closing);
        for (const char* lp_type : {"upload_share_tab", "user_share", "user_share_folder", "user_share_file",
                                    "user_share_folder_node", "user_share_file_node"})
            QVERIFY2(ItemCount(lp_type) == 0, lp_type);
    }

    // The tab goes in the middle of its close (the page or the program went away): the share's removal is
    // done then, and nothing of the tab is left in the store.
    void destroyedMidClose_data()
    {
        QTest::addColumn<int>("turns");
        QTest::newRow("before its first step") << 0;
        QTest::newRow("rows deleted") << 1;
        QTest::newRow("share's removal begun") << 2;
    }
    void destroyedMidClose()
    {
        QFETCH(int, turns);
        UploadForm* lp_tab = sharesForm->OpenUploadBrowse("fay");
        QPointer<QWidget> l_closing(lp_tab);
        sharesForm->OnTabCloseRequested(sharesForm->Tabs()->indexOf(lp_tab));
        for (int l_turn = 0; l_turn < turns; ++l_turn)
            TurnScheduler::Instance().RunOneTurn();
        QVERIFY(l_closing);
        QVERIFY(ItemCount("user_share") > 0);
        delete lp_tab;
        QCoreApplication::processEvents();
        QCOMPARE(TurnScheduler::Instance().ActiveCount(), 0);
        for (const char* lp_type : {"upload_share_tab", "user_share", "user_share_folder", "user_share_file",
                                    "user_share_folder_node", "user_share_file_node"})
            QVERIFY2(ItemCount(lp_type) == 0, lp_type);
    }
};

QUORVANE_TEST_MAIN(TestUploadBrowse)
#include "tst_upload_browse.moc"
