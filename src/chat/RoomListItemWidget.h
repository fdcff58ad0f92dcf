// A row of the main window's room list: sorts the rooms the user owns, operates and is a member of before
// all others, then by name without case, or by the Users count as a number. The order itself is a plain
// function, so it is checked without a window; the row never changes the store.
#pragma once

#include <QString>
#include <QTreeWidgetItem>

// The name-column order of two rooms: owned, operated, member, then the names without case.
bool RoomNameLess(const QString& i_room, const QString& i_otherRoom);
// The Users-column order: decimal counts, where a text that is no number (the empty one too) counts 0.
bool RoomCountLess(const QString& i_count, const QString& i_otherCount);

class QRoomListItemWidget : public QTreeWidgetItem
{
public:
    explicit QRoomListItemWidget(QTreeWidget* ip_tree);
    bool operator<(const QTreeWidgetItem& i_other) const override;
};
