/*
 * Runs the search page: it sends searches typed by the user, opens a result tab for each, and
 * keeps the wish-list tabs beside them. The constructor only builds widgets, and `Init` later
 * connects them to the server, the messenger and the store. A typed search passes through
 * `StartSearch` to the server object, whose `SearchRequested` signal leads to `OnSearchRequest`
 * and a new tab from `CreateSearchForm`. Each tab has a store item keyed by the tab's pointer,
 * which links it to its requests, its wish and its view settings. `CloseTab` uses that item to
 * take the tab and its results away together.
 */
#include "search/SearchForm.h"

#include "peers/PeerMessenger.h"
#include "search/SearchResultsForm.h"
#include "server/Server.h"
#include "store/ItemSet.h"
#include "ui/ActionSetToolBar.h"
#include "ui/ColumnWidths.h"
#include "ui/SizeManager.h"
#include "ui/TabWidget.h"
#include "ui/UIFunctions.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace
{
constexpr OneOrMany c_one = 0;
constexpr OneOrMany c_many = 1;

// A tab caption shows the search exactly: an "&" would otherwise become a keyboard shortcut.
QString TabCaption(const QString& i_search)
{
    // Works on a copy, as `replace` changes the string in place: "rock & roll" becomes "rock &&
    // roll", which Qt draws with a single "&".
    QString l_caption = i_search;
    return l_caption.replace(QLatin1Char('&'), QLatin1String("&&"));
}

// The tab set's own pages are result tabs only; anything else is not one.
SearchResultsForm* ResultTab(QWidget* ip_page)
{
    // Gives null for a null page too, so an empty tab set needs no check of its own.
    return qobject_cast<SearchResultsForm*>(ip_page);
}
} // namespace

QString SearchNotSentText()
{
    return QStringLiteral("Not connected to the server: the search was not sent.");
}

// Builds an outer tab set with two pages, one for manual searches and one for the wish list, each
// with its own inner set of result tabs. Nothing here touches the store or the server.
void Ui_SearchForm::setupUi(QWidget* ip_form)
{
    if (ip_form->objectName().isEmpty())
        ip_form->setObjectName(QStringLiteral("SearchForm"));
    ip_form->setWindowTitle(QStringLiteral("Form"));
    ip_form->resize(757, 447);
    horizontalLayout_2 = new QHBoxLayout(ip_form);
    tabWidget = new TabWidget(ip_form);
    tabWidget->setObjectName(QStringLiteral("tabWidget"));
    horizontalLayout_2->addWidget(tabWidget);

    // Applied to the two inner tab sets and not to the outer one, whose two pages are fixed and
    // get no close buttons from here.
    const auto l_expanding = [](TabWidget* ip_tabs)
    {
        QSizePolicy l_policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        // Inside the splitter, the stretch gives extra width to the result tabs before the wish
        // list, which has none set.
        l_policy.setHorizontalStretch(1);
        ip_tabs->setSizePolicy(l_policy);
        ip_tabs->setTabsClosable(true);
        // Asked for, and left unanswered: right-clicking the tab bar shows no menu.
        ip_tabs->setContextMenuPolicy(Qt::CustomContextMenu);
    };

    // Created without a parent, because `addTab` takes the page over further down; the wish-list
    // page is handled the same way.
    manualSearchesTab = new QWidget();
    manualSearchesTab->setObjectName(QStringLiteral("manualSearchesTab"));
    horizontalLayout_4 = new QHBoxLayout(manualSearchesTab);
    verticalLayout = new QVBoxLayout();
    horizontalLayout_4->addLayout(verticalLayout);
    horizontalLayout_3 = new QHBoxLayout();
    searchEdit = new QLineEdit(manualSearchesTab);
    searchEdit->setObjectName(QStringLiteral("searchEdit"));
    horizontalLayout_3->addWidget(searchEdit);
    searchButton = new QPushButton(QStringLiteral("Search"), manualSearchesTab);
    searchButton->setObjectName(QStringLiteral("searchButton"));
    horizontalLayout_3->addWidget(searchButton);
    verticalLayout->addLayout(horizontalLayout_3);
    // Seen only while it has something to say.
    searchStatus = new QLabel(manualSearchesTab);
    searchStatus->setObjectName(QStringLiteral("searchStatus"));
    // Keeps the label from reading its text as markup.
    searchStatus->setTextFormat(Qt::PlainText);
    searchStatus->hide();
    verticalLayout->addWidget(searchStatus);
    searchSplitter_2 = new QSplitter(Qt::Horizontal, manualSearchesTab);
    searchSplitter_2->setObjectName(QStringLiteral("searchSplitter_2"));
    searchTabControl = new TabWidget(searchSplitter_2);
    searchTabControl->setObjectName(QStringLiteral("searchTabControl"));
    l_expanding(searchTabControl);
    searchSplitter_2->addWidget(searchTabControl);
    verticalLayout->addWidget(searchSplitter_2);
    tabWidget->addTab(manualSearchesTab, QStringLiteral("Manual Searches"));

    wishListSearchesTab = new QWidget();
    wishListSearchesTab->setObjectName(QStringLiteral("wishListSearchesTab"));
    horizontalLayout = new QHBoxLayout(wishListSearchesTab);
    searchSplitter = new QSplitter(Qt::Horizontal, wishListSearchesTab);
    searchSplitter->setObjectName(QStringLiteral("searchSplitter"));
    wishListTabControl = new TabWidget(searchSplitter);
    wishListTabControl->setObjectName(QStringLiteral("wishListTabControl"));
    l_expanding(wishListTabControl);
    wishList = new QTreeWidget(searchSplitter);
    wishList->setObjectName(QStringLiteral("wishList"));
    wishList->setRootIsDecorated(false);
    wishList->setSortingEnabled(true);
    // The order sets the layout: result tabs on the left, the wish list on the right.
    searchSplitter->addWidget(wishListTabControl);
    searchSplitter->addWidget(wishList);
    horizontalLayout->addWidget(searchSplitter);
    tabWidget->addTab(wishListSearchesTab, QStringLiteral("Wish List Searches"));
    tabWidget->setCurrentIndex(0);
}

// Connects only what lies within the form. The single header caption set here is replaced by two
// columns in `Init`.
SearchForm::SearchForm(QWidget* ip_parent) : QWidget(ip_parent), mp_ui(new Ui_SearchForm)
{
    mp_ui->setupUi(this);
    mp_ui->wishList->setHeaderLabels({QStringLiteral("Wish List Item")});
    connect(mp_ui->searchEdit, &QLineEdit::returnPressed, this, &SearchForm::OnSearchEntered);
    connect(mp_ui->searchButton, &QPushButton::clicked, this, &SearchForm::OnSearchEntered);
}

SearchForm::~SearchForm()
{
    // Frees only the holder of the widget pointers; the widgets are children of the form and go
    // with it.
    delete mp_ui;
}

namespace
{
// The check column holds a row's check box at its left and, centred, the "Y" that sorts enabled rows
// first. 20 pixels let the box cover half the "Y" with this platform's fonts: the column is as wide as the
// box on both sides of the centred "Y" plus the view's text margins, and never narrower than 20.
int WishListCheckColumnWidth(const QTreeWidget* ip_list)
{
    // The box is never shown and serves only for its size hint. With a hint of 16, a focus margin
    // of 2 (3 with the added pixel) and a "Y" 8 wide, the column needs 2 * (16 + 3) + 8 = 46
    // pixels.
    const QCheckBox l_box;
    const int l_margin = ip_list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, ip_list) + 1;
    const int l_needed = 2 * (l_box.sizeHint().width() + l_margin) +
                         ip_list->fontMetrics().horizontalAdvance(QStringLiteral("Y"));
    return std::max(20, l_needed);
}

// The longest figures a result shows: a speed of 100 MB/s, a size of terabytes.
QStringList ResultColumnTexts(int i_column)
{
    // The indexes follow the header order in `CreateSearchForm`, where 2 is "K/s" and 5 is "Size".
    // Other columns return no sample texts and rely on their given width, so moving a column means
    // changing these cases as well.
    switch (i_column)
    {
    case 2:
        return {QStringLiteral("99999.9")};
    case 5:
        return {QStringLiteral("9,999,999,999,999")};
    default:
        return {};
    }
}
} // namespace

// Connects the form to the rest of the program, and has to run after the server, messenger, action
// bar and data saver objects exist. The types it fetches by name, such as `search_request`,
// `wish_list_item` and `download_entry`, must be declared by then too.
void SearchForm::Init()
{
    connect(gp_server, &Server::SearchRequested, this, &SearchForm::OnSearchRequest);
    connect(peerMessenger, &PeerMessenger::SearchResults, this, &SearchForm::OnUserSearchResults);
    // Needed before any tab can open, since `CreateSearchForm` makes the tab's store item through
    // `mp_widgetType`, which is set in there.
    DeclareResultTypes();
    connect(mp_ui->searchTabControl, &QTabWidget::tabCloseRequested, this, &SearchForm::OnTabCloseRequested);
    connect(mp_ui->wishListTabControl, &QTabWidget::tabCloseRequested, this,
            &SearchForm::OnWishTabCloseRequested);

    const QString l_results = QStringLiteral("search_results");
    const QString l_searchIcon = QStringLiteral(":/icons/search_icon");
    const QString l_wishIcon = QStringLiteral(":/icons/wishlist_icon");
    actionBar->AddSetAction(l_results, QStringLiteral("order_by_available"),
                            QStringLiteral("Order by Available"), l_searchIcon);
    actionBar->AddSetAction(l_results, QStringLiteral("order_by_fastest"), QStringLiteral("Order by Fastest"),
                            l_searchIcon);
    actionBar->AddSetAction(l_results, QStringLiteral("expand_folders"), QStringLiteral("Expand Folders"),
                            l_searchIcon);
    actionBar->AddSetAction(l_results, QStringLiteral("expand_users"), QStringLiteral("Expand Users"),
                            l_searchIcon);
    actionBar->AddSetAction(l_results, QStringLiteral("add_remove_wishlist"),
                            QStringLiteral("Add to Wishlist"), l_wishIcon);

    QTreeWidget* lp_wishList = mp_ui->wishList;
    // Column 0 is for the check boxes and has no caption; column 1 holds the search text and is
    // what the list is sorted by at the start.
    lp_wishList->setColumnCount(2);
    lp_wishList->setHeaderLabels({QString(), QStringLiteral("Wish List Search")});
    lp_wishList->setColumnWidth(0, WishListCheckColumnWidth(lp_wishList));
    // The user can't drag the sections, so the check column keeps the width worked out for it.
    lp_wishList->header()->setSectionResizeMode(QHeaderView::Fixed);

    DeclareWishListTypes();
    const QString l_wishSet = QStringLiteral("wish_list");
    actionBar->AddSetAction(l_wishSet, QStringLiteral("remove_wish_list_item"),
                            QStringLiteral("Remove Wish List Search"), l_wishIcon);
    actionBar->AddSetAction(l_wishSet, QStringLiteral("enable_all_wish_list_items"),
                            QStringLiteral("Enable All Wish List Searches"), l_wishIcon);
    actionBar->AddSetAction(l_wishSet, QStringLiteral("disable_all_wish_list_items"),
                            QStringLiteral("Disable All Wish List Searches"), l_wishIcon);
    actionBar->RegisterWidget(lp_wishList, l_wishSet);
    lp_wishList->setSortingEnabled(true);
    lp_wishList->sortByColumn(1, Qt::AscendingOrder);

    // One search text per download, many downloads per text.
    d.GetType("search_request_text")->RelateToType(d.GetType("download_entry"), c_one, c_many, false);
    dataSaver->AddSavedByConnectionType("search_request_text", "download_entry");
    dataSaver->AddDataLoadedEventHandler(this);
    connect(actionBar, &ActionSetToolBar::ActionTriggered, this, &SearchForm::OnActionBarTriggered);

    RegisterWidgetForTabFocus(mp_ui->searchEdit, 1);
    RegisterWidgetForTabFocus(lp_wishList, 1);

    d.NewType("saved_filter", 0, false, true);
    dataSaver->AddSavedType("saved_filter");
}

// Describes an open tab in the store as a tree: the tab's widget item holds user nodes, a user
// node holds folder nodes, and a folder node holds result nodes. The types used again later are
// kept as members so that they need no lookup by name.
void SearchForm::DeclareResultTypes()
{
    Type* lp_widget = d.NewType("search_results_widget", 0, false, true);
    Type* lp_alerted = d.NewType("search_results_widget_alerted", 2, true, true);
    Type* lp_expandFolders = d.NewType("expand_folders", 2, false, true);
    Type* lp_expandUsers = d.NewType("expand_users", 2, false, true);
    Type* lp_userNode = d.NewType("search_results_user_node", 1, false, true);
    Type* lp_folderNode = d.NewType("search_results_folder_node", 1, false, true);
    Type* lp_resultNode = d.NewType("search_result_node", 1, false, true);
    // One per file a user delivered to one tab, so an answer finds a file the tab already lists by key.
    Type* lp_delivery = d.NewType("search_result_delivery", 2, false, true);

    // RelateToType(other, how many of these one partner holds, how many partners one of these holds, owns).
    lp_widget->RelateToType(d.GetType("search_request"), c_one, c_many, false);
    // One to one, so a wish has at most one open tab. `CreateSearchForm` relies on this when it
    // looks for a tab to reuse.
    lp_widget->RelateToType(d.GetType("wish_list_item"), c_one, c_one, false);
    lp_widget->RelateToType(lp_alerted, c_many, c_one, false);
    // Many tabs share one setting item: the "yes" that `CreateSearchForm` attaches is the same
    // item for each tab that has the setting on.
    lp_widget->RelateToType(lp_expandFolders, c_many, c_one, false);
    lp_widget->RelateToType(lp_expandUsers, c_many, c_one, false);
    lp_widget->RelateToType(lp_userNode, c_one, c_many, true);
    // A user may have many nodes, one in each tab that shows results from them, while a node
    // stands for a single user.
    lp_userNode->RelateToType(d.GetType("user"), c_many, c_one, false);
    lp_userNode->RelateToType(lp_folderNode, c_one, c_many, true);
    lp_folderNode->RelateToType(d.GetType("search_result_file_folder"), c_many, c_one, false);
    lp_resultNode->RelateToType(d.GetType("search_result"), c_one, c_one, false);
    lp_resultNode->RelateToType(lp_folderNode, c_many, c_one, false);
    lp_resultNode->RelateToType(lp_delivery, c_many, c_one, false);

    // Set last, after every type and relation is in place.
    mp_widgetType = lp_widget;
    mp_userNodeType = lp_userNode;
    mp_folderNodeType = lp_folderNode;
    mp_resultNodeType = lp_resultNode;
    mp_deliveryType = lp_delivery;
}

void SearchForm::DeclareWishListTypes()
{
    Type* lp_node = d.NewType("wish_list_node", 0, false, true);
    Type* lp_checkbox = d.NewType("wish_list_node_checkbox", 0, false, true);
    Type* lp_filterText = d.NewType("wish_list_item_filter_text", 2, false, true);
    Type* lp_item = d.GetType("wish_list_item");
    lp_item->RelateToType(lp_node, c_one, c_one, false);
    lp_node->RelateToType(lp_checkbox, c_one, c_one, false);
    lp_item->RelateToType(lp_filterText, c_many, c_one, false);
    // The filter typed for a wish is saved, so `CreateSearchForm` can put it back when that wish's
    // tab opens again.
    dataSaver->AddSavedType("wish_list_item_filter_text");
    // Removal is watched on the type itself, so the form hears of a removed wish wherever the
    // removal started.
    lp_item->itemRemoved.Add(
        AddHandler(new EventHandler<SearchForm, ItemPtr>(this, &SearchForm::OnWishListItemRemoved)));
}

void SearchForm::OnSearchEntered()
{
    // Sent as typed; a line with nothing but blanks is no search and is left for the user to finish.
    if (!StartSearch(mp_ui->searchEdit->text()))
        return;
    mp_ui->searchEdit->clear();
}

// Returns true only when the search was handed to the server object, and callers clear the input
// line on that alone. A blank text returns false with the status line left as it was. The tab
// isn't opened here but in `OnSearchRequest`.
bool SearchForm::StartSearch(const QString& i_text)
{
    // The server would take blanks for an empty search, and its tab would have no caption to find it by.
    if (i_text.trimmed().isEmpty())
        return false;
    // The session drops whatever is sent while it is not logged in, and the tab would wait for answers
    // that never come: the text stays to be sent again, and the status line says why.
    if (!gp_server || !gp_server->IsConnected())
    {
        mp_ui->searchStatus->setText(SearchNotSentText());
        mp_ui->searchStatus->show();
        return false;
    }
    // A notice from an earlier failed try would otherwise stay on screen above the new search.
    mp_ui->searchStatus->clear();
    mp_ui->searchStatus->hide();
    // The text goes out untrimmed; trimming above served only to recognise a blank line.
    gp_server->FileSearch(i_text, false);
    gp_server->GetSearchCorrelations(i_text);
    return true;
}

void SearchForm::OnSearchRequest(uint i_req, QString i_search, bool i_wishListSearch)
{
    // A wish-list search gets its tab with its first answer.
    if (!i_wishListSearch)
        CreateSearchForm(i_req, i_search, false);
}

// Opens a result tab and its store item, or returns the tab a wish already has. The result is null
// only for a wish-list search whose wish is no longer in the store, so callers must expect that.
// An unknown request number doesn't stop the tab from opening; it just stays unlinked.
SearchResultsForm* SearchForm::CreateSearchForm(uint i_req, QString i_search, bool i_wishListSearch)
{
    const ItemPtr l_request = d.GetType("search_request")->HasItem(Value(i_req));
    ItemPtr l_wishItem;
    if (i_wishListSearch)
    {
        l_wishItem = d.GetType("wish_list_item")->HasItem(Value(i_search));
        if (l_wishItem.IsNull())
            return nullptr;
        // A wish is searched for again and again, but its answers gather in one tab. If requests 7
        // and 12 both come from the same wish, the second is added to the existing widget item,
        // which then holds both.
        const ItemPtr l_openWidget = l_wishItem["search_results_widget"];
        if (l_openWidget.IsNotNull())
        {
            if (l_request.IsNotNull())
                l_openWidget += l_request;
            return TabOf(l_openWidget);
        }
    }

    auto* lp_tab = new SearchResultsForm(i_search, i_wishListSearch, this);
    QTreeWidget* lp_tree = lp_tab->searchResults();
    lp_tree->setColumnCount(7);
    QHeaderView* lp_header = lp_tree->header();
    lp_header->setStretchLastSection(false);
    lp_header->setSectionsMovable(false);
    lp_tree->setHeaderLabels({QStringLiteral("User"), QStringLiteral("Free"), QStringLiteral("K/s"),
                              QStringLiteral("Folder"), QStringLiteral("File"), QStringLiteral("Size"),
                              QStringLiteral("Attributes")});
    // After the captions, which the figures' columns are never narrower than.
    const int l_widths[] = {100, 40, 40, 150, 170, 70};
    // Covers the first six of the seven columns, one for each entry of `l_widths`; the last one,
    // "Attributes", gets no width here. The bound and the array have to change together.
    for (int l_column = 0; l_column < 6; ++l_column)
        FitColumnToTexts(lp_tree, l_column, l_widths[l_column], ResultColumnTexts(l_column));
    // Clicking a caption doesn't sort; the order is set through the tab's sorting parameters.
    lp_header->setSectionsClickable(false);
    lp_tree->expandAll();

    if (i_wishListSearch)
        mp_ui->wishListTabControl->addTab(lp_tab, QIcon(QStringLiteral(":/icons/wishlist_icon")),
                                          TabCaption(i_search));
    else
        mp_ui->searchTabControl->addTab(lp_tab, QIcon(QStringLiteral(":/icons/search_icon")),
                                        TabCaption(i_search));

    // The pointer to the tab is the item's key. `CloseTab` finds the item by it, and `TabOf` turns
    // it back into the tab.
    const ItemPtr l_widget = mp_widgetType->GetItem(Value(lp_tab));
    if (l_request.IsNotNull())
        l_widget += l_request;
    if (i_wishListSearch)
    {
        l_widget += l_wishItem;
        // Restored before `textChanged` is connected further down, so filling in the saved filter
        // doesn't count as the user editing it.
        const ItemPtr l_filterText = l_wishItem["wish_list_item_filter_text"];
        if (l_filterText.IsNotNull())
            lp_tab->filterEdit()->setText(l_filterText.AsString());
    }

    actionBar->RegisterWidget(lp_tab, QStringLiteral("search_results"));
    if (i_wishListSearch)
        actionBar->SetWidgetActionText(lp_tab, QStringLiteral("add_remove_wishlist"),
                                       QStringLiteral("Remove from Wish List"));
    // These captions have to agree with the state set just below: sorted by availability, with
    // folders and users expanded. They are set per tab, as each tab can be switched on its own.
    actionBar->SetWidgetActionText(lp_tab, QStringLiteral("order_by_available"),
                                   QStringLiteral("Order by Available [on]"));
    actionBar->SetWidgetActionText(lp_tab, QStringLiteral("order_by_fastest"),
                                   QStringLiteral("Order by Fastest"));
    actionBar->SetWidgetActionText(lp_tab, QStringLiteral("expand_folders"),
                                   QStringLiteral("Expand Folders [on]"));
    actionBar->SetWidgetActionText(lp_tab, QStringLiteral("expand_users"),
                                   QStringLiteral("Expand Users [on]"));

    // An attached "yes" item is what marks the setting as on for this tab.
    l_widget += d.GetType("expand_folders")->GetItem(Value("yes"));
    l_widget += d.GetType("expand_users")->GetItem(Value("yes"));
    // Column 1 is "Free", so users with a free slot come first, matching the "[on]" caption above.
    lp_tab->SetSortingParamters(1, Qt::DescendingOrder);

    // A manual search was just asked for, so its tab may take the focus. A wish-list tab opens
    // when an answer happens to arrive and must not pull the user away from other work.
    if (!i_wishListSearch)
        FocusWidget(lp_tree);

    lp_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(lp_tree, &QTreeWidget::itemDoubleClicked, this, &SearchForm::OnResultDoubleClicked);
    connect(lp_tree, &QTreeWidget::customContextMenuRequested, this,
            &SearchForm::OnSearchResultsContextMenuRequested);
    connect(lp_tab->filterEdit(), &QLineEdit::textChanged, this, &SearchForm::OnFilterTextChanged);
    sizeManager->RegisterTreeWidget(QStringLiteral("search_results"), lp_tree);
    lp_tab->Init();
    connect(lp_tab->CorrelationsWidget(), &QTreeWidget::itemClicked, this, &SearchForm::OnCorrelationClicked);
    connect(lp_tab->CorrelationsWidget(), &QTreeWidget::itemDoubleClicked, this,
            &SearchForm::OnCorrelationDoubleClicked);
    return lp_tab;
}

// Goes by what is on screen: an inner tab set is visible only while its outer page is shown. The
// result is null when the form is hidden or the visible set has no tabs.
SearchResultsForm* SearchForm::GetCurrentSearchResultsForm() const
{
    if (mp_ui->searchTabControl->isVisible())
        return ResultTab(mp_ui->searchTabControl->currentWidget());
    if (mp_ui->wishListTabControl->isVisible())
        return ResultTab(mp_ui->wishListTabControl->currentWidget());
    return nullptr;
}

void SearchForm::OnTabCloseRequested(int i_tabIndex)
{
    CloseTab(mp_ui->searchTabControl, i_tabIndex);
}

void SearchForm::OnWishTabCloseRequested(int i_tabIndex)
{
    CloseTab(mp_ui->wishListTabControl, i_tabIndex);
}

// Shared by both tab sets. The order matters: the store item is read and removed while the page
// still exists, then the page goes, and the search data is cleaned up last.
void SearchForm::CloseTab(TabWidget* ip_tabs, int i_tabIndex)
{
    QWidget* lp_page = ip_tabs->widget(i_tabIndex);
    // Qt returns null for an index outside the tab set.
    if (!lp_page)
        return;
    const ItemPtr l_widget = mp_widgetType->HasItem(Value(lp_page));
    // A page without a store item is no result tab of this form, and it stays open.
    if (l_widget.IsNull())
        return;
    // Collected first, because the links to the requests can't be followed once the widget item is
    // removed.
    const ItemSet l_requests = l_widget.GetItems("search_request");
    l_widget.Remove();
    // `removeTab` only takes the page out of the set and doesn't delete it, hence the explicit
    // delete after it.
    ip_tabs->removeTab(i_tabIndex);
    delete lp_page;
    // A wish-list tab may have gathered several requests. The results of each are removed ahead of
    // the request, since they are found through it.
    for (const ItemPtr& l_request : l_requests)
    {
        l_request.GetItems("search_results").Remove();
        l_request.Remove();
    }
    // Clears out the items left without any connection by the removals above, once for the whole
    // tab and not after each request.
    d.RemoveDisconnectedItems();
}

// A single click only copies the suggestion into the search line, where it can still be edited
// before it is sent.
void SearchForm::OnCorrelationClicked(QTreeWidgetItem* ip_item, int)
{
    if (ip_item)
        mp_ui->searchEdit->setText(ip_item->text(0));
}

void SearchForm::OnCorrelationDoubleClicked(QTreeWidgetItem* ip_item, int)
{
    if (!ip_item)
        return;
    // The first click of a double click has already put the text into the line through
    // `OnCorrelationClicked`. It is cleared once the search is sent, and if that fails it stays
    // there for another try.
    if (StartSearch(ip_item->text(0)))
        mp_ui->searchEdit->clear();
}

// The reverse of the `Value(lp_tab)` key given in `CreateSearchForm`. It is a plain pointer, so it
// is good only while the tab lives, which is why `CloseTab` removes the item before deleting the
// page.
SearchResultsForm* SearchForm::TabOf(const ItemPtr& i_widget) const
{
    return i_widget.AsPtr<SearchResultsForm>();
}
