/*
 * Tests DiagnosticsForm, a page with a tree of tracked users and one log tab per category, by
 * calling Log() and setting user flags in the store. While it lives the form is the log sink: a
 * category's first line makes its tab, and lines wait in the form until ShowPendingLines(), a
 * scheduler run with the page shown, or the page being shown or hidden moves them into the view
 * together. LogView() moves them before it returns a view, so cases that study the waiting take
 * the browser straight from the tab widget. After Init(), the tree's rows follow the is_online and
 * is_tracked flags.
 */
#include "TestMain.h"
#include "settings/DiagnosticsForm.h"
#include "store/Clock.h"
#include "store/GeneralFunctions.h"
#include "store/NowText.h"
#include "store/TurnScheduler.h"

#include <QScrollBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTreeWidget>

namespace
{
// The inner tabs, one per log category; the outer widget that holds the two pages goes by the name
// "tabWidget".
QTabWidget* LogTabs(DiagnosticsForm& i_form)
{
    return i_form.findChild<QTabWidget*>("logTabWidget");
}

QTreeWidget* TrackedTree(DiagnosticsForm& i_form)
{
    return i_form.findChild<QTreeWidget*>("trackedUsersTree");
}

// A tab's view with every line logged so far in it.
QTextBrowser* LogView(DiagnosticsForm& i_form, int i_tab)
{
    // Logged lines wait in the form first, so without this call the view could lack the latest
    // ones. A test that counts edits must not come through here.
    i_form.ShowPendingLines();
    return qobject_cast<QTextBrowser*>(LogTabs(i_form)->widget(i_tab));
}

// The browser the store records for a category, read back the way the page reads it.
QTextBrowser* RecordedView(const QString& i_category)
{
    ItemPtr l_log = d.GetType("log")->HasItem(Value(i_category));
    return l_log["log_widget"].AsPtr<QTextBrowser>();
}

// The user is made at the first call for a name, and later calls reach the same item, so tests can
// write User("bob") again and again.
ItemPtr User(const char* ip_name)
{
    return d.GetType("user")->GetItem(Value(ip_name));
}

// A flag is on while an item of its type is connected to the user. Clearing a flag that is not set
// does nothing, so a new user can be put "offline" without a special case.
void SetFlag(const ItemPtr& i_user, const char* ip_flag, bool i_on)
{
    if (i_on)
        i_user.NewItem(ip_flag);
    else if (i_user.IsConnected(ip_flag))
        i_user.Disconnect(ip_flag);
}

// Joins both columns, as in "bob|Offline", so one comparison covers the number of rows, their
// order, the names and the states.
QStringList Rows(QTreeWidget* ip_tree)
{
    QStringList l_rows;
    for (int l_row = 0; l_row < ip_tree->topLevelItemCount(); ++l_row)
        l_rows << ip_tree->topLevelItem(l_row)->text(0) + "|" + ip_tree->topLevelItem(l_row)->text(1);
    return l_rows;
}
} // namespace

class DiagnosticsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void pageLayout();
    void lineFormat_data();
    void lineFormat();
    void oneTabPerCategoryInOrderOfFirstLine();
    void tabIsRecordedInTheStore();
    void markupShowsLiterally();
    void viewAtItsEndFollowsNewLines_data();
    void viewAtItsEndFollowsNewLines();
    void emptiedStoreStartsAFreshTab();
    void linesFindTheirTabWithoutTheStore();
    void eachCategoryKeepsItsNewestLines();
    void burstIsOneEditOfItsView_data();
    void burstIsOneEditOfItsView();
    void hiddenPageShowsEveryLine();
    void hiddenPageWaitsToShowItsLines_data();
    void hiddenPageWaitsToShowItsLines();
    void burstMakesOneTimeTextASecond();
    void installedAsTheSinkUntilDestroyed();
    void laterPageNeverWritesIntoAnEarlierPagesViews();

    void trackedUsersFollowTheFlags_data();
    void trackedUsersFollowTheFlags();
    void sessionEndTurnsEveryRowOffline();
    void untrackedUserLosesItsRowAndItsLink();
};

void DiagnosticsTest::initTestCase()
{
    // The user types as the server session declares them.
    Type* lp_user = d.NewType("user", 0, false, true);
    // Relating the flag types to "user" is what lets SetFlag() attach and detach them. Once is
    // enough, because init() empties the items and leaves the types.
    lp_user->RelateToType(d.NewType("is_online", 2, true, true), 1, 0, false);
    lp_user->RelateToType(d.NewType("is_tracked", 2, true, true), 1, 0, false);
}

void DiagnosticsTest::init()
{
    d.RemoveAllItems();
}

void DiagnosticsTest::cleanup()
{
    SetLogSink(nullptr);
}

void DiagnosticsTest::pageLayout()
{
    DiagnosticsForm l_form;
    // The constructor publishes the page through this global pointer; it must be null again once
    // the page is destroyed.
    QCOMPARE(diagnosticsForm, &l_form);
    QCOMPARE(l_form.objectName(), QStringLiteral("DiagnosticsForm"));
    QTabWidget* lp_pages = l_form.findChild<QTabWidget*>("tabWidget");
    QVERIFY(lp_pages);
    QCOMPARE(lp_pages->count(), 2);
    QCOMPARE(lp_pages->tabText(0), QStringLiteral("Tracked Users"));
    QCOMPARE(lp_pages->tabText(1), QStringLiteral("Logs"));
    QCOMPARE(lp_pages->widget(0)->objectName(), QStringLiteral("tab_2"));
    // The Logs page is in front at the start although it is the second one.
    QCOMPARE(lp_pages->currentIndex(), 1);
    QCOMPARE(LogTabs(l_form)->count(), 0);

    QTreeWidget* lp_tree = TrackedTree(l_form);
    QCOMPARE(lp_tree->columnCount(), 2);
    QCOMPARE(lp_tree->headerItem()->text(0), QStringLiteral("User"));
    QCOMPARE(lp_tree->headerItem()->text(1), QString());
    QCOMPARE(lp_tree->columnWidth(0), 300);
    QCOMPARE(lp_tree->columnWidth(1), 100);
    // Rows must stay in the order in which users were tracked, which the comparisons with Rows()
    // depend on.
    QVERIFY(!lp_tree->isSortingEnabled());
}

void DiagnosticsTest::lineFormat_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("indent");
    // Three spaces for each level above the first: level 3 gives (3 - 1) * 3 = 6. Levels below 1
    // would give a negative width, so they count as no indent.
    QTest::newRow("level 1") << 1 << 0;
    QTest::newRow("level 2") << 2 << 3;
    QTest::newRow("level 3") << 3 << 6;
    QTest::newRow("level 0") << 0 << 0;
    QTest::newRow("negative level") << -2 << 0;
}

void DiagnosticsTest::lineFormat()
{
    QFETCH(int, level);
    QFETCH(int, indent);
    DiagnosticsForm l_form;
    // A time in whole seconds, because Qt::TextDate prints no milliseconds and the text parsed
    // back below has to equal it exactly.
    const QDateTime l_now(QDate(2023, 11, 5), QTime(21, 4, 59));
    TestClock l_clock(l_now);
    Log("server", level, "Connecting to server");

    const QString l_text = LogView(l_form, 0)->toPlainText();
    // Group 1 takes the time between the brackets, group 2 the indent. The single space after the
    // bracket belongs to every line and is not counted, so level 2 has four spaces in all.
    const QRegularExpression l_shape(QStringLiteral("^\\[([^\\]]+)\\] ( *)Connecting to server$"));
    const QRegularExpressionMatch l_match = l_shape.match(l_text);
    QVERIFY2(l_match.hasMatch(), qPrintable(l_text));
    QCOMPARE(l_match.captured(2).size(), indent);
    const QDateTime l_when = QDateTime::fromString(l_match.captured(1), Qt::TextDate);
    QVERIFY2(l_when.isValid(), qPrintable(l_match.captured(1)));
    QCOMPARE(l_when, l_now);
}

void DiagnosticsTest::oneTabPerCategoryInOrderOfFirstLine()
{
    DiagnosticsForm l_form;
    Log("Configuration Data", 1, "Loading configuration data from /home/x/.Quorvane");
    Log("server", 1, "first");
    Log("Configuration Data", 2, "Data loaded successfully.");
    Log("server", 3, "second", User("alice")); // the item changes nothing
    Log("Port Forwarding", 1, "third");

    QTabWidget* lp_tabs = LogTabs(l_form);
    QCOMPARE(lp_tabs->count(), 3);
    QCOMPARE(lp_tabs->tabText(0), QStringLiteral("Configuration Data"));
    QCOMPARE(lp_tabs->tabText(1), QStringLiteral("server"));
    QCOMPARE(lp_tabs->tabText(2), QStringLiteral("Port Forwarding"));
    // A line is one block. An empty document already counts one, so two lines give 2 only if the
    // first fills that block instead of adding another.
    QCOMPARE(LogView(l_form, 0)->document()->blockCount(), 2);
    QCOMPARE(LogView(l_form, 1)->document()->blockCount(), 2);
    QCOMPARE(LogView(l_form, 2)->document()->blockCount(), 1);
    // One fixed space plus three for level 2; the level 3 line below has one plus six.
    QVERIFY(LogView(l_form, 0)->document()->lastBlock().text().endsWith("]    Data loaded successfully."));
    QVERIFY(LogView(l_form, 1)->document()->lastBlock().text().endsWith("]       second"));
    QVERIFY(LogView(l_form, 1)->document()->firstBlock().text().endsWith("] first"));
}

void DiagnosticsTest::tabIsRecordedInTheStore()
{
    DiagnosticsForm l_form;
    Log("Peer Messenger", 1, "one");
    Log("Search", 1, "two");
    QCOMPARE(d.GetType("log")->ItemCount(), size_t(2));
    QCOMPARE(d.GetType("log_widget")->ItemCount(), size_t(2));
    // Store and tab must name the same browser object, because the recorded pointer is how a
    // category's view is found from outside the form.
    QCOMPARE(RecordedView("Peer Messenger"), LogView(l_form, 0));
    QCOMPARE(RecordedView("Search"), LogView(l_form, 1));
    // With a parent the view is deleted by Qt along with the form, so the record in the store need
    // not own it.
    QVERIFY(RecordedView("Peer Messenger")->parent() != nullptr);
}

void DiagnosticsTest::viewAtItsEndFollowsNewLines_data()
{
    QTest::addColumn<int>("scrolledUpBy");
    QTest::addColumn<bool>("follows");
    QTest::newRow("at the end") << 0 << true;
    QTest::newRow("one step up") << 1 << false;
    // -1 stands for the top, whose distance from the end is known only once the view has been
    // filled.
    QTest::newRow("at the top") << -1 << false;
}

void DiagnosticsTest::viewAtItsEndFollowsNewLines()
{
    QFETCH(int, scrolledUpBy);
    QFETCH(bool, follows);
    DiagnosticsForm l_form;
    l_form.resize(600, 400);
    l_form.show();
    // The scroll range depends on the real size of the view, so the window has to be on screen
    // before the bar is read.
    QVERIFY(QTest::qWaitForWindowExposed(&l_form));
    for (int l_line = 0; l_line < 200; ++l_line)
        Log("server", 1, QStringLiteral("line %1").arg(l_line));
    QScrollBar* lp_bar = LogView(l_form, 0)->verticalScrollBar();
    QVERIFY(lp_bar->maximum() > 0);
    // A view that starts out empty counts as being at its end, so it has followed the first 200
    // lines.
    QCOMPARE(lp_bar->value(), lp_bar->maximum());

    // With a maximum of 1000, one step up gives 999, no step 1000, and -1 gives 0.
    const int l_where = scrolledUpBy < 0 ? 0 : lp_bar->maximum() - scrolledUpBy;
    lp_bar->setValue(l_where);
    const int l_maximumBefore = lp_bar->maximum();
    for (int l_line = 0; l_line < 200; ++l_line)
        Log("server", 1, QStringLiteral("more %1").arg(l_line));
    l_form.ShowPendingLines();
    // Without a longer range the checks below would pass even if the view had done nothing.
    QVERIFY(lp_bar->maximum() > l_maximumBefore);
    if (follows)
        QCOMPARE(lp_bar->value(), lp_bar->maximum());
    else
        QCOMPARE(lp_bar->value(), l_where);
}

void DiagnosticsTest::markupShowsLiterally()
{
    DiagnosticsForm l_form;
    const QString l_message =
        QStringLiteral("user <b>bob</b> says <img src=\"x.png\"> &amp; <a href=\"http://x\">y</a>");
    Log("Shared", 1, l_message);
    QTextBrowser* lp_view = LogView(l_form, 0);
    // The text must come back character for character. Parsed as HTML, the "&amp;" would have
    // turned into a plain "&".
    QVERIFY(lp_view->toPlainText().endsWith("] " + l_message));
    // Nothing of it became a format, an image or an anchor.
    QVERIFY(!lp_view->toHtml().contains("<img"));
    // toHtml() writes literal angle brackets in escaped form, so a raw tag here could only come
    // from a real anchor.
    QVERIFY(!lp_view->toHtml().contains("<a href"));
    QVERIFY(!lp_view->toHtml().contains("font-weight:700"));
}

void DiagnosticsTest::burstMakesOneTimeTextASecond()
{
    // A folder's downloads log a few lines each as the uploader answers: a burst of lines makes the text of
    // its time once for each second of the clock, and each line still shows its own second.
    DiagnosticsForm l_form;
    TestClock l_clock(QDateTime(QDate(2022, 11, 3), QTime(9, 5, 7)));
    // The counter runs on across cases, so only the difference from here matters.
    const quint64 l_before = NowTextsMade();
    for (int l_line = 0; l_line < 1000; ++l_line)
    {
        Log("Transfer Queue", 2, QStringLiteral("line %1").arg(l_line));
        // Compared before the clock moves on, so Now() is still the time at which the line was
        // logged.
        QCOMPARE(LogView(l_form, 0)->document()->lastBlock().text(),
                 FormatLogLine(2, QStringLiteral("line %1").arg(l_line), Now()));
        // Ten lines a second of the clock.
        l_clock.Advance(100);
    }
    // 1000 lines, 100 ms apart, span 100 different seconds. The expected lines formatted in the
    // loop fall into the same seconds and must add no further texts.
    QCOMPARE(NowTextsMade() - l_before, quint64(100));
}

void DiagnosticsTest::eachCategoryKeepsItsNewestLines()
{
    DiagnosticsForm l_form;
    Log("Search", 1, "a line of another category");
    for (int l_line = 0; l_line <= g_logViewLineBound; ++l_line)
        Log("Shared", 1, QStringLiteral("line %1").arg(l_line));

    QTextDocument* lp_shared = LogView(l_form, 1)->document();
    QCOMPARE(lp_shared->blockCount(), g_logViewLineBound);
    QVERIFY(lp_shared->firstBlock().text().endsWith("] line 1"));
    QVERIFY(lp_shared->lastBlock().text().endsWith(QStringLiteral("] line %1").arg(g_logViewLineBound)));
    // The bound is per category: the other view keeps its one line.
    QCOMPARE(LogView(l_form, 0)->document()->blockCount(), 1);
    QVERIFY(LogView(l_form, 0)->toPlainText().endsWith("] a line of another category"));
}

void DiagnosticsTest::burstIsOneEditOfItsView_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("burst");
    QTest::newRow("bound into a new tab") << 0 << g_logViewLineBound;
    // The smallest burst with a line to leave out: "new 0" falls outside the bound and must never
    // reach the document.
    QTest::newRow("bound and one into a new tab") << 0 << g_logViewLineBound + 1;
    QTest::newRow("10,000 into a new tab") << 0 << 10000;
    QTest::newRow("one into a full tab") << g_logViewLineBound << 1;
    QTest::newRow("10,000 into a full tab") << g_logViewLineBound << 10000;
}

void DiagnosticsTest::burstIsOneEditOfItsView()
{
    // A folder's downloads log lines by the thousand in one turn: its view takes them in one edit, and builds
    // only those it keeps.
    QFETCH(int, before);
    QFETCH(int, burst);
    DiagnosticsForm l_form;
    l_form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&l_form));
    // A fixed clock gives every line the same time, so the texts built here with FormatLogLine()
    // match those in the view.
    TestClock l_clock(QDateTime(QDate(2024, 2, 9), QTime(13, 0, 1)));
    const auto Line = [](const char* ip_prefix, int i_index)
    { return QStringLiteral("%1 %2").arg(QLatin1String(ip_prefix)).arg(i_index); };
    for (int l_line = 0; l_line < before; ++l_line)
        Log("Transfer Queue", 1, Line("old", l_line));
    // Moves the old lines into the view first, so that they are not counted as part of the burst.
    l_form.ShowPendingLines();
    // Logged before the connection below because a new category has no tab, and so no document,
    // until its first line. The line is still waiting at that point and counts towards the burst.
    Log("Transfer Queue", 1, Line("new", 0));
    QTextDocument* lp_document = qobject_cast<QTextBrowser*>(LogTabs(l_form)->widget(0))->document();
    int l_appends = 0;
    int l_trims = 0;
    qint64 l_added = 0;
    // The signal reports how many characters an edit removed and added, which tells appending from
    // trimming and shows whether lines were built only to be thrown away.
    connect(lp_document, &QTextDocument::contentsChange, this,
            [&](int, int i_removed, int i_added)
            {
                l_appends += i_added > 0 ? 1 : 0;
                l_trims += i_removed > 0 ? 1 : 0;
                l_added += i_added;
            });
    for (int l_line = 1; l_line < burst; ++l_line)
        Log("Transfer Queue", 1, Line("new", l_line));
    // Logging alone must not touch the document; the edit comes when the scheduler runs.
    QCOMPARE(l_appends + l_trims, 0);
    QVERIFY(TurnScheduler::Instance().RunUntilIdle(100));

    QCOMPARE(l_appends, 1);
    // A full view has to drop old lines, in one removal. A new tab needs none even for 10,000
    // lines, since those beyond the bound are left out before the text is built.
    QCOMPARE(l_trims, before > 0 ? 1 : 0);
    const int l_kept = std::min(burst, g_logViewLineBound);
    QStringList l_keptLines;
    // Starts at the first line that is kept: a burst of bound + 1 begins with "new 1".
    for (int l_line = burst - l_kept; l_line < burst; ++l_line)
        l_keptLines << FormatLogLine(1, Line("new", l_line));
    // Line breaks count as one character each: one between every two kept lines, and one more to
    // part them from the text of a view that was not empty.
    QCOMPARE(l_added, qint64(l_keptLines.join(QLatin1Char('\n')).size() + (before > 0 ? 1 : 0)));
    // The lines and order the view would show had it taken them one by one.
    QStringList l_all;
    for (int l_line = 0; l_line < before; ++l_line)
        l_all << FormatLogLine(1, Line("old", l_line));
    l_all << l_keptLines;
    QCOMPARE(lp_document->blockCount(), std::min(before + burst, g_logViewLineBound));
    // The expected text is the tail of old and kept lines together: one line into a full tab
    // pushes out "old 0" and leaves "new 0" last.
    QCOMPARE(lp_document->toPlainText(), QStringList(l_all.mid(l_all.size() - lp_document->blockCount())).join('\n'));
}

void DiagnosticsTest::hiddenPageShowsEveryLine()
{
    DiagnosticsForm l_form;
    l_form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&l_form));
    Log("Search", 1, "before the close");
    auto* lp_view = qobject_cast<QTextBrowser*>(LogTabs(l_form)->widget(0));
    // Read without LogView(), which would move the line: while the page is shown, it still waits
    // for the scheduler.
    QVERIFY(lp_view->document()->isEmpty());
    // Closing the page moves the waiting lines into the view; after this, new lines wait until the
    // page shows again.
    l_form.close();
    QVERIFY(lp_view->toPlainText().endsWith("] before the close"));
}

void DiagnosticsTest::hiddenPageWaitsToShowItsLines_data()
{
    QTest::addColumn<int>("perTurn");
    QTest::newRow("a line a turn") << 1;
    QTest::newRow("a hundred lines a turn") << 100;
    QTest::newRow("the bound a turn") << g_logViewLineBound;
}

void DiagnosticsTest::hiddenPageWaitsToShowItsLines()
{
    // With another page in front, a download of thousands of files logs lines turn after turn: they wait for
    // the page, which takes the ones it keeps in one edit of its view when it shows, before it paints.
    QFETCH(int, perTurn);
    DiagnosticsForm l_form;
    l_form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&l_form));
    // Makes the tab, so that there is a document to watch. Hiding the page below moves this line
    // in before the edits are counted.
    Log("Transfer Queue", 1, "while shown");
    QTextDocument* lp_document = qobject_cast<QTextBrowser*>(LogTabs(l_form)->widget(0))->document();
    l_form.hide();
    QVERIFY(lp_document->toPlainText().endsWith("] while shown"));
    int l_edits = 0;
    connect(lp_document, &QTextDocument::contentsChange, this, [&](int, int, int) { ++l_edits; });
    const int l_turns = 20;
    QStringList l_logged;
    for (int l_turn = 0; l_turn < l_turns; ++l_turn)
    {
        for (int l_line = 0; l_line < perTurn; ++l_line)
        {
            const QString l_message = QStringLiteral("turn %1 line %2").arg(l_turn).arg(l_line);
            Log("Transfer Queue", 1, l_message);
            l_logged << l_message;
        }
        // Each turn gives the form a chance to update its view, and while hidden it must not take
        // it. One run at the end would not show that.
        QVERIFY(TurnScheduler::Instance().RunUntilIdle(100));
    }
    QCOMPARE(l_edits, 0);

    l_form.show();
    // One edit adds the lines, and a second may remove the oldest ones when the bound is passed.
    QVERIFY(l_edits >= 1 && l_edits <= 2);
    // The extra 1 is the "while shown" line: one line a turn makes 20 + 1 = 21 lines in all,
    // before the bound applies.
    const int l_kept = std::min(int(l_logged.size()) + 1, g_logViewLineBound);
    QCOMPARE(lp_document->blockCount(), l_kept);
    QVERIFY(lp_document->lastBlock().text().endsWith("] " + l_logged.last()));
    QVERIFY(lp_document->findBlockByNumber(l_kept - 2).text().endsWith("] " + l_logged.at(l_logged.size() - 2)));
}

void DiagnosticsTest::emptiedStoreStartsAFreshTab()
{
    DiagnosticsForm l_form;
    Log("Configuration Data", 1, "Loading configuration data from /x/.Quorvane");
    d.RemoveAllItems();
    Log("Configuration Data", 1, "Failure to load configuration data.");
    QTabWidget* lp_tabs = LogTabs(l_form);
    // The old tab stays with its line. Only its tie to the category went with the store's record,
    // so the next line opens a second tab of the same title.
    QCOMPARE(lp_tabs->count(), 2);
    QCOMPARE(lp_tabs->tabText(1), QStringLiteral("Configuration Data"));
    QVERIFY(LogView(l_form, 1)->toPlainText().endsWith("] Failure to load configuration data."));
    QCOMPARE(LogView(l_form, 0)->document()->blockCount(), 1);
}

void DiagnosticsTest::linesFindTheirTabWithoutTheStore()
{
    // After a category's first line, its lines look nothing up by name; what the store forgets is still
    // forgotten by the page, one record or the whole store at a time.
    DiagnosticsForm l_form;
    Log("Search", 1, "first");
    Log("Peers", 1, "first");
    // The counter is global and both tabs exist by now, so the difference belongs to the hundred
    // lines logged below.
    const uint64_t l_before = Data::TypeLookups();
    for (int l_line = 0; l_line < 50; ++l_line)
    {
        Log("Search", 1, QStringLiteral("search %1").arg(l_line));
        Log("Peers", 1, QStringLiteral("peers %1").arg(l_line));
    }
    QCOMPARE(Data::TypeLookups() - l_before, uint64_t(0));
    // The first line plus the 50 from the loop.
    QCOMPARE(LogView(l_form, 0)->document()->blockCount(), 51);
    QCOMPARE(LogView(l_form, 1)->document()->blockCount(), 51);

    // Removes one category's record only: the next "Peers" line needs a new tab, while "Search"
    // must keep the one it has.
    d.GetType("log")->HasItem(Value(QStringLiteral("Peers"))).Remove();
    Log("Peers", 1, "after its log went");
    Log("Search", 1, "still in its tab");
    QTabWidget* lp_tabs = LogTabs(l_form);
    QCOMPARE(lp_tabs->count(), 3);
    QCOMPARE(lp_tabs->tabText(2), QStringLiteral("Peers"));
    // No line break means a single line, so the new tab took over nothing from the old one.
    QCOMPARE(LogView(l_form, 2)->toPlainText().count('\n'), 0);
    QCOMPARE(LogView(l_form, 0)->document()->blockCount(), 52);

    d.RemoveAllItems();
    Log("Search", 1, "after the store was emptied");
    QCOMPARE(lp_tabs->count(), 4);
    QCOMPARE(lp_tabs->tabText(3), QStringLiteral("Search"));
    QVERIFY(LogView(l_form, 3)->toPlainText().endsWith("] after the store was emptied"));
    QCOMPARE(RecordedView("Search"), LogView(l_form, 3));
    // Still 52, the 51 from before and "still in its tab": the line logged after the emptying went
    // to the new tab alone.
    QCOMPARE(LogView(l_form, 0)->document()->blockCount(), 52);
}

void DiagnosticsTest::installedAsTheSinkUntilDestroyed()
{
    {
        DiagnosticsForm l_form;
        // The sink is the form itself, seen as its LogSink base; the cast gives both sides of the
        // comparison the same type.
        QCOMPARE(GetLogSink(), static_cast<LogSink*>(&l_form));
        Log("Wish List", 1, "line");
        QCOMPARE(LogTabs(l_form)->count(), 1);
    }
    QCOMPARE(GetLogSink(), nullptr);
    QCOMPARE(diagnosticsForm, nullptr);
    Log("Wish List", 1, "dropped, not written into a freed page");
}

void DiagnosticsTest::laterPageNeverWritesIntoAnEarlierPagesViews()
{
    {
        DiagnosticsForm l_form;
        Log("Transfer Queue", 1, "first page");
    }
    // A page takes its view records out of the store when it is destroyed. One left behind would
    // hand the next page a pointer to a deleted browser.
    QCOMPARE(d.GetType("log_widget")->ItemCount(), size_t(0));
    DiagnosticsForm l_second;
    Log("Transfer Queue", 1, "second page");
    QCOMPARE(LogTabs(l_second)->count(), 1);
    QVERIFY(LogView(l_second, 0)->toPlainText().endsWith("] second page"));
    QCOMPARE(RecordedView("Transfer Queue"), LogView(l_second, 0));
}

void DiagnosticsTest::trackedUsersFollowTheFlags_data()
{
    QTest::addColumn<bool>("onlineWhenTracked");
    QTest::addColumn<QString>("status");
    QTest::newRow("tracked while online") << true << "Online";
    QTest::newRow("tracked while offline") << false << "Offline";
}

void DiagnosticsTest::trackedUsersFollowTheFlags()
{
    QFETCH(bool, onlineWhenTracked);
    QFETCH(QString, status);
    DiagnosticsForm l_form;
    l_form.Init();
    QTreeWidget* lp_tree = TrackedTree(l_form);

    ItemPtr l_alice = User("alice");
    // Set before the user is tracked, so the new row must read the current state and cannot wait
    // for a change.
    SetFlag(l_alice, "is_online", onlineWhenTracked);
    SetFlag(User("zed"), "is_online", true); // online but untracked: no row
    QCOMPARE(lp_tree->topLevelItemCount(), 0);

    SetFlag(l_alice, "is_tracked", true);
    QCOMPARE(Rows(lp_tree), QStringList{"alice|" + status});
    // The user item links to its row, which is how a later flag change finds the row to update or
    // remove.
    QCOMPARE(l_alice["track_user_node"].AsPtr<QTreeWidgetItem>(), lp_tree->topLevelItem(0));

    SetFlag(l_alice, "is_tracked", true); // tracked again: no second row
    SetFlag(User("bob"), "is_tracked", true);
    QCOMPARE(Rows(lp_tree), (QStringList{"alice|" + status, "bob|Offline"}));

    // Now both users change state while tracked, which must rewrite the existing rows in place and
    // keep their order.
    SetFlag(l_alice, "is_online", !onlineWhenTracked);
    SetFlag(User("bob"), "is_online", true);
    const QString l_flipped = onlineWhenTracked ? "Offline" : "Online";
    QCOMPARE(Rows(lp_tree), (QStringList{"alice|" + l_flipped, "bob|Online"}));
}

void DiagnosticsTest::sessionEndTurnsEveryRowOffline()
{
    DiagnosticsForm l_form;
    l_form.Init();
    for (const char* lp_name : {"carol", "dave", "erin"})
    {
        SetFlag(User(lp_name), "is_tracked", true);
        SetFlag(User(lp_name), "is_online", true);
    }
    QCOMPARE(Rows(TrackedTree(l_form)), (QStringList{"carol|Online", "dave|Online", "erin|Online"}));
    // Takes the online flag from each user in turn. Since is_tracked is left alone, all three rows
    // stay, in the same order.
    for (const ItemPtr& l_user : d.GetType("user")->GetItems())
        SetFlag(l_user, "is_online", false);
    QCOMPARE(Rows(TrackedTree(l_form)), (QStringList{"carol|Offline", "dave|Offline", "erin|Offline"}));
}

void DiagnosticsTest::untrackedUserLosesItsRowAndItsLink()
{
    DiagnosticsForm l_form;
    l_form.Init();
    ItemPtr l_frank = User("frank");
    SetFlag(l_frank, "is_tracked", true);
    SetFlag(User("gina"), "is_tracked", true);
    // Removing the first of two rows shows that the right one goes and the other stays as it was.
    SetFlag(l_frank, "is_tracked", false);
    QCOMPARE(Rows(TrackedTree(l_form)), QStringList{"gina|Offline"});
    QVERIFY(l_frank["track_user_node"].IsNull());

    // A status change after the row is gone touches nothing (the freed row would be written otherwise).
    SetFlag(l_frank, "is_online", true);
    SetFlag(l_frank, "is_online", false);
    QCOMPARE(Rows(TrackedTree(l_form)), QStringList{"gina|Offline"});

    SetFlag(l_frank, "is_online", true);
    SetFlag(l_frank, "is_tracked", true);
    // Tracking again makes a new row, so "frank" now comes after "gina", and it shows the online
    // state set while he had no row.
    QCOMPARE(Rows(TrackedTree(l_form)), (QStringList{"gina|Offline", "frank|Online"}));
}

QUORVANE_TEST_MAIN(DiagnosticsTest)
#include "tst_diagnostics.moc"
