// Builds the body of one server message field by field, and whole frames from it, for the scripted
// central server and for tests that need exact bytes. It encodes little-endian by hand and must never
// use the client's stream code, so that an encoding fault shared by the client's reader and writer still
// shows up as a difference on the wire.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class MessageBuilder
{
public:
    MessageBuilder() = default;

    MessageBuilder& U8(quint8 i_value);
    MessageBuilder& U16(quint16 i_value);
    MessageBuilder& U32(quint32 i_value);
    MessageBuilder& I32(qint32 i_value);
    MessageBuilder& U64(quint64 i_value);
    MessageBuilder& I64(qint64 i_value);
    MessageBuilder& Bool(bool i_value);
    // Text as the protocol carries it: a 32-bit byte count, then the UTF-8 bytes.
    MessageBuilder& Str(const QString& i_text);
    // A byte string with its 32-bit count, for names that are not valid UTF-8.
    MessageBuilder& Str(const QByteArray& i_bytes);
    MessageBuilder& Str(const char* i_text) { return Str(QString::fromUtf8(i_text)); }
    // Raw bytes without a count: bad data, or a count that lies about what follows.
    MessageBuilder& Bytes(const QByteArray& i_bytes);
    // A 32-bit count followed by its texts (lists and sets share this layout).
    MessageBuilder& StrList(const QStringList& i_texts);
    MessageBuilder& I32List(const QList<qint32>& i_values);
    // A user's statistics record: average speed, a 64-bit value, shared files, a fourth value.
    MessageBuilder& Stats(quint32 i_speed, quint64 i_second, quint32 i_files, quint32 i_fourth);
    // An address as the server sends it: the IPv4 address as a number, then the port.
    MessageBuilder& Address(quint32 i_ip, qint32 i_port);

    // The body as built so far (the fields after the code).
    const QByteArray& Body() const { return m_body; }
    int Size() const { return m_body.size(); }

    // One whole frame: the 32-bit length of code plus body, the code, then the body.
    QByteArray Frame(quint32 i_code) const;
    static QByteArray Frame(quint32 i_code, const QByteArray& i_body);

    // The IPv4 number of a dotted address ("1.2.3.4" is 16909060); 0 when the text is not one.
    static quint32 Ipv4(const QString& i_dotted);

private:
    QByteArray m_body;
};
