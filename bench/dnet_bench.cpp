// The relay of a search through the distributed-network manager to 100 children on 127.0.0.1, against a
// plain loopback relay that copies the same bytes to the same number of sockets, in the same run:
// the time from the last byte of the parent's search frame leaving the parent to the 100th child holding
// the whole frame, median and mean over 2,000 searches, with an empty share and with 100,000 shared files
// in the store (the sharing manager receives every search before it is relayed). Run by hand in a Release
// build: ./dnet_bench
#include "BenchPlatform.h"
#include "peers/DNetManager.h"
#include "peers/PeerNetworkTypes.h"
#include "server/Server.h"
#include "sharing/SharedFoldersManager.h"
#include "store/DataSaver.h"
#include "store/Settings.h"
#include "store/TimerManager.h"
#include "store/TurnScheduler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace
{

int g_children = 100;
int g_warmUp = 100;
int g_searches = 2000;
int g_sharedFiles = 100000;

QByteArray SearchFrame(quint32 i_ticket)
{
    QByteArray l_body(1, '\3');
    const auto l_u32 = [&l_body](quint32 i_value)
    {
        char l_bytes[4];
        qToLittleEndian(i_value, l_bytes);
        l_body.append(l_bytes, 4);
    };
    const auto l_text = [&](const QByteArray& i_text)
    {
        l_u32(static_cast<quint32>(i_text.size()));
        l_body.append(i_text);
    };
    l_u32(49);
    l_text("someone");
    l_u32(i_ticket);
    l_text("miles davis kind of blue");
    QByteArray l_frame(4, '\0');
    qToLittleEndian(static_cast<quint32>(l_body.size()), l_frame.data());
    return l_frame + l_body;
}

// A connected pair of loopback sockets: the end we keep and the end the listener accepted.
bool Pair(QTcpServer& io_listener, QTcpSocket*& o_near, QTcpSocket*& o_far)
{
    o_near = new QTcpSocket();
    o_near->connectToHost(QHostAddress::LocalHost, io_listener.serverPort());
    if (!o_near->waitForConnected(5000) || !io_listener.waitForNewConnection(5000))
        return false;
    o_far = io_listener.nextPendingConnection();
    o_far->setParent(nullptr);
    o_near->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    o_far->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return o_far != nullptr;
}

// 100 children, each counting the bytes it receives.
class Children
{
public:
    bool Open(QTcpServer& io_listener, std::vector<QTcpSocket*>& o_ourEnds)
    {
        for (int l_index = 0; l_index < g_children; ++l_index)
        {
            QTcpSocket* lp_child = nullptr;
            QTcpSocket* lp_ours = nullptr;
            if (!Pair(io_listener, lp_child, lp_ours))
                return false;
            m_received.push_back(0);
            QObject::connect(lp_child, &QTcpSocket::readyRead, lp_child,
                             [this, lp_child, l_index]
                             {
                                 m_received[static_cast<size_t>(l_index)] += lp_child->readAll().size();
                                 if (m_received[static_cast<size_t>(l_index)] >= m_expected)
                                     ++m_done;
                             });
            m_sockets.push_back(lp_child);
            o_ourEnds.push_back(lp_ours);
        }
        return true;
    }
    void Expect(qint64 i_bytes)
    {
        std::fill(m_received.begin(), m_received.end(), 0);
        m_expected = i_bytes;
        m_done = 0;
    }
    bool AllDone() const { return m_done >= g_children; }

private:
    std::vector<QTcpSocket*> m_sockets;
    std::vector<qint64> m_received;
    qint64 m_expected = 0;
    int m_done = 0;
};

struct Figures
{
    double median = 0;
    double mean = 0;
    // Searches the manager handled, and those of them it handled in a step of the scheduler (that is,
    // after waiting for a turn of its own) rather than when their bytes came: a count, whatever the load.
    int handled = 0;
    int handledInATurn = 0;
};

// Sends each search from the parent's end and spins until every child holds it, in microseconds.
Figures Measure(QTcpSocket* ip_parent, Children& io_children)
{
    std::vector<double> l_times;
    for (int l_round = 0; l_round < g_warmUp + g_searches; ++l_round)
    {
        const QByteArray l_frame = SearchFrame(static_cast<quint32>(l_round + 2));
        io_children.Expect(l_frame.size());
        ip_parent->write(l_frame);
        ip_parent->flush();
        QElapsedTimer l_timer;
        l_timer.start();
        while (!io_children.AllDone())
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (l_round >= g_warmUp)
            l_times.push_back(static_cast<double>(l_timer.nsecsElapsed()) / 1000.0);
    }
    Figures l_figures;
    std::sort(l_times.begin(), l_times.end());
    l_figures.median = l_times[l_times.size() / 2];
    double l_sum = 0;
    for (double l_time : l_times)
        l_sum += l_time;
    l_figures.mean = l_sum / static_cast<double>(l_times.size());
    return l_figures;
}

Figures ThroughManager()
{
    // Each run starts Unattached, without the children of an earlier one.
    for (const char* lp_type : {"dnet_global", "dnet_value", "dnet_child", "dnet_child_depth",
                                "dnet_parent_candidate", "dnet_candidate_level", "dnet_candidate_leader"})
        d.GetType(lp_type)->RemoveAllItems();
    QTcpServer l_listener;
    l_listener.listen(QHostAddress::LocalHost, 0);
    DNetManager l_manager;
    QObject::connect(&l_manager, &DNetManager::DNetSearchRequest, sharedFoldersManager,
                     &SharedFoldersManager::OnDNetSearchRequest);
    int l_handled = 0;
    int l_handledInATurn = 0;
    QObject::connect(&l_manager, &DNetManager::DNetSearchRequest, &l_manager,
                     [&](QString, quint32, QString)
                     {
                         ++l_handled;
                         l_handledInATurn += TurnScheduler::Instance().InTurn() ? 1 : 0;
                     });
    QTcpSocket* lp_parent = nullptr;
    QTcpSocket* lp_ourParentEnd = nullptr;
    std::vector<QTcpSocket*> l_ourChildEnds;
    Children l_children;
    if (!Pair(l_listener, lp_ourParentEnd, lp_parent) || !l_children.Open(l_listener, l_ourChildEnds))
        return {};
    l_manager.OnDNetConnectionAccepted(QStringLiteral("benchparent"), lp_ourParentEnd);
    for (int l_index = 0; l_index < g_children; ++l_index)
        l_manager.OnDNetConnectionRequested(QStringLiteral("child%1").arg(l_index), l_ourChildEnds[l_index]);
    // The first search adopts the parent; its leader frame and the search reach every child.
    const QByteArray l_first = SearchFrame(1);
    l_children.Expect(l_first.size() + 9);
    lp_parent->write(l_first);
    lp_parent->flush();
    while (!l_children.AllDone())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (!l_manager.HasParent())
        return {};
    l_handled = 0;
    l_handledInATurn = 0;
    Figures l_figures = Measure(lp_parent, l_children);
    l_figures.handled = l_handled;
    l_figures.handledInATurn = l_handledInATurn;
    return l_figures;
}

Figures ThroughPlainRelay()
{
    QTcpServer l_listener;
    l_listener.listen(QHostAddress::LocalHost, 0);
    QTcpSocket* lp_parent = nullptr;
    QTcpSocket* lp_relayIn = nullptr;
    std::vector<QTcpSocket*> l_relayOut;
    Children l_children;
    if (!Pair(l_listener, lp_relayIn, lp_parent) || !l_children.Open(l_listener, l_relayOut))
        return {};
    QObject::connect(lp_relayIn, &QTcpSocket::readyRead, lp_relayIn,
                     [&]
                     {
                         const QByteArray l_bytes = lp_relayIn->readAll();
                         for (QTcpSocket* lp_out : l_relayOut)
                             lp_out->write(l_bytes);
                     });
    return Measure(lp_parent, l_children);
}

void FillShare(int i_files)
{
    Type* lp_folders = d.GetType("shared_file_folder");
    Type* lp_names = d.GetType("shared_file_name");
    ItemPtr l_folder;
    for (int l_index = 0; l_index < i_files; ++l_index)
    {
        if (l_index % 1000 == 0)
            l_folder =
                lp_folders->GetItem(Value(QStringLiteral("/bench/share/folder %1").arg(l_index / 1000)));
        ItemPtr l_file = l_folder.NewItem("shared_file");
        l_file += lp_names->GetItem(
            Value(QStringLiteral("artist %1 - track %2.mp3").arg(l_index % 977).arg(l_index)));
    }
}

void Report(const char* ip_case, const Figures& i_manager, const Figures& i_plain)
{
    std::printf("%s\n", ip_case);
    std::printf("  through DNetManager: median %8.1f us, mean %8.1f us\n", i_manager.median, i_manager.mean);
    std::printf("  plain loopback relay: median %8.1f us, mean %8.1f us (baseline)\n", i_plain.median,
                i_plain.mean);
    std::printf("  ratio %.2f (median), added by the manager: %+.1f us per search (median)\n",
                i_plain.median > 0 ? i_manager.median / i_plain.median : 0.0,
                i_manager.median - i_plain.median);
    std::printf("  searches handled after waiting for a scheduler turn: %d of %d (goal 0)\n",
                i_manager.handledInATurn, i_manager.handled);
}

} // namespace

int main(int argc, char* argv[])
{
    BenchStart(argc, argv);
    // The quick run: the smallest sizes.
    if (QuickRun())
    {
        g_children = 10;
        g_warmUp = 10;
        g_searches = 50;
        g_sharedFiles = 2000;
    }
    QCoreApplication l_application(argc, argv);
    new TimerManager();
    new DataSaver();
    DeclareSettingsTypes(dataSaver);
    // Never connected: the reports the manager makes to the server are dropped.
    auto* lp_server = new Server(QStringLiteral("127.0.0.1"), 1);
    lp_server->SetPortMapper(nullptr);
    Server::CreateData();
    DeclarePeerNetworkTypes();
    SharedFoldersManager::CreateData(dataSaver);
    DNetManager::CreateData();
    new SharedFoldersManager();

    std::printf("Search relay to %d children over 127.0.0.1, %d searches after %d warm-up\n", g_children,
                g_searches, g_warmUp);
    const Figures l_plainEmpty = ThroughPlainRelay();
    const Figures l_managerEmpty = ThroughManager();
    Report("empty share", l_managerEmpty, l_plainEmpty);

    FillShare(g_sharedFiles);
    const Figures l_plainFull = ThroughPlainRelay();
    const Figures l_managerFull = ThroughManager();
    Report("100,000 shared files", l_managerFull, l_plainFull);
    std::printf("goal: the manager adds under 1000 us per search with an empty share\n");
    return 0;
}
