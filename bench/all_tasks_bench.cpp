// Every kind of sliced work at once, in one process and one event loop, at a million shared files: the first
// scan of a shared folder of a million files, the periodic save (the collection and the sliced save, begun
// again each time one ends), a browse tab filling a million rows (a received share of one folder of a million
// files, built and then listed), a 393,216-room list arriving from a scripted server on 127.0.0.1, and 1,500
// share-list askers on loopback sockets that never read.
//
// Every turn of the event loop is measured by a probe that ticks as often as the loop lets it: the gap
// between two ticks is one turn with all the work the loop did in it. Printed: the longest turn, the 99th
// percentile and the count of turns over 100 ms (goal: none), with the turn scheduler's own longest turn,
// beside the same probe over an idle loop and over a loop repainting a plain window in the same run, with the
// ratios. The whole run is printed beside the raw work of the same bytes: `find` over the tree, the state
// file's bytes written and synced, and a plain sorted list of as many rows made in one go (whose one turn is
// also the baseline of the longest turn).
//
// Which task ran in the longest turns: every event the loop delivers is timed, and an event of 20 ms or more
// is put down to its receiver and to the tasks whose progress moved while it ran (and those that were busy).
// The scheduler does not name its tasks, so an event that runs past 50 ms also has the loop's thread's stack
// sampled every 20 ms from a watching thread: the program's functions found in those stacks name the step
// and what inside it took the time (by the nearest exported symbol, so a function local to a file shows as
// the exported one before it, or not at all).
//
// Which step of the scheduler was long: every step is timed through the scheduler's step observer and summed
// by the function object it runs (a lambda is named with the function it is written in), and the longest
// steps by name are printed; so are the long events of the loop that were not the scheduler's turns (the
// toolkit's layouts and repaints, sockets, other timers), whose stacks the samples above show.
//
// Run by hand in a Release build:
//   ./all_tasks_bench [--scale 0.1] [--tree folder] [--timeout seconds] [--quick]
// --scale multiplies every size (default 1: the sizes above; --quick: 0.002); --tree keeps the generated folder there and
// reuses it on the next run (default: a temporary folder, removed at the end).
#include "BenchFiles.h"
#include "BenchMemory.h"
#include "BenchPlatform.h"
#include "BenchSteps.h"
#include "FakeDesktop.h"
#include "FreePort.h"
#include "PeerWire.h"
#include "ServerFixture.h"
#include "chat/ChatTypes.h"
#include "chat/RoomList.h"
#include "peers/PeerMessenger.h"
#include "peers/PeerNetworkTypes.h"
#include "server/Server.h"
#include "sharing/SharedFoldersManager.h"
#include "sharing_views/ShareForm.h"
#include "sharing_views/ShareTreeView.h"
#include "sharing_views/SharesForm.h"
#include "store/DataSaver.h"
#include "store/Settings.h"
#include "store/TimerManager.h"
#include "store/TurnScheduler.h"
#include "ui/ActionSetToolBar.h"
#include "ui/EventToolBar.h"
#include "ui/Palette.h"
#include "ui/TabWidget.h"
#include "users/UsersTypes.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <functional>
#include <malloc.h>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <pthread.h>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <typeinfo>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace
{

// A store type by name, or null where the store has none of that name: the bench only counts its items, and
// other developers may rename what it counts.
Type* TypeOrNull(const char* ip_name)
{
    try
    {
        return d.GetType(ip_name);
    }
    catch (...)
    {
        return nullptr;
    }
}

long long Count(Type* ip_type)
{
    return ip_type ? static_cast<long long>(ip_type->ItemCount()) : 0;
}

QString LoadAverage()
{
    QFile l_file(QStringLiteral("/proc/loadavg"));
    if (!l_file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(l_file.readAll()).section(QLatin1Char(' '), 0, 2);
}

// One task of the run as the attribution sees it: how far it got, and whether it still has work.
struct Task
{
    const char* name;
    std::function<long long()> progress;
    std::function<bool()> busy;
};

// The loop's thread's stack, taken while one event ran long.
struct StackSample
{
    int frames;
    void* stack[64];
    quint64 event;
};
constexpr int c_maxSamples = 20000;
StackSample g_samples[c_maxSamples];
std::atomic<int> g_sampleCount{0};
// The start of the event the loop is delivering (0 between events) and its serial number.
std::atomic<qint64> g_eventStartNs{0};
std::atomic<quint64> g_eventSerial{0};

qint64 NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Only the loop's thread gets the signal, so the samples have one writer.
void OnSampleSignal(int)
{
    const int l_count = g_sampleCount.load();
    if (l_count >= c_maxSamples)
        return;
    StackSample& l_sample = g_samples[l_count];
    l_sample.frames = backtrace(l_sample.stack, 64);
    l_sample.event = g_eventSerial.load();
    g_sampleCount.store(l_count + 1);
}

// Signals the loop's thread every 20 ms while an event has run for 50 ms or more.
class StackSampler
{
public:
    StackSampler() : m_loopThread(pthread_self())
    {
        void* l_warm[4];
        backtrace(l_warm, 4); // loads what backtrace needs before it runs inside a signal
        struct sigaction l_action
        {
        };
        l_action.sa_handler = OnSampleSignal;
        l_action.sa_flags = SA_RESTART;
        sigemptyset(&l_action.sa_mask);
        sigaction(SIGPROF, &l_action, nullptr);
        m_watcher = std::thread([this] { Watch(); });
    }
    ~StackSampler()
    {
        m_stop = true;
        m_watcher.join();
    }

private:
    void Watch()
    {
        qint64 l_lastNs = 0;
        while (!m_stop)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const qint64 l_start = g_eventStartNs.load();
            const qint64 l_now = NowNs();
            if (l_start != 0 && l_now - l_start >= 50000000 && l_now - l_lastNs >= 20000000)
            {
                pthread_kill(m_loopThread, SIGPROF);
                l_lastNs = l_now;
            }
        }
    }

    pthread_t m_loopThread;
    std::atomic<bool> m_stop{false};
    std::thread m_watcher;
};

// A frame of the program's own libraries: its function by the nearest exported symbol.
bool OwnFrame(void* ip_address, std::string& o_name)
{
    Dl_info l_info{};
    if (!dladdr(ip_address, &l_info) || !l_info.dli_fname)
        return false;
    const std::string l_file = l_info.dli_fname;
    if (l_file.find("libquorvane") == std::string::npos)
        return false;
    if (!l_info.dli_sname)
    {
        o_name = "?";
        return true;
    }
    int l_status = 0;
    char* lp_plain = abi::__cxa_demangle(l_info.dli_sname, nullptr, nullptr, &l_status);
    o_name = l_status == 0 && lp_plain ? lp_plain : l_info.dli_sname;
    std::free(lp_plain);
    // The arguments make the line long and say little more.
    const size_t l_open = o_name.find('(');
    if (l_open != std::string::npos && o_name.compare(l_open, 11, "(anonymous ") != 0)
        o_name.resize(l_open);
    if (o_name.size() > 80)
        o_name = o_name.substr(0, 77) + "...";
    return true;
}

// What a sample says: the outermost of the program's named functions inside the event (the step or handler
// the event ran, past the scheduler's own frames) and the innermost outside the standard library (where the
// time went).
std::pair<std::string, std::string> SampleSites(const StackSample& i_sample)
{
    std::string l_outer = "-";
    std::string l_inner = "-";
    for (int l_f = 0; l_f < i_sample.frames; ++l_f)
    {
        std::string l_name;
        // A local function shows as "?": the named ones around it say more.
        if (!OwnFrame(i_sample.stack[l_f], l_name) || l_name == "?")
            continue;
        if (l_inner == "-" && l_name.compare(0, 5, "std::") != 0)
            l_inner = l_name;
        if (l_name.find("TurnScheduler::") == std::string::npos &&
            l_name.find("SlicedTask::") == std::string::npos)
            l_outer = l_name;
    }
    return {l_outer, l_inner};
}

// The scheduler's steps of one function object: how many, how many long, the longest and the time in all.
struct StepFigures
{
    size_t steps = 0;
    size_t over20 = 0;
    size_t over100 = 0;
    qint64 longest = 0;
    qint64 total = 0;
};

// A step by what it runs: a function object by its type, a plain function by its address.
using StepKey = std::pair<const std::type_info*, void*>;
struct StepKeyHash
{
    size_t operator()(const StepKey& i_key) const
    {
        return std::hash<const void*>()(i_key.first) ^ std::hash<void*>()(i_key.second);
    }
};
using StepMap = std::unordered_map<StepKey, StepFigures, StepKeyHash>;

StepKey KeyOf(const TurnScheduler::Step& i_step)
{
    using Function = bool (*)(const QDeadlineTimer&);
    const Function* lp_function = i_step.target<Function>();
    return {&i_step.target_type(), lp_function ? reinterpret_cast<void*>(*lp_function) : nullptr};
}

std::string NameOf(const StepKey& i_key)
{
    Dl_info l_info{};
    if (i_key.second && dladdr(i_key.second, &l_info) && l_info.dli_sname)
        return l_info.dli_saddr == i_key.second ? Demangled(l_info.dli_sname)
                                                : "a file's own function after " + Demangled(l_info.dli_sname);
    return Demangled(i_key.first->name());
}

void PrintSteps(const StepMap& i_steps)
{
    std::vector<std::pair<std::string, StepFigures>> l_sorted;
    for (const auto& [l_key, l_figures] : i_steps)
        l_sorted.emplace_back(NameOf(l_key), l_figures);
    std::sort(l_sorted.begin(), l_sorted.end(),
              [](const auto& i_a, const auto& i_b) { return i_a.second.longest > i_b.second.longest; });
    std::printf(" by what they run, longest first (steps, over 20 ms, over 100 ms, longest, time in all):\n");
    for (size_t l_s = 0; l_s < std::min<size_t>(20, l_sorted.size()); ++l_s)
    {
        const StepFigures& l_figures = l_sorted[l_s].second;
        std::printf("  %7zu steps %5zu over 20 ms %4zu over 100 ms  longest %6lld ms  %8lld ms in all  %s\n",
                    l_figures.steps, l_figures.over20, l_figures.over100, (long long)l_figures.longest,
                    (long long)l_figures.total, l_sorted[l_s].first.c_str());
    }
}

// An event of the loop that took long, and the tasks that moved or were busy meanwhile.
struct LongEvent
{
    quint64 serial;
    double ms;
    std::string receiver;
    int eventType;
    std::string moved;
    std::string busy;
};

// Times every event the loop delivers (not the ones delivered from inside another) while attributing is on.
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject* ip_receiver, QEvent* ip_event) override
    {
        if (!m_attributing || m_depth > 0)
        {
            ++m_depth;
            const bool l_result = QApplication::notify(ip_receiver, ip_event);
            --m_depth;
            return l_result;
        }
        const char* lp_class = ip_receiver ? ip_receiver->metaObject()->className() : "?";
        // The scheduler's turns come from a timer it holds: named after it, they are told apart from the
        // other timers of the loop.
        const auto* lp_scheduler = reinterpret_cast<const char*>(&TurnScheduler::Instance());
        const auto* lp_receiver = reinterpret_cast<const char*>(ip_receiver);
        if (lp_receiver >= lp_scheduler && lp_receiver < lp_scheduler + sizeof(TurnScheduler))
            lp_class = "TurnScheduler";
        else if (ip_receiver && ip_receiver->parent() && std::strcmp(lp_class, "QTimer") == 0)
            lp_class = ip_receiver->parent()->metaObject()->className();
        const int l_type = int(ip_event->type());
        std::vector<long long>& l_before = m_before;
        l_before.resize(mp_tasks->size());
        for (size_t l_t = 0; l_t < mp_tasks->size(); ++l_t)
            l_before[l_t] = (*mp_tasks)[l_t].progress();
        const quint64 l_serial = g_eventSerial.load() + 1;
        g_eventSerial.store(l_serial);
        const qint64 l_startNs = NowNs();
        g_eventStartNs.store(l_startNs);
        ++m_depth;
        const bool l_result = QApplication::notify(ip_receiver, ip_event);
        --m_depth;
        g_eventStartNs.store(0);
        const double l_ms = double(NowNs() - l_startNs) / 1e6;
        if (l_ms >= 20 && m_long.size() < 100000)
        {
            LongEvent l_event{l_serial, l_ms, lp_class, l_type, {}, {}};
            for (size_t l_t = 0; l_t < mp_tasks->size(); ++l_t)
            {
                const Task& l_task = (*mp_tasks)[l_t];
                if (l_task.progress() != l_before[l_t])
                    l_event.moved += std::string(l_event.moved.empty() ? "" : "+") + l_task.name;
                else if (l_task.busy())
                    l_event.busy += std::string(l_event.busy.empty() ? "" : "+") + l_task.name;
            }
            m_long.push_back(std::move(l_event));
        }
        return l_result;
    }

    void Attribute(const std::vector<Task>* ip_tasks)
    {
        mp_tasks = ip_tasks;
        m_attributing = ip_tasks != nullptr;
    }
    const std::vector<LongEvent>& LongEvents() const { return m_long; }

private:
    bool m_attributing = false;
    int m_depth = 0;
    const std::vector<Task>* mp_tasks = nullptr;
    std::vector<long long> m_before;
    std::vector<LongEvent> m_long;
};

// Ticks as often as the loop lets it; each gap between two ticks is one turn of the loop and what it did.
class TurnProbe
{
public:
    struct Figures
    {
        double longestMs = 0;
        double p99Ms = 0;
        size_t over100 = 0;
        size_t turns = 0;
    };

    TurnProbe()
    {
        m_tick.setTimerType(Qt::PreciseTimer);
        m_tick.setInterval(1);
        QObject::connect(&m_tick, &QTimer::timeout, [this] { Tick(); });
    }
    void Start()
    {
        m_gaps.clear();
        m_since.start();
        m_tick.start();
    }
    Figures Stop()
    {
        m_tick.stop();
        Figures l_figures;
        l_figures.turns = m_gaps.size();
        if (m_gaps.empty())
            return l_figures;
        std::vector<double> l_sorted = m_gaps;
        std::sort(l_sorted.begin(), l_sorted.end());
        l_figures.longestMs = l_sorted.back();
        l_figures.p99Ms = l_sorted[std::min(l_sorted.size() - 1, size_t(double(l_sorted.size()) * 0.99))];
        l_figures.over100 =
            size_t(l_sorted.end() - std::upper_bound(l_sorted.begin(), l_sorted.end(), 100.0));
        return l_figures;
    }

private:
    void Tick()
    {
        m_gaps.push_back(double(m_since.nsecsElapsed()) / 1e6);
        m_since.restart();
    }

    QTimer m_tick;
    QElapsedTimer m_since;
    std::vector<double> m_gaps;
};

// The loop left to run for `i_ms` with `i_each` called on every turn the probe sees.
TurnProbe::Figures ProbeLoop(int i_ms, const std::function<void()>& i_each = {})
{
    TurnProbe l_probe;
    QTimer l_work;
    if (i_each)
    {
        QObject::connect(&l_work, &QTimer::timeout, i_each);
        l_work.start(0);
    }
    QElapsedTimer l_timer;
    l_timer.start();
    l_probe.Start();
    while (l_timer.elapsed() < i_ms)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return l_probe.Stop();
}

// A folder of `i_files` empty files, a hundred to a folder, sixteen folders to an artist. A file in the
// root says how many were made, so that a kept tree of the same size is used again.
bool MakeTree(const QString& i_root, int i_files)
{
    const QString l_mark = i_root + QStringLiteral("/.made");
    {
        QFile l_made(l_mark);
        if (l_made.open(QIODevice::ReadOnly) && l_made.readAll().toInt() == i_files)
            return true;
    }
    QDir(i_root).removeRecursively();
    for (int l_index = 0; l_index < i_files; ++l_index)
    {
        const int l_folder = l_index / 100;
        const QString l_path =
            QStringLiteral("%1/Artist %2/Album %3 (Live)").arg(i_root).arg(l_folder / 16).arg(l_folder);
        if (l_index % 100 == 0 && !QDir().mkpath(l_path))
            return false;
        const QByteArray l_name = QStringLiteral("%1/%2 - Track %2 Title_%3.ogg")
                                      .arg(l_path)
                                      .arg(l_index % 100)
                                      .arg(l_index)
                                      .toLocal8Bit();
        const int l_fd = ::open(l_name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (l_fd < 0)
            return false;
        ::close(l_fd);
    }
    QFile l_made(l_mark);
    return l_made.open(QIODevice::WriteOnly) && l_made.write(QByteArray::number(i_files)) > 0;
}

// One folder of `i_files` files, as a peer's share list brings it.
FileInfoMap OneHugeFolder(int i_files)
{
    FileInfoMap l_map;
    std::set<FileInfo>& l_files = l_map["Music\\Everything"];
    for (int l_index = 0; l_index < i_files; ++l_index)
    {
        FileInfo l_record;
        l_record.m_name = "track " + std::to_string(l_index % 100) + " of a long album title " +
                          std::to_string(l_index / 100) + ".mp3";
        l_record.m_size = 4000000 + l_index;
        l_record.m_attributes.m_extension = "mp3";
        l_record.m_attributes.m_attributes = {{0, 320}, {1, 240}};
        l_files.insert(l_record);
    }
    return l_map;
}

// A share-list asker on a socket of its own with a small receive buffer, which never reads.
class Asker
{
public:
    Asker(quint16 i_port, const QByteArray& i_request) : m_request(i_request)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int l_buffer = 4096;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &l_buffer, sizeof l_buffer);
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
        sockaddr_in l_address{};
        l_address.sin_family = AF_INET;
        l_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        l_address.sin_port = htons(i_port);
        // Non-blocking: with the listener's queue full, a blocking connect would wait for the loop it runs
        // in.
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&l_address), sizeof l_address) != 0 &&
            errno != EINPROGRESS)
        {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~Asker()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // Sends what is left of the request once the connection is up; true once all of it went.
    bool Push()
    {
        if (m_fd < 0 || m_sent >= m_request.size())
            return true;
        const ssize_t l_count = ::send(m_fd, m_request.constData() + m_sent,
                                       size_t(m_request.size() - m_sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (l_count > 0)
            m_sent += l_count;
        else if (errno != EAGAIN && errno != ENOTCONN && errno != EINPROGRESS)
        {
            ::close(m_fd);
            m_fd = -1;
        }
        return m_fd < 0 || m_sent >= m_request.size();
    }
    bool IsOpen() const { return m_fd >= 0; }

private:
    int m_fd = -1;
    QByteArray m_request;
    qsizetype m_sent = 0;
};

// The baseline of the browse tab: as many rows with three texts put in a plain sorted list in one go, shown.
double PlainListMs(int i_rows)
{
    QElapsedTimer l_timer;
    l_timer.start();
    {
        QTreeWidget l_list;
        l_list.setColumnCount(3);
        QList<QTreeWidgetItem*> l_rows;
        l_rows.reserve(i_rows);
        for (int l_row = 0; l_row < i_rows; ++l_row)
            l_rows << new QTreeWidgetItem(QStringList{
                QStringLiteral("track %1 of a long album title %2.mp3").arg(l_row % 100).arg(l_row / 100),
                QString::number(4000000 + l_row), QStringLiteral("320")});
        l_list.addTopLevelItems(l_rows);
        l_list.setSortingEnabled(true);
        l_list.sortByColumn(0, Qt::AscendingOrder);
        l_list.resize(800, 600);
        l_list.show();
        QApplication::processEvents();
    }
    return double(l_timer.nsecsElapsed()) / 1e6;
}

// The state file's bytes written and synced in one go.
double RawWriteSeconds(const QString& i_path, qint64 i_bytes)
{
    QElapsedTimer l_timer;
    l_timer.start();
    QFile l_file(i_path);
    if (!l_file.open(QIODevice::WriteOnly))
        return 0;
    const QByteArray l_block(1 << 20, 'x');
    for (qint64 l_left = i_bytes; l_left > 0; l_left -= l_block.size())
        l_file.write(l_block.constData(), std::min<qint64>(l_left, l_block.size()));
    l_file.flush();
    ::fsync(l_file.handle());
    l_file.close();
    const double l_seconds = Seconds(l_timer);
    QFile::remove(i_path);
    return l_seconds;
}

void PrintTurns(const char* ip_what, const TurnProbe::Figures& i_figures, const TurnProbe::Figures& i_idle,
                const TurnProbe::Figures& i_repaint)
{
    const auto l_ratio = [](double i_value, double i_base) { return i_base > 0 ? i_value / i_base : 0.0; };
    std::printf("%-36s longest %8.1f ms  p99 %7.1f ms  over 100 ms %6zu  of %8zu turns | ratio to idle %7.1f "
                "/ %6.1f, to repaint %7.1f / %6.1f (longest / p99)\n",
                ip_what, i_figures.longestMs, i_figures.p99Ms, i_figures.over100, i_figures.turns,
                l_ratio(i_figures.longestMs, i_idle.longestMs), l_ratio(i_figures.p99Ms, i_idle.p99Ms),
                l_ratio(i_figures.longestMs, i_repaint.longestMs), l_ratio(i_figures.p99Ms, i_repaint.p99Ms));
}

const char* EventName(int i_type)
{
    switch (i_type)
    {
    case QEvent::Timer:
        return "timer";
    case QEvent::MetaCall:
        return "queued call";
    case QEvent::SockAct:
        return "socket";
    case QEvent::UpdateRequest:
        return "repaint";
    case QEvent::LayoutRequest:
        return "layout";
    case QEvent::DeferredDelete:
        return "deferred delete";
    default:
        return "other";
    }
}

void PrintOffenders(const std::vector<LongEvent>& i_events)
{
    std::vector<LongEvent> l_sorted = i_events;
    std::sort(l_sorted.begin(), l_sorted.end(),
              [](const LongEvent& i_a, const LongEvent& i_b) { return i_a.ms > i_b.ms; });
    std::printf("\nthe longest events of the loop (a turn is one or more of them), with the tasks that moved "
                "in them and those busy but still:\n");
    std::map<quint64, std::map<std::pair<std::string, std::string>, int>> l_sitesOfEvent;
    std::map<std::pair<std::string, std::string>, std::pair<int, int>>
        l_sites; // all samples, in turns over 100 ms
    std::map<quint64, double> l_msOfEvent;
    for (const LongEvent& l_event : i_events)
        l_msOfEvent[l_event.serial] = l_event.ms;
    const int l_samples = std::min(g_sampleCount.load(), c_maxSamples);
    for (int l_s = 0; l_s < l_samples; ++l_s)
    {
        const auto l_site = SampleSites(g_samples[l_s]);
        ++l_sitesOfEvent[g_samples[l_s].event][l_site];
        auto& l_count = l_sites[l_site];
        ++l_count.first;
        l_count.second += l_msOfEvent[g_samples[l_s].event] > 100 ? 1 : 0;
    }
    for (size_t l_e = 0; l_e < std::min<size_t>(15, l_sorted.size()); ++l_e)
    {
        std::printf("  %8.1f ms  %-22s %-15s moved: %-28s busy: %s\n", l_sorted[l_e].ms,
                    l_sorted[l_e].receiver.c_str(), EventName(l_sorted[l_e].eventType),
                    l_sorted[l_e].moved.empty() ? "-" : l_sorted[l_e].moved.c_str(),
                    l_sorted[l_e].busy.c_str());
        for (const auto& [l_site, l_count] : l_sitesOfEvent[l_sorted[l_e].serial])
            std::printf("              %3d samples: %s  in  %s\n", l_count, l_site.first.c_str(),
                        l_site.second.c_str());
    }
    std::vector<std::pair<std::pair<std::string, std::string>, std::pair<int, int>>> l_bySamples(
        l_sites.begin(), l_sites.end());
    std::sort(l_bySamples.begin(), l_bySamples.end(),
              [](const auto& i_a, const auto& i_b) { return i_a.second.first > i_b.second.first; });
    std::printf(
        "\nwhere the loop's thread was in events past 50 ms (%d stack samples, one each 20 ms): the step "
        "or handler, and the innermost of the program's functions\n",
        l_samples);
    for (size_t l_s = 0; l_s < std::min<size_t>(25, l_bySamples.size()); ++l_s)
        std::printf("  %5d samples (%5d in events over 100 ms)  %s  in  %s\n", l_bySamples[l_s].second.first,
                    l_bySamples[l_s].second.second, l_bySamples[l_s].first.first.c_str(),
                    l_bySamples[l_s].first.second.c_str());
    struct Sum
    {
        size_t over20 = 0;
        size_t over100 = 0;
        double longest = 0;
        double total = 0;
    };
    std::map<std::string, Sum> l_sums;
    for (const LongEvent& l_event : i_events)
    {
        Sum& l_sum = l_sums[l_event.receiver + " " + EventName(l_event.eventType) + ", moved " +
                            (l_event.moved.empty() ? "-" : l_event.moved)];
        ++l_sum.over20;
        l_sum.over100 += l_event.ms > 100 ? 1 : 0;
        l_sum.longest = std::max(l_sum.longest, l_event.ms);
        l_sum.total += l_event.ms;
    }
    std::vector<std::pair<std::string, Sum>> l_byLongest(l_sums.begin(), l_sums.end());
    std::sort(l_byLongest.begin(), l_byLongest.end(),
              [](const auto& i_a, const auto& i_b) { return i_a.second.longest > i_b.second.longest; });
    std::printf("\nthe longest events that were not the scheduler's turns:\n");
    size_t l_shown = 0;
    for (size_t l_e = 0; l_e < l_sorted.size() && l_shown < 15; ++l_e)
    {
        if (l_sorted[l_e].receiver == "TurnScheduler")
            continue;
        ++l_shown;
        std::printf("  %8.1f ms  %-22s %-15s moved: %-28s busy: %s\n", l_sorted[l_e].ms,
                    l_sorted[l_e].receiver.c_str(), EventName(l_sorted[l_e].eventType),
                    l_sorted[l_e].moved.empty() ? "-" : l_sorted[l_e].moved.c_str(),
                    l_sorted[l_e].busy.c_str());
        for (const auto& [l_site, l_count] : l_sitesOfEvent[l_sorted[l_e].serial])
            std::printf("              %3d samples: %s  in  %s\n", l_count, l_site.first.c_str(),
                        l_site.second.c_str());
    }
    std::printf("\nevents of 20 ms or more by receiver and the tasks that moved:\n");
    for (const auto& [l_name, l_sum] : l_byLongest)
        std::printf("  %-70s %6zu events, %5zu over 100 ms, longest %8.1f ms, %9.1f ms in all\n",
                    l_name.c_str(), l_sum.over20, l_sum.over100, l_sum.longest, l_sum.total);
}

} // namespace

int main(int argc, char* argv[])
{
    BenchStart(argc, argv);
    const BenchHome l_home;
    double l_scale = QuickOr(0.002, 1.0);
    QString l_treeArgument;
    int l_timeoutSeconds = 3600;
    for (int l_a = 1; l_a < argc; ++l_a)
    {
        if (std::strcmp(argv[l_a], "--scale") == 0 && l_a + 1 < argc)
            l_scale = std::atof(argv[++l_a]);
        else if (std::strcmp(argv[l_a], "--tree") == 0 && l_a + 1 < argc)
            l_treeArgument = QString::fromLocal8Bit(argv[++l_a]);
        else if (std::strcmp(argv[l_a], "--timeout") == 0 && l_a + 1 < argc)
            l_timeoutSeconds = std::atoi(argv[++l_a]);
    }
    if (!(l_scale > 0 && l_scale <= 10))
    {
        std::fprintf(stderr, "all_tasks_bench: --scale must be above 0 and at most 10\n");
        return 1;
    }
    const int l_files = std::max(100, int(1000000 * l_scale));
    const int l_rows = std::max(100, int(1000000 * l_scale));
    const int l_roomsOfAKind = std::max(1, int(131072 * l_scale));
    const int l_askers = std::max(1, int(1500 * l_scale));
    // Two descriptors an asker (its end and ours), and the scan's and the save's files besides.
    rlimit l_limit{};
    if (::getrlimit(RLIMIT_NOFILE, &l_limit) == 0 && l_limit.rlim_cur < l_limit.rlim_max)
    {
        l_limit.rlim_cur = l_limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &l_limit);
    }

    TimedApplication l_app(argc, argv);
    const StackSampler l_sampler;
    FakeDesktop l_desktop;
    QTemporaryDir l_temporary(QDir::tempPath() + QStringLiteral("/all-tasks-bench-XXXXXX"));
    const QString l_tree =
        l_treeArgument.isEmpty() ? l_temporary.path() + QStringLiteral("/share") : l_treeArgument;
    std::printf("all tasks at once: %d shared files scanned, %d rows in a browse tab, %d rooms, %d askers, "
                "the periodic save; load average %s\n",
                l_files, l_rows, 3 * l_roomsOfAKind, l_askers, qPrintable(LoadAverage()));
    std::printf("making the shared folder in %s ...\n", qPrintable(l_tree));
    std::fflush(stdout);
    if (!MakeTree(l_tree, l_files))
    {
        std::fprintf(stderr, "all_tasks_bench: could not write the shared folder\n");
        return 1;
    }

    DeclareServerSchemaOnce();
    SharedFoldersManager::CreateData(dataSaver);
    DeclareChatTypes();
    DeclareUsersTypes(dataSaver);
    WriteMainWindowDefaults();
    SetSetting("listening_port", Value(FreePort()));
    SetSetting("obfuscated_listening_port", Value(FreePort()));
    SetSetting("accept_room_list", "yes");
    SetSetting("expand_new_shares", "yes");

    Session l_session;
    if (!l_session.Login(QStringLiteral("bencher")))
    {
        std::fprintf(stderr, "all_tasks_bench: no login to the scripted server\n");
        return 1;
    }
    auto* lp_messenger = new PeerMessenger();
    lp_messenger->DataLoaded();
    auto* lp_sharing = new SharedFoldersManager();
    long long l_answers = 0;
    SharingHooks l_hooks;
    l_hooks.sendMessage = [&l_answers](const QString& i_user, MemStream& i_message)
    {
        ++l_answers;
        if (peerMessenger)
            peerMessenger->SendAnswer(i_user, i_message);
    };
    l_hooks.isFreeToUpload = [] { return true; };
    l_hooks.queuedUploadCount = [] { return 0; };
    lp_sharing->SetHooks(l_hooks);

    QMainWindow l_window;
    auto* lp_bar = new ActionSetToolBar(&l_window);
    l_window.addToolBar(lp_bar);
    lp_bar->Init();
    l_window.addToolBar(new EventToolBar(&l_window));
    auto* lp_page = new SharesForm(&l_window);
    l_window.setCentralWidget(lp_page);
    lp_page->Init();
    l_window.resize(1000, 700);
    l_window.show();

    QTreeWidget l_roomTree;
    QTabWidget l_roomTabs;
    l_roomTree.setSortingEnabled(true);
    l_roomTree.resize(300, 600);
    l_roomTree.show();
    RoomList l_roomList(&l_roomTree, &l_roomTabs);
    l_roomList.Watch();

    // What every task is given before the clock starts: the room list's frame and the browse tab's list.
    QStringList l_roomNames[3];
    QList<qint32> l_roomCounts[3];
    for (int l_kind = 0; l_kind < 3; ++l_kind)
        for (int l_r = 0; l_r < l_roomsOfAKind; ++l_r)
        {
            l_roomNames[l_kind] << QStringLiteral("room %1 of kind %2").arg(l_r).arg(l_kind);
            l_roomCounts[l_kind] << l_r % 500;
        }
    const QByteArray l_roomFrame = ServerMessages::RoomList(l_roomNames[0], l_roomCounts[0], l_roomNames[1],
                                                            l_roomCounts[1], l_roomNames[2], l_roomCounts[2]);
    FileInfoMap l_browsed = OneHugeFolder(l_rows);
    AttributeTranslationTable l_table;
    const QByteArray l_request = PeerWire::PlainFrame(PeerWire::Message(4));
    const QString l_statePath = l_temporary.path() + QStringLiteral("/state");

    // The baselines of the turns, in the same run; the quick run watches each for a sixth of the time.
    const int l_probeMs = QuickOr(300, 2000);
    ProbeLoop(QuickOr(50, 300));
    const TurnProbe::Figures l_idle = ProbeLoop(l_probeMs);
    const TurnProbe::Figures l_repaint = ProbeLoop(l_probeMs, [&l_window] { l_window.repaint(); });

    ShareForm* lp_tab = sharesForm->OpenShareBrowse(QStringLiteral("browsed"));
    Type* const lp_fileType = d.GetType("shared_file");
    Type* const lp_roomType = d.GetType("room");
    Type* const lp_folderType = TypeOrNull("shared_file_folder");
    Type* const lp_receivedType = TypeOrNull("user_share_file");
    int l_savesDone = 0;
    bool l_listAsked = false;
    std::vector<Task> l_tasks{
        {"scan", [&] { return Count(lp_fileType) + Count(lp_folderType); },
         [&] { return lp_sharing->IsScanning(); }},
        {"save", [&] { return (long long)l_savesDone; }, [] { return dataSaver->IsSaving(); }},
        {"browse",
         [&]
         {
             return Count(lp_receivedType) + lp_tab->Form()->folderTree->topLevelItemCount() +
                    lp_tab->Form()->fileList->topLevelItemCount();
         },
         [&] { return lp_tab->IsBuilding() || lp_tab->IsFreeingList() || lp_tab->Tree().IsFileListBusy(); }},
        {"rooms", [&] { return (long long)lp_roomType->ItemCount() + l_roomTree.topLevelItemCount(); },
         [&] { return lp_roomType->ItemCount() < size_t(3 * l_roomsOfAKind); }},
        {"askers", [&] { return l_answers; }, [&] { return l_answers < l_askers; }},
    };

    std::vector<std::unique_ptr<Asker>> l_askerSockets;
    std::vector<bool> l_requestSent;
    // The askers come a hundred at a time, and every request is pushed until it has gone.
    QTimer l_askerTimer;
    QObject::connect(&l_askerTimer, &QTimer::timeout,
                     [&]
                     {
                         for (int l_a = 0; l_a < 100 && int(l_askerSockets.size()) < l_askers; ++l_a)
                         {
                             const int l_index = int(l_askerSockets.size());
                             l_askerSockets.push_back(std::make_unique<Asker>(
                                 lp_messenger->ListeningPort(),
                                 PeerWire::PlainFrame(PeerWire::DirectInit(
                                     QByteArray("asker") + QByteArray::number(l_index), "P")) +
                                     l_request));
                             l_requestSent.push_back(false);
                         }
                         bool l_all = int(l_askerSockets.size()) == l_askers;
                         for (size_t l_a = 0; l_a < l_askerSockets.size(); ++l_a)
                             if (!l_requestSent[l_a])
                                 l_all = !(l_requestSent[l_a] = l_askerSockets[l_a]->Push()) ? false : l_all;
                         if (l_all)
                             l_askerTimer.stop();
                     });
    // The periodic save, begun again as soon as the last one has gone to disk.
    QTimer l_saveTimer;
    bool l_saveBegun = false;
    QObject::connect(&l_saveTimer, &QTimer::timeout,
                     [&]
                     {
                         if (dataSaver->IsSaving())
                             return;
                         if (l_saveBegun)
                             ++l_savesDone;
                         dataSaver->CollectAndSaveInBackground(l_statePath);
                         l_saveBegun = true;
                     });

    std::printf("baselines made; starting every task, load average %s\n", qPrintable(LoadAverage()));
    std::fflush(stdout);
    malloc_trim(0);
    const long l_heapBefore = HeapKiB();
    TurnScheduler::Instance().ResetLongestTurn();
    // The steps of the run, then those of the idle loop after it.
    StepMap l_steps, l_stepsAfter;
    StepMap* lp_steps = &l_steps;
    TurnScheduler::SetStepObserver(
        [&lp_steps](const TurnScheduler::Step& i_step, qint64 i_ms)
        {
            StepFigures& l_figures = (*lp_steps)[KeyOf(i_step)];
            ++l_figures.steps;
            l_figures.over20 += i_ms >= 20 ? 1 : 0;
            l_figures.over100 += i_ms > 100 ? 1 : 0;
            l_figures.longest = std::max(l_figures.longest, i_ms);
            l_figures.total += i_ms;
        });
    l_app.Attribute(&l_tasks);
    TurnProbe l_probe;
    l_probe.Start();
    QElapsedTimer l_whole;
    l_whole.start();
    double l_scanDoneS = -1, l_browseDoneS = -1, l_roomsDoneS = -1, l_askersDoneS = -1;

    const ItemPtr l_shared = lp_sharing->StartAddSharedFolder(l_tree);
    l_shared += d.GetType("shared_public")->GetGlobalNullItem();
    l_session.Scripted().SendRaw(l_roomFrame);
    sharesForm->OnUserShare(QStringLiteral("browsed"), l_browsed, l_table);
    l_askerTimer.start(5);
    l_saveTimer.start(50);

    const auto l_seconds = [&l_whole] { return Seconds(l_whole); };
    while (l_whole.elapsed() < qint64(l_timeoutSeconds) * 1000)
    {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (l_scanDoneS < 0 && !lp_sharing->IsScanning() && lp_fileType->ItemCount() >= size_t(l_files))
            l_scanDoneS = l_seconds();
        // Once the tree is built, its folder is selected and its million files are listed.
        if (!l_listAsked && !lp_tab->IsBuilding() && lp_tab->Form()->folderTree->topLevelItemCount() > 0)
        {
            l_listAsked = true;
            QTreeWidget* lp_folders = lp_tab->Form()->folderTree;
            QTreeWidgetItem* lp_folder = lp_folders->topLevelItem(0);
            while (lp_folder->childCount() > 0)
                lp_folder = lp_folder->child(0);
            lp_folders->setCurrentItem(lp_folder);
        }
        if (l_listAsked && l_browseDoneS < 0 && !lp_tab->IsBuilding() && !lp_tab->Tree().IsFileListBusy() &&
            lp_tab->Form()->fileList->topLevelItemCount() >= l_rows)
            l_browseDoneS = l_seconds();
        if (l_roomsDoneS < 0 && lp_roomType->ItemCount() >= size_t(3 * l_roomsOfAKind))
            l_roomsDoneS = l_seconds();
        if (l_askersDoneS < 0 && l_answers >= l_askers)
            l_askersDoneS = l_seconds();
        if (l_scanDoneS >= 0 && l_browseDoneS >= 0 && l_roomsDoneS >= 0 && l_askersDoneS >= 0 &&
            l_savesDone > 0)
            break;
    }
    // The room list's rows and the last save finish with the rest before the probe stops.
    l_saveTimer.stop();
    while (l_whole.elapsed() < qint64(l_timeoutSeconds) * 1000 &&
           (dataSaver->IsSaving() || TurnScheduler::Instance().ActiveCount() > 0))
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double l_wholeS = l_seconds();
    const TurnProbe::Figures l_all = l_probe.Stop();
    l_app.Attribute(nullptr);
    lp_steps = &l_stepsAfter;
    const qint64 l_schedulerLongest = TurnScheduler::Instance().LongestTurnMs();
    const long l_heapAfter = HeapKiB();
    std::printf("done in %.1f s (timeout %d s); load average %s\n", l_wholeS, l_timeoutSeconds,
                qPrintable(LoadAverage()));
    std::printf("  scan: %zu files indexed, done at %.1f s\n", lp_fileType->ItemCount(), l_scanDoneS);
    std::printf("  browse tab: %d rows listed, done at %.1f s\n",
                lp_tab->Form()->fileList->topLevelItemCount(), l_browseDoneS);
    std::printf("  room list: %zu rooms in the store, %d top rows, done at %.1f s\n",
                lp_roomType->ItemCount(), l_roomTree.topLevelItemCount(), l_roomsDoneS);
    int l_open = 0;
    for (const auto& lp_asker : l_askerSockets)
        l_open += lp_asker->IsOpen() ? 1 : 0;
    std::printf("  askers: %lld of %d answered (%d sockets still open), done at %.1f s\n", l_answers,
                l_askers, l_open, l_askersDoneS);
    std::printf("  periodic save: %d saves made; heap %ld KiB before, %ld KiB after\n", l_savesDone + 1,
                l_heapBefore, l_heapAfter);

    // The raw work of the same bytes, in the same run.
    l_askerSockets.clear();
    const qint64 l_stateBytes = QFileInfo(l_statePath).size();
    FindSeconds(l_tree);
    const double l_findS = FindSeconds(l_tree);
    const double l_writeS = RawWriteSeconds(l_statePath + QStringLiteral(".raw"), l_stateBytes);
    const double l_plainMs = PlainListMs(l_rows);
    const TurnProbe::Figures l_idleAfter = ProbeLoop(l_probeMs);
    TurnScheduler::SetStepObserver({});

    std::printf("\nturns of the event loop (goal: none over 100 ms):\n");
    PrintTurns("idle loop", l_idle, l_idle, l_repaint);
    PrintTurns("idle loop, after the run", l_idleAfter, l_idle, l_repaint);
    PrintTurns("plain window repainted", l_repaint, l_idle, l_repaint);
    PrintTurns("every task at once", l_all, l_idle, l_repaint);
    std::printf("%-36s longest %8lld ms (the turn scheduler's own)\n", "",
                static_cast<long long>(l_schedulerLongest));
    std::printf("%-36s %8.1f ms | longest turn of every task at once / it: ratio %.2f\n",
                "plain sorted list made in one go", l_plainMs,
                l_plainMs > 0 ? l_all.longestMs / l_plainMs : 0.0);
    const double l_rawS = l_findS + l_writeS + l_plainMs / 1000;
    std::printf("\nwhole run %.1f s | raw work of the same bytes %.1f s (find %.2f s, %lld state-file bytes "
                "written and synced %.2f s, plain list %.2f s) | ratio %.1f\n",
                l_wholeS, l_rawS, l_findS, static_cast<long long>(l_stateBytes), l_writeS, l_plainMs / 1000,
                l_rawS > 0 ? l_wholeS / l_rawS : 0.0);
    std::printf("\nthe scheduler's steps of every task at once:");
    PrintSteps(l_steps);
    std::printf("\nthe scheduler's steps of the idle loop after the run:");
    PrintSteps(l_stepsAfter);
    PrintOffenders(l_app.LongEvents());
    std::fflush(stdout);
    // The program's objects are left to the process's end: their order of going is the shell's business.
    std::_Exit(0);
}
