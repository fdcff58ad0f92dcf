#include "TestMain.h"
#include "TransfersFixture.h"

#include "store/TurnScheduler.h"

#include <QScrollBar>
#include <QSignalSpy>

#include <memory>
#include <stdexcept>

// Rows that come while the Transfers page is shown: a folder of thousands of files fetched, or strangers'
// requests at the upload queue's bound. Rows made in a turn wait out of the tree and go in together at the
// end of the turn, so a slice costs the shown tree one insertion and one layout, not one per row (with
// progress bars in the tree, every insertion lays the whole tree out); and what happened to a row while it
// waited is shown once it is in.
class RowSlicesTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { mp_fixture = std::make_unique<TransfersFixture>(); }
    void cleanup() { mp_fixture.reset(); }

    void aSliceCostsOneLayout_data()
    {
        QTest::addColumn<bool>("downloads");
        QTest::addColumn<int>("rows");
        QTest::newRow("downloads") << true << 100;
        QTest::newRow("downloads, ten times the rows") << true << 1000;
        QTest::newRow("uploads") << false << 100;
        QTest::newRow("uploads, ten times the rows") << false << 1000;
    }
    void aSliceCostsOneLayout()
    {
        QFETCH(bool, downloads);
        QFETCH(int, rows);
        TransfersFixture& f = *mp_fixture;
        f.Loaded();
        // A shown list whose rows already have their progress bars, as the first files of a folder being
        // fetched have.
        std::vector<ItemPtr> l_early;
        for (int l_index = 0; l_index < 10; ++l_index)
            l_early.push_back(Add(downloads, l_index));
        ShowPage(downloads);
        QTreeWidget* lp_tree = downloads ? static_cast<QTreeWidget*>(f.Downloads()) : f.Uploads();
        for (const ItemPtr& l_entry : l_early)
            Progress(downloads, l_entry);
        f.EndTurn();
        QVERIFY(f.Bar(TransfersFixture::Row(l_early.back(), NodeName(downloads))));
        QCoreApplication::processEvents();

        QSignalSpy l_insertions(lp_tree->model(), &QAbstractItemModel::rowsInserted);
        // The scroll range follows every layout that finds new rows, once the rows overflow the view.
        QSignalSpy l_layouts(lp_tree->verticalScrollBar(), &QScrollBar::rangeChanged);
        for (int l_index = 0; l_index < rows; ++l_index)
            Add(downloads, 10 + l_index);
        f.EndTurn();
        QCoreApplication::processEvents();

        QCOMPARE(l_layouts.count(), 1);
        QCOMPARE(l_insertions.count(), 1);
        QTreeWidgetItem* lp_folder = lp_tree->topLevelItem(0)->child(0);
        QCOMPARE(lp_folder->childCount(), 10 + rows);
        QCOMPARE(lp_folder->child(10 + rows - 1)->text(2), QStringLiteral("f%1").arg(10 + rows - 1));
    }

    // Files finishing one after another while shown, each getting its bar in a turn of its own. A bar costs
    // the shown tree no layout, and leaves no widget in a cell for every later layout to place again (each
    // found by a search of the rows), so a bar costs the same with ten times the rows and bars.
    void aNewBarCostsNoLayout_data() { aSliceCostsOneLayout_data(); }
    void aNewBarCostsNoLayout()
    {
        QFETCH(bool, downloads);
        QFETCH(int, rows);
        TransfersFixture& f = *mp_fixture;
        f.Loaded();
        std::vector<ItemPtr> l_entries;
        for (int l_index = 0; l_index < rows; ++l_index)
            l_entries.push_back(Add(downloads, l_index));
        ShowPage(downloads);
        f.EndTurn();
        QTreeWidget* lp_tree = downloads ? static_cast<QTreeWidget*>(f.Downloads()) : f.Uploads();
        QCoreApplication::processEvents();
        // Half the rows already show their bars.
        for (int l_index = 0; l_index < rows / 2; ++l_index)
            Progress(downloads, l_entries[size_t(l_index)]);
        QCoreApplication::processEvents();

        // A tree lays itself out from a timer it starts when told its rows moved.
        LayoutCount l_layouts;
        lp_tree->installEventFilter(&l_layouts);
        const int l_turns = 20;
        for (int l_turn = 0; l_turn < l_turns; ++l_turn)
        {
            Progress(downloads, l_entries[size_t(rows / 2 + l_turn)]);
            QCoreApplication::processEvents();
        }
        QCOMPARE(l_layouts.count, 0);
        QCOMPARE(lp_tree->viewport()->findChildren<QWidget*>().size(), 0);
        QTreeWidgetItem* lp_row = TransfersFixture::Row(l_entries[size_t(rows / 2 + l_turns - 1)], NodeName(downloads));
        QVERIFY(f.Bar(lp_row));
        QCOMPARE(f.Bar(lp_row)->format(), QStringLiteral("0 (0.0%)"));
        QVERIFY(!f.Bar(TransfersFixture::Row(l_entries.back(), NodeName(downloads))));
    }

    // A row's status, progress and removal while it waits out of the tree, in either tree.
    void waitingRowsCatchUp_data()
    {
        QTest::addColumn<bool>("downloads");
        QTest::newRow("downloads") << true;
        QTest::newRow("uploads") << false;
    }
    void waitingRowsCatchUp()
    {
        QFETCH(bool, downloads);
        TransfersFixture& f = *mp_fixture;
        f.Loaded();
        Add(downloads, 0);
        ShowPage(downloads);
        f.EndTurn();
        QTreeWidget* lp_tree = downloads ? static_cast<QTreeWidget*>(f.Downloads()) : f.Uploads();
        QSignalSpy l_insertions(lp_tree->model(), &QAbstractItemModel::rowsInserted);

        const ItemPtr l_moving = Add(downloads, 1);
        const ItemPtr l_gone = Add(downloads, 2);
        // A new user's rows wait too, the user's own row with them.
        const ItemPtr l_other = downloads ? f.Download("amy", "g", "G", 1000)
                                          : f.Upload("amy", "/s/G/g", 1000, QStringLiteral("queued"));
        const QString l_word = downloads ? QStringLiteral("downloading") : QStringLiteral("uploading");
        if (downloads)
            f.Queue().SetDownloadEntryStatus(l_moving, l_word);
        else
            TransfersFixture::SetUploadStatus(l_moving, l_word);
        Progress(downloads, l_moving);
        if (downloads)
            f.Queue().RemoveDownload(l_gone);
        else
            l_gone.Remove();
        QCOMPARE(lp_tree->topLevelItemCount(), 1);
        QCOMPARE(lp_tree->topLevelItem(0)->child(0)->childCount(), 1);
        f.EndTurn();

        // One insertion below bob's folder, one for amy's user row with her folder and file in it.
        QCOMPARE(l_insertions.count(), 2);
        const QString l_suffix = downloads ? QString() : QStringLiteral("/s");
        QCOMPARE(TransfersFixture::Shape(lp_tree),
                 QStringList({"0:bob||", "1:|F" + l_suffix + "|", "2:||f0", "2:||f1", "0:amy||",
                              "1:|G" + l_suffix + "|", "2:||g"}));
        QTreeWidgetItem* lp_row = lp_tree->topLevelItem(0)->child(0)->child(1);
        QCOMPARE(lp_row, TransfersFixture::Row(l_moving, NodeName(downloads)));
        QCOMPARE(lp_row->text(3), l_word);
        QVERIFY(f.Bar(lp_row));
        QVERIFY(lp_tree->topLevelItem(1)->isExpanded());
        QVERIFY(lp_tree->topLevelItem(1)->child(0)->isExpanded());
        QCOMPARE(TransfersFixture::Row(l_other, NodeName(downloads))->treeWidget(), lp_tree);
        QCOMPARE(d.GetType(NodeName(downloads))->ItemCount(), size_t(3));
        // The folder counts what stays, as the removal left it.
        lp_tree->topLevelItem(0)->child(0)->setExpanded(false);
        QCOMPARE(lp_tree->topLevelItem(0)->child(0)->text(3), l_word);
    }

    // The page goes (the program quits) while rows wait: they go with it, without entering the tree.
    void pageGoesWithRowsWaiting()
    {
        TransfersFixture& f = *mp_fixture;
        f.Loaded();
        Add(true, 0);
        Add(false, 0);
        f.Show();
        f.EndTurn();
        QSignalSpy l_downloadInsertions(f.Downloads()->model(), &QAbstractItemModel::rowsInserted);
        QSignalSpy l_uploadInsertions(f.Uploads()->model(), &QAbstractItemModel::rowsInserted);
        for (int l_index = 1; l_index < 500; ++l_index)
        {
            Add(true, l_index);
            Add(false, l_index);
        }
        delete &f.Form();
        QCOMPARE(l_downloadInsertions.count(), 0);
        QCOMPARE(l_uploadInsertions.count(), 0);
        QVERIFY(!transfersForm);
        // The entries stay in the queue; only what showed them went.
        QCOMPARE(d.GetType("download_entry")->ItemCount(), size_t(500));
        TurnScheduler::Instance().RunUntilIdle();
    }

    // The row of one of the saved downloads announces its completion to a handler that throws, once, while
    // the page is shown: in the call that shows the first rows, or on a turn. That row alone is at stake:
    // nothing reaches the caller, every other download gets its row, and downloads added afterwards too.
    void aRowWhoseMakingThrowsCostsNoOtherRow_data()
    {
        QTest::addColumn<int>("failing");
        QTest::newRow("in the call") << int(TransfersForm::c_downloadRowsInCall / 2);
        QTest::newRow("on a turn") << int(TransfersForm::c_downloadRowsInCall + 100);
    }
    void aRowWhoseMakingThrowsCostsNoOtherRow()
    {
        QFETCH(int, failing);
        TransfersFixture& f = *mp_fixture;
        const int l_saved = int(TransfersForm::c_downloadRowsInCall) + 500;
        std::vector<ItemPtr> l_entries;
        for (int l_index = 0; l_index < l_saved; ++l_index)
            l_entries.push_back(Add(true, l_index));
        f.Queue().SetDownloadEntryStatus(l_entries[failing], QStringLiteral("complete"));
        ShowPage(true);
        QTreeWidget* lp_tree = f.Downloads();
        auto l_armed = std::make_shared<bool>(true);
        connect(&f.Form(), &TransfersForm::DownloadComplete, &f.Form(),
                [l_armed]
                {
                    if (!*l_armed)
                        return;
                    *l_armed = false;
                    throw std::runtime_error("completion handler failed");
                });
        bool l_escaped = false;
        try
        {
            f.Loaded();
            f.EndTurn();
        }
        catch (...)
        {
            l_escaped = true;
        }
        QVERIFY(!l_escaped);
        QVERIFY(!*l_armed);
        for (int l_index = l_saved; l_index < l_saved + 3; ++l_index)
            Add(true, l_index);
        f.EndTurn();
        QVERIFY(!f.Form().IsBuildingDownloads());
        QCOMPARE(lp_tree->topLevelItemCount(), 1);
        QTreeWidgetItem* lp_folder = lp_tree->topLevelItem(0)->child(0);
        QCOMPARE(lp_folder->childCount(), l_saved + 3);
        for (int l_index = 0; l_index < l_saved + 3; ++l_index)
            QCOMPARE(lp_folder->child(l_index)->text(2), QStringLiteral("f%1").arg(l_index));
    }

private:
    struct LayoutCount : QObject
    {
        int count = 0;
        bool eventFilter(QObject*, QEvent* ip_event) override
        {
            count += ip_event->type() == QEvent::Timer ? 1 : 0;
            return false;
        }
    };
    void ShowPage(bool i_downloads)
    {
        mp_fixture->Form().TabControl()->setCurrentIndex(i_downloads ? 0 : 1);
        mp_fixture->Show();
    }
    static const char* NodeName(bool i_downloads)
    {
        return i_downloads ? "download_list_node" : "upload_list_node";
    }
    ItemPtr Add(bool i_downloads, int i_index)
    {
        const QString l_name = QStringLiteral("f%1").arg(i_index);
        return i_downloads ? mp_fixture->Download("bob", l_name.toStdString(), "F", 1000)
                           : mp_fixture->Upload("bob", "/s/F/" + l_name.toStdString(), 1000,
                                                QStringLiteral("queued"));
    }
    void Progress(bool i_downloads, const ItemPtr& i_entry)
    {
        if (i_downloads)
            emit mp_fixture->Queue().DownloadProgressed(i_entry);
        else
            emit mp_fixture->Queue().UploadProgressed(i_entry);
    }

    std::unique_ptr<TransfersFixture> mp_fixture;
};

QUORVANE_TEST_MAIN(RowSlicesTest)
#include "tst_row_slices.moc"
