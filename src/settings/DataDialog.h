// A developer's live view of the item store: every type with its item count, the items of one chosen type,
// and one item's connections unfolded a level at a time. It follows items added and removed while open and
// never changes the store.
#pragma once

#include "store/Data.h"

#include <QDialog>

#include <map>
#include <set>
#include <string>

class QListWidgetItem;
class QTreeWidgetItem;

namespace Ui
{
class DataDialog;
}

class DataDialog : public QDialog, public DataHandler
{
    Q_OBJECT

public:
    // Lists the types declared so far; a type declared later gets no row. Deletes itself when closed.
    DataDialog(Data* ip_data, QWidget* ip_parent = nullptr);
    ~DataDialog() override;

    void OnItemAdded(ItemPtr i_item);
    void OnItemRemoved(ItemPtr i_item);

public slots:
    void OnTypeItemSelectionChanged();
    void OnItemClicked(QListWidgetItem* ip_item);
    void OnDataSubItemExpanded(QTreeWidgetItem* ip_item);

private:
    // The partners of the item under its node, each with a placeholder to unfold; none of the excluded types.
    void AddItemSubnodes(ItemPtr i_item, QTreeWidgetItem* ip_node, std::set<Type*> i_excluded);
    void ClearTree();
    // Forgets the node and every node beneath it, so that none of them is looked up or deleted again.
    void ForgetSubtree(QTreeWidgetItem* ip_node);
    void ShowCount(Type* ip_type);
    QListWidgetItem* AddItemRow(const ItemPtr& i_item);

    Ui::DataDialog* mp_ui;
    Data* mp_data;
    std::map<std::string, QTreeWidgetItem*> m_typeRows;
    std::map<QTreeWidgetItem*, std::string> m_rowTypes;
    Type* mp_currentType = nullptr;
    ItemPtr m_currentItem;
    std::map<ItemPtr, QListWidgetItem*> m_itemRows;
    std::map<QListWidgetItem*, ItemPtr> m_rowItems;
    std::map<ItemPtr, std::set<QTreeWidgetItem*>> m_itemNodes;
    std::map<QTreeWidgetItem*, ItemPtr> m_nodeItems;
    // Digits of the longest count the count column was sized for.
    int m_countWidth = 0;
};
