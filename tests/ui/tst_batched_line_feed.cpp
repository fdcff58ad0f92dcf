// Log lines held for a turn and shown in one edit of each view: what a burst costs the view's document, and
// that the view then shows exactly what appending the lines one by one shows, at and around its bound.
#include "TestMain.h"
#include "store/TurnScheduler.h"
#include "ui/BatchedLineFeed.h"
#include "ui/UIFunctions.h"

#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>

#include <stdexcept>

namespace
{
constexpr int g_bound = 100;

// What the document went through: its edits that added text, those that took text out, and the characters
// added in all.
struct Edits
{
    int appends = 0;
    int trims = 0;
    qint64 added = 0;
};

void Watch(QTextDocument* ip_document, Edits& io_edits)
{
    QObject::connect(ip_document, &QTextDocument::contentsChange,
                     [&io_edits](int, int i_removed, int i_added)
                     {
                         if (i_added > 0)
                         {
                             ++io_edits.appends;
                             io_edits.added += i_added;
                         }
                         if (i_removed > 0)
                             ++io_edits.trims;
                     });
}

QTextBrowser* BoundedView()
{
    auto* lp_view = new QTextBrowser;
    lp_view->document()->setMaximumBlockCount(g_bound);
    return lp_view;
}

// The lines the view was given one at a time, each a block after the last unless the view is still empty.
void AppendOneByOne(QTextEdit* ip_view, const QStringList& i_lines)
{
    for (const QString& l_line : i_lines)
    {
        QTextCursor l_cursor(ip_view->document());
        l_cursor.beginEditBlock();
        l_cursor.movePosition(QTextCursor::End);
        if (!ip_view->document()->isEmpty())
            l_cursor.insertBlock();
        l_cursor.insertText(l_line);
        l_cursor.endEditBlock();
    }
}

QStringList Numbered(const QString& i_prefix, int i_count)
{
    QStringList l_lines;
    for (int l_index = 0; l_index < i_count; ++l_index)
        l_lines << QStringLiteral("%1 %2 <b>x</b>").arg(i_prefix).arg(l_index);
    return l_lines;
}

void RunTurns()
{
    QVERIFY(TurnScheduler::Instance().RunUntilIdle(100));
}
} // namespace

class BatchedLineFeedTest : public QObject
{
    Q_OBJECT

private slots:
    void burstIsOneEditOfTheView_data();
    void burstIsOneEditOfTheView();
    void sameLinesAsOneByOne_data();
    void sameLinesAsOneByOne();
    void eachViewKeepsItsOwnLines();
    void viewGoneBeforeTheTurnIsLeftAlone();
    void viewAtItsEndFollowsTheBatch();
    void viewThatThrowsCostsNoOtherLines_data();
    void viewThatThrowsCostsNoOtherLines();
    void heldLinesWaitOutOfTheView_data();
    void heldLinesWaitOutOfTheView();
};

void BatchedLineFeedTest::burstIsOneEditOfTheView_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("burst");
    QTest::newRow("one line into an empty view") << 0 << 1;
    QTest::newRow("the bound into an empty view") << 0 << g_bound;
    QTest::newRow("a hundred bounds into an empty view") << 0 << 100 * g_bound;
    QTest::newRow("one line into a full view") << g_bound << 1;
    QTest::newRow("a hundred bounds into a full view") << g_bound << 100 * g_bound;
}

void BatchedLineFeedTest::burstIsOneEditOfTheView()
{
    QFETCH(int, before);
    QFETCH(int, burst);
    std::unique_ptr<QTextBrowser> lp_view(BoundedView());
    AppendOneByOne(lp_view.get(), Numbered("old", before));
    Edits l_edits;
    Watch(lp_view->document(), l_edits);

    BatchedLineFeed l_feed;
    const QStringList l_lines = Numbered("new", burst);
    for (const QString& l_line : l_lines)
        l_feed.Append(lp_view.get(), l_line);
    // Nothing reaches the document within the turn, and no more than the bound waits.
    QCOMPARE(l_edits.appends + l_edits.trims, 0);
    QCOMPARE(l_feed.PendingCount(), size_t(std::min(burst, g_bound)));

    RunTurns();
    QCOMPARE(l_feed.PendingCount(), size_t(0));
    QCOMPARE(l_edits.appends, 1);
    // A trim only for the old lines the kept ones push out: none of the burst's own is built to go.
    QCOMPARE(l_edits.trims, before > 0 && before + burst > g_bound ? 1 : 0);
    // Only the lines the view keeps were ever built: the newest of the burst and a separator before each.
    const QStringList l_kept = l_lines.mid(std::max(0, burst - g_bound));
    QCOMPARE(l_edits.added, qint64(l_kept.join(QLatin1Char('\n')).size() + (before > 0 ? 1 : 0)));
    QCOMPARE(lp_view->document()->blockCount(), std::min(before + burst, g_bound));
    QCOMPARE(lp_view->document()->lastBlock().text(), l_lines.last());
}

void BatchedLineFeedTest::sameLinesAsOneByOne_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("burst");
    const QStringList l_none;
    QTest::newRow("one line") << l_none << QStringList{"a"};
    QTest::newRow("bound less one") << l_none << Numbered("n", g_bound - 1);
    QTest::newRow("bound") << l_none << Numbered("n", g_bound);
    QTest::newRow("bound and one") << l_none << Numbered("n", g_bound + 1);
    QTest::newRow("twice the bound") << l_none << Numbered("n", 2 * g_bound);
    QTest::newRow("one after bound less one") << Numbered("o", g_bound - 1) << QStringList{"a"};
    QTest::newRow("two after bound less one") << Numbered("o", g_bound - 1) << QStringList{"a", "b"};
    QTest::newRow("bound after bound") << Numbered("o", g_bound) << Numbered("n", g_bound);
    QTest::newRow("bound less one after one") << QStringList{"o"} << Numbered("n", g_bound - 1);
    QTest::newRow("empty lines first into an empty view") << l_none << QStringList{"", "", "a", "", "b"};
    QTest::newRow("empty lines after a line") << QStringList{"o"} << QStringList{"", "", "a", ""};
    QTest::newRow("only empty lines") << l_none << QStringList{"", ""};
    // A line's own breaks make blocks as they did one by one; its carriage return joins nothing.
    QTest::newRow("breaks inside lines") << QStringList{"o"}
                                         << QStringList{"a\r", "b", "c\nd", "\r\n", "e\r\nf", QString(QChar::ParagraphSeparator)};
    QTest::newRow("breaks past the bound") << Numbered("o", g_bound - 2)
                                           << (QStringList{"a\nb\nc"} + Numbered("n", g_bound - 1) + QStringList{"z\n"});
}

void BatchedLineFeedTest::sameLinesAsOneByOne()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, burst);
    std::unique_ptr<QTextBrowser> lp_batched(BoundedView());
    std::unique_ptr<QTextBrowser> lp_reference(BoundedView());
    AppendOneByOne(lp_batched.get(), before);
    AppendOneByOne(lp_reference.get(), before);

    BatchedLineFeed l_feed;
    for (const QString& l_line : burst)
        l_feed.Append(lp_batched.get(), l_line);
    RunTurns();
    AppendOneByOne(lp_reference.get(), burst);

    QCOMPARE(lp_batched->document()->blockCount(), lp_reference->document()->blockCount());
    QCOMPARE(lp_batched->toPlainText(), lp_reference->toPlainText());
    QCOMPARE(lp_batched->document()->isEmpty(), lp_reference->document()->isEmpty());
    // The one-line helper the other views use shows the same.
    std::unique_ptr<QTextBrowser> lp_single(BoundedView());
    AppendOneByOne(lp_single.get(), before);
    for (const QString& l_line : burst)
        AppendPlainLine(lp_single.get(), l_line);
    QCOMPARE(lp_single->toPlainText(), lp_reference->toPlainText());
    QCOMPARE(lp_single->document()->blockCount(), lp_reference->document()->blockCount());
}

void BatchedLineFeedTest::eachViewKeepsItsOwnLines()
{
    std::unique_ptr<QTextBrowser> lp_first(BoundedView());
    std::unique_ptr<QTextBrowser> lp_second(BoundedView());
    BatchedLineFeed l_feed;
    l_feed.Append(lp_first.get(), "1a");
    l_feed.Append(lp_second.get(), "2a");
    l_feed.Append(lp_first.get(), "1b");
    QVERIFY(lp_first->document()->isEmpty());
    // Shown at once when asked, and the turn then has nothing left to do.
    l_feed.ShowPending();
    QCOMPARE(lp_first->toPlainText(), QStringLiteral("1a\n1b"));
    QCOMPARE(lp_second->toPlainText(), QStringLiteral("2a"));
    QCOMPARE(TurnScheduler::Instance().ActiveCount(), 0);

    l_feed.Append(lp_second.get(), "2b");
    RunTurns();
    QCOMPARE(lp_second->toPlainText(), QStringLiteral("2a\n2b"));
    QCOMPARE(lp_first->toPlainText(), QStringLiteral("1a\n1b"));
}

void BatchedLineFeedTest::viewGoneBeforeTheTurnIsLeftAlone()
{
    std::unique_ptr<QTextBrowser> lp_kept(BoundedView());
    QPointer<QTextBrowser> lp_gone = BoundedView();
    BatchedLineFeed l_feed;
    l_feed.Append(lp_gone, "lost");
    l_feed.Append(lp_kept.get(), "kept");
    delete lp_gone;
    RunTurns();
    QCOMPARE(lp_kept->toPlainText(), QStringLiteral("kept"));

    // A feed that goes with lines still waiting leaves no step behind.
    {
        BatchedLineFeed l_short;
        l_short.Append(lp_kept.get(), "never shown");
    }
    QCOMPARE(TurnScheduler::Instance().ActiveCount(), 0);
    QCOMPARE(lp_kept->toPlainText(), QStringLiteral("kept"));
}

void BatchedLineFeedTest::viewAtItsEndFollowsTheBatch()
{
    QTextBrowser l_view;
    l_view.resize(300, 200);
    l_view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&l_view));
    BatchedLineFeed l_feed;
    for (const QString& l_line : Numbered("a", 60))
        l_feed.Append(&l_view, l_line);
    RunTurns();
    QScrollBar* lp_bar = l_view.verticalScrollBar();
    QVERIFY(lp_bar->maximum() > 0);
    QCOMPARE(lp_bar->value(), lp_bar->maximum());

    // Scrolled up, the view stays where the user left it.
    lp_bar->setValue(0);
    for (const QString& l_line : Numbered("b", 60))
        l_feed.Append(&l_view, l_line);
    RunTurns();
    QCOMPARE(lp_bar->value(), 0);
}

void BatchedLineFeedTest::viewThatThrowsCostsNoOtherLines_data()
{
    QTest::addColumn<bool>("onTurns");
    QTest::newRow("on the turns") << true;
    QTest::newRow("shown at once") << false;
}

// A handler of each view's scrolling to its end after the batch throws, once. Whichever view the feed
// reaches first, the other views' lines are still shown without another line to start them, nothing goes to
// the caller, and the views' later lines are shown as before.
void BatchedLineFeedTest::viewThatThrowsCostsNoOtherLines()
{
    QFETCH(bool, onTurns);
    std::vector<std::unique_ptr<QTextBrowser>> l_views;
    int l_thrown = 0;
    for (int l_index = 0; l_index < 3; ++l_index)
    {
        l_views.emplace_back(BoundedView());
        QTextBrowser* lp_view = l_views.back().get();
        lp_view->resize(300, 200);
        lp_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(lp_view));
        auto l_armed = std::make_shared<bool>(true);
        QObject::connect(lp_view->verticalScrollBar(), &QScrollBar::valueChanged, lp_view,
                         [l_armed, &l_thrown]
                         {
                             if (!*l_armed)
                                 return;
                             *l_armed = false;
                             ++l_thrown;
                             throw std::runtime_error("view handler failed");
                         });
    }
    BatchedLineFeed l_feed;
    // More than a view's height, so that each view scrolls to its end.
    for (size_t l_index = 0; l_index < l_views.size(); ++l_index)
        for (const QString& l_line : Numbered(QStringLiteral("first %1").arg(l_index), 40))
            l_feed.Append(l_views[l_index].get(), l_line);
    bool l_escaped = false;
    try
    {
        if (onTurns)
            RunTurns();
        else
            l_feed.ShowPending();
    }
    catch (...)
    {
        l_escaped = true;
    }
    QVERIFY(!l_escaped);
    RunTurns();
    QCOMPARE(l_thrown, int(l_views.size()));
    QCOMPARE(l_feed.PendingCount(), size_t(0));
    QCOMPARE(TurnScheduler::Instance().ActiveCount(), 0);
    for (size_t l_index = 0; l_index < l_views.size(); ++l_index)
        QCOMPARE(l_views[l_index]->toPlainText(),
                 Numbered(QStringLiteral("first %1").arg(l_index), 40).join(QLatin1Char('\n')));

    for (size_t l_index = 0; l_index < l_views.size(); ++l_index)
        l_feed.Append(l_views[l_index].get(), QStringLiteral("then %1").arg(l_index));
    RunTurns();
    for (size_t l_index = 0; l_index < l_views.size(); ++l_index)
        QCOMPARE(l_views[l_index]->document()->lastBlock().text(), QStringLiteral("then %1").arg(l_index));
}


void BatchedLineFeedTest::heldLinesWaitOutOfTheView_data()
{
    QTest::addColumn<int>("turns");
    QTest::addColumn<int>("perTurn");
    QTest::newRow("a line a turn") << 30 << 1;
    QTest::newRow("a few lines a turn, past the bound") << 40 << 7;
    QTest::newRow("a bound a turn, many turns") << 50 << g_bound;
}

void BatchedLineFeedTest::heldLinesWaitOutOfTheView()
{
    // A hidden page's views take no line however many turns a flood lasts; shown, they take what they keep
    // in one edit, and show what taking every line at once would have shown.
    QFETCH(int, turns);
    QFETCH(int, perTurn);
    std::unique_ptr<QTextBrowser> lp_view(BoundedView());
    AppendOneByOne(lp_view.get(), Numbered("old", 3));
    std::unique_ptr<QTextBrowser> lp_alone(BoundedView());
    AppendOneByOne(lp_alone.get(), Numbered("old", 3));
    Edits l_edits;
    Watch(lp_view->document(), l_edits);

    BatchedLineFeed l_feed;
    l_feed.SetHeld(true);
    const QStringList l_lines = Numbered("new", turns * perTurn);
    for (int l_turn = 0; l_turn < turns; ++l_turn)
    {
        for (int l_line = 0; l_line < perTurn; ++l_line)
            l_feed.Append(lp_view.get(), l_lines.at(l_turn * perTurn + l_line));
        RunTurns();
    }
    QCOMPARE(l_edits.appends + l_edits.trims, 0);
    QCOMPARE(l_feed.PendingCount(), size_t(std::min(int(l_lines.size()), g_bound)));

    l_feed.SetHeld(false);
    RunTurns();
    QCOMPARE(l_feed.PendingCount(), size_t(0));
    QCOMPARE(l_edits.appends, 1);
    AppendOneByOne(lp_alone.get(), l_lines);
    QCOMPARE(lp_view->toPlainText(), lp_alone->toPlainText());

    // Held again, nothing more goes in until let go.
    l_feed.SetHeld(true);
    l_feed.Append(lp_view.get(), QStringLiteral("later"));
    RunTurns();
    QCOMPARE(l_edits.appends, 1);
    l_feed.SetHeld(false);
    RunTurns();
    QCOMPARE(lp_view->document()->lastBlock().text(), QStringLiteral("later"));
}

QUORVANE_TEST_MAIN(BatchedLineFeedTest)
#include "tst_batched_line_feed.moc"
