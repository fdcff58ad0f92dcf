// Paints a transfer row's progress in its cell from what the row holds (the percentage under c_barValueRole,
// the bar's text under c_barTextRole; the cell's own text stays empty), as a progress bar of the style. It
// never holds a widget per row: a tree re-places every cell widget it holds on each layout, searching its
// rows for each, so a widget per row made every new bar cost the product of bars and rows.
#pragma once

#include <QStyledItemDelegate>

// The bar's value (0 to 100) on the Progress cell of a row that shows a bar; no value, no bar.
constexpr int c_barValueRole = Qt::UserRole + 8;
// The text the bar shows (bytes done and the percentage), kept beside the value rather than as the cell's
// text.
constexpr int c_barTextRole = Qt::UserRole + 9;

class ProgressCellDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The tallest bar, as the bars placed in the rows had it.
    static constexpr int c_barHeight = 14;

    void paint(QPainter* ip_painter, const QStyleOptionViewItem& i_option,
               const QModelIndex& i_index) const override;
};
