// What a moment of the store records while a long save walks it: its records grow a few entries per change
// however many changes came before, it records nothing for the pairs of items made since (they were not
// there), and it still answers with the partners an item had at the moment.
#include "TestMain.h"
#include "store/Data.h"
#include "store/DataMoment.h"
#include "store/SpreadHashTable.h"

#include <QtTest>

#include <algorithm>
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
