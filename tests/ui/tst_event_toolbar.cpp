// The activity toolbar inside a main window with nested tabs: buttons for hidden views, balloons through
// the tray, blinking while the window is inactive, clicks that bring a view to the front, views that are
// shown or destroyed, the end of the program, and many views coming and going.
#include "FakeDesktop.h"
#include "TestMain.h"
#include "store/Data.h"
#include "ui/EventToolBar.h"
#include "ui/ShowIsOver.h"
#include "ui/TabWidget.h"
#include "ui/UIFunctions.h"

#include <QAction>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace
{
// A view as the other subsystems write them: it clears its own event when it is shown.
// It is also its tab page's preferred focus, as views register themselves.
class View : public QLineEdit
{
public:
    View() { setProperty(g_focusProperty, 1); }
    int shownCount = 0;

protected:
    void showEvent(QShowEvent* ip_event) override
    {
        QLineEdit::showEvent(ip_event);
        ++shownCount;
        eventToolBar->RemoveEvent(this);
    }
};

const QString g_chat = QStringLiteral(":/icons/chat_icon");
const QString g_browse = QStringLiteral(":/icons/browse_icon");
const QString g_offline = QStringLiteral(":/icons/offline_icon");
const QString g_online = QStringLiteral(":/icons/online_icon");

void FlushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
} // namespace

class TestEventToolBar : public QObject
{
    Q_OBJECT

    // Main window: outer tabs [front, back]; the back page holds inner tabs [first, second].
    QMainWindow* mp_window = nullptr;
    QWidget* mp_other = nullptr; // another top-level window, to make the main window inactive
    EventToolBar* mp_bar = nullptr;
    QTabWidget* mp_outer = nullptr;
    QTabWidget* mp_inner = nullptr;
    QLineEdit* mp_front = nullptr;
    FakeDesktop* mp_desktop = nullptr;

    // A view on a page that is not shown.
    View* HiddenView()
    {
        View* lp_view = new View;
        mp_inner->addTab(lp_view, QStringLiteral("view"));
        return lp_view;
    }

    void SetMainWindowActive(bool i_active)
    {
        QApplication::setActiveWindow(i_active ? static_cast<QWidget*>(mp_window) : mp_other);
        QCOMPARE(mp_window->isActiveWindow(), i_active);
    }

    int ButtonCount() const { return mp_bar->PlaceholderShown() ? 0 : int(mp_bar->actions().size()); }

    size_t StoreItems() const
    {
        return d.GetType("event_toolbar_widget")->GetItems().size() +
               d.GetType("event_toolbar_action")->GetItems().size();
    }

private slots:
    void initTestCase()
    {
        mp_window = new QMainWindow;
        mp_outer = new TabWidget;
        mp_front = new QLineEdit;
        mp_outer->addTab(mp_front, QStringLiteral("front"));
        mp_inner = new TabWidget;
        mp_inner->addTab(new QWidget, QStringLiteral("first"));
        mp_outer->addTab(mp_inner, QStringLiteral("back"));
        mp_window->setCentralWidget(mp_outer);
        mp_bar = new EventToolBar(nullptr);
        mp_window->addToolBarBreak();
        mp_window->addToolBar(mp_bar);
        mp_window->resize(600, 400);
        mp_window->show();
        mp_other = new QWidget;
        mp_other->show();
    }

    void cleanupTestCase()
    {
        delete mp_other;
        delete mp_window;
        QVERIFY(eventToolBar == nullptr);
    }

    void init()
    {
        mp_desktop = new FakeDesktop;
        mp_outer->setCurrentIndex(0);
        while (mp_inner->count() > 1)
            delete mp_inner->widget(1);
        FlushDeletes();
        mp_bar->SetAlerts(nullptr);
        SetMainWindowActive(true);
        mp_bar->OnApplicationFocusChanged(nullptr, nullptr);
        mp_desktop->tray.icons.clear();
    }

    // Every case leaves its views destroyed: the bar must be back to its empty state each time.
    void cleanup()
    {
        while (mp_inner->count() > 1)
            delete mp_inner->widget(1);
        FlushDeletes();
        QCOMPARE(ButtonCount(), 0);
        QVERIFY(mp_bar->isHidden());
        QCOMPARE(StoreItems(), size_t(0));
        delete mp_desktop;
        mp_desktop = nullptr;
    }

    void startsHiddenWithPlaceholder()
    {
        QCOMPARE(eventToolBar, mp_bar);
        QVERIFY(mp_bar->isHidden());
        QVERIFY(mp_bar->PlaceholderShown());
        QCOMPARE(mp_bar->actions().size(), 1);
        QVERIFY(!mp_bar->isMovable());
        QCOMPARE(mp_bar->iconSize(), QSize(16, 16));
        QCOMPARE(mp_bar->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    }

    void addEvent_data()
    {
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<QString>("alert");
        QTest::addColumn<bool>("button");
        QTest::addColumn<bool>("balloon");
        QTest::addColumn<bool>("blinks");
        QTest::newRow("active, hidden view, alert")
            << true << false << "New message" << true << true << false;
        QTest::newRow("active, hidden view, no alert") << true << false << "" << true << false << false;
        QTest::newRow("inactive, visible view") << false << true << "New message" << false << false << true;
        QTest::newRow("inactive, hidden view") << false << false << "New message" << true << true << true;
        QTest::newRow("active, visible view") << true << true << "New message" << false << false << false;
    }

    void addEvent()
    {
        QFETCH(bool, active);
        QFETCH(bool, visible);
        QFETCH(QString, alert);
        QFETCH(bool, button);
        QFETCH(bool, balloon);
        QFETCH(bool, blinks);

        View* lp_view = HiddenView();
        if (visible)
        {
            mp_outer->setCurrentIndex(1);
            mp_inner->setCurrentWidget(lp_view);
            QVERIFY(lp_view->isVisible());
        }
        SetMainWindowActive(active);
        mp_bar->OnApplicationFocusChanged(nullptr, nullptr);

        mp_bar->AddEvent(QStringLiteral("alice"), g_chat, lp_view, alert);

        QCOMPARE(mp_bar->EventAction(lp_view) != nullptr, button);
        QCOMPARE(mp_bar->isVisible(), button);
        QCOMPARE(ButtonCount(), button ? 1 : 0);
        QCOMPARE(mp_desktop->tray.messages.size(), balloon ? 1 : 0);
        if (balloon)
        {
            const FakeSystemTray::Message& l_message = mp_desktop->tray.messages[0];
            QCOMPARE(l_message.title, QString());
            QCOMPARE(l_message.text, alert);
            QCOMPARE(l_message.icon, QSystemTrayIcon::Information);
            QCOMPARE(l_message.milliseconds, 10000);
        }
        QCOMPARE(mp_bar->IsBlinking(), blinks);
        QCOMPARE(mp_bar->BlinkIcons(), blinks ? QStringList{g_chat} : QStringList());
        if (button)
        {
            QAction* lp_action = mp_bar->EventAction(lp_view);
            QCOMPARE(lp_action->text(), QStringLiteral("alice"));
            QVERIFY(!lp_action->icon().isNull());
            QVERIFY(!mp_bar->PlaceholderShown());
        }
    }

    void captionShowsAmpersandAsTyped()
    {
        View* lp_view = HiddenView();
        mp_bar->AddEvent(QStringLiteral("rock & roll"), g_chat, lp_view, QString());
        QAction* lp_action = mp_bar->EventAction(lp_view);
        QVERIFY(lp_action);
        QCOMPARE(lp_action->iconText(), QStringLiteral("rock & roll"));
    }

    void secondEventKeepsFirstButton()
    {
        View* lp_view = HiddenView();
        SetMainWindowActive(false);
        mp_bar->AddEvent(QStringLiteral("first"), g_chat, lp_view, QStringLiteral("one"));
        QAction* lp_first = mp_bar->EventAction(lp_view);
        mp_bar->AddEvent(QStringLiteral("second"), g_browse, lp_view, QStringLiteral("two"));
        mp_bar->AddEvent(QStringLiteral("third"), g_chat, lp_view, QString());

        QCOMPARE(ButtonCount(), 1);
        QCOMPARE(mp_bar->EventAction(lp_view), lp_first);
        QCOMPARE(lp_first->text(), QStringLiteral("first"));
        QCOMPARE(mp_desktop->tray.messages.size(), 2);
        QCOMPARE(mp_desktop->tray.messages[1].text, QStringLiteral("two"));
        // QString order, each icon once.
        QCOMPARE(mp_bar->BlinkIcons(), (QStringList{g_browse, g_chat}));
    }

    void severalViewsGetOneButtonEach()
    {
        View* lp_a = HiddenView();
        View* lp_b = HiddenView();
        mp_bar->AddEvent(QStringLiteral("a"), g_chat, lp_a, QString());
        mp_bar->AddEvent(QStringLiteral("b"), g_browse, lp_b, QString());
        QCOMPARE(ButtonCount(), 2);
        QVERIFY(mp_bar->EventAction(lp_a) != mp_bar->EventAction(lp_b));

        mp_bar->RemoveEvent(lp_a);
        QCOMPARE(ButtonCount(), 1);
        QVERIFY(mp_bar->isVisible());
        QCOMPARE(mp_bar->EventAction(lp_b)->text(), QStringLiteral("b"));
        mp_bar->RemoveEvent(lp_a); // no button: nothing changes
        QCOMPARE(ButtonCount(), 1);
        mp_bar->RemoveEvent(nullptr);
        mp_bar->RemoveEvent(lp_b);
        QCOMPARE(ButtonCount(), 0);
        QVERIFY(mp_bar->PlaceholderShown());
        QVERIFY(mp_bar->isHidden());
        QCOMPARE(StoreItems(), size_t(0));
    }

    // A burst of views with events: the buttons of one icon hold the one icon loaded for it, not each an
    // icon read from its image again; buttons of another icon hold that one.
    void buttonsOfOneIconShareIt()
    {
        QList<View*> l_views;
        for (int l_index = 0; l_index < 6; ++l_index)
        {
            l_views.append(HiddenView());
            mp_bar->AddEvent(QStringLiteral("view %1").arg(l_index), l_index < 4 ? g_chat : g_browse,
                             l_views.last(), QString());
        }
        QCOMPARE(ButtonCount(), 6);
        QSet<qint64> l_chatIcons;
        QSet<qint64> l_browseIcons;
        for (int l_index = 0; l_index < 6; ++l_index)
        {
            const QIcon l_icon = mp_bar->EventAction(l_views[l_index])->icon();
            QVERIFY(!l_icon.isNull());
            (l_index < 4 ? l_chatIcons : l_browseIcons).insert(l_icon.cacheKey());
        }
        QCOMPARE(l_chatIcons.size(), 1);
        QCOMPARE(l_browseIcons.size(), 1);
        QVERIFY(!l_chatIcons.contains(*l_browseIcons.begin()));
        for (View* lp_view : l_views)
            mp_bar->RemoveEvent(lp_view);
        QCOMPARE(ButtonCount(), 0);
    }

    // Blinking shows each icon in QString order, then the normal icon; through the tray and the window.
    void blinkCycle_data()
    {
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<bool>("loggedIn");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("two icons") << QStringList{g_chat, g_browse, g_chat} << false
                                   << QStringList{g_browse, g_chat, g_offline, g_browse, g_chat, g_offline};
        QTest::newRow("one icon, logged in")
            << QStringList{g_chat} << true << QStringList{g_chat, g_online, g_chat, g_online};
    }

    void blinkCycle()
    {
        QFETCH(QStringList, added);
        QFETCH(bool, loggedIn);
        QFETCH(QStringList, shown);
        WindowAlerts l_alerts(mp_window, [loggedIn] { return loggedIn; });
        mp_bar->SetAlerts(&l_alerts);
        SetMainWindowActive(false);
        mp_bar->OnApplicationFocusChanged(nullptr, nullptr);
        mp_desktop->tray.icons.clear();

        QLineEdit l_visibleNowhere; // never shown: a view without a page
        for (const QString& l_icon : added)
            mp_bar->AddEvent(QStringLiteral("x"), l_icon, &l_visibleNowhere, QString());
        QVERIFY(mp_bar->IsBlinking());
        QCOMPARE(mp_bar->BlinkPosition(), 0u);
        for (int l_step = 0; l_step < shown.size(); ++l_step)
            mp_bar->OnIconAlertTimeout();
        QCOMPARE(mp_desktop->tray.icons, shown);
        QVERIFY(!QApplication::windowIcon().isNull());
        QVERIFY(!mp_window->windowIcon().isNull());

        // A real focus change in the application stops it and restores the normal icon.
        SetMainWindowActive(true);
        mp_front->setFocus();
        mp_outer->setFocus();
        QVERIFY(!mp_bar->IsBlinking());
        QVERIFY(mp_bar->BlinkIcons().isEmpty());
        QCOMPARE(mp_desktop->tray.icons.last(), loggedIn ? g_online : g_offline);
        const int l_count = mp_desktop->tray.icons.size();
        mp_bar->OnIconAlertTimeout(); // a late tick with nothing to blink changes nothing
        QCOMPARE(mp_desktop->tray.icons.size(), l_count);

        mp_bar->RemoveEvent(&l_visibleNowhere);
        mp_bar->SetAlerts(nullptr);
    }

    void withoutTrayNothingReachesIt()
    {
        mp_desktop->tray.available = false;
        View* lp_view = HiddenView();
        SetMainWindowActive(false);
        mp_bar->AddEvent(QStringLiteral("alice"), g_chat, lp_view, QStringLiteral("hello"));
        mp_bar->OnIconAlertTimeout();
        QVERIFY(mp_bar->EventAction(lp_view) != nullptr);
        QVERIFY(mp_desktop->tray.messages.isEmpty());
        QVERIFY(mp_desktop->tray.icons.isEmpty());
        QVERIFY(!mp_window->windowIcon().isNull());
    }

    void showingTheViewRemovesItsButton()
    {
        View* lp_a = HiddenView();
        View* lp_b = HiddenView();
        mp_bar->AddEvent(QStringLiteral("a"), g_chat, lp_a, QString());
        mp_bar->AddEvent(QStringLiteral("b"), g_chat, lp_b, QString());
        mp_outer->setCurrentIndex(1);
        mp_inner->setCurrentWidget(lp_a);
        QVERIFY(lp_a->isVisible());
        QCOMPARE(mp_bar->EventAction(lp_a), nullptr);
        QCOMPARE(ButtonCount(), 1);
        QVERIFY(mp_bar->isVisible());
        mp_inner->setCurrentWidget(lp_b);
        QCOMPARE(ButtonCount(), 0);
        QVERIFY(mp_bar->isHidden());
    }

    // The click goes through the real tool button, which the click itself removes.
    void clickBringsTheViewToTheFront()
    {
        View* lp_other = HiddenView();
        View* lp_view = HiddenView();
        mp_bar->AddEvent(QStringLiteral("other"), g_browse, lp_other, QString());
        mp_bar->AddEvent(QStringLiteral("alice"), g_chat, lp_view, QString());
        QPointer<QAction> lp_action = mp_bar->EventAction(lp_view);
        QCoreApplication::processEvents(); // lays the bar out
        QWidget* lp_button = mp_bar->widgetForAction(lp_action);
        QVERIFY(lp_button && lp_button->isVisible());

        QTest::mouseClick(lp_button, Qt::LeftButton);

        QCOMPARE(mp_outer->currentIndex(), 1);
        QCOMPARE(mp_inner->currentWidget(), static_cast<QWidget*>(lp_view));
        QCOMPARE(mp_window->focusWidget(), static_cast<QWidget*>(lp_view));
        QCOMPARE(lp_view->shownCount, 1);
        QCOMPARE(mp_bar->EventAction(lp_view), nullptr);
        QCOMPARE(ButtonCount(), 1);
        QVERIFY(mp_bar->EventAction(lp_other) != nullptr);
        FlushDeletes();
        QVERIFY(lp_action.isNull());
        mp_bar->RemoveEvent(lp_other);
    }

    void destroyedViewLosesItsButton()
    {
        View* lp_view = HiddenView();
        mp_bar->AddEvent(QStringLiteral("alice"), g_chat, lp_view, QString());
        QPointer<QAction> lp_action = mp_bar->EventAction(lp_view);
        // Several events: one destroyed() connection, one button, removed once.
        mp_bar->AddEvent(QStringLiteral("alice"), g_chat, lp_view, QString());
        QVERIFY(mp_bar->isVisible());
        delete lp_view;
        QCOMPARE(ButtonCount(), 0);
        QVERIFY(mp_bar->isHidden());
        QCOMPARE(StoreItems(), size_t(0));

        // A trigger still queued for the dead view's button finds no view and focuses nothing.
        QVERIFY(!lp_action.isNull());
        QWidget* lp_focusBefore = mp_window->focusWidget();
        lp_action->trigger();
        QCOMPARE(mp_window->focusWidget(), lp_focusBefore);
        QCOMPARE(mp_outer->currentIndex(), 0);
        FlushDeletes();
        QVERIFY(lp_action.isNull());
    }

    // A view deleted later (as views usually are) while its event waits: the button goes with the view.
    void viewDeletedLaterWhileEventPending()
    {
        View* lp_view = HiddenView();
        mp_bar->AddEvent(QStringLiteral("alice"), g_chat, lp_view, QStringLiteral("hi"));
        lp_view->deleteLater();
        QVERIFY(mp_bar->EventAction(lp_view) != nullptr);
        FlushDeletes();
        QCOMPARE(ButtonCount(), 0);
        QCOMPARE(StoreItems(), size_t(0));
        // A new view gets a new button even if it happens to reuse the old address.
        View* lp_new = HiddenView();
        mp_bar->AddEvent(QStringLiteral("bob"), g_chat, lp_new, QString());
        QCOMPARE(mp_bar->EventAction(lp_new)->text(), QStringLiteral("bob"));
        delete lp_new;
    }

    void endOfProgramIgnoresClicksAndDestruction()
    {
        View* lp_view = HiddenView();
        mp_bar->AddEvent(QStringLiteral("alice"), g_chat, lp_view, QString());
        QAction* lp_action = mp_bar->EventAction(lp_view);
        g_showIsOver = true;
        lp_action->trigger();
        QCOMPARE(mp_outer->currentIndex(), 0);
        QCOMPARE(mp_bar->EventAction(lp_view), lp_action);

        // Only the address is handed on after the delete; volatile keeps g++ from taking that for a use.
        QObject* volatile lp_address = lp_view;
        delete lp_view;
        QCOMPARE(ButtonCount(), 1);
        // Focus changes during the teardown stop the blinking without calling on the alerts any more.
        SetMainWindowActive(false);
        mp_bar->AddEvent(QStringLiteral("bob"), g_chat, nullptr, QString());
        QVERIFY(mp_bar->IsBlinking());
        mp_desktop->tray.icons.clear();
        mp_bar->OnApplicationFocusChanged(nullptr, nullptr);
        QVERIFY(!mp_bar->IsBlinking());
        QVERIFY(mp_desktop->tray.icons.isEmpty());
        // Leave the shared bar clean for the next cases; the flag is never cleared in the program.
        g_showIsOver = false;
        mp_bar->OnWidgetDestroyed(lp_address);
        QCOMPARE(ButtonCount(), 0);
    }

    // Hundreds of views come and go in every order while events arrive; under the sanitizers any touch of
    // a dead view or button fails the run.
    void manyViewsComeAndGo()
    {
        SetMainWindowActive(false);
        QList<QPointer<View>> l_views;
        for (int l_index = 0; l_index < 400; ++l_index)
        {
            l_views.append(HiddenView());
            mp_bar->AddEvent(QStringLiteral("view %1").arg(l_index), l_index % 2 ? g_chat : g_browse,
                             l_views.last(), l_index % 3 ? QString() : QStringLiteral("alert"));
        }
        QCOMPARE(ButtonCount(), 400);
        for (int l_index = 0; l_index < 400; l_index += 4)
            delete l_views[l_index];
        for (int l_index = 1; l_index < 400; l_index += 4)
            mp_bar->RemoveEvent(l_views[l_index]);
        for (int l_index = 2; l_index < 400; l_index += 4)
            mp_bar->EventAction(l_views[l_index])->trigger();
        for (int l_index = 3; l_index < 400; l_index += 4)
            l_views[l_index]->deleteLater();
        // The shown ones cleared themselves; the rest of the third group were taken by their clicks.
        QCOMPARE(ButtonCount(), 100);
        FlushDeletes();
        QCOMPARE(ButtonCount(), 0);
        QCOMPARE(mp_bar->BlinkIcons(), (QStringList{g_browse, g_chat}));
        for (int l_step = 0; l_step < 10; ++l_step)
            mp_bar->OnIconAlertTimeout();
        mp_outer->setCurrentIndex(0);
    }
};

QUORVANE_TEST_MAIN(TestEventToolBar)
#include "tst_event_toolbar.moc"
