#include "chat/RoomListItemWidget.h"

#include "store/Data.h"

namespace
{

ItemPtr Room(const QString& i_name)
{
    if (!d.HasType("room"))
        return ItemPtr();
    return d.GetType("room")->HasItem(Value(i_name));
}

} // namespace

bool RoomCountLess(const QString& i_count, const QString& i_otherCount)
{
    return i_count.toInt(nullptr, 10) < i_otherCount.toInt(nullptr, 10);
}

bool RoomNameLess(const QString& i_room, const QString& i_otherRoom)
{
    // Looked up, never created: sorting must not add rooms to the store.
    const ItemPtr l_room = Room(i_room);
    const ItemPtr l_other = Room(i_otherRoom);
    for (const char* lp_mark : {"is_owner", "is_operator", "is_member"})
    {
        const bool l_has = l_room.IsNotNull() && d.HasType(lp_mark) && l_room.IsConnected(lp_mark);
        const bool l_otherHas = l_other.IsNotNull() && d.HasType(lp_mark) && l_other.IsConnected(lp_mark);
        if (l_has != l_otherHas)
            return l_has;
    }
    return QString::compare(i_room, i_otherRoom, Qt::CaseInsensitive) < 0;
}

QRoomListItemWidget::QRoomListItemWidget(QTreeWidget* ip_tree) : QTreeWidgetItem(ip_tree, 0) {}

bool QRoomListItemWidget::operator<(const QTreeWidgetItem& i_other) const
{
    const QTreeWidget* lp_tree = treeWidget();
    const int l_column = lp_tree ? lp_tree->sortColumn() : 0;
    if (l_column != 0)
        return RoomCountLess(text(1), i_other.text(1));
    return RoomNameLess(text(0), i_other.text(0));
}
