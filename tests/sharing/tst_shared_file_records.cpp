// Shared-file records: their bytes against hand-computed layouts and the scripted peer's encoder, reading
// rules (content marker, NUL-ended names, trailer), the order every set of records uses, and reads that
// fail without touching the record.
#include "PeerWire.h"
#include "TestMain.h"
#include "sharing/FileInfoMap.h"
#include "sharing/SharedFileInfo.h"
#include "sharing/SharedFolderInfo.h"
#include "store/Data.h"
#include "store/MemStream.h"
#include "store/Type.h"

#include <QtTest>

namespace
{

// Lets the expected layouts be written with a space between fields: "01 05000000" becomes five
// bytes.
QByteArray Hex(const char* ip_spaced)
{
    return QByteArray::fromHex(QByteArray(ip_spaced).replace(' ', ""));
}

// Takes what was written from the first byte on, wherever reading stands, and stops at the write
// index because the buffer itself may be larger. The result is a copy and outlives the stream.
QByteArray Bytes(const MemStream& i_stream)
{
    return QByteArray(i_stream.GetBuffer(), static_cast<int>(i_stream.GetWriteIndex()));
}

// Turns raw bytes into a stream ready to be read from its start, so that tests can feed in records
// that Write would not produce.
MemStream Stream(const QByteArray& i_bytes)
{
    MemStream l_stream;
    l_stream.WriteBuffer(i_bytes.constData(), static_cast<unsigned long>(i_bytes.size()));
    return l_stream;
}

FileInfo File(const std::string& i_name, qint64 i_size, const char* ip_extension = "",
              std::vector<AttributeMap::Attribute> i_attributes = {})
{
    FileInfo l_file;
    l_file.m_name = i_name;
    l_file.m_size = i_size;
    l_file.m_attributes.m_extension = ip_extension;
    l_file.m_attributes.m_attributes = std::move(i_attributes);
    return l_file;
}

// A failed write comes back as a readable text that matches no expected layout, so the comparison
// fails and shows it. QVERIFY cannot be used here, since it leaves the function with a plain
// return.
template <class R> QByteArray Written(const R& i_record)
{
    MemStream l_stream;
    if (!l_stream.Write(i_record))
        return QByteArray("write failed");
    return Bytes(l_stream);
}

} // namespace

// Covers three steps of a record's life: it is made from a shared_file item, written to a stream,
// and read back. Multi-byte numbers are little-endian, and texts and lists carry a 32-bit length
// or count in front. The reading tests start from a record or folder that already has content,
// because a failed read must leave that content as it was.
class SharedFileRecordsTest : public QObject
{
    Q_OBJECT

private slots:
    // The share index's file types, as far as a record needs them.
    void initTestCase()
    {
        // MakeSharedFileInfo gets its values through these relations, so the names have to match
        // those that fromSharedFile links below.
        Type* lp_file = d.NewType("shared_file", 0, false, true);
        for (const char* lp_name : {"shared_file_size", "bitrate", "bitrate_mode"})
            lp_file->RelateToType(d.NewType(lp_name, 2, false, true), 1, 0, false);
    }

    // The expected text is size/extension, followed by /code=value for each attribute in record
    // order. Code 0 holds the bitrate and code 2 is 1 for vbr, otherwise 0.
    void fromSharedFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("bitrate");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("expected");
        QTest::newRow("analysed vbr mp3") << "a.mp3"
                                          << "4096"
                                          << "320"
                                          << "vbr"
                                          << "4096/mp3/0=320/2=1";
        // The extension is compared and stored in lower case, while the name keeps its folder part
        // and its capitals.
        QTest::newRow("upper-case extension, cbr") << "Music\\A.MP3"
                                                   << "1"
                                                   << "128"
                                                   << "cbr"
                                                   << "1/mp3/0=128/2=0";
        // Only the exact text vbr gives 1. Without a bitrate, code 0 is left out instead of being
        // sent as 0.
        QTest::newRow("mode not exactly vbr") << "a.mp3"
                                              << "1"
                                              << ""
                                              << "VBR"
                                              << "1/mp3/2=0";
        QTest::newRow("not analysed yet") << "a.mp3"
                                          << "5"
                                          << ""
                                          << ""
                                          << "5/mp3";
        // Bitrate and mode are linked to this item as well, yet an extension other than mp3 yields
        // neither attributes nor the extension itself.
        QTest::newRow("other extension keeps nothing") << "a.ogg"
                                                       << "5"
                                                       << "160"
                                                       << "vbr"
                                                       << "5/";
        QTest::newRow("no dot") << "mp3"
                                << "5"
                                << ""
                                << ""
                                << "5/";
        QTest::newRow("no size") << "a.txt"
                                 << ""
                                 << ""
                                 << ""
                                 << "0/";
        // 8589934592 is 2 to the power of 33; cut to 32 bits it would turn into 0.
        QTest::newRow("size past 32 bits") << "a.iso"
                                           << "8589934592"
                                           << ""
                                           << ""
                                           << "8589934592/";
    }
    void fromSharedFile()
    {
        QFETCH(QString, name);
        QFETCH(QString, size);
        QFETCH(QString, bitrate);
        QFETCH(QString, mode);
        QFETCH(QString, expected);
        // The store is not emptied between rows here, so each row names its item after its own
        // tag.
        const ItemPtr l_file = d.GetType("shared_file")->NewItem(QTest::currentDataTag());
        const std::pair<const char*, QString> l_values[] = {
            {"shared_file_size", size}, {"bitrate", bitrate}, {"bitrate_mode", mode}};
        // An empty column links no item at all, which is how a file without that value looks in
        // the index.
        for (const auto& l_value : l_values)
            if (!l_value.second.isEmpty())
                l_file += d.GetType(l_value.first)->GetItem(l_value.second.toStdString());
        const FileInfo l_record = MakeSharedFileInfo(l_file, name.toStdString());
        QString l_text = QStringLiteral("%1/%2")
                             .arg(l_record.m_size)
                             .arg(QString::fromStdString(l_record.m_attributes.m_extension));
        for (const auto& l_pair : l_record.m_attributes.m_attributes)
            l_text += QStringLiteral("/%1=%2").arg(l_pair.first).arg(l_pair.second);
        QCOMPARE(l_text, expected);
        QCOMPARE(l_record.m_name, name.toStdString());
    }

    // Each row holds the same data three times: written by the client's own code, built on the
    // test side, and spelled out by hand.
    void layouts_data()
    {
        QTest::addColumn<QByteArray>("client");
        QTest::addColumn<QByteArray>("independent");
        QTest::addColumn<QByteArray>("expected");
        // 21 bytes are 1 for the marker, 4 for the name length, 8 for the size, 4 for the
        // extension length and 4 for the attribute count.
        QTest::newRow("empty FileInfo, 21 bytes") << Written(FileInfo()) << PeerWire::FileRecord({})
                                                  << Hex("01 00000000 0000000000000000 00000000 00000000");
        // The size 0x0102030405 goes out lowest byte first in eight bytes, and 320, which is
        // 0x140, becomes 40010000.
        QTest::newRow("mp3 with bitrate and mode")
            << Written(File("a.mp3", 0x0102030405, "mp3", {{0, 320}, {2, 1}}))
            << PeerWire::FileRecord({"a.mp3", 0x0102030405, "mp3", {{0, 320}, {2, 1}}})
            << Hex("01 05000000 612e6d7033 0504030201000000 03000000 6d7033 02000000 00000000 40010000 "
                   "02000000 01000000");
        // Size and attribute values are signed: -1 fills eight bytes with ff, and -7 is f9ffffff.
        // A code that occurs twice is written twice, in the given order.
        QTest::newRow("negative size, repeated code")
            << Written(File("x", -1, "", {{1, 7}, {1, -7}}))
            << PeerWire::FileRecord({"x", -1, "", {{1, 7}, {1, -7}}})
            << Hex("01 01000000 78 ffffffffffffffff 00000000 02000000 01000000 07000000 01000000 f9ffffff");
        QTest::newRow("empty SharedFolderInfo")
            << Written(SharedFolderInfo()) << Hex("00000000 00000000") << Hex("00000000 00000000");
        SharedFolderInfo l_folder;
        // Given as b, a but written as a, b, because the folder keeps its files in record order.
        l_folder.m_files = {File("b", 2), File("a", 1)};
        QTest::newRow("SharedFolderInfo in record order")
            << Written(l_folder)
            << MessageBuilder()
                   .U32(2)
                   .Bytes(PeerWire::FileRecord({"a", 1, "", {}}))
                   .Bytes(PeerWire::FileRecord({"b", 2, "", {}}))
                   .U32(0)
                   .Body()
            << Hex("02000000 01 01000000 61 0100000000000000 00000000 00000000 "
                   "01 01000000 62 0200000000000000 00000000 00000000 00000000");
        // The table is a count followed by a signed code and a text per entry; unlike a folder it
        // has no trailing number.
        QTest::newRow("table") << Written(AttributeTranslationTable{{-1, "len"}, {3, ""}})
                               << MessageBuilder().U32(2).I32(-1).Str("len").I32(3).Str("").Body()
                               << Hex("02000000 ffffffff 03000000 6c656e 03000000 00000000");
    }
    void layouts()
    {
        QFETCH(QByteArray, client);
        QFETCH(QByteArray, independent);
        QFETCH(QByteArray, expected);
        // Both sides are held against the hand-written bytes and not against each other, so a
        // failure shows which one differs. The spaced hex keeps the output readable.
        QCOMPARE(client.toHex(' '), expected.toHex(' '));
        QCOMPARE(independent.toHex(' '), expected.toHex(' '));
    }

    void roundTrip()
    {
        FileInfoMap l_share;
        // Code 0 occurs twice and must come back twice, and the second name is not valid UTF-8, so
        // names have to travel as plain bytes.
        l_share["Music\\Jazz"] = {File("a.mp3", 5, "mp3", {{0, 128}, {2, 0}, {0, 256}}),
                                  File("\xff\xfe", -9)};
        l_share[""] = {};
        MemStream l_stream;
        QVERIFY(l_stream.Write(l_share));
        FileInfoMap l_back;
        QVERIFY(l_stream.Read(l_back));
        QVERIFY(l_back == l_share);
        // The first file is a.mp3, as the byte ff sorts after the letter a. It must still have all
        // three attributes, which a container with unique codes would cut to two.
        QCOMPARE(l_back["Music\\Jazz"].begin()->m_attributes.m_attributes.size(), size_t(3));
        QCOMPARE(l_stream.GetPendingReadLength(), size_t(0));
    }

    void contentMarker_data()
    {
        QTest::addColumn<quint8>("marker");
        QTest::newRow("2") << quint8(2);
        QTest::newRow("255") << quint8(255);
    }
    void contentMarker()
    {
        QFETCH(quint8, marker);
        QByteArray l_bytes = PeerWire::FileRecord({"n", 3, "mp3", {{0, 1}}});
        // The marker is the record's first byte. Any value but 0 announces content, though the
        // writer itself uses 1.
        l_bytes[0] = static_cast<char>(marker);
        MemStream l_stream = Stream(l_bytes);
        FileInfo l_file;
        QVERIFY(l_file.Read(l_stream));
        QVERIFY(l_file == File("n", 3, "mp3", {{0, 1}}));
    }

    void markerZeroCarriesNothing()
    {
        MemStream l_stream = Stream(Hex("00 ffffffff"));
        FileInfo l_file = File("kept", 4);
        QVERIFY(l_file.Read(l_stream));
        QVERIFY(l_file == File("kept", 4));
        // Just the marker byte was consumed, so the four ff bytes are still waiting. Taken as a
        // name length they would have made the read fail.
        QCOMPARE(l_stream.GetPendingReadLength(), size_t(4));
    }

    // A NUL inside a name is sent as it stands but ends the name on the way in.
    void nulEndsNameAndExtension()
    {
        // The explicit length is needed, since a std::string made from the bare literal would end
        // at the NUL.
        FileInfo l_sent = File(std::string("ab\0cd", 5), 1);
        l_sent.m_attributes.m_extension = std::string("mp\0x", 4);
        MemStream l_stream;
        QVERIFY(l_sent.Write(l_stream));
        // The sum is marker, name length, five name bytes, size, extension length, four extension
        // bytes and attribute count, 30 bytes together, so nothing was cut while writing.
        QCOMPARE(l_stream.GetWriteIndex(), size_t(1 + 4 + 5 + 8 + 4 + 4 + 4));
        FileInfo l_back;
        QVERIFY(l_back.Read(l_stream));
        // The reader keeps two of the five name bytes but still has to step over all five,
        // otherwise the size and the extension after them would be read from the wrong place.
        QCOMPARE(l_back.m_name, std::string("ab"));
        QCOMPARE(l_back.m_attributes.m_extension, std::string("mp"));
    }

    // Whatever part is missing, the record keeps the value it had.
    void cutRecordLeavesItAlone()
    {
        const QByteArray l_bytes = PeerWire::FileRecord({"song.mp3", 12, "mp3", {{0, 320}, {2, 1}}});
        // The full record has 48 bytes, so the lengths run from 0 to 47. The last cut misses a
        // single byte of the second attribute, when everything else has already been read.
        for (int l_length = 0; l_length < l_bytes.size(); ++l_length)
        {
            MemStream l_stream = Stream(l_bytes.left(l_length));
            FileInfo l_file = File("before", 1, "ogg", {{1, 1}});
            QVERIFY2(!l_file.Read(l_stream), qPrintable(QString::number(l_length)));
            QVERIFY2(l_file == File("before", 1, "ogg", {{1, 1}}), qPrintable(QString::number(l_length)));
        }
    }

    void order_data()
    {
        QTest::addColumn<QByteArray>("lowName");
        QTest::addColumn<qint64>("lowSize");
        QTest::addColumn<QByteArray>("highName");
        QTest::addColumn<qint64>("highSize");
        // With equal names the size decides, compared as signed; unsigned, -1 would be the largest
        // value and come last.
        QTest::newRow("negative size first")
            << QByteArray("song.mp3") << qint64(-1) << QByteArray("song.mp3") << qint64(5);
        // B is 0x42 and a is 0x61. The larger size of the first record shows that the name is
        // compared before the size.
        QTest::newRow("bytes, not letters")
            << QByteArray("B.mp3") << qint64(9) << QByteArray("a.mp3") << qint64(1);
        QTest::newRow("prefix first") << QByteArray("ab") << qint64(9) << QByteArray("abc") << qint64(1);
        // Bytes compare as unsigned: 0x80 comes after z, 0x7a, while as a signed char it would be
        // negative and come first.
        QTest::newRow("high bytes after ASCII")
            << QByteArray("zzz") << qint64(1) << QByteArray("\x80") << qint64(1);
    }
    void order()
    {
        QFETCH(QByteArray, lowName);
        QFETCH(qint64, lowSize);
        QFETCH(QByteArray, highName);
        QFETCH(qint64, highSize);
        const FileInfo l_low = File(lowName.toStdString(), lowSize);
        const FileInfo l_high = File(highName.toStdString(), highSize);
        QVERIFY(l_low < l_high);
        // Checking the reverse as well keeps the order strict, which std::set needs to tell
        // records apart.
        QVERIFY(!(l_high < l_low));
    }

    void attributesTakeNoPartInTheOrder()
    {
        std::set<FileInfo> l_files;
        l_files.insert(File("song.mp3", 5, "mp3", {{0, 128}}));
        // Same name and size make this record equivalent to the first, so the set ignores the
        // insert and the attributes of the earlier one stay.
        l_files.insert(File("song.mp3", 5));
        QCOMPARE(l_files.size(), size_t(1));
        QVERIFY(*l_files.begin() == File("song.mp3", 5, "mp3", {{0, 128}}));
    }

    void folderReading_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("names");
        const QByteArray l_a = PeerWire::FileRecord({"a", 1, "", {}});
        const QByteArray l_b = PeerWire::FileRecord({"b", 2, "", {}});
        // The records arrive as b, a and are listed as a, b: the order on the wire does not matter
        // to the reader.
        QTest::newRow("two records") << MessageBuilder().U32(2).Bytes(l_b).Bytes(l_a).U32(0).Body() << true
                                     << QStringList{"a", "b"};
        // The four trailer bytes must be there, but their value is not checked.
        QTest::newRow("any trailer value")
            << MessageBuilder().U32(1).Bytes(l_a).U32(0xdeadbeef).Body() << true << QStringList{"a"};
        // A marker of 0 leaves the record being read as it was, so a is inserted a second time and
        // the set drops it. Starting from a fresh record would have added an empty name.
        QTest::newRow("marker 0 repeats the last record")
            << MessageBuilder().U32(3).Bytes(l_a).U8(0).Bytes(l_b).U32(0).Body() << true
            << QStringList{"a", "b"};
        QTest::newRow("same name and size twice")
            << MessageBuilder().U32(2).Bytes(l_a).Bytes(l_a).U32(0).Body() << true << QStringList{"a"};
        QTest::newRow("no trailer") << MessageBuilder().U32(1).Bytes(l_a).Body() << false
                                    << QStringList{"kept"};
        QTest::newRow("trailer cut") << MessageBuilder().U32(1).Bytes(l_a).U16(0).Body() << false
                                     << QStringList{"kept"};
        // The first trailer byte is taken as the marker 0 of the missing second record, which is
        // accepted. Three bytes then remain for a trailer of four, and the read fails there.
        QTest::newRow("fewer records than counted")
            << MessageBuilder().U32(2).Bytes(l_a).U32(0).Body() << false << QStringList{"kept"};
        // Whether taken as -1 or as 4294967295, this count cannot be met by the single record that
        // follows.
        QTest::newRow("count -1") << MessageBuilder().I32(-1).Bytes(l_a).U32(0).Body() << false
                                  << QStringList{"kept"};
    }
    void folderReading()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, ok);
        QFETCH(QStringList, names);
        MemStream l_stream = Stream(bytes);
        SharedFolderInfo l_folder;
        // The old content shows both outcomes: a good read replaces it, so kept is gone from the
        // names, and a failed one leaves it alone even if some records were read before the error.
        l_folder.m_files = {File("kept", 1)};
        QCOMPARE(l_folder.Read(l_stream), ok);
        QStringList l_names;
        for (const FileInfo& l_file : l_folder.m_files)
            l_names << QString::fromStdString(l_file.m_name);
        QCOMPARE(l_names, names);
    }
};

QUORVANE_TEST_MAIN(SharedFileRecordsTest)
#include "tst_shared_file_records.moc"
