// Cuts a byte stream of the server protocol into frames (32-bit length, then code and body), whatever
// pieces the bytes arrive in. Used by the scripted server for what the client sends and by tests that
// read the server's side with a plain socket; it never allocates for a length beyond its bound.
#pragma once

#include <QByteArray>
#include <QList>

struct WireFrame
{
    quint32 code = 0;
    // The bytes after the code, exactly as sent.
    QByteArray body;
    // Which accepted connection sent it, counted from 0.
    int connection = 0;

    // The whole frame again, length prefix and code included, for byte-for-byte comparisons.
    QByteArray Bytes() const;
};

class FrameAssembler
{
public:
    // Far above any real message; a larger announced length means the stream is not this protocol.
    static constexpr quint32 c_maximumLength = 64u * 1024u * 1024u;

    // Adds received bytes and returns every frame completed by them, in order.
    QList<WireFrame> Append(const QByteArray& i_bytes);

    // A length over the bound was announced; nothing more is cut from this stream.
    bool Broken() const { return m_broken; }
    // Frames whose length could not even hold a code (0 to 3): consumed and counted, not returned.
    int ShortFrames() const { return m_shortFrames; }
    // Bytes held back for a frame not yet complete.
    int Pending() const { return m_pending.size(); }
    void Reset();

private:
    QByteArray m_pending;
    bool m_broken = false;
    int m_shortFrames = 0;
};
