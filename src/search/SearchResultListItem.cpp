#include "search/SearchResultListItem.h"

namespace
{
constexpr int c_freeColumn = 1;
constexpr int c_speedColumn = 2;
constexpr int c_fileColumn = 4;

// Text that is not a number counts as 0, so a damaged cell sorts like an empty one.
double Speed(const QTreeWidgetItem& i_row)
{
    return i_row.text(c_speedColumn).toDouble();
}

int Queue(const QTreeWidgetItem& i_row)
{
    return i_row.text(c_freeColumn).toInt(nullptr, 10);
}
} // namespace

SearchResultListItem::SearchResultListItem(QTreeWidget* ip_tree) : QTreeWidgetItem(ip_tree) {}

SearchResultListItem::SearchResultListItem(QTreeWidgetItem* ip_parent) : QTreeWidgetItem(ip_parent) {}

bool SearchResultListItem::operator<(const QTreeWidgetItem& i_other) const
{
    const int l_column = treeWidget() ? treeWidget()->sortColumn() : c_fileColumn;
    const auto l_byFileName = [&] { return i_other.text(c_fileColumn) < text(c_fileColumn); };
    const auto l_bySpeed = [&](bool& o_decided)
    {
        const double l_mine = Speed(*this);
        const double l_theirs = Speed(i_other);
        o_decided = l_mine != l_theirs;
        return l_mine < l_theirs;
    };

    if (l_column == c_freeColumn)
    {
        const QString l_mine = text(c_freeColumn);
        const QString l_theirs = i_other.text(c_freeColumn);
        if (l_mine == l_theirs)
        {
            bool l_decided = false;
            const bool l_less = l_bySpeed(l_decided);
            return l_decided ? l_less : l_byFileName();
        }
        if (l_mine == QLatin1String("Y"))
            return false;
        if (l_theirs == QLatin1String("Y"))
            return true;
        // The tree is sorted descending: a longer queue is "less" so that it ends up further down.
        return Queue(*this) > Queue(i_other);
    }
    if (l_column == c_speedColumn)
    {
        bool l_decided = false;
        const bool l_less = l_bySpeed(l_decided);
        return l_decided ? l_less : l_byFileName();
    }
    return l_byFileName();
}
