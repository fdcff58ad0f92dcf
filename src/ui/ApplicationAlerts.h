// What the activity toolbar needs of the main window: whether it is the active window, the application
// icon (set to a compiled-in resource, or back to the icon of the connection state) and the tray balloon.
// An interface only, so the toolbar never depends on the main window or the server session.
#pragma once

#include <QString>

class ApplicationAlerts
{
public:
    virtual ~ApplicationAlerts() = default;

    virtual bool IsMainWindowActive() const = 0;
    // Application, window and (with a desktop tray) tray icon; the path is a resource such as ":/icons/x".
    virtual void SetApplicationIcon(const QString& i_iconPath) = 0;
    // Back to the icon of the connection state.
    virtual void ResetApplicationIcon() = 0;
    // A tray balloon with the text; nothing without a desktop tray.
    virtual void PopupAlert(const QString& i_text) = 0;
};
