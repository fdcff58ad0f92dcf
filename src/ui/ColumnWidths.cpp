#include "ui/ColumnWidths.h"

#include <QFontMetricsF>
#include <QHeaderView>
#include <QStyle>
#include <QTreeWidget>
#include <QVariant>

#include <algorithm>
#include <cmath>

namespace
{
// Per column of the tree, what its texts need; kept on the tree so that it goes with it.
const char* const c_needsProperty = "quorvane_column_text_needs";


// Every digit counts as wide as the font's widest (digits need not share one width), the text is rounded up
// as the view rounds, and the cell's margins come on both sides.
int TextsWidth(QTreeWidget* ip_tree, const QStringList& i_texts)
{
    if (i_texts.isEmpty())
        return 0;
    const QFontMetricsF l_metrics(ip_tree->font());
    QChar l_widestDigit = QLatin1Char('0');
    for (char l_digit = '1'; l_digit <= '9'; ++l_digit)
        if (l_metrics.horizontalAdvance(QLatin1Char(l_digit)) > l_metrics.horizontalAdvance(l_widestDigit))
            l_widestDigit = QLatin1Char(l_digit);
    const int l_margins =
        2 * (ip_tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, ip_tree) + 1);
    int l_width = 0;
    for (QString l_text : i_texts)
    {
        for (QChar& l_char : l_text)
            if (l_char.isDigit())
                l_char = l_widestDigit;
        l_width = std::max(l_width, int(std::ceil(l_metrics.horizontalAdvance(l_text))) + l_margins);
    }
    return l_width;
}
} // namespace

int TextColumnWidth(QTreeWidget* ip_tree, int i_column, int i_width, const QStringList& i_texts)
{
    return std::max({i_width, ip_tree->header()->sectionSizeHint(i_column), TextsWidth(ip_tree, i_texts)});
}

void FitColumnToTexts(QTreeWidget* ip_tree, int i_column, int i_width, const QStringList& i_texts)
{
    ip_tree->setColumnWidth(i_column, TextColumnWidth(ip_tree, i_column, i_width, i_texts));
    if (i_texts.isEmpty() || i_column < 0)
        return;
    QVariantList l_needs = ip_tree->property(c_needsProperty).toList();
    while (l_needs.size() <= i_column)
        l_needs.append(0);
    l_needs[i_column] = TextsWidth(ip_tree, i_texts);
    ip_tree->setProperty(c_needsProperty, l_needs);
}

int ColumnTextNeed(const QTreeWidget* ip_tree, int i_column)
{
    return ip_tree->property(c_needsProperty).toList().value(i_column).toInt();
}
