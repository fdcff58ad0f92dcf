#include "settings/DataDialog.h"

#include "ui_DataDialog.h"

#include <QHeaderView>
#include <QListWidgetItem>
#include <QTreeWidgetItem>

#include <algorithm>
#include <vector>

namespace
{
const char* const g_placeholder = "~~unloaded~~";

QString TypeName(const Type* ip_type)
{
    return QString::fromLatin1(ip_type->Name().data(), int(ip_type->Name().size()));
}

QString NodeText(const ItemPtr& i_item)
{
    Type* lp_type = i_item.GetType();
    if (lp_type->IsNull())
        return QLatin1Char('[') + TypeName(lp_type) + QLatin1String(", null]");
    return QLatin1Char('[') + TypeName(lp_type) + QLatin1String("] ") + i_item.AsString();
}
} // namespace

DataDialog::DataDialog(Data* ip_data, QWidget* ip_parent)
    : QDialog(ip_parent), mp_ui(new Ui::DataDialog), mp_data(ip_data)
{
    mp_ui->setupUi(this);
    mp_ui->typeSplitter->setSizes({300, qMax(0, width() - 300)});
    mp_ui->typeSplitter->setStretchFactor(0, 0);
    mp_ui->typeSplitter->setStretchFactor(1, 1);
    // Every row is one line: a count that changes must not make the view measure every row again (the
    // store can remove tens of thousands of items in one go while the dialog is open).
    mp_ui->typeList->setUniformRowHeights(true);
    mp_ui->typeList->header()->setStretchLastSection(false);

    std::map<std::string, Type*> l_types;
    mp_data->GetTypes(l_types);
    for (const auto& l_type : l_types)
    {
        auto* lp_row = new QTreeWidgetItem(mp_ui->typeList);
        lp_row->setText(0, TypeName(l_type.second));
        lp_row->setText(1, l_type.second->IsNull() ? QStringLiteral("null   ") : QStringLiteral("value   "));
        lp_row->setText(2, QString::number(l_type.second->ItemCount()));
        m_typeRows[l_type.first] = lp_row;
        m_rowTypes[lp_row] = l_type.first;
    }
    mp_ui->typeList->sortItems(0, Qt::AscendingOrder);
    // Sized to their contents once here, not on every change: a column sized live to its contents measures
    // every row for each count that changes, which made removing 50,000 items take minutes.
    for (int l_column = 0; l_column < 3; ++l_column)
        mp_ui->typeList->resizeColumnToContents(l_column);
    for (const auto& l_row : m_typeRows)
        m_countWidth = std::max(m_countWidth, int(l_row.second->text(2).size()));
    mp_ui->itemList->sortItems(Qt::AscendingOrder);
    mp_ui->itemList->setSortingEnabled(true);

    connect(mp_ui->typeList, &QTreeWidget::itemSelectionChanged, this,
            &DataDialog::OnTypeItemSelectionChanged);
    connect(mp_ui->itemList, &QListWidget::itemClicked, this, &DataDialog::OnItemClicked);
    connect(mp_ui->itemDataTree, &QTreeWidget::itemExpanded, this, &DataDialog::OnDataSubItemExpanded);

    setAttribute(Qt::WA_DeleteOnClose);
    mp_data->itemAdded.Add(AddHandler(new EventHandler<DataDialog, ItemPtr>(this, &DataDialog::OnItemAdded)));
    mp_data->itemRemoved.Add(
        AddHandler(new EventHandler<DataDialog, ItemPtr>(this, &DataDialog::OnItemRemoved)));
}

DataDialog::~DataDialog()
{
    // The store's events still hold the handlers until their next walk; they must not call into the dying
    // dialog, and the tree's nodes must not be looked up from here on.
    RemoveDataHandlers();
    delete mp_ui;
}

void DataDialog::OnTypeItemSelectionChanged()
{
    const QList<QTreeWidgetItem*> l_selected = mp_ui->typeList->selectedItems();
    if (l_selected.isEmpty())
        return;
    mp_currentType = nullptr;
    m_itemRows.clear();
    m_rowItems.clear();
    mp_ui->itemList->clear();
    ClearTree();

    auto l_name = m_rowTypes.find(l_selected.first());
    if (l_name == m_rowTypes.end())
        return;
    Type* lp_type = mp_data->GetType(l_name->second);
    if (lp_type->IsNull())
        return;
    mp_currentType = lp_type;
    // One sort after filling instead of a sorted insert per row: a type can hold a hundred thousand items.
    mp_ui->itemList->setSortingEnabled(false);
    lp_type->ForEachItem([this](Item* ip_item) { AddItemRow(ItemPtr(ip_item)); });
    mp_ui->itemList->setSortingEnabled(true);
    mp_ui->itemList->sortItems(Qt::AscendingOrder);
}

QListWidgetItem* DataDialog::AddItemRow(const ItemPtr& i_item)
{
    // Plain item text: whatever bytes the value holds are shown, never interpreted.
    auto* lp_row = new QListWidgetItem(i_item.AsString(), mp_ui->itemList);
    m_itemRows[i_item] = lp_row;
    m_rowItems[lp_row] = i_item;
    return lp_row;
}

void DataDialog::OnItemClicked(QListWidgetItem* ip_item)
{
    ClearTree();
    auto l_found = m_rowItems.find(ip_item);
    if (l_found == m_rowItems.end())
        return;
    m_currentItem = l_found->second;
    auto* lp_root = new QTreeWidgetItem(mp_ui->itemDataTree, QStringList(m_currentItem.AsString()));
    AddItemSubnodes(m_currentItem, lp_root, {m_currentItem.GetType()});
    m_itemNodes[m_currentItem].insert(lp_root);
    m_nodeItems[lp_root] = m_currentItem;
}

void DataDialog::AddItemSubnodes(ItemPtr i_item, QTreeWidgetItem* ip_node, std::set<Type*> i_excluded)
{
    std::map<Type*, ItemSet> l_connections;
    i_item->GetConnectedItems(l_connections);
    // Groups by type name and partners by their text, so the tree never shows the order of addresses.
    std::map<std::string, const ItemSet*> l_groups;
    for (const auto& l_group : l_connections)
        if (!i_excluded.count(l_group.first))
            l_groups[l_group.first->Name()] = &l_group.second;
    for (const auto& l_group : l_groups)
    {
        std::vector<std::pair<QString, ItemPtr>> l_partners;
        for (const ItemPtr& l_partner : *l_group.second)
            l_partners.emplace_back(NodeText(l_partner), l_partner);
        std::stable_sort(l_partners.begin(), l_partners.end(),
                         [](const auto& i_a, const auto& i_b) { return i_a.first < i_b.first; });
        for (const auto& l_partner : l_partners)
        {
            auto* lp_node = new QTreeWidgetItem(ip_node, QStringList(l_partner.first));
            if (!l_partner.second->Connections().empty())
                new QTreeWidgetItem(lp_node, QStringList(QString::fromLatin1(g_placeholder)));
            m_itemNodes[l_partner.second].insert(lp_node);
            m_nodeItems[lp_node] = l_partner.second;
        }
        mp_ui->itemDataTree->expandItem(ip_node);
    }
}

void DataDialog::OnDataSubItemExpanded(QTreeWidgetItem* ip_item)
{
    if (ip_item->childCount() != 1 || m_nodeItems.count(ip_item->child(0)))
        return;
    auto l_found = m_nodeItems.find(ip_item);
    if (l_found == m_nodeItems.end())
        return;
    delete ip_item->takeChild(0);
    const ItemPtr l_item = l_found->second;
    AddItemSubnodes(l_item, ip_item, {l_item.GetType()});
    mp_ui->itemDataTree->setCurrentItem(ip_item);
}

void DataDialog::ShowCount(Type* ip_type)
{
    // A type declared after the dialog was built has no row to count in.
    auto l_row = m_typeRows.find(ip_type->Name());
    if (l_row == m_typeRows.end())
        return;
    const QString l_count = QString::number(ip_type->ItemCount());
    l_row->second->setText(2, l_count);
    // Only a count longer than any before needs a wider column.
    if (l_count.size() > m_countWidth)
    {
        m_countWidth = int(l_count.size());
        mp_ui->typeList->resizeColumnToContents(2);
    }
}

void DataDialog::OnItemAdded(ItemPtr i_item)
{
    Type* lp_type = i_item.GetType();
    ShowCount(lp_type);
    if (lp_type == mp_currentType)
        AddItemRow(i_item);
}

void DataDialog::OnItemRemoved(ItemPtr i_item)
{
    Type* lp_type = i_item.GetType();
    ShowCount(lp_type);
    if (lp_type == mp_currentType)
    {
        auto l_row = m_itemRows.find(i_item);
        if (l_row != m_itemRows.end())
        {
            QListWidgetItem* lp_row = l_row->second;
            m_rowItems.erase(lp_row);
            m_itemRows.erase(l_row);
            delete lp_row;
        }
    }
    if (i_item == m_currentItem)
    {
        ClearTree();
        return;
    }
    auto l_nodes = m_itemNodes.find(i_item);
    if (l_nodes == m_itemNodes.end())
        return;
    // One node of the item can lie beneath another (an item shows again below its partner): each node goes
    // with its subtree, and a node already gone with an earlier one is not deleted again.
    const std::set<QTreeWidgetItem*> l_shown = l_nodes->second;
    for (QTreeWidgetItem* lp_node : l_shown)
    {
        if (!m_nodeItems.count(lp_node))
            continue;
        ForgetSubtree(lp_node);
        delete lp_node;
    }
}

void DataDialog::ForgetSubtree(QTreeWidgetItem* ip_node)
{
    for (int l_child = 0; l_child < ip_node->childCount(); ++l_child)
        ForgetSubtree(ip_node->child(l_child));
    auto l_found = m_nodeItems.find(ip_node);
    if (l_found == m_nodeItems.end())
        return;
    auto l_nodes = m_itemNodes.find(l_found->second);
    if (l_nodes != m_itemNodes.end())
    {
        l_nodes->second.erase(ip_node);
        if (l_nodes->second.empty())
            m_itemNodes.erase(l_nodes);
    }
    m_nodeItems.erase(l_found);
}

void DataDialog::ClearTree()
{
    mp_ui->itemDataTree->clear();
    m_itemNodes.clear();
    m_nodeItems.clear();
    // A removed root must not be mistaken for an item that later takes its place.
    m_currentItem = ItemPtr();
}
