// Every request the session sends, byte for byte, with the local effects that outlive a dropped send, and
// the messages that follow a login.
#include "ServerFixture.h"
#include "TestMain.h"

#include <QSignalSpy>

#include <functional>
#include <vector>

namespace
{

// Drives a client session against a scripted server, then compares the frames that arrive with
// expected bytes, and the store and signals with what a dropped request should leave behind. The
// golden table pairs a call with its frame; requestBytes_data hands out indices into it, and
// requestBytes runs the call first logged in, then logged out. Other slots cover the gap before a
// login is accepted, token counting, duplicate requests and the order of frames after a login.
// They flush the session before judging which frames are absent, since absence means little while
// requests may still be on their way. The last three tests check plain values and need no session.
struct Golden
{
    // Shown as the data row's name in the test output; the leading number repeats the message code
    // passed to Frame().
    const char* name;
    // Called twice on one session, logged in and then disconnected, so it must set up whatever the
    // request needs by itself and bear being repeated.
    std::function<void(Server&)> request;
    // The whole frame, little endian: a length, the code, then the body. The length counts the
    // code and the body but not itself: in the public EnterRoom row, 0f is 15, made of 4 for the
    // code, 4 for the text's length, 3 for "abc" and 4 for the flag.
    QByteArray frame;
};

// Expected frames are built with the test tree's own encoder, never with the client's stream code.
const std::vector<Golden>& GoldenRequests()
{
    // Built on the first call and kept, so an index or a reference taken from it stays valid
    // through the run. The rows for codes 18, 26 and 103 expect token 1, because a row runs in a
    // session of its own and its request is the first there to take a token.
    static const std::vector<Golden> s_rows = {
        {"2 SetWaitPort", [](Server& s) { s.SetWaitPort(2235, 2236); },
         MessageBuilder().U32(2235).U32(1).U32(2236).Frame(2)},
        {"2 SetWaitPort highest obfuscated port", [](Server& s) { s.SetWaitPort(65534, 65535); },
         MessageBuilder().U32(65534).U32(1).U32(65535).Frame(2)},
        // The last port has no obfuscated neighbour: no obfuscation is announced, never type 1 with port 0
        // or 65536.
        {"2 SetWaitPort without obfuscated port", [](Server& s) { s.SetWaitPort(65535, 0); },
         MessageBuilder().U32(65535).U32(0).U32(0).Frame(2)},
        {"2 SetWaitPort obfuscated port past the range", [](Server& s) { s.SetWaitPort(65535, 65536); },
         MessageBuilder().U32(65535).U32(0).U32(0).Frame(2)},
        {"2 SetWaitPort negative obfuscated port", [](Server& s) { s.SetWaitPort(2235, -1); },
         MessageBuilder().U32(2235).U32(0).U32(0).Frame(2)},
        {"3 GetUserAddress", [](Server& s) { s.GetUserAddress("bob"); },
         MessageBuilder().Str("bob").Frame(3)},
        {"5 AddUser",
         [](Server& s)
         {
             // The literal is split because a hex escape takes in all the hex digits after it:
             // unsplit, the final b would be read as part of \xB6.
             s.AddUser(QString::fromUtf8("b\xC3\xB6"
                                         "b"));
         },
         MessageBuilder()
             .Str(QByteArray("b\xC3\xB6"
                             "b"))
             .Frame(5)},
        {"5 TrackUser", [](Server& s) { s.TrackUser("carol"); }, MessageBuilder().Str("carol").Frame(5)},
        {"13 SendRoomChat keeps line breaks", [](Server& s) { s.SendRoomChat("lobby", "a\r\nb"); },
         MessageBuilder().Str("lobby").Str("a\r\nb").Frame(13)},
        {"14 EnterRoom public", [](Server& s) { s.EnterRoom("abc", false); },
         QByteArray::fromHex("0f0000000e00000003000000616263"
                             "00000000")},
        {"14 EnterRoom private", [](Server& s) { s.EnterRoom("abc", true); },
         MessageBuilder().Str("abc").U32(1).Frame(14)},
        {"15 LeaveRoom",
         [](Server& s)
         {
             // LeaveRoom sends nothing for a room the store doesn't show as joined, so the row
             // marks it joined first, and does so again on the second call.
             d.GetType("room")->GetItem(Value("abc")).NewItem("in_room");
             s.LeaveRoom("abc");
         },
         MessageBuilder().Str("abc").Frame(15)},
        {"18 SendIndirectConnectionRequest", [](Server& s) { s.SendIndirectConnectionRequest("bob", "P"); },
         MessageBuilder().U32(1).Str("bob").Str("P").Frame(18)},
        {"22 SendPrivateChat", [](Server& s) { s.SendPrivateChat("bob", "one\r\ntwo\nthree"); },
         MessageBuilder().Str("bob").Str("one  two three").Frame(22)},
        {"26 FileSearch", [](Server& s) { s.FileSearch("blue train", false); },
         MessageBuilder().U32(1).Str("blue train").Frame(26)},
        {"28 SetAvailabilityStatus away", [](Server& s) { s.SetAvailabilityStatus(false); },
         QByteArray::fromHex("080000001c00000001000000")},
        {"28 SetAvailabilityStatus available", [](Server& s) { s.SetAvailabilityStatus(true); },
         MessageBuilder().U32(2).Frame(28)},
        {"35 SendFilesFolders", [](Server& s) { s.SendFilesFolders(12, 3456); },
         MessageBuilder().U32(12).U32(3456).Frame(35)},
        {"36 GetUserStats", [](Server& s) { s.GetUserStats("alice"); },
         MessageBuilder().Str("alice").Frame(36)},
        {"64 GetRoomList", [](Server& s) { s.GetRoomList(); }, MessageBuilder().Frame(64)},
        {"71 SendDNetHasParent true", [](Server& s) { s.SendDNetHasParent(true); },
         MessageBuilder().U8(0).Frame(71)},
        {"71 SendDNetHasParent false", [](Server& s) { s.SendDNetHasParent(false); },
         MessageBuilder().U8(1).Frame(71)},
        {"92 GetOwnPrivilegesStatus", [](Server& s) { s.GetOwnPrivilegesStatus(); },
         MessageBuilder().Frame(92)},
        {"100 SendDNetCanParent", [](Server& s) { s.SendDNetCanParent(true); },
         MessageBuilder().U8(1).Frame(100)},
        {"103 FileSearch wish list", [](Server& s) { s.FileSearch("red", true); },
         MessageBuilder().U32(1).Str("red").Frame(103)},
        {"121 SendUploadSpeed", [](Server& s) { s.SendUploadSpeed(51234); },
         MessageBuilder().U32(51234).Frame(121)},
        {"126 SendDNetLevel", [](Server& s) { s.SendDNetLevel(3); }, MessageBuilder().U32(3).Frame(126)},
        {"127 SendDNetGroupLeader", [](Server& s) { s.SendDNetGroupLeader("leader"); },
         MessageBuilder().Str("leader").Frame(127)},
        {"129 SendChildDepth", [](Server& s) { s.SendChildDepth(false); }, MessageBuilder().U8(0).Frame(129)},
        {"134 AddPrivateRoomMember", [](Server& s) { s.AddPrivateRoomMember("den", "bob"); },
         MessageBuilder().Str("den").Str("bob").Frame(134)},
        {"135 RemovePrivateRoomMember", [](Server& s) { s.RemovePrivateRoomMember("den", "bob"); },
         MessageBuilder().Str("den").Str("bob").Frame(135)},
        {"136 GiveUpPrivateRoomMembership", [](Server& s) { s.GiveUpPrivateRoomMembership("den"); },
         MessageBuilder().Str("den").Frame(136)},
        {"137 GiveUpPrivateRoom", [](Server& s) { s.GiveUpPrivateRoom("den"); },
         MessageBuilder().Str("den").Frame(137)},
        {"141 EnablePrivateRoomAdd", [](Server& s) { s.EnablePrivateRoomAdd(true); },
         MessageBuilder().U8(1).Frame(141)},
        {"143 AddPrivateRoomOperator", [](Server& s) { s.AddPrivateRoomOperator("den", "bob"); },
         MessageBuilder().Str("den").Str("bob").Frame(143)},
        {"144 RemovePrivateRoomOperator", [](Server& s) { s.RemovePrivateRoomOperator("den", "bob"); },
         MessageBuilder().Str("den").Str("bob").Frame(144)},
        {"153 GetSearchCorrelations", [](Server& s) { s.GetSearchCorrelations("jazz"); },
         MessageBuilder().Str("jazz").Frame(153)},
        {"1001 SendCantConnectToPeer", [](Server& s) { s.SendCantConnectToPeer(77, "bob"); },
         MessageBuilder().U32(77).Str("bob").Frame(1001)},
    };
    return s_rows;
}

// Reads the code that follows the four length bytes, so the frame must hold at least eight bytes:
// 0f000000 0e000000 gives 14.
quint32 CodeOf(const QByteArray& i_frame)
{
    return qFromLittleEndian<quint32>(i_frame.constData() + 4);
}

} // namespace

// Qt Test runs the private slots in the order they are declared and pairs a slot with the one of
// the same name ending in _data.
class TestServerRequests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { DeclareServerSchemaOnce(); }
    // Qt Test calls this before each test function and again before each data row, so a row
    // doesn't start from items an earlier one put in the shared store.
    void init() { ResetServerStore(); }

    void requestBytes_data()
    {
        QTest::addColumn<int>("row");
        for (size_t l_row = 0; l_row < GoldenRequests().size(); ++l_row)
            QTest::newRow(GoldenRequests()[l_row].name) << static_cast<int>(l_row);
    }
    void requestBytes()
    {
        // The column carries an index into the golden table; the frame and the call are looked up
        // there.
        QFETCH(int, row);
        const Golden& l_golden = GoldenRequests()[static_cast<size_t>(row)];
        Session l_session;
        QVERIFY(l_session.Login());
        // Login sends frames of its own, some with codes the table also tests, such as 28.
        // Dropping them here leaves the request under test to be counted alone.
        l_session.Scripted().ClearFrames();
        l_golden.request(l_session.Client());
        QVERIFY(l_session.FlushRequests());
        const quint32 l_code = CodeOf(l_golden.frame);
        QList<QByteArray> l_sent;
        // Flushing leaves marker frames among the recorded ones. They are told apart by the start
        // of their body, not by their code, so a row that shares the marker's code still counts
        // its own frame.
        for (const WireFrame& l_frame : l_session.Scripted().Frames(l_code))
            if (!l_frame.body.startsWith(Session::SentinelPrefix()))
                l_sent << l_frame.Bytes();
        // Checked before first() is used: a failed QCOMPARE returns from the slot, so an empty
        // list is not read. It also catches a request sent twice.
        QCOMPARE(l_sent.size(), 1);
        // Compared as hex so that a mismatch prints readable bytes.
        QCOMPARE(l_sent.first().toHex(), l_golden.frame.toHex());

        // Not logged in: the same request goes nowhere.
        l_session.Client().Disconnect();
        // One more login passes before the frames are cleared, so what is recorded from there on
        // belongs to the time after the dropped request.
        QVERIFY(l_session.Reconnect());
        l_session.Scripted().ClearFrames();
        l_session.Client().Disconnect();
        l_golden.request(l_session.Client());
        QVERIFY(l_session.Reconnect());
        // The code's absence is judged only after a further login and flush, so a request that had
        // been queued instead of dropped would have shown up by now.
        QVERIFY(l_session.FlushRequests());
        // Status, watched users and address requests are repeated after each login by design.
        if (l_code != 3 && l_code != 5 && l_code != 28)
            QVERIFY(!l_session.SentCodes().contains(l_code));
    }

    // Holds the session between sending its login and being accepted, and makes a request in that
    // gap: it must be lost, not kept for later.
    void nothingIsSentWhileConnecting()
    {
        Session l_session;
        // With no automatic reply the session stays unaccepted until the test sends the acceptance
        // itself.
        l_session.Scripted().SetLoginReply(ScriptedServer::LoginReply::Silent);
        SetSetting("username", "alice");
        l_session.Client().Connect();
        // Waiting for the login frame ensures the connection is open when EnterRoom is called;
        // otherwise the test would only repeat the disconnected case.
        QVERIFY(l_session.Scripted().WaitForFrame(1));
        l_session.Client().EnterRoom("abc", false);
        l_session.Scripted().SendRaw(ServerMessages::LoginAccepted());
        QVERIFY(ScriptedServer::SpinUntil([&] { return l_session.Client().IsConnected(); }, 5000));
        QVERIFY(l_session.FlushRequests());
        // Code 14 is EnterRoom's. The flush worked after the login, so the absence isn't due to a
        // session that can't send.
        QVERIFY(!l_session.SentCodes().contains(14));
    }

    // Indirect connections and searches count their tokens separately, and a dropped request uses
    // one up too. Connection requests take 1 (dropped), 2 (sent), 3 (dropped) and 4 (sent);
    // searches take 1 and 2 (both dropped) and 3 (sent).
    void tokensCountOnAcrossADisconnect()
    {
        Session l_session;
        QSignalSpy l_searches(&l_session.Client(), &Server::SearchRequested);
        QCOMPARE(l_session.Client().SendIndirectConnectionRequest("bob", "P"), 1u);
        QCOMPARE(l_session.Client().FileSearch("one", false), 1u);
        QVERIFY(l_session.Login());
        QCOMPARE(l_session.Client().SendIndirectConnectionRequest("bob", "P"), 2u);
        QVERIFY(l_session.FlushRequests());
        l_session.Client().Disconnect();
        QCOMPARE(l_session.Client().SendIndirectConnectionRequest("bob", "F"), 3u);
        // A wish list search draws from the same counter as a plain one: it takes 2, and the plain
        // search after it takes 3.
        QCOMPARE(l_session.Client().FileSearch("two", true), 2u);
        QVERIFY(l_session.Reconnect());
        QCOMPARE(l_session.Client().SendIndirectConnectionRequest("bob", "D"), 4u);
        QCOMPARE(l_session.Client().FileSearch("three", false), 3u);
        QVERIFY(l_session.FlushRequests());
        QList<quint32> l_tokens;
        for (const WireFrame& l_frame : l_session.Scripted().Frames(18))
            l_tokens << FrameReader(l_frame.body).ReadU32();
        // The gap between 2 and 4 is the token taken while disconnected. Numbers are not reused,
        // so an answer to an old token can't be mistaken for one to a newer request.
        QCOMPARE(l_tokens, (QList<quint32>{2, 4}));
        QCOMPARE(l_session.Scripted().FrameCount(26), 1);
        QCOMPARE(FrameReader(l_session.Scripted().Frames(26).first().body).ReadU32(), 3u);
        // The signal came for all three searches, though one frame was sent.
        QCOMPARE(l_searches.count(), 3);
    }

    // Never logs in, so both searches are dropped; their store items and signals must exist all
    // the same.
    void searchesRecordTheirRequestEvenWhenDropped()
    {
        Session l_session;
        QSignalSpy l_searches(&l_session.Client(), &Server::SearchRequested);
        const unsigned int l_plain = l_session.Client().FileSearch("blue", false);
        const unsigned int l_wish = l_session.Client().FileSearch("blue", true);
        // The returned token is the key of the request's item, which is how the two searches for
        // the same text stay apart.
        const ItemPtr l_plainRequest = d.GetType("search_request")->HasItem(Value(l_plain));
        const ItemPtr l_wishRequest = d.GetType("search_request")->HasItem(Value(l_wish));
        QVERIFY(l_plainRequest.IsNotNull());
        QVERIFY(l_wishRequest.IsNotNull());
        QCOMPARE(l_plainRequest["search_request_text"].AsString(), QStringLiteral("blue"));
        QCOMPARE(l_plainRequest["search_request_text"], l_wishRequest["search_request_text"]);
        QVERIFY(!l_plainRequest.IsConnected("wishlist_search"));
        // This link is what tells a wish list search from a plain one in the store.
        QVERIFY(l_wishRequest.IsConnected("wishlist_search"));
        QCOMPARE(l_searches.count(), 2);
        // The second signal carries the token, the text and the wish list flag, in that order.
        QCOMPARE(l_searches.at(1).at(0).toUInt(), l_wish);
        QCOMPARE(l_searches.at(1).at(1).toString(), QStringLiteral("blue"));
        QCOMPARE(l_searches.at(1).at(2).toBool(), true);
    }

    // The session is not connected here. Settings and links written now are what a later login
    // works from, as afterLoginOrder shows for the status, tracked users and address requests.
    void localEffectsOfDroppedRequests()
    {
        Session l_session;
        QSignalSpy l_sent(&l_session.Client(), &Server::PrivateChatSent);
        l_session.Client().SetAvailabilityStatus(false);
        QCOMPARE(Setting("availability_status"), QStringLiteral("away"));
        l_session.Client().GetRoomList();
        QCOMPARE(Setting("accept_room_list"), QStringLiteral("yes"));
        l_session.Client().SendPrivateChat("bob", "a\r\nb");
        QCOMPARE(l_sent.count(), 1);
        // Carriage return and line feed each become a space, so "\r\n" leaves two. The signal
        // carries the changed text, the same form the golden row for code 22 expects on the wire.
        // Room chat keeps its line breaks.
        QCOMPARE(l_sent.first().at(1).toString(), QStringLiteral("a  b"));
        l_session.Client().TrackUser("bob");
        // The user item is created by the call itself; nothing in the test made it before.
        QVERIFY(d.GetType("user")->HasItem(Value("bob")).IsConnected("is_tracked"));
        l_session.Client().GetUserAddress("carol");
        QVERIFY(d.GetType("user")->HasItem(Value("carol")).IsConnected("user_address_request"));
    }

    // A second TrackUser or GetUserAddress for the same user adds no frame, and leaving a room
    // that isn't joined sends none.
    void repeatedRequestsAreSentOnce()
    {
        Session l_session;
        QVERIFY(l_session.Login());
        l_session.Client().TrackUser("bob");
        l_session.Client().TrackUser("bob");
        l_session.Client().GetUserAddress("bob");
        l_session.Client().GetUserAddress("bob");
        l_session.Client().LeaveRoom("never joined");
        QVERIFY(l_session.FlushRequests());
        QCOMPARE(l_session.Scripted().FrameCount(5), 1);
        QCOMPARE(l_session.Scripted().FrameCount(3), 1);
        QCOMPARE(l_session.Scripted().FrameCount(15), 0);
        // The room's item is there after LeaveRoom although nothing was sent.
        QVERIFY(d.GetType("room")->HasItem(Value("never joined")).IsNotNull());

        // The answer clears the request; the next call asks again.
        QVERIFY(l_session.Deliver(ServerMessages::UserAddress("bob", 16909060, 2234)));
        l_session.Client().GetUserAddress("bob");
        QVERIFY(l_session.FlushRequests());
        // The frames were not cleared in between, so 2 is the first request plus the one made
        // after the answer.
        QCOMPARE(l_session.Scripted().FrameCount(3), 2);
    }

    // Prepares rooms, users, an address request and a status before the login, then checks which
    // frames the login sends for them and in what order.
    void afterLoginOrder()
    {
        Session l_session;
        Server& l_client = l_session.Client();
        // A receiver of Connected sends its own message first, as the peer messenger does.
        connect(&l_client, &Server::Connected, &l_client, [&] { l_client.SetWaitPort(4000, 4001); });
        // Away is the status that makes a login send code 28; the second half of the test sets
        // available and expects none.
        SetSetting("availability_status", "away");
        // Created out of name order: the login sends in name order, wherever the items live.
        for (const char* l_room : {"lobby", "den", "attic"})
            d.GetType("room")->GetItem(Value(l_room)).NewItem("room_autojoin");
        // Tracked out of name order too, so the sorted result below can't come from the order of
        // the calls.
        l_client.TrackUser("dave");
        l_client.TrackUser("bob");
        l_client.TrackUser("carol");
        l_client.GetUserAddress("erin");
        // Set to no so that the yes found after the login can only have been written during it.
        SetSetting("accept_room_list", "no");

        QVERIFY(l_session.LoginAndFlush());
        const QList<quint32> l_first = l_session.SentCodes();
        // The login, the port message from the receiver of Connected, three rooms, the status,
        // three tracked users and the address request. The port message stands second because the
        // receiver runs before the session sends its own messages.
        QCOMPARE(l_first, (QList<quint32>{1, 2, 14, 14, 14, 28, 5, 5, 5, 3}));
        QStringList l_rooms;
        for (const WireFrame& l_frame : l_session.Scripted().Frames(14))
        {
            FrameReader l_reader(l_frame.body);
            l_rooms << l_reader.ReadText();
            // Zero asks for a public room, as in the golden row for EnterRoom.
            QCOMPARE(l_reader.ReadU32(), 0u);
        }
        QCOMPARE(l_rooms, (QStringList{"attic", "den", "lobby"}));
        FrameReader l_ports(l_session.Scripted().Frames(2).first().body);
        QCOMPARE(l_ports.ReadU32(), 4000u);
        QCOMPARE(l_ports.ReadU32(), 1u);
        QCOMPARE(l_ports.ReadU32(), 4001u);
        QStringList l_tracked;
        for (const WireFrame& l_frame : l_session.Scripted().Frames(5))
            l_tracked << FrameReader(l_frame.body).ReadText();
        QCOMPARE(l_tracked, (QStringList{"bob", "carol", "dave"}));
        // 1 is away; available would be 2, as in the golden rows for code 28.
        QCOMPARE(FrameReader(l_session.Scripted().Frames(28).first().body).ReadU32(), 1u);
        QCOMPARE(FrameReader(l_session.Scripted().Frames(3).first().body).ReadText(), QStringLiteral("erin"));
        QCOMPARE(Setting("accept_room_list"), QStringLiteral("yes"));

        // A later login of the same run joins no room by itself; available sends no status.
        l_client.Disconnect();
        SetSetting("availability_status", "available");
        // Put back to no, so that the second login has to write yes again.
        SetSetting("accept_room_list", "no");
        l_session.Scripted().ClearFrames();
        QVERIFY(l_session.Reconnect());
        QVERIFY(l_session.FlushRequests());
        // Against the first login, the three 14s and the 28 are gone. The 2 remains because the
        // receiver is still connected, and the 3 because erin's address was never answered.
        QCOMPARE(l_session.SentCodes(), (QList<quint32>{1, 2, 5, 5, 5, 3}));
        QCOMPARE(Setting("accept_room_list"), QStringLiteral("yes"));
    }

    // Cuts the body to 15 bytes: 4 for the first field and 8 for the second leave 3, too few for
    // the third. Read returns false, the fields before the cut keep what was read, and the third
    // stays 0.
    void userStatsReadStopsAtTheFirstMissingField()
    {
        MemStream l_stream;
        const QByteArray l_bytes = MessageBuilder().Stats(10, 20, 30, 40).Body().left(15);
        l_stream.WriteBuffer(l_bytes.constData(), static_cast<unsigned long>(l_bytes.size()));
        UserStats l_stats;
        QVERIFY(!l_stats.Read(l_stream));
        QCOMPARE(l_stats.m_averageSpeed, 10);
        QCOMPARE(l_stats.m_unused1, quint64(20));
        QCOMPARE(l_stats.m_sharedFiles, 0);
    }

    // Seconds are multiplied by 1000 and capped at 2147483647, the largest signed 32-bit value.
    // 5000000 seconds would be 5000000000 ms, which is past the cap; kept in 32 bits, the product
    // would wrap to 705032704 instead.
    void wishListPeriodInMilliseconds_data()
    {
        QTest::addColumn<quint32>("seconds");
        QTest::addColumn<qint64>("milliseconds");
        QTest::newRow("zero stops timed searches") << 0u << qint64(0);
        QTest::newRow("an hour") << 3600u << qint64(3600000);
        QTest::newRow("beyond 32 bits of milliseconds") << 5000000u << qint64(2147483647);
        QTest::newRow("largest") << 0xFFFFFFFFu << qint64(2147483647);
    }
    void wishListPeriodInMilliseconds()
    {
        QFETCH(quint32, seconds);
        QFETCH(qint64, milliseconds);
        QCOMPARE(WishListWaitMilliseconds(seconds), milliseconds);
    }

    // An address can be connected to when it isn't 0 and its port lies from 1 to 65535; the rows
    // sit on both sides of these edges.
    void addressesThatNameNowhere_data()
    {
        QTest::addColumn<quint32>("address");
        // Signed and 32 bits wide so that the bad ports arrive unchanged: cut to 16 bits, 65536
        // would become 0 and -1 would become 65535, which passes.
        QTest::addColumn<qint32>("port");
        QTest::addColumn<bool>("connectable");
        QTest::newRow("usual") << 16909060u << 2234 << true;
        QTest::newRow("address 0") << 0u << 2234 << false;
        QTest::newRow("port 0") << 16909060u << 0 << false;
        QTest::newRow("port 65535") << 16909060u << 65535 << true;
        QTest::newRow("port 65536") << 16909060u << 65536 << false;
        QTest::newRow("negative port") << 16909060u << -1 << false;
    }
    void addressesThatNameNowhere()
    {
        QFETCH(quint32, address);
        QFETCH(qint32, port);
        QFETCH(bool, connectable);
        TCPAddress l_address;
        l_address.m_address = address;
        l_address.m_port = port;
        QCOMPARE(l_address.IsConnectable(), connectable);
    }
};

// The class with Q_OBJECT is defined in this .cpp, so its moc output has to be included after it;
// without that its meta-object would be undefined when linking.
QUORVANE_TEST_MAIN(TestServerRequests)
#include "tst_server_requests.moc"
