// The alerts of one top-level window: its icon, the application's and the tray's follow one resource, the
// normal icon shows whether the session is logged in, and balloons go to the tray. It reaches the tray only
// through the desktop seam and never holds the window alive (a deleted window is simply not active).
#pragma once

#include "ui/ApplicationAlerts.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class WindowAlerts : public ApplicationAlerts
{
public:
    // `i_isLoggedIn` tells the normal icon; without it the program counts as logged out.
    explicit WindowAlerts(QWidget* ip_window = nullptr, std::function<bool()> i_isLoggedIn = {});

    void SetWindow(QWidget* ip_window) { mp_window = ip_window; }
    QWidget* Window() const { return mp_window; }

    bool IsMainWindowActive() const override;
    void SetApplicationIcon(const QString& i_iconPath) override;
    void ResetApplicationIcon() override;
    void PopupAlert(const QString& i_text) override;

private:
    QPointer<QWidget> mp_window;
    std::function<bool()> m_isLoggedIn;
};
