// Files and baselines the transfer benchmarks share: a seeded random file, its sha256, an uploader that sends
// a file over a bare socket as plainly as it can, and socat copying a file over loopback, the floors our own
// transfers are held to.
#pragma once

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QTcpServer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

inline QByteArray FileHash(const QString& i_path)
{
    QFile l_file(i_path);
    QCryptographicHash l_hash(QCryptographicHash::Sha256);
    if (l_file.open(QIODevice::ReadOnly))
        l_hash.addData(&l_file);
    return l_hash.result().toHex();
}

// Seeded, so every run and every benchmark moves the same bytes.
inline void WriteRandomFile(const QString& i_path, qint64 i_bytes)
{
    QFile l_file(i_path);
    l_file.open(QIODevice::WriteOnly);
    QRandomGenerator l_random(1);
    QByteArray l_chunk(1 << 20, Qt::Uninitialized);
    for (qint64 l_written = 0; l_written < i_bytes; l_written += l_chunk.size())
    {
        l_random.fillRange(reinterpret_cast<quint32*>(l_chunk.data()), l_chunk.size() / 4);
        l_file.write(l_chunk.constData(), qMin<qint64>(l_chunk.size(), i_bytes - l_written));
    }
}

// Connects, reads the 8-byte offset and sends the file from there, then waits for the downloader's close.
inline void PlainUpload(quint16 i_port, QString i_path)
{
    const int l_socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in l_address{};
    l_address.sin_family = AF_INET;
    l_address.sin_port = htons(i_port);
    l_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(l_socket, reinterpret_cast<sockaddr*>(&l_address), sizeof l_address) != 0)
    {
        ::close(l_socket);
        return;
    }
    qint64 l_offset = 0;
    size_t l_have = 0;
    while (l_have < 8)
    {
        const ssize_t l_read = ::read(l_socket, reinterpret_cast<char*>(&l_offset) + l_have, 8 - l_have);
        if (l_read <= 0)
        {
            ::close(l_socket);
            return;
        }
        l_have += size_t(l_read);
    }
    QFile l_file(i_path);
    l_file.open(QIODevice::ReadOnly);
    l_file.seek(l_offset);
    QByteArray l_buffer(1 << 16, Qt::Uninitialized);
    for (;;)
    {
        const qint64 l_read = l_file.read(l_buffer.data(), l_buffer.size());
        if (l_read <= 0)
            break;
        for (qint64 l_sent = 0; l_sent < l_read;)
        {
            const ssize_t l_written =
                ::write(l_socket, l_buffer.constData() + l_sent, size_t(l_read - l_sent));
            if (l_written <= 0)
            {
                ::close(l_socket);
                return;
            }
            l_sent += l_written;
        }
    }
    char l_byte;
    if (::read(l_socket, &l_byte, 1) < 0) // waits for the downloader's close
        l_byte = 0;
    ::close(l_socket);
}

// Seconds socat takes to copy `i_source` into `i_target` over a 127.0.0.1 connection, start-up included.
inline double SocatSeconds(const QString& i_source, const QString& i_target)
{
    QTcpServer l_probe;
    l_probe.listen(QHostAddress::LocalHost, 0);
    const quint16 l_port = l_probe.serverPort();
    l_probe.close();
    QElapsedTimer l_timer;
    l_timer.start();
    QProcess l_receiver;
    l_receiver.start(QStringLiteral("socat"),
                     {QStringLiteral("-u"),
                      QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr").arg(l_port),
                      QStringLiteral("OPEN:%1,creat,trunc").arg(i_target)});
    l_receiver.waitForStarted();
    QProcess l_sender;
    // The listener may need a moment to bind: the sender retries its connect.
    l_sender.start(QStringLiteral("socat"),
                   {QStringLiteral("-u"), QStringLiteral("OPEN:%1").arg(i_source),
                    QStringLiteral("TCP:127.0.0.1:%1,retry=100,interval=0.01").arg(l_port)});
    // Ten minutes at most each: a copy that stalls shows in the caller's check of the bytes.
    l_sender.waitForFinished(600000);
    l_receiver.waitForFinished(600000);
    return double(l_timer.nsecsElapsed()) / 1e9;
}

inline double Seconds(const QElapsedTimer& i_timer)
{
    return double(i_timer.nsecsElapsed()) / 1e9;
}

// The wall time of one shell command, the baselines of the benchmarks that run outside tools.
inline double TimeProcess(const QString& i_command)
{
    QElapsedTimer l_timer;
    l_timer.start();
    QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), i_command});
    return Seconds(l_timer);
}

// The baseline of a state-file load: the file's bytes read into memory in one go; 0 when it is missing.
inline double RawRead(const QString& i_path)
{
    QElapsedTimer l_timer;
    l_timer.start();
    QFile l_file(i_path);
    if (!l_file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray l_bytes = l_file.readAll();
    return l_bytes.isEmpty() ? 0 : Seconds(l_timer);
}

// The baseline of every scan: find listing each file with its size, output discarded.
inline double FindSeconds(const QString& i_root)
{
    return TimeProcess(QStringLiteral("find '%1' -type f -printf '%s %p\\n' > /dev/null").arg(i_root));
}
