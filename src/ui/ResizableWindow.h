// The window the geometry manager can restore and follow: its client position and size, and signals for
// every move and resize. An implementation never reports a move or resize while the window is maximised,
// so the normal geometry is what gets stored and the maximised state never is.
#pragma once

#include <QObject>

class ResizableWindow : public QObject
{
    Q_OBJECT
public:
    explicit ResizableWindow(QObject* ip_parent = nullptr) : QObject(ip_parent) {}

public slots:
    virtual int GetX() = 0;
    virtual int GetY() = 0;
    virtual int GetWidth() = 0;
    virtual int GetHeight() = 0;
    virtual void SetPosition(int i_x, int i_y) = 0;
    virtual void SetSize(int i_width, int i_height) = 0;

signals:
    void WindowMoved(int i_x, int i_y);
    void WindowResized(int i_width, int i_height);
};
