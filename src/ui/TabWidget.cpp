/*
 * Connects its own tab change signal to a slot that refocuses the page and turns the tab's text
 * black.
 */
#include "ui/TabWidget.h"

#include "ui/UIFunctions.h"

#include <QTabBar>

TabWidget::TabWidget(QWidget* ip_parent) : QTabWidget(ip_parent)
{
    connect(this, &QTabWidget::currentChanged, this, &TabWidget::OnTabChanged);
}

void TabWidget::OnTabChanged(int i_tab)
{
    // -1 arrives when the last tab goes.
    if (i_tab < 0)
        return;
    // Starting from 0 means only priorities of 1 or more can take the focus.
    FindWidgetFocusProperty(widget(i_tab), 0);
    tabBar()->setTabTextColor(i_tab, Qt::black);
}
