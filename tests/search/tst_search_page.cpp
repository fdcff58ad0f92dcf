/*
 * Checks the search page against a scripted server session, from the frames a search sends to the
 * tabs, rows and toolbar entries its answers produce. Typed searches go through the shared
 * environment and wish-list searches straight through gp_server; both give back a token, and
 * AnnounceSearchAnswer feeds in a user's files under that token. The tests then look at the
 * widgets and at the item store behind d, where requests, results, wish-list entries and filters
 * are items linked to one another. That state outlives a single test, so each one starts from a
 * reset, and a wish-list entry has to exist before the answer that should open its tab.
 */
#include "SearchFixture.h"
#include "TestMain.h"
#include "ui/FilterHelpDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QKeySequence>
#include <QPushButton>
#include <QScopeGuard>
#include <QSplitter>
#include <QTemporaryDir>

namespace
{
// The searches and related-search requests the session sent, in order, as "26:<token>:<text>" and
// "153:<text>".
QStringList SearchFrames(Session& io_session)
{
    // Flushed first, because the frames are read straight afterwards and a request still waiting
    // would be missed.
    io_session.FlushRequests();
    QStringList l_frames;
    for (const auto& l_frame : io_session.Scripted().Frames())
    {
        // A fresh reader for each frame: code 26 holds a token and then the text, code 153 the
        // text alone. Frames with other codes are passed over, so they never disturb a comparison.
        FrameReader l_reader(l_frame.body);
        if (l_frame.code == 26)
        {
            // Read in a statement of its own, so that the token is taken from the body before the
            // text whatever order a chained expression would be evaluated in.
            const quint32 l_token = l_reader.ReadU32();
            l_frames << QStringLiteral("26:%1:%2").arg(l_token).arg(l_reader.ReadText());
        }
        else if (l_frame.code == 153)
            l_frames << QStringLiteral("153:") + l_reader.ReadText();
    }
    return l_frames;
}

// The captions in toolbar order. Hidden actions are left out, and so are those without text, such
// as separators.
QStringList ActionCaptions()
{
    QStringList l_captions;
    for (QAction* lp_action : actionBar->actions())
        if (lp_action->isVisible() && !lp_action->text().isEmpty())
            l_captions << lp_action->text();
    return l_captions;
}

// First-column texts of the top-level rows in their current order, which lets a test check
// sorting. Hidden rows are included, so visibility has to be checked separately.
QStringList ListTexts(QTreeWidget* ip_list)
{
    QStringList l_texts;
    for (int l_index = 0; l_index < ip_list->topLevelItemCount(); ++l_index)
        l_texts << ip_list->topLevelItem(l_index)->text(0);
    return l_texts;
}

// Being switched on is a link to the global wish_list_item_enabled item, not a value on the entry.
// An entry made with i_enabled false simply lacks that link.
ItemPtr NewWishListItem(const QString& i_text, bool i_enabled)
{
    const ItemPtr l_item = d.GetType("wish_list_item")->GetItem(Value(i_text));
    if (i_enabled)
        l_item += d.GetType("wish_list_item_enabled")->GetGlobalNullItem();
    return l_item;
}
} // namespace

class SearchPageTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Env(); }
    // Qt Test calls this before each test and again before each data row, so Tab(0) is the first
    // tab the running test opened and tab counts start at zero.
    void init() { Env().Reset(); }

    // One typed search sends two frames, the search under its token and then the related-search
    // request, and brings its new tab to the front with the focus in the result tree.
    void typedSearchGoesOutAndOpensItsTab()
    {
        SearchEnvironment& l_env = Env();
        // Frames recorded earlier would otherwise stand ahead of the two expected ones.
        l_env.ServerSession().Scripted().ClearFrames();
        const uint l_token = l_env.Search(QStringLiteral("abc"));
        // The number itself matters here, as the frame text below spells out "26:1:abc". Elsewhere
        // the expected frames are built from the token that came back.
        QCOMPARE(l_token, 1u);
        QCOMPARE(SearchFrames(l_env.ServerSession()), (QStringList{"26:1:abc", "153:abc"}));

        SearchResultsForm* lp_tab = l_env.Tab(0);
        QVERIFY(lp_tab);
        QCOMPARE(l_env.page->Form()->searchTabControl->tabText(0), QStringLiteral("abc"));
        QCOMPARE(l_env.page->Form()->searchTabControl->currentWidget(), lp_tab);
        // The page has two levels of tabs inside the outer widget: the typed or wish-list set,
        // then the tab within it. A search must select the right one at each level to be seen.
        QCOMPARE(l_env.page->Form()->tabWidget->currentWidget(), l_env.page->Form()->manualSearchesTab);
        QCOMPARE(l_env.outer->currentWidget(), l_env.page);
        QCOMPARE(QApplication::focusWidget(), lp_tab->searchResults());
        QVERIFY(l_env.page->Form()->searchEdit->text().isEmpty());

        QTreeWidget* lp_tree = lp_tab->searchResults();
        QStringList l_headers;
        for (int l_column = 0; l_column < lp_tree->columnCount(); ++l_column)
            l_headers << lp_tree->headerItem()->text(l_column);
        QCOMPARE(l_headers, (QStringList{"User", "Free", "K/s", "Folder", "File", "Size", "Attributes"}));
        QList<int> l_widths;
        // Measures columns 0 to 5; the width of Attributes, column 6, is not checked.
        for (int l_column = 0; l_column < 6; ++l_column)
            l_widths << lp_tree->columnWidth(l_column);
        // K/s and Size are sized from the font (resultFiguresFitTheirColumns), never below their defaults.
        const QList<int> l_defaults = {100, 40, 40, 150, 170, 70};
        for (int l_column = 0; l_column < 6; ++l_column)
        {
            if (l_column == 2 || l_column == 5)
                QVERIFY(l_widths[l_column] >= l_defaults[l_column]);
            else
                QCOMPARE(l_widths[l_column], l_defaults[l_column]);
        }
        // Clicks on the header must not reorder the rows: ordering belongs to the toolbar actions,
        // whose captions are compared next.
        QVERIFY(!lp_tree->header()->sectionsClickable());
        QVERIFY(!lp_tree->isSortingEnabled());

        // The focus is in the tab, so the toolbar shows the tab's own captions.
        QCOMPARE(ActionCaptions(),
                 (QStringList{"Order by Available [on]", "Order by Fastest", "Expand Folders [on]",
                              "Expand Users [on]", "Add to Wishlist"}));
        QCOMPARE(l_env.page->GetCurrentSearchResultsForm(), lp_tab);
    }

    // The same text searched twice gives two tabs with consecutive tokens. Answers are told apart
    // by token, so one for the first search must leave the second tab empty.
    void repeatedText()
    {
        SearchEnvironment& l_env = Env();
        l_env.ServerSession().Scripted().ClearFrames();
        // Even from the wish-list tab set, a typed search brings its tab and tree to the front.
        l_env.outer->setCurrentWidget(l_env.page);
        l_env.page->Form()->tabWidget->setCurrentWidget(l_env.page->Form()->wishListSearchesTab);
        const uint l_first = l_env.Search(QStringLiteral("x"));
        QCOMPARE(l_env.page->Form()->tabWidget->currentWidget(), l_env.page->Form()->manualSearchesTab);
        QCOMPARE(QApplication::focusWidget(), l_env.Tab(0)->searchResults());
        const uint l_second = l_env.Search(QStringLiteral("x"));
        QCOMPARE(l_second, l_first + 1);
        QCOMPARE(SearchFrames(l_env.ServerSession()),
                 (QStringList{QStringLiteral("26:%1:x").arg(l_first), "153:x",
                              QStringLiteral("26:%1:x").arg(l_second), "153:x"}));
        QCOMPARE(l_env.page->Form()->searchTabControl->count(), 2);
        QCOMPARE(l_env.page->Form()->searchTabControl->currentIndex(), 1);

        QVERIFY(AnnounceSearchAnswer(l_first, Answer("bob", {File("Music\\one.mp3")})).IsNotNull());
        // One file makes three lines: the user, the folder and the file.
        QCOMPARE(TreeLines(l_env.Tab(0)->searchResults()).size(), 3);
        QVERIFY(TreeLines(l_env.Tab(1)->searchResults()).isEmpty());
    }

    // Related searches are matched to a tab by the search text, not by a token: the answer for
    // "abc" fills the first tab, while the "none" tab keeps its list hidden.
    void relatedSearches()
    {
        SearchEnvironment& l_env = Env();
        l_env.Search(QStringLiteral("abc"));
        l_env.Search(QStringLiteral("none"));
        SearchResultsForm* lp_tab = l_env.Tab(0);
        QVERIFY(lp_tab->CorrelationsWidget()->isHidden());
        QVERIFY(l_env.ServerSession().Deliver(ServerMessages::SearchCorrelations(
            QStringLiteral("abc"), {{"five", 5}, {"<b>nine</b>", 9}, {"one", 1}, {"also five", 5}})));
        QTreeWidget* lp_list = lp_tab->CorrelationsWidget();
        // Highest rank first, equal ranks by text: 9, then the two 5s with "also five" before
        // "five" although it was delivered after it, then 1. The angle brackets stay part of the
        // text.
        QCOMPARE(ListTexts(lp_list), (QStringList{"<b>nine</b>", "also five", "five", "one"}));
        QVERIFY(!lp_list->isHidden());
        // The list is the second pane of the splitter. With value(1) a splitter that had only one
        // pane would fail the comparison with 0 instead of reading past the end.
        QCOMPARE(lp_tab->findChild<QSplitter*>()->sizes().value(1), 150);
        QVERIFY(l_env.Tab(1)->CorrelationsWidget()->isHidden());

        // A second answer replaces the list; one without any leaves it empty and hidden.
        QVERIFY(l_env.ServerSession().Deliver(ServerMessages::SearchCorrelations(QStringLiteral("abc"), {})));
        QVERIFY(lp_list->isHidden());
        QCOMPARE(lp_list->topLevelItemCount(), 0);

        // Stored entries without a rank have no place in the list.
        const ItemPtr l_text = d.GetType("search_request_text")->GetItem(Value("abc"));
        // Linked to the search text and to a correlation text but to no correlation_rank, which is
        // the one difference from the entry below.
        const ItemPtr l_unranked = l_text.NewItem("search_correlation");
        l_unranked += d.GetType("correlation_text")->GetItem(Value("unranked"));
        const ItemPtr l_ranked = l_text.NewItem("search_correlation");
        l_ranked += d.GetType("correlation_text")->GetItem(Value("ranked"));
        l_ranked += d.GetType("correlation_rank")->GetItem(Value("3"));
        // The signal carries only the search text, so the tab has to take the entries from the
        // store; they must be complete before this line.
        emit gp_server->SearchCorrelations(QStringLiteral("abc"));
        QCOMPARE(ListTexts(lp_list), QStringList{"ranked"});

        // A click fills the line and sends nothing; a double click searches at once.
        l_env.ServerSession().Scripted().ClearFrames();
        // The signals are emitted directly, which keeps the two gestures apart: a real double
        // click would also deliver a single click first.
        emit lp_list->itemClicked(lp_list->topLevelItem(0), 0);
        QCOMPARE(l_env.page->Form()->searchEdit->text(), QStringLiteral("ranked"));
        QVERIFY(SearchFrames(l_env.ServerSession()).isEmpty());
        emit lp_list->itemDoubleClicked(lp_list->topLevelItem(0), 0);
        // This search was not started through l_env.Search, so its token has to be asked for
        // afterwards.
        const uint l_token = SearchEnvironment::LastToken();
        QCOMPARE(SearchFrames(l_env.ServerSession()),
                 (QStringList{QStringLiteral("26:%1:ranked").arg(l_token), "153:ranked"}));
        QCOMPARE(l_env.page->Form()->searchTabControl->count(), 3);
        QCOMPARE(l_env.page->Form()->searchTabControl->tabText(2), QStringLiteral("ranked"));
        QVERIFY(l_env.page->Form()->searchEdit->text().isEmpty());
    }

    // A very long answer, 2^17 entries, must be listed without being cut short. Each rank equals
    // its index, so the delivered order is exactly reversed: t131071 comes first and t0 last. A
    // rank of 0 still counts as a rank, unlike a missing one.
    void manyRelatedSearchesAreAllListed()
    {
        SearchEnvironment& l_env = Env();
        l_env.Search(QStringLiteral("many"));
        QList<ServerMessages::Correlation> l_entries;
        for (int l_index = 0; l_index < 131072; ++l_index)
            l_entries.append({QStringLiteral("t%1").arg(l_index), l_index});
        QVERIFY(l_env.ServerSession().Deliver(
            ServerMessages::SearchCorrelations(QStringLiteral("many"), l_entries)));
        QTreeWidget* lp_list = l_env.Tab(0)->CorrelationsWidget();
        QCOMPARE(lp_list->topLevelItemCount(), 131072);
        QCOMPARE(lp_list->topLevelItem(0)->text(0), QStringLiteral("t131071"));
        QCOMPARE(lp_list->topLevelItem(131071)->text(0), QStringLiteral("t0"));
    }

    // Closing a tab has to remove its request and the whole result tree from the store, not just
    // the widget. A late answer under the same token then finds no request and comes back null.
    void closingATabDropsEverythingItShowed()
    {
        SearchEnvironment& l_env = Env();
        const uint l_token = l_env.Search(QStringLiteral("rock & roll"));
        // Shown as typed: no shortcut is made of the "&".
        const QString l_caption = l_env.page->Form()->searchTabControl->tabText(0);
        // In a Qt tab caption a single "&" marks a shortcut and "&&" draws one, so the caption
        // holds the doubled form.
        QCOMPARE(l_caption, QStringLiteral("rock && roll"));
        QVERIFY(QKeySequence::mnemonic(l_caption).isEmpty());

        QVERIFY(
            AnnounceSearchAnswer(l_token, Answer("bob", {File("a\\1.mp3"), File("b\\2.mp3")})).IsNotNull());
        QVERIFY(AnnounceSearchAnswer(l_token, Answer("eve", {File("c\\3.mp3")})).IsNotNull());
        // One node per file: two from bob and one from eve. Without this check the zero counts
        // after closing would prove nothing.
        QCOMPARE(d.GetType("search_result_node")->ItemCount(), size_t(3));

        emit l_env.page->Form()->searchTabControl->tabCloseRequested(0);
        QCOMPARE(l_env.page->Form()->searchTabControl->count(), 0);
        // The type name is passed as the failure message, so a failing run tells which kind of
        // item was left behind.
        for (const char* lp_type :
             {"search_results_widget", "search_request", "search_results", "search_result",
              "search_results_user_node", "search_results_folder_node", "search_result_node"})
            QVERIFY2(d.GetType(lp_type)->ItemCount() == 0, lp_type);
        // The peer messenger drops an answer whose request is gone.
        QVERIFY(AnnounceSearchAnswer(l_token, Answer("bob", {File("a\\1.mp3")})).IsNull());

        // An index without a page changes nothing.
        l_env.Search(QStringLiteral("stays"));
        emit l_env.page->Form()->searchTabControl->tabCloseRequested(5);
        QCOMPARE(l_env.page->Form()->searchTabControl->count(), 1);
    }

    // The dialog is shared through the global filterHelpDialog and belongs to the tab that first
    // asked for it. A request from another tab reuses it without changing its parent, and closing
    // the owner ends it.
    void oneFilterHelpDialogGoesWithItsTab()
    {
        SearchEnvironment& l_env = Env();
        l_env.Search(QStringLiteral("first"));
        l_env.Search(QStringLiteral("second"));
        // The button is found by its caption, so a changed caption would leave nothing to click
        // and the checks on the dialog would fail.
        const auto l_help = [&](int i_tab)
        {
            for (QPushButton* lp_button : l_env.Tab(i_tab)->findChildren<QPushButton*>())
                if (lp_button->text() == QStringLiteral("Filter Help"))
                    lp_button->click();
        };
        l_help(0);
        FilterHelpDialog* lp_dialog = filterHelpDialog;
        QVERIFY(lp_dialog);
        l_help(1);
        QCOMPARE(filterHelpDialog, lp_dialog);
        QCOMPARE(lp_dialog->parentWidget(), l_env.Tab(0));
        emit l_env.page->Form()->searchTabControl->tabCloseRequested(0);
        // The pointer must be null as soon as the close request returns. From here on lp_dialog is
        // stale and must not be used.
        QCOMPARE(filterHelpDialog, nullptr);
        // Index 0 is now the tab of "second", which moved up when the first one closed, so the new
        // dialog gets a different parent.
        l_help(0);
        QVERIFY(filterHelpDialog);
        QCOMPARE(filterHelpDialog->parentWidget(), l_env.Tab(0));
    }

    // A wish-list search opens its tab only when an answer arrives, and does so in the background
    // with an entry on the activity toolbar. Later searches for the same text share that tab,
    // although each has its own token.
    void wishListAnswersOpenTheirOwnTab()
    {
        SearchEnvironment& l_env = Env();
        NewWishListItem(QStringLiteral("song"), true);
        const uint l_token = gp_server->FileSearch(QStringLiteral("song"), true);
        // No tab before the first answer.
        QCOMPARE(l_env.page->Form()->wishListTabControl->count(), 0);

        QVERIFY(AnnounceSearchAnswer(l_token, Answer("bob", {File("a\\song.mp3")})).IsNotNull());
        QCOMPARE(l_env.page->Form()->wishListTabControl->count(), 1);
        SearchResultsForm* lp_tab = l_env.Tab(0, true);
        QCOMPARE(l_env.page->Form()->wishListTabControl->tabText(0), QStringLiteral("song"));
        QVERIFY(lp_tab->IsWishList());
        QVERIFY(lp_tab->CorrelationsWidget()->isHidden());
        // Opened without the focus: the front page stays.
        QCOMPARE(l_env.outer->currentWidget(), l_env.front);
        QAction* lp_event = eventToolBar->EventAction(lp_tab);
        QVERIFY(lp_event);
        QCOMPARE(lp_event->text(), QStringLiteral("song"));
        // Counts by caption, because EventAction returns a single action for the tab and would not
        // reveal a duplicate.
        const auto l_songEntries = []
        {
            int l_count = 0;
            for (QAction* lp_action : eventToolBar->actions())
                l_count += lp_action->text() == QStringLiteral("song") ? 1 : 0;
            return l_count;
        };
        QCOMPARE(l_songEntries(), 1);

        // A repetition fills the same tab and raises nothing new.
        const uint l_again = gp_server->FileSearch(QStringLiteral("song"), true);
        QVERIFY(AnnounceSearchAnswer(l_again, Answer("eve", {File("b\\song.mp3")})).IsNotNull());
        QCOMPARE(l_env.page->Form()->wishListTabControl->count(), 1);
        // Two top-level rows, bob from the first search and eve from the second.
        QCOMPARE(lp_tab->searchResults()->topLevelItemCount(), 2);
        QCOMPARE(l_songEntries(), 1);

        // Showing the tab takes its entry off the activity toolbar.
        l_env.outer->setCurrentWidget(l_env.page);
        // Both levels must be switched: the page in front alone would not bring the wish-list tabs
        // into view.
        l_env.page->Form()->tabWidget->setCurrentWidget(l_env.page->Form()->wishListSearchesTab);
        QVERIFY(!eventToolBar->EventAction(lp_tab));
        QCOMPARE(l_env.page->GetCurrentSearchResultsForm(), lp_tab);
        l_env.outer->setCurrentWidget(l_env.front);
        // The wish-list set is still selected inside the page, yet with the page itself out of
        // view there is no current form.
        QCOMPARE(l_env.page->GetCurrentSearchResultsForm(), nullptr);
    }

    // An answer whose rows are all filtered out opens the tab but must not announce it. The
    // announcement waits for a row that passes the filter.
    void filteredWishListTabAlertsOnceARowShows()
    {
        SearchEnvironment& l_env = Env();
        const ItemPtr l_item = NewWishListItem(QStringLiteral("tune"), true);
        // Linked before the first answer, so the new tab opens with "live" already in its filter
        // line.
        l_item += d.GetType("wish_list_item_filter_text")->GetItem(Value("live"));
        const uint l_token = gp_server->FileSearch(QStringLiteral("tune"), true);
        QVERIFY(AnnounceSearchAnswer(l_token, Answer("bob", {File("studio\\tune.mp3")})).IsNotNull());
        SearchResultsForm* lp_tab = l_env.Tab(0, true);
        QCOMPARE(lp_tab->filterEdit()->text(), QStringLiteral("live"));
        QVERIFY(lp_tab->searchResults()->topLevelItem(0)->isHidden());
        QVERIFY(!eventToolBar->EventAction(lp_tab));
        // The tab's item must not carry the alerted mark yet, since nothing has been shown to the
        // user.
        QVERIFY(!d.GetType("search_results_widget")
                     ->HasItem(Value(lp_tab))
                     .IsConnected("search_results_widget_alerted"));

        // Here "live" occurs in the folder and not in the file name, which is enough for the row
        // to pass.
        QVERIFY(AnnounceSearchAnswer(l_token, Answer("eve", {File("live\\tune.mp3")})).IsNotNull());
        QVERIFY(eventToolBar->EventAction(lp_tab));
    }

    // An answer can be accepted and still have nowhere to go. The handle is then not null, unlike
    // after a closed tab, but its results must leave the store again.
    void switchedOffWishListEntryGetsNoTab()
    {
        SearchEnvironment& l_env = Env();
        NewWishListItem(QStringLiteral("off"), false);
        const uint l_token = gp_server->FileSearch(QStringLiteral("off"), true);
        // Taken as a baseline just before the answer, so the later checks do not depend on the
        // store having no results to begin with.
        const size_t l_results = d.GetType("search_result")->ItemCount();
        const ItemPtr l_answer =
            AnnounceSearchAnswer(l_token, Answer("bob", {File("a\\off.mp3"), File("a\\b.mp3")}));
        QVERIFY(l_answer.IsNotNull());
        QCOMPARE(l_env.page->Form()->wishListTabControl->count(), 0);
        // Gone at once, files and all, so the same files still show when they come again.
        QCOMPARE(d.GetType("search_results")->ItemCount(), size_t(0));
        QCOMPARE(d.GetType("search_result")->ItemCount(), l_results);

        // A deleted entry and a typed search without its tab are no different.
        const uint l_orphan = gp_server->FileSearch(QStringLiteral("gone"), true);
        QVERIFY(AnnounceSearchAnswer(l_orphan, Answer("bob", {File("a\\off.mp3")})).IsNotNull());
        // Made by hand without a wishlist_search link, so it counts as a typed search, and no tab
        // was ever opened for it.
        const ItemPtr l_untabbed = d.GetType("search_request")->NewItem(Value(99999u));
        l_untabbed += d.GetType("search_request_text")->GetItem(Value("untabbed"));
        QVERIFY(AnnounceSearchAnswer(99999u, Answer("bob", {File("a\\off.mp3")})).IsNotNull());
        QCOMPARE(d.GetType("search_results")->ItemCount(), size_t(0));
        QCOMPARE(d.GetType("search_result")->ItemCount(), l_results);
        // No tab owns this request, so no closing tab will take it away.
        l_untabbed.Remove();
    }

    void wishListTokenPastTheSignedRange()
    {
        // Tokens are unsigned: one past 2^31 must still find its request.
        SearchEnvironment& l_env = Env();
        NewWishListItem(QStringLiteral("late"), true);
        // Above 2^31, which is 2147483648; squeezed into a signed 32-bit number it would become
        // -1294967296 and no longer match the stored request.
        const uint l_token = 3000000000u;
        const ItemPtr l_request = d.GetType("search_request")->NewItem(Value(l_token));
        l_request += d.GetType("search_request_text")->GetItem(Value("late"));
        // This link makes the request a wish-list search, so its answer may open a tab for the
        // entry "late".
        l_request += d.GetType("wishlist_search")->GetGlobalNullItem();
        QVERIFY(AnnounceSearchAnswer(l_token, Answer("bob", {File("a\\late.mp3")})).IsNotNull());
        SearchResultsForm* lp_tab = l_env.Tab(0, true);
        QVERIFY(lp_tab);
        // Following the link from the request must lead to the item of this very tab, which shows
        // the large token was matched and not just that some tab opened.
        QCOMPARE(l_request["search_results_widget"],
                 d.GetType("search_results_widget")->HasItem(Value(lp_tab)));
        QCOMPARE(lp_tab->searchResults()->topLevelItemCount(), 1);
    }

    // The filter text is kept with the wish-list entry and not with the tab, so it comes back
    // after the tab is closed and after a save and load. The capitals and the double space check
    // that it returns exactly as typed.
    void wishListFilterTextReturnsAlsoAfterARestart()
    {
        SearchEnvironment& l_env = Env();
        NewWishListItem(QStringLiteral("album"), true);
        uint l_token = gp_server->FileSearch(QStringLiteral("album"), true);
        QVERIFY(AnnounceSearchAnswer(l_token, Answer("bob", {File("a\\album.mp3")})).IsNotNull());
        l_env.Tab(0, true)->filterEdit()->setText(QStringLiteral("Live  Set"));
        emit l_env.page->Form()->wishListTabControl->tabCloseRequested(0);

        // A new search gives the next answer a request of its own before the tab is opened again.
        l_token = gp_server->FileSearch(QStringLiteral("album"), true);
        QVERIFY(AnnounceSearchAnswer(l_token, Answer("bob", {File("a\\album.mp3")})).IsNotNull());
        QCOMPARE(l_env.Tab(0, true)->filterEdit()->text(), QStringLiteral("Live  Set"));
        emit l_env.page->Form()->wishListTabControl->tabCloseRequested(0);

        // A state-file round trip keeps the entry's filter text.
        QTemporaryDir l_dir;
        const QString l_path = l_dir.filePath(QStringLiteral("state"));
        QVERIFY(dataSaver->Save(l_path));
        // Both the entries and their filter texts are removed, so whatever is found after loading
        // can only come from the file.
        d.GetType("wish_list_item")->GetItems().Remove();
        d.GetType("wish_list_item_filter_text")->GetItems().Remove();
        dataSaver->Load(l_path);
        // The enabled link has to return as well: without it the next answer would open no tab and
        // there would be no filter line to read.
        QVERIFY(d.GetType("wish_list_item")->HasItem(Value("album")).IsConnected("wish_list_item_enabled"));
        l_token = gp_server->FileSearch(QStringLiteral("album"), true);
        QVERIFY(AnnounceSearchAnswer(l_token, Answer("bob", {File("a\\album.mp3")})).IsNotNull());
        QCOMPARE(l_env.Tab(0, true)->filterEdit()->text(), QStringLiteral("Live  Set"));
    }

    void savedFiltersSurviveAStateFileRoundTrip()
    {
        SearchEnvironment& l_env = Env();
        l_env.Search(QStringLiteral("one"));
        SearchResultsForm* lp_tab = l_env.Tab(0);
        lp_tab->filterEdit()->setText(QStringLiteral("rock live"));
        lp_tab->SaveFilterButton()->click();
        QTemporaryDir l_dir;
        const QString l_path = l_dir.filePath(QStringLiteral("state"));
        QVERIFY(dataSaver->Save(l_path));
        d.GetType("saved_filter")->GetItems().Remove();
        // One entry remains when nothing is saved, so saved filters start at index 1. The box of
        // the open tab has to follow the removal by itself.
        QCOMPARE(lp_tab->SavedFiltersBox()->count(), 1);
        dataSaver->Load(l_path);
        QVERIFY(d.GetType("saved_filter")->HasItem(Value("rock live")).IsNotNull());
        // A tab opened after loading shows that new boxes are filled from the store: the fixed
        // entry plus "rock live" makes two.
        l_env.Search(QStringLiteral("two"));
        QComboBox* lp_box = l_env.Tab(1)->SavedFiltersBox();
        QCOMPARE(lp_box->count(), 2);
        QCOMPARE(lp_box->itemText(1), QStringLiteral("rock live"));
    }

    // A result's speed and size are drawn whole in this platform's font, in a new result tab and in one whose
    // widths an earlier version saved (its defaults, 40 for K/s and 70 for Size); the view's own delegate
    // measures each figure in its cell.
    void resultFiguresFitTheirColumns_data()
    {
        QTest::addColumn<bool>("savedEarlier");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("text");
        // Eight rows in all: two speeds for column 2 and two sizes for column 5, each with and
        // without saved widths. The row name states the case, so a failure can be placed at once.
        for (bool l_saved : {false, true})
        {
            const char* lp_how = l_saved ? "saved by an earlier version" : "new";
            for (const char* lp_speed : {"100.0", "99999.9"})
                QTest::addRow("%s, K/s %s", lp_how, lp_speed) << l_saved << 2 << QString(lp_speed);
            for (const char* lp_size : {"20,000,000", "9,999,999,999,999"})
                QTest::addRow("%s, Size %s", lp_how, lp_size) << l_saved << 5 << QString(lp_size);
        }
    }
    void resultFiguresFitTheirColumns()
    {
        QFETCH(bool, savedEarlier);
        QFETCH(int, column);
        QFETCH(QString, text);
        // Removes the saved widths but keeps the tree's name item. HasItem gives null when there
        // is no such item, hence the check.
        const auto l_forget = []
        {
            const ItemPtr l_name = d.GetType("sizer_tree")->HasItem(Value("search_results"));
            if (l_name.IsNotNull())
                l_name.GetItems("sizer_tree_column").Remove();
        };
        // Needed before the test, so that widths left from earlier tabs cannot turn a "new" row
        // into a saved one.
        l_forget();
        // Runs on every way out, including the early return of a failed check, so the widths
        // written here do not reach later tests.
        const auto l_cleanup = qScopeGuard(l_forget);
        if (savedEarlier)
        {
            const ItemPtr l_name = d.GetType("sizer_tree")->GetItem(Value("search_results"));
            const int l_widths[] = {100, 40, 40, 150, 170, 70};
            for (int l_section = 0; l_section < 6; ++l_section)
            {
                // One saved width is an item linked to the tree's name, the column number and the
                // size. All six must be in place before the search below opens the tab that uses
                // them.
                ItemPtr l_column = d.GetType("sizer_tree_column")->NewItem();
                l_column += l_name;
                l_column += d.GetType("sizer_tree_column_number")->GetItem(Value(l_section));
                l_column += d.GetType("sizer_size")->GetItem(Value(l_widths[l_section]));
            }
        }
        SearchEnvironment& l_env = Env();
        l_env.Search(QStringLiteral("figures"));
        SearchResultsForm* lp_tab = l_env.Tab(0);
        QVERIFY(lp_tab);
        QTreeWidget* lp_tree = lp_tab->searchResults();
        // The constructor adds the row to the tree, and the scoped pointer deletes it at the end
        // of the test, which also takes it out of the tree.
        QScopedPointer<QTreeWidgetItem> lp_row(new QTreeWidgetItem(lp_tree));
        lp_row->setText(column, text);
        // The size hint comes from the view's delegate and includes its margins, so it is the room
        // the figure really needs, not just the width of its text.
        const int l_needed = lp_tree->sizeHintForIndex(lp_tree->indexFromItem(lp_row.data(), column)).width();
        QVERIFY2(l_needed <= lp_tree->columnWidth(column),
                 qPrintable(QStringLiteral("%1 needs %2 pixels, the column has %3")
                                .arg(text)
                                .arg(l_needed)
                                .arg(lp_tree->columnWidth(column))));
        // The other columns keep what was saved.
        if (savedEarlier)
        {
            QCOMPARE(lp_tree->columnWidth(3), 150);
            QCOMPARE(lp_tree->columnWidth(4), 170);
        }
    }
};

// The class is defined in a .cpp file, so the moc output has to be included at its end, after the
// definition.
QUORVANE_TEST_MAIN(SearchPageTest)
#include "tst_search_page.moc"
