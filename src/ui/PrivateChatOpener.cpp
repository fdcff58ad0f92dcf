/*
 * Forwards chat requests to the installed opener, which is never deleted here and must outlive its
 * installation.
 */
#include "ui/PrivateChatOpener.h"

#include <utility>

namespace
{
PrivateChatOpener* gp_opener = nullptr;
}

PrivateChatOpener* InstallPrivateChatOpener(PrivateChatOpener* ip_opener)
{
    return std::exchange(gp_opener, ip_opener);
}

void OpenPrivateChat(const QString& i_user)
{
    if (gp_opener)
        gp_opener->OpenPrivateChat(i_user);
}
