/*
 * Shows listed, unshared and ignored users in three tabs and keeps the rows in step with the
 * store. Each row's address is held in a node item connected to its user, one node type per list,
 * and RowOf turns a user back into a row through it. Init fills the lists first and then registers
 * triggers, which build, drop or update single rows from then on. The user list is kept in order
 * by PlaceRow, the other two by Qt's own sorting. The destructor stops the triggers before it
 * removes the node items.
 */
#include "users/UserListForm.h"

#include "server/Server.h"
#include "ui/ActionSetToolBar.h"
#include "ui/SizeManager.h"
#include "ui/TabWidget.h"
#include "ui/UIFunctions.h"
#include "users/AddUserDialog.h"
#include "users/UserGroupConfigDialog.h"
#include "users/UserListItemWidget.h"
#include "users/UserMenuOptions.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QMenu>
#include <QTreeWidget>

#include <list>

namespace
{
const char* const c_noteIcon = ":/icons/note_icon";
const char* const c_onlineIcon = ":/icons/online_dot_icon";
const char* const c_offlineIcon = ":/icons/offline_dot_icon";

// There may be fewer widths than captions: the last column stretches over the remaining space, so
// {200, 300} is enough for three columns.
QTreeWidget* NewList(QWidget* ip_page, const char* ip_name, const QStringList& i_captions,
                     const QList<int>& i_widths)
{
    QTreeWidget* lp_tree = new QTreeWidget(ip_page);
    lp_tree->setObjectName(QString::fromLatin1(ip_name));
    lp_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    lp_tree->setRootIsDecorated(false);
    lp_tree->setColumnCount(i_captions.size());
    lp_tree->setHeaderLabels(i_captions);
    for (int l_column = 0; l_column < i_widths.size(); ++l_column)
        lp_tree->setColumnWidth(l_column, i_widths[l_column]);
    lp_tree->header()->setStretchLastSection(true);
    RegisterWidgetForTabFocus(lp_tree, 1);
    return lp_tree;
}

// Hands the tree back through op_tree and returns the page. The page starts without a parent, and
// addTab makes the tab widget its owner.
QWidget* NewPage(TabWidget* ip_tabs, const char* ip_name, const char* ip_layout, const QString& i_caption,
                 QTreeWidget** op_tree, const char* ip_treeName, const QStringList& i_captions,
                 const QList<int>& i_widths)
{
    QWidget* lp_page = new QWidget();
    lp_page->setObjectName(QString::fromLatin1(ip_name));
    QHBoxLayout* lp_layout = new QHBoxLayout(lp_page);
    lp_layout->setObjectName(QString::fromLatin1(ip_layout));
    *op_tree = NewList(lp_page, ip_treeName, i_captions, i_widths);
    lp_layout->addWidget(*op_tree);
    ip_tabs->addTab(lp_page, i_caption);
    return lp_page;
}

// Null means that the user has no row in that list. Callers lean on this both to skip users who
// are not shown and to avoid building a second row.
QTreeWidgetItem* RowOf(const ItemPtr& i_user, const char* ip_nodeType)
{
    const ItemPtr l_node = i_user[ip_nodeType];
    return l_node.IsNull() ? nullptr : l_node.AsPtr<QTreeWidgetItem>();
}
} // namespace

UserListForm::UserListForm(QWidget* ip_parent)
    : QWidget(ip_parent), m_onlineIcon(QString::fromLatin1(c_onlineIcon)),
      m_offlineIcon(QString::fromLatin1(c_offlineIcon)), m_noteIcon(QString::fromLatin1(c_noteIcon))
{
    setObjectName(QStringLiteral("UserListForm"));
    resize(570, 401);
    setWindowTitle(QStringLiteral("Form"));
    QHBoxLayout* lp_layout = new QHBoxLayout(this);
    lp_layout->setObjectName(QStringLiteral("horizontalLayout_3"));
    mp_tabs = new TabWidget(this);
    mp_tabs->setObjectName(QStringLiteral("tabWidget"));
    lp_layout->addWidget(mp_tabs);
    mp_userListTab = NewPage(
        mp_tabs, "userListTab", "horizontalLayout", QStringLiteral("User List"), &mp_userList, "userList",
        {QStringLiteral("User"), QStringLiteral("Groups"), QStringLiteral("Note")}, {200, 300});
    NewPage(mp_tabs, "unsharedListTab", "horizontalLayout_2", QStringLiteral("Unshared"), &mp_unsharedList,
            "unsharedList", {QStringLiteral("User"), QStringLiteral("Note")}, {200});
    NewPage(mp_tabs, "tab", "horizontalLayout_4", QStringLiteral("Ignored"), &mp_ignoredList, "ignoredList",
            {QStringLiteral("User"), QStringLiteral("Note")}, {200});
    mp_tabs->setCurrentIndex(0);
    connect(mp_userList, &QTreeWidget::customContextMenuRequested, this,
            &UserListForm::OnUserListContextMenuRequested);
    connect(mp_unsharedList, &QTreeWidget::customContextMenuRequested, this,
            &UserListForm::OnUnsharedListContextMenuRequested);
    connect(mp_ignoredList, &QTreeWidget::customContextMenuRequested, this,
            &UserListForm::OnIgnoredListContextMenuRequested);
}

UserListForm::~UserListForm()
{
    // The rows go with the trees: no node item may outlive the row whose address it holds.
    RemoveDataHandlers();
    // Init may never have run, so a type can be absent. Only the items go; the types stay for a
    // later form.
    for (const char* lp_node : {"user_list_node", "unshared_list_node", "ignored_list_node"})
        if (d.HasType(lp_node))
            d.GetType(lp_node)->GetItems().Remove();
}

void UserListForm::AddTrigger(PathNode* ip_root, void (UserListForm::*i_function)(ItemPtr))
{
    d.AddPathEventHandler(ip_root, AddHandler(new EventHandler<UserListForm, ItemPtr>(this, i_function)));
}

void UserListForm::Init()
{
    Type* lp_user = d.GetType("user");
    // Node items are never saved, so a view built later in the same process (the benchmark's, a test's) can
    // share the types with an earlier one.
    for (const char* lp_node : {"user_list_node", "unshared_list_node", "ignored_list_node"})
        if (!d.HasType(lp_node))
            d.NewType(lp_node, 0, false, true)->RelateToType(lp_user, 0, 0, false);

    // Rows are built in name order, not in the store's order of addresses: the sort keeps names that differ
    // only in case in the order they were built.
    auto l_holders = [](const char* ip_flag)
    {
        // Walks every flag item and gathers its users into one set, so it works whether users
        // share a flag item or each have their own.
        ItemSet l_users;
        for (const ItemPtr& l_flag : d.GetType(ip_flag)->GetItems())
            l_users.Add(l_flag.GetItems("user"));
        return l_users.SortAlphabetic(true);
    };
    // Passing false skips placing each row, as the single sort after the loop orders them all at
    // once.
    for (const ItemPtr& l_user : l_holders("in_user_list"))
        BuildUserListRow(l_user, false);
    // Sorting is done once and never switched on for this tree: Qt would otherwise reorder the
    // rows by itself, and the places PlaceRow chooses would not hold.
    mp_userList->sortItems(0, Qt::AscendingOrder);
    for (const ItemPtr& l_user : l_holders("unshared"))
        BuildPlainRow(mp_unsharedList, "unshared_list_node", l_user);
    for (const ItemPtr& l_user : l_holders("is_ignored"))
        BuildPlainRow(mp_ignoredList, "ignored_list_node", l_user);
    // Switched on only after filling, so the rows are sorted once. From then on Qt places new rows
    // in these two lists. The explicit sortByColumn fixes the direction instead of relying on the
    // header's default.
    for (QTreeWidget* lp_tree : {mp_unsharedList, mp_ignoredList})
    {
        lp_tree->setSortingEnabled(true);
        lp_tree->sortByColumn(0, Qt::AscendingOrder);
    }

    // Registered after filling, so that filling fires none of them.
    auto l_watch = [&](const char* ip_flag, PathNodeRelation i_relation,
                       void (UserListForm::*i_function)(ItemPtr), bool i_listed)
    {
        PathNode* lp_root = new PathNode(&d, "user");
        new PathNode(lp_root, ip_flag, i_relation);
        // This second branch limits the online triggers to users in the list. A user who came
        // online before being added is therefore picked up in BuildUserListRow instead.
        if (i_listed)
            new PathNode(lp_root, "in_user_list", 1);
        AddTrigger(lp_root, i_function);
    };
    l_watch("is_online", 2, &UserListForm::OnUserOnline, true);
    l_watch("is_online", 5, &UserListForm::OnUserOffline, true);
    l_watch("in_user_list", 2, &UserListForm::OnUserAddedToList, false);
    l_watch("in_user_list", 5, &UserListForm::OnUserRemovedFromList, false);
    l_watch("unshared", 2, &UserListForm::OnUserUnshared, false);
    l_watch("unshared", 5, &UserListForm::OnUserReshared, false);
    l_watch("is_ignored", 2, &UserListForm::OnUserIgnored, false);
    l_watch("is_ignored", 5, &UserListForm::OnUserUnignored, false);
    l_watch("user_note", 2, &UserListForm::OnUserNoteChanged, false);
    l_watch("user_note", 5, &UserListForm::OnUserNoteRemoved, false);

    // Both the tool bar and the size manager further down are optional: without them the lists
    // still fill and follow the store.
    if (actionBar)
    {
        actionBar->AddSetAction(QStringLiteral("user_list"), QStringLiteral("manual_add_user"),
                                QStringLiteral("Add User"), QStringLiteral(":/icons/add_user_icon"));
        actionBar->AddSetAction(QStringLiteral("user_list"), QStringLiteral("configure_user_groups"),
                                QStringLiteral("Configure User Groups"),
                                QStringLiteral(":/icons/users_icon"));
        actionBar->RegisterWidget(mp_userListTab, QStringLiteral("user_list"));
        connect(actionBar, &ActionSetToolBar::ActionTriggered, this, &UserListForm::OnActionBarTriggered);
    }

    for (PathNodeRelation l_relation : {PathNodeRelation(2), PathNodeRelation(5)})
    {
        PathNode* lp_root = new PathNode(&d, "user");
        // Groups hang on the user's in_user_list item, not on the user, so the path needs this
        // middle step. The handlers still receive the user at its root.
        new PathNode(new PathNode(lp_root, "in_user_list", 1), "user_list_group", l_relation);
        AddTrigger(lp_root,
                   l_relation == 2 ? &UserListForm::OnUserGroupAdded : &UserListForm::OnUserGroupRemoved);
    }

    if (sizeManager)
        sizeManager->RegisterTreeWidget(QStringLiteral("user_list"), mp_userList);
}

// With i_joined false the row is left where it was added, for Init to sort later. With true the
// list is already in order, so the row is moved to its place at once.
void UserListForm::BuildUserListRow(const ItemPtr& i_user, bool i_joined)
{
    const QString l_name = i_user.AsString();
    UserListItemWidget* lp_row = new UserListItemWidget(mp_userList);
    lp_row->setText(0, l_name);
    lp_row->setIcon(0, m_offlineIcon);
    // Stored as a QTreeWidgetItem pointer because RowOf reads it back as that type. The connection
    // must exist before SetOnline and UpdateUserGroupsDisplay run below, since both find the row
    // through it.
    i_user.Connect(d.GetType("user_list_node")->GetItem(Value(static_cast<QTreeWidgetItem*>(lp_row))));
    if (i_joined)
    {
        // A new row goes where sorting the list would put it: after the rows that order equal to it.
        PlaceRow(lp_row, true);
        // The row was first placed as an offline one; SetOnline changes its state and moves it a
        // second time.
        if (i_user.IsConnected("is_online"))
            SetOnline(i_user, true);
    }
    if (gp_server)
        gp_server->TrackUser(l_name);
    UpdateUserGroupsDisplay(l_name);
    ShowNote(lp_row, 2, i_user["user_note"]);
}

void UserListForm::BuildPlainRow(QTreeWidget* ip_tree, const char* ip_nodeType, const ItemPtr& i_user)
{
    QTreeWidgetItem* lp_row = new QTreeWidgetItem();
    lp_row->setText(0, i_user.AsString());
    ShowNote(lp_row, 1, i_user["user_note"]);
    // Added whole, so a sorted list places it once.
    ip_tree->addTopLevelItem(lp_row);
    i_user.Connect(d.GetType(ip_nodeType)->GetItem(Value(lp_row)));
}

// The address is read before the node is removed, and deleting a QTreeWidgetItem also takes it out
// of its tree. Without a node there is no row, so a repeated removal does nothing.
void UserListForm::RemoveRow(const char* ip_nodeType, const ItemPtr& i_user)
{
    const ItemPtr l_node = i_user[ip_nodeType];
    if (l_node.IsNull())
        return;
    delete l_node.AsPtr<QTreeWidgetItem>();
    l_node.Remove();
}

// A null row is accepted, so callers can pass the rows of all three lists without checking which
// of them show the user. A null note clears both text and icon. The note column is 2 in the user
// list, where Groups comes before it, and 1 in the others.
void UserListForm::ShowNote(QTreeWidgetItem* ip_row, int i_column, const ItemPtr& i_note)
{
    if (!ip_row)
        return;
    if (i_note.IsNull())
    {
        ip_row->setText(i_column, QString());
        ip_row->setIcon(i_column, QIcon());
        return;
    }
    ip_row->setText(i_column, i_note.AsString());
    ip_row->setIcon(i_column, m_noteIcon);
}

UserListItemWidget* UserListForm::UserListRow(const QString& i_user) const
{
    // The cast holds because BuildUserListRow alone fills user_list_node, and it stores only
    // UserListItemWidget rows.
    return static_cast<UserListItemWidget*>(
        RowOf(d.GetType("user")->HasItem(Value(i_user)), "user_list_node"));
}

QTreeWidgetItem* UserListForm::UnsharedRow(const QString& i_user) const
{
    return RowOf(d.GetType("user")->HasItem(Value(i_user)), "unshared_list_node");
}

QTreeWidgetItem* UserListForm::IgnoredRow(const QString& i_user) const
{
    return RowOf(d.GetType("user")->HasItem(Value(i_user)), "ignored_list_node");
}

void UserListForm::SetOnline(const ItemPtr& i_user, bool i_online)
{
    auto* lp_row = static_cast<UserListItemWidget*>(RowOf(i_user, "user_list_node"));
    if (!lp_row)
        return;
    lp_row->setIcon(0, i_online ? m_onlineIcon : m_offlineIcon);
    // The new state is set before PlaceRow, whose comparisons must already see it.
    lp_row->SetOnline(i_online);
    // A stable sort keeps the row's old place among the rows it now orders equal to: an online row was ahead
    // of the offline ones it joins, an offline row behind the online ones it joins.
    PlaceRow(lp_row, i_online);
}

// Moves one row to its sorted place, and requires all the other rows to be in order already. The
// flag decides where it lands among rows that compare equal: behind them when true, ahead of them
// when false.
void UserListForm::PlaceRow(UserListItemWidget* ip_row, bool i_afterEqualRows)
{
    // Only this row can be out of place: a full sort per change made a login with thousands of listed
    // users coming online one by one quadratic in the list's length times its logarithm.
    const int l_from = mp_userList->indexOfTopLevelItem(ip_row);
    const int l_count = mp_userList->topLevelItemCount();
    // Tells whether the row at that index belongs ahead of the moved one. With i_afterEqualRows an
    // equal row does, as the moved row is not less than it; without the flag only a strictly
    // smaller row does.
    auto l_before = [&](int i_index)
    {
        QTreeWidgetItem* lp_other = mp_userList->topLevelItem(i_index);
        return i_afterEqualRows ? !(*ip_row < *lp_other) : (*lp_other < *ip_row);
    };
    // Binary search over the list without the row itself.
    int l_low = 0;
    // Example: online a and c, then b, which has just come online, then offline d and e. Here
    // l_from is 2 and the search runs over 0 to 4. Middle 2 stands for index 3 (d), which belongs
    // behind b, so high becomes 2; middle 1 is c, so high becomes 1; middle 0 is a, so low becomes
    // 1. The row moves from 2 to 1.
    int l_high = l_count - 1;
    while (l_low < l_high)
    {
        const int l_middle = (l_low + l_high) / 2;
        // Positions from l_from on are shifted by one to step over the moved row, which must not
        // be compared with itself.
        if (l_before(l_middle < l_from ? l_middle : l_middle + 1))
            l_low = l_middle + 1;
        else
            l_high = l_middle;
    }
    // Both count the rows ahead of this one, so equal values mean that it is already in place and
    // the tree need not be touched.
    if (l_low == l_from)
        return;
    // Taking a row out of the tree loses its current and selected state, so both are noted first
    // and restored after the insertion.
    const bool l_current = mp_userList->currentItem() == ip_row;
    const bool l_selected = ip_row->isSelected();
    mp_userList->takeTopLevelItem(l_from);
    mp_userList->insertTopLevelItem(l_low, ip_row);
    if (l_current)
        mp_userList->setCurrentItem(ip_row, 0, QItemSelectionModel::NoUpdate);
    ip_row->setSelected(l_selected);
}

void UserListForm::UpdateUserGroupsDisplay(QString i_user)
{
    // HasItem keeps an unknown name from becoming a user item.
    const ItemPtr l_user = d.GetType("user")->HasItem(Value(i_user));
    QTreeWidgetItem* lp_row = RowOf(l_user, "user_list_node");
    if (!lp_row)
        return;
    // The cell is rebuilt from the store as a whole, so adding and removing a group share this
    // path. Groups Work and Friends give "Friends, Work", and no groups give an empty cell.
    QStringList l_names;
    for (const ItemPtr& l_group : l_user["in_user_list"].GetItems("user_list_group").SortAlphabetic(true))
        l_names << l_group.AsString();
    lp_row->setText(1, l_names.join(QStringLiteral(", ")));
}

void UserListForm::OnUserOnline(ItemPtr i_user)
{
    SetOnline(i_user, true);
}

void UserListForm::OnUserOffline(ItemPtr i_user)
{
    SetOnline(i_user, false);
}

void UserListForm::OnUserAddedToList(ItemPtr i_user)
{
    // A user who already has a row keeps it; building another would show the name twice.
    if (RowOf(i_user, "user_list_node"))
        return;
    BuildUserListRow(i_user, true);
}

void UserListForm::OnUserRemovedFromList(ItemPtr i_user)
{
    RemoveRow("user_list_node", i_user);
}

void UserListForm::OnUserUnshared(ItemPtr i_user)
{
    if (!RowOf(i_user, "unshared_list_node"))
        BuildPlainRow(mp_unsharedList, "unshared_list_node", i_user);
}

void UserListForm::OnUserReshared(ItemPtr i_user)
{
    RemoveRow("unshared_list_node", i_user);
}

void UserListForm::OnUserIgnored(ItemPtr i_user)
{
    if (!RowOf(i_user, "ignored_list_node"))
        BuildPlainRow(mp_ignoredList, "ignored_list_node", i_user);
}

void UserListForm::OnUserUnignored(ItemPtr i_user)
{
    RemoveRow("ignored_list_node", i_user);
}

void UserListForm::OnUserNoteChanged(ItemPtr i_user)
{
    // One user can be in several lists at once, so the note is refreshed in all three; ShowNote
    // skips those without a row.
    const ItemPtr l_note = i_user["user_note"];
    ShowNote(RowOf(i_user, "user_list_node"), 2, l_note);
    ShowNote(RowOf(i_user, "unshared_list_node"), 1, l_note);
    ShowNote(RowOf(i_user, "ignored_list_node"), 1, l_note);
}

void UserListForm::OnUserNoteRemoved(ItemPtr i_user)
{
    // Passes an explicit null instead of reading the note from the user, so the cells are cleared
    // whatever that link gives at this moment.
    ShowNote(RowOf(i_user, "user_list_node"), 2, ItemPtr());
    ShowNote(RowOf(i_user, "unshared_list_node"), 1, ItemPtr());
    ShowNote(RowOf(i_user, "ignored_list_node"), 1, ItemPtr());
}

void UserListForm::OnUserGroupAdded(ItemPtr i_user)
{
    UpdateUserGroupsDisplay(i_user.AsString());
}

void UserListForm::OnUserGroupRemoved(ItemPtr i_user)
{
    UpdateUserGroupsDisplay(i_user.AsString());
}

void UserListForm::OnActionBarTriggered(QWidget*, QString i_action)
{
    if (i_action == QStringLiteral("manual_add_user"))
        (new AddUserDialog(this))->show();
    else if (i_action == QStringLiteral("configure_user_groups"))
    {
        // The pointer is null again once the window was closed, as closing deletes it. The add
        // dialog has no such limit: several can be open, each waiting for its own name.
        if (userGroupConfigDialog)
            userGroupConfigDialog->setFocus(Qt::OtherFocusReason);
        else
            (new UserGroupConfigDialog(this))->show();
    }
}

void UserListForm::RunContextMenu(QTreeWidget* ip_tree, int i_nameColumn, QPoint i_point)
{
    // The requested point is in viewport coordinates, which itemAt expects too. A click below the
    // last row finds nothing and opens no menu.
    QTreeWidgetItem* lp_row = ip_tree->itemAt(i_point);
    if (!lp_row)
        return;
    QMenu l_menu;
    // Takes the name as text because exec runs an event loop in which a trigger may delete the
    // row; lp_row is not used after this line. The options object stays alive until the menu has
    // closed.
    UserMenuOptions l_options(&l_menu, lp_row->text(i_nameColumn));
    // Mapped from the viewport, not from the tree, whose origin lies above the header and would
    // shift the menu upwards.
    l_menu.exec(ip_tree->viewport()->mapToGlobal(i_point));
}

void UserListForm::OnUserListContextMenuRequested(QPoint i_point)
{
    RunContextMenu(mp_userList, 0, i_point);
}

void UserListForm::OnUnsharedListContextMenuRequested(QPoint i_point)
{
    RunContextMenu(mp_unsharedList, 0, i_point);
}

void UserListForm::OnIgnoredListContextMenuRequested(QPoint i_point)
{
    RunContextMenu(mp_ignoredList, 0, i_point);
}
