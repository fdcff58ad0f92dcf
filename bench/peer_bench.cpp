// Peer messenger benchmark: 1,000 frames of 1 MB sent on loopback to the messenger's listening ports and cut
// into frames by its reader, plain and obfuscated, against a raw loopback copy of the same byte count in the
// same run; then 1,000 connections opened to the messenger and initialised as messaging connections: the
// time, the memory they take, and the file descriptors after they close, against the count before. Prints
// its figures; run by hand on a Release build.
#include "BenchMemory.h"
#include "BenchPlatform.h"
#include "PeerWire.h"
#include "ServerFixture.h"
#include "peers/PeerMessenger.h"
#include "store/Data.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{

int c_frames = 1000;
constexpr int c_frameBytes = 1024 * 1024;
int c_connections = 1000;
int c_rounds = 3;

int OpenDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot).size());
}

void Spin(const std::function<bool()>& i_done)
{
    while (!i_done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Writes `i_chunk` `i_count` times, never queueing more than a few MB ahead of the reader.
void Pump(QTcpSocket& io_socket, const QByteArray& i_chunk, int i_count, const std::function<bool()>& i_done)
{
    int l_written = 0;
    while (!i_done())
    {
        // A closed connection would otherwise leave the benchmark waiting for frames that never come.
        if (io_socket.state() != QAbstractSocket::ConnectedState)
        {
            std::fprintf(stderr, "the receiving end closed the connection\n");
            std::exit(1);
        }
        if (l_written < i_count && io_socket.bytesToWrite() < 4 * c_frameBytes)
        {
            io_socket.write(i_chunk);
            ++l_written;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 0);
    }
}

double RawCopySeconds(qint64 i_bytes, const QByteArray& i_chunk)
{
    QTcpServer l_listener;
    l_listener.listen(QHostAddress::LocalHost, 0);
    QTcpSocket l_writer;
    l_writer.connectToHost(QHostAddress::LocalHost, l_listener.serverPort());
    Spin([&] { return l_listener.hasPendingConnections(); });
    QTcpSocket* lp_reader = l_listener.nextPendingConnection();
    std::vector<char> l_buffer(c_frameBytes);
    qint64 l_received = 0;
    QObject::connect(lp_reader, &QTcpSocket::readyRead,
                     [&]
                     {
                         qint64 l_count;
                         while ((l_count = lp_reader->read(l_buffer.data(), qint64(l_buffer.size()))) > 0)
                             l_received += l_count;
                     });
    QElapsedTimer l_timer;
    l_timer.start();
    Pump(l_writer, i_chunk, int(i_bytes / i_chunk.size()), [&] { return l_received >= i_bytes; });
    return l_timer.nsecsElapsed() / 1e9;
}

double MessengerSeconds(PeerMessenger& io_messenger, bool i_obfuscated, qint64& o_bytes)
{
    QTcpSocket l_writer;
    l_writer.connectToHost(QHostAddress::LocalHost, i_obfuscated ? io_messenger.ObfuscatedListeningPort()
                                                                 : io_messenger.ListeningPort());
    Spin([&] { return l_writer.state() == QAbstractSocket::ConnectedState; });
    const QByteArray l_init = PeerWire::DirectInit("bench", "P");
    // A code the messenger reads and lets pass: a request it answers would have to be well formed, and a
    // malformed one closes the connection after the first frame.
    const QByteArray l_body = PeerWire::Message(37, QByteArray(c_frameBytes - 4, 'b'));
    const QByteArray l_frame =
        i_obfuscated ? PeerWire::ObfuscatedFrame(l_body, 0x9E3779B9u) : PeerWire::PlainFrame(l_body);
    l_writer.write(i_obfuscated ? PeerWire::ObfuscatedFrame(l_init, 1) : PeerWire::PlainFrame(l_init));
    int l_frames = 0;
    const QMetaObject::Connection l_counter =
        QObject::connect(&io_messenger, &PeerMessenger::PeerMessageReceived, [&] { ++l_frames; });
    QElapsedTimer l_timer;
    l_timer.start();
    Pump(l_writer, l_frame, c_frames, [&] { return l_frames >= c_frames; });
    const double l_seconds = l_timer.nsecsElapsed() / 1e9;
    QObject::disconnect(l_counter);
    o_bytes = qint64(l_frame.size()) * c_frames;
    return l_seconds;
}

} // namespace

int main(int i_argc, char** ip_argv)
{
    BenchStart(i_argc, ip_argv);
    // The quick run: the smallest sizes.
    if (QuickRun())
    {
        c_frames = 50;
        c_connections = 50;
        c_rounds = 1;
    }
    QCoreApplication l_app(i_argc, ip_argv);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    DeclareServerSchemaOnce();
    SetSetting("listening_port", "0");
    PeerMessenger l_messenger;
    // Ports the system picks: the listeners bind what the settings say once they are valid.
    {
        QTcpServer l_a, l_b;
        l_a.listen(QHostAddress::LocalHost, 0);
        l_b.listen(QHostAddress::LocalHost, 0);
        SetSetting("listening_port", Value(int(l_a.serverPort())));
        SetSetting("obfuscated_listening_port", Value(int(l_b.serverPort())));
    }
    l_messenger.DataLoaded();

    std::printf("%-44s %10s %10s %8s\n", "figure", "value", "baseline", "ratio");
    for (bool l_obfuscated : {false, true})
    {
        qint64 l_bytes = 0;
        // The best of a few alternating rounds of each, so neither side pays alone for a cold start or for
        // another process taking the machine for a moment.
        double l_messenger_s = 1e9;
        double l_raw_s = 1e9;
        for (int l_round = 0; l_round < c_rounds; ++l_round)
        {
            l_messenger_s = std::min(l_messenger_s, MessengerSeconds(l_messenger, l_obfuscated, l_bytes));
            l_raw_s = std::min(l_raw_s, RawCopySeconds(l_bytes, QByteArray(int(l_bytes / c_frames), 'r')));
        }
        const double l_rate = l_bytes / l_messenger_s / 1e6;
        const double l_rawRate = l_bytes / l_raw_s / 1e6;
        std::printf("%-44s %8.0f MB/s %6.0f MB/s %8.2f\n",
                    l_obfuscated ? "1000 x 1 MB frames, obfuscated (raw copy)"
                                 : "1000 x 1 MB frames, plain (raw copy)",
                    l_rate, l_rawRate, l_rate / l_rawRate);
    }

    const int l_fdBefore = OpenDescriptors();
    const long l_heapBefore = HeapKiB();
    const long l_residentBefore = ResidentKiB();
    QElapsedTimer l_timer;
    l_timer.start();
    std::vector<std::unique_ptr<QTcpSocket>> l_peers;
    for (int l_i = 0; l_i < c_connections; ++l_i)
    {
        auto lp_socket = std::make_unique<QTcpSocket>();
        lp_socket->connectToHost(QHostAddress::LocalHost, l_messenger.ListeningPort());
        lp_socket->write(
            PeerWire::PlainFrame(PeerWire::DirectInit(QByteArray("peer") + QByteArray::number(l_i), "P")));
        l_peers.push_back(std::move(lp_socket));
    }
    Type* lp_peerSocket = d.GetType("peer_socket");
    Spin([&] { return lp_peerSocket->GetItems().size() >= size_t(c_connections); });
    const double l_openSeconds = l_timer.nsecsElapsed() / 1e9;
    const long l_heap = HeapKiB() - l_heapBefore;
    const long l_resident = ResidentKiB() - l_residentBefore;
    l_peers.clear();
    Spin([&] { return lp_peerSocket->GetItems().empty(); });
    for (int l_i = 0; l_i < 20; ++l_i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::printf("%-44s %8.3f s\n", "1000 connections opened and initialised", l_openSeconds);
    std::printf("%-44s %8ld KiB heap, %ld KiB resident (both ends)\n", "memory of 1000 connections", l_heap,
                l_resident);
    std::printf("%-44s %10d %10d %8.2f\n", "file descriptors after they close (before)", OpenDescriptors(),
                l_fdBefore, double(OpenDescriptors()) / l_fdBefore);
    return 0;
}
