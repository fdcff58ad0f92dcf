/*
 * Chooses entries for one user from the flags and room links found in the store at construction,
 * and puts into each action the name its slot may need: the user for the general entries, the room
 * for the room entries. A triggered slot reads that name back through SenderData, or uses m_user,
 * then changes a flag in the store and calls SetupChanged, or passes the request to the server
 * session, the queue manager, the shares form or a dialog. Room slots need both names, the room
 * from the action and the user from m_user. The object must therefore live until the menu has
 * delivered its choice.
 */
#include "users/UserMenuOptions.h"

#include "server/Server.h"
#include "sharing_views/SharesForm.h"
#include "store/Data.h"
#include "store/DataSaver.h"
#include "transfers/TransferQueueManager.h"
#include "ui/ItemLogOpener.h"
#include "ui/PrivateChatOpener.h"
#include "users/UserGroupsDialog.h"
#include "users/UserNoteDialog.h"

#include <QAction>
#include <QFont>
#include <QIcon>
#include <QMenu>

#include <list>

// Becomes null by itself when the window is destroyed, so a groups dialog opened later gets no
// parent instead of a dangling one.
QPointer<QWidget> UserMenuOptions::sp_dialogParent;

namespace
{
const char* const c_chatIcon = ":/icons/chat_icon";
const char* const c_browseIcon = ":/icons/browse_icon";

ItemPtr UserItem(const QString& i_user)
{
    return d.GetType("user")->GetItem(Value(i_user));
}

// Every room that carries the flag, in ascending order of name by character code.
std::list<ItemPtr> RoomsFlagged(const char* ip_flag)
{
    // The rooms are gathered over every item of the flag type, so it makes no difference whether
    // the rooms share one flag item or have their own.
    ItemSet l_rooms;
    for (const ItemPtr& l_flag : d.GetType(ip_flag)->GetItems())
        l_rooms.Add(l_flag.GetItems("room"));
    return l_rooms.SortAlphabetic(true);
}

// A room name is shown as it is: an ampersand in it is no mnemonic.
QString MenuTitle(const QString& i_name)
{
    // Works on a copy: "R&D" becomes "R&&D", which the menu draws as "R&D". The title is for
    // display alone; the actions carry the unescaped name, because the server calls need the real
    // one.
    QString l_title = i_name;
    return l_title.replace(QLatin1Char('&'), QStringLiteral("&&"));
}
} // namespace

void UserMenuOptions::SetDialogParent(QWidget* ip_parent)
{
    sp_dialogParent = ip_parent;
}

UserMenuOptions::UserMenuOptions(QMenu* ip_menu, QString i_user, QObject* ip_parent)
    : QObject(ip_parent), m_user(i_user)
{
    // The caller may have put its own entries first. An empty menu gets no separator, so it does
    // not open with a line.
    if (!ip_menu->actions().isEmpty())
        ip_menu->addSeparator();
    const ItemPtr l_user = UserItem(m_user);
    const QVariant l_userData(m_user);
    // Adds one entry, with an icon unless the path is null, and connects it to a slot of this
    // object. Because `this` is the receiver, destroying the object also cuts the connection, and
    // the entry then does nothing.
    auto l_add = [&](QMenu* ip_to, const char* ip_icon, const QString& i_caption,
                     void (UserMenuOptions::*i_slot)(), const QVariant& i_data)
    {
        QAction* lp_action =
            ip_icon ? ip_to->addAction(QIcon(QString::fromLatin1(ip_icon)), i_caption, this, i_slot)
                    : ip_to->addAction(i_caption, this, i_slot);
        // This is the text SenderData returns, so it must match what the slot expects: a user name
        // or a room name. Mixing them up would compile and act on the wrong name.
        lp_action->setData(i_data);
        return lp_action;
    };

    l_add(ip_menu, c_chatIcon, QStringLiteral("Message user"), &UserMenuOptions::OnMessageUser, l_userData);
    if (l_user.IsConnected("in_user_list"))
    {
        l_add(ip_menu, ":/icons/users_icon", QStringLiteral("Set user's groups"),
              &UserMenuOptions::OnSetUserGroups, l_userData);
        l_add(ip_menu, ":/icons/remove_user_icon", QStringLiteral("Remove user from list"),
              &UserMenuOptions::OnRemoveUser, l_userData);
    }
    else
        l_add(ip_menu, ":/icons/add_user_icon", QStringLiteral("Add user to list"),
              &UserMenuOptions::OnAddUser, l_userData);
    l_add(ip_menu, c_browseIcon, QStringLiteral("Browse user's files"), &UserMenuOptions::OnBrowseUser,
          l_userData);
    l_add(ip_menu, c_browseIcon, QStringLiteral("Upload to user"), &UserMenuOptions::OnUploadToUser,
          l_userData);
    // The caption alone depends on whether a note exists; both forms open the same editor.
    l_add(ip_menu, ":/icons/note_icon",
          l_user.IsConnected("user_note") ? QStringLiteral("Edit user note")
                                          : QStringLiteral("Add user note"),
          &UserMenuOptions::OnUserNote, l_userData);
    ip_menu->addSeparator();
    if (l_user.IsConnected("unshared"))
        l_add(ip_menu, c_browseIcon, QStringLiteral("Re-share files with user"),
              &UserMenuOptions::OnReshareFilesWithUser, l_userData);
    else
        l_add(ip_menu, c_browseIcon, QStringLiteral("Unshare files from user"),
              &UserMenuOptions::OnUnshareFilesFromUser, l_userData);
    if (l_user.IsConnected("is_ignored"))
        l_add(ip_menu, c_chatIcon, QStringLiteral("Receive chat from user"), &UserMenuOptions::OnUnignoreUser,
              l_userData);
    else
        l_add(ip_menu, c_chatIcon, QStringLiteral("Ignore chat from user"), &UserMenuOptions::OnIgnoreUser,
              l_userData);

    const std::list<ItemPtr> l_owned = RoomsFlagged("is_owner");
    const std::list<ItemPtr> l_operated = RoomsFlagged("is_operator");
    // With no room owned or operated, the menu ends here, without a separator or an empty "Private
    // Rooms" submenu.
    if (l_owned.empty() && l_operated.empty())
        return;
    ip_menu->addSeparator();
    QMenu* lp_rooms = ip_menu->addMenu(QStringLiteral("Private Rooms"));

    Type* const lp_members = d.GetType("room_members");
    // Adds the one membership entry that fits the user's present state and returns whether the
    // user is a member, which the loop over owned rooms uses to decide about the operator entries.
    auto l_membership = [&](QMenu* ip_roomMenu, const ItemPtr& i_room)
    {
        const QVariant l_roomData(i_room.AsString());
        const bool l_member = l_user.IsConnected(i_room.NewItem(lp_members));
        if (l_member)
            l_add(ip_roomMenu, nullptr, QStringLiteral("Remove User's Membership"),
                  &UserMenuOptions::OnRemoveUserMembership, l_roomData);
        else
            l_add(ip_roomMenu, nullptr, QStringLiteral("Give User Membership"),
                  &UserMenuOptions::OnAddUserMembership, l_roomData);
        return l_member;
    };
    for (const ItemPtr& l_room : l_owned)
    {
        QMenu* lp_room =
            lp_rooms->addMenu(QIcon(QString::fromLatin1(c_chatIcon)), MenuTitle(l_room.AsString()));
        // A submenu's title is drawn from its menu action, so the font is set there. Bold and
        // underline set owned rooms apart from those merely operated.
        QFont l_font = lp_room->menuAction()->font();
        l_font.setWeight(QFont::Bold);
        l_font.setUnderline(true);
        lp_room->menuAction()->setFont(l_font);
        const bool l_member = l_membership(lp_room, l_room);
        const bool l_operator = l_user.IsConnected(l_room.NewItem("room_operators"));
        const QVariant l_roomData(l_room.AsString());
        // A member who is no operator can be made one, and an operator can lose the status even if
        // not a member. A user who is neither gets no operator entry, so membership has to come
        // first.
        if (l_member && !l_operator)
        {
            lp_room->addSeparator();
            l_add(lp_room, nullptr, QStringLiteral("Make User Operator"),
                  &UserMenuOptions::OnAddUserOperatorship, l_roomData);
        }
        if (l_operator)
        {
            lp_room->addSeparator();
            l_add(lp_room, nullptr, QStringLiteral("Remove User's Operator Status"),
                  &UserMenuOptions::OnRemoveUserOperatorship, l_roomData);
        }
    }
    Type* const lp_owner = d.GetType("is_owner");
    for (const ItemPtr& l_room : l_operated)
    {
        // A room that is both owned and operated already has its submenu from the loop above, with
        // the operator entries included; without this skip it would be listed twice.
        if (l_room.IsConnected(lp_owner))
            continue;
        l_membership(lp_rooms->addMenu(MenuTitle(l_room.AsString())), l_room);
    }
}

QString UserMenuOptions::SenderData() const
{
    // sender() is set only while a signal is being delivered to this object. A slot called
    // directly therefore gets an empty name, and the slots that check it return without doing
    // anything.
    auto* lp_action = qobject_cast<QAction*>(sender());
    return lp_action ? lp_action->data().toString() : QString();
}

// The dialog is parented to the shared window and not to this object, so it can stay open after
// the menu's object is gone. show() returns at once, and no result is waited for.
void UserMenuOptions::OpenGroupsDialog(const QString& i_user)
{
    (new UserGroupsDialog(i_user, sp_dialogParent.data()))->show();
}

// Takes the user from m_user, so it works without a triggering action too.
void UserMenuOptions::OnMessageUser()
{
    OpenPrivateChat(m_user);
}

void UserMenuOptions::OnAddUser()
{
    const QString l_user = SenderData();
    if (l_user.isEmpty())
        return;
    // The user is put in the list and the change reported before the dialog opens, so being listed
    // does not wait for a choice of groups.
    UserItem(l_user).NewItem("in_user_list");
    SetupChanged();
    OpenGroupsDialog(l_user);
}

void UserMenuOptions::OnSetUserGroups()
{
    const QString l_user = SenderData();
    if (!l_user.isEmpty())
        OpenGroupsDialog(l_user);
}

void UserMenuOptions::OnRemoveUser()
{
    const QString l_user = SenderData();
    if (l_user.isEmpty())
        return;
    // This slot cuts the `in_user_list` link alone; it does not touch the user's note or the
    // ignore and unshare flags.
    UserItem(l_user).Disconnect("in_user_list");
    SetupChanged();
}

void UserMenuOptions::OnBrowseUser()
{
    const QString l_user = SenderData();
    if (!l_user.isEmpty() && sharesForm)
        sharesForm->OpenShareBrowse(l_user);
}

void UserMenuOptions::OnUploadToUser()
{
    const QString l_user = SenderData();
    if (!l_user.isEmpty() && sharesForm)
        sharesForm->OpenUploadBrowse(l_user);
}

void UserMenuOptions::OnUserNote()
{
    UserNoteDialog::GetDialog(m_user)->show();
}

void UserMenuOptions::OnUnshareFilesFromUser()
{
    const QString l_user = SenderData();
    // The slot writes nothing to the store itself and does not call SetupChanged: the whole change
    // is left to the queue manager, and without one the click has no effect.
    if (!l_user.isEmpty() && transferQueueManager)
        transferQueueManager->UnshareUser(l_user);
}

void UserMenuOptions::OnReshareFilesWithUser()
{
    const QString l_user = SenderData();
    if (!l_user.isEmpty() && transferQueueManager)
        transferQueueManager->ReshareUser(l_user);
}

void UserMenuOptions::OnIgnoreUser()
{
    const QString l_user = SenderData();
    if (l_user.isEmpty())
        return;
    // Users ignored here are linked to one shared flag item. The check below makes a repeated
    // request end before SetupChanged, so nothing is reported when nothing changed.
    const ItemPtr l_flag = d.GetType("is_ignored")->GetGlobalNullItem();
    const ItemPtr l_item = UserItem(l_user);
    if (l_item.IsConnected(l_flag))
        return;
    l_item.Connect(l_flag);
    SetupChanged();
}

void UserMenuOptions::OnUnignoreUser()
{
    const QString l_user = SenderData();
    if (l_user.isEmpty())
        return;
    UserItem(l_user).Disconnect("is_ignored");
    SetupChanged();
}

void UserMenuOptions::OnAddUserMembership()
{
    // Here the action's data is the room, and the user comes from m_user. The slot only sends the
    // request and leaves the store as it is.
    const QString l_room = SenderData();
    if (!l_room.isEmpty() && gp_server)
        gp_server->AddPrivateRoomMember(l_room, m_user);
}

void UserMenuOptions::OnRemoveUserMembership()
{
    const QString l_room = SenderData();
    if (!l_room.isEmpty() && gp_server)
        gp_server->RemovePrivateRoomMember(l_room, m_user);
}

void UserMenuOptions::OnAddUserOperatorship()
{
    const QString l_room = SenderData();
    if (!l_room.isEmpty() && gp_server)
        gp_server->AddPrivateRoomOperator(l_room, m_user);
}

void UserMenuOptions::OnRemoveUserOperatorship()
{
    const QString l_room = SenderData();
    if (!l_room.isEmpty() && gp_server)
        gp_server->RemovePrivateRoomOperator(l_room, m_user);
}

void UserMenuOptions::OnUserLog()
{
    const QString l_user = SenderData();
    if (l_user.isEmpty())
        return;
    OpenItemLog(UserItem(l_user));
}
