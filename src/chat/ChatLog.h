// Where chat logs live and how one line is appended: one file per room under "Rooms" and one per user under
// "Users" of "$HOME/Quorvane Chat Logs", named through the one safe file-name helper so that no name can
// reach outside its folder. Also feeds the open log viewer of that room or user; never shows a message.
#pragma once

#include "store/Limits.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class ChatLogForm;
class ChatLogQueue;
class PrivateLogAllowance;
class QTabWidget;
class QWidget;

enum class ChatLogKind
{
    Room,
    User
};

// Home directory + "/Quorvane Chat Logs/Rooms/" or ".../Users/", with the trailing "/".
QString ChatLogFolder(ChatLogKind i_kind);
// The one way a room or user name becomes its log file: folder + safe component + ".log". Ordinary names
// keep exactly their own file names.
QString ChatLogPath(ChatLogKind i_kind, const QString& i_name);
// "log_room_chat" or "log_private_chat" is "yes".
bool ChatLoggingOn(ChatLogKind i_kind);

// Appends the line as UTF-8 and one line feed, creating the folder and file when missing; false when it
// could not be written.
bool AppendChatLogLine(const QString& i_path, const QString& i_line);
// The same for bytes ready to go, at a path in the file system's encoding.
bool AppendChatLogBytes(const QByteArray& i_path, const QByteArray& i_bytes);
// How many times AppendChatLogBytes opened a log to write to it since the start, for tests and benchmarks.
qint64 ChatLogWrites();

// The whole logging step of a chat tab: nothing at all while logging is off; otherwise appends the line to
// the name's log (a failure is not reported) and hands it to the name's open viewer. A sender who has
// added the daily bound to its private log has no more lines written until its day is over; the first
// refused line of a day logs one diagnostic line. Senders outside the user list also share one joint
// daily bound, reported once a day when it refuses.
void LogChat(ChatLogKind i_kind, const QString& i_name, const QString& i_line);
// The same logging step for lines of one room or user that came together, in order: a room's lines go to
// the disk with one write.
void LogChatLines(ChatLogKind i_kind, const QString& i_name, const QStringList& i_lines);
// The same logging step for a private line whose sender has no tab yet, without making the caller wait
// for the disk: a sender outside the user list has the line written on a later turn by the queue below,
// after the lines queued before it; a user-list member's line is written at once. The allowance is taken
// (as of `i_when`, the time the line came) and the open viewer fed now.
void LogPrivateChatSoon(const QString& i_name, const QString& i_line, const QDateTime& i_when);

// The process's one queue of log lines that wait for the disk. LogChat and the viewer write a log's
// queued lines before they write, read or erase that log, so nobody sees a log out of order; the shutdown
// writes whatever is left.
ChatLogQueue& QueuedChatLogs();
// Writes the queued lines of the log at that path now.
void WriteQueuedChatLog(const QString& i_path);

// The process's one daily allowance of the private logs, for tests and benchmarks to read.
PrivateLogAllowance& PrivateChatLogAllowance();

// The open viewer of the room or user ("chat_log_form" partner), or null.
ChatLogForm* FindChatLogForm(ChatLogKind i_kind, const QString& i_name);
// Ties a new viewer to its room or user; the viewer unties itself when it is destroyed.
void LinkChatLogForm(ChatLogKind i_kind, const QString& i_name, ChatLogForm* ip_form);

// The "Chat Log" action of a room or private chat tab: brings the name's open viewer to the front, or opens
// a new one on its log as a tab of `ip_tabs` (parent `ip_parent`), ties it to the name and brings it to the
// front. There is never a second viewer for one room or user.
ChatLogForm* OpenChatLogForm(ChatLogKind i_kind, const QString& i_name, QTabWidget* ip_tabs,
                             QWidget* ip_parent);
