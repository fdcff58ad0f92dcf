// The wish list: the period rule for what the server sends, the sending order at the scripted server (code
// 103) as entries are switched on and off, the tree with its check boxes across a state-file round trip, and
// removing an entry while its tab stays.
#include "FrameReader.h"
#include "SearchFixture.h"
#include "ServerMessages.h"
#include "TestMain.h"
#include "search/WishListSearcher.h"
#include "store/Settings.h"

#include <QCheckBox>
#include <QTemporaryDir>
#include <QtTest>

namespace
{
// Attaches the enabled mark first and then calls the page's handler itself, so the tree row and
// its check box exist when this returns.
ItemPtr Entry(const QString& i_text, bool i_enabled = true)
{
    const ItemPtr l_entry = d.GetType("wish_list_item")->GetItem(Value(i_text));
    if (i_enabled)
        l_entry += d.GetType("wish_list_item_enabled")->GetGlobalNullItem();
    Env().page->OnWishListItemAdded(l_entry);
    return l_entry;
}

QTreeWidgetItem* RowOf(const ItemPtr& i_entry)
{
    // The entry's partner of type wish_list_node holds the pointer to its row; an entry without a
    // row gives nullptr.
    const ItemPtr l_node = i_entry["wish_list_node"];
    return l_node.IsNull() ? nullptr : l_node.AsPtr<QTreeWidgetItem>();
}

QCheckBox* BoxOf(const ItemPtr& i_entry)
{
    QTreeWidgetItem* lp_row = RowOf(i_entry);
    // The box is the item widget of column 0. Tests that use the pointer directly need an entry
    // that has a row.
    return lp_row ? qobject_cast<QCheckBox*>(Env().page->Form()->wishList->itemWidget(lp_row, 0)) : nullptr;
}

// The wish-list searches the session sent since the frames were last cleared.
QStringList WishSearches()
{
    Session& l_session = Env().ServerSession();
    // Flushed first, so that searches still queued in the session reach the scripted server before
    // its frames are read.
    l_session.FlushRequests();
    QStringList l_texts;
    for (const auto& l_frame : l_session.Scripted().Frames(103))
    {
        FrameReader l_reader(l_frame.body);
        // The text follows a 32-bit number, which is read and dropped to reach it.
        l_reader.ReadU32();
        l_texts << l_reader.ReadText();
    }
    return l_texts;
}

void Tick(int i_times = 1)
{
    // Calls the timer's handler directly, so turns pass without waiting and whether or not the
    // timer runs.
    for (int l_tick = 0; l_tick < i_times; ++l_tick)
        Env().searcher->OnSearchTimerTimeout();
}

QStringList WishLogLines()
{
    return Env().log.lines.filter(QRegularExpression(QStringLiteral("^Wish List: ")));
}
} // namespace

class WishListTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Env(); }
    void init()
    {
        Env().Reset();
        // The sending position is kept in a run setting, so a value left by another test would
        // change which entry goes first.
        SetRunSetting("wish_list_search_index", "0");
        Env().ServerSession().Scripted().ClearFrames();
    }

    void thePeriodRule_data()
    {
        QTest::addColumn<quint32>("seconds");
        QTest::addColumn<bool>("running");
        QTest::addColumn<int>("interval");
        QTest::newRow("0 stops the searches") << 0u << false << 0;
        // 1 s is 1000 ms, which is raised to the lower limit of 60000.
        QTest::newRow("1 s becomes a minute") << 1u << true << 60000;
        QTest::newRow("720 s") << 720u << true << 720000;
        // 2147484 * 1000 is 2147484000, 353 more than the largest signed 32-bit interval, so the
        // interval is capped at 2147483647 instead of wrapping.
        QTest::newRow("just past a 32-bit interval") << 2147484u << true << 2147483647;
        QTest::newRow("the largest period") << 4294967295u << true << 2147483647;
    }
    void thePeriodRule()
    {
        QFETCH(quint32, seconds);
        QFETCH(bool, running);
        QFETCH(int, interval);
        // An enabled entry is there to be sent, so the empty list at the end comes from the
        // waiting and not from a lack of entries.
        Entry(QStringLiteral("song"));
        // A running timer first, so a period of 0 is seen to stop it.
        QVERIFY(Env().ServerSession().Deliver(ServerMessages::WishListWait(30)));
        QVERIFY(Env().searcher->SearchTimer().isActive());
        Env().log.lines.clear();
        QVERIFY(Env().ServerSession().Deliver(ServerMessages::WishListWait(seconds)));
        const QTimer& l_timer = Env().searcher->SearchTimer();
        QCOMPARE(l_timer.isActive(), running);
        if (running)
        {
            QCOMPARE(l_timer.interval(), interval);
            QVERIFY(!l_timer.isSingleShot());
        }
        // The setting keeps the seconds as received, while the log line gives the interval after
        // limiting: a period of 1 is stored as "1" and logged as 60000.
        QCOMPARE(GetRunSetting("wish_list_wait"), QString::number(seconds));
        QCOMPARE(
            WishLogLines(),
            QStringList{
                QStringLiteral("Wish List: Wish list wait period set to %1 milliseconds").arg(interval)});
        // Nothing goes out with the period itself: the first search waits a whole period.
        QCOMPARE(WishSearches(), QStringList());
    }

    void entriesGoOutInTextOrderOnePerTick()
    {
        Entry(QStringLiteral("beta"));
        Entry(QStringLiteral("Alpha"));
        Entry(QStringLiteral("gamma"));
        Entry(QStringLiteral("off"), false);
        // The entries were added out of order. Sorted, the enabled ones are Alpha, beta, gamma;
        // the fourth tick starts again at Alpha, and "off" takes no turn.
        Tick(4);
        QCOMPARE(WishSearches(), (QStringList{"Alpha", "beta", "gamma", "Alpha"}));
        QVERIFY(WishLogLines().contains(QStringLiteral("Wish List: Sent wish list search: beta")));
        // Each went out as a wish-list search: its request carries the flag and opens no tab yet.
        const ItemPtr l_request = d.GetType("search_request")->HasItem(Value(SearchEnvironment::LastToken()));
        QVERIFY(l_request.IsConnected("wishlist_search"));
        QCOMPARE(Env().page->Form()->wishListTabControl->count(), 0);
    }

    void switchingEntriesShiftsWhatComesNext()
    {
        const ItemPtr l_apple = Entry(QStringLiteral("apple"));
        Entry(QStringLiteral("banana"));
        Entry(QStringLiteral("cherry"));
        Tick();
        // The expected order fits a position counted among the enabled entries. After apple went
        // out it stands at 1; with apple off the list is banana, cherry, so position 1 is cherry,
        // and banana follows when the position returns to the start.
        BoxOf(l_apple)->setChecked(false);
        Tick(2);
        QCOMPARE(WishSearches(), (QStringList{"apple", "cherry", "banana"}));
    }

    void withEverythingOffTicksSendAndLogNothing()
    {
        const ItemPtr l_one = Entry(QStringLiteral("one"), false);
        Entry(QStringLiteral("two"), false);
        Env().log.lines.clear();
        Tick(3);
        QCOMPARE(WishSearches(), QStringList());
        QCOMPARE(WishLogLines(), QStringList());
        // Toggling the box enables the stored entry too, so the next tick finds something to send.
        BoxOf(l_one)->setChecked(true);
        Tick();
        QCOMPARE(WishSearches(), QStringList{"one"});
    }

    void theTreeFollowsTheBoxesAndSurvivesARestart()
    {
        const ItemPtr l_on = Entry(QStringLiteral("kept on"));
        const ItemPtr l_off = Entry(QStringLiteral("switched off"));
        Entry(QStringLiteral("never on"), false);
        l_on += d.GetType("wish_list_item_filter_text")->GetItem(Value("live"));
        QVERIFY(BoxOf(l_on)->isChecked());
        QCOMPARE(RowOf(l_on)->text(0), QStringLiteral("Y"));
        QCOMPARE(RowOf(l_on)->text(1), QStringLiteral("kept on"));

        BoxOf(l_off)->setChecked(false);
        QVERIFY(!l_off.IsConnected("wish_list_item_enabled"));
        QCOMPARE(RowOf(l_off)->text(0), QString());
        BoxOf(l_off)->setChecked(true);
        QCOMPARE(RowOf(l_off)->text(0), QStringLiteral("Y"));
        BoxOf(l_off)->setChecked(false);

        QTemporaryDir l_dir;
        const QString l_path = l_dir.filePath(QStringLiteral("state"));
        QVERIFY(dataSaver->Save(l_path));
        // The store and the tree are emptied and checked before loading, so what the rows show
        // afterwards comes from the file. Handles taken before this point are not used again; the
        // entry is looked up anew.
        Env().Reset();
        QCOMPARE(Env().page->Form()->wishList->topLevelItemCount(), 0);
        QVERIFY(d.GetType("wish_list_node")->GetItems().empty());
        dataSaver->Load(l_path);

        QTreeWidget* lp_list = Env().page->Form()->wishList;
        QStringList l_rows;
        for (int l_index = 0; l_index < lp_list->topLevelItemCount(); ++l_index)
        {
            QTreeWidgetItem* lp_row = lp_list->topLevelItem(l_index);
            auto* lp_box = qobject_cast<QCheckBox*>(lp_list->itemWidget(lp_row, 0));
            QVERIFY(lp_box);
            l_rows << lp_row->text(1) + (lp_box->isChecked() ? "|checked|" : "|unchecked|") + lp_row->text(0);
        }
        // Rows come back in text order, not in the order of adding. The entry switched off and the
        // one never on load alike, since being off is just the lack of the enabled mark.
        QCOMPARE(l_rows,
                 (QStringList{"kept on|checked|Y", "never on|unchecked|", "switched off|unchecked|"}));
        const ItemPtr l_loaded = d.GetType("wish_list_item")->HasItem(Value("kept on"));
        QCOMPARE(l_loaded["wish_list_item_filter_text"].AsString(), QStringLiteral("live"));
        // Loading twice builds no second row.
        Env().page->DataLoaded();
        QCOMPARE(lp_list->topLevelItemCount(), 3);
    }

    void aRemovedEntryLosesItsRowButItsTabKeepsFilling()
    {
        const ItemPtr l_entry = Entry(QStringLiteral("album"));
        Entry(QStringLiteral("other"));
        const uint l_first = gp_server->FileSearch(QStringLiteral("album"), true);
        QVERIFY(AnnounceSearchAnswer(l_first, Answer("bob", {File("a\\album one.mp3")})).IsNotNull());
        SearchResultsForm* lp_tab = Env().Tab(0, true);
        QVERIFY(lp_tab);
        // The keys are copied as text while the entry still exists, because its partners cannot be
        // looked up through it after Remove().
        const std::string l_node = l_entry["wish_list_node"].AsStdString();
        const std::string l_box = l_entry["wish_list_node"]["wish_list_node_checkbox"].AsStdString();

        l_entry.Remove();
        QCOMPARE(Env().page->Form()->wishList->topLevelItemCount(), 1);
        QCOMPARE(Env().page->Form()->wishList->topLevelItem(0)->text(1), QStringLiteral("other"));
        QVERIFY(d.GetType("wish_list_node")->HasItem(Value(l_node)).IsNull());
        QVERIFY(d.GetType("wish_list_node_checkbox")->HasItem(Value(l_box)).IsNull());
        QCOMPARE(Env().Tab(0, true), lp_tab);

        // The token of the search sent before the removal still leads to the tab: carl's answer
        // makes a second user row beside bob's.
        QVERIFY(AnnounceSearchAnswer(l_first, Answer("carl", {File("b\\album two.mp3")})).IsNotNull());
        QCOMPARE(lp_tab->searchResults()->topLevelItemCount(), 2);
    }
};

QUORVANE_TEST_MAIN(WishListTest)
#include "tst_wish_list.moc"
