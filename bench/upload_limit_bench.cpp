// Upload pacing and data path benchmark: the upload worker sends a file over 127.0.0.1 to a plain receiver
// that answers the exchange and counts bytes per second. Limits of 50, 500 and 5000 KB/s with one upload,
// 500 KB/s shared by three, and a limit switched on while an upload runs unlimited; each limit beside
// `pv -L` piped into socat to the same kind of receiver in the same run, with both errors. Unlimited, one
// upload of a random file beside socat sending it, with the ratio and whether the hashes match.
// Run by hand on a Release build; needs pv and socat. Optional arguments: warm-up and measured seconds.
#include "BenchFiles.h"
#include "BenchPlatform.h"
#include "transfers/UploadSpeedLimit.h"
#include "transfers/UploadThread.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// Accepts one connection on 127.0.0.1; as a downloader it reads the request number and sends offset 0
// first. Counts every data byte, and hashes them when asked.
class Receiver
{
public:
    // With `i_expect` set it closes once that many data bytes have come, as a downloader does.
    Receiver(bool i_downloader, bool i_hash, qint64 i_expect = -1)
        : m_downloader(i_downloader), m_hash(i_hash), m_expect(i_expect)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in l_address{};
        l_address.sin_family = AF_INET;
        l_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&l_address), sizeof l_address);
        ::listen(m_listener, 1);
        socklen_t l_length = sizeof l_address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&l_address), &l_length);
        m_port = ntohs(l_address.sin_port);
        m_thread = std::thread([this] { Run(); });
    }
    ~Receiver()
    {
        Stop();
        m_thread.join();
        ::close(m_listener);
    }
    quint16 Port() const { return m_port; }
    qint64 Bytes() const { return m_bytes.load(); }
    bool Done() const { return m_done.load(); }
    void Stop()
    {
        const int l_socket = m_socket.exchange(-1);
        if (l_socket >= 0)
            ::shutdown(l_socket, SHUT_RDWR);
        ::shutdown(m_listener, SHUT_RDWR);
    }
    QByteArray Hash() { return m_sha.result().toHex(); }

private:
    void Run()
    {
        const int l_socket = ::accept(m_listener, nullptr, nullptr);
        if (l_socket < 0)
        {
            m_done = true;
            return;
        }
        m_socket = l_socket;
        std::vector<char> l_buffer(1 << 16);
        if (m_downloader)
        {
            char l_request[4];
            int l_have = 0;
            while (l_have < 4)
            {
                const ssize_t l_read = ::read(l_socket, l_request + l_have, size_t(4 - l_have));
                if (l_read <= 0)
                    break;
                l_have += int(l_read);
            }
            const char l_offset[8] = {};
            (void)::write(l_socket, l_offset, 8);
        }
        for (;;)
        {
            const ssize_t l_read = ::read(l_socket, l_buffer.data(), l_buffer.size());
            if (l_read <= 0)
                break;
            if (m_hash)
                m_sha.addData(QByteArrayView(l_buffer.data(), qsizetype(l_read)));
            m_bytes += l_read;
            if (m_expect >= 0 && m_bytes.load() >= m_expect)
                break;
        }
        m_socket = -1;
        ::close(l_socket);
        m_done = true;
    }

    bool m_downloader;
    bool m_hash;
    qint64 m_expect;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<int> m_socket{-1};
    std::atomic<qint64> m_bytes{0};
    std::atomic<bool> m_done{false};
    QCryptographicHash m_sha{QCryptographicHash::Sha256};
    std::thread m_thread;
};

// One upload worker sending the file to a receiver.
struct Upload
{
    Upload(const QString& i_path, UploadSpeedLimit* ip_limit, bool i_hash, qint64 i_expect = -1)
        : receiver(true, i_hash, i_expect), file(i_path)
    {
        file.open(QIODevice::ReadOnly);
        socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QStringLiteral("127.0.0.1"), receiver.Port());
        socket->waitForConnected(5000);
        thread = std::make_unique<UploadThread>(socket.get(), &file, 1u, ip_limit, QThread::currentThread());
        socket->moveToThread(thread.get());
        thread->start();
    }
    ~Upload()
    {
        thread->SignalExit();
        receiver.Stop();
        thread->wait();
    }
    Receiver receiver;
    QFile file;
    std::unique_ptr<QTcpSocket> socket;
    std::unique_ptr<UploadThread> thread;
};

void Sleep(double i_seconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(qint64(i_seconds * 1000)));
}

// Waits for the receiver to have the whole file, for ten minutes at most: a copy that stalls shows as hashes
// that differ.
void WaitUntilDone(const Receiver& i_receiver)
{
    QElapsedTimer l_timer;
    l_timer.start();
    while (!i_receiver.Done() && l_timer.elapsed() < 600000)
        Sleep(0.01);
}

// Bytes per second each receiver took between the warm-up and the end of the measured time.
std::vector<double> Measure(const std::vector<const Receiver*>& i_receivers, double i_warm, double i_measured)
{
    Sleep(i_warm);
    std::vector<qint64> l_before;
    for (const Receiver* lp_receiver : i_receivers)
        l_before.push_back(lp_receiver->Bytes());
    QElapsedTimer l_timer;
    l_timer.start();
    Sleep(i_measured);
    const double l_seconds = l_timer.nsecsElapsed() / 1e9;
    std::vector<double> l_rates;
    for (size_t l_index = 0; l_index < i_receivers.size(); ++l_index)
        l_rates.push_back((i_receivers[l_index]->Bytes() - l_before[l_index]) / l_seconds);
    return l_rates;
}

double Baseline(const QString& i_path, int i_limitKb, double i_warm, double i_measured)
{
    Receiver l_receiver(false, false);
    QProcess l_shell;
    l_shell.start(QStringLiteral("sh"),
                  {QStringLiteral("-c"), QStringLiteral("pv -q -L %1 '%2' | socat - TCP:127.0.0.1:%3")
                                             .arg(i_limitKb * 1024)
                                             .arg(i_path)
                                             .arg(l_receiver.Port())});
    l_shell.waitForStarted();
    const double l_rate = Measure({&l_receiver}, i_warm, i_measured).front();
    l_shell.kill();
    l_shell.waitForFinished();
    l_receiver.Stop();
    return l_rate;
}

double ErrorPercent(double i_rate, double i_target)
{
    return (i_rate - i_target) * 100.0 / i_target;
}

} // namespace

int main(int argc, char* argv[])
{
    BenchStart(argc, argv);
    QCoreApplication l_application(argc, argv);
    const double l_warm = argc > 1 ? QByteArray(argv[1]).toDouble() : QuickOr(0.05, 2.0);
    const double l_measured = argc > 2 ? QByteArray(argv[2]).toDouble() : QuickOr(0.15, 20.0);
    QTemporaryDir l_dir;
    // Sparse: pacing never reaches its end, and reading it costs nothing.
    const QString l_sparse = l_dir.filePath(QStringLiteral("sparse.bin"));
    {
        QFile l_file(l_sparse);
        l_file.open(QIODevice::WriteOnly);
        l_file.resize(qint64(64) << 30);
    }
    std::printf("warm-up %g s, measured %g s\n", l_warm, l_measured);

    for (int l_limit : {50, 500, 5000})
    {
        UploadSpeedLimit l_shared;
        l_shared.Determine(l_limit, true, 1);
        double l_rate = 0;
        {
            Upload l_upload(l_sparse, &l_shared, false);
            l_rate = Measure({&l_upload.receiver}, l_warm, l_measured).front();
        }
        const double l_target = l_limit * 1024.0;
        const double l_base = Baseline(l_sparse, l_limit, l_warm, l_measured);
        std::printf(
            "limit %5d KB/s, one upload: %10.0f B/s (error %+6.2f%%)   pv|socat: %10.0f B/s (error %+6.2f%%)"
            "   ratio %.3f\n",
            l_limit, l_rate, ErrorPercent(l_rate, l_target), l_base, ErrorPercent(l_base, l_target),
            l_rate / l_base);
    }

    {
        UploadSpeedLimit l_shared;
        l_shared.Determine(500, true, 3);
        std::vector<double> l_rates;
        {
            Upload l_a(l_sparse, &l_shared, false);
            Upload l_b(l_sparse, &l_shared, false);
            Upload l_c(l_sparse, &l_shared, false);
            l_rates = Measure({&l_a.receiver, &l_b.receiver, &l_c.receiver}, l_warm, l_measured);
        }
        const double l_third = 500 * 1024.0 / 3;
        double l_sum = 0;
        for (size_t l_index = 0; l_index < l_rates.size(); ++l_index)
        {
            l_sum += l_rates[l_index];
            std::printf("limit   500 KB/s, upload %zu of 3: %10.0f B/s (error %+6.2f%% of a third)\n",
                        l_index + 1, l_rates[l_index], ErrorPercent(l_rates[l_index], l_third));
        }
        const double l_base = Baseline(l_sparse, 500, l_warm, l_measured);
        std::printf("limit   500 KB/s, sum of 3:     %10.0f B/s (error %+6.2f%%)   pv|socat: %10.0f B/s "
                    "(error %+6.2f%%)\n",
                    l_sum, ErrorPercent(l_sum, 500 * 1024.0), l_base, ErrorPercent(l_base, 500 * 1024.0));
    }

    {
        // Unlimited for a second, then 500 KB/s: the rate in each of the next seconds (tenths of them in
        // the quick run).
        const double l_second = QuickOr(0.1, 1.0);
        UploadSpeedLimit l_shared;
        Upload l_upload(l_sparse, &l_shared, false);
        Sleep(l_second);
        l_shared.Determine(500, true, 1);
        std::printf("limit switched on at 500 KB/s after %g s unlimited:", l_second);
        for (int l_index = 0; l_index < 4; ++l_index)
        {
            const double l_rate = Measure({&l_upload.receiver}, 0, l_second).front();
            std::printf(" s%d %+.1f%%", l_index + 1, ErrorPercent(l_rate, 500 * 1024.0));
        }
        std::printf("\n");
    }

    {
        const qint64 l_size = qint64(argc > 3 ? QByteArray(argv[3]).toInt() : QuickOr(16, 1024)) << 20;
        const QString l_random = l_dir.filePath(QStringLiteral("random.bin"));
        WriteRandomFile(l_random, l_size);
        const QByteArray l_hash = FileHash(l_random);
        UploadSpeedLimit l_none;
        QElapsedTimer l_timer;
        l_timer.start();
        double l_seconds = 0;
        QByteArray l_received;
        {
            Upload l_upload(l_random, &l_none, true, l_size);
            WaitUntilDone(l_upload.receiver);
            l_seconds = l_timer.nsecsElapsed() / 1e9;
            l_received = l_upload.receiver.Hash();
        }
        Receiver l_baseReceiver(false, true);
        l_timer.restart();
        QProcess l_socat;
        l_socat.start(QStringLiteral("socat"),
                      {QStringLiteral("-u"), QStringLiteral("FILE:") + l_random,
                       QStringLiteral("TCP:127.0.0.1:%1").arg(l_baseReceiver.Port())});
        WaitUntilDone(l_baseReceiver);
        const double l_baseSeconds = l_timer.nsecsElapsed() / 1e9;
        l_socat.waitForFinished();
        const double l_mb = l_size / 1e6;
        std::printf("unlimited, %lld MiB: upload %.1f MB/s, socat %.1f MB/s, ratio %.3f, hashes %s\n",
                    static_cast<long long>(l_size >> 20), l_mb / l_seconds, l_mb / l_baseSeconds,
                    l_baseSeconds / l_seconds,
                    l_received == l_hash && l_baseReceiver.Hash() == l_hash ? "match" : "DIFFER");
        BenchRequire(l_received == l_hash && l_baseReceiver.Hash() == l_hash, "both uploads carried the file's bytes");
    }
    return 0;
}
