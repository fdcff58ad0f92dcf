// What the search tests share: the components start-up creates before the search page, in start-up's order,
// once per executable; one session logged in to its scripted server; the page in a window of its own; and
// helpers that type searches, deliver answers and read the result tree back as text.
#pragma once

#include "FreePort.h"
#include "SearchAnswers.h"
#include "ServerFixture.h"
#include "peers/PeerMessenger.h"
#include "search/SearchForm.h"
#include "search/SearchResultsForm.h"
#include "search/WishListSearcher.h"
#include "sharing/SharedFoldersManager.h"
#include "sharing_views/SharesForm.h"
#include "store/DelayedInvoker.h"
#include "store/GeneralFunctions.h"
#include "transfers/TransferQueueManager.h"
#include "ui/ActionSetToolBar.h"
#include "ui/EventToolBar.h"
#include "ui/SizeManager.h"
#include "ui/TabWidget.h"
#include "users/UserNoteDialog.h"
#include "users/UsersTypes.h"

#include <QLineEdit>
#include <QMainWindow>
#include <QTcpServer>
#include <QTest>
#include <QTreeWidget>

class SearchLog : public LogSink
{
public:
    void Log(const QString& i_category, int, const QString& i_message, const ItemPtr&) override
    {
        lines << i_category + QStringLiteral(": ") + i_message;
    }
    QStringList lines;
};

class SearchEnvironment
{
public:
    SearchEnvironment()
    {
        DeclareServerSchemaOnce();
        SetLogSink(&log);
        mp_session = new Session();
        mp_session->Login();
        DeclareSearchTypes(dataSaver);
        // Listening on loopback ports of its own, so scripted peers can answer our searches.
        for (const char* lp_key : {"listening_port", "obfuscated_listening_port"})
            SetSetting(lp_key, Value(int(FreePort())));
        (new PeerMessenger())->DataLoaded();
        new DelayedInvoker();
        new SharedFoldersManager();
        new SizeManager();
        // The real queue: downloads from results land in it, and it declares `download_entry` before the
        // search page starts.
        DeclareUsersTypes(dataSaver);
        UserNoteDialog::Init();
        new TransferQueueManager();

        window.resize(900, 600);
        actionBar = new ActionSetToolBar(&window);
        window.addToolBar(actionBar);
        actionBar->Init();
        auto* lp_events = new EventToolBar(&window);
        window.addToolBar(lp_events);
        outer = new TabWidget(&window);
        outer->addTab(front = new QLineEdit, QStringLiteral("front"));
        page = new SearchForm();
        outer->addTab(page, QStringLiteral("Search"));
        shares = new SharesForm();
        outer->addTab(shares, QStringLiteral("Shares"));
        shares->Init();
        window.setCentralWidget(outer);
        page->Init();
        searcher = new WishListSearcher(&window);
        window.show();
        (void)QTest::qWaitForWindowExposed(&window);
    }

    // Leaves no tab, no saved filter and no wish-list entry behind, and the front page shown.
    void Reset()
    {
        for (TabWidget* lp_tabs : {page->Form()->searchTabControl, page->Form()->wishListTabControl})
            while (lp_tabs->count() > 0)
                emit lp_tabs->tabCloseRequested(0);
        d.GetType("saved_filter")->GetItems().Remove();
        d.GetType("wish_list_item")->GetItems().Remove();
        d.RemoveDisconnectedItems();
        page->Form()->searchEdit->clear();
        page->Form()->tabWidget->setCurrentIndex(0);
        outer->setCurrentIndex(0);
        log.lines.clear();
    }

    // Types the text into the search line and presses Return; the new tab's token.
    uint Search(const QString& i_text)
    {
        QLineEdit* lp_edit = page->Form()->searchEdit;
        lp_edit->setText(i_text);
        QTest::keyClick(lp_edit, Qt::Key_Return);
        return LastToken();
    }
    static uint LastToken()
    {
        uint l_highest = 0;
        for (const ItemPtr& l_request : d.GetType("search_request")->GetItems())
            l_highest = std::max(l_highest, l_request.AsUInt());
        return l_highest;
    }

    SearchResultsForm* Tab(int i_index, bool i_wishList = false) const
    {
        TabWidget* lp_tabs = i_wishList ? page->Form()->wishListTabControl : page->Form()->searchTabControl;
        return qobject_cast<SearchResultsForm*>(lp_tabs->widget(i_index));
    }

    Session& ServerSession() { return *mp_session; }

    QMainWindow window;
    TabWidget* outer = nullptr;
    QLineEdit* front = nullptr;
    SearchForm* page = nullptr;
    SharesForm* shares = nullptr;
    WishListSearcher* searcher = nullptr;
    SearchLog log;

private:
    Session* mp_session = nullptr;
};

inline SearchEnvironment& Env()
{
    static SearchEnvironment* sp_environment = new SearchEnvironment();
    return *sp_environment;
}

// An answer from one user with the given files.
inline SearchAnswer Answer(const QString& i_user, const QList<AnsweredFile>& i_files, bool i_freeSlot = true,
                           const QString& i_speed = QStringLiteral("2048"),
                           const QString& i_queue = QStringLiteral("0"))
{
    SearchAnswer l_answer;
    l_answer.user = i_user;
    l_answer.files = i_files;
    l_answer.freeSlot = i_freeSlot;
    l_answer.speed = i_speed;
    l_answer.queue = i_queue;
    return l_answer;
}

// The tree as lines, depth-first: one line per row, its non-empty cells joined by "|", indented by two
// blanks per level, hidden rows marked with a leading "-".
inline QStringList TreeLines(QTreeWidget* ip_tree, bool i_visibleOnly = false)
{
    QStringList l_lines;
    std::function<void(QTreeWidgetItem*, int)> l_walk = [&](QTreeWidgetItem* ip_row, int i_depth)
    {
        if (i_visibleOnly && ip_row->isHidden())
            return;
        QStringList l_cells;
        for (int l_column = 0; l_column < ip_tree->columnCount(); ++l_column)
            if (!ip_row->text(l_column).isEmpty())
                l_cells << ip_row->text(l_column);
        l_lines << QString(i_depth * 2, QLatin1Char(' ')) +
                       (ip_row->isHidden() ? QStringLiteral("-") : QString()) +
                       l_cells.join(QLatin1Char('|'));
        for (int l_child = 0; l_child < ip_row->childCount(); ++l_child)
            l_walk(ip_row->child(l_child), i_depth + 1);
    };
    for (int l_index = 0; l_index < ip_tree->topLevelItemCount(); ++l_index)
        l_walk(ip_tree->topLevelItem(l_index), 0);
    return l_lines;
}

// Waits for the tab's delayed sort to run: the invoker is asked, nothing sleeps for a fixed time.
inline bool WaitForSort(SearchResultsForm* ip_tab)
{
    return ScriptedServer::SpinUntil(
        [&] { return !delayedInvoker->IsPending(ip_tab, QStringLiteral("1Sort()")); }, 5000);
}
