// Figures for queueing from results, folding a tab and the wish list, run by hand in a Release build:
//   QT_QPA_PLATFORM=offscreen ./search_actions_bench
// 1. A double click on a user row of 10,000 files (100 folders of 100) against the real transfer queue.
//    Baseline: the same 10,000 AddDownload calls made directly. Goal: within 1.5 times the baseline.
// 2. "Expand Folders" off, then on, over 5,000 folder rows (500 users x 10 folders x 10 files). Baseline:
//    collapsing and expanding the same rows in a plain QTreeWidget. Goal: each at most 200 ms.
// 3. A wish list of 2,000 entries: one timer tick and "Enable All". Baseline: sorting the same texts in a
//    plain list. Printed only.
#include "BenchPlatform.h"
#include "SearchAnswers.h"
#include "peers/PeerMessenger.h"
#include "search/SearchForm.h"
#include "search/SearchResultMenuOptions.h"
#include "search/SearchResultsForm.h"
#include "search/WishListSearcher.h"
#include "server/Server.h"
#include "sharing/SharedFoldersManager.h"
#include "store/DataSaver.h"
#include "store/DelayedInvoker.h"
#include "store/ItemSet.h"
#include "store/Settings.h"
#include "store/TimerManager.h"
#include "transfers/TransferQueueManager.h"
#include "ui/ActionSetToolBar.h"
#include "ui/EventToolBar.h"
#include "ui/SizeManager.h"
#include "users/UsersTypes.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{
// Works from nanoseconds to keep fractions of a millisecond, which elapsed() would drop. The timer
// keeps running, so callers restart it before the next measurement.
double Ms(const QElapsedTimer& i_timer)
{
    return i_timer.nsecsElapsed() / 1e6;
}

// A goal text starting with '-' prints no verdict. The text is not interpreted: the caller works
// out i_met itself, so a changed limit must be changed in both places. A baseline of zero prints
// ratio 0 instead of dividing.
void Row(const char* ip_case, double i_ms, double i_baselineMs, const char* ip_goal, bool i_met)
{
    std::printf("  %-30s %9.1f ms   baseline %9.1f ms   ratio %6.2f   goal %-12s %s\n", ip_case, i_ms,
                i_baselineMs, i_baselineMs > 0 ? i_ms / i_baselineMs : 0.0, ip_goal,
                ip_goal[0] == '-' ? "" : (i_met ? "met" : "MISSED"));
}

// The window owns the page once it is set as the central widget; the pointer here is only for
// reaching it.
struct Page
{
    QMainWindow window;
    SearchForm* page = nullptr;
};

// Builds the managers, window and search page on the first call and returns the same page
// afterwards, so all three cases share one set of data. Nothing here is deleted. It creates
// widgets, so a QApplication must already exist.
Page& SetUp()
{
    static Page* sp_page = nullptr;
    if (sp_page)
        return *sp_page;
    // Most of these objects are not stored here; later code reaches them through globals such as
    // dataSaver and transferQueueManager. The order matters: dataSaver, for one, is passed on
    // right after its object is created.
    new TimerManager();
    new DataSaver();
    DeclareSettingsTypes(dataSaver);
    auto* lp_server = new Server(QStringLiteral("127.0.0.1"), 1);
    lp_server->CreateData();
    DeclareSearchTypes(dataSaver);
    new PeerMessenger();
    DeclareUsersTypes(dataSaver);
    new DelayedInvoker();
    new SharedFoldersManager();
    new SizeManager();
    new TransferQueueManager();
    sp_page = new Page();
    // The cases trigger their actions by emitting this bar's signal, so it must be assigned before
    // any of them runs.
    actionBar = new ActionSetToolBar(&sp_page->window);
    sp_page->window.addToolBar(actionBar);
    actionBar->Init();
    sp_page->window.addToolBar(new EventToolBar(&sp_page->window));
    sp_page->page = new SearchForm();
    sp_page->window.setCentralWidget(sp_page->page);
    sp_page->page->Init();
    new WishListSearcher(&sp_page->window);
    sp_page->window.resize(1000, 700);
    sp_page->window.show();
    return *sp_page;
}

// Starts a search and feeds the prepared answers in locally under its token, so no peer is
// involved. The tab is found as the page's current one, which relies on the new search having
// become current.
SearchResultsForm* OpenTab(const QString& i_text, const std::vector<SearchAnswer>& i_answers)
{
    Page& l_page = SetUp();
    const uint l_token = gp_server->FileSearch(i_text, false);
    for (const SearchAnswer& l_answer : i_answers)
        AnnounceSearchAnswer(l_token, l_answer);
    return l_page.page->GetCurrentSearchResultsForm();
}

// Makes i_folders times i_files entries. With 2 and 3 there are six, from "Music\Album 0\track
// 0.mp3" with 1000 to "Music\Album 1\track 2.mp3" with 1002. Track names repeat between folders,
// so only the full path tells files apart.
SearchAnswer Answer(const QString& i_user, int i_folders, int i_files)
{
    SearchAnswer l_answer;
    l_answer.user = i_user;
    l_answer.freeSlot = true;
    l_answer.speed = QStringLiteral("1000");
    for (int l_folder = 0; l_folder < i_folders; ++l_folder)
        for (int l_file = 0; l_file < i_files; ++l_file)
            l_answer.files << File(QStringLiteral("Music\\Album %1\\track %2.mp3").arg(l_folder).arg(l_file),
                                   1000 + l_file);
    return l_answer;
}

// Empties the queue between measurements. Otherwise the double click would meet the files that the
// direct calls had already queued.
void ClearQueue()
{
    d.GetType("download_entry")->GetItems().Remove();
    d.RemoveDisconnectedItems();
}

// A tenth of the rows, folders and entries in the quick run.
int Tenth(int i_count)
{
    return QuickOr(i_count / 10, i_count);
}

// Queues the same files twice, first by direct calls and then through the tree's double click,
// clearing the queue in between so both start from empty.
void RunDoubleClick()
{
    const int l_folders = Tenth(100);
    std::printf("1. Double click on a user row of %s files\n", qPrintable(Count(l_folders * 100)));
    SearchResultsForm* lp_tab =
        OpenTab(QStringLiteral("track"), {Answer(QStringLiteral("bigshare"), l_folders, 100)});
    QTreeWidget* lp_tree = lp_tab->searchResults();
    // The tab was opened with a single answer, so the first top-level row is that user's. No
    // events are processed in between, so the row must exist as soon as OpenTab returns.
    QTreeWidgetItem* lp_user = lp_tree->topLevelItem(0);
    // Collected before the clock starts, so the baseline holds just the reading of the fields and
    // the AddDownload calls. The double click has to find its files within its own time.
    const std::vector<ItemPtr> l_results = SearchResultMenuOptions::ResultsUnder(lp_user);

    QElapsedTimer l_timer;
    l_timer.start();
    for (const ItemPtr& l_result : l_results)
        transferQueueManager->AddDownload(
            l_result["search_results"]["user"].AsString(), l_result["search_result_file_name"].AsStdString(),
            l_result["search_result_file_folder"].AsStdString(), l_result["file_size"].AsInt64(), 0);
    const double l_baseline = Ms(l_timer);
    const size_t l_direct = d.GetType("download_entry")->ItemCount();
    ClearQueue();

    l_timer.restart();
    // Slots connected directly in this thread finish before emit returns, so their work is inside
    // the measurement. Work they post to the event loop is not.
    emit lp_tree->itemDoubleClicked(lp_user, 0);
    const double l_measured = Ms(l_timer);
    // The two counts should agree; if they differ, the times below compare unequal amounts of
    // work.
    std::printf("  queued %zu directly, %zu by the double click\n", l_direct,
                d.GetType("download_entry")->ItemCount());
    Row("double click", l_measured, l_baseline, "1.5x", l_measured <= 1.5 * l_baseline);
    ClearQueue();
}

// Sets the form's folding action against a plain tree with the same number of user, folder and
// file rows.
void RunFolding()
{
    const int l_users = Tenth(500);
    std::printf("2. Expand Folders off and on over %s folder rows\n", qPrintable(Count(l_users * 10)));
    std::vector<SearchAnswer> l_answers;
    // Numbers are padded to four digits, as in "user0007", so every name has the same length.
    for (int l_user = 0; l_user < l_users; ++l_user)
        l_answers.push_back(Answer(QStringLiteral("user%1").arg(l_user, 4, 10, QLatin1Char('0')), 10, 10));
    SearchResultsForm* lp_tab = OpenTab(QStringLiteral("fold"), l_answers);

    QTreeWidget l_plain;
    l_plain.setColumnCount(7);
    for (int l_user = 0; l_user < l_users; ++l_user)
    {
        auto* lp_user = new QTreeWidgetItem(&l_plain, {QStringLiteral("user%1").arg(l_user)});
        for (int l_folder = 0; l_folder < 10; ++l_folder)
        {
            auto* lp_folder =
                new QTreeWidgetItem(lp_user, {QString(), QString(), QString(), QStringLiteral("f")});
            for (int l_file = 0; l_file < 10; ++l_file)
                new QTreeWidgetItem(lp_folder,
                                    {QString(), QString(), QString(), QString(), QStringLiteral("x")});
        }
    }
    // Everything starts expanded, so the first timed pass really collapses folders and the second
    // really expands them.
    l_plain.expandAll();
    l_plain.show();
    QElapsedTimer l_timer;
    // Touches only the folder rows. The user rows stay open, so the folders being folded remain
    // part of the visible layout.
    const auto l_setFolders = [&](bool i_expanded)
    {
        for (int l_user = 0; l_user < l_plain.topLevelItemCount(); ++l_user)
            for (int l_folder = 0; l_folder < l_plain.topLevelItem(l_user)->childCount(); ++l_folder)
                l_plain.topLevelItem(l_user)->child(l_folder)->setExpanded(i_expanded);
    };
    l_timer.start();
    l_setFolders(false);
    const double l_plainOff = Ms(l_timer);
    l_timer.restart();
    l_setFolders(true);
    const double l_plainOn = Ms(l_timer);

    l_timer.restart();
    // The same action is sent twice and carries no on or off value. Calling the first one "off"
    // holds only while the tab starts with its folders expanded.
    emit actionBar->ActionTriggered(lp_tab, QStringLiteral("expand_folders"));
    const double l_off = Ms(l_timer);
    l_timer.restart();
    emit actionBar->ActionTriggered(lp_tab, QStringLiteral("expand_folders"));
    const double l_on = Ms(l_timer);
    // The verdict uses the fixed 200 ms, not the plain tree's time, and the quick run keeps that
    // limit for a tenth of the rows.
    Row("folders off", l_off, l_plainOff, "200 ms", l_off <= 200);
    Row("folders on", l_on, l_plainOn, "200 ms", l_on <= 200);
}

void RunWishList()
{
    const int l_entries = Tenth(2000);
    std::printf("3. A wish list of %s entries\n", qPrintable(Count(l_entries)));
    Page& l_page = SetUp();
    QStringList l_texts;
    // 7919 shares no factor with 2000 or 200, so each number below l_entries appears exactly once,
    // out of order: with 2,000 entries the texts begin "wish 0", "wish 1919", "wish 1838".
    for (int l_index = 0; l_index < l_entries; ++l_index)
        l_texts << QStringLiteral("wish %1").arg((l_index * 7919) % l_entries);
    for (const QString& l_text : l_texts)
    {
        const ItemPtr l_entry = d.GetType("wish_list_item")->GetItem(Value(l_text));
        l_page.page->OnWishListItemAdded(l_entry);
    }
    QElapsedTimer l_timer;
    l_timer.start();
    // The copy shares its data until begin() detaches it, so the baseline includes duplicating the
    // list as well as sorting it.
    QStringList l_sorted = l_texts;
    std::sort(l_sorted.begin(), l_sorted.end());
    const double l_baseline = Ms(l_timer);

    l_timer.restart();
    // Comes before the tick, so the tick is measured on the list as this action leaves it.
    emit actionBar->ActionTriggered(l_page.page->Form()->wishList,
                                    QStringLiteral("enable_all_wish_list_items"));
    const double l_enable = Ms(l_timer);
    l_timer.restart();
    // Calls the timer's handler directly, which measures one tick without waiting for the interval
    // to pass.
    wishListSearcher->OnSearchTimerTimeout();
    const double l_tick = Ms(l_timer);
    Row("Enable All", l_enable, l_baseline, "-", true);
    Row("one tick", l_tick, l_baseline, "-", true);
}
} // namespace

// The first case also triggers SetUp, but before its timer starts, so building the window is in no
// figure. The status is 0 even when a goal prints MISSED.
int main(int argc, char* argv[])
{
    BenchStart(argc, argv);
    QApplication l_app(argc, argv);
    const BenchHome l_home;
    RunDoubleClick();
    RunFolding();
    RunWishList();
    return 0;
}
