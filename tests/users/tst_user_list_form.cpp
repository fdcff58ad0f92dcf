// The Users tab: rows built from the store at start and kept in step with it, the order of the user list
// (online first, then names without regard to case), groups and notes in every list, watching of listed
// users through the session, the context menus and the two toolbar actions.
#include "TestMain.h"
#include "UsersFixture.h"
#include "ui/ActionSetToolBar.h"
#include "ui/TabWidget.h"
#include "users/AddUserDialog.h"
#include "users/UserGroupConfigDialog.h"
#include "users/UserListForm.h"
#include "users/UserListItemWidget.h"

#include <QTimer>
#include <QTreeWidget>

#include <memory>

namespace
{
// Puts the own-list flag on the user. JoinGroup reads that flag item back, so a user has to go
// through here before it can be given a group.
void List(const QString& i_user)
{
    User(i_user).NewItem("in_user_list");
}

void SetOnline(const QString& i_user, bool i_online)
{
    if (i_online)
        User(i_user).NewItem("is_online");
    else
        User(i_user).Disconnect("is_online");
}

// Reads column 0 from the top row down, so comparing the result checks the order of the rows as
// well as which rows exist.
QStringList Names(const QTreeWidget* ip_tree)
{
    QStringList l_names;
    for (int l_row = 0; l_row < ip_tree->topLevelItemCount(); ++l_row)
        l_names << ip_tree->topLevelItem(l_row)->text(0);
    return l_names;
}

// Memberships hang on the user's "in_user_list" item and not on the user itself, so List has to
// come first for the same user.
void JoinGroup(const QString& i_user, const QString& i_group)
{
    User(i_user)["in_user_list"].Connect(d.GetType("user_list_group")->GetItem(Value(i_group)));
}

// A second call for the same user stands for an edit: startFillsTheThreeLists calls it twice for
// bob and expects only the later text in the rows.
void SetNote(const QString& i_user, const QString& i_text)
{
    User(i_user).Connect(d.GetType("user_note")->GetItem(Value(i_text)));
}

// The entries of the pop-up that the call opens, read from inside it; empty when none opened.
QStringList PopupCaptions(const std::function<void()>& i_open)
{
    QStringList l_captions;
    // Queued before i_open runs, because an open menu holds the call in its own event loop and
    // nothing after i_open would run until the menu closes. A zero timer is served by that inner
    // loop.
    QTimer::singleShot(0,
                       [&]
                       {
                           // With no active pop-up, or one that is no QMenu, the cast gives null
                           // and the list stays empty, which is how callers see that nothing
                           // opened.
                           if (auto* lp_menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
                           {
                               l_captions = Captions(lp_menu);
                               // The data of the first entry, the user's name, goes to index 0.
                               // The captions therefore start at index 1, and callers read them
                               // with mid(1, ...).
                               l_captions.prepend(lp_menu->actions().first()->data().toString());
                               // Ends the menu's event loop, so that i_open can return.
                               lp_menu->close();
                           }
                       });
    i_open();
    // The timer has fired either inside the menu or now.
    QCoreApplication::processEvents();
    return l_captions;
}
} // namespace

// Qt Test calls initTestCase once, then init, one test slot and cleanup in turn for each test. The
// tests share the store d and the tool bar, but not the form.
class UserListFormTest : public QObject
{
    Q_OBJECT

private slots:
    // The schema is declared before the tool bar is made. init() empties the store after this has
    // run, so no test can count on items that were put there here.
    void initTestCase()
    {
        DeclareUsersSchemaOnce();
        mp_bar = new ActionSetToolBar();
        mp_bar->Init();
    }

    // The form is built but its Init is left to each test. What a test puts in the store before
    // that call checks the filling at start; what it changes afterwards checks the live updates.
    void init()
    {
        d.RemoveAllItems();
        mp_form = std::make_unique<UserListForm>();
    }

    // The form goes first and takes its child dialogs with it; the windows still open after that
    // are closed next. The store is emptied only by the next init(), when no form is left to
    // follow the removals.
    void cleanup()
    {
        mp_form.reset();
        CloseAllWindows();
    }

    void pagesAndColumns()
    {
        mp_form->Init();
        // Later tests switch pages by these positions: 0 for the user list, 1 for unshared and 2
        // for ignored.
        QCOMPARE(mp_form->Tabs()->count(), 3);
        QCOMPARE(mp_form->Tabs()->tabText(0), QStringLiteral("User List"));
        QCOMPARE(mp_form->Tabs()->tabText(1), QStringLiteral("Unshared"));
        QCOMPARE(mp_form->Tabs()->tabText(2), QStringLiteral("Ignored"));
        QCOMPARE(mp_form->UserList()->headerItem()->text(1), QStringLiteral("Groups"));
        // The extra column here holds the groups, so the note sits in column 2 of the user list
        // but in column 1 of the other two lists.
        QCOMPARE(mp_form->UserList()->columnCount(), 3);
        QCOMPARE(mp_form->UnsharedList()->columnCount(), 2);
        QCOMPARE(mp_form->IgnoredList()->headerItem()->text(1), QStringLiteral("Note"));
    }

    void startFillsTheThreeLists()
    {
        for (const char* lp_name : {"bob", "Amy", "carl"})
            List(lp_name);
        JoinGroup("bob", "alpha");
        JoinGroup("bob", "Zeta");
        SetNote("bob", "<b>all three</b>");
        User("bob").Connect(d.GetType("unshared")->GetGlobalNullItem());
        User("bob").Connect(d.GetType("is_ignored")->GetGlobalNullItem());
        // dora has the flag without being in the user list, so she must get a row among the
        // unshared users and nowhere else.
        User("dora").Connect(d.GetType("unshared")->GetGlobalNullItem());
        mp_form->Init();

        QCOMPARE(Names(mp_form->UserList()), QStringList({"Amy", "bob", "carl"}));
        QCOMPARE(Names(mp_form->UnsharedList()), QStringList({"bob", "dora"}));
        QCOMPARE(Names(mp_form->IgnoredList()), QStringList({"bob"}));
        UserListItemWidget* lp_bob = mp_form->UserListRow("bob");
        // Group names sort by character code, unlike the rows: "Z" comes before "a". Since alpha
        // was joined first, the order of joining would give "alpha, Zeta" and fail here.
        QCOMPARE(lp_bob->text(1), QStringLiteral("Zeta, alpha"));
        QCOMPARE(lp_bob->text(2), QStringLiteral("<b>all three</b>"));
        QVERIFY(!lp_bob->icon(2).isNull());
        QCOMPARE(mp_form->UnsharedRow("bob")->text(1), QStringLiteral("<b>all three</b>"));
        QCOMPARE(mp_form->IgnoredRow("bob")->text(1), QStringLiteral("<b>all three</b>"));
        QVERIFY(mp_form->UnsharedRow("dora")->text(1).isEmpty());
        QVERIFY(mp_form->UnsharedRow("dora")->icon(1).isNull());
        QVERIFY(mp_form->UserListRow("carl")->text(1).isEmpty());

        // The note follows in every list.
        SetNote("bob", "replaced");
        for (QTreeWidgetItem* lp_row : {mp_form->UnsharedRow("bob"), mp_form->IgnoredRow("bob")})
            QCOMPARE(lp_row->text(1), QStringLiteral("replaced"));
        // lp_bob was fetched before the note changed, so this also needs the existing row to be
        // updated in place; a rebuilt row would leave the pointer stale.
        QCOMPARE(lp_bob->text(2), QStringLiteral("replaced"));
        User("bob").Disconnect("user_note");
        for (QTreeWidgetItem* lp_row : {mp_form->UnsharedRow("bob"), mp_form->IgnoredRow("bob")})
        {
            QVERIFY(lp_row->text(1).isEmpty());
            QVERIFY(lp_row->icon(1).isNull());
        }
        QVERIFY(lp_bob->text(2).isEmpty());
        QVERIFY(lp_bob->icon(2).isNull());
    }

    void flagsMakeAndRemoveRows()
    {
        // Init runs on an empty store, so every row below has to come from a change that reaches
        // the form later.
        mp_form->Init();
        User("eve").Connect(d.GetType("unshared")->GetGlobalNullItem());
        User("eve").Connect(d.GetType("is_ignored")->GetGlobalNullItem());
        List("eve");
        QCOMPARE(Names(mp_form->UnsharedList()), QStringList({"eve"}));
        QCOMPARE(Names(mp_form->IgnoredList()), QStringList({"eve"}));
        QCOMPARE(Names(mp_form->UserList()), QStringList({"eve"}));
        const ItemPtr l_node = User("eve")["user_list_node"];
        QVERIFY(l_node.IsNotNull());

        User("eve").Disconnect("unshared");
        User("eve").Disconnect("is_ignored");
        User("eve").Disconnect("in_user_list");
        QCOMPARE(mp_form->UnsharedList()->topLevelItemCount(), 0);
        QCOMPARE(mp_form->IgnoredList()->topLevelItemCount(), 0);
        QCOMPARE(mp_form->UserList()->topLevelItemCount(), 0);
        // Removing the rows must also remove the items that stand for them in the store; a
        // leftover node would show up here even though the trees are empty.
        QVERIFY(g("user_list_node").empty());
        QVERIFY(g("unshared_list_node").empty());

        // Back again: a fresh row without the groups of the old flag.
        List("eve");
        QCOMPARE(Names(mp_form->UserList()), QStringList({"eve"}));
        QVERIFY(User("eve")["user_list_node"].IsNotNull());
    }

    void onlineUsersFirstThenNamesIgnoringCase()
    {
        for (const char* lp_name : {"dave", "Bea", "alice", "carl"})
            List(lp_name);
        mp_form->Init();
        // By character code "Bea" would come before "alice"; the expected order holds only when
        // case is ignored.
        QCOMPARE(Names(mp_form->UserList()), QStringList({"alice", "Bea", "carl", "dave"}));
        // dave comes online before carl, yet carl ends up above him: among online users the name
        // decides, not the time of arrival.
        SetOnline("dave", true);
        SetOnline("carl", true);
        QCOMPARE(Names(mp_form->UserList()), QStringList({"carl", "dave", "alice", "Bea"}));
        QVERIFY(mp_form->UserListRow("dave")->IsOnline());
        // Going offline drops below every online user.
        SetOnline("carl", false);
        QCOMPARE(Names(mp_form->UserList()), QStringList({"dave", "alice", "Bea", "carl"}));
        // Joining while online places the row among the online ones at once.
        SetOnline("Ann", true);
        List("Ann");
        QCOMPARE(Names(mp_form->UserList()), QStringList({"Ann", "dave", "alice", "Bea", "carl"}));
        QVERIFY(mp_form->UserListRow("Ann")->IsOnline());
        // An offline newcomer skips the online rows and is placed by name among the rest: after
        // "Bea", since "e" sorts before "o", and before "carl".
        List("bob");
        QCOMPARE(Names(mp_form->UserList()), QStringList({"Ann", "dave", "alice", "Bea", "bob", "carl"}));
        // A group or note change leaves the order alone.
        JoinGroup("carl", "a");
        QCOMPARE(Names(mp_form->UserList()).last(), QStringLiteral("carl"));
        // The session ending drops every online user in turn.
        SetOnline("Ann", false);
        SetOnline("dave", false);
        // With nobody online the list is back to plain name order: Ann lands between alice and
        // Bea, and dave, who was near the top, goes to the end.
        QCOMPARE(Names(mp_form->UserList()), QStringList({"alice", "Ann", "Bea", "bob", "carl", "dave"}));
    }

    void namesDifferingInCaseKeepTheirPlaceAsASortWould()
    {
        for (const char* lp_name : {"bob", "Bob", "BOB"})
            List(lp_name);
        mp_form->Init();
        // Equal for the order: built in name order, kept so by the sort.
        QCOMPARE(Names(mp_form->UserList()), QStringList({"BOB", "Bob", "bob"}));
        // Coming online, a row goes behind the online rows it equals; going offline, ahead of the offline
        // ones.
        SetOnline("bob", true);
        SetOnline("BOB", true);
        QCOMPARE(Names(mp_form->UserList()), QStringList({"bob", "BOB", "Bob"}));
        SetOnline("bob", false);
        QCOMPARE(Names(mp_form->UserList()), QStringList({"BOB", "bob", "Bob"}));
        // A newly listed row goes behind the offline rows it equals, unlike a row that has just
        // gone offline, so boB comes last.
        List("boB");
        QCOMPARE(Names(mp_form->UserList()), QStringList({"BOB", "bob", "Bob", "boB"}));
    }

    void theSelectedRowStaysSelectedWhenItMoves()
    {
        for (const char* lp_name : {"a", "b", "c"})
            List(lp_name);
        mp_form->Init();
        mp_form->UserList()->setCurrentItem(mp_form->UserListRow("c"));
        // c moves from the last place to the first. Qt drops the selection of an item that is
        // taken out of a tree and put back, so a move done that way has to restore both the
        // selection and the current item.
        SetOnline("c", true);
        QCOMPARE(Names(mp_form->UserList()), QStringList({"c", "a", "b"}));
        QCOMPARE(mp_form->UserList()->currentItem(), mp_form->UserListRow("c"));
        QVERIFY(mp_form->UserListRow("c")->isSelected());
        // Catches a selection that slipped to a neighbour while the row was on its way.
        QVERIFY(!mp_form->UserListRow("a")->isSelected());
    }

    void groupsColumnFollowsMemberships()
    {
        List("eve");
        List("bob");
        JoinGroup("eve", "alpha");
        mp_form->Init();
        // alpha was joined before Init and Zeta after it, so the cell has to combine what was read
        // at start with what arrived later.
        JoinGroup("eve", "Zeta");
        JoinGroup("bob", "Zeta");
        QCOMPARE(mp_form->UserListRow("eve")->text(1), QStringLiteral("Zeta, alpha"));
        User("eve")["in_user_list"].Disconnect(Group("alpha"));
        QCOMPARE(mp_form->UserListRow("eve")->text(1), QStringLiteral("Zeta"));
        // Deleting a group updates every member.
        Group("Zeta").Remove();
        QVERIFY(mp_form->UserListRow("eve")->text(1).isEmpty());
        QVERIFY(mp_form->UserListRow("bob")->text(1).isEmpty());
    }

    void everyListedUserIsWatchedOnce()
    {
        for (const char* lp_name : {"ann", "bob"})
            List(lp_name);
        // Has a row in the unshared list only; the name must be missing from the watched users
        // below, as only the user list asks for watching.
        User("only_unshared").Connect(d.GetType("unshared")->GetGlobalNullItem());
        mp_form->Init();
        Session l_session;
        QVERIFY(l_session.Login());
        // ann and bob were listed before the login and cid joins during the session, so both ways
        // to a watch request are covered.
        List("cid");
        QVERIFY(l_session.FlushRequests());
        QStringList l_watched;
        // The frames are not made unique, so a user watched twice would appear twice and fail the
        // comparison. Sorting afterwards leaves the order of the requests open.
        for (const WireFrame& l_frame : l_session.Scripted().Frames(5))
            l_watched << FrameReader(l_frame.body).ReadText();
        l_watched.sort();
        QCOMPARE(l_watched, QStringList({"ann", "bob", "cid"}));
    }

    void contextMenus()
    {
        List("eve");
        User("mal").Connect(d.GetType("is_ignored")->GetGlobalNullItem());
        mp_form->Init();
        mp_form->resize(600, 400);
        mp_form->show();
        // Rows have usable rectangles only once the window is laid out, and the click positions
        // below are taken from them.
        QVERIFY(QTest::qWaitForWindowExposed(mp_form.get()));

        QTreeWidget* lp_list = mp_form->UserList();
        const QPoint l_onRow = lp_list->visualItemRect(mp_form->UserListRow("eve")).center();
        const QStringList l_menu = PopupCaptions([&] { mp_form->OnUserListContextMenuRequested(l_onRow); });
        QCOMPARE(l_menu.value(0), QStringLiteral("eve"));
        QCOMPARE(l_menu.mid(1, 3),
                 QStringList({"Message user", "Set user's groups", "Remove user from list"}));

        // The ignored list must be on the visible page before its row is measured and clicked.
        mp_form->Tabs()->setCurrentIndex(2);
        QTreeWidget* lp_ignored = mp_form->IgnoredList();
        const QPoint l_onIgnored = lp_ignored->visualItemRect(mp_form->IgnoredRow("mal")).center();
        const QStringList l_ignoredMenu =
            PopupCaptions([&] { mp_form->OnIgnoredListContextMenuRequested(l_onIgnored); });
        QCOMPARE(l_ignoredMenu.value(0), QStringLiteral("mal"));
        QVERIFY(l_ignoredMenu.contains(QStringLiteral("Receive chat from user")));

        // Empty space opens nothing.
        mp_form->Tabs()->setCurrentIndex(0);
        const QPoint l_below(5, lp_list->viewport()->height() - 5);
        // Makes sure the point really lies below the only row; otherwise the empty result that
        // follows would prove nothing.
        QVERIFY(!lp_list->itemAt(l_below));
        QVERIFY(PopupCaptions([&] { mp_form->OnUserListContextMenuRequested(l_below); }).isEmpty());
    }

    void toolbarActionsOpenTheDialogs()
    {
        mp_form->Init();
        mp_form->OnActionBarTriggered(nullptr, QStringLiteral("manual_add_user"));
        mp_form->OnActionBarTriggered(nullptr, QStringLiteral("manual_add_user"));
        // Each trigger opens another add dialog, while the group configuration below keeps to a
        // single one that userGroupConfigDialog points to.
        QCOMPARE(mp_form->findChildren<AddUserDialog*>().size(), 2);
        mp_form->OnActionBarTriggered(nullptr, QStringLiteral("configure_user_groups"));
        UserGroupConfigDialog* lp_first = userGroupConfigDialog;
        QVERIFY(lp_first);
        mp_form->OnActionBarTriggered(nullptr, QStringLiteral("configure_user_groups"));
        QCOMPARE(mp_form->findChildren<UserGroupConfigDialog*>().size(), 1);
        QCOMPARE(userGroupConfigDialog, lp_first);
        mp_form->OnActionBarTriggered(nullptr, QStringLiteral("something_else"));
        // Two add dialogs and one configuration dialog make three, so the unknown action name
        // opened nothing.
        QCOMPARE(mp_form->findChildren<QDialog*>().size(), 3);

        // Both actions belong to the user list page only.
        QStringList l_actions;
        for (const ItemPtr& l_action : g("toolbar_action"))
            if (l_action["toolbar_action_set"].AsString() == QStringLiteral("user_list"))
                l_actions << l_action["toolbar_action_text"].AsString();
        l_actions.sort();
        QCOMPARE(l_actions, QStringList({"Add User", "Configure User Groups"}));
        // The page is looked up by its widget pointer; the item found there names the set of
        // actions that goes with that page.
        QCOMPARE(d.GetType("toolbar_action_widget")
                     ->HasItem(Value(mp_form->UserListTab()))["toolbar_action_set"]
                     .AsString(),
                 QStringLiteral("user_list"));
    }

    void toolbarActionsShowOnlyInTheUserListPage()
    {
        mp_form->Init();
        mp_form->show();
        mp_form->activateWindow();
        // Keyboard focus reaches a widget only in an active window, and the tool bar is expected
        // to follow the focus. The QTRY checks below poll because the change may arrive through
        // the event loop.
        QVERIFY(QTest::qWaitForWindowActive(mp_form.get()));
        mp_form->UserList()->setFocus();
        QTRY_COMPARE(mp_bar->CurrentSet(), QStringLiteral("user_list"));
        mp_form->Tabs()->setCurrentIndex(1);
        mp_form->UnsharedList()->setFocus();
        QTRY_VERIFY(mp_bar->CurrentSet() != QStringLiteral("user_list"));
    }

private:
    // Made once in initTestCase and shared by all tests, whereas mp_form is replaced for each of
    // them.
    ActionSetToolBar* mp_bar = nullptr;
    std::unique_ptr<UserListForm> mp_form;
};

QUORVANE_TEST_MAIN(UserListFormTest)
#include "tst_user_list_form.moc"
