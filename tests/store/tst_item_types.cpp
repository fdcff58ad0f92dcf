// How an item finds its types: its own from the region of the store's arena its slab lies in, whatever other
// types' slabs lie around it, and its partner groups' by the number each type gets when it is declared, which
// must order the types as their addresses do, so that an item's groups come in address order of their types
// however the item was connected and disconnected.
#include "TestMain.h"

#include "store/Data.h"
#include "store/StoreArena.h"

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{
const int c_partnerTypes = 20;
const int c_smallTypes = 256;
const int c_singleTypes = 128;
const size_t c_page = 4096;

// The item's groups as the table lists them, with a check that their types ascend by address.
bool GroupsAscend(const ItemPtr& i_item, std::map<Type*, ItemSet>& o_groups)
{
    o_groups.clear();
    Type* lp_previous = nullptr;
    for (const auto& l_group : i_item->Connections())
    {
        Type* lp_type = l_group.PartnerType();
        if (lp_previous && !std::less<Type*>()(lp_previous, lp_type))
            return false;
        lp_previous = lp_type;
        o_groups[lp_type] = l_group.Partners().ToSet();
    }
    return true;
}
} // namespace

class TestItemTypes : public QObject
{
    Q_OBJECT

    Type* mp_hub = nullptr;
    std::vector<Type*> m_partnerTypes;
    std::vector<Type*> m_smallTypes;
    std::vector<Type*> m_singleTypes; // never given an item before aTypeWithOneItemTakesOneRegion

private slots:
    void initTestCase()
    {
        mp_hub = d.NewType("t_hub", 0, false, true);
        for (int l_t = 0; l_t < c_partnerTypes; ++l_t)
        {
            Type* lp_type = d.NewType("t_partner_" + std::to_string(l_t), 0, false, true);
            mp_hub->RelateToType(lp_type, 1, 1, false);
            m_partnerTypes.push_back(lp_type);
            // Items between the declarations, so that types and items share the arena as in the program.
            for (int l_n = 0; l_n < l_t * 7; ++l_n)
                (*mp_hub)["filler " + std::to_string(l_t) + " " + std::to_string(l_n)];
        }
        for (int l_t = 0; l_t < c_smallTypes; ++l_t)
            m_smallTypes.push_back(d.NewType("t_small_" + std::to_string(l_t), 0, false, true));
        for (int l_t = 0; l_t < c_singleTypes; ++l_t)
            m_singleTypes.push_back(d.NewType("t_single_" + std::to_string(l_t), 0, false, true));
    }

    void init() { d.RemoveAllItems(); }

    void numbersOrderTypesAsTheirAddresses()
    {
        std::map<std::string, Type*> l_byName;
        d.GetTypes(l_byName);
        std::vector<Type*> l_types;
        for (const auto& l_entry : l_byName)
            l_types.push_back(l_entry.second);
        QVERIFY(l_types.size() > size_t(c_partnerTypes));
        for (Type* lp_a : l_types)
        {
            QCOMPARE(Type::OfNumber(lp_a->Number()), lp_a);
            for (Type* lp_b : l_types)
                QCOMPARE(std::less<Type*>()(lp_a, lp_b), lp_a->Number() < lp_b->Number());
        }
    }

    // Three types grow through slabs of every size in turns, so that their slabs interleave with each other's
    // and with the one-region slabs of many small types; every item still reads its own type, also in a slot
    // freed by one item and taken again by the next.
    void everyItemReadsItsOwnType()
    {
        std::vector<std::pair<ItemPtr, Type*>> l_made;
        const auto l_make = [&l_made](Type* ip_type, const std::string& i_value)
        { l_made.emplace_back((*ip_type)[i_value], ip_type); };
        for (int l_n = 0; l_n < 30000; ++l_n)
        {
            for (int l_t = 0; l_t < 3; ++l_t)
                if (l_n % (l_t + 1) == 0)
                    l_make(m_partnerTypes[size_t(l_t)], "item " + std::to_string(l_n));
            if (l_n % 100 == 0 && l_n / 100 < c_smallTypes)
                l_make(m_smallTypes[size_t(l_n / 100)], "only");
        }
        for (const auto& l_item : l_made)
            QCOMPARE(l_item.first.GetType(), l_item.second);
        for (Type* lp_type : m_smallTypes)
            QCOMPARE(lp_type->ItemCount(), size_t(1));

        // Freed slots of one type go back to it alone.
        for (size_t l_i = 0; l_i < l_made.size(); l_i += 3)
            l_made[l_i].first.Remove();
        for (int l_n = 0; l_n < 20000; ++l_n)
            for (int l_t = 0; l_t < 3; ++l_t)
                l_make(m_partnerTypes[size_t(l_t)], "again " + std::to_string(l_n));
        for (size_t l_i = 0; l_i < l_made.size(); ++l_i)
            if (l_i % 3 != 0 || l_i >= l_made.size() - 60000)
                QCOMPARE(l_made[l_i].first.GetType(), l_made[l_i].second);
        for (int l_t = 0; l_t < 3; ++l_t)
        {
            Type* lp_type = m_partnerTypes[size_t(l_t)];
            size_t l_wrong = 0;
            lp_type->ForEachItem([&](Item* ip_item) { l_wrong += ip_item->GetType() != lp_type ? 1 : 0; });
            QCOMPARE(l_wrong, size_t(0));
        }
    }

    // A type whose every item is gone hands its slots out again from the lowest address, as a new type
    // does, so that a store emptied and filled again appends to partner groups in order; while any item
    // is held, even a removed one that an open walk still reads, freed slots come back the last first.
    void anEmptiedTypeStartsAgainFromItsFirstSlot()
    {
        Type* lp_type = m_partnerTypes[7];
        const auto l_fill = [lp_type](const std::string& i_prefix, int i_count)
        {
            std::vector<Item*> l_addresses;
            for (int l_n = 0; l_n < i_count; ++l_n)
                l_addresses.push_back((*lp_type)[i_prefix + std::to_string(l_n)].Get());
            return l_addresses;
        };
        const std::vector<Item*> l_first = l_fill("first ", 20000);
        QVERIFY(std::is_sorted(l_first.begin(), l_first.end(), std::less<Item*>()));
        for (Item* lp_item : l_first)
            ItemPtr(lp_item).Remove();
        QCOMPARE(l_fill("second ", 20000), l_first);

        // Three removed of many: the last removed comes back first.
        const std::vector<Item*> l_removed = {l_first[10], l_first[500], l_first[19000]};
        for (Item* lp_item : l_removed)
            ItemPtr(lp_item).Remove();
        QCOMPARE(l_fill("third ", 3), (std::vector<Item*>{l_first[19000], l_first[500], l_first[10]}));

        // Everything removed inside a walk, and new items made before it ends: the removed ones are held
        // until then, so the new ones take slots no one else has, and keep them after the walk.
        std::vector<ItemPtr> l_made;
        {
            StoreWalk l_walk;
            std::vector<Item*> l_all;
            lp_type->ForEachItem([&l_all](Item* ip_item) { l_all.push_back(ip_item); });
            for (Item* lp_item : l_all)
                ItemPtr(lp_item).Remove();
            for (int l_n = 0; l_n < 100; ++l_n)
                l_made.push_back((*lp_type)["in walk " + std::to_string(l_n)]);
        }
        const std::vector<Item*> l_after = l_fill("after walk ", 100);
        for (int l_n = 0; l_n < 100; ++l_n)
        {
            QCOMPARE(l_made[size_t(l_n)].AsString(), QStringLiteral("in walk %1").arg(l_n));
            QVERIFY(std::find(l_after.begin(), l_after.end(), l_made[size_t(l_n)].Get()) == l_after.end());
        }
        QCOMPARE(lp_type->ItemCount(), size_t(200));
    }

    // A type with one item takes one region of the arena, not more: untouched pages cost nothing, but the
    // arena's pages are large where the system offers it, so whatever is handed out is resident.
    void aTypeWithOneItemTakesOneRegion()
    {
        const size_t l_before = StoreArena::UsedBytes();
        for (Type* lp_type : m_singleTypes)
            QCOMPARE((*lp_type)["only"].GetType(), lp_type);
        const size_t l_grown = StoreArena::UsedBytes() - l_before;
        QVERIFY(l_grown >= m_singleTypes.size() * sizeof(Item));
        QVERIFY2(l_grown <= (m_singleTypes.size() + 1) * c_page,
                 qPrintable(QString::number(l_grown / m_singleTypes.size()) + " bytes per one-item type"));
        for (Type* lp_type : m_singleTypes)
            QCOMPARE(lp_type->HasItem("only").GetType(), lp_type);
    }

    // Groups are made and dropped in the middle of the table, in place and in its heap array: each keeps
    // its partners and its type, and the table stays in address order of the types.
    void groupsStayInTypeOrder_data()
    {
        QTest::addColumn<int>("order");
        QTest::newRow("declaration order") << 0;
        QTest::newRow("reverse order") << 1;
        QTest::newRow("shuffled") << 2;
        QTest::newRow("shuffled again") << 3;
    }

    void groupsStayInTypeOrder()
    {
        QFETCH(int, order);
        const ItemPtr l_hub = (*mp_hub)["hub"];
        // One partner of each type, two of every third type.
        std::vector<ItemPtr> l_partners;
        for (int l_t = 0; l_t < c_partnerTypes; ++l_t)
            for (int l_n = 0; l_n < (l_t % 3 == 0 ? 2 : 1); ++l_n)
                l_partners.push_back((*m_partnerTypes[size_t(l_t)])["p" + std::to_string(l_n)]);
        std::mt19937 l_random(uint32_t(order) * 7919u);
        if (order == 1)
            std::reverse(l_partners.begin(), l_partners.end());
        else if (order >= 2)
            std::shuffle(l_partners.begin(), l_partners.end(), l_random);

        std::map<Type*, ItemSet> l_expected;
        std::map<Type*, ItemSet> l_groups;
        std::map<Type*, ItemSet> l_copied;
        for (const ItemPtr& l_partner : l_partners)
        {
            l_hub += l_partner;
            l_expected[l_partner.GetType()].insert(l_partner);
            QVERIFY(GroupsAscend(l_hub, l_groups));
            QCOMPARE(l_groups, l_expected);
            l_hub->GetConnectedItems(l_copied);
            QCOMPARE(l_copied, l_expected);
            QCOMPARE(l_partner[mp_hub->Name()], l_hub);
        }
        std::shuffle(l_partners.begin(), l_partners.end(), l_random);
        for (const ItemPtr& l_partner : l_partners)
        {
            l_hub -= l_partner;
            ItemSet& l_group = l_expected[l_partner.GetType()];
            l_group.erase(l_partner);
            if (l_group.empty())
                l_expected.erase(l_partner.GetType());
            QVERIFY(GroupsAscend(l_hub, l_groups));
            QCOMPARE(l_groups, l_expected);
            QVERIFY(!l_partner.IsConnected(l_hub));
        }
        QVERIFY(l_hub.IsDisconnectedFromAll());
    }

    // One group is driven through every form a group takes (empty, a lone partner, arrays, chunks, and
    // back) while other groups sit around it, in place or in the table's heap block: after each step every
    // group is found by its type with its own partners, and the table stays in type order.
    void groupsKeepTheirTypeInEveryForm_data()
    {
        QTest::addColumn<int>("others");  // groups of other types beside the one that grows
        QTest::addColumn<int>("growing"); // its place among the partner types
        QTest::newRow("alone") << 0 << 5;
        QTest::newRow("one other, after it") << 1 << 0;
        QTest::newRow("one other, before it") << 1 << 19;
        QTest::newRow("three others, in the middle") << 3 << 2;
        QTest::newRow("six others, first") << 6 << 0;
        QTest::newRow("six others, last") << 6 << 19;
    }

    void groupsKeepTheirTypeInEveryForm()
    {
        QFETCH(int, others);
        QFETCH(int, growing);
        const ItemPtr l_hub = (*mp_hub)["hub"];
        Type* lp_growing = m_partnerTypes[size_t(growing)];
        std::vector<ItemPtr> l_pool;
        for (int l_n = 0; l_n < 1200; ++l_n)
            l_pool.push_back((*lp_growing)["member " + std::to_string(l_n)]);
        std::map<Type*, ItemSet> l_expected;
        // The others: a lone partner, two, and five, in turns, of the types spread around the growing one.
        for (int l_o = 0, l_t = 0; l_o < others; ++l_t)
        {
            if (l_t == growing)
                continue;
            Type* lp_type = m_partnerTypes[size_t(l_t * 3 % c_partnerTypes)];
            if (lp_type == lp_growing || l_expected.count(lp_type))
                continue;
            const int l_count = l_o % 3 == 0 ? 1 : l_o % 3 == 1 ? 2 : 5;
            for (int l_n = 0; l_n < l_count; ++l_n)
            {
                const ItemPtr l_partner = (*lp_type)["other " + std::to_string(l_n)];
                l_hub += l_partner;
                l_expected[lp_type].insert(l_partner);
            }
            ++l_o;
        }

        std::mt19937 l_random(uint32_t(others * 31 + growing));
        std::vector<ItemPtr> l_order(l_pool);
        std::shuffle(l_order.begin(), l_order.end(), l_random);
        std::map<Type*, ItemSet> l_groups;
        size_t l_held = 0;
        for (size_t l_target : {size_t(1), size_t(2), size_t(3), size_t(40), size_t(1100), size_t(260),
                                size_t(200), size_t(2), size_t(1), size_t(0)})
        {
            for (; l_held < l_target; ++l_held)
            {
                l_hub += l_order[l_held];
                l_expected[lp_growing].insert(l_order[l_held]);
            }
            for (; l_held > l_target; --l_held)
            {
                l_hub -= l_order[l_held - 1];
                l_expected[lp_growing].erase(l_order[l_held - 1]);
            }
            if (l_expected[lp_growing].empty())
                l_expected.erase(lp_growing);
            const QByteArray l_when = QByteArray::number(qulonglong(l_target)) + " partners";
            QVERIFY2(GroupsAscend(l_hub, l_groups), l_when.constData());
            QVERIFY2(l_groups == l_expected, l_when.constData());
            QCOMPARE(l_hub->Connections().size(), l_expected.size());
            for (const auto& l_entry : l_expected)
            {
                QVERIFY2(l_hub->Connections().count(l_entry.first) == 1, l_when.constData());
                QCOMPARE(l_hub[l_entry.first->Name()], *l_entry.second.begin());
            }
            // Members and non-members answer as they should, through either end.
            for (size_t l_i = 0; l_i < l_pool.size(); l_i += 37)
            {
                const bool l_member = std::find(l_order.begin(), l_order.begin() + long(l_held),
                                                l_pool[l_i]) != l_order.begin() + long(l_held);
                QCOMPARE(l_hub.IsConnected(l_pool[l_i]), l_member);
                QCOMPARE(l_pool[l_i].IsConnected(l_hub), l_member);
            }
        }
        for (const auto& l_entry : std::map<Type*, ItemSet>(l_expected))
            for (const ItemPtr& l_partner : l_entry.second)
                l_hub -= l_partner;
        QVERIFY(l_hub.IsDisconnectedFromAll());
        QVERIFY(l_hub->Connections().empty());
    }
};

QUORVANE_TEST_MAIN(TestItemTypes)
#include "tst_item_types.moc"
