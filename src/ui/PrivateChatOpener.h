// The one way a view below the main window asks for a user's private chat tab: the main window installs
// itself as the opener and removes itself when it goes. Views never include the main window.
#pragma once

#include <QString>

class PrivateChatOpener
{
public:
    virtual ~PrivateChatOpener() = default;
    // Brings the user's private chat tab to the front, creating it when there is none.
    virtual void OpenPrivateChat(const QString& i_user) = 0;
};

// Null uninstalls. Returns the opener it replaces.
PrivateChatOpener* InstallPrivateChatOpener(PrivateChatOpener* ip_opener);
// Asks the installed opener; nothing happens without one.
void OpenPrivateChat(const QString& i_user);
