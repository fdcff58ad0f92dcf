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

// The marks' part of that order: 0 owned, 1 operated, 2 member, 3 none.
int RoomRank(const QString& i_room);

class QRoomListItemWidget : public QTreeWidgetItem
{
public:
    explicit QRoomListItemWidget(QTreeWidget* ip_tree);
    // A row not yet in a list, for adding many at once.
    QRoomListItemWidget();
    bool operator<(const QTreeWidgetItem& i_other) const override;

    // Keeps the room's rank and its name folded as the case-blind comparison folds it, so that sorting a
    // list of hundreds of thousands of rooms compares in place instead of looking both rooms up in the
    // store at every step. Whoever sets it sets it again whenever the room's marks change; a row without
    // it sorts by looking the rooms up.
    void SetSortKey(int i_rank);

private:
    int m_rank = -1;
    QString m_folded;
};
