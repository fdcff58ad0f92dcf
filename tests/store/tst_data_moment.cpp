// What a moment of the store records while a long save walks it: its records grow a few entries per change
// however many changes came before, it records nothing for the pairs of items made since (they were not
// there), and it still answers with the partners an item had at the moment.
#include "TestMain.h"
#include "store/Data.h"
#include "store/DataMoment.h"
#include "store/LeftoverQueue.h"
#include "store/Limits.h"
#include "store/MappedPages.h"
#include "store/SpreadHashTable.h"
#include "store/TurnScheduler.h"

#include <QtTest>

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace
{

// Counts its calls. Cheap and throwing nothing, so the standard table keeps no hash codes and asks it again
// for every entry it relinks.
size_t s_hashCalls = 0;
struct CountingHash
{
    size_t operator()(int i_key) const noexcept
    {
        ++s_hashCalls;
        return std::hash<int>()(i_key);
    }
};

// The largest block a table asked of its allocator, or gave back to it, in one call.
size_t s_largestBlock = 0;
template <class T> struct CountingAllocator
{
    using value_type = T;
    CountingAllocator() = default;
    template <class U> CountingAllocator(const CountingAllocator<U>&) {}
    T* allocate(size_t i_count)
    {
        s_largestBlock = std::max(s_largestBlock, i_count * sizeof(T));
        return std::allocator<T>().allocate(i_count);
    }
    void deallocate(T* ip_block, size_t i_count)
    {
        s_largestBlock = std::max(s_largestBlock, i_count * sizeof(T));
        std::allocator<T>().deallocate(ip_block, i_count);
    }
    template <class U> bool operator==(const CountingAllocator<U>&) const { return true; }
    template <class U> bool operator!=(const CountingAllocator<U>&) const { return false; }
};

// A few pages: what one call may clear or give back. A table of this test's size has arrays of megabytes.
constexpr size_t c_fewBytes = 64 * 1024;

// Runs the leftover queue until nothing waits, and checks that no call gave back more than a step's share
// of pages, nor any step more than its units.
void GiveBackOverTurns()
{
    LeftoverQueue::Instance().ResetMostFreed();
    QVERIFY(TurnScheduler::Instance().RunUntilIdle());
    QCOMPARE(MappedPages::PagesWaiting(), size_t(0));
    QVERIFY2(MappedPages::MostPagesGivenBackAtOnce() <= Limits::momentFreeUnitsPerClockRead,
             qPrintable(QString::number(MappedPages::MostPagesGivenBackAtOnce())));
    QVERIFY(LeftoverQueue::Instance().MostFreedInOneStep() <= Limits::momentFreeUnitsPerStep);
}

} // namespace

class DataMomentTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        Type* lp_bulk = d.NewType("bulk", 0, false, true);
        Type* lp_tag = d.NewType("tag", 1, false, true);
        lp_bulk->RelateToType(lp_tag, 1, 1, false); // many to many
    }

    void init() { d.RemoveAllItems(); }

    // Every insertion costs a few hash calls at any size, sets and maps alike, and every entry stays found
    // while the old table empties into the new one; entries go one at a time.
    void tableGrowsAFewEntriesPerInsertion_data()
    {
        QTest::addColumn<bool>("map");
        QTest::newRow("set") << false;
        QTest::newRow("map") << true;
    }

    void tableGrowsAFewEntriesPerInsertion()
    {
        QFETCH(bool, map);
        SpreadHashTable<std::unordered_set<int, CountingHash>> l_set;
        SpreadHashTable<std::unordered_map<int, int, CountingHash>> l_map;
        constexpr int c_count = 200000;
        size_t l_mostCalls = 0;
        for (int l_key = 0; l_key < c_count; ++l_key)
        {
            s_hashCalls = 0;
            const bool l_made = map ? l_map.Emplace(l_key, -l_key).second : l_set.Emplace(l_key).second;
            QVERIFY(l_made);
            l_mostCalls = std::max(l_mostCalls, s_hashCalls);
            // Again: found, not made twice.
            QVERIFY(!(map ? l_map.Emplace(l_key, 0).second : l_set.Emplace(l_key).second));
        }
        // A look in each table, the insertion, and for each entry moved its bucket and its neighbours'; a
        // table that grew in one go would have asked for every entry's.
        QVERIFY2(l_mostCalls <= 16,
                 qPrintable(QString::number(l_mostCalls)));
        QVERIFY((map ? l_map.MovedCount() : l_set.MovedCount()) > 0);
        QCOMPARE(map ? l_map.Size() : l_set.Size(), size_t(c_count));
        for (int l_key = 0; l_key < c_count; l_key += 97)
        {
            QVERIFY(map ? l_map.Find(l_key) != nullptr : l_set.Contains(l_key));
            if (map)
                QCOMPARE(l_map.Find(l_key)->second, -l_key);
        }
        QVERIFY(map ? l_map.Find(c_count) == nullptr : !l_set.Contains(c_count));
        for (int l_left = c_count; l_left > 0; --l_left)
        {
            QCOMPARE(map ? l_map.Size() : l_set.Size(), size_t(l_left));
            map ? l_map.EraseOne() : l_set.EraseOne();
        }
        QVERIFY(map ? l_map.Empty() : l_set.Empty());
    }

    // Erasures followed by insertions, which a moment's records never see but the table allows: every entry
    // left or added stays found. Erasing nearly all of a large table leaves its few entries spread over many
    // slots, and the insertions after it outgrow the array made for those few more than once.
    void insertionsAfterErasuresFindEveryEntry_data()
    {
        QTest::addColumn<bool>("map");
        QTest::addColumn<int>("kept");
        QTest::newRow("set, most kept") << false << 120000;
        QTest::newRow("set, few kept") << false << 536;
        QTest::newRow("set, fewer kept") << false << 300;
        QTest::newRow("map, few kept") << true << 536;
        QTest::newRow("map, none kept") << true << 0;
    }

    void insertionsAfterErasuresFindEveryEntry()
    {
        QFETCH(bool, map);
        QFETCH(int, kept);
        SpreadHashTable<std::unordered_set<int, CountingHash>> l_set;
        SpreadHashTable<std::unordered_map<int, int, CountingHash>> l_map;
        const auto l_add = [&](int i_key) { return map ? l_map.Emplace(i_key, -i_key).second : l_set.Emplace(i_key).second; };
        const auto l_has = [&](int i_key) { return map ? l_map.Contains(i_key) : l_set.Contains(i_key); };
        const auto l_size = [&] { return map ? l_map.Size() : l_set.Size(); };
        // Just short of the size at which the table grows for the third time past half a million slots.
        constexpr int c_first = 393000;
        for (int l_key = 0; l_key < c_first; ++l_key)
            QVERIFY(l_add(l_key));
        while (l_size() > size_t(kept))
            map ? l_map.EraseOne() : l_set.EraseOne();
        constexpr int c_later = 8000;
        for (int l_key = c_first; l_key < c_first + c_later; ++l_key)
            QVERIFY(l_add(l_key));
        QCOMPARE(l_size(), size_t(kept + c_later));
        for (int l_key = c_first; l_key < c_first + c_later; ++l_key)
        {
            QVERIFY(l_has(l_key));
            if (map)
                QCOMPARE(l_map.Find(l_key)->second, -l_key);
        }
        int l_left = 0;
        for (int l_key = 0; l_key < c_first; ++l_key)
            l_left += l_has(l_key) ? 1 : 0;
        QCOMPARE(l_left, kept);
        // Not made twice.
        QVERIFY(!l_add(c_first));
    }

    // No call makes, clears or frees a whole array, however large the table grew: its arrays are pages that
    // the system fills with zeros as they are first written, and they go back a few pages per step of the
    // leftover queue once emptied, never inside an insertion, an erasure or the table's end.
    void noCallTouchesAWholeArray_data()
    {
        QTest::addColumn<bool>("map");
        QTest::newRow("set") << false;
        QTest::newRow("map") << true;
    }

    void noCallTouchesAWholeArray()
    {
        QFETCH(bool, map);
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        const size_t l_heldBefore = MappedPages::PagesHeld();
        MappedPages::ResetMostGivenBack();
        s_largestBlock = 0;
        constexpr int c_count = 300000;
        size_t l_mostHeld = 0;
        {
            SpreadHashTable<std::unordered_set<int, CountingHash, std::equal_to<int>, CountingAllocator<int>>> l_set;
            SpreadHashTable<
                std::unordered_map<int, std::string, CountingHash, std::equal_to<int>,
                                   CountingAllocator<std::pair<const int, std::string>>>>
                l_map;
            for (int l_key = 0; l_key < c_count; ++l_key)
            {
                // Long enough to live on the heap, reached only from the table's pages.
                map ? void(l_map.Emplace(l_key, std::string(40, char('a' + l_key % 26)))) : void(l_set.Emplace(l_key));
                l_mostHeld = std::max(l_mostHeld, MappedPages::PagesHeld() - l_heldBefore);
            }
            QCOMPARE(map ? l_map.Size() : l_set.Size(), size_t(c_count));
            if (map)
                QCOMPARE(l_map.Find(c_count / 2)->second, std::string(40, char('a' + (c_count / 2) % 26)));
            // Half erased one at a time; the rest goes with the table.
            for (int l_left = c_count; l_left > c_count / 2; --l_left)
                map ? l_map.EraseOne() : l_set.EraseOne();
            QCOMPARE(map ? l_map.Size() : l_set.Size(), size_t(c_count / 2));
        }
        QVERIFY2(s_largestBlock <= c_fewBytes, qPrintable(QString::number(s_largestBlock)));
        // The arrays did grow to megabytes, and every page of them is still held: nothing went back in a call
        // of the table's own.
        QVERIFY2(l_mostHeld * MappedPages::PageBytes() > 16 * c_fewBytes, qPrintable(QString::number(l_mostHeld)));
        QCOMPARE(MappedPages::MostPagesGivenBackAtOnce(), size_t(0));
        QVERIFY(MappedPages::PagesWaiting() > 0);
        GiveBackOverTurns();
        QCOMPARE(MappedPages::PagesHeld(), l_heldBefore);
    }

    // A closed moment's records go over later turns: their entries a few at a time, then their arrays' pages
    // a few at a time, none when the records themselves go.
    void closedMomentsRecordsGoAFewPagesPerStep()
    {
        Type* lp_bulk = d.GetType("bulk");
        Type* lp_tag = d.GetType("tag");
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        const size_t l_heldBefore = MappedPages::PagesHeld();
        MappedPages::ResetMostGivenBack();
        ItemPtr l_tag = lp_tag->NewItem(Value("old tag"));
        std::vector<ItemPtr> l_old;
        for (int l_i = 0; l_i < 1000; ++l_i)
            l_old.push_back(lp_bulk->NewItem(Value("old " + std::to_string(l_i))));
        auto lp_leftovers = std::make_unique<MomentLeftovers>();
        {
            DataMoment l_moment;
            std::vector<ItemPtr> l_new;
            for (int l_i = 0; l_i < 100000; ++l_i)
                l_new.push_back(lp_bulk->NewItem(Value("new " + std::to_string(l_i))));
            for (ItemPtr& l_item : l_old)
                l_item += l_tag;
            QCOMPARE(l_moment.RecordedChanges(), size_t(100000 + 2 * 1000));
            QVERIFY(MappedPages::PagesHeld() - l_heldBefore > 16 * c_fewBytes / MappedPages::PageBytes());
            l_moment.CloseInto(*lp_leftovers);
        }
        QCOMPARE(MappedPages::MostPagesGivenBackAtOnce(), size_t(0));
        LeftoverQueue::Instance().Add(*lp_leftovers);
        GiveBackOverTurns();
        QCOMPARE(lp_leftovers->Count(), size_t(0));
        QCOMPARE(MappedPages::PagesHeld(), l_heldBefore);
    }

    // Items made during the moment and connected to old ones and to each other leave one record each; the
    // pairs of old items that change are recorded as before, and the moment's partners are those of the
    // moment: not the new items, and the old partner that went.
    void pairsWithNewItemsAreNotRecorded()
    {
        Type* lp_bulk = d.GetType("bulk");
        Type* lp_tag = d.GetType("tag");
        constexpr int c_old = 50;
        constexpr int c_new = 20000;
        std::vector<ItemPtr> l_old;
        std::vector<ItemPtr> l_tags;
        for (int l_i = 0; l_i < c_old; ++l_i)
        {
            l_old.push_back(lp_bulk->NewItem(Value("old " + std::to_string(l_i))));
            l_tags.push_back(lp_tag->NewItem(Value("tag " + std::to_string(l_i))));
            l_old.back() += l_tags.back();
        }
        DataMoment l_moment;
        std::vector<ItemPtr> l_new;
        for (int l_i = 0; l_i < c_new; ++l_i)
        {
            l_new.push_back(lp_bulk->NewItem(Value("new " + std::to_string(l_i))));
            l_new.back() += l_tags[size_t(l_i) % c_old];
            ItemPtr l_newTag = lp_tag->NewItem(Value("new tag " + std::to_string(l_i)));
            l_new.back() += l_newTag;
            l_old[size_t(l_i) % c_old] += l_newTag;
        }
        QCOMPARE(l_moment.RecordedChanges(), size_t(2 * c_new));
        // One old pair parted: recorded under both orders.
        l_old[0] -= l_tags[0];
        QCOMPARE(l_moment.RecordedChanges(), size_t(2 * c_new + 2));
        QVERIFY2(l_moment.MostMovedByOneChange() <= 4 * SpreadHashTable<std::unordered_set<int>>::MovesPerInsertion,
                 qPrintable(QString::number(l_moment.MostMovedByOneChange())));

        std::vector<Item*> l_partners;
        for (int l_i : {0, 1, c_old - 1})
        {
            l_moment.Partners(l_old[size_t(l_i)].Get(), l_partners);
            QCOMPARE(l_partners, std::vector<Item*>{l_tags[size_t(l_i)].Get()});
            l_moment.Partners(l_tags[size_t(l_i)].Get(), l_partners);
            QCOMPARE(l_partners, std::vector<Item*>{l_old[size_t(l_i)].Get()});
        }
        QVERIFY(l_moment.Existed(l_old[0].Get(), true));
        QVERIFY(!l_moment.Existed(l_new[0].Get(), true));
    }
};

QUORVANE_TEST_MAIN(DataMomentTest)
#include "tst_data_moment.moc"
