// Download data path benchmark: a random file (1 GiB unless a size in MiB is given) served by a raw uploader
// on 127.0.0.1 into the transfer queue's download folder on the same filesystem, through the file connection
// hand-over, the worker thread and completion; baseline in the same run and on the same file, socat copying
// it from one loopback socket into a file. Prints MB/s of both, their ratio and whether the hashes match.
// Run by hand on a Release build; needs socat.
#include "peers/PeerNetworkTypes.h"
#include "server/Server.h"
#include "sharing/SharedFoldersManager.h"
#include "store/Data.h"
#include "store/DataSaver.h"
#include "store/Settings.h"
#include "store/TimerManager.h"
#include "transfers/TransferQueueManager.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{

QByteArray FileHash(const QString& i_path)
{
    QFile l_file(i_path);
    QCryptographicHash l_hash(QCryptographicHash::Sha256);
    if (l_file.open(QIODevice::ReadOnly))
        l_hash.addData(&l_file);
    return l_hash.result().toHex();
}

void WriteRandomFile(const QString& i_path, qint64 i_bytes)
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

// The uploader: connects, reads the 8-byte offset and sends the file from there, as plainly as it can.
void Upload(quint16 i_port, QString i_path)
{
    const int l_socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in l_address{};
    l_address.sin_family = AF_INET;
    l_address.sin_port = htons(i_port);
    l_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(l_socket, reinterpret_cast<sockaddr*>(&l_address), sizeof l_address) != 0)
        return;
    qint64 l_offset = 0;
    size_t l_have = 0;
    while (l_have < 8)
    {
        const ssize_t l_read = ::read(l_socket, reinterpret_cast<char*>(&l_offset) + l_have, 8 - l_have);
        if (l_read <= 0)
            return;
        l_have += size_t(l_read);
    }
    QFile l_file(i_path);
    l_file.open(QIODevice::ReadOnly);
    l_file.seek(l_offset);
    static char s_buffer[1 << 16];
    for (;;)
    {
        const qint64 l_read = l_file.read(s_buffer, sizeof s_buffer);
        if (l_read <= 0)
            break;
        for (qint64 l_sent = 0; l_sent < l_read;)
        {
            const ssize_t l_written = ::write(l_socket, s_buffer + l_sent, size_t(l_read - l_sent));
            if (l_written <= 0)
                return;
            l_sent += l_written;
        }
    }
    char l_byte;
    ::read(l_socket, &l_byte, 1); // waits for the downloader's close
    ::close(l_socket);
}

double SocatSeconds(const QString& i_source, const QString& i_target)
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
    l_sender.waitForFinished(-1);
    l_receiver.waitForFinished(-1);
    return double(l_timer.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication l_application(argc, argv);
    const qint64 l_mebibytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    const qint64 l_bytes = l_mebibytes * 1024 * 1024;
    QTemporaryDir l_folder;
    const QString l_source = l_folder.filePath(QStringLiteral("source.bin"));
    WriteRandomFile(l_source, l_bytes);
    const QByteArray l_sourceHash = FileHash(l_source);

    new TimerManager();
    new DataSaver();
    DeclareSettingsTypes(dataSaver);
    Server::CreateData();
    DeclarePeerNetworkTypes();
    SharedFoldersManager::CreateData(dataSaver);
    new TransferQueueManager();
    SetSetting("download_folder", Value(l_folder.filePath(QStringLiteral("downloads"))));

    const ItemPtr l_entry =
        transferQueueManager->AddDownload(QStringLiteral("bob"), "source.bin", "Bench", l_bytes, 0);
    l_entry += d.GetType("remote_transfer_req")->GetItem(Value(1u));
    QTcpServer l_listener;
    l_listener.listen(QHostAddress::LocalHost, 0);
    QElapsedTimer l_timer;
    l_timer.start();
    std::thread l_uploader(Upload, l_listener.serverPort(), l_source);
    l_listener.waitForNewConnection(10000);
    transferQueueManager->OnFileConnection(QStringLiteral("bob"), l_listener.nextPendingConnection(), 1);
    while (TransferQueueManager::StatusOf(l_entry) == QLatin1String("downloading"))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const double l_ours = double(l_timer.nsecsElapsed()) / 1e9;
    l_uploader.join();
    const QString l_received = l_folder.filePath(QStringLiteral("downloads/complete/Bench/source.bin"));
    const bool l_oursSame = FileHash(l_received) == l_sourceHash;
    QFile::remove(l_received);

    const QString l_copy = l_folder.filePath(QStringLiteral("socat.bin"));
    const double l_socat = SocatSeconds(l_source, l_copy);
    const bool l_socatSame = FileHash(l_copy) == l_sourceHash;

    const double l_mb = double(l_bytes) / 1e6;
    std::printf("Download of %lld MiB over loopback into the download folder (status %s)\n", l_mebibytes,
                qPrintable(TransferQueueManager::StatusOf(l_entry)));
    std::printf("%-28s %10.1f MB/s  sha256 %s\n", "queue (hand-over to record)", l_mb / l_ours,
                l_oursSame ? "identical" : "DIFFERENT");
    std::printf("%-28s %10.1f MB/s  sha256 %s\n", "socat baseline", l_mb / l_socat,
                l_socatSame ? "identical" : "DIFFERENT");
    std::printf("ratio %.2f (goal: at least 0.80)\n", l_socat / l_ours);
    std::fflush(stdout);
    std::_Exit(0);
}
