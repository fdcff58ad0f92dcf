// Item store benchmark at the scale of a large share: N items (half entries, half partners) and 2N
// connections (each entry holds four partners), watched by one path trigger and one pair handler; creation,
// lookups by value, connecting, removal, a collection and the resident memory, each printed beside a
// baseline measured in the same run. Run by hand on a Release build: ./store_bench [items] (default 1000000).
#include "BenchPlatform.h"
#include "store/Data.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace
{
const int g_partnersPerEntry = 4;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point i_start)
{
    return std::chrono::duration<double>(Clock::now() - i_start).count();
}

long ResidentBytes()
{
    std::ifstream l_statm("/proc/self/statm");
    long l_size = 0, l_resident = 0;
    l_statm >> l_size >> l_resident;
    return l_resident * sysconf(_SC_PAGESIZE);
}

void Report(const char* i_phase, double i_seconds, long i_operations, const char* i_baseline,
            double i_baselineSeconds)
{
    const double l_ns = i_seconds * 1e9 / double(i_operations);
    const double l_baseNs = i_baselineSeconds * 1e9 / double(i_operations);
    std::printf("%-40s %8.1f ns/op  | %-28s %8.1f ns/op | ratio %6.2f\n", i_phase, l_ns, i_baseline, l_baseNs,
                l_ns / l_baseNs);
}

std::string EntryValue(long i_n)
{
    return "e" + std::to_string(i_n);
}

std::string PartnerValue(long i_n)
{
    return "p" + std::to_string(i_n);
}

// Entries and partners come in blocks of four; the four entries of a block each hold all four partners of
// a block picked far away, so that neighbours in memory are not neighbours in the data.
long PartnerOf(long i_entry, int i_k, long i_partners)
{
    const long l_blocks = i_partners / 4;
    return ((i_entry / 4) * 7919L % l_blocks) * 4 + i_k;
}

bool InRemovedBlock(long i_entry)
{
    return (i_entry / 4) % 10 == 0;
}

class Watcher : public DataHandler
{
public:
    long completions = 0;
    long pairs = 0;
    void OnComplete(ItemPtr) { ++completions; }
    void OnConnected(ConnectionInfo&) { ++pairs; }
};

// The same data as plain arrays: values back to back with their offsets, and each connection as two
// 32-bit item numbers. This is the floor the store's memory is measured against.
struct CompactCopy
{
    std::vector<char> values;
    std::vector<unsigned> offsets;
    std::vector<std::pair<unsigned, unsigned>> pairs;
    size_t Bytes() const
    {
        return values.size() + offsets.size() * sizeof(unsigned) + pairs.size() * sizeof(pairs[0]);
    }
};
} // namespace

int main(int argc, char** argv)
{
    BenchStart(argc, argv);
    const long l_items = argc > 1 ? std::atol(argv[1]) : QuickOr(20000L, 1000000L);
    const long l_entries = l_items / 8 * 4;
    const long l_partners = l_items - l_entries;
    const long l_connections = l_entries * g_partnersPerEntry;

    Type* lp_entry = d.NewType("bench_entry", 0, false, false);
    Type* lp_partner = d.NewType("bench_partner", 1, false, false);
    lp_entry->RelateToType(lp_partner, 1, 1, false);

    Watcher l_watcher;
    PathNode* lp_root = new PathNode(&d, "bench_entry");
    new PathNode(lp_root, "bench_partner", 0);
    d.AddPathEventHandler(
        lp_root, l_watcher.AddHandler(new EventHandler<Watcher, ItemPtr>(&l_watcher, &Watcher::OnComplete)));
    d.AddConnectionEventHandler(
        lp_entry, lp_partner,
        l_watcher.AddHandler(new EventHandler<Watcher, ConnectionInfo&>(&l_watcher, &Watcher::OnConnected)));

    std::printf("store: %ld items, %ld connections\n", l_items, l_connections);

    // Baseline structures first, so that their memory is not counted as the store's.
    const long l_residentBeforeCompact = ResidentBytes();
    CompactCopy l_compact;
    l_compact.offsets.reserve(size_t(l_items) + 1);
    l_compact.pairs.reserve(size_t(l_connections));
    auto l_start = Clock::now();
    for (long l_n = 0; l_n < l_entries; ++l_n)
    {
        const std::string l_value = EntryValue(l_n);
        l_compact.offsets.push_back(unsigned(l_compact.values.size()));
        l_compact.values.insert(l_compact.values.end(), l_value.begin(), l_value.end());
    }
    for (long l_n = 0; l_n < l_partners; ++l_n)
    {
        const std::string l_value = PartnerValue(l_n);
        l_compact.offsets.push_back(unsigned(l_compact.values.size()));
        l_compact.values.insert(l_compact.values.end(), l_value.begin(), l_value.end());
    }
    l_compact.offsets.push_back(unsigned(l_compact.values.size()));
    const double l_compactCreate = Seconds(l_start);
    l_start = Clock::now();
    for (long l_n = 0; l_n < l_entries; ++l_n)
        for (int l_k = 0; l_k < g_partnersPerEntry; ++l_k)
            l_compact.pairs.emplace_back(unsigned(l_n), unsigned(l_entries + PartnerOf(l_n, l_k, l_partners)));
    const double l_compactConnect = Seconds(l_start);
    const long l_compactResident = ResidentBytes() - l_residentBeforeCompact;

    std::unordered_map<std::string, unsigned> l_hashIndex;
    l_hashIndex.reserve(size_t(l_entries));
    for (long l_n = 0; l_n < l_entries; ++l_n)
        l_hashIndex.emplace(EntryValue(l_n), unsigned(l_n));

    const long l_residentBefore = ResidentBytes();

    l_start = Clock::now();
    for (long l_n = 0; l_n < l_entries; ++l_n)
        lp_entry->NewItem(EntryValue(l_n));
    for (long l_n = 0; l_n < l_partners; ++l_n)
        lp_partner->NewItem(PartnerValue(l_n));
    Report("create items by value", Seconds(l_start), l_items, "append to compact arrays", l_compactCreate);

    std::vector<ItemPtr> l_entryHandles, l_partnerHandles;
    l_entryHandles.reserve(size_t(l_entries));
    l_partnerHandles.reserve(size_t(l_partners));
    for (long l_n = 0; l_n < l_entries; ++l_n)
        l_entryHandles.push_back(lp_entry->HasItem(EntryValue(l_n)));
    for (long l_n = 0; l_n < l_partners; ++l_n)
        l_partnerHandles.push_back(lp_partner->HasItem(PartnerValue(l_n)));

    l_start = Clock::now();
    for (long l_n = 0; l_n < l_entries; ++l_n)
        for (int l_k = 0; l_k < g_partnersPerEntry; ++l_k)
            l_entryHandles[size_t(l_n)] += l_partnerHandles[size_t(PartnerOf(l_n, l_k, l_partners))];
    Report("connect (pair handler, trigger watching)", Seconds(l_start), l_connections, "append a pair",
           l_compactConnect);
    std::printf("   trigger completions: %ld, pair handler calls: %ld\n", l_watcher.completions,
                l_watcher.pairs);

    const long l_residentBuilt = ResidentBytes();
    const long l_handleBytes = long(sizeof(ItemPtr)) * l_items;

    // Values looked up in a random order, so that neither the store nor the baseline rides on the cache.
    std::vector<std::string> l_keys;
    l_keys.reserve(size_t(l_entries));
    for (long l_n = 0; l_n < l_entries; ++l_n)
        l_keys.push_back(EntryValue((l_n * 7919L) % l_entries));
    long l_found = 0;
    l_start = Clock::now();
    for (const std::string& l_key : l_keys)
        l_found += l_hashIndex.count(l_key) ? 1 : 0;
    const double l_hashLookup = Seconds(l_start);
    l_start = Clock::now();
    for (const std::string& l_key : l_keys)
        l_found += lp_entry->HasItem(Value(l_key)).IsNotNull();
    Report("look up an entry by value", Seconds(l_start), l_entries, "std::unordered_map lookup", l_hashLookup);

    l_start = Clock::now();
    long l_navigated = 0;
    for (const std::string& l_key : l_keys)
        l_navigated += d.GetType("bench_entry")->HasItem(Value(l_key))["bench_partner"].IsNotNull();
    Report("type by name, value, partner by name", Seconds(l_start), l_entries, "std::unordered_map lookup",
           l_hashLookup);
    l_keys.clear();
    l_keys.shrink_to_fit();

    // Make 10% of the entries go, and with them every partner of theirs, which nothing else reaches.
    long l_removed = 0;
    l_start = Clock::now();
    for (long l_n = 0; l_n < l_entries; ++l_n)
        if (InRemovedBlock(l_n))
        {
            l_entryHandles[size_t(l_n)].Remove();
            ++l_removed;
        }
    Report("remove an entry (four disconnections)", Seconds(l_start), l_removed, "append a pair",
           l_compactConnect / double(g_partnersPerEntry));
    l_entryHandles.clear();
    l_entryHandles.shrink_to_fit();
    l_partnerHandles.clear();
    l_partnerHandles.shrink_to_fit();

    // Baseline of a sweep: one pass over the compact copy's pairs, marking the partners that a pair reaches.
    std::vector<char> l_reached(size_t(l_items), 0);
    l_start = Clock::now();
    for (const auto& l_pair : l_compact.pairs)
        if (!InRemovedBlock(long(l_pair.first)))
            l_reached[l_pair.second] = 1;
    long l_reachedCount = 0;
    for (char l_flag : l_reached)
        l_reachedCount += l_flag;
    const double l_sweepBaseline = Seconds(l_start);

    l_start = Clock::now();
    const int l_collected = d.RemoveDisconnectedItems();
    const double l_collectSeconds = Seconds(l_start);
    const long l_remaining = long(lp_entry->ItemCount() + lp_partner->ItemCount());
    std::printf("%-40s %8.3f s      | %-28s %8.3f s      | ratio %6.2f  (%d removed, %ld remain)\n",
                "collection", l_collectSeconds, "mark pass over the pairs", l_sweepBaseline,
                l_collectSeconds / l_sweepBaseline, l_collected, l_remaining);

    const long l_storeBytes = l_residentBuilt - l_residentBefore - l_handleBytes;
    std::printf("resident memory: %.1f MB for %ld items with %ld connections: %.1f bytes per item\n",
                double(l_storeBytes) / 1e6, l_items, l_connections, double(l_storeBytes) / double(l_items));
    std::printf("compact arrays of the same data: %.1f MB (%.1f bytes per item, resident %.1f MB); "
                "ratio %.2f\n",
                double(l_compact.Bytes()) / 1e6, double(l_compact.Bytes()) / double(l_items),
                double(l_compactResident) / 1e6, double(l_storeBytes) / double(l_compact.Bytes()));
    std::printf("(found %ld, navigated %ld, reached %ld)\n", l_found, l_navigated, l_reachedCount);
    BenchRequire(l_found == 2 * l_entries && l_navigated == l_entries, "every entry found with its partner");
    return 0;
}
