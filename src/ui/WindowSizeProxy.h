// A ResizableWindow that follows one top-level widget, so the geometry manager can restore and record it.
// It reports moves and resizes only while the window is in its normal state, so a maximised or full-screen
// geometry is never taken for the one to restore; it never changes the window's state itself.
#pragma once

#include "ui/ResizableWindow.h"

#include <QPointer>
#include <QWidget>

class WindowSizeProxy : public ResizableWindow
{
    Q_OBJECT
public:
    // Follows `ip_window` (and is a child of it, so it goes with it).
    explicit WindowSizeProxy(QWidget* ip_window);

    int GetX() override;
    int GetY() override;
    int GetWidth() override;
    int GetHeight() override;
    void SetPosition(int i_x, int i_y) override;
    void SetSize(int i_width, int i_height) override;

protected:
    bool eventFilter(QObject* ip_watched, QEvent* ip_event) override;

private:
    QPointer<QWidget> mp_window;
};
