// Tree columns sized from the font: the width a column needs to show its longest texts whole, set on the
// column and noted on the tree, so that a remembered width narrower than that need is widened when it is put
// back. It only measures and sets widths: it never changes what a cell shows.
#pragma once

#include <QStringList>

class QTreeWidget;

// The width that shows each of `i_texts` whole in column `i_column` in the tree's font, never narrower than
// the caption needs or than `i_width`.
int TextColumnWidth(QTreeWidget* ip_tree, int i_column, int i_width, const QStringList& i_texts);

// Sets the column to TextColumnWidth and, when there are texts, notes what they need on the tree.
void FitColumnToTexts(QTreeWidget* ip_tree, int i_column, int i_width, const QStringList& i_texts);

// What the texts FitColumnToTexts was given need, caption aside; 0 for a column that was given none.
int ColumnTextNeed(const QTreeWidget* ip_tree, int i_column);
