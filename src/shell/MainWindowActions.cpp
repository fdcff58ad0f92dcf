// The main window's toolbar actions: the room list's, a room tab's, and those of the file-sharing and login
// options pages. The chat-log viewer and the private chat handle their own sets.
#include "shell/MainWindow.h"

#include "chat/ChatLog.h"
#include "chat/CreateRoomDialog.h"
#include "search/WishListSearcher.h"
#include "server/Server.h"
#include "server/ServerStore.h"
#include "settings/ChangeListeningPortDialog.h"
#include "settings/ChangeUsernamePasswordDialog.h"
#include "settings/UpdateChecker.h"
#include "sharing/SharedFoldersManager.h"
#include "sharing_views/AddSharedFolderDialog.h"
#include "sharing_views/SharedFilesRescannedDialog.h"
#include "sharing_views/SharedFoldersList.h"
#include "shell/MainWindowForm.h"
#include "store/DataSaver.h"
#include "store/Settings.h"
#include "transfers/TransferQueueManager.h"
#include "ui/ActionSetToolBar.h"
#include "ui/DesktopServices.h"
#include "ui/TabWidget.h"

// Fills the tool bar from one table, then ties sets to the widgets they belong to. The ids are the
// exact strings that OnToolBarActionTriggered compares, so renaming one here without its branch
// there leaves a button that does nothing in this class. The chat_log and user_chat rows are
// declared here too, but no widget is registered for them in this method.
void MainWindow::DeclareActionSets()
{
    // The rows are filled by position and all four fields have the same type, so swapping two
    // columns still compiles and shows up only at run time.
    struct Row
    {
        const char* set;
        const char* id;
        const char* caption;
        const char* icon;
    };
    static const Row c_rows[] = {
        {"room_list", "create_room", "Create Room", ":/icons/room_icon"},
        {"room_list", "refresh_room_list", "Refresh Room List", ":/icons/room_icon"},
        {"room_list", "enable_private_room_add", "Accept Private Room Invitations", ":/icons/room_icon"},
        {"room", "toggle_room_autojoin", "Toggle Room Autojoin", ":/icons/room_icon"},
        {"room", "room_chat_log", "Chat Log", ":/icons/note_icon"},
        {"room", "give_up_membership", "Give Up Membership", ":/icons/room_icon"},
        {"room", "give_up_ownership", "Give Up Room", ":/icons/room_icon"},
        {"shared_folders", "set_download_folder", "Set Download Folder", ":/icons/browse_icon"},
        {"shared_folders", "share_folder", "Share Folder", ":/icons/browse_icon"},
        {"shared_folders", "rescan_shares", "Rescan Shares", ":/icons/browse_icon"},
        {"login_options", "set_user_pass", "Change Username/Password", ":icons/online_icon"},
        {"login_options", "set_listening_port", "Change Listening Port", ":icons/online_icon"},
        {"chat_log", "clear_chat_log", "Clear Log", ":/icons/empty_note_icon"},
        {"chat_log", "open_log_folder", "Open Log Folder", ":/icons/browse_icon"},
        {"user_chat", "user_chat_log", "Chat Log", ":/icons/note_icon"},
    };
    // The conversion reads one byte per character, so captions in the table have to stay within
    // Latin-1.
    for (const Row& l_row : c_rows)
        actionBar->AddSetAction(QString::fromLatin1(l_row.set), QString::fromLatin1(l_row.id),
                                QString::fromLatin1(l_row.caption), QString::fromLatin1(l_row.icon));
    actionBar->RegisterWidget(mp_ui->roomList, QStringLiteral("room_list"));
    // Column 0 of the selected row becomes the key of the "room" set. The handler reads it back
    // with GetKey("room") and uses it as the room's name, so the name has to stay in that column.
    actionBar->AddWidgetColumnKey(mp_ui->roomList, QStringLiteral("room"), 0);
    actionBar->RegisterWidget(mp_ui->fileSharingOptionsTab, QStringLiteral("shared_folders"));
    actionBar->RegisterWidget(mp_ui->loginOptionsTab, QStringLiteral("login_options"));
    // A plain connect adds a second connection if this method runs twice, and each click would
    // then be handled twice.
    connect(actionBar, &ActionSetToolBar::ActionTriggered, this, &MainWindow::OnToolBarActionTriggered);
}

// Picks the action by id alone and ignores the widget, so an id has to be unique across all sets
// handled here. An id without a branch, such as clear_chat_log, falls through and nothing happens.
void MainWindow::OnToolBarActionTriggered(QWidget*, QString i_action)
{
    if (i_action == QLatin1String("refresh_room_list"))
        mp_server->GetRoomList();
    else if (i_action == QLatin1String("create_room"))
        CreateRoomDialog::Open(this);
    else if (i_action == QLatin1String("enable_private_room_add"))
        // The setting and the caption change only when the server confirms.
        mp_server->EnablePrivateRoomAdd(GetSetting("enable_private_room_add") != QLatin1String("yes"));
    else if (i_action == QLatin1String("toggle_room_autojoin"))
    {
        const ItemPtr l_room = ServerStore::Room(actionBar->GetKey(QStringLiteral("room")));
        // HasItem gives a null item when the flag is absent, so the flag is set to the opposite of
        // its present state: with no room_autojoin the argument is true and the flag is set, and
        // on the next click it is false.
        ServerStore::SetFlag(l_room, "room_autojoin", l_room.HasItem("room_autojoin").IsNull());
        SetupChanged();
    }
    else if (i_action == QLatin1String("room_chat_log"))
        OpenRoomChatLog(actionBar->GetKey(QStringLiteral("room")));
    else if (i_action == QLatin1String("give_up_membership"))
    {
        // The name is copied before the question is asked, so the text shown and the request sent
        // concern the same room even if the selection changes while the box is open.
        const QString l_name = actionBar->GetKey(QStringLiteral("room"));
        const ItemPtr l_room = ServerStore::Room(l_name);
        // Only a member who is not the owner gets past this line. An owner who is also listed as a
        // member is turned away, since giving up ownership is a separate action with its own
        // questions.
        if (l_room.HasItem("is_member").IsNull() || !l_room.HasItem("is_owner").IsNull())
            return;
        // No is the default button, so pressing Enter without reading keeps the membership.
        if (Desktop::Boxes().Question(
                nullptr, QStringLiteral("Give up membership?"),
                QStringLiteral("Are you sure you want to give up your membership to the %1 private room?")
                    .arg(l_name),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes)
            mp_server->GiveUpPrivateRoomMembership(l_name);
    }
    else if (i_action == QLatin1String("give_up_ownership"))
    {
        const QString l_name = actionBar->GetKey(QStringLiteral("room"));
        // Checked before any question, so somebody who does not own the room is never asked to
        // confirm.
        if (ServerStore::Room(l_name).HasItem("is_owner").IsNull())
            return;
        if (Desktop::Boxes().Question(
                nullptr, QStringLiteral("Give up membership?"),
                QStringLiteral("Are you SURE you want to give up your ownership of the %1 private room?")
                    .arg(l_name),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
            return;
        // A second confirmation, again with No as the default. Both answers have to be Yes before
        // anything is sent.
        if (Desktop::Boxes().Question(nullptr, QStringLiteral("REALLY?"), QStringLiteral("REALLY?"),
                                      QMessageBox::Yes | QMessageBox::No,
                                      QMessageBox::No) != QMessageBox::Yes)
            return;
        // Giving up ownership also leaves the room, whereas giving up membership above sends just
        // the one request.
        mp_server->GiveUpPrivateRoom(l_name);
        mp_server->LeaveRoom(l_name);
    }
    else if (i_action == QLatin1String("set_download_folder"))
        PickDownloadFolder();
    else if (i_action == QLatin1String("rescan_shares"))
    {
        if (sharedFoldersManager)
            sharedFoldersManager->StartRescan();
    }
    else if (i_action == QLatin1String("share_folder"))
        (new AddSharedFolderDialog(ItemPtr(), this))->show();
    else if (i_action == QLatin1String("unshare_folder"))
    {
        if (mp_sharedFoldersList)
            mp_sharedFoldersList->OnUnshareFolder();
    }
    else if (i_action == QLatin1String("set_user_pass"))
    {
        // Refused before the dialog is built, so no account change can be started from here during
        // a session.
        if (mp_server->IsConnected())
        {
            Desktop::Boxes().Information(
                this, QStringLiteral("Cannot change username while online"),
                QStringLiteral("You must be disconnected from the Quorvane server to change your username."));
            return;
        }
        // The dialog has the window as parent, so without WA_DeleteOnClose each closed dialog
        // would stay in memory until the window goes.
        auto* lp_dialog = new ChangeUsernamePasswordDialog(false, this);
        lp_dialog->setAttribute(Qt::WA_DeleteOnClose);
        lp_dialog->show();
    }
    else if (i_action == QLatin1String("set_listening_port"))
    {
        auto* lp_dialog = new ChangeListeningPortDialog(this);
        lp_dialog->setAttribute(Qt::WA_DeleteOnClose);
        lp_dialog->show();
    }
}

void MainWindow::OpenRoomChatLog(const QString& i_room)
{
    // The log's path comes only from the one safe helper; an open viewer is brought to the front instead.
    OpenChatLogForm(ChatLogKind::Room, i_room, mp_ui->roomsTabControl, this);
}

void MainWindow::PickDownloadFolder()
{
    const QString l_folder =
        Desktop::Folders().PickFolder(this, QStringLiteral("Set Download Folder"), QString());
    // A cancelled picker gives an empty string; returning here keeps the present folder in both
    // the setting and the page.
    if (l_folder.isEmpty())
        return;
    // The setting and the read-only field are updated together, as the field is not refreshed from
    // the setting here.
    SetChosenSetting("download_folder", l_folder);
    mp_ui->downloadFolderEdit->setText(l_folder);
}

void MainWindow::SetAvailable(bool i_available)
{
    // Goes through the global server pointer, and the request is dropped without notice when there
    // is none.
    if (gp_server)
        gp_server->SetAvailabilityStatus(i_available);
}

void MainWindow::OnSetFolderPermissions()
{
    if (mp_sharedFoldersList)
        mp_sharedFoldersList->OnSetFolderPermissions();
}

void MainWindow::OnSharedFilesRescanned(int i_filesAdded, int i_filesRemoved)
{
    // The first result after the flag was set is swallowed and clears the flag. With the flag set,
    // two rescans in a row give one report, for the second.
    if (m_startupRescanUnreported)
    {
        m_startupRescanUnreported = false;
        return;
    }
    SharedFilesRescannedDialog::Report(this, i_filesAdded, i_filesRemoved);
}
