// Download data path benchmark: a random file (1 GiB unless a size in MiB is given) served by a raw uploader
// on 127.0.0.1 into the transfer queue's download folder on the same filesystem, through the file connection
// hand-over, the worker thread and completion; baseline in the same run and on the same file, socat copying
// it from one loopback socket into a file. Prints MB/s of both, their ratio and whether the hashes match.
// Run by hand on a Release build; needs socat.
#include "BenchFiles.h"
#include "BenchPlatform.h"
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

int main(int argc, char* argv[])
{
    BenchStart(argc, argv);
    QApplication l_application(argc, argv);
    const qint64 l_mebibytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : QuickOr(16, 1024);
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
    std::thread l_uploader(PlainUpload, l_listener.serverPort(), l_source);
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
    BenchRequire(l_oursSame && l_socatSame, "both copies are the source's bytes");
    std::fflush(stdout);
    std::_Exit(0);
}
