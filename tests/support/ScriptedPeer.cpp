/*
 * Plays one remote client on a single socket, accepted after Listen or opened by ConnectTo.
 * Arriving bytes reach OnReadyRead, which takes the first frame as an init, lets FollowInit choose
 * how the rest is read, and files what follows as messages, distributed messages or raw bytes. A
 * test that sends the init itself must call SetIncoming first, or the first frame received is
 * taken for one. The waiting methods run the event loop through SpinUntil, since nothing is
 * accepted or received without it.
 */
#include "ScriptedPeer.h"

#include "FrameReader.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

ScriptedPeer::ScriptedPeer(bool i_obfuscated, QObject* ip_parent)
    : QObject(ip_parent), m_obfuscated(i_obfuscated), m_cutter(i_obfuscated)
{
}

ScriptedPeer::~ScriptedPeer()
{
    if (mp_socket)
        mp_socket->abort();
}

bool ScriptedPeer::Listen()
{
    if (!mp_listener)
    {
        mp_listener = new QTcpServer(this);
        connect(mp_listener, &QTcpServer::newConnection, this, &ScriptedPeer::OnNewConnection);
    }
    // Port 0 lets the system pick a free port, which Port() then reports; a second call while
    // listening keeps it.
    return mp_listener->isListening() || mp_listener->listen(QHostAddress::LocalHost, 0);
}

quint16 ScriptedPeer::Port() const
{
    return mp_listener ? mp_listener->serverPort() : 0;
}

bool ScriptedPeer::ConnectTo(quint16 i_port)
{
    QTcpSocket* lp_socket = new QTcpSocket(this);
    // Must come before the wait, because WaitForConnection looks at mp_socket.
    Adopt(lp_socket);
    lp_socket->connectToHost(QHostAddress::LocalHost, i_port);
    return WaitForConnection();
}

void ScriptedPeer::OnNewConnection()
{
    while (QTcpSocket* lp_socket = mp_listener->nextPendingConnection())
    {
        // One connection per scripted peer: a later one replaces nothing and is dropped.
        if (mp_socket)
        {
            lp_socket->abort();
            lp_socket->deleteLater();
            continue;
        }
        Adopt(lp_socket);
    }
}

void ScriptedPeer::Adopt(QTcpSocket* ip_socket)
{
    // An accepted socket belongs to the listener at first; this peer takes it over.
    ip_socket->setParent(this);
    mp_socket = ip_socket;
    connect(ip_socket, &QTcpSocket::readyRead, this, &ScriptedPeer::OnReadyRead);
}

bool ScriptedPeer::WaitForConnection(int i_timeoutMs)
{
    return SpinUntil([this] { return IsConnected(); }, i_timeoutMs);
}

bool ScriptedPeer::IsConnected() const
{
    return mp_socket && mp_socket->state() == QAbstractSocket::ConnectedState;
}

// A peer that never had a socket does not count as closed and runs into the timeout.
bool ScriptedPeer::WaitForClosed(int i_timeoutMs)
{
    return SpinUntil([this] { return mp_socket && mp_socket->state() == QAbstractSocket::UnconnectedState; },
                     i_timeoutMs);
}

void ScriptedPeer::Close()
{
    if (mp_socket)
        mp_socket->disconnectFromHost();
}

void ScriptedPeer::SetIncoming(Incoming i_incoming)
{
    m_expectInit = false;
    m_incoming = i_incoming;
}

void ScriptedPeer::OnReadyRead()
{
    const QByteArray l_bytes = mp_socket->readAll();
    if (!m_expectInit && m_incoming != Incoming::PeerFrames)
    {
        TakeAfterInit(l_bytes);
        return;
    }
    m_cutter.Feed(l_bytes);
    QByteArray l_body;
    while (m_cutter.TakeFrame(l_body))
    {
        if (!m_expectInit)
        {
            m_messages.append(l_body);
            continue;
        }
        FollowInit(l_body);
        // What came behind the init belongs to the connection the init opened, framed its own way.
        if (m_incoming != Incoming::PeerFrames)
        {
            TakeAfterInit(m_cutter.TakePending());
            return;
        }
    }
    m_broken = m_broken || m_cutter.Broken();
}

void ScriptedPeer::TakeAfterInit(const QByteArray& i_bytes)
{
    if (m_incoming == Incoming::DistributedFrames)
    {
        m_distributed.append(m_distributedCutter.Append(i_bytes));
        m_broken = m_broken || m_distributedCutter.Broken();
    }
    else
        m_raw.append(i_bytes);
}

void ScriptedPeer::FollowInit(const QByteArray& i_body)
{
    m_hasInit = true;
    m_init = i_body;
    m_expectInit = false;
    FrameReader l_reader(i_body);
    // An init that starts with 0 carries a token but no type, so m_incoming keeps its value.
    if (l_reader.ReadU8() == 0)
        return;
    l_reader.ReadString();
    const QByteArray l_type = l_reader.ReadString();
    if (l_type == "D")
        m_incoming = Incoming::DistributedFrames;
    else if (l_type == "F")
        m_incoming = Incoming::Raw;
    else
        m_incoming = Incoming::PeerFrames;
}

QByteArray ScriptedPeer::Framed(const QByteArray& i_body) const
{
    return m_obfuscated ? PeerWire::ObfuscatedFrame(i_body, m_key) : PeerWire::PlainFrame(i_body);
}

bool ScriptedPeer::Write(const QByteArray& i_bytes)
{
    if (!IsConnected())
        return false;
    // True means the socket took all the bytes, not that the other side has them. The flush sends
    // what it can now instead of leaving it to the event loop.
    const bool l_written = mp_socket->write(i_bytes) == i_bytes.size();
    mp_socket->flush();
    return l_written;
}

bool ScriptedPeer::SendDirectInit(const QByteArray& i_user, const QByteArray& i_type)
{
    return SendFrame(PeerWire::DirectInit(i_user, i_type));
}

bool ScriptedPeer::SendIndirectInit(quint32 i_token)
{
    return SendFrame(PeerWire::IndirectInit(i_token));
}

bool ScriptedPeer::SendMessage(quint32 i_code, const MessageBuilder& i_fields)
{
    return SendFrame(PeerWire::Message(i_code, i_fields.Body()));
}

bool ScriptedPeer::SendFrame(const QByteArray& i_body)
{
    return Write(Framed(i_body));
}

bool ScriptedPeer::SendCompressed(quint32 i_code, const QByteArray& i_body)
{
    return SendFrame(PeerWire::CompressedMessage(i_code, i_body));
}

bool ScriptedPeer::SendDistributed(quint8 i_code, const MessageBuilder& i_fields)
{
    return Write(PeerWire::DistributedFrame(i_code, i_fields.Body()));
}

bool ScriptedPeer::SendRaw(const QByteArray& i_bytes)
{
    return Write(i_bytes);
}

bool ScriptedPeer::SendOversizedLength()
{
    const quint32 l_length = PeerWire::c_frameLimit + 1;
    if (!m_obfuscated)
        return Write(MessageBuilder().U32(l_length).Body());
    // The obfuscated header of a frame that announces the length: key, then the length under the key.
    const QByteArray l_header = PeerWire::ObfuscatedFrame(QByteArray(), m_key);
    // An empty body has length 0, so its scrambled length is the bare key mask. With the default
    // key that is 0x2468ACF0, and XOR with 10485761 (0xA00001) gives 0x24C8ACF1.
    FrameReader l_reader(l_header.mid(4, 4));
    const quint32 l_mask = l_reader.ReadU32();
    return Write(MessageBuilder().U32(m_key).U32(l_mask ^ l_length).Body());
}

bool ScriptedPeer::SendNegativeDistributedLength()
{
    // 0xFFFFFFF0 is -16 when read as signed. The bytes behind it form a frame of length 1 with
    // code 4, so a reader that carries on past the bad length yields a message.
    return Write(MessageBuilder().U32(0xFFFFFFF0u).U32(1).U8(4).Body());
}

bool ScriptedPeer::SendCutFrame(quint32 i_code, const MessageBuilder& i_fields, int i_keep)
{
    return Write(Framed(PeerWire::Message(i_code, i_fields.Body())).left(i_keep));
}

bool ScriptedPeer::SendTruncatedField(quint32 i_code, const MessageBuilder& i_fields, int i_cut)
{
    const QByteArray l_body = PeerWire::Message(i_code, i_fields.Body());
    // Cut before framing, so the announced length agrees with the shortened body and only the
    // reading of fields runs short: a 12-byte body cut by 3 announces 9. A cut larger than the
    // body leaves it empty.
    return SendFrame(l_body.left(qMax(0, l_body.size() - i_cut)));
}

bool ScriptedPeer::SendZlibBomb(quint32 i_code, int i_packedBytes)
{
    return SendFrame(PeerWire::Message(i_code, PeerWire::ZlibBomb(i_packedBytes)));
}

bool ScriptedPeer::WaitForInit(int i_timeoutMs)
{
    return SpinUntil([this] { return m_hasInit; }, i_timeoutMs);
}

// Counts every message kept so far, so a later wait must ask for the running total.
bool ScriptedPeer::WaitForMessages(int i_count, int i_timeoutMs)
{
    return SpinUntil([this, i_count] { return m_messages.size() >= i_count; }, i_timeoutMs);
}

bool ScriptedPeer::WaitForDistributed(int i_count, int i_timeoutMs)
{
    return SpinUntil([this, i_count] { return m_distributed.size() >= i_count; }, i_timeoutMs);
}

bool ScriptedPeer::WaitForRaw(int i_bytes, int i_timeoutMs)
{
    return SpinUntil([this, i_bytes] { return m_raw.size() >= i_bytes; }, i_timeoutMs);
}

// The condition is tested before any event is processed, so one that already holds returns at
// once. Otherwise other handlers on this thread may run during the wait.
bool ScriptedPeer::SpinUntil(const std::function<bool()>& i_condition, int i_timeoutMs)
{
    QDeadlineTimer l_deadline(i_timeoutMs);
    while (!i_condition())
    {
        if (l_deadline.hasExpired())
            return i_condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents returns at once when nothing is pending; the pause keeps the wait from
        // occupying a whole processor.
        QThread::msleep(1);
    }
    return true;
}
