#include "ui/ListLayoutHold.h"

#include <QAbstractItemView>
#include <QEvent>

ListLayoutHold::ListLayoutHold(QAbstractItemView* ip_list) : mp_list(ip_list)
{
    // The view's delayed layout comes as a timer of its own; its painting lays out what is pending first.
    mp_list->installEventFilter(this);
    mp_list->viewport()->installEventFilter(this);
    mp_list->setUpdatesEnabled(false);
}

ListLayoutHold::~ListLayoutHold()
{
    if (!mp_list)
        return;
    mp_list->removeEventFilter(this);
    mp_list->viewport()->removeEventFilter(this);
    mp_list->setUpdatesEnabled(true);
}

void ListLayoutHold::ShowNow()
{
    if (!mp_list || !mp_list->isVisible())
        return;
    m_showing = true;
    mp_list->setUpdatesEnabled(true);
    mp_list->doItemsLayout();
    // At once, with the scroll bars and the header, before the updates stop again.
    mp_list->repaint();
    mp_list->setUpdatesEnabled(false);
    m_showing = false;
}

bool ListLayoutHold::eventFilter(QObject* ip_watched, QEvent* ip_event)
{
    if (m_showing)
        return false;
    return ip_watched == mp_list ? ip_event->type() == QEvent::Timer : ip_event->type() == QEvent::Paint;
}
