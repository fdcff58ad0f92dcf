// A stand-in for another client of the network on one peer connection: it listens on 127.0.0.1 or connects
// to a port there, speaks plain or obfuscated framing, records the init message and every frame it
// receives, and sends init messages, peer messages, compressed bodies, distributed frames, raw file bytes
// and hostile input on demand. It encodes and decodes with PeerWire only, never with the client's code,
// runs on the calling thread's event loop and never reaches beyond the loopback interface.
#pragma once

#include "PeerWire.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QTcpServer;
class QTcpSocket;

class ScriptedPeer : public QObject
{
    Q_OBJECT

public:
    // What the bytes that arrive after the init message are.
    enum class Incoming
    {
        PeerFrames,        // peer messages, framed as the connection is
        DistributedFrames, // 32-bit length, one-byte code, fields
        Raw                // file-connection bytes, kept as they come
    };

    explicit ScriptedPeer(bool i_obfuscated = false, QObject* ip_parent = nullptr);
    ~ScriptedPeer() override;

    bool IsObfuscated() const { return m_obfuscated; }
    // The key of every obfuscated frame it sends (the same for all, so the bytes are known in advance).
    void SetKey(quint32 i_key) { m_key = i_key; }

    bool Listen();
    quint16 Port() const;
    bool ConnectTo(quint16 i_port);
    bool WaitForConnection(int i_timeoutMs = 5000);
    bool IsConnected() const;
    bool WaitForClosed(int i_timeoutMs = 5000);
    void Close();

    // The first frame received is taken as an init message unless this is set beforehand (the peer opened
    // the connection and sent the init itself).
    void SetIncoming(Incoming i_incoming);
    bool ExpectsInit() const { return m_expectInit; }

    // Sending; each returns false when there is no open connection.
    bool SendDirectInit(const QByteArray& i_user, const QByteArray& i_type);
    bool SendIndirectInit(quint32 i_token);
    bool SendMessage(quint32 i_code, const MessageBuilder& i_fields = MessageBuilder());
    // Any body in a frame of the connection's form.
    bool SendFrame(const QByteArray& i_body);
    bool SendCompressed(quint32 i_code, const QByteArray& i_body);
    bool SendDistributed(quint8 i_code, const MessageBuilder& i_fields = MessageBuilder());
    bool SendRaw(const QByteArray& i_bytes);

    // Hostile input.
    // A frame header announcing one byte more than the limit (and no body).
    bool SendOversizedLength();
    // A distributed frame length with the high bit set, then a few bytes that would look like a frame.
    bool SendNegativeDistributedLength();
    // A message whose frame promises its whole body but only `i_keep` bytes of the frame are sent.
    bool SendCutFrame(quint32 i_code, const MessageBuilder& i_fields, int i_keep);
    // A complete frame whose body stops `i_cut` bytes before the end of its fields.
    bool SendTruncatedField(quint32 i_code, const MessageBuilder& i_fields, int i_cut);
    // A compressed message of about `i_packedBytes` bytes that unpacks to about a thousand times as much.
    bool SendZlibBomb(quint32 i_code, int i_packedBytes);

    // What arrived.
    bool HasInit() const { return m_hasInit; }
    QByteArray InitBody() const { return m_init; }
    QList<QByteArray> Messages() const { return m_messages; }
    QList<QByteArray> DistributedMessages() const { return m_distributed; }
    QByteArray RawBytes() const { return m_raw; }
    bool SawBrokenFrame() const { return m_broken; }
    bool WaitForInit(int i_timeoutMs = 5000);
    bool WaitForMessages(int i_count, int i_timeoutMs = 5000);
    bool WaitForDistributed(int i_count, int i_timeoutMs = 5000);
    bool WaitForRaw(int i_bytes, int i_timeoutMs = 5000);

    static bool SpinUntil(const std::function<bool()>& i_condition, int i_timeoutMs);

private slots:
    void OnNewConnection();
    void OnReadyRead();

private:
    void Adopt(QTcpSocket* ip_socket);
    void TakeAfterInit(const QByteArray& i_bytes);
    void FollowInit(const QByteArray& i_body);
    bool Write(const QByteArray& i_bytes);
    QByteArray Framed(const QByteArray& i_body) const;

    bool m_obfuscated;
    quint32 m_key = 0x12345678;
    QTcpServer* mp_listener = nullptr;
    QTcpSocket* mp_socket = nullptr;
    bool m_expectInit = true;
    Incoming m_incoming = Incoming::PeerFrames;
    PeerWire::FrameCutter m_cutter;
    PeerWire::DistributedCutter m_distributedCutter;
    bool m_hasInit = false;
    QByteArray m_init;
    QList<QByteArray> m_messages;
    QList<QByteArray> m_distributed;
    QByteArray m_raw;
    bool m_broken = false;
};
