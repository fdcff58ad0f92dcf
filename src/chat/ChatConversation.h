// The conversation core of one chat tab (a room or a private chat): it turns incoming and outgoing lines
// into view paragraphs, status lines, activity-period lines and log lines. The tab owns the view and the
// timer; this class never creates widgets, never talks to the server, and takes the time from its clock.
#pragma once

#include "chat/ChatLine.h"
#include "chat/ChatLog.h"

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QTextEdit>

#include <functional>
#include <vector>

using ChatClock = std::function<QDateTime()>;

// Logs a private line that arrived at `i_when` as its tab would have logged it, for a line that waits for
// its tab: a sender outside the user list has it written on a later turn (LogPrivateChatSoon).
void LogPrivateChat(const QString& i_user, const QString& i_chat, const QDateTime& i_when);

class ChatConversation
{
public:
    // `ip_view` is the tab's chat view (not owned); a room conversation bounds its HTML export, a private
    // one drops its oldest paragraphs past 250,000 characters of text.
    // A null clock means the process clock (`NowWithOffset()`, the local time that costs no zone lookup per
    // line), the one a test replaces; never the system clock.
    ChatConversation(ChatLogKind i_kind, const QString& i_name, QTextEdit* ip_view, ChatClock i_clock = {});

    // The room tab's handler of every room line; lines of other rooms (exact comparison) are ignored.
    // Returns whether the line was this room's.
    bool OnRoomChat(const QString& i_room, const QString& i_user, const QString& i_chat);
    // The same for a line that arrived at `i_when` and waited to be shown.
    bool OnRoomChat(const QString& i_room, const QString& i_user, const QString& i_chat,
                    const QDateTime& i_when);
    // A private line, received or sent. Returns the activity toolbar's alert text for an ordinary line, or
    // an empty text for an action line (which raises no event).
    QString AddChat(const QString& i_user, const QString& i_chat);
    // The same for a line that arrived at `i_when` and waited to be shown; `i_log` false when it was logged
    // as it arrived.
    QString AddChat(const QString& i_user, const QString& i_chat, const QDateTime& i_when, bool i_log);
    void AddStatusMessage(const QString& i_text);
    // Run by the shared 30-second timer.
    void CheckChatInactivity();
    // The check as it would have run at `i_when`.
    void CheckChatInactivity(const QDateTime& i_when);
    void LogChat(const QString& i_line);

    // Between these two, a room conversation gathers what it would show and log instead of showing and
    // logging it line by line; EndBatch then shows the gathered lines with one append to the view between
    // any two cuts of its bound, and writes their log lines with one write. The view and the log end
    // exactly as they would have line by line. A private conversation shows and logs at once, as always.
    void BeginBatch();
    // Once it has begun, the batch is over whatever the view's handlers throw: its lines are logged first
    // and not gathered again.
    void EndBatch();
    // Ends a batch without showing or logging what it gathered: for a batch whose gathering failed.
    void DropBatch();
    // Where a batch stands: what it gathered so far and the activity period as it was. DropBatchFrom takes
    // the batch back there, for a line whose gathering failed part of the way: the lines before it stay.
    struct BatchMark
    {
        qsizetype markups = 0;
        qsizetype log = 0;
        ChatActivity activity;
    };
    BatchMark MarkBatch() const;
    void DropBatchFrom(const BatchMark& i_mark);

    const QString& Name() const { return m_name; }
    const ChatActivity& Activity() const { return m_activity; }

private:
    QDateTime Now() const;
    // Shows an ordinary or action line and logs it unless told not to.
    void Show(const ChatLine& i_line, bool i_log = true);

    ChatLogKind m_kind;
    QString m_name;
    QPointer<QTextEdit> mp_view;
    ChatClock m_clock;
    ChatActivity m_activity;
    bool m_batching = false;
    QStringList m_batchMarkups;
    // Whether each gathered paragraph is an ordinary line, which the view's bound is checked before.
    std::vector<bool> m_batchBounded;
    QStringList m_batchLog;
};
