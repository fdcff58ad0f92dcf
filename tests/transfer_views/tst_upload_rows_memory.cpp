// What a long upload queue costs the Transfers page: thousands of queued uploads from invented users stay
// within a memory bound per entry, and their rows still show every text and colour of a queued upload.
#include "ProcessFigures.h"
#include "TestMain.h"
#include "TransfersFixture.h"

#include <malloc.h>

#include <map>

namespace
{
// Bytes the allocator holds for the program, small blocks and mapped ones alike.
long long HeapBytes()
{
    const struct mallinfo2 l_info = mallinfo2();
    return static_cast<long long>(l_info.uordblks + l_info.hblkhd);
}

std::map<std::string, size_t> ItemCounts()
{
    std::map<std::string, Type*> l_types;
    d.GetTypes(l_types);
    std::map<std::string, size_t> l_counts;
    for (const auto& [l_name, lp_type] : l_types)
        l_counts[l_name] = lp_type->ItemCount();
    return l_counts;
}
} // namespace

class UploadRowsMemoryTest : public QObject
{
    Q_OBJECT

    static constexpr int c_users = 25;
    static constexpr int c_filesEach = 200;

private slots:
    void initTestCase() { DeclareTransferSchemaOnce(); }

    void manyQueuedUploadsStayWithinTheirBound();
};

void UploadRowsMemoryTest::manyQueuedUploadsStayWithinTheirBound()
{
    UploadPageFixture l_page;
    for (int l_file = 0; l_file < c_filesEach; ++l_file)
        QVERIFY(l_page.Base().Tree().AddFile(QStringLiteral("pub/f%1.bin").arg(l_file), "data"));
    l_page.Base().ShareFolders();
    l_page.Show();
    // One round first, so that the tree's and the store's one-off structures are in place before measuring.
    for (int l_file = 0; l_file < c_filesEach; ++l_file)
        l_page.Queue().OnQueueUploadRequested(QStringLiteral("warm"),
                                               l_page.Base().Remote(QStringLiteral("pub/f%1.bin").arg(l_file)));
    QCoreApplication::processEvents();

    const std::map<std::string, size_t> l_countsBefore = ItemCounts();
    const long long l_heapBefore = HeapBytes();
    const long l_residentBefore = ResidentKiB();
    for (int l_user = 0; l_user < c_users; ++l_user)
        for (int l_file = 0; l_file < c_filesEach; ++l_file)
            l_page.Queue().OnQueueUploadRequested(
                QStringLiteral("queuer%1").arg(l_user),
                l_page.Base().Remote(QStringLiteral("pub/f%1.bin").arg(l_file)));
    QCoreApplication::processEvents();
    const int l_entries = c_users * c_filesEach;
    QCOMPARE(l_page.Queue().QueuedUploadCount(), l_entries + c_filesEach);

    // What one queued upload adds to the store, for whoever reads the log of a failure.
    QStringList l_perEntry;
    for (const auto& [l_name, l_count] : ItemCounts())
        if (const size_t l_grown = l_count - l_countsBefore.at(l_name); l_grown > 0)
            l_perEntry << QStringLiteral("%1 %2").arg(QString::fromStdString(l_name)).arg(l_grown);
    const long long l_heapPerEntry = (HeapBytes() - l_heapBefore) / l_entries;
    const long l_residentGrowthKiB = ResidentKiB() - l_residentBefore;
    const QString l_figures = QStringLiteral("%1 heap bytes per entry, resident growth %2 KiB; items: %3")
                                  .arg(l_heapPerEntry)
                                  .arg(l_residentGrowthKiB)
                                  .arg(l_perEntry.join(QStringLiteral(", ")));
    qInfo().noquote() << l_figures;

    // Every row shows what a queued upload shows, in the colour of queued uploads.
    const QTreeWidgetItem* lp_user = l_page.Uploads()->topLevelItem(1);
    QVERIFY(lp_user);
    QCOMPARE(lp_user->text(0), QStringLiteral("queuer0"));
    const QTreeWidgetItem* lp_row = lp_user->child(0)->child(c_filesEach - 1);
    QCOMPARE(lp_row->text(2), QStringLiteral("f199.bin"));
    QCOMPARE(lp_row->text(3), QStringLiteral("queued"));
    QCOMPARE(lp_row->text(7), QStringLiteral("4"));
    for (int l_column = 0; l_column < l_page.Uploads()->columnCount(); ++l_column)
        QCOMPARE(lp_row->foreground(l_column).color(), QColor(QStringLiteral("#aaaa00")));

#if !defined(SANITIZED_ALLOCATOR)
    // A row with a brush and a cell list in every column, a copy of the user and the path per entry in the
    // queue's index and a counter value item per entry cost some 2,400 bytes of heap and 3 KiB resident each.
    QVERIFY2(l_heapPerEntry < 1500, qPrintable(l_figures));
    QVERIFY2(l_residentGrowthKiB < l_entries * 2, qPrintable(l_figures));
#endif
}

QUORVANE_TEST_MAIN(UploadRowsMemoryTest)
#include "tst_upload_rows_memory.moc"
