// Reads the fields of one message body that the client sent, for tests that check what went out on the
// wire. It decodes little-endian by hand and must never use the client's stream code; once a read fails
// (the body ends, or a count runs past the end) every later read fails too, so a test cannot mistake
// bytes from the middle of a broken field for the next one.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class FrameReader
{
public:
    explicit FrameReader(const QByteArray& i_body);

    quint8 ReadU8();
    quint16 ReadU16();
    quint32 ReadU32();
    qint32 ReadI32();
    quint64 ReadU64();
    qint64 ReadI64();
    bool ReadBool();
    // A 32-bit byte count and that many bytes, as they stand.
    QByteArray ReadString();
    // The same, decoded as UTF-8.
    QString ReadText();
    // Exactly i_count raw bytes.
    QByteArray ReadBytes(int i_count);
    QStringList ReadTextList();
    QList<qint32> ReadI32List();

    bool Failed() const { return m_failed; }
    // True when every byte has been read and nothing failed: the body held exactly the fields read.
    bool AtEnd() const { return !m_failed && m_position == m_body.size(); }
    int Remaining() const { return m_body.size() - m_position; }
    int Position() const { return m_position; }

private:
    // The next i_width bytes as an unsigned little-endian number; false (and failed) when they are missing.
    bool Take(int i_width, quint64& o_value);

    QByteArray m_body;
    int m_position = 0;
    bool m_failed = false;
};
