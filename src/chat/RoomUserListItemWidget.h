// A row of a room tab's user list: by the User column the names sort without case; every other column
// compares the flag column's (empty) text, so such a sort leaves the rows as they stand. The order is a
// plain function as well, checked without a window.
#pragma once

#include <QString>
#include <QTreeWidgetItem>

bool RoomUserLess(int i_sortColumn, const QString& i_name, const QString& i_otherName, const QString& i_flag,
                  const QString& i_otherFlag);

class QRoomUserListItemWidget : public QTreeWidgetItem
{
public:
    explicit QRoomUserListItemWidget(QTreeWidget* ip_tree);
    bool operator<(const QTreeWidgetItem& i_other) const override;
};
