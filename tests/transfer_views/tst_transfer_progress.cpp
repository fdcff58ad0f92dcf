/*
 * Checks what the transfer rows show as their entries change: progress bars, speeds and remaining
 * times, aggregate statuses, colours, the page's caption and the online dots. A test adds entries
 * through the fixture, sets their statuses, gives them counters with Live() and emits
 * DownloadProgressed, then reads the tree's cells. Most expected figures are worked out by hand;
 * the random run compares the rows with figures computed afresh from the entries below them. The
 * counters are heap values that the queue frees, so they have to be removed before the fixture
 * that owns the queue goes.
 */
#include "TestMain.h"
#include "TransfersFixture.h"

#include <QHeaderView>
#include <QImage>

#include <cstdlib>

namespace
{
// Live values as the queue gives a running download: it owns the counters and frees them with their items.
void Live(const ItemPtr& i_entry, qint64 i_position, int i_speed)
{
    // The old counters are detached first, so a second call replaces the figures and doesn't leave
    // two positions on one entry.
    i_entry.Disconnect("write_position");
    i_entry.Disconnect("bytes_per_second");
    // The item's value is a pointer to a new number, so each call makes a fresh item even when the
    // figures are the same as before.
    i_entry.Connect(d.GetType("write_position")->GetItem(Value(new qint64(i_position))));
    i_entry.Connect(d.GetType("bytes_per_second")->GetItem(Value(new int(i_speed))));
    // Clears away the counters detached above, which no entry holds any longer.
    d.RemoveDisconnectedItems();
}

// Column 0 stands for the whole row here; colours() checks that every column has the same colour.
QColor Colour(QTreeWidgetItem* ip_row)
{
    return ip_row->foreground(0).color();
}

// The counters Live() made that are still on an entry go while the queue, which frees them with their items,
// still lives.
void EndLive()
{
    // Takes every counter in the store, whichever entry it is on, so a test needn't keep track of
    // its own.
    for (const char* lp_type : {"write_position", "bytes_per_second"})
        d.GetType(lp_type)->GetItems().Remove();
}
} // namespace

// Each test and data row has its own fixture. init() doesn't call Loaded(); the tests do, because
// the caption test has to look at the page before anything is loaded.
class TransferProgressTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { mp_fixture = std::make_unique<TransfersFixture>(); }
    // Qt Test also runs this after a test that failed halfway, so counters left by an early return
    // are removed too. The order matters: EndLive() needs the queue, and the reset destroys it.
    void cleanup()
    {
        EndLive();
        mp_fixture.reset();
    }

    // The text begins with three spaces, and leading units that are zero are left out.
    void eta_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        // 90061 is 25 * 3600 + 60 + 1. Hours run on past 24 and don't turn into days.
        QTest::newRow("hours past a day") << qint64(90061) << "   25h:1m:1s";
        QTest::newRow("hours") << qint64(3725) << "   1h:2m:5s";
        // The seconds stay even at 0 once there is a minute.
        QTest::newRow("one minute") << qint64(60) << "   1m:0s";
        QTest::newRow("seconds") << qint64(59) << "   59s";
        QTest::newRow("none") << qint64(0) << "   0s";
        // A negative time is shown as 0 and gets no minus sign.
        QTest::newRow("negative") << qint64(-5) << "   0s";
    }
    // Called on the class itself, without a form or loaded data.
    void eta()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(TransfersForm::EtaText(seconds), text);
    }

    // "bar" is the bar's text, with one decimal, and "value" its whole-number fill. "kbs" is the
    // speed divided by 1024, and "eta" the remaining bytes divided by the speed, cut to whole
    // seconds.
    void fileRowProgress_data()
    {
        QTest::addColumn<qint64>("position");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("speed");
        QTest::addColumn<QString>("bar");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("kbs");
        QTest::addColumn<QString>("eta");
        // 102400 / 1024 is 100.0, and 5000000 / 102400 is 48.8, shown as 48s.
        QTest::newRow("half") << qint64(5000000) << qint64(10000000) << 102400 << "5,000,000 (50.0%)" << 50
                              << "100.0"
                              << "   48s";
        // 99.96 rounds to 100.0 in the text, but the fill is cut to 99, so the bar isn't full
        // before the last byte. With speed 0 the time is 0s; there is nothing to divide by.
        QTest::newRow("rounds up in text only")
            << qint64(9996) << qint64(10000) << 0 << "9,996 (100.0%)" << 99 << "0.0"
            << "   0s";
        // A position of 20 in a file of 10 is held to 10, so neither the percentage passes 100 nor
        // the remaining time goes below 0. One byte per second rounds to 0.0.
        QTest::newRow("counter past the end")
            << qint64(20) << qint64(10) << 1 << "10 (100.0%)" << 100 << "0.0"
            << "   0s";
        // A negative speed is shown as 0.0 and gives no remaining time, although 9 bytes are left.
        QTest::newRow("negative speed") << qint64(1) << qint64(10) << -4096 << "1 (10.0%)" << 10 << "0.0"
                                        << "   0s";
        // Size 0 must not lead to a division by 0. It counts as 0 percent here;
        // emptyCompleteFileShowsFull() has the finished case.
        QTest::newRow("empty file") << qint64(0) << qint64(0) << 0 << "0 (0.0%)" << 0 << "0.0"
                                    << "   0s";
    }
    // The counters are in place before the signal, which carries just the entry: the form reads
    // the figures from it.
    void fileRowProgress()
    {
        QFETCH(qint64, position);
        QFETCH(qint64, size);
        QFETCH(int, speed);
        TransfersFixture& f = *mp_fixture;
        f.Loaded();
        const ItemPtr l_entry = f.Download("bob", "a", "F", size);
        f.Queue().SetDownloadEntryStatus(l_entry, QStringLiteral("downloading"));
        Live(l_entry, position, speed);
        emit f.Queue().DownloadProgressed(l_entry);
        f.EndTurn();
        QTreeWidgetItem* lp_row = TransfersFixture::Row(l_entry);
        const auto lp_bar = f.Bar(lp_row);
        // Checked before use, since a row without progress has no bar.
        QVERIFY(lp_bar);
        QTEST(lp_bar->format(), "bar");
        QTEST(lp_bar->value(), "value");
        QTEST(lp_row->text(6), "kbs");
        QTEST(lp_row->text(5), "eta");
    }

    // The bar is painted in the Progress cell, filled by how far the transfer has come and carrying the
    // figures as its text; the cell has no text of its own, and a cell with no bar shows nothing.
    void barIsPaintedInItsCell()
    {
        TransfersFixture& f = *mp_fixture;
        f.Loaded();
        const ItemPtr l_entry = f.Download("bob", "a", "F", 1000);
        f.Download("bob", "b", "F", 1000);
        // The cells are compared as pictures, so the page is shown with the downloads tab in front
        // and the events are processed before the first grab.
        f.Show();
        f.Form().TabControl()->setCurrentIndex(0);
        f.EndTurn();
        QCoreApplication::processEvents();
        QTreeWidget* lp_tree = f.Downloads();
        QTreeWidgetItem* lp_row = TransfersFixture::Row(l_entry);
        // The second file stays queued and has no bar. It gives the picture of an empty cell and
        // must look the same at the end.
        QTreeWidgetItem* lp_other = lp_row->parent()->child(1);
        // The row gives the top and height, the header the left edge and width of column 4. The
        // grab is taken from the viewport, so it holds what is really painted there, the bar
        // included.
        const auto Cell = [lp_tree](QTreeWidgetItem* ip_row)
        {
            const QRect l_rect = lp_tree->visualItemRect(ip_row);
            const int l_left = lp_tree->header()->sectionViewportPosition(4);
            return lp_tree->viewport()->grab(QRect(l_left, l_rect.top(), lp_tree->columnWidth(4), l_rect.height()))
                .toImage();
        };
        const QImage l_empty = Cell(lp_other);
        f.Queue().SetDownloadEntryStatus(l_entry, QStringLiteral("downloading"));
        Live(l_entry, 0, 0);
        emit f.Queue().DownloadProgressed(l_entry);
        const QImage l_none = Cell(lp_row);
        Live(l_entry, 500, 0);
        emit f.Queue().DownloadProgressed(l_entry);
        const QImage l_half = Cell(lp_row);
        Live(l_entry, 1000, 0);
        emit f.Queue().DownloadProgressed(l_entry);
        const QImage l_full = Cell(lp_row);
        // The filled part takes the highlight's hue: none at 0, the left side at half, across at the end.
        const int l_hue = lp_tree->palette().color(QPalette::Highlight).hslHue();
        // Counts the highlight-coloured pixels between two fractions of the cell's width, over its
        // full height.
        const auto Filled = [l_hue](const QImage& i_cell, double i_from, double i_to)
        {
            int l_count = 0;
            for (int l_y = 0; l_y < i_cell.height(); ++l_y)
                for (int l_x = int(i_cell.width() * i_from); l_x < int(i_cell.width() * i_to); ++l_x)
                {
                    const QColor l_colour = i_cell.pixelColor(l_x, l_y);
                    // The saturation bound keeps out greys, black and white, whose hue means
                    // nothing; the hue may be off by less than 20 degrees, which leaves room for
                    // shading.
                    l_count += l_colour.hslSaturation() > 80 && std::abs(l_colour.hslHue() - l_hue) < 20 ? 1 : 0;
                }
            return l_count;
        };
        // A bar at 0 is still visible as a bar, though nothing in it is filled.
        QVERIFY(l_none != l_empty);
        QCOMPARE(Filled(l_empty, 0, 1), 0);
        QCOMPARE(Filled(l_none, 0.1, 1), 0);
        QVERIFY(Filled(l_half, 0.05, 0.4) > 0);
        // At half the right-hand 40 percent must be free; the middle is left out, so the exact
        // edge of the fill doesn't matter.
        QCOMPARE(Filled(l_half, 0.6, 1), 0);
        QVERIFY(Filled(l_full, 0.6, 0.95) > 0);
        QCOMPARE(Cell(lp_other), l_empty);

        // The same fill with other figures paints another text on the bar; the figures are the bar's, not
        // the cell's, and a screen reader is told them.
        Live(l_entry, 500, 0);
        emit f.Queue().DownloadProgressed(l_entry);
        // Returning to the earlier figures gives the same picture pixel for pixel. This is what
        // makes the difference found below meaningful.
        QCOMPARE(Cell(lp_row), l_half);
        Live(l_entry, 501, 0);
        emit f.Queue().DownloadProgressed(l_entry);
        // 50.1 is cut to 50, so the fill equals that of 500 bytes and just the text can make the
        // pictures differ.
        QCOMPARE(f.Bar(lp_row)->value(), 50);
        QCOMPARE(f.Bar(lp_row)->format(), QStringLiteral("501 (50.1%)"));
        const QImage l_otherFigures = Cell(lp_row);
        QVERIFY(l_otherFigures != l_half);
        QCOMPARE(Filled(l_otherFigures, 0.6, 1), 0);
        QTreeWidgetItem* lp_folder = lp_row->parent();
        // The folder holds two files of 1000 bytes, one of them queued with nothing done: 501 of
        // 2000 is 25.05 percent, shown as 25.1.
        QCOMPARE(f.Bar(lp_folder)->format(), QStringLiteral("501 (25.1%)"));
        // A quarter is filled, so the search stops at a fifth of the width.
        QVERIFY(Filled(Cell(lp_folder), 0.05, 0.2) > 0);
        for (QTreeWidgetItem* lp_shown : {lp_row, lp_folder})
        {
            QCOMPARE(lp_shown->text(4), QString());
            // The bar is painted, so its figures reach assistive tools through this role.
            QCOMPARE(lp_shown->data(4, Qt::AccessibleTextRole).toString(), f.Bar(lp_shown)->format());
        }
    }

    // 0 of 0 bytes counts as 100 percent once the status is complete, where a file of size 0 that
    // is still downloading shows 0.0.
    void emptyCompleteFileShowsFull()
    {
        TransfersFixture& f = *mp_fixture;
        f.Loaded();
        const ItemPtr l_entry = f.Download("bob", "empty", "F", 0);
        Live(l_entry, 0, 0);
        f.Queue().SetDownloadEntryStatus(l_entry, QStringLiteral("complete"));
        emit f.Queue().DownloadProgressed(l_entry);
        f.EndTurn();
        const auto lp_bar = f.Bar(TransfersFixture::Row(l_entry));
        QCOMPARE(lp_bar->value(), 100);
        QCOMPARE(lp_bar->format(), QStringLiteral("0 (100.0%)"));
    }

    // Follows one folder of three files through the expanded and collapsed states. Which row
    // carries the speed, and whether the user row has a summary, depends on what is open.
    void summaries()
    {
        TransfersFixture& f = *mp_fixture;
        f.Loaded();
        const ItemPtr l_running = f.Download("bob", "a", "F", 1000);
        const ItemPtr l_denied = f.Download("bob", "b", "F", 5000);
        const ItemPtr l_aborted = f.Download("bob", "c", "F", 3000);
        f.Queue().SetDownloadEntryStatus(l_running, QStringLiteral("downloading"));
        f.Queue().SetDownloadEntryStatus(l_denied, QStringLiteral("denied"));
        f.Queue().SetDownloadEntryStatus(l_aborted, QStringLiteral("aborted"));
        // 400 of 1000 bytes done at 100 bytes a second. The aborted file gets no counters.
        Live(l_running, 400, 100);
        f.EndTurn();
        QTreeWidgetItem* lp_user = f.Downloads()->topLevelItem(0);
        QTreeWidgetItem* lp_folder = lp_user->child(0);
        QTreeWidgetItem* lp_file = TransfersFixture::Row(l_running);

        // Expanded user with one folder: the user row is left alone, the folder row sums (denied adds
        // nothing, aborted without live values is all remaining), the speed goes to the file row.
        emit f.Queue().DownloadProgressed(l_running);
        QVERIFY(!f.Bar(lp_user));
        // Done is 400 and the total 1000 + 3000, which gives 10.0 percent; the denied 5000 are
        // left out.
        QCOMPARE(f.Bar(lp_folder)->format(), QStringLiteral("400 (10.0%)"));
        // 600 left of the running file and 3000 of the aborted one, at 100 bytes a second, make 36
        // seconds.
        QCOMPARE(lp_folder->text(5), QStringLiteral("   36s"));
        // 100 / 1024 is 0.098, shown as 0.1.
        QCOMPARE(lp_file->text(6), QStringLiteral("0.1"));
        QCOMPARE(lp_folder->text(6), QString());

        // Started at -1, which no sum can give, so an output left unwritten would show.
        long long l_done = -1, l_remaining = -1, l_total = -1;
        TransfersForm::GetDownloadsProgressStats(ItemSet({l_running, l_denied, l_aborted}), l_done,
                                                 l_remaining, l_total);
        QCOMPARE(QList<long long>({l_done, l_remaining, l_total}), QList<long long>({400, 3600, 4000}));

        // Collapsed folder: the speed goes to the folder row.
        lp_folder->setExpanded(false);
        emit f.Queue().DownloadProgressed(l_running);
        QCOMPARE(lp_folder->text(6), QStringLiteral("0.1"));
        // Both collapsed: the speed goes to the user row, which now sums too; the folder keeps its old speed.
        lp_folder->setText(6, QStringLiteral("old"));
        // The word put into the folder's speed cell above is a marker: it survives only if the
        // next report leaves that cell alone.
        lp_user->setExpanded(false);
        Live(l_running, 900, 2048);
        emit f.Queue().DownloadProgressed(l_running);
        // 2048 / 1024 is 2.0, and in the bar 900 of the same 4000 bytes is 22.5 percent.
        QCOMPARE(lp_user->text(6), QStringLiteral("2.0"));
        QCOMPARE(lp_folder->text(6), QStringLiteral("old"));
        QCOMPARE(f.Bar(lp_user)->format(), QStringLiteral("900 (22.5%)"));

        // Expanding drops a row's summary; a second folder brings the expanded user row's summary back.
        lp_user->setExpanded(true);
        QCOMPARE(lp_user->text(6), QString());
        // The bar goes by deferred deletion, which needs its events sent by hand here; the text
        // cell is already empty before that.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!f.Bar(lp_user));
        emit f.Queue().DownloadProgressed(l_running);
        // With one folder the expanded user row would just repeat the folder's figures, and a new
        // report doesn't bring its bar back.
        QVERIFY(!f.Bar(lp_user));
        f.Download("bob", "d", "G", 1000);
        f.EndTurn();
        emit f.Queue().DownloadProgressed(l_running);
        // The new file adds 1000 bytes: 900 of 5000 is 18.0 percent.
        QCOMPARE(f.Bar(lp_user)->format(), QStringLiteral("900 (18.0%)"));

        // A progress report for an entry without a row changes nothing.
        ItemPtr l_stray = d.GetType("download_entry")->NewItem();
        // The bare entry has no user, folder or file name, and it is removed afterwards so it
        // doesn't stay in the store.
        emit f.Queue().DownloadProgressed(l_stray);
        l_stray.Remove();
    }

    // The seed is fixed, so a failing run can be repeated. With few entries the same ones change
    // again and again; with many, the rows sum over more files; the last run also takes entries
    // away.
    void rowFiguresFollowTheStore_data()
    {
        QTest::addColumn<int>("seed");
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("steps");
        QTest::addColumn<bool>("removals");
        QTest::newRow("few entries, many steps") << 1 << 6 << 300 << false;
        QTest::newRow("many entries") << 2 << 60 << 400 << false;
        QTest::newRow("removals mixed in") << 3 << 40 << 400 << true;
    }

    // The folder and user rows keep their figures as counts that follow each entry. After any run of status
    // changes, progress reports and removals they show what a look at every entry below them would give.
    void rowFiguresFollowTheStore()
    {
        QFETCH(int, seed);
        QFETCH(int, entries);
        QFETCH(int, steps);
        QFETCH(bool, removals);
        TransfersFixture& f = *mp_fixture;
        f.Loaded();
        QRandomGenerator l_random{quint32(seed)};
        std::vector<ItemPtr> l_entries;
        // Two users with up to three folders each. Sizes run from 1000 to 9999 and so are never 0,
        // which the random position and the percentage below rely on.
        for (int l_index = 0; l_index < entries; ++l_index)
            l_entries.push_back(f.Download(l_random.bounded(2) ? "bob" : "ann", "f" + std::to_string(l_index),
                                           "Share\\D" + std::to_string(l_random.bounded(3)),
                                           1000 + l_random.bounded(9000)));
        f.EndTurn();
        // All rows are collapsed, so folder and user rows both show a status and a summary.
        for (int l_index = 0; l_index < f.Downloads()->topLevelItemCount(); ++l_index)
        {
            QTreeWidgetItem* lp_user = f.Downloads()->topLevelItem(l_index);
            for (int l_child = 0; l_child < lp_user->childCount(); ++l_child)
                lp_user->child(l_child)->setExpanded(false);
            lp_user->setExpanded(false);
        }
        const QStringList l_words = {"queued", "downloading", "complete", "aborted", "denied", "local error"};
        // A collapse writes the row's aggregate afresh, also after a removal, which leaves it as it was.
        auto l_checkStatus = [&](QTreeWidgetItem* ip_row)
        {
            // Expanding first is needed: collapsing a row that is already collapsed does nothing
            // and would leave the old text to be compared.
            ip_row->setExpanded(true);
            ip_row->setExpanded(false);
            return ip_row->text(3) == TransfersForm::GetDownloadEntriesAggregateStatus(
                                          f.Form().GetNodeDownloadEntryItems(ip_row));
        };
        // Ends early if removals have used up every entry.
        for (int l_step = 0; l_step < steps && !l_entries.empty(); ++l_step)
        {
            const size_t l_pick = l_random.bounded(quint32(l_entries.size()));
            // A copy and not a reference, so it stays valid when the vector's element is erased
            // below.
            const ItemPtr l_entry = l_entries[l_pick];
            // Looked up anew in each step, because an earlier removal may have taken rows away.
            QTreeWidgetItem* lp_file = TransfersFixture::Row(l_entry);
            QTreeWidgetItem* lp_folder = lp_file->parent();
            QTreeWidgetItem* lp_user = lp_folder->parent();
            // About one step in eight, in the run that allows removals.
            if (removals && l_random.bounded(8) == 0)
            {
                // The rows that stay behind are the ones to check; the removed one may take both with it.
                const ItemPtr l_sibling = [&]
                {
                    // Looks for another entry of the same user, in whichever folder; as long as
                    // there is one, the user row must remain.
                    for (const ItemPtr& l_other : l_entries)
                        if (l_other != l_entry &&
                            TransfersFixture::Row(l_other)->parent()->parent() == lp_user)
                            return l_other;
                    return ItemPtr();
                }();
                f.Queue().RemoveDownload(l_entry);
                // The vector has to match the store, or a later step would pick an entry that has
                // no row.
                l_entries.erase(l_entries.begin() + qsizetype(l_pick));
                // It was the user's last entry, so there is no row left to check.
                if (l_sibling.IsNull())
                    continue;
                // Starts again from the sibling's row, since the removed entry's folder may be
                // gone, and then walks all the folders that remain.
                lp_user = TransfersFixture::Row(l_sibling)->parent()->parent();
                QVERIFY(l_checkStatus(lp_user));
                for (int l_child = 0; l_child < lp_user->childCount(); ++l_child)
                    QVERIFY(l_checkStatus(lp_user->child(l_child)));
                continue;
            }
            // A late report can leave a counter on a transfer that has stopped but still counts.
            const QString l_status = TransferQueueManager::StatusOf(l_entry);
            // The status is tested first, so a random number is drawn only for these three.
            // Changing the order would change the whole sequence a seed gives.
            if ((l_status == "downloading" || l_status == "queued" || l_status == "aborted") &&
                l_random.bounded(2))
            {
                // bounded() stays below its argument, so the position is at most one byte short of
                // the file's size.
                Live(l_entry, l_random.bounded(qint64(l_entry["file_size"].AsInt64())), 1000);
                emit f.Queue().DownloadProgressed(l_entry);
                for (QTreeWidgetItem* lp_row : {lp_folder, lp_user})
                {
                    // The same totals are worked out from every entry below the row, to hold
                    // against the counts the row has kept.
                    long long l_done = 0, l_remaining = 0, l_total = 0;
                    TransfersForm::GetDownloadsProgressStats(f.Form().GetNodeDownloadEntryItems(lp_row),
                                                             l_done, l_remaining, l_total);
                    // The total can't be 0, as the entry just reported counts towards both rows
                    // and has a size. A done count of 0 is written as "0" here and not passed
                    // through CommafyNumber().
                    const QString l_expected =
                        QStringLiteral("%1 (%2%)")
                            .arg(l_done == 0 ? QStringLiteral("0") : CommafyNumber(l_done),
                                 QString::number(double(l_done) * 100.0 / double(l_total), 'f', 1));
                    QVERIFY(f.Bar(lp_row));
                    QCOMPARE(f.Bar(lp_row)->format(), l_expected);
                }
                continue;
            }
            // The new status may equal the old one, and a finished entry may start over; the
            // counts have to survive both.
            f.Queue().SetDownloadEntryStatus(l_entry, l_words.at(l_random.bounded(l_words.size())));
            // Read before l_checkStatus() collapses anything, so this sees the text the status
            // change itself wrote.
            for (QTreeWidgetItem* lp_row : {lp_folder, lp_user})
                QCOMPARE(lp_row->text(3), TransfersForm::GetDownloadEntriesAggregateStatus(
                                              f.Form().GetNodeDownloadEntryItems(lp_row)));
            QVERIFY(l_checkStatus(lp_folder));
            QVERIFY(l_checkStatus(lp_user));
        }
        EndLive();
    }

    // Each status word with the setting that holds its colour. Connecting shares the colour of
    // downloading, and the three ways to fail share one.
    void colours_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("setting");
        QTest::newRow("complete") << "complete"
                                  << "color_transfer_complete";
        QTest::newRow("downloading") << "downloading"
                                     << "color_transfer_in_progress";
        QTest::newRow("connecting") << "connecting"
                                    << "color_transfer_in_progress";
        QTest::newRow("queued") << "queued"
                                << "color_transfer_queued";
        QTest::newRow("denied") << "denied"
                                << "color_transfer_failed";
        QTest::newRow("aborted") << "aborted"
                                 << "color_transfer_failed";
        QTest::newRow("local error") << "local error"
                                     << "color_transfer_failed";
        // A word without a colour of its own falls back to the colour for others.
        QTest::newRow("requesting") << "requesting"
                                    << "color_transfer_other";
        QTest::newRow("waiting") << "waiting for offset"
                                 << "color_transfer_other";
        // The match is exact: "Complete" is not "complete" and gets the fallback.
        QTest::newRow("case matters") << "Complete"
                                      << "color_transfer_other";
    }
    void colours()
    {
        QFETCH(QString, word);
        QFETCH(QString, setting);
        TransfersFixture& f = *mp_fixture;
        f.Loaded();
        const ItemPtr l_entry = f.Download("bob", "a", "F", 10);
        f.Queue().SetDownloadEntryStatus(l_entry, word);
        f.EndTurn();
        QTreeWidgetItem* lp_row = TransfersFixture::Row(l_entry);
        // The whole row is coloured, so all nine columns are checked.
        for (int l_column = 0; l_column < 9; ++l_column)
            QCOMPARE(lp_row->foreground(l_column).color(), QColor(GetSetting(setting.toStdString())));
    }

    // RecolorEntries() has to reach file, folder and user rows in both trees and also refresh the
    // status text of collapsed rows.
    void recolourAfterSettingsChange()
    {
        TransfersFixture& f = *mp_fixture;
        f.Loaded();
        const ItemPtr l_a = f.Download("bob", "a", "F", 10);
        const ItemPtr l_b = f.Download("bob", "b", "G", 10);
        const ItemPtr l_up = f.Upload("amy", "/s/x", 10, "uploading");
        f.Queue().SetDownloadEntryStatus(l_a, QStringLiteral("complete"));
        f.Queue().SetDownloadEntryStatus(l_b, QStringLiteral("complete"));
        f.EndTurn();
        QTreeWidgetItem* lp_user = f.Downloads()->topLevelItem(0);
        lp_user->setExpanded(false);
        // Blanked by hand, so the text found afterwards must have been written by
        // RecolorEntries().
        lp_user->setText(3, QString());
        SetSetting("color_transfer_complete", "#123456");
        SetSetting("color_transfer_in_progress", "#654321");
        f.Form().RecolorEntries();
        QCOMPARE(lp_user->text(3), QStringLiteral("complete"));
        QCOMPARE(Colour(lp_user), QColor("#123456"));
        QCOMPARE(Colour(lp_user->child(1)), QColor("#123456"));
        // The folder row is still expanded, so it takes the colour but shows no status text.
        QCOMPARE(lp_user->child(1)->text(3), QString());
        QCOMPARE(Colour(TransfersFixture::Row(l_a)), QColor("#123456"));
        // Upload rows hang on a node type of their own, which has to be named here.
        QCOMPARE(Colour(TransfersFixture::Row(l_up, "upload_list_node")), QColor("#654321"));
        QCOMPARE(Colour(f.Uploads()->topLevelItem(0)), QColor("#654321"));
    }

    // The caption gives active downloads, then active uploads. Uploading, requesting and
    // connecting count as active, queued doesn't.
    void captionCountsActiveTransfers()
    {
        TransfersFixture& f = *mp_fixture;
        // Read before Loaded(), when the counts must already be shown as 0.
        QCOMPARE(f.Caption(), QStringLiteral("Transfers [0/0]"));
        f.Loaded();
        const ItemPtr l_a = f.Download("bob", "a", "F", 10);
        f.Queue().SetDownloadEntryStatus(l_a, QStringLiteral("downloading"));
        f.Upload("amy", "/s/1", 10, "uploading");
        f.Upload("amy", "/s/2", 10, "requesting");
        const ItemPtr l_last = f.Upload("amy", "/s/3", 10, "queued");
        // One download is running; of the three uploads the queued one is left out.
        QCOMPARE(f.Caption(), QStringLiteral("Transfers [1/2]"));
        TransfersFixture::SetUploadStatus(l_last, QStringLiteral("connecting"));
        QCOMPARE(f.Caption(), QStringLiteral("Transfers [1/3]"));
        f.Queue().RemoveDownload(l_a);
        // The caption is read after pending events have run, unlike after the status changes
        // above.
        QCoreApplication::processEvents();
        QCOMPARE(f.Caption(), QStringLiteral("Transfers [0/3]"));
    }

    // One user has a row in each tree, and both dots must follow the same user item.
    void onlineDots()
    {
        TransfersFixture& f = *mp_fixture;
        f.Loaded();
        f.Download("bob", "a", "F", 10);
        f.Upload("bob", "/s/x", 10, "queued");
        f.EndTurn();
        QTreeWidgetItem* lp_down = f.Downloads()->topLevelItem(0);
        QTreeWidgetItem* lp_up = f.Uploads()->topLevelItem(0);
        QCOMPARE(lp_down->data(0, c_iconNameRole).toString(), QStringLiteral(":/icons/offline_dot_icon"));
        ItemPtr l_user = d.GetType("user")->GetItem(Value("bob"));
        // The presence of the item is what counts, as it is made without a value; detaching it
        // turns the dots back to offline. No EndTurn() is needed for either change to show.
        l_user.NewItem("is_online");
        QCOMPARE(lp_down->data(0, c_iconNameRole).toString(), QStringLiteral(":/icons/online_dot_icon"));
        QCOMPARE(lp_up->data(0, c_iconNameRole).toString(), QStringLiteral(":/icons/online_dot_icon"));
        l_user.Disconnect("is_online");
        QCOMPARE(lp_up->data(0, c_iconNameRole).toString(), QStringLiteral(":/icons/offline_dot_icon"));
    }

private:
    std::unique_ptr<TransfersFixture> mp_fixture;
};

QUORVANE_TEST_MAIN(TransferProgressTest)
#include "tst_transfer_progress.moc"
