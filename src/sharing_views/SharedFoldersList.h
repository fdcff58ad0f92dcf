// The options page's list of shared folders and who may see each: it follows the `shared_folder` items
// through store events, so loading, the add-folder dialog and unsharing show by themselves, and its
// context menu edits a folder's visibility or unshares it. A row is tied to its folder only by the path
// text; the list never creates a folder by looking one up.
#pragma once

#include "store/Data.h"

#include <QObject>
#include <QPoint>
#include <QPointer>

class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

class SharedFoldersList : public QObject, public DataHandler
{
    Q_OBJECT

public:
    // Registers the store handlers; before the state file is loaded, so loading fills the list. The tree
    // and the dialogs' parent belong to the caller.
    SharedFoldersList(QTreeWidget* ip_list, QWidget* ip_dialogParent, QObject* ip_parent = nullptr);

    // "Everyone", "User List", the group names in text order joined with ", ", or empty.
    static QString AccessText(const ItemPtr& i_folder);

public slots:
    void OnSharedFoldersListContextMenuRequested(QPoint i_point);
    void OnSetFolderPermissions();
    void OnUnshareFolder();

private:
    void OnSharedFolderAdded(ItemPtr i_folder);
    void OnSharedFolderRemoved(ItemPtr i_folder);
    void OnSharedFolderChange(ConnectionInfo& i_info);
    QTreeWidgetItem* RowOf(const QString& i_path) const;
    // The folder of the first selected row, looked up without creating; null when none.
    ItemPtr SelectedFolder() const;

    QPointer<QTreeWidget> mp_list;
    QPointer<QWidget> mp_dialogParent;
};
