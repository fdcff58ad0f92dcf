// Every bound of the peer wire in one table: frame lengths, string lengths and element counts, each just
// inside and just outside its limit, through the decoder that meets it first.
#include "FrameReader.h"
#include "PeerWire.h"
#include "TestMain.h"
#include "WireHex.h"
#include "peers/DistributedMessages.h"
#include "peers/PeerFrameReader.h"
#include "peers/PeerInit.h"
#include "peers/PeerMessages.h"
#include "sharing/SharedFolderInfo.h"

#include <QtTest>

#include <functional>

namespace
{

using Check = std::function<bool(const QByteArray&)>;

MemStream Stream(const QByteArray& i_bytes)
{
    // The decoders read from a MemStream while the table holds plain bytes, so a check makes a new
    // stream on each call and no read position carries over from one row to the next.
    MemStream l_stream;
    l_stream.WriteBuffer(i_bytes.constData(), static_cast<unsigned long>(i_bytes.size()));
    return l_stream;
}

// A frame header is accepted when the reader goes on to wait for the body.
Check PeerHeader(bool i_obfuscated)
{
    // Captured by value, because the returned check is stored in the table and runs long after
    // this function has returned.
    return [i_obfuscated](const QByteArray& i_bytes)
    {
        GrowingDevice l_device;
        l_device.Add(i_bytes);
        PeerFrameReader l_reader;
        l_reader.SetObfuscated(i_obfuscated);
        qint64 l_available = l_device.bytesAvailable();
        // Both halves matter. NeedMore alone could also mean that the reader is still waiting for
        // header bytes; an available count brought down to 0 shows that it took the whole header
        // and found the length acceptable.
        return l_reader.Next(l_device, l_available) == PeerFrameReader::Step::NeedMore && l_available == 0;
    };
}

// Builds the key and the masked length, eight bytes with no body, so a length such as 0xffffffff
// can be tried without allocating anything like it.
QByteArray ObfuscatedHeader(quint32 i_length)
{
    // The header of an empty frame with the length field changed under the same key.
    const QByteArray l_empty = PeerWire::ObfuscatedFrame(QByteArray(), 0x5a5aa5a5);
    // An empty frame has length 0, and 0 ^ mask is the mask itself, so the four bytes after the
    // key give the mask directly. XORing the wanted length with it yields a field that decodes to
    // that length, provided the key written in front is the same one.
    const quint32 l_mask = FrameReader(l_empty.mid(4, 4)).ReadU32();
    return MessageBuilder().U32(0x5a5aa5a5).U32(l_mask ^ i_length).Body();
}

// Reserves the full size first: the largest tables repeat a piece 131073 times, and growing step
// by step would copy the data again and again.
QByteArray Repeated(const QByteArray& i_piece, int i_times)
{
    QByteArray l_all;
    l_all.reserve(i_piece.size() * i_times);
    for (int l_i = 0; l_i < i_times; ++l_i)
        l_all.append(i_piece);
    return l_all;
}

// Fits any default-constructible type whose Read takes a MemStream and reports success. R appears
// in no parameter, so callers must name it, as in Record<FileInfo>().
template <class R> Check Record()
{
    return [](const QByteArray& i_bytes)
    {
        MemStream l_stream = Stream(i_bytes);
        R l_record;
        return l_record.Read(l_stream);
    };
}

} // namespace

// Lets the test table and QFETCH carry a std::function. The macro specialises a Qt template, so it
// has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Check)

class WireLimitsTest : public QObject
{
    Q_OBJECT

private slots:
    // A row is a check, its input and the expected verdict. The checks run after this function has
    // returned, so they may capture by value or not at all; the helpers that build bytes run at
    // once and may refer to locals.
    void limits_data()
    {
        QTest::addColumn<Check>("check");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("accepted");

        for (bool l_obfuscated : {false, true})
        {
            auto l_header = [l_obfuscated](quint32 i_length)
            { return l_obfuscated ? ObfuscatedHeader(i_length) : MessageBuilder().U32(i_length).Body(); };
            const char* lp_form = l_obfuscated ? "obfuscated" : "plain";
            QTest::addRow("%s frame of 10,485,760", lp_form)
                << PeerHeader(l_obfuscated) << l_header(10485760) << true;
            QTest::addRow("%s frame of 10,485,761", lp_form)
                << PeerHeader(l_obfuscated) << l_header(10485761) << false;
            // The largest 32-bit value guards against signed or wrapping arithmetic: read as
            // signed it is -1, and adding a 4-byte header to it in 32 bits would give 3, both
            // under the limit.
            QTest::addRow("%s frame of 0xffffffff", lp_form)
                << PeerHeader(l_obfuscated) << l_header(0xffffffffu) << false;
        }

        const Check l_distributed = [](const QByteArray& i_bytes)
        {
            GrowingDevice l_device;
            l_device.Add(i_bytes);
            MemStream l_buffer;
            return ReadDistributedFrame(l_device, l_buffer) == DistributedFrameStep::NeedMore;
        };
        // Lengths are little-endian: 00 00 a0 00 is 0x00a00000, or 10,485,760. One byte follows,
        // so an accepted length leaves the reader waiting for the rest.
        QTest::newRow("distributed frame of 10,485,760") << l_distributed << Hex("0000a000 04") << true;
        QTest::newRow("distributed frame of 10,485,761") << l_distributed << Hex("0100a000 04") << false;
        QTest::newRow("distributed frame of -1") << l_distributed << Hex("ffffffff 04") << false;

        // 131072 is 128 * 1024; the second string is one byte longer, and the pair serves the
        // string rows of several decoders.
        const QByteArray l_longest(131072, 's');
        const QByteArray l_tooLong(131073, 's');
        const Check l_init = [](const QByteArray& i_bytes)
        {
            MemStream l_stream = Stream(i_bytes);
            PeerInit l_init;
            return DecodePeerInit(l_stream, l_init) == PeerInitResult::Ok;
        };
        QTest::newRow("init user of 131072") << l_init << PeerWire::DirectInit(l_longest, "P") << true;
        QTest::newRow("init user of 131073") << l_init << PeerWire::DirectInit(l_tooLong, "P") << false;
        const Check l_denied = [](const QByteArray& i_bytes)
        {
            MemStream l_stream = Stream(i_bytes);
            UploadDenied l_message;
            return ParseUploadDenied(l_stream, l_message);
        };
        QTest::newRow("reason of 131072")
            << l_denied << MessageBuilder().Str("f").Str(l_longest).Body() << true;
        QTest::newRow("reason of 131073")
            << l_denied << MessageBuilder().Str("f").Str(l_tooLong).Body() << false;
        QTest::newRow("file name of 131072")
            << Record<FileInfo>() << PeerWire::FileRecord({l_longest, 1, "", {}}) << true;
        QTest::newRow("file name of 131073")
            << Record<FileInfo>() << PeerWire::FileRecord({l_tooLong, 1, "", {}}) << false;
        // The name is short here, so only the extension can cause the refusal.
        QTest::newRow("extension of 131073")
            << Record<FileInfo>() << PeerWire::FileRecord({"a", 1, l_tooLong, {}}) << false;

        // Count and number of pairs are separate arguments, so a row can declare more than it
        // supplies. A pair takes 8 bytes, which makes the largest accepted map 1 MiB of pairs.
        const QByteArray l_pair = MessageBuilder().I32(0).I32(128).Body();
        auto l_attributes = [&](qint32 i_count, int i_pairs)
        { return MessageBuilder().Str("").I32(i_count).Bytes(Repeated(l_pair, i_pairs)).Body(); };
        QTest::newRow("attribute count 131072")
            << Record<AttributeMap>() << l_attributes(131072, 131072) << true;
        // All 131073 pairs are present, so the refusal has to come from the limit and not from
        // running out of data.
        QTest::newRow("attribute count 131073")
            << Record<AttributeMap>() << l_attributes(131073, 131073) << false;
        // A loop running up to -1 would read nothing and report an empty map; the row demands a
        // refusal instead.
        QTest::newRow("attribute count -1") << Record<AttributeMap>() << l_attributes(-1, 4) << false;
        // 1000 is well within the limit, so this row fails only because the last pair is absent.
        QTest::newRow("attribute count past the data")
            << Record<AttributeMap>() << l_attributes(1000, 999) << false;

        // A record with content marker 0 is one byte: the smallest a count can stand for.
        auto l_folder = [](qint32 i_count, int i_records)
        { return MessageBuilder().I32(i_count).Bytes(QByteArray(i_records, '\0')).U32(0).Body(); };
        // With one byte per record, a decoder that compares the count with the bytes left must
        // still let this through: 131072 records need just 131072 bytes.
        QTest::newRow("folder record count 131072")
            << Record<SharedFolderInfo>() << l_folder(131072, 131072) << true;
        QTest::newRow("folder record count 131073")
            << Record<SharedFolderInfo>() << l_folder(131073, 131073) << false;
        QTest::newRow("folder record count -1") << Record<SharedFolderInfo>() << l_folder(-1, 8) << false;

        // The limits apply to the inflated body, since the message itself is compressed and
        // repeated records shrink to very little.
        const Check l_share = [](const QByteArray& i_body)
        {
            MemStream l_message = Stream(PeerWire::Compress(i_body));
            FileInfoMap l_folders;
            AttributeTranslationTable l_table;
            return ParseSharedFileList(l_message, l_folders, l_table);
        };
        // Every repeated folder has the same empty name, so the accepted row also requires that a
        // duplicate key is not an error.
        const QByteArray l_emptyFolder = MessageBuilder().Str("").U32(0).Body();
        QTest::newRow("share folder count 131072")
            << l_share << MessageBuilder().I32(131072).Bytes(Repeated(l_emptyFolder, 131072)).Body() << true;
        QTest::newRow("share folder count 131073")
            << l_share << MessageBuilder().I32(131073).Bytes(Repeated(l_emptyFolder, 131073)).Body() << false;
        QTest::newRow("share folder count -1")
            << l_share << MessageBuilder().I32(-1).Bytes(l_emptyFolder).Body() << false;
        QTest::newRow("share folder key of 131073")
            << l_share << MessageBuilder().I32(1).Str(l_tooLong).U32(0).Body() << false;
        // The folder count is valid here; the negative count sits one level down, inside folder
        // "a".
        QTest::newRow("share file count -1")
            << l_share << MessageBuilder().I32(1).Str("a").I32(-1).Body() << false;

        // Search replies are compressed too, so the body is built plain and packed inside the
        // check.
        const Check l_search = [](const QByteArray& i_body)
        {
            MemStream l_message = Stream(PeerWire::Compress(i_body));
            SearchReply l_reply;
            return ParseSearchReply(l_message, l_reply);
        };
        auto l_reply = [](qint32 i_count, int i_records)
        { return MessageBuilder().Str("bob").U32(1).I32(i_count).Bytes(QByteArray(i_records, '\0')).Body(); };
        // The body ends right after the last record, so acceptance also requires that nothing need
        // follow the results.
        QTest::newRow("search result count 131072") << l_search << l_reply(131072, 131072) << true;
        QTest::newRow("search result count 131073") << l_search << l_reply(131073, 131073) << false;
        QTest::newRow("search result count -1") << l_search << l_reply(-1, 16) << false;
    }
    void limits()
    {
        // The names and types fetched must match the columns declared in limits_data(), or the
        // fetch fails at run time.
        QFETCH(Check, check);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, accepted);
        QCOMPARE(check(bytes), accepted);
    }
};

QUORVANE_TEST_MAIN(WireLimitsTest)
#include "tst_wire_limits.moc"
