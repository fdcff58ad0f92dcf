// The share list a sharing manager answers a user's request with, made the way every request is answered
// (gathered from the index, packed, sent through the send hook), for tests and benchmarks that compare or
// time the bytes. The manager's own hooks are put back afterwards.
#pragma once

#include "sharing/SharedFoldersManager.h"

#include <QByteArray>
#include <QString>

inline QByteArray AnsweredShareList(SharedFoldersManager& io_manager, const QString& i_user)
{
    const SharingHooks l_kept = io_manager.Hooks();
    SharingHooks l_hooks = l_kept;
    QByteArray l_sent;
    l_hooks.sendMessage = [&l_sent, &i_user](const QString& i_to, MemStream& i_message)
    {
        if (i_to == i_user)
            l_sent = QByteArray(i_message.GetBuffer(), static_cast<qsizetype>(i_message.GetWriteIndex()));
    };
    io_manager.SetHooks(l_hooks);
    io_manager.AnswerSharedFilesRequest(i_user);
    io_manager.WaitForPackings();
    io_manager.SetHooks(l_kept);
    return l_sent;
}
