// The groups of one user and the group configuration: what a check, a new group, a priority, the upload
// right and a deletion write into the store, how open dialogs follow groups made or deleted elsewhere, and
// that a user who left the list or a group deleted meanwhile makes nothing reappear.
#include "FakeDesktop.h"
#include "TestMain.h"
#include "UsersFixture.h"
#include "users/UserGroupConfigDialog.h"
#include "users/UserGroupsDialog.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

namespace
{
// Cases put users and groups straight into the store, work the two dialogs through their own
// widgets and read the store back. A membership is a connection between a group and the user's
// in_user_list item, and a group's priority and upload right are connections too, so most checks
// ask what is connected to what. Whether a group is made or removed before or after a dialog opens
// matters: before, it tests what the dialog loads; after, how it follows the store. Each case
// starts with an emptied store.
ItemPtr NewGroup(const QString& i_name)
{
    return d.GetType("user_list_group")->GetItem(Value(i_name));
}

// Returns the in_user_list item rather than the user, because that is the item groups are
// connected to.
ItemPtr Listed(const QString& i_user)
{
    return User(i_user).NewItem("in_user_list");
}

// Gives null if no row has this text, so callers that use the result directly must name a row that
// exists. They look the row up anew each time, since a pointer kept across a refill of the list
// would dangle.
QListWidgetItem* Row(QListWidget* ip_list, const QString& i_name)
{
    const QList<QListWidgetItem*> l_rows = ip_list->findItems(i_name, Qt::MatchExactly);
    return l_rows.isEmpty() ? nullptr : l_rows.first();
}

QString Priority(const ItemPtr& i_group)
{
    return i_group["group_download_priority"].AsString();
}

// Changing the current row in code sends the same signals as a click, so the dialog loads the
// group into its controls as it would for a user.
void Select(UserGroupConfigDialog* ip_dialog, const QString& i_name)
{
    ip_dialog->GroupList()->setCurrentItem(Row(ip_dialog->GroupList(), i_name));
}
} // namespace

class UserGroupsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { DeclareUsersSchemaOnce(); }
    void init() { d.RemoveAllItems(); }
    void cleanup() { CloseAllWindows(); }

    void checksShowAndWriteMemberships()
    {
        const ItemPtr l_listed = Listed("eve");
        l_listed.Connect(NewGroup("friends"));
        NewGroup("work");
        UserGroupsDialog l_dialog(QStringLiteral("eve"));
        QListWidget* lp_list = l_dialog.GroupList();
        QCOMPARE(Rows(lp_list), QStringList({"friends", "work"}));
        QCOMPARE(Row(lp_list, "friends")->checkState(), Qt::Checked);
        QCOMPARE(Row(lp_list, "work")->checkState(), Qt::Unchecked);
        QVERIFY(Row(lp_list, "work")->flags() & Qt::ItemIsUserCheckable);

        // Check then uncheck leaves the store as it was; checking twice connects once.
        const std::map<std::string, size_t> l_before = ItemCounts();
        // The list reports the change before setCheckState() returns, so the store can be checked
        // on the next line.
        Row(lp_list, "work")->setCheckState(Qt::Checked);
        QVERIFY(l_listed.IsConnected(Group("work")));
        Row(lp_list, "work")->setCheckState(Qt::Unchecked);
        QVERIFY(!l_listed.IsConnected(Group("work")));
        // The row is already checked, and setting the same state again would report nothing. It is
        // cleared first so that the second call really connects the group again.
        Row(lp_list, "friends")->setCheckState(Qt::Unchecked);
        Row(lp_list, "friends")->setCheckState(Qt::Checked);
        QVERIFY(l_listed.IsConnected(Group("friends")));
        QCOMPARE(l_listed.GetItems("user_list_group").size(), size_t(1));
        // Counts the items of all types, so a leftover of any kind would show, not just a stray
        // group.
        QCOMPARE(ItemCounts(), l_before);
    }

    void newGroupNames_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("groups");
        QTest::newRow("spaces only") << "   " << QStringList{"Zeta"};
        QTest::newRow("existing") << "Zeta" << QStringList{"Zeta"};
        QTest::newRow("existing with spaces") << "  Zeta " << QStringList{"Zeta"};
        // Names are told apart by case, so this makes a second group.
        QTest::newRow("other case") << "zeta" << QStringList{"Zeta", "zeta"};
        // The tags stay part of the name, and the name sorts before the letters.
        QTest::newRow("markup, trimmed") << " <i>x</i> " << QStringList{"<i>x</i>", "Zeta"};
    }
    void newGroupNames()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, groups);
        Listed("eve");
        NewGroup("Zeta");
        UserGroupsDialog l_dialog(QStringLiteral("eve"));
        l_dialog.NewGroupEdit()->setText(typed);
        l_dialog.NewGroupButton()->click();
        // The edit is emptied even when no group was made, as with spaces only or a name already
        // taken.
        QVERIFY(l_dialog.NewGroupEdit()->text().isEmpty());
        QStringList l_stored;
        for (const ItemPtr& l_group : g("user_list_group").SortAlphabetic(true))
            l_stored << l_group.AsString();
        QCOMPARE(l_stored, groups);
        QCOMPARE(Rows(l_dialog.GroupList()), groups);
        // Creating a group does not put the user into it.
        QVERIFY(User("eve")["in_user_list"].GetItems("user_list_group").empty());
        // The store alone would not reveal a row that is shown checked without a membership behind
        // it.
        for (int l_row = 0; l_row < l_dialog.GroupList()->count(); ++l_row)
            QCOMPARE(l_dialog.GroupList()->item(l_row)->checkState(), Qt::Unchecked);
    }

    void aNewGroupReachesEveryOpenDialogUnchecked()
    {
        Listed("eve");
        Listed("bob");
        NewGroup("b");
        auto* lp_eve = new UserGroupsDialog(QStringLiteral("eve"));
        auto* lp_bob = new UserGroupsDialog(QStringLiteral("bob"));
        auto* lp_config = new UserGroupConfigDialog();
        // "b" is at row 0 now. The new "a" will take that row and push "b" to row 1, so a dialog
        // that kept the row number instead of the group would end up on "a".
        Select(lp_config, "b");
        lp_eve->NewGroupEdit()->setText(QStringLiteral("a"));
        lp_eve->NewGroupButton()->click();
        for (UserGroupsDialog* lp_dialog : {lp_eve, lp_bob})
        {
            QCOMPARE(Rows(lp_dialog->GroupList()), QStringList({"a", "b"}));
            QCOMPARE(Row(lp_dialog->GroupList(), "a")->checkState(), Qt::Unchecked);
        }
        QCOMPARE(Rows(lp_config->GroupList()), QStringList({"a", "b"}));
        // Unselected: the selection stays where it was.
        QCOMPARE(lp_config->GroupList()->currentItem()->text(), QStringLiteral("b"));
        delete lp_eve;
        delete lp_bob;
        delete lp_config;
        // The global pointer must be cleared with its dialog, or later users of it would reach a
        // deleted object.
        QCOMPARE(userGroupConfigDialog, nullptr);
    }

    void aUserWhoLeftTheListGetsNothingWritten()
    {
        Listed("eve");
        NewGroup("friends");
        UserGroupsDialog l_dialog(QStringLiteral("eve"));
        // The user leaves the list while the dialog is open, so its rows now stand for memberships
        // that have nothing to hang on.
        User("eve").Disconnect("in_user_list");
        // Taken after the user has left: a flag made again by a check would raise the in_user_list
        // count.
        const std::map<std::string, size_t> l_before = ItemCounts();
        Row(l_dialog.GroupList(), "friends")->setCheckState(Qt::Checked);
        Row(l_dialog.GroupList(), "friends")->setCheckState(Qt::Unchecked);
        // A group made now reports its row to the dialog too.
        l_dialog.NewGroupEdit()->setText(QStringLiteral("later"));
        l_dialog.NewGroupButton()->click();
        // The group typed in is the only change allowed: one group before, two after, and the same
        // count for each other type.
        std::map<std::string, size_t> l_expected = l_before;
        ++l_expected["user_list_group"];
        QCOMPARE(ItemCounts(), l_expected);
        QVERIFY(Group("friends").GetItems("in_user_list").empty());
        QCOMPARE(Row(l_dialog.GroupList(), "later")->checkState(), Qt::Unchecked);
    }

    void aGroupDeletedMeanwhileIsNotBroughtBack()
    {
        Listed("eve");
        NewGroup("gone");
        NewGroup("kept");
        UserGroupsDialog l_dialog(QStringLiteral("eve"));
        Group("gone").Remove();
        // The row stays until it is used.
        QCOMPARE(Rows(l_dialog.GroupList()), QStringList({"gone", "kept"}));
        // Looking the group up in a way that creates missing items would bring it back here.
        Row(l_dialog.GroupList(), "gone")->setCheckState(Qt::Checked);
        // Group() only looks and never creates, so this check cannot make the item it wants
        // absent.
        QVERIFY(Group("gone").IsNull());
        QVERIFY(User("eve")["in_user_list"].GetItems("user_list_group").empty());
        // Delivers what was posted to the dialog before the rows are read. A row cannot well be
        // deleted inside its own change signal, as the list is still using it.
        QCoreApplication::sendPostedEvents(&l_dialog);
        QCOMPARE(Rows(l_dialog.GroupList()), QStringList({"kept"}));
    }

    void configurationShowsAndWritesPriorities()
    {
        const ItemPtr l_a = NewGroup("a");
        const ItemPtr l_b = NewGroup("b");
        UserGroupConfigDialog l_dialog;
        QCOMPARE(userGroupConfigDialog, &l_dialog);
        QSpinBox* lp_spin = l_dialog.PrioritySpinBox();
        // No group is selected yet, so there is nothing a number could be written to.
        QVERIFY(!lp_spin->isEnabled());
        Select(&l_dialog, "a");
        QVERIFY(lp_spin->isEnabled());
        QCOMPARE(l_dialog.GroupBox()->title(), QStringLiteral("a"));
        QCOMPARE(lp_spin->value(), 0);
        lp_spin->setValue(5);
        Select(&l_dialog, "b");
        // Selecting "b" loads its own value, 0 as it has none, in place of the 5 left in the box
        // from "a".
        QCOMPARE(lp_spin->value(), 0);
        lp_spin->setValue(5);
        // One shared item for one number.
        QCOMPARE(l_a["group_download_priority"], l_b["group_download_priority"]);
        QCOMPARE(g("group_download_priority").size(), size_t(1));
        // "b" has to move to another item. Changing the shared 5 in place would turn the priority
        // of "a" into 7 as well.
        lp_spin->setValue(7);
        QCOMPARE(Priority(l_a), QStringLiteral("5"));
        QCOMPARE(Priority(l_b), QStringLiteral("7"));
        Select(&l_dialog, "a");
        QCOMPARE(lp_spin->value(), 5);
        // Loading 5 for "a" changes the spin box from 7. If that counted as an edit of the group
        // selected before, "b" would now hold 5.
        QCOMPARE(Priority(l_b), QStringLiteral("7"));
        lp_spin->setValue(0);
        // Zero is stored as no priority item at all, which is also how a new group starts.
        QVERIFY(l_a["group_download_priority"].IsNull());
        // Going away and back makes the box load from the store, so the 0 below comes from the
        // missing item and not from what was typed.
        Select(&l_dialog, "b");
        Select(&l_dialog, "a");
        QCOMPARE(lp_spin->value(), 0);
    }

    void typedDigitsWriteAsTheyCome()
    {
        const ItemPtr l_group = NewGroup("a");
        UserGroupConfigDialog l_dialog;
        Select(&l_dialog, "a");
        // With the old 0 selected, the first digit replaces it instead of being added to it.
        l_dialog.PrioritySpinBox()->selectAll();
        QTest::keyClick(l_dialog.PrioritySpinBox(), Qt::Key_2);
        // Nothing but the key press has happened: no Enter and no change of focus. The store holds
        // 2 after the first digit and 25 after the second.
        QCOMPARE(Priority(l_group), QStringLiteral("2"));
        QTest::keyClick(l_dialog.PrioritySpinBox(), Qt::Key_5);
        QCOMPARE(Priority(l_group), QStringLiteral("25"));
    }

    void uploadRightFollowsTheBox()
    {
        const ItemPtr l_a = NewGroup("a");
        const ItemPtr l_b = NewGroup("b");
        UserGroupConfigDialog l_dialog;
        Select(&l_dialog, "a");
        QVERIFY(!l_dialog.AcceptUploadsCheckBox()->isChecked());
        l_dialog.AcceptUploadsCheckBox()->setChecked(true);
        // The right has no value of its own; being connected to the type's global null item is
        // what grants it.
        QVERIFY(l_a.IsConnected(d.GetType("accept_uploads")->GetGlobalNullItem()));
        Select(&l_dialog, "b");
        // The box was checked for "a" and has to be cleared to show "b".
        QVERIFY(!l_dialog.AcceptUploadsCheckBox()->isChecked());
        // Selecting carried nothing over.
        QVERIFY(!l_b.IsConnected("accept_uploads"));
        Select(&l_dialog, "a");
        QVERIFY(l_dialog.AcceptUploadsCheckBox()->isChecked());
        l_dialog.AcceptUploadsCheckBox()->setChecked(false);
        QVERIFY(!l_a.IsConnected("accept_uploads"));
    }

    void deletingAsksFirst_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("yes") << true;
        QTest::newRow("no") << false;
    }
    void deletingAsksFirst()
    {
        QFETCH(bool, yes);
        FakeDesktop l_desktop;
        // Queued before the click, because the question is asked and answered while click() runs.
        l_desktop.boxes.answers << (yes ? QMessageBox::Yes : QMessageBox::No);
        const ItemPtr l_listed = Listed("eve");
        l_listed.Connect(NewGroup("a"));
        NewGroup("b");
        // Gives the group something to lose, so that the "no" row can show its priority untouched
        // as well as its membership.
        Group("a").Connect(d.GetType("group_download_priority")->GetItem(Value("3")));
        UserGroupsDialog l_groups(QStringLiteral("eve"));
        UserGroupConfigDialog l_dialog;
        Select(&l_dialog, "a");
        l_dialog.DeleteButton()->click();
        QCOMPARE(l_desktop.boxes.shown.size(), 1);
        const FakeMessageBoxes::Box l_box = l_desktop.boxes.shown.first();
        QCOMPARE(l_box.kind, MessageBoxes::Kind::Question);
        QCOMPARE(l_box.title, QStringLiteral("Delete group?"));
        QCOMPARE(l_box.text, QStringLiteral("Are you sure you want to delete this user group?"));
        QCOMPARE(l_box.buttons, QMessageBox::Yes | QMessageBox::No);
        // No is the default, so pressing Enter by habit deletes nothing.
        QCOMPARE(l_box.defaultButton, QMessageBox::No);
        if (yes)
        {
            QVERIFY(Group("a").IsNull());
            QVERIFY(l_listed.GetItems("user_list_group").empty());
            QCOMPARE(Rows(l_dialog.GroupList()), QStringList({"b"}));
            // The selection moves on to the group that is left, and the controls with it.
            QCOMPARE(l_dialog.GroupBox()->title(), QStringLiteral("b"));
            // The groups dialog keeps its row.
            QCOMPARE(Rows(l_groups.GroupList()), QStringList({"a", "b"}));
        }
        else
        {
            QVERIFY(l_listed.IsConnected(Group("a")));
            QCOMPARE(Priority(Group("a")), QStringLiteral("3"));
            QCOMPARE(Rows(l_dialog.GroupList()), QStringList({"a", "b"}));
        }
    }

    void deletingTheLastGroupDisablesTheControls()
    {
        FakeDesktop l_desktop;
        l_desktop.boxes.answers << QMessageBox::Yes;
        UserGroupConfigDialog l_empty;
        QVERIFY(Rows(l_empty.GroupList()).isEmpty());
        // With no group in the store, all three controls start disabled.
        for (QWidget* lp_control : QList<QWidget*>{l_empty.PrioritySpinBox(), l_empty.AcceptUploadsCheckBox(),
                                                   l_empty.DeleteButton()})
            QVERIFY(!lp_control->isEnabled());

        // Made while the dialog is open: the row appears by itself, but the case still selects it
        // before using the controls.
        NewGroup("only");
        QCOMPARE(Rows(l_empty.GroupList()), QStringList({"only"}));
        Select(&l_empty, "only");
        QVERIFY(l_empty.DeleteButton()->isEnabled());
        l_empty.DeleteButton()->click();
        QVERIFY(g("user_list_group").empty());
        // No group is left to move on to, so the controls go back to the state of an empty list
        // and the title is cleared.
        QVERIFY(!l_empty.DeleteButton()->isEnabled());
        QVERIFY(!l_empty.PrioritySpinBox()->isEnabled());
        QVERIFY(l_empty.GroupBox()->title().isEmpty());
    }
};

QUORVANE_TEST_MAIN(UserGroupsTest)
#include "tst_user_groups.moc"
