// A counted list of a server message read a slice at a time: each call says, as every step does, whether
// more of the list is left, and the slices together give what one read of the whole list gives, whether the
// list is whole, empty, cut short or counted over the limit.
#include "MessageBuilder.h"
#include "TestMain.h"
#include "server/ServerMessageReader.h"
#include "store/Limits.h"
#include "store/MemStream.h"

#include <vector>

namespace
{
void Fill(MemStream& o_stream, const QByteArray& i_body)
{
    o_stream.WriteBuffer(i_body.constData(), static_cast<unsigned long>(i_body.size()));
}

// The list's count, then `i_present` of its elements (texts "t0", "t1"... or numbers 0, 10, 20...), then a
// number after it that tells whether the reading stopped where it should.
QByteArray Body(bool i_texts, qint32 i_count, int i_present)
{
    MessageBuilder l_body;
    l_body.I32(i_count);
    for (int l_index = 0; l_index < i_present; ++l_index)
    {
        if (i_texts)
            l_body.Str(QStringLiteral("t%1").arg(l_index));
        else
            l_body.I32(l_index * 10);
    }
    return l_body.Body();
}

template <typename Element>
bool Slice(ServerMessageReader& io_reader, std::vector<Element>& io_values, SequenceCursor& io_cursor,
           size_t i_most)
{
    if constexpr (std::is_same_v<Element, QString>)
        return io_reader.TextVectorSlice(io_values, io_cursor, i_most);
    else
        return io_reader.I32VectorSlice(io_values, io_cursor, i_most);
}

template <typename Element> std::vector<Element> Whole(ServerMessageReader& io_reader)
{
    if constexpr (std::is_same_v<Element, QString>)
        return io_reader.TextVector();
    else
        return io_reader.I32Vector();
}

// Reads the list in slices of `i_most`, as many calls as the slices say more is left, and compares them with
// one read of the whole list.
template <typename Element>
void CheckSlices(const QByteArray& i_body, size_t i_most, int i_expectedCalls)
{
    MemStream l_wholeStream;
    Fill(l_wholeStream, i_body);
    ServerMessageReader l_wholeReader(l_wholeStream);
    const std::vector<Element> l_whole = Whole<Element>(l_wholeReader);

    MemStream l_stream;
    Fill(l_stream, i_body);
    ServerMessageReader l_reader(l_stream);
    std::vector<Element> l_values;
    SequenceCursor l_cursor;
    int l_calls = 1;
    for (; Slice(l_reader, l_values, l_cursor, i_most); ++l_calls)
    {
        // A slice that says more is left has read no more than it was allowed, and not the whole list yet.
        QVERIFY(l_values.size() <= size_t(l_calls) * i_most);
        QVERIFY(l_calls < 10000);
    }
    QCOMPARE(l_calls, i_expectedCalls);
    QCOMPARE(l_values, l_whole);
    QCOMPARE(l_reader.Failed(), l_wholeReader.Failed());
    // Over, it stays over.
    QVERIFY(!Slice(l_reader, l_values, l_cursor, i_most));
    QCOMPARE(l_values, l_whole);
}
} // namespace

class ServerMessageReaderTest : public QObject
{
    Q_OBJECT

private slots:
    void slicesSayWhetherMoreIsLeft_data()
    {
        QTest::addColumn<bool>("texts");
        QTest::addColumn<qint32>("count");
        QTest::addColumn<int>("present");
        QTest::addColumn<int>("most");
        QTest::addColumn<int>("calls");
        for (const bool l_texts : {true, false})
        {
            const QByteArray l_kind = l_texts ? "texts, " : "numbers, ";
            QTest::newRow(l_kind + "seven in slices of three") << l_texts << 7 << 7 << 3 << 3;
            QTest::newRow(l_kind + "six in slices of three") << l_texts << 6 << 6 << 3 << 2;
            QTest::newRow(l_kind + "six in one slice of six") << l_texts << 6 << 6 << 6 << 1;
            QTest::newRow(l_kind + "one at a time") << l_texts << 4 << 4 << 1 << 4;
            QTest::newRow(l_kind + "empty") << l_texts << 0 << 0 << 3 << 1;
            QTest::newRow(l_kind + "cut short") << l_texts << 9 << 4 << 3 << 2;
            QTest::newRow(l_kind + "counted over the limit")
                << l_texts << qint32(Limits::streamReadLength + 1) << 3 << 2 << 1;
            QTest::newRow(l_kind + "no count at all") << l_texts << 0 << -1 << 2 << 1;
            // A negative count is never met: elements are read until the body runs out.
            QTest::newRow(l_kind + "counted negative") << l_texts << -1 << 5 << 2 << 3;
        }
    }

    void slicesSayWhetherMoreIsLeft()
    {
        QFETCH(bool, texts);
        QFETCH(qint32, count);
        QFETCH(int, present);
        QFETCH(int, most);
        QFETCH(int, calls);
        const QByteArray l_body = present < 0 ? QByteArray() : Body(texts, count, present);
        if (texts)
            CheckSlices<QString>(l_body, size_t(most), calls);
        else
            CheckSlices<qint32>(l_body, size_t(most), calls);
    }
};

QUORVANE_TEST_MAIN(ServerMessageReaderTest)
#include "tst_server_message_reader.moc"
