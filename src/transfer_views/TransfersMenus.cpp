/*
 * Runs the context menu of either tree. The point picks a row and the row leads to its user row;
 * the user's name, and for downloads the entries below the row, go to option objects built on a
 * menu that lives only for the call.
 */
#include "transfer_views/DownloadMenuOptions.h"
#include "transfer_views/TransfersForm.h"
#include "ui/TreeWidget.h"
#include "users/UserMenuOptions.h"

#include <QMenu>
#include <QTreeWidget>

void TransfersForm::OnDownloadsContextMenuRequested(QPoint i_point)
{
    QTreeWidgetItem* lp_row = mp_downloadsList->itemAt(i_point);
    QTreeWidgetItem* lp_userRow = GetDownloadNodeUserNode(lp_row);
    if (!lp_row || !lp_userRow)
        return;
    // Everything is taken now: while the menu runs its own loop the rows may go.
    const QString l_user = lp_userRow->text(0);
    QMenu l_menu;
    // Declared after the menu, the option objects outlive exec and are destroyed before the menu
    // they were given.
    DownloadMenuOptions l_downloadOptions(&l_menu, GetNodeDownloadEntryItems(lp_row));
    UserMenuOptions l_userOptions(&l_menu, l_user);
    l_menu.exec(mp_downloadsList->viewport()->mapToGlobal(i_point));
}

void TransfersForm::OnUploadsContextMenuRequested(QPoint i_point)
{
    // Rows whose entries went may still stand in the tree until the turn ends; taking them out
    // first keeps the point from hitting one.
    TakeOutLeavingUploadRows();
    QTreeWidgetItem* lp_row = mp_uploadsList->itemAt(i_point);
    QTreeWidgetItem* lp_userRow = GetUploadNodeUserNode(lp_row);
    if (!lp_row || !lp_userRow)
        return;
    const QString l_user = lp_userRow->text(0);
    QMenu l_menu;
    UserMenuOptions l_userOptions(&l_menu, l_user);
    l_menu.exec(mp_uploadsList->viewport()->mapToGlobal(i_point));
}
