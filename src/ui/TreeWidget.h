// A tree widget that announces every key press before its own handling, so a view can act on a key (the
// Delete key removing rows) ahead of the default behaviour. It adds no data of its own.
#pragma once

#include <QTreeWidget>

class QKeyEvent;

class TreeWidget : public QTreeWidget
{
    Q_OBJECT
public:
    explicit TreeWidget(QWidget* ip_parent = nullptr);

signals:
    void KeyPressed(QKeyEvent* ip_event);

protected:
    void keyPressEvent(QKeyEvent* ip_event) override;
};
