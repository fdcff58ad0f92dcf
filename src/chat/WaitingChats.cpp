/*
 * Queues private lines per sender under a limit on senders and one on characters. Add files a
 * line, Take hands over one sender's lines and StatusText words the wait. A sender stands once in
 * the order queue exactly while the hash holds it, and the character total covers the lines held.
 */
#include "chat/WaitingChats.h"

#include <algorithm>
#include <utility>

void WaitingChats::Add(const QString& i_user, const QString& i_chat, const QDateTime& i_when)
{
    auto l_it = m_held.find(i_user);
    if (l_it == m_held.end())
    {
        if (m_held.size() >= Limits::waitingChatSenders)
        {
            ++m_unheld;
            return;
        }
        // Made in place: a copied or moved queue of lines allocates again.
        l_it = m_held.emplace(i_user);
        m_order.push_back(i_user);
    }
    l_it->lines.push_back({i_chat, i_when});
    m_characters += i_chat.size();
    // Only this sender's oldest lines make room, never another's. A line too big for the budget
    // goes too, leaving the sender waiting with no lines and a dropped count of 1.
    while (m_characters > Limits::waitingChatCharacters && !l_it->lines.empty())
    {
        m_characters -= l_it->lines.front().chat.size();
        l_it->lines.pop_front();
        ++l_it->dropped;
    }
}

WaitingChats::Held WaitingChats::Take(const QString& i_user)
{
    const auto l_it = m_held.find(i_user);
    if (l_it == m_held.end())
        return Held();
    Held l_held = std::move(*l_it);
    m_held.erase(l_it);
    // Usually the first in line; a sender whose tab the user opened may stand anywhere.
    m_order.erase(std::find(m_order.begin(), m_order.end(), i_user));
    for (const Line& l_line : l_held.lines)
        m_characters -= l_line.chat.size();
    if (m_held.isEmpty())
        m_unheld = 0;
    return l_held;
}

QString WaitingChats::StatusText() const
{
    if (m_held.isEmpty())
        return QString();
    QString l_text = QStringLiteral("%1 users wait for a private chat tab; close a chat tab to see their lines.")
                         .arg(QString::number(m_held.size()));
    if (m_unheld > 0)
        l_text += QStringLiteral(" %1 more lines from other users are only in their chat logs.")
                      .arg(QString::number(m_unheld));
    return l_text;
}
