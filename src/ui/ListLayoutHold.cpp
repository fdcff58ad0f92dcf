#include "ui/ListLayoutHold.h"

#include <QAbstractItemView>
#include <QCoreApplication>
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
    // A layout timer the view stopped while held left its layout pending, and the view asks for no other
    // while one is: it is done now, or it would wait for the next paint.
    if (m_layoutTimerStopped && mp_list->isVisible())
        mp_list->doItemsLayout();
}

void ListLayoutHold::ShowNow()
{
    if (!mp_list || !mp_list->isVisible())
        return;
    m_showing = true;
    mp_list->setUpdatesEnabled(true);
    mp_list->doItemsLayout();
    m_layoutTimerStopped = false;
    // At once, with the scroll bars and the header, before the updates stop again.
    mp_list->repaint();
    mp_list->setUpdatesEnabled(false);
    m_showing = false;
}

bool ListLayoutHold::eventFilter(QObject* ip_watched, QEvent* ip_event)
{
    if (m_showing || !mp_list)
        return false;
    if (ip_watched != mp_list)
        return ip_event->type() == QEvent::Paint;
    if (ip_event->type() != QEvent::Timer || m_passingTimer)
        return false;
    // The view's timers go through, so that each is stopped as its own handler stops it: a layout timer
    // swallowed here is due again at once and fires every turn of the loop for as long as the hold lasts.
    // The view takes them as a hidden view does, which stops its layout timer without laying out: the
    // layout stays pending, for ShowNow or the hold's end.
    m_passingTimer = true;
    m_layoutTimerStopped = true;
    const bool l_visible = mp_list->testAttribute(Qt::WA_WState_Visible);
    mp_list->setAttribute(Qt::WA_WState_Visible, false);
    QCoreApplication::sendEvent(mp_list, ip_event);
    if (mp_list)
    {
        mp_list->setAttribute(Qt::WA_WState_Visible, l_visible);
        m_passingTimer = false;
    }
    return true;
}
