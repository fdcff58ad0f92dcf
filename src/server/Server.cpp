#include "server/Server.h"
#include "server/ReadAhead.h"

#include "store/GeneralFunctions.h"
#include "store/Limits.h"
#include "store/Settings.h"
#include "store/TimerManager.h"

#include <QCryptographicHash>
#include <QTcpSocket>
#include <QtEndian>

Server* gp_server = nullptr;

namespace
{

const char* const g_category = "server";

// A setting exists when its key item exists, whatever its value.
bool SettingKeyExists(const char* ip_key)
{
    return d.GetType("global")->HasItem(Value(ip_key)).IsNotNull();
}

} // namespace

Server::Server(const QString& i_host, quint16 i_port) : m_host(i_host), m_port(i_port)
{
    qRegisterMetaType<UserStats>("UserStats");
    qRegisterMetaType<time_t>("time_t");
    m_socket = new QTcpSocket(this);
    m_socket->setReadBufferSize(Limits::serverReadAhead);
    gp_server = this;
    connect(m_socket, &QTcpSocket::connected, this, &Server::OnConnected);
    connect(m_socket, &QTcpSocket::readyRead, this, &Server::OnSocketReadyToRead);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &Server::OnSocketError);
    connect(m_socket, &QTcpSocket::disconnected, this, &Server::OnSocketClosed);
    Q_ASSERT_X(timerManager, "Server", "the shared timers are created before the server session");
    if (timerManager)
    {
        connect(timerManager, &TimerManager::everyHalfMinute, this, &Server::AttemptReconnect);
        connect(timerManager, &TimerManager::everyHour, this, &Server::RenewPortMapping);
        connect(timerManager, &TimerManager::everyFiveMinutes, this, &Server::EveryFiveMinutes);
    }
    if (dataSaver)
        dataSaver->AddDataLoadedEventHandler(this);
    mp_ownPortMapper = CreateDefaultPortMapper();
    mp_portMapper = mp_ownPortMapper.get();
}

Server::~Server()
{
    // The socket's own teardown must not reach a session that is half gone.
    disconnect(m_socket, nullptr, this, nullptr);
    delete m_socket;
    if (gp_server == this)
        gp_server = nullptr;
}

void Server::SetEndpoint(const QString& i_host, quint16 i_port)
{
    m_host = i_host;
    m_port = i_port;
}

void Server::DataLoaded()
{
    if (!SettingKeyExists("use_upnp"))
        SetSetting("use_upnp", "yes");
}

QString Server::LoginDigest(const QString& i_user, const QString& i_password)
{
    return QString::fromLatin1(
        QCryptographicHash::hash((i_user + i_password).toUtf8(), QCryptographicHash::Md5).toHex());
}

void Server::Connect()
{
    if (m_state != 0)
        return;
    if (GetSettingValue("username").IsNull())
        return;
    // Start from an unconnected socket: one still closing from the last session would otherwise end this
    // attempt with its late notification, and a close flag nobody consumed would swallow this attempt's
    // failure and leave the session connecting for ever.
    m_socket->abort();
    m_closeRequested = false;
    ResetReader();
    m_state = 1;
    emit Connecting();
    m_socket->connectToHost(m_host, m_port, QIODevice::ReadWrite);
    Log(g_category, 1, QStringLiteral("Attempting connection on port %1").arg(m_port));
    if (GetSettingBool("use_upnp") && mp_portMapper)
        mp_portMapper->Init();
}

void Server::Disconnect()
{
    if (m_state != 2)
        return;
    OnDisconnected();
    m_closeRequested = true;
    m_abruptlyDisconnected = false;
    m_socket->close();
}

void Server::OnConnected()
{
    if (m_state != 1)
        return;
    ResetReader();
    if (!SettingKeyExists("username") || !SettingKeyExists("password"))
    {
        SetSetting("username", "QuorvaneQT");
        SetSetting("password", "TidemarkLanternKey");
    }
    const QString l_user = GetSetting("username");
    const QString l_password = GetSetting("password");
    MemStream l_message;
    l_message.Write(quint32(1));
    l_message.Write(l_user);
    l_message.Write(l_password);
    l_message.Write(c_clientVersion);
    l_message.Write(LoginDigest(l_user, l_password));
    l_message.Write(c_minorVersion);
    SendMessage(l_message, true);
    m_abruptlyDisconnected = false;
}

void Server::SendMessage(MemStream& i_message, bool i_duringLogin)
{
    if (i_duringLogin ? m_state == 0 : m_state != 2)
        return;
    const quint32 l_length = static_cast<quint32>(i_message.GetBufferLength());
    MemStream l_frame;
    l_frame.Write(l_length);
    l_frame.WriteBuffer(i_message.GetBuffer(), l_length);
    m_socket->write(reinterpret_cast<const char*>(l_frame.GetBuffer()), l_frame.GetBufferLength());
}

void Server::ResetReader()
{
    m_messageLengthKnown = false;
    m_messageLength = 0;
    m_messageBuffer.Reset();
    DropHeldFrames();
    // What is left to read belongs to the connection that ended; the next one starts its own reading.
    m_readTask.Cancel();
    // A handler may be reading the buffer right now (a reply that ends the connection); the read loop
    // releases it once the handler returns.
    if (!m_reading)
        ReleaseLargeReadBuffer();
}

void Server::ReleaseLargeReadBuffer()
{
    // One large frame must not keep its memory for the rest of the run; the usual frames fit in far less.
    if (m_messageBuffer.GetBufferCapacity() > Limits::serverReadBufferKept)
        m_messageBuffer = MemStream();
}

void Server::OnSocketReadyToRead()
{
    // The socket raises no new notification for bytes it already holds: the task reads on until none are
    // left, and a notification while it runs has nothing to add.
    if (!m_readTask.IsActive())
        m_readTask = TurnScheduler::Instance().Start([this](const QDeadlineTimer& i_deadline)
                                                     { return ReadStep(i_deadline); });
}

bool Server::WaitsForRoomList(int i_code)
{
    switch (i_code)
    {
    case 14: // joined a room
    case 15: // left a room
    case 16: // a user joined a room
    case 17: // a user left a room
    case 64: // another room list
    case 133:
    case 134:
    case 135:
    case 139:
    case 140:
    case 143:
    case 144:
    case 145:
    case 146:
    case 148:
        return true;
    default:
        return false;
    }
}

bool Server::WaitsForJoin(int i_code)
{
    switch (i_code)
    {
    case 5:  // a watched user's country
    case 13: // a room's line
        return true;
    default:
        return WaitsForRoomList(i_code);
    }
}

bool Server::MustWaitNow(int i_code) const
{
    return (mp_roomList && WaitsForRoomList(i_code)) || (mp_join && WaitsForJoin(i_code));
}

void Server::DropHeldFrames()
{
    m_heldFrames.clear();
    m_heldBytes = 0;
}

bool Server::ReadStep(const QDeadlineTimer& i_deadline)
{
    // A handler's receiver may run a nested event loop; the step below is still on the stack and takes
    // whatever arrives meanwhile.
    if (m_reading)
        return true;
    // Lowered however the step ends: a step left marked as running would turn every later one away unread.
    struct ReadingMark
    {
        bool& reading;
        ~ReadingMark() { reading = false; }
    } l_mark{m_reading};
    m_reading = true;
    m_endReadTurn = false;
    ++m_readTurns;
    int l_handled = 0;
    bool l_more = false;
    // The count is read again each time round: bytes that came in during a handler raise no new
    // notification while the task runs, so stopping at the first count would leave complete frames waiting.
    while (m_state != 0 && (m_readingBeforeLoss || m_socket->state() == QAbstractSocket::ConnectedState) &&
           (!m_heldFrames.empty() || m_socket->bytesAvailable() > 0))
    {
        if (l_handled >= Limits::serverMessagesPerStep || (l_handled > 0 && (m_endReadTurn || i_deadline.hasExpired())))
        {
            l_more = true;
            break;
        }
        if (!m_heldFrames.empty() && !MustWaitNow(m_heldFrames.front().code))
        {
            // Taken out before its handler runs: a handler that ends the session drops what is held.
            HeldFrame l_frame = std::move(m_heldFrames.front());
            m_heldFrames.pop_front();
            m_heldBytes -= std::min(m_heldBytes, l_frame.body.GetBufferLength());
            Dispatch(l_frame.code, l_frame.body);
            ++l_handled;
            continue;
        }
        // What is held keeps its place ahead of everything read from here on; past the bound, the rest
        // waits in the connection.
        if (!m_messageLengthKnown && HeldFull())
            break;
        int l_code = 0;
        if (!m_messageLengthKnown)
        {
            if (m_socket->bytesAvailable() < 4)
                break;
            uchar l_prefix[4];
            if (m_socket->read(reinterpret_cast<char*>(l_prefix), 4) != 4)
            {
                AbandonConnection();
                break;
            }
            const quint32 l_length = qFromLittleEndian<quint32>(l_prefix);
            if (l_length > Limits::serverMessageLength)
            {
                Log(g_category, 1,
                    QStringLiteral("Server announced a message of %1 bytes; closing the connection")
                        .arg(l_length));
                AbandonConnection();
                break;
            }
            m_messageBuffer.Reset();
            m_messageBuffer.EnsureBufferCapacity(static_cast<int>(l_length));
            m_messageLength = l_length;
            m_messageLengthKnown = true;
        }
        const quint32 l_collected = static_cast<quint32>(m_messageBuffer.GetWriteIndex());
        if (l_collected < m_messageLength)
        {
            const qint64 l_read = m_socket->read(reinterpret_cast<char*>(m_messageBuffer.GetWriteBuffer()),
                                                 m_messageLength - l_collected);
            if (l_read < 0)
            {
                AbandonConnection();
                break;
            }
            if (l_read == 0)
                break;
            m_messageBuffer.AdvanceWriteIndex(static_cast<int>(l_read));
        }
        if (static_cast<quint32>(m_messageBuffer.GetWriteIndex()) < m_messageLength)
            continue;
        m_messageLengthKnown = false;
        quint32 l_wireCode = 0;
        // A frame too short to hold its code is consumed and dropped (code 0 is none the server sends).
        if (m_messageLength >= 4 && m_messageBuffer.Read(l_wireCode))
            l_code = static_cast<int>(l_wireCode);
        if (l_code != 0 && (MustWaitNow(l_code) || (!m_heldFrames.empty() && WaitsForJoin(l_code))))
        {
            // Handled once the list or join is whole, after what waits already; the next frame gets a
            // buffer of its own.
            m_heldBytes += m_messageBuffer.GetBufferLength();
            m_heldFrames.push_back(HeldFrame{l_code, m_messageBuffer});
            m_messageBuffer = MemStream();
            ++l_handled;
            continue;
        }
        if (l_code != 0)
            Dispatch(l_code, m_messageBuffer);
        // A room list still being applied holds the frame's buffer: the next frame gets a buffer of its own.
        if (mp_roomList)
            m_messageBuffer = MemStream();
        ++l_handled;
        m_messageBuffer.Reset();
        ReleaseLargeReadBuffer();
    }
    if (!HeldFull())
        ResumeReadAhead(*m_socket);
    return l_more;
}

void Server::Dispatch(int i_code, MemStream& io_body)
{
    // A message whose handling failed (a receiver threw) is dropped there, as one that does not read cleanly
    // is: what it changed stays, and the session reads on with the next message.
    try
    {
        HandleMessage(i_code, io_body);
    }
    catch (...)
    {
        Log(g_category, 1,
            QStringLiteral("Handling a server message of code %1 failed (%2); it was dropped")
                .arg(i_code)
                .arg(TurnScheduler::DescribeThrown()));
    }
}

void Server::AbandonConnection()
{
    // Close first, claiming whatever notification the abort raises, so that only the failure below is
    // reported and a receiver's nested event loop finds no socket left to report another.
    m_closeRequested = true;
    m_socket->abort();
    m_closeRequested = false;
    ResetReader();
    OnConnectionLost();
}

void Server::OnSocketError(QAbstractSocket::SocketError)
{
    OnSocketClosed();
}

void Server::OnSocketClosed()
{
    if (m_closeRequested)
    {
        m_closeRequested = false;
        return;
    }
    ReadBeforeLoss();
    OnConnectionLost();
}

void Server::ReadBeforeLoss()
{
    // What the server sent before it closed (a login reply, a last line) is handled before the close is,
    // as it was sent: the reading task would only come to it after the session had ended. A step already
    // on the stack (a handler's nested event loop) takes it itself.
    if (m_reading || m_socket->bytesAvailable() <= 0)
        return;
    m_readingBeforeLoss = true;
    while (m_state != 0 && ReadStep(QDeadlineTimer(QDeadlineTimer::Forever)))
    {
    }
    m_readingBeforeLoss = false;
}

void Server::OnConnectionLost()
{
    if (m_state == 1)
    {
        emit ConnectionFailed(QStringLiteral("socket error"));
        m_state = 0;
    }
    else if (m_state == 2)
    {
        m_abruptlyDisconnected = true;
        OnDisconnected();
    }
}

void Server::OnDisconnected()
{
    m_state = 0;
    m_readTask.Cancel();
    DropHeldFrames();
    DropRoomList();
    emit Disconnected();
    for (const ItemPtr& l_flag : g("is_online"))
        for (const ItemPtr& l_user : l_flag.GetItems("user"))
            l_user.Disconnect(l_flag);
}

void Server::AttemptReconnect()
{
    if (m_abruptlyDisconnected)
        Connect();
}

void Server::EveryFiveMinutes()
{
    MemStream l_message;
    l_message.Write(quint32(32));
    SendMessage(l_message, false);
}

void Server::RenewPortMapping()
{
    if (m_state != 2 || !GetSettingBool("use_upnp"))
        return;
    Log(g_category, 1, QStringLiteral("Renewing UPnP port mapping."));
    MapListeningPorts();
}

void Server::MapListeningPorts()
{
    if (!mp_portMapper)
        return;
    mp_portMapper->AddPortMapping(m_socket, GetSettingInt("listening_port"));
    const int l_obfuscatedPort = GetSettingInt("obfuscated_listening_port");
    if (l_obfuscatedPort != 0)
        mp_portMapper->AddPortMapping(m_socket, l_obfuscatedPort);
}
