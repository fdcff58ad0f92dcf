/*
 * Draws the progress bar from the row's data at paint time: paint reads the value and the text
 * afresh on each call and keeps nothing between calls, so a row shows new progress as soon as its
 * data changes and the cell is repainted.
 */
#include "transfer_views/ProgressCell.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionProgressBar>

#include <algorithm>

void ProgressCellDelegate::paint(QPainter* ip_painter, const QStyleOptionViewItem& i_option,
                                 const QModelIndex& i_index) const
{
    const QVariant l_value = i_index.data(c_barValueRole);
    // No value differs from a value of 0: a row whose summary was cleared gets a plain cell here,
    // while 0 still draws an empty bar.
    if (!l_value.isValid())
    {
        QStyledItemDelegate::paint(ip_painter, i_option, i_index);
        return;
    }
    const QWidget* lp_widget = i_option.widget;
    QStyle* lp_style = lp_widget ? lp_widget->style() : QApplication::style();
    // The cell's background and selection as for any cell; the bar carries the text.
    QStyleOptionViewItem l_cell = i_option;
    initStyleOption(&l_cell, i_index);
    lp_style->drawPrimitive(QStyle::PE_PanelItemViewItem, &l_cell, ip_painter, lp_widget);

    QStyleOptionProgressBar l_bar;
    l_bar.state = (i_option.state & (QStyle::State_Enabled | QStyle::State_Active)) | QStyle::State_Horizontal;
    l_bar.direction = i_option.direction;
    l_bar.fontMetrics = i_option.fontMetrics;
    l_bar.palette = i_option.palette;
    // A bar is centred in a taller cell and shrinks in a lower one: a cell 20 high gives a bar of
    // 14 placed 3 below the top, a cell 10 high gives a bar of 10 at the top.
    const int l_height = std::min(i_option.rect.height(), c_barHeight);
    l_bar.rect = QRect(i_option.rect.left(), i_option.rect.top() + (i_option.rect.height() - l_height) / 2,
                       i_option.rect.width(), l_height);
    l_bar.minimum = 0;
    l_bar.maximum = 100;
    l_bar.progress = std::clamp(l_value.toInt(), 0, 100);
    l_bar.text = i_index.data(c_barTextRole).toString();
    l_bar.textVisible = true;
    l_bar.textAlignment = Qt::AlignCenter;
    // The style may change the painter's pen, brush or clipping, and the view goes on to paint
    // other cells with the same painter.
    ip_painter->save();
    lp_style->drawControl(QStyle::CE_ProgressBar, &l_bar, ip_painter, lp_widget);
    ip_painter->restore();
}
