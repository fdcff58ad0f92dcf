// The user and room schema the session declares: shared flags, replaced values, what the state file keeps
// of users and rooms, and what the session settles after the load.
#include "ServerFixture.h"
#include "TestMain.h"

#include <QDir>

// Checks the declared schema through the global store d, then takes that store through a save, a
// wipe and a load to see what the state file keeps. The schema is declared once for the whole run,
// and the store is emptied before each test. U and R fetch an item and create it if it is not
// there, so a check for absence has to use HasItem, which only looks. The last test calls
// DataLoaded on a session directly, without any connection.
class TestServerData : public QObject
{
    Q_OBJECT

private:
    static ItemPtr U(const char* ip_name) { return d.GetType("user")->GetItem(Value(ip_name)); }
    static ItemPtr R(const char* ip_name) { return d.GetType("room")->GetItem(Value(ip_name)); }
    static QString StatePath() { return QDir::homePath() + QStringLiteral("/.Quorvane"); }

private slots:
    void initTestCase() { DeclareServerSchemaOnce(); }
    void init() { d.RemoveAllItems(); }

    void flagsAreSharedAndValuesReplaced()
    {
        U("amy").NewItem("is_online");
        U("ben").NewItem("is_online");
        QCOMPARE(static_cast<int>(d.GetType("is_online")->ItemCount()), 1);
        // Both users hold the same flag item, so taking it from one must cut that link only and
        // leave the item itself in place.
        U("amy").Disconnect("is_online");
        QVERIFY(U("ben").IsConnected("is_online"));

        U("amy").Connect(d.GetType("average_download_speed")->GetItem(Value(10)));
        U("amy").Connect(d.GetType("average_download_speed")->GetItem(Value(20)));
        QCOMPARE(U("amy").GetItems("average_download_speed").size(), size_t(1));
        QCOMPARE(U("amy")["average_download_speed"].AsString(), QStringLiteral("20"));
    }

    void stateFileKeepsListedUsersAndAutojoinRooms()
    {
        const ItemPtr l_listed = U("amy").NewItem("in_user_list");
        l_listed.Connect(d.GetType("user_list_group")->GetItem(Value("friends")));
        U("ben").NewItem("is_online");
        U("cat").NewItem("is_ignored");
        R("den").NewItem("room_autojoin");
        R("den").NewItem("in_room");
        R("den").Connect(d.GetType("user_count")->GetItem(Value(12)));
        R("den").Connect(U("ben"));
        // Naming the room is enough to create it. With no flag of its own it must be missing after
        // the load.
        R("hall");
        SetSetting("availability_status", "away");
        QVERIFY(dataSaver->Save(StatePath()));

        d.RemoveAllItems();
        // The opposite value is set first, so "away" can only have come from the file.
        SetSetting("availability_status", "available");
        dataSaver->Load(StatePath());

        Type* lp_users = d.GetType("user");
        QVERIFY(lp_users->HasItem(Value("amy")).IsConnected("in_user_list"));
        QCOMPARE(lp_users->HasItem(Value("amy"))["in_user_list"]["user_list_group"].AsString(),
                 QStringLiteral("friends"));
        QVERIFY(lp_users->HasItem(Value("cat")).IsConnected("is_ignored"));
        // U("ben") would create him here and hide the result. Neither being online nor sitting in
        // a kept room is reason enough to save a user.
        QVERIFY(lp_users->HasItem(Value("ben")).IsNull());
        const ItemPtr l_den = d.GetType("room")->HasItem(Value("den"));
        QVERIFY(l_den.IsConnected("room_autojoin"));
        QVERIFY(!l_den.IsConnected("in_room"));
        QVERIFY(!l_den.IsConnected("user_count"));
        QVERIFY(!l_den.IsConnected("user"));
        QVERIFY(d.GetType("room")->HasItem(Value("hall")).IsNull());
        QCOMPARE(GetSetting("availability_status"), QStringLiteral("away"));
        QFile::remove(StatePath());
    }

    // The listening ports are left to the peer messenger.
    void loadDefaultsPortMappingOnAndLeavesPortsAlone()
    {
        SetSetting("listening_port", Value("70000"));
        Server l_session(QStringLiteral("127.0.0.1"), 1);
        l_session.DataLoaded();
        QCOMPARE(GetSetting("use_upnp"), QStringLiteral("yes"));
        QCOMPARE(GetSetting("listening_port"), QStringLiteral("70000"));
        // The second DataLoaded finds a value already chosen and must keep it: the default "yes"
        // fills in only a missing setting.
        SetSetting("use_upnp", Value("no"));
        l_session.DataLoaded();
        QCOMPARE(GetSetting("use_upnp"), QStringLiteral("no"));
    }
};

QUORVANE_TEST_MAIN(TestServerData)
#include "tst_server_data.moc"
