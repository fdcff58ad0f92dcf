// The search page's toolbar actions, triggered as the toolbar broadcasts them: a tab's order and folding
// (only that tab changes), adding a tab's search to the wish list and removing it, and the wish-list tree's
// bulk actions.
#include "SearchFixture.h"
#include "TestMain.h"

#include <QCheckBox>
#include <QtTest>

namespace
{
// Emitting the signal here runs the directly connected receivers before Act returns, which is why
// the tests can compare rows straight afterwards. The widget passed decides what is acted on, not
// the one with the focus.
void Act(QWidget* ip_widget, const char* ip_action)
{
    emit actionBar->ActionTriggered(ip_widget, QString::fromLatin1(ip_action));
}

// The captions the toolbar shows while the widget has the focus.
QStringList Captions(QWidget* ip_widget)
{
    // The captions depend on the focused widget, so the focus moves first and pending events run
    // before the actions are read. The widget's tab should be the current one, since Qt gives no
    // focus to a widget on a hidden page.
    ip_widget->setFocus();
    QApplication::processEvents();
    QStringList l_captions;
    // Hidden actions and those without text, such as separators, are left out, so positions like
    // at(2) and last() count shown captions, not toolbar slots.
    for (QAction* lp_action : actionBar->actions())
        if (lp_action->isVisible() && !lp_action->text().isEmpty())
            l_captions << lp_action->text();
    return l_captions;
}

QStringList UserOrder(QTreeWidget* ip_tree)
{
    QStringList l_users;
    for (int l_index = 0; l_index < ip_tree->topLevelItemCount(); ++l_index)
        l_users << ip_tree->topLevelItem(l_index)->text(0);
    return l_users;
}

// Each row's expansion, depth-first: "user+" / "user-", folders indented by their folder text.
QStringList Expansion(QTreeWidget* ip_tree)
{
    // Users are named by column 0 and folders by column 3; the file rows below a folder are not
    // listed. A user "slow" whose folders A and B are folded gives "slow+", "  A-", "  B-".
    QStringList l_lines;
    for (int l_user = 0; l_user < ip_tree->topLevelItemCount(); ++l_user)
    {
        QTreeWidgetItem* lp_user = ip_tree->topLevelItem(l_user);
        l_lines << lp_user->text(0) + (lp_user->isExpanded() ? "+" : "-");
        for (int l_folder = 0; l_folder < lp_user->childCount(); ++l_folder)
            l_lines << "  " + lp_user->child(l_folder)->text(3) +
                           (lp_user->child(l_folder)->isExpanded() ? "+" : "-");
    }
    return l_lines;
}

// Reads the store rather than the tree, so a test can check an entry's state apart from what its
// row shows. Sorting makes the result independent of the order of adding.
QStringList Enabled()
{
    QStringList l_texts;
    for (const ItemPtr& l_entry : d.GetType("wish_list_item")->GetItems().SortAlphabetic(true))
        l_texts << l_entry.AsString() + (l_entry.IsConnected("wish_list_item_enabled") ? "+" : "-");
    return l_texts;
}
} // namespace

// The tests share the environment behind Env(). init() resets it before each test and brings the
// search page to the front, so captions and the current tab belong to that page.
class SearchToolbarTest : public QObject
{
    Q_OBJECT

    // A typed tab answered by a slow user with a free slot and a fast one without.
    SearchResultsForm* TabWithAnswers(const QString& i_text)
    {
        SearchEnvironment& l_env = Env();
        const uint l_token = l_env.Search(i_text);
        SearchResultsForm* lp_tab = l_env.Tab(l_env.page->Form()->searchTabControl->count() - 1);
        // The two answers pull in opposite directions: the free slot puts slow first by
        // availability, and 90000 against 1024 puts fast first by speed, so each order gives a
        // different list.
        AnnounceSearchAnswer(l_token, Answer("slow", {File("A\\" + i_text + " 1.mp3"), File("B\\x.mp3")},
                                             true, QStringLiteral("1024"), QStringLiteral("0")));
        AnnounceSearchAnswer(l_token, Answer("fast", {File("C\\" + i_text + " 2.mp3")}, false,
                                             QStringLiteral("90000"), QStringLiteral("4")));
        lp_tab->Sort();
        return lp_tab;
    }

private slots:
    void initTestCase() { Env(); }
    void init()
    {
        Env().Reset();
        Env().outer->setCurrentWidget(Env().page);
    }

    void orderByFastestChangesOnlyThatTab()
    {
        SearchResultsForm* lp_first = TabWithAnswers(QStringLiteral("one"));
        SearchResultsForm* lp_second = TabWithAnswers(QStringLiteral("two"));
        Env().page->Form()->searchTabControl->setCurrentWidget(lp_second);
        QCOMPARE(UserOrder(lp_second->searchResults()), (QStringList{"slow", "fast"}));

        Act(lp_second, "order_by_fastest");
        QCOMPARE(UserOrder(lp_second->searchResults()), (QStringList{"fast", "slow"}));
        QCOMPARE(Captions(lp_second->searchResults()).mid(0, 2),
                 (QStringList{"Order by Available", "Order by Fastest [on]"}));
        Env().page->Form()->searchTabControl->setCurrentWidget(lp_first);
        QCOMPARE(UserOrder(lp_first->searchResults()), (QStringList{"slow", "fast"}));
        QCOMPARE(Captions(lp_first->searchResults()).mid(0, 2),
                 (QStringList{"Order by Available [on]", "Order by Fastest"}));

        // The first tab is current here while the second is the target, which shows that the
        // action follows the widget it is given.
        Act(lp_second, "order_by_available");
        QCOMPARE(UserOrder(lp_second->searchResults()), (QStringList{"slow", "fast"}));
        Env().page->Form()->searchTabControl->setCurrentWidget(lp_second);
        QCOMPARE(Captions(lp_second->searchResults()).mid(0, 2),
                 (QStringList{"Order by Available [on]", "Order by Fastest"}));
    }

    void foldingFoldersAndUsers()
    {
        SearchResultsForm* lp_tab = TabWithAnswers(QStringLiteral("fold"));
        QTreeWidget* lp_tree = lp_tab->searchResults();
        Act(lp_tab, "expand_folders");
        QCOMPARE(Expansion(lp_tree), (QStringList{"slow+", "  A-", "  B-", "fast+", "  C-"}));
        QCOMPARE(Captions(lp_tree).at(2), QStringLiteral("Expand Folders [off]"));
        // A later answer arrives folded as well.
        const uint l_token = SearchEnvironment::LastToken();
        AnnounceSearchAnswer(l_token, Answer("late", {File("D\\fold 3.mp3")}));
        QVERIFY(Expansion(lp_tree).contains("  D-"));
        Act(lp_tab, "expand_folders");
        // filter("-") keeps the lines of folded rows, so an empty list means nothing is folded,
        // the late answer's folder included. This works because no user or folder name here
        // contains a hyphen.
        QCOMPARE(Expansion(lp_tree).filter("-"), QStringList());
        QCOMPARE(Captions(lp_tree).at(2), QStringLiteral("Expand Folders [on]"));

        Act(lp_tab, "expand_users");
        QCOMPARE(Captions(lp_tree).at(3), QStringLiteral("Expand Users [off]"));
        // itemBelow() steps through the rows on view and skips what lies under a folded user. The
        // folders are still expanded at this point, so three names and nothing else prove that the
        // users themselves are folded.
        QStringList l_visible;
        for (QTreeWidgetItem* lp_row = lp_tree->topLevelItem(0); lp_row; lp_row = lp_tree->itemBelow(lp_row))
            l_visible << lp_row->text(0);
        QCOMPARE(l_visible, (QStringList{"slow", "fast", "late"}));
    }

    void addingAndRemovingTheWishListEntry()
    {
        SearchResultsForm* lp_tab = TabWithAnswers(QStringLiteral("wanted"));
        Env().page->Form()->searchTabControl->setCurrentWidget(lp_tab);
        Act(lp_tab, "add_remove_wishlist");
        // From a typed search's tab the action adds but does not remove: the second call leaves
        // one enabled entry and one row.
        Act(lp_tab, "add_remove_wishlist");
        QCOMPARE(Enabled(), QStringList{"wanted+"});
        QTreeWidget* lp_list = Env().page->Form()->wishList;
        QCOMPARE(lp_list->topLevelItemCount(), 1);
        QCOMPARE(lp_list->topLevelItem(0)->text(0), QStringLiteral("Y"));
        QVERIFY(qobject_cast<QCheckBox*>(lp_list->itemWidget(lp_list->topLevelItem(0), 0))->isChecked());

        // The entry's own tab removes it, once; the tab stays open with its rows.
        const uint l_token = gp_server->FileSearch(QStringLiteral("wanted"), true);
        AnnounceSearchAnswer(l_token, Answer("bob", {File("w\\wanted.mp3")}));
        Env().page->Form()->tabWidget->setCurrentIndex(1);
        SearchResultsForm* lp_wishTab = Env().Tab(0, true);
        QVERIFY(lp_wishTab);
        QCOMPARE(Env().page->GetCurrentSearchResultsForm(), lp_wishTab);
        QCOMPARE(Captions(lp_wishTab->searchResults()).last(), QStringLiteral("Remove from Wish List"));
        Act(lp_wishTab, "add_remove_wishlist");
        QCOMPARE(Enabled(), QStringList());
        QCOMPARE(lp_list->topLevelItemCount(), 0);
        // With the entry gone the action does nothing: it neither adds the text back nor closes
        // the tab, and the caption stays as it was.
        Act(lp_wishTab, "add_remove_wishlist");
        QCOMPARE(Enabled(), QStringList());
        QCOMPARE(Env().Tab(0, true), lp_wishTab);
        QCOMPARE(lp_wishTab->searchResults()->topLevelItemCount(), 1);
        QCOMPARE(Captions(lp_wishTab->searchResults()).last(), QStringLiteral("Remove from Wish List"));
    }

    void wishListBulkActions()
    {
        QTreeWidget* lp_list = Env().page->Form()->wishList;
        for (const char* lp_text : {"a", "b", "c", "d"})
        {
            const ItemPtr l_entry = d.GetType("wish_list_item")->GetItem(Value(lp_text));
            if (qstrcmp(lp_text, "b") != 0)
                l_entry += d.GetType("wish_list_item_enabled")->GetGlobalNullItem();
            Env().page->OnWishListItemAdded(l_entry);
        }
        // An entry without a row is passed over.
        d.GetType("wish_list_item")->GetItem(Value("rowless"));

        Act(lp_list, "enable_all_wish_list_items");
        // "rowless-" shows that the action goes through the tree's rows rather than the stored
        // entries.
        QCOMPARE(Enabled(), (QStringList{"a+", "b+", "c+", "d+", "rowless-"}));
        Act(lp_list, "disable_all_wish_list_items");
        QCOMPARE(Enabled(), (QStringList{"a-", "b-", "c-", "d-", "rowless-"}));
        for (int l_index = 0; l_index < lp_list->topLevelItemCount(); ++l_index)
            QCOMPARE(lp_list->topLevelItem(l_index)->text(0), QString());

        lp_list->clearSelection();
        Act(lp_list, "remove_wish_list_item");
        QCOMPARE(lp_list->topLevelItemCount(), 4);
        // Rows a, c and d are selected with b between them. Row numbers shift as rows go: once a
        // is removed, c moves from 2 to 1, so removal by the old numbers would hit the wrong
        // entry.
        for (int l_index : {0, 2, 3})
            lp_list->topLevelItem(l_index)->setSelected(true);
        Act(lp_list, "remove_wish_list_item");
        QCOMPARE(Enabled(), (QStringList{"b-", "rowless-"}));
        QCOMPARE(lp_list->topLevelItemCount(), 1);
        QCOMPARE(lp_list->topLevelItem(0)->text(1), QStringLiteral("b"));
    }
};

QUORVANE_TEST_MAIN(SearchToolbarTest)
#include "tst_search_toolbar.moc"
