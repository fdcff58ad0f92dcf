// The page of the "Users" tab: the own user list with online state, groups and notes, and the unshared and
// ignored users, each row linked to its user by a node item and following the store through triggers. It
// keeps no user state of its own and writes none: flags, groups and notes belong to whoever sets them.
#pragma once

#include "store/Data.h"

#include <QIcon>
#include <QPoint>
#include <QWidget>

class QTreeWidget;
class QTreeWidgetItem;
class TabWidget;
class UserListItemWidget;

class UserListForm : public QWidget, public DataHandler
{
    Q_OBJECT

public:
    explicit UserListForm(QWidget* ip_parent = nullptr);
    ~UserListForm() override;

    // Once, after the state file has been loaded: declares the node types, fills the lists and follows the
    // store from then on.
    void Init();
    void UpdateUserGroupsDisplay(QString i_user);

    TabWidget* Tabs() const { return mp_tabs; }
    QWidget* UserListTab() const { return mp_userListTab; }
    QTreeWidget* UserList() const { return mp_userList; }
    QTreeWidget* UnsharedList() const { return mp_unsharedList; }
    QTreeWidget* IgnoredList() const { return mp_ignoredList; }
    // The user's row in each list, or null.
    UserListItemWidget* UserListRow(const QString& i_user) const;
    QTreeWidgetItem* UnsharedRow(const QString& i_user) const;
    QTreeWidgetItem* IgnoredRow(const QString& i_user) const;

    void OnUserOnline(ItemPtr i_user);
    void OnUserOffline(ItemPtr i_user);
    void OnUserAddedToList(ItemPtr i_user);
    void OnUserRemovedFromList(ItemPtr i_user);
    void OnUserUnshared(ItemPtr i_user);
    void OnUserReshared(ItemPtr i_user);
    void OnUserIgnored(ItemPtr i_user);
    void OnUserUnignored(ItemPtr i_user);
    void OnUserNoteChanged(ItemPtr i_user);
    void OnUserNoteRemoved(ItemPtr i_user);
    void OnUserGroupAdded(ItemPtr i_user);
    void OnUserGroupRemoved(ItemPtr i_user);

public slots:
    void OnActionBarTriggered(QWidget* ip_widget, QString i_action);
    void OnUserListContextMenuRequested(QPoint i_point);
    void OnUnsharedListContextMenuRequested(QPoint i_point);
    void OnIgnoredListContextMenuRequested(QPoint i_point);

private:
    void AddTrigger(PathNode* ip_root, void (UserListForm::*i_function)(ItemPtr));
    void BuildUserListRow(const ItemPtr& i_user, bool i_joined);
    void BuildPlainRow(QTreeWidget* ip_tree, const char* ip_nodeType, const ItemPtr& i_user);
    void RemoveRow(const char* ip_nodeType, const ItemPtr& i_user);
    void SetOnline(const ItemPtr& i_user, bool i_online);
    // Moves the row to where a stable sort of the list would put it; the rest of the list is in order.
    void PlaceRow(UserListItemWidget* ip_row, bool i_afterEqualRows);
    void ShowNote(QTreeWidgetItem* ip_row, int i_column, const ItemPtr& i_note);
    void RunContextMenu(QTreeWidget* ip_tree, int i_nameColumn, QPoint i_point);

    // One of each, shared by every row: a login turns thousands of rows online one by one.
    QIcon m_onlineIcon;
    QIcon m_offlineIcon;
    QIcon m_noteIcon;
    TabWidget* mp_tabs = nullptr;
    QWidget* mp_userListTab = nullptr;
    QTreeWidget* mp_userList = nullptr;
    QTreeWidget* mp_unsharedList = nullptr;
    QTreeWidget* mp_ignoredList = nullptr;
};
