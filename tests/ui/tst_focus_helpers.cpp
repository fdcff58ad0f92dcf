// Focus priorities within tab pages, bringing a widget to the front through nested tabs, finding a widget's
// tab, and the tree's key-press signal.
#include "TestMain.h"
#include "ui/TabWidget.h"
#include "ui/TreeWidget.h"
#include "ui/UIFunctions.h"

#include <QLineEdit>
#include <QTabBar>
#include <QVBoxLayout>

namespace
{
// The parent must already have a layout, as the edit is added through it. With priority 0 the
// get_focus property isn't set at all, which stands for a widget nobody marked.
QLineEdit* Edit(QWidget* ip_parent, const QString& i_name, int i_priority = 0)
{
    QLineEdit* lp_edit = new QLineEdit(ip_parent);
    lp_edit->setObjectName(i_name);
    ip_parent->layout()->addWidget(lp_edit);
    if (i_priority)
        lp_edit->setProperty("get_focus", i_priority);
    return lp_edit;
}

// The page starts without a parent; addTab() later hands it to the tab widget. The layout is
// installed by its constructor, ready for Edit().
QWidget* Page(const QString& i_name)
{
    QWidget* lp_page = new QWidget;
    lp_page->setObjectName(i_name);
    new QVBoxLayout(lp_page);
    return lp_page;
}
} // namespace

// The checks ask the window for focusWidget(), which names the child last given the focus within
// it. Unlike the application's focus widget, it doesn't depend on the window being active on the
// desktop.
class TestFocusHelpers : public QObject
{
    Q_OBJECT
private slots:
    // Each row lists the priorities of the edits in layout order. The highest positive one wins
    // and the earliest wins a tie: {0, 1, 1} gives index 1, {1, 1, 2} gives index 2.
    void priorities_data()
    {
        QTest::addColumn<QList<int>>("priorities");
        QTest::addColumn<int>("winner"); // index of the edit that ends with the focus, -1: none of them
        QTest::newRow("first of equals") << QList<int>{0, 1, 1} << 1;
        QTest::newRow("two beats one anywhere") << QList<int>{1, 1, 2} << 2;
        QTest::newRow("zero never wins") << QList<int>{0, 0, 0} << -1;
        QTest::newRow("negative never wins") << QList<int>{-3, 0, -1} << -1;
    }
    void priorities()
    {
        QFETCH(QList<int>, priorities);
        QFETCH(int, winner);
        QWidget l_window;
        new QVBoxLayout(&l_window);
        QList<QLineEdit*> l_edits;
        for (int l_index = 0; l_index < priorities.size(); ++l_index)
        {
            QLineEdit* lp_edit = Edit(&l_window, QString::number(l_index));
            // A zero leaves the property absent, while a negative number is really set, so the
            // rows cover both an unmarked widget and one with a useless priority.
            if (priorities[l_index])
                lp_edit->setProperty("get_focus", priorities[l_index]);
            l_edits << lp_edit;
        }
        l_window.show();
        // Starting from 0, the call returns the priority that won, or 0 if none is above it: {1,
        // 1, 2} returns 2 and {-3, 0, -1} returns 0.
        const int l_best = FindWidgetFocusProperty(&l_window, 0);
        QCOMPARE(l_window.focusWidget(), winner < 0 ? nullptr : l_edits[winner]);
        QCOMPARE(l_best, winner < 0 ? 0 : priorities[winner]);
    }

    void tabChangeFocusesPreferredWidgetOfVisiblePagesOnly()
    {
        QWidget l_window;
        new QVBoxLayout(&l_window);
        TabWidget* lp_tabs = new TabWidget(&l_window);
        l_window.layout()->addWidget(lp_tabs);

        QWidget* lp_plain = Page("plain");
        Edit(lp_plain, "unmarked");
        QWidget* lp_outer = Page("outer");
        QLineEdit* lp_outerEdit = Edit(lp_outer, "outerEdit", 1);
        // A priority 2 widget on the hidden page of an inner tab widget must lose to the visible 1.
        TabWidget* lp_inner = new TabWidget(lp_outer);
        lp_outer->layout()->addWidget(lp_inner);
        QWidget* lp_shown = Page("shown");
        QWidget* lp_hidden = Page("hidden");
        QLineEdit* lp_hiddenEdit = Edit(lp_hidden, "hiddenEdit", 2);
        lp_inner->addTab(lp_shown, "shown");
        lp_inner->addTab(lp_hidden, "hidden");
        lp_tabs->addTab(lp_plain, "plain");
        lp_tabs->addTab(lp_outer, "outer");
        // Child widgets count as visible only once their window is shown, so this has to come
        // before the tab changes below.
        l_window.show();

        // Red is set first so that the black found afterwards can only come from the tab change.
        lp_tabs->tabBar()->setTabTextColor(1, Qt::red);
        lp_tabs->setCurrentIndex(1);
        QCOMPARE(l_window.focusWidget(), lp_outerEdit);
        QCOMPARE(lp_tabs->tabBar()->tabTextColor(1), QColor(Qt::black));

        // Once the inner page is current, its 2 wins over the 1 beside it.
        lp_inner->setCurrentIndex(1);
        QCOMPARE(l_window.focusWidget(), lp_hiddenEdit);

        // A page with no preferred widget leaves the focus to the toolkit and still turns its tab text black.
        lp_tabs->tabBar()->setTabTextColor(0, Qt::red);
        lp_tabs->setCurrentIndex(0);
        QCOMPARE(lp_tabs->tabBar()->tabTextColor(0), QColor(Qt::black));

        // Removing the last tab reports -1, which must do nothing.
        lp_inner->clear();
        lp_inner->OnTabChanged(-1);
        QCOMPARE(lp_inner->count(), 0);
    }

    // Registering stores the priority in either case, but moves the focus at once only if the
    // widget can be seen.
    void registerFocusesOnlyVisibleWidgets()
    {
        QWidget l_window;
        new QVBoxLayout(&l_window);
        QLineEdit* lp_visible = Edit(&l_window, "visible");
        QLineEdit* lp_hidden = Edit(&l_window, "hidden");
        Edit(&l_window, "other");
        // A widget hidden explicitly stays hidden when its window is shown.
        lp_hidden->hide();
        l_window.show();

        RegisterWidgetForTabFocus(lp_hidden, 1);
        QCOMPARE(lp_hidden->property("get_focus").toInt(), 1);
        // The priority was stored just above, yet the focus must not have gone to a widget the
        // user can't see.
        QVERIFY(l_window.focusWidget() != lp_hidden);

        RegisterWidgetForTabFocus(lp_visible, 2);
        QCOMPARE(lp_visible->property("get_focus").toInt(), 2);
        QCOMPARE(l_window.focusWidget(), lp_visible);
    }

    // Two tab levels: the inner tab is selected first, then the outer one, whose change hands the focus
    // to the outer page's preferred widget.
    void focusWidgetAndParentsThroughTwoLevels()
    {
        QWidget l_window;
        new QVBoxLayout(&l_window);
        TabWidget* lp_outerTabs = new TabWidget(&l_window);
        l_window.layout()->addWidget(lp_outerTabs);
        QWidget* lp_first = Page("first");
        Edit(lp_first, "firstEdit", 1);
        QWidget* lp_second = Page("second");
        QLineEdit* lp_preferred = Edit(lp_second, "preferred", 1);
        // The inner level is a plain QTabWidget, so a page change there starts no search for a
        // preferred widget; only the outer TabWidget does that.
        QTabWidget* lp_innerTabs = new QTabWidget(lp_second);
        lp_second->layout()->addWidget(lp_innerTabs);
        QWidget* lp_innerA = Page("innerA");
        QWidget* lp_innerB = Page("innerB");
        QLineEdit* lp_target = Edit(lp_innerB, "target");
        lp_innerTabs->addTab(lp_innerA, "a");
        lp_innerTabs->addTab(lp_innerB, "b");
        lp_outerTabs->addTab(lp_first, "first");
        lp_outerTabs->addTab(lp_second, "second");
        l_window.show();
        QCOMPARE(lp_outerTabs->currentIndex(), 0);
        QCOMPARE(lp_innerTabs->currentIndex(), 0);

        // The target sits on page 1 of the inner tabs, which are on page 1 of the outer ones, so
        // both indexes go from 0 to 1. The target has no priority, so the outer change leaves the
        // focus on the edit with priority 1.
        FocusWidgetAndParents(lp_target);
        QCOMPARE(lp_innerTabs->currentIndex(), 1);
        QCOMPARE(lp_outerTabs->currentIndex(), 1);
        QCOMPARE(l_window.focusWidget(), lp_preferred);

        // Already in front: nothing switches, so the focus stays on the requested widget.
        FocusWidgetAndParents(lp_target);
        QCOMPARE(l_window.focusWidget(), lp_target);
    }

    // The function returns the closest tab widget around the given widget and writes the index of
    // the page that holds it to the second argument.
    void getWidgetTabWidget()
    {
        QWidget l_window;
        new QVBoxLayout(&l_window);
        QTabWidget* lp_outer = new QTabWidget(&l_window);
        QWidget* lp_page0 = Page("page0");
        QWidget* lp_page1 = Page("page1");
        QTabWidget* lp_inner = new QTabWidget(lp_page1);
        lp_page1->layout()->addWidget(lp_inner);
        QWidget* lp_innerPage = Page("innerPage");
        QLineEdit* lp_deep = Edit(lp_innerPage, "deep");
        // Takes index 0, so that the expected 1 for the page holding the deep edit differs from a
        // default of zero.
        lp_inner->addTab(Page("innerFirst"), "x");
        lp_inner->addTab(lp_innerPage, "y");
        lp_outer->addTab(lp_page0, "0");
        lp_outer->addTab(lp_page1, "1");
        QLineEdit* lp_outside = Edit(&l_window, "outside");

        // No lookup yields -7, neither as a tab index nor as the usual -1 for not found, so an
        // untouched argument can be recognised.
        int l_index = -7;
        QCOMPARE(GetWidgetTabWidget(lp_deep, l_index), lp_inner);
        QCOMPARE(l_index, 1);
        // Asked about a tab widget, the search starts above it and returns the outer one, not the
        // widget itself.
        QCOMPARE(GetWidgetTabWidget(lp_inner, l_index), lp_outer);
        QCOMPARE(l_index, 1);
        // A page counts as lying in its own tab.
        QCOMPARE(GetWidgetTabWidget(lp_page1, l_index), lp_outer);
        QCOMPARE(l_index, 1);

        l_index = -7;
        // With no tab widget above the given widget the result is null and the index keeps its old
        // value. The same holds for a top-level window.
        QCOMPARE(GetWidgetTabWidget(lp_outside, l_index), static_cast<QTabWidget*>(nullptr));
        QCOMPARE(l_index, -7);
        QCOMPARE(GetWidgetTabWidget(&l_window, l_index), static_cast<QTabWidget*>(nullptr));
        QCOMPARE(l_index, -7);
    }

    // Receivers see the key before the tree moves its current row.
    void keyPressedBeforeDefaultHandling()
    {
        TreeWidget l_tree;
        l_tree.setColumnCount(1);
        for (const char* l_text : {"a", "b", "c"})
            new QTreeWidgetItem(&l_tree, QStringList{QString::fromLatin1(l_text)});
        l_tree.setCurrentItem(l_tree.topLevelItem(0));
        l_tree.show();

        QStringList l_seen;
        // The slot runs inside the key event, as sender and receiver share a thread, so the
        // current item it reads is the one a receiver sees at that moment.
        connect(&l_tree, &TreeWidget::KeyPressed, this,
                [&](QKeyEvent* ip_event) {
                    l_seen << QStringLiteral("%1@%2").arg(ip_event->key()).arg(l_tree.currentItem()->text(0));
                });
        QTest::keyClick(&l_tree, Qt::Key_Down);
        QTest::keyClick(&l_tree, Qt::Key_Delete);
        // Down is reported while a is still current, then the tree moves to b, so Delete is
        // reported at b. Had the tree moved first, the first entry would name b.
        QCOMPARE(l_seen, (QStringList{QStringLiteral("%1@a").arg(Qt::Key_Down),
                                      QStringLiteral("%1@b").arg(Qt::Key_Delete)}));
        QCOMPARE(l_tree.currentItem()->text(0), QStringLiteral("b"));
    }
};

QUORVANE_TEST_MAIN(TestFocusHelpers)
#include "tst_focus_helpers.moc"
