// Share list bodies read the two ways the program reads them: from a body held whole and straight from the
// packed bytes as they unpack. Both must take exactly the same lists and refuse exactly the same ones, a
// count must see what a build would keep, and the size budget must stop a list wherever its cost lies,
// in the records or in the table behind them.
#include "MessageBuilder.h"
#include "PeerWire.h"
#include "TestMain.h"
#include "sharing/SharedFileMessages.h"
#include "store/MemStream.h"

#include <QtTest>

#include <limits>

// Checks the share list reader by building list bodies field by field, packing them with zlib and
// comparing what comes back with a text written by hand. Each body in the agreement test goes
// through ReadShareListBody as plain bytes, through UnpackShareList as a packed stream, and, if
// readable, through UnpackShareList again with null outputs, which only counts. The other tests
// feed UnpackShareList alone: broken streams, a read that stops at the folder count, and budgets
// set exactly at a list's cost or one below it. The tests share no state, since each run makes its
// own containers and counters. The metatype declared here lets a ShareListResult stand in a test
// data column.
Q_DECLARE_METATYPE(ShareListResult)

namespace
{

// One folder as it lies in a body: path, record count, then the records as given. The count always
// matches the records passed, so rows that need a false count write the path and the U32 by hand
// instead.
QByteArray Folder(const QByteArray& i_path, const QList<QByteArray>& i_records)
{
    MessageBuilder l_folder;
    l_folder.Str(i_path).U32(quint32(i_records.size()));
    for (const QByteArray& l_record : i_records)
        l_folder.Bytes(l_record);
    return l_folder.Body();
}

// A well-formed record with its marker. Rows that need a malformed one spell the fields out in
// order: marker 1, name, 64-bit size, extension, attribute count, then two 32-bit numbers for each
// pair.
QByteArray Rec(const QByteArray& i_name, qint64 i_size, const QByteArray& i_extension = QByteArray(),
               const QList<QPair<qint32, qint32>>& i_attributes = {})
{
    return PeerWire::FileRecord({i_name, i_size, i_extension, i_attributes});
}

// A readable text of everything a list keeps, so that two reads can be compared as one value.
QString Describe(const FileInfoMap& i_share, const AttributeTranslationTable& i_table)
{
    // Nothing is sorted here: folders, files and table entries appear in the order their
    // containers give them, and the expected texts in the rows depend on that order.
    QStringList l_parts;
    for (const auto& [l_path, l_files] : i_share)
    {
        QStringList l_texts;
        for (const FileInfo& l_file : l_files)
        {
            // The name is written in hex, so a NUL or a separator inside it would show instead of
            // blurring the text: "b.txt" becomes 622e747874, and with size 9 and no extension the
            // file reads 622e747874/9/.
            QString l_text = QString::fromLatin1(QByteArray::fromStdString(l_file.m_name).toHex()) +
                             QLatin1Char('/') + QString::number(l_file.m_size) + QLatin1Char('/') +
                             QString::fromStdString(l_file.m_attributes.m_extension);
            // Pairs follow the extension, each after a space, so {0, 128} and {2, 1} give " 0=128
            // 2=1".
            for (const AttributeMap::Attribute& l_pair : l_file.m_attributes.m_attributes)
                l_text += QStringLiteral(" %1=%2").arg(l_pair.first).arg(l_pair.second);
            l_texts << l_text;
        }
        l_parts << QString::fromLatin1(QByteArray::fromStdString(l_path).toHex()) + QLatin1Char('{') +
                       l_texts.join(QLatin1Char(',')) + QLatin1Char('}');
    }
    // The table comes after " | " even when it is empty, which is why the rows without a table
    // expect a text ending in that separator.
    QStringList l_entries;
    for (const auto& [l_code, l_name] : i_table)
        l_entries << QStringLiteral("%1:%2").arg(l_code).arg(QString::fromStdString(l_name));
    return l_parts.join(QLatin1Char(';')) + QStringLiteral(" | ") + l_entries.join(QLatin1Char(','));
}

// Records first, then bytes, both at the highest value, so that in the agreement test a refusal
// can come only from the body and never from the budget.
const ShareListBudget c_unbounded{std::numeric_limits<quint64>::max(), std::numeric_limits<quint64>::max()};

} // namespace

// QtTest calls each slot ending in _data first and then runs the slot of the same name once for
// every row it added. The column names must match the QFETCH variables in name and type.
class ShareListReadingTest : public QObject
{
    Q_OBJECT

private slots:
    // For a row that is not readable, the last three columns are fillers: the test returns before
    // it looks at them.
    void bothWaysAgree_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<int>("folders");
        QTest::addColumn<int>("records");
        const QByteArray l_a = Rec("a.mp3", 3, "mp3", {{0, 128}, {2, 1}});
        const QByteArray l_b = Rec("b.txt", 9);
        const QByteArray l_table = MessageBuilder().U32(1).I32(7).Str("bitrate").Body();
        // The hex paths are 4d for "M" and 4d5c52 for "M\R". The same record under two folders is
        // kept in both, so the counts are 2 folders and 3 records.
        QTest::newRow("two folders and a table")
            << MessageBuilder().U32(2).Bytes(Folder("M", {l_a, l_b})).Bytes(Folder("M\\R", {l_b})).Body() +
                   l_table
            << true << "4d{612e6d7033/3/mp3 0=128 2=1,622e747874/9/};4d5c52{622e747874/9/} | 7:bitrate" << 2 << 3;
        QTest::newRow("no table at all") << MessageBuilder().U32(1).Bytes(Folder("M", {l_b})).Body() << true
                                         << "4d{622e747874/9/} | " << 1 << 1;
        // The table promises two entries and ends after the second code. The list still reads, but
        // the whole table is dropped, including the complete first entry 1:x.
        QTest::newRow("table cut in its entry")
            << MessageBuilder().U32(1).Bytes(Folder("M", {l_b})).U32(2).I32(1).Str("x").I32(2).Body() << true
            << "4d{622e747874/9/} | " << 1 << 1;
        QTest::newRow("no folders") << MessageBuilder().U32(0).U32(0).Body() << true << " | " << 0 << 0;
        // The marker 0 is the whole record, one byte with no fields behind it. If the reader took
        // more than that byte, the record after it would come out wrong.
        QTest::newRow("marker 0 keeps an empty record")
            << MessageBuilder().U32(1).Bytes(Folder("M", {QByteArray(1, '\0'), l_b})).Body() << true
            << "4d{/0/,622e747874/9/} | " << 1 << 2;
        // The length 5 is given because the literal would otherwise end at its NUL. The name is
        // cut to "ab" (6162), yet all five bytes must be consumed for the size 1 behind it to read
        // correctly.
        QTest::newRow("a name ends at its first NUL")
            << MessageBuilder().U32(1).Bytes(Folder("M", {Rec(QByteArray("ab\0cd", 5), 1)})).Body() << true
            << "4d{6162/1/} | " << 1 << 1;
        // Records are counted as they are read, not as they are kept: two read, one left in the
        // list.
        QTest::newRow("the same record twice is kept once")
            << MessageBuilder().U32(1).Bytes(Folder("M", {l_b, l_b})).Body() << true << "4d{622e747874/9/} | " << 1 << 2;
        // The second "M" replaces the first instead of joining it, so a.mp3 is gone, while the
        // counts still include both folders and both records.
        QTest::newRow("a folder named twice keeps the later records")
            << MessageBuilder().U32(2).Bytes(Folder("M", {l_a})).Bytes(Folder("M", {l_b})).Body() << true
            << "4d{622e747874/9/} | " << 2 << 2;
        QTest::newRow("folder count over the read limit")
            << MessageBuilder().U32(131073).Bytes(Folder("M", {l_b})).Body() << false << "" << 0 << 0;
        QTest::newRow("record count over the read limit")
            << MessageBuilder().U32(1).Str("M").U32(131073).Bytes(l_b).Body() << false << "" << 0 << 0;
        QTest::newRow("fewer records than counted")
            << MessageBuilder().U32(1).Str("M").U32(2).Bytes(l_b).Body() << false << "" << 0 << 0;
        QTest::newRow("fewer folders than counted")
            << MessageBuilder().U32(2).Bytes(Folder("M", {l_b})).Body() << false << "" << 0 << 0;
        QTest::newRow("negative attribute count")
            << MessageBuilder().U32(1).Str("M").U32(1).U8(1).Str("x").I64(1).Str("").I32(-1).Body() << false
            << "" << 0 << 0;
        QTest::newRow("more attribute pairs than bytes")
            << MessageBuilder().U32(1).Str("M").U32(1).U8(1).Str("x").I64(1).Str("").U32(3).I32(0).I32(1).Body()
            << false << "" << 0 << 0;
        // All 131073 name bytes are really present and the record is otherwise complete, so it is
        // the length that gets this body refused, not a shortage of bytes.
        QTest::newRow("name longer than the read limit")
            << MessageBuilder().U32(1).Str("M").U32(1).U8(1).Str(QByteArray(131073, 'n')).I64(1).Str("").U32(0)
                   .Body()
            << false << "" << 0 << 0;
        // Without even a folder count there is no list, unlike the body above whose count is a
        // plain 0.
        QTest::newRow("empty body") << QByteArray() << false << "" << 0 << 0;
    }
    // The body held whole and the body read as it unpacks: one reader, so one answer.
    void bothWaysAgree()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, readable);
        QFETCH(QString, kept);
        QFETCH(int, folders);
        QFETCH(int, records);

        MemStream l_whole;
        l_whole.WriteBuffer(body.constData(), static_cast<unsigned long>(body.size()));
        FileInfoMap l_share;
        AttributeTranslationTable l_table;
        QCOMPARE(ReadShareListBody(l_whole, l_share, l_table), readable);
        if (readable)
            QCOMPARE(Describe(l_share, l_table), kept);

        const QByteArray l_packed = PeerWire::Compress(body);
        FileInfoMap l_streamed;
        AttributeTranslationTable l_streamedTable;
        ShareListCounts l_counts;
        // Starts at a value no row expects, so the comparison with Ok below holds only if the call
        // sets it.
        InflateResult l_inflate = InflateResult::NoMemory;
        QCOMPARE(UnpackShareList(l_packed.constData(), size_t(l_packed.size()), &l_streamed, &l_streamedTable,
                                 l_counts, l_inflate, c_unbounded),
                 readable ? ShareListResult::Read : ShareListResult::Unreadable);
        // Checked for unreadable bodies too: the stream itself unpacks soundly, and the refusal
        // comes from what the list says.
        QCOMPARE(l_inflate, InflateResult::Ok);
        if (!readable)
            return;
        QCOMPARE(Describe(l_streamed, l_streamedTable), kept);
        QCOMPARE(l_counts.m_folders, quint64(folders));
        QCOMPARE(l_counts.m_records, quint64(records));

        // Counted only, the same list is read to the same end and nothing is kept.
        ShareListCounts l_onlyCounts;
        // Null for both the list and the table asks for counting alone.
        QCOMPARE(UnpackShareList(l_packed.constData(), size_t(l_packed.size()), nullptr, nullptr, l_onlyCounts,
                                 l_inflate, c_unbounded),
                 ShareListResult::Read);
        QCOMPARE(l_onlyCounts.m_folders, l_counts.m_folders);
        QCOMPARE(l_onlyCounts.m_records, l_counts.m_records);
        // The byte cost must not depend on whether the list is kept, or a budget could pass a
        // count and then refuse the build.
        QCOMPARE(l_onlyCounts.m_bytes, l_counts.m_bytes);
    }

    // A stream that is not sound is refused whatever its folders say, on the counting path too.
    void unsoundStreams_data()
    {
        QTest::addColumn<QByteArray>("packed");
        QTest::addColumn<InflateResult>("inflate");
        const QByteArray l_packed =
            PeerWire::Compress(MessageBuilder().U32(1).Bytes(Folder("M", {Rec("b", 1)})).U32(0).Body());
        // A zlib stream ends in a four-byte checksum, so six bytes less also cuts into the
        // compressed data. A body may lack its table, but only when its stream is complete.
        QTest::newRow("cut before the table") << l_packed.left(l_packed.size() - 6) << InflateResult::Corrupt;
        QByteArray l_badSum = l_packed;
        // XOR with a nonzero value is certain to change the byte, whatever the checksum was.
        l_badSum[l_badSum.size() - 1] = char(l_badSum[l_badSum.size() - 1] ^ 0x55);
        QTest::newRow("checksum wrong") << l_badSum << InflateResult::Corrupt;
        QTest::newRow("not zlib") << QByteArray("\x01\x02\x03\x04\x05", 5) << InflateResult::Corrupt;
        // Its zeros read as a list without folders or table; what follows them is past the cap.
        QTest::newRow("a bomb behind a sound list") << PeerWire::ZlibBomb(1000000) << InflateResult::TooLarge;
    }
    void unsoundStreams()
    {
        QFETCH(QByteArray, packed);
        QFETCH(InflateResult, inflate);
        for (const bool l_keep : {true, false})
        {
            FileInfoMap l_share;
            AttributeTranslationTable l_table;
            ShareListCounts l_counts;
            InflateResult l_inflate = InflateResult::Ok;
            QCOMPARE(UnpackShareList(packed.constData(), size_t(packed.size()), l_keep ? &l_share : nullptr,
                                     l_keep ? &l_table : nullptr, l_counts, l_inflate),
                     ShareListResult::Unreadable);
            QCOMPARE(l_inflate, inflate);
            // Folders read before the fault showed must not reach the caller's list. In the
            // counting pass the list is never handed over and stays empty anyway.
            QVERIFY(l_share.empty());
        }
    }

    // Whether a user shares anything is told by the folder count alone: nothing behind it is unpacked, so
    // neither its size nor its soundness costs anything.
    void folderCountAlone_data()
    {
        QTest::addColumn<QByteArray>("packed");
        QTest::addColumn<ShareListResult>("result");
        QTest::addColumn<quint64>("folders");
        // The count says 2 but only one folder follows. A full read would refuse this body, so the
        // result Read with 2 folders shows that the reader stops at the count.
        const QByteArray l_list =
            PeerWire::Compress(MessageBuilder().U32(2).Bytes(Folder("M", {Rec("b", 1)})).Body());
        QTest::newRow("a sound list") << l_list << ShareListResult::Read << quint64(2);
        // Its zeros read as a list without folders; the rest, past the cap, is never reached.
        QTest::newRow("a bomb") << PeerWire::ZlibBomb(1000000) << ShareListResult::Read << quint64(0);
        // The count is refused by its own value, since no folders are read at this depth, and the
        // refused number is not reported: folders stays 0.
        QTest::newRow("count over the read limit")
            << PeerWire::Compress(MessageBuilder().U32(131073).Body() + QByteArray(2000000, 'x'))
            << ShareListResult::Unreadable << quint64(0);
        QTest::newRow("not zlib") << QByteArray("\x01\x02\x03\x04\x05", 5) << ShareListResult::Unreadable
                                  << quint64(0);
    }
    void folderCountAlone()
    {
        QFETCH(QByteArray, packed);
        QFETCH(ShareListResult, result);
        QFETCH(quint64, folders);
        ShareListCounts l_counts;
        InflateResult l_inflate = InflateResult::Ok;
        QCOMPARE(UnpackShareList(packed.constData(), size_t(packed.size()), nullptr, nullptr, l_counts, l_inflate,
                                 ShareListBudget(), ShareListDepth::FolderCount),
                 result);
        QCOMPARE(l_counts.m_folders, folders);
        // No record is counted even where one lies right behind the folder count.
        QCOMPARE(l_counts.m_records, quint64(0));
    }

    // Both limits are inclusive: a list that costs exactly the budget is read. The cost column is
    // compared only for lists that are read, so the 0 in the other rows is a filler.
    void budget_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<quint64>("records");
        QTest::addColumn<quint64>("bytes");
        QTest::addColumn<ShareListResult>("result");
        QTest::addColumn<quint64>("cost");
        // Three records of ten name bytes under a four-byte path: 4 + 30 bytes; extension "mp3" and one pair
        // make the last record cost 10 + 3 + 8.
        const QByteArray l_list = MessageBuilder()
                                      .U32(1)
                                      .Bytes(Folder("Path", {Rec("0123456789", 1), Rec("abcdefghij", 2),
                                                             Rec("ABCDEFGHIJ", 3, "mp3", {{0, 1}})}))
                                      .Body();
        const QByteArray l_noTable = l_list + MessageBuilder().U32(0).Body();
        QTest::newRow("exactly the records") << l_noTable << quint64(3) << quint64(1000) << ShareListResult::Read
                                             << quint64(45);
        QTest::newRow("one record too many")
            << l_noTable << quint64(2) << quint64(1000) << ShareListResult::OverBudget << quint64(0);
        // The path costs 4, the first two records 10 each and the last 21, in all 45. The row
        // below allows 44 and is refused.
        QTest::newRow("exactly the bytes") << l_noTable << quint64(3) << quint64(4 + 10 + 10 + 21)
                                           << ShareListResult::Read << quint64(45);
        QTest::newRow("one byte too many")
            << l_noTable << quint64(3) << quint64(4 + 10 + 10 + 20) << ShareListResult::OverBudget
            << quint64(0);
        // The table costs its names as the records do: a few packed bytes must not buy a large table.
        const QByteArray l_withTable =
            l_list + MessageBuilder().U32(2).I32(1).Str(QByteArray(100, 't')).I32(2).Str(QByteArray(100, 'u')).Body();
        // Each table entry costs its 100 name bytes and 4 for its code, so the whole comes to 45 +
        // 208 = 253. With 252 the records still fit and it is the table that goes over.
        QTest::newRow("table within the bytes")
            << l_withTable << quint64(3) << quint64(45 + 2 * 104) << ShareListResult::Read
            << quint64(45 + 2 * 104);
        QTest::newRow("table past the bytes")
            << l_withTable << quint64(3) << quint64(45 + 2 * 104 - 1) << ShareListResult::OverBudget
            << quint64(0);
    }
    void budget()
    {
        QFETCH(QByteArray, body);
        QFETCH(quint64, records);
        QFETCH(quint64, bytes);
        QFETCH(ShareListResult, result);
        QFETCH(quint64, cost);
        const QByteArray l_packed = PeerWire::Compress(body);
        for (const bool l_keep : {true, false})
        {
            FileInfoMap l_share;
            AttributeTranslationTable l_table;
            ShareListCounts l_counts;
            InflateResult l_inflate = InflateResult::Ok;
            QCOMPARE(UnpackShareList(l_packed.constData(), size_t(l_packed.size()), l_keep ? &l_share : nullptr,
                                     l_keep ? &l_table : nullptr, l_counts, l_inflate,
                                     ShareListBudget{records, bytes}),
                     result);
            // Going over budget is told by the result alone; the stream is not reported as
            // damaged.
            QCOMPARE(l_inflate, InflateResult::Ok);
            // The list has one folder, so a kept read leaves one entry. A list over budget leaves
            // none, even when all its records fitted and only the table did not.
            QCOMPARE(l_share.size(), size_t(l_keep && result == ShareListResult::Read ? 1 : 0));
            if (result == ShareListResult::Read)
                QCOMPARE(l_counts.m_bytes, cost);
        }
    }
};

// The class with Q_OBJECT is defined in this source file, so its moc code has to be included here,
// after the full class definition.
QUORVANE_TEST_MAIN(ShareListReadingTest)
#include "tst_share_list_reading.moc"
