/*
 * Drives the download and upload trees of a TransfersForm through changes to store entries and
 * reads back what the rows show. Entries go in through the fixture, the form turns them into rows
 * nested as user, folder and file, and the checks read cells by column number: 0 user, 1 folder, 2
 * file, 3 status, 5 time left, 6 speed, 7 size, 8 place in line. Download rows need Loaded()
 * first, and rows for new entries are read after EndTurn(), while removals and status changes are
 * read back at once. A new fixture for each test keeps entries and rows of one from showing up in
 * the next.
 */
#include "TestMain.h"
#include "TransfersFixture.h"

#include "store/TurnScheduler.h"

#include <QSignalSpy>

namespace
{
// Serves download rows only: Row() is called without a node name, while upload rows have to be
// asked for with "upload_list_node".
QString Status(const ItemPtr& i_entry)
{
    return TransfersFixture::Row(i_entry)->text(3);
}

// Every row depth first with what it shows: texts, size and colour.
QStringList Snapshot(QTreeWidget* ip_tree)
{
    QStringList l_rows;
    // Held in a std::function because the lambda calls itself, which a plain auto variable can't
    // do in its own initializer. A parent is written before its children and siblings in tree
    // order, so two snapshots are equal only if the order of the rows matches too.
    std::function<void(QTreeWidgetItem*, int)> l_walk = [&](QTreeWidgetItem* ip_row, int i_level)
    {
        // The level fills %1 first, then one call with six strings fills %2 to %7 in a single
        // pass, so a percent sign in a cell isn't taken for a place marker. A queued file of 5
        // bytes named late comes out as "2:||late|queued|5|" and its colour: columns 0 and 1 are
        // empty on a file row.
        l_rows << QStringLiteral("%1:%2|%3|%4|%5|%6|%7")
                      .arg(i_level)
                      .arg(ip_row->text(0), ip_row->text(1), ip_row->text(2), ip_row->text(3), ip_row->text(7),
                           ip_row->foreground(0).color().name());
        for (int l_child = 0; l_child < ip_row->childCount(); ++l_child)
            l_walk(ip_row->child(l_child), i_level + 1);
    };
    for (int l_top = 0; l_top < ip_tree->topLevelItemCount(); ++l_top)
        l_walk(ip_tree->topLevelItem(l_top), 0);
    return l_rows;
}

// Counts the store's node items instead of walking the tree, which is cheap enough to do around
// each turn of a long build. The result is signed so that a falling count gives a negative
// difference and not a huge wrapped one.
qint64 FileRowCount()
{
    return qint64(d.GetType("download_list_node")->ItemCount());
}
} // namespace

class TransferRowsTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() and cleanup() around each test function and, for tests with data,
    // around each data row, so a row of aggregate() or of the width test starts from empty trees
    // as well.
    void init() { mp_fixture = std::make_unique<TransfersFixture>(); }
    void cleanup() { mp_fixture.reset(); }

    void rowsFollowEntries()
    {
        TransfersFixture& f = *mp_fixture;
        f.Loaded();
        const ItemPtr l_one = f.Download("bob", "one.mp3", "Music\\Artist\\Album", 1234567);
        const ItemPtr l_two = f.Download("bob", "two.mp3", "Music\\Artist\\Album", 0);
        const ItemPtr l_carol = f.Download("carol", "x.mp3", "Music\\Artist\\Album", 5);
        const ItemPtr l_other = f.Download("bob", "y.mp3", "Other", 5);
        f.EndTurn();
        // Folder paths are shown innermost first: "Music\Artist\Album" becomes
        // "Album/Artist/Music". Folder rows belong to a user, so carol gets a row of her own for
        // the same path that bob has.
        QCOMPARE(TransfersFixture::Shape(f.Downloads()),
                 QStringList({"0:bob||", "1:|Album/Artist/Music|", "2:||one.mp3", "2:||two.mp3", "1:|Other|",
                              "2:||y.mp3", "0:carol||", "1:|Album/Artist/Music|", "2:||x.mp3"}));
        // Sizes are shown with grouped digits, and a size of 0 leaves the cell empty.
        QCOMPARE(TransfersFixture::Row(l_one)->text(7), QStringLiteral("1,234,567"));
        QCOMPARE(TransfersFixture::Row(l_two)->text(7), QString());
        QCOMPARE(Status(l_one), QStringLiteral("queued"));

        // An upload of the same user has its own user row in the other tree.
        const ItemPtr l_upload = f.Upload("bob", "/home/me/share/Songs/a.ogg", 2048, "queued");
        f.EndTurn();
        QCOMPARE(TransfersFixture::Shape(f.Uploads()),
                 QStringList({"0:bob||", "1:|Songs/share/me/home|", "2:||a.ogg"}));
        QCOMPARE(TransfersFixture::Row(l_upload, "upload_list_node")->text(7), QStringLiteral("2,048"));

        // The last file of a folder takes the folder row along; the user's last folder takes the user row.
        f.Queue().RemoveDownload(l_other);
        // No EndTurn() stands between a removal and its check: the rows have to be gone when
        // RemoveDownload() returns. Bob's folders go from two to one here, then the remaining
        // folder from two files to one, and the last removal takes the folder and bob's row.
        QCOMPARE(f.Downloads()->topLevelItem(0)->childCount(), 1);
        f.Queue().RemoveDownload(l_one);
        QCOMPARE(f.Downloads()->topLevelItem(0)->child(0)->childCount(), 1);
        f.Queue().RemoveDownload(l_two);
        QCOMPARE(TransfersFixture::Shape(f.Downloads()),
                 QStringList({"0:carol||", "1:|Album/Artist/Music|", "2:||x.mp3"}));
        QCOMPARE(f.Uploads()->topLevelItemCount(), 1);
        // The node items in the store carry the pointer of their tree row as value. They must go
        // together with the rows, or a leftover item would keep a pointer to a deleted row; with
        // only carol left, one user node and one folder node remain.
        QVERIFY(
            d.GetType("download_list_user_node")->HasItem(Value(f.Downloads()->topLevelItem(0))).IsNotNull());
        QCOMPARE(d.GetType("download_list_user_node")->ItemCount(), size_t(1));
        QCOMPARE(d.GetType("download_list_folder_node")->ItemCount(), size_t(1));
        QCOMPARE(TransfersFixture::Row(l_carol), f.Downloads()->topLevelItem(0)->child(0)->child(0));
    }

    // File rows say they never hold rows, so the toolkit's layout of a long page, redone for every new row
    // under an open one, skips asking whether each file row is open; user and folder rows keep their
    // expand arrows. In both trees, for rows added one at a time and by the build of a loaded queue.
    void fileRowsSayTheyHoldNoRows()
    {
        TransfersFixture& f = *mp_fixture;
        // Added before Loaded(), so these three rows come from the build of the loaded queue. The
        // downloads further down are added after it and take the path for single rows.
        for (int l_index = 0; l_index < 3; ++l_index)
            f.Download(QStringLiteral("early%1").arg(l_index), "e.mp3", "Music\\Early", 5);
        f.Loaded();
        // Makes sure the build is over, since otherwise the next downloads could get their rows
        // from it and the path for single rows would go untested.
        QVERIFY(!f.Form().IsBuildingDownloads());
        f.Download("bob", "one.mp3", "Music\\Album", 5);
        f.Download("bob", "two.mp3", "Music\\Album", 5);
        f.Download("carol", "x.mp3", "Other", 5);
        f.Upload("bob", "/s/Songs/a.ogg", 10, "queued");
        f.Upload("dan", "/s/Songs/b.ogg", 10, "queued");
        f.Upload("dan", "/s/More/c.ogg", 10, "queued");
        f.EndTurn();
        for (QTreeWidget* lp_tree : {f.Downloads(), f.Uploads()})
        {
            QStringList l_rows;
            std::function<void(QTreeWidgetItem*, int)> l_walk = [&](QTreeWidgetItem* ip_row, int i_level)
            {
                const bool l_leaf = ip_row->flags().testFlag(Qt::ItemNeverHasChildren);
                l_rows << QStringLiteral("%1:%2").arg(i_level).arg(l_leaf ? "leaf" : "may hold rows");
                for (int l_child = 0; l_child < ip_row->childCount(); ++l_child)
                    l_walk(ip_row->child(l_child), i_level + 1);
            };
            for (int l_top = 0; l_top < lp_tree->topLevelItemCount(); ++l_top)
                l_walk(lp_tree->topLevelItem(l_top), 0);
            // Six download files are the three early ones plus three added later; the uploads are
            // three. The two comparisons that follow work as a pair: the first says that file rows
            // are all leaves, the second that no row at level 0 or 1 is one.
            QCOMPARE(l_rows.filter(QStringLiteral("2:leaf")).size(),
                     lp_tree == f.Uploads() ? 3 : 6);
            QCOMPARE(l_rows.filter(QStringLiteral("2:")).size(), l_rows.filter(QStringLiteral("2:leaf")).size());
            QCOMPARE(l_rows.filter(QStringLiteral("leaf")).size(), l_rows.filter(QStringLiteral("2:")).size());
            // A user or folder row with rows below it still shows it can be opened.
            QVERIFY(lp_tree->model()->hasChildren(lp_tree->model()->index(0, 0)));
            QVERIFY(lp_tree->topLevelItem(0)->flags().testFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled));
        }
    }

    // At the default widths, the figures and status words a row may show are drawn whole in this platform's
    // font: the view's own delegate measures each text in its cell, and the column must hold that.
    void figuresAndStatusesFitAtDefaultWidths_data()
    {
        QTest::addColumn<bool>("download");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("text");
        for (bool l_download : {true, false})
        {
            const char* lp_tree = l_download ? "downloads" : "uploads";
            // The texts are the widest the columns are expected to hold, and both trees get the
            // same list, so a word that belongs to one direction, such as "uploading", is measured
            // in the other tree too.
            for (const char* lp_speed : {"12345.6", "99999.9", "100.0"})
                QTest::addRow("%s, Kbs %s", lp_tree, lp_speed) << l_download << 6 << QString(lp_speed);
            for (const char* lp_word : {"waiting for offset", "downloading", "uploading", "local error",
                                        "connecting", "requesting", "complete", "too many files"})
                QTest::addRow("%s, status %s", lp_tree, lp_word) << l_download << 3 << QString(lp_word);
            QTest::addRow("%s, time left", lp_tree) << l_download << 5 << QStringLiteral("   99h:59m:59s");
            QTest::addRow("%s, size", lp_tree) << l_download << 7 << QStringLiteral("1,234,567,890,123");
        }
    }
    void figuresAndStatusesFitAtDefaultWidths()
    {
        QFETCH(bool, download);
        QFETCH(int, column);
        QFETCH(QString, text);
        TransfersFixture& f = *mp_fixture;
        f.Loaded();
        const ItemPtr l_entry = download ? f.Download("bob", "a.mp3", "Music", 5)
                                         : f.Upload("bob", "/home/me/share/a.mp3", 5, "queued");
        f.Show();
        f.EndTurn();
        QTreeWidget* lp_tree = download ? f.Downloads() : f.Uploads();
        // Writing the cell directly lets the test measure a speed or a time left without a running
        // transfer. It has to come after EndTurn(), when the row exists.
        TransfersFixture::Row(l_entry, download ? "download_list_node" : "upload_list_node")
            ->setText(column, text);
        // The file row: the first child of the first folder of the first user.
        const QModelIndex l_user = lp_tree->model()->index(0, 0);
        const QModelIndex l_folder = lp_tree->model()->index(0, 0, l_user);
        const QModelIndex l_cell = lp_tree->model()->index(0, column, l_folder);
        // Guards the measurement: the index is found by position and the text was set through the
        // entry's row, so this fails if the two are not the same cell.
        QCOMPARE(l_cell.data().toString(), text);
        // The hint includes the margins the delegate adds around the text, which a bare font
        // measurement would leave out. A column exactly as wide as the hint passes.
        const int l_needed = lp_tree->sizeHintForIndex(l_cell).width();
        QVERIFY2(l_needed <= lp_tree->columnWidth(column),
                 qPrintable(QStringLiteral("%1 needs %2 pixels, the column has %3")
                                .arg(text)
                                .arg(l_needed)
                                .arg(lp_tree->columnWidth(column))));
    }

    void loadBuildsInQueueOrder()
    {
        TransfersFixture& f = *mp_fixture;
        // The spy is attached before any entry exists, so a completion announced too early, ahead
        // of Loaded(), would be counted as well.
        QSignalSpy l_complete(&f.Form(), &TransfersForm::DownloadComplete);
        const ItemPtr l_first = f.Download("bob", "first", "F", 1);
        const ItemPtr l_second = f.Download("bob", "second", "F", 1);
        const ItemPtr l_third = f.Download("amy", "third", "G", 1);
        f.Queue().SetDownloadEntryStatus(l_second, QStringLiteral("complete"));
        // Store order would put these anywhere: give the first entry the largest number.
        l_first.Disconnect("download_order");
        l_first.Connect(d.GetType("download_order")->GetItem(Value(99999)));
        QCOMPARE(f.Downloads()->topLevelItemCount(), 0);
        QCOMPARE(l_complete.count(), 0);

        f.Loaded();
        // With "first" moved to 99999 the order is second, third, first. Bob's row comes from
        // "second" and so stands above amy's, and "first" joins bob's existing folder below
        // "second" although it was added earlier.
        QCOMPARE(
            TransfersFixture::Shape(f.Downloads()),
            QStringList({"0:bob||", "1:|F|", "2:||second", "2:||first", "0:amy||", "1:|G|", "2:||third"}));
        QCOMPARE(TransfersFixture::Row(l_third), f.Downloads()->topLevelItem(1)->child(0)->child(0));
        // A download that was already complete when the queue was loaded is announced once, when
        // its row is built, and not when its status was set before the load.
        QCOMPARE(l_complete.count(), 1);
        QCOMPARE(l_complete.at(0).at(0).value<ItemPtr>(), l_second);
        QCOMPARE(Status(l_second), QStringLiteral("complete"));
        // A second announcement builds nothing twice.
        f.Loaded();
        QCOMPARE(TransfersFixture::Shape(f.Downloads()).size(), 7);
        QCOMPARE(l_complete.count(), 1);
    }

    // A long saved queue gets its rows over several turns, and what changes meanwhile (an entry removed
    // before or after its row was made, a status changed before or after, a download added) leaves the
    // same rows as a build of the queue as it ends up.
    void longQueueBuildsOverTurns()
    {
        // Slot 0 holds the run with the changes made before the load, slot 1 the run with the
        // changes made during the build; the bool of the loop is the index.
        QStringList l_rows[2];
        int l_completions[2] = {0, 0};
        for (const bool l_interleaved : {false, true})
        {
            mp_fixture = std::make_unique<TransfersFixture>();
            TransfersFixture& f = *mp_fixture;
            QSignalSpy l_complete(&f.Form(), &TransfersForm::DownloadComplete);
            // Loaded() makes the first c_downloadRowsInCall rows, and the two steps plus 300 left
            // over need a third turn even after the removals. The fixed indexes below rely on
            // these sizes: 51 and 101 must fall inside the first call, 1500 and 2000 after it, and
            // the count must be above 2001 so that 2000 isn't also the last entry.
            constexpr int c_count =
                int(TransfersForm::c_downloadRowsInCall + 2 * TransfersForm::c_downloadRowsPerStep + 300);
            std::vector<ItemPtr> l_entries;
            for (int l_index = 0; l_index < c_count; ++l_index)
            {
                // Three users and albums of seven interleave: entries 0 to 6 share "Album 0", with
                // 0, 3 and 6 under u0, 1 and 4 under u1, 2 and 5 under u2. The build therefore
                // keeps returning to user and folder rows it made before. Sizes start at 1 because
                // 0 would show as an empty cell.
                l_entries.push_back(f.Download(QStringLiteral("u%1").arg(l_index % 3), "t" + std::to_string(l_index),
                                               "Album " + std::to_string(l_index / 7), l_index + 1));
                // Entries 1500 and 2000 are among these, so one leaves "complete" for "denied" and
                // the other is removed before either has a row in the interleaved run.
                if (l_index % 5 == 0)
                    f.Queue().SetDownloadEntryStatus(l_entries.back(), QStringLiteral("complete"));
            }
            // The first two change rows already made, the others rows still to come.
            const auto l_firstChanges = [&]
            {
                f.Queue().RemoveDownload(l_entries[101]);
                f.Queue().SetDownloadEntryStatus(l_entries[51], QStringLiteral("complete"));
                f.Queue().RemoveDownload(l_entries[2000]);
                // The reason is connected ahead of the status, so that it is there when the change
                // to "denied" is handled.
                l_entries[1500].Connect(d.GetType("denial_reason")->GetItem(Value("Not shared")));
                f.Queue().SetDownloadEntryStatus(l_entries[1500], QStringLiteral("denied"));
            };
            const auto l_laterChanges = [&]
            {
                // Album 3 holds entries 21 to 27, of which u1 has 22 and 25. The late download
                // must therefore join an existing folder as its third file, in both runs.
                f.Download("u1", "late", "Album 3", 5);
                f.Queue().RemoveDownload(l_entries[c_count - 1]);
            };
            if (!l_interleaved)
            {
                l_firstChanges();
                l_laterChanges();
            }
            f.Loaded();
            if (l_interleaved)
            {
                QVERIFY(f.Form().IsBuildingDownloads());
                // Loaded() itself stops after exactly this many rows and leaves the rest to the
                // turns.
                QCOMPARE(FileRowCount(), qint64(TransfersForm::c_downloadRowsInCall));
                l_firstChanges();
            }
            int l_turns = 0;
            // The limit of 1000 turns makes a build that never ends fail at the check after the
            // loop instead of hanging the test.
            while (f.Form().IsBuildingDownloads() && l_turns < 1000)
            {
                const qint64 l_before = FileRowCount();
                TurnScheduler::Instance().RunOneTurn();
                ++l_turns;
                QVERIFY(FileRowCount() - l_before <= qint64(TransfersForm::c_downloadRowsPerStep));
                // After one turn at most c_downloadRowsInCall plus one step of rows exist, so the
                // last entry is removed while its row is still to come.
                if (l_interleaved && l_turns == 1)
                    l_laterChanges();
            }
            QVERIFY(!f.Form().IsBuildingDownloads());
            QVERIFY(l_turns >= 2);
            // Three entries were removed (101, 2000 and the last one) and one was added.
            QCOMPARE(FileRowCount(), qint64(c_count - 3 + 1));
            // The removed entries are gone, handles and all: only what is shown tells.
            const QStringList l_shown = Snapshot(f.Downloads());
            // The bars on both sides pin the whole file name: "||t101|" doesn't match a row for
            // t1010.
            for (const int l_gone : {101, 2000, c_count - 1})
                QVERIFY(l_shown.filter(QStringLiteral("||t%1|").arg(l_gone)).isEmpty());
            QCOMPARE(Status(l_entries[1500]), QStringLiteral("not shared"));
            QCOMPARE(Status(l_entries[51]), QStringLiteral("complete"));
            // Both results are copied out here because the reset below destroys the fixture that f
            // refers to.
            l_rows[l_interleaved] = Snapshot(f.Downloads());
            l_completions[l_interleaved] = l_complete.count();
            mp_fixture.reset();
        }
        QCOMPARE(l_rows[1], l_rows[0]);
        // Entry 51 is completed before the load in one run and after its row was made in the
        // other. The counts agree only if a completion is announced once whichever way the form
        // learns of it.
        QCOMPARE(l_completions[1], l_completions[0]);
        QVERIFY(l_rows[0].contains(QStringLiteral("2:||late|queued|5|#aaaa00")));
    }

    void entryWithoutAllKeysWaits()
    {
        TransfersFixture& f = *mp_fixture;
        f.Loaded();
        // Built by hand, one connection at a time, because the fixture's Download() would supply
        // user, name, size and folder together. The row may only appear once the folder, the last
        // of the four, is connected.
        ItemPtr l_entry = d.GetType("download_entry")->NewItem();
        l_entry.Connect(d.GetType("user")->GetItem(Value("bob")));
        l_entry.Connect(d.GetType("file_name")->GetItem(Value("late.mp3")));
        l_entry.Connect(d.GetType("file_size")->GetItem(Value(10)));
        QCOMPARE(f.Downloads()->topLevelItemCount(), 0);
        l_entry.Connect(d.GetType("remote_folder")->GetItem(Value("Late")));
        f.EndTurn();
        QCOMPARE(TransfersFixture::Shape(f.Downloads()),
                 QStringList({"0:bob||", "1:|Late|", "2:||late.mp3"}));
        l_entry.Remove();
        QCOMPARE(f.Downloads()->topLevelItemCount(), 0);
    }

    void statusCells()
    {
        TransfersFixture& f = *mp_fixture;
        f.Loaded();
        const ItemPtr l_entry = f.Download("bob", "a", "F", 10);
        f.EndTurn();
        // A place is put straight into the cell, so that the check below shows the status change
        // clearing it even with no place connected to the entry.
        TransfersFixture::Row(l_entry)->setText(8, QStringLiteral("7"));
        l_entry.Connect(d.GetType("denial_reason")->GetItem(Value("Too many files")));
        f.Queue().SetDownloadEntryStatus(l_entry, QStringLiteral("denied"));
        // The reason is shown in place of the word "denied", and in lower case.
        QCOMPARE(Status(l_entry), QStringLiteral("too many files"));
        QCOMPARE(TransfersFixture::Row(l_entry)->text(8), QString());

        // A place is shown as the uploader sent it, and goes with the next status.
        l_entry.Connect(d.GetType("place_in_line")->GetItem(Value("4294967295")));
        QCOMPARE(TransfersFixture::Row(l_entry)->text(8), QStringLiteral("4294967295"));
        f.Queue().SetDownloadEntryStatus(l_entry, QStringLiteral("queued"));
        QCOMPARE(TransfersFixture::Row(l_entry)->text(8), QString());

        // Peer text stays plain text.
        l_entry.Disconnect("denial_reason");
        f.Queue().SetDownloadEntryStatus(l_entry, QStringLiteral("denied"));
        // Denied without a reason leaves the cell empty; the word "denied" itself isn't shown.
        QCOMPARE(Status(l_entry), QString());
        l_entry.Connect(d.GetType("denial_reason")->GetItem(Value("<b>No</b>")));
        // The entry is already denied at this point. Going through "queued" makes the next
        // "denied" a real change of status, at which the cell is worked out with the new reason.
        f.Queue().SetDownloadEntryStatus(l_entry, QStringLiteral("queued"));
        f.Queue().SetDownloadEntryStatus(l_entry, QStringLiteral("denied"));
        QCOMPARE(Status(l_entry), QStringLiteral("<b>no</b>"));
    }

    void aggregate_data()
    {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QString>("expected");
        // Taken together the rows give a ranking: queued wins over denied, denied over aborted,
        // and aborted over complete. "complete" is the answer only if nothing else is there, so
        // one local error beside it leaves the result empty.
        QTest::newRow("one active") << QStringList{"downloading", "complete", "complete", "complete"}
                                    << "downloading";
        QTest::newRow("queued before denied") << QStringList{"queued", "denied"} << "queued";
        QTest::newRow("all complete") << QStringList{"complete", "complete"} << "complete";
        QTest::newRow("aborted") << QStringList{"complete", "aborted"} << "aborted";
        QTest::newRow("denied over aborted") << QStringList{"aborted", "denied"} << "denied";
        QTest::newRow("local errors") << QStringList{"local error"} << "";
        QTest::newRow("complete and local error") << QStringList{"complete", "local error"} << "";
        QTest::newRow("requesting counts nowhere") << QStringList{"requesting", "queued"} << "queued";
    }
    void aggregate()
    {
        QFETCH(QStringList, words);
        QFETCH(QString, expected);
        TransfersFixture& f = *mp_fixture;
        f.Loaded();
        ItemSet l_downloads;
        ItemSet l_uploads;
        int l_index = 0;
        for (const QString& l_word : words)
        {
            const ItemPtr l_entry = f.Download("bob", "f" + std::to_string(l_index), "F", 10);
            f.Queue().SetDownloadEntryStatus(l_entry, l_word);
            l_downloads.insert(l_entry);
            const QString l_uploadWord = l_word == "downloading" ? QStringLiteral("uploading") : l_word;
            // The index is raised here, after the download of the same round has used it, so each
            // word gets one download and one upload with the same number.
            l_uploads.insert(f.Upload("amy", "/s/f" + std::to_string(l_index++), 10, l_uploadWord));
        }
        f.EndTurn();
        QCOMPARE(TransfersForm::GetDownloadEntriesAggregateStatus(l_downloads), expected);
        QCOMPARE(TransfersForm::GetUploadEntriesAggregateStatus(l_uploads),
                 expected == "downloading" ? QStringLiteral("uploading") : expected);

        // A collapsed folder shows the aggregate, an expanded one nothing; expanding clears it again.
        QTreeWidgetItem* lp_folder = f.Downloads()->topLevelItem(0)->child(0);
        // Folder rows start out expanded, so the cell is empty at first although the files below
        // already have a status. The aggregate is filled in by collapsing the row.
        QCOMPARE(lp_folder->text(3), QString());
        lp_folder->setExpanded(false);
        QCOMPARE(lp_folder->text(3), expected);
        lp_folder->setExpanded(true);
        QCOMPARE(lp_folder->text(3), QString());
        QTreeWidgetItem* lp_uploadUser = f.Uploads()->topLevelItem(0);
        lp_uploadUser->setExpanded(false);
        QCOMPARE(lp_uploadUser->text(3), expected == "downloading" ? QStringLiteral("uploading") : expected);
    }

    void collapsedFlagsShowAggregateAtOnce()
    {
        TransfersFixture& f = *mp_fixture;
        // Set before the row exists, since the flag decides how a new folder row starts out. Only
        // folders are affected: the user row stays open and so shows no aggregate.
        f.Form().expandDownloadFolders = false;
        f.Loaded();
        const ItemPtr l_entry = f.Download("bob", "a", "F", 10);
        f.EndTurn();
        QTreeWidgetItem* lp_folder = f.Downloads()->topLevelItem(0)->child(0);
        QVERIFY(!lp_folder->isExpanded());
        QVERIFY(f.Downloads()->topLevelItem(0)->isExpanded());
        QCOMPARE(lp_folder->text(3), QStringLiteral("queued"));
        QCOMPARE(f.Downloads()->topLevelItem(0)->text(3), QString());
        // No row is opened or closed here, so a status change below a collapsed folder has to
        // refresh the aggregate by itself.
        f.Queue().SetDownloadEntryStatus(l_entry, QStringLiteral("complete"));
        QCOMPARE(lp_folder->text(3), QStringLiteral("complete"));
    }

    void uploadWhoseFileLeftTheIndex()
    {
        TransfersFixture& f = *mp_fixture;
        // A bare shared file with no name, folder or size connected stands in for one that has
        // left the index. The upload still gets a row, with empty name and size cells and its
        // status.
        ItemPtr l_file = d.GetType("shared_file")->NewItem();
        ItemPtr l_entry = d.GetType("upload_entry")->NewItem();
        l_entry.Connect(d.GetType("user")->GetItem(Value("bob")));
        l_entry.Connect(l_file);
        TransfersFixture::SetUploadStatus(l_entry, QStringLiteral("uploading"));
        f.EndTurn();
        QTreeWidgetItem* lp_row = TransfersFixture::Row(l_entry, "upload_list_node");
        QVERIFY(lp_row);
        QCOMPARE(lp_row->text(2), QString());
        QCOMPARE(lp_row->text(7), QString());
        QCOMPARE(lp_row->text(3), QStringLiteral("uploading"));
        // Progress is announced for an upload without a size, so the handler must cope with having
        // no total to measure against.
        emit f.Queue().UploadProgressed(l_entry);
        l_entry.Remove();
        f.EndTurn();
        QCOMPARE(f.Uploads()->topLevelItemCount(), 0);

        // A shared file that leaves the index after its row exists: the row stays and nothing reads the
        // missing size.
        const ItemPtr l_later = f.Upload("bob", "/s/Songs/b.ogg", 4096, "uploading");
        f.EndTurn();
        l_later.HasItem("shared_file").Remove();
        QVERIFY(l_later.HasItem("shared_file").IsNull());
        emit f.Queue().UploadProgressed(l_later);
        TransfersFixture::SetUploadStatus(l_later, QStringLiteral("complete"));
        // Recolouring goes over existing rows, including the one whose file is gone. The name
        // checked below is still "b.ogg" because the row keeps the text it was given when it was
        // made.
        f.Form().RecolorEntries();
        QTreeWidgetItem* lp_laterRow = TransfersFixture::Row(l_later, "upload_list_node");
        QVERIFY(lp_laterRow);
        QCOMPARE(lp_laterRow->text(3), QStringLiteral("complete"));
        QCOMPARE(lp_laterRow->text(2), QStringLiteral("b.ogg"));
    }

    // Rows cost the page no type looked up by name per entry: recolouring, moving through statuses, showing
    // places and removing a thousand downloads looks up about as many types as for ten. (What the queue
    // itself does for each new entry is its own and is not counted.)
    void rowsLookNoTypeUpByName()
    {
        TransfersFixture& f = *mp_fixture;
        f.Loaded();
        // Types and status items are fetched once, ahead of the counting, so that the test adds no
        // lookup of its own per entry.
        Type* lp_status = d.GetType("download_entry_status");
        Type* lp_place = d.GetType("place_in_line");
        const ItemPtr l_downloading = lp_status->GetItem(Value("downloading"));
        const ItemPtr l_denied = lp_status->GetItem(Value("denied"));
        const auto l_lookupsOf = [&](int i_entries, const QString& i_prefix)
        {
            std::vector<ItemPtr> l_entries;
            for (int l_index = 0; l_index < i_entries; ++l_index)
                l_entries.push_back(f.Download(i_prefix + QString::number(l_index % 11),
                                               "d" + std::to_string(l_index), "F" + std::to_string(l_index % 3), 100));
            f.EndTurn();
            // Work left over from adding the entries has to finish before the counter is read, or
            // it would be charged to the measured part.
            QCoreApplication::processEvents();
            const uint64_t l_before = Data::TypeLookups();
            f.Form().RecolorEntries();
            for (const ItemPtr& l_entry : l_entries)
            {
                // Statuses are connected directly and not through SetDownloadEntryStatus(), which
                // keeps the cost of that call out of the count.
                l_entry.Connect(l_downloading);
                l_entry.Connect(lp_place->GetItem(Value(7)));
            }
            for (const ItemPtr& l_entry : l_entries)
                l_entry.Connect(l_denied);
            QCoreApplication::processEvents();
            const int l_rows = f.Downloads()->topLevelItemCount();
            const QString l_place = TransfersFixture::Row(l_entries.back())->text(8);
            for (const ItemPtr& l_entry : l_entries)
                l_entry.Remove();
            QCoreApplication::processEvents();
            return std::make_tuple(Data::TypeLookups() - l_before, l_rows, l_place);
        };
        const auto [l_few, l_fewUsers, l_fewPlace] = l_lookupsOf(10, QStringLiteral("few"));
        const auto [l_many, l_manyUsers, l_manyPlace] = l_lookupsOf(1000, QStringLiteral("many"));
        // Numbers modulo 11 give ten users for 10 entries and eleven for 1000. The first batch is
        // removed before the second starts and has other user names, so its rows don't add to the
        // eleven.
        QCOMPARE(l_fewUsers, 10);
        QCOMPARE(l_manyUsers, 11);
        QCOMPARE(f.Downloads()->topLevelItemCount(), 0);
        // A single lookup per entry would put the second count about 990 above the first, far
        // beyond the allowance of 100. The allowance leaves room for the larger batch's 11 users
        // and 33 folders against 10 and 10.
        QVERIFY2(l_many <= l_few + 100,
                 qPrintable(QStringLiteral("%1 lookups for 10, %2 for 1000").arg(l_few).arg(l_many)));
    }

    // Users' rows on both pages show their online dot as copies of one icon, not an icon built per row; a user
    // who goes offline shows the other dot, shared again.
    void userRowsShareTheirDot()
    {
        TransfersFixture& f = *mp_fixture;
        f.Loaded();
        const auto l_dot = [](const QString& i_user, const char* ip_node)
        { return TransfersForm::RowOf(d.GetType("user")->GetItem(Value(i_user)).HasItem(ip_node))->icon(0); };
        for (int l_user = 0; l_user < 3; ++l_user)
        {
            const QString l_name = QStringLiteral("user%1").arg(l_user);
            // Being online is a mere flag: what counts is that the user has an is_online
            // connection at all. The user "gone" never gets one and so supplies the offline dot.
            d.GetType("user")->GetItem(Value(l_name)).Connect(d.GetType("is_online")->GetGlobalNullItem());
            f.Upload(l_name, "/s/Songs/u" + std::to_string(l_user) + ".ogg", 10, "queued");
            f.Download(l_name, "d" + std::to_string(l_user), "F", 10);
        }
        f.Download(QStringLiteral("gone"), "g", "F", 10);
        f.EndTurn();
        QCOMPARE(f.Uploads()->topLevelItemCount(), 3);
        QCOMPARE(f.Downloads()->topLevelItemCount(), 4);
        QList<QIcon> l_online;
        for (const char* lp_node : {"upload_list_user_node", "download_list_user_node"})
            for (int l_user = 0; l_user < 3; ++l_user)
                l_online << l_dot(QStringLiteral("user%1").arg(l_user), lp_node);
        const QIcon l_offline = l_dot(QStringLiteral("gone"), "download_list_user_node");
        QVERIFY(!l_online.front().isNull());
        QVERIFY(!l_offline.isNull());
        // QIcon copies that share their data have the same cacheKey(), while icons built
        // separately have different ones even if they look alike. Equal keys over the six online
        // rows, three users in two trees, thus prove one shared icon.
        QVERIFY(l_offline.cacheKey() != l_online.front().cacheKey());
        for (const QIcon& l_icon : l_online)
            QCOMPARE(l_icon.cacheKey(), l_online.front().cacheKey());

        d.GetType("user")->GetItem(Value("user0")).Disconnect("is_online");
        // The offline dot of an upload row is compared with one taken from the download tree, so
        // the sharing has to reach across both pages.
        QCOMPARE(l_dot(QStringLiteral("user0"), "upload_list_user_node").cacheKey(), l_offline.cacheKey());
    }

    void lookups()
    {
        TransfersFixture& f = *mp_fixture;
        f.Loaded();
        const ItemPtr l_a = f.Download("bob", "a", "F", 10);
        const ItemPtr l_b = f.Download("bob", "b", "G", 10);
        f.EndTurn();
        QTreeWidgetItem* lp_user = f.Downloads()->topLevelItem(0);
        // The same call answers for each level: a user row gives the entries of all its folders, a
        // folder row its own files, and a file row just its entry. The user lookup climbs from
        // file or folder, and a user row answers with itself.
        QCOMPARE(f.Form().GetNodeDownloadEntryItems(lp_user), ItemSet({l_a, l_b}));
        QCOMPARE(f.Form().GetNodeDownloadEntryItems(lp_user->child(1)), ItemSet({l_b}));
        QCOMPARE(f.Form().GetNodeDownloadEntryItems(TransfersFixture::Row(l_a)), ItemSet({l_a}));
        QCOMPARE(f.Form().GetDownloadNodeUserNode(TransfersFixture::Row(l_b)), lp_user);
        QCOMPARE(f.Form().GetDownloadNodeUserNode(lp_user->child(0)), lp_user);
        QCOMPARE(f.Form().GetDownloadNodeUserNode(lp_user), lp_user);
    }

private:
    // Null between tests; the test bodies reach it through a reference that is valid only until
    // the next reset or replacement.
    std::unique_ptr<TransfersFixture> mp_fixture;
};

// The class with Q_OBJECT is defined in a .cpp file, so its moc output must be included after it,
// where the full definition is visible.
QUORVANE_TEST_MAIN(TransferRowsTest)
#include "tst_transfer_rows.moc"
