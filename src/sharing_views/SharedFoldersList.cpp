/*
 * Keeps a list widget in step with the store's `shared_folder` items and offers a context menu to
 * change or unshare one. Store events drive the rows: an added item makes a row, a removed one
 * deletes it, and a changed connection rewrites its access text. Rows hold no item, only the path
 * in column 0, which serves as the key both ways: RowOf goes from path to row, SelectedFolder from
 * row back to item.
 */
#include "sharing_views/SharedFoldersList.h"

#include "sharing_views/AddSharedFolderDialog.h"
#include "store/DataSaver.h"
#include "store/EventHandler.h"

#include <QMenu>
#include <QTreeWidget>

#include <algorithm>

SharedFoldersList::SharedFoldersList(QTreeWidget* ip_list, QWidget* ip_dialogParent, QObject* ip_parent)
    : QObject(ip_parent), mp_list(ip_list), mp_dialogParent(ip_dialogParent)
{
    Type* lp_folder = d.GetType("shared_folder");
    lp_folder->itemAdded.Add(AddHandler(
        new EventHandler<SharedFoldersList, ItemPtr>(this, &SharedFoldersList::OnSharedFolderAdded)));
    lp_folder->itemRemoved.Add(AddHandler(
        new EventHandler<SharedFoldersList, ItemPtr>(this, &SharedFoldersList::OnSharedFolderRemoved)));
    // Access is expressed by connections to these three types, the ones AccessText reads. One
    // handler serves both connecting and disconnecting, since it works the text out afresh from
    // the store.
    for (const char* lp_partner : {"shared_public", "shared_userlist", "user_list_group"})
    {
        Type* lp_type = d.GetType(lp_partner);
        d.AddConnectionEventHandler(lp_folder, lp_type,
                                    AddHandler(new EventHandler<SharedFoldersList, ConnectionInfo&>(
                                        this, &SharedFoldersList::OnSharedFolderChange)));
        d.AddDisconnectionEventHandler(lp_folder, lp_type,
                                       AddHandler(new EventHandler<SharedFoldersList, ConnectionInfo&>(
                                           this, &SharedFoldersList::OnSharedFolderChange)));
    }
    mp_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(mp_list, &QTreeWidget::customContextMenuRequested, this,
            &SharedFoldersList::OnSharedFoldersListContextMenuRequested);
}

// The first match wins: public, then user list, then group names. The names are sorted so the text
// does not depend on the order of connections: groups "Work" and "Family" give "Family, Work".
// With no connection at all the text is empty.
QString SharedFoldersList::AccessText(const ItemPtr& i_folder)
{
    if (i_folder.IsConnected("shared_public"))
        return QStringLiteral("Everyone");
    if (i_folder.IsConnected("shared_userlist"))
        return QStringLiteral("User List");
    QStringList l_names;
    for (const ItemPtr& l_group : i_folder.GetItems("user_list_group"))
        l_names << l_group.AsString();
    std::stable_sort(l_names.begin(), l_names.end());
    return l_names.join(QStringLiteral(", "));
}

QTreeWidgetItem* SharedFoldersList::RowOf(const QString& i_path) const
{
    if (!mp_list)
        return nullptr;
    for (int l_index = 0; l_index < mp_list->topLevelItemCount(); ++l_index)
        if (mp_list->topLevelItem(l_index)->text(0) == i_path)
            return mp_list->topLevelItem(l_index);
    return nullptr;
}

void SharedFoldersList::OnSharedFolderAdded(ItemPtr i_folder)
{
    if (!mp_list)
        return;
    auto* lp_row = new QTreeWidgetItem(mp_list);
    lp_row->setText(0, i_folder.AsString());
}

void SharedFoldersList::OnSharedFolderRemoved(ItemPtr i_folder)
{
    // Deleting a row also takes it out of the widget, and deleting null, when no row has that
    // path, does nothing.
    delete RowOf(i_folder.AsString());
}

void SharedFoldersList::OnSharedFolderChange(ConnectionInfo& i_info)
{
    // `first` is the folder because the handlers were registered with the folder type first.
    if (QTreeWidgetItem* lp_row = RowOf(i_info.first.AsString()))
        lp_row->setText(1, AccessText(i_info.first));
}

ItemPtr SharedFoldersList::SelectedFolder() const
{
    if (!mp_list)
        return ItemPtr();
    const QList<QTreeWidgetItem*> l_selected = mp_list->selectedItems();
    if (l_selected.isEmpty())
        return ItemPtr();
    return d.GetType("shared_folder")->HasItem(Value(l_selected.first()->text(0)));
}

void SharedFoldersList::OnSharedFoldersListContextMenuRequested(QPoint i_point)
{
    QTreeWidgetItem* lp_row = mp_list ? mp_list->itemAt(i_point) : nullptr;
    if (!lp_row)
        return;
    // The menu's actions work on the selection, not on the clicked row, so the row is made current
    // first.
    mp_list->setCurrentItem(lp_row);
    QMenu l_menu;
    const QIcon l_icon(QStringLiteral(":/icons/browse_icon"));
    QAction* lp_permissions = l_menu.addAction(l_icon, QStringLiteral("Set Folder Permissions"));
    QAction* lp_unshare = l_menu.addAction(l_icon, QStringLiteral("Unshare Folder"));
    // The menu runs its own event loop, in which this object may be destroyed; the guard is tested
    // before any member is touched again.
    QPointer<SharedFoldersList> l_self(this);
    QAction* lp_chosen = l_menu.exec(mp_list->viewport()->mapToGlobal(i_point));
    if (!l_self)
        return;
    if (lp_chosen == lp_permissions)
        OnSetFolderPermissions();
    else if (lp_chosen == lp_unshare)
        OnUnshareFolder();
}

void SharedFoldersList::OnSetFolderPermissions()
{
    const ItemPtr l_folder = SelectedFolder();
    if (l_folder.IsNull())
        return;
    (new AddSharedFolderDialog(l_folder, mp_dialogParent))->show();
}

// Only the store item is removed here; its row goes through OnSharedFolderRemoved.
void SharedFoldersList::OnUnshareFolder()
{
    const ItemPtr l_folder = SelectedFolder();
    if (l_folder.IsNull())
        return;
    // The sharing manager takes the directories no other shared folder holds out of the index.
    l_folder.Remove();
    d.RemoveDisconnectedItems();
    SetupChanged();
}
