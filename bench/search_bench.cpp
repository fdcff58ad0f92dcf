// Figures for the search page's result tabs, run by hand in a Release build (offscreen):
//   QT_QPA_PLATFORM=offscreen ./search_bench
// 1. 500 answers (500 users, each 10 folders of 10 files) handled back to back by one tab; then the one
//    delayed sort, one change of the filter ("-live mfif:3"), and closing the tab with the collection that
//    follows, with the heap before opening and after closing. Goals: handling 3 s, sort 500 ms, filter
//    300 ms, close 1 s, heap back within 10 %.
// 2. One user sending 100 answers of 100 files: each answer re-filters every row of that user.
// Baseline, same run: a plain QTreeWidget with the same rows and texts and no store, sorted by its default
// comparison on the same column, its rows hidden by a plain walk testing the same words, and deleted.
// Answers are stored before the clock starts, as the peer messenger stores them; only their handling counts.
// "--growth": results in one search tab, 5,000 (50 users) against 50,000 (500 users), the handling and the
// close per result, beside the plain tree's fill and deletion of the same rows; best of three.
#include "BenchGrowth.h"
#include "BenchMemory.h"
#include "BenchPlatform.h"
#include "SearchAnswers.h"
#include "peers/PeerMessenger.h"
#include "peers/PeerNetworkTypes.h"
#include "search/SearchForm.h"
#include "search/SearchResultsForm.h"
#include "search/WishListSearcher.h"
#include "server/Server.h"
#include "sharing/SharedFoldersManager.h"
#include "store/DataSaver.h"
#include "store/DelayedInvoker.h"
#include "store/GeneralFunctions.h"
#include "store/Settings.h"
#include "store/TimerManager.h"
#include "ui/ActionSetToolBar.h"
#include "ui/EventToolBar.h"
#include "ui/SizeManager.h"
#include "ui/TabWidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMainWindow>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

namespace
{
double Ms(const QElapsedTimer& i_timer)
{
    return i_timer.nsecsElapsed() / 1e6;
}

void Row(const char* ip_case, double i_ms, double i_baselineMs, double i_goalMs)
{
    std::printf("  %-34s %9.1f ms   baseline %9.1f ms   ratio %7.2f   goal %6.0f ms %s\n", ip_case, i_ms,
                i_baselineMs, i_baselineMs > 0 ? i_ms / i_baselineMs : 0.0, i_goalMs,
                i_goalMs <= 0 ? "" : (i_ms <= i_goalMs ? "met" : "MISSED"));
}

QString UserName(int i_user)
{
    return QStringLiteral("user%1").arg(i_user, 4, 10, QLatin1Char('0'));
}

// Every third folder is a live recording, so the filter hides a share of the rows.
QString FolderPath(int i_user, int i_folder)
{
    return QStringLiteral("Music\\Artist %1\\%2 %3")
        .arg(i_user % 97)
        .arg(i_folder % 3 == 0 ? QStringLiteral("Live") : QStringLiteral("Studio"))
        .arg(i_folder);
}

SearchAnswer MakeAnswer(int i_user, int i_answer, int i_folders, int i_files)
{
    SearchAnswer l_answer;
    l_answer.user = UserName(i_user);
    l_answer.freeSlot = i_user % 4 == 0;
    l_answer.speed = QString::number((i_user * 7919) % 500000);
    l_answer.queue = QString::number(i_user % 13);
    for (int l_folder = 0; l_folder < i_folders; ++l_folder)
        for (int l_file = 0; l_file < i_files; ++l_file)
        {
            AnsweredFile l_entry;
            // Folders of an answer differ per answer, so a user's later answers are not dropped as repeats.
            l_entry.path = FolderPath(i_user, l_folder + i_answer * i_folders) +
                           QStringLiteral("\\%1 track %2.mp3").arg(l_file).arg(i_answer);
            l_entry.size = 3000000 + l_file * 1000;
            l_entry.bitrate = 128 + 32 * (l_file % 6);
            l_entry.mode = l_file % 2 ? QStringLiteral("vbr") : QStringLiteral("cbr");
            l_entry.lengthSeconds = 120 + l_file;
            l_answer.files << l_entry;
        }
    return l_answer;
}

// The plain tree of the baseline: the same rows and texts, built with no store.
struct PlainFigures
{
    double fill = 0;
    double sort = 0;
    double filter = 0;
    double close = 0;
};

PlainFigures PlainTree(const std::vector<SearchAnswer>& i_answers)
{
    PlainFigures l_figures;
    QElapsedTimer l_timer;
    l_timer.start();
    auto* lp_tree = new QTreeWidget();
    lp_tree->setColumnCount(7);
    std::map<QString, QTreeWidgetItem*> l_users;
    std::map<std::pair<QTreeWidgetItem*, QString>, QTreeWidgetItem*> l_folders;
    for (const SearchAnswer& l_answer : i_answers)
    {
        QTreeWidgetItem*& lp_user = l_users[l_answer.user];
        if (!lp_user)
        {
            lp_user = new QTreeWidgetItem(lp_tree);
            lp_user->setText(0, l_answer.user);
            lp_user->setText(1, l_answer.freeSlot ? QStringLiteral("Y") : l_answer.queue);
            lp_user->setText(2, QString::number(l_answer.speed.toInt() / 1024.0, 'f', 1));
            lp_user->setExpanded(true);
        }
        for (const AnsweredFile& l_file : l_answer.files)
        {
            const int l_split = l_file.path.lastIndexOf(QLatin1Char('\\'));
            const QString l_folderText = ReversePathname(l_file.path.left(l_split));
            QTreeWidgetItem*& lp_folder = l_folders[{lp_user, l_folderText}];
            if (!lp_folder)
            {
                lp_folder = new QTreeWidgetItem(lp_user);
                lp_folder->setText(3, l_folderText);
                lp_folder->setExpanded(true);
            }
            auto* lp_row = new QTreeWidgetItem(lp_folder);
            lp_row->setText(4, l_file.path.mid(l_split + 1));
            lp_row->setText(5, CommafyNumber(l_file.size));
            lp_row->setText(
                6, QStringLiteral("%1 VBR, %2").arg(l_file.bitrate).arg(FormatSeconds(l_file.lengthSeconds)));
        }
    }
    l_figures.fill = Ms(l_timer);

    l_timer.restart();
    lp_tree->sortItems(1, Qt::DescendingOrder);
    l_figures.sort = Ms(l_timer);

    l_timer.restart();
    for (int l_user = 0; l_user < lp_tree->topLevelItemCount(); ++l_user)
    {
        QTreeWidgetItem* lp_user = lp_tree->topLevelItem(l_user);
        bool l_userShown = false;
        for (int l_folder = 0; l_folder < lp_user->childCount(); ++l_folder)
        {
            QTreeWidgetItem* lp_folder = lp_user->child(l_folder);
            const bool l_excluded = lp_folder->text(3).contains(QStringLiteral("live"), Qt::CaseInsensitive);
            int l_shown = 0;
            for (int l_file = 0; l_file < lp_folder->childCount(); ++l_file)
            {
                QTreeWidgetItem* lp_row = lp_folder->child(l_file);
                const bool l_show =
                    !l_excluded && !lp_row->text(4).contains(QStringLiteral("live"), Qt::CaseInsensitive);
                lp_row->setHidden(!l_show);
                l_shown += l_show;
            }
            lp_folder->setHidden(l_shown < 3);
            l_userShown = l_userShown || l_shown >= 3;
        }
        lp_user->setHidden(!l_userShown);
    }
    l_figures.filter = Ms(l_timer);

    l_timer.restart();
    delete lp_tree;
    l_figures.close = Ms(l_timer);
    return l_figures;
}

struct Page
{
    QMainWindow window;
    SearchForm* page = nullptr;
};

Page& SetUp()
{
    static Page* sp_page = nullptr;
    if (sp_page)
        return *sp_page;
    new TimerManager();
    new DataSaver();
    DeclareSettingsTypes(dataSaver);
    auto* lp_server = new Server(QStringLiteral("127.0.0.1"), 1);
    lp_server->CreateData();
    DeclareSearchTypes(dataSaver);
    new PeerMessenger();
    new DelayedInvoker();
    new SharedFoldersManager();
    new SizeManager();
    d.NewType("download_entry", 0, true, true);
    sp_page = new Page();
    actionBar = new ActionSetToolBar(&sp_page->window);
    sp_page->window.addToolBar(actionBar);
    actionBar->Init();
    sp_page->window.addToolBar(new EventToolBar(&sp_page->window));
    sp_page->page = new SearchForm();
    sp_page->window.setCentralWidget(sp_page->page);
    sp_page->page->Init();
    sp_page->window.resize(1000, 700);
    sp_page->window.show();
    return *sp_page;
}

size_t SearchItems()
{
    size_t l_count = 0;
    for (const char* lp_type :
         {"search_request", "search_results", "search_result", "search_result_file_name",
          "search_result_file_folder", "search_results_widget", "search_results_user_node",
          "search_results_folder_node", "search_result_node"})
        l_count += d.GetType(lp_type)->ItemCount();
    return l_count;
}

// Stores the answers under the ticket, as the peer messenger stores them, then times their handling alone.
double StoreAndHandle(uint i_token, const std::vector<SearchAnswer>& i_answers)
{
    std::vector<ItemPtr> l_stored;
    for (const SearchAnswer& l_answer : i_answers)
        l_stored.push_back(StoreSearchAnswer(i_token, l_answer));
    QElapsedTimer l_timer;
    l_timer.start();
    for (const ItemPtr& l_answer : l_stored)
        emit peerMessenger->SearchResults(l_answer);
    return Ms(l_timer);
}

// The answers of sections 0 and 1, one a user, and of section 2: a tenth of them in the quick run.
int Users()
{
    return QuickOr(50, 500);
}
int OneUsersAnswers()
{
    return QuickOr(10, 100);
}

void RunManyUsers(int i_round)
{
    Page& l_page = SetUp();
    std::printf("1. %d answers of 100 files (%d users x 10 folders x 10 files) into one tab, round %d\n",
                Users(), Users(), i_round);
    std::vector<SearchAnswer> l_answers;
    for (int l_user = 0; l_user < Users(); ++l_user)
        l_answers.push_back(MakeAnswer(l_user, 0, 10, 10));
    const PlainFigures l_plain = PlainTree(l_answers);

    QCoreApplication::processEvents();
    const long l_heapBefore = HeapKiB();
    const uint l_token = gp_server->FileSearch(QStringLiteral("track"), false);
    SearchResultsForm* lp_tab =
        qobject_cast<SearchResultsForm*>(l_page.page->Form()->searchTabControl->widget(0));
    const double l_handled = StoreAndHandle(l_token, l_answers);

    QElapsedTimer l_timer;
    l_timer.start();
    lp_tab->Sort();
    const double l_sorted = Ms(l_timer);

    l_timer.restart();
    lp_tab->filterEdit()->setText(QStringLiteral("-live mfif:3"));
    const double l_filtered = Ms(l_timer);

    l_timer.restart();
    emit l_page.page->Form()->searchTabControl->tabCloseRequested(0);
    const double l_closed = Ms(l_timer);
    QCoreApplication::processEvents();
    const long l_heapAfter = HeapKiB();

    Row(qPrintable(QStringLiteral("all %1 answers handled").arg(Users())), l_handled, l_plain.fill, 3000);
    Row("the delayed Sort()", l_sorted, l_plain.sort, 500);
    Row("filter \"-live mfif:3\"", l_filtered, l_plain.filter, 300);
    Row("close and collection", l_closed, l_plain.close, 1000);
    std::printf(
        "  heap before the tab %ld KiB, after closing it %ld KiB (%+.1f %%, goal within 10 %%); search "
        "items left in the store: %zu\n",
        l_heapBefore, l_heapAfter, 100.0 * (l_heapAfter - l_heapBefore) / double(l_heapBefore),
        SearchItems());
}

// The store keeps the slots and index room of removed items for later ones. Storing and dropping the same
// answers once with no tab shows that part of the heap apart from what the tab keeps.
void RunStoreOnly()
{
    SetUp();
    std::printf("0. The same %d answers stored and removed with no tab (the store's own retention)\n", Users());
    std::vector<SearchAnswer> l_answers;
    for (int l_user = 0; l_user < Users(); ++l_user)
        l_answers.push_back(MakeAnswer(l_user, 0, 10, 10));
    const long l_heapBefore = HeapKiB();
    const ItemPtr l_request = d.GetType("search_request")->NewItem(Value("999999"));
    for (const SearchAnswer& l_answer : l_answers)
        StoreSearchAnswer(999999u, l_answer);
    l_request.GetItems("search_results").Remove();
    l_request.Remove();
    d.RemoveDisconnectedItems();
    const long l_heapAfter = HeapKiB();
    std::printf(
        "  heap before %ld KiB, after removal and collection %ld KiB (%+.1f %%); search items left: %zu\n",
        l_heapBefore, l_heapAfter, 100.0 * (l_heapAfter - l_heapBefore) / double(l_heapBefore),
        SearchItems());
}

void RunOneUser()
{
    Page& l_page = SetUp();
    std::printf("2. One user sending %d answers of 100 files (every answer re-filters the user's rows)\n",
                OneUsersAnswers());
    std::vector<SearchAnswer> l_answers;
    for (int l_answer = 0; l_answer < OneUsersAnswers(); ++l_answer)
        l_answers.push_back(MakeAnswer(7, l_answer, 10, 10));
    const PlainFigures l_plain = PlainTree(l_answers);

    const uint l_token = gp_server->FileSearch(QStringLiteral("track"), false);
    SearchResultsForm* lp_tab =
        qobject_cast<SearchResultsForm*>(l_page.page->Form()->searchTabControl->widget(0));
    lp_tab->filterEdit()->setText(QStringLiteral("-live"));
    const double l_handled = StoreAndHandle(l_token, l_answers);
    Row(qPrintable(QStringLiteral("%1 answers of one user").arg(OneUsersAnswers())), l_handled,
        l_plain.fill + l_plain.filter, 0);
    emit l_page.page->Form()->searchTabControl->tabCloseRequested(0);
}
// One tab's handling and close of `i_users` answers of 100 files, and the plain tree's fill and deletion.
struct TabFigures
{
    double handled = 0;
    double closed = 0;
    PlainFigures plain;
};

TabFigures FillOneTab(int i_users)
{
    Page& l_page = SetUp();
    std::vector<SearchAnswer> l_answers;
    for (int l_user = 0; l_user < i_users; ++l_user)
        l_answers.push_back(MakeAnswer(l_user, 0, 10, 10));
    TabFigures l_figures;
    l_figures.plain = PlainTree(l_answers);
    QCoreApplication::processEvents();
    const uint l_token = gp_server->FileSearch(QStringLiteral("track"), false);
    l_figures.handled = StoreAndHandle(l_token, l_answers);
    QElapsedTimer l_timer;
    l_timer.start();
    emit l_page.page->Form()->searchTabControl->tabCloseRequested(0);
    l_figures.closed = Ms(l_timer);
    QCoreApplication::processEvents();
    return l_figures;
}

void RunGrowth()
{
    constexpr int c_users = 50;
    constexpr int c_filesPerUser = 100;
    TabFigures l_best[2];
    for (int l_round = 0; l_round < 3; ++l_round)
        for (int l_size = 0; l_size < 2; ++l_size)
        {
            const TabFigures l_run = FillOneTab(l_size ? 10 * c_users : c_users);
            TabFigures& l_kept = l_best[l_size];
            auto l_min = [l_round](double& io_kept, double i_new)
            { io_kept = l_round == 0 ? i_new : std::min(io_kept, i_new); };
            l_min(l_kept.handled, l_run.handled);
            l_min(l_kept.closed, l_run.closed);
            l_min(l_kept.plain.fill, l_run.plain.fill);
            l_min(l_kept.plain.close, l_run.plain.close);
        }
    const int l_n = c_users * c_filesPerUser;
    auto l_print = [l_n](const char* ip_thing, double i_small, double i_large)
    {
        const double l_perN = i_small * 1e3 / l_n;
        const double l_per10N = i_large * 1e3 / (10 * l_n);
        GrowthLine(ip_thing, l_n, l_perN, l_per10N, "us/result");
    };
    l_print("baseline plain tree fill", l_best[0].plain.fill, l_best[1].plain.fill);
    l_print("growth results in one search tab (handled)", l_best[0].handled, l_best[1].handled);
    l_print("baseline plain tree deleted", l_best[0].plain.close, l_best[1].plain.close);
    l_print("growth results in one search tab (close call)", l_best[0].closed, l_best[1].closed);
}
} // namespace

int main(int argc, char* argv[])
{
    BenchStart(argc, argv);
    QApplication l_app(argc, argv);
    if (l_app.arguments().contains(QStringLiteral("--growth")))
    {
        RunGrowth();
        return 0;
    }
    // The store keeps the slots of removed items for the next ones: the second round shows whether the
    // heap comes back once those are there.
    RunStoreOnly();
    RunManyUsers(1);
    RunManyUsers(2);
    RunOneUser();
    return 0;
}
