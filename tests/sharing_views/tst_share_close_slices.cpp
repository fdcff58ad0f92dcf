// Closing a browse tab: at once the user has neither the share nor the tab any more, while the share's items,
// the folder rows and at last the tab itself go over further turns of the event loop, until the store holds
// exactly what it held before the tab opened; a new browse of the same user meanwhile is a tab of its own
// that the old close never touches; the page destroyed half-way through leaves nothing behind; and the
// one-go removal of a user's share takes exactly that share.
#include "FunctionHandler.h"
#include "SharingViewsFixture.h"
#include "TestMain.h"
#include "sharing_views/ShareForm.h"

#include <QDeadlineTimer>
#include <QTextBrowser>
#include <QtTest>

#include <map>
#include <stdexcept>
#include <string>

namespace
{
// Every type a share, its tab and its rows put items in.
const char* const c_shareTypes[] = {"user_share",
                                    "user_share_folder",
                                    "user_share_folder_parent",
                                    "user_share_folder_child",
                                    "user_share_folder_name",
                                    "user_share_file",
                                    "user_share_file_name",
                                    "user_share_folder_node",
                                    "user_share_file_node",
                                    "user_share_tab"};

std::map<std::string, size_t> ShareTypeCounts()
{
    std::map<std::string, size_t> l_counts;
    for (const char* lp_type : c_shareTypes)
        l_counts[lp_type] = ItemCount(lp_type);
    return l_counts;
}

// `tops` top folders "<prefix>T.." with `children` sub-folders each; `files` files in every folder, whose
// names repeat from folder to folder; every folder's path starts with the prefix.
FileInfoMap Shape(const std::string& i_prefix, int i_tops, int i_children, int i_files)
{
    FileInfoMap l_map;
    auto l_fill = [i_files](std::set<FileInfo>& o_files)
    {
        for (int l_file = 0; l_file < i_files; ++l_file)
            o_files.insert(Record("track " + std::to_string(l_file) + ".mp3", 1000 + l_file, {{0, 192}, {2, 0}}));
    };
    for (int l_top = 0; l_top < i_tops; ++l_top)
    {
        const std::string l_topPath = i_prefix + "T" + std::to_string(l_top);
        l_fill(l_map[l_topPath]);
        for (int l_child = 0; l_child < i_children; ++l_child)
            l_fill(l_map[l_topPath + "\\C" + std::to_string(l_child)]);
    }
    return l_map;
}

void CloseTab(SharesForm* ip_page, ShareForm* ip_tab)
{
    ip_page->OnTabCloseRequested(ip_page->Tabs()->indexOf(ip_tab));
}

ItemPtr UserItem(const QString& i_user)
{
    return d.GetType("user")->GetItem(Value(i_user));
}

// Where a close stands between two turns.
enum class Stage
{
    RowsDetached,   // nothing done yet but what the close does at once
    RowsDeleted,    // some of the folder rows deleted, some not
    ShareRemoved,   // some of the share's files removed, some not
    StoreCollected  // the share gone, the store's collection under way
};

// True once the close is at that stage, turning the event loop one turn at a time until it is; false if
// the tab is gone first.
bool TurnUntil(Stage i_stage, const QPointer<ShareForm>& i_tab, const std::map<std::string, size_t>& i_before,
               const std::map<std::string, size_t>& i_start)
{
    auto l_partly = [&](const char* ip_type)
    {
        const size_t l_now = ItemCount(ip_type);
        return l_now > i_before.at(ip_type) && l_now < i_start.at(ip_type);
    };
    auto l_reached = [&]
    {
        switch (i_stage)
        {
        case Stage::RowsDetached:
            return true;
        case Stage::RowsDeleted:
            return l_partly("user_share_folder_node");
        case Stage::ShareRemoved:
            return l_partly("user_share_file");
        case Stage::StoreCollected:
            return ItemCount("user_share") == i_before.at("user_share") && d.IsCollecting();
        }
        return false;
    };
    // Plain turns, each looked at: bounded by time, not by their count.
    for (const QDeadlineTimer l_deadline(c_tabWorkMs); i_tab && !l_deadline.hasExpired();)
    {
        if (l_reached())
            return true;
        QCoreApplication::processEvents();
    }
    return false;
}
} // namespace

Q_DECLARE_METATYPE(Stage)

class TestShareCloseSlices : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { DeclareSharingViewsSchemaOnce(); }
    void cleanup()
    {
        CloseAllTabs();
        SetSetting("expand_new_shares", "yes");
    }

    void closeGoesOverSeveralTurns_data()
    {
        QTest::addColumn<int>("tops");
        QTest::addColumn<int>("children");
        QTest::addColumn<int>("files");
        QTest::addColumn<bool>("stillBuilding");
        QTest::addColumn<QString>("filter");
        // The type whose items are seen partly gone between two turns.
        QTest::addColumn<QString>("slicedType");
        QTest::newRow("one folder of many files") << 1 << 0 << 30000 << false << "" << "user_share_file";
        QTest::newRow("many folders") << 60 << 200 << 1 << false << "" << "user_share_folder_node";
        QTest::newRow("many folders, links between them")
            << 60 << 200 << 1 << false << "" << "user_share_folder_child";
        QTest::newRow("many folders, most hidden by the filter")
            << 60 << 200 << 1 << false << "C7" << "user_share_folder_node";
        QTest::newRow("closed while the list is built") << 1 << 0 << 60000 << true << "" << "user_share_file";
    }
    void closeGoesOverSeveralTurns()
    {
        QFETCH(int, tops);
        QFETCH(int, children);
        QFETCH(int, files);
        QFETCH(bool, stillBuilding);
        QFETCH(QString, filter);
        QFETCH(QString, slicedType);
        SetSetting("expand_new_shares", "yes");
        const std::map<std::string, size_t> l_before = ShareTypeCounts();
        const QString l_user = QStringLiteral("closer");
        ShareForm* lp_tab = nullptr;
        if (stillBuilding)
        {
            lp_tab = sharesForm->OpenShareBrowse(l_user);
            FileInfoMap l_map = Shape("B", tops, children, files);
            AttributeTranslationTable l_table;
            sharesForm->OnUserShare(l_user, l_map, l_table);
            QCoreApplication::processEvents();
            QVERIFY(lp_tab->IsBuilding());
        }
        else
        {
            lp_tab = TabWithShare(sharesForm, l_user, Shape("S", tops, children, files));
            QVERIFY(!lp_tab->IsBuilding());
            QVERIFY(lp_tab->Form()->folderTree->topLevelItemCount() > 0);
            // A folder's files listed too, so that file rows are bound as well.
            lp_tab->Form()->folderTree->setCurrentItem(lp_tab->Form()->folderTree->topLevelItem(0));
            TurnsUntilListed(lp_tab);
            QVERIFY(lp_tab->Form()->fileList->topLevelItemCount() > 0);
            lp_tab->Form()->filterEdit->setText(filter);
        }
        const std::string l_sliced = slicedType.toStdString();
        const size_t l_start = ItemCount(l_sliced.c_str());
        QVERIFY(l_start > l_before.at(l_sliced));

        QPointer<ShareForm> l_tab(lp_tab);
        CloseTab(sharesForm, lp_tab);
        // At once: neither the share nor the tab is the user's any more; the tab is off the page, its file
        // list empty, but it and most of the share are still there.
        QVERIFY(UserItem(l_user)["user_share"].IsNull());
        QVERIFY(UserItem(l_user)["user_share_tab"].IsNull());
        QCOMPARE(ItemCount("user_share_tab"), l_before.at("user_share_tab"));
        QCOMPARE(sharesForm->Tabs()->indexOf(lp_tab), -1);
        QVERIFY(l_tab);
        QCOMPARE(lp_tab->Form()->fileList->topLevelItemCount(), 0);
        QVERIFY(ItemCount("user_share") > l_before.at("user_share"));

        // One turn at a time: the share's items go in part before they go entirely.
        bool l_seenPartly = false;
        int l_turns = 0;
        for (const QDeadlineTimer l_deadline(c_tabWorkMs); l_tab && !l_deadline.hasExpired(); ++l_turns)
        {
            QCoreApplication::processEvents();
            const size_t l_now = ItemCount(l_sliced.c_str());
            if (l_now > l_before.at(l_sliced) && l_now < l_start)
                l_seenPartly = true;
        }
        QVERIFY(!l_tab);
        QVERIFY2(l_seenPartly, qPrintable(QStringLiteral("closed in %1 turns").arg(l_turns)));
        QVERIFY(l_turns >= 3);
        for (const auto& [l_type, l_count] : l_before)
            QVERIFY2(ItemCount(l_type.c_str()) == l_count, l_type.c_str());
    }

    // A new browse of the user while the old tab still closes: a tab and a share of its own, which the rest
    // of the old close leaves alone.
    void newBrowseWhileTheOldCloses_data()
    {
        QTest::addColumn<Stage>("stage");
        QTest::newRow("at once") << Stage::RowsDetached;
        QTest::newRow("rows being deleted") << Stage::RowsDeleted;
        QTest::newRow("share being removed") << Stage::ShareRemoved;
        QTest::newRow("store being collected") << Stage::StoreCollected;
    }
    void newBrowseWhileTheOldCloses()
    {
        QFETCH(Stage, stage);
        const std::map<std::string, size_t> l_before = ShareTypeCounts();
        const QString l_user = QStringLiteral("again");
        // The old share holds every path and name the new one holds too.
        FileInfoMap l_oldMap = Shape("Music\\", 60, 200, 1);
        l_oldMap.merge(MusicShare());
        ShareForm* lp_old = TabWithShare(sharesForm, l_user, l_oldMap);
        QPointer<ShareForm> l_old(lp_old);
        const std::map<std::string, size_t> l_start = ShareTypeCounts();
        CloseTab(sharesForm, lp_old);
        QVERIFY(TurnUntil(stage, l_old, l_before, l_start));

        // As a search result's folder action opens it: the folder is selected once the list arrives.
        ShareForm* lp_new = sharesForm->OpenShareBrowse(l_user);
        QVERIFY(lp_new != lp_old);
        lp_new->BrowseToFolder("Music\\Rock");
        QCOMPARE(sharesForm->Tabs()->count(), 1);
        QCOMPARE(UserItem(l_user).GetItems("user_share_tab").size(), size_t(1));
        FileInfoMap l_map = MusicShare();
        AttributeTranslationTable l_table;
        emit peerMessenger->UserShare(l_user, l_map, l_table);
        const ItemPtr l_newShare = lp_new->Share();
        QVERIFY(l_newShare.IsNotNull());
        QCOMPARE(UserItem(l_user)["user_share"], l_newShare);

        QVERIFY(ScriptedServer::TurnUntil([&] { return !l_old; }, c_tabWorkMs));
        QCOMPARE(UserItem(l_user)["user_share"], l_newShare);
        QCOMPARE(lp_new->Share(), l_newShare);
        QCOMPARE(FolderRows(lp_new->Form()->folderTree),
                 QStringList({"Docs", "Music", "Music/Jazz", "Music/Rock", "Music/Rock/Live"}));
        QCOMPARE(ColumnTexts(lp_new->Form()->fileList), QStringList({"ballad.mp3", "rock anthem.mp3"}));
        // Exactly the new share is left: its five folders and nine files, a row per folder, a row per file
        // listed.
        QCOMPARE(ItemCount("user_share"), l_before.at("user_share") + 1);
        QCOMPARE(ItemCount("user_share_folder"), l_before.at("user_share_folder") + 5);
        QCOMPARE(ItemCount("user_share_file"), l_before.at("user_share_file") + 9);
        QCOMPARE(ItemCount("user_share_folder_parent"), l_before.at("user_share_folder_parent") + 3);
        QCOMPARE(ItemCount("user_share_folder_node"), l_before.at("user_share_folder_node") + 5);
        QCOMPARE(ItemCount("user_share_file_node"), l_before.at("user_share_file_node") + 2);
        // Its folder still finds its files.
        lp_new->Form()->folderTree->setCurrentItem(FindRow(lp_new->Form()->folderTree, "Live"));
        QCOMPARE(ColumnTexts(lp_new->Form()->fileList),
                 QStringList({"live one.mp3", "live three.mp3", "live two.mp3"}));
    }

    // What reached the tab from outside no longer does once it closes.
    void nothingReachesAClosingTab()
    {
        const QString l_user = QStringLiteral("quiet");
        ShareForm* lp_tab = sharesForm->OpenShareBrowse(l_user);
        QPointer<ShareForm> l_tab(lp_tab);
        // Another tab in front: the toolbar then takes an entry for this one.
        sharesForm->OpenShareBrowse(QStringLiteral("loud"));
        const size_t l_events = ItemCount("event_toolbar_widget");
        emit peerMessenger->ConnectionToUserFailed(l_user, QStringLiteral("P"));
        QCOMPARE(ItemCount("event_toolbar_widget"), l_events + 1);
        const QString l_message = lp_tab->Form()->messageBrowser->toPlainText();
        const size_t l_shares = ItemCount("user_share");

        CloseTab(sharesForm, lp_tab);
        QVERIFY(l_tab);
        // The toolbar's entry for the tab is gone with the close, not with the tab.
        QCOMPARE(ItemCount("event_toolbar_widget"), l_events);
        FileInfoMap l_map = MusicShare();
        AttributeTranslationTable l_table;
        emit peerMessenger->UserShare(l_user, l_map, l_table);
        QCOMPARE(ItemCount("user_share"), l_shares);
        QVERIFY(lp_tab->Share().IsNull());
        emit peerMessenger->ConnectionToUserFailed(l_user, QStringLiteral("P"));
        QCOMPARE(lp_tab->Form()->messageBrowser->toPlainText(), l_message);
        FinishClosingTabs({QPointer<QWidget>(lp_tab)});
        QVERIFY(!l_tab);
    }

    // A handler of the removal of one of the tab's items throws, once, at a stage of the close: a file row
    // leaving the list, a folder row leaving the tree, the share's files leaving the store. The tab goes all
    // the same, and its share with it, down to what the store held before; the next browse of the same user
    // opens and closes as any other.
    void closeWhoseStepThrowsStillEnds_data()
    {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<int>("tops");
        QTest::addColumn<int>("children");
        QTest::addColumn<int>("files");
        QTest::newRow("a file row") << "user_share_file_node" << 1 << 0
                                    << int(2 * ShareTreeView::c_fileRowsPerSlice + 1);
        QTest::newRow("a folder row") << "user_share_folder_node" << 20 << 200 << 1;
        QTest::newRow("a file of the share") << "user_share_file" << 20 << 200 << 1;
    }
    void closeWhoseStepThrowsStillEnds()
    {
        QFETCH(QString, failing);
        QFETCH(int, tops);
        QFETCH(int, children);
        QFETCH(int, files);
        const std::map<std::string, size_t> l_before = ShareTypeCounts();
        for (const bool l_throwing : {true, false})
        {
            ShareForm* lp_tab =
                TabWithShare(sharesForm, QStringLiteral("thrown"), Shape("X", tops, children, files));
            lp_tab->Form()->folderTree->setCurrentItem(lp_tab->Form()->folderTree->topLevelItem(0));
            TurnsUntilListed(lp_tab);
            QVERIFY(lp_tab->Form()->fileList->topLevelItemCount() > 0);
            struct Thrower : DataHandler
            {
                bool armed = true;
            } l_thrower;
            if (l_throwing)
                d.GetType(failing.toStdString())
                    ->itemRemoved.insert(l_thrower.AddHandler(new FunctionHandler<ItemPtr>(
                        [&l_thrower](ItemPtr)
                        {
                            if (!l_thrower.armed)
                                return;
                            l_thrower.armed = false;
                            throw std::runtime_error("removal handler failed");
                        })));
            QPointer<ShareForm> l_tab(lp_tab);
            CloseTab(sharesForm, lp_tab);
            ScriptedServer::TurnUntil([&] { return !l_tab; }, c_tabWorkMs);
            QCOMPARE(l_thrower.armed, !l_throwing);
            QVERIFY(!l_tab);
            for (const auto& [l_type, l_count] : l_before)
                QVERIFY2(ItemCount(l_type.c_str()) == l_count, l_type.c_str());
        }
    }

    // The page goes away (the program quits) in the middle of a close: what is left is done then, the
    // closing tab goes with the page, and nothing is left over (the sanitized build checks for leaks).
    void pageDestroyedMidClose_data()
    {
        QTest::addColumn<Stage>("stage");
        QTest::newRow("rows detached") << Stage::RowsDetached;
        QTest::newRow("rows being deleted") << Stage::RowsDeleted;
        QTest::newRow("share being removed") << Stage::ShareRemoved;
        QTest::newRow("store being collected") << Stage::StoreCollected;
    }
    void pageDestroyedMidClose()
    {
        QFETCH(Stage, stage);
        const std::map<std::string, size_t> l_before = ShareTypeCounts();
        SharesForm* lp_shown = sharesForm;
        auto* lp_page = new SharesForm();
        // The page under test is not the program's page.
        sharesForm = lp_shown;
        ShareForm* lp_tab = TabWithShare(lp_page, QStringLiteral("leaving"), Shape("L", 60, 200, 2));
        QPointer<ShareForm> l_tab(lp_tab);
        const std::map<std::string, size_t> l_start = ShareTypeCounts();
        CloseTab(lp_page, lp_tab);
        QVERIFY(TurnUntil(stage, l_tab, l_before, l_start));
        delete lp_page;
        QVERIFY(!l_tab);
        QCOMPARE(sharesForm, lp_shown);
        for (const auto& [l_type, l_count] : l_before)
            QVERIFY2(ItemCount(l_type.c_str()) == l_count, l_type.c_str());
        QCoreApplication::processEvents();
    }

    // The one-go removal takes the user's share, with the names and links only it held, and leaves another
    // user's share of the same paths and names whole.
    void oneGoRemovalTakesExactlyTheShare()
    {
        const std::map<std::string, size_t> l_before = ShareTypeCounts();
        auto l_share = [](const QString& i_user, FileInfoMap i_map)
        {
            AttributeTranslationTable l_table;
            SharesForm::CreateUserShareData(i_map, l_table) += UserItem(i_user);
        };
        l_share(QStringLiteral("first"), Shape("Same\\", 3, 4, 5));
        const std::map<std::string, size_t> l_one = ShareTypeCounts();
        // The same paths and names, and a folder and a name of its own.
        FileInfoMap l_second = Shape("Same\\", 3, 4, 5);
        l_second["Own\\Only"] = {Record("only here.mp3", 5, {{1, 300}})};
        l_share(QStringLiteral("second"), l_second);

        sharedFoldersManager->RemoveUserShare(QStringLiteral("second"));
        QVERIFY(UserItem(QStringLiteral("second"))["user_share"].IsNull());
        QVERIFY(d.GetType("user_share_file_name")->HasItem(Value("only here.mp3")).IsNull());
        QVERIFY(d.GetType("user_share_folder_name")->HasItem(Value("Own\\Only")).IsNull());
        for (const auto& [l_type, l_count] : l_one)
            QVERIFY2(ItemCount(l_type.c_str()) == l_count, l_type.c_str());

        // The first share is whole: every folder with its name, files, parent links.
        const ItemPtr l_first = UserItem(QStringLiteral("first"))["user_share"];
        QCOMPARE(l_first.GetItems("user_share_folder").size(), size_t(15));
        size_t l_files = 0;
        size_t l_linked = 0;
        for (const ItemPtr& l_folder : l_first.GetItems("user_share_folder"))
        {
            QVERIFY(l_folder["user_share_folder_name"].IsNotNull());
            for (const ItemPtr& l_file : l_folder.GetItems("user_share_file"))
            {
                QVERIFY(l_file["user_share_file_name"].IsNotNull());
                QVERIFY(l_file["file_size"].IsNotNull());
                QCOMPARE(l_file["bitrate"].AsInt(), 192);
                ++l_files;
            }
            if (l_folder["user_share_folder_parent"]["user_share_folder_child"]["user_share_folder"].IsNotNull())
                ++l_linked;
        }
        QCOMPARE(l_files, size_t(75));
        QCOMPARE(l_linked, size_t(12));

        sharedFoldersManager->RemoveUserShare(QStringLiteral("first"));
        for (const auto& [l_type, l_count] : l_before)
            QVERIFY2(ItemCount(l_type.c_str()) == l_count, l_type.c_str());
    }
};

QUORVANE_TEST_MAIN(TestShareCloseSlices)
#include "tst_share_close_slices.moc"
