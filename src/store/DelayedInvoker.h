// Calls a named slot of an object once after a delay, folding repeated requests for the same object and
// slot into the first one, so a burst of events costs one deferred action. GUI thread only; it never calls
// a slot on an object that has been destroyed, and never lets a later object at the same address inherit a
// pending call.
#pragma once

#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>

class QTimer;

class DelayedInvoker : public QObject
{
    Q_OBJECT

public:
    explicit DelayedInvoker(QObject* ip_parent = nullptr);
    ~DelayedInvoker() override;

    // `i_slot` is in SLOT() form with its leading code character, e.g. "1Sort()". While a call for the
    // same target and slot is pending this adds nothing: the first call keeps its time. A slot the
    // target does not have arranges nothing.
    void Invoke(QObject* ip_target, QString i_slot, int i_milliseconds);

    // Whether a call of `i_slot` on `ip_target` is waiting.
    bool IsPending(const QObject* ip_target, const QString& i_slot) const;
    int PendingCount() const { return int(m_pendingByTimer.size()); }

private slots:
    void OnTimeout();
    void OnTargetDestroyed(QObject* ip_target);

private:
    using Pending = QPair<QObject*, QString>;

    void Forget(QTimer* ip_timer);

    // Both maps always hold the same entries.
    QMap<Pending, QTimer*> m_pendingByTarget;
    QMap<QTimer*, Pending> m_pendingByTimer;
};

extern DelayedInvoker* delayedInvoker;
