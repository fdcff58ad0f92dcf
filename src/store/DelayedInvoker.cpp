#include "store/DelayedInvoker.h"

#include <QTimer>

DelayedInvoker* delayedInvoker = nullptr;

DelayedInvoker::DelayedInvoker(QObject* ip_parent) : QObject(ip_parent)
{
    delayedInvoker = this;
}

DelayedInvoker::~DelayedInvoker()
{
    // The pending timers are children and go with us, so their calls never happen.
    m_pendingByTarget.clear();
    m_pendingByTimer.clear();
    if (delayedInvoker == this)
        delayedInvoker = nullptr;
}

void DelayedInvoker::Invoke(QObject* ip_target, QString i_slot, int i_milliseconds)
{
    if (!ip_target)
        return;
    const Pending l_key(ip_target, i_slot);
    if (m_pendingByTarget.contains(l_key))
        return;

    QTimer* lp_timer = new QTimer(this);
    // OnTimeout must run before the target's slot, so that the slot can arrange a fresh call of itself.
    connect(lp_timer, &QTimer::timeout, this, &DelayedInvoker::OnTimeout);
    const QByteArray l_slot = i_slot.toLatin1();
    if (!connect(lp_timer, SIGNAL(timeout()), ip_target, l_slot.constData()))
    {
        delete lp_timer;
        return;
    }
    // The address alone identifies a pending call, so the entry must go when the object does; otherwise
    // a new object built at the same address would find its request "already pending" and never be called.
    connect(ip_target, &QObject::destroyed, this, &DelayedInvoker::OnTargetDestroyed, Qt::UniqueConnection);

    lp_timer->setSingleShot(true);
    lp_timer->setInterval(i_milliseconds);
    m_pendingByTarget.insert(l_key, lp_timer);
    m_pendingByTimer.insert(lp_timer, l_key);
    lp_timer->start();
}

bool DelayedInvoker::IsPending(const QObject* ip_target, const QString& i_slot) const
{
    return m_pendingByTarget.contains(Pending(const_cast<QObject*>(ip_target), i_slot));
}

void DelayedInvoker::OnTimeout()
{
    QTimer* lp_timer = qobject_cast<QTimer*>(sender());
    if (!lp_timer)
        return;
    Forget(lp_timer);
}

void DelayedInvoker::OnTargetDestroyed(QObject* ip_target)
{
    // Walk a copy: Forget edits both maps.
    const auto l_pending = m_pendingByTimer;
    for (auto l_it = l_pending.cbegin(); l_it != l_pending.cend(); ++l_it)
    {
        if (l_it.value().first != ip_target)
            continue;
        l_it.key()->stop();
        Forget(l_it.key());
    }
}

void DelayedInvoker::Forget(QTimer* ip_timer)
{
    const auto l_it = m_pendingByTimer.find(ip_timer);
    if (l_it == m_pendingByTimer.end())
        return;
    m_pendingByTarget.remove(l_it.value());
    m_pendingByTimer.erase(l_it);
    // Later, not now: we may be inside this timer's own timeout delivery, whose remaining receiver is the
    // target's slot; disconnecting here would swallow that very call.
    ip_timer->deleteLater();
}
