// The item log dialog on a user's entries: the tabs by area, the order and indent of lines, entries that
// arrive while it is open, values that are not what they should be, and the writer of entries.
#include "TestMain.h"
#include "settings/DiagnosticsForm.h"
#include "settings/ItemLogDialog.h"
#include "store/TurnScheduler.h"

#include <QPointer>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextBrowser>

namespace
{
// Used right after init() has emptied the store, so it relies on GetItem giving an item for a
// value that is not stored yet. Asking again for the same name is meant to reach the same user.
ItemPtr User(const char* ip_name)
{
    return d.GetType("user")->GetItem(Value(ip_name));
}

// An entry with exactly the given values, not yet on any item.
ItemPtr Entry(const QList<QPair<const char*, QString>>& i_values)
{
    // The values go on before the caller connects the entry to a user, so a dialog that is already
    // open meets the entry with its values in place. Leaving a pair out of the list leaves that
    // value unset, which differs from setting it to "".
    ItemPtr l_entry = d.GetType("item_log")->NewItem();
    for (const auto& l_value : i_values)
        l_entry += d.GetType(l_value.first)->GetItem(Value(l_value.second));
    return l_entry;
}

ItemPtr Entry(const QString& i_area, const QString& i_level, const QString& i_text, const QString& i_order)
{
    // The time is a fixed text, not a formatted clock value, so the expected lines can spell out
    // the stamp exactly.
    return Entry({{"log_area", i_area},
                  {"log_level", i_level},
                  {"log_text", i_text},
                  {"log_time", QStringLiteral("Sat Dec 12 10:00:00 2026")},
                  {"log_order", i_order}});
}

QTabWidget* Tabs(ItemLogDialog& i_dialog)
{
    return i_dialog.findChild<QTabWidget*>("logTabWidget");
}

QStringList TabTexts(ItemLogDialog& i_dialog)
{
    QStringList l_texts;
    // tabText gives the raw label, in which a literal ampersand is doubled, so an area "R&D" reads
    // back as "R&&D".
    for (int l_tab = 0; l_tab < Tabs(i_dialog)->count(); ++l_tab)
        l_texts << Tabs(i_dialog)->tabText(l_tab);
    return l_texts;
}

QStringList Lines(ItemLogDialog& i_dialog, int i_tab)
{
    // An open dialog holds new lines back and adds them to its views later. Without this call a
    // test would read the views before entries it has just connected show up.
    i_dialog.ShowPendingLines();
    auto* lp_view = qobject_cast<QTextBrowser*>(Tabs(i_dialog)->widget(i_tab));
    // Splitting an empty text would give a list with one empty string, not an empty list. A tab
    // index that does not exist also ends here, since its widget is null, so check the tabs
    // separately when that matters.
    if (!lp_view || lp_view->document()->isEmpty())
        return {};
    return lp_view->toPlainText().split(QLatin1Char('\n'));
}
} // namespace

class ItemLogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        d.NewType("user", 0, false, true);
        d.NewType("room", 0, false, true);
        DeclareItemLogTypes();
    }

    // Runs before each test and each data row. It removes items but keeps the types, which
    // initTestCase declares once.
    void init() { d.RemoveAllItems(); }

    void noEntriesShowOnlyAll()
    {
        ItemLogDialog l_dialog(User("ann"));
        QCOMPARE(l_dialog.windowTitle(), QStringLiteral("Item Log"));
        // Because closing deletes the dialog, the tests that keep it on the stack must not close
        // it. The closing test allocates its dialog with new for that reason.
        QVERIFY(l_dialog.testAttribute(Qt::WA_DeleteOnClose));
        QCOMPARE(TabTexts(l_dialog), QStringList({"All"}));
        QVERIFY(Lines(l_dialog, 0).isEmpty());
    }

    void entriesByAreaInOrder()
    {
        ItemPtr l_ann = User("ann");
        // Written out of order; "10" sorts after "9" as a number.
        l_ann += Entry("net", "1", "third", "10");
        // As text "10" would come before "2" and "9"; the expected order 2, 9, 10 holds only for a
        // numeric comparison.
        l_ann += Entry("disk", "1", "second", "9");
        l_ann += Entry("net", "1", "first", "2");
        // An order that is no number is still listed, ahead of 2, as if it were 0.
        l_ann += Entry("net", "1", "zero", "not a number");
        User("bob") += Entry("net", "1", "someone else's", "1");

        ItemLogDialog l_dialog(l_ann);
        // Areas are not sorted by name, or "disk" would precede "net". "net" comes first both in
        // the order of writing and in the order of lines.
        QCOMPARE(TabTexts(l_dialog), QStringList({"All", "net", "disk"}));
        const QString l_time = QStringLiteral("[Sat Dec 12 10:00:00 2026] ");
        QCOMPARE(Lines(l_dialog, 0),
                 QStringList({l_time + "zero", l_time + "first", l_time + "second", l_time + "third"}));
        QCOMPARE(Lines(l_dialog, 1), QStringList({l_time + "zero", l_time + "first", l_time + "third"}));
        QCOMPARE(Lines(l_dialog, 2), QStringList({l_time + "second"}));
    }

    // The indent is three spaces for each level above 1, kept between 0 and 27. Level 3 gives (3 -
    // 1) * 3 = 6 and level 10 gives 27, which is also the limit for 1000. Zero, negative and
    // unreadable levels get no indent.
    void levelIndents_data()
    {
        QTest::addColumn<QString>("level");
        QTest::addColumn<int>("indent");
        QTest::newRow("1") << "1" << 0;
        QTest::newRow("2") << "2" << 3;
        QTest::newRow("3") << "3" << 6;
        QTest::newRow("10") << "10" << 27;
        QTest::newRow("1000") << "1000" << 27;
        QTest::newRow("0") << "0" << 0;
        QTest::newRow("negative") << "-4" << 0;
        QTest::newRow("not a number") << "deep" << 0;
    }

    void levelIndents()
    {
        QFETCH(QString, level);
        QFETCH(int, indent);
        const QString l_line = QStringLiteral("[Sat Dec 12 10:00:00 2026] ") + QString(indent, ' ') + "text";
        ItemPtr l_ann = User("ann");
        l_ann += Entry("net", level, "text", "1");
        // The first entry reaches the views through the constructor and the second through the
        // live path. Both must format the line alike, so the same line is expected twice.
        ItemLogDialog l_dialog(l_ann);
        // Connected while open too.
        l_ann += Entry("net", level, "text", "2");
        QCOMPARE(Lines(l_dialog, 0), QStringList({l_line, l_line}));
        QCOMPARE(Lines(l_dialog, 1), QStringList({l_line, l_line}));
    }

    void entryWithoutOrderOnlyWhenConnectedLater()
    {
        ItemPtr l_ann = User("ann");
        // Without log_order this entry is left out when the dialog opens, yet the same kind of
        // entry is shown when it is connected to an open dialog.
        l_ann += Entry({{"log_area", "net"}, {"log_text", "unordered before"}});
        l_ann += Entry("net", "1", "ordered", "1");
        ItemLogDialog l_dialog(l_ann);
        QCOMPARE(Lines(l_dialog, 0), QStringList({"[Sat Dec 12 10:00:00 2026] ordered"}));

        // No time, no level, no area: an empty stamp, no indent, the tab of the empty area.
        l_ann += Entry({{"log_text", "unordered after"}});
        QCOMPARE(Lines(l_dialog, 0),
                 QStringList({"[Sat Dec 12 10:00:00 2026] ordered", "[] unordered after"}));
        QCOMPARE(TabTexts(l_dialog), QStringList({"All", "net", ""}));
        QCOMPARE(Lines(l_dialog, 2), QStringList({"[] unordered after"}));
    }

    void textShowsLiterally()
    {
        ItemPtr l_ann = User("ann");
        // Holds both tags and an entity: if the view read it as HTML, the tags would vanish and
        // "&amp;" would shrink to "&".
        const QString l_text = QStringLiteral("<b>bold</b> &amp; <a href=\"http://x\">link</a>");
        l_ann += Entry(
            {{"log_area", "R&D"}, {"log_text", l_text}, {"log_time", "<i>now</i>"}, {"log_order", "1"}});
        ItemLogDialog l_dialog(l_ann);
        l_ann += Entry({{"log_area", "R&D"}, {"log_text", "again"}, {"log_time", "later"}});
        // The tab bar shows "R&D" ("&&" is its literal ampersand) and the second entry finds that tab.
        QCOMPARE(TabTexts(l_dialog), QStringList({"All", "R&&D"}));
        QCOMPARE(Lines(l_dialog, 1), QStringList({"[<i>now</i>] " + l_text, "[later] again"}));
        auto* lp_view = qobject_cast<QTextBrowser*>(Tabs(l_dialog)->widget(0));
        // A parsed link or bold run would come out in the exported HTML as a real anchor or a font
        // weight. Literal text comes out with its angle brackets escaped, so neither string is
        // found.
        QVERIFY(!lp_view->toHtml().contains("<a href"));
        QVERIFY(!lp_view->toHtml().contains("font-weight:700"));
    }

    void viewsAreBounded()
    {
        ItemPtr l_ann = User("ann");
        l_ann += Entry("net", "1", "x", "1");
        ItemLogDialog l_dialog(l_ann);
        // Covers the "All" view and the view made for an area, since each has its own document and
        // needs its own bound.
        for (int l_tab = 0; l_tab < Tabs(l_dialog)->count(); ++l_tab)
            QCOMPARE(
                qobject_cast<QTextBrowser*>(Tabs(l_dialog)->widget(l_tab))->document()->maximumBlockCount(),
                g_logViewLineBound);
    }

    void writerConnectsTheEntryLast()
    {
        ItemPtr l_ann = User("ann");
        ItemLogDialog l_dialog(l_ann);
        const QDateTime l_when(QDate(2026, 12, 12), QTime(9, 30, 5));
        ItemPtr l_first = AddItemLogEntry(l_ann, "net", 2, "connecting", l_when);
        ItemPtr l_second = AddItemLogEntry(l_ann, "net", 1, "connected", l_when.addSecs(1));
        // The open dialog saw each entry complete.
        const QString l_stamp = "[" + l_when.toString(Qt::TextDate) + "] ";
        const QString l_later = "[" + l_when.addSecs(1).toString(Qt::TextDate) + "] ";
        QCOMPARE(Lines(l_dialog, 1), QStringList({l_stamp + "   connecting", l_later + "connected"}));
        // Compared as numbers, because the order is what later sorts the entries. The comparison
        // function must agree with it in both directions.
        QVERIFY(l_first["log_order"].AsInt64() < l_second["log_order"].AsInt64());
        QVERIFY(ItemLogDialog::CompareLogItemDates(l_first, l_second));
        QVERIFY(!ItemLogDialog::CompareLogItemDates(l_second, l_first));

        // A dialog opened now lists them in the same order.
        ItemLogDialog l_later2(l_ann);
        QCOMPARE(Lines(l_later2, 0), Lines(l_dialog, 0));

        // Entries belong to their user: collected with it.
        l_ann.Remove();
        d.RemoveDisconnectedItems();
        QCOMPARE(d.GetType("item_log")->ItemCount(), size_t(0));
    }

    void liveBurstIsOneEditOfEachView()
    {
        // Entries that arrive by the thousand while the dialog is open reach each view in one edit of it,
        // and only those it keeps are built.
        ItemPtr l_ann = User("ann");
        ItemLogDialog l_dialog(l_ann);
        const QDateTime l_when(QDate(2026, 12, 12), QTime(9, 30, 5));
        AddItemLogEntry(l_ann, "net", 1, "entry 0", l_when);
        // The tab for "net" exists as soon as the entry is connected, without ShowPendingLines, so
        // both documents are there to be watched before the burst begins.
        QCOMPARE(Tabs(l_dialog)->count(), 2);
        QList<int> l_edits;
        for (int l_tab = 0; l_tab < 2; ++l_tab)
        {
            l_edits << 0;
            auto* lp_view = qobject_cast<QTextBrowser*>(Tabs(l_dialog)->widget(l_tab));
            connect(lp_view->document(), &QTextDocument::contentsChange, this,
                    [&l_edits, l_tab](int, int, int) { ++l_edits[l_tab]; });
        }
        // Counts "entry 0" too, so the numbers run from 0 to twice the bound. With a bound of 100
        // that is 201 entries, of which 101 to 200 remain.
        const int l_entries = 2 * g_logViewLineBound + 1;
        for (int l_entry = 1; l_entry < l_entries; ++l_entry)
            AddItemLogEntry(l_ann, "net", 1, QStringLiteral("entry %1").arg(l_entry), l_when);
        // The edits are counted before Lines() is called, because Lines() shows pending lines
        // itself and would hide a scheduled update that never ran.
        QVERIFY(TurnScheduler::Instance().RunUntilIdle(100));
        QCOMPARE(l_edits, (QList<int>{1, 1}));

        const QStringList l_lines = Lines(l_dialog, 1);
        QCOMPARE(l_lines.size(), g_logViewLineBound);
        const QString l_stamp = "[" + l_when.toString(Qt::TextDate) + "] ";
        QCOMPARE(l_lines.first(), l_stamp + QStringLiteral("entry %1").arg(l_entries - g_logViewLineBound));
        QCOMPARE(l_lines.last(), l_stamp + QStringLiteral("entry %1").arg(l_entries - 1));
        QCOMPARE(Lines(l_dialog, 0), l_lines);
    }

    void anItemThatKeepsNoLogShowsAnEmptyAll()
    {
        // initTestCase declares "room" without making it a holder of log entries, so the dialog
        // must also open on an item with no log connection.
        ItemLogDialog l_dialog(d.GetType("room")->GetItem(Value("lobby")));
        QCOMPARE(TabTexts(l_dialog), QStringList({"All"}));
    }

    void closingDeletesTheDialogAndItsWatch()
    {
        ItemPtr l_ann = User("ann");
        QPointer<ItemLogDialog> lp_dialog = new ItemLogDialog(l_ann);
        lp_dialog->show();
        lp_dialog->close();
        // Closing only posts the deletion, and no event loop is running here to carry it out, so
        // it is delivered by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(lp_dialog.isNull());
        // With the dialog gone, a watch left behind would call into a deleted object here. The
        // entry itself must still be stored.
        AddItemLogEntry(l_ann, "net", 1, "nobody listens");
        QCOMPARE(l_ann.GetItems("item_log").size(), size_t(1));
    }
};

QUORVANE_TEST_MAIN(ItemLogTest)
#include "tst_item_log.moc"
