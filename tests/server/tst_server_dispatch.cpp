// Every incoming message the session handles, driving the store and the session's signals, through a
// scripted server: one table of cases, then the same messages split, merged, cut short and garbled.
#include "DispatchRecorder.h"
#include "TestMain.h"

#include <QRandomGenerator>

#include <functional>
#include <vector>

using namespace ServerMessages;

namespace
{

// Creates the user if the store does not hold one yet, so setup steps need no separate creation. A
// check that a user is absent must go through ExistingUser instead.
ItemPtr U(const char* ip_name)
{
    return d.GetType("user")->GetItem(Value(ip_name));
}
ItemPtr R(const char* ip_name)
{
    return d.GetType("room")->GetItem(Value(ip_name));
}
ItemPtr ExistingUser(const char* ip_name)
{
    return d.GetType("user")->HasItem(Value(ip_name));
}
QString Val(const ItemPtr& i_item, const char* ip_type)
{
    return i_item[ip_type].AsString();
}
// The names are sorted, so expected lists are written alphabetically and do not depend on the
// order of the set.
QStringList Names(const ItemSet& i_items)
{
    QStringList l_names;
    for (const ItemPtr& l_item : i_items)
        l_names << l_item.AsString();
    l_names.sort();
    return l_names;
}
// The second and fourth numbers are fixed at 99 and 7. They differ from the values the callers
// pass, so a swapped field shows up in the recorded text, as in "ReceivedUserStats bob 5 99 6 7".
Stats MakeStats(quint32 i_speed, quint32 i_files)
{
    Stats l_stats;
    l_stats.speed = i_speed;
    l_stats.second = 99;
    l_stats.files = i_files;
    l_stats.fourth = 7;
    return l_stats;
}
RoomUser Member(const char* ip_name, quint32 i_speed, quint32 i_files, const char* ip_country)
{
    RoomUser l_user;
    l_user.name = ip_name;
    l_user.stats = MakeStats(i_speed, i_files);
    l_user.country = ip_country;
    return l_user;
}

// One row of the table. handledCodes runs setup on a logged-in session, delivers frames, then
// compares the signals, the store and the answers in that order. The leading number in name is the
// message code.
struct Case
{
    const char* name;
    // May be null when the store needs no preparation, as may check when there is nothing to look
    // at afterwards.
    std::function<void()> setup;
    // One or more whole frames joined together. damagedBodiesCrashNothing cuts up the first of
    // them, so a row has to begin with a complete frame.
    QByteArray frames;
    // The recorder's text for each expected signal, in order. The whole list is compared, so an
    // empty one demands that nothing is emitted.
    QStringList emitted;
    // Checks the store; QVERIFY inside needs a void function.
    std::function<void()> check;
    // Codes the client must have sent in answer, in order.
    QList<quint32> answers;

    // Leaving out the answers does not skip that check: the empty default means that the client
    // must send nothing.
    Case(const char* ip_name, std::function<void()> i_setup, QByteArray i_frames, QStringList i_emitted,
         std::function<void()> i_check, QList<quint32> i_answers = {})
        : name(ip_name), setup(std::move(i_setup)), frames(std::move(i_frames)),
          emitted(std::move(i_emitted)), check(std::move(i_check)), answers(std::move(i_answers))
    {
    }
};

// The table is built on first use and then shared, so an index stored in a test row stays valid.
// Building it creates only the frames. The lambdas touch the store later, when their own row runs.
const std::vector<Case>& Cases()
{
    static const std::vector<Case> s_cases = {
        {"3 address without obfuscation",
         [] { U("bob").Connect(d.GetType("user_address_request")->NewItem()); },
         UserAddress("bob", 16909060, 2234, 0, 2236),
         {},
         []
         {
             QCOMPARE(Val(U("bob"), "user_address"), QStringLiteral("16909060"));
             QCOMPARE(Val(U("bob"), "user_port"), QStringLiteral("2234"));
             QCOMPARE(Val(U("bob"), "user_obfuscated_port"), QStringLiteral("0"));
             // The reply settles the open request, so the request must be gone from the user.
             QVERIFY(!U("bob").IsConnected("user_address_request"));
         }},
        {"3 address with obfuscation",
         nullptr,
         UserAddress("bob", 0xFFFFFFFF, 2234, 1, 40000),
         {},
         []
         {
             // The address with all bits set has to stay unsigned. Read as a signed number it
             // would be stored as -1.
             QCOMPARE(Val(U("bob"), "user_address"), QStringLiteral("4294967295"));
             QCOMPARE(Val(U("bob"), "user_obfuscated_port"), QStringLiteral("40000"));
         }},
        {"5 unknown user",
         nullptr,
         WatchedUserUnknown("ghost"),
         {"AddUserResponse ghost 0"},
         [] { QVERIFY(ExistingUser("ghost").IsNull()); }},
        {"5 offline",
         [] { U("bob").NewItem("is_online"); },
         WatchedUser("bob", 0, MakeStats(1, 2), "XX"),
         {"AddUserResponse bob 1"},
         []
         {
             QVERIFY(!U("bob").IsConnected("is_online"));
             // The row passes the country XX, yet none may be stored for a user reported offline.
             QVERIFY(!U("bob").IsConnected("country_code"));
         }},
        {"5 online keeps away",
         [] { U("bob").NewItem("is_away"); },
         WatchedUser("bob", 2, MakeStats(1, 2), "DE"),
         {"AddUserResponse bob 1"},
         []
         {
             QVERIFY(U("bob").IsConnected("is_online"));
             // Status 2 in this reply sets the online flag but leaves the away flag as it was. The
             // status message, code 7, does clear it for the same number, as the row for that case
             // shows.
             QVERIFY(U("bob").IsConnected("is_away"));
             QCOMPARE(Val(U("bob"), "country_code"), QStringLiteral("DE"));
         }},
        {"7 away and privileged",
         nullptr,
         UserStatus("bob", 1, true),
         {},
         []
         {
             // Status 1 sets two flags, since an away user is online as well.
             QVERIFY(U("bob").IsConnected("is_online"));
             QVERIFY(U("bob").IsConnected("is_away"));
             QVERIFY(U("bob").IsConnected("is_privileged"));
         }},
        {"7 online, privilege never cleared",
         []
         {
             U("bob").NewItem("is_away");
             U("bob").NewItem("is_privileged");
         },
         UserStatus("bob", 2, false),
         {},
         []
         {
             QVERIFY(U("bob").IsConnected("is_online"));
             QVERIFY(!U("bob").IsConnected("is_away"));
             // A privilege byte of false is no news about the flag, so an earlier one stays.
             QVERIFY(U("bob").IsConnected("is_privileged"));
         }},
        {"7 offline",
         []
         {
             U("bob").NewItem("is_online");
             U("bob").NewItem("is_away");
         },
         UserStatus("bob", 0, false),
         {},
         []
         {
             QVERIFY(!U("bob").IsConnected("is_online"));
             QVERIFY(!U("bob").IsConnected("is_away"));
         }},
        {"13 room chat, unknown user",
         nullptr,
         RoomChat("lobby", "stranger", "hi <b>"),
         {"RoomChat lobby stranger hi <b>"},
         []
         {
             // Chat is passed on as a signal only. It must create neither the sender nor the room,
             // which is why both checks look the item up without creating it.
             QVERIFY(ExistingUser("stranger").IsNull());
             QVERIFY(d.GetType("room")->HasItem(Value("lobby")).IsNull());
         }},
        {"13 room chat, ignored user",
         [] { U("troll").NewItem("is_ignored"); },
         RoomChat("lobby", "troll", "x"),
         {},
         nullptr},
        {"14 join replaces users, owner and operators",
         []
         {
             // Stale entries in both lists show that the join replaces them and does not merely
             // add to them.
             R("den").Connect(U("old"));
             R("den").NewItem("room_operators").Connect(U("oldop"));
         },
         JoinedRoom("den", {Member("amy", 10, 100, "FR"), Member("ben", 20, 200, "NL")}, true, "amy",
                    {"ben", "amy"}),
         {},
         []
         {
             QCOMPARE(Names(R("den").GetItems("user")), (QStringList{"amy", "ben"}));
             QVERIFY(R("den").IsConnected("in_room"));
             QCOMPARE(Val(U("amy"), "average_download_speed"), QStringLiteral("10"));
             QCOMPARE(Val(U("ben"), "shared_files_count"), QStringLiteral("200"));
             QCOMPARE(Val(U("ben"), "country_code"), QStringLiteral("NL"));
             QCOMPARE(Names(R("den")["room_owner"].GetItems("user")), QStringList{"amy"});
             QCOMPARE(Names(R("den")["room_operators"].GetItems("user")), (QStringList{"amy", "ben"}));
             // Being listed in a room says nothing about the online flag, so the join must not set
             // it.
             QVERIFY(!U("amy").IsConnected("is_online"));
         }},
        {"14 short form keeps owner",
         [] { R("den").NewItem("room_owner").Connect(U("boss")); },
         JoinedRoom("den", {Member("amy", 10, 100, "FR")}),
         {},
         []
         {
             // The short form ends before the owner, and a missing owner is not an empty one: the
             // stored owner stays while the user list is still replaced.
             QCOMPARE(Names(R("den")["room_owner"].GetItems("user")), QStringList{"boss"});
             QCOMPARE(Names(R("den").GetItems("user")), QStringList{"amy"});
         }},
        {"15 left a joined room",
         []
         {
             R("den").NewItem("in_room");
             R("den").Connect(U("amy"));
         },
         LeftRoom("den"),
         {},
         []
         {
             // Leaving clears the flag and the user list together. The next row leaves out
             // in_room, and there the same message must change nothing.
             QVERIFY(!R("den").IsConnected("in_room"));
             QVERIFY(!R("den").IsConnected("user"));
         }},
        {"15 not in the room",
         [] { R("den").Connect(U("amy")); },
         LeftRoom("den"),
         {},
         [] { QVERIFY(R("den").IsConnected(U("amy"))); }},
        {"16 twice keeps one connection and the latest values",
         nullptr,
         UserJoinedRoom("den", Member("amy", 1, 2, "FR")) + UserJoinedRoom("den", Member("amy", 3, 4, "BE")),
         {},
         []
         {
             // The second message finds amy in the room already. She must not be connected twice,
             // and her numbers and country must be those of the later message.
             QCOMPARE(Names(R("den").GetItems("user")), QStringList{"amy"});
             QCOMPARE(Val(U("amy"), "average_download_speed"), QStringLiteral("3"));
             QCOMPARE(Val(U("amy"), "shared_files_count"), QStringLiteral("4"));
             QCOMPARE(Val(U("amy"), "country_code"), QStringLiteral("BE"));
         }},
        {"17 user left",
         [] { R("den").Connect(U("amy")); },
         UserLeftRoom("den", "amy") + UserLeftRoom("x", "y"),
         {},
         [] { QVERIFY(!R("den").IsConnected("user")); }},
        {"18 two requests with the message's address",
         []
         {
             // The old values give the messages something to replace, so a handler that only fills
             // gaps would fail here.
             U("bob").Connect(d.GetType("user_address")->GetItem(Value("1")));
             U("bob").Connect(d.GetType("user_port")->GetItem(Value("1")));
             U("bob").Connect(d.GetType("user_obfuscated_port")->GetItem(Value("1")));
         },
         ConnectToPeer("bob", "P", 16909060, 2234, 7, true) +
             ConnectToPeer("bob", "F", 16909061, 2235, 8, false, 1, 2236),
         {},
         []
         {
             const ItemSet l_requests = U("bob").GetItems("peer_connection_request");
             // Both messages name the same user, yet each must leave a request of its own with its
             // own id and type.
             QCOMPARE(static_cast<int>(l_requests.size()), 2);
             QStringList l_ids;
             for (const ItemPtr& l_request : l_requests)
                 l_ids << Val(l_request, "peer_connection_request_id") +
                              Val(l_request, "peer_connection_type");
             l_ids.sort();
             QCOMPARE(l_ids, (QStringList{"7P", "8F"}));
             QCOMPARE(Val(U("bob"), "user_address"), QStringLiteral("16909061"));
             QCOMPARE(Val(U("bob"), "user_port"), QStringLiteral("2235"));
             QCOMPARE(Val(U("bob"), "user_obfuscated_port"), QStringLiteral("2236"));
             // The first message says privileged and the second does not. As with code 7, the flag
             // stays once set.
             QVERIFY(U("bob").IsConnected("is_privileged"));
         }},
        {"22 private chat acknowledged",
         nullptr,
         PrivateChat(41, 1700000000, "bob", "hello", true),
         {"PrivateChat bob hello 1700000000 1"},
         nullptr,
         {23}},
        {"22 ignored sender still acknowledged; privileges asked",
         [] { U("troll").NewItem("is_ignored"); },
         PrivateChat(42, 5, "troll", "buy privileges now", false),
         {},
         nullptr,
         {23, 92}},
        {"22 capital Privileges asks nothing",
         nullptr,
         PrivateChat(43, 5, "bob", "Privileges", false),
         {"PrivateChat bob Privileges 5 0"},
         nullptr,
         {23}},
        {"36 statistics change no store",
         nullptr,
         ServerMessages::UserStats("bob", MakeStats(5, 6)),
         {"ReceivedUserStats bob 5 99 6 7"},
         [] { QVERIFY(ExistingUser("bob").IsNull()); }},
        {"64 after a request",
         [] { SetSetting("accept_room_list", "yes"); },
         RoomList({"lobby", "music"}, {12, 30}, {"mine"}, {3}, {"club"}, {9}, {"club", "mine"}),
         {},
         []
         {
             QCOMPARE(Val(R("lobby"), "user_count"), QStringLiteral("12"));
             QCOMPARE(Val(R("music"), "user_count"), QStringLiteral("30"));
             QVERIFY(R("mine").IsConnected("is_owner") && R("mine").IsConnected("is_member"));
             // The room is in the operator list as well, but for a room the user owns that entry
             // is passed over.
             QVERIFY(!R("mine").IsConnected("is_operator"));
             QVERIFY(R("club").IsConnected("is_operator") && R("club").IsConnected("is_private"));
             // The setting lets in one full list. Handling the list switches it back, so the next
             // one counts as unasked.
             QCOMPARE(GetSetting("accept_room_list"), QStringLiteral("no"));
         }},
        {"64 unasked updates known public rooms only",
         []
         {
             SetSetting("accept_room_list", "no");
             R("lobby");
             R("gone").NewItem("is_owner");
             R("gone").NewItem("is_member");
             R("gone").NewItem("is_operator");
             R("kept").NewItem("is_member");
         },
         RoomList({"lobby", "new"}, {5, 6}, {"owned"}, {1}, {"kept"}, {2}),
         {},
         []
         {
             QCOMPARE(Val(R("lobby"), "user_count"), QStringLiteral("5"));
             // In an unasked list an unknown public room is passed over, while an unknown owned
             // room, as the next check shows, is still created.
             QVERIFY(d.GetType("room")->HasItem(Value("new")).IsNull());
             QVERIFY(R("owned").IsConnected("is_owner"));
             // The list no longer names this room, so its owner and member flags go. The operator
             // flag stays, since the row passes no operator list to replace it.
             QVERIFY(!R("gone").IsConnected("is_owner") && !R("gone").IsConnected("is_member"));
             QVERIFY(R("gone").IsConnected("is_operator"));
             QVERIFY(R("kept").IsConnected("is_member"));
         }},
        {"69 privileged users",
         nullptr,
         PrivilegedUsers({"amy", "ben"}),
         {},
         [] { QVERIFY(U("amy").IsConnected("is_privileged") && U("ben").IsConnected("is_privileged")); }},
        {"83 84 128 distributed numbers",
         nullptr,
         ParentMinSpeed(-3) + ParentSpeedRatio(50) + DeliveryReport(9),
         {"DNetParentMinSpeed -3", "DNetParentSpeedConnectionRatio 50", "DNetDeliveryReport 9"},
         nullptr},
        {"92 own privileges",
         nullptr,
         OwnPrivileges(-3600),
         {"ReceivedOwnPrivilegesStatus -3600"},
         [] { QCOMPARE(GetSetting("privileges_time_left"), QStringLiteral("-3600")); }},
        {"93 embedded message handed on unread",
         nullptr,
         EmbeddedDNet(QByteArray::fromHex("0300000001")),
         {"DNetMessage 0300000001"},
         nullptr},
        {"102 possible parents",
         nullptr,
         PossibleParents({{"p1", 16909060, 2234}, {"p2", 0, 0}}),
         {"DNetPossibleParents p1@16909060:2234,p2@0:0"},
         nullptr},
        {"104 wish-list wait", nullptr, WishListWait(0xFFFFFFFF), {"WishListWait 4294967295"}, nullptr},
        {"130 reset with trailing bytes", nullptr, WithTrailing(DNetReset(), "junk"), {"DNetReset"}, nullptr},
        {"133 134 135 members",
         [] { R("den").NewItem("room_members").Connect(U("old")); },
         PrivateRoomMembers("den", {"amy", "ben"}) + PrivateRoomMemberAdded("den", "cat") +
             PrivateRoomMemberRemoved("den", "amy"),
         {},
         [] {
             // The first message replaces "old" with amy and ben, then cat is added and amy
             // removed, which leaves ben and cat.
             QCOMPARE(Names(R("den")["room_members"].GetItems("user")), (QStringList{"ben", "cat"}));
         }},
        {"139 membership granted joins",
         nullptr,
         PrivateRoomMembershipGranted("den"),
         {},
         [] { QVERIFY(R("den").IsConnected("is_private") && R("den").IsConnected("is_member")); },
         {14}},
        {"140 membership revoked keeps private",
         []
         {
             for (const char* l_flag : {"is_private", "is_member", "is_operator", "is_owner"})
                 R("den").NewItem(l_flag);
         },
         PrivateRoomMembershipRevoked("den"),
         {},
         []
         {
             // Revoking takes away the user's three roles but not the nature of the room, so
             // is_private has to survive.
             QVERIFY(R("den").IsConnected("is_private"));
             QVERIFY(!R("den").IsConnected("is_member") && !R("den").IsConnected("is_operator") &&
                     !R("den").IsConnected("is_owner"));
         }},
        {"141 invitations off",
         nullptr,
         PrivateRoomAddEnabled(false),
         {"PrivateRoomAddEnabled 0"},
         [] { QCOMPARE(GetSetting("accept_private_room_add"), QStringLiteral("no")); }},
        {"143 144 148 operators",
         nullptr,
         PrivateRoomOperators("den", {"amy"}) + PrivateRoomOperatorAdded("den", "ben") +
             PrivateRoomOperatorRemoved("den", "amy"),
         {},
         [] { QCOMPARE(Names(R("den")["room_operators"].GetItems("user")), QStringList{"ben"}); }},
        {"145 146 own operator status",
         [] { R("b").NewItem("is_operator"); },
         OwnOperatorGranted("a") + OwnOperatorRevoked("b"),
         {},
         [] { QVERIFY(R("a").IsConnected("is_operator") && !R("b").IsConnected("is_operator")); }},
        {"153 related searches replace earlier ones",
         nullptr,
         SearchCorrelations("jazz", {{"old", 1}}) + SearchCorrelations("jazz", {{"bebop", 5}, {"swing", -2}}),
         {"SearchCorrelations jazz", "SearchCorrelations jazz"},
         []
         {
             // Each related search is an item of its own, connected to the text that was asked for
             // and holding a text and a rank. The entry "old/1" from the first reply must be gone,
             // and the rank of -2 must keep its sign.
             const ItemSet l_nodes =
                 d.GetType("search_request_text")->GetItem(Value("jazz")).GetItems("search_correlation");
             QStringList l_entries;
             for (const ItemPtr& l_node : l_nodes)
                 l_entries << Val(l_node, "correlation_text") + "/" + Val(l_node, "correlation_rank");
             l_entries.sort();
             QCOMPARE(l_entries, (QStringList{"bebop/5", "swing/-2"}));
         }},
        {"153 empty reply clears",
         nullptr,
         SearchCorrelations("jazz", {{"old", 1}}) + SearchCorrelations("jazz", {}),
         {"SearchCorrelations jazz", "SearchCorrelations jazz"},
         [] {
             // An empty list is an answer too, so it has to remove the earlier entries and not
             // leave them standing.
             QVERIFY(
                 !d.GetType("search_request_text")->GetItem(Value("jazz")).IsConnected("search_correlation"));
         }},
        {"1001 brokered connection failed",
         nullptr,
         CantConnect(12),
         {"IndirectPeerConnectionFailure 12"},
         nullptr},
    };
    return s_cases;
}

// Watches for complete addresses as the peer network does: a user holding address, port and obfuscated
// port, and a brokered request whose user holds them.
class AddressWatcher : public DataHandler
{
public:
    AddressWatcher()
    {
        // The path describes a user with all three address parts. A user who lacks one of them
        // does not match, so the handler is not called with half an address.
        PathNode* lp_user = new PathNode(&d, "user");
        for (const char* l_step : {"user_address", "user_port", "user_obfuscated_port"})
            new PathNode(lp_user, l_step, 0);
        d.AddPathEventHandler(lp_user, AddHandler(new EventHandler<AddressWatcher, ItemPtr>(
                                           this, &AddressWatcher::OnUserAddress)));
        PathNode* lp_request = new PathNode(&d, "peer_connection_request");
        new PathNode(lp_request, "peer_connection_request_id", 0);
        new PathNode(lp_request, "peer_connection_type", 0);
        // For a request the three parts hang below its user, so the request only matches once that
        // user has a complete address.
        PathNode* lp_requestUser = new PathNode(lp_request, "user", 0);
        for (const char* l_step : {"user_address", "user_port", "user_obfuscated_port"})
            new PathNode(lp_requestUser, l_step, 0);
        d.AddPathEventHandler(lp_request, AddHandler(new EventHandler<AddressWatcher, ItemPtr>(
                                              this, &AddressWatcher::OnRequest)));
    }
    static QString Address(const ItemPtr& i_user)
    {
        return Val(i_user, "user_address") + ":" + Val(i_user, "user_port") + "/" +
               Val(i_user, "user_obfuscated_port");
    }
    // Calls are appended without removing duplicates, so the list also shows how often the watcher
    // was told. The text is made at the moment of the call and does not follow later changes to
    // the store.
    void OnUserAddress(ItemPtr i_user) { m_users << i_user.AsString() + " " + Address(i_user); }
    void OnRequest(ItemPtr i_request)
    {
        m_requests << Val(i_request, "peer_connection_request_id") + " " + Address(i_request["user"]);
    }

    QStringList m_users;
    QStringList m_requests;
};

} // namespace

// Each test opens a Session, logs in, delivers bytes from the scripted server and then looks at
// the store, the recorded signals or the frames that came back. The store is global and outlives a
// session, so it is reset before each slot and row, and the tests that compare snapshots clear it
// themselves between deliveries.
class TestServerDispatch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { DeclareServerSchemaOnce(); }
    void init() { ResetServerStore(); }

    void handledCodes_data()
    {
        QTest::addColumn<int>("row");
        // A row carries only its index, because a Case holds functions and is not a type QTest can
        // store.
        for (size_t l_row = 0; l_row < Cases().size(); ++l_row)
            QTest::newRow(Cases()[l_row].name) << static_cast<int>(l_row);
    }
    void handledCodes()
    {
        QFETCH(int, row);
        const Case& l_case = Cases()[static_cast<size_t>(row)];
        Session l_session;
        QVERIFY(l_session.Login());
        // The recorder is made after the login, so the signals of the login do not count towards
        // the row.
        DispatchRecorder l_recorder(l_session.Client());
        if (l_case.setup)
            l_case.setup();
        // Whatever the login and the setup caused the client to send has to be out before the
        // frames are cleared. Otherwise a late request would be taken for an answer to the row's
        // message.
        QVERIFY(l_session.FlushRequests());
        l_session.Scripted().ClearFrames();
        QVERIFY(l_session.Deliver(l_case.frames));
        QCOMPARE(l_recorder.Take(), l_case.emitted);
        if (l_case.check)
            l_case.check();
        // Flushed again, so that every answer, including one caused by a lookup in check, has
        // reached the server before the codes are compared.
        QVERIFY(l_session.FlushRequests());
        QCOMPARE(l_session.SentCodes(), l_case.answers);
    }

    // A long list costs its handler no type looked up by name for each entry: the lookups of a list of many
    // entries are those of a list of a few.
    void longListsLookTypesUpOnce_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("privileged users") << QStringLiteral("privileged");
        QTest::newRow("related searches") << QStringLiteral("related");
    }
    void longListsLookTypesUpOnce()
    {
        QFETCH(QString, kind);
        Session l_session;
        QVERIFY(l_session.Login());
        const auto l_list = [&kind](int i_entries)
        {
            QStringList l_names;
            QList<Correlation> l_ranked;
            for (int l_index = 0; l_index < i_entries; ++l_index)
            {
                // The names depend only on the index, so the list of 10 is the front part of the
                // list of 1000 and no measured run brings a new name.
                l_names << QStringLiteral("user%1").arg(l_index);
                l_ranked.append(Correlation{l_names.back(), l_index});
            }
            return kind == QLatin1String("privileged") ? PrivilegedUsers(l_names)
                                                       : SearchCorrelations("jazz", l_ranked);
        };
        // The entries exist before they are counted, so only the handler's own work is measured.
        QVERIFY(l_session.Deliver(l_list(1000)));
        const auto l_lookupsOf = [&](int i_entries)
        {
            const uint64_t l_before = Data::TypeLookups();
            // QVERIFY needs a function returning void, so this lambda reports a failed delivery
            // with the largest possible number, and the caller checks for it.
            if (!l_session.Deliver(l_list(i_entries)))
                return ~uint64_t(0);
            return Data::TypeLookups() - l_before;
        };
        const uint64_t l_few = l_lookupsOf(10);
        const uint64_t l_many = l_lookupsOf(1000);
        QVERIFY(l_few != ~uint64_t(0) && l_many != ~uint64_t(0));
        // The allowance of 10 covers small fixed differences. One lookup for each entry would add
        // 990 and fail.
        QVERIFY2(l_many <= l_few + 10,
                 qPrintable(QStringLiteral("%1 lookups for 10, %2 for 1000").arg(l_few).arg(l_many)));
    }

    // A user who already has an address sees the new one once and whole, never the new address beside
    // the old port; a brokered request finds the address of its own message.
    void watchersSeeOneCompleteCurrentAddress()
    {
        Session l_session;
        QVERIFY(l_session.Login());
        QVERIFY(l_session.Deliver(UserAddress("bob", 1, 11, 1, 111)));
        AddressWatcher l_watcher;
        QVERIFY(l_session.Deliver(UserAddress("bob", 2, 22, 0, 0)));
        // If the parts were replaced one after another in plain sight, the list would hold
        // mixtures such as the new address 2 with the old port 11.
        QCOMPARE(l_watcher.m_users, QStringList{"bob 2:22/0"});
        // The same address again is announced again: the peer network waits for the reply.
        QVERIFY(l_session.Deliver(UserAddress("bob", 2, 22, 0, 0)));
        QCOMPARE(l_watcher.m_users, (QStringList{"bob 2:22/0", "bob 2:22/0"}));

        l_watcher.m_users.clear();
        QVERIFY(l_session.Deliver(ConnectToPeer("bob", "P", 3, 33, 9, false, 1, 333)));
        // The request must carry 3:33/333. Had it been announced before the user's address was
        // updated, it would show the earlier 2:22/0.
        QCOMPARE(l_watcher.m_requests, QStringList{"9 3:33/333"});
        QCOMPARE(l_watcher.m_users, QStringList{"bob 3:33/333"});
    }

    void acknowledgementCarriesTheMessageId()
    {
        Session l_session;
        QVERIFY(l_session.Login());
        QVERIFY(l_session.Deliver(PrivateChat(0xA1B2C3D4, 1, "bob", "x")));
        QVERIFY(l_session.Scripted().WaitForFrame(23));
        // The id has its top bit set and four different bytes, so a sign error or a lost half
        // would change the frame.
        QCOMPARE(l_session.Scripted().Frames(23).first().Bytes(), MessageBuilder().U32(0xA1B2C3D4).Frame(23));
    }

    void unhandledCodesChangeNothing_data()
    {
        QTest::addColumn<quint32>("code");
        // The list takes in both ends of the number range and the direct neighbours of a handled
        // code, 1000 and 1002 around 1001.
        for (quint32 l_code : {0u, 2u, 4u, 6u, 8u, 9u, 10u, 11u, 12u, 142u, 154u, 1000u, 1002u, 0xFFFFFFFFu})
            QTest::newRow(QByteArray::number(l_code).constData()) << l_code;
    }
    void unhandledCodesChangeNothing()
    {
        QFETCH(quint32, code);
        Session l_session;
        QVERIFY(l_session.Login());
        DispatchRecorder l_recorder(l_session.Client());
        // The body sent below is laid out like a status message for bob, saying away and
        // privileged. If a code were passed to that handler by mistake, this user would change and
        // the snapshots would differ.
        U("bob").NewItem("is_online");
        const QStringList l_before = StoreSnapshot();
        l_session.Scripted().ClearFrames();
        QVERIFY(l_session.Deliver(MessageBuilder().Str("bob").U32(1).U8(1).Frame(code)));
        QCOMPARE(StoreSnapshot(), l_before);
        QCOMPARE(l_recorder.Take(), QStringList());
        QVERIFY(l_session.FlushRequests());
        QCOMPARE(l_session.SentCodes(), QList<quint32>());
    }

    // Whatever pieces the bytes come in, the store ends the same.
    void splitAndMergedFramesGiveTheSameResult()
    {
        const QByteArray l_stream = UserStatus("bob", 1, true) +
                                    JoinedRoom("den", {Member("amy", 10, 100, "FR")}, true, "amy", {"amy"}) +
                                    UserAddress("bob", 16909060, 2234, 1, 4000) + PrivilegedUsers({"cat"});
        QStringList l_reference;
        {
            Session l_session;
            QVERIFY(l_session.Login());
            // Cleared after the login, so nothing the login itself stores ends up in the
            // reference.
            d.RemoveAllItems();
            const QStringList l_empty = StoreSnapshot();
            QVERIFY(l_session.Deliver(l_stream));
            l_reference = StoreSnapshot();
            // Without this check a stream that did nothing at all would pass every comparison
            // below.
            QVERIFY(l_reference != l_empty);
        }
        Session l_session;
        QVERIFY(l_session.Login());
        l_session.Scripted().SetSplitPause(0);
        // Each offset gives two pieces that are not empty, so every boundary inside the four
        // messages is tried once, including those within a length, a code or a text.
        for (int l_offset = 1; l_offset < l_stream.size(); ++l_offset)
        {
            // Without clearing, the result of the previous round would still be there and would
            // hide a delivery that was lost.
            d.RemoveAllItems();
            QVERIFY(l_session.DeliverSplit(l_stream, {l_offset}));
            QVERIFY2(StoreSnapshot() == l_reference, qPrintable(QString("split at %1").arg(l_offset)));
        }
        d.RemoveAllItems();
        // Several cuts in one stream: 1, 2 and 3 fall inside the first length field, 5 inside the
        // code, and 8 exactly between header and body.
        QVERIFY(l_session.DeliverSplit(l_stream, {1, 2, 3, 5, 8, 13, 21, 34, 55, 89}));
        QCOMPARE(StoreSnapshot(), l_reference);
    }

    // A cut-short body: every field from the cut on is missing, and every step still runs.
    void truncatedBodiesReadAsMissingFields()
    {
        Session l_session;
        QVERIFY(l_session.Login());
        DispatchRecorder l_recorder(l_session.Client());
        // Code 3 without its obfuscated port: the type says 1, the port is missing.
        QVERIFY(l_session.Deliver(Truncated(UserAddress("bob", 16909060, 2234, 1, 4000), 2)));
        // A missing port reads as 0, while the fields before the cut keep the values that were
        // sent.
        QCOMPARE(Val(U("bob"), "user_obfuscated_port"), QStringLiteral("0"));
        QCOMPARE(Val(U("bob"), "user_port"), QStringLiteral("2234"));
        // Code 7 cut inside the status: offline, not away, the privilege byte missing.
        U("amy").NewItem("is_online");
        QVERIFY(l_session.Deliver(Truncated(UserStatus("amy", 1, true), 3)));
        // The body has 12 bytes: 7 for the name, 4 for the status and 1 for the privilege. With 3
        // dropped, two status bytes are left, which is too few, so the status reads as 0 and means
        // offline.
        QVERIFY(!U("amy").IsConnected("is_online"));
        QVERIFY(!U("amy").IsConnected("is_privileged"));
        // Code 102 with a count of 2 and one whole entry.
        QVERIFY(l_session.Deliver(Truncated(PossibleParents({{"p1", 1, 2}, {"p2", 3, 4}}), 3)));
        // The second entry has lost part of its port and is dropped whole, not reported with a
        // port of 0.
        QCOMPARE(l_recorder.Take().last(), QStringLiteral("DNetPossibleParents p1@1:2"));
    }

    void countsOverTheLimitOrNegative()
    {
        Session l_session;
        QVERIFY(l_session.Login());
        DispatchRecorder l_recorder(l_session.Client());
        // Code 102: 131073 gives no parents; -1 takes whole entries until the body ends.
        QVERIFY(l_session.Deliver(MessageBuilder().I32(131073).Str("p").Address(1, 2).Frame(102)));
        QVERIFY(l_session.Deliver(MessageBuilder().I32(-1).Str("p").Address(1, 2).Str("q").Frame(102)));
        // 131073 is one more than 2 to the power of 17. Both messages still emit their signal, the
        // first with an empty list. In the second, "p" is complete, while "q" ends before its
        // address and is left out.
        QCOMPARE(l_recorder.Take(), (QStringList{"DNetPossibleParents ", "DNetPossibleParents p@1:2"}));

        // Code 14 whose user list announces 131073 names: nothing after it is read, not even from the
        // bytes that follow, which here hold a well-formed owner.
        R("den").Connect(U("old"));
        R("den").NewItem("room_owner").Connect(U("boss"));
        QVERIFY(l_session.Deliver(MessageBuilder()
                                      .Str("den")
                                      .I32(131073)
                                      .I32(0)
                                      .I32(0)
                                      .I32(0)
                                      .I32(0)
                                      .Str("intruder")
                                      .I32(0)
                                      .Frame(14)));
        QVERIFY(R("den").IsConnected("in_room"));
        // The unreadable list counts as an empty one, so the earlier users are removed although
        // nobody takes their place.
        QVERIFY(!R("den").IsConnected("user"));
        // An owner that could not be read leaves the stored one alone, as in the short form of the
        // message.
        QCOMPARE(Names(R("den")["room_owner"].GetItems("user")), QStringList{"boss"});
        QVERIFY(ExistingUser("intruder").IsNull());

        // Code 14 with a statistics count of -1: the records run into the rest of the body and fail, and no
        // country or owner is taken out of the middle of them.
        QVERIFY(l_session.Deliver(MessageBuilder()
                                      .Str("den")
                                      .StrList({"amy", "ben"})
                                      .I32List({1, 1})
                                      .I32(-1)
                                      .Stats(5, 0, 6, 0)
                                      .I32List({0, 0})
                                      .StrList({"FR", "NL"})
                                      .Str("intruder")
                                      .StrList({"intruder"})
                                      .Frame(14)));
        QCOMPARE(Names(R("den").GetItems("user")), (QStringList{"amy", "ben"}));
        // The names came before the damaged count and are all there. The first record was whole as
        // well, so its speed of 5 is kept.
        QCOMPARE(Val(U("amy"), "average_download_speed"), QStringLiteral("5"));
        QVERIFY(!U("amy").IsConnected("country_code"));
        QCOMPARE(Names(R("den")["room_owner"].GetItems("user")), QStringList{"boss"});
        QVERIFY(ExistingUser("intruder").IsNull());

        // Code 64 with fewer counts than names: the names beyond get no count.
        SetSetting("accept_room_list", "yes");
        QVERIFY(l_session.Deliver(RoomList({"a", "b"}, {4})));
        QCOMPARE(Val(R("a"), "user_count"), QStringLiteral("4"));
        QVERIFY(!R("b").IsConnected("user_count"));
        // None of these bodies is reason to drop the connection, since each frame had a correct
        // length.
        QVERIFY(l_session.Client().IsConnected());
    }

    void largeFrameReleasesItsBuffer_data()
    {
        QTest::addColumn<int>("bodyBytes");
        QTest::addColumn<bool>("released");
        QTest::newRow("small") << 100 << false;
        // The 64 bytes leave room for the frame's header, so that body and header together stay
        // below the size the reader keeps.
        QTest::newRow("just under the kept size") << int(Limits::serverReadBufferKept) - 64 << false;
        QTest::newRow("3 MiB") << 3 * 1024 * 1024 << true;
        // The length field counts the four bytes of the code too, so this body gives exactly the
        // largest length accepted.
        QTest::newRow("the largest frame allowed") << int(Limits::serverMessageLength) - 4 << true;
    }

    // After one large frame the reader goes back to a small buffer; frames up to the kept size keep theirs.
    void largeFrameReleasesItsBuffer()
    {
        QFETCH(int, bodyBytes);
        QFETCH(bool, released);
        Session l_session;
        QVERIFY(l_session.Login());
        DispatchRecorder l_recorder(l_session.Client());
        // An unhandled code, so only the reader's memory is at stake.
        QVERIFY(l_session.Deliver(MessageBuilder::Frame(9999, QByteArray(bodyBytes, 'x'))));
        QVERIFY(l_session.Client().IsConnected());
        // A released buffer must be back at its starting capacity or below. A kept one must still
        // be able to hold the body just read, which shows that small frames do not cause a new
        // allocation each time.
        if (released)
            QVERIFY(l_session.Client().ReadBufferCapacity() <= MemStream::c_initialCapacity);
        else
            QVERIFY(l_session.Client().ReadBufferCapacity() >= size_t(bodyBytes));
        // This limit holds in both cases: between messages the reader never keeps more than this.
        QVERIFY(l_session.Client().ReadBufferCapacity() <= Limits::serverReadBufferKept);
        // The session reads on as before.
        QVERIFY(l_session.Deliver(PrivateChat(7, 1, "bob", "after")));
        // The acknowledgement can only come from the chat message behind the big frame, so it
        // shows that the reader found the next frame boundary.
        QVERIFY(l_session.Scripted().WaitForFrame(23));
    }

    // Every handled frame cut at every length, and random bodies: nothing crashes, the session stays.
    void damagedBodiesCrashNothing()
    {
        Session l_session;
        QVERIFY(l_session.Login());
        for (const Case& l_case : Cases())
        {
            const QByteArray& l_frames = l_case.frames;
            // A row may join several frames, and only the first is cut up here. Its length field
            // includes the code, so taking off 4 gives the size of the body: a length of 16 means
            // 12 bytes.
            const int l_firstBody = static_cast<int>(qFromLittleEndian<quint32>(l_frames.constData())) - 4;
            // The 8 bytes are the length field and the code that stand before the body.
            const QByteArray l_first = l_frames.left(l_firstBody + 8);
            // The cuts run from one missing byte to an empty body. A body of 12 bytes gives 12
            // frames, the last of them with only its code.
            for (int l_drop = 1; l_drop <= l_firstBody; ++l_drop)
                QVERIFY(l_session.Deliver(Truncated(l_first, l_drop)));
        }
        // The fixed seed gives the same bodies in every run, so a failure can be repeated.
        QRandomGenerator l_random(20261212);
        // These are the codes the table above covers. A newly handled code has to be added here by
        // hand to get random bodies as well.
        const QList<quint32> l_codes = {3,   5,   7,   13,  14,  15,  16,  17,  18,  22,  36,  64,
                                        69,  83,  84,  92,  93,  102, 104, 128, 130, 133, 134, 135,
                                        139, 140, 141, 143, 144, 145, 146, 148, 153, 1001};
        for (int l_round = 0; l_round < 1500; ++l_round)
        {
            // The upper bound is exclusive, so a body has 0 to 63 bytes, and empty ones are part
            // of the test.
            QByteArray l_body(static_cast<int>(l_random.bounded(64)), '\0');
            for (char& l_byte : l_body)
                l_byte = static_cast<char>(l_random.bounded(256));
            // Small counts now and then, so lists are walked too.
            if (l_body.size() >= 8 && l_random.bounded(2))
                qToLittleEndian<quint32>(l_random.bounded(4), l_body.data() + 4);
            const quint32 l_code = l_codes[static_cast<int>(l_random.bounded(l_codes.size()))];
            QVERIFY(l_session.Deliver(MessageBuilder::Frame(l_code, l_body)));
        }
        QVERIFY(l_session.Client().IsConnected());
    }
};

QUORVANE_TEST_MAIN(TestServerDispatch)
#include "store/Limits.h"
#include "tst_server_dispatch.moc"
