// The context-sensitive toolbar: which set it shows for the focus, when it rebuilds, clicks and their keys,
// per-widget captions and hidden marks, and registrations that die with their widgets.
#include "TestMain.h"
#include "ui/ActionSetToolBar.h"
#include "ui/ShowIsOver.h"

#include <QLineEdit>
#include <QMainWindow>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace
{
// The set's buttons on display as "caption" or "(caption)" when hidden, in bar order.
QStringList Shown()
{
    // Only the set's own buttons are gathered. The frame groups are QWidgetActions, and entries
    // without text carry no caption to compare, so both are skipped.
    QStringList l_shown;
    for (QAction* lp_action : actionBar->actions())
    {
        if (qobject_cast<QWidgetAction*>(lp_action) || lp_action->text().isEmpty())
            continue;
        // isVisible() on an action reports the action's own flag, not whether it is painted, so
        // this works although the main window is never shown.
        l_shown << (lp_action->isVisible() ? lp_action->text()
                                           : QStringLiteral("(%1)").arg(lp_action->text()));
    }
    return l_shown;
}

// Returns the first match in bar order, hidden buttons included, or nullptr when there is none.
// Many callers dereference the result at once, so the caption must be the one in force, including
// any text set through SetWidgetActionText.
QAction* Button(const QString& i_caption)
{
    for (QAction* lp_action : actionBar->actions())
        if (lp_action->text() == i_caption && !qobject_cast<QWidgetAction*>(lp_action))
            return lp_action;
    return nullptr;
}

// Calls the focus slot directly, with no previous widget, so tests need neither a visible window
// nor an active one. realFocusChanges is the test that goes through the application's real signal.
void Focus(QWidget* ip_widget)
{
    actionBar->OnApplicationFocusChanged(nullptr, ip_widget);
}

// Makes a plain widget with a layout of its own, which Child() needs. With a parent that has a
// layout it is placed there; with nullptr it belongs to nobody until the caller hands it on, for
// instance to addTab().
QWidget* Form(QWidget* ip_parent, const QString& i_name)
{
    QWidget* lp_form = new QWidget(ip_parent);
    lp_form->setObjectName(i_name);
    new QVBoxLayout(lp_form);
    if (ip_parent && ip_parent->layout())
        ip_parent->layout()->addWidget(lp_form);
    return lp_form;
}

// The parent must already have a layout, since it is used unchecked. The new child is owned by its
// Qt parent and dies with it unless a test deletes it earlier.
template <class T> T* Child(QWidget* ip_parent)
{
    T* lp_child = new T(ip_parent);
    ip_parent->layout()->addWidget(lp_child);
    return lp_child;
}

// Counts the items of one type in the whole store, not per widget, so expected totals hold only
// because init() empties the store before every test. The type must exist, as the result of
// GetType() is used unchecked.
size_t Count(const char* i_type)
{
    return d.GetType(i_type)->ItemCount();
}
} // namespace

// All tests share one toolbar, reached through the global actionBar, and the global store d. Each
// test declares its sets, registers local widgets, moves the focus with Focus() and reads the bar
// back through Shown(), Button() and GetKey(). Widgets live on the test's stack or under a local
// window, so they are gone before init() resets the bar for the next test.
class TestActionToolBar : public QObject
{
    Q_OBJECT
private slots:
    // Constructing the toolbar is what makes actionBar point at it, so this has to come before any
    // helper is used. The checks here cover the bar before Init() and so can run only once.
    void initTestCase()
    {
        mp_window = new QMainWindow;
        ActionSetToolBar* lp_bar = new ActionSetToolBar(mp_window);
        QCOMPARE(actionBar, lp_bar);
        mp_window->addToolBar(lp_bar);
        // Before Init the focus is not followed.
        QWidget l_form;
        lp_bar->RegisterWidget(&l_form, "early");
        lp_bar->AddSetAction("early", "e", "Early", "");
        Focus(&l_form);
        QVERIFY(Shown().isEmpty());
        // Before Init() there is no status button yet, while the privileges button already exists
        // with its default caption.
        QVERIFY(!lp_bar->StatusButton());
        QCOMPARE(lp_bar->PrivilegesButton()->text(), QStringLiteral("Support Quorvane!"));
        // Comes last because the checks above need a bar that does not follow the focus, and every
        // later test needs one that does.
        lp_bar->Init();
    }
    // The toolbar is a child of the window and is destroyed with it, so actionBar must not be used
    // after this.
    void cleanupTestCase() { delete mp_window; }
    // Runs before each test function and before each data row. It empties the bar, puts the
    // support button back and drops all stored items, including the "early" set declared in
    // initTestCase.
    void init()
    {
        actionBar->Clear();
        actionBar->AddSupportQuorvaneButton();
        d.RemoveAllItems();
    }

    // Builds an outer tab page holding inner tabs with one registered and one plain page, then
    // focuses different levels to see which registered widget is taken as the owner.
    void followsFocusThroughNestedTabs()
    {
        actionBar->AddSetAction("outer_set", "o1", "Outer", ":/icons/outer");
        actionBar->AddSetAction("inner_set", "i1", "Inner One", "");
        actionBar->AddSetAction("inner_set", "i2", "Inner Two", "");
        QWidget l_window;
        new QVBoxLayout(&l_window);
        QTabWidget* lp_outerTabs = Child<QTabWidget>(&l_window);
        // Pages are made without a parent because addTab() below reparents them, and the tab
        // widget then owns them.
        QWidget* lp_outerPage = Form(nullptr, "outerPage");
        QTabWidget* lp_innerTabs = Child<QTabWidget>(lp_outerPage);
        QWidget* lp_registeredInner = Form(nullptr, "registeredInner");
        QLineEdit* lp_innerEdit = Child<QLineEdit>(lp_registeredInner);
        QWidget* lp_plainInner = Form(nullptr, "plainInner");
        lp_innerTabs->addTab(lp_registeredInner, "r");
        lp_innerTabs->addTab(lp_plainInner, "p");
        lp_outerTabs->addTab(lp_outerPage, "outer");
        actionBar->RegisterWidget(lp_outerPage, "outer_set");
        actionBar->RegisterWidget(lp_registeredInner, "inner_set");

        // Focus on the outer tab bar stands for its current page, and that for the inner one's.
        Focus(lp_outerTabs->findChild<QTabBar*>());
        // findChild() prefers the most direct child, so this was the outer tab bar although the
        // inner tabs have one too. The answer is the outer page itself: the search does not
        // descend into the inner tabs, even though their current page is registered as well.
        QCOMPARE(Shown(), QStringList{"Outer"});
        QCOMPARE(actionBar->OwnerWidget(), lp_outerPage);
        // Focus on the tab widget itself, rather than on its tab bar, also leads to its current
        // page.
        Focus(lp_innerTabs);
        QCOMPARE(Shown(), (QStringList{"Inner One", "Inner Two"}));
        QCOMPARE(actionBar->CurrentSet(), QStringLiteral("inner_set"));
        Focus(lp_innerEdit);
        QCOMPARE(actionBar->OwnerWidget(), lp_registeredInner);

        // The inner page now in front is not registered, so the search climbs from it through the
        // inner tabs to the outer page and its set.
        lp_innerTabs->setCurrentIndex(1);
        Focus(lp_innerTabs->findChild<QTabBar*>());
        QCOMPARE(Shown(), QStringList{"Outer"});

        // The status and privileges groups frame every set.
        const QList<QAction*> l_actions = actionBar->actions();
        QVERIFY(actionBar->StatusButton());
        QCOMPARE(actionBar->widgetForAction(l_actions.first()), actionBar->StatusButton());
        QCOMPARE(actionBar->widgetForAction(l_actions.last()), actionBar->PrivilegesButton());

        // A focus that reaches no registered widget clears the bar to those two groups.
        QWidget l_dialog;
        new QVBoxLayout(&l_dialog);
        Focus(Child<QLineEdit>(&l_dialog));
        QVERIFY(Shown().isEmpty());
        QVERIFY(actionBar->CurrentSet().isEmpty());
        QVERIFY(actionBar->StatusButton());
        QVERIFY(actionBar->PrivilegesButton());
    }

    // Both rooms use the same set, so a change of buttons between them can only come from the
    // change of owner.
    void rebuiltOnlyWhenOwnerOrSetChanges()
    {
        actionBar->AddSetAction("room", "leave", "Leave", "");
        QWidget l_window;
        new QVBoxLayout(&l_window);
        QWidget* lp_roomA = Form(&l_window, "roomA");
        QLineEdit* lp_editA1 = Child<QLineEdit>(lp_roomA);
        QLineEdit* lp_editA2 = Child<QLineEdit>(lp_roomA);
        QWidget* lp_roomB = Form(&l_window, "roomB");
        actionBar->RegisterWidget(lp_roomA, "room");
        actionBar->RegisterWidget(lp_roomB, "room");
        actionBar->AddWidgetKey(lp_roomA, "room", "alpha");
        actionBar->AddWidgetKey(lp_roomB, "room", "beta");

        Focus(lp_editA1);
        // A QPointer turns null when its action is destroyed, which lets the end of the test tell
        // a replaced button from a deleted one.
        QPointer<QAction> lp_first = Button("Leave");
        QVERIFY(lp_first);
        QCOMPARE(actionBar->GetKey("room"), QStringLiteral("alpha"));
        Focus(lp_roomB);
        QCOMPARE(actionBar->GetKey("room"), QStringLiteral("beta"));
        // The first button is still alive here, as its deletion is deferred, so the new one cannot
        // share its address and the comparison is meaningful.
        QVERIFY(Button("Leave") != lp_first);

        // Inside one registered form: no rebuild, yet its fixed keys are resolved again.
        Focus(lp_editA1);
        QPointer<QAction> lp_second = Button("Leave");
        QCOMPARE(actionBar->GetKey("room"), QStringLiteral("alpha"));
        // Adding a key to the current owner only stores it. GetKey() keeps answering with an empty
        // string until the next focus change resolves the keys.
        actionBar->AddWidgetKey(lp_roomA, "topic", "jazz");
        QCOMPARE(actionBar->GetKey("topic"), QString());
        Focus(lp_editA2);
        QCOMPARE(Button("Leave"), lp_second.data());
        QCOMPARE(actionBar->GetKey("topic"), QStringLiteral("jazz"));

        // Old buttons go only once the event loop runs.
        QVERIFY(lp_first);
        // The test never returns to the event loop, so deferred deletions have to be delivered by
        // hand. Only the replaced button may go; the one on display must survive.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!lp_first);
        QVERIFY(lp_second);
        QCOMPARE(actionBar->GetKey("never"), QString());
    }

    // The flag selects both the call used to set the key and the store type whose items are
    // counted.
    void latestKeyOfAWidgetWins_data()
    {
        QTest::addColumn<bool>("column");
        QTest::newRow("fixed value") << false;
        QTest::newRow("selection column") << true;
    }

    // A widget re-keyed many times keeps one pair per key, so the latest call wins whatever addresses the
    // allocator hands out (the store orders a widget's pairs by address).
    void latestKeyOfAWidgetWins()
    {
        QFETCH(bool, column);
        // The last argument makes the action depend on a selected row, which is why the row is
        // selected before the click below, in the fixed-value case too.
        actionBar->AddSetAction("rooms", "join", "Join", "", true);
        QWidget l_window;
        new QVBoxLayout(&l_window);
        QWidget* lp_form = Form(&l_window, "roomList");
        QTreeWidget* lp_tree = Child<QTreeWidget>(lp_form);
        lp_tree->setColumnCount(3);
        QTreeWidgetItem* lp_row = new QTreeWidgetItem(lp_tree, QStringList{"Lobby", "12", "jazz"});
        actionBar->RegisterWidget(lp_form, "rooms");
        const char* const l_pairType = column ? "action_key_column_pair" : "action_key_value_pair";
        for (int l_round = 0; l_round < 40; ++l_round)
        {
            if (column)
                actionBar->AddWidgetColumnKey(lp_form, "room", l_round % 3);
            else
                actionBar->AddWidgetKey(lp_form, "room", QString::number(l_round));
            // Another key of the same widget is kept beside it.
            if (l_round == 0)
                column ? actionBar->AddWidgetColumnKey(lp_form, "users", 1)
                       : actionBar->AddWidgetKey(lp_form, "users", "many");
        }
        // One pair for "room" and one for "users". If each call added a pair, there would be 41.
        QCOMPARE(Count(l_pairType), size_t(2));

        Focus(lp_tree);
        lp_row->setSelected(true);
        // Column keys are read from the selected row at the click, so GetKey() is checked only
        // after triggering.
        Button("Join")->trigger();
        // The last round (39) named column 0 ("Lobby") or the value "39".
        QCOMPARE(actionBar->GetKey("room"), column ? QStringLiteral("Lobby") : QStringLiteral("39"));
        QCOMPARE(actionBar->GetKey("users"), column ? QStringLiteral("12") : QStringLiteral("many"));
    }

    // Registering a widget again replaces its set rather than adding to it. The owner stays the
    // same, so the rebuild at the next focus comes from the changed set alone.
    void laterRegistrationReplacesSet()
    {
        actionBar->AddSetAction("first", "a", "A", "");
        actionBar->AddSetAction("other", "x", "X", "");
        actionBar->AddSetAction("first", "b", "B", "");
        actionBar->AddSetAction("second", "c", "C", "");
        QWidget l_form;
        actionBar->RegisterWidget(&l_form, "first");
        Focus(&l_form);
        // Order of declaration, whatever other sets were declared in between.
        QCOMPARE(Shown(), (QStringList{"A", "B"}));
        actionBar->RegisterWidget(&l_form, "second");
        Focus(&l_form);
        QCOMPARE(Shown(), QStringList{"C"});
        // A set without actions is valid and hides the enclosing widget's set.
        QWidget* lp_empty = new QWidget(&l_form);
        actionBar->RegisterWidget(lp_empty, "no_actions");
        Focus(lp_empty);
        QVERIFY(Shown().isEmpty());
        QCOMPARE(actionBar->CurrentSet(), QStringLiteral("no_actions"));
    }

    // The spy's count runs through the whole test: 0 after the refused Join, 1 after Refresh, 2
    // after Join with a row, 3 with the focus in the line edit and 4 after the tree is gone.
    void clicksAndSelection()
    {
        actionBar->AddSetAction("rooms", "join", "Join", "", true);
        actionBar->AddSetAction("rooms", "refresh", "Refresh", "");
        QWidget l_window;
        new QVBoxLayout(&l_window);
        QWidget* lp_form = Form(&l_window, "roomList");
        QTreeWidget* lp_tree = Child<QTreeWidget>(lp_form);
        QLineEdit* lp_edit = Child<QLineEdit>(lp_form);
        lp_tree->setColumnCount(2);
        QTreeWidgetItem* lp_row = new QTreeWidgetItem(lp_tree, QStringList{"Lobby", "12"});
        new QTreeWidgetItem(lp_tree, QStringList{"Jazz", "3"});
        actionBar->RegisterWidget(lp_form, "rooms");
        actionBar->AddWidgetColumnKey(lp_form, "room", 0);
        actionBar->AddWidgetColumnKey(lp_form, "users", 1);
        // The tree has only columns 0 and 1, so this key must come out empty instead of failing.
        actionBar->AddWidgetColumnKey(lp_form, "missing", 5);
        QSignalSpy l_spy(actionBar, &ActionSetToolBar::ActionTriggered);

        Focus(lp_tree);
        // Join needs a selected row and none is selected, so no signal is emitted.
        Button("Join")->trigger();
        QCOMPARE(l_spy.count(), 0);
        // Refresh was declared without the selection flag and goes through regardless. The signal
        // carries the registered form, not the tree that has the focus.
        Button("Refresh")->trigger();
        QCOMPARE(l_spy.count(), 1);
        QCOMPARE(l_spy.at(0).at(0).value<QWidget*>(), lp_form);
        QCOMPARE(l_spy.at(0).at(1).toString(), QStringLiteral("refresh"));
        QCOMPARE(actionBar->GetKey("room"), QString());

        lp_row->setSelected(true);
        QStringList l_seen;
        // The keys are read inside the handler, which shows they are already filled from the
        // selected row when the signal arrives. "missing" adds nothing after the last slash.
        auto l_connection = connect(actionBar, &ActionSetToolBar::ActionTriggered, this,
                                    [&](QWidget*, QString i_action)
                                    {
                                        l_seen << i_action + QLatin1Char(':') + actionBar->GetKey("room") +
                                                      QLatin1Char('/') + actionBar->GetKey("users") +
                                                      QLatin1Char('/') + actionBar->GetKey("missing");
                                    });
        Button("Join")->trigger();
        QCOMPARE(l_seen, QStringList{"join:Lobby/12/"});
        // The handler captures l_seen by reference, but its context object outlives this function,
        // so the connection must not remain.
        disconnect(l_connection);

        // Without a tree between the focus and the form, the selection is not consulted and column keys
        // keep what they last held.
        lp_row->setSelected(false);
        Focus(lp_edit);
        Button("Join")->trigger();
        QCOMPARE(l_spy.count(), 3);
        QCOMPARE(actionBar->GetKey("room"), QStringLiteral("Lobby"));

        // A tree that dies while its form keeps the bar is never touched again.
        Focus(lp_tree);
        // Deletes the rows too. The form is still the owner, so the bar keeps its buttons, and
        // Join no longer has a selection to depend on.
        delete lp_tree;
        Button("Join")->trigger();
        QCOMPARE(l_spy.count(), 4);
    }

    void captionsAndHiddenMarks()
    {
        actionBar->AddSetAction("results", "download", "Download", "");
        actionBar->AddSetAction("results", "browse", "Browse", "");
        QWidget l_window;
        new QVBoxLayout(&l_window);
        QWidget* lp_tabA = Form(&l_window, "tabA");
        QWidget* lp_tabB = Form(&l_window, "tabB");
        actionBar->RegisterWidget(lp_tabA, "results");
        actionBar->RegisterWidget(lp_tabB, "results");

        Focus(lp_tabA);
        // The focused tab owns the bar, so its caption changes at once. The text set for tab B
        // below is only stored and appears when B takes the focus.
        actionBar->SetWidgetActionText(lp_tabA, "download", "Get");
        QCOMPARE(Shown(), (QStringList{"Get", "Browse"}));
        actionBar->SetWidgetActionText(lp_tabB, "browse", "Look");
        QCOMPARE(Shown(), (QStringList{"Get", "Browse"}));
        Focus(lp_tabB);
        QCOMPARE(Shown(), (QStringList{"Download", "Look"}));

        actionBar->SetWidgetActionHidden(lp_tabB, "download", true);
        QCOMPARE(Shown(), (QStringList{"(Download)", "Look"}));
        // Marking the same button twice must leave a single mark, or one call to unhide it would
        // not be enough.
        actionBar->SetWidgetActionHidden(lp_tabB, "download", true);
        QCOMPARE(Count("widget_action_hidden"), size_t(1));
        // Unhiding removes the stored mark but does not touch the button on display. It returns
        // only with a rebuild, hence the trip to tab A and back.
        actionBar->SetWidgetActionHidden(lp_tabB, "download", false);
        QCOMPARE(Shown(), (QStringList{"(Download)", "Look"}));
        Focus(lp_tabA);
        QCOMPARE(Shown(), (QStringList{"Get", "Browse"}));
        Focus(lp_tabB);
        QCOMPARE(Shown(), (QStringList{"Download", "Look"}));

        // Unregistered widgets and undeclared ids are ignored.
        QWidget l_stranger;
        actionBar->SetWidgetActionText(&l_stranger, "download", "X");
        actionBar->SetWidgetActionHidden(&l_stranger, "download", true);
        actionBar->SetWidgetActionText(lp_tabB, "no_such_id", "X");
        actionBar->AddWidgetKey(&l_stranger, "k", "v");
        actionBar->AddWidgetColumnKey(&l_stranger, "k", 1);
        // The two texts are "Get" and "Look" from above. The three attempts to set "X" must not
        // leave a text behind.
        QCOMPARE(Count("widget_action_text"), size_t(2));
        QCOMPARE(Count("action_key_value_pair"), size_t(0));
        QCOMPARE(Count("action_key_column_pair"), size_t(0));
    }

    // One caption text shared by several (widget, id) pairs must stay with each pair.
    void sharedCaptionTextStaysWithItsPair()
    {
        actionBar->AddSetAction("room", "leave", "Leave Room", "");
        actionBar->AddSetAction("room", "giveup", "Give Up Room", "");
        QWidget l_window;
        new QVBoxLayout(&l_window);
        QWidget* lp_roomA = Form(&l_window, "roomA");
        QWidget* lp_roomB = Form(&l_window, "roomB");
        actionBar->RegisterWidget(lp_roomA, "room");
        actionBar->RegisterWidget(lp_roomB, "room");

        actionBar->SetWidgetActionText(lp_roomA, "leave", "Go");
        actionBar->SetWidgetActionText(lp_roomB, "giveup", "Go");
        Focus(lp_roomA);
        QCOMPARE(Shown(), (QStringList{"Go", "Give Up Room"}));
        Focus(lp_roomB);
        QCOMPARE(Shown(), (QStringList{"Leave Room", "Go"}));

        // "Go" now serves three pairs: leave and giveup of room A, and giveup of room B. Changing
        // A's leave to "Stop" must take it from that pair alone.
        actionBar->SetWidgetActionText(lp_roomA, "giveup", "Go");
        actionBar->SetWidgetActionText(lp_roomA, "leave", "Stop");
        Focus(lp_roomA);
        QCOMPARE(Shown(), (QStringList{"Stop", "Go"}));
        Focus(lp_roomB);
        QCOMPARE(Shown(), (QStringList{"Leave Room", "Go"}));
    }

    // Gives the owner a key of each kind, a caption and a hidden mark, so that every type counted
    // at the end had something to lose.
    void destroyedWidgets()
    {
        actionBar->AddSetAction("chat", "close", "Close", "");
        QWidget l_window;
        new QVBoxLayout(&l_window);
        QWidget* lp_owner = Form(&l_window, "owner");
        QWidget* lp_other = Form(&l_window, "other");
        actionBar->RegisterWidget(lp_owner, "chat");
        actionBar->RegisterWidget(lp_other, "chat");
        actionBar->AddWidgetKey(lp_owner, "user", "ann");
        actionBar->AddWidgetColumnKey(lp_owner, "row", 0);
        actionBar->SetWidgetActionText(lp_owner, "close", "Close Ann");
        actionBar->SetWidgetActionHidden(lp_owner, "close", true);
        actionBar->SetWidgetActionText(lp_other, "close", "Close Bob");

        Focus(lp_owner);
        QCOMPARE(Shown(), QStringList{"(Close Ann)"});
        // The death of a registered widget that does not own the bar must leave the display and
        // the owner alone.
        delete lp_other;
        QCOMPARE(Shown(), QStringList{"(Close Ann)"});
        QCOMPARE(actionBar->OwnerWidget(), lp_owner);

        // The store knows a widget by its address written as a decimal number, so the text is
        // taken while the widget still exists.
        const QString l_ownerAddress = QString::number(reinterpret_cast<quintptr>(lp_owner));
        delete lp_owner;
        // No focus change is simulated here: the destruction of the owner alone has to clear the
        // bar.
        QVERIFY(Shown().isEmpty());
        QVERIFY(actionBar->CurrentSet().isEmpty());
        QVERIFY(!actionBar->OwnerWidget());
        // Nothing of either registration is left for a widget that happens to be born at its address.
        QVERIFY(d.GetType("toolbar_action_widget")->HasItem(Value(l_ownerAddress)).IsNull());
        QCOMPARE(Count("toolbar_action_widget"), size_t(0));
        QCOMPARE(Count("action_key_value_pair"), size_t(0));
        QCOMPARE(Count("action_key_column_pair"), size_t(0));
        QCOMPARE(Count("widget_action_caption"), size_t(0));
        QCOMPARE(Count("widget_action_hidden"), size_t(0));
    }

    // A widget born at a dead widget's address (as the allocator may hand out) starts with nothing: no keys,
    // captions or marks of the dead one, so its buttons can never act on the dead one's room.
    void newWidgetAtDeadAddressInheritsNothing()
    {
        actionBar->AddSetAction("room", "giveup", "Give Up Room", "");
        actionBar->AddSetAction("room", "leave", "Leave Room", "");
        QWidget l_window;
        new QVBoxLayout(&l_window);
        QWidget* lp_lobby = Form(&l_window, "lobby");
        actionBar->RegisterWidget(lp_lobby, "room");
        actionBar->AddWidgetKey(lp_lobby, "room", "lobby");

        // Placement new into fixed storage makes the address reuse certain instead of leaving it
        // to the allocator. The buffer has to be aligned for a QWidget.
        alignas(QWidget) static unsigned char s_storage[sizeof(QWidget)];
        QWidget* lp_dead = new (s_storage) QWidget(&l_window);
        actionBar->RegisterWidget(lp_dead, "room");
        actionBar->AddWidgetKey(lp_dead, "room", "private room");
        actionBar->SetWidgetActionText(lp_dead, "giveup", "Give Up private room");
        actionBar->SetWidgetActionHidden(lp_dead, "leave", true);
        Focus(lp_dead);
        QCOMPARE(Shown(), (QStringList{"Give Up private room", "(Leave Room)"}));
        // The storage is not from the heap, so the destructor is called directly instead of
        // delete. It also detaches the widget from l_window, which would otherwise delete it as a
        // child.
        lp_dead->~QWidget();
        QVERIFY(Shown().isEmpty());

        // Sets "room" to "lobby" and gives the bar another owner before the new widget appears, so
        // an inherited "private room" would show up below.
        Focus(lp_lobby);
        QWidget* lp_born = new (s_storage) QWidget(&l_window);
        QCOMPARE(static_cast<void*>(lp_born), static_cast<void*>(s_storage));
        actionBar->RegisterWidget(lp_born, "room");
        Focus(lp_born);
        QCOMPARE(Shown(), (QStringList{"Give Up Room", "Leave Room"}));
        // The new widget has no key of its own, so the value resolved for the lobby stays.
        QCOMPARE(actionBar->GetKey("room"), QStringLiteral("lobby"));
        QCOMPARE(actionBar->OwnerWidget(), lp_born);
        // Must happen before l_window goes out of scope, for the same reason as with the first
        // widget.
        lp_born->~QWidget();
        QVERIFY(Shown().isEmpty());
    }

    // While g_showIsOver is set, the bar must react neither to a new focus nor to the death of its
    // owner, so "Late" stays on display throughout.
    void endingProgramIgnoresFocusAndDestruction()
    {
        actionBar->AddSetAction("late", "x", "Late", "");
        QWidget l_window;
        new QVBoxLayout(&l_window);
        QWidget* lp_form = Form(&l_window, "form");
        QWidget* lp_next = Form(&l_window, "next");
        actionBar->RegisterWidget(lp_form, "late");
        Focus(lp_form);
        g_showIsOver = true;
        Focus(lp_next);
        QCOMPARE(actionBar->OwnerWidget(), lp_form);
        delete lp_form;
        QCOMPARE(Shown(), QStringList{"Late"});
        // The flag is global and would make the bar ignore the focus in later tests. As the
        // owner's destruction was ignored, the bar still shows its set and is cleared by hand.
        g_showIsOver = false;
        actionBar->Clear();
    }

    // Any positive time is rounded to the nearest day of 86400 seconds: 43199 is just under half
    // and gives 0, 43200 gives 1, 129600 is 1.5 days and gives 2. Zero and negative times give the
    // support caption. The largest int is about 24855.1 days; adding half a day to it as an int
    // would overflow.
    void privilegesCaption_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("caption");
        QTest::newRow("none") << 0 << "Support Quorvane!";
        QTest::newRow("negative") << -5 << "Support Quorvane!";
        QTest::newRow("under half a day") << 43199 << "0 Days Left";
        QTest::newRow("half a day") << 43200 << "1 Days Left";
        QTest::newRow("day and a half") << 129600 << "2 Days Left";
        QTest::newRow("largest") << std::numeric_limits<int>::max() << "24855 Days Left";
    }
    void privilegesCaption()
    {
        QFETCH(int, seconds);
        actionBar->OnReceivedOwnPrivilegesStatus(seconds);
        QTEST(actionBar->PrivilegesButton()->text(), "caption");
    }

    // Many short-lived registered widgets: nothing may be left pointing at any of them.
    void manyWidgetsComeAndGo()
    {
        actionBar->AddSetAction("tab", "close", "Close", "", true);
        QWidget l_window;
        new QVBoxLayout(&l_window);
        QSignalSpy l_spy(actionBar, &ActionSetToolBar::ActionTriggered);
        // The remainders mix the cases: captions repeat every 7 rounds, every third round hides
        // the button, and odd rounds delete the tree before its form.
        for (int l_round = 0; l_round < 300; ++l_round)
        {
            QWidget* lp_form = Form(&l_window, QString::number(l_round));
            QTreeWidget* lp_tree = Child<QTreeWidget>(lp_form);
            new QTreeWidgetItem(lp_tree, QStringList{QString::number(l_round)});
            // Close depends on a selection, and the "row" key reads column 0 of this row, so the
            // click works only through the tree of the current round.
            lp_tree->topLevelItem(0)->setSelected(true);
            actionBar->RegisterWidget(lp_form, "tab");
            actionBar->AddWidgetKey(lp_form, "tab", QString::number(l_round));
            actionBar->AddWidgetColumnKey(lp_form, "row", 0);
            actionBar->SetWidgetActionText(lp_form, "close", QStringLiteral("Close %1").arg(l_round % 7));
            actionBar->SetWidgetActionHidden(lp_form, "close", l_round % 3 == 0);
            Focus(lp_tree);
            // Button() finds hidden buttons too, and triggering one still emits the signal, which
            // is why 300 rounds give 300 signals.
            QAction* lp_button = Button(QStringLiteral("Close %1").arg(l_round % 7));
            QVERIFY(lp_button);
            lp_button->trigger();
            QCOMPARE(actionBar->GetKey("row"), QString::number(l_round));
            if (l_round % 2)
                delete lp_tree; // the selection tree dies first now and then
            delete lp_form;
            // Removes the buttons replaced in this round, since the loop never returns to the
            // event loop that would do it.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        QCOMPARE(l_spy.count(), 300);
        QCOMPARE(Count("toolbar_action_widget"), size_t(0));
        QCOMPARE(Count("action_key_value_pair"), size_t(0));
        QCOMPARE(Count("widget_action_caption"), size_t(0));
        QCOMPARE(Count("widget_action_hidden"), size_t(0));
        QVERIFY(Shown().isEmpty());
    }

    // The application's own focus changes drive the bar.
    void realFocusChanges()
    {
        actionBar->AddSetAction("real", "r", "Real", "");
        QWidget l_window;
        new QVBoxLayout(&l_window);
        QWidget* lp_form = Form(&l_window, "form");
        QLineEdit* lp_edit = Child<QLineEdit>(lp_form);
        // Sits beside the form rather than in it, so it has no registered widget above it and
        // focusing it must empty the bar.
        QLineEdit* lp_outside = Child<QLineEdit>(&l_window);
        actionBar->RegisterWidget(lp_form, "real");
        l_window.show();
        QApplication::setActiveWindow(&l_window);
        if (!QTest::qWaitForWindowActive(&l_window))
            QSKIP("The platform gives no window the focus");
        // Moves the focus away first, so that focusing lp_edit is a real change even if the window
        // gave it the focus when shown; without a change no signal is sent.
        lp_outside->setFocus();
        lp_edit->setFocus();
        // The QTRY macros keep processing events while they wait, so the bar may follow the focus
        // with a delay.
        QTRY_COMPARE(Shown(), QStringList{"Real"});
        lp_outside->setFocus();
        QTRY_VERIFY(Shown().isEmpty());
    }

private:
    // Created in initTestCase and deleted in cleanupTestCase. It owns the toolbar behind
    // actionBar, so it has to outlive all tests.
    QMainWindow* mp_window = nullptr;
};

// The test class is declared in a source file, so the meta-object code for its slots is brought in
// by including the .moc file after it.
QUORVANE_TEST_MAIN(TestActionToolBar)
#include "tst_action_toolbar.moc"
