#include "chat/ChatLine.h"

#include "store/GeneralFunctions.h"
#include "store/Settings.h"

#include <QLocale>

namespace
{

const QString c_activityBased = QStringLiteral("activity_based");

QString FontPiece(const char* ip_colourKey, const QString& i_inner)
{
    return QStringLiteral("<font color=\"") + GetSetting(ip_colourKey) + QStringLiteral("\">") + i_inner +
           QStringLiteral("</font>");
}

// The ordinary line's markup: optional timestamp, sender, text; links converted once over the whole line.
QString OrdinaryMarkup(const QString& i_user, const QString& i_text, const QDateTime& i_now,
                       const QString& i_style)
{
    QString l_markup;
    if (i_style == QLatin1String("per_message_short"))
        l_markup += ChatTimestampMarkup(ChatTimeShort(i_now));
    else if (i_style == QLatin1String("per_message_long"))
        l_markup += ChatTimestampMarkup(ChatTimeLong(i_now));
    l_markup += ChatSenderMarkup(i_user) + EscapeHTML(i_text);
    return ConvertLinks(l_markup);
}

QString ActionText(const QString& i_user, const QString& i_trimmed)
{
    return QStringLiteral("%1 %2").arg(i_user, i_trimmed.mid(4).trimmed());
}

QString ActionLogLine(const QString& i_actionText, const QDateTime& i_now)
{
    return QStringLiteral("[%1] * %2").arg(ChatTimeLong(i_now), i_actionText);
}

QString OrdinaryLogLine(const QString& i_user, const QString& i_text, const QDateTime& i_now)
{
    return QStringLiteral("[%1][%2] %3").arg(ChatTimeLong(i_now), i_user, i_text);
}

ChatLine Action(const QString& i_user, const QString& i_trimmed, const QDateTime& i_now)
{
    ChatLine l_line;
    l_line.action = true;
    l_line.actionText = ActionText(i_user, i_trimmed);
    l_line.logLine = ActionLogLine(l_line.actionText, i_now);
    return l_line;
}

// `ip_style` null: the log line alone, with no markup made and no setting read.
ChatLine Ordinary(const QString& i_user, const QString& i_text, const QDateTime& i_now, const QString* ip_style)
{
    ChatLine l_line;
    if (ip_style)
        l_line.markup = OrdinaryMarkup(i_user, i_text, i_now, *ip_style);
    l_line.logLine = OrdinaryLogLine(i_user, i_text, i_now);
    return l_line;
}

// The one reading of a chat line for both tabs: both test for an action on the trimmed text and show an
// action trimmed; an ordinary line is shown and logged trimmed in a room, but exactly as it came in a
// private chat, whose partner's own spacing is kept.
ChatLine FormatChat(const QString& i_user, const QString& i_text, const QDateTime& i_now, const QString* ip_style,
                    bool i_trimOrdinary)
{
    const QString l_trimmed = i_text.trimmed();
    if (IsChatAction(l_trimmed))
        return Action(i_user, l_trimmed, i_now);
    return Ordinary(i_user, i_trimOrdinary ? l_trimmed : i_text, i_now, ip_style);
}

} // namespace

QString ChatTimeShort(const QDateTime& i_when)
{
    return i_when.toString(QStringLiteral("h:mm:ss"));
}

QString ChatTimeLong(const QDateTime& i_when)
{
    // The C locale keeps month names and "am"/"pm" the same on every desktop, so logs read alike.
    return QLocale::c().toString(i_when, QStringLiteral("MMM d h:mm:ss ap"));
}

QString ChatTimestampMarkup(const QString& i_time)
{
    return QStringLiteral("[") + FontPiece("color_chat_timestamp", i_time) + QStringLiteral("]");
}

QString ChatSenderMarkup(const QString& i_user)
{
    return QStringLiteral("[") + FontPiece("color_chat_username", EscapeHTML(i_user)) + QStringLiteral("] ");
}

QString ChatStatusMarkup(const QString& i_text)
{
    return ConvertLinks(QStringLiteral("* ") + FontPiece("color_chat_status", EscapeHTML(i_text)));
}

bool IsChatAction(const QString& i_trimmedText)
{
    return i_trimmedText.startsWith(QLatin1String("/me "));
}

ChatLine FormatRoomChat(const QString& i_user, const QString& i_text, const QDateTime& i_now,
                        const QString& i_style)
{
    return FormatChat(i_user, i_text, i_now, &i_style, true);
}

ChatLine FormatPrivateChat(const QString& i_user, const QString& i_chat, const QDateTime& i_now,
                           const QString& i_style)
{
    return FormatChat(i_user, i_chat, i_now, &i_style, false);
}

QString RoomChatLogLine(const QString& i_user, const QString& i_text, const QDateTime& i_now)
{
    return FormatChat(i_user, i_text, i_now, nullptr, true).logLine;
}

QString PrivateChatLogLine(const QString& i_user, const QString& i_chat, const QDateTime& i_now)
{
    return FormatChat(i_user, i_chat, i_now, nullptr, false).logLine;
}

QString PrivateChatAlertText(const QString& i_user, const QString& i_chat)
{
    QString l_cut = i_chat.left(100);
    if (i_chat.size() > 100)
        l_cut += QStringLiteral(" ...");
    return QStringLiteral("[%1] %2").arg(i_user, l_cut);
}

QString ChatActivity::OrdinaryLine(const QDateTime& i_now, const QString& i_style)
{
    m_lastChatTime = i_now;
    if (m_chatActive)
        return QString();
    m_chatActive = true;
    if (i_style != c_activityBased)
        return QString();
    return QStringLiteral("Chat started ") + ChatTimeLong(i_now);
}

QString ChatActivity::Check(const QDateTime& i_now, const QString& i_style)
{
    if (!m_chatActive)
        return QString();
    // Signed: a last line "in the future" (the clock was set back) is simply not old enough.
    const qint64 l_elapsed = m_lastChatTime.msecsTo(i_now);
    if (l_elapsed < InactivityMs)
        return QString();
    m_chatActive = false;
    if (i_style != c_activityBased)
        return QString();
    return QStringLiteral("Chat ended ") + ChatTimeLong(m_lastChatTime);
}

QString ChatNotSentText()
{
    return QStringLiteral("Not connected to the server: the line was not sent.");
}
