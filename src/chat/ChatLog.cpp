#include "chat/ChatLog.h"

#include "chat/ChatLogForm.h"
#include "chat/ChatView.h"
#include "store/GeneralFunctions.h"
#include "store/Settings.h"
#include "ui/UIFunctions.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QSet>
#include <QTabWidget>

namespace
{

const char* TypeName(ChatLogKind i_kind)
{
    return i_kind == ChatLogKind::Room ? "room" : "user";
}

// The room or user item of that name, without creating one.
ItemPtr NameItem(ChatLogKind i_kind, const QString& i_name)
{
    if (!d.HasType(TypeName(i_kind)))
        return ItemPtr();
    return d.GetType(TypeName(i_kind))->HasItem(Value(i_name));
}

} // namespace

QString ChatLogFolder(ChatLogKind i_kind)
{
    return QDir::homePath() + (i_kind == ChatLogKind::Room ? QStringLiteral("/Quorvane Chat Logs/Rooms/")
                                                           : QStringLiteral("/Quorvane Chat Logs/Users/"));
}

QString ChatLogPath(ChatLogKind i_kind, const QString& i_name)
{
    static const QString s_suffix = QStringLiteral(".log");
    return ChatLogFolder(i_kind) + SafeFileNameComponent(i_name, 255 - int(s_suffix.size())) + s_suffix;
}

bool ChatLoggingOn(ChatLogKind i_kind)
{
    return GetSettingBool(i_kind == ChatLogKind::Room ? "log_room_chat" : "log_private_chat");
}

bool AppendChatLogLine(const QString& i_path, const QString& i_line)
{
    return AppendChatLogLine(i_path, i_line, 0) == ChatLogAppend::Written;
}

ChatLogAppend AppendChatLogLine(const QString& i_path, const QString& i_line, qint64 i_bound)
{
    QDir().mkpath(QFileInfo(i_path).absolutePath());
    // Opened and closed per line: the viewer may delete the file between any two lines.
    QFile l_file(i_path);
    if (!l_file.open(QIODevice::WriteOnly | QIODevice::Append))
        return ChatLogAppend::Failed;
    if (i_bound > 0 && l_file.size() >= i_bound)
        return ChatLogAppend::Full;
    const QByteArray l_bytes = i_line.toUtf8() + '\n';
    return l_file.write(l_bytes) == l_bytes.size() ? ChatLogAppend::Written : ChatLogAppend::Failed;
}

void LogChat(ChatLogKind i_kind, const QString& i_name, const QString& i_line)
{
    if (!ChatLoggingOn(i_kind))
        return;
    const QString l_path = ChatLogPath(i_kind, i_name);
    const qint64 l_bound = i_kind == ChatLogKind::User ? g_privateChatLogBound : 0;
    // The logs found full during this run, so that a partner who keeps sending costs one diagnostic line,
    // not one per message. A log that was cleared in the meantime is taken off again by its next line.
    static QSet<QString> s_full;
    if (AppendChatLogLine(l_path, i_line, l_bound) == ChatLogAppend::Full)
    {
        if (!s_full.contains(l_path))
        {
            s_full.insert(l_path);
            Log(QStringLiteral("Chat Logs"), 1,
                QStringLiteral("The chat log of %1 has reached %2 bytes; its further lines are not written.")
                    .arg(i_name, QString::number(l_bound)));
        }
    }
    else
        s_full.remove(l_path);
    if (ChatLogForm* lp_form = FindChatLogForm(i_kind, i_name))
        lp_form->AddLine(i_line);
}

ChatLogForm* FindChatLogForm(ChatLogKind i_kind, const QString& i_name)
{
    const ItemPtr l_item = NameItem(i_kind, i_name);
    if (l_item.IsNull() || !d.HasType("chat_log_form"))
        return nullptr;
    return l_item["chat_log_form"].AsPtr<ChatLogForm>();
}

void LinkChatLogForm(ChatLogKind i_kind, const QString& i_name, ChatLogForm* ip_form)
{
    ItemPtr l_form = d.GetType("chat_log_form")->GetItem(Value(ip_form));
    l_form.Connect(d.GetType(TypeName(i_kind))->GetItem(Value(i_name)));
}

ChatLogForm* OpenChatLogForm(ChatLogKind i_kind, const QString& i_name, QTabWidget* ip_tabs,
                             QWidget* ip_parent)
{
    if (ChatLogForm* lp_open = FindChatLogForm(i_kind, i_name))
    {
        FocusWidgetAndParents(lp_open);
        return lp_open;
    }
    auto* lp_form = new ChatLogForm(ChatLogPath(i_kind, i_name), ip_parent);
    if (ip_tabs)
        ip_tabs->addTab(lp_form, QIcon(QStringLiteral(":/icons/note_icon")), ChatTabCaption(i_name));
    LinkChatLogForm(i_kind, i_name, lp_form);
    FocusWidgetAndParents(lp_form);
    return lp_form;
}
