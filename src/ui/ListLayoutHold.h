// Holds a list view's layout and painting while its rows change over many turns. A tree view lays out every
// row it holds at the turn after rows come or go (and whenever it paints), so a list of hundreds of thousands
// of rows filled or emptied a slice per turn would be laid out whole once per slice. Held, the view neither
// lays itself out nor paints (the screen keeps what it showed) until the hold goes, and then does both once;
// its owner may have it shown as it stands meanwhile, when it chooses.
#pragma once

#include <QObject>
#include <QPointer>

class QAbstractItemView;

class ListLayoutHold : public QObject
{
public:
    explicit ListLayoutHold(QAbstractItemView* ip_list);
    ~ListLayoutHold() override;

    // Lays the view out and paints it now, and holds it again.
    void ShowNow();

    bool eventFilter(QObject* ip_watched, QEvent* ip_event) override;

private:
    // The view may go first, with the window that holds it.
    QPointer<QAbstractItemView> mp_list;
    bool m_showing = false;
    // While a timer event is handed to the view from inside the filter, which sees it again.
    bool m_passingTimer = false;
    // A timer went to the view while held: its layout timer may have stopped with the layout still due.
    bool m_layoutTimerStopped = false;
};
