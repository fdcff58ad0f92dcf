// The main window's side of chat: the room list mirrored from the `room` items, the room tabs that open when
// the server confirms a join, and the one private chat tab per user. Rows and tabs are found again through
// their store records (`room_node`, `user_chat_widget`), whose values are object addresses read back with
// AsPtr; the tabs themselves keep their records in step with their lives.
#include "shell/MainWindow.h"

#include "chat/ChatForm.h"
#include "chat/ChatView.h"
#include "chat/RoomForm.h"
#include "chat/RoomListItemWidget.h"
#include "server/Server.h"
#include "shell/MainWindowForm.h"
#include "store/GeneralFunctions.h"
#include "store/Settings.h"
#include "ui/ActionSetToolBar.h"
#include "ui/TabWidget.h"
#include "ui/UIFunctions.h"

#include <QMenu>

namespace
{

const char* const c_roomIcon = ":/icons/room_icon";
const char* const c_roomMarks[] = {"is_owner", "is_operator", "is_member"};

// The room's row, or null when the room has none yet.
QRoomListItemWidget* RoomRow(const ItemPtr& i_room)
{
    return i_room["room_node"].AsPtr<QRoomListItemWidget>();
}

} // namespace

void MainWindow::WatchRooms()
{
    Type* lp_room = d.GetType("room");
    lp_room->itemAdded.Add(AddHandler(new EventHandler<MainWindow, ItemPtr>(this, &MainWindow::OnRoomAdded)));
    const auto l_watch =
        [this](const char* ip_flag, PathNodeRelation i_relation, void (MainWindow::*i_function)(ItemPtr))
    {
        PathNode* lp_root = new PathNode(&d, "room");
        new PathNode(lp_root, ip_flag, i_relation);
        d.AddPathEventHandler(lp_root, AddHandler(new EventHandler<MainWindow, ItemPtr>(this, i_function)));
    };
    l_watch("user_count", 0, &MainWindow::OnRoomUserCountChanged);
    l_watch("is_owner", 0, &MainWindow::OnBecomingRoomOwner);
    l_watch("is_operator", 0, &MainWindow::OnBecomingRoomOperator);
    l_watch("is_member", 0, &MainWindow::OnBecomingRoomMember);
    for (const char* lp_mark : c_roomMarks)
        l_watch(lp_mark, 3, &MainWindow::OnLosingRoomRole);
    d.AddConnectionEventHandler(
        lp_room, d.GetType("in_room"),
        AddHandler(new EventHandler<MainWindow, ConnectionInfo&>(this, &MainWindow::OnEnteredRoom)));
    mp_ui->roomList->sortByColumn(0, Qt::AscendingOrder);
}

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

void MainWindow::OnRoomAdded(ItemPtr i_room)
{
    if (i_room.IsConnected("room_node"))
        return;
    // Plain item text: a name from the network is never read as markup here.
    auto* lp_row = new QRoomListItemWidget(mp_ui->roomList);
    lp_row->setText(0, i_room.AsString());
    i_room.Connect(d.GetType("room_node")->GetItem(Value(lp_row)));
}

void MainWindow::OnRoomUserCountChanged(ItemPtr i_room)
{
    QRoomListItemWidget* lp_row = RoomRow(i_room);
    if (!lp_row)
        return;
    const QString l_text = i_room["user_count"].AsString();
    lp_row->setText(1, l_text.toInt() != 0 ? l_text : QString());
}

void MainWindow::SetRoomRowFont(const ItemPtr& i_room, void (*i_change)(QFont&, const ItemPtr&))
{
    QRoomListItemWidget* lp_row = RoomRow(i_room);
    if (!lp_row)
        return;
    QFont l_font = lp_row->font(0);
    i_change(l_font, i_room);
    // A sorting list moves a row whose data changed to its place by itself, and every change of a room's
    // place in the order changes its font, so sorting the whole list again here would only cost time on a
    // list of thousands of rooms.
    lp_row->setFont(0, l_font);
}

void MainWindow::OnBecomingRoomOwner(ItemPtr i_room)
{
    SetRoomRowFont(i_room,
                   [](QFont& io_font, const ItemPtr&)
                   {
                       io_font.setItalic(true);
                       io_font.setUnderline(true);
                       io_font.setWeight(QFont::Bold);
                   });
}

void MainWindow::OnBecomingRoomOperator(ItemPtr i_room)
{
    SetRoomRowFont(i_room,
                   [](QFont& io_font, const ItemPtr&)
                   {
                       io_font.setItalic(true);
                       io_font.setWeight(QFont::Bold);
                   });
}

void MainWindow::OnBecomingRoomMember(ItemPtr i_room)
{
    // Owned and operated rooms already show more than membership would add.
    if (i_room.IsConnected("is_owner") || i_room.IsConnected("is_operator"))
        return;
    SetRoomRowFont(i_room, [](QFont& io_font, const ItemPtr&) { io_font.setItalic(true); });
}

void MainWindow::OnLosingRoomRole(ItemPtr i_room)
{
    SetRoomRowFont(i_room,
                   [](QFont& io_font, const ItemPtr& i_changed)
                   {
                       io_font.setItalic(i_changed.IsConnected("is_member"));
                       io_font.setUnderline(i_changed.IsConnected("is_owner"));
                       io_font.setWeight(i_changed.IsConnected("is_operator") ? QFont::Bold : QFont::Normal);
                   });
}

void MainWindow::OnEnteredRoom(ConnectionInfo& i_info)
{
    const QString l_name = i_info.first.AsString();
    auto* lp_form = new RoomForm(l_name);
    mp_ui->roomsTabControl->addTab(lp_form, QIcon(QString::fromLatin1(c_roomIcon)), ChatTabCaption(l_name));
    lp_form->Init();
    // Typing can start at once: the input line gets the focus, and every tab on the way is selected.
    FocusWidget(lp_form->ChatEdit());
}

void MainWindow::OnRoomListItemDoubleClicked(QTreeWidgetItem* ip_item, int i_column)
{
    if (!ip_item || i_column != 0 || !mp_server)
        return;
    mp_server->EnterRoom(ip_item->text(0), false);
}

void MainWindow::OnRoomListContextMenuRequested(QPoint i_point)
{
    if (!mp_ui->roomList->itemAt(i_point))
        return;
    QMenu l_menu(this);
    QAction* lp_enter =
        l_menu.addAction(QIcon(QString::fromLatin1(c_roomIcon)), QStringLiteral("Enter Room"));
    connect(lp_enter, &QAction::triggered, this, &MainWindow::OnEnterRoom);
    l_menu.exec(mp_ui->roomList->viewport()->mapToGlobal(i_point));
}

void MainWindow::OnEnterRoom()
{
    const QList<QTreeWidgetItem*> l_selected = mp_ui->roomList->selectedItems();
    if (l_selected.isEmpty() || !mp_server)
        return;
    mp_server->EnterRoom(l_selected.first()->text(0), false);
}

void MainWindow::OnRoomTabClosed(int i_index)
{
    // A room tab asks the server to leave as it goes; a log viewer drops its record.
    delete mp_ui->roomsTabControl->widget(i_index);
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
    mp_ui->chatTabControl->addTab(lp_form, QIcon(ChatForm::DotIcon(i_user)), ChatTabCaption(i_user));
    if (mp_server)
        mp_server->TrackUser(i_user);
    return lp_form;
}

void MainWindow::OpenChatForm(QString i_user)
{
    ChatForm* lp_form = GetChatForm(i_user);
    FocusWidgetAndParents(lp_form->ChatEdit());
}

void MainWindow::OnPrivateChat(QString i_user, QString i_chat, time_t, bool)
{
    GetChatForm(i_user)->AddChat(i_user, i_chat);
}

void MainWindow::OnChatTabClosed(int i_index)
{
    delete mp_ui->chatTabControl->widget(i_index);
}

void MainWindow::SetChatTabIcon(const ItemPtr& i_user, const char* ip_icon)
{
    ChatForm* lp_form = ChatForm::Of(i_user);
    const int l_index = lp_form ? mp_ui->chatTabControl->indexOf(lp_form) : -1;
    if (l_index >= 0)
        mp_ui->chatTabControl->setTabIcon(l_index, QIcon(QString::fromLatin1(ip_icon)));
}

void MainWindow::OnUserOnline(ItemPtr i_user)
{
    SetChatTabIcon(i_user, ":/icons/online_dot_icon");
}

void MainWindow::OnUserOffline(ItemPtr i_user)
{
    SetChatTabIcon(i_user, ":/icons/offline_dot_icon");
}
