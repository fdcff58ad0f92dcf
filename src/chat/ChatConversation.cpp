/*
 * Turns the chat of one room or private partner into markup for a view and lines for a log. An
 * incoming message is formatted, an ordinary one is run past m_activity, which may yield a period
 * line to show first, and Show then delivers it. Between BeginBatch and EndBatch a room's markup
 * and log lines pile up in the m_batch members instead, and EndBatch hands them over together.
 * MarkBatch and DropBatchFrom let a caller take back the latest part of an open batch.
 */
#include "chat/ChatConversation.h"

#include "chat/ChatView.h"
#include "store/Clock.h"
#include "store/Settings.h"

#include <utility>

// An empty i_clock falls back to NowWithOffset. m_activity is built by calling m_clock, so the
// class must declare m_clock before it.
ChatConversation::ChatConversation(ChatLogKind i_kind, const QString& i_name, QTextEdit* ip_view,
                                   ChatClock i_clock)
    : m_kind(i_kind), m_name(i_name), mp_view(ip_view),
      m_clock(i_clock ? std::move(i_clock) : ChatClock([] { return NowWithOffset(); })), m_activity(m_clock())
{
}

QDateTime ChatConversation::Now() const
{
    return m_clock();
}

bool ChatConversation::OnRoomChat(const QString& i_room, const QString& i_user, const QString& i_chat)
{
    return OnRoomChat(i_room, i_user, i_chat, Now());
}

bool ChatConversation::OnRoomChat(const QString& i_room, const QString& i_user, const QString& i_chat,
                                  const QDateTime& i_when)
{
    if (i_room != m_name)
        return false;
    const QDateTime l_now = i_when;
    const QString l_style = GetSetting("chat_timestamps");
    const ChatLine l_line = FormatRoomChat(i_user, i_chat, l_now, l_style);
    // An action line skips m_activity, so it neither opens a period nor prolongs one.
    if (!l_line.action)
    {
        // The period line stands above the line that opened the period.
        const QString l_started = m_activity.OrdinaryLine(l_now, l_style);
        if (!l_started.isEmpty())
            AddStatusMessage(l_started);
    }
    Show(l_line);
    return true;
}

void LogPrivateChat(const QString& i_user, const QString& i_chat, const QDateTime& i_when)
{
    LogPrivateChatSoon(i_user, PrivateChatLogLine(i_user, i_chat, i_when), i_when);
}

QString ChatConversation::AddChat(const QString& i_user, const QString& i_chat)
{
    return AddChat(i_user, i_chat, Now(), true);
}

// With i_log false the message still reaches the view and m_activity. The result is the alert
// text, empty for an action.
QString ChatConversation::AddChat(const QString& i_user, const QString& i_chat, const QDateTime& i_when,
                                  bool i_log)
{
    const QDateTime l_now = i_when;
    const QString l_style = GetSetting("chat_timestamps");
    const ChatLine l_line = FormatPrivateChat(i_user, i_chat, l_now, l_style);
    if (!l_line.action)
    {
        const QString l_started = m_activity.OrdinaryLine(l_now, l_style);
        if (!l_started.isEmpty())
            AddStatusMessage(l_started);
    }
    Show(l_line, i_log);
    return l_line.action ? QString() : PrivateChatAlertText(i_user, i_chat);
}

void ChatConversation::Show(const ChatLine& i_line, bool i_log)
{
    if (i_line.action)
        AddStatusMessage(i_line.actionText);
    else if (m_batching)
    {
        // The two lists grow in step: entry n of m_batchBounded tells how markup n is to be
        // appended, true for a chat line and false for a status line.
        m_batchMarkups << i_line.markup;
        m_batchBounded.push_back(true);
    }
    else if (m_kind == ChatLogKind::Room)
        AppendBoundedChatMarkup(mp_view, i_line.markup);
    else
        AppendTrimmedChatMarkup(mp_view, i_line.markup);
    if (!i_log)
        return;
    if (m_batching)
        m_batchLog << i_line.logLine;
    else
        LogChat(i_line.logLine);
}

void ChatConversation::BeginBatch()
{
    // A private conversation never batches: its lines go straight out and EndBatch finds nothing
    // to do.
    m_batching = m_kind == ChatLogKind::Room;
}

void ChatConversation::EndBatch()
{
    if (!m_batching)
        return;
    m_batching = false;
    const QStringList l_markups = std::exchange(m_batchMarkups, {});
    const std::vector<bool> l_bounded = std::exchange(m_batchBounded, {});
    ::LogChatLines(m_kind, m_name, std::exchange(m_batchLog, {}));
    AppendBoundedChatMarkups(mp_view, l_markups, l_bounded);
}

void ChatConversation::DropBatch()
{
    m_batching = false;
    m_batchMarkups.clear();
    m_batchBounded.clear();
    m_batchLog.clear();
}

ChatConversation::BatchMark ChatConversation::MarkBatch() const
{
    // Markups and log lines are counted apart because status lines are not logged: a message that
    // opens a period adds two markups but one log line.
    return {m_batchMarkups.size(), m_batchLog.size(), m_activity};
}

void ChatConversation::DropBatchFrom(const BatchMark& i_mark)
{
    // Without the size checks, a mark taken before the batch was emptied would make resize pad the
    // lists with blank entries.
    if (m_batchMarkups.size() > i_mark.markups)
    {
        m_batchMarkups.resize(i_mark.markups);
        m_batchBounded.resize(size_t(i_mark.markups));
    }
    if (m_batchLog.size() > i_mark.log)
        m_batchLog.resize(i_mark.log);
    // Undoes what the dropped lines did to the activity state, including a period whose opening
    // line has just been removed.
    m_activity = i_mark.activity;
}

void ChatConversation::AddStatusMessage(const QString& i_text)
{
    // A partner's lines can be as long and as many as the server lets through: a private view keeps only
    // the latest of them.
    if (m_batching)
    {
        m_batchMarkups << ChatStatusMarkup(i_text);
        m_batchBounded.push_back(false);
    }
    else if (m_kind == ChatLogKind::Room)
        AppendChatMarkup(mp_view, ChatStatusMarkup(i_text));
    else
        AppendTrimmedChatMarkup(mp_view, ChatStatusMarkup(i_text));
}

void ChatConversation::CheckChatInactivity()
{
    CheckChatInactivity(Now());
}

void ChatConversation::CheckChatInactivity(const QDateTime& i_when)
{
    const QString l_ended = m_activity.Check(i_when, GetSetting("chat_timestamps"));
    if (!l_ended.isEmpty())
        AddStatusMessage(l_ended);
}

void ChatConversation::LogChat(const QString& i_line)
{
    ::LogChat(m_kind, m_name, i_line);
}
