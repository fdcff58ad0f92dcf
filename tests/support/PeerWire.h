// The peer protocol's bytes as an independent second implementation, for the scripted peer and for tests
// that compare the client's codec with it: frames (plain and obfuscated), init messages, message bodies,
// shared-file records, zlib bodies and distributed frames. Fields are encoded with MessageBuilder and
// decoded with FrameReader; nothing here uses the client's streams or codecs, so a fault made the same
// way in the client's writer and reader still shows up as a difference.
#pragma once

#include "MessageBuilder.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace PeerWire
{
constexpr quint32 c_frameLimit = 10485760;

// Frames around a body.
QByteArray PlainFrame(const QByteArray& i_body);
QByteArray ObfuscatedFrame(const QByteArray& i_body, quint32 i_key);
// A peer message body: the 32-bit code, then the fields.
QByteArray Message(quint32 i_code, const QByteArray& i_fields = QByteArray());

QByteArray DirectInit(const QByteArray& i_user, const QByteArray& i_type);
QByteArray IndirectInit(quint32 i_token);

struct Record
{
    QByteArray name;
    qint64 size = 0;
    QByteArray extension;
    QList<QPair<qint32, qint32>> attributes;
};
// One FileInfo: marker 1, name, size, extension, count, pairs.
QByteArray FileRecord(const Record& i_record);

// zlib at level 9, and its inverse (false for anything that is not one whole stream or unpacks past
// `i_limit`).
QByteArray Compress(const QByteArray& i_bytes);
bool Uncompress(const QByteArray& i_packed, QByteArray& o_bytes, int i_limit = 512 * 1024 * 1024);
// A compressed message: the code, then the packed body.
QByteArray CompressedMessage(quint32 i_code, const QByteArray& i_body);
// A zlib stream of about `i_packedBytes` bytes that unpacks to about a thousand times as many zeros; its
// end (and checksum) is never reached by a reader that respects any sane cap.
QByteArray ZlibBomb(int i_packedBytes);

// Distributed frames: a 32-bit length, then the one-byte code and the fields.
QByteArray DistributedFrame(quint8 i_code, const QByteArray& i_fields = QByteArray());

// Cuts a byte stream into peer frame bodies, plain or obfuscated.
class FrameCutter
{
public:
    explicit FrameCutter(bool i_obfuscated = false) : m_obfuscated(i_obfuscated) {}
    QList<QByteArray> Append(const QByteArray& i_bytes);
    // The same one frame at a time: Feed the bytes, then TakeFrame until it returns false.
    void Feed(const QByteArray& i_bytes);
    bool TakeFrame(QByteArray& o_body);
    // A length over the limit was seen; nothing more is cut.
    bool Broken() const { return m_broken; }
    int Pending() const { return m_pending.size(); }
    // The bytes not yet cut into a frame, handed over when the stream becomes raw.
    QByteArray TakePending();
    void SetObfuscated(bool i_obfuscated) { m_obfuscated = i_obfuscated; }

private:
    bool m_obfuscated;
    bool m_broken = false;
    QByteArray m_pending;
};

// Cuts a byte stream into distributed messages (code and fields, without the length).
class DistributedCutter
{
public:
    QList<QByteArray> Append(const QByteArray& i_bytes);
    bool Broken() const { return m_broken; }

private:
    bool m_broken = false;
    QByteArray m_pending;
};

// Undoes the obfuscation of one whole obfuscated frame (key included); false when it is cut or too short.
bool DeobfuscateFrame(const QByteArray& i_frame, QByteArray& o_body);
} // namespace PeerWire
