// Who waits for a user's share list, and for how much of it. The messenger reads only a list that someone
// waits for, and builds one only for a waiter that shows it; the components that ask for lists live above
// the peer network, so they install these questions themselves and the messenger never names their records.
// An unset question is answered no.
#pragma once

#include <QString>

#include <functional>

struct ShareListWaiters
{
    // Someone shows the whole list (a browse tab waiting for its first one).
    std::function<bool(const QString& i_user)> wholeListAwaited;
    // Someone needs only how many folders it holds (whether the user shares anything at all).
    std::function<bool(const QString& i_user)> folderCountAwaited;
};
