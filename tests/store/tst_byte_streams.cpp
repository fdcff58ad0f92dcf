// The byte streams: the exact bytes of every primitive and container, the buffer's growth, copies that share
// one buffer, failed reads that leave the stream usable, and hostile lengths and counts.
#include "TestMain.h"
#include "store/DataSaver.h"
#include "store/ExtendedAsciiTranslator.h"
#include "store/Limits.h"
#include "store/MemStream.h"
#include "store/Settings.h"

#include <QObject>

#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace
{

// Copies the written bytes from position 0, including those already read, so a golden comparison
// covers the whole message. The QByteArray owns its copy and stays valid when the stream later
// grows, resets or is destroyed.
QByteArray Bytes(const MemStream& i_stream)
{
    return QByteArray(i_stream.GetBuffer(), static_cast<qsizetype>(i_stream.GetBufferLength()));
}

// Takes just the part between the read and the write position. After a failed read this shows
// exactly what was consumed: if the count of a string was taken but its data was not, the data
// alone is left here.
QByteArray Unread(const MemStream& i_stream)
{
    return QByteArray(i_stream.GetReadBuffer(), static_cast<qsizetype>(i_stream.GetPendingReadLength()));
}

// Puts the bytes in through WriteBuffer because Write(QByteArray) would add a four-byte count in
// front of them. The tests can therefore hand the reader malformed input, such as a count with too
// little data behind it.
MemStream StreamOf(const QByteArray& i_bytes)
{
    MemStream l_stream;
    l_stream.WriteBuffer(i_bytes.constData(), static_cast<unsigned long>(i_bytes.size()));
    return l_stream;
}

// Builds the expected count without the stream code, so an error in the stream's byte order cannot
// hide in the expected value. Shifting makes the result independent of the host's byte order:
// 131073 is 0x00020001 and becomes 01 00 02 00.
QByteArray LittleEndian32(quint32 i_value)
{
    QByteArray l_bytes(4, '\0');
    for (int l_index = 0; l_index < 4; ++l_index)
        l_bytes[l_index] = static_cast<char>((i_value >> (8 * l_index)) & 0xFF);
    return l_bytes;
}

// A small wire record, as the protocol components define their own.
struct Record : Persistent
{
    // The two-argument constructor suppresses the implicit default one, which is needed wherever a
    // blank record is made first and then filled by Read, as records() does.
    Record() = default;
    Record(quint32 i_id, const QString& i_name) : m_id(i_id), m_name(i_name) {}
    // The fields must be read in the order Write puts them, since nothing on the wire names them.
    // If the id is read and the name then fails, the result is false but m_id already has its new
    // value.
    bool Read(InputStream& io_stream) override { return io_stream.Read(m_id) && io_stream.Read(m_name); }
    bool Write(OutputStream& io_stream) const override
    {
        // The id takes four bytes and the name follows as counted text, so Record(3, "z") becomes
        // 03000000 01000000 7a. The && keeps the name from being attempted once the id has failed.
        return io_stream.Write(m_id) && io_stream.Write(m_name);
    }
    // Orders by id alone, which makes two records with the same id duplicates in a std::set even
    // when their names differ. It also fixes the order in which a set of records is written.
    bool operator<(const Record& i_other) const { return m_id < i_other.m_id; }
    // Compares the name as well, unlike the ordering. Comparing two sets uses this operator on
    // their elements, so a name damaged in a round trip is noticed although the set's own lookup
    // ignores names.
    bool operator==(const Record& i_other) const { return m_id == i_other.m_id && m_name == i_other.m_name; }

    quint32 m_id = 0;
    QString m_name;
};

// Accepts a fixed number of WriteBuffer calls and fails the rest, recording what it was asked to write.
class FailingOutput : public OutputStream
{
public:
    // The limit counts calls, not bytes. With 0 the very first write fails; with 1 a string gets
    // its count out but not its data.
    explicit FailingOutput(int i_acceptedCalls) : m_acceptedCalls(i_acceptedCalls) {}
    bool WriteBuffer(const void* ip_src, unsigned long i_len) override
    {
        // Counted before the check, so a refused call is included: with two accepted calls and a
        // third refused, m_calls is 3 and m_written holds the bytes of the first two. That lets a
        // test tell "tried and refused" from "not tried".
        ++m_calls;
        if (m_calls > m_acceptedCalls)
            return false;
        m_written.append(static_cast<const char*>(ip_src), static_cast<qsizetype>(i_len));
        return true;
    }
    int m_acceptedCalls;
    int m_calls = 0;
    QByteArray m_written;
};

// Counts the objects alive, to see rcptr delete exactly once.
struct Tracked
{
    // Just the default constructor raises the count, while the destructor lowers it for any
    // object. The tests therefore create objects with new Tracked and share the pointer, and do
    // not copy a Tracked itself.
    Tracked() { ++s_alive; }
    ~Tracked() { --s_alive; }
    static int s_alive;
};
int Tracked::s_alive = 0;

// Writes the value, compares the bytes and reads it back as the same type T, which selects the
// stream's overload. A failing QVERIFY or QCOMPARE returns from this helper only, so a caller that
// goes on to another check has to ask QTest::currentTestFailed() first.
template <class T> void CheckInteger(T i_value, const QByteArray& i_golden)
{
    MemStream l_stream;
    QVERIFY(l_stream.Write(i_value));
    QCOMPARE(Bytes(l_stream).toHex(' '), i_golden.toHex(' '));
    // The rows hold no zero value, so a Read that reported success without storing anything would
    // be caught by the comparison below.
    T l_back = 0;
    QVERIFY(l_stream.Read(l_back));
    QCOMPARE(l_back, i_value);
    // Nothing may be left over, which proves that Read took exactly as many bytes as Write
    // produced for this type.
    QCOMPARE(l_stream.GetPendingReadLength(), size_t(0));
}

} // namespace

// Qt Test runs the private slots as test functions and takes the rows for one from the slot of the
// same name with _data appended. The expected bytes are spelled out as hex rather than produced by
// the writer, so a format change that reader and writer share still fails.
class TestByteStreams : public QObject
{
    Q_OBJECT

private slots:
    // Two value columns are needed because no single 64-bit type holds both the int64 minimum and
    // the uint64 maximum. The column that does not apply is zero and is not looked at. Bytes run
    // from low to high: -2 as int16 is 0xFFFE and is expected as fe ff.
    void integers_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("isSigned");
        QTest::addColumn<qint64>("signedValue");
        QTest::addColumn<quint64>("unsignedValue");
        QTest::addColumn<QByteArray>("golden");

        QTest::newRow("int8 -1") << 1 << true << qint64(-1) << quint64(0) << QByteArray::fromHex("ff");
        QTest::newRow("int8 min") << 1 << true << qint64(-128) << quint64(0) << QByteArray::fromHex("80");
        QTest::newRow("uint8 200") << 1 << false << qint64(0) << quint64(200) << QByteArray::fromHex("c8");
        QTest::newRow("int16 -2") << 2 << true << qint64(-2) << quint64(0) << QByteArray::fromHex("feff");
        QTest::newRow("uint16") << 2 << false << qint64(0) << quint64(0x1234) << QByteArray::fromHex("3412");
        QTest::newRow("int32 -1") << 4 << true << qint64(-1) << quint64(0) << QByteArray::fromHex("ffffffff");
        QTest::newRow("int32 min") << 4 << true << qint64(std::numeric_limits<qint32>::min()) << quint64(0)
                                   << QByteArray::fromHex("00000080");
        QTest::newRow("int32") << 4 << true << qint64(0x12345678) << quint64(0)
                               << QByteArray::fromHex("78563412");
        QTest::newRow("uint32") << 4 << false << qint64(0) << quint64(0xDEADBEEF)
                                << QByteArray::fromHex("efbeadde");
        QTest::newRow("int64 -2") << 8 << true << qint64(-2) << quint64(0)
                                  << QByteArray::fromHex("feffffffffffffff");
        QTest::newRow("int64 min") << 8 << true << std::numeric_limits<qint64>::min() << quint64(0)
                                   << QByteArray::fromHex("0000000000000080");
        QTest::newRow("uint64") << 8 << false << qint64(0) << quint64(0x0102030405060708ULL)
                                << QByteArray::fromHex("0807060504030201");
        QTest::newRow("uint64 max") << 8 << false << qint64(0) << std::numeric_limits<quint64>::max()
                                    << QByteArray::fromHex("ffffffffffffffff");
    }
    void integers()
    {
        QFETCH(int, width);
        QFETCH(bool, isSigned);
        QFETCH(qint64, signedValue);
        QFETCH(quint64, unsignedValue);
        QFETCH(QByteArray, golden);

        // Folds width and signedness into one number, negative for signed types: a signed
        // four-byte row goes to case -4, an unsigned one to case 4.
        switch (width * (isSigned ? -1 : 1))
        {
        case -1:
            CheckInteger(static_cast<qint8>(signedValue), golden);
            break;
        case 1:
            CheckInteger(static_cast<quint8>(unsignedValue), golden);
            break;
        case -2:
            CheckInteger(static_cast<qint16>(signedValue), golden);
            break;
        case 2:
            CheckInteger(static_cast<quint16>(unsignedValue), golden);
            break;
        case -4:
            CheckInteger(static_cast<qint32>(signedValue), golden);
            break;
        case 4:
            CheckInteger(static_cast<quint32>(unsignedValue), golden);
            break;
        case -8:
            CheckInteger(static_cast<qint64>(signedValue), golden);
            // The helper's failure does not leave this function by itself. Without this check the
            // long variant would still run after the qint64 one had failed.
            if (QTest::currentTestFailed())
                return;
            // long is the 64-bit int64_t of this platform and takes the same 8 bytes.
            CheckInteger(static_cast<long>(signedValue), golden);
            break;
        case 8:
            CheckInteger(static_cast<quint64>(unsignedValue), golden);
            break;
        default:
            QFAIL("no such width");
        }
    }

    void booleans()
    {
        MemStream l_stream;
        QVERIFY(l_stream.Write(true));
        QVERIFY(l_stream.Write(false));
        QCOMPARE(Bytes(l_stream), QByteArray::fromHex("0100"));

        // Any non-zero byte is true.
        MemStream l_input = StreamOf(QByteArray::fromHex("0100ff02"));
        // Each start value is the opposite of what the byte should give (01 00 ff 02 means true,
        // false, true, true), so a Read that succeeds without storing is noticed.
        bool l_values[4] = {false, true, false, false};
        for (bool& l_value : l_values)
            QVERIFY(l_input.Read(l_value));
        QCOMPARE(l_values[0], true);
        QCOMPARE(l_values[1], false);
        QCOMPARE(l_values[2], true);
        QCOMPARE(l_values[3], true);
        // The four bytes are used up, so a fifth read has to fail rather than invent a value.
        QVERIFY(!l_input.Read(l_values[0]));
    }

    // The count in front of the text is the number of UTF-8 bytes, not of characters: the two
    // characters of the "utf-8" row take 2 + 3 bytes and give a count of 5. A NUL ends the text
    // before it is counted, so "ab", NUL, "c" is written as count 2 and the "c" is lost.
    void textWritten_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("golden");
        QTest::newRow("empty") << QString() << QByteArray::fromHex("00000000");
        QTest::newRow("ascii") << QStringLiteral("abc") << QByteArray::fromHex("03000000616263");
        QTest::newRow("utf-8") << QStringLiteral("\u00e9\u65e5") << QByteArray::fromHex("05000000c3a9e697a5");
        QTest::newRow("cut at NUL") << (QStringLiteral("ab") + QChar(0) + QStringLiteral("c"))
                                    << QByteArray::fromHex("020000006162");
        QTest::newRow("NUL first") << (QString(QChar(0)) + QStringLiteral("x"))
                                   << QByteArray::fromHex("00000000");
    }
    void textWritten()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, golden);
        MemStream l_stream;
        QVERIFY(l_stream.Write(text));
        QCOMPARE(Bytes(l_stream).toHex(' '), golden.toHex(' '));
    }

    void textRead_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("utf-8") << QByteArray::fromHex("02000000c3a9") << QStringLiteral("\u00e9");
        // Not UTF-8 and no code page chosen: one character per byte.
        QTest::newRow("latin-1 fallback") << QByteArray::fromHex("01000000e9") << QStringLiteral("\u00e9");
        // The count covers four bytes, 61 62 00 63. The text stops at the NUL, yet the byte after
        // it must be consumed too, or the next field in the stream would start in the wrong place.
        QTest::newRow("ends at NUL") << QByteArray::fromHex("0400000061620063") << QStringLiteral("ab");
        QTest::newRow("empty") << QByteArray::fromHex("00000000") << QString();
        // The mark takes three of the four counted bytes and must come back as the character
        // U+FEFF in front of the "A" instead of being stripped.
        QTest::newRow("byte-order mark kept as UTF-8")
            << QByteArray::fromHex("04000000efbbbf41") << (QString(QChar(0xFEFF)) + QStringLiteral("A"));
    }
    void textRead()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        MemStream l_stream = StreamOf(bytes);
        // A non-empty start value shows that the "empty" row really replaces the text. QString
        // treats null and empty as equal, so that row does not depend on which of the two the
        // reader produces.
        QString l_text = QStringLiteral("old");
        QVERIFY(l_stream.Read(l_text));
        QCOMPARE(l_text, text);
        QCOMPARE(l_stream.GetPendingReadLength(), size_t(0));
    }

    // The code page applies to text that is not valid UTF-8 and to nothing else. The lone byte e9
    // is invalid and becomes U+0439 under windows-1251, while c3 a9 is valid and stays U+00E9. The
    // stream is not given the translator, so the choice reaches Read through state outside the
    // stream, and the translator is kept alive until both reads are done.
    void textReadInTheChosenCodePage()
    {
        DataSaver l_saver;
        DeclareSettingsTypes(&l_saver);
        ExtendedAsciiTranslator l_translator;
        l_translator.SetCodePage("windows-1251");

        MemStream l_stream = StreamOf(QByteArray::fromHex("01000000e9 02000000c3a9"));
        QString l_notUtf8;
        QString l_utf8;
        QVERIFY(l_stream.Read(l_notUtf8));
        QVERIFY(l_stream.Read(l_utf8));
        QCOMPARE(l_notUtf8, QString(QChar(0x0439)));
        QCOMPARE(l_utf8, QString(QChar(0x00E9)));
    }

    void byteStrings()
    {
        // The explicit length is needed because a std::string built from the bare literal would
        // end at the NUL. The four bytes are 61 00 62 ff.
        const std::string l_raw("a\0b\xff", 4);
        MemStream l_stream;
        QVERIFY(l_stream.Write(l_raw));
        QVERIFY(l_stream.Write(QByteArray(l_raw.data(), 4)));
        // std::string and QByteArray share one wire form, so the same seven... eight bytes are
        // expected twice in a row.
        const QByteArray l_one = QByteArray::fromHex("04000000610062ff");
        QCOMPARE(Bytes(l_stream).toHex(' '), (l_one + l_one).toHex(' '));

        // Written whole, read back up to the NUL, every count byte and data byte consumed.
        std::string l_back;
        QVERIFY(l_stream.Read(l_back));
        QCOMPARE(l_back, std::string("a"));
        QByteArray l_backArray;
        QVERIFY(l_stream.Read(l_backArray));
        QCOMPARE(l_backArray, QByteArray("a"));
        QCOMPARE(l_stream.GetPendingReadLength(), size_t(0));

        // No decoding: bytes that are not UTF-8 come back as they were.
        MemStream l_binary = StreamOf(QByteArray::fromHex("02000000e9ff"));
        QVERIFY(l_binary.Read(l_back));
        QCOMPARE(l_back, std::string("\xe9\xff"));
    }

    // Lists, sets and maps start with a four-byte element count, and a map entry is its key
    // followed by its value. A pair has no count, just its two members. Nothing on the wire tells
    // the types apart, so the reads below must follow the order of the writes.
    void containersWritten()
    {
        MemStream l_stream;
        QVERIFY(l_stream.Write(QList<qint32>{1, -1}));
        QVERIFY(l_stream.Write(QStringList{QStringLiteral("a"), QStringLiteral("bc")}));
        QVERIFY(l_stream.Write(std::set<QString>{QStringLiteral("y"), QStringLiteral("x")}));
        QVERIFY(l_stream.Write(std::map<qint32, std::string>{{2, "t"}, {1, "s"}}));
        QVERIFY(l_stream.Write(std::make_pair(quint32(7), qint32(-7))));
        QVERIFY(l_stream.Write(QList<qint32>()));

        // fromHex skips the spaces.
        const QByteArray l_golden = QByteArray::fromHex("02000000 01000000 ffffffff"       // list of int32
                                                        "02000000 0100000061 020000006263" // list of text
                                                        "02000000 0100000078 0100000079"   // set, sorted
                                                        "02000000 01000000 0100000073"     // map, by key
                                                        "02000000 0100000074"
                                                        "07000000 f9ffffff" // pair
                                                        "00000000");        // empty list
        QCOMPARE(Bytes(l_stream).toHex(' '), l_golden.toHex(' '));

        QList<qint32> l_ints;
        QStringList l_texts;
        std::set<QString> l_set;
        std::map<qint32, std::string> l_map;
        std::pair<quint32, qint32> l_pair;
        // Starts with an element so that reading a count of zero is seen to clear the list and not
        // merely to add nothing.
        QList<qint32> l_empty{9};
        QVERIFY(l_stream.Read(l_ints));
        QVERIFY(l_stream.Read(l_texts));
        QVERIFY(l_stream.Read(l_set));
        QVERIFY(l_stream.Read(l_map));
        QVERIFY(l_stream.Read(l_pair));
        QVERIFY(l_stream.Read(l_empty));
        QCOMPARE(l_ints, (QList<qint32>{1, -1}));
        QCOMPARE(l_texts, (QStringList{QStringLiteral("a"), QStringLiteral("bc")}));
        // The extra parentheses keep the macro from taking the commas inside the braces as
        // separators between its arguments.
        QVERIFY((l_set == std::set<QString>{QStringLiteral("x"), QStringLiteral("y")}));
        QVERIFY((l_map == std::map<qint32, std::string>{{1, "s"}, {2, "t"}}));
        QCOMPARE(l_pair.first, quint32(7));
        QCOMPARE(l_pair.second, qint32(-7));
        QVERIFY(l_empty.isEmpty());
        QCOMPARE(l_stream.GetPendingReadLength(), size_t(0));
    }

    void duplicatesOnRead()
    {
        // Equal set elements collapse; a map key read twice takes the later value.
        MemStream l_stream =
            StreamOf(QByteArray::fromHex("02000000 0100000061 0100000061"
                                         "02000000 05000000 0100000078 05000000 0100000079"));
        // Both elements must be consumed even though one is dropped. Otherwise the map that
        // follows in the same stream would begin at the second "a" and be misread.
        std::set<QString> l_set;
        QVERIFY(l_stream.Read(l_set));
        QCOMPARE(l_set.size(), size_t(1));
        QMap<qint32, std::string> l_map;
        QVERIFY(l_stream.Read(l_map));
        QCOMPARE(l_map.size(), 1);
        // The wire holds 5 with "x" and then 5 with "y"; one entry remains and its value is "y".
        QCOMPARE(l_map.value(5), std::string("y"));
    }

    void records()
    {
        // The nested shape the share lists use: folder name (raw) to a set of records.
        std::map<std::string, std::set<Record>> l_folders;
        // Folders and records are put in against their sorted order, so the golden bytes show that
        // the containers' order decides: "a" before "b\\dir", and id 1 before id 2. The literal
        // holds a single backslash, which is why the name's count is 5.
        l_folders["b\\dir"] = {Record(2, QStringLiteral("two")), Record(1, QStringLiteral("one"))};
        // A folder without records is still an entry. It is written as its name and a zero count
        // and has to be there again after the read.
        l_folders["a"] = {};
        MemStream l_stream;
        QVERIFY(l_stream.Write(l_folders));
        QVERIFY(l_stream.Write(Record(3, QStringLiteral("z"))));
        const QByteArray l_golden = QByteArray::fromHex("02000000"             // two folders
                                                        "01000000 61 00000000" // "a", no records
                                                        "05000000 625c646972"  // "b\\dir"
                                                        "02000000"             // two records, by id
                                                        "01000000 03000000 6f6e65"
                                                        "02000000 03000000 74776f"
                                                        "03000000 01000000 7a"); // the lone record
        QCOMPARE(Bytes(l_stream).toHex(' '), l_golden.toHex(' '));

        std::map<std::string, std::set<Record>> l_back;
        Record l_record;
        QVERIFY(l_stream.Read(l_back));
        QVERIFY(l_stream.Read(l_record));
        QVERIFY(l_back == l_folders);
        QVERIFY(l_record == Record(3, QStringLiteral("z")));
    }

    // In these rows the capacity is the smallest of 256, 512 and 1024 that is strictly greater
    // than the bytes written. 255 bytes leave it at 256, but 256 bytes already move it to 512,
    // whether they arrive in one write or as 255 and 1. Ten writes of 100 end at 1024, just like
    // one write of 1000.
    void capacity_data()
    {
        QTest::addColumn<QList<int>>("writes");
        QTest::addColumn<int>("capacity");
        QTest::newRow("new") << QList<int>() << 256;
        QTest::newRow("255 bytes") << QList<int>{255} << 256;
        QTest::newRow("256 bytes") << QList<int>{256} << 512;
        QTest::newRow("255 then 1") << QList<int>{255, 1} << 512;
        QTest::newRow("511 bytes") << QList<int>{511} << 512;
        QTest::newRow("1000 bytes") << QList<int>{1000} << 1024;
        QTest::newRow("many small") << QList<int>{100, 100, 100, 100, 100, 100, 100, 100, 100, 100} << 1024;
    }
    void capacity()
    {
        QFETCH(QList<int>, writes);
        QFETCH(int, capacity);
        MemStream l_stream;
        QByteArray l_expected;
        // The pattern runs on from one chunk to the next instead of restarting, so a chunk that
        // growth lost or put in the wrong place shows up in the comparison.
        char l_next = 0;
        for (int l_length : writes)
        {
            QByteArray l_chunk(l_length, '\0');
            for (char& l_byte : l_chunk)
                l_byte = l_next++;
            QVERIFY(l_stream.WriteBuffer(l_chunk.constData(), static_cast<unsigned long>(l_chunk.size())));
            l_expected += l_chunk;
        }
        QCOMPARE(l_stream.GetBufferCapacity(), size_t(capacity));
        // Growth keeps every byte already written.
        QCOMPARE(Bytes(l_stream), l_expected);
        QCOMPARE(l_stream.GetWriteIndex(), size_t(l_expected.size()));
    }

    void frameReading()
    {
        MemStream l_stream;
        // A request below the present capacity changes nothing and does not shrink the buffer. A
        // larger one, as in the next request, is met exactly: 5000 is not rounded up to a power of
        // two.
        l_stream.EnsureBufferCapacity(100);
        QCOMPARE(l_stream.GetBufferCapacity(), size_t(256));
        l_stream.EnsureBufferCapacity(5000);
        QCOMPARE(l_stream.GetBufferCapacity(), size_t(5000));

        // A socket reader fills the buffer in place, in pieces, up to exactly the capacity.
        const QByteArray l_frame = QByteArray(4996, 'x') + LittleEndian32(42);
        for (qsizetype l_offset = 0; l_offset < l_frame.size(); l_offset += 1000)
        {
            const qsizetype l_piece = std::min<qsizetype>(1000, l_frame.size() - l_offset);
            // GetWriteBuffer points at the current write position, so each memcpy has to be
            // followed by AdvanceWriteIndex with the same length, or the next piece would
            // overwrite this one. The copy itself cannot grow the buffer; the room was reserved
            // above, and five pieces of 1000 fill it to the last byte.
            std::memcpy(l_stream.GetWriteBuffer(), l_frame.constData() + l_offset,
                        static_cast<size_t>(l_piece));
            l_stream.AdvanceWriteIndex(static_cast<size_t>(l_piece));
        }
        QCOMPARE(l_stream.GetBufferLength(), size_t(5000));
        QCOMPARE(Bytes(l_stream), l_frame);
        QCOMPARE(Unread(l_stream), l_frame);

        // Reset keeps the capacity (and the bytes) and starts over.
        l_stream.Reset();
        QCOMPARE(l_stream.GetPendingReadLength(), size_t(0));
        QCOMPARE(l_stream.GetWriteIndex(), size_t(0));
        QCOMPARE(l_stream.GetBufferCapacity(), size_t(5000));
        // Moves the write position over the old contents without writing anything. That the frame
        // reappears proves that Reset touched the positions and not the bytes.
        l_stream.AdvanceWriteIndex(5000);
        QCOMPARE(Bytes(l_stream), l_frame);

        // A sender writes the whole message from position 0, whatever has been read.
        MemStream l_message;
        QVERIFY(l_message.Write(quint32(1)));
        QVERIFY(l_message.Write(quint32(2)));
        quint32 l_first = 0;
        QVERIFY(l_message.Read(l_first));
        // Reading moves just the read position. The length to send is still 8 after four bytes
        // were read, while four remain unread.
        QCOMPARE(l_message.GetBufferLength(), size_t(8));
        QCOMPARE(Bytes(l_message), LittleEndian32(1) + LittleEndian32(2));
        QCOMPARE(Unread(l_message), LittleEndian32(2));
        QCOMPARE(l_message.GetReadIndex(), size_t(4));
    }

    void copiesShareOneBuffer()
    {
        MemStream l_first = StreamOf(LittleEndian32(1) + LittleEndian32(2));
        MemStream l_second(l_first);
        quint32 l_value = 0;
        QVERIFY(l_second.Read(l_value));
        QCOMPARE(l_value, quint32(1));
        // The read was made through the other stream, so the read position is shared along with
        // the bytes. A copy is a second handle on the same stream, not an independent reader.
        QCOMPARE(l_first.GetPendingReadLength(), size_t(4));

        // Writing through one, growing the buffer on the way, is seen by the other.
        QVERIFY(l_first.Write(QByteArray(600, 'z')));
        QCOMPARE(l_second.GetBufferCapacity(), l_first.GetBufferCapacity());
        // The total is the two integers (8), the count (4) and the data (600). These 612 bytes
        // exceed the initial 256, so the buffer had to grow, and the copy must follow to the new
        // memory instead of keeping a pointer to the old.
        QCOMPARE(l_second.GetWriteIndex(), size_t(8 + 4 + 600));
        QVERIFY(l_second.Read(l_value));
        QCOMPARE(l_value, quint32(2));
        QByteArray l_bytes;
        // Starts where the other stream stopped: the value 2 was taken through l_second, so the
        // byte array is next for both.
        QVERIFY(l_first.Read(l_bytes));
        QCOMPARE(l_bytes, QByteArray(600, 'z'));

        // Assignment shares too, and the stream that was assigned over lets go of its own buffer.
        MemStream l_third;
        QVERIFY(l_third.Write(quint8(9)));
        l_third = l_first;
        QCOMPARE(l_third.GetBuffer(), l_first.GetBuffer());
        l_third.Reset();
        QCOMPARE(l_first.GetWriteIndex(), size_t(0));

        // The buffer outlives the stream that made it.
        MemStream* lp_original = new MemStream;
        QVERIFY(lp_original->Write(quint16(0xBEEF)));
        MemStream l_copy(*lp_original);
        delete lp_original;
        quint16 l_short = 0;
        QVERIFY(l_copy.Read(l_short));
        QCOMPARE(l_short, quint16(0xBEEF));
    }

    void sharedPointer()
    {
        QCOMPARE(Tracked::s_alive, 0);
        {
            rcptr<Tracked> l_first(new Tracked);
            QCOMPARE(l_first.GetCount(), 1);
            {
                rcptr<Tracked> l_second(l_first);
                rcptr<Tracked> l_third;
                l_third = l_second;
                QCOMPARE(l_first.GetCount(), 3);
                rcptr<Tracked>& l_alias = l_third;
                // Assigns the pointer to itself by way of a reference. The count must come out at
                // 3 again, neither raised by an extra hold nor lowered by a release.
                l_third = l_alias;
                QCOMPARE(l_first.GetCount(), 3);
            }
            QCOMPARE(l_first.GetCount(), 1);
            QCOMPARE(Tracked::s_alive, 1);

            // The object it already holds changes nothing; a new one releases the old with a fresh count.
            Tracked* lp_held = l_first.Get();
            // Assigning the raw pointer already held must not start a second count for the same
            // object, because two counts would each reach zero and delete it twice.
            l_first = lp_held;
            QCOMPARE(l_first.GetCount(), 1);
            QCOMPARE(Tracked::s_alive, 1);
            rcptr<Tracked> l_other(l_first);
            // l_other still holds the old object, so both are alive and each has a count of 1.
            // Clearing l_other below then deletes the old one and leaves s_alive at 1.
            l_first = new Tracked;
            QCOMPARE(Tracked::s_alive, 2);
            QCOMPARE(l_first.GetCount(), 1);
            QCOMPARE(l_other.GetCount(), 1);
            QCOMPARE(l_other.Get(), lp_held);
            l_other = rcptr<Tracked>();
            QCOMPARE(Tracked::s_alive, 1);
            QVERIFY(l_other.IsNull());
        }
        QCOMPARE(Tracked::s_alive, 0);
    }

    // Each row offers one byte less than the type needs, so a reader that takes whatever is there
    // before noticing the shortage would be caught.
    void shortReadConsumesNothing_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QByteArray>("available");
        QTest::newRow("bool from nothing") << 1 << QByteArray();
        QTest::newRow("int16 from 1") << 2 << QByteArray::fromHex("01");
        QTest::newRow("int32 from 3") << 4 << QByteArray::fromHex("010203");
        QTest::newRow("int64 from 7") << 8 << QByteArray::fromHex("01020304050607");
    }
    void shortReadConsumesNothing()
    {
        QFETCH(int, width);
        QFETCH(QByteArray, available);
        MemStream l_stream = StreamOf(available);
        bool l_read = true;
        switch (width)
        {
        case 1:
        {
            bool l_value = false;
            l_read = l_stream.Read(l_value);
            break;
        }
        case 2:
        {
            quint16 l_value = 0;
            l_read = l_stream.Read(l_value);
            break;
        }
        case 4:
        {
            qint32 l_value = 0;
            l_read = l_stream.Read(l_value);
            break;
        }
        default:
        {
            quint64 l_value = 0;
            l_read = l_stream.Read(l_value);
        }
        }
        QVERIFY(!l_read);
        QCOMPARE(Unread(l_stream), available);

        char l_raw[8] = {};
        // Asks for one byte too many and then for exactly what is there. The second call can
        // succeed only if the first left the position alone. The longest row has 7 bytes, so the
        // 8-byte array has room for the larger request too.
        QVERIFY(!l_stream.ReadBuffer(l_raw, static_cast<unsigned long>(available.size() + 1)));
        QVERIFY(l_stream.ReadBuffer(l_raw, static_cast<unsigned long>(available.size())));
        QCOMPARE(QByteArray(l_raw, available.size()), available);
    }

    // The limit is inclusive: 131072 passes and 131073 fails. The row above the limit supplies its
    // full data, so it is refused for its count and not for missing bytes. The last row is the
    // reverse, an allowed count with one byte missing.
    void stringLimits_data()
    {
        QTest::addColumn<quint32>("count");
        QTest::addColumn<int>("dataBytes");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("exactly the limit") << quint32(131072) << 131072 << true;
        QTest::newRow("one above the limit") << quint32(131073) << 131073 << false;
        QTest::newRow("all bits set") << quint32(0xFFFFFFFF) << 16 << false;
        QTest::newRow("negative as int32") << quint32(0x80000000) << 16 << false;
        QTest::newRow("longer than the data") << quint32(10) << 3 << false;
        QTest::newRow("limit, data short by one") << quint32(131072) << 131071 << false;
    }
    void stringLimits()
    {
        QFETCH(quint32, count);
        QFETCH(int, dataBytes);
        QFETCH(bool, accepted);
        // Filled with a letter because a NUL would end the string early and its size would no
        // longer equal the count.
        const QByteArray l_data(dataBytes, 'q');
        const QByteArray l_bytes = LittleEndian32(count) + l_data;

        {
            MemStream l_stream = StreamOf(l_bytes);
            std::string l_value = "old";
            QCOMPARE(l_stream.Read(l_value), accepted);
            if (accepted)
            {
                QCOMPARE(l_value.size(), size_t(count));
                QCOMPARE(l_stream.GetPendingReadLength(), size_t(0));
            }
            else
            {
                // Only the count is consumed; the target keeps its value.
                QCOMPARE(l_value, std::string("old"));
                QCOMPARE(Unread(l_stream), l_data);
            }
        }
        {
            MemStream l_stream = StreamOf(l_bytes);
            QString l_value = QStringLiteral("old");
            QCOMPARE(l_stream.Read(l_value), accepted);
            if (!accepted)
                QCOMPARE(l_value, QStringLiteral("old"));
            else
                QCOMPARE(l_value.size(), qsizetype(count));
        }
    }

    // A list differs from a string when the data runs out: the elements read so far stay in it.
    // With a count of 5 and three elements present, Read returns false and the list holds 0, 1, 2.
    void containerLimits_data()
    {
        QTest::addColumn<quint32>("count");
        QTest::addColumn<int>("elements");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("elementsKept");
        QTest::newRow("zero") << quint32(0) << 0 << true << 0;
        QTest::newRow("exactly the limit") << quint32(131072) << 131072 << true << 131072;
        QTest::newRow("one above the limit") << quint32(131073) << 131073 << false << 0;
        QTest::newRow("-1") << quint32(0xFFFFFFFF) << 5 << false << 0;
        QTest::newRow("most negative") << quint32(0x80000000) << 5 << false << 0;
        QTest::newRow("more than the data") << quint32(5) << 3 << false << 3;
    }
    void containerLimits()
    {
        QFETCH(quint32, count);
        QFETCH(int, elements);
        QFETCH(bool, accepted);
        QFETCH(int, elementsKept);
        MemStream l_stream;
        QVERIFY(l_stream.Write(count));
        for (int l_index = 0; l_index < elements; ++l_index)
            QVERIFY(l_stream.Write(qint32(l_index)));

        // The old elements must be gone in every row, even where the count is refused and nothing
        // is read; that is why elementsKept is 0 there and not 2.
        QList<qint32> l_list{-5, -6};
        QCOMPARE(l_stream.Read(l_list), accepted);
        QCOMPARE(l_list.size(), qsizetype(elementsKept));
        for (int l_index = 0; l_index < l_list.size(); ++l_index)
            QCOMPARE(l_list[l_index], qint32(l_index));
        // A count over the limit fails before a single element is read.
        if (count > Limits::streamReadLength)
            QCOMPARE(l_stream.GetPendingReadLength(), size_t(elements) * 4);
        else if (accepted)
            QCOMPARE(l_stream.GetPendingReadLength(), size_t(0));
    }

    void hostileCountsInEveryContainer()
    {
        // Sets and maps, and a container nested in a map, obey the same bound.
        const QByteArray l_minusOne = LittleEndian32(0xFFFFFFFF) + QByteArray(64, '\x01');
        {
            MemStream l_stream = StreamOf(l_minusOne);
            std::set<QString> l_set{QStringLiteral("old")};
            QVERIFY(!l_stream.Read(l_set));
            QVERIFY(l_set.empty());
            // Four of the 68 bytes are gone: the count was consumed and refused before an element
            // was tried. The set has lost its old element nevertheless.
            QCOMPARE(l_stream.GetPendingReadLength(), size_t(64));
        }
        {
            MemStream l_stream = StreamOf(LittleEndian32(131073) + QByteArray(64, '\x01'));
            std::map<qint32, std::string> l_map;
            QVERIFY(!l_stream.Read(l_map));
            QCOMPARE(l_stream.GetPendingReadLength(), size_t(64));
        }
        {
            // The outer count of 1 and the key "k" are fine; the inner set's count is the bad one.
            // The failure has to travel out through the map's Read, and the folder must not be
            // left behind with an empty set.
            MemStream l_stream = StreamOf(LittleEndian32(1) + LittleEndian32(1) + QByteArray("k") +
                                          LittleEndian32(0xFFFFFFFF));
            std::map<std::string, std::set<Record>> l_folders;
            QVERIFY(!l_stream.Read(l_folders));
            QVERIFY(l_folders.empty());
        }
        {
            // A map entry whose value is missing is not kept.
            MemStream l_stream = StreamOf(LittleEndian32(2) + LittleEndian32(1) + LittleEndian32(1) +
                                          QByteArray("a") + LittleEndian32(2));
            QMap<qint32, std::string> l_map;
            QVERIFY(!l_stream.Read(l_map));
            // The count promises two entries, but the data ends after the second key. Entry 1 was
            // complete and stays, while key 2 is not stored with a made-up value.
            QCOMPARE(l_map.keys(), QList<qint32>{1});
        }
    }

    void writerStopsAtFirstFailure()
    {
        // The text's bytes are not attempted once its count could not be written.
        FailingOutput l_noCount(0);
        QVERIFY(!l_noCount.Write(QStringLiteral("abc")));
        QCOMPARE(l_noCount.m_calls, 1);

        // The one accepted call carries the count, so the output ends with a count of 3 and no
        // data. A failed Write can thus leave a partial message behind, which the caller must not
        // send on as complete.
        FailingOutput l_noBytes(1);
        QVERIFY(!l_noBytes.Write(std::string("abc")));
        QCOMPARE(l_noBytes.m_written, LittleEndian32(3));

        // What was written before the failure stays; nothing after it is tried.
        FailingOutput l_list(2);
        // The calls are the count, the element 1 and the refused element 2. The element 3 would
        // have been a fourth call.
        QVERIFY(!l_list.Write(QList<qint32>{1, 2, 3}));
        QCOMPARE(l_list.m_calls, 3);
        QCOMPARE(l_list.m_written, LittleEndian32(3) + LittleEndian32(1));
    }
};

QUORVANE_TEST_MAIN(TestByteStreams)
#include "tst_byte_streams.moc"
