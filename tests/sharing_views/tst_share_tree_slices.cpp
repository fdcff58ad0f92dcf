// A browse tab makes the folder rows of a large share over several turns of the event loop: the tree stays
// hidden behind the message area until the last row, and then holds exactly the rows, order, levels and
// expansion the share calls for; a folder asked for, the filter typed and the tree actions given meanwhile
// behave; closing the tab half-way stops the build and leaves nothing behind; the records of a large list
// are freed over further turns once the tree shows.
#include "SharingViewsFixture.h"
#include "TestMain.h"
#include "sharing/UserShareRemoval.h"
#include "sharing_views/ShareForm.h"
#include "store/MemoryTrim.h"

#include <QLineEdit>
#include <QTextBrowser>
#include <QtTest>

#include <string>
#include <utility>

namespace
{
QString Number(int i_value, int i_width)
{
    return QStringLiteral("%1").arg(i_value, i_width, 10, QLatin1Char('0'));
}

// Far more folders than one turn makes rows for: tops T000.., each with children C00.., each of these with
// grandchildren G00..; two files in every folder. "Lost\Deep" has no parent in the list.
struct NestedShare
{
    int tops = 0;
    int children = 0;
    int grandchildren = 0;

    FileInfoMap Map() const
    {
        FileInfoMap l_map;
        auto l_files = [](const std::string& i_path)
        {
            return std::set<FileInfo>{Record("a " + i_path + ".mp3", 1000, {{0, 128}, {2, 0}}),
                                      Record("b.txt", 7)};
        };
        l_map["Lost\\Deep"] = l_files("lost");
        for (int l_top = 0; l_top < tops; ++l_top)
        {
            const std::string l_topPath = "T" + Number(l_top, 3).toStdString();
            l_map[l_topPath] = l_files(l_topPath);
            for (int l_child = 0; l_child < children; ++l_child)
            {
                const std::string l_childPath = l_topPath + "\\C" + Number(l_child, 2).toStdString();
                l_map[l_childPath] = l_files(l_childPath);
                for (int l_grand = 0; l_grand < grandchildren; ++l_grand)
                {
                    const std::string l_grandPath = l_childPath + "\\G" + Number(l_grand, 2).toStdString();
                    l_map[l_grandPath] = l_files(l_grandPath);
                }
            }
        }
        return l_map;
    }

    // The rows as FolderRows writes them, in tree order; with `i_child` >= 0 only what the filter word
    // "C<i_child>" leaves: every top (through its matching child), that child, and everything below it.
    QStringList Rows(int i_child = -1) const
    {
        QStringList l_rows;
        if (i_child < 0)
            l_rows << "Deep";
        for (int l_top = 0; l_top < tops; ++l_top)
        {
            const QString l_topRow = "T" + Number(l_top, 3);
            l_rows << l_topRow;
            for (int l_child = 0; l_child < children; ++l_child)
            {
                if (i_child >= 0 && l_child != i_child)
                    continue;
                const QString l_childRow = l_topRow + "/C" + Number(l_child, 2);
                l_rows << l_childRow;
                for (int l_grand = 0; l_grand < grandchildren; ++l_grand)
                    l_rows << l_childRow + "/G" + Number(l_grand, 2);
            }
        }
        return l_rows;
    }

    int Count() const { return 1 + tops * (1 + children * (1 + grandchildren)); }
};

// More folders than one turn takes: their paths are read first, then the rows are made over further turns.
const NestedShare c_large{10, 25, 20};

int RowCount(QTreeWidget* ip_tree)
{
    int l_count = 0;
    for (QTreeWidgetItemIterator l_row(ip_tree); *l_row; ++l_row)
        ++l_count;
    return l_count;
}

// Runs turns of the event loop until the tab is done, checking that rows only ever grow and that the tree
// stays hidden meanwhile.
void TurnsToFinish(ShareForm* ip_tab)
{
    QTreeWidget* lp_tree = ip_tab->Form()->folderTree;
    int l_rows = RowCount(lp_tree);
    bool l_first = true;
    ScriptedServer::TurnUntil(
        [&]
        {
            if (!std::exchange(l_first, false))
            {
                const int l_now = RowCount(lp_tree);
                [&] { QVERIFY(l_now >= l_rows); }();
                l_rows = l_now;
            }
            if (!ip_tab->IsBuilding())
                return true;
            [&] { QVERIFY(lp_tree->isHidden()); }();
            return false;
        },
        c_tabWorkMs);
}
} // namespace

class TestShareTreeSlices : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { DeclareSharingViewsSchemaOnce(); }
    void cleanup()
    {
        CloseAllTabs();
        SetSetting("expand_new_shares", "yes");
    }

    void rowsAreMadeOverSeveralTurns_data()
    {
        QTest::addColumn<bool>("expand");
        QTest::newRow("opened") << true;
        QTest::newRow("collapsed") << false;
    }
    void rowsAreMadeOverSeveralTurns()
    {
        QFETCH(bool, expand);
        SetSetting("expand_new_shares", expand ? "yes" : "no");
        ShareForm* lp_tab = TabWithShare(sharesForm, "slow", c_large.Map(), false);
        Ui_ShareForm* lp_ui = lp_tab->Form();

        // Not all rows at once, and none of them on show yet.
        QVERIFY(lp_tab->IsBuilding());
        QVERIFY(RowCount(lp_ui->folderTree) < c_large.Count());
        QVERIFY(lp_ui->folderTree->isHidden() && lp_ui->fileList->isHidden() && lp_ui->filterEdit->isHidden());
        QVERIFY(!lp_ui->messageBrowser->isHidden());
        QVERIFY(lp_tab->ResultShown());
        // Asked for and acted on when some rows are there but not all: the folder is chosen once they are,
        // and the tree actions leave a tree under construction alone.
        ScriptedServer::TurnUntil([&] { return RowCount(lp_ui->folderTree) != 0; }, c_tabWorkMs);
        QVERIFY(lp_tab->IsBuilding());
        const int l_some = RowCount(lp_ui->folderTree);
        QVERIFY2(l_some > 0 && l_some < c_large.Count(), qPrintable(QString::number(l_some)));
        lp_tab->BrowseToFolder("T009\\C24\\G19");
        QVERIFY(!lp_ui->folderTree->currentItem());
        lp_tab->ExpandLevel();
        if (expand)
            lp_tab->CollapseAll();
        else
            lp_tab->ExpandAll();

        TurnsToFinish(lp_tab);
        QVERIFY(!lp_tab->IsBuilding());
        QVERIFY(lp_ui->messageBrowser->isHidden());
        QVERIFY(!lp_ui->folderTree->isHidden() && !lp_ui->fileList->isHidden());

        QCOMPARE(FolderRows(lp_ui->folderTree, false), c_large.Rows());
        QCOMPARE(lp_tab->Tree().MaxLevel(), 2);
        QCOMPARE(lp_tab->Tree().ExpandLevelCount(), 0);
        QTreeWidgetItem* lp_current = lp_ui->folderTree->currentItem();
        QVERIFY(lp_current);
        // Every row opened or none, but for the rows above the chosen folder, which it opens to show it.
        int l_wrong = 0;
        for (QTreeWidgetItemIterator l_row(lp_ui->folderTree); *l_row; ++l_row)
        {
            const bool l_aboveCurrent = *l_row == lp_current->parent() || *l_row == lp_current->parent()->parent();
            if ((*l_row)->isExpanded() != (expand || l_aboveCurrent) || (*l_row)->isHidden())
                ++l_wrong;
        }
        QCOMPARE(l_wrong, 0);
        QCOMPARE(FindRow(lp_ui->folderTree, "Deep")->parent(), nullptr);
        // Every row is bound to its own folder.
        for (const QString& l_path : {QStringLiteral("T000"), QStringLiteral("T007\\C13"),
                                      QStringLiteral("T009\\C24\\G19")})
        {
            QTreeWidgetItem* lp_row = lp_tab->Tree().RowOfFolder(lp_tab->Tree().FolderByPath(Value(l_path).Bytes()));
            QVERIFY(lp_row);
            QCOMPARE(ShareTreeView::FolderPathOf(lp_tab->Tree().FolderOfRow(lp_row)), Value(l_path).Bytes());
        }

        QCOMPARE(lp_current->text(0), QStringLiteral("G19"));
        QCOMPARE(lp_current->parent()->text(0), QStringLiteral("C24"));
        QCOMPARE(ColumnTexts(lp_ui->fileList), QStringList({"a T009\\C24\\G19.mp3", "b.txt"}));

        // The actions work on the finished tree.
        lp_tab->ExpandLevel();
        QCOMPARE(lp_tab->Tree().ExpandLevelCount(), 1);
    }

    // The paths of a share of many folders are put in order within the steps' budgets of rows, never all in
    // the step that reads the last of them: the first row comes several steps after the reading, and the
    // tree is the one a build in one go makes.
    void manyFoldersSortedOverSteps()
    {
        const NestedShare l_share{20, 20, 50};
        const size_t l_foldersBefore = ItemCount("user_share_folder");
        QWidget l_form;
        auto* lp_tree = new QTreeWidget(&l_form);
        ItemPtr l_shareItem;
        {
            ShareTreeView l_view(lp_tree, new QTreeWidget(&l_form), new QLineEdit(&l_form));
            l_view.SetUpWidgets();
            AttributeTranslationTable l_table;
            FileInfoMap l_map = l_share.Map();
            l_shareItem = SharesForm::CreateUserShareData(l_map, l_table);
            l_view.BeginBuild(l_shareItem);
            constexpr int c_rows = 1000;
            const int l_readingSteps = (l_share.Count() + c_rows - 1) / c_rows;
            int l_steps = 0;
            do
            {
                ++l_steps;
                QVERIFY(l_view.StepBuild(c_rows));
            } while (RowCount(lp_tree) == 0);
            QVERIFY2(l_steps > l_readingSteps + 3,
                     qPrintable(QStringLiteral("%1 steps, %2 of them reading").arg(l_steps).arg(l_readingSteps)));
            while (l_view.StepBuild(c_rows))
            {
            }
            QCOMPARE(FolderRows(lp_tree, false), l_share.Rows());
        }
        UserShareRemoval::Start(std::make_unique<UserShareRemoval>(l_shareItem)).RunToEnd();
        QCOMPARE(ItemCount("user_share_folder"), l_foldersBefore);
    }

    // Text in the filter box before the last row is made holds for every row, made before or after it.
    void filterTypedWhileRowsAreMade()
    {
        ShareForm* lp_tab = TabWithShare(sharesForm, "filtered", c_large.Map(), false);
        QVERIFY(lp_tab->IsBuilding());
        lp_tab->Form()->filterEdit->setText("C03");
        TurnsToFinish(lp_tab);
        QVERIFY(!lp_tab->IsBuilding());
        QCOMPARE(FolderRows(lp_tab->Form()->folderTree), c_large.Rows(3));

        lp_tab->Form()->filterEdit->setText("");
        QCOMPARE(FolderRows(lp_tab->Form()->folderTree), c_large.Rows());
        lp_tab->BrowseToFolder("T004\\C03");
        lp_tab->Form()->filterEdit->setText("-C03");
        QVERIFY(lp_tab->Form()->fileList->topLevelItemCount() == 0);
        QVERIFY(!FolderRows(lp_tab->Form()->folderTree).contains("T004/C03"));
    }

    // A share's rows cost the tab no type looked up by name per folder or file: building the tree, a filter
    // that looks into every folder's files, a folder's files listed and closing look up about as many types
    // for a share of a thousand folders as for one of fifteen.
    void rowsLookNoTypeUpByName()
    {
        const auto l_lookupsOf = [](const NestedShare& i_share, const QString& i_user)
        {
            const uint64_t l_before = Data::TypeLookups();
            ShareForm* lp_tab = TabWithShare(sharesForm, i_user, i_share.Map());
            lp_tab->Form()->filterEdit->setText("G01 a");
            lp_tab->Form()->filterEdit->setText("");
            lp_tab->BrowseToFolder("T001\\C01\\G01");
            TurnsUntilListed(lp_tab);
            const int l_files = lp_tab->Form()->fileList->topLevelItemCount();
            CloseAllTabs();
            return std::make_pair(Data::TypeLookups() - l_before, l_files);
        };
        const auto [l_few, l_fewFiles] = l_lookupsOf(NestedShare{2, 2, 2}, QStringLiteral("few"));
        const auto [l_many, l_manyFiles] = l_lookupsOf(NestedShare{10, 10, 10}, QStringLiteral("many"));
        QCOMPARE(l_fewFiles, 2);
        QCOMPARE(l_manyFiles, 2);
        QVERIFY2(l_many <= l_few + 50,
                 qPrintable(QStringLiteral("%1 lookups for 15 folders, %2 for 1111").arg(l_few).arg(l_many)));
    }

    // The records of a list taken over are freed only after the tree shows, over several turns, and then
    // the allocator is asked to give their pages back.
    void listIsFreedOverTurnsAfterTheTreeShows()
    {
        FileInfoMap l_map;
        for (int l_folder = 0; l_folder < 4; ++l_folder)
        {
            std::set<FileInfo>& l_files = l_map["Big\\F" + std::to_string(l_folder)];
            for (int l_file = 0; l_file < 13000; ++l_file)
                l_files.insert(Record("file " + std::to_string(l_file), l_file));
        }
        // What closing earlier tabs asked for is done first.
        ScriptedServer::TurnUntil([] { return !MemoryTrimPending(); }, c_tabWorkMs);
        QVERIFY(!MemoryTrimPending());
        ShareForm* lp_tab = sharesForm->OpenShareBrowse("freeing");
        AttributeTranslationTable l_table;
        const int l_trims = MemoryTrimsRun();
        emit peerMessenger->UserShare("freeing", l_map, l_table);
        QVERIFY(ScriptedServer::TurnUntil([&] { return !lp_tab->IsBuilding(); }, c_tabWorkMs));
        QVERIFY(!lp_tab->Form()->folderTree->isHidden());
        QCOMPARE(FolderRows(lp_tab->Form()->folderTree), QStringList({"F0", "F1", "F2", "F3"}));
        QVERIFY(lp_tab->IsFreeingList());
        QVERIFY(!MemoryTrimPending());
        QCOMPARE(MemoryTrimsRun(), l_trims);
        const int l_turns = TurnsUntil([&] { return !lp_tab->IsFreeingList(); });
        QVERIFY2(l_turns >= 2, qPrintable(QString::number(l_turns)));
        QVERIFY(MemoryTrimPending() || MemoryTrimsRun() > l_trims);
        // The share itself stays whole.
        lp_tab->BrowseToFolder("Big\\F2");
        TurnsUntilListed(lp_tab);
        QCOMPARE(lp_tab->Form()->fileList->topLevelItemCount(), 13000);
    }

    // Closed half-way, the tab makes no further row, and its share and rows leave the store; the user's
    // tab opened again shows a new list whole.
    void closingWhileRowsAreMade_data()
    {
        QTest::addColumn<bool>("rowsMade");
        QTest::newRow("after the first slice") << false;
        QTest::newRow("with some rows made") << true;
    }
    void closingWhileRowsAreMade()
    {
        QFETCH(bool, rowsMade);
        const size_t l_nodes = ItemCount("user_share_folder_node");
        const size_t l_folders = ItemCount("user_share_folder");
        ShareForm* lp_tab = TabWithShare(sharesForm, "gone", c_large.Map(), false);
        if (rowsMade)
            ScriptedServer::TurnUntil([&] { return RowCount(lp_tab->Form()->folderTree) != 0; }, c_tabWorkMs);
        QVERIFY(lp_tab->IsBuilding());
        QCOMPARE(ItemCount("user_share_folder_node") > l_nodes, rowsMade);
        CloseAllTabs();
        for (int l_turn = 0; l_turn < 10; ++l_turn)
            QCoreApplication::processEvents();
        QCOMPARE(ItemCount("user_share_folder_node"), l_nodes);
        QCOMPARE(ItemCount("user_share_folder"), l_folders);
        QVERIFY(d.GetType("user")->GetItem(Value("gone"))["user_share"].IsNull());

        ShareForm* lp_again = sharesForm->OpenShareBrowse("gone");
        FileInfoMap l_map = MusicShare();
        AttributeTranslationTable l_table;
        emit peerMessenger->UserShare("gone", l_map, l_table);
        QVERIFY(!lp_again->IsBuilding());
        QCOMPARE(FolderRows(lp_again->Form()->folderTree),
                 QStringList({"Docs", "Music", "Music/Jazz", "Music/Rock", "Music/Rock/Live"}));
    }
};

QUORVANE_TEST_MAIN(TestShareTreeSlices)
#include "tst_share_tree_slices.moc"
