// What the user does with results and the wish list: queueing from a double click or a row's menu, the
// result tabs' toolbar actions (order, folding, wish list) and the wish-list tree with its check boxes.
#include "search/SearchForm.h"

#include "search/SearchResultMenuOptions.h"
#include "search/SearchResultsForm.h"
#include "store/DataSaver.h"
#include "store/EventHandler.h"
#include "store/ItemSet.h"
#include "store/TypeHandles.h"
#include "ui/ActionSetToolBar.h"
#include "ui/SizeManager.h"
#include "users/UserMenuOptions.h"

#include <QCheckBox>
#include <QSplitter>
#include <QTreeWidget>

#include <algorithm>

namespace
{
// The enabled state shows twice in this column, as the check box set on the row and as a "Y" in
// the cell text. Code that changes the flag must keep both in step.
constexpr int c_checkColumn = 0;
constexpr int c_wishTextColumn = 1;

// A flag by presence: an entry linked to this type's single null item is enabled, one without the
// link is disabled. OnUserSearchResults reads the same link before it opens a tab for a wish-list
// answer.
const char c_enabled[] = "wish_list_item_enabled";

// Read for every wish-list entry or selected row a command walks.
struct WishListTypes
{
    Type* item;
    Type* node;
    Type* checkbox;
};

const TypeHandle<WishListTypes> c_wishListTypeNames[] = {
    {&WishListTypes::item, "wish_list_item"},
    {&WishListTypes::node, "wish_list_node"},
    {&WishListTypes::checkbox, "wish_list_node_checkbox"},
};

const WishListTypes& WishTypes()
{
    return HandlesOnFirstUse(c_wishListTypeNames);
}

// The entry a wish-list row shows, or null.
ItemPtr EntryOfRow(QTreeWidgetItem* ip_row)
{
    // HasItem only looks up, so asking about a row that has no node creates nothing in the store.
    return PartnerOf(WishTypes().node->HasItem(Value(ip_row)), WishTypes().item);
}
} // namespace

SearchResultMenu::SearchResultMenu() = default;
// Defined here because the header only forward-declares the two builder classes, and unique_ptr
// needs the full types to destroy them. Members go in reverse order, so both builders are
// destroyed before the menu they were given.
SearchResultMenu::~SearchResultMenu() = default;

// Queues everything ResultsUnder finds for the clicked row, whichever column was hit.
void SearchForm::OnResultDoubleClicked(QTreeWidgetItem* ip_result, int)
{
    std::vector<ItemPtr> l_results = SearchResultMenuOptions::ResultsUnder(ip_result);
    if (l_results.empty())
        return;
    // Files are queued by folder and then name, whatever order ResultsUnder returned them in.
    std::stable_sort(l_results.begin(), l_results.end(), &SearchForm::CompareSearchResults);
    // Read once from the first result, which the empty check above guarantees, so the whole batch
    // is queued under one search text.
    const ItemPtr l_text = SearchResultMenuOptions::SearchTextOf(l_results.front());
    for (const ItemPtr& l_result : l_results)
        SearchResultMenuOptions::Download(l_result, l_text);
}

// Builds the menu without showing it; RunResultMenu does that. The caller owns the returned struct
// and must keep it while the menu is open.
std::unique_ptr<SearchResultMenu> SearchForm::BuildResultMenu(QTreeWidget* ip_tree,
                                                              const QPoint& i_point) const
{
    QTreeWidgetItem* lp_row = ip_tree ? ip_tree->itemAt(i_point) : nullptr;
    if (!lp_row)
        return nullptr;
    auto lp_menu = std::make_unique<SearchResultMenu>();
    lp_menu->menu = std::make_unique<QMenu>();
    lp_menu->resultOptions = std::make_unique<SearchResultMenuOptions>(lp_menu->menu.get(), lp_row);
    // Climbs from a file or folder row to its user row, whose column 0 holds the user name the
    // user entries work with.
    QTreeWidgetItem* lp_userRow = GetNodeUserNode(lp_row);
    if (lp_userRow)
        lp_menu->userOptions = std::make_unique<UserMenuOptions>(lp_menu->menu.get(), lp_userRow->text(0));
    return lp_menu;
}

void SearchForm::RunResultMenu(QTreeWidget* ip_tree, const QPoint& i_point, SearchResultMenu& i_menu) const
{
    // Blocks until the menu closes, so the builders in i_menu are still alive when a chosen entry
    // calls their slots.
    i_menu.menu->exec(ip_tree->viewport()->mapToGlobal(i_point));
}

void SearchForm::OnSearchResultsContextMenuRequested(QPoint i_point)
{
    // sender() is set only while a signal is being delivered. After a direct call the tree is
    // null, BuildResultMenu returns null and nothing opens.
    auto* lp_tree = qobject_cast<QTreeWidget*>(sender());
    std::unique_ptr<SearchResultMenu> lp_menu = BuildResultMenu(lp_tree, i_point);
    if (lp_menu)
        RunResultMenu(lp_tree, i_point, *lp_menu);
}

void SearchForm::OnActionBarTriggered(QWidget* ip_widget, QString i_action)
{
    const QString l_available = QStringLiteral("order_by_available");
    const QString l_fastest = QStringLiteral("order_by_fastest");
    // Null when the widget is no result tab. Ordering and folding then do nothing, while the
    // wish-list actions below still run because they do not use it.
    auto* lp_tab = qobject_cast<SearchResultsForm*>(ip_widget);
    if (i_action == l_available || i_action == l_fastest)
    {
        if (!lp_tab)
            return;
        const bool l_byFastest = i_action == l_fastest;
        actionBar->SetWidgetActionText(lp_tab, l_available,
                                       l_byFastest ? QStringLiteral("Order by Available")
                                                   : QStringLiteral("Order by Available [on]"));
        actionBar->SetWidgetActionText(lp_tab, l_fastest,
                                       l_byFastest ? QStringLiteral("Order by Fastest [on]")
                                                   : QStringLiteral("Order by Fastest"));
        // Column 2 shows the user's speed, column 1 a "Y" for a free user or else the queue
        // length. For example, "order_by_fastest" sorts by column 2, descending.
        lp_tab->SetSortingParamters(l_byFastest ? 2 : 1, Qt::DescendingOrder);
        lp_tab->Sort();
    }
    else if (i_action == QStringLiteral("expand_folders"))
        ToggleExpansion(lp_tab, "expand_folders", i_action, QStringLiteral("Expand Folders"));
    else if (i_action == QStringLiteral("expand_users"))
        ToggleExpansion(lp_tab, "expand_users", i_action, QStringLiteral("Expand Users"));
    else if (i_action == QStringLiteral("add_remove_wishlist"))
        AddOrRemoveWishList();
    else if (i_action == QStringLiteral("remove_wish_list_item"))
    {
        // Collected first: each removal deletes its row, and with it the selection being walked.
        ItemSet l_entries;
        for (QTreeWidgetItem* lp_row : mp_ui->wishList->selectedItems())
        {
            const ItemPtr l_entry = EntryOfRow(lp_row);
            if (l_entry.IsNotNull())
                l_entries.insert(l_entry);
        }
        for (const ItemPtr& l_entry : l_entries)
            l_entry.Remove();
        // Reported once for the whole batch, and not at all when no selected row had an entry.
        if (!l_entries.empty())
            SetupChanged();
    }
    else if (i_action == QStringLiteral("enable_all_wish_list_items"))
        SetAllWishListBoxes(true);
    else if (i_action == QStringLiteral("disable_all_wish_list_items"))
        SetAllWishListBoxes(false);
}

void SearchForm::ToggleExpansion(QWidget* ip_tab, const char* ip_type, const QString& i_action,
                                 const QString& i_caption)
{
    auto* lp_tab = qobject_cast<SearchResultsForm*>(ip_tab);
    const ItemPtr l_widget = lp_tab ? mp_widgetType->HasItem(Value(lp_tab)) : ItemPtr();
    if (l_widget.IsNull())
        return;
    // A stored "no" turns the option on: it becomes "yes" and the caption ends in " [on]". Other
    // values turn it off. AddSearchResult reads the stored value, so rows that arrive later follow
    // the choice too.
    const bool l_on = l_widget[ip_type].AsStdString() == "no";
    l_widget += d.GetType(ip_type)->GetItem(Value(l_on ? "yes" : "no"));
    actionBar->SetWidgetActionText(lp_tab, i_action,
                                   i_caption + (l_on ? QStringLiteral(" [on]") : QStringLiteral(" [off]")));
    QTreeWidget* lp_tree = lp_tab->searchResults();
    const bool l_folders = qstrcmp(ip_type, "expand_folders") == 0;
    for (int l_userIndex = 0; l_userIndex < lp_tree->topLevelItemCount(); ++l_userIndex)
    {
        QTreeWidgetItem* lp_userRow = lp_tree->topLevelItem(l_userIndex);
        // Users are the top-level rows and folders their children. Folding folders leaves the user
        // rows as they are, so a folder opened under a closed user stays out of sight until that
        // user is opened.
        if (!l_folders)
        {
            lp_userRow->setExpanded(l_on);
            continue;
        }
        for (int l_folderIndex = 0; l_folderIndex < lp_userRow->childCount(); ++l_folderIndex)
            lp_userRow->child(l_folderIndex)->setExpanded(l_on);
    }
}

void SearchForm::AddOrRemoveWishList()
{
    // Works on the current tab, not on the widget the toolbar action came with.
    SearchResultsForm* lp_tab = GetCurrentSearchResultsForm();
    const ItemPtr l_widget = lp_tab ? mp_widgetType->HasItem(Value(lp_tab)) : ItemPtr();
    const ItemPtr l_request = l_widget.GetItems("search_request");
    if (l_request.IsNull())
        return;
    const ItemPtr l_text = l_request["search_request_text"];
    if (l_text.IsNull())
        return;
    Type* lp_entries = d.GetType("wish_list_item");
    const Value l_value(l_text.AsStdString());
    // A tab whose request came from the wish list can only remove its entry. If the entry is
    // already gone nothing happens; it is not added back.
    if (l_request.IsConnected("wishlist_search"))
    {
        const ItemPtr l_entry = lp_entries->HasItem(l_value);
        if (l_entry.IsNotNull())
        {
            l_entry.Remove();
            SetupChanged();
        }
        return;
    }
    // A blank search would be repeated on every wish-list turn as an empty one, in a row with no text.
    if (l_text.AsString().trimmed().isEmpty() || lp_entries->HasItem(l_value).IsNotNull())
        return;
    const ItemPtr l_entry = lp_entries->GetItem(l_value);
    // Must come before OnWishListItemAdded, which reads the flag to tick the new row's box.
    l_entry += d.GetType(c_enabled)->GetGlobalNullItem();
    OnWishListItemAdded(l_entry);
    SetupChanged();
}

void SearchForm::SetAllWishListBoxes(bool i_checked)
{
    // Sets only the boxes. Each box that really changes emits stateChanged, and
    // OnWishListItemCheckStateChanged then updates the flag, the "Y" and the saved setup; a box
    // already in the wanted state causes no work.
    for (const ItemPtr& l_entry : WishTypes().item->GetItems())
    {
        // An entry without a row (none was built for it) has no box to set.
        const ItemPtr l_box = PartnerOf(PartnerOf(l_entry, WishTypes().node), WishTypes().checkbox);
        if (l_box.IsNotNull())
            l_box.AsPtr<QCheckBox>()->setChecked(i_checked);
    }
}

// An entry that already has a node is skipped, so repeated calls never give it a second row.
void SearchForm::OnWishListItemAdded(ItemPtr i_entry)
{
    if (i_entry.IsNull() || i_entry.IsConnected("wish_list_node"))
        return;
    QTreeWidget* lp_list = mp_ui->wishList;
    auto* lp_row = new QTreeWidgetItem(lp_list);
    lp_row->setText(c_wishTextColumn, i_entry.AsString());
    auto* lp_box = new QCheckBox();
    // The tree takes ownership of the box here.
    lp_list->setItemWidget(lp_row, c_checkColumn, lp_box);
    lp_row->setTextAlignment(c_checkColumn, Qt::AlignCenter);
    if (i_entry.IsConnected(c_enabled))
    {
        lp_row->setText(c_checkColumn, QStringLiteral("Y"));
        lp_box->setChecked(true);
    }
    // The links run entry to row node to box item, with the widget pointers as keys. The
    // check-state slot follows them backwards from the box to its entry.
    const ItemPtr l_node = d.GetType("wish_list_node")->GetItem(Value(lp_row));
    i_entry += l_node;
    l_node += d.GetType("wish_list_node_checkbox")->GetItem(Value(lp_box));
    // Connected last, so ticking the box above for an enabled entry does not run the slot and
    // report a change while saved entries are being loaded.
    connect(lp_box, &QCheckBox::stateChanged, this, &SearchForm::OnWishListItemCheckStateChanged);
}

void SearchForm::OnWishListItemRemoved(ItemPtr i_entry)
{
    const ItemPtr l_node = i_entry["wish_list_node"];
    if (l_node.IsNull())
        return;
    // Fetched before anything is deleted, since the box item is reached through the node.
    const ItemPtr l_box = l_node["wish_list_node_checkbox"];
    delete l_node.AsPtr<QTreeWidgetItem>();
    if (l_box.IsNotNull())
        l_box.Remove();
    // The node goes after its row, because the row pointer is read from it. Neither item may stay
    // behind: their keys are addresses that a later row or box could be given again.
    l_node.Remove();
}

void SearchForm::OnWishListItemCheckStateChanged(int i_state)
{
    const ItemPtr l_node = d.GetType("wish_list_node_checkbox")
                               ->HasItem(Value(qobject_cast<QCheckBox*>(sender())))["wish_list_node"];
    const ItemPtr l_entry = l_node["wish_list_item"];
    if (l_entry.IsNull())
        return;
    QTreeWidgetItem* lp_row = l_node.AsPtr<QTreeWidgetItem>();
    if (i_state == Qt::Checked)
    {
        l_entry += d.GetType(c_enabled)->GetGlobalNullItem();
        lp_row->setText(c_checkColumn, QStringLiteral("Y"));
    }
    else if (i_state == Qt::Unchecked)
    {
        l_entry -= d.GetType(c_enabled)->GetGlobalNullItem();
        lp_row->setText(c_checkColumn, QString());
    }
    SetupChanged();
}

void SearchForm::DataLoaded()
{
    for (const ItemPtr& l_entry : d.GetType("wish_list_item")->GetItems())
        OnWishListItemAdded(l_entry);
    // The second pane starts at 200 pixels and the first takes the rest: a page 1000 wide gives
    // 800 and 200. The sizes are applied even without a size manager, which otherwise receives
    // them along with the splitter.
    const QList<int> l_sizes = {width() - 200, 200};
    mp_ui->searchSplitter->setSizes(l_sizes);
    if (sizeManager)
        sizeManager->RegisterSplitter(QStringLiteral("wish_list_splitter"), mp_ui->searchSplitter, l_sizes);
}
