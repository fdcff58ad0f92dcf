#include "ui/ListLayoutHold.h"

#include <QAbstractItemView>
#include <QEvent>

ListLayoutHold::ListLayoutHold(QAbstractItemView* ip_list, Painting i_painting)
    : mp_list(ip_list), m_paintHeld(i_painting == Painting::held)
{
    // The view's delayed layout comes as a timer of its own; its painting lays out what is pending first.
    mp_list->installEventFilter(this);
    if (!m_paintHeld)
        return;
    mp_list->viewport()->installEventFilter(this);
    mp_list->setUpdatesEnabled(false);
}

ListLayoutHold::~ListLayoutHold()
{
    if (!mp_list)
        return;
    mp_list->removeEventFilter(this);
    if (!m_paintHeld)
        return;
    mp_list->viewport()->removeEventFilter(this);
    mp_list->setUpdatesEnabled(true);
}

bool ListLayoutHold::eventFilter(QObject* ip_watched, QEvent* ip_event)
{
    return ip_watched == mp_list ? ip_event->type() == QEvent::Timer : ip_event->type() == QEvent::Paint;
}
