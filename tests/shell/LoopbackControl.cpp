#include "LoopbackControl.h"

#include "peers/PeerMessenger.h"
#include "search/SearchForm.h"
#include "search/SearchResultsForm.h"
#include "search/WishListSearcher.h"
#include "server/Server.h"
#include "sharing/SharedFoldersManager.h"
#include "sharing_views/ShareForm.h"
#include "sharing_views/SharesForm.h"
#include "shell/MainWindow.h"
#include "shell/MainWindowForm.h"
#include "store/Data.h"
#include "store/EventHandler.h"
#include "store/ItemSet.h"
#include "store/MemStream.h"
#include "store/Type.h"
#include "transfer_views/TransfersForm.h"
#include "transfers/TransferQueueManager.h"
#include "ui/TabWidget.h"
#include "ui/UIFunctions.h"

#include <QByteArray>
#include <QEvent>
#include <QLineEdit>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QString>
#include <QTabWidget>
#include <QTcpSocket>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QWidget>
#include <QtEndian>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <unistd.h>

namespace
{

// The most bytes of a received peer message reported in hex.
constexpr qsizetype c_reportedBytes = 256;

void Report(const QString& i_line)
{
    const QByteArray l_bytes = i_line.toUtf8() + '\n';
    std::fwrite(l_bytes.constData(), 1, static_cast<size_t>(l_bytes.size()), stdout);
    std::fflush(stdout);
}

// The window the channel lives in; its pages are found below it.
QPointer<QObject>& Owner()
{
    static QPointer<QObject> s_owner;
    return s_owner;
}

SearchForm* SearchPage()
{
    return Owner() ? Owner()->findChild<SearchForm*>() : nullptr;
}

// Users whose messaging connections close once their next message of the code has been handled.
std::map<QString, quint32>& ClosingAfter()
{
    static std::map<QString, quint32> s_armed;
    return s_armed;
}

// Closes every messaging connection to the user, as a drop seen from here; says how many there were.
int CloseMessagingConnections(const QString& i_user)
{
    const ItemPtr l_user = d.GetType("user")->HasItem(Value(i_user));
    std::vector<QTcpSocket*> l_sockets;
    for (const ItemPtr& l_socket : l_user.GetItems("peer_socket"))
        l_sockets.push_back(l_socket.AsPtr<QTcpSocket>());
    // The messenger forgets each as its close is signalled, which takes its item away: the sockets were
    // gathered first.
    for (QTcpSocket* lp_socket : l_sockets)
        lp_socket->abort();
    return int(l_sockets.size());
}

// The tab showing a search's answers: the wish-list tab of the text, or the latest typed search's tab.
SearchResultsForm* ResultTab(const QString& i_kind, const QString& i_text)
{
    if (i_kind == QStringLiteral("wish"))
    {
        const ItemPtr l_widget = d.GetType("wish_list_item")->HasItem(Value(i_text))["search_results_widget"];
        return l_widget.IsNull() ? nullptr : l_widget.AsPtr<SearchResultsForm>();
    }
    if (i_kind != QStringLiteral("typed"))
        return nullptr;
    const ItemPtr l_text = d.GetType("search_request_text")->HasItem(Value(i_text));
    ItemPtr l_latest;
    for (const ItemPtr& l_request : l_text.GetItems("search_request"))
        if (!l_request.IsConnected("wishlist_search") && l_request.IsConnected("search_results_widget") &&
            (l_latest.IsNull() || l_request.AsUInt() > l_latest.AsUInt()))
            l_latest = l_request;
    return l_latest.IsNull() ? nullptr : l_latest["search_results_widget"].AsPtr<SearchResultsForm>();
}

// The file rows of a result tab as "<user>|<file>", sorted: the tab's own order follows arrival.
QStringList FileRows(SearchResultsForm* ip_tab)
{
    QStringList l_rows;
    QTreeWidget* lp_tree = ip_tab->searchResults();
    for (int l_user = 0; l_user < lp_tree->topLevelItemCount(); ++l_user)
    {
        QTreeWidgetItem* lp_user = lp_tree->topLevelItem(l_user);
        for (int l_folder = 0; l_folder < lp_user->childCount(); ++l_folder)
        {
            QTreeWidgetItem* lp_folder = lp_user->child(l_folder);
            for (int l_file = 0; l_file < lp_folder->childCount(); ++l_file)
                l_rows << lp_user->text(0) + QLatin1Char('|') + lp_folder->child(l_file)->text(4);
        }
    }
    l_rows.sort();
    return l_rows;
}

void CollectRowTexts(QTreeWidgetItem* ip_row, QStringList& io_texts)
{
    io_texts << ip_row->text(0);
    for (int l_child = 0; l_child < ip_row->childCount(); ++l_child)
        CollectRowTexts(ip_row->child(l_child), io_texts);
}

// Tells what a browse tab shows: its folder rows once they appear, and each change of its message.
class BrowseTabReporter : public QObject
{
public:
    explicit BrowseTabReporter(ShareForm* ip_tab) : QObject(ip_tab), mp_tab(ip_tab)
    {
        setObjectName(Name());
        ip_tab->Form()->folderTree->installEventFilter(this);
        connect(ip_tab->Form()->messageBrowser, &QTextBrowser::textChanged, this,
                [this]
                {
                    const QStringList l_lines = mp_tab->Form()->messageBrowser->toPlainText().split('\n');
                    Report(QStringLiteral("browse-message %1 %2").arg(mp_tab->User(), l_lines.last()));
                });
    }

    static QString Name() { return QStringLiteral("loopbackBrowseTabReporter"); }

protected:
    bool eventFilter(QObject* ip_watched, QEvent* ip_event) override
    {
        if (ip_event->type() == QEvent::ShowToParent && ip_watched == mp_tab->Form()->folderTree)
        {
            QStringList l_texts;
            QTreeWidget* lp_tree = mp_tab->Form()->folderTree;
            for (int l_row = 0; l_row < lp_tree->topLevelItemCount(); ++l_row)
                CollectRowTexts(lp_tree->topLevelItem(l_row), l_texts);
            l_texts.sort();
            Report(QStringLiteral("browse-shown %1 %2").arg(mp_tab->User(), l_texts.join(QLatin1Char('|'))));
        }
        return false;
    }

private:
    ShareForm* mp_tab;
};

using Command = std::function<bool(const QStringList&)>;

// Each command gets the fields after its name and says whether they made sense.
const std::map<QString, Command>& Commands()
{
    static const std::map<QString, Command> s_commands = {
        {QStringLiteral("peer-message"),
         [](const QStringList& i_fields)
         {
             const QByteArray l_bytes = QByteArray::fromHex(i_fields.value(1).toLatin1());
             if (i_fields.size() != 2 || !peerMessenger || l_bytes.size() < 4)
                 return false;
             MemStream l_message;
             l_message.WriteBuffer(l_bytes.constData(), static_cast<size_t>(l_bytes.size()));
             peerMessenger->SendMessage(i_fields.at(0), l_message);
             return true;
         }},
        // The next message of the code from the user is handled, then every messaging connection to the user
        // closes: whatever that message started runs on without one.
        {QStringLiteral("close-after"),
         [](const QStringList& i_fields)
         {
             bool l_number = false;
             const quint32 l_code = i_fields.value(1).toUInt(&l_number);
             if (i_fields.size() != 2 || !l_number)
                 return false;
             ClosingAfter()[i_fields.at(0)] = l_code;
             return true;
         }},
        // Opens the user's browse tab, as the user's menu does, and tells what it shows.
        {QStringLiteral("browse"),
         [](const QStringList& i_fields)
         {
             if (i_fields.size() != 1 || !sharesForm)
                 return false;
             ShareForm* lp_tab = sharesForm->OpenShareBrowse(i_fields.at(0));
             // A tab opened before keeps its one reporter.
             if (!lp_tab->findChild<QObject*>(BrowseTabReporter::Name(), Qt::FindDirectChildrenOnly))
                 new BrowseTabReporter(lp_tab);
             return true;
         }},
        // "download-folder <user> <folder path>": the browse tab's "Download Folder" on the folder of exactly
        // that path (backslash-separated, as the user's share names it).
        {QStringLiteral("download-folder"),
         [](const QStringList& i_fields)
         {
             if (i_fields.size() < 2 || !sharesForm)
                 return false;
             ShareForm* lp_tab = sharesForm->OpenShareBrowse(i_fields.at(0));
             const ItemPtr l_folder =
                 lp_tab->Tree().FolderByPath(i_fields.mid(1).join(QLatin1Char(' ')).toUtf8().toStdString());
             if (l_folder.IsNull())
                 return false;
             lp_tab->DownloadFolder(l_folder, false);
             return true;
         }},
        // "browse-built <user>": reported as "browse-built <user> yes" once the user's browse tab has all of
        // the share in the store and its rows made, "... no" before.
        {QStringLiteral("browse-built"),
         [](const QStringList& i_fields)
         {
             if (i_fields.size() != 1 || !sharesForm)
                 return false;
             const bool l_built = !sharesForm->OpenShareBrowse(i_fields.at(0))->IsBuilding();
             Report(QStringLiteral("browse-built %1 %2").arg(i_fields.at(0), l_built ? "yes" : "no"));
             return true;
         }},
        // "scan-done <tag>": reported as "scan-done <tag> yes" once no scan of the shared folders runs, "...
        // no" while one does. A share list asked for meanwhile holds only what the scan has reached so far.
        {QStringLiteral("scan-done"),
         [](const QStringList& i_fields)
         {
             if (i_fields.size() != 1 || !sharedFoldersManager)
                 return false;
             Report(QStringLiteral("scan-done %1 %2")
                        .arg(i_fields.at(0), sharedFoldersManager->IsScanning() ? "no" : "yes"));
             return true;
         }},
        // "download-count <tag>": reported as "download-count <tag> <downloads>", the number of downloads in
        // the queue, once the event loop reaches it.
        {QStringLiteral("download-count"),
         [](const QStringList& i_fields)
         {
             if (i_fields.size() != 1 || !d.HasType("download_entry"))
                 return false;
             Report(QStringLiteral("download-count %1 %2")
                        .arg(i_fields.at(0))
                        .arg(d.GetType("download_entry")->ItemCount()));
             return true;
         }},
        // "show-transfers <downloads|uploads>": the Transfers page in front, on that tree, as the user clicks
        // there to watch.
        {QStringLiteral("show-transfers"),
         [](const QStringList& i_fields)
         {
             const int l_tree = i_fields.value(0) == QStringLiteral("uploads") ? 1 : 0;
             int l_index = -1;
             QTabWidget* lp_tabs = transfersForm ? GetWidgetTabWidget(transfersForm, l_index) : nullptr;
             if (i_fields.size() != 1 || !lp_tabs || l_index < 0)
                 return false;
             lp_tabs->setCurrentIndex(l_index);
             transfersForm->TabControl()->setCurrentIndex(l_tree);
             return true;
         }},
        // "transfer-rows <tag>": reported as "transfer-rows <tag> <download rows> <upload rows>", the file
        // rows in each tree of the Transfers page, as far as they are in (rows still waiting to go in are
        // not).
        {QStringLiteral("transfer-rows"),
         [](const QStringList& i_fields)
         {
             if (i_fields.size() != 1 || !transfersForm)
                 return false;
             const auto l_fileRows = [](const char* ip_name)
             {
                 long long l_rows = 0;
                 if (auto* lp_tree = transfersForm->findChild<QTreeWidget*>(QLatin1String(ip_name)))
                     for (int l_user = 0; l_user < lp_tree->topLevelItemCount(); ++l_user)
                         for (int l_folder = 0; l_folder < lp_tree->topLevelItem(l_user)->childCount();
                              ++l_folder)
                             l_rows += lp_tree->topLevelItem(l_user)->child(l_folder)->childCount();
                 return l_rows;
             };
             Report(QStringLiteral("transfer-rows %1 %2 %3")
                        .arg(i_fields.at(0))
                        .arg(l_fileRows("downloadsList"))
                        .arg(l_fileRows("uploadsList")));
             return true;
         }},
        // A search typed into the search page.
        {QStringLiteral("search"),
         [](const QStringList& i_fields)
         {
             SearchForm* lp_page = SearchPage();
             if (i_fields.isEmpty() || !lp_page)
                 return false;
             lp_page->Form()->searchEdit->setText(i_fields.join(QLatin1Char(' ')));
             lp_page->OnSearchEntered();
             return true;
         }},
        // An enabled wish-list entry of the text, as the search page adds one.
        {QStringLiteral("wish-list-add"),
         [](const QStringList& i_fields)
         {
             SearchForm* lp_page = SearchPage();
             if (i_fields.isEmpty() || !lp_page)
                 return false;
             const ItemPtr l_entry =
                 d.GetType("wish_list_item")->GetItem(Value(i_fields.join(QLatin1Char(' '))));
             l_entry += d.GetType("wish_list_item_enabled")->GetGlobalNullItem();
             lp_page->OnWishListItemAdded(l_entry);
             return true;
         }},
        // One period of the wish list: its next entry is searched again, with a new ticket.
        {QStringLiteral("wish-list-turn"),
         [](const QStringList& i_fields)
         {
             if (!i_fields.isEmpty() || !wishListSearcher)
                 return false;
             wishListSearcher->OnSearchTimerTimeout();
             return true;
         }},
        // "search-rows <tag> <wish|typed> <text>": the file rows of that search's tab, reported as
        // "search-rows <tag> <count> <user>|<file> ..." (the tag tells one question's answer from another's),
        // or "search-rows <tag> none" while no such tab is open.
        {QStringLiteral("search-rows"),
         [](const QStringList& i_fields)
         {
             if (i_fields.size() < 3)
                 return false;
             SearchResultsForm* lp_tab = ResultTab(i_fields.at(1), i_fields.mid(2).join(QLatin1Char(' ')));
             if (!lp_tab)
             {
                 Report(QStringLiteral("search-rows %1 none").arg(i_fields.at(0)));
                 return true;
             }
             const QStringList l_rows = FileRows(lp_tab);
             Report(QStringLiteral("search-rows %1 %2 %3")
                        .arg(i_fields.at(0), QString::number(l_rows.size()), l_rows.join(QLatin1Char(' ')))
                        .trimmed());
             return true;
         }},
        // "add-download <user> <size> <folder> <name>": a download added as a search result's or a browse
        // tab's "Download" adds one.
        {QStringLiteral("add-download"),
         [](const QStringList& i_fields)
         {
             bool l_number = false;
             const qint64 l_size = i_fields.value(1).toLongLong(&l_number);
             if (i_fields.size() != 4 || !l_number || !transferQueueManager)
                 return false;
             transferQueueManager->AddDownload(i_fields.at(0), i_fields.at(3).toStdString(),
                                               i_fields.at(2).toStdString(), l_size, 0);
             return true;
         }},
        // The window closed as the user closes it; the event loop ends with the last window.
        {QStringLiteral("close-window"),
         [](const QStringList& i_fields)
         {
             auto* lp_window = qobject_cast<QWidget*>(Owner());
             if (!i_fields.isEmpty() || !lp_window)
                 return false;
             lp_window->close();
             return true;
         }},
        // Answered on the GUI thread's event loop, so the time to "pong" is how long that loop was busy.
        {QStringLiteral("ping"),
         [](const QStringList& i_fields)
         {
             Report(QStringLiteral("pong ") + i_fields.join(QLatin1Char(' ')));
             return true;
         }},
    };
    return s_commands;
}

void Execute(const QString& i_line)
{
    QStringList l_fields = i_line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (l_fields.isEmpty())
        return;
    const auto l_command = Commands().find(l_fields.takeFirst());
    if (l_command == Commands().end() || !l_command->second(l_fields))
        Report(QStringLiteral("unknown ") + i_line);
}

// Tells of every download status change, so a test can wait for "complete" or "denied" instead of polling
// the state file, which the program writes only at shutdown.
class DownloadStatusReporter : public QObject, public DataHandler
{
public:
    explicit DownloadStatusReporter(QObject* ip_parent) : QObject(ip_parent)
    {
        if (!d.HasType("download_entry") || !d.HasType("download_entry_status"))
            return;
        d.AddConnectionEventHandler(d.GetType("download_entry"), d.GetType("download_entry_status"),
                                    AddHandler(new EventHandler<DownloadStatusReporter, ConnectionInfo&>(
                                        this, &DownloadStatusReporter::OnStatus)));
    }

private:
    void OnStatus(ConnectionInfo& i_info)
    {
        const ItemPtr& l_entry = i_info.first;
        Report(QStringLiteral("download %1|%2|%3|%4")
                   .arg(l_entry["user"].AsString(), l_entry["remote_folder"].AsString(),
                        l_entry["file_name"].AsString(), i_info.second.AsString()));
    }
};

} // namespace

void InstallLoopbackControl(QObject* ip_owner)
{
    Owner() = ip_owner;
    if (peerMessenger)
        QObject::connect(
            peerMessenger, &PeerMessenger::PeerMessageReceived, ip_owner,
            [](QString i_user, MemStream& i_message)
            {
                // A hostile peer's message may be megabytes: spelling all of it out would cost the event
                // loop more than handling it, so a long one is told as its first bytes and its length.
                const qsizetype l_length = static_cast<qsizetype>(i_message.GetPendingReadLength());
                const QByteArray l_shown(i_message.GetReadBuffer(), std::min(l_length, c_reportedBytes));
                QString l_line =
                    QStringLiteral("peer-message %1 %2").arg(i_user, QString::fromLatin1(l_shown.toHex()));
                if (l_length > c_reportedBytes)
                    l_line += QStringLiteral("... %1 bytes").arg(l_length);
                Report(l_line);
                quint32 l_code = 0;
                const auto l_armed = ClosingAfter().find(i_user);
                if (l_armed == ClosingAfter().end() || l_length < 4)
                    return;
                std::memcpy(&l_code, i_message.GetReadBuffer(), sizeof l_code);
                if (qFromLittleEndian(l_code) != l_armed->second)
                    return;
                ClosingAfter().erase(l_armed);
                // Told before the message is handled: the close is posted, so it comes once the handling has
                // returned and before whatever the handling posts later (a share list is packed on a worker
                // and sent from a posted call).
                QMetaObject::invokeMethod(
                    peerMessenger,
                    [i_user] {
                        Report(QStringLiteral("closed %1 %2")
                                   .arg(i_user)
                                   .arg(CloseMessagingConnections(i_user)));
                    },
                    Qt::QueuedConnection);
            });
    new DownloadStatusReporter(ip_owner);
    // At the quit the session is dropped in the shutdown's first steps; what the user sees of the window
    // then is told with it.
    if (auto* lp_window = qobject_cast<MainWindow*>(ip_owner); lp_window && lp_window->Session())
        QObject::connect(lp_window->Session(), &Server::Disconnected, ip_owner,
                         [lp_window]
                         {
                             Report(QStringLiteral("disconnected ") +
                                    (lp_window->isVisible() ? QStringLiteral("shown") : QStringLiteral("hidden")));
                         });
    auto* lp_notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, ip_owner);
    auto lp_pending = std::make_shared<QByteArray>();
    QObject::connect(lp_notifier, &QSocketNotifier::activated, ip_owner,
                     [lp_notifier, lp_pending]
                     {
                         char l_buffer[4096];
                         const ssize_t l_count = ::read(STDIN_FILENO, l_buffer, sizeof l_buffer);
                         if (l_count <= 0)
                         {
                             // Input closed: nothing more will come, and a closed descriptor would wake the
                             // loop for ever.
                             lp_notifier->setEnabled(false);
                             return;
                         }
                         lp_pending->append(l_buffer, l_count);
                         qsizetype l_end = 0;
                         while ((l_end = lp_pending->indexOf('\n')) >= 0)
                         {
                             const QString l_line = QString::fromUtf8(lp_pending->left(l_end)).trimmed();
                             lp_pending->remove(0, l_end + 1);
                             Execute(l_line);
                         }
                     });
    Report(QStringLiteral("ready"));
}
