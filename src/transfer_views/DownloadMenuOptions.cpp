/*
 * Adds the actions for a set of downloads to a context menu and carries out the one chosen. The
 * constructor reads the store once to decide what to offer, and keeps plain text from it: a key
 * per download, the user and folder where all share one, and the search text. The handlers for the
 * downloads and alerts turn that text back into store items when they run, because the queue may
 * have changed since the menu was built. An alert is an item whose connections give its scope: to
 * a download entry, to a user and a folder, or to a user alone.
 */
#include "transfer_views/DownloadMenuOptions.h"

#include "server/Server.h"
#include "store/Data.h"
#include "store/Type.h"
#include "store/Value.h"
#include "transfer_views/TransfersForm.h"
#include "transfers/TransferQueueManager.h"
#include "ui/DesktopServices.h"

#include <QIcon>
#include <QMenu>
#include <QTreeWidgetItem>
#include <QUrl>

namespace
{
const QString c_alertIcon = QStringLiteral(":/icons/alert_icon");

bool IsComplete(const ItemPtr& i_entry)
{
    return TransferQueueManager::StatusOf(i_entry) == QLatin1String("complete");
}

// An entry without a status counts as not active, so a single such download that is not complete
// can still be retried.
bool IsActive(const ItemPtr& i_entry)
{
    ItemPtr l_status = i_entry.HasItem("download_entry_status");
    return l_status.IsNotNull() && l_status.IsConnected("is_active");
}

// Does nothing for a node that has no row. The path goes into the row's data beside the icon,
// since a QIcon does not give back the file it was made from; change both together.
void MarkRow(const ItemPtr& i_node, int i_column)
{
    if (QTreeWidgetItem* lp_row = TransfersForm::RowOf(i_node))
    {
        lp_row->setIcon(i_column, QIcon(c_alertIcon));
        lp_row->setData(i_column, c_iconNameRole, c_alertIcon);
    }
}
} // namespace

DownloadMenuOptions::DownloadMenuOptions(QMenu* ip_menu, ItemSet i_downloads, QObject* ip_parent)
    : QObject(ip_parent)
{
    // An empty set leaves the menu untouched; the code below relies on a first entry being there.
    if (i_downloads.empty())
        return;
    // Queue order makes "the first download" the same on every run, whatever the addresses.
    const std::list<ItemPtr> l_ordered = i_downloads.SortNumericBy("download_order", true);
    for (const ItemPtr& l_entry : l_ordered)
        m_keys.push_back({l_entry.HasItem("user").AsString(), l_entry.HasItem("file_name").AsStdString(),
                          l_entry.HasItem("remote_folder").AsStdString()});
    const ItemPtr l_first = l_ordered.front();
    const bool l_one = i_downloads.size() == 1;

    if (!ip_menu->actions().isEmpty())
        ip_menu->addSeparator();
    if (l_one && IsComplete(l_first))
        ip_menu->addAction(tr("Open File"), this, &DownloadMenuOptions::OnOpenFile);
    ip_menu->addAction(tr("Open Folder"), this, &DownloadMenuOptions::OnOpenFolder);
    // Several downloads get the retry action whatever their states; a single one gets it when it
    // is neither complete nor active.
    if (!l_one || (!IsComplete(l_first) && !IsActive(l_first)))
        ip_menu->addAction(QIcon(QStringLiteral(":/icons/transfer_icon")),
                           l_one ? tr("Retry download") : tr("Retry downloads"), this,
                           &DownloadMenuOptions::OnRetryDownloads);
    ip_menu->addSeparator();
    ip_menu->addAction(QIcon(QStringLiteral(":/icons/transfer_icon")),
                       l_one ? tr("Remove download") : tr("Remove downloads"), this,
                       &DownloadMenuOptions::OnRemoveDownloads);

    // Downloads that share a user or folder yield one item here. Three downloads from one user in
    // two folders set the user but not the folder, which rules out the folder alert and leaves the
    // user alert possible.
    const ItemSet l_users = i_downloads.GetItems("user");
    m_hasUser = l_users.size() == 1;
    if (m_hasUser)
        m_user = ItemPtr(l_users).AsString();
    const ItemSet l_folders = i_downloads.GetItems("remote_folder");
    m_hasRemoteFolder = l_folders.size() == 1;
    if (m_hasRemoteFolder)
        m_remoteFolder = ItemPtr(l_folders).AsStdString();
    // Both lookups read the members set just above, so they must come after them.
    const ItemPtr l_user = User();
    const ItemPtr l_remoteFolder = RemoteFolder();

    QMenu* lp_alerts = ip_menu->addMenu(QIcon(c_alertIcon), tr("Notify me when..."));
    if (l_one && l_first.HasItem("complete_download_alert").IsNull() && !IsComplete(l_first))
        lp_alerts->addAction(tr("File download completes"), this,
                             &DownloadMenuOptions::OnSetFileDownloadAlert);
    if (l_user.IsNotNull() && l_remoteFolder.IsNotNull())
    {
        const bool l_alertSet = !l_user.GetItems("complete_download_alert").Connected(l_remoteFolder).empty();
        // Takes in all of the user's entries in that folder, not just the chosen ones, so an
        // unfinished neighbour is enough for the alert to be offered.
        const ItemSet l_open = l_user.GetItems("download_entry").Connected(l_remoteFolder);
        bool l_incomplete = false;
        for (const ItemPtr& l_entry : l_open)
            l_incomplete = l_incomplete || !IsComplete(l_entry);
        if (!l_alertSet && l_incomplete)
            lp_alerts->addAction(tr("Folder download completes"), this,
                                 &DownloadMenuOptions::OnSetFolderDownloadAlert);
    }
    if (l_user.IsNotNull())
    {
        ItemPtr l_userNode = l_user.HasItem("download_list_user_node");
        // With a single folder listed for the user, this alert is not offered.
        const bool l_twoFolders =
            l_userNode.IsNotNull() && l_userNode.GetItems("download_list_folder_node").size() > 1;
        // An alert without a folder is one for the whole user; an alert for one of the folders
        // does not stop this one from being offered.
        const bool l_alertSet =
            !l_user.GetItems("complete_download_alert").NotConnected("remote_folder").empty();
        bool l_incomplete = false;
        for (const ItemPtr& l_entry : l_user.GetItems("download_entry"))
            l_incomplete = l_incomplete || !IsComplete(l_entry);
        if (l_twoFolders && !l_alertSet && l_incomplete)
            lp_alerts->addAction(tr("All downloads from user complete"), this,
                                 &DownloadMenuOptions::OnSetUserDownloadAlert);
    }
    // Deleting the submenu also takes its entry out of the parent menu, so no empty submenu is
    // shown.
    if (lp_alerts->actions().isEmpty())
        delete lp_alerts;

    ItemPtr l_search = l_first.HasItem("search_request_text");
    if (l_search.IsNotNull())
    {
        // Keeps the text as it is for the search itself; the doubling of "&" below touches the
        // caption alone, where "R&B" becomes "R&&B".
        m_searchText = l_search.AsString();
        // A lone "&" would turn into a mnemonic and vanish from the caption.
        QString l_caption = m_searchText;
        l_caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
        ip_menu->addAction(QIcon(QStringLiteral(":/icons/search_icon")), tr("Re-run Search: ") + l_caption,
                           this, &DownloadMenuOptions::OnRerunSearch);
    }
}

// Keeps the order of the keys and skips those whose entry is no longer found; empty without a
// queue manager.
std::list<ItemPtr> DownloadMenuOptions::LiveDownloads() const
{
    std::list<ItemPtr> l_live;
    if (!transferQueueManager)
        return l_live;
    for (const Key& l_key : m_keys)
        if (ItemPtr l_entry = LiveDownload(l_key); l_entry.IsNotNull())
            l_live.push_back(l_entry);
    return l_live;
}

ItemPtr DownloadMenuOptions::LiveDownload(const Key& i_key) const
{
    return transferQueueManager
               ? transferQueueManager->GetDownloadEntry(i_key.user, i_key.fileName, i_key.remoteFolder)
               : ItemPtr();
}

ItemPtr DownloadMenuOptions::User() const
{
    return m_hasUser ? d.GetType("user")->HasItem(Value(m_user)) : ItemPtr();
}

ItemPtr DownloadMenuOptions::RemoteFolder() const
{
    return m_hasRemoteFolder ? d.GetType("remote_folder")->HasItem(Value(m_remoteFolder)) : ItemPtr();
}

// The first download still present, not necessarily the first when the menu was built: with keys
// A, B and C and A gone since, it is B.
ItemPtr DownloadMenuOptions::FirstLiveDownload() const
{
    const std::list<ItemPtr> l_live = LiveDownloads();
    return l_live.empty() ? ItemPtr() : l_live.front();
}

void DownloadMenuOptions::OnOpenFile()
{
    ItemPtr l_entry = FirstLiveDownload();
    if (l_entry.IsNull() || !transferQueueManager)
        return;
    QString l_path = transferQueueManager->GetDownloadTargetPath(l_entry, true);
    // Gives the URL forward slashes throughout: "C:\Music\a.mp3" becomes "C:/Music/a.mp3".
    l_path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    Desktop::Urls().OpenUrl(QUrl::fromLocalFile(l_path));
}

void DownloadMenuOptions::OnOpenFolder()
{
    ItemPtr l_entry = FirstLiveDownload();
    if (l_entry.IsNull() || !transferQueueManager)
        return;
    QString l_path = transferQueueManager->GetDownloadTargetFolder(l_entry, true);
    l_path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    Desktop::Urls().OpenUrl(QUrl::fromLocalFile(l_path));
}

void DownloadMenuOptions::OnRetryDownloads()
{
    if (!transferQueueManager)
        return;
    // Each call may change the queue, so every entry is looked up again just before its own call.
    for (const Key& l_key : m_keys)
        if (ItemPtr l_entry = LiveDownload(l_key); l_entry.IsNotNull())
            transferQueueManager->RequeueDownload(l_entry);
}

void DownloadMenuOptions::OnRemoveDownloads()
{
    if (!transferQueueManager)
        return;
    // Looked up one at a time as for a retry: a list gathered beforehand could hold entries that
    // an earlier removal has changed.
    for (const Key& l_key : m_keys)
        if (ItemPtr l_entry = LiveDownload(l_key); l_entry.IsNotNull())
            transferQueueManager->RemoveDownload(l_entry);
}

void DownloadMenuOptions::OnSetFileDownloadAlert()
{
    ItemPtr l_entry = FirstLiveDownload();
    // Tests again for an alert, as one may have been set while the menu was open and a second
    // would be a duplicate.
    if (l_entry.IsNull() || l_entry.HasItem("complete_download_alert").IsNotNull())
        return;
    MarkRow(l_entry.HasItem("download_list_node"), 2);
    d.GetType("complete_download_alert")->NewItem().Connect(l_entry);
}

void DownloadMenuOptions::OnSetFolderDownloadAlert()
{
    const ItemPtr l_user = User();
    const ItemPtr l_remoteFolder = RemoteFolder();
    if (l_user.IsNull() || l_remoteFolder.IsNull() || LiveDownloads().empty())
        return;
    if (!l_user.GetItems("complete_download_alert").Connected(l_remoteFolder).empty())
        return;
    ItemPtr l_userNode = l_user.HasItem("download_list_user_node");
    // Only the mark depends on the user's node; without it the alert is still created.
    if (l_userNode.IsNotNull())
        MarkRow(d.GetItem(l_userNode, l_remoteFolder, "download_list_folder_node"), 1);
    ItemPtr l_alert = d.GetType("complete_download_alert")->NewItem();
    l_alert.Connect(l_user);
    l_alert.Connect(l_remoteFolder);
}

// Connects the alert to the user and to no folder, which is how the test here and the one in the
// constructor recognise it.
void DownloadMenuOptions::OnSetUserDownloadAlert()
{
    const ItemPtr l_user = User();
    if (l_user.IsNull() || LiveDownloads().empty())
        return;
    if (!l_user.GetItems("complete_download_alert").NotConnected("remote_folder").empty())
        return;
    MarkRow(l_user.HasItem("download_list_user_node"), 0);
    d.GetType("complete_download_alert")->NewItem().Connect(l_user);
}

void DownloadMenuOptions::OnRerunSearch()
{
    if (gp_server && !m_searchText.isEmpty())
        gp_server->FileSearch(m_searchText, false);
}
