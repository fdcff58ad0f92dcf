// The read state of one messaging-connection socket: cuts the bytes the socket holds into plain or
// obfuscated frames and takes the raw 4-byte token of a file connection. It reads from any QIODevice and
// never reads more than the caller says is there, so what follows a hand-over stays in the device for the
// new owner. It never touches the store, and its buffer grows only with body bytes that actually arrived, so
// a bare header announcing a large frame costs nothing.
#pragma once

#include "peers/PeerFraming.h"
#include "store/Limits.h"
#include "store/MemStream.h"

#include <QString>
#include <QtGlobal>

class QIODevice;

class PeerFrameReader
{
public:
    enum class Step
    {
        NeedMore,  // nothing more can be taken from the bytes announced; wait for the next read
        Frame,     // a whole frame: Message() holds its body
        FileToken, // the file connection's token: FileToken()
        Refused    // a length over Limits::peerFrameLength, or a device that gave fewer bytes than it held
    };

    // Body bytes between two refreshes of the connection's last activity during one long frame.
    static constexpr quint32 c_activityStride = 102400;
    // How much of an obfuscated body is read before it is decoded.
    static constexpr qint64 c_decodePiece = 64 * 1024;

    PeerFrameReader();

    // Takes the next step from `io_device`, reading at most `io_available` bytes and lowering it by what was
    // read; the caller takes the device's byte count once per read signal and calls this until NeedMore.
    // After Frame, the next call starts the following frame; Refused is final.
    Step Next(QIODevice& io_device, qint64& io_available);

    // The body of the frame just returned (deobfuscated), read position at its first byte until something
    // reads it. It shares the reader's buffer and its positions, so it is valid only until the next call.
    MemStream Message() const;
    quint32 FileToken() const { return m_fileToken; }
    // The current frame's announced length (after undoing the obfuscation).
    quint32 MessageLength() const { return m_messageLength; }

    // The most body bytes a frame may announce; a longer one is Refused. Limits::peerFrameLength unless the
    // caller knows the next frame must be shorter (the init message of a connection).
    void SetFrameLimit(quint32 i_limit) { m_frameLimit = i_limit; }

    bool IsObfuscated() const { return m_obfuscated; }
    void SetObfuscated(bool i_obfuscated) { m_obfuscated = i_obfuscated; }
    bool IsAwaitingFileToken() const { return m_awaitingFileToken; }
    // The next 4 bytes are taken raw as a file connection's token, never deobfuscated.
    void SetAwaitingFileToken(bool i_awaiting) { m_awaitingFileToken = i_awaiting; }
    bool IsHandedOver() const { return m_handedOver; }
    void SetHandedOver(bool i_handedOver) { m_handedOver = i_handedOver; }
    const QString& User() const { return m_user; }
    void SetUser(const QString& i_user) { m_user = i_user; }
    // True once since the last call when a body crossed a multiple of c_activityStride received bytes.
    bool TakeActivityMark();
    // The buffer's room, which grows to the largest frame seen and is reused.
    size_t BufferCapacity() const { return m_buffer.GetBufferCapacity(); }

private:
    Step ReadHeader(QIODevice& io_device, qint64& io_available);
    Step ReadBody(QIODevice& io_device, qint64& io_available);
    // Room for at least `i_needed` body bytes, keeping those already received; grows by doubling, never
    // beyond the frame's length.
    void GrowBuffer(size_t i_needed);

    bool m_headerRead = false;
    quint32 m_messageLength = 0;
    bool m_awaitingFileToken = false;
    bool m_handedOver = false;
    QString m_user;
    MemStream m_buffer;
    bool m_obfuscated = false;
    // The frame's key turned left once, as left after decoding the length; the body's groups go on from it.
    quint32 m_key = 0;
    ObfuscationMask m_mask{0};
    quint32 m_fileToken = 0;
    bool m_frameComplete = false;
    bool m_refused = false;
    bool m_activityMark = false;
    quint32 m_frameLimit = Limits::peerFrameLength;
};
