// Speed and time left belong to transfers that move bytes: once a download or an upload fails (aborted,
// denied, local error) or is back in the queue, its row and the rows above it show neither, unless another
// transfer below such a row is still moving and reporting into it. A transfer that completes keeps the last
// figures it showed.
#include "TestMain.h"
#include "TransfersFixture.h"

namespace
{
// Live values as the queue gives a running transfer; it owns the counters and frees them with their items.
void Live(const ItemPtr& i_entry, bool i_download, qint64 i_position, int i_speed)
{
    const char* lp_position = i_download ? "write_position" : "read_position";
    i_entry.Disconnect(lp_position);
    i_entry.Disconnect("bytes_per_second");
    i_entry.Connect(d.GetType(lp_position)->GetItem(Value(new qint64(i_position))));
    i_entry.Connect(d.GetType("bytes_per_second")->GetItem(Value(new int(i_speed))));
    d.RemoveDisconnectedItems();
}

QStringList Rates(QTreeWidgetItem* ip_row)
{
    return {ip_row->text(5), ip_row->text(6)};
}

// The counters Live() made that are still on an entry: they go while the queue, which frees a download's
// counters and the speed with their items, still lives; an upload's position is freed by whoever removes it.
void EndLive()
{
    for (const ItemPtr& l_position : d.GetType("read_position")->GetItems())
        delete l_position.AsPtr<qint64>();
    d.GetType("read_position")->GetItems().Remove();
    for (const char* lp_type : {"write_position", "bytes_per_second"})
        d.GetType(lp_type)->GetItems().Remove();
}
} // namespace

class StillTransferRatesTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { mp_fixture = std::make_unique<TransfersFixture>(); }
    void cleanup()
    {
        EndLive();
        mp_fixture.reset();
    }

    void stoppedRowsShowNoRates_data()
    {
        QTest::addColumn<bool>("download");
        QTest::addColumn<QString>("stopped");
        QTest::addColumn<bool>("userExpanded");
        QTest::addColumn<bool>("folderExpanded");
        QTest::newRow("aborted, all collapsed") << true << "aborted" << false << false;
        QTest::newRow("aborted, all expanded") << true << "aborted" << true << true;
        QTest::newRow("denied, folder collapsed") << true << "denied" << true << false;
        QTest::newRow("local error") << true << "local error" << false << false;
        QTest::newRow("queued again") << true << "queued" << true << false;
        QTest::newRow("upload aborted") << false << "aborted" << false << false;
        QTest::newRow("upload denied, all expanded") << false << "denied" << true << true;
        QTest::newRow("upload queued again") << false << "queued" << true << false;
    }
    void stoppedRowsShowNoRates()
    {
        QFETCH(bool, download);
        QFETCH(QString, stopped);
        QFETCH(bool, userExpanded);
        QFETCH(bool, folderExpanded);
        TransfersFixture& f = *mp_fixture;
        f.Loaded();
        ItemPtr l_entry;
        if (download)
        {
            l_entry = f.Download("bob", "a", "F", 10000000);
            f.Queue().SetDownloadEntryStatus(l_entry, QStringLiteral("downloading"));
        }
        else
            l_entry = f.Upload("bob", "F/a", 10000000, QStringLiteral("uploading"));
        // A second file in the folder, not moving, so that the folder and user rows sum.
        if (download)
            f.Download("bob", "b", "F", 1000);
        else
            f.Upload("bob", "F/b", 1000, QStringLiteral("queued"));
        f.EndTurn();
        QTreeWidgetItem* lp_file =
            TransfersFixture::Row(l_entry, download ? "download_list_node" : "upload_list_node");
        QVERIFY(lp_file);
        QTreeWidgetItem* lp_folder = lp_file->parent();
        QTreeWidgetItem* lp_user = lp_folder->parent();
        lp_user->setExpanded(userExpanded);
        lp_folder->setExpanded(folderExpanded);

        // Half way at 100 KB/s: the figures show while it moves.
        Live(l_entry, download, 5000000, 102400);
        if (download)
            emit f.Queue().DownloadProgressed(l_entry);
        else
            emit f.Queue().UploadProgressed(l_entry);
        QTreeWidgetItem* lp_speedRow = !userExpanded ? lp_user : !folderExpanded ? lp_folder : lp_file;
        QCOMPARE(lp_speedRow->text(6), QStringLiteral("100.0"));
        QCOMPARE(lp_file->text(5), QStringLiteral("   48s"));
        QVERIFY(!lp_folder->text(5).isEmpty());

        if (download)
            f.Queue().SetDownloadEntryStatus(l_entry, stopped);
        else
            TransfersFixture::SetUploadStatus(l_entry, stopped);
        for (QTreeWidgetItem* lp_row : {lp_file, lp_folder, lp_user})
            QCOMPARE(Rates(lp_row), QStringList({QString(), QString()}));

        // A report that was already on its way when the transfer stopped brings no figures back.
        if (download)
        {
            Live(l_entry, download, 10000000, 102400);
            emit f.Queue().DownloadProgressed(l_entry);
        }
        else
            emit f.Queue().UploadProgressed(l_entry);
        for (QTreeWidgetItem* lp_row : {lp_file, lp_folder, lp_user})
            QCOMPARE(Rates(lp_row), QStringList({QString(), QString()}));
    }

    // The row that showed the finished transfer's speed keeps it, and its time left stays on the file row.
    void completeKeepsTheLastRates_data()
    {
        QTest::addColumn<bool>("download");
        QTest::addColumn<bool>("userExpanded");
        QTest::addColumn<bool>("folderExpanded");
        QTest::newRow("download, all collapsed") << true << false << false;
        QTest::newRow("download, folder collapsed") << true << true << false;
        QTest::newRow("download, all expanded") << true << true << true;
        QTest::newRow("upload, all collapsed") << false << false << false;
        QTest::newRow("upload, all expanded") << false << true << true;
    }
    void completeKeepsTheLastRates()
    {
        QFETCH(bool, download);
        QFETCH(bool, userExpanded);
        QFETCH(bool, folderExpanded);
        TransfersFixture& f = *mp_fixture;
        f.Loaded();
        ItemPtr l_entry;
        if (download)
        {
            l_entry = f.Download("bob", "a", "F", 10000000);
            f.Queue().SetDownloadEntryStatus(l_entry, QStringLiteral("downloading"));
        }
        else
            l_entry = f.Upload("bob", "F/a", 10000000, QStringLiteral("uploading"));
        f.EndTurn();
        QTreeWidgetItem* lp_file =
            TransfersFixture::Row(l_entry, download ? "download_list_node" : "upload_list_node");
        QVERIFY(lp_file);
        QTreeWidgetItem* lp_folder = lp_file->parent();
        QTreeWidgetItem* lp_user = lp_folder->parent();
        lp_user->setExpanded(userExpanded);
        lp_folder->setExpanded(folderExpanded);
        // The last report before the end: 9,000,000 bytes at 200 KB/s, four seconds to go.
        Live(l_entry, download, 9000000, 204800);
        if (download)
            emit f.Queue().DownloadProgressed(l_entry);
        else
            emit f.Queue().UploadProgressed(l_entry);
        QTreeWidgetItem* lp_speedRow = !userExpanded ? lp_user : !folderExpanded ? lp_folder : lp_file;
        const QStringList l_before = {lp_file->text(5), lp_speedRow->text(6)};
        QCOMPARE(l_before, QStringList({QStringLiteral("   4s"), QStringLiteral("200.0")}));
        const QString l_folderEta = lp_folder->text(5);
        QVERIFY(!l_folderEta.isEmpty());

        if (download)
            f.Queue().SetDownloadEntryStatus(l_entry, QStringLiteral("complete"));
        else
            TransfersFixture::SetUploadStatus(l_entry, QStringLiteral("complete"));
        QCOMPARE(
            TransfersFixture::Row(l_entry, download ? "download_list_node" : "upload_list_node")->text(3),
            QStringLiteral("complete"));
        QCOMPARE(QStringList({lp_file->text(5), lp_speedRow->text(6)}), l_before);
        QCOMPARE(lp_folder->text(5), l_folderEta);
    }

    // A row above a stopped transfer keeps what another moving transfer below it reported.
    void movingSiblingKeepsTheUserRow()
    {
        TransfersFixture& f = *mp_fixture;
        f.Loaded();
        const ItemPtr l_stopping = f.Download("bob", "a", "F", 10000);
        const ItemPtr l_moving = f.Download("bob", "b", "G", 10000);
        f.Queue().SetDownloadEntryStatus(l_stopping, QStringLiteral("downloading"));
        f.Queue().SetDownloadEntryStatus(l_moving, QStringLiteral("downloading"));
        f.EndTurn();
        QTreeWidgetItem* lp_stopped = TransfersFixture::Row(l_stopping);
        QTreeWidgetItem* lp_user = lp_stopped->parent()->parent();
        lp_user->setExpanded(false);
        Live(l_stopping, true, 1000, 2048);
        emit f.Queue().DownloadProgressed(l_stopping);
        Live(l_moving, true, 2000, 1024);
        emit f.Queue().DownloadProgressed(l_moving);
        QCOMPARE(lp_user->text(6), QStringLiteral("1.0"));

        f.Queue().SetDownloadEntryStatus(l_stopping, QStringLiteral("aborted"));
        QCOMPARE(Rates(lp_stopped->parent()), QStringList({QString(), QString()}));
        QCOMPARE(lp_user->text(6), QStringLiteral("1.0"));
        QVERIFY(!lp_user->text(5).isEmpty());
        QCOMPARE(Rates(TransfersFixture::Row(l_moving)->parent()).at(0), QStringLiteral("   7s"));
    }

private:
    std::unique_ptr<TransfersFixture> mp_fixture;
};

QUORVANE_TEST_MAIN(StillTransferRatesTest)
#include "tst_still_transfer_rates.moc"
