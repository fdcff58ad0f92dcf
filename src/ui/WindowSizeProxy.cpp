#include "ui/WindowSizeProxy.h"

#include <QEvent>

WindowSizeProxy::WindowSizeProxy(QWidget* ip_window) : ResizableWindow(ip_window), mp_window(ip_window)
{
    if (ip_window)
        ip_window->installEventFilter(this);
}

int WindowSizeProxy::GetX()
{
    return mp_window ? mp_window->geometry().x() : 0;
}

int WindowSizeProxy::GetY()
{
    return mp_window ? mp_window->geometry().y() : 0;
}

int WindowSizeProxy::GetWidth()
{
    return mp_window ? mp_window->geometry().width() : 0;
}

int WindowSizeProxy::GetHeight()
{
    return mp_window ? mp_window->geometry().height() : 0;
}

void WindowSizeProxy::SetPosition(int i_x, int i_y)
{
    // The stored position is the client area's, so the client geometry is set, not the frame's.
    if (mp_window)
        mp_window->setGeometry(i_x, i_y, mp_window->width(), mp_window->height());
}

void WindowSizeProxy::SetSize(int i_width, int i_height)
{
    if (mp_window)
        mp_window->resize(i_width, i_height);
}

bool WindowSizeProxy::eventFilter(QObject* ip_watched, QEvent* ip_event)
{
    if (ip_watched == mp_window && (ip_event->type() == QEvent::Move || ip_event->type() == QEvent::Resize))
    {
        // The state is set before the platform applies the new geometry, so the events of maximising
        // already see it and the normal geometry stays the stored one.
        const Qt::WindowStates l_special = Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized;
        if (!(mp_window->windowState() & l_special))
        {
            const QRect l_geometry = mp_window->geometry();
            if (ip_event->type() == QEvent::Move)
                emit WindowMoved(l_geometry.x(), l_geometry.y());
            else
                emit WindowResized(l_geometry.width(), l_geometry.height());
        }
    }
    return ResizableWindow::eventFilter(ip_watched, ip_event);
}
