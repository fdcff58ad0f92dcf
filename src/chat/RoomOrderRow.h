// What ordering the room list needs of a row, without the widget that shows it: the room's rank and its name
// folded as the case-blind comparison folds it, the place an order pass gave it, and whether it is held
// aside (moved) or waits to leave (gone). It never looks at a list, and it never changes the store.
#pragma once

#include <QString>

// The name-column order of two rooms: an owned room before one that is not, else an operated one before one
// that is not, else a member room before one that is not, else the names without case.
bool RoomNameLess(const QString& i_room, const QString& i_otherRoom);
// The Users-column order: decimal counts, where a text that is no number (the empty one too) counts 0.
bool RoomCountLess(const QString& i_count, const QString& i_otherCount);

// The marks' part of that order: the marks the room lacks, owner 4, operator 2, member 1 (0 for all three, 7
// for none or for a room not in the store); lower sorts first.
int RoomRank(const QString& i_room);

class RoomOrderRow
{
public:
    // Keeps the room's rank and its name folded as the case-blind comparison folds it, so that sorting a
    // list of hundreds of thousands of rooms compares in place instead of looking both rooms up in the
    // store at every step. Whoever sets it sets it again whenever the room's marks change; a row without
    // it sorts by looking the rooms up.
    void SetKey(int i_rank, const QString& i_name);

    // The order of two rows by their sort keys, without the list: what sorting by the name column (or, with
    // i_byCount, by any other column) does, for whoever orders rows before they go into a list.
    static bool KeyLess(const RoomOrderRow& i_row, const RoomOrderRow& i_other, bool i_byCount = false);
    // As a list that sorts compares its rows: by their places when both were placed in one order of the
    // kind the list sorts by, else by their keys.
    static bool ListLess(const RoomOrderRow& i_row, const RoomOrderRow& i_other, bool i_byCount);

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

    // Whether the room list holds the row aside to put it in place later.
    bool Moved() const { return m_moved; }
    void SetMoved(bool i_moved) { m_moved = i_moved; }
    // Whether the row's room left the store: the row waits to leave the list with others.
    bool Gone() const { return m_gone; }
    void SetGone() { m_gone = true; }

protected:
    RoomOrderRow() = default;
    RoomOrderRow(const RoomOrderRow&) = default;
    RoomOrderRow& operator=(const RoomOrderRow&) = default;
    // Rows are deleted as what shows them.
    ~RoomOrderRow() = default;

    // The row's text in the column: the room's name in 0, its Users count in 1.
    virtual QString OrderText(int i_column) const = 0;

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
