// The sort that stops and resumes must end exactly where one stable sort ends, whatever the budget per
// step, keeping equal entries in the order they came, and must stop more than once on a long list.
#include "TestMain.h"
#include "store/SlicedSort.h"

#include <QtTest>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace
{
// A key with many equals, and the place it came from, which the key order must keep for equal keys.
using Entry = std::pair<int, int>;
struct KeyLess
{
    bool operator()(const Entry& i_a, const Entry& i_b) const { return i_a.first < i_b.first; }
};

std::vector<Entry> Entries(int i_count, int i_distinctKeys, const QString& i_shape)
{
    std::mt19937 l_random(12345u + static_cast<unsigned>(i_count));
    std::vector<Entry> l_entries;
    for (int l_index = 0; l_index < i_count; ++l_index)
    {
        int l_key = static_cast<int>(l_random() % static_cast<unsigned>(i_distinctKeys));
        if (i_shape == QLatin1String("ascending"))
            l_key = l_index / 3;
        else if (i_shape == QLatin1String("descending"))
            l_key = (i_count - l_index) / 3;
        l_entries.emplace_back(l_key, l_index);
    }
    return l_entries;
}
// An entry that counts how often entries are moved.
struct Counted
{
    Entry entry;
    static inline size_t s_moves = 0;

    Counted(Entry i_entry) : entry(i_entry) {}
    Counted(const Counted& i_other) = default;
    Counted(Counted&& i_other) noexcept : entry(i_other.entry) { ++s_moves; }
    Counted& operator=(const Counted& i_other) = default;
    Counted& operator=(Counted&& i_other) noexcept
    {
        entry = i_other.entry;
        ++s_moves;
        return *this;
    }
};
struct CountedLess
{
    bool operator()(const Counted& i_a, const Counted& i_b) const { return i_a.entry.first < i_b.entry.first; }
};
} // namespace

class SlicedSortTest : public QObject
{
    Q_OBJECT

private slots:
    void endsAsOneStableSort_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("distinctKeys");
        QTest::addColumn<QString>("shape");
        QTest::addColumn<int>("work");
        QTest::newRow("empty") << 0 << 1 << "random" << 1;
        QTest::newRow("one") << 1 << 1 << "random" << 1;
        QTest::newRow("one short run") << 255 << 10 << "random" << 3;
        QTest::newRow("two runs, the second of one") << 257 << 10 << "random" << 7;
        QTest::newRow("odd number of runs") << 3 * 256 + 17 << 50 << "random" << 1;
        QTest::newRow("many equal keys") << 5000 << 4 << "random" << 100;
        QTest::newRow("distinct keys, large steps") << 20000 << 1000000 << "random" << 50000;
        QTest::newRow("already in order") << 4000 << 1 << "ascending" << 13;
        QTest::newRow("in reverse order") << 4000 << 1 << "descending" << 13;
        QTest::newRow("whole in one step") << 10000 << 100 << "random" << 100000000;
    }
    void endsAsOneStableSort()
    {
        QFETCH(int, count);
        QFETCH(int, distinctKeys);
        QFETCH(QString, shape);
        QFETCH(int, work);
        std::vector<Entry> l_expected = Entries(count, distinctKeys, shape);
        SlicedSort<Entry, KeyLess> l_sort(l_expected, KeyLess());
        std::stable_sort(l_expected.begin(), l_expected.end(), KeyLess());

        int l_steps = 1;
        while (l_sort.Step(static_cast<size_t>(work)))
        {
            ++l_steps;
            QVERIFY2(l_steps < 10000000, "the sort never ends");
        }
        QCOMPARE(l_sort.Sorted(), l_expected);
        // Done stays done: nothing is left.
        QVERIFY(!l_sort.Step(1));
        QCOMPARE(l_sort.Sorted(), l_expected);
        // A long list with a small budget is never sorted in one step.
        if (count > 1000 && work < 1000)
            QVERIFY2(l_steps > count / 256, qPrintable(QString::number(l_steps)));
    }

    // Entries that own memory are moved, not copied or lost, through every merge.
    void movesOwningEntries()
    {
        std::vector<std::string> l_names;
        for (int l_index = 0; l_index < 3000; ++l_index)
            l_names.push_back("a name long enough to be held on the heap " + std::to_string((l_index * 7919) % 3000));
        std::vector<std::string> l_expected = l_names;
        std::sort(l_expected.begin(), l_expected.end());
        SlicedSort<std::string, std::less<std::string>> l_sort(std::move(l_names), std::less<std::string>());
        while (l_sort.Step(500))
        {
        }
        QCOMPARE(l_sort.Sorted(), l_expected);
    }

    // A step moves about as many entries as its budget, also where one side of a merge runs out and the rest
    // of the other is moved over: a list already in order does that in every merge, half the list in the
    // last pass.
    void stepMovesAboutItsBudget_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::newRow("already in order") << "ascending";
        QTest::newRow("in reverse order") << "descending";
        QTest::newRow("random") << "random";
    }
    void stepMovesAboutItsBudget()
    {
        QFETCH(QString, shape);
        const int l_count = 100000;
        const size_t l_work = 64;
        std::vector<Counted> l_entries;
        for (const Entry& l_entry : Entries(l_count, 1000, shape))
            l_entries.push_back(Counted{l_entry});
        std::vector<Entry> l_expected = Entries(l_count, 1000, shape);
        std::stable_sort(l_expected.begin(), l_expected.end(), KeyLess());
        SlicedSort<Counted, CountedLess> l_sort(std::move(l_entries), CountedLess());
        size_t l_mostMoves = 0;
        for (bool l_more = true; l_more;)
        {
            const size_t l_before = Counted::s_moves;
            l_more = l_sort.Step(l_work);
            l_mostMoves = std::max(l_mostMoves, Counted::s_moves - l_before);
        }
        std::vector<Entry> l_sorted;
        for (const Counted& l_entry : l_sort.Sorted())
            l_sorted.push_back(l_entry.entry);
        QCOMPARE(l_sorted, l_expected);
        // A short run is sorted whole, which moves its few hundred entries a few times over.
        QVERIFY2(l_mostMoves <= 16 * 256, qPrintable(QString::number(l_mostMoves)));
    }
};

QUORVANE_TEST_MAIN(SlicedSortTest)
#include "tst_sliced_sort.moc"
