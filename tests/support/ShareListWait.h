// Stands in for a component that asked a user for a share list, for tests that ask through the messenger
// directly: the messenger reads only share lists that someone waits for, and asks the components above it.
// This answers that the whole list of each user named here is awaited.
#pragma once

#include "peers/PeerMessenger.h"

#include <QSet>
#include <QString>

#include <memory>

inline void AwaitShareList(PeerMessenger& io_messenger, const QString& i_user)
{
    // One set per messenger call site is enough: each test names its users on the messenger it uses.
    static auto s_users = std::make_shared<QSet<QString>>();
    s_users->insert(i_user);
    io_messenger.SetWholeShareListAwaited([l_users = s_users](const QString& i_name)
                                          { return l_users->contains(i_name); });
}
