// A tab widget that hands the focus to the preferred widget of the page that becomes current and resets
// the tab's text colour, which the activity marks may have changed. It never changes the pages it holds.
#pragma once

#include <QTabWidget>

class TabWidget : public QTabWidget
{
    Q_OBJECT
public:
    explicit TabWidget(QWidget* ip_parent = nullptr);

public slots:
    void OnTabChanged(int i_tab);
};
