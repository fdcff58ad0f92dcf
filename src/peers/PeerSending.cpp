/*
 * Sends peer messages by user name, over an open connection when there is one and otherwise
 * through a queue in the store. The Build-and-send methods at the end make a message and pass it
 * to `SendMessage`, which picks the connection or calls `QueueUnsent` and starts connecting.
 * `SendAnswer` is the more patient entry: with no way to reach the user yet, it queues the message
 * and asks the server for the address instead of connecting. `SendUnsentMessages` later empties a
 * user's queue into a connection, so the queue's streams are owned here from `QueueUnsent` until
 * they are sent.
 */
#include "peers/PeerMessages.h"
#include "peers/PeerMessenger.h"
#include "peers/PeerSocketTypes.h"
#include "server/Server.h"
#include "store/Clock.h"
#include "store/Data.h"
#include "store/GeneralFunctions.h"
#include "store/Settings.h"
#include "store/TypeHandles.h"
#include "store/Value.h"

namespace
{

const QString c_category = QStringLiteral("Peer Messenger");

} // namespace

void PeerMessenger::SendMessage(QString i_user, MemStream& i_message)
{
    const PeerSocketTypes& l_types = SocketTypes();
    ItemPtr l_user = l_types.user->GetItem(i_user);
    ItemSet l_connections;
    l_user.GetItems(l_types.peerSocket, l_connections);
    Log(c_category, 1,
        QStringLiteral("Send %1 message to user %2")
            .arg(MessageCodeToString(static_cast<int>(CodeOfBuiltMessage(i_message))), i_user));
    ItemPtr l_chosen;
    if (l_connections.size() == 1)
    {
        Log(c_category, 2, QStringLiteral("Found one existing messaging connection to user"));
        l_chosen = l_connections;
    }
    else if (l_connections.size() > 1)
    {
        Log(c_category, 2,
            QStringLiteral("Found %1 existing messaging connections to user, picking latest")
                .arg(l_connections.size()));
        // A copy of the time, because the reference `OpenTimeOf` returns points into a cache that
        // the next call may clear or rearrange.
        QDateTime l_chosenTime;
        // Keeps the connection with the latest opening time; on a tie the one met first stays, as
        // only a strictly later time replaces it.
        for (ItemPtr l_connection : l_connections)
        {
            const OpenTime& l_time = OpenTimeOf(PartnerOf(l_connection, l_types.openTime).AsString());
            if (l_chosen.IsNull())
            {
                l_chosen = l_connection;
                l_chosenTime = l_time.m_time;
                Log(c_category, 3, QStringLiteral("First connection opened %1").arg(l_time.m_text));
            }
            else if (l_time.m_time > l_chosenTime)
            {
                l_chosen = l_connection;
                l_chosenTime = l_time.m_time;
                Log(c_category, 3, QStringLiteral("Found connection opened %1, exchanging").arg(l_time.m_text));
            }
        }
    }
    if (l_chosen.IsNotNull())
    {
        SendMessage(SocketOf(l_chosen), i_message, l_chosen.IsConnected(l_types.obfuscated));
        return;
    }
    Log(c_category, 2, QStringLiteral("Did not find messaging connection to user, queueing unsent message"));
    // Queued before connecting starts, so the message already hangs on the user item when a
    // connection comes about.
    QueueUnsent(l_user, i_message);
    ConnectToUser(i_user, "P");
}

namespace
{
// Counts the opening times actually parsed, that is, the misses of the cache in `OpenTimeOf`.
quint64 s_openTimesRead = 0;
} // namespace

quint64 ConnectionOpenTimesRead()
{
    return s_openTimesRead;
}

// Parses each distinct opening time once and answers later calls from the cache. The reference is
// good only until the next call.
const PeerMessenger::OpenTime& PeerMessenger::OpenTimeOf(const QString& i_text)
{
    const auto l_found = m_openTimes.constFind(i_text);
    if (l_found != m_openTimes.constEnd())
        return *l_found;
    // A full cache is emptied whole instead of dropping single entries. This happens before the
    // insert, so the entry returned below survives it.
    if (m_openTimes.size() >= Limits::connectionOpenTimesKept)
        m_openTimes.clear();
    ++s_openTimesRead;
    OpenTime l_time;
    l_time.m_time = QDateTime::fromString(i_text, Qt::TextDate);
    l_time.m_text = l_time.m_time.toString(Qt::TextDate);
    return *m_openTimes.insert(i_text, l_time);
}

void PeerMessenger::QueueUnsent(ItemPtr i_userItem, MemStream& i_message)
{
    // The callers build their messages as locals, so the queue needs a copy that outlives the
    // call. The store item holds just the pointer, and `m_unsentStreams` records which pointers
    // are live.
    MemStream* lp_copy = new MemStream(i_message);
    m_unsentStreams.insert(lp_copy);
    ItemPtr l_unsent = d.GetType("unsent_message")->GetItem(Value(lp_copy));
    i_userItem += l_unsent;
    // A running number gives messages an order even when they are queued within the same second,
    // which the text of the send time can't tell apart.
    l_unsent += d.GetType("send_order")->GetItem(Value(m_sendOrder++));
    l_unsent += d.GetType("send_time")->GetItem(Now().toString(Qt::TextDate));
}

void PeerMessenger::SendAnswer(QString i_user, MemStream& i_message)
{
    ItemPtr l_user = SocketTypes().user->GetItem(i_user);
    // A connection, an address worth trying or an attempt under way: the answer goes as any message does.
    const bool l_attempting = d.GetItem(l_user, SocketTypes().connectionType->GetItem(QStringLiteral("P")),
                                        "connect_to_peer_request")
                                  .IsNotNull();
    if (l_user.IsConnected(SocketTypes().peerSocket) || l_attempting ||
        (l_user.IsConnected("user_address") && !IsOfflineAddress(l_user)))
    {
        SendMessage(i_user, i_message);
        return;
    }
    // Calling `SendMessage` here would start a connection attempt without a usable address. The
    // message waits instead, and the user is noted as awaiting one; without a server object it
    // simply stays queued.
    Log(c_category, 1,
        QStringLiteral("Send %1 message to user %2, queued until the server reports the user's address")
            .arg(MessageCodeToString(static_cast<int>(CodeOfBuiltMessage(i_message))), i_user));
    QueueUnsent(l_user, i_message);
    m_answersAwaitingAddress.insert(i_user);
    if (gp_server)
        gp_server->GetUserAddress(i_user);
}

void PeerMessenger::SendUnsentMessages(QString i_user)
{
    const PeerSocketTypes& l_types = SocketTypes();
    ItemPtr l_user = l_types.user->GetItem(i_user);
    ItemSet l_connections;
    l_user.GetItems(l_types.peerSocket, l_connections);
    if (l_connections.empty())
        return;
    const ItemPtr l_connection = l_connections;
    const ItemSet l_unsent = l_user.GetItems("unsent_message");
    if (l_unsent.empty())
        return;
    // The result is a separate list, so removing items from the store inside the loop doesn't
    // disturb the iteration.
    const std::list<ItemPtr> l_ordered = l_unsent.SortNumericBy("send_order", true);
    Log(c_category, 1,
        QStringLiteral("Sending %1 pending peer messages to user %2").arg(l_ordered.size()).arg(i_user));
    QTcpSocket* lp_socket = SocketOf(l_connection);
    const bool l_obfuscated = l_connection.IsConnected("is_obfuscated");
    for (const ItemPtr& l_item : l_ordered)
    {
        MemStream* lp_stream = l_item.AsPtr<MemStream>();
        // The pointer is checked against the live streams before it is followed; an item whose
        // stream isn't among them is removed unsent.
        if (!m_unsentStreams.contains(lp_stream))
        {
            l_item.Remove();
            continue;
        }
        // A failed send ends the run with this message and the later ones still queued, so a later
        // call can take up at the same place.
        if (!SendMessage(lp_socket, *lp_stream, l_obfuscated))
            return;
        // Only after a successful send is the stream given up: first struck from the live set,
        // then freed, then its item removed.
        m_unsentStreams.remove(lp_stream);
        delete lp_stream;
        l_item.Remove();
    }
}

QString PeerMessenger::MessageCodeToString(int i_code)
{
    // The `::` picks the free function of the same name; without it this method would call itself.
    return ::MessageCodeToString(i_code);
}

void PeerMessenger::GetUserSharedFiles(QString i_user)
{
    MemStream l_message = BuildGetSharedFileList();
    SendMessage(i_user, l_message);
}

void PeerMessenger::QueueDownload(QString i_user, const std::string& i_file)
{
    MemStream l_message = BuildQueueDownload(i_file);
    SendMessage(i_user, l_message);
}

// Returns the number that went into the message, so the caller can match the peer's reply to it.
// With the counter at 41, the message carries 41, the setting becomes 42, and 41 is returned.
uint PeerMessenger::RequestUpload(QString i_user, QString i_file, qint64 i_size)
{
    // The number is taken even when the message has to wait, so it keeps counting across runs and answers.
    const uint l_req = GetSetting("transfer_req_counter").toUInt();
    SetSetting("transfer_req_counter", Value(QString::number(l_req + 1)));
    MemStream l_message = BuildTransferRequest(l_req, i_file, i_size);
    SendMessage(i_user, l_message);
    return l_req;
}

// `i_req` is the number of the request being answered, so it is passed on as given and no new one
// is drawn from the counter; the denial below does the same.
void PeerMessenger::AcceptTransferRequest(QString i_user, uint i_req, bool i_withSize, qint64 i_size)
{
    MemStream l_message = BuildAcceptTransfer(i_req, i_withSize, i_size);
    SendMessage(i_user, l_message);
}

void PeerMessenger::DenyTransferRequest(QString i_user, uint i_req, QString i_reason)
{
    MemStream l_message = BuildDenyTransfer(i_req, i_reason);
    SendMessage(i_user, l_message);
}

void PeerMessenger::DenyUpload(QString i_user, QString i_file, QString i_reason)
{
    MemStream l_message = BuildUploadDenied(i_file, i_reason);
    SendMessage(i_user, l_message);
}

void PeerMessenger::SendUploadPlaceInLine(QString i_user, QString i_file, int i_place)
{
    MemStream l_message = BuildUploadPlaceInLine(i_file, static_cast<quint32>(i_place));
    SendMessage(i_user, l_message);
}

void PeerMessenger::QueueUpload(QString i_user, QString i_file, qint64 i_size)
{
    MemStream l_message = BuildQueueUpload(i_file, i_size);
    SendMessage(i_user, l_message);
}
