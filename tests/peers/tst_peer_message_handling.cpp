// Every received message code on a messaging connection from a scripted peer, in one table: what each
// announces with exactly which fields, which codes are only logged, and which missing fields close the
// connection; compressed bodies that are corrupt, cut or too large; search answers stored under their
// search; and the bytes of the eight messages this client sends.
#include "FileTreeFixture.h"
#include "PeerHandlingFixture.h"
#include "PeerWire.h"
#include "TestMain.h"
#include "WireHex.h"

#include "store/Clock.h"
#include "store/Settings.h"

#include <functional>

namespace
{

// The name the main scripted peer connects under. Search answers must carry the same name in their
// body or the connection is closed, and the expected announcements and log lines spell "bob" out,
// so a change here has to be made in those strings too.
const QString c_user = QStringLiteral("bob");

// Puts name and size first because most rows need nothing else. Attributes are pairs of code and
// value, sent in the order given, and the extension is empty unless a row sets it.
QByteArray Record(const QByteArray& i_name, qint64 i_size, QList<QPair<qint32, qint32>> i_attributes = {},
                  const QByteArray& i_extension = QByteArray())
{
    return PeerWire::FileRecord({i_name, i_size, i_extension, i_attributes});
}

// A search answer body as another client packs it.
QByteArray SearchBody(const QString& i_user, quint32 i_ticket, const QList<QByteArray>& i_records,
                      const QByteArray& i_trailer)
{
    // The record count comes from the list, so it agrees with the records even when one of them
    // has been cut short. A body with a false count has to be built by hand. An empty trailer
    // gives an answer that ends right after its records.
    MessageBuilder l_body;
    l_body.Str(i_user).U32(i_ticket).U32(static_cast<quint32>(i_records.size()));
    for (const QByteArray& l_record : i_records)
        l_body.Bytes(l_record);
    return l_body.Body() + i_trailer;
}

// Flattens every stored result into one text row: ticket, user, free slot, speed, queue, path,
// size, bitrate/mode, length. A value that was not sent leaves its place empty, so a plain 5-byte
// file ends in "|5|/|". Folder and name are joined with a backslash even when the folder itself
// was sent with forward slashes.
QStringList StoredResults()
{
    QStringList l_rows;
    for (const ItemPtr& l_results : d.GetType("search_results")->GetItems())
        for (const ItemPtr& l_result : l_results.GetItems("search_result"))
            l_rows << QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9")
                          .arg(l_results["search_request"].AsString(), l_results["user"].AsString(),
                               l_results["search_results_user_available"].AsString(),
                               l_results["search_results_user_speed"].AsString(),
                               l_results["search_results_uploads_in_queue"].AsString(),
                               l_result["search_result_file_folder"].AsString() + QLatin1Char('\\') +
                                   l_result["search_result_file_name"].AsString(),
                               l_result["file_size"].AsString(),
                               l_result["bitrate"].AsString() + QLatin1Char('/') +
                                   l_result["bitrate_mode"].AsString(),
                               l_result["length_seconds"].AsString());
    // Sorting makes the comparison independent of storage order, so expected lists must be written
    // in sorted order as well.
    l_rows.sort();
    return l_rows;
}

using Sender = std::function<void(PeerMessenger&)>;

} // namespace

// Lets a test column hold a callable. The macro specialises a Qt template and therefore has to
// stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Sender)

class TestPeerMessageHandling : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this once before the first test, so the declarations are in place before any
    // fixture is built.
    void initTestCase() { PeerHandlingFixture::DeclareOnce(); }

    // Each row is one frame payload sent to a fresh fixture. The kept column decides whether the
    // test waits for the message to be handled or for the connection to close.
    void everyCode_data()
    {
        QTest::addColumn<QByteArray>("message"); // the frame's payload: code and fields
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QStringList>("announced");
        QTest::addColumn<QString>("logged"); // the line after "Received ..." that must be there, if any

        // Builds rows whose body travels unpacked. Rows for the compressed codes 5 and 9, and the
        // one too short to hold a code, call newRow themselves.
        auto l_row = [](const char* ip_name, quint32 i_code, const MessageBuilder& i_fields, bool i_kept,
                        const QStringList& i_announced, const QString& i_logged = QString())
        {
            QTest::newRow(ip_name) << PeerWire::Message(i_code, i_fields.Body()) << i_kept << i_announced
                                   << i_logged;
        };
        // The bytes ff 80 are not valid UTF-8, so turning the path into text and back would damage
        // it. Announcements that carry raw paths are therefore expected in hex: 61 5c ff 80 2e 6d
        // 70 33.
        const QByteArray l_raw("a\\\xff\x80.mp3");

        l_row("1 PM_SAY is only logged", 1, MessageBuilder().Str("hello"), true, {},
              "Peer Messenger: Received PM_SAY message from user bob");
        l_row("37 is only logged", 37, MessageBuilder().U32(1), true, {},
              "Peer Messenger: Received PM_SHARED_FILES_IN_FOLDER message from user bob");
        l_row("code outside the table", 2, MessageBuilder().U32(1), true, {},
              "Peer Messenger: Received 2 (unknown) message from user bob");
        // Without four bytes there is no code to look up, so the connection closes, and everyCode
        // skips its check for the "Received" line.
        QTest::newRow("three bytes, no whole code")
            << Hex("04 00 00") << false << QStringList()
            << "Peer Messenger: Could not read message code on connection to user bob, disposing of socket";

        l_row("36", 36, MessageBuilder().U32(7).Str("Music\\Jazz"), true,
              {"SharedFilesInFolderRequested(bob,7,Music\\Jazz)"});
        // A message cut before a required field closes the connection and announces nothing; the
        // other "without" rows hold the same rule for their codes.
        l_row("36 without the folder", 36, MessageBuilder().U32(7), false, {});
        l_row("40 upload offer", 40, MessageBuilder().U32(1).U32(5).Str(l_raw).I64(42), true,
              {"FileTransferRequested(bob,1,5,615cff802e6d7033,42)"});
        // The size follows the path only when the direction is 1. For direction 0 it is announced
        // as 0 and its absence is no error, while the next row shows the same gap closing the
        // connection for direction 1.
        l_row("40 direction 0 reads no size", 40, MessageBuilder().U32(0).U32(5).Str("a"), true,
              {"FileTransferRequested(bob,0,5,61,0)"});
        l_row("40 direction 1 without size", 40, MessageBuilder().U32(1).U32(5).Str("a"), false, {});
        // Any accepted byte tried here other than 0 reads as accepted, so 2 is announced as 1. The
        // two zeros after it say that no size came and give the size as 0; the reason is empty.
        l_row("41 accepted byte 2, no size", 41, MessageBuilder().U32(9).U8(2), true,
              {"FileTransferResponse(bob,9,1,0,0,)"});
        // The size needs more than 32 bits, so a narrowed read would change the announced number.
        l_row("41 accepted with size", 41, MessageBuilder().U32(9).U8(1).I64(123456789012), true,
              {"FileTransferResponse(bob,9,1,1,123456789012,)"});
        // After a refusal the next field is the reason text, not a size, and it is required: the
        // row below without it closes the connection.
        l_row("41 refused", 41, MessageBuilder().U32(9).U8(0).Str("Queued"), true,
              {"FileTransferResponse(bob,9,0,0,0,Queued)"});
        l_row("41 refused without reason", 41, MessageBuilder().U32(9).U8(0), false, {});
        l_row("41 without accepted byte", 41, MessageBuilder().U32(9), false, {});
        l_row("43", 43, MessageBuilder().Str("Music\\a.mp3"), true,
              {"QueueUploadRequested(bob,Music\\a.mp3)"});
        l_row("43 empty", 43, MessageBuilder(), false, {});
        l_row("44", 44, MessageBuilder().Str(l_raw).U32(3), true,
              {"DownloadPlaceInLine(bob,615cff802e6d7033,3)"});
        l_row("44 without place", 44, MessageBuilder().Str(l_raw), false, {});
        l_row("46 path kept raw", 46, MessageBuilder().Str(l_raw), true,
              {"UploadFailed(bob,615cff802e6d7033)"});
        // The count promises 10 bytes and 3 follow, so the string cannot be read and no shortened
        // path is announced.
        l_row("46 string longer than the message", 46, MessageBuilder().U32(10).Bytes("abc"), false, {});
        l_row("50", 50, MessageBuilder().Str("a").Str("File not shared."), true,
              {"UploadDenied(bob,61,File not shared.)"});
        l_row("50 without reason", 50, MessageBuilder().Str("a"), false, {});
        l_row("51", 51, MessageBuilder().Str("Music\\b.mp3"), true,
              {"UploadPlaceInLineRequested(bob,Music\\b.mp3)"});
        // All 131073 bytes are present. The refusal comes from the string limit, one byte above
        // 131072, and not from a short body.
        l_row("51 string over the stream limit", 51,
              MessageBuilder().U32(131073).Bytes(QByteArray(131073, 'x')), false, {});
        // The code has no name in the table, so the log calls it unknown, yet it is handled. The
        // size is signed and passed on unchecked, here as -1.
        l_row("60 is announced though it has no name", 60, MessageBuilder().Str(l_raw).I64(-1), true,
              {"QueueDownloadRequested(bob,615cff802e6d7033,-1)"},
              "Peer Messenger: Received 60 (unknown) message from user bob");
        l_row("60 without size", 60, MessageBuilder().Str(l_raw), false, {});

        // One folder with its files sent as b.mp3, a.txt; the announcement lists them sorted. The
        // body stops after the last record, and a missing table is read as an empty one.
        const MessageBuilder l_folders =
            MessageBuilder().U32(1).Str("Music").U32(2).Bytes(Record("b.mp3", 9)).Bytes(Record("a.txt", 3));
        QTest::newRow("5 share list without its table")
            << PeerWire::CompressedMessage(5, l_folders.Body()) << true
            << QStringList{"UserShare(bob,Music{a.txt:3 b.mp3:9},table 0)"} << QString();
        // Adds to a copy, because l_folders is const and the other rows use it without the table.
        // The count of 1 is followed by one entry, a number and a string.
        QTest::newRow("5 share list with a table entry")
            << PeerWire::CompressedMessage(5, MessageBuilder(l_folders).U32(1).I32(3).Str("x").Body()) << true
            << QStringList{"UserShare(bob,Music{a.txt:3 b.mp3:9},table 1)"} << QString();
        // Message, unlike CompressedMessage, puts the body in as it is, so unpacking fails and the
        // connection closes.
        QTest::newRow("5 body not zlib")
            << PeerWire::Message(5, "not packed at all") << false << QStringList()
            << "Peer Messenger: Dropped PM_SHARED_FILE_LIST message: its compressed "
               "body is not a whole zlib stream";
        // The body is cut before it is packed. The zlib stream is whole, and the failure comes
        // later, when the last file record is read.
        QTest::newRow("5 folders cut") << PeerWire::CompressedMessage(5, l_folders.Body().chopped(3)) << false
                                       << QStringList() << QString();
        // Too large is treated more mildly than corrupt: the message is dropped and logged, but
        // the connection stays open.
        QTest::newRow("5 over the unpacked cap: dropped, connection kept")
            << PeerWire::Message(5, PeerWire::ZlibBomb(400000)) << true << QStringList()
            << "Peer Messenger: Dropped PM_SHARED_FILE_LIST message: its compressed body is over the size "
               "limit "
               "once unpacked";
        // No search with ticket 4242 exists, so the answer is dropped without an announcement and
        // the peer stays connected.
        QTest::newRow("9 for no search of ours")
            << PeerWire::CompressedMessage(9, SearchBody(c_user, 4242, {Record("a\\night.mp3", 1)}, {}))
            << true << QStringList() << QString();
        // The name inside the body has to match the connection's user. The check applies even
        // though no search waits for this ticket.
        QTest::newRow("9 from another name")
            << PeerWire::CompressedMessage(9, SearchBody("eve", 4242, {}, {})) << false << QStringList()
            << QString();
    }
    void everyCode()
    {
        QFETCH(QByteArray, message);
        QFETCH(bool, kept);
        QFETCH(QStringList, announced);
        QFETCH(QString, logged);
        // A new fixture for each row keeps the announcements, the log and the connection state of
        // one message out of the next.
        PeerHandlingFixture l_fixture;
        auto lp_peer = l_fixture.Connect(c_user);
        QVERIFY(lp_peer);
        // Must come before the frame is sent: a share list nobody waits for is ignored, and the
        // rows for code 5 would then announce nothing.
        AwaitShareList(l_fixture.Messenger(), c_user);
        QVERIFY(lp_peer->SendFrame(message));
        // Messages are handled asynchronously, so the test first waits for one of the two
        // outcomes. Reading the announcements earlier could miss a late one and let a row pass
        // wrongly.
        if (kept)
            QVERIFY(l_fixture.Settle(*lp_peer, c_user));
        else
            QVERIFY(lp_peer->WaitForClosed());
        // Compares the whole list, so an extra announcement fails the row just as a missing one
        // does.
        QCOMPARE(l_fixture.announced, announced);
        if (!logged.isEmpty())
            QVERIFY2(l_fixture.log.Count(logged) == 1, qPrintable(l_fixture.log.lines.join('\n')));
        // The code is the payload's first four bytes. The line must appear in refused rows too, so
        // a message is logged as received whether or not its fields can be read.
        if (message.size() >= 4)
        {
            const QString l_name =
                PeerMessenger::MessageCodeToString(static_cast<int>(FrameReader(message).ReadU32()));
            QCOMPARE(l_fixture.log.Count("Peer Messenger: Received " + l_name + " message from user bob"), 1);
        }
        // No row opens a search, so neither of the answers with code 9 may leave anything in the
        // store.
        QVERIFY(d.GetType("search_results")->GetItems().empty());
    }

    // A share list is read only for a component that waits for it, and built only for one that shows it:
    // the check for an empty share gets the counts alone.
    void shareListsGoToTheirWaiters_data()
    {
        QTest::addColumn<bool>("whole");
        QTest::addColumn<bool>("count");
        QTest::addColumn<QStringList>("announced");
        // Folders are announced sorted, M2 before Music, although the body below sends Music
        // first.
        const QString l_shown = QStringLiteral("UserShare(bob,M2{c:1},Music{a.txt:3 b.mp3:9},table 0)");
        QTest::newRow("nobody waits") << false << false << QStringList();
        QTest::newRow("a tab waits") << true << false << QStringList{l_shown};
        // With the count alone awaited the last number is 0. When the whole list is read as well
        // it is 3, matching the 2 + 1 files sent, and the count is announced before the list.
        QTest::newRow("only the count is awaited") << false << true << QStringList{"UserShareCounted(bob,2,0)"};
        QTest::newRow("both wait") << true << true << QStringList{"UserShareCounted(bob,2,3)", l_shown};
    }
    void shareListsGoToTheirWaiters()
    {
        QFETCH(bool, whole);
        QFETCH(bool, count);
        QFETCH(QStringList, announced);
        PeerHandlingFixture l_fixture;
        auto lp_peer = l_fixture.Connect(c_user);
        QVERIFY(lp_peer);
        // The flags are captured by value, and the user check limits the wait to bob. Both
        // callbacks must be set before the frame is sent, since they are asked when the list
        // arrives.
        l_fixture.Messenger().SetWholeShareListAwaited([whole](const QString& i_user)
                                                       { return whole && i_user == c_user; });
        l_fixture.Messenger().SetShareListFolderCountAwaited([count](const QString& i_user)
                                                             { return count && i_user == c_user; });
        // This body ends with an explicit table count of 0; the everyCode row that leaves the
        // table out is announced with the same "table 0".
        const QByteArray l_body = MessageBuilder()
                                      .U32(2)
                                      .Str("Music")
                                      .U32(2)
                                      .Bytes(Record("a.txt", 3))
                                      .Bytes(Record("b.mp3", 9))
                                      .Str("M2")
                                      .U32(1)
                                      .Bytes(Record("c", 1))
                                      .U32(0)
                                      .Body();
        QVERIFY(lp_peer->SendFrame(PeerWire::CompressedMessage(5, l_body)));
        QVERIFY(l_fixture.Settle(*lp_peer, c_user));
        QCOMPARE(l_fixture.announced, announced);
        // The conditional applies to the whole "or": the line is expected once when nobody waits
        // and not at all when either flag is set.
        QCOMPARE(l_fixture.log.Count("Peer Messenger: Ignored share list from user bob: none was asked for"),
                 whole || count ? 0 : 1);
    }

    // Every message counts as activity, ignored ones too.
    void ignoredMessagesKeepTheConnectionAlive()
    {
        PeerHandlingFixture l_fixture;
        auto lp_peer = l_fixture.Connect(c_user);
        QVERIFY(lp_peer);
        // Created after connecting, so the stamp left by the connection itself is an earlier real
        // time. A match with 2030 can then come only from activity after this point.
        TestClock l_clock(QDateTime(QDate(2030, 1, 1), QTime(12, 0)));
        const ItemPtr l_time = d.GetType("user")->GetItem(Value(c_user))["peer_socket"]["last_activity_time"];
        QVERIFY(l_time.IsNotNull());
        // Code 1 is logged and otherwise ignored, which makes it a fair test that activity does
        // not depend on a message being handled.
        QVERIFY(lp_peer->SendMessage(1, MessageBuilder().Str("hi")));
        QVERIFY(l_fixture.Settle(*lp_peer, c_user));
        QCOMPARE(*l_time.AsPtr<QDateTime>(), l_clock.Current());
    }

    // A search of ours (ticket 77, "night") and the answers to it.
    void searchAnswersStoredUnderTheirSearch()
    {
        PeerHandlingFixture l_fixture;
        // Stands in for a search started by the user: a request under ticket 77 linked to its
        // text. The text asks for "night" and excludes "live", and the filter below ignores case.
        const ItemPtr l_request = d.GetType("search_request")->NewItem(Value(77u));
        l_request += d.GetType("search_request_text")->GetItem(Value("night -live"));
        auto lp_bob = l_fixture.Connect(c_user);
        auto lp_amy = l_fixture.Connect("amy");
        QVERIFY(lp_bob && lp_amy);

        // Kept: two files, one of them twice in the answer (each copy as sent), with attributes; filtered:
        // one live file, one without the word.
        const QList<QByteArray> l_records = {
            Record("Music\\Night.mp3", 5, {{0, 320}, {2, 1}, {1, 185}, {7, 9}}, "mp3"),
            Record("Music\\Live Night.mp3", 6), Record("Music\\day.mp3", 7),
            Record("Music/sub/night owl.txt", 8), Record("Music\\Night.mp3", 5)};
        // The trailer's first three fields become "yes|900|4" in each stored row; the last number
        // does not appear there.
        QVERIFY(lp_bob->SendFrame(PeerWire::CompressedMessage(
            9, SearchBody(c_user, 77, l_records, MessageBuilder().U8(1).U32(900).U32(4).U32(0).Body()))));
        QVERIFY(l_fixture.Settle(*lp_bob, c_user));
        // The number counts the files that passed the filter, 3 of the 5 sent.
        QCOMPARE(l_fixture.announced, QStringList{"SearchResults(3)"});
        // In sorted order "Music/" comes before "Music\", and the copy without attributes before
        // the one with 320, because "/" sorts before both the backslash and the digits.
        QCOMPARE(StoredResults(), QStringList({"77|bob|yes|900|4|Music/sub\\night owl.txt|8|/|",
                                               "77|bob|yes|900|4|Music\\Night.mp3|5|/|",
                                               "77|bob|yes|900|4|Music\\Night.mp3|5|320/vbr|185"}));
        QCOMPARE(
            l_fixture.log.Count("Search: Filtered out search result Music\\Live Night.mp3 from user bob"), 1);
        QCOMPARE(l_fixture.log.Count("Search: Filtered out search result Music\\day.mp3 from user bob"), 1);

        // The same file again from bob is stored and announced as sent: whether a tab lists it again is the
        // tab's business. Amy's copy is hers. An answer ending after its records reads as no slot, speed 0,
        // queue 0.
        QVERIFY(lp_bob->SendFrame(
            PeerWire::CompressedMessage(9, SearchBody(c_user, 77, {Record("Music\\Night.mp3", 5)}, {}))));
        QVERIFY(l_fixture.Settle(*lp_bob, c_user));
        QVERIFY(lp_amy->SendFrame(
            PeerWire::CompressedMessage(9, SearchBody("amy", 77, {Record("Music\\Night.mp3", 5)}, {}))));
        QVERIFY(l_fixture.Settle(*lp_amy, "amy"));
        QCOMPARE(l_fixture.announced,
                 QStringList({"SearchResults(3)", "SearchResults(1)", "SearchResults(1)"}));
        QVERIFY(StoredResults().contains("77|amy|no|0|0|Music\\Night.mp3|5|/|"));
        // Three rows from bob's first answer, one from his second and one from amy's.
        QCOMPARE(StoredResults().size(), 5);

        // Every file filtered out: nothing stays behind.
        const size_t l_before = d.GetType("search_results")->ItemCount();
        QVERIFY(lp_amy->SendFrame(
            PeerWire::CompressedMessage(9, SearchBody("amy", 77, {Record("Music\\live night.mp3", 1)}, {}))));
        QVERIFY(l_fixture.Settle(*lp_amy, "amy"));
        QCOMPARE(d.GetType("search_results")->ItemCount(), l_before);

        // Records that cannot be read close the connection; so does a count past the body.
        QVERIFY(lp_amy->SendFrame(PeerWire::CompressedMessage(
            9, SearchBody("amy", 77, {Record("Music\\x night.mp3", 1).chopped(2)}, {}))));
        QVERIFY(lp_amy->WaitForClosed());
        // Built by hand because SearchBody cannot give a false count: 131072 files are promised
        // and none follows.
        QVERIFY(lp_bob->SendFrame(
            PeerWire::CompressedMessage(9, MessageBuilder().Str(c_user).U32(77).U32(131072).Body())));
        QVERIFY(lp_bob->WaitForClosed());
        // Still three: neither the fully filtered answer nor the two unreadable ones were
        // announced.
        QCOMPARE(l_fixture.announced.size(), 3);
    }

    // Whether a search waits for an answer is read before the rest of its body is unpacked: an answer for no
    // open search is dropped with the connection kept, whatever follows its ticket; the name is still
    // checked, and a body that cannot give name and ticket still closes the connection.
    void answersForNoOpenSearch_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<bool>("kept");
        QList<QByteArray> l_records;
        // Thousands of differing names make the packed body long, so its midpoint, where the next
        // rows cut or garble it, lies far behind the name and ticket.
        for (int l_index = 0; l_index < 3000; ++l_index)
            l_records << Record(QStringLiteral("Music\\night %1.mp3").arg(l_index).toUtf8(), l_index);
        // No test step opens a search with ticket 4243, so nothing waits for this answer.
        const QByteArray l_whole = PeerWire::CompressedMessage(9, SearchBody(c_user, 4243, l_records, {}));
        QTest::newRow("sound body") << l_whole << true;
        // Cut far past the ticket: the packed stream never ends.
        QTest::newRow("body cut after the ticket") << l_whole.left(l_whole.size() / 2) << true;
        // Overwrites the second half and keeps the length, so the damage is in the packed data and
        // not in a missing end.
        QByteArray l_garbled = l_whole;
        for (qsizetype l_at = l_garbled.size() / 2; l_at < l_garbled.size(); ++l_at)
            l_garbled[l_at] = char(0xA5);
        QTest::newRow("body garbled after the ticket") << l_garbled << true;
        QTest::newRow("another user's name")
            << PeerWire::CompressedMessage(9, SearchBody("eve", 4243, l_records, {})) << false;
        // The packed stream itself is sound, but its content ends after two of the name's three
        // bytes, before any ticket.
        QTest::newRow("cut inside the name")
            << PeerWire::CompressedMessage(9, MessageBuilder().U32(3).Body() + "bo") << false;
        // The first four bytes are code 9 in little-endian order; what follows is not a zlib
        // stream, so not even the name can be read.
        QTest::newRow("not packed") << QByteArray::fromHex("09000000") + QByteArray("plain bytes") << false;
    }
    void answersForNoOpenSearch()
    {
        QFETCH(QByteArray, frame);
        QFETCH(bool, kept);
        PeerHandlingFixture l_fixture;
        auto lp_bob = l_fixture.Connect(c_user);
        QVERIFY(lp_bob);
        // Taken before the frame is sent, so the later comparison shows whether this answer added
        // an item.
        const size_t l_before = d.GetType("search_results")->ItemCount();
        QVERIFY(lp_bob->SendFrame(frame));
        if (kept)
            QVERIFY(l_fixture.Settle(*lp_bob, c_user));
        else
            QVERIFY(lp_bob->WaitForClosed());
        QCOMPARE(d.GetType("search_results")->ItemCount(), l_before);
        QVERIFY(l_fixture.announced.isEmpty());
    }

    // Repeats of one file inside one answer are all kept, each as sent, and so are files this user sent in
    // an earlier answer, to the same search or another: which of them a tab lists again is the tab's
    // business (the search page's result tree).
    void repeatsInsideOneAnswer_data()
    {
        QTest::addColumn<quint32>("earlierTicket"); // the search the earlier answer went to
        QTest::addColumn<QList<QByteArray>>("earlier"); // an earlier answer of the same user, if any
        QTest::addColumn<QList<QByteArray>>("records");
        QTest::addColumn<QStringList>("stored"); // the new answer's results
        const QByteArray l_night = Record("Music\\Night.mp3", 5);
        // With no earlier answer the ticket column has no effect; 78 just fills it.
        QTest::newRow("one file three times")
            << 78u << QList<QByteArray>() << QList<QByteArray>{l_night, l_night, l_night}
            << QStringList{"Music\\Night.mp3|5|/", "Music\\Night.mp3|5|/", "Music\\Night.mp3|5|/"};
        // The three differ in attributes or size under one path. The expected rows are in sorted
        // order, not in the order sent.
        QTest::newRow("same path, other size or attributes")
            << 78u << QList<QByteArray>()
            << QList<QByteArray>{Record("Music\\Night.mp3", 5, {{0, 320}}), l_night,
                                 Record("Music\\Night.mp3", 7)}
            << QStringList{"Music\\Night.mp3|5|/", "Music\\Night.mp3|5|320/", "Music\\Night.mp3|7|/"};
        // The file in between keeps the repeats from being neighbours. In the expected rows
        // "Night" comes before "night b", since capitals sort first.
        QTest::newRow("repeats around another file")
            << 78u << QList<QByteArray>()
            << QList<QByteArray>{l_night, Record("Music\\night b.mp3", 1), l_night}
            << QStringList{"Music\\Night.mp3|5|/", "Music\\Night.mp3|5|/", "Music\\night b.mp3|1|/"};
        QTest::newRow("delivered before: stored as sent")
            << 78u << QList<QByteArray>{l_night}
            << QList<QByteArray>{l_night, Record("Music\\night b.mp3", 1), l_night}
            << QStringList{"Music\\Night.mp3|5|/", "Music\\Night.mp3|5|/", "Music\\night b.mp3|1|/"};
        QTest::newRow("same name in another folder is another file")
            << 78u << QList<QByteArray>{l_night}
            << QList<QByteArray>{Record("Other\\Night.mp3", 5), Record("Other\\Night.mp3", 5)}
            << QStringList{"Other\\Night.mp3|5|/", "Other\\Night.mp3|5|/"};
        // The earlier answer goes to ticket 79 and the new one to 78, so the same files arrive
        // under two searches of one user.
        QTest::newRow("delivered to another search: listed again")
            << 79u << QList<QByteArray>{l_night, Record("Music\\night b.mp3", 1)}
            << QList<QByteArray>{l_night, Record("Music\\night b.mp3", 1)}
            << QStringList{"Music\\Night.mp3|5|/", "Music\\night b.mp3|1|/"};
    }
    void repeatsInsideOneAnswer()
    {
        QFETCH(quint32, earlierTicket);
        QFETCH(QList<QByteArray>, earlier);
        QFETCH(QList<QByteArray>, records);
        QFETCH(QStringList, stored);
        PeerHandlingFixture l_fixture;
        // Two searches the one file matches, as when the user searched again with other words.
        for (const quint32 l_ticket : {78u, 79u})
            d.GetType("search_request")->NewItem(Value(l_ticket)) +=
                d.GetType("search_request_text")->GetItem(Value("night"));
        auto lp_bob = l_fixture.Connect(c_user);
        QVERIFY(lp_bob);
        if (!earlier.isEmpty())
        {
            QVERIFY(lp_bob->SendFrame(
                PeerWire::CompressedMessage(9, SearchBody(c_user, earlierTicket, earlier, {}))));
            QVERIFY(l_fixture.Settle(*lp_bob, c_user));
        }
        // An earlier answer has already added one announcement, so the check below looks for
        // exactly one more.
        const int l_before = l_fixture.announced.size();
        ItemPtr l_answer;
        // Connected after the earlier answer has settled, so l_answer ends up holding the new
        // answer.
        QObject::connect(&l_fixture.Messenger(), &PeerMessenger::SearchResults,
                         [&l_answer](ItemPtr i_results) { l_answer = i_results; });
        QVERIFY(lp_bob->SendFrame(PeerWire::CompressedMessage(9, SearchBody(c_user, 78, records, {}))));
        QVERIFY(l_fixture.Settle(*lp_bob, c_user));
        QCOMPARE(l_fixture.announced.size(), l_before + 1);
        QVERIFY(l_answer.IsNotNull());
        // Reads the files from the announced item instead of the whole store, which would also
        // contain those of the earlier answer.
        QStringList l_rows;
        for (const ItemPtr& l_result : l_answer.GetItems("search_result"))
            l_rows << l_result["search_result_file_folder"].AsString() + QLatin1Char('\\') +
                          l_result["search_result_file_name"].AsString() + QLatin1Char('|') +
                          l_result["file_size"].AsString() + QLatin1Char('|') +
                          l_result["bitrate"].AsString() + QLatin1Char('/') +
                          l_result["bitrate_mode"].AsString();
        l_rows.sort();
        QCOMPARE(l_rows, stored);
    }

    // A search that reached us through the tree ("night" from "srch", who listens as a scripted peer), and a
    // share list asked for by "x": both answers leave through the messenger to the asking user.
    void answersReachTheAskingUser()
    {
        PeerHandlingFixture l_fixture;
        FileTreeFixture l_tree;
        QVERIFY(l_tree.AddFile("share/Up-Town - Night.mp3", "12345"));
        QVERIFY(l_tree.AddFile("share/day.txt", "1"));
        // Links the shared folder to the shared_public null item before the search arrives, since
        // the answer is drawn from what is shared at that moment.
        l_fixture.Sharing().AddSharedFolder(l_tree.Path("share")) +=
            d.GetType("shared_public")->GetGlobalNullItem();
        // The name logged in with is the one expected at the head of the search answer.
        QVERIFY(l_fixture.Server().Login("me"));
        ScriptedPeer l_searcher;
        QVERIFY(l_searcher.Listen());
        // This queue length and the upload speed set next reappear in the expected trailer as 2
        // and 500.
        l_fixture.queuedUploads = 2;
        SetSetting("upload_speed", Value("500"));
        l_fixture.Sharing().OnDNetSearchRequest("srch", 91, "night");
        // The searcher is not connected yet, so its address has to come from the server. The test
        // waits for the client's frame 3 before it delivers the reply, which gives the loopback
        // address and the scripted peer's port.
        QVERIFY(l_fixture.Server().Scripted().WaitForFrame(3));
        QVERIFY(
            l_fixture.Server().Deliver(ServerMessages::UserAddress("srch", 0x7F000001, l_searcher.Port())));
        // A new connection opens with an init message, so that is awaited before the answer
        // itself.
        QVERIFY(l_searcher.WaitForInit());
        QVERIFY(l_searcher.WaitForMessages(1));
        // The answer names the file by its full path with backslashes, whatever separator the
        // local system uses.
        const QByteArray l_remote = l_tree.Path("share/Up-Town - Night.mp3").toUtf8().replace('/', '\\');
        // Compares the packed bytes, so the content and the packing must both match. The search
        // word leaves day.txt out, and the size 5 is the length of "12345".
        QCOMPARE(Spaced(l_searcher.Messages().first()),
                 Spaced(PeerWire::CompressedMessage(
                     9, SearchBody("me", 91, {Record(l_remote, 5, {}, "mp3")},
                                   MessageBuilder().U8(1).U32(500).U32(2).U32(0).Body()))));

        auto lp_asker = l_fixture.Connect("x");
        QVERIFY(lp_asker);
        // The request has a code and no fields; the reply goes back over the connection it came in
        // on.
        QVERIFY(lp_asker->SendMessage(4));
        QVERIFY(lp_asker->WaitForMessages(1));
        // Here the folder carries the full path and its records only file names, unlike the search
        // answer. Up-Town comes before day.txt, the text file has an empty extension, and the
        // closing 0 is the table count.
        QCOMPARE(
            Spaced(lp_asker->Messages().first()),
            Spaced(PeerWire::CompressedMessage(5, MessageBuilder()
                                                      .U32(1)
                                                      .Str(l_tree.Path("share").toUtf8().replace('/', '\\'))
                                                      .U32(2)
                                                      .Bytes(Record("Up-Town - Night.mp3", 5, {}, "mp3"))
                                                      .Bytes(Record("day.txt", 1))
                                                      .U32(0)
                                                      .Body())));
    }

    void sendersBytes_data()
    {
        QTest::addColumn<Sender>("send");
        QTest::addColumn<QByteArray>("payload");
        QTest::newRow("GetUserSharedFiles")
            << Sender([](PeerMessenger& m) { m.GetUserSharedFiles(c_user); }) << Hex("04 00 00 00");
        // The path is passed as std::string, so the byte ff goes out unchanged instead of through
        // a text conversion.
        QTest::newRow("QueueDownload, raw bytes")
            << Sender([](PeerMessenger& m) { m.QueueDownload(c_user, std::string("a\\\xff.mp3")); })
            << PeerWire::Message(43, MessageBuilder().Str(QByteArray("a\\\xff.mp3")).Body());
        // The false flag keeps the 77 out of the message, which ends after the accepted byte. 0x29
        // is code 41.
        QTest::newRow("AcceptTransferRequest without size")
            << Sender([](PeerMessenger& m) { m.AcceptTransferRequest(c_user, 9, false, 77); })
            << Hex("29 00 00 00 09 00 00 00 01");
        // A size with five different bytes shows both the little-endian order and the full width
        // of eight bytes.
        QTest::newRow("AcceptTransferRequest with size")
            << Sender([](PeerMessenger& m) { m.AcceptTransferRequest(c_user, 9, true, 0x0102030405); })
            << Hex("29 00 00 00 09 00 00 00 01 05 04 03 02 01 00 00 00");
        QTest::newRow("DenyTransferRequest")
            << Sender([](PeerMessenger& m) { m.DenyTransferRequest(c_user, 9, QStringLiteral("Queued")); })
            << PeerWire::Message(41, MessageBuilder().U32(9).U8(0).Str("Queued").Body());
        // The explicit length of 4 keeps the NUL and the "x" in the QString; the bytes sent stop
        // at the NUL, leaving c3 a9 with a count of 2.
        QTest::newRow("DenyUpload, text cut at NUL")
            << Sender([](PeerMessenger& m)
                      { m.DenyUpload(c_user, QString::fromUtf8("\xc3\xa9\0x", 4), QStringLiteral("No")); })
            << PeerWire::Message(50, MessageBuilder().Str("\xc3\xa9").Str("No").Body());
        QTest::newRow("SendUploadPlaceInLine")
            << Sender([](PeerMessenger& m) { m.SendUploadPlaceInLine(c_user, QStringLiteral("a\\b"), 12); })
            << PeerWire::Message(44, MessageBuilder().Str("a\\b").U32(12).Body());
        // A negative size shows that the field is written as a signed 64-bit number.
        QTest::newRow("QueueUpload") << Sender([](PeerMessenger& m)
                                               { m.QueueUpload(c_user, QStringLiteral("a\\b"), -2); })
                                     << PeerWire::Message(60, MessageBuilder().Str("a\\b").I64(-2).Body());
    }
    void sendersBytes()
    {
        QFETCH(Sender, send);
        QFETCH(QByteArray, payload);
        PeerHandlingFixture l_fixture;
        auto lp_peer = l_fixture.Connect(c_user);
        QVERIFY(lp_peer);
        // The peer is already connected, so the message goes out on that connection and is the
        // first one the peer receives.
        send(l_fixture.Messenger());
        QVERIFY(lp_peer->WaitForMessages(1));
        QCOMPARE(Spaced(lp_peer->Messages().first()), Spaced(payload));
    }

    void requestNumbersCountOn()
    {
        PeerHandlingFixture l_fixture;
        auto lp_peer = l_fixture.Connect(c_user);
        QVERIFY(lp_peer);
        // The setting holds the next number to use: 5 and 6 are handed out and 7 is stored. The
        // numbers returned are the ones sent, so the peer's reply can be matched to its request.
        SetSetting("transfer_req_counter", Value("5"));
        QCOMPARE(l_fixture.Messenger().RequestUpload(c_user, QStringLiteral("a\\b.mp3"), 10), 5u);
        QCOMPARE(l_fixture.Messenger().RequestUpload(c_user, QStringLiteral("c"), 11), 6u);
        QCOMPARE(GetSetting("transfer_req_counter"), QStringLiteral("7"));
        QVERIFY(lp_peer->WaitForMessages(2));
        // Checks both messages in order. The 1 is the upload direction, which is why a size
        // follows each path.
        QCOMPARE(lp_peer->Messages(),
                 QList<QByteArray>(
                     {PeerWire::Message(40, MessageBuilder().U32(1).U32(5).Str("a\\b.mp3").I64(10).Body()),
                      PeerWire::Message(40, MessageBuilder().U32(1).U32(6).Str("c").I64(11).Body())}));
    }
};

QUORVANE_TEST_MAIN(TestPeerMessageHandling)
#include "tst_peer_message_handling.moc"
