// Peer messages: one table over every message with a body, each built by the client and by the scripted
// peer's encoder, decoded, round-tripped and cut short at every length; the code names; and the failures
// of compressed bodies.
#include "FrameReader.h"
#include "PeerWire.h"
#include "TestMain.h"
#include "WireHex.h"
#include "peers/PeerMessages.h"
#include "sharing/CompressedBody.h"
#include "store/GeneralFunctions.h"

#include <QtTest>

#include <functional>

namespace
{

// Parses a message positioned after its code. On success the fields are described; in every case
// `o_untouched` says whether the output kept the value it had before.
using Parse = std::function<bool(MemStream&, QString&, bool&)>;

// Turns a parser and a describer into one Parse, so messages with different output types share a
// single table column. The wrapper compares the output's description with that of i_before, so a
// change counts only if the describer prints the field. A field added to a message struct
// therefore has to be added to its describer too, or the cut-short checks cannot see it being
// overwritten.
template <class T, class ParseFn, class DescribeFn>
Parse MakeParse(ParseFn i_parse, DescribeFn i_describe, T i_before)
{
    // Captured by value, because the returned function outlives this call: it is stored in a table
    // row and run later by table().
    return [=](MemStream& io_body, QString& o_fields, bool& o_untouched)
    {
        // A fresh copy for every call, so what one cut message leaves behind cannot leak into the
        // next.
        T l_value = i_before;
        const bool l_ok = i_parse(io_body, l_value);
        o_fields = i_describe(l_value);
        o_untouched = o_fields == i_describe(i_before);
        return l_ok;
    };
}

// Writes name, size, extension and attributes separated by slashes. The name is in hex, so bytes
// that are not valid UTF-8 and separators inside a name stay distinguishable. "a.mp3" of 5 bytes
// with extension mp3 and attribute 0 at 320 becomes 612e6d7033/5/mp3/0=320, and an empty extension
// leaves a slash at the end.
QString Describe(const FileInfo& i_file)
{
    QString l_text = QString::fromLatin1(QByteArray::fromStdString(i_file.m_name).toHex()) +
                     QLatin1Char('/') + QString::number(i_file.m_size) + QLatin1Char('/') +
                     QString::fromStdString(i_file.m_attributes.m_extension);
    for (const auto& l_pair : i_file.m_attributes.m_attributes)
        l_text += QStringLiteral("/%1=%2").arg(l_pair.first).arg(l_pair.second);
    return l_text;
}

// Keeps the container's own order, so the expected strings also check the order of the files. No
// files give {}.
template <class C> QString DescribeAll(const C& i_files)
{
    QStringList l_parts;
    for (const FileInfo& l_file : i_files)
        l_parts << Describe(l_file);
    return QLatin1Char('{') + l_parts.join(QLatin1Char(',')) + QLatin1Char('}');
}

// Joins the two outputs of ParseSharedFileList into one value, since MakeParse handles a parser
// with a single output.
struct Share
{
    FileInfoMap m_folders;
    AttributeTranslationTable m_table;
};

// Folders come first, then the table entries, each closed by a semicolon: an empty folder "Empty"
// and an entry 3 with "x" give "Empty{};3:x;".
QString DescribeShare(const Share& i_share)
{
    QString l_text;
    for (const auto& l_folder : i_share.m_folders)
        l_text += QString::fromStdString(l_folder.first) + DescribeAll(l_folder.second) + QLatin1Char(';');
    for (const auto& l_entry : i_share.m_table)
        l_text += QStringLiteral("%1:%2;").arg(l_entry.first).arg(QString::fromStdString(l_entry.second));
    return l_text;
}

// Copies everything written so far, whatever has been read from the stream. A stream nobody wrote
// to gives an empty array, which table() takes as "the client has no builder for this row".
QByteArray Bytes(const MemStream& i_stream)
{
    return QByteArray(i_stream.GetBuffer(), static_cast<int>(i_stream.GetWriteIndex()));
}

// The counterpart of Bytes: a new stream holding the given bytes, ready to be read from the first
// one.
MemStream Stream(const QByteArray& i_bytes)
{
    MemStream l_stream;
    l_stream.WriteBuffer(i_bytes.constData(), static_cast<unsigned long>(i_bytes.size()));
    return l_stream;
}

// The expected wire bytes of one file, from the scripted peer's encoder. It takes the same
// arguments as File, so a row can state a file once for each side; the two calls must agree or the
// row fails.
QByteArray Record(const char* ip_name, qint64 i_size, const char* ip_extension = "",
                  QList<QPair<qint32, qint32>> i_attributes = {})
{
    return PeerWire::FileRecord({QByteArray(ip_name), i_size, QByteArray(ip_extension), i_attributes});
}

// The client's view of the file that Record encodes with the same arguments.
FileInfo File(const char* ip_name, qint64 i_size, const char* ip_extension = "",
              std::vector<AttributeMap::Attribute> i_attributes = {})
{
    FileInfo l_file;
    l_file.m_name = ip_name;
    l_file.m_size = i_size;
    l_file.m_attributes.m_extension = ip_extension;
    l_file.m_attributes.m_attributes = i_attributes;
    return l_file;
}

// Collects log lines while it lives and puts the earlier sink back at its end. Nested instances
// have to end in reverse order of creation, which local variables do by themselves, or a finished
// object would become the sink again.
class LineCounter : public LogSink
{
public:
    LineCounter() { mp_previous = SetLogSink(this); }
    ~LineCounter() override { SetLogSink(mp_previous); }
    void Log(const QString& i_category, int, const QString& i_message, const ItemPtr&) override
    {
        m_lines << i_category + QLatin1String(": ") + i_message;
    }
    QStringList m_lines;

private:
    LogSink* mp_previous = nullptr;
};

} // namespace

// Lets QTest carry a std::function in a table column and QFETCH take it out again. The macro has
// to stand outside the unnamed namespace, as it specialises a Qt template.
Q_DECLARE_METATYPE(Parse)

class PeerMessagesTest : public QObject
{
    Q_OBJECT

private slots:
    void table_data()
    {
        QTest::addColumn<QByteArray>("client"); // the client's builder; empty for a message it only reads
        QTest::addColumn<QByteArray>("independent"); // code and fields (unpacked body when compressed)
        QTest::addColumn<bool>("compressed");
        QTest::addColumn<Parse>("parse");
        QTest::addColumn<QString>("fields");
        QTest::addColumn<int>(
            "minimum"); // shorter field bytes must fail; longer ones may lack optional fields

        // For a message without fields there is nothing to read and so nothing to refuse. With
        // zero field bytes the cutting loop in table() does not run, and bytes after the code are
        // ignored.
        const Parse l_none = [](MemStream&, QString& o_fields, bool& o_untouched)
        {
            o_fields.clear();
            o_untouched = true;
            return true;
        };
        // The starting values given to MakeParse, here 99 and "before", must differ from what the
        // rows expect. Otherwise a parser that wrote a field and then failed would still look as
        // if it had left its output alone.
        const Parse l_folderRequest = MakeParse(
            ParseGetSharedFilesInFolder,
            [](const FolderContentsRequest& i_m)
            { return QStringLiteral("%1|%2").arg(i_m.m_request).arg(i_m.m_folder); },
            FolderContentsRequest{99, QStringLiteral("before")});
        const Parse l_transferRequest = MakeParse(
            ParseTransferRequest,
            [](const TransferRequest& i_m)
            {
                return QStringLiteral("%1|%2|%3|%4")
                    .arg(i_m.m_direction)
                    .arg(i_m.m_request)
                    .arg(QString::fromStdString(i_m.m_file))
                    .arg(i_m.m_size);
            },
            TransferRequest{9, 9, "before", 9});
        // The starting value has a size and a reason, yet an acceptance without size is expected
        // as "9|1|0|0|". The parser thus has to reset the fields that a message does not carry,
        // not merely skip them.
        const Parse l_transferResponse = MakeParse(
            ParseTransferResponse,
            [](const TransferResponse& i_m)
            {
                return QStringLiteral("%1|%2|%3|%4|%5")
                    .arg(i_m.m_request)
                    .arg(int(i_m.m_accepted))
                    .arg(int(i_m.m_hasSize))
                    .arg(i_m.m_size)
                    .arg(i_m.m_reason);
            },
            TransferResponse{99, true, true, 99, QStringLiteral("before")});
        const Parse l_text = MakeParse(
            ParseTextFile, [](const QString& i_m) { return i_m; }, QStringLiteral("before"));
        // Shown in hex, because turning arbitrary path bytes into a QString would replace the
        // invalid ones and hide a difference.
        const Parse l_path = MakeParse(
            ParsePathFile,
            [](const std::string& i_m)
            { return QString::fromLatin1(QByteArray::fromStdString(i_m).toHex()); },
            std::string("before"));
        const Parse l_place = MakeParse(
            ParseUploadPlaceInLine,
            [](const PlaceInLine& i_m)
            { return QStringLiteral("%1|%2").arg(QString::fromStdString(i_m.m_file)).arg(i_m.m_place); },
            PlaceInLine{"before", 99});
        const Parse l_denied = MakeParse(
            ParseUploadDenied,
            [](const UploadDenied& i_m)
            { return QString::fromStdString(i_m.m_file) + QLatin1Char('|') + i_m.m_reason; },
            UploadDenied{"before", QStringLiteral("before")});
        const Parse l_offer = MakeParse(
            ParseQueueDownload,
            [](const QueueDownloadOffer& i_m)
            { return QStringLiteral("%1|%2").arg(QString::fromStdString(i_m.m_file)).arg(i_m.m_size); },
            QueueDownloadOffer{"before", 99});
        // The lambda fits the parser's two outputs to the single value MakeParse passes. Both
        // halves of the starting share are filled, so clearing either one before a failure shows.
        const Parse l_shareList =
            MakeParse([](MemStream& io_body, Share& o_share)
                      { return ParseSharedFileList(io_body, o_share.m_folders, o_share.m_table); },
                      DescribeShare, Share{{{"before", {}}}, {{1, "before"}}});
        const Parse l_searchReply = MakeParse(
            ParseSearchReply,
            [](const SearchReply& i_m)
            {
                return QStringLiteral("%1|%2|%3|%4|%5|%6")
                    .arg(i_m.m_user)
                    .arg(i_m.m_ticket)
                    .arg(DescribeAll(i_m.m_files))
                    .arg(int(i_m.m_freeSlot))
                    .arg(i_m.m_uploadSpeed)
                    .arg(i_m.m_queueLength);
            },
            SearchReply{QStringLiteral("before"), 99, {}, true, 99, 99});
        // The requested folder's name is printed once for the message and again for each folder it
        // contains, so a reply that names a different folder inside would show.
        const Parse l_folderContents = MakeParse(
            ParseSharedFilesInFolder,
            [](const FolderContents& i_m)
            {
                QString l_text = QStringLiteral("%1|%2").arg(i_m.m_request).arg(i_m.m_folder);
                for (const auto& l_folder : i_m.m_folders)
                    l_text += QLatin1Char('|') + QString::fromStdString(l_folder.first) +
                              DescribeAll(l_folder.second.m_files);
                return l_text;
            },
            FolderContents{99, QStringLiteral("before"), {}});

        // Adds one row. A minimum of -1 means that every field byte is required, so the full size
        // of the fields is stored instead. The size counts unpacked bytes, for compressed messages
        // as well.
        auto l_row = [](const char* ip_name, const MemStream& i_client, quint32 i_code,
                        const MessageBuilder& i_fields, const Parse& i_parse, const QString& i_expected,
                        int i_minimum = -1, bool i_compressed = false)
        {
            const QByteArray l_independent = PeerWire::Message(i_code, i_fields.Body());
            QTest::newRow(ip_name) << Bytes(i_client) << l_independent << i_compressed << i_parse
                                   << i_expected << (i_minimum < 0 ? i_fields.Size() : i_minimum);
        };
        // Passed as the client's bytes where a row checks decoding only; being empty, it skips the
        // encoding half of table().
        const MemStream l_readOnly;

        l_row("4 PM_GET_SHARED_FILE_LIST", BuildGetSharedFileList(), 4, MessageBuilder(), l_none, QString());
        l_row("36 PM_GET_SHARED_FILES_IN_FOLDER",
              BuildGetSharedFilesInFolder(7, QStringLiteral("Music\\Jazz")), 36,
              MessageBuilder().U32(7).Str("Music\\Jazz"), l_folderRequest, QStringLiteral("7|Music\\Jazz"));
        // The size 123456789012 is above 4294967295, so a side that kept 32 bits of it would fail.
        l_row("40 PM_TRANSFER_REQUEST", BuildTransferRequest(5, QStringLiteral("Music\\a.mp3"), 123456789012),
              40, MessageBuilder().U32(1).U32(5).Str("Music\\a.mp3").I64(123456789012), l_transferRequest,
              QStringLiteral("1|5|Music\\a.mp3|123456789012"));
        // For direction 0 the message ends after the file name and the size reads as 0, although
        // the starting value holds 9.
        l_row("40 PM_TRANSFER_REQUEST, direction 0 has no size", l_readOnly, 40,
              MessageBuilder().U32(0).U32(5).Str("a.mp3"), l_transferRequest, QStringLiteral("0|5|a.mp3|0"));
        l_row("41 PM_TRANSFER_RESPONSE, accepted without size", BuildAcceptTransfer(9, false, 0), 41,
              MessageBuilder().U32(9).U8(1), l_transferResponse, QStringLiteral("9|1|0|0|"));
        // The size is optional: 4 bytes of request number and 1 accepted byte are enough. Of the
        // 13 field bytes, cuts to 0 to 4 must be refused and cuts to 5 to 12 accepted, even where
        // they leave part of the size.
        l_row("41 PM_TRANSFER_RESPONSE, accepted with size", BuildAcceptTransfer(9, true, qint64(1) << 40),
              41, MessageBuilder().U32(9).U8(1).I64(qint64(1) << 40), l_transferResponse,
              QStringLiteral("9|1|1|1099511627776|"), 5);
        // An accepted byte of 2 counts as accepted too, so the parser must not compare with 1.
        l_row("41 PM_TRANSFER_RESPONSE, accepted byte 2", l_readOnly, 41, MessageBuilder().U32(9).U8(2),
              l_transferResponse, QStringLiteral("9|1|0|0|"));
        l_row("41 PM_TRANSFER_RESPONSE, refused", BuildDenyTransfer(9, QStringLiteral("Queued")), 41,
              MessageBuilder().U32(9).U8(0).Str("Queued"), l_transferResponse,
              QStringLiteral("9|0|0|0|Queued"));
        // The length 6 is given explicitly, since without it the literal would already end at its
        // NUL and the builder would never see the rest.
        l_row("41 PM_TRANSFER_RESPONSE, reason cut at its NUL",
              BuildDenyTransfer(1, QString::fromUtf8("no\0way", 6)), 41,
              MessageBuilder().U32(1).U8(0).Str("no"), l_transferResponse, QStringLiteral("1|0|0|0|no"));
        // The builder is given the path as UTF-8 bytes, while the decoder returns it as text. Note
        // that BuildQueueDownload makes code 43, PM_QUEUE_UPLOAD, and BuildQueueUpload makes code
        // 60, PM_QUEUE_DOWNLOAD.
        l_row("43 PM_QUEUE_UPLOAD", BuildQueueDownload("Music\\\xc3\xa9t\xc3\xa9.mp3"), 43,
              MessageBuilder().Str("Music\\\xc3\xa9t\xc3\xa9.mp3"), l_text,
              QString::fromUtf8("Music\\\xc3\xa9t\xc3\xa9.mp3"));
        l_row("44 PM_UPLOAD_PLACE_IN_LINE", BuildUploadPlaceInLine(QStringLiteral("a\\b.mp3"), 3), 44,
              MessageBuilder().Str("a\\b.mp3").U32(3), l_place, QStringLiteral("a\\b.mp3|3"));
        // The bytes ff and 80 are not valid UTF-8 and must pass through unchanged in both
        // directions. The expected value is put together as 61 followed by the rest:
        // 615cff802e6d7033.
        l_row("46 PM_UPLOAD_FAILED, path bytes kept raw", BuildUploadFailed(std::string("a\\\xff\x80.mp3")),
              46, MessageBuilder().Str(QByteArray("a\\\xff\x80.mp3")), l_path,
              QStringLiteral("5cff802e6d7033").prepend(QStringLiteral("61")));
        l_row("50 PM_UPLOAD_DENIED",
              BuildUploadDenied(QStringLiteral("a\\b.mp3"), QStringLiteral("File not shared.")), 50,
              MessageBuilder().Str("a\\b.mp3").Str("File not shared."), l_denied,
              QStringLiteral("a\\b.mp3|File not shared."));
        l_row("51 PM_UPLOAD_PLACE_IN_LINE_REQUEST", BuildUploadPlaceInLineRequest("Music\\b.mp3"), 51,
              MessageBuilder().Str("Music\\b.mp3"), l_text, QStringLiteral("Music\\b.mp3"));
        l_row("60 PM_QUEUE_DOWNLOAD", BuildQueueUpload(QStringLiteral("a\\b.mp3"), 42), 60,
              MessageBuilder().Str("a\\b.mp3").I64(42), l_offer, QStringLiteral("a\\b.mp3|42"));

        // Compressed bodies: the independent column holds the code and the unpacked body.
        {
            // The folders are filled in with "Music\Jazz" first, but the expected body starts with
            // "Empty": the message follows the map's key order, not the order of insertion. An
            // empty folder is still sent, with a file count of 0.
            FileInfoMap l_share;
            l_share["Music\\Jazz"] = {File("a.mp3", 5, "mp3", {{0, 320}, {2, 1}}), File("b.txt", 7)};
            l_share["Empty"] = {};
            MemStream l_message;
            QVERIFY(BuildShareListMessage(l_share, {}, l_message));
            const MessageBuilder l_body = MessageBuilder()
                                              .U32(2)
                                              .Str("Empty")
                                              .U32(0)
                                              .Str("Music\\Jazz")
                                              .U32(2)
                                              .Bytes(Record("a.mp3", 5, "mp3", {{0, 320}, {2, 1}}))
                                              .Bytes(Record("b.txt", 7));
            const QString l_fields =
                QStringLiteral("Empty{};Music\\Jazz{612e6d7033/5/mp3/0=320/2=1,622e747874/7/};");
            // The closing 0 is the number of table entries. With the minimum at l_body.Size(), a
            // list that ends before or within that count is still accepted, while any cut in the
            // folders is refused.
            l_row("5 PM_SHARED_FILE_LIST", l_message, 5, MessageBuilder(l_body).U32(0), l_shareList, l_fields,
                  l_body.Size(), true);
            l_row("5 PM_SHARED_FILE_LIST with a table entry", l_readOnly, 5,
                  MessageBuilder(l_body).U32(1).I32(3).Str("x"), l_shareList,
                  l_fields + QStringLiteral("3:x;"), l_body.Size(), true);
        }
        {
            SearchReply l_reply;
            l_reply.m_user = QStringLiteral("bob");
            l_reply.m_ticket = 77;
            // The size of -1 checks that a negative size survives both directions as a signed
            // number.
            l_reply.m_files = {File("Music\\a.mp3", 5, "mp3", {{0, 128}}), File("Music\\b.ogg", -1)};
            l_reply.m_freeSlot = true;
            l_reply.m_uploadSpeed = 1000;
            l_reply.m_queueLength = 3;
            MemStream l_message;
            QVERIFY(BuildSearchReplyMessage(l_reply, l_message));
            const MessageBuilder l_body = MessageBuilder()
                                              .Str("bob")
                                              .U32(77)
                                              .U32(2)
                                              .Bytes(Record("Music\\a.mp3", 5, "mp3", {{0, 128}}))
                                              .Bytes(Record("Music\\b.ogg", -1));
            // After the files come the free slot byte, the speed, the queue length and a closing
            // 0: 1 + 4 + 4 + 4 = 13 bytes, and a reply cut anywhere in them is still accepted.
            l_row("9 PM_FILE_SEARCH_RESULT", l_message, 9,
                  MessageBuilder(l_body).U8(1).U32(1000).U32(3).U32(0), l_searchReply,
                  QStringLiteral(
                      "bob|77|{4d757369635c612e6d7033/5/mp3/0=128,4d757369635c622e6f6767/-1/}|1|1000|3"),
                  l_body.Size(), true);
        }
        {
            SharedFolderInfo l_files;
            // Given in the order b, a and expected as a, b, so the reply lists files by name
            // whatever the order they were supplied in.
            l_files.m_files = {File("b.txt", 7), File("a.mp3", 5)};
            MemStream l_message;
            QVERIFY(BuildFolderContentsMessage(12, QStringLiteral("Music\\Jazz"), l_files, l_message));
            // With -1 as the minimum the closing 0 is required here, unlike the counts that end
            // the share list and the search reply.
            l_row("37 PM_SHARED_FILES_IN_FOLDER", l_message, 37,
                  MessageBuilder()
                      .U32(12)
                      .Str("Music\\Jazz")
                      .U32(1)
                      .Str("Music\\Jazz")
                      .U32(2)
                      .Bytes(Record("a.mp3", 5))
                      .Bytes(Record("b.txt", 7))
                      .U32(0),
                  l_folderContents, QStringLiteral("12|Music\\Jazz|Music\\Jazz{612e6d7033/5/,622e747874/7/}"),
                  -1, true);
        }
    }
    // Runs one row through four steps: the client's bytes against the independent ones, the
    // client's bytes through its own decoder, the independent bytes through the same decoder, and
    // then each shorter length of the fields.
    void table()
    {
        QFETCH(QByteArray, client);
        QFETCH(QByteArray, independent);
        QFETCH(bool, compressed);
        QFETCH(Parse, parse);
        QFETCH(QString, fields);
        QFETCH(int, minimum);
        const QByteArray l_code = independent.left(4);
        const QByteArray l_fields = independent.mid(4);
        // The fields are cut before they are packed, so a shortened body is still a whole zlib
        // stream. The refusal then has to come from the field parser and not from unpacking.
        auto l_message = [&](const QByteArray& i_fields)
        { return Stream(l_code + (compressed ? PeerWire::Compress(i_fields) : i_fields)); };
        // Takes the stream by value, so reading does not use up the caller's copy. The code is
        // read first, because the parsers expect a stream positioned just behind it.
        auto l_decode = [&](MemStream i_message, QString& o_fields, bool& o_untouched)
        {
            quint32 l_read = 0;
            return ReadMessageCode(i_message, l_read) && l_read == FrameReader(l_code).ReadU32() &&
                   parse(i_message, o_fields, o_untouched);
        };
        QString l_decoded;
        bool l_untouched = false;

        // Encode: the client's bytes are the independent encoder's.
        if (!client.isEmpty())
        {
            QCOMPARE(Spaced(client.left(4)), Spaced(l_code));
            // Compressed bodies are compared unpacked: two zlib encoders may pack the same data
            // into different bytes, and both would be right.
            QByteArray l_clientFields = client.mid(4);
            if (compressed)
                QVERIFY(PeerWire::Uncompress(client.mid(4), l_clientFields));
            QCOMPARE(Spaced(l_clientFields), Spaced(l_fields));
            // Round trip through the client's own decoder.
            QVERIFY(l_decode(Stream(client), l_decoded, l_untouched));
            QCOMPARE(l_decoded, fields);
        }
        // Decode what the independent encoder wrote, with bytes after the fields ignored.
        QVERIFY(l_decode(l_message(l_fields), l_decoded, l_untouched));
        QCOMPARE(l_decoded, fields);
        if (!compressed)
        {
            // Four bytes are fewer than the eight of a size, so even an acceptance without size
            // keeps reading as one and does not take them for its optional field.
            QVERIFY(l_decode(l_message(l_fields + Hex("01020304")), l_decoded, l_untouched));
            QCOMPARE(l_decoded, fields);
        }
        // Every field cut short.
        for (int l_length = 0; l_length < l_fields.size(); ++l_length)
        {
            const bool l_ok = l_decode(l_message(l_fields.left(l_length)), l_decoded, l_untouched);
            if (l_length < minimum)
            {
                QVERIFY2(!l_ok, qPrintable(QStringLiteral("accepted when cut to %1 bytes").arg(l_length)));
                // A parser may hand over its result only after the last required field was read;
                // filling the output field by field fails here.
                QVERIFY2(l_untouched,
                         qPrintable(QStringLiteral("output changed when cut to %1 bytes").arg(l_length)));
            }
            else
                QVERIFY2(l_ok, qPrintable(QStringLiteral("refused when cut to %1 bytes").arg(l_length)));
        }
    }

    void codeNames_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("name");
        QTest::newRow("1") << 1 << "PM_SAY";
        QTest::newRow("37") << 37 << "PM_SHARED_FILES_IN_FOLDER";
        QTest::newRow("51") << 51 << "PM_UPLOAD_PLACE_IN_LINE_REQUEST";
        QTest::newRow("52") << 52 << "PM_NOTHING";
        // Code 60 is built and parsed in the table above, yet it has no name and prints as its
        // number.
        QTest::newRow("60 has no name") << 60 << "60 (unknown)";
        QTest::newRow("2") << 2 << "2 (unknown)";
        QTest::newRow("-1") << -1 << "-1 (unknown)";
    }
    void codeNames()
    {
        QFETCH(int, code);
        QFETCH(QString, name);
        QCOMPARE(MessageCodeToString(code), name);
    }
    // Guards the name list against additions and losses that the sampled rows above would miss.
    // Giving a further code in this range a name means raising the count.
    void exactlyTwentyFiveNames()
    {
        int l_named = 0;
        for (int l_code = -5; l_code < 2000; ++l_code)
            if (!MessageCodeToString(l_code).endsWith(QLatin1String(" (unknown)")))
                ++l_named;
        QCOMPARE(l_named, 25);
    }

    void codeNeedsFourBytes()
    {
        MemStream l_short = Stream(Hex("040000"));
        quint32 l_code = 99;
        QVERIFY(!ReadMessageCode(l_short, l_code));
        // A failed read must not consume anything: the three bytes are all still pending.
        QCOMPARE(l_short.GetPendingReadLength(), size_t(3));
    }

    // A body that does not unpack is dropped with one line and reads as unreadable.
    void unreadableCompressedBody_data()
    {
        QTest::addColumn<QByteArray>("packed");
        QTest::addColumn<QString>("reason");
        // Two zero counts, no folders and no table entries, make a valid empty share list. The
        // damaged variants below thus fail for their damage and not for their content.
        const QByteArray l_good = PeerWire::Compress(MessageBuilder().U32(0).U32(0).Body());
        QTest::newRow("no body") << QByteArray() << "not a whole zlib stream";
        QTest::newRow("not zlib") << QByteArray("plain text, not packed") << "not a whole zlib stream";
        QTest::newRow("cut short") << l_good.chopped(5) << "not a whole zlib stream";
        QByteArray l_flipped = l_good;
        // A zlib stream ends with its checksum, so changing the last byte leaves the packed data
        // intact. XOR with a nonzero value is sure to give a different byte.
        l_flipped[l_flipped.size() - 1] = static_cast<char>(l_flipped.at(l_flipped.size() - 1) ^ 0x55);
        QTest::newRow("bad checksum") << l_flipped << "not a whole zlib stream";
        // The reason differs from the rows above, because here the size limit is hit and not a
        // broken stream.
        QTest::newRow("bomb") << PeerWire::ZlibBomb(400000) << "over the size limit once unpacked";
    }
    void unreadableCompressedBody()
    {
        QFETCH(QByteArray, packed);
        QFETCH(QString, reason);
        // Has to exist before the parse, or the line it reports would go to the earlier sink.
        LineCounter l_lines;
        MemStream l_message = Stream(packed);
        // Starts with an entry, so that a parser which clears its output before failing is noticed
        // by the size check below.
        FileInfoMap l_share{{"kept", {}}};
        AttributeTranslationTable l_table;
        QVERIFY(!ParseSharedFileList(l_message, l_share, l_table));
        QCOMPARE(l_share.size(), size_t(1));
        // Compares the whole list, so a second line for the same message would fail as well as a
        // missing one.
        QCOMPARE(
            l_lines.m_lines,
            QStringList{QStringLiteral(
                            "Peer Messenger: Dropped PM_SHARED_FILE_LIST message: its compressed body is ") +
                        reason});
    }
};

// The class with Q_OBJECT is defined in a source file and not in a header, so the code moc
// generates for it has to be included after the class.
QUORVANE_TEST_MAIN(PeerMessagesTest)
#include "tst_peer_messages.moc"
