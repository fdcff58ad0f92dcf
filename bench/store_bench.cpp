// Item store benchmark: a million items with two partners each, watched by one path trigger and one pair
// handler; lookups by value, trigger completions and a collection. Prints its figures; run by hand on a
// Release build.
#include "store/Data.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
const int g_items = 1000000;
const int g_completions = 100000;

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

void Report(const char* i_phase, double i_seconds, long i_operations)
{
    std::printf("%-46s %10.1f ns/op   (%ld ops, %.3f s)\n", i_phase, i_seconds * 1e9 / double(i_operations),
                i_operations, i_seconds);
}

class Watcher : public DataHandler
{
public:
    long completions = 0;
    long pairs = 0;
    void OnComplete(ItemPtr) { ++completions; }
    void OnLeftConnected(ConnectionInfo&) { ++pairs; }
};
} // namespace

int main()
{
    Type* lp_entry = d.NewType("bench_entry", 0, false, false);
    Type* lp_left = d.NewType("bench_left", 1, false, false);
    Type* lp_right = d.NewType("bench_right", 2, false, false);
    lp_entry->RelateToType(lp_left, 0, 0, false);
    lp_entry->RelateToType(lp_right, 0, 0, false);

    Watcher l_watcher;
    PathNode* lp_root = new PathNode(&d, "bench_entry");
    new PathNode(lp_root, "bench_left", 0);
    new PathNode(lp_root, "bench_right", 0);
    d.AddPathEventHandler(
        lp_root, l_watcher.AddHandler(new EventHandler<Watcher, ItemPtr>(&l_watcher, &Watcher::OnComplete)));
    d.AddConnectionEventHandler(lp_entry, lp_left,
                                l_watcher.AddHandler(new EventHandler<Watcher, ConnectionInfo&>(
                                    &l_watcher, &Watcher::OnLeftConnected)));

    const long l_residentBefore = ResidentBytes();

    auto l_start = Clock::now();
    for (int l_n = 0; l_n < g_items; ++l_n)
    {
        lp_entry->NewItem(l_n);
        lp_left->NewItem("L" + std::to_string(l_n));
        lp_right->NewItem("R" + std::to_string(l_n));
    }
    Report("create 3,000,000 items by value", Seconds(l_start), 3L * g_items);

    std::vector<ItemPtr> l_entries, l_lefts, l_rights;
    l_entries.reserve(g_items);
    l_lefts.reserve(g_items);
    l_rights.reserve(g_items);
    for (int l_n = 0; l_n < g_items; ++l_n)
    {
        l_entries.push_back(lp_entry->HasItem(l_n));
        l_lefts.push_back(lp_left->HasItem("L" + std::to_string(l_n)));
        l_rights.push_back(lp_right->HasItem("R" + std::to_string(l_n)));
    }
    l_start = Clock::now();
    for (int l_n = 0; l_n < g_items; ++l_n)
    {
        l_entries[size_t(l_n)] += l_lefts[size_t(l_n)];
        l_entries[size_t(l_n)] += l_rights[size_t(l_n)];
    }
    const double l_connectSeconds = Seconds(l_start);
    Report("connect (pair handler and trigger watching)", l_connectSeconds, 2L * g_items);
    std::printf("   trigger completions while building: %ld, pair handler calls: %ld\n",
                l_watcher.completions, l_watcher.pairs);

    const long l_residentBuilt = ResidentBytes();
    l_entries.clear();
    l_lefts.clear();
    l_rights.clear();

    l_start = Clock::now();
    long l_found = 0;
    for (int l_n = 0; l_n < g_items; ++l_n)
        l_found += lp_entry->HasItem(l_n).IsNotNull();
    Report("look up every entry by value", Seconds(l_start), g_items);

    l_start = Clock::now();
    long l_navigated = 0;
    for (int l_n = 0; l_n < g_items; ++l_n)
        l_navigated += d.GetType("bench_entry")->HasItem(l_n)["bench_left"].IsNotNull();
    Report("type by name, entry by value, partner by name", Seconds(l_start), g_items);

    // Each completion: a new right partner replaces the old one (One end), which completes the pattern again.
    const long l_completionsBefore = l_watcher.completions;
    l_start = Clock::now();
    for (int l_n = 0; l_n < g_completions; ++l_n)
        lp_entry->HasItem(l_n) += lp_right->NewItem("R'" + std::to_string(l_n));
    Report("trigger completion (replace a partner)", Seconds(l_start), g_completions);
    std::printf("   trigger calls in this phase: %ld\n", l_watcher.completions - l_completionsBefore);

    // Make 10% unreachable: remove every tenth entry; its two partners are then held by nothing.
    l_start = Clock::now();
    for (int l_n = 0; l_n < g_items; l_n += 10)
        lp_entry->HasItem(l_n).Remove();
    Report("remove an entry (two disconnections)", Seconds(l_start), g_items / 10);

    l_start = Clock::now();
    const int l_collected = d.RemoveDisconnectedItems();
    const double l_collectSeconds = Seconds(l_start);
    const long l_remaining = long(lp_entry->ItemCount() + lp_left->ItemCount() + lp_right->ItemCount());
    std::printf("%-46s %10.3f s      (%d removed, %ld items remain, %.1f ns per item visited)\n",
                "collection", l_collectSeconds, l_collected, l_remaining,
                l_collectSeconds * 1e9 / double(l_remaining + l_collected));

    // The three handle vectors of the connect phase are not the store's.
    const long l_storeBytes = l_residentBuilt - l_residentBefore - long(3 * sizeof(ItemPtr)) * g_items;
    const double l_perItem = double(l_storeBytes) / double(3L * g_items);
    std::printf("resident memory: %.1f MB for %d items with 2,000,000 connections: %.0f bytes per item, "
                "%.0f bytes per entry with its two partners\n",
                double(l_storeBytes) / 1e6, 3 * g_items, l_perItem, l_perItem * 3);
    std::printf("(found %ld, navigated %ld)\n", l_found, l_navigated);
    return 0;
}
