// The store's index by value while one type fills to 2,000,000 items (the items of a very large share): each
// creation by value timed on its own, so that the one that pays for the index's growth shows, with the mean
// creation, its 99.99th percentile and the longest; the same for a std::unordered_map of the same values as
// the baseline of this run. Then lookups of present and absent values against the same map.
// Run by hand on a Release build: ./value_index_bench [items] (default 2000000).
#include "BenchPlatform.h"
#include "store/Data.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

double Nanoseconds(Clock::time_point i_from, Clock::time_point i_to)
{
    return std::chrono::duration<double, std::nano>(i_to - i_from).count();
}

// One value per item, as long as a share's file path ends, so that most live outside the item record.
std::string ValueOf(long i_n)
{
    return "Album " + std::to_string(i_n / 20) + "/" + std::to_string(i_n % 20) + " - Track.mp3";
}

struct Spread
{
    double mean = 0;
    double high = 0; // 99.99th percentile
    double longest = 0;
    long overMillisecond = 0;
};

Spread SpreadOf(std::vector<float>& io_nanoseconds)
{
    Spread l_spread;
    double l_sum = 0;
    for (float l_ns : io_nanoseconds)
    {
        l_sum += l_ns;
        l_spread.overMillisecond += l_ns > 1e6f ? 1 : 0;
    }
    l_spread.mean = l_sum / double(io_nanoseconds.size());
    const size_t l_at = io_nanoseconds.size() - 1 - io_nanoseconds.size() / 10000;
    std::nth_element(io_nanoseconds.begin(), io_nanoseconds.begin() + long(l_at), io_nanoseconds.end());
    l_spread.high = io_nanoseconds[l_at];
    l_spread.longest = *std::max_element(io_nanoseconds.begin(), io_nanoseconds.end());
    return l_spread;
}

void PrintSpread(const char* ip_what, const Spread& i_store, const Spread& i_baseline)
{
    std::printf("%-34s %12.1f ns | std::unordered_map %12.1f ns | ratio %7.2f\n", ip_what, i_store.mean,
                i_baseline.mean, i_store.mean / i_baseline.mean);
    std::printf("%-34s %12.1f ns | std::unordered_map %12.1f ns | ratio %7.2f\n", "  99.99th percentile",
                i_store.high, i_baseline.high, i_store.high / i_baseline.high);
    std::printf("%-34s %12.3f ms | std::unordered_map %12.3f ms | ratio %7.2f\n", "  longest single insert",
                i_store.longest / 1e6, i_baseline.longest / 1e6, i_store.longest / i_baseline.longest);
    std::printf("%-34s %12.1f x mean; inserts over 1 ms: %ld (map: %ld)\n", "  longest against the mean",
                i_store.longest / i_store.mean, i_store.overMillisecond, i_baseline.overMillisecond);
}
} // namespace

int main(int argc, char** argv)
{
    BenchStart(argc, argv);
    const long l_items = argc > 1 ? std::max(1L, std::atol(argv[1])) : QuickOr(20000L, 2000000L);
    Type* lp_type = d.NewType("bench_value", 0, false, false);

    std::vector<std::string> l_values;
    l_values.reserve(size_t(l_items));
    for (long l_n = 0; l_n < l_items; ++l_n)
        l_values.push_back(ValueOf(l_n));
    std::vector<float> l_times(static_cast<size_t>(l_items));

    std::unordered_map<std::string, long> l_map;
    for (long l_n = 0; l_n < l_items; ++l_n)
    {
        const auto l_start = Clock::now();
        l_map.emplace(l_values[size_t(l_n)], l_n);
        l_times[size_t(l_n)] = float(Nanoseconds(l_start, Clock::now()));
    }
    const Spread l_mapSpread = SpreadOf(l_times);

    // Values are made before the clock starts, as the map's were.
    std::vector<Value> l_keys;
    l_keys.reserve(size_t(l_items));
    for (const std::string& l_value : l_values)
        l_keys.emplace_back(l_value);
    for (long l_n = 0; l_n < l_items; ++l_n)
    {
        const auto l_start = Clock::now();
        lp_type->NewItem(l_keys[size_t(l_n)]);
        l_times[size_t(l_n)] = float(Nanoseconds(l_start, Clock::now()));
    }
    const Spread l_storeSpread = SpreadOf(l_times);

    std::printf("value index: %ld items of one type\n", l_items);
    PrintSpread("create an item by value, mean", l_storeSpread, l_mapSpread);

    // Lookups in a scattered order, so that neither side rides on the cache.
    const long l_lookups = std::min(l_items, 1000000L);
    std::vector<Value> l_absent;
    l_absent.reserve(size_t(l_lookups));
    for (long l_n = 0; l_n < l_lookups; ++l_n)
        l_absent.emplace_back(ValueOf(l_items + l_n));
    long l_found = 0;
    auto l_start = Clock::now();
    for (long l_n = 0; l_n < l_lookups; ++l_n)
        l_found += long(l_map.count(l_keys[size_t(l_n * 7919L % l_items)].Bytes()));
    const double l_mapPresent = Nanoseconds(l_start, Clock::now()) / double(l_lookups);
    l_start = Clock::now();
    for (long l_n = 0; l_n < l_lookups; ++l_n)
        l_found += long(lp_type->HasItem(l_keys[size_t(l_n * 7919L % l_items)]).IsNotNull());
    const double l_storePresent = Nanoseconds(l_start, Clock::now()) / double(l_lookups);
    l_start = Clock::now();
    for (long l_n = 0; l_n < l_lookups; ++l_n)
        l_found += long(l_map.count(l_absent[size_t(l_n)].Bytes()));
    const double l_mapAbsent = Nanoseconds(l_start, Clock::now()) / double(l_lookups);
    l_start = Clock::now();
    for (long l_n = 0; l_n < l_lookups; ++l_n)
        l_found += long(lp_type->HasItem(l_absent[size_t(l_n)]).IsNotNull());
    const double l_storeAbsent = Nanoseconds(l_start, Clock::now()) / double(l_lookups);
    std::printf("%-34s %12.1f ns | std::unordered_map %12.1f ns | ratio %7.2f\n", "look up a present value",
                l_storePresent, l_mapPresent, l_storePresent / l_mapPresent);
    std::printf("%-34s %12.1f ns | std::unordered_map %12.1f ns | ratio %7.2f\n", "look up an absent value",
                l_storeAbsent, l_mapAbsent, l_storeAbsent / l_mapAbsent);
    std::printf("(%ld items, %ld found, expected %ld)\n", long(lp_type->ItemCount()), l_found, 2 * l_lookups);
    BenchRequire(long(lp_type->ItemCount()) == l_items && l_found == 2 * l_lookups, "every value found once");
    return 0;
}
