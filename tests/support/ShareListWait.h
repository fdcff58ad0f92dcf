// Stands in for a component that asked a user for a share list, for tests that ask through the messenger
// directly: the messenger reads only share lists that someone waits for, and learns that from the record the
// transfer queue's empty-share check keeps. Declares that record's type as the queue does when no queue is
// linked.
#pragma once

#include "store/Data.h"

#include <QString>

inline void AwaitShareList(const QString& i_user)
{
    if (!d.HasType("empty_share_check_status"))
    {
        d.NewType("empty_share_check_status", 2, false, true);
        d.GetType("user")->RelateToType(d.GetType("empty_share_check_status"), 1, 0, false);
    }
    d.GetType("user")->GetItem(Value(i_user)) += d.GetType("empty_share_check_status")->GetItem("requested");
}
