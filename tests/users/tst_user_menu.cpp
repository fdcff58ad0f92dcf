// The per-user menu: its entries for each state a user can be in, the private rooms of the own user with
// the requests they send (checked on the wire), and what each entry changes in the store or asks of the
// component behind it.
#include "TestMain.h"
#include "UsersFixture.h"
#include "users/UserGroupsDialog.h"
#include "users/UserMenuOptions.h"
#include "users/UserNoteDialog.h"

#include <QFont>

namespace
{
// Finds the room by its exact name, so repeated calls while setting up a test work on the same
// room.
ItemPtr Room(const QString& i_name)
{
    return d.GetType("room")->GetItem(Value(i_name));
}

// Marks the room as owned by the own user, which decides what the menu offers for it. Operate sets
// the weaker operator flag in the same way.
void Own(const QString& i_room)
{
    Room(i_room).NewItem("is_owner");
}

void Operate(const QString& i_room)
{
    Room(i_room).NewItem("is_operator");
}

// Members connect to one "room_members" item below the room. The helper may run again for the same
// room only as long as NewItem hands back the item that is already there; the last check of
// roomEntriesSendTheirRequests rests on the same behaviour.
void MakeMember(const QString& i_room, const QString& i_user)
{
    Room(i_room).NewItem("room_members").Connect(User(i_user));
}

// Gives operator status to another user, in contrast to Operate, which is about the own user's
// standing in the room.
void MakeOperator(const QString& i_room, const QString& i_user)
{
    Room(i_room).NewItem("room_operators").Connect(User(i_user));
}

// Takes the caption without the " >" that Captions adds to entries with a submenu. The result is
// null both when the entry is missing and when it has no submenu, so tests verify it before
// reading on.
QMenu* Submenu(const QMenu* ip_menu, const QString& i_caption)
{
    QAction* lp_action = Entry(ip_menu, i_caption);
    return lp_action ? lp_action->menu() : nullptr;
}
} // namespace

// The menus here are filled by UserMenuOptions and their entries triggered directly, without being
// shown, so no test has to deal with a pop-up's event loop.
class UserMenuTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { DeclareUsersSchemaOnce(); }

    void init()
    {
        d.RemoveAllItems();
    }

    // Dialogs opened by a menu entry outlive the menu, so they are closed here to keep them out of
    // the next test's OpenDialogs.
    void cleanup() { CloseAllWindows(); }

    // Every row sets at most one flag and lists the whole menu in order, with "-" for a separator.
    // Compared with "unlisted", each flag changes just the entry it belongs to, except that being
    // listed turns one entry into two.
    void entriesFollowTheUsersState_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QStringList>("captions");
        QTest::newRow("unlisted") << "unlisted"
                                  << QStringList{"Message user",
                                                 "Add user to list",
                                                 "Browse user's files",
                                                 "Upload to user",
                                                 "Add user note",
                                                 "-",
                                                 "Unshare files from user",
                                                 "Ignore chat from user"};
        QTest::newRow("listed") << "listed"
                                << QStringList{"Message user",
                                               "Set user's groups",
                                               "Remove user from list",
                                               "Browse user's files",
                                               "Upload to user",
                                               "Add user note",
                                               "-",
                                               "Unshare files from user",
                                               "Ignore chat from user"};
        QTest::newRow("noted") << "noted"
                               << QStringList{"Message user",
                                              "Add user to list",
                                              "Browse user's files",
                                              "Upload to user",
                                              "Edit user note",
                                              "-",
                                              "Unshare files from user",
                                              "Ignore chat from user"};
        QTest::newRow("unshared") << "unshared"
                                  << QStringList{"Message user",
                                                 "Add user to list",
                                                 "Browse user's files",
                                                 "Upload to user",
                                                 "Add user note",
                                                 "-",
                                                 "Re-share files with user",
                                                 "Ignore chat from user"};
        QTest::newRow("ignored") << "ignored"
                                 << QStringList{"Message user",
                                                "Add user to list",
                                                "Browse user's files",
                                                "Upload to user",
                                                "Add user note",
                                                "-",
                                                "Unshare files from user",
                                                "Receive chat from user"};
    }
    void entriesFollowTheUsersState()
    {
        QFETCH(QString, state);
        QFETCH(QStringList, captions);
        const ItemPtr l_user = User("eve");
        // "unlisted" matches no branch and leaves the user plain. A misspelt state would do the
        // same, so a new row needs its own branch here.
        if (state == "listed")
            l_user.NewItem("in_user_list");
        else if (state == "noted")
            l_user.Connect(d.GetType("user_note")->GetItem(Value("owes me")));
        else if (state == "unshared")
            l_user.Connect(d.GetType("unshared")->GetGlobalNullItem());
        else if (state == "ignored")
            l_user.Connect(d.GetType("is_ignored")->GetGlobalNullItem());

        QMenu l_menu;
        // Declared after the menu it fills, so it is destroyed before it. Keep this order wherever
        // the pair is used.
        UserMenuOptions l_options(&l_menu, QStringLiteral("eve"));
        QCOMPARE(Captions(&l_menu), captions);
        // Every entry names the user in its data.
        for (QAction* lp_action : l_menu.actions())
            if (!lp_action->isSeparator())
                QCOMPARE(lp_action->data().toString(), QStringLiteral("eve"));

        // A caller's own entries come first, then a separator.
        QMenu l_callers;
        l_callers.addAction(QStringLiteral("Download File(s)"));
        UserMenuOptions l_after(&l_callers, QStringLiteral("eve"));
        // The leading separator appears only because the menu already had an entry; the same call
        // on an empty menu above began straight with "Message user".
        QCOMPARE(Captions(&l_callers), QStringList({"Download File(s)", "-"}) + captions);
    }

    void aNameNeverSeenAddsOnlyItsUser()
    {
        const std::map<std::string, size_t> l_before = ItemCounts();
        // Markup, an ampersand and quotes in one name, to show that nothing on the way escapes or
        // strips them.
        const QString l_name = QStringLiteral("<b>new</b> & \"odd\"");
        QMenu l_menu;
        UserMenuOptions l_options(&l_menu, l_name);
        std::map<std::string, size_t> l_expected = l_before;
        // Works whether or not the type was counted before, since the map creates a missing entry
        // as 0. Comparing the whole map then also catches items added to any other type.
        ++l_expected["user"];
        QCOMPARE(ItemCounts(), l_expected);
        QVERIFY(d.GetType("user")->HasItem(Value(l_name)).IsNotNull());
        // Passed on unchanged.
        QCOMPARE(l_menu.actions().first()->data().toString(), l_name);
    }

    void privateRoomsOwnedFirstInOrder()
    {
        // Owned rooms sort by character code, so Zeta comes before alpha although it was added
        // later. beta would sort before both by name, yet it goes last because it is only
        // operated.
        Own("alpha");
        Own("Zeta");
        Operate("beta");
        // Owned and operated: listed once, among the owned rooms.
        Own("both");
        Operate("both");
        QMenu l_menu;
        UserMenuOptions l_options(&l_menu, QStringLiteral("eve"));
        const QStringList l_captions = Captions(&l_menu);
        // The rooms submenu closes the menu behind a separator of its own, so the last two
        // captions are enough to check its place.
        QCOMPARE(l_captions.mid(l_captions.size() - 2), QStringList({"-", "Private Rooms >"}));
        QMenu* lp_rooms = Submenu(&l_menu, "Private Rooms");
        QVERIFY(lp_rooms);
        QCOMPARE(Captions(lp_rooms), QStringList({"Zeta >", "alpha >", "both >", "beta >"}));
        for (const char* lp_owned : {"Zeta", "alpha", "both"})
        {
            // Bold, underline and an icon together set an owned room apart; the operated room must
            // have neither of the two font styles.
            const QFont l_font = Entry(lp_rooms, lp_owned)->font();
            QVERIFY2(l_font.bold() && l_font.underline(), lp_owned);
            QVERIFY(!Entry(lp_rooms, lp_owned)->icon().isNull());
        }
        QVERIFY(!Entry(lp_rooms, "beta")->font().bold());
        QVERIFY(!Entry(lp_rooms, "beta")->font().underline());
        // An operated room offers membership only.
        QCOMPARE(Captions(Submenu(lp_rooms, "beta")), QStringList({"Give User Membership"}));
        // Inside a room's submenu the data of an entry is the room, not the user as in the outer
        // menu.
        QCOMPARE(Submenu(lp_rooms, "beta")->actions().first()->data().toString(), QStringLiteral("beta"));
    }

    void noRoomsNoSubmenu()
    {
        QMenu l_menu;
        UserMenuOptions l_options(&l_menu, QStringLiteral("eve"));
        // The usual last entry is still last, so neither an empty submenu nor a stray separator
        // was added.
        QCOMPARE(Captions(&l_menu).last(), QStringLiteral("Ignore chat from user"));
    }

    void ownedRoomEntriesFollowMembership_data()
    {
        QTest::addColumn<bool>("member");
        QTest::addColumn<bool>("op");
        QTest::addColumn<QStringList>("captions");
        // Someone who is neither member nor operator gets no "Make User Operator": that entry is
        // offered to members only, and the separator goes with it.
        QTest::newRow("neither") << false << false << QStringList{"Give User Membership"};
        // Operator status can be taken away without membership, so the two flags have to be looked
        // at independently of each other.
        QTest::newRow("operator, no member")
            << false << true << QStringList{"Give User Membership", "-", "Remove User's Operator Status"};
        QTest::newRow("member, no operator")
            << true << false << QStringList{"Remove User's Membership", "-", "Make User Operator"};
        QTest::newRow("member and operator")
            << true << true << QStringList{"Remove User's Membership", "-", "Remove User's Operator Status"};
    }
    void ownedRoomEntriesFollowMembership()
    {
        QFETCH(bool, member);
        QFETCH(bool, op);
        QFETCH(QStringList, captions);
        // The own user has to own the room, because a merely operated one offers membership alone
        // and would hide the operator entries.
        Own("den");
        if (member)
            MakeMember("den", "eve");
        if (op)
            MakeOperator("den", "eve");
        QMenu l_menu;
        UserMenuOptions l_options(&l_menu, QStringLiteral("eve"));
        QMenu* lp_room = Submenu(Submenu(&l_menu, "Private Rooms"), "den");
        QVERIFY(lp_room);
        QCOMPARE(Captions(lp_room), captions);
    }

    void anAmpersandInARoomNameIsNoMnemonic()
    {
        Own("R&D");
        QMenu l_menu;
        UserMenuOptions l_options(&l_menu, QStringLiteral("eve"));
        QMenu* lp_rooms = Submenu(&l_menu, "Private Rooms");
        // Qt reads a single "&" in a menu text as the mark of a shortcut key, so the caption must
        // double it to show one. iconText takes the marks out again and gives back the plain name.
        QCOMPARE(Captions(lp_rooms), QStringList({"R&&D >"}));
        QCOMPARE(lp_rooms->actions().first()->iconText(), QStringLiteral("R&D"));
        // The request names the room as it is.
        QCOMPARE(lp_rooms->actions().first()->menu()->actions().first()->data().toString(),
                 QStringLiteral("R&D"));
    }

    void roomEntriesSendTheirRequests_data()
    {
        // The flags put the user in a state in which the wanted entry exists: "Make User
        // Operator", for example, needs a member who is not yet an operator. The code is that of
        // the request the entry must send.
        QTest::addColumn<bool>("member");
        QTest::addColumn<bool>("op");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<quint32>("code");
        QTest::newRow("give membership") << false << false << "Give User Membership" << 134u;
        QTest::newRow("remove membership") << true << false << "Remove User's Membership" << 135u;
        QTest::newRow("make operator") << true << false << "Make User Operator" << 143u;
        QTest::newRow("remove operator") << true << true << "Remove User's Operator Status" << 144u;
    }
    void roomEntriesSendTheirRequests()
    {
        QFETCH(bool, member);
        QFETCH(bool, op);
        QFETCH(QString, caption);
        QFETCH(quint32, code);
        Session l_session;
        // Requests go over the wire only in a running session, so the login comes before anything
        // is triggered.
        QVERIFY(l_session.Login());
        Own("R&D");
        if (member)
            MakeMember("R&D", "eve");
        if (op)
            MakeOperator("R&D", "eve");
        QMenu l_menu;
        UserMenuOptions l_options(&l_menu, QStringLiteral("eve"));
        // The room is looked up by its displayed caption with the doubled ampersand, while the
        // request below must carry "R&D".
        QAction* lp_action = Entry(Submenu(Submenu(&l_menu, "Private Rooms"), "R&&D"), caption);
        QVERIFY(lp_action);
        lp_action->trigger();
        QVERIFY(l_session.FlushRequests());
        const QList<WireFrame> l_frames = l_session.Scripted().Frames(code);
        // Exactly one frame, so an entry that sends its request twice fails as well.
        QCOMPARE(l_frames.size(), 1);
        QCOMPARE(l_frames.first().body, MessageBuilder().Str("R&D").Str("eve").Body());
        // Only a request: the store changes when the server reports it.
        QCOMPARE(User("eve").IsConnected(Room("R&D").NewItem("room_members")), member);
    }

    void addToListOpensTheGroupsAndComesBackWithout()
    {
        d.GetType("user_list_group")->GetItem(Value("friends"));
        d.GetType("user_list_group")->GetItem(Value("Zeta"));
        {
            QMenu l_menu;
            UserMenuOptions l_options(&l_menu, QStringLiteral("eve"));
            Entry(&l_menu, "Add user to list")->trigger();
        }
        // Kept to the end, so that the item of the second listing can be compared with this one.
        const ItemPtr l_listed = User("eve")["in_user_list"];
        QVERIFY(l_listed.IsNotNull());
        QList<UserGroupsDialog*> l_open = OpenDialogs<UserGroupsDialog>();
        QCOMPARE(l_open.size(), 1);
        QCOMPARE(l_open.first()->User(), QStringLiteral("eve"));
        QListWidget* lp_list = l_open.first()->GroupList();
        // Capitals come first here too, which puts friends at row 1; the checks further down use
        // that index.
        QCOMPARE(Rows(lp_list), QStringList({"Zeta", "friends"}));
        for (int l_row = 0; l_row < lp_list->count(); ++l_row)
            QCOMPARE(lp_list->item(l_row)->checkState(), Qt::Unchecked);
        lp_list->item(1)->setCheckState(Qt::Checked);
        // Ticking a box connects the group at once; no button has to confirm it.
        QVERIFY(l_listed.IsConnected(Group("friends")));
        l_open.first()->close();

        {
            QMenu l_menu;
            UserMenuOptions l_options(&l_menu, QStringLiteral("eve"));
            Entry(&l_menu, "Remove user from list")->trigger();
        }
        QVERIFY(!User("eve").IsConnected("in_user_list"));
        // The memberships stay on the old item.
        QVERIFY(l_listed.IsConnected(Group("friends")));
        {
            QMenu l_menu;
            UserMenuOptions l_options(&l_menu, QStringLiteral("eve"));
            Entry(&l_menu, "Add user to list")->trigger();
        }
        // Listing again creates a new flag item. As memberships hang on that item, the user comes
        // back without groups even though the old item still has its own.
        QVERIFY(User("eve")["in_user_list"] != l_listed);
        QVERIFY(User("eve")["in_user_list"].GetItems("user_list_group").empty());
        l_open = OpenDialogs<UserGroupsDialog>();
        // One open dialog means that the first one, closed above, no longer counts and that the
        // second listing opened its own.
        QCOMPARE(l_open.size(), 1);
        QCOMPARE(l_open.first()->GroupList()->item(1)->checkState(), Qt::Unchecked);
    }

    void setGroupsOpensTheDialogWithTheUsersGroups()
    {
        const ItemPtr l_listed = User("eve").NewItem("in_user_list");
        l_listed.Connect(d.GetType("user_list_group")->GetItem(Value("friends")));
        // Exists as a group but is not joined, so the dialog must show it unticked in row 1, below
        // the ticked friends.
        d.GetType("user_list_group")->GetItem(Value("work"));
        QMenu l_menu;
        UserMenuOptions l_options(&l_menu, QStringLiteral("eve"));
        Entry(&l_menu, "Set user's groups")->trigger();
        const QList<UserGroupsDialog*> l_open = OpenDialogs<UserGroupsDialog>();
        QCOMPARE(l_open.size(), 1);
        QCOMPARE(l_open.first()->windowTitle(), QStringLiteral("User Groups for [eve]"));
        QCOMPARE(l_open.first()->GroupList()->item(0)->checkState(), Qt::Checked);
        QCOMPARE(l_open.first()->GroupList()->item(1)->checkState(), Qt::Unchecked);
    }

    void flagsAndCallsOfTheOtherEntries()
    {
        // Builds a new menu for every call, because the entries depend on the user's state when
        // the menu is made: "Receive chat from user" exists only after the ignore. A failing
        // QVERIFY2 leaves just the lambda, and the test goes on, marked as failed.
        auto l_trigger = [](const char* ip_caption)
        {
            QMenu l_menu;
            UserMenuOptions l_options(&l_menu, QStringLiteral("eve"));
            QAction* lp_action = Entry(&l_menu, ip_caption);
            QVERIFY2(lp_action, ip_caption);
            lp_action->trigger();
        };
        l_trigger("Ignore chat from user");
        QVERIFY(User("eve").IsConnected(d.GetType("is_ignored")->GetGlobalNullItem()));
        // The flag must be set a single time, not merely be present.
        QCOMPARE(User("eve").GetItems("is_ignored").size(), size_t(1));
        l_trigger("Receive chat from user");
        QVERIFY(!User("eve").IsConnected("is_ignored"));

        l_trigger("Unshare files from user");
        QVERIFY(User("eve").IsConnected("unshared"));
        l_trigger("Re-share files with user");
        QVERIFY(!User("eve").IsConnected("unshared"));

        l_trigger("Browse user's files");
        l_trigger("Upload to user");
        // The shares page opened the user's browse and upload tabs.
        QVERIFY(User("eve")["user_share_tab"].IsNotNull());
        QVERIFY(User("eve")["upload_share_tab"].IsNotNull());

        l_trigger("Add user note");
        // The entry opens a dialog for the user and leaves the writing of the note to it.
        const QList<UserNoteDialog*> l_notes = OpenDialogs<UserNoteDialog>();
        QCOMPARE(l_notes.size(), 1);
        QCOMPARE(l_notes.first()->User(), QStringLiteral("eve"));
    }
};

QUORVANE_TEST_MAIN(UserMenuTest)
#include "tst_user_menu.moc"
