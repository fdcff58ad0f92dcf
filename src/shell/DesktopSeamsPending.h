// The desktop services the main window needs (information boxes, whether a system tray exists), behind one
// small interface so widget tests can answer and record them. The real implementation is the default.
#pragma once

#include <QString>

class QWidget;

class ShellDesktop
{
public:
    virtual ~ShellDesktop() = default;
    // A modal information box with one OK button, owned by `ip_parent`; returns once it is closed.
    virtual void ShowInformation(QWidget* ip_parent, const QString& i_title, const QString& i_text) = 0;
    virtual bool HasSystemTray() = 0;
};

// The installed services (the real ones unless a test installed others).
ShellDesktop& Desktop();
// Installs `ip_desktop` (not owned; null: the real ones). Returns the previous one.
ShellDesktop* SetDesktop(ShellDesktop* ip_desktop);
