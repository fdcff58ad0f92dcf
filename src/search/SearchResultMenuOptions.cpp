/*
 * Adds download and browse entries to the context menu of a file or folder row and queues the
 * chosen results. The constructor finds the row's kind through its store node and copies search
 * text, user and folder into strings. The slots run later: both download slots read the tree's
 * selection at that moment, not just the one row, while browsing uses the copied strings. Results
 * reach the transfer queue through Download. The row is kept as a plain pointer, so it must still
 * exist when a download slot runs.
 */
#include "search/SearchResultMenuOptions.h"

#include "sharing_views/ShareForm.h"
#include "sharing_views/SharesForm.h"
#include "store/ItemSet.h"
#include "transfers/TransferQueueManager.h"
#include "ui/UIFunctions.h"

#include <QIcon>
#include <QMenu>
#include <QTreeWidget>

#include <algorithm>
#include <set>

namespace
{
constexpr int c_fileColumn = 4;

// The row's pointer value is the key of its node. A null row, or a type the store does not have,
// ends in a null item before GetType is reached.
ItemPtr NodeOf(const char* ip_type, QTreeWidgetItem* ip_row)
{
    if (!ip_row || !d.HasType(ip_type))
        return ItemPtr();
    return d.GetType(ip_type)->HasItem(Value(ip_row));
}

void AppendFileRows(QTreeWidgetItem* ip_folderRow, std::vector<ItemPtr>& o_results)
{
    for (int l_index = 0; l_index < ip_folderRow->childCount(); ++l_index)
    {
        // The result itself is the test, so a child without one is passed over. Deeper levels are
        // not visited.
        const ItemPtr l_result = SearchResultMenuOptions::ResultOf(ip_folderRow->child(l_index));
        if (l_result.IsNotNull())
            o_results.push_back(l_result);
    }
}
} // namespace

// The first matching type wins, tried from file outwards to user. None covers a null row and a row
// with no node in the store.
SearchResultMenuOptions::RowKind SearchResultMenuOptions::KindOf(QTreeWidgetItem* ip_row)
{
    if (NodeOf("search_result_node", ip_row).IsNotNull())
        return RowKind::File;
    if (NodeOf("search_results_folder_node", ip_row).IsNotNull())
        return RowKind::Folder;
    if (NodeOf("search_results_user_node", ip_row).IsNotNull())
        return RowKind::User;
    return RowKind::None;
}

ItemPtr SearchResultMenuOptions::ResultOf(QTreeWidgetItem* ip_fileRow)
{
    return NodeOf("search_result_node", ip_fileRow)["search_result"];
}

std::vector<ItemPtr> SearchResultMenuOptions::ResultsUnder(QTreeWidgetItem* ip_row)
{
    std::vector<ItemPtr> l_results;
    switch (KindOf(ip_row))
    {
    case RowKind::File:
        l_results.push_back(ResultOf(ip_row));
        break;
    case RowKind::Folder:
        AppendFileRows(ip_row, l_results);
        break;
    case RowKind::User:
        for (int l_index = 0; l_index < ip_row->childCount(); ++l_index)
            if (KindOf(ip_row->child(l_index)) == RowKind::Folder)
                AppendFileRows(ip_row->child(l_index), l_results);
        break;
    case RowKind::None:
        break;
    }
    // AppendFileRows already drops null results, so this matters for the File case, whose single
    // result is pushed unchecked.
    l_results.erase(std::remove_if(l_results.begin(), l_results.end(),
                                   [](const ItemPtr& i_result) { return i_result.IsNull(); }),
                    l_results.end());
    return l_results;
}

ItemPtr SearchResultMenuOptions::SearchTextOf(const ItemPtr& i_result)
{
    return i_result["search_results"]["search_request"]["search_request_text"];
}

ItemPtr SearchResultMenuOptions::Download(const ItemPtr& i_result, const ItemPtr& i_searchText)
{
    if (!transferQueueManager || i_result.IsNull())
        return ItemPtr();
    // Names go to the queue as the peer sent them: the queue alone maps them into the download folder.
    const ItemPtr l_entry = transferQueueManager->AddDownload(
        i_result["search_results"]["user"].AsString(), i_result["search_result_file_name"].AsStdString(),
        i_result["search_result_file_folder"].AsStdString(), i_result["file_size"].AsInt64(), 0);
    if (l_entry.IsNotNull() && i_searchText.IsNotNull())
        l_entry += i_searchText;
    // One icon for every queued row: loading it from the resources again per row cost more than the queueing.
    const ItemPtr l_node = i_result["search_result_node"];
    // The node leads back from the result to its row, so the icon can be set without walking the
    // tree.
    if (l_node.IsNotNull())
        l_node.AsPtr<QTreeWidgetItem>()->setIcon(c_fileColumn, SharedIcon(QStringLiteral(":/icons/download_icon")));
    return l_entry;
}

SearchResultMenuOptions::SearchResultMenuOptions(QMenu* ip_menu, QTreeWidgetItem* ip_item, QObject* ip_parent)
    : QObject(ip_parent), mp_item(ip_item)
{
    const RowKind l_kind = KindOf(ip_item);
    // For a user row or an unknown one the menu gets no entries and the three strings stay empty.
    if (l_kind != RowKind::File && l_kind != RowKind::Folder)
        return;
    const std::vector<ItemPtr> l_results = ResultsUnder(ip_item);
    // Null for a folder row that lists no results; the user name is then taken from the parent
    // row's node further down.
    const ItemPtr l_first = l_results.empty() ? ItemPtr() : l_results.front();
    m_searchText = SearchTextOf(l_first).AsString();
    m_user = l_first["search_results"]["user"].AsString();
    if (l_kind == RowKind::File)
    {
        m_folder = l_first["search_result_file_folder"].AsString();
        ip_menu->addAction(QIcon(QStringLiteral(":/icons/download_icon")), QStringLiteral("Download File(s)"),
                           this, &SearchResultMenuOptions::OnDownloadFile);
    }
    else
    {
        // The folder as the other user sent it, not the reversed text the row shows.
        m_folder = NodeOf("search_results_folder_node", ip_item)["search_result_file_folder"].AsString();
        const ItemPtr l_userNode = NodeOf("search_results_user_node", ip_item->parent());
        if (m_user.isEmpty())
            m_user = l_userNode["user"].AsString();
    }
    // Offered on file rows as well: OnDownloadFolder then takes the file's parent folder.
    ip_menu->addAction(QIcon(QStringLiteral(":/icons/downloads_icon")), QStringLiteral("Download Folder(s)"),
                       this, &SearchResultMenuOptions::OnDownloadFolder);
    ip_menu->addAction(QIcon(QStringLiteral(":/icons/browse_icon")), QStringLiteral("Browse Folder"), this,
                       &SearchResultMenuOptions::OnBrowseFolder);
}

ItemPtr SearchResultMenuOptions::SearchTextItem() const
{
    return d.GetType("search_request_text")->GetItem(Value(m_searchText));
}

void SearchResultMenuOptions::OnDownloadFile()
{
    if (!mp_item || !mp_item->treeWidget())
        return;
    const ItemPtr l_text = SearchTextItem();
    for (QTreeWidgetItem* lp_row : mp_item->treeWidget()->selectedItems())
    {
        // Stops at the first row that is not a file. Rows before it are already queued, so a
        // selection of file, folder, file queues one.
        if (KindOf(lp_row) != RowKind::File)
            break;
        Download(ResultOf(lp_row), l_text);
    }
}

void SearchResultMenuOptions::OnDownloadFolder()
{
    if (!mp_item || !mp_item->treeWidget())
        return;
    // The vector keeps the order of selection and the set drops repeats: a folder selected
    // together with two of its files is listed once, so its files are queued once. Queueing waits
    // until this loop is done, which is what lets a user row call off the whole choice.
    std::vector<QTreeWidgetItem*> l_folders;
    std::set<QTreeWidgetItem*> l_seen;
    for (QTreeWidgetItem* lp_row : mp_item->treeWidget()->selectedItems())
    {
        QTreeWidgetItem* lp_folder = nullptr;
        switch (KindOf(lp_row))
        {
        case RowKind::Folder:
            lp_folder = lp_row;
            break;
        case RowKind::File:
            lp_folder = lp_row->parent();
            break;
        default:
            // A user row in the selection makes the whole choice unclear: nothing is queued.
            return;
        }
        if (l_seen.insert(lp_folder).second)
            l_folders.push_back(lp_folder);
    }
    std::vector<ItemPtr> l_results;
    for (QTreeWidgetItem* lp_folder : l_folders)
        AppendFileRows(lp_folder, l_results);
    // Names are ordered across all chosen folders, not within each one, and equal names keep the
    // folder order: b, a from the first folder and a from the second give a, a, b, with the first
    // folder's a in front.
    std::stable_sort(l_results.begin(), l_results.end(),
                     [](const ItemPtr& i_first, const ItemPtr& i_second) {
                         return i_first["search_result_file_name"].AsString() <
                                i_second["search_result_file_name"].AsString();
                     });
    const ItemPtr l_text = SearchTextItem();
    for (const ItemPtr& l_result : l_results)
        Download(l_result, l_text);
}

void SearchResultMenuOptions::OnBrowseFolder()
{
    if (!sharesForm || m_user.isEmpty())
        return;
    if (ShareForm* lp_tab = sharesForm->OpenShareBrowse(m_user))
        lp_tab->BrowseToFolder(m_folder);
}
