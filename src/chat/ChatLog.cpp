#include "chat/ChatLog.h"

#include "chat/ChatLogForm.h"
#include "chat/ChatLogQueue.h"
#include "chat/ChatView.h"
#include "chat/PrivateLogAllowance.h"
#include "store/Clock.h"
#include "store/GeneralFunctions.h"
#include "store/Settings.h"
#include "ui/UIFunctions.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QTabWidget>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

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
    return AppendChatLogBytes(QFile::encodeName(i_path), i_line.toUtf8() + '\n');
}

namespace
{
qint64 g_chatLogWrites = 0;
}

qint64 ChatLogWrites()
{
    return g_chatLogWrites;
}

bool AppendChatLogBytes(const QByteArray& i_path, const QByteArray& i_bytes)
{
    ++g_chatLogWrites;
    // Opened and closed per line: the viewer may delete the file between any two lines. The folder is
    // made only when the file cannot be opened, so a burst of lines costs no folder check per line. The
    // file is opened by the system call itself: a flood of new senders makes a new file per line, and the
    // status and seek a file object adds to each open would cost about as much again.
    int l_fd = ::open(i_path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (l_fd < 0 && errno == ENOENT)
    {
        QDir().mkpath(QFileInfo(QFile::decodeName(i_path)).absolutePath());
        l_fd = ::open(i_path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    }
    if (l_fd < 0)
        return false;
    qsizetype l_written = 0;
    while (l_written < i_bytes.size())
    {
        const ssize_t l_count =
            ::write(l_fd, i_bytes.constData() + l_written, size_t(i_bytes.size() - l_written));
        if (l_count < 0 && errno == EINTR)
            continue;
        if (l_count <= 0)
            break;
        l_written += l_count;
    }
    ::close(l_fd);
    return l_written == i_bytes.size();
}

ChatLogQueue& QueuedChatLogs()
{
    static ChatLogQueue s_queue(Limits::chatLogQueueBytes,
                                [](const QByteArray& i_path, const QByteArray& i_bytes)
                                { AppendChatLogBytes(i_path, i_bytes); });
    return s_queue;
}

void WriteQueuedChatLog(const QString& i_path)
{
    ChatLogQueue& l_queue = QueuedChatLogs();
    if (!l_queue.IsEmpty())
        l_queue.WriteLog(QFile::encodeName(i_path));
}

PrivateLogAllowance& PrivateChatLogAllowance()
{
    static PrivateLogAllowance s_allowance(Limits::privateLogBytesPerDay, Limits::strangersLogBytesPerDay,
                                           Limits::privateLogDayMs);
    return s_allowance;
}

namespace
{

bool InUserList(const QString& i_name)
{
    return d.HasType("in_user_list") && NameItem(ChatLogKind::User, i_name).IsConnected("in_user_list");
}

// Whether the line may still go into the private log at `i_path`. The clock is read once per line: the
// allowance keeps its days in milliseconds, so no record costs a local-time conversion.
bool TakeDailyAllowance(const QString& i_path, const QString& i_name, bool i_listed, qint64 i_bytes,
                        qint64 i_nowMs)
{
    PrivateLogAllowance& l_allowance = PrivateChatLogAllowance();
    const PrivateLogAllowance::Verdict l_verdict = l_allowance.Take(i_path, i_listed, i_bytes, i_nowMs);
    if (l_verdict == PrivateLogAllowance::Verdict::Write)
        return true;
    if (!l_allowance.FirstRefusal())
        return false;
    if (l_verdict == PrivateLogAllowance::Verdict::SenderFull)
        Log(QStringLiteral("Chat Logs"), 1,
            QStringLiteral(
                "%1 has added %2 bytes to their chat log within a day; their further lines are not "
                "written until the day is over.")
                .arg(i_name, QString::number(Limits::privateLogBytesPerDay)));
    else
        Log(QStringLiteral("Chat Logs"), 1,
            QStringLiteral("Users outside the user list have added %1 bytes to their chat logs within a day; "
                           "their further lines, starting with %2's, are not written until the day is over.")
                .arg(QString::number(Limits::strangersLogBytesPerDay), i_name));
    return false;
}

// `i_when` is the time the line came, when the caller has it already; otherwise the clock is read.
void LogLine(ChatLogKind i_kind, const QString& i_name, const QString& i_line, bool i_soon,
             const QDateTime& i_when = QDateTime())
{
    if (!ChatLoggingOn(i_kind))
        return;
    const QString l_path = ChatLogPath(i_kind, i_name);
    QByteArray l_bytes = i_line.toUtf8() + '\n';
    const bool l_listed = i_kind == ChatLogKind::User && InUserList(i_name);
    // A line that goes over the allowance is still written whole: a log holds no cut lines.
    if (i_kind == ChatLogKind::Room ||
        TakeDailyAllowance(l_path, i_name, l_listed, qint64(l_bytes.size()),
                           i_when.isValid() ? i_when.toMSecsSinceEpoch() : NowMs()))
    {
        const QByteArray l_encoded = QFile::encodeName(l_path);
        ChatLogQueue& l_queue = QueuedChatLogs();
        if (i_soon && !l_listed)
            l_queue.Add(l_encoded, std::move(l_bytes));
        else
        {
            // A sender whose earlier lines still wait keeps its log in order.
            if (!l_queue.IsEmpty())
                l_queue.WriteLog(l_encoded);
            AppendChatLogBytes(l_encoded, l_bytes);
        }
    }
    if (ChatLogForm* lp_form = FindChatLogForm(i_kind, i_name))
        lp_form->AddLine(i_line);
}

} // namespace

void LogChat(ChatLogKind i_kind, const QString& i_name, const QString& i_line)
{
    LogLine(i_kind, i_name, i_line, false);
}

void LogChatLines(ChatLogKind i_kind, const QString& i_name, const QStringList& i_lines)
{
    if (i_kind != ChatLogKind::Room)
    {
        // Each private line takes its own share of the sender's daily allowance.
        for (const QString& l_line : i_lines)
            LogChat(i_kind, i_name, l_line);
        return;
    }
    if (i_lines.isEmpty() || !ChatLoggingOn(i_kind))
        return;
    QByteArray l_bytes;
    for (const QString& l_line : i_lines)
    {
        l_bytes += l_line.toUtf8();
        l_bytes += '\n';
    }
    const QByteArray l_encoded = QFile::encodeName(ChatLogPath(i_kind, i_name));
    ChatLogQueue& l_queue = QueuedChatLogs();
    if (!l_queue.IsEmpty())
        l_queue.WriteLog(l_encoded);
    AppendChatLogBytes(l_encoded, l_bytes);
    if (ChatLogForm* lp_form = FindChatLogForm(i_kind, i_name))
        for (const QString& l_line : i_lines)
            lp_form->AddLine(l_line);
}

void LogPrivateChatSoon(const QString& i_name, const QString& i_line, const QDateTime& i_when)
{
    LogLine(ChatLogKind::User, i_name, i_line, true, i_when);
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
