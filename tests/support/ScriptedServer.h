// A stand-in for the network's central server: it listens on 127.0.0.1 at an ephemeral port, records
// every frame a client sends, answers the login as the test scripts it, and sends whatever messages,
// piecemeal or bad bytes the test asks for. It lives in the test tree only, runs on the calling thread's
// event loop and must never reach beyond the loopback interface.
#pragma once

#include "FrameAssembler.h"
#include "MessageBuilder.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QTcpServer;
class QTcpSocket;

class ScriptedServer : public QObject
{
    Q_OBJECT

public:
    using Frame = WireFrame;

    // How the server answers each login (code 1) it receives.
    enum class LoginReply
    {
        Accept,          // acceptance, connection kept
        Refuse,          // refusal with the reason, connection kept (closing is the client's business)
        RefuseAndClose,  // refusal with the reason, then the server closes
        AcceptThenClose, // acceptance, then the server closes: a logged-in session that drops
        Silent           // no answer at all
    };

    static constexpr quint32 c_loginCode = 1;

    explicit ScriptedServer(QObject* ip_parent = nullptr);
    ~ScriptedServer() override;

    // Listens on 127.0.0.1: an ephemeral port the first time, the same port again after StopListening(),
    // so a client with a fixed endpoint can come back.
    bool Listen();
    quint16 Port() const { return m_port; }
    bool IsListening() const;
    // New connections are refused from now on; connections already accepted stay open.
    void StopListening();

    void SetLoginReply(LoginReply i_reply, const QString& i_reason = QString());
    LoginReply GetLoginReply() const { return m_loginReply; }
    // The three fields after the accepted flag: a greeting, a 32-bit number (the address the server sees)
    // and a further text. The client reads and drops them.
    void SetAcceptFields(const QString& i_greeting, quint32 i_number, const QString& i_third);
    // The frame the server sends for the current login script (empty for Silent).
    QByteArray LoginReplyFrame() const;
    // Logins received since construction; ClearFrames() does not reset it.
    int LoginCount() const { return m_loginCount; }

    QList<Frame> Frames() const { return m_frames; }
    QList<Frame> Frames(quint32 i_code) const;
    int FrameCount(quint32 i_code) const;
    // The codes of the recorded frames, in arrival order.
    QList<quint32> Codes() const;
    void ClearFrames();
    // Spins the event loop until a frame with this code has been recorded (one already recorded counts).
    bool WaitForFrame(quint32 i_code, int i_timeoutMs = 5000);
    bool WaitForFrameCount(quint32 i_code, int i_count, int i_timeoutMs = 5000);
    // Frames with a length too short to hold a code, and whether a connection announced a length over the
    // bound (that connection is closed).
    int ShortFrameCount() const { return m_shortFrames; }
    bool SawOversizedFrame() const { return m_sawOversized; }

    // Connections accepted since construction.
    int ConnectionCount() const { return m_connectionCount; }
    int OpenConnectionCount() const;
    // The most recently accepted connection is still open.
    bool HasClient() const;
    bool WaitForClient(int i_timeoutMs = 5000);
    bool WaitForConnectionCount(int i_count, int i_timeoutMs = 5000);
    // Spins until the most recent connection has closed (from either end).
    bool WaitForClientClosed(int i_timeoutMs = 5000);
    // Sends what is queued, then closes the most recent connection in order.
    void CloseClient();
    // Drops the most recent connection at once with a reset, queued bytes unsent.
    void AbortClient();

    // Everything below writes to the most recent connection and returns false when it is not open.
    bool Send(quint32 i_code, const MessageBuilder& i_body = MessageBuilder());
    // Several whole frames in one write.
    bool SendMany(const QList<QByteArray>& i_frames);
    // Bytes as they stand: frames built elsewhere, cut short or deliberately wrong.
    bool SendRaw(const QByteArray& i_bytes);
    // Writes the bytes in pieces cut at the given offsets, letting the event loop run after each piece so
    // the client sees every piece on its own.
    bool SendSplit(const QByteArray& i_bytes, const QList<int>& i_offsets);
    void SetSplitPause(int i_ms) { m_splitPauseMs = i_ms; }
    // Spins until the most recent connection has handed all written bytes to the system.
    bool Flush(int i_timeoutMs = 5000);

    // Runs the event loop until the condition holds or the time is up; the condition's last answer.
    static bool SpinUntil(const std::function<bool()>& i_condition, int i_timeoutMs);
    // Runs turns of the event loop back to back, never waiting for an event, until the condition holds or the
    // time is up, freeing after each turn what it let go; the condition's last answer. For work the program spreads over turns on a short timer: a
    // wait that sleeps between turns gives the processor away at each one, and on a loaded machine every
    // slice then costs a wake-up.
    static bool TurnUntil(const std::function<bool()>& i_condition, int i_timeoutMs);
    // Runs the event loop for the given time.
    static void Spin(int i_ms);

signals:
    void FrameReceived(const WireFrame& i_frame);
    void ClientConnected();
    void ClientClosed();

private slots:
    void OnNewConnection();

private:
    struct Connection
    {
        QTcpSocket* socket = nullptr;
        FrameAssembler assembler;
        int index = 0;
        bool open = true;
    };

    void OnReadyRead(Connection* ip_connection);
    void OnClosed(Connection* ip_connection);
    void AnswerLogin(Connection* ip_connection);
    Connection* Current() const;
    bool Write(const QByteArray& i_bytes);

    QTcpServer* mp_listener = nullptr;
    quint16 m_port = 0;
    QList<Connection*> m_connections;
    int m_connectionCount = 0;
    QList<Frame> m_frames;
    int m_loginCount = 0;
    int m_shortFrames = 0;
    bool m_sawOversized = false;
    LoginReply m_loginReply = LoginReply::Accept;
    QString m_refusalReason = QStringLiteral("INVALIDPASS");
    QString m_greeting = QStringLiteral("Welcome to the scripted server");
    quint32 m_acceptNumber = 0x7F000001;
    QString m_acceptThird = QStringLiteral("0123456789abcdef0123456789abcdef");
    int m_splitPauseMs = 5;
};
