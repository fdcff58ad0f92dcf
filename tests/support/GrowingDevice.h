// A sequential byte source for the peer wire's tests and fuzz targets that grows as a socket's would: bytes
// are added at the end while a reader consumes from the front, and what the reader left stays readable.
#pragma once

#include <QByteArray>
#include <QIODevice>

#include <cstring>

// A byte source that grows as a socket's would: bytes are added at the end while the reader consumes from
// the front.
class GrowingDevice : public QIODevice
{
public:
    GrowingDevice() { open(QIODevice::ReadOnly | QIODevice::Unbuffered); }
    void Add(const QByteArray& i_bytes) { m_bytes.append(i_bytes); }
    qint64 bytesAvailable() const override
    {
        return m_bytes.size() - m_position + QIODevice::bytesAvailable();
    }
    bool isSequential() const override { return true; }
    // Bytes not yet taken by the reader.
    QByteArray Unread()
    {
        // A peek keeps its bytes in the device's own buffer, ahead of what readData has not given yet.
        return peek(QIODevice::bytesAvailable()) + m_bytes.mid(static_cast<int>(m_position));
    }

protected:
    qint64 readData(char* op_data, qint64 i_max) override
    {
        const qint64 l_count = qMin(i_max, static_cast<qint64>(m_bytes.size()) - m_position);
        if (l_count <= 0)
            return 0;
        memcpy(op_data, m_bytes.constData() + m_position, static_cast<size_t>(l_count));
        m_position += l_count;
        return l_count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    qint64 m_position = 0;
};
