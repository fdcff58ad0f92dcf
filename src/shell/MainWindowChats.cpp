// The main window's side of chat: the one private chat tab per user, found again through its
// `user_chat_widget` record (an object address read back with AsPtr), its online dot, and the room-list
// action text; the room list itself is the chat views' RoomList.
#include "shell/MainWindow.h"

#include "chat/ChatConversation.h"
#include "chat/ChatForm.h"
#include "chat/ChatView.h"
#include "server/Server.h"
#include "shell/MainWindowForm.h"
#include "store/Clock.h"
#include "store/GeneralFunctions.h"
#include "store/Settings.h"
#include "ui/ActionSetToolBar.h"
#include "ui/TabWidget.h"
#include "ui/UIFunctions.h"

#include <QIcon>
#include <QLineEdit>
#include <QStatusBar>

void MainWindow::WatchUsersOnline()
{
    PathNode* lp_online = new PathNode(&d, "user");
    new PathNode(lp_online, "is_online", 2);
    d.AddPathEventHandler(lp_online,
                          AddHandler(new EventHandler<MainWindow, ItemPtr>(this, &MainWindow::OnUserOnline)));
    PathNode* lp_offline = new PathNode(&d, "user");
    new PathNode(lp_offline, "is_online", 3);
    d.AddPathEventHandler(
        lp_offline, AddHandler(new EventHandler<MainWindow, ItemPtr>(this, &MainWindow::OnUserOffline)));
}

void MainWindow::OnPrivateRoomAddEnabled(bool i_enabled)
{
    SetSetting("enable_private_room_add", i_enabled ? "yes" : "no");
    if (actionBar)
        actionBar->SetWidgetActionText(mp_ui->roomList, QStringLiteral("enable_private_room_add"),
                                       i_enabled ? QStringLiteral("Reject Private Room Invitations")
                                                 : QStringLiteral("Accept Private Room Invitations"));
}

ChatForm* MainWindow::GetChatForm(QString i_user)
{
    if (ChatForm* lp_open = ChatForm::Find(i_user))
        return lp_open;

    // The form creates the user's item if need be, records itself against it and removes the record when
    // it goes.
    auto* lp_form = new ChatForm(i_user, mp_ui->chatTabControl, this);
    mp_ui->chatTabControl->addTab(lp_form, SharedIcon(ChatForm::DotIcon(i_user)), ChatTabCaption(i_user));
    if (mp_server)
        mp_server->TrackUser(i_user);
    // A sender who waited for a tab (the user may open it before its turn) finds its lines there, with the
    // times they came; they were logged then.
    if (m_waitingChats.IsWaiting(i_user))
    {
        const WaitingChats::Held l_held = m_waitingChats.Take(i_user);
        if (l_held.dropped > 0)
            lp_form->AddStatusMessage(
                QStringLiteral("%1 earlier lines from %2 are only in the chat log.")
                    .arg(QString::number(l_held.dropped), i_user));
        for (const WaitingChats::Line& l_line : l_held.lines)
            lp_form->AddChat(i_user, l_line.chat, l_line.when, false);
        ShowWaitingChats();
    }
    return lp_form;
}

void MainWindow::OpenChatForm(QString i_user)
{
    ChatForm* lp_form = GetChatForm(i_user);
    FocusWidgetAndParents(lp_form->ChatEdit());
}

void MainWindow::OnPrivateChat(QString i_user, QString i_chat, time_t, bool)
{
    ChatForm* lp_form = ChatForm::Find(i_user);
    if (!lp_form)
    {
        // The server has had our acknowledgement: a sender without a tab while the tabs are at their bound
        // (or who already waits for one) has the line logged now and shown when its tab opens, as tabs
        // close. The partners already talking to us keep their tabs.
        if (mp_ui->chatTabControl->count() >= Limits::privateChatTabs || m_waitingChats.IsWaiting(i_user))
        {
            if (!m_chatTabsFullLogged)
                Log(QStringLiteral("Private Chat"), 1,
                    QStringLiteral(
                        "%1 private chat tabs are open: lines from users without a tab wait for one, "
                        "starting with %2's.")
                        .arg(QString::number(Limits::privateChatTabs), i_user));
            m_chatTabsFullLogged = true;
            // Taken with its zone offset, so neither the log line's time nor the allowance looks the zone up
            // for each line of a burst.
            const QDateTime l_now = NowWithOffset();
            LogPrivateChat(i_user, i_chat, l_now);
            m_waitingChats.Add(i_user, i_chat, l_now);
            ShowWaitingChatsSoon();
            return;
        }
        m_chatTabsFullLogged = false;
        lp_form = GetChatForm(i_user);
        if (mp_server && ++m_chatTabsOpenedInRead >= Limits::chatTabsPerReadTurn)
        {
            m_chatTabsOpenedInRead = 0;
            mp_server->EndReadTurn();
        }
    }
    lp_form->AddChat(i_user, i_chat);
}

void MainWindow::OnChatTabClosed(int i_index)
{
    delete mp_ui->chatTabControl->widget(i_index);
    OpenWaitingChats();
}

void MainWindow::OpenWaitingChats()
{
    while (m_waitingChats.Senders() > 0 && mp_ui->chatTabControl->count() < Limits::privateChatTabs)
        GetChatForm(m_waitingChats.First());
}

void MainWindow::ShowWaitingChats()
{
    const QString l_text = m_waitingChats.StatusText();
    // The status bar is made only once somebody waits, so a window nobody floods looks as it always did.
    if (l_text.isEmpty())
    {
        if (QStatusBar* lp_bar = findChild<QStatusBar*>(QString(), Qt::FindDirectChildrenOnly))
            lp_bar->clearMessage();
        return;
    }
    statusBar()->showMessage(l_text);
}

void MainWindow::ShowWaitingChatsSoon()
{
    if (!m_waitingChatsShown.IsActive())
        m_waitingChatsShown = TurnScheduler::Instance().Start(
            [this](const QDeadlineTimer&)
            {
                ShowWaitingChats();
                return false;
            });
}

void MainWindow::SetChatTabIcon(const ItemPtr& i_user, const char* ip_icon)
{
    ChatForm* lp_form = ChatForm::Of(i_user);
    const int l_index = lp_form ? mp_ui->chatTabControl->indexOf(lp_form) : -1;
    if (l_index >= 0)
        mp_ui->chatTabControl->setTabIcon(l_index, SharedIcon(QString::fromLatin1(ip_icon)));
}

void MainWindow::OnUserOnline(ItemPtr i_user)
{
    SetChatTabIcon(i_user, ":/icons/online_dot_icon");
}

void MainWindow::OnUserOffline(ItemPtr i_user)
{
    SetChatTabIcon(i_user, ":/icons/offline_dot_icon");
}
