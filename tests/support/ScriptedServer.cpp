/*
 * Accepts local client sockets and keeps one record for each, with its own frame assembler and
 * index. Bytes from a socket pass through the assembler, and the finished frames are stored,
 * signalled and, for a login, answered as scripted. Outgoing bytes go only to the connection
 * accepted last, which Current() picks. The waiting methods run the event loop themselves, so
 * server and client can share one thread. A close is recorded once in OnClosed(), whichever side
 * caused it, and the record is freed on a later turn.
 */
#include "ScriptedServer.h"

#include "ServerMessages.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <utility>

ScriptedServer::ScriptedServer(QObject* ip_parent) : QObject(ip_parent), mp_listener(new QTcpServer(this))
{
    connect(mp_listener, &QTcpServer::newConnection, this, &ScriptedServer::OnNewConnection);
}

ScriptedServer::~ScriptedServer()
{
    for (Connection* lp_connection : std::as_const(m_connections))
    {
        if (lp_connection->socket)
        {
            // Cut the signals first: abort() can emit disconnected at once, and OnClosed() would
            // then clear the socket pointer that is still needed for the delete.
            lp_connection->socket->disconnect(this);
            lp_connection->socket->abort();
            delete lp_connection->socket;
        }
        delete lp_connection;
    }
}

bool ScriptedServer::Listen()
{
    if (mp_listener->isListening())
        return true;
    if (!mp_listener->listen(QHostAddress::LocalHost, m_port))
        return false;
    // While m_port is 0 the system picks a free port; keeping the result makes a later Listen()
    // ask for that same port.
    m_port = mp_listener->serverPort();
    return true;
}

bool ScriptedServer::IsListening() const
{
    return mp_listener->isListening();
}

void ScriptedServer::StopListening()
{
    mp_listener->close();
}

void ScriptedServer::SetLoginReply(LoginReply i_reply, const QString& i_reason)
{
    m_loginReply = i_reply;
    // Only a null reason keeps the earlier text. An empty but non-null string replaces it, so a
    // refusal without words can be scripted.
    if (!i_reason.isNull())
        m_refusalReason = i_reason;
}

void ScriptedServer::SetAcceptFields(const QString& i_greeting, quint32 i_number, const QString& i_third)
{
    m_greeting = i_greeting;
    m_acceptNumber = i_number;
    m_acceptThird = i_third;
}

QByteArray ScriptedServer::LoginReplyFrame() const
{
    switch (m_loginReply)
    {
    case LoginReply::Accept:
    case LoginReply::AcceptThenClose:
        return ServerMessages::LoginAccepted(m_greeting, m_acceptNumber, m_acceptThird);
    case LoginReply::Refuse:
    case LoginReply::RefuseAndClose:
        return ServerMessages::LoginRefused(m_refusalReason);
    case LoginReply::Silent:
        break;
    }
    return QByteArray();
}

QList<ScriptedServer::Frame> ScriptedServer::Frames(quint32 i_code) const
{
    QList<Frame> l_frames;
    for (const Frame& l_frame : m_frames)
        if (l_frame.code == i_code)
            l_frames.append(l_frame);
    return l_frames;
}

int ScriptedServer::FrameCount(quint32 i_code) const
{
    return static_cast<int>(std::count_if(m_frames.cbegin(), m_frames.cend(),
                                          [i_code](const Frame& i_f) { return i_f.code == i_code; }));
}

QList<quint32> ScriptedServer::Codes() const
{
    QList<quint32> l_codes;
    for (const Frame& l_frame : m_frames)
        l_codes.append(l_frame.code);
    return l_codes;
}

void ScriptedServer::ClearFrames()
{
    m_frames.clear();
}

bool ScriptedServer::WaitForFrame(quint32 i_code, int i_timeoutMs)
{
    return WaitForFrameCount(i_code, 1, i_timeoutMs);
}

bool ScriptedServer::WaitForFrameCount(quint32 i_code, int i_count, int i_timeoutMs)
{
    // The count covers all frames since the last ClearFrames(), not just new ones: with two
    // already recorded, waiting for 2 returns at once.
    return SpinUntil([&] { return FrameCount(i_code) >= i_count; }, i_timeoutMs);
}

int ScriptedServer::OpenConnectionCount() const
{
    return static_cast<int>(std::count_if(m_connections.cbegin(), m_connections.cend(),
                                          [](const Connection* ip_c) { return ip_c->open; }));
}

bool ScriptedServer::HasClient() const
{
    return Current() != nullptr;
}

bool ScriptedServer::WaitForClient(int i_timeoutMs)
{
    return SpinUntil([this] { return HasClient(); }, i_timeoutMs);
}

bool ScriptedServer::WaitForConnectionCount(int i_count, int i_timeoutMs)
{
    return SpinUntil([&] { return m_connectionCount >= i_count; }, i_timeoutMs);
}

bool ScriptedServer::WaitForClientClosed(int i_timeoutMs)
{
    return SpinUntil([this] { return !HasClient(); }, i_timeoutMs);
}

void ScriptedServer::CloseClient()
{
    if (Connection* lp_connection = Current())
        lp_connection->socket->disconnectFromHost();
}

void ScriptedServer::AbortClient()
{
    // The record stays usable after abort() even if that has already run OnClosed(), because it is
    // deleted only from a later turn of the loop.
    Connection* lp_connection = Current();
    if (!lp_connection)
        return;
    lp_connection->socket->abort();
    // abort() reports the close itself only in some states; make sure it is recorded once.
    if (lp_connection->open)
        OnClosed(lp_connection);
}

bool ScriptedServer::Send(quint32 i_code, const MessageBuilder& i_body)
{
    return Write(i_body.Frame(i_code));
}

bool ScriptedServer::SendMany(const QList<QByteArray>& i_frames)
{
    QByteArray l_bytes;
    for (const QByteArray& l_frame : i_frames)
        l_bytes.append(l_frame);
    return Write(l_bytes);
}

bool ScriptedServer::SendRaw(const QByteArray& i_bytes)
{
    return Write(i_bytes);
}

bool ScriptedServer::SendSplit(const QByteArray& i_bytes, const QList<int>& i_offsets)
{
    // Offsets may come unsorted, repeated or out of range. For 10 bytes, offsets 7, 3, 3, 0 and 12
    // leave the cuts 3 and 7; the size is added as the last cut, giving pieces of 3, 4 and 3
    // bytes.
    QList<int> l_cuts;
    for (int l_offset : i_offsets)
        if (l_offset > 0 && l_offset < i_bytes.size())
            l_cuts.append(l_offset);
    std::sort(l_cuts.begin(), l_cuts.end());
    l_cuts.erase(std::unique(l_cuts.begin(), l_cuts.end()), l_cuts.end());
    l_cuts.append(i_bytes.size());

    int l_start = 0;
    for (int l_cut : std::as_const(l_cuts))
    {
        // Each piece must leave the socket's buffer before the next is written, or the two could
        // go out together. A false result can come after earlier pieces were already sent.
        if (!Write(i_bytes.mid(l_start, l_cut - l_start)) || !Flush())
            return false;
        // The client reads on the same event loop: give it the turn to see this piece alone.
        Spin(m_splitPauseMs);
        l_start = l_cut;
    }
    return true;
}

bool ScriptedServer::Flush(int i_timeoutMs)
{
    return SpinUntil(
        [this]
        {
            Connection* lp_connection = Current();
            // With no open connection nothing is left to wait for, so this counts as flushed; it
            // is the next Write() that reports the loss.
            if (!lp_connection)
                return true;
            lp_connection->socket->flush();
            return lp_connection->socket->bytesToWrite() == 0;
        },
        i_timeoutMs);
}

bool ScriptedServer::SpinUntil(const std::function<bool()>& i_condition, int i_timeoutMs)
{
    QDeadlineTimer l_deadline(i_timeoutMs);
    // Wakes the blocking wait below, so the condition is looked at even when nothing else happens.
    QTimer l_wake;
    l_wake.start(2);
    while (!i_condition())
    {
        // The condition gets a last look after the deadline, since the turn that used up the time
        // may also have fulfilled it. With a timeout of 0 it is checked without running any
        // events.
        if (l_deadline.hasExpired())
            return i_condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        // processEvents() leaves deferred deletes alone, so without this line sockets given to
        // deleteLater() would pile up while a test spins.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

bool ScriptedServer::TurnUntil(const std::function<bool()>& i_condition, int i_timeoutMs)
{
    QDeadlineTimer l_deadline(i_timeoutMs);
    while (!i_condition())
    {
        if (l_deadline.hasExpired())
            return i_condition();
        // Without WaitForMoreEvents this returns even when nothing is pending, so the loop keeps
        // the processor busy until the condition holds.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

void ScriptedServer::Spin(int i_ms)
{
    QDeadlineTimer l_deadline(i_ms);
    // At least one turn of the loop, however late this thread gets the processor back.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // The inner deadline ends the wait; the extra second only keeps the outer limit from expiring
    // first.
    SpinUntil([&l_deadline] { return l_deadline.hasExpired(); }, i_ms + 1000);
}

void ScriptedServer::OnNewConnection()
{
    // Several clients may be queued by the time this runs, so take sockets until none is left.
    while (QTcpSocket* lp_socket = mp_listener->nextPendingConnection())
    {
        Connection* lp_connection = new Connection;
        lp_connection->socket = lp_socket;
        // Indexes start at 0 and are not reused, so the newest connection has index
        // m_connectionCount - 1. Current() relies on this.
        lp_connection->index = m_connectionCount++;
        m_connections.append(lp_connection);
        // The lambdas hold a bare pointer to the record. That works because OnClosed() removes
        // these connections before the record is deleted.
        connect(lp_socket, &QTcpSocket::readyRead, this,
                [this, lp_connection] { OnReadyRead(lp_connection); });
        connect(lp_socket, &QTcpSocket::disconnected, this,
                [this, lp_connection] { OnClosed(lp_connection); });
        emit ClientConnected();
        // Bytes may have come with the connection itself.
        if (lp_socket->bytesAvailable() > 0)
            OnReadyRead(lp_connection);
    }
}

void ScriptedServer::OnReadyRead(Connection* ip_connection)
{
    if (!ip_connection->open)
        return;
    // ShortFrames() is read before and after, and only the growth is added: going from 2 to 5 adds
    // 3 to the total shared by all connections.
    const int l_shortBefore = ip_connection->assembler.ShortFrames();
    const QList<Frame> l_frames = ip_connection->assembler.Append(ip_connection->socket->readAll());
    m_shortFrames += ip_connection->assembler.ShortFrames() - l_shortBefore;
    for (Frame l_frame : l_frames)
    {
        l_frame.connection = ip_connection->index;
        // Recorded before the signal, so a slot already finds the frame in Frames(). The loop runs
        // over its own list, so a slot may also call ClearFrames().
        m_frames.append(l_frame);
        emit FrameReceived(l_frame);
        if (l_frame.code == c_loginCode)
        {
            ++m_loginCount;
            // A slot of FrameReceived may have closed the connection, which leaves its socket
            // null. The login still counts but gets no answer.
            if (ip_connection->open)
                AnswerLogin(ip_connection);
        }
    }
    // Checked after the loop, so complete frames that came ahead of the bad length in the same
    // read are still recorded.
    if (ip_connection->assembler.Broken() && ip_connection->open)
    {
        m_sawOversized = true;
        ip_connection->socket->abort();
        if (ip_connection->open)
            OnClosed(ip_connection);
    }
}

void ScriptedServer::AnswerLogin(Connection* ip_connection)
{
    const QByteArray l_reply = LoginReplyFrame();
    if (!l_reply.isEmpty())
        ip_connection->socket->write(l_reply);
    // disconnectFromHost() closes only after pending data is written, so the reply queued above
    // still reaches the client.
    if (m_loginReply == LoginReply::RefuseAndClose || m_loginReply == LoginReply::AcceptThenClose)
        ip_connection->socket->disconnectFromHost();
}

void ScriptedServer::OnClosed(Connection* ip_connection)
{
    // The disconnected signal and the code that calls abort() may both end up here; the second
    // call does nothing, so ClientClosed is emitted once per connection.
    if (!ip_connection->open)
        return;
    ip_connection->open = false;
    ip_connection->socket->disconnect(this);
    // This may be running inside a signal of that very socket, so it must not be deleted directly.
    ip_connection->socket->deleteLater();
    ip_connection->socket = nullptr;
    // The record itself goes once the current call chain (perhaps its own reader) has unwound.
    QTimer::singleShot(0, this,
                       [this, ip_connection]
                       {
                           m_connections.removeOne(ip_connection);
                           delete ip_connection;
                       });
    emit ClientClosed();
}

ScriptedServer::Connection* ScriptedServer::Current() const
{
    if (m_connections.isEmpty())
        return nullptr;
    Connection* lp_last = m_connections.last();
    // The index check stops an older connection from taking over. With 0 and 1 accepted and 1
    // closed and removed, the last record is 0 but the newest index is 1, so the result is null.
    return lp_last->open && lp_last->index == m_connectionCount - 1 ? lp_last : nullptr;
}

bool ScriptedServer::Write(const QByteArray& i_bytes)
{
    Connection* lp_connection = Current();
    if (!lp_connection)
        return false;
    // True means the socket took all the bytes into its buffer, not that they were sent; Flush()
    // waits for that.
    return lp_connection->socket->write(i_bytes) == i_bytes.size();
}
