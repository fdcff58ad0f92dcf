// What the sharing manager needs of the layers beside it to answer other users: a way to send a peer
// message and the upload figures of the transfer queue. The shell installs them; sharing never links the
// peer network or the transfer queue, and an unset hook sends nothing and reports no free slot.
#pragma once

#include <QString>

#include <functional>

class MemStream;

struct SharingHooks
{
    // Hands a finished peer message to the messenger, which sends or queues it for the user.
    std::function<void(const QString& i_user, MemStream& i_message)> sendMessage;
    std::function<bool()> isFreeToUpload;
    std::function<int()> queuedUploadCount;
};

