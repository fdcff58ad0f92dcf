// The tab of one joined room: its conversation, an input line, and the room's user list mirrored from the
// store. It never writes user or room data apart from the room's "user_count", and never calls the server
// session once the program is shutting down.
#pragma once

#include "chat/ChatConversation.h"
#include "store/Data.h"

#include <QDateTime>
#include <QHash>
#include "store/TurnScheduler.h"

#include <QTimer>
#include <QTabWidget>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <vector>

class QLineEdit;
class QSplitter;
class QTextBrowser;
class QTreeWidget;
class QTreeWidgetItem;

// The room lines one step of the tab's task shows at most, with one append to the view and one write to
// the log; a burst of more is shown a slice per turn, in the order it came, each line with the time it came.
inline constexpr int g_roomLinesPerSlice = 100;

class RoomForm : public QWidget, public DataHandler
{
    Q_OBJECT
public:
    explicit RoomForm(QString i_room, QWidget* ip_parent = nullptr, ChatClock i_clock = {});
    ~RoomForm() override;
    // Second step, once the tab sits in its tab control.
    void Init();

    void AddStatusMessage(QString i_text);
    void LogChat(QString i_line);

    const QString& Room() const { return m_room; }
    QTextBrowser* ChatView() const { return mp_chatView; }
    QLineEdit* ChatEdit() const { return mp_chatEdit; }
    QTreeWidget* UserList() const { return mp_userList; }
    // The row of the user (exact name), or null.
    QTreeWidgetItem* UserRow(const QString& i_user) const;

    // Whether lines of a burst still wait to be shown; ShowSlice shows the next slice of them, at least one
    // line and no more once the deadline has passed, together. Lines the view could not take in before the
    // deadline wait in the view and go in first on the next slice.
    bool Showing() const;
    void ShowSlice(const QDeadlineTimer& i_deadline = QDeadlineTimer(QDeadlineTimer::Forever));

public slots:
    void OnRoomChat(QString i_room, QString i_user, QString i_chat);
    void OnUserItemClicked(QTreeWidgetItem* ip_item, int i_column);
    void OnEnterPressed();
    void OnConnected();
    void OnDisconnected();
    void OnUserListContextMenuRequested(QPoint i_point);
    void CheckChatInactivity();
    void OnURLClicked(QUrl i_url);

private:
    void OnUserAdded(ItemPtr i_user);
    void OnUserRemoved(ItemPtr i_user);
    void OnOperatorAdded(ItemPtr i_user);
    void OnOperatorRemoved(ItemPtr i_user);
    void OnLeftRoom(ItemPtr i_room);
    // The rows of a large join come over many turns: the list sorts once, when the last is in, not after each.
    void OnJoinApplying(const QString& i_room);
    void OnJoinApplied(const QString& i_room);
    void OnRoomAutojoinOn(ItemPtr i_room);
    void OnRoomAutojoinOff(ItemPtr i_room);
    void OnUserNoteChanged(ItemPtr i_user);
    void OnUserNoteRemoved(ItemPtr i_user);

    void AddTrigger(PathNode* ip_root, void (RoomForm::*i_function)(ItemPtr));
    void SetOperatorWeight(const ItemPtr& i_user, int i_weight);
    void SetNoteIcon(const ItemPtr& i_user, bool i_hasNote);
    void UpdateUserCount();
    // What reaches the view while a burst is being shown waits behind it, so the view keeps the order.
    struct QueuedLine
    {
        enum Kind
        {
            Chat,
            Status,
            Check
        } kind;
        QString user;
        QString text;
        QDateTime when;
    };
    // Shows now, or queues behind a burst; false when it queued.
    bool ShowOrQueue(QueuedLine i_line);
    // The slice itself; ShowSlice keeps what it throws from stopping the lines after it.
    void ShowNextLines(const QDeadlineTimer& i_deadline);
    void Show(const QueuedLine& i_line);

    QString m_room;
    ChatClock m_clock;
    ItemPtr m_roomItem;
    QSplitter* mp_splitter = nullptr;
    QTextBrowser* mp_chatView = nullptr;
    QLineEdit* mp_chatEdit = nullptr;
    QTreeWidget* mp_userList = nullptr;
    std::unique_ptr<ChatConversation> mp_conversation;
    // The user list's rows by user name; a row is identified by its name column.
    QHash<QString, QTreeWidgetItem*> m_rows;
    bool m_leftRoom = false;
    // The user list's sorting is off while a join of its room is applied.
    bool m_sortingHeldForJoin = false;
    std::vector<QueuedLine> m_queued;
    size_t m_queuedNext = 0;
    // Shows the queued lines a slice per turn; goes with the tab. While it is active, a line that comes
    // waits for it.
    SlicedTask m_showTask;
    // What showing a line cost in the last slices per character of it (with a share for the line itself;
    // nanoseconds, averaged), or 0 before the first: the view's work grows with the characters.
    qint64 m_nsPerCharacter = 0;
};

// The room tab control's class; behaves exactly as QTabWidget.
class RoomTabWidget : public QTabWidget
{
    Q_OBJECT
public:
    explicit RoomTabWidget(QWidget* ip_parent = nullptr) : QTabWidget(ip_parent) {}
};
