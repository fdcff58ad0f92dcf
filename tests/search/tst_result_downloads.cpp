// Queueing and browsing from a result tab against the real transfer queue and shares page: the double click
// by row kind (one table), the row menus' exact entries, the menu's selection rules, links to the search text
// across a state-file round trip, where peers' folder names land, and browsing to the answering user's
// folder.
#include "SearchFixture.h"
#include "TestMain.h"
#include "search/SearchResultMenuOptions.h"
#include "sharing/FileInfoMap.h"
#include "sharing_views/ShareForm.h"
#include "users/UserMenuOptions.h"

#include <QDir>
#include <QMenu>
#include <QTemporaryDir>
#include <QtTest>

namespace
{
// Every queued download as "user|folder|file", in download order.
QStringList Queued()
{
    // Sorting by the numeric download_order makes the exact-list comparisons below independent of
    // the order in which the store hands its items out. An empty folder leaves its field empty, as
    // in "eve||top.mp3".
    QStringList l_lines;
    for (const ItemPtr& l_entry :
         d.GetType("download_entry")->GetItems().SortNumericBy("download_order", true))
        l_lines << l_entry["user"].AsString() + "|" + l_entry["remote_folder"].AsString() + "|" +
                       l_entry["file_name"].AsString();
    return l_lines;
}

// The first row whose cell in that column has that text, searched depth-first.
QTreeWidgetItem* FindRow(QTreeWidget* ip_tree, int i_column, const QString& i_text, int i_skip = 0)
{
    // A std::function, because the lambda has to call itself by name. It captures i_skip by
    // reference, so the number of matches to pass over is counted through the whole tree, not
    // through one branch.
    std::function<QTreeWidgetItem*(QTreeWidgetItem*)> l_walk =
        [&](QTreeWidgetItem* ip_row) -> QTreeWidgetItem*
    {
        // The row is tested before its children, and the comparison is exact, so "A.mp3" and
        // "a.mp3" are different rows. i_skip drops only on a match: with 1, the first match sees 1
        // and lowers it to 0, and the second is returned.
        if (ip_row->text(i_column) == i_text && i_skip-- == 0)
            return ip_row;
        for (int l_index = 0; l_index < ip_row->childCount(); ++l_index)
            if (QTreeWidgetItem* lp_found = l_walk(ip_row->child(l_index)))
                return lp_found;
        return nullptr;
    };
    for (int l_index = 0; l_index < ip_tree->topLevelItemCount(); ++l_index)
        if (QTreeWidgetItem* lp_found = l_walk(ip_tree->topLevelItem(l_index)))
            return lp_found;
    return nullptr;
}

QStringList MenuTexts(QMenu* ip_menu)
{
    QStringList l_texts;
    for (QAction* lp_action : ip_menu->actions())
        l_texts << (lp_action->isSeparator() ? QStringLiteral("-") : lp_action->text());
    return l_texts;
}

QStringList UserEntries(const QString& i_user)
{
    QMenu l_menu;
    UserMenuOptions l_options(&l_menu, i_user);
    return MenuTexts(&l_menu);
}

// QFAIL leaves only this helper: a missing entry marks the test as failed, but the caller runs on
// to its next line.
void Trigger(QMenu* ip_menu, const QString& i_text)
{
    for (QAction* lp_action : ip_menu->actions())
        if (lp_action->text() == i_text)
        {
            lp_action->trigger();
            return;
        }
    QFAIL(qPrintable("no menu entry " + i_text));
}
} // namespace

class ResultDownloadsTest : public QObject
{
    Q_OBJECT

    // A typed search "tunes" answered by bob; the filter hides the Alpha and Zed folders.
    SearchResultsForm* BobsTab()
    {
        SearchEnvironment& l_env = Env();
        const uint l_token = l_env.Search(QStringLiteral("tunes"));
        // Folders and names are sent out of order, and "A.mp3" and "a.mp3" differ only in case, so
        // a sorted queue cannot be mistaken for the order of arrival.
        AnnounceSearchAnswer(l_token, Answer("bob", {File("Music\\b.mp3", 30), File("Music\\a.mp3", 20),
                                                     File("Zed\\c.mp3", 50), File("Music\\A.mp3", 10),
                                                     File("Alpha\\z.mp3", 40)}));
        SearchResultsForm* lp_tab = l_env.Tab(0);
        lp_tab->filterEdit()->setText(QStringLiteral("Music"));
        l_env.outer->setCurrentWidget(l_env.page);
        l_env.page->Form()->tabWidget->setCurrentIndex(0);
        return lp_tab;
    }

    // The row must be visible, because a hidden row has no rectangle to aim at. Scrolling first
    // brings it into the viewport, whose coordinates visualItemRect() uses. The result holds the
    // menu, so the caller has to keep it while it reads or triggers entries.
    std::unique_ptr<SearchResultMenu> MenuAt(QTreeWidget* ip_tree, QTreeWidgetItem* ip_row)
    {
        ip_tree->scrollToItem(ip_row);
        return Env().page->BuildResultMenu(ip_tree, ip_tree->visualItemRect(ip_row).center());
    }

private slots:
    void initTestCase() { Env(); }
    void init()
    {
        Env().Reset();
        for (const ItemPtr& l_entry : d.GetType("download_entry")->GetItems())
            transferQueueManager->RemoveDownload(l_entry);
        // The signal stands in for a click on the close button of tab 0. The loop relies on the
        // tab being gone when emit returns, as count() is read again on each pass.
        while (sharesForm->Tabs()->count() > 0)
            emit sharesForm->Tabs()->tabCloseRequested(0);
    }

    void doubleClickQueuesWhatTheRowLists_data()
    {
        // The tree column to search: 0 holds user names, 3 folders and 4 file names.
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("queued");
        QTest::newRow("user row: every file, hidden ones too, folder by folder, by name")
            << 0 << "bob"
            << QStringList{"bob|Alpha|z.mp3", "bob|Music|A.mp3", "bob|Music|a.mp3", "bob|Music|b.mp3",
                           "bob|Zed|c.mp3"};
        QTest::newRow("hidden folder row: its files") << 3 << "Zed" << QStringList{"bob|Zed|c.mp3"};
        QTest::newRow("folder row: its files by name")
            << 3 << "Music" << QStringList{"bob|Music|A.mp3", "bob|Music|a.mp3", "bob|Music|b.mp3"};
        QTest::newRow("file row: that file") << 4 << "a.mp3" << QStringList{"bob|Music|a.mp3"};
    }
    void doubleClickQueuesWhatTheRowLists()
    {
        QFETCH(int, column);
        QFETCH(QString, text);
        QFETCH(QStringList, queued);
        QTreeWidget* lp_tree = BobsTab()->searchResults();
        QTreeWidgetItem* lp_row = FindRow(lp_tree, column, text);
        QVERIFY(lp_row);
        // Emitting the signal directly also works for a row the filter hides, which no mouse click
        // could reach. The second emit must leave the queue as it was: a file already queued is
        // not added again.
        emit lp_tree->itemDoubleClicked(lp_row, 0);
        QCOMPARE(Queued(), queued);
        emit lp_tree->itemDoubleClicked(lp_row, 0);
        QCOMPARE(Queued(), queued);

        for (const ItemPtr& l_entry : d.GetType("download_entry")->GetItems())
        {
            QCOMPARE(l_entry["search_request_text"].AsString(), QStringLiteral("tunes"));
            QCOMPARE(l_entry["file_size"].AsInt64() > 0, true);
        }
        // section('|', 2) is everything from the third field on: "bob|Alpha|z.mp3" gives "z.mp3".
        // The icon in the name column marks a queued file.
        QTreeWidgetItem* lp_file = FindRow(lp_tree, 4, queued.first().section('|', 2));
        QVERIFY(!lp_file->icon(4).isNull());
        // z.mp3 has an icon exactly when it was queued, which is so for the user row alone; in the
        // other three cases it has to stay unmarked.
        QVERIFY(FindRow(lp_tree, 4, "z.mp3")->icon(4).isNull() == !queued.contains("bob|Alpha|z.mp3"));
    }

    void theLinkToTheSearchSurvivesARestart()
    {
        QTreeWidget* lp_tree = BobsTab()->searchResults();
        emit lp_tree->itemDoubleClicked(FindRow(lp_tree, 4, "b.mp3"), 0);
        QTemporaryDir l_dir;
        const QString l_path = l_dir.filePath(QStringLiteral("state"));
        QVERIFY(dataSaver->Save(l_path));
        // The downloads, the tab and the stored search text all go before Load(), so the link
        // found afterwards can only have come from the state file.
        d.GetType("download_entry")->GetItems().Remove();
        emit Env().page->Form()->searchTabControl->tabCloseRequested(0);
        d.GetType("search_request_text")->HasItem(Value("tunes")).Remove();
        dataSaver->Load(l_path);
        QCOMPARE(Queued(), QStringList{"bob|Music|b.mp3"});
        const ItemPtr l_entry = d.GetType("download_entry")->GetItems();
        QCOMPARE(l_entry["search_request_text"].AsString(), QStringLiteral("tunes"));
    }

    void menusOfEachRowKind()
    {
        QTreeWidget* lp_tree = BobsTab()->searchResults();
        const QStringList l_user = UserEntries(QStringLiteral("bob"));
        QVERIFY(!l_user.isEmpty() && l_user.first() != "-");

        auto lp_file = MenuAt(lp_tree, FindRow(lp_tree, 4, "b.mp3"));
        QVERIFY(lp_file);
        QCOMPARE(MenuTexts(lp_file->menu.get()),
                 QStringList({"Download File(s)", "Download Folder(s)", "Browse Folder", "-"}) + l_user);
        auto lp_folder = MenuAt(lp_tree, FindRow(lp_tree, 3, "Music"));
        QCOMPARE(MenuTexts(lp_folder->menu.get()),
                 QStringList({"Download Folder(s)", "Browse Folder", "-"}) + l_user);
        auto lp_userRow = MenuAt(lp_tree, FindRow(lp_tree, 0, "bob"));
        QCOMPARE(MenuTexts(lp_userRow->menu.get()), l_user);

        // Below the last row there is nothing to act on.
        QVERIFY(!Env().page->BuildResultMenu(lp_tree, QPoint(5, lp_tree->viewport()->height() - 2)));
    }

    void menuSelectionRules_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QStringList>("selected"); // "column:text"
        QTest::addColumn<QStringList>("queued");
        // b.mp3 is queued, the Music row ends the walk, and a.mp3 after it is never reached.
        QTest::newRow("files stop at the first row that is no file")
            << "Download File(s)" << QStringList{"4:b.mp3", "3:Music", "4:a.mp3"}
            << QStringList{"bob|Music|b.mp3"};
        // The user row comes second, yet the folder of b.mp3 is not queued either: the refusal
        // covers the whole selection.
        QTest::newRow("folders refuse a selection holding a user row")
            << "Download Folder(s)" << QStringList{"4:b.mp3", "0:bob"} << QStringList{};
        // For a file row this entry means the folder around it. Both files lie in Music, so its
        // three files are queued, each once.
        QTest::newRow("two files of one folder queue it once")
            << "Download Folder(s)" << QStringList{"4:b.mp3", "4:a.mp3"}
            << QStringList{"bob|Music|A.mp3", "bob|Music|a.mp3", "bob|Music|b.mp3"};
        // The files of all three folders are queued in one run by file name: A, a, b, c, z. That
        // puts Alpha last, where a double click on the user row puts it first.
        QTest::newRow("files of several folders interleave by name")
            << "Download Folder(s)" << QStringList{"3:Zed", "4:b.mp3", "3:Alpha"}
            << QStringList{"bob|Music|A.mp3", "bob|Music|a.mp3", "bob|Music|b.mp3", "bob|Zed|c.mp3",
                           "bob|Alpha|z.mp3"};
    }
    void menuSelectionRules()
    {
        QFETCH(QString, entry);
        QFETCH(QStringList, selected);
        QFETCH(QStringList, queued);
        SearchResultsForm* lp_tab = BobsTab();
        // Hidden rows cannot be selected.
        lp_tab->filterEdit()->clear();
        QTreeWidget* lp_tree = lp_tab->searchResults();
        lp_tree->clearSelection();
        QList<QTreeWidgetItem*> l_rows;
        for (const QString& l_cell : selected)
        {
            QTreeWidgetItem* lp_row =
                FindRow(lp_tree, l_cell.section(':', 0, 0).toInt(), l_cell.section(':', 1));
            QVERIFY(lp_row);
            lp_row->setSelected(true);
            l_rows << lp_row;
        }
        // The order the walk sees is the tree's own: it is what the rules are stated against.
        QCOMPARE(lp_tree->selectedItems(), l_rows);
        // Every selection in the table holds b.mp3, so the menu is asked for on a selected row.
        // Building it directly sends no mouse press that could change the selection.
        auto lp_menu = MenuAt(lp_tree, FindRow(lp_tree, 4, "b.mp3"));
        Trigger(lp_menu->menu.get(), entry);
        QCOMPARE(Queued(), queued);
        for (const ItemPtr& l_entry : d.GetType("download_entry")->GetItems())
            QCOMPARE(l_entry["search_request_text"].AsString(), QStringLiteral("tunes"));
    }

    void anEmptyFolderNameIsAFolderRowNotAFile()
    {
        SearchEnvironment& l_env = Env();
        const uint l_token = l_env.Search(QStringLiteral("root"));
        AnnounceSearchAnswer(l_token, Answer("eve", {File("\\top.mp3", 7), File("\\top2.mp3", 8)}));
        QTreeWidget* lp_tree = l_env.Tab(0)->searchResults();
        // The folder row is reached through its file, because its own cell is empty and a search
        // for empty text would stop at the first row with nothing in that column.
        QTreeWidgetItem* lp_folder = FindRow(lp_tree, 4, "top.mp3")->parent();
        QCOMPARE(lp_folder->text(3), QString());
        QCOMPARE(SearchResultMenuOptions::KindOf(lp_folder), SearchResultMenuOptions::RowKind::Folder);
        emit lp_tree->itemDoubleClicked(lp_folder, 0);
        QCOMPARE(Queued(), (QStringList{"eve||top.mp3", "eve||top2.mp3"}));
        // A row the tab did not make is of no kind and queues nothing.
        QTreeWidgetItem l_stray;
        emit lp_tree->itemDoubleClicked(&l_stray, 0);
        QCOMPARE(Queued().size(), 2);
    }

    void peersFolderNamesLandInsideTheDownloadFolder_data()
    {
        QTest::addColumn<QString>("path");
        // The folder is what stands before the last backslash: here "..\..\x", and in the rows
        // below "/", ".." and nothing at all.
        QTest::newRow("climbing") << "..\\..\\x\\f.mp3";
        QTest::newRow("slash") << "/\\f.mp3";
        QTest::newRow("dots") << "..\\f.mp3";
        QTest::newRow("empty") << "f.mp3";
    }
    void peersFolderNamesLandInsideTheDownloadFolder()
    {
        QFETCH(QString, path);
        SearchEnvironment& l_env = Env();
        const uint l_token = l_env.Search(QStringLiteral("climb"));
        AnnounceSearchAnswer(l_token, Answer("mallory", {File(path, 5)}));
        QTreeWidget* lp_tree = l_env.Tab(0)->searchResults();
        emit lp_tree->itemDoubleClicked(FindRow(lp_tree, 0, "mallory"), 0);
        const ItemPtr l_entry = d.GetType("download_entry")->GetItems();
        QVERIFY(l_entry.IsNotNull());
        const QString l_root = QDir::cleanPath(TransferQueueManager::DownloadFolder());
        for (bool l_complete : {false, true})
        {
            // cleanPath() resolves "..", so a path that climbs out no longer starts with the root.
            // Backslashes are turned into slashes first so that a ".." between them counts too.
            const QString l_target = QDir::cleanPath(
                transferQueueManager->GetDownloadTargetPath(l_entry, l_complete).replace('\\', '/'));
            // The added "/" matters: with a root of "/dl", the path "/dl2/f" starts with "/dl" but
            // not with "/dl/".
            QVERIFY2(l_target.startsWith(l_root + "/"), qPrintable(l_target));
        }
    }

    void browseOpensTheAnsweringUsersShareAtTheFolder()
    {
        SearchEnvironment& l_env = Env();
        const uint l_token = l_env.Search(QStringLiteral("jazz"));
        AnnounceSearchAnswer(l_token, Answer("ann", {File("Music\\Jazz\\one.mp3")}));
        AnnounceSearchAnswer(l_token, Answer("carl", {File("Music\\Jazz\\two.mp3")}));
        l_env.outer->setCurrentWidget(l_env.page);
        QTreeWidget* lp_tree = l_env.Tab(0)->searchResults();
        // ann and carl sent the same folder name, so carl's folder is reached through his user
        // row; a search by folder text would stop at whichever came first. The menu has to take
        // the user from the row.
        QTreeWidgetItem* lp_carlsFolder = FindRow(lp_tree, 0, "carl")->child(0);
        auto lp_menu = MenuAt(lp_tree, lp_carlsFolder);
        Trigger(lp_menu->menu.get(), QStringLiteral("Browse Folder"));
        auto* lp_share = qobject_cast<ShareForm*>(sharesForm->Tabs()->currentWidget());
        QVERIFY(lp_share);
        QCOMPARE(lp_share->User(), QStringLiteral("carl"));
        QCOMPARE(sharesForm->Tabs()->count(), 1);
        QVERIFY(!lp_share->Form()->folderTree->currentItem());

        // The share arrives later; the folder kept for it is selected then.
        FileInfoMap l_map;
        FileInfo l_file;
        l_file.m_name = "two.mp3";
        l_file.m_size = 1000;
        l_map["Music"] = {};
        l_map["Music\\Jazz"] = {l_file};
        AttributeTranslationTable l_table;
        emit peerMessenger->UserShare(QStringLiteral("carl"), l_map, l_table);
        QVERIFY(lp_share->Form()->folderTree->currentItem());
        QCOMPARE(lp_share->Form()->folderTree->currentItem()->text(0), QStringLiteral("Jazz"));
    }
};

QUORVANE_TEST_MAIN(ResultDownloadsTest)
#include "tst_result_downloads.moc"
