// A row of the main window's room list: sorts owned rooms before the rest, then operated ones, then those the
// user is a member of, then by name without case, or by the Users count as a number. The order itself is a
// plain function, so it is checked without a window; the row never changes the store.
#pragma once

#include "chat/RoomOrderRow.h"

#include <QString>
#include <QTreeWidgetItem>

// One object per row, shown and ordered: lists hold hundreds of thousands of rows.
class QRoomListItemWidget : public QTreeWidgetItem, public RoomOrderRow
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

    // The sort key of the name the row shows; see SetKey.
    void SetSortKey(int i_rank) { SetKey(i_rank, text(0)); }

    // Tells the row's list that the row's sort key changed while nothing it shows did: a list that sorts
    // moves the row to its place as it moves a row whose text or font changed.
    void KeyChanged() { emitDataChanged(); }

protected:
    QString OrderText(int i_column) const override { return text(i_column); }
};
