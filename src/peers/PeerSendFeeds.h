// The frames that wait to go into each peer socket, handed out a slice at a time as the socket drains, with
// the obfuscation of an obfuscated frame applied to each slice on its way out. A frame queued for many
// sockets (one packed share list, many askers) is held once; this class never touches a socket itself.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QtGlobal>

#include <deque>

class PeerSendFeeds
{
public:
    // How a frame weighs on what its peer may be sent: a paced frame is one the peer asked for and takes at
    // its own pace however large it is (a share list), so it is not taken for what piles up behind it.
    enum class Pace
    {
        Message,
        Paced
    };
    // Queues a plain frame (length and body) behind what the socket already waits with; an obfuscated one
    // goes out behind `i_key`, masked as it is handed out, so it shares the plain frame's bytes too.
    void Queue(const void* ip_socket, const QByteArray& i_plainFrame, bool i_obfuscated, quint32 i_key,
               Pace i_pace = Pace::Message);
    bool IsWaiting(const void* ip_socket) const { return m_feeds.contains(ip_socket); }
    // What is still to be handed out for the socket, as it goes on the wire.
    qint64 WaitingBytes(const void* ip_socket) const;
    // The frame the socket is being handed, whole as it goes on the wire (held whole until its last byte is
    // handed out), and what waits behind it; 0 when nothing waits.
    qint64 FrameUnderWay(const void* ip_socket) const;
    qint64 WaitingBehind(const void* ip_socket) const;
    // The paced frames among those behind the one under way, each whole.
    qint64 PacedBehind(const void* ip_socket) const;
    // Up to `i_most` bytes of the socket's next frame, as they go on the wire, taken off the feed. Empty
    // when nothing waits.
    QByteArray Take(const void* ip_socket, qint64 i_most);
    // Forgets what waits for a socket that closed or was handed over.
    void Drop(const void* ip_socket);
    // The bytes of every distinct frame still waiting, each once however many sockets wait for it.
    qint64 HeldBytes() const { return m_heldBytes; }

private:
    struct Entry
    {
        QByteArray plain;
        bool obfuscated = false;
        quint32 key = 0;
        Pace pace = Pace::Message;
        // Wire bytes of this entry already handed out.
        qint64 offset = 0;
        qint64 WireSize() const { return plain.size() + (obfuscated ? 4 : 0); }
    };
    struct Feed
    {
        std::deque<Entry> entries;
        qint64 waiting = 0;
        // The paced entries' wire sizes, the one under way among them.
        qint64 paced = 0;
    };
    void Hold(const QByteArray& i_frame);
    void Release(const QByteArray& i_frame);

    QHash<const void*, Feed> m_feeds;
    // How many entries of all feeds share each frame's bytes, found by the bytes' address.
    QHash<const char*, int> m_holders;
    qint64 m_heldBytes = 0;
};
