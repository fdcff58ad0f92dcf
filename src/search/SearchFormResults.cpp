// Answers into rows: the result tree of a tab by user, folder and file, mirrored by node items, filtered as
// rows arrive and whenever the filter text changes.
#include "search/SearchForm.h"

#include "search/SearchResultListItem.h"
#include "search/SearchResultsForm.h"
#include "sharing/SharedFoldersManager.h"
#include "store/DelayedInvoker.h"
#include "store/GeneralFunctions.h"
#include "store/ItemSet.h"
#include "transfers/FilterParser.h"
#include "ui/EventToolBar.h"

#include <QLineEdit>
#include <QTreeWidget>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr int c_userColumn = 0;
constexpr int c_freeColumn = 1;
constexpr int c_speedColumn = 2;
constexpr int c_folderColumn = 3;
constexpr int c_fileColumn = 4;
constexpr int c_sizeColumn = 5;
constexpr int c_attributesColumn = 6;

QString SpeedText(const ItemPtr& i_speed)
{
    // A speed that is no 32-bit number, or none at all, leaves the cell empty rather than showing 0.0.
    const int l_bytesPerSecond = i_speed.AsInt();
    if (l_bytesPerSecond <= 0)
        return QString();
    return QStringLiteral("%1").arg(l_bytesPerSecond / 1024.0, 0, 'f', 1);
}

QString AttributesText(const ItemPtr& i_result)
{
    return sharedFoldersManager ? sharedFoldersManager->GetFileItemDisplayString(i_result) : QString();
}

// A file stored without its folder goes under the empty folder, never under whichever folder row the user
// has first.
ItemPtr FolderOf(const ItemPtr& i_result)
{
    const ItemPtr l_folder = i_result["search_result_file_folder"];
    return l_folder.IsNotNull() ? l_folder : d.GetType("search_result_file_folder")->GetItem(Value(""));
}

// The key of one file a user delivered to one tab. The folder row's node stands for the tab, the user and the
// folder: while a file row with this key lives, so does that node, and no other item can take its address.
Value DeliveryKey(const ItemPtr& i_folderNode, const ItemPtr& i_result)
{
    std::string l_key = std::to_string(reinterpret_cast<quintptr>(i_folderNode.Get()));
    l_key += '/';
    l_key += i_result["search_result_file_name"].AsStdString();
    return Value(l_key);
}

bool IsYes(const ItemPtr& i_flag)
{
    return i_flag.AsStdString() == "yes";
}

// Ties of folder and name fall back on the rest of what a row shows, so equal rows are truly alike and the
// rows' order never follows where the store put the items.
bool ArrivalOrder(const ItemPtr& i_first, const ItemPtr& i_second)
{
    if (SearchForm::CompareSearchResults(i_first, i_second))
        return true;
    if (SearchForm::CompareSearchResults(i_second, i_first))
        return false;
    const long long l_firstSize = i_first["file_size"].AsInt64();
    const long long l_secondSize = i_second["file_size"].AsInt64();
    if (l_firstSize != l_secondSize)
        return l_firstSize < l_secondSize;
    return AttributesText(i_first) < AttributesText(i_second);
}
} // namespace

bool SearchForm::CompareSearchResults(ItemPtr i_first, ItemPtr i_second)
{
    const QString l_firstFolder = i_first["search_result_file_folder"].AsString();
    const QString l_secondFolder = i_second["search_result_file_folder"].AsString();
    if (l_firstFolder == l_secondFolder)
        return i_first["search_result_file_name"].AsString() < i_second["search_result_file_name"].AsString();
    return l_firstFolder < l_secondFolder;
}

void SearchForm::DiscardAnswer(const ItemPtr& i_searchResults)
{
    i_searchResults.GetItems("search_result").Remove();
    i_searchResults.Remove();
}

std::vector<ItemPtr> SearchForm::TakeNewFiles(const ItemPtr& i_widget, const ItemPtr& i_searchResults) const
{
    const ItemSet l_resultSet = i_searchResults.GetItems("search_result");
    std::vector<ItemPtr> l_new;
    l_new.reserve(l_resultSet.size());
    const ItemPtr l_userNode = d.GetItem(i_widget, i_searchResults["user"], "search_results_user_node");
    if (l_userNode.IsNull())
    {
        l_new.assign(l_resultSet.begin(), l_resultSet.end());
        return l_new;
    }
    // Settled once per file before any of them is listed: repeats inside one answer are all kept, and must
    // not hide one another.
    std::map<std::pair<Item*, Item*>, bool> l_listedBefore;
    std::map<Item*, ItemPtr> l_folderNodes;
    for (const ItemPtr& l_result : l_resultSet)
    {
        const ItemPtr l_folder = FolderOf(l_result);
        const auto [l_entry, l_first] =
            l_listedBefore.try_emplace({l_folder.Get(), l_result["search_result_file_name"].Get()}, false);
        if (l_first)
        {
            const auto [l_node, l_unknown] = l_folderNodes.try_emplace(l_folder.Get());
            if (l_unknown)
                l_node->second = d.GetItem(l_userNode, l_folder, "search_results_folder_node");
            l_entry->second =
                l_node->second.IsNotNull() && mp_deliveryType->HasItem(DeliveryKey(l_node->second, l_result))
                                                  .IsConnected(mp_resultNodeType);
        }
        if (l_entry->second)
            l_result.Remove();
        else
            l_new.push_back(l_result);
    }
    return l_new;
}

void SearchForm::OnUserSearchResults(ItemPtr i_searchResults)
{
    if (i_searchResults.IsNull())
        return;
    const ItemPtr l_request = i_searchResults["search_request"];

    if (l_request.IsNotNull() && !l_request.IsConnected("search_results_widget") &&
        l_request.IsConnected("wishlist_search"))
    {
        const ItemPtr l_text = l_request["search_request_text"];
        const ItemPtr l_wishItem = d.GetType("wish_list_item")->HasItem(Value(l_text.AsStdString()));
        if (l_wishItem.IsNotNull() && l_wishItem.IsConnected("wish_list_item_enabled"))
            CreateSearchForm(l_request.AsUInt(), l_text.AsString(), true);
    }
    const ItemPtr l_widget = l_request["search_results_widget"];
    SearchResultsForm* lp_tab = l_widget.IsNull() ? nullptr : TabOf(l_widget);
    // Every row hangs under its user: an answer without one has no place in any tab.
    if (!lp_tab || !i_searchResults.IsConnected("user"))
    {
        DiscardAnswer(i_searchResults);
        return;
    }
    // A user's file shows once per tab, however often the tab's searches bring it. The tab decides, not the
    // search text: an entry removed from the wish list and added again opens a tab of its own while the
    // old one stays, and the new tab lists everything afresh.
    std::vector<ItemPtr> l_results = TakeNewFiles(l_widget, i_searchResults);
    if (l_results.empty())
    {
        DiscardAnswer(i_searchResults);
        return;
    }
    // Peers may send 131,072 files an answer: past the cap a tab takes no more, and says so once.
    const int l_count = int(l_results.size());
    if (lp_tab->FileRowCount() + l_count > m_maxFileRows)
    {
        if (!lp_tab->CapLogged())
        {
            lp_tab->SetCapLogged();
            Log(QStringLiteral("Search"), 1,
                QStringLiteral(
                    "Search results for \"%1\" from user %2 not shown: the tab already shows %3 files, "
                    "and shows no more than %4")
                    // One pass, so a "%1" in the search text or the user name stays as it is.
                    .arg(lp_tab->SearchText(), i_searchResults["user"].AsString(),
                         QString::number(lp_tab->FileRowCount()), QString::number(m_maxFileRows)));
        }
        DiscardAnswer(i_searchResults);
        return;
    }

    std::stable_sort(l_results.begin(), l_results.end(), ArrivalOrder);
    QTreeWidgetItem* lp_userRow = nullptr;
    for (const ItemPtr& l_result : l_results)
        lp_userRow = AddSearchResult(l_widget, l_result);
    lp_tab->AddFileRows(l_count);
    if (lp_userRow)
        FilterUserRows(lp_tab, lp_userRow);

    const ItemPtr l_wishItem = l_widget["wish_list_item"];
    if (l_wishItem.IsNotNull() && !l_widget.IsConnected("search_results_widget_alerted"))
    {
        QTreeWidget* lp_tree = lp_tab->searchResults();
        bool l_anyShown = false;
        for (int l_index = 0; l_index < lp_tree->topLevelItemCount() && !l_anyShown; ++l_index)
            l_anyShown = !lp_tree->topLevelItem(l_index)->isHidden();
        if (l_anyShown)
        {
            if (eventToolBar)
                eventToolBar->AddEvent(l_wishItem.AsString(), QStringLiteral(":/icons/wishlist_icon"), lp_tab,
                                       QString());
            l_widget += d.GetType("search_results_widget_alerted")->GetGlobalNullItem();
        }
    }
    delayedInvoker->Invoke(lp_tab, QStringLiteral("1Sort()"), 1000);
}

QTreeWidgetItem* SearchForm::AddSearchResult(ItemPtr i_widget, ItemPtr i_result)
{
    QTreeWidget* lp_tree = TabOf(i_widget)->searchResults();
    const ItemPtr l_answer = i_result["search_results"];
    const ItemPtr l_user = l_answer["user"];

    QTreeWidgetItem* lp_userRow = nullptr;
    ItemPtr l_userNode = d.GetItem(i_widget, l_user, "search_results_user_node");
    if (l_userNode.IsNotNull())
        lp_userRow = l_userNode.AsPtr<QTreeWidgetItem>();
    else
    {
        lp_userRow = new SearchResultListItem(lp_tree);
        lp_userRow->setText(c_userColumn, l_user.AsString());
        lp_userRow->setText(c_freeColumn, IsYes(l_answer["search_results_user_available"])
                                              ? QStringLiteral("Y")
                                              : l_answer["search_results_uploads_in_queue"].AsString());
        lp_userRow->setTextAlignment(c_freeColumn, Qt::AlignHCenter);
        lp_userRow->setText(c_speedColumn, SpeedText(l_answer["search_results_user_speed"]));
        l_userNode = mp_userNodeType->GetItem(Value(lp_userRow));
        i_widget += l_userNode;
        l_userNode += l_user;
    }

    const ItemPtr l_folder = FolderOf(i_result);
    QTreeWidgetItem* lp_folderRow = nullptr;
    ItemPtr l_folderNode = d.GetItem(l_userNode, l_folder, "search_results_folder_node");
    if (l_folderNode.IsNotNull())
        lp_folderRow = l_folderNode.AsPtr<QTreeWidgetItem>();
    else
    {
        lp_folderRow = new SearchResultListItem(lp_userRow);
        lp_folderRow->setText(c_folderColumn, ReversePathname(l_folder.AsString()));
        l_folderNode = mp_folderNodeType->GetItem(Value(lp_folderRow));
        l_userNode += l_folderNode;
        l_folderNode += l_folder;
    }

    auto* lp_fileRow = new SearchResultListItem(lp_folderRow);
    lp_fileRow->setText(c_fileColumn, i_result["search_result_file_name"].AsString());
    lp_fileRow->setText(c_sizeColumn, CommafyNumber(i_result["file_size"].AsInt64()));
    lp_fileRow->setText(c_attributesColumn, AttributesText(i_result));

    if (IsYes(i_widget["expand_users"]))
        lp_userRow->setExpanded(true);
    if (IsYes(i_widget["expand_folders"]))
        lp_folderRow->setExpanded(true);

    const ItemPtr l_resultNode = mp_resultNodeType->GetItem(Value(lp_fileRow));
    i_result += l_resultNode;
    l_resultNode += l_folderNode;
    l_resultNode += mp_deliveryType->GetItem(DeliveryKey(l_folderNode, i_result));
    return lp_userRow;
}

QTreeWidgetItem* SearchForm::GetNodeUserNode(QTreeWidgetItem* ip_row) const
{
    if (!ip_row)
        return nullptr;
    if (mp_userNodeType->HasItem(Value(ip_row)).IsNotNull())
        return ip_row;
    if (mp_folderNodeType->HasItem(Value(ip_row)).IsNotNull())
        return ip_row->parent();
    return ip_row->parent() ? ip_row->parent()->parent() : nullptr;
}

ItemPtr SearchForm::ResultOfRow(QTreeWidgetItem* ip_fileRow) const
{
    return mp_resultNodeType->HasItem(Value(ip_fileRow))["search_result"];
}

void SearchForm::FilterUserRows(SearchResultsForm* ip_tab, QTreeWidgetItem* ip_userRow)
{
    FilterParser l_filter;
    l_filter.Parse(ip_tab->filterEdit()->text());
    const int l_minFiles = l_filter.MinFilesInFolder();
    // Without an attribute condition the file item changes no result: the look-up is spared.
    const bool l_needsFile = l_filter.HasAttributes();
    bool l_userShown = false;
    for (int l_folderIndex = 0; l_folderIndex < ip_userRow->childCount(); ++l_folderIndex)
    {
        QTreeWidgetItem* lp_folderRow = ip_userRow->child(l_folderIndex);
        const QString l_folderText = lp_folderRow->text(c_folderColumn);
        int l_shown = 0;
        for (int l_fileIndex = 0; l_fileIndex < lp_folderRow->childCount(); ++l_fileIndex)
        {
            QTreeWidgetItem* lp_fileRow = lp_folderRow->child(l_fileIndex);
            const bool l_match =
                l_filter.IsMatching(l_folderText + lp_fileRow->text(c_fileColumn), nullptr,
                                    l_needsFile ? ResultOfRow(lp_fileRow) : ItemPtr()) == FilterParser::Match;
            lp_fileRow->setHidden(!l_match);
            l_shown += l_match ? 1 : 0;
        }
        const bool l_folderShown = l_shown > 0 && l_shown >= l_minFiles;
        lp_folderRow->setHidden(!l_folderShown);
        l_userShown = l_userShown || l_folderShown;
    }
    ip_userRow->setHidden(!l_userShown);
}

void SearchForm::OnFilterTextChanged(QString i_text)
{
    auto* lp_edit = qobject_cast<QLineEdit*>(sender());
    SearchResultsForm* lp_tab = lp_edit ? qobject_cast<SearchResultsForm*>(lp_edit->parentWidget()) : nullptr;
    if (!lp_tab)
        return;
    const ItemPtr l_widget = mp_widgetType->HasItem(Value(lp_tab));
    const ItemPtr l_wishItem = l_widget["wish_list_item"];
    if (l_wishItem.IsNotNull())
        l_wishItem += d.GetType("wish_list_item_filter_text")->GetItem(Value(i_text));
    FilterTree(lp_tab, i_text);
}

void SearchForm::FilterTree(SearchResultsForm* ip_tab, const QString& i_text)
{
    FilterParser l_filter;
    l_filter.Parse(i_text);
    const int l_minFiles = l_filter.MinFilesInFolder();
    QTreeWidget* lp_tree = ip_tab->searchResults();
    for (int l_userIndex = 0; l_userIndex < lp_tree->topLevelItemCount(); ++l_userIndex)
    {
        QTreeWidgetItem* lp_userRow = lp_tree->topLevelItem(l_userIndex);
        bool l_userShown = false;
        for (int l_folderIndex = 0; l_folderIndex < lp_userRow->childCount(); ++l_folderIndex)
        {
            QTreeWidgetItem* lp_folderRow = lp_userRow->child(l_folderIndex);
            FilterParser l_rest;
            if (l_filter.IsMatching(lp_folderRow->text(c_folderColumn), &l_rest) == FilterParser::Excluded)
            {
                lp_folderRow->setHidden(true);
                continue;
            }
            const bool l_needsFile = l_rest.HasAttributes();
            int l_shown = 0;
            for (int l_fileIndex = 0; l_fileIndex < lp_folderRow->childCount(); ++l_fileIndex)
            {
                QTreeWidgetItem* lp_fileRow = lp_folderRow->child(l_fileIndex);
                const bool l_match = l_rest.IsMatching(lp_fileRow->text(c_fileColumn), nullptr,
                                                       l_needsFile ? ResultOfRow(lp_fileRow) : ItemPtr()) ==
                                     FilterParser::Match;
                lp_fileRow->setHidden(!l_match);
                l_shown += l_match ? 1 : 0;
            }
            const bool l_folderShown = l_shown > 0 && l_shown >= l_minFiles;
            lp_folderRow->setHidden(!l_folderShown);
            l_userShown = l_userShown || l_folderShown;
        }
        lp_userRow->setHidden(!l_userShown);
    }
}
