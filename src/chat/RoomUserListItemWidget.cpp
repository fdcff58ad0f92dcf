/*
 * Sorts the rows of a room's user list: the tree calls the item's comparison, which passes its
 * current sort column and both rows' texts to a plain function.
 */
#include "chat/RoomUserListItemWidget.h"

#include "chat/RoomListItemWidget.h"

bool RoomUserLess(int i_sortColumn, const QString& i_name, const QString& i_otherName, const QString& i_flag,
                  const QString& i_otherFlag)
{
    if (i_sortColumn == 2)
        return QString::compare(i_name, i_otherName, Qt::CaseInsensitive) < 0;
    return RoomCountLess(i_flag, i_otherFlag);
}

QRoomUserListItemWidget::QRoomUserListItemWidget(QTreeWidget* ip_tree) : QTreeWidgetItem(ip_tree, 0) {}

bool QRoomUserListItemWidget::operator<(const QTreeWidgetItem& i_other) const
{
    const QTreeWidget* lp_tree = treeWidget();
    // A row outside a tree has no sort column and compares by name, as column 2 does.
    return RoomUserLess(lp_tree ? lp_tree->sortColumn() : 2, text(2), i_other.text(2), text(1),
                        i_other.text(1));
}
