// One row of a result tree (user, folder or file) and the order the tree sorts its rows in: free slot, then
// speed, then file name, read from the cells alone. It holds no store handle and never reads the store, so
// comparing rows stays cheap while a large tree sorts.
#pragma once

#include <QTreeWidgetItem>

class SearchResultListItem : public QTreeWidgetItem
{
public:
    explicit SearchResultListItem(QTreeWidget* ip_tree);
    explicit SearchResultListItem(QTreeWidgetItem* ip_parent);

    // By the tree's current sort column: 1 free slot ("Y" first, then shorter queues), 2 speed; file name
    // (column 4) decides ties and every other column.
    bool operator<(const QTreeWidgetItem& i_other) const override;
};
