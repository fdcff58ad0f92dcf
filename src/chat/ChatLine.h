// The chat-line rules both chat tabs share: the markup of ordinary, "/me" and status lines, the timestamp
// styles, the activity periods and the log-line forms, as plain functions and one small state class. Nothing
// here touches a widget or a file; the current time is always a parameter, so the caller owns the clock.
#pragma once

#include <QDateTime>
#include <QString>

// "h:mm:ss", shown in the view for the "per_message_short" style.
QString ChatTimeShort(const QDateTime& i_when);
// "MMM d h:mm:ss ap": the "per_message_long" style, the period lines and every log line.
QString ChatTimeLong(const QDateTime& i_when);

// Markup pieces; the colours come from the settings at each call. Names and texts are escaped here, so a
// caller passes them exactly as they came from the network.
QString ChatTimestampMarkup(const QString& i_time);
QString ChatSenderMarkup(const QString& i_user);
// The status line as it goes into a view, links converted.
QString ChatStatusMarkup(const QString& i_text);

// The status line a chat tab shows when Return is pressed while the session is not logged in: the typed
// line stays in the input, since nothing would carry it to the server.
QString ChatNotSentText();

// True when the text (already trimmed by the caller) is an action line: it starts with "/me " exactly.
bool IsChatAction(const QString& i_trimmedText);

// What one chat line becomes. An action line has `actionText` (unescaped, for a status line) and no
// `markup`; an ordinary line has `markup` (links converted, ready to append) and no `actionText`. Both carry
// the `logLine`, unescaped.
struct ChatLine
{
    bool action = false;
    QString actionText;
    QString markup;
    QString logLine;
};

// A room line: the whole text is trimmed and shown and logged trimmed. `i_style` is "chat_timestamps".
ChatLine FormatRoomChat(const QString& i_user, const QString& i_text, const QDateTime& i_now,
                        const QString& i_style);
// A private line: only the "/me " test and the action use the trimmed chat; an ordinary line is shown and
// logged as it came.
ChatLine FormatPrivateChat(const QString& i_user, const QString& i_chat, const QDateTime& i_now,
                           const QString& i_style);

// The log line of a private or room line alone (FormatPrivateChat's or FormatRoomChat's `logLine`), for a
// line that is logged but not shown: no markup is made and no setting read.
QString PrivateChatLogLine(const QString& i_user, const QString& i_chat, const QDateTime& i_now);
QString RoomChatLogLine(const QString& i_user, const QString& i_text, const QDateTime& i_now);

// The activity toolbar's alert for a private line: "[user] " and the first 100 characters, " ..." after a
// longer chat.
QString PrivateChatAlertText(const QString& i_user, const QString& i_chat);

// One tab's activity period. Ordinary lines open and extend it; a check at least 300,000 ms after the last
// ordinary line closes it. The bookkeeping runs in every style; only the period lines depend on it.
class ChatActivity
{
public:
    static constexpr qint64 InactivityMs = 300000;

    explicit ChatActivity(const QDateTime& i_created) : m_lastChatTime(i_created) {}

    // Records an ordinary line; returns the "Chat started " status text when it opens a period in the
    // "activity_based" style, else an empty text.
    QString OrdinaryLine(const QDateTime& i_now, const QString& i_style);
    // The periodic check; returns the "Chat ended " status text (with the time of the last ordinary line)
    // when it closes a period in the "activity_based" style, else an empty text.
    QString Check(const QDateTime& i_now, const QString& i_style);

    bool IsActive() const { return m_chatActive; }
    QDateTime LastChatTime() const { return m_lastChatTime; }

private:
    bool m_chatActive = false;
    QDateTime m_lastChatTime;
};
