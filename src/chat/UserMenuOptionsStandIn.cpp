/*
 * Adds the user's name to the given menu as a disabled caption, and counts constructions and keeps
 * the last name in static members.
 */
#include "UserMenuOptionsStandIn.h"

#include <QAction>
#include <QMenu>

int UserMenuOptions::s_built = 0;
QString UserMenuOptions::s_lastUser;

UserMenuOptions::UserMenuOptions(QMenu* ip_menu, const QString& i_user, QObject* ip_parent)
    : QObject(ip_parent), m_user(i_user)
{
    ++s_built;
    s_lastUser = i_user;
    // Plain text: the name comes from the network.
    QAction* lp_caption = ip_menu->addAction(i_user);
    lp_caption->setEnabled(false);
}
