// The private lines of senders who have no chat tab while the tab control is full: held in memory, in the
// order they came, until the sender's tab opens. It holds text only within a budget and never touches a
// widget or a file; the lines are logged by the caller as they arrive.
#pragma once

#include "store/Limits.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <deque>

class WaitingChats
{
public:
    struct Line
    {
        QString chat;
        QDateTime when;
    };
    struct Held
    {
        std::deque<Line> lines;
        // Lines of this sender that left memory to keep within the budget.
        int dropped = 0;
    };

    // Holds the line; a sender new to the queue goes to its end.
    void Add(const QString& i_user, const QString& i_chat, const QDateTime& i_when);
    bool IsWaiting(const QString& i_user) const { return m_held.contains(i_user); }
    // The sender who has waited longest, or an empty name.
    QString First() const { return m_order.empty() ? QString() : m_order.front(); }
    // Takes the sender's lines out of the queue (nothing when it does not wait).
    Held Take(const QString& i_user);

    int Senders() const { return int(m_held.size()); }
    // Lines of senders beyond Limits::waitingChatSenders, only counted, since the queue last emptied: they
    // belong to the same wait, and when nobody waits any more there is nothing left to tell.
    int Uncounted() const { return m_unheld; }
    // The status line of the wait as it is now, or an empty text when nobody waits.
    QString StatusText() const;

private:
    std::deque<QString> m_order;
    QHash<QString, Held> m_held;
    qint64 m_characters = 0;
    int m_unheld = 0;
};
