/*
 * Sets one icon on the application, the window and the tray, and shows messages through the tray.
 * The reset picks a path from the login callback and goes through the same setter, so all three
 * change together.
 */
#include "ui/WindowAlerts.h"

#include "ui/DesktopServices.h"

#include <QApplication>
#include <QIcon>

WindowAlerts::WindowAlerts(QWidget* ip_window, std::function<bool()> i_isLoggedIn)
    : mp_window(ip_window), m_isLoggedIn(std::move(i_isLoggedIn))
{
}

bool WindowAlerts::IsMainWindowActive() const
{
    return mp_window && mp_window->isActiveWindow();
}

void WindowAlerts::SetApplicationIcon(const QString& i_iconPath)
{
    const QIcon l_icon(i_iconPath);
    QApplication::setWindowIcon(l_icon);
    if (mp_window)
        mp_window->setWindowIcon(l_icon);
    // Without a tray, the application and window icons have still been changed.
    SystemTray& l_tray = Desktop::Tray();
    if (l_tray.IsAvailable())
        l_tray.SetIcon(i_iconPath);
}

void WindowAlerts::ResetApplicationIcon()
{
    // The callback is tested first, as calling an empty `std::function` throws.
    const bool l_loggedIn = m_isLoggedIn && m_isLoggedIn();
    SetApplicationIcon(l_loggedIn ? QStringLiteral(":/icons/online_icon")
                                  : QStringLiteral(":/icons/offline_icon"));
}

void WindowAlerts::PopupAlert(const QString& i_text)
{
    SystemTray& l_tray = Desktop::Tray();
    if (l_tray.IsAvailable())
        l_tray.ShowMessage(QString(), i_text, QSystemTrayIcon::Information, 10000);
}
