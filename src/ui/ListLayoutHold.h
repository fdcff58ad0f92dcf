// Holds a list view's layout while its rows change over many turns. A tree view lays out every row it holds at
// the turn after rows come or go, so a list of hundreds of thousands of rows filled or emptied a slice per
// turn would be laid out whole once per slice. Held, the view does not lay itself out until the hold goes, and
// then does so once; its owner may lay it out meanwhile when it chooses. Where the rows in between mean
// nothing to the user (taken out to go back in another order), painting is held too and the screen keeps
// what it showed; otherwise the view paints, and a paint lays out what is pending first.
#pragma once

#include <QObject>
#include <QPointer>

class QAbstractItemView;

class ListLayoutHold : public QObject
{
public:
    enum class Painting
    {
        held,
        allowed
    };

    explicit ListLayoutHold(QAbstractItemView* ip_list, Painting i_painting = Painting::held);
    ~ListLayoutHold() override;

    bool eventFilter(QObject* ip_watched, QEvent* ip_event) override;

private:
    // The view may go first, with the window that holds it.
    QPointer<QAbstractItemView> mp_list;
    bool m_paintHeld;
};
