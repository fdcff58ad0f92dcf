// A browse tab lists a folder of more files than one turn takes over several turns of the event loop, and
// ends with exactly the rows, order, sorting and store bindings the list's own sort would give; choosing
// another folder, changing the filter or the sort column, the share going away or closing the tab half-way
// leaves only what the new state calls for, and a long list leaves over turns too.
#include "SharingViewsFixture.h"
#include "TestMain.h"
#include "sharing_views/ShareForm.h"

#include <QHeaderView>
#include <QPointer>
#include <QtTest>

#include <algorithm>
#include <string>

namespace
{
const int c_bigFiles = 12000;

struct FileEntry
{
    QString name;
    qint64 size;
    QString Text(int i_column) const
    {
        return i_column == 0 ? name : i_column == 1 ? CommafyNumber(size) : QString();
    }
};

// Names of both cases, so that the order is not the order they were made in, and two names whose UTF-16
// order differs from their UTF-8 byte order; sizes whose texts sort otherwise than their values. No
// attributes: the third column ties everywhere.
std::vector<FileEntry> BigFolder()
{
    std::vector<FileEntry> l_files;
    for (int l_index = 0; l_index < c_bigFiles - 2; ++l_index)
    {
        const QString l_name = QStringLiteral("%1ile %2.mp3")
                                   .arg(l_index % 2 ? QLatin1Char('f') : QLatin1Char('F'))
                                   .arg((l_index * 7919) % c_bigFiles, 5, 10, QLatin1Char('0'));
        l_files.push_back({l_name, qint64(l_index) * 997 + 1});
    }
    l_files.push_back({QString::fromUtf8("\xef\xbc\x81 wide.mp3"), 7});
    l_files.push_back({QString::fromUtf8("\xf0\x9f\x98\x80 face.mp3"), 8});
    return l_files;
}

// What the toolkit's list shows: the files as listed (name bytes, then size), then sorted stably by the
// column's text; unsorted for a column of -1.
std::vector<FileEntry> Expected(std::vector<FileEntry> i_files, int i_column, Qt::SortOrder i_order)
{
    std::sort(i_files.begin(), i_files.end(),
              [](const FileEntry& i_a, const FileEntry& i_b)
              {
                  const QByteArray l_a = i_a.name.toUtf8();
                  const QByteArray l_b = i_b.name.toUtf8();
                  return l_a != l_b ? l_a < l_b : i_a.size < i_b.size;
              });
    if (i_column < 0)
        return i_files;
    std::stable_sort(i_files.begin(), i_files.end(),
                     [&](const FileEntry& i_a, const FileEntry& i_b)
                     {
                         const int l_order = QString::compare(i_a.Text(i_column), i_b.Text(i_column));
                         return i_order == Qt::AscendingOrder ? l_order < 0 : l_order > 0;
                     });
    return i_files;
}

QStringList Texts(const std::vector<FileEntry>& i_files, int i_column)
{
    QStringList l_texts;
    for (const FileEntry& l_file : i_files)
        l_texts << l_file.Text(i_column);
    return l_texts;
}

FileInfoMap BigShare()
{
    FileInfoMap l_map;
    for (const FileEntry& l_file : BigFolder())
        l_map["Big"].insert(Record(l_file.name.toStdString(), l_file.size));
    for (int l_index = 0; l_index < 30; ++l_index)
        l_map["Big\\Small"].insert(Record("small " + std::to_string(l_index) + ".txt", l_index));
    for (int l_index = 0; l_index < c_bigFiles; ++l_index)
        l_map["Other"].insert(Record("other " + std::to_string(100000 + l_index), l_index));
    return l_map;
}

// More rows than leave the list in one turn.
const int c_hugeFiles = 60000;

FileInfoMap HugeShare()
{
    FileInfoMap l_map;
    for (int l_index = 0; l_index < c_hugeFiles; ++l_index)
        l_map["Huge"].insert(Record("huge " + std::to_string(100000 + l_index), l_index));
    for (int l_index = 0; l_index < 30; ++l_index)
        l_map["Huge\\Small"].insert(Record("small " + std::to_string(l_index) + ".txt", l_index));
    return l_map;
}

ShareForm* TabWithBigShare(const QString& i_user, FileInfoMap (*i_make)() = &BigShare)
{
    return TabWithShare(sharesForm, i_user, i_make());
}

// Every row bound to the file it names, and no node item beyond the rows.
void CheckBindings(ShareForm* ip_tab, size_t i_nodesBefore)
{
    QTreeWidget* lp_list = ip_tab->Form()->fileList;
    int l_wrong = 0;
    for (int l_index = 0; l_index < lp_list->topLevelItemCount(); ++l_index)
    {
        QTreeWidgetItem* lp_row = lp_list->topLevelItem(l_index);
        const ItemPtr l_file = ip_tab->Tree().FileOfRow(lp_row);
        if (l_file.IsNull() || l_file["user_share_file_name"].AsString() != lp_row->text(0) ||
            ip_tab->Tree().RowOfFile(l_file) != lp_row)
            ++l_wrong;
    }
    QCOMPARE(l_wrong, 0);
    QCOMPARE(ItemCount("user_share_file_node"), i_nodesBefore + size_t(lp_list->topLevelItemCount()));
}
} // namespace

class TestShareFileListSlices : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { DeclareSharingViewsSchemaOnce(); }
    void cleanup() { CloseAllTabs(); }

    // The rows wait out of the list until they are all made, then go in at once, already in the order the
    // list's own sort gives, without it sorting again; the sorting stays as the user left it.
    void largeFolderIsListedOverSeveralTurns_data()
    {
        QTest::addColumn<bool>("sorting");
        QTest::addColumn<int>("column");
        QTest::addColumn<Qt::SortOrder>("order");
        QTest::newRow("by name") << true << 0 << Qt::AscendingOrder;
        QTest::newRow("by name, descending") << true << 0 << Qt::DescendingOrder;
        QTest::newRow("by size text") << true << 1 << Qt::AscendingOrder;
        QTest::newRow("by attributes, all equal") << true << 2 << Qt::DescendingOrder;
        QTest::newRow("not sorted") << false << 0 << Qt::AscendingOrder;
    }
    void largeFolderIsListedOverSeveralTurns()
    {
        QFETCH(bool, sorting);
        QFETCH(int, column);
        QFETCH(Qt::SortOrder, order);
        const size_t l_nodes = ItemCount("user_share_file_node");
        ShareForm* lp_tab = TabWithBigShare("many");
        QTreeWidget* lp_list = lp_tab->Form()->fileList;
        lp_list->setSortingEnabled(sorting);
        lp_list->sortByColumn(column, order);
        int l_sorts = 0;
        connect(lp_list->model(), &QAbstractItemModel::layoutChanged, this, [&l_sorts] { ++l_sorts; });

        lp_tab->BrowseToFolder("Big");
        QVERIFY(lp_tab->Tree().IsFileListBusy());
        QCOMPARE(lp_list->topLevelItemCount(), 0);
        QCoreApplication::processEvents();
        QVERIFY(lp_tab->Tree().IsFileListBusy());
        QCOMPARE(lp_list->topLevelItemCount(), 0);
        QVERIFY(TurnsUntilListed(lp_tab) >= 2);
        QCOMPARE(l_sorts, 0);

        const std::vector<FileEntry> l_expected = Expected(BigFolder(), sorting ? column : -1, order);
        QCOMPARE(ColumnTexts(lp_list, 0), Texts(l_expected, 0));
        QCOMPARE(ColumnTexts(lp_list, 1), Texts(l_expected, 1));
        QCOMPARE(lp_list->isSortingEnabled(), sorting);
        QVERIFY(lp_list->updatesEnabled());
        CheckBindings(lp_tab, l_nodes);
        // A download from the list finds each row.
        RecordingTransfers l_transfers;
        lp_list->topLevelItem(c_bigFiles - 1)->setSelected(true);
        lp_tab->OnDownloadFile();
        QCOMPARE(l_transfers.calls, QStringList({QStringLiteral("download many|Big|%1|%2|0")
                                                     .arg(l_expected.back().name)
                                                     .arg(l_expected.back().size)}));
        if (!sorting)
            return;
        QCOMPARE(lp_list->header()->sortIndicatorSection(), column);
        QCOMPARE(lp_list->header()->sortIndicatorOrder(), order);
        // The list's own sort finds every row in place.
        lp_list->sortItems(column, order);
        QCOMPARE(ColumnTexts(lp_list, 0), Texts(l_expected, 0));
        // And a click on another header still sorts the list (by a column of distinct texts).
        const int l_other = column == 0 ? 1 : 0;
        lp_list->header()->setSortIndicator(l_other, Qt::AscendingOrder);
        QCOMPARE(ColumnTexts(lp_list, 0), Texts(Expected(BigFolder(), l_other, Qt::AscendingOrder), 0));
    }

    // Every file row says it never holds rows, so the list's layout asks no row for children; the folder
    // rows do not, so those with sub-folders keep their expand arrows.
    void fileRowsSayTheyHoldNoRows_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("rows");
        QTest::newRow("small folder, listed in the click") << "Big\\Small" << 30;
        QTest::newRow("large folder, listed over turns") << "Big" << c_bigFiles;
    }
    void fileRowsSayTheyHoldNoRows()
    {
        QFETCH(QString, folder);
        QFETCH(int, rows);
        ShareForm* lp_tab = TabWithBigShare("leaves");
        QTreeWidget* lp_list = lp_tab->Form()->fileList;
        lp_tab->BrowseToFolder(folder);
        TurnsUntilListed(lp_tab);
        QCOMPARE(lp_list->topLevelItemCount(), rows);
        int l_withoutFlag = 0;
        for (int l_index = 0; l_index < lp_list->topLevelItemCount(); ++l_index)
            if (!(lp_list->topLevelItem(l_index)->flags() & Qt::ItemNeverHasChildren))
                ++l_withoutFlag;
        QCOMPARE(l_withoutFlag, 0);
        // Still selectable and enabled, as a download from the list needs.
        QVERIFY(lp_list->topLevelItem(0)->flags().testFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled));

        QTreeWidget* lp_folders = lp_tab->Form()->folderTree;
        int l_big = -1;
        for (int l_index = 0; l_index < lp_folders->topLevelItemCount(); ++l_index)
            if (lp_folders->topLevelItem(l_index)->text(0) == QLatin1String("Big"))
                l_big = l_index;
        QVERIFY(l_big >= 0);
        QCOMPARE(lp_folders->topLevelItem(l_big)->childCount(), 1);
        QVERIFY(!(lp_folders->topLevelItem(l_big)->flags() & Qt::ItemNeverHasChildren));
        QVERIFY(lp_folders->model()->hasChildren(lp_folders->model()->index(l_big, 0)));
    }

    // Whatever happens half-way, the list ends with only the rows the new state calls for.
    void interruptedListing_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("expected");
        QStringList l_small;
        for (int l_index = 0; l_index < 30; ++l_index)
            l_small << QStringLiteral("small %1.txt").arg(l_index);
        l_small.sort();
        QTest::newRow("another folder") << "folder" << l_small;
        QStringList l_filtered;
        for (const FileEntry& l_file : Expected(BigFolder(), 0, Qt::AscendingOrder))
            if (l_file.name.contains(QStringLiteral("0001")))
                l_filtered << l_file.name;
        QTest::newRow("filter leaving a few") << "filter" << l_filtered;
        QTest::newRow("filter leaving none") << "exclude" << QStringList();
        QTest::newRow("filter hiding the folder") << "hide" << QStringList();
        QTest::newRow("sort column clicked")
            << "header" << Texts(Expected(BigFolder(), 1, Qt::DescendingOrder), 0);
    }
    void interruptedListing()
    {
        QFETCH(QString, action);
        QFETCH(QStringList, expected);
        const size_t l_nodes = ItemCount("user_share_file_node");
        ShareForm* lp_tab = TabWithBigShare("switching");
        QTreeWidget* lp_list = lp_tab->Form()->fileList;
        lp_tab->BrowseToFolder("Big");
        for (int l_turn = 0; l_turn < 2; ++l_turn)
            QCoreApplication::processEvents();
        QVERIFY(lp_tab->Tree().IsFileListBusy());

        if (action == "folder")
            lp_tab->BrowseToFolder("Big\\Small");
        else if (action == "filter")
            lp_tab->Form()->filterEdit->setText("0001");
        else if (action == "exclude")
            lp_tab->Form()->filterEdit->setText("-mp3");
        else if (action == "hide")
            lp_tab->Form()->filterEdit->setText("-Big");
        else
            lp_list->header()->setSortIndicator(1, Qt::DescendingOrder);
        TurnsUntilListed(lp_tab);
        QVERIFY(!lp_tab->Tree().IsFileListBusy());
        QCOMPARE(ColumnTexts(lp_list), expected);
        QVERIFY(lp_list->isSortingEnabled());
        QVERIFY(lp_list->updatesEnabled());
        CheckBindings(lp_tab, l_nodes);

        // And the list after that is whole too.
        lp_tab->Form()->filterEdit->setText("");
        lp_list->header()->setSortIndicator(0, Qt::AscendingOrder);
        lp_tab->BrowseToFolder("Other");
        TurnsUntilListed(lp_tab);
        QCOMPARE(lp_list->topLevelItemCount(), c_bigFiles);
        QCOMPARE(lp_list->topLevelItem(0)->text(0), QStringLiteral("other 100000"));
        CheckBindings(lp_tab, l_nodes);
    }

    // A whole long list leaves the list at once; its rows and their node items go over the next turns,
    // while a small folder chosen meanwhile is listed at once and bound to its own rows.
    void longListLeavesOverTurns()
    {
        const size_t l_nodes = ItemCount("user_share_file_node");
        ShareForm* lp_tab = TabWithBigShare("leaving");
        QTreeWidget* lp_list = lp_tab->Form()->fileList;
        lp_tab->BrowseToFolder("Big");
        TurnsUntilListed(lp_tab);
        QCOMPARE(lp_list->topLevelItemCount(), c_bigFiles);
        const ItemPtr l_bigFile = lp_tab->Tree().FileOfRow(lp_list->topLevelItem(0));
        QVERIFY(l_bigFile.IsNotNull());

        lp_tab->BrowseToFolder("Big\\Small");
        QCOMPARE(lp_list->topLevelItemCount(), 30);
        QVERIFY(lp_tab->Tree().IsFileListBusy());
        QVERIFY(ItemCount("user_share_file_node") > l_nodes + 30);
        // A row out of the list is no row of its file any more.
        QCOMPARE(lp_tab->Tree().RowOfFile(l_bigFile), nullptr);
        for (int l_index = 0; l_index < lp_list->topLevelItemCount(); ++l_index)
        {
            QTreeWidgetItem* lp_row = lp_list->topLevelItem(l_index);
            QCOMPARE(lp_tab->Tree().RowOfFile(lp_tab->Tree().FileOfRow(lp_row)), lp_row);
        }
        QVERIFY(TurnsUntilListed(lp_tab) >= 2);
        CheckBindings(lp_tab, l_nodes);

        // Back to the long list: the small one goes at once, the long one is made again.
        lp_tab->BrowseToFolder("Big");
        QCOMPARE(lp_list->topLevelItemCount(), 0);
        TurnsUntilListed(lp_tab);
        QCOMPARE(lp_list->topLevelItemCount(), c_bigFiles);
        CheckBindings(lp_tab, l_nodes);
    }

    // A list longer than a turn takes out leaves over turns, the last rows first; the next folder's rows go
    // in once it is empty, and the list paints and lays itself out again afterwards.
    void longListLeavesInSlices()
    {
        const size_t l_nodes = ItemCount("user_share_file_node");
        ShareForm* lp_tab = TabWithBigShare("huge", &HugeShare);
        QTreeWidget* lp_list = lp_tab->Form()->fileList;
        lp_tab->BrowseToFolder("Huge");
        TurnsUntilListed(lp_tab);
        QCOMPARE(lp_list->topLevelItemCount(), c_hugeFiles);
        QVERIFY(lp_list->updatesEnabled());

        lp_tab->BrowseToFolder("Huge\\Small");
        const int l_left = lp_list->topLevelItemCount();
        QVERIFY2(l_left > 0 && l_left < c_hugeFiles, qPrintable(QString::number(l_left)));
        QCOMPARE(lp_list->topLevelItem(0)->text(0), QStringLiteral("huge 100000"));
        QVERIFY(lp_tab->Tree().IsFileListBusy());
        // A row still in the list is still its file's row.
        QTreeWidgetItem* lp_first = lp_list->topLevelItem(0);
        QCOMPARE(lp_tab->Tree().RowOfFile(lp_tab->Tree().FileOfRow(lp_first)), lp_first);
        QVERIFY(TurnsUntilListed(lp_tab) >= 1);
        QStringList l_small;
        for (int l_index = 0; l_index < 30; ++l_index)
            l_small << QStringLiteral("small %1.txt").arg(l_index);
        l_small.sort();
        QCOMPARE(ColumnTexts(lp_list), l_small);
        QVERIFY(lp_list->updatesEnabled());
        CheckBindings(lp_tab, l_nodes);

        // Stopped half-way by the tab closing: nothing is left behind.
        lp_tab->BrowseToFolder("Huge");
        TurnsUntilListed(lp_tab);
        lp_tab->BrowseToFolder("Huge\\Small");
        QVERIFY(lp_list->topLevelItemCount() > 30);
        CloseAllTabs();
        ScriptedServer::TurnUntil([&] { return ItemCount("user_share_file_node") == l_nodes; }, c_tabWorkMs);
        d.RemoveDisconnectedItems();
        QCOMPARE(ItemCount("user_share_file_node"), l_nodes);
    }

    // Choosing a folder of many files reads no more of them than one slice lists, and each turn after it no
    // more either: the files are read as their rows are made, each once, and the list ends whole and bound.
    // The folder's download chosen while it is being listed queues every file of it.
    void choosingAHugeFolderReadsItsFilesAsTheyAreListed()
    {
        const size_t l_nodes = ItemCount("user_share_file_node");
        ShareForm* lp_tab = TabWithBigShare("chosen", &HugeShare);
        QTreeWidget* lp_list = lp_tab->Form()->fileList;
        const uint64_t l_readBefore = ItemPtr::PartnersRead();
        lp_tab->BrowseToFolder("Huge");
        uint64_t l_read = ItemPtr::PartnersRead() - l_readBefore;
        QVERIFY2(l_read > 0 && l_read <= ShareTreeView::c_fileRowsPerSlice, qPrintable(QString::number(l_read)));
        QVERIFY(lp_tab->Tree().IsFileListBusy());
        // What each turn read, from after one look to the next.
        uint64_t l_turnBefore = ItemPtr::PartnersRead();
        TurnsUntil(
            [&]
            {
                const uint64_t l_turnRead = ItemPtr::PartnersRead() - l_turnBefore;
                [&] { QVERIFY2(l_turnRead <= ShareTreeView::c_fileRowsPerSlice, qPrintable(QString::number(l_turnRead))); }();
                l_read += l_turnRead;
                const bool l_busy = lp_tab->Tree().IsFileListBusy();
                l_turnBefore = ItemPtr::PartnersRead();
                return !l_busy;
            });
        QVERIFY(!lp_tab->Tree().IsFileListBusy());
        QCOMPARE(l_read, uint64_t(c_hugeFiles));
        QCOMPARE(lp_list->topLevelItemCount(), c_hugeFiles);
        CheckBindings(lp_tab, l_nodes);

        lp_tab->BrowseToFolder("Huge\\Small");
        TurnsUntilListed(lp_tab);
        lp_tab->BrowseToFolder("Huge");
        QVERIFY(lp_tab->Tree().IsFileListBusy());
        RecordingTransfers l_transfers;
        lp_tab->OnDownloadFolder();
        ScriptedServer::TurnUntil([&] { return l_transfers.calls.size() >= c_hugeFiles + 30; }, c_tabWorkMs);
        QCOMPARE(l_transfers.calls.size(), c_hugeFiles + 30);
        QCOMPARE(l_transfers.calls.filter(QStringLiteral("|Huge|huge ")).size(), c_hugeFiles);
        TurnsUntilListed(lp_tab);
        QCOMPARE(lp_list->topLevelItemCount(), c_hugeFiles);
    }

    // However many rows a turn may put in the list, they go in a bounded batch at a time, the turn's deadline
    // looked at in between: the list takes each row at a cost that grows with its length.
    void madeRowsGoInABatchAtATime()
    {
        ShareForm* lp_tab = TabWithBigShare("batches", &HugeShare);
        QTreeWidget* lp_list = lp_tab->Form()->fileList;
        int l_largest = 0;
        int l_batches = 0;
        connect(lp_list->model(), &QAbstractItemModel::rowsInserted, this,
                [&](const QModelIndex& i_parent, int i_first, int i_last)
                {
                    if (i_parent.isValid())
                        return;
                    l_largest = std::max(l_largest, i_last - i_first + 1);
                    ++l_batches;
                });
        lp_tab->BrowseToFolder("Huge");
        TurnsUntilListed(lp_tab);
        QCOMPARE(lp_list->topLevelItemCount(), c_hugeFiles);
        QVERIFY2(l_largest <= int(ShareTreeView::c_rowsPutInAtOnce), qPrintable(QString::number(l_largest)));
        QVERIFY(l_batches >= c_hugeFiles / int(ShareTreeView::c_rowsPutInAtOnce));
        QVERIFY(lp_list->updatesEnabled());
    }

    // On a loaded machine the list's turn may come only once the turn's budget is spent: each step, handed a
    // deadline already passed, still moves the list on, so that it is listed whole, or emptied, in a bounded
    // number of steps.
    void listMovesOnWithEveryDeadlinePassed_data()
    {
        QTest::addColumn<bool>("leaving");
        QTest::newRow("a large folder listed") << false;
        QTest::newRow("a long list leaving") << true;
    }
    void listMovesOnWithEveryDeadlinePassed()
    {
        QFETCH(bool, leaving);
        const size_t l_nodes = ItemCount("user_share_file_node");
        ShareForm* lp_tab = TabWithBigShare(leaving ? "late leaving" : "late listing", &HugeShare);
        QTreeWidget* lp_list = lp_tab->Form()->fileList;
        lp_tab->BrowseToFolder("Huge");
        if (leaving)
        {
            TurnsUntilListed(lp_tab);
            QCOMPARE(lp_list->topLevelItemCount(), c_hugeFiles);
            lp_tab->BrowseToFolder("Huge\\Small");
        }
        QVERIFY(lp_tab->Tree().IsFileListBusy());
        // Steps only, no turn of the event loop: the list's own task is not run meanwhile.
        int l_steps = 0;
        for (; lp_tab->Tree().IsFileListBusy() && l_steps < 10000; ++l_steps)
            lp_tab->Tree().StepFileList(ShareTreeView::c_fileRowsPerSlice, QDeadlineTimer(0));
        QVERIFY2(!lp_tab->Tree().IsFileListBusy(), qPrintable(QString::number(l_steps)));
        QCOMPARE(lp_list->topLevelItemCount(), leaving ? 30 : c_hugeFiles);
        CheckBindings(lp_tab, l_nodes);
    }

    // The share taken away or the tab closed half-way: no further row is made, nothing is left behind.
    void listingStoppedFromOutside_data()
    {
        QTest::addColumn<bool>("closeTab");
        QTest::newRow("share removed") << false;
        QTest::newRow("tab closed") << true;
    }
    void listingStoppedFromOutside()
    {
        QFETCH(bool, closeTab);
        const size_t l_nodes = ItemCount("user_share_file_node");
        const size_t l_files = ItemCount("user_share_file");
        ShareForm* lp_tab = TabWithBigShare("stopping");
        QPointer<ShareForm> l_tab(lp_tab);
        QTreeWidget* lp_list = lp_tab->Form()->fileList;
        lp_tab->BrowseToFolder("Big");
        for (int l_turn = 0; l_turn < 2; ++l_turn)
            QCoreApplication::processEvents();
        QVERIFY(lp_tab->Tree().IsFileListBusy());

        if (closeTab)
            CloseAllTabs();
        else
            sharedFoldersManager->RemoveUserShare("stopping");
        ScriptedServer::TurnUntil([&] { return !l_tab || !l_tab->Tree().IsFileListBusy(); }, c_tabWorkMs);
        if (closeTab)
            ScriptedServer::TurnUntil([&] { return !l_tab; }, c_tabWorkMs);
        d.RemoveDisconnectedItems();
        QCOMPARE(ItemCount("user_share_file"), l_files);
        QCOMPARE(ItemCount("user_share_file_node"), l_nodes);
        if (closeTab)
        {
            QVERIFY(!l_tab);
            return;
        }
        QCOMPARE(lp_list->topLevelItemCount(), 0);
        QVERIFY(lp_list->isSortingEnabled());
    }
};

QUORVANE_TEST_MAIN(TestShareFileListSlices)
#include "tst_share_file_list_slices.moc"
