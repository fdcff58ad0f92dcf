// One row of the transfer trees: it keeps its status colour once for the whole row instead of a brush in each
// cell, and a file's size as a number that becomes text only when the cell is read, since a queue of
// thousands of entries would otherwise pay for a brush per column and a text per row.
// A row made while its tree is shown waits out of the tree until the turn puts its slice in, and keeps what
// it must do once in (open, show the progress reported meanwhile).
// It holds no transfer state; the store's entries stay the only record of a transfer.
#pragma once

#include "store/GeneralFunctions.h"
#include "transfer_views/ProgressCell.h"

#include <QBrush>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <algorithm>
#include <utility>

class TransferRow : public QTreeWidgetItem
{
public:
    static constexpr int c_type = QTreeWidgetItem::UserType + 1;
    static constexpr int c_progressColumn = 4;
    static constexpr int c_sizeColumn = 7;

    TransferRow() : QTreeWidgetItem(c_type) {}

    QVariant data(int i_column, int i_role) const override
    {
        // Every cell takes the row's colour, cells filled later included, as far as the row or its tree has
        // columns.
        if (i_role == Qt::ForegroundRole && m_foreground.style() != Qt::NoBrush && i_column >= 0 &&
            i_column < std::max(columnCount(), treeWidget() ? treeWidget()->columnCount() : 0))
            return m_foreground;
        // The Progress cell has no text of its own: what is read out of it is what its bar shows.
        if (i_role == Qt::AccessibleTextRole && i_column == c_progressColumn)
            return QTreeWidgetItem::data(i_column, c_barTextRole);
        if (i_column == c_sizeColumn && m_size > 0 && (i_role == Qt::DisplayRole || i_role == Qt::EditRole))
        {
            const QVariant l_written = QTreeWidgetItem::data(i_column, i_role);
            return l_written.isValid() ? l_written : QVariant(CommafyNumber(m_size));
        }
        return QTreeWidgetItem::data(i_column, i_role);
    }

    // What the size column shows: the size with thousands separators, nothing for 0 or less.
    void SetSize(long long i_size)
    {
        m_size = i_size;
        emitDataChanged();
    }

    void SetRowForeground(const QBrush& i_brush)
    {
        if (i_brush == m_foreground)
            return;
        m_foreground = i_brush;
        emitDataChanged();
    }

    // Whether the row opens once it goes into its tree; a row out of its tree cannot be opened.
    void SetExpandOnEntry(bool i_expand) { m_expandOnEntry = i_expand; }
    bool ExpandsOnEntry() const { return m_expandOnEntry; }
    // A progress report came while the row was out of its tree: its bar is made once it is in.
    void NoteProgressOut() { m_progressOut = true; }
    bool TakeProgressOut() { return std::exchange(m_progressOut, false); }

private:
    bool m_expandOnEntry = false;
    bool m_progressOut = false;
    QBrush m_foreground = QBrush(Qt::NoBrush);
    long long m_size = 0;
};
