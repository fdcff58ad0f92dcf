// Times Save and Load of a state file of 1,000,000 saved items with 2,000,000 connections against a raw
// write + fsync and a raw read of the same number of bytes, and reports the peak memory during Load; then
// the encoding and decoding of a million small records on a MemStream against memcpy of the same bytes.
// Run by hand in a Release build: ./state_file_bench [folder [items]], or ./state_file_bench --growth [folder]
// for the per-item cost of sliced store walks at N and 10N, or ./state_file_bench --churn [roots] for a
// sliced collection under removals against the one-go one, or ./state_file_bench --garbage [items] for a sliced
// collection that finds much to remove against the one-go one, or ./state_file_bench --moment [items] for a
// save's moment that records as many changes, at N and 10N   (default: a temporary folder in /tmp
// and 1000000 items)
// The load runs in a fresh process of this program ("--load <path>"), so that its memory figures are not
// hidden by memory the saving process freed and kept.
#include "BenchGrowth.h"
#include "BenchPlatform.h"
#include "BenchSteps.h"
#include "store/Data.h"
#include "store/DataMoment.h"
#include "store/DataSaver.h"
#include "store/LeftoverQueue.h"
#include "store/MappedPages.h"
#include "store/MemStream.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <unordered_set>
#include <unistd.h>
#include <vector>

namespace
{

int g_itemsPerType = 500000;
const int g_partnersPerItem = 4;

long StatusKilobytes(const char* ip_field)
{
    FILE* lp_status = std::fopen("/proc/self/status", "r");
    if (!lp_status)
        return -1;
    char l_line[256];
    long l_value = -1;
    const size_t l_length = std::strlen(ip_field);
    while (std::fgets(l_line, sizeof l_line, lp_status))
    {
        if (std::strncmp(l_line, ip_field, l_length) == 0)
        {
            l_value = std::atol(l_line + l_length + 1);
            break;
        }
    }
    std::fclose(lp_status);
    return l_value;
}

// Lets VmHWM start again from the current resident size.
void ResetPeakMemory()
{
    FILE* lp_clear = std::fopen("/proc/self/clear_refs", "w");
    if (lp_clear)
    {
        std::fputs("5", lp_clear);
        std::fclose(lp_clear);
    }
}

double RawWrite(const QByteArray& i_path, size_t i_bytes)
{
    std::vector<char> l_block(1 << 20);
    for (size_t l_i = 0; l_i < l_block.size(); ++l_i)
        l_block[l_i] = char(l_i * 131 + 7);
    QElapsedTimer l_timer;
    l_timer.start();
    const int l_fd = ::open(i_path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    size_t l_left = i_bytes;
    while (l_left > 0)
    {
        const size_t l_chunk = std::min(l_left, l_block.size());
        if (::write(l_fd, l_block.data(), l_chunk) != ssize_t(l_chunk))
            std::perror("write");
        l_left -= l_chunk;
    }
    ::fsync(l_fd);
    ::close(l_fd);
    return double(l_timer.nsecsElapsed()) / 1e6;
}

// Each read goes into pages of its own, fresh from the system, as a load's are: a buffer from the heap
// could reuse the pages of the one before.
double RawRead(const QByteArray& i_path, size_t i_bytes)
{
    QElapsedTimer l_timer;
    l_timer.start();
    void* lp_buffer = ::mmap(nullptr, i_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (lp_buffer == MAP_FAILED)
    {
        std::perror("mmap");
        return 0;
    }
    char* lp_contents = static_cast<char*>(lp_buffer);
    const int l_fd = ::open(i_path.constData(), O_RDONLY);
    size_t l_used = 0;
    ssize_t l_read = 0;
    while (l_used < i_bytes && (l_read = ::read(l_fd, lp_contents + l_used, i_bytes - l_used)) > 0)
        l_used += size_t(l_read);
    ::close(l_fd);
    const double l_ms = double(l_timer.nsecsElapsed()) / 1e6;
    ::munmap(lp_buffer, i_bytes);
    if (l_used != i_bytes)
        std::fprintf(stderr, "raw read came up short\n");
    return l_ms;
}

// The median of a few runs and their spread: a single write + fsync on a shared machine varied by a factor
// of four from run to run.
struct Runs
{
    std::vector<double> ms;
    double Median() const
    {
        std::vector<double> l_sorted(ms);
        std::sort(l_sorted.begin(), l_sorted.end());
        return l_sorted[l_sorted.size() / 2];
    }
    double Least() const { return *std::min_element(ms.begin(), ms.end()); }
    double Most() const { return *std::max_element(ms.begin(), ms.end()); }
};

const int g_baselineRuns = 7;

void DeclareTypes(DataSaver& io_saver)
{
    Type* lp_a = d.NewType("bench_a", 0, false, true);
    Type* lp_b = d.NewType("bench_b", 0, false, true);
    lp_a->RelateToType(lp_b, 1, 1, false);
    io_saver.AddSavedType("bench_a");
    io_saver.AddSavedType("bench_b");
}

int LoadInThisProcess(const QString& i_path)
{
    DataSaver l_saver;
    DeclareTypes(l_saver);
    const size_t l_bytes = size_t(QFile(i_path).size());
    Runs l_rawRead;
    for (int l_run = 0; l_run < g_baselineRuns; ++l_run)
        l_rawRead.ms.push_back(RawRead(QFile::encodeName(i_path), l_bytes));
    const double l_rawReadMs = l_rawRead.Median();
    const long l_residentBefore = StatusKilobytes("VmRSS:");
    ResetPeakMemory();
    QElapsedTimer l_timer;
    l_timer.start();
    l_saver.Load(i_path);
    const double l_loadMs = double(l_timer.nsecsElapsed()) / 1e6;
    const long l_peak = StatusKilobytes("VmHWM:");
    const long l_residentAfter = StatusKilobytes("VmRSS:");
    std::printf("load:             %8.1f ms   raw read:          %8.1f ms   ratio %.2f"
                "   (raw read median of %d, %.1f..%.1f ms)\n",
                l_loadMs, l_rawReadMs, l_loadMs / l_rawReadMs, g_baselineRuns, l_rawRead.Least(),
                l_rawRead.Most());
    std::printf("memory during load: resident before %ld kB, peak %ld kB, after %ld kB;\n"
                "  peak above the loaded store: %ld kB\n",
                l_residentBefore, l_peak, l_residentAfter, l_peak - l_residentAfter);
    std::printf("loaded items: %zu + %zu\n", d.GetType("bench_a")->ItemCount(),
                d.GetType("bench_b")->ItemCount());
    return 0;
}

// The same file loaded where its types are not declared: the file is read and checked completely, but
// nothing is created, which separates the saver's own cost from the store's.
int ParseInThisProcess(const QString& i_path)
{
    DataSaver l_saver;
    QElapsedTimer l_timer;
    l_timer.start();
    l_saver.Load(i_path);
    std::printf("  of which reading and checking the file: %.1f ms (no store types declared)\n",
                double(l_timer.nsecsElapsed()) / 1e6);
    return 0;
}

// A million small records, the size of a typical peer message body: a token, a port, a flag and a short
// name, encoded on one MemStream and decoded back, against memcpy of the same bytes.
void StreamBench()
{
    const int l_records = 1000000;
    const std::string l_name = "someone";
    QElapsedTimer l_timer;

    l_timer.start();
    MemStream l_stream;
    for (int l_i = 0; l_i < l_records; ++l_i)
    {
        l_stream.Write(quint32(l_i));
        l_stream.Write(qint32(2234 + (l_i & 7)));
        l_stream.Write(bool(l_i & 1));
        l_stream.Write(l_name);
    }
    const double l_encodeMs = double(l_timer.nsecsElapsed()) / 1e6;
    const size_t l_bytes = size_t(l_stream.GetBufferLength());
    const size_t l_recordBytes = l_bytes / size_t(l_records);

    l_timer.restart();
    quint64 l_check = 0;
    quint32 l_token = 0;
    qint32 l_port = 0;
    bool l_flag = false;
    std::string l_read;
    for (int l_i = 0; l_i < l_records; ++l_i)
    {
        if (!l_stream.Read(l_token) || !l_stream.Read(l_port) || !l_stream.Read(l_flag) ||
            !l_stream.Read(l_read))
        {
            std::fprintf(stderr, "decode failed at record %d\n", l_i);
            return;
        }
        l_check += l_token + quint64(l_port) + (l_flag ? 1 : 0) + l_read.size();
    }
    const double l_decodeMs = double(l_timer.nsecsElapsed()) / 1e6;

    // The same bytes moved record by record, the floor for any encoder.
    std::vector<char> l_copy(l_bytes);
    const char* lp_source = reinterpret_cast<const char*>(l_stream.GetBuffer());
    l_timer.restart();
    for (size_t l_offset = 0; l_offset + l_recordBytes <= l_bytes; l_offset += l_recordBytes)
        std::memcpy(l_copy.data() + l_offset, lp_source + l_offset, l_recordBytes);
    const double l_memcpyMs = double(l_timer.nsecsElapsed()) / 1e6;
    l_check += quint64(l_copy[l_bytes / 2]);

    std::printf("streams: %d records, %zu bytes (checksum %llu)\n", l_records, l_bytes,
                static_cast<unsigned long long>(l_check));
    std::printf("encode:           %8.1f ms   memcpy per record: %8.1f ms   ratio %.2f\n", l_encodeMs,
                l_memcpyMs, l_encodeMs / l_memcpyMs);
    std::printf("decode:           %8.1f ms   memcpy per record: %8.1f ms   ratio %.2f\n", l_decodeMs,
                l_memcpyMs, l_decodeMs / l_memcpyMs);
}

} // namespace

// Items of one store type walked a slice at a time, by the collection and by the periodic save, against the
// same walk in one go, at N and 10N in one run: a slice that goes on where the last one stopped keeps the
// sliced walk's cost per item flat.
struct GrowthFigures
{
    double oneGoCollect = 0, slicedCollect = 0, oneGoSave = 0, slicedSave = 0; // ns per item
    double oneGoSaveMs = 0, longestSaveSliceMs = 0; // the whole one-go save, the longest slice of the sliced one
    size_t mostSaveBytesInMemory = 0;
};

GrowthFigures MeasureGrowth(DataSaver& io_saver, Type* ip_type, int i_items, const QString& i_path)
{
    d.RemoveAllItems();
    for (int l_i = 0; l_i < i_items; ++l_i)
        ip_type->NewItem(Value("growth item " + std::to_string(l_i)));
    // Slices of a few milliseconds, as many as a walk of millions of items takes.
    const auto l_enough = [](QDeadlineTimer& io_slice)
    { return [&io_slice](size_t i_asked) { return i_asked % 256 == 0 && io_slice.hasExpired(); }; };
    GrowthFigures l_figures;
    const double l_items = double(i_items);
    QElapsedTimer l_timer;
    l_timer.start();
    d.RemoveDisconnectedItems();
    l_figures.oneGoCollect = double(l_timer.nsecsElapsed()) / l_items;
    l_timer.restart();
    d.BeginCollection();
    for (;;)
    {
        QDeadlineTimer l_slice(2);
        if (!d.StepCollection(l_enough(l_slice)))
            break;
    }
    l_figures.slicedCollect = double(l_timer.nsecsElapsed()) / l_items;
    l_timer.restart();
    io_saver.Save(i_path);
    l_figures.oneGoSave = double(l_timer.nsecsElapsed()) / l_items;
    l_figures.oneGoSaveMs = double(l_timer.nsecsElapsed()) / 1e6;
    l_timer.restart();
    io_saver.SaveInBackground(i_path);
    QElapsedTimer l_sliceTimer;
    for (;;)
    {
        QDeadlineTimer l_slice(2);
        l_sliceTimer.start();
        const bool l_more = io_saver.StepSave([&l_slice](size_t) { return l_slice.hasExpired(); });
        l_figures.longestSaveSliceMs = std::max(l_figures.longestSaveSliceMs, double(l_sliceTimer.nsecsElapsed()) / 1e6);
        l_figures.mostSaveBytesInMemory = std::max(l_figures.mostSaveBytesInMemory, io_saver.SaveBytesInMemory());
        if (!l_more)
            break;
    }
    io_saver.WaitForSave();
    l_figures.slicedSave = double(l_timer.nsecsElapsed()) / l_items;
    d.RemoveAllItems();
    return l_figures;
}

int Growth(const QString& i_folder)
{
    DataSaver l_saver;
    d.NewType("growth_item", 0, false, true);
    l_saver.AddSavedType("growth_item");
    // The disk's sync is not what grows here.
    DataSaver::SetFileSync([](int) { return 0; });
    const QString l_path = i_folder + QStringLiteral("/.Quorvane-growth");
    const int l_n = 200000;
    const GrowthFigures l_small = MeasureGrowth(l_saver, d.GetType("growth_item"), l_n, l_path);
    const GrowthFigures l_large = MeasureGrowth(l_saver, d.GetType("growth_item"), 10 * l_n, l_path);
    const auto l_line = [&](const char* ip_thing, double i_small, double i_large)
    {
        GrowthLine(ip_thing, l_n, i_small, i_large, "ns/item");
    };
    l_line("growth items of one store type (sliced collection)", l_small.slicedCollect, l_large.slicedCollect);
    l_line("baseline items of one store type (one-go collection)", l_small.oneGoCollect, l_large.oneGoCollect);
    l_line("growth items of one store type (sliced save)", l_small.slicedSave, l_large.slicedSave);
    l_line("baseline items of one store type (one-go save)", l_small.oneGoSave, l_large.oneGoSave);
    std::printf("sliced against one go at 10N: collection %.2fx, save %.2fx\n",
                l_large.slicedCollect / l_large.oneGoCollect, l_large.slicedSave / l_large.oneGoSave);
    std::printf("sliced save, longest slice (2 ms slices): N %.1f ms, 10N %.1f ms; baseline one-go save: N %.1f ms, "
                "10N %.1f ms\n",
                l_small.longestSaveSliceMs, l_large.longestSaveSliceMs, l_small.oneGoSaveMs, l_large.oneGoSaveMs);
    std::printf("sliced save, most file bytes in memory: N %zu, 10N %zu (ratio %.2f)\n", l_small.mostSaveBytesInMemory,
                l_large.mostSaveBytesInMemory,
                double(l_large.mostSaveBytesInMemory) / double(std::max<size_t>(1, l_small.mostSaveBytesInMemory)));
    DataSaver::SetFileSync(nullptr);
    QFile::remove(l_path);
    return 0;
}

// A collection run in 2 ms slices: how many, the longest, and the whole time.
struct SlicedRun
{
    int slices = 0;
    double longestMs = 0, totalMs = 0;
};
SlicedRun CollectInSlices(const std::function<void(int)>& i_betweenSlices)
{
    SlicedRun l_run;
    QElapsedTimer l_timer;
    l_timer.start();
    d.BeginCollection();
    for (;;)
    {
        QDeadlineTimer l_slice(2);
        QElapsedTimer l_sliceTimer;
        l_sliceTimer.start();
        const bool l_more =
            d.StepCollection([&l_slice](size_t i_asked) { return i_asked % 256 == 0 && l_slice.hasExpired(); });
        l_run.longestMs = std::max(l_run.longestMs, double(l_sliceTimer.nsecsElapsed()) / 1e6);
        if (!l_more)
            break;
        i_betweenSlices(l_run.slices);
        ++l_run.slices;
    }
    l_run.totalMs = double(l_timer.nsecsElapsed()) / 1e6;
    return l_run;
}

// What both collection benches share: the application whose turn scheduler frees the removed items a
// collection kept, a root type whose inner items live only while a root holds them, and the one-go collection
// of a store against the sliced collection of the same store filled again.
class CollectionBench
{
public:
    CollectionBench(char* ip_program, const std::string& i_prefix)
        : m_argv{ip_program, nullptr}, m_application(m_argc, m_argv),
          root(d.NewType(i_prefix + "_root", 0, false, true)),
          inner(d.NewType(i_prefix + "_inner", 1, false, true))
    {
        root->RelateToType(inner, 1, 1, false);
    }
    ~CollectionBench() { d.RemoveAllItems(); }

    // Collects the store `i_fill` makes (from an empty one) in one go, then again in 2 ms slices with
    // `i_betweenSlices` run between two of them, and prints the sliced run after `i_what`, then the baseline.
    void Run(const std::function<void()>& i_fill, const std::function<void(int)>& i_betweenSlices,
             const std::string& i_what)
    {
        d.RemoveAllItems();
        i_fill();
        QElapsedTimer l_timer;
        l_timer.start();
        const int l_oneGoRemoved = d.RemoveDisconnectedItems();
        const double l_oneGoMs = double(l_timer.nsecsElapsed()) / 1e6;

        d.RemoveAllItems();
        i_fill();
        const SlicedRun l_run = CollectInSlices(i_betweenSlices);
        std::printf("%s: %d slices, longest %.1f ms, %.1f ms in all, %d removed\n", i_what.c_str(),
                    l_run.slices, l_run.longestMs, l_run.totalMs, d.LastCollectionCount());
        std::printf(
            "baseline one-go collection of the same store: %.1f ms, %d removed; longest slice against it "
            "%.2fx\n",
            l_oneGoMs, l_oneGoRemoved, l_run.longestMs / l_oneGoMs);
    }

private:
    int m_argc = 1;
    char* m_argv[2];
    QCoreApplication m_application;

public:
    Type* const root;
    Type* const inner;
};

// A sliced collection of a store that loses a root (and gains an item) between every two slices, against the
// one-go collection of the same store: the longest slice stays near the slice's budget instead of becoming
// the one-go collection once the removals have begun it again a few times.
int Churn(int i_roots, char* ip_program)
{
    CollectionBench l_bench(ip_program, "churn");
    Type* lp_root = l_bench.root;
    Type* lp_inner = l_bench.inner;
    l_bench.Run(
        [&]
        {
            for (int l_i = 0; l_i < i_roots; ++l_i)
                (*lp_root)["r" + std::to_string(l_i)] += (*lp_inner)["c" + std::to_string(l_i)];
            for (int l_i = 0; l_i < i_roots / 100; ++l_i)
                (*lp_inner)["lone" + std::to_string(l_i)];
        },
        [&](int i_slice)
        {
            lp_root->HasItem(Value("r" + std::to_string(i_slice * 7919 % i_roots))).Remove();
            (*lp_inner)["made" + std::to_string(i_slice)];
        },
        "collection of " + std::to_string(i_roots) + " roots with a removal between every two 2 ms slices");
    return 0;
}

// A sliced collection that finds N owned items without their owner and N items no root reaches, against the
// one-go collection of the same store: the longest 2 ms slice, where the removal of those lacking an owner and
// the ordering of what was found are the units that must stay small.
int Garbage(int i_items, char* ip_program)
{
    CollectionBench l_bench(ip_program, "garbage");
    Type* lp_owner = d.NewType("garbage_owner", 0, false, true);
    Type* lp_owned = d.NewType("garbage_owned", 0, false, true);
    lp_owner->RelateToType(lp_owned, 1, 1, true);
    Type* lp_root = l_bench.root;
    Type* lp_inner = l_bench.inner;
    l_bench.Run(
        [&]
        {
            // Made in an order other than their addresses', as a store that has lived a while holds them.
            for (int l_i = 0; l_i < i_items; ++l_i)
            {
                (*lp_owned)["orphan" + std::to_string(l_i)];
                (*lp_inner)["lone" + std::to_string(l_i)];
                (*lp_root)["r" + std::to_string(l_i)] += (*lp_inner)["kept" + std::to_string(l_i)];
            }
        },
        [](int) {},
        "collection of " + std::to_string(i_items) + " ownerless and " + std::to_string(i_items) +
            " unreachable items in 2 ms slices");
    return 0;
}

// A save's moment that records N items made while it is open, at N and 10N: the longest single change (the
// records' growth is spread over the changes, and no change clears or frees a whole array), then the longest
// step of the leftover queue that frees the closed records. Baselines from the same run: the same items made
// with no moment open, and a standard hash set of as many addresses (its longest insertion, where it grows,
// and its end once emptied one entry at a time, which is what freeing the records cost before).
int Moment(int i_items, char* ip_program)
{
    int l_argc = 1;
    char* l_argv[] = {ip_program, nullptr};
    QCoreApplication l_application(l_argc, l_argv);
    Type* lp_type = d.NewType("moment_bench", 0, false, true);
    for (const int l_count : {i_items, 10 * i_items})
    {
        std::vector<ItemPtr> l_items;
        l_items.reserve(size_t(l_count));
        QElapsedTimer l_timer;
        const auto l_make = [&](const char* ip_prefix)
        {
            double l_longest = 0;
            for (int l_i = 0; l_i < l_count; ++l_i)
            {
                l_timer.start();
                l_items.push_back(lp_type->NewItem(Value(ip_prefix + std::to_string(l_i))));
                l_longest = std::max(l_longest, double(l_timer.nsecsElapsed()) / 1e6);
            }
            return l_longest;
        };
        // The store's own tables grow once, before either run is timed.
        l_make("first ");
        l_items.clear();
        d.RemoveAllItems();
        const double l_plainMs = l_make("plain ");
        l_items.clear();
        d.RemoveAllItems();

        auto lp_leftovers = std::make_unique<MomentLeftovers>();
        double l_recordedMs = 0;
        {
            DataMoment l_moment;
            l_recordedMs = l_make("made ");
            l_moment.CloseInto(*lp_leftovers);
        }
        const size_t l_pages = MappedPages::PagesHeld();
        LeftoverQueue::Instance().Add(*lp_leftovers);
        double l_longestStep = 0;
        {
            LongestStep l_step;
            TurnScheduler::Instance().RunUntilIdle();
            l_longestStep = double(l_step.Ms());
        }
        l_items.clear();
        d.RemoveAllItems();

        double l_setInsertMs = 0;
        double l_setEndMs = 0;
        {
            auto lp_set = std::make_unique<std::unordered_set<const void*>>();
            for (int l_i = 0; l_i < l_count; ++l_i)
            {
                l_timer.start();
                lp_set->insert(reinterpret_cast<const void*>(uintptr_t(l_i + 1) * 64));
                l_setInsertMs = std::max(l_setInsertMs, double(l_timer.nsecsElapsed()) / 1e6);
            }
            while (!lp_set->empty())
                lp_set->erase(lp_set->begin());
            l_timer.start();
            lp_set.reset();
            l_setEndMs = double(l_timer.nsecsElapsed()) / 1e6;
        }
        std::printf("%d items made while a moment records them: longest change %.2f ms (%.1f MB of pages), "
                    "against %.2f ms with none open (%.2fx)\n",
                    l_count, l_recordedMs, double(l_pages * MappedPages::PageBytes()) / 1e6, l_plainMs,
                    l_recordedMs / std::max(l_plainMs, 0.001));
        std::printf("  its records freed over turns: longest step %.1f ms\n", l_longestStep);
        std::printf("  baseline standard set of %d addresses: longest insertion %.2f ms (change against it "
                    "%.2fx); its end once emptied %.1f ms (step against it %.2fx)\n",
                    l_count, l_setInsertMs, l_recordedMs / std::max(l_setInsertMs, 0.001), l_setEndMs,
                    l_longestStep / std::max(l_setEndMs, 0.001));
    }
    return 0;
}

int main(int argc, char** argv)
{
    BenchStart(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "--growth") == 0)
    {
        QTemporaryDir l_growthFolder(QStringLiteral("/tmp/quorvane-bench-XXXXXX"));
        return Growth(argc > 2 ? QString::fromLocal8Bit(argv[2]) : l_growthFolder.path());
    }
    if (argc >= 2 && std::strcmp(argv[1], "--churn") == 0)
        return Churn(argc > 2 ? std::atoi(argv[2]) : 1000000, argv[0]);
    if (argc >= 2 && std::strcmp(argv[1], "--moment") == 0)
        return Moment(argc > 2 ? std::atoi(argv[2]) : 400000, argv[0]);
    if (argc >= 2 && std::strcmp(argv[1], "--garbage") == 0)
        return Garbage(argc > 2 ? std::atoi(argv[2]) : 1000000, argv[0]);
    if (argc == 3 && std::strcmp(argv[1], "--load") == 0)
        return LoadInThisProcess(QString::fromLocal8Bit(argv[2]));
    if (argc == 3 && std::strcmp(argv[1], "--parse") == 0)
        return ParseInThisProcess(QString::fromLocal8Bit(argv[2]));

    QTemporaryDir l_temporary(QStringLiteral("/tmp/quorvane-bench-XXXXXX"));
    const QString l_folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : l_temporary.path();
    if (argc > 2)
        g_itemsPerType = std::atoi(argv[2]) / 2;
    else if (QuickRun())
        g_itemsPerType = 5000;
    const QString l_path = l_folder + QStringLiteral("/.Quorvane");
    const QByteArray l_rawPath = QFile::encodeName(l_folder + QStringLiteral("/raw"));

    DataSaver l_saver;
    DeclareTypes(l_saver);
    Type* lp_a = d.GetType("bench_a");
    Type* lp_b = d.GetType("bench_b");

    QElapsedTimer l_timer;
    l_timer.start();
    std::vector<ItemPtr> l_a;
    std::vector<ItemPtr> l_b;
    l_a.reserve(g_itemsPerType);
    l_b.reserve(g_itemsPerType);
    for (int l_i = 0; l_i < g_itemsPerType; ++l_i)
    {
        l_a.push_back(lp_a->NewItem(Value("a-" + std::to_string(l_i))));
        l_b.push_back(lp_b->NewItem(Value("b-" + std::to_string(l_i))));
    }
    for (int l_i = 0; l_i < g_itemsPerType; ++l_i)
    {
        for (int l_j = 0; l_j < g_partnersPerItem; ++l_j)
            l_a[size_t(l_i)] += l_b[size_t((l_i + l_j * 104729) % g_itemsPerType)];
    }
    std::printf("store of %d items and %d connections built directly in %.0f ms\n", 2 * g_itemsPerType,
                g_itemsPerType * g_partnersPerItem, double(l_timer.elapsed()));

    // Saves and raw writes take turns, so that a slow spell of the disk falls on both.
    Runs l_save;
    Runs l_rawWrite;
    for (int l_run = 0; l_run < g_baselineRuns; ++l_run)
    {
        l_timer.restart();
        if (!l_saver.Save(l_path))
        {
            std::fprintf(stderr, "save failed\n");
            return 1;
        }
        l_save.ms.push_back(double(l_timer.nsecsElapsed()) / 1e6);
        l_rawWrite.ms.push_back(RawWrite(l_rawPath, size_t(QFile(l_path).size())));
        ::unlink(l_rawPath.constData());
    }
    const size_t l_bytes = size_t(QFile(l_path).size());
    const double l_saveMs = l_save.Median();
    const double l_rawWriteMs = l_rawWrite.Median();

    std::printf("state file: %zu bytes (%.1f MB)\n", l_bytes, double(l_bytes) / 1e6);
    std::printf("save:             %8.1f ms   raw write + fsync: %8.1f ms   ratio %.2f"
                "   (medians of %d; save %.1f..%.1f ms, raw %.1f..%.1f ms)\n",
                l_saveMs, l_rawWriteMs, l_saveMs / l_rawWriteMs, g_baselineRuns, l_save.Least(),
                l_save.Most(), l_rawWrite.Least(), l_rawWrite.Most());
    std::fflush(stdout);
    const std::string l_file = "'" + QFile::encodeName(l_path).toStdString() + "'";
    const std::string l_program = "'" + std::string(argv[0]) + "'";
    if (std::system((l_program + " --load " + l_file).c_str()) != 0 ||
        std::system((l_program + " --parse " + l_file).c_str()) != 0)
        return 1;
    d.RemoveAllItems();
    StreamBench();
    return 0;
}
