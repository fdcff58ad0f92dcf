// A row of the main window's room list: sorts owned rooms before the rest, then operated ones, then those the
// user is a member of, then by name without case, or by the Users count as a number. The order itself is a
// plain function, so it is checked without a window; the row never changes the store.
#pragma once

#include <QString>
#include <QTreeWidgetItem>

// The name-column order of two rooms: an owned room before one that is not, else an operated one before one
// that is not, else a member room before one that is not, else the names without case.
bool RoomNameLess(const QString& i_room, const QString& i_otherRoom);
// The Users-column order: decimal counts, where a text that is no number (the empty one too) counts 0.
bool RoomCountLess(const QString& i_count, const QString& i_otherCount);

// The marks' part of that order: the marks the room lacks, owner 4, operator 2, member 1 (0 for all three, 7
// for none or for a room not in the store); lower sorts first.
int RoomRank(const QString& i_room);

class QRoomListItemWidget : public QTreeWidgetItem
{
public:
    // The row's item type, so that comparing two rows needs no cast through the run-time type.
    static constexpr int c_type = QTreeWidgetItem::UserType + 1;

    explicit QRoomListItemWidget(QTreeWidget* ip_tree);
    // A row not yet in a list, for adding many at once.
    QRoomListItemWidget();
    bool operator<(const QTreeWidgetItem& i_other) const override;
    // The comparisons the rows' lists asked of rows of this kind, in the whole process: for tests that count
    // what sorting costs.
    static qint64 Compared();

    // Keeps the room's rank and its name folded as the case-blind comparison folds it, so that sorting a
    // list of hundreds of thousands of rooms compares in place instead of looking both rooms up in the
    // store at every step. Whoever sets it sets it again whenever the room's marks change; a row without
    // it sorts by looking the rooms up.
    void SetSortKey(int i_rank);

    // The order of two rows by their sort keys, without the list: what sorting by the name column (or, with
    // i_byCount, by any other column) does, for whoever orders rows before they go into a list.
    static bool KeyLess(const QRoomListItemWidget& i_row, const QRoomListItemWidget& i_other,
                        bool i_byCount = false);

    // The row's place in an order taken once over many rows by names or by counts (rows of equal keys share
    // a place). Rows placed in the same order compare by place alone while the list sorts as that order did,
    // which makes the list's own sort of hundreds of thousands of rows cheap; setting the sort key again, or
    // CountChanged for a place taken by counts, drops the place.
    void SetPlace(quint32 i_order, qint32 i_place, bool i_byCount = false);
    void CountChanged()
    {
        if (m_placeByCount)
            m_order = 0;
    }
    qint32 Place() const { return m_place; }
    int Rank() const { return m_rank; }
    // Tells the row's list that the row's sort key changed while nothing it shows did: a list that sorts
    // moves the row to its place as it moves a row whose text or font changed.
    void KeyChanged() { emitDataChanged(); }

    // Whether the room list holds the row aside to put it in place later.
    bool Moved() const { return m_moved; }
    void SetMoved(bool i_moved) { m_moved = i_moved; }
    // Whether the row's room left the store: the row waits to leave the list with others.
    bool Gone() const { return m_gone; }
    void SetGone() { m_gone = true; }

private:
    // Kept small: a list may hold hundreds of thousands of rows.
    int m_rank = -1;
    bool m_moved = false;
    bool m_gone = false;
    bool m_placeByCount = false;
    QString m_folded;
    quint32 m_order = 0;
    qint32 m_place = 0;
};
