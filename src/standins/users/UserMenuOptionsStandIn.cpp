/*
 * Appends one user's entry to the caller's menu and opens the private chat when it is triggered.
 * This object receives the action's signal, so it must live as long as the menu is in use; once it
 * is deleted, the entry does nothing.
 */
#include "standins/users/UserMenuOptionsStandIn.h"

#include "store/Data.h"
#include "ui/ItemLogOpener.h"
#include "ui/PrivateChatOpener.h"

#include <QAction>
#include <QIcon>
#include <QMenu>

int UserMenuOptions::s_built = 0;
QString UserMenuOptions::s_lastUser;

UserMenuOptions::UserMenuOptions(QMenu* ip_menu, const QString& i_user, QObject* ip_parent)
    : QObject(ip_parent), m_user(i_user)
{
    ++s_built;
    s_lastUser = i_user;
    // Only a menu that already has entries gets the separator, so an empty one does not start with
    // it.
    if (!ip_menu->actions().isEmpty())
        ip_menu->addSeparator();
    ip_menu->addAction(QIcon(QStringLiteral(":/icons/chat_icon")), QStringLiteral("Message user"), this,
                       &UserMenuOptions::OnMessageUser);
}

void UserMenuOptions::OnMessageUser()
{
    OpenPrivateChat(m_user);
}

void UserMenuOptions::OnUserLog()
{
    auto* lp_action = qobject_cast<QAction*>(sender());
    if (!lp_action)
        return;
    // An action without data gives an empty string, which must not reach the user lookup.
    const QString l_user = lp_action->data().toString();
    if (l_user.isEmpty())
        return;
    OpenItemLog(d.GetType("user")->GetItem(Value(l_user)));
}
