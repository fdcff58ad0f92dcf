// The index of a type's items by value against a plain map: random insertions, erasures, lookups and
// reservations through many growths, with values that share their home slot among them, and after every
// step each entry found by its value and present exactly once.
#include "TestMain.h"
#include "store/Data.h"
#include "store/LargePages.h"

#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
uint64_t HashOf(const std::string& i_value)
{
    return ValueIndex::Hash(i_value.data(), i_value.size());
}

// Values whose hashes agree in their low 12 bits with the given ones: in every table of up to 4096 slots
// they share one home slot, the last one for all ones (so that their run wraps around the end).
std::vector<std::string> ValuesAtHome(uint64_t i_home, int i_count, const std::string& i_prefix)
{
    std::vector<std::string> l_values;
    for (long l_n = 0; int(l_values.size()) < i_count; ++l_n)
    {
        std::string l_value = i_prefix + std::to_string(l_n);
        if ((HashOf(l_value) & 0xfff) == i_home)
            l_values.push_back(std::move(l_value));
    }
    return l_values;
}

struct Entry
{
    std::string value;
    Item* item = nullptr;
};
} // namespace

class TestValueIndex : public QObject
{
    Q_OBJECT

    Type* mp_type = nullptr;

    std::vector<Entry> MakePool(int i_distinct, int i_perHome, const std::string& i_prefix)
    {
        std::vector<std::string> l_values;
        for (int l_n = 0; l_n < i_distinct; ++l_n)
            l_values.push_back(i_prefix + "distinct " + std::to_string(l_n));
        for (uint64_t l_home : {uint64_t(0), uint64_t(0xfff), uint64_t(0x555)})
        {
            const std::vector<std::string> l_same =
                ValuesAtHome(l_home, i_perHome, i_prefix + "home " + std::to_string(l_home) + " ");
            l_values.insert(l_values.end(), l_same.begin(), l_same.end());
        }
        std::vector<Entry> l_pool;
        for (const std::string& l_value : l_values)
            l_pool.push_back({l_value, mp_type->NewItem(Value(l_value)).Get()});
        return l_pool;
    }

    // Every entry of the model found by its value, none twice and none else in the index; the absent
    // values asked about are not found.
    static bool Agrees(const ValueIndex& i_index, const std::unordered_map<std::string, Item*>& i_model,
                       const std::vector<const Entry*>& i_absent, QString& o_why)
    {
        if (i_index.Count() != i_model.size())
        {
            o_why = QStringLiteral("count %1, model %2").arg(i_index.Count()).arg(i_model.size());
            return false;
        }
        std::vector<Item*> l_entries;
        i_index.ForEachEntry([&l_entries](Item* ip_item) { l_entries.push_back(ip_item); });
        if (l_entries.size() != i_model.size())
        {
            o_why = QStringLiteral("%1 entries held, model %2").arg(l_entries.size()).arg(i_model.size());
            return false;
        }
        std::sort(l_entries.begin(), l_entries.end());
        if (std::adjacent_find(l_entries.begin(), l_entries.end()) != l_entries.end())
        {
            o_why = QStringLiteral("an entry is held twice");
            return false;
        }
        for (const auto& l_pair : i_model)
        {
            if (!std::binary_search(l_entries.begin(), l_entries.end(), l_pair.second))
            {
                o_why = QStringLiteral("\"%1\" is not held").arg(QString::fromStdString(l_pair.first));
                return false;
            }
            if (i_index.Find(l_pair.first.data(), l_pair.first.size(), HashOf(l_pair.first)) != l_pair.second)
            {
                o_why = QStringLiteral("\"%1\" is not found").arg(QString::fromStdString(l_pair.first));
                return false;
            }
        }
        for (const Entry* lp_absent : i_absent)
            if (!i_model.count(lp_absent->value) &&
                i_index.Find(lp_absent->value.data(), lp_absent->value.size(), HashOf(lp_absent->value)))
            {
                o_why =
                    QStringLiteral("absent \"%1\" is found").arg(QString::fromStdString(lp_absent->value));
                return false;
            }
        return true;
    }

private slots:
    void initTestCase() { mp_type = d.NewType("indexed", 0, false, false); }
    void init() { d.RemoveAllItems(); }

    void matchesModelThroughGrowth_data()
    {
        QTest::addColumn<int>("distinct");
        QTest::addColumn<int>("perHome");
        QTest::addColumn<int>("rounds");
        QTest::addColumn<int>("insertPercent");

        QTest::newRow("distinct values") << 1000 << 0 << 4 << 60;
        QTest::newRow("three homes shared by many") << 300 << 120 << 4 << 60;
        QTest::newRow("shared homes only, with churn") << 0 << 150 << 10 << 52;
        QTest::newRow("small pool, mostly erasing and re-inserting") << 150 << 30 << 40 << 50;
    }
    void matchesModelThroughGrowth()
    {
        QFETCH(int, distinct);
        QFETCH(int, perHome);
        QFETCH(int, rounds);
        QFETCH(int, insertPercent);

        const std::vector<Entry> l_pool =
            MakePool(distinct, perHome, std::string(QTest::currentDataTag()) + ": ");
        const uint32_t l_seed = uint32_t(qHash(QByteArray(QTest::currentDataTag())));
        QRandomGenerator l_random(l_seed);
        long l_growths = 0;
        long l_erasedWhileGrowing = 0;
        long l_checkedWhileGrowing = 0;

        for (int l_round = 0; l_round < rounds; ++l_round)
        {
            ValueIndex l_index;
            std::unordered_map<std::string, Item*> l_model;
            // Entries in the index, for picking one to erase.
            std::vector<const Entry*> l_held;
            bool l_wasGrowing = false;
            const int l_steps = int(l_pool.size()) * 3;
            for (int l_step = 0; l_step < l_steps; ++l_step)
            {
                const Entry& l_any = l_pool[l_random.bounded(quint32(l_pool.size()))];
                std::vector<const Entry*> l_absent = {&l_any};
                const int l_roll = int(l_random.bounded(100));
                const bool l_growing = l_index.Growing();
                if (l_roll < insertPercent)
                {
                    if (!l_model.count(l_any.value))
                    {
                        l_index.Insert(l_any.item, HashOf(l_any.value));
                        l_model.emplace(l_any.value, l_any.item);
                        l_held.push_back(&l_any);
                    }
                }
                else if (l_roll < 90 && !l_held.empty())
                {
                    const size_t l_at = l_random.bounded(quint32(l_held.size()));
                    const Entry* lp_gone = l_held[l_at];
                    l_held[l_at] = l_held.back();
                    l_held.pop_back();
                    l_index.Erase(lp_gone->item, HashOf(lp_gone->value));
                    l_model.erase(lp_gone->value);
                    l_absent.push_back(lp_gone);
                    l_erasedWhileGrowing += l_growing ? 1 : 0;
                }
                else if (l_roll < 99)
                {
                    Item* lp_found =
                        l_index.Find(l_any.value.data(), l_any.value.size(), HashOf(l_any.value));
                    QCOMPARE(lp_found, l_model.count(l_any.value) ? l_any.item : nullptr);
                }
                else if (l_growing)
                    l_index.Reserve(l_model.size() + l_random.bounded(8u));
                l_growths += l_index.Growing() && !l_wasGrowing ? 1 : 0;
                l_wasGrowing = l_index.Growing();
                l_checkedWhileGrowing += l_wasGrowing ? 1 : 0;

                QString l_why;
                if (!Agrees(l_index, l_model, l_absent, l_why))
                    QFAIL(qPrintable(QStringLiteral("round %1, step %2 (%3 entries): %4")
                                         .arg(l_round)
                                         .arg(l_step)
                                         .arg(l_model.size())
                                         .arg(l_why)));
            }
            // Erasing everything leaves nothing behind, whichever table each entry was in.
            for (const Entry* lp_entry : l_held)
                l_index.Erase(lp_entry->item, HashOf(lp_entry->value));
            l_model.clear();
            QString l_why;
            QVERIFY2(Agrees(l_index, l_model, {}, l_why), qPrintable(l_why));
        }
        // The sequence really went through growths and changed the index in their midst.
        QVERIFY2(l_growths >= 2 * rounds, qPrintable(QString::number(l_growths)));
        QVERIFY2(l_erasedWhileGrowing >= 30, qPrintable(QString::number(l_erasedWhileGrowing)));
        QVERIFY2(l_checkedWhileGrowing >= 100, qPrintable(QString::number(l_checkedWhileGrowing)));
    }

    // A table of a large store lies in large pages: a reservation into one, entries in and out of it, and a
    // larger reservation that moves them into another and gives the first back.
    void largeTablesKeepTheirEntries()
    {
        const std::vector<Entry> l_pool = MakePool(3000, 60, "large: ");
        ValueIndex l_index;
        std::unordered_map<std::string, Item*> l_model;
        std::vector<const Entry*> l_absent;
        l_index.Reserve(LargePages::s_pageBytes / sizeof(uint32_t));
        for (const Entry& l_entry : l_pool)
        {
            l_index.Insert(l_entry.item, HashOf(l_entry.value));
            l_model.emplace(l_entry.value, l_entry.item);
        }
        QString l_why;
        QVERIFY2(Agrees(l_index, l_model, {}, l_why), qPrintable(l_why));
        for (size_t l_at = 0; l_at < l_pool.size(); l_at += 3)
        {
            l_index.Erase(l_pool[l_at].item, HashOf(l_pool[l_at].value));
            l_model.erase(l_pool[l_at].value);
            l_absent.push_back(&l_pool[l_at]);
        }
        QVERIFY2(Agrees(l_index, l_model, l_absent, l_why), qPrintable(l_why));
        l_index.Reserve(3 * LargePages::s_pageBytes / sizeof(uint32_t));
        QVERIFY2(Agrees(l_index, l_model, l_absent, l_why), qPrintable(l_why));
    }

    // The same through the type: creation, lookups and removal of items with a growth pending all the while.
    void typeFindsItsItemsAcrossGrowths()
    {
        const int l_count = 20000;
        std::vector<ItemPtr> l_items;
        // A removed item's handle must not be used any more, so whether it lives is kept here.
        std::vector<bool> l_alive;
        for (int l_n = 0; l_n < l_count; ++l_n)
        {
            l_items.push_back(mp_type->NewItem(Value(l_n)));
            l_alive.push_back(true);
            if (l_n % 3 == 2)
            {
                l_items[size_t(l_n / 2)].Remove();
                l_alive[size_t(l_n / 2)] = false;
            }
            // Earlier values, looked up while the index keeps changing.
            const int l_earlier = l_n / 2 + l_n % 7;
            if (l_earlier < l_n)
                QCOMPARE(mp_type->HasItem(Value(l_earlier)),
                         l_alive[size_t(l_earlier)] ? l_items[size_t(l_earlier)] : ItemPtr());
        }
        size_t l_living = 0;
        for (int l_n = 0; l_n < l_count; ++l_n)
        {
            l_living += l_alive[size_t(l_n)] ? 1 : 0;
            QCOMPARE(mp_type->HasItem(Value(l_n)), l_alive[size_t(l_n)] ? l_items[size_t(l_n)] : ItemPtr());
        }
        QCOMPARE(mp_type->ItemCount(), l_living);
        QVERIFY(l_living < size_t(l_count));
        // A living item's value gives that item back; a removed one's makes a new item of that value.
        for (int l_n = 0; l_n < l_count; ++l_n)
        {
            const ItemPtr l_again = mp_type->NewItem(Value(l_n));
            if (l_alive[size_t(l_n)])
                QCOMPARE(l_again, l_items[size_t(l_n)]);
            else
                QCOMPARE(l_again.AsInt(), l_n);
        }
        QCOMPARE(mp_type->ItemCount(), size_t(l_count));
    }
};

QUORVANE_TEST_MAIN(TestValueIndex)
#include "tst_value_index.moc"
