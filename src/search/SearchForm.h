// The search page: the search line, one result tab per typed search and per wish-list entry that brought
// answers, and the wish-list tree; it turns announced answers into rows and closes tabs with everything they
// showed. It reaches the network only through the server session and never keeps an answer no tab shows.
#pragma once

#include "store/Data.h"
#include "store/DataSaver.h"
#include "store/Limits.h"

#include <QMenu>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

class FilterParser;
class QHBoxLayout;
class SearchResultMenuOptions;
class UserMenuOptions;
class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;
class SearchResultsForm;
class TabWidget;

// The form of the page, built in code.
class Ui_SearchForm
{
public:
    QHBoxLayout* horizontalLayout_2 = nullptr;
    TabWidget* tabWidget = nullptr;
    QWidget* manualSearchesTab = nullptr;
    QHBoxLayout* horizontalLayout_4 = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QHBoxLayout* horizontalLayout_3 = nullptr;
    QLineEdit* searchEdit = nullptr;
    QPushButton* searchButton = nullptr;
    // One line under the search line: why the last search was not sent.
    QLabel* searchStatus = nullptr;
    QSplitter* searchSplitter_2 = nullptr;
    TabWidget* searchTabControl = nullptr;
    QWidget* wishListSearchesTab = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QSplitter* searchSplitter = nullptr;
    TabWidget* wishListTabControl = nullptr;
    QTreeWidget* wishList = nullptr;

    void setupUi(QWidget* ip_form);
};

// The status line of the search page when a search is entered while the session is not logged in.
QString SearchNotSentText();

// A row's context menu with the builders whose slots its entries call; they go together.
struct SearchResultMenu
{
    SearchResultMenu();
    ~SearchResultMenu();
    std::unique_ptr<QMenu> menu;
    std::unique_ptr<SearchResultMenuOptions> resultOptions;
    std::unique_ptr<UserMenuOptions> userOptions;
};

class SearchForm : public QWidget, public DataHandler, public DataLoadedEventHandler
{
    Q_OBJECT

public:
    explicit SearchForm(QWidget* ip_parent = nullptr);
    ~SearchForm() override;

    // Once, before the state file is loaded: needs the server session, the peer messenger, the action and
    // activity toolbars, the size manager, `wish_list_item` and the transfer queue's `download_entry`.
    void Init();
    void DataLoaded() override;

    // Opens the tab of a request, or binds the request to the open tab of its wish-list entry; null when a
    // wish-list search has no entry.
    SearchResultsForm* CreateSearchForm(uint i_req, QString i_search, bool i_wishListSearch);
    SearchResultsForm* GetCurrentSearchResultsForm() const;

    // Adds the file row of one answered file to the tab of the widget item; returns its user row.
    QTreeWidgetItem* AddSearchResult(ItemPtr i_widget, ItemPtr i_result);
    QTreeWidgetItem* GetNodeUserNode(QTreeWidgetItem* ip_row) const;
    // By folder, then file name, as text.
    static bool CompareSearchResults(ItemPtr i_first, ItemPtr i_second);

    void SetMaxFileRows(int i_rows) { m_maxFileRows = i_rows; }

    Ui_SearchForm* Form() const { return mp_ui; }

    // The context menu of the row under the point (viewport coordinates), or null where no row lies.
    std::unique_ptr<SearchResultMenu> BuildResultMenu(QTreeWidget* ip_tree, const QPoint& i_point) const;
    void RunResultMenu(QTreeWidget* ip_tree, const QPoint& i_point, SearchResultMenu& i_menu) const;

    // The row of an entry in the wish-list tree; called after loading and when a tab adds its search.
    void OnWishListItemAdded(ItemPtr i_entry);
    void OnWishListItemRemoved(ItemPtr i_entry);

public slots:
    void OnSearchEntered();
    void OnSearchRequest(uint i_req, QString i_search, bool i_wishListSearch);
    void OnTabCloseRequested(int i_tabIndex);
    void OnWishTabCloseRequested(int i_tabIndex);
    void OnCorrelationClicked(QTreeWidgetItem* ip_item, int);
    void OnCorrelationDoubleClicked(QTreeWidgetItem* ip_item, int);
    void OnUserSearchResults(ItemPtr i_searchResults);
    void OnFilterTextChanged(QString i_text);
    void OnResultDoubleClicked(QTreeWidgetItem* ip_result, int i_column);
    void OnSearchResultsContextMenuRequested(QPoint i_point);
    void OnActionBarTriggered(QWidget* ip_widget, QString i_action);
    void OnWishListItemCheckStateChanged(int i_state);

private:
    void ToggleExpansion(QWidget* ip_tab, const char* ip_type, const QString& i_action,
                         const QString& i_caption);
    void AddOrRemoveWishList();
    void SetAllWishListBoxes(bool i_checked);
    void DeclareResultTypes();
    void DeclareWishListTypes();
    void CloseTab(TabWidget* ip_tabs, int i_tabIndex);
    // Sends a typed search and asks for related ones; false, sending nothing, when the text is only blanks.
    bool StartSearch(const QString& i_text);
    // The files of an answer that its user has not delivered to the tab of the widget item before; the
    // others leave the store.
    std::vector<ItemPtr> TakeNewFiles(const ItemPtr& i_widget, const ItemPtr& i_searchResults) const;
    // Drops an answer that no tab shows, so it is not kept unseen for the rest of the run.
    static void DiscardAnswer(const ItemPtr& i_searchResults);
    SearchResultsForm* TabOf(const ItemPtr& i_widget) const;
    ItemPtr ResultOfRow(QTreeWidgetItem* ip_fileRow) const;
    // The rule for rows as they arrive: folder text and file name matched as one text.
    void FilterUserRows(SearchResultsForm* ip_tab, QTreeWidgetItem* ip_userRow);
    // The rule for a changed filter: the folder text first, the file names against what it left open.
    void FilterTree(SearchResultsForm* ip_tab, const QString& i_text);

    Ui_SearchForm* mp_ui = nullptr;
    Type* mp_widgetType = nullptr;
    Type* mp_userNodeType = nullptr;
    Type* mp_folderNodeType = nullptr;
    Type* mp_resultNodeType = nullptr;
    Type* mp_deliveryType = nullptr;
    int m_maxFileRows = Limits::searchTabFileRows;
};
