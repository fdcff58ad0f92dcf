#include "chat/RoomListItemWidget.h"

// A room's row never holds rows of its own. Saying so spares the list's view a look-up per row among the
// rows it keeps open each time it lays out all rows, which it does after every batch of rows that comes in:
// on a list of hundreds of thousands of rooms that halves the layout.
QRoomListItemWidget::QRoomListItemWidget(QTreeWidget* ip_tree) : QTreeWidgetItem(ip_tree, c_type)
{
    setFlags(flags() | Qt::ItemNeverHasChildren);
}

QRoomListItemWidget::QRoomListItemWidget() : QTreeWidgetItem(c_type)
{
    setFlags(flags() | Qt::ItemNeverHasChildren);
}

namespace
{
qint64 s_compared = 0;
}

qint64 QRoomListItemWidget::Compared()
{
    return s_compared;
}

bool QRoomListItemWidget::operator<(const QTreeWidgetItem& i_other) const
{
    ++s_compared;
    const QTreeWidget* lp_tree = treeWidget();
    const bool l_byCount = (lp_tree ? lp_tree->sortColumn() : 0) != 0;
    if (i_other.type() != c_type)
        return l_byCount ? RoomCountLess(text(1), i_other.text(1)) : RoomNameLess(text(0), i_other.text(0));
    return ListLess(*this, static_cast<const QRoomListItemWidget&>(i_other), l_byCount);
}
