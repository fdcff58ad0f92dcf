// The shares page: the store structure a share list becomes, one browse tab and one request per user, lists
// for users without a tab or with a tab that already shows a share, captions with "&", the tree actions
// reaching the current tab, and closing tabs leaving nothing behind in the store.
#include "SharingViewsFixture.h"
#include "TestMain.h"
#include "sharing_views/ShareForm.h"
#include "sharing_views/UploadForm.h"
#include "ui/TabWidget.h"

#include <QtTest>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{
ItemPtr FolderNamed(const ItemPtr& i_share, const std::string& i_path)
{
    const ItemPtr l_name = d.GetType("user_share_folder_name")->HasItem(Value(i_path));
    return l_name.IsNull() ? ItemPtr() : d.GetItem(l_name, i_share, "user_share_folder");
}

ItemPtr ParentOf(const ItemPtr& i_folder)
{
    return i_folder["user_share_folder_parent"]["user_share_folder_child"]["user_share_folder"];
}

int Requests(const QString& i_user)
{
    return static_cast<int>(d.GetType("user")->GetItem(Value(i_user)).GetItems("unsent_message").size());
}

// Everything a share holds, folder by folder in path order: parent, then each file with its size and
// attributes; two shares with the same text hold the same tree.
QStringList Describe(const ItemPtr& i_share)
{
    QStringList l_lines;
    std::vector<std::pair<std::string, ItemPtr>> l_folders;
    for (const ItemPtr& l_folder : i_share.GetItems("user_share_folder"))
        l_folders.emplace_back(l_folder["user_share_folder_name"].AsStdString(), l_folder);
    std::sort(l_folders.begin(), l_folders.end(),
              [](const auto& i_a, const auto& i_b) { return i_a.first < i_b.first; });
    for (const auto& [l_path, l_folder] : l_folders)
    {
        l_lines << QString::fromStdString(l_path) + QStringLiteral(" under ") +
                       ParentOf(l_folder)["user_share_folder_name"].AsString();
        for (const ItemPtr& l_file : ShareTreeView::FilesOf(l_folder))
            l_lines << QStringLiteral("  %1 %2 %3 %4 %5")
                           .arg(l_file["user_share_file_name"].AsString(), l_file["file_size"].AsString(),
                                l_file["bitrate"].AsString(), l_file["length_seconds"].AsString(),
                                l_file["bitrate_mode"].AsString());
    }
    return l_lines;
}

// `i_folders` folders in three levels, each with `i_files` files.
FileInfoMap LargeShare(int i_folders, int i_files)
{
    FileInfoMap l_map;
    for (int l_folder = 0; l_folder < i_folders; ++l_folder)
    {
        std::string l_path = "Music";
        if (l_folder > 0)
            l_path += "\\A" + std::to_string(l_folder % 7);
        if (l_folder > 7)
            l_path += "\\B" + std::to_string(l_folder);
        std::set<FileInfo>& l_files = l_map[l_path];
        for (int l_file = 0; l_file < i_files; ++l_file)
            l_files.insert(Record("track " + std::to_string(l_file) + ".mp3", l_folder * 100000 + l_file,
                                  {{0, 128 + l_file % 3}, {1, l_file}, {2, l_file % 2}}));
    }
    return l_map;
}

// Runs the event loop until the tab has built its share, a turn at a time; the turns it took.
int TurnsToBuild(ShareForm* ip_tab)
{
    return TurnsUntil([ip_tab] { return !ip_tab->IsBuilding(); });
}

const char* const c_shareTypes[] = {
    "user_share",           "user_share_folder",        "user_share_file",
    "user_share_tab",       "upload_share_tab",         "user_share_folder_node",
    "user_share_file_node", "user_share_folder_parent", "user_share_folder_child"};
} // namespace

class TestSharesPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { DeclareSharingViewsSchemaOnce(); }
    void cleanup() { CloseAllTabs(); }

    void structureOfAShareList()
    {
        FileInfoMap l_map;
        l_map["Music"] = {Record("a.mp3", 0, {{2, 0}, {3, 99}, {0, 128}, {0, 192}}),
                          Record("b.mp3", 7, {{2, 1}})};
        l_map["Music\\Rock"] = {Record("c.ogg", 12, {{1, 200}})};
        l_map["Orphan\\Deep"] = {Record("plain", 1)};
        AttributeTranslationTable l_table;
        const ItemPtr l_share = SharesForm::CreateUserShareData(l_map, l_table);
        QVERIFY(l_share.IsNotNull());
        QCOMPARE(l_share.GetItems("user_share_folder").size(), size_t(3));
        QVERIFY(l_share["user"].IsNull());

        const ItemPtr l_music = FolderNamed(l_share, "Music");
        const ItemPtr l_rock = FolderNamed(l_share, "Music\\Rock");
        const ItemPtr l_orphan = FolderNamed(l_share, "Orphan\\Deep");
        QCOMPARE(ParentOf(l_rock), l_music);
        QVERIFY(ParentOf(l_music).IsNull());
        QVERIFY(ParentOf(l_orphan).IsNull());
        QCOMPARE(ShareTreeView::ChildFolders(l_music), std::vector<ItemPtr>{l_rock});

        const std::vector<ItemPtr> l_files = ShareTreeView::FilesOf(l_music);
        QCOMPARE(l_files.size(), size_t(2));
        // Size 0 is the value 0; code 2 with 0 is constant bitrate; code 3 is ignored; a repeated code keeps
        // the last value.
        QCOMPARE(l_files[0]["file_size"].AsStdString(), std::string("0"));
        QCOMPARE(l_files[0]["bitrate_mode"].AsStdString(), std::string("cbr"));
        QCOMPARE(l_files[0]["bitrate"].AsStdString(), std::string("192"));
        QCOMPARE(l_files[1]["bitrate_mode"].AsStdString(), std::string("vbr"));
        const ItemPtr l_ogg = ShareTreeView::FilesOf(l_rock).at(0);
        QCOMPARE(l_ogg["length_seconds"].AsStdString(), std::string("200"));
        QVERIFY(l_ogg["bitrate"].IsNull());
        const ItemPtr l_plain = ShareTreeView::FilesOf(l_orphan).at(0);
        QVERIFY(l_plain["bitrate"].IsNull() && l_plain["bitrate_mode"].IsNull() &&
                l_plain["length_seconds"].IsNull());
        QCOMPARE(l_plain["user_share_file_name"].AsStdString(), std::string("plain"));

        // A second share with the same paths keeps its own folders.
        const ItemPtr l_second = SharesForm::CreateUserShareData(l_map, l_table);
        QVERIFY(FolderNamed(l_second, "Music") != l_music);
        QCOMPARE(ParentOf(FolderNamed(l_second, "Music\\Rock")), FolderNamed(l_second, "Music"));
        for (const ItemPtr& l_root : {l_share, l_second})
        {
            for (const ItemPtr& l_folder : l_root.GetItems("user_share_folder"))
                l_folder.GetItems("user_share_file").Remove();
            l_root.GetItems("user_share_folder").Remove();
            l_root.Remove();
        }
        d.RemoveDisconnectedItems();
    }

    void oneTabAndOneRequestPerUser()
    {
        const int l_before = Requests("bob");
        ShareForm* lp_first = sharesForm->OpenShareBrowse("bob");
        QVERIFY(lp_first);
        QCOMPARE(Requests("bob"), l_before + 1);
        sharesForm->OpenUploadBrowse("carol");
        QCOMPARE(sharesForm->Tabs()->currentWidget(),
                 static_cast<QWidget*>(sharesForm->OpenUploadBrowse("carol")));
        ShareForm* lp_again = sharesForm->OpenShareBrowse("bob");
        QCOMPARE(lp_again, lp_first);
        QCOMPARE(Requests("bob"), l_before + 1);
        QCOMPARE(sharesForm->Tabs()->count(), 2);
        QCOMPARE(sharesForm->Tabs()->currentWidget(), static_cast<QWidget*>(lp_first));
        QCOMPARE(sharesForm->Tabs()->tabText(1), QStringLiteral("Upload to carol"));

        // Closing and reopening asks again.
        sharesForm->OnTabCloseRequested(0);
        QVERIFY(sharesForm->OpenShareBrowse("bob") != nullptr);
        QCOMPARE(Requests("bob"), l_before + 2);
    }

    // A tab destroyed without closing (as at exit) leaves its item; the address in it is never followed.
    void aTabItemWithoutItsTab()
    {
        ShareForm* lp_gone = sharesForm->OpenShareBrowse("ivy");
        delete lp_gone;
        QVERIFY(d.GetType("user")->GetItem(Value("ivy"))["user_share_tab"].IsNotNull());
        FileInfoMap l_map = MusicShare();
        AttributeTranslationTable l_table;
        emit peerMessenger->UserShare("ivy", l_map, l_table);
        QVERIFY(d.GetType("user")->GetItem(Value("ivy"))["user_share"].IsNull());
        ShareForm* lp_new = sharesForm->OpenShareBrowse("ivy");
        QVERIFY(lp_new);
        QCOMPARE(sharesForm->Tabs()->count(), 1);
        QCOMPARE(d.GetType("user")->GetItem(Value("ivy")).GetItems("user_share_tab").size(), size_t(1));
        emit peerMessenger->UserShare("ivy", l_map, l_table);
        QCOMPARE(lp_new->Share(), d.GetType("user")->GetItem(Value("ivy"))["user_share"]);
    }

    void ampersandInCaptions()
    {
        sharesForm->OpenShareBrowse("R&B fan");
        sharesForm->OpenUploadBrowse("R&B fan");
        QCOMPARE(sharesForm->Tabs()->tabText(0), QStringLiteral("R&&B fan"));
        QCOMPARE(sharesForm->Tabs()->tabText(1), QStringLiteral("Upload to R&&B fan"));
        // What the tab bar shows: the doubled sign is one literal "&", no mnemonic.
        QCOMPARE(QString(sharesForm->Tabs()->tabText(0)).replace("&&", "&"), QStringLiteral("R&B fan"));
    }

    void listsWithoutATabAreDropped()
    {
        FileInfoMap l_map = MusicShare();
        AttributeTranslationTable l_table;
        const size_t l_shares = ItemCount("user_share");
        sharesForm->OnUserShare("stranger", l_map, l_table);
        sharesForm->OpenShareBrowse("dave");
        sharesForm->OnTabCloseRequested(0);
        sharesForm->OnUserShare("dave", l_map, l_table);
        QCOMPARE(ItemCount("user_share"), l_shares);
        QVERIFY(d.GetType("user")->GetItem(Value("dave"))["user_share"].IsNull());
    }

    // A further list would take the shown structure out of the store while its rows stay on screen.
    void aSecondListChangesNothing()
    {
        ShareForm* lp_tab = sharesForm->OpenShareBrowse("erin");
        FileInfoMap l_map = MusicShare();
        AttributeTranslationTable l_table;
        emit peerMessenger->UserShare("erin", l_map, l_table);
        const ItemPtr l_shown = lp_tab->Share();
        QVERIFY(l_shown.IsNotNull());
        QCOMPARE(l_shown["user"].AsString(), QStringLiteral("erin"));
        const QStringList l_rows = FolderRows(lp_tab->Form()->folderTree, false);
        const size_t l_folders = ItemCount("user_share_folder");

        FileInfoMap l_other;
        l_other["Other"] = {Record("x", 1)};
        emit peerMessenger->UserShare("erin", l_other, l_table);
        QCOMPARE(lp_tab->Share(), l_shown);
        QCOMPARE(FolderRows(lp_tab->Form()->folderTree, false), l_rows);
        QCOMPARE(ItemCount("user_share_folder"), l_folders);
        d.RemoveDisconnectedItems();
        // The shown rows still lead to their folders and files.
        lp_tab->Form()->folderTree->setCurrentItem(FindRow(lp_tab->Form()->folderTree, "Rock"));
        QCOMPARE(ColumnTexts(lp_tab->Form()->fileList), QStringList({"ballad.mp3", "rock anthem.mp3"}));
    }

    void treeActionsReachTheCurrentTab()
    {
        FileInfoMap l_map = MusicShare();
        AttributeTranslationTable l_table;
        SetSetting("expand_new_shares", "no");
        ShareForm* lp_browse = sharesForm->OpenShareBrowse("frank");
        emit peerMessenger->UserShare("frank", l_map, l_table);
        UploadForm* lp_upload = OpenUploadTab("frank", l_map);

        // The upload tab is current: whichever widget raised it, the action goes there.
        sharesForm->OnToolBarActionTriggered(lp_browse->Form()->folderTree, "expand_level");
        QCOMPARE(lp_upload->Tree().ExpandLevelCount(), 1);
        QCOMPARE(lp_browse->Tree().ExpandLevelCount(), 0);
        sharesForm->OpenShareBrowse("frank");
        sharesForm->OnToolBarActionTriggered(nullptr, "expand_all");
        QVERIFY(FindRow(lp_browse->Form()->folderTree, "Rock")->isExpanded());
        sharesForm->OnToolBarActionTriggered(nullptr, "collapse_all");
        QVERIFY(!FindRow(lp_browse->Form()->folderTree, "Music")->isExpanded());
        sharesForm->OnToolBarActionTriggered(nullptr, "upload_share_folder");
        QCOMPARE(lp_upload->Tree().ExpandLevelCount(), 1);
        SetSetting("expand_new_shares", "yes");
    }

    // A list of many files is built over several turns of the event loop and then holds exactly the tree
    // a single pass builds; a small one is shown at once.
    void largeListsAreBuiltInSlices_data()
    {
        QTest::addColumn<int>("folders");
        QTest::addColumn<int>("files");
        QTest::addColumn<bool>("sliced");
        QTest::newRow("small: shown at once") << 10 << 50 << false;
        QTest::newRow("many files in few folders") << 12 << 6000 << true;
        QTest::newRow("many folders") << 3000 << 20 << true;
    }
    void largeListsAreBuiltInSlices()
    {
        QFETCH(int, folders);
        QFETCH(int, files);
        QFETCH(bool, sliced);
        SetSetting("expand_new_shares", "yes");
        FileInfoMap l_single = LargeShare(folders, files);
        AttributeTranslationTable l_table;
        const ItemPtr l_expected = SharesForm::CreateUserShareData(l_single, l_table);
        const QStringList l_expectedLines = Describe(l_expected);
        QCOMPARE(l_expectedLines.size(), folders * (files + 1));

        ShareForm* lp_tab = sharesForm->OpenShareBrowse("slices");
        FileInfoMap l_map = LargeShare(folders, files);
        emit peerMessenger->UserShare("slices", l_map, l_table);
        const ItemPtr l_user = d.GetType("user")->GetItem(Value("slices"));
        // The share belongs to the user from the first slice on: no further list is awaited meanwhile.
        QVERIFY(l_user["user_share"].IsNotNull());
        QCOMPARE(lp_tab->IsBuilding(), sliced);
        QCOMPARE(lp_tab->Share().IsNull(), sliced);
        const int l_turns = TurnsToBuild(lp_tab);
        QVERIFY(!lp_tab->IsBuilding());
        if (sliced)
            QVERIFY2(l_turns > 1, qPrintable(QString::number(l_turns)));
        QCOMPARE(lp_tab->Share(), l_user["user_share"]);
        QCOMPARE(Describe(lp_tab->Share()), l_expectedLines);

        // The same rows as a tab given the share built in one pass.
        ShareForm* lp_whole = sharesForm->OpenShareBrowse("whole");
        l_expected += d.GetType("user")->GetItem(Value("whole"));
        lp_whole->SetShare(l_expected);
        TurnsToBuild(lp_whole);
        QCOMPARE(FolderRows(lp_tab->Form()->folderTree, false), FolderRows(lp_whole->Form()->folderTree, false));
        QCOMPARE(lp_tab->Tree().MaxLevel(), lp_whole->Tree().MaxLevel());
    }

    // Closed half-way, a tab leaves nothing of the share behind and builds no further.
    void closingATabThatIsBuilding()
    {
        std::map<QString, size_t> l_before;
        for (const char* lp_type : c_shareTypes)
            l_before[lp_type] = ItemCount(lp_type);
        ShareForm* lp_tab = sharesForm->OpenShareBrowse("halfway");
        FileInfoMap l_map = LargeShare(12, 6000);
        AttributeTranslationTable l_table;
        emit peerMessenger->UserShare("halfway", l_map, l_table);
        QVERIFY(lp_tab->IsBuilding());
        QCoreApplication::processEvents();
        QVERIFY(lp_tab->IsBuilding());
        CloseAllTabs();
        for (int l_turn = 0; l_turn < 20; ++l_turn)
            QCoreApplication::processEvents();
        d.RemoveDisconnectedItems();
        for (const char* lp_type : c_shareTypes)
            QCOMPARE(ItemCount(lp_type), l_before[lp_type]);
        QVERIFY(d.GetType("user")->GetItem(Value("halfway"))["user_share"].IsNull());
    }

    void closingEveryTabLeavesNothing()
    {
        FileInfoMap l_map = MusicShare();
        AttributeTranslationTable l_table;
        for (const QString& l_user : {QStringLiteral("gina"), QStringLiteral("hank")})
        {
            ShareForm* lp_tab = sharesForm->OpenShareBrowse(l_user);
            emit peerMessenger->UserShare(l_user, l_map, l_table);
            lp_tab->Form()->folderTree->setCurrentItem(FindRow(lp_tab->Form()->folderTree, "Live"));
            QTreeWidget* lp_uploadTree = OpenUploadTab(l_user, l_map)->Form()->folderTree;
            lp_uploadTree->setCurrentItem(FindRow(lp_uploadTree, "Music"));
            sharesForm->OpenUploadBrowse(l_user + "2");
        }
        sharesForm->OpenShareBrowse("never answered");
        QVERIFY(ItemCount("user_share_file_node") > 0);
        CloseAllTabs();
        for (const char* lp_type : c_shareTypes)
            QVERIFY2(ItemCount(lp_type) == 0, lp_type);
        QCOMPARE(ItemCount("user_share_folder_name"), size_t(0));
        QCOMPARE(ItemCount("user_share_file_name"), size_t(0));
    }
};

QUORVANE_TEST_MAIN(TestSharesPage)
#include "tst_shares_page.moc"
