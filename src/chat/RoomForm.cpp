#include "chat/RoomForm.h"

#include "chat/ChatLine.h"
#include "chat/ChatView.h"
#include "chat/RoomUserListItemWidget.h"
#include "server/Server.h"
#include "store/Clock.h"
#include "store/GeneralFunctions.h"
#include "store/Settings.h"
#include "store/TimerManager.h"
#include "store/TypeHandles.h"
#include "ui/ActionSetToolBar.h"
#include "ui/DesktopServices.h"
#include "ui/ShowIsOver.h"
#include "ui/SizeManager.h"
#include "ui/UIFunctions.h"
#include "users/UserMenuOptions.h"
#include "users/UserNoteDialog.h"

#include <QElapsedTimer>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QSplitter>
#include <QStyle>
#include <QTextBrowser>
#include <QTime>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

namespace
{
const char* const c_noteIcon = ":/icons/note_icon";

// What each row of a room's users reads, handed out once: a join of thousands adds a row per user.
struct RoomUserTypes
{
    Type* user = nullptr;
    Type* userCount = nullptr;
    Type* owner = nullptr;
    Type* operators = nullptr;
    Type* country = nullptr;
    Type* sharedFiles = nullptr;
    Type* averageSpeed = nullptr;
    Type* note = nullptr;
};

const TypeHandle<RoomUserTypes> c_roomUserTypeNames[] = {
    {&RoomUserTypes::user, "user"},
    {&RoomUserTypes::userCount, "user_count"},
    {&RoomUserTypes::owner, "room_owner"},
    {&RoomUserTypes::operators, "room_operators"},
    {&RoomUserTypes::country, "country_code"},
    {&RoomUserTypes::sharedFiles, "shared_files_count"},
    {&RoomUserTypes::averageSpeed, "average_download_speed"},
    {&RoomUserTypes::note, "user_note"},
};

const RoomUserTypes& UserTypes()
{
    return HandlesOnFirstUse(c_roomUserTypeNames);
}
} // namespace

RoomForm::RoomForm(QString i_room, QWidget* ip_parent, ChatClock i_clock)
    : QWidget(ip_parent), m_room(i_room), m_clock(i_clock ? i_clock : ChatClock([] { return ::Now(); }))
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("RoomForm"));
    resize(748, 436);
    setWindowTitle(QStringLiteral("Form"));
    QVBoxLayout* lp_outer = new QVBoxLayout(this);
    lp_outer->setObjectName(QStringLiteral("verticalLayout_2"));
    mp_splitter = new QSplitter(Qt::Horizontal, this);
    mp_splitter->setObjectName(QStringLiteral("splitter"));
    lp_outer->addWidget(mp_splitter);
    QWidget* lp_chatPane = new QWidget(mp_splitter);
    lp_chatPane->setObjectName(QStringLiteral("layoutWidget"));
    QVBoxLayout* lp_chatLayout = new QVBoxLayout(lp_chatPane);
    lp_chatLayout->setObjectName(QStringLiteral("verticalLayout"));
    lp_chatLayout->setContentsMargins(0, 0, 0, 0);
    mp_chatView = new QTextBrowser(lp_chatPane);
    mp_chatView->setObjectName(QStringLiteral("chatView"));
    mp_chatView->setOpenExternalLinks(false);
    mp_chatView->setOpenLinks(false);
    lp_chatLayout->addWidget(mp_chatView);
    mp_chatEdit = new QLineEdit(lp_chatPane);
    mp_chatEdit->setObjectName(QStringLiteral("chatEdit"));
    lp_chatLayout->addWidget(mp_chatEdit);
    mp_userList = new QTreeWidget(mp_splitter);
    mp_userList->setObjectName(QStringLiteral("userList"));
    mp_userList->setContextMenuPolicy(Qt::CustomContextMenu);
    mp_splitter->addWidget(lp_chatPane);
    mp_splitter->addWidget(mp_userList);
    connect(mp_userList, &QTreeWidget::itemClicked, this, &RoomForm::OnUserItemClicked);
    connect(mp_chatEdit, &QLineEdit::returnPressed, this, &RoomForm::OnEnterPressed);
    connect(mp_userList, &QTreeWidget::customContextMenuRequested, this,
            &RoomForm::OnUserListContextMenuRequested);
    connect(mp_chatView, &QTextBrowser::anchorClicked, this, &RoomForm::OnURLClicked);

    QList<int> l_sizes = mp_splitter->sizes();
    while (l_sizes.size() < 2)
        l_sizes << 0;
    l_sizes[0] = 280;
    l_sizes[1] = 280;
    mp_splitter->setSizes(l_sizes);
    mp_splitter->setStretchFactor(0, 1);
    mp_splitter->setStretchFactor(1, 0);

    mp_userList->setColumnCount(6);
    mp_userList->setHeaderLabels({QString(), QString(), QStringLiteral("User"), QString(),
                                  QStringLiteral("Files"), QStringLiteral("K/s")});
    int l_widths[] = {20, 25, 90, 25, 50, 40};
    // The Files column holds counts up to "1,234,567" (and beyond) in whatever font this platform uses:
    // the text, the cell's margins on both sides and the sort indicator's room in the header.
    const QFontMetrics l_metrics = mp_userList->fontMetrics();
    const int l_margins =
        2 * (mp_userList->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, mp_userList) + 1);
    l_widths[4] = qMax(l_widths[4], l_metrics.horizontalAdvance(QStringLiteral("1,234,567")) + l_margins);
    l_widths[4] = qMax(l_widths[4], mp_userList->header()->sectionSizeHint(4));
    for (int l_column = 0; l_column < 6; ++l_column)
        mp_userList->setColumnWidth(l_column, l_widths[l_column]);
    mp_userList->setSortingEnabled(true);
    mp_userList->sortByColumn(2, Qt::AscendingOrder);
    mp_userList->header()->setStretchLastSection(true);
    mp_userList->headerItem()->setIcon(3, QIcon(QString::fromLatin1(c_noteIcon)));

    mp_conversation = std::make_unique<ChatConversation>(ChatLogKind::Room, m_room, mp_chatView, m_clock);

    m_roomItem = d.GetType("room")->GetItem(Value(m_room));

    PathNode* lp_added = new PathNode(&d, "user");
    new PathNode(lp_added, m_roomItem, 0);
    new PathNode(lp_added, "average_download_speed", 0);
    new PathNode(lp_added, "shared_files_count", 0);
    new PathNode(lp_added, "country_code", 0);
    AddTrigger(lp_added, &RoomForm::OnUserAdded);
    PathNode* lp_removed = new PathNode(&d, "user");
    new PathNode(lp_removed, m_roomItem, 5);
    AddTrigger(lp_removed, &RoomForm::OnUserRemoved);
    PathNode* lp_operator = new PathNode(&d, "user");
    new PathNode(new PathNode(lp_operator, "room_operators", 0), m_roomItem, 0);
    AddTrigger(lp_operator, &RoomForm::OnOperatorAdded);
    PathNode* lp_exOperator = new PathNode(&d, "user");
    new PathNode(new PathNode(lp_exOperator, "room_operators", 5), m_roomItem, 0);
    AddTrigger(lp_exOperator, &RoomForm::OnOperatorRemoved);

    if (gp_server)
        connect(gp_server, &Server::RoomChat, this, &RoomForm::OnRoomChat);

    PathNode* lp_left = new PathNode(m_roomItem);
    new PathNode(lp_left, "in_room", 5);
    AddTrigger(lp_left, &RoomForm::OnLeftRoom);

    if (actionBar)
    {
        actionBar->RegisterWidget(this, QStringLiteral("room"));
        actionBar->AddWidgetKey(this, QStringLiteral("room"), m_room);
        actionBar->SetWidgetActionText(this, QStringLiteral("toggle_room_autojoin"),
                                       m_roomItem.IsConnected("room_autojoin")
                                           ? QStringLiteral("Auto-Join Room [on]")
                                           : QStringLiteral("Auto-Join Room [off]"));
        const bool l_member = m_roomItem.IsConnected("is_member");
        const bool l_owner = m_roomItem.IsConnected("is_owner");
        if (!l_member || l_owner)
            actionBar->SetWidgetActionHidden(this, QStringLiteral("give_up_membership"), true);
        if (!l_owner)
            actionBar->SetWidgetActionHidden(this, QStringLiteral("give_up_ownership"), true);
    }

    PathNode* lp_autojoinOn = new PathNode(m_roomItem);
    new PathNode(lp_autojoinOn, "room_autojoin", 2);
    AddTrigger(lp_autojoinOn, &RoomForm::OnRoomAutojoinOn);
    PathNode* lp_autojoinOff = new PathNode(m_roomItem);
    new PathNode(lp_autojoinOff, "room_autojoin", 5);
    AddTrigger(lp_autojoinOff, &RoomForm::OnRoomAutojoinOff);

    if (gp_server)
    {
        connect(gp_server, &Server::Connected, this, &RoomForm::OnConnected);
        connect(gp_server, &Server::Disconnected, this, &RoomForm::OnDisconnected);
        connect(gp_server, &Server::JoinApplying, this, &RoomForm::OnJoinApplying);
        connect(gp_server, &Server::JoinApplied, this, &RoomForm::OnJoinApplied);
    }
    if (timerManager)
        connect(timerManager, &TimerManager::everyHalfMinute, this, &RoomForm::CheckChatInactivity);

    PathNode* lp_note = new PathNode(&d, "user");
    new PathNode(lp_note, "user_note", 2);
    AddTrigger(lp_note, &RoomForm::OnUserNoteChanged);
    PathNode* lp_noteGone = new PathNode(&d, "user");
    new PathNode(lp_noteGone, "user_note", 5);
    AddTrigger(lp_noteGone, &RoomForm::OnUserNoteRemoved);

    m_leftRoom = false;
}

RoomForm::~RoomForm()
{
    RemoveDataHandlers();
    // Lines that came but were not shown yet still belong in the log.
    QStringList l_unshown;
    for (; m_queuedNext < m_queued.size(); ++m_queuedNext)
    {
        const QueuedLine& l_line = m_queued[m_queuedNext];
        if (l_line.kind == QueuedLine::Chat)
            l_unshown << RoomChatLogLine(l_line.user, l_line.text, l_line.when);
    }
    LogChatLines(ChatLogKind::Room, m_room, l_unshown);
    // Once shutdown has begun the session may already be gone; the server ends the membership with the
    // connection anyway.
    if (!m_leftRoom && !g_showIsOver && gp_server)
        gp_server->LeaveRoom(m_room);
}

void RoomForm::Init()
{
    if (sizeManager)
    {
        sizeManager->RegisterSplitter(QStringLiteral("room_splitter"), mp_splitter);
        sizeManager->RegisterTreeWidget(QStringLiteral("room_user_list"), mp_userList);
    }
    RegisterWidgetForTabFocus(mp_chatEdit, 1);
}

void RoomForm::AddTrigger(PathNode* ip_root, void (RoomForm::*i_function)(ItemPtr))
{
    d.AddPathEventHandler(ip_root, AddHandler(new EventHandler<RoomForm, ItemPtr>(this, i_function)));
}

QTreeWidgetItem* RoomForm::UserRow(const QString& i_user) const
{
    // Rows are found by name in a map: a search of the list per added user made a join of thousands
    // quadratic.
    return m_rows.value(i_user, nullptr);
}

void RoomForm::UpdateUserCount()
{
    const ConnectionTable& l_partners = m_roomItem->Connections();
    const auto l_users = l_partners.find(UserTypes().user);
    const int l_count = l_users == l_partners.end() ? 0 : static_cast<int>(l_users->Partners().size());
    m_roomItem.Connect(UserTypes().userCount->GetItem(Value(l_count)));
}

void RoomForm::OnUserAdded(ItemPtr i_user)
{
    const QString l_name = i_user.AsString();
    if (UserRow(l_name))
        return;
    // The list sorts new and changed rows once control returns to the event loop, so a join of thousands
    // of users is sorted once, not once per row.
    QRoomUserListItemWidget* lp_row = new QRoomUserListItemWidget(mp_userList);
    lp_row->setText(2, l_name);
    m_rows.insert(l_name, lp_row);
    const RoomUserTypes& l_types = UserTypes();
    const ItemPtr l_operators = d.GetItem(i_user, m_roomItem, l_types.operators);
    const ItemPtr l_owner = d.GetItem(i_user, m_roomItem, l_types.owner);
    if (l_operators.IsNotNull() || l_owner.IsNotNull())
    {
        QFont l_font = lp_row->font(2);
        l_font.setWeight(QFont::Bold);
        lp_row->setFont(2, l_font);
    }
    if (l_owner.IsNotNull())
    {
        QFont l_font = lp_row->font(2);
        l_font.setUnderline(true);
        lp_row->setFont(2, l_font);
    }
    const QString l_country = PartnerOf(i_user, l_types.country).AsString();
    if (!l_country.isEmpty())
        lp_row->setIcon(
            1, QIcon(QStringLiteral(":/resources/flags/") + l_country.toLower() + QStringLiteral(".png")));
    lp_row->setText(4, CommafyNumber(PartnerOf(i_user, l_types.sharedFiles).AsString().toInt()));
    const double l_speed = PartnerOf(i_user, l_types.averageSpeed).AsString().toInt() * (1.0 / 1024);
    if (l_speed != 0)
        lp_row->setText(5, QStringLiteral("%1").arg(l_speed, 0, 'f', 1));
    if (i_user.IsConnected(l_types.note))
        lp_row->setIcon(3, QIcon(QString::fromLatin1(c_noteIcon)));
    UpdateUserCount();
}

void RoomForm::OnUserRemoved(ItemPtr i_user)
{
    QTreeWidgetItem* lp_row = UserRow(i_user.AsString());
    if (!lp_row)
        return;
    m_rows.remove(i_user.AsString());
    delete lp_row;
    UpdateUserCount();
}

void RoomForm::OnJoinApplying(const QString& i_room)
{
    if (i_room != m_room || !mp_userList->isSortingEnabled())
        return;
    mp_userList->setSortingEnabled(false);
    m_sortingHeldForJoin = true;
}

void RoomForm::OnJoinApplied(const QString& i_room)
{
    if (i_room != m_room || !m_sortingHeldForJoin)
        return;
    m_sortingHeldForJoin = false;
    // By the column and order the header still shows, in one sort.
    mp_userList->setSortingEnabled(true);
}

void RoomForm::SetOperatorWeight(const ItemPtr& i_user, int i_weight)
{
    QTreeWidgetItem* lp_row = UserRow(i_user.AsString());
    if (!lp_row)
        return;
    QFont l_font = lp_row->font(2);
    l_font.setWeight(static_cast<QFont::Weight>(i_weight));
    lp_row->setFont(2, l_font);
}

void RoomForm::OnOperatorAdded(ItemPtr i_user)
{
    SetOperatorWeight(i_user, QFont::Bold);
}

void RoomForm::OnOperatorRemoved(ItemPtr i_user)
{
    SetOperatorWeight(i_user, QFont::Normal);
}

void RoomForm::SetNoteIcon(const ItemPtr& i_user, bool i_hasNote)
{
    QTreeWidgetItem* lp_row = UserRow(i_user.AsString());
    if (lp_row)
        lp_row->setIcon(3, i_hasNote ? QIcon(QString::fromLatin1(c_noteIcon)) : QIcon());
}

void RoomForm::OnUserNoteChanged(ItemPtr i_user)
{
    SetNoteIcon(i_user, true);
}

void RoomForm::OnUserNoteRemoved(ItemPtr i_user)
{
    SetNoteIcon(i_user, false);
}

void RoomForm::OnRoomAutojoinOn(ItemPtr)
{
    if (actionBar)
        actionBar->SetWidgetActionText(this, QStringLiteral("toggle_room_autojoin"),
                                       QStringLiteral("Auto-Join Room [on]"));
}

void RoomForm::OnRoomAutojoinOff(ItemPtr)
{
    if (actionBar)
        actionBar->SetWidgetActionText(this, QStringLiteral("toggle_room_autojoin"),
                                       QStringLiteral("Auto-Join Room [off]"));
}

void RoomForm::OnLeftRoom(ItemPtr)
{
    m_leftRoom = true;
    // Never deleted under a handler: this is one, inside the store's notification, and a slot of the tab
    // further out may still run (its context menu's event loop). Until it goes it hears no more of the
    // room or the session.
    RemoveDataHandlers();
    if (gp_server)
        disconnect(gp_server, nullptr, this, nullptr);
    deleteLater();
}

void RoomForm::OnEnterPressed()
{
    const QString l_text = mp_chatEdit->text();
    if (l_text.isEmpty())
        return;
    // The session drops whatever is sent while it is not logged in; the line stays in the input to be sent
    // again.
    if (!gp_server || !gp_server->IsConnected())
    {
        AddStatusMessage(ChatNotSentText());
        return;
    }
    gp_server->SendRoomChat(m_room, l_text);
    mp_chatEdit->clear();
}

void RoomForm::OnUserItemClicked(QTreeWidgetItem* ip_item, int i_column)
{
    if (!ip_item || i_column != 3)
        return;
    const QString l_name = ip_item->text(2);
    if (d.GetType("user")->GetItem(Value(l_name)).IsConnected("user_note"))
        UserNoteDialog::GetDialog(l_name)->show();
}

void RoomForm::OnUserListContextMenuRequested(QPoint i_point)
{
    QTreeWidgetItem* lp_row = mp_userList->itemAt(i_point);
    if (!lp_row)
        return;
    const QString l_name = lp_row->text(2);
    QMenu l_menu;
    UserMenuOptions l_options(&l_menu, l_name);
    l_menu.exec(mp_userList->viewport()->mapToGlobal(i_point));
}

void RoomForm::OnConnected()
{
    AddStatusMessage(QStringLiteral("Reconnected at %1.").arg(Now().time().toString("h:mm:ss")));
    if (gp_server)
        gp_server->EnterRoom(m_room, false);
}

void RoomForm::OnDisconnected()
{
    AddStatusMessage(QStringLiteral("Disconnected at %1.").arg(Now().time().toString("h:mm:ss")));
}

void RoomForm::OnRoomChat(QString i_room, QString i_user, QString i_chat)
{
    // Other rooms' lines cost nothing here, however many come.
    if (i_room != m_room)
        return;
    ShowOrQueue({QueuedLine::Chat, i_user, i_chat, m_clock()});
}

void RoomForm::AddStatusMessage(QString i_text)
{
    ShowOrQueue({QueuedLine::Status, QString(), i_text, QDateTime()});
}

bool RoomForm::ShowOrQueue(QueuedLine i_line)
{
    if (m_showTask.IsActive())
    {
        m_queued.push_back(std::move(i_line));
        return false;
    }
    // A lone line is shown at once; the lines that follow it before the next turn wait for the task and go
    // in together, a slice a turn, on the one budget of the turn.
    m_showTask = TurnScheduler::Instance().Start(
        [this](const QDeadlineTimer& i_deadline)
        {
            if (Showing())
                ShowSlice(i_deadline);
            return Showing();
        });
    Show(i_line);
    return true;
}

void RoomForm::Show(const QueuedLine& i_line)
{
    switch (i_line.kind)
    {
    case QueuedLine::Chat:
        mp_conversation->OnRoomChat(m_room, i_line.user, i_line.text, i_line.when);
        break;
    case QueuedLine::Status:
        mp_conversation->AddStatusMessage(i_line.text);
        break;
    case QueuedLine::Check:
        mp_conversation->CheckChatInactivity(i_line.when);
        break;
    }
}

namespace
{

// What a line weighs in a slice: its characters, and a share for the line itself (time, name, markup).
qint64 LineWeight(const QString& i_user, const QString& i_text)
{
    return qint64(i_user.size()) + qint64(i_text.size()) + 64;
}

} // namespace

bool RoomForm::Showing() const
{
    return m_queuedNext < m_queued.size() || ChatMarkupsWaiting(mp_chatView);
}

void RoomForm::ShowSlice(const QDeadlineTimer& i_deadline)
{
    // What a handler of the view throws ends the slice it came in: the lines of the slice not yet in the view
    // stay held back in it, the batch is over and the view's step deadline back to none, and the lines go on
    // on the next steps, before any line that comes meanwhile. Let out, it would end the show's task with
    // those lines waiting for the next line to come, which would then be shown first.
    try
    {
        ShowNextLines(i_deadline);
    }
    catch (...)
    {
        Log(QStringLiteral("Room Chat"), 1,
            QStringLiteral("Showing lines of the room %1 failed (%2); the next lines are shown")
                .arg(m_room, TurnScheduler::DescribeThrown()));
        mp_conversation->DropBatch();
        SetChatViewStepDeadline(mp_chatView, QDeadlineTimer(QDeadlineTimer::Forever));
    }
}

void RoomForm::ShowNextLines(const QDeadlineTimer& i_deadline)
{
    QElapsedTimer l_timer;
    l_timer.start();
    // What the view held back at the last deadline came before everything queued, and takes the step:
    // one batch of lines goes into the view a step.
    if (ChatMarkupsWaiting(mp_chatView))
    {
        ShowWaitingChatMarkups(mp_chatView, i_deadline);
        return;
    }
    if (m_queuedNext >= m_queued.size())
    {
        m_queued.clear();
        m_queued.shrink_to_fit();
        m_queuedNext = 0;
        return;
    }
    // Gathering a line costs little; showing it (the view lays it out, and cuts itself to its bound) is
    // what takes the time, in proportion to the characters, and it comes after the gathering. So a slice
    // takes as many lines as the last slices' cost per character says fit in what is left of the step, at
    // least one; the view stops at the deadline all the same when the lines cost more than that.
    qint64 l_room = std::numeric_limits<qint64>::max();
    if (!i_deadline.isForever() && m_nsPerCharacter > 0)
        l_room = i_deadline.remainingTimeNSecs() / m_nsPerCharacter;
    const size_t l_first = m_queuedNext;
    qint64 l_weight = 0;
    mp_conversation->BeginBatch();
    while (m_queuedNext < m_queued.size() && m_queuedNext - l_first < size_t(g_roomLinesPerSlice))
    {
        const QueuedLine& l_line = m_queued[m_queuedNext];
        const qint64 l_lineWeight = LineWeight(l_line.user, l_line.text);
        if (m_queuedNext > l_first && (l_weight + l_lineWeight > l_room || i_deadline.hasExpired()))
            break;
        l_weight += l_lineWeight;
        // A line whose gathering throws is the only one it costs: what it had gathered is taken back and it
        // is dropped with a log line, and the lines gathered before it and after it are shown and logged.
        const ChatConversation::BatchMark l_mark = mp_conversation->MarkBatch();
        try
        {
            Show(m_queued[m_queuedNext++]);
        }
        catch (...)
        {
            mp_conversation->DropBatchFrom(l_mark);
            Log(QStringLiteral("Room Chat"), 1,
                QStringLiteral("A line of the room %1 could not be shown (%2); it is dropped")
                    .arg(m_room, TurnScheduler::DescribeThrown()));
        }
    }
    SetChatViewStepDeadline(mp_chatView, i_deadline);
    mp_conversation->EndBatch();
    SetChatViewStepDeadline(mp_chatView, QDeadlineTimer(QDeadlineTimer::Forever));
    qint64 l_nsPerCharacter = qMax<qint64>(1, l_timer.nsecsElapsed() / l_weight);
    // Lines the view held back cost more than the slice was given: the next slices take fewer.
    if (ChatMarkupsWaiting(mp_chatView))
        l_nsPerCharacter = qMax(l_nsPerCharacter, 2 * m_nsPerCharacter);
    m_nsPerCharacter = m_nsPerCharacter > 0 ? (m_nsPerCharacter + l_nsPerCharacter) / 2 : l_nsPerCharacter;
    if (m_queuedNext < m_queued.size())
        return;
    m_queued.clear();
    m_queued.shrink_to_fit();
    m_queuedNext = 0;
}

void RoomForm::LogChat(QString i_line)
{
    mp_conversation->LogChat(i_line);
}

void RoomForm::CheckChatInactivity()
{
    if (Showing())
    {
        m_queued.push_back({QueuedLine::Check, QString(), QString(), m_clock()});
        return;
    }
    mp_conversation->CheckChatInactivity();
}

void RoomForm::OnURLClicked(QUrl i_url)
{
    Desktop::Urls().OpenUrl(i_url);
}
