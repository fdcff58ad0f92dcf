// The activity toolbar: one button per view with activity the user has not seen, a tray balloon for an
// event's alert text and a blinking application icon while the main window is inactive. It keeps its
// buttons in unsaved store types keyed by address and never touches a view's widget after it is destroyed.
#pragma once

#include "ui/WindowAlerts.h"

#include <QString>
#include <QStringList>
#include <QTimer>
#include <QToolBar>

#include <set>

class EventToolBar : public QToolBar
{
    Q_OBJECT
public:
    // Declares the bar's store types; one bar per process.
    explicit EventToolBar(QWidget* ip_parent = nullptr);
    ~EventToolBar() override;

    // The main window's alerts. Until one is given (or after null), the bar uses the window it sits in,
    // the desktop tray and the offline icon as the normal one. The bar does not own the object; its owner
    // gives null before it goes, unless `g_showIsOver` is already set.
    void SetAlerts(ApplicationAlerts* ip_alerts) { mp_alerts = ip_alerts; }

    // Records activity in a view: a button captioned `i_caption` with the icon `i_iconPath` unless the
    // view is visible, and a tray balloon for a non-empty `i_alertText`.
    void AddEvent(const QString& i_caption, const QString& i_iconPath, QWidget* ip_widget,
                  const QString& i_alertText);
    // Removes the view's button, if it has one; views call it when they are shown.
    void RemoveEvent(QWidget* ip_widget);

    // For tests and diagnostics: the icons that take turns while blinking, in order, and the next position.
    QStringList BlinkIcons() const;
    unsigned int BlinkPosition() const { return m_blinkPosition; }
    bool IsBlinking() const { return m_blinkTimer.isActive(); }
    bool PlaceholderShown() const { return m_placeholderShown; }
    // The button of a view, or null.
    QAction* EventAction(const QWidget* ip_widget) const;

public slots:
    void OnActionTriggered();
    void OnWidgetDestroyed(QObject* ip_widget);
    void OnIconAlertTimeout();
    void OnApplicationFocusChanged(QWidget* ip_old, QWidget* ip_new);

private:
    ApplicationAlerts& Alerts();
    void AddPlaceholder();
    void RemoveEventOf(const QObject* ip_widget);
    // Takes the action off the bar and deletes it once control is back in the event loop: a click
    // removes the very button that is still delivering it.
    void DropAction(QAction* ip_action);

    bool m_placeholderShown = false;
    std::set<QString> m_blinkIcons;
    unsigned int m_blinkPosition = 0;
    QTimer m_blinkTimer;
    ApplicationAlerts* mp_alerts = nullptr;
    WindowAlerts m_ownAlerts;
};

extern EventToolBar* eventToolBar;
