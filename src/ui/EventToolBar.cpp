#include "ui/EventToolBar.h"

#include "store/Data.h"
#include "ui/ShowIsOver.h"
#include "ui/UIFunctions.h"

#include <QAction>
#include <QApplication>
#include <QIcon>

EventToolBar* eventToolBar = nullptr;

namespace
{
// Looked up once where the toolbar declares them, instead of by name on every use.
struct EventToolBarTypes
{
    Type* eventToolbarAction = nullptr;
    Type* eventToolbarWidget = nullptr;
} eventToolBarTypes;

// Widgets are keyed by their QObject address: the destroyed() signal carries only that, from a destructor
// that has already taken the QWidget part down, so the key must be computable without a cast.
Value WidgetKey(const QObject* ip_object)
{
    return Value(ip_object);
}
} // namespace

EventToolBar::EventToolBar(QWidget* ip_parent) : QToolBar(ip_parent)
{
    eventToolBar = this;
    setMovable(false);

    Type* lp_widget = d.NewType("event_toolbar_widget", 0, false, true);
    Type* lp_action = d.NewType("event_toolbar_action", 0, false, true);
    lp_action->RelateToType(lp_widget, 0, 0, false);
    eventToolBarTypes.eventToolbarAction = d.GetType("event_toolbar_action");
    eventToolBarTypes.eventToolbarWidget = d.GetType("event_toolbar_widget");

    setIconSize(QSize(16, 16));
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    AddPlaceholder();

    m_blinkTimer.setInterval(1000);
    connect(&m_blinkTimer, &QTimer::timeout, this, &EventToolBar::OnIconAlertTimeout);
    connect(qApp, &QApplication::focusChanged, this, &EventToolBar::OnApplicationFocusChanged);
    hide();
}

EventToolBar::~EventToolBar()
{
    if (eventToolBar == this)
        eventToolBar = nullptr;
}

ApplicationAlerts& EventToolBar::Alerts()
{
    if (mp_alerts)
        return *mp_alerts;
    // Once the main window has taken the bar in, its window is the main window.
    m_ownAlerts.SetWindow(window());
    return m_ownAlerts;
}

void EventToolBar::AddPlaceholder()
{
    addAction(QString());
    m_placeholderShown = true;
}

void EventToolBar::DropAction(QAction* ip_action)
{
    removeAction(ip_action);
    ip_action->deleteLater();
    if (actions().isEmpty())
    {
        AddPlaceholder();
        hide();
    }
}

QStringList EventToolBar::BlinkIcons() const
{
    QStringList l_icons;
    for (const QString& l_icon : m_blinkIcons)
        l_icons.append(l_icon);
    return l_icons;
}

QAction* EventToolBar::EventAction(const QWidget* ip_widget) const
{
    if (!ip_widget)
        return nullptr;
    ItemPtr l_widget = eventToolBarTypes.eventToolbarWidget->HasItem(WidgetKey(ip_widget));
    return l_widget.IsNull() ? nullptr : l_widget["event_toolbar_action"].AsPtr<QAction>();
}

void EventToolBar::AddEvent(const QString& i_caption, const QString& i_iconPath, QWidget* ip_widget,
                            const QString& i_alertText)
{
    ApplicationAlerts& l_alerts = Alerts();
    if (!l_alerts.IsMainWindowActive())
    {
        if (m_blinkIcons.empty())
        {
            m_blinkPosition = 0;
            m_blinkTimer.start();
        }
        m_blinkIcons.insert(i_iconPath);
    }
    if (!ip_widget || ip_widget->isVisible())
        return;
    if (!i_alertText.isEmpty())
        l_alerts.PopupAlert(i_alertText);
    if (eventToolBarTypes.eventToolbarWidget->HasItem(WidgetKey(ip_widget)).IsNotNull())
        return;

    if (m_placeholderShown)
    {
        const QList<QAction*> l_old = actions();
        for (QAction* lp_old : l_old)
        {
            removeAction(lp_old);
            lp_old->deleteLater();
        }
        m_placeholderShown = false;
    }
    // Captions are user names and search texts from the network: an "&" in one must show, not turn into
    // a keyboard shortcut that swallows it.
    QString l_caption = i_caption;
    l_caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
    QAction* lp_action = addAction(SharedIcon(i_iconPath), l_caption);
    connect(lp_action, &QAction::triggered, this, &EventToolBar::OnActionTriggered);
    eventToolBarTypes.eventToolbarAction->GetItem(Value(lp_action)) +=
        eventToolBarTypes.eventToolbarWidget->GetItem(WidgetKey(ip_widget));
    // One connection however often the view gets a button again.
    connect(ip_widget, &QObject::destroyed, this, &EventToolBar::OnWidgetDestroyed, Qt::UniqueConnection);
    show();
}

void EventToolBar::RemoveEvent(QWidget* ip_widget)
{
    if (ip_widget)
        RemoveEventOf(ip_widget);
}

void EventToolBar::RemoveEventOf(const QObject* ip_widget)
{
    ItemPtr l_widget = eventToolBarTypes.eventToolbarWidget->HasItem(WidgetKey(ip_widget));
    if (l_widget.IsNull())
        return;
    ItemPtr l_action = l_widget["event_toolbar_action"];
    if (QAction* lp_action = l_action.AsPtr<QAction>())
        DropAction(lp_action);
    l_widget.Remove();
    l_action.Remove();
}

void EventToolBar::OnActionTriggered()
{
    if (g_showIsOver)
        return;
    QAction* lp_action = qobject_cast<QAction*>(sender());
    if (!lp_action)
        return;
    ItemPtr l_action = eventToolBarTypes.eventToolbarAction->HasItem(Value(lp_action));
    if (l_action.IsNull())
        return;
    ItemPtr l_widget = l_action["event_toolbar_widget"];
    // Every view with a button is alive: its destruction removed the items (and the button).
    QObject* lp_object = l_widget.AsPtr<QObject>();
    DropAction(lp_action);
    l_action.Remove();
    l_widget.Remove();
    // Items go before the tabs switch, so the view's own RemoveEvent on being shown finds nothing.
    if (QWidget* lp_view = qobject_cast<QWidget*>(lp_object))
        FocusWidgetAndParents(lp_view);
}

void EventToolBar::OnWidgetDestroyed(QObject* ip_widget)
{
    // Only widgets ever get items, so the address alone decides: the object is half destroyed already
    // and is never cast or touched here.
    if (!g_showIsOver && ip_widget)
        RemoveEventOf(ip_widget);
}

void EventToolBar::OnIconAlertTimeout()
{
    if (m_blinkIcons.empty())
        return;
    if (m_blinkPosition >= m_blinkIcons.size())
    {
        m_blinkPosition = 0;
        Alerts().ResetApplicationIcon();
        return;
    }
    Alerts().SetApplicationIcon(*std::next(m_blinkIcons.begin(), m_blinkPosition));
    ++m_blinkPosition;
}

void EventToolBar::OnApplicationFocusChanged(QWidget*, QWidget*)
{
    m_blinkIcons.clear();
    m_blinkTimer.stop();
    // The focus wanders while the main window's children are torn down; by then the alerts object (the
    // main window itself, usually) may be gone, and nobody looks at the icon any more.
    if (!g_showIsOver)
        Alerts().ResetApplicationIcon();
}
