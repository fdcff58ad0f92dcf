// How an item's partner groups name their types: by the number each type gets when it is declared, which
// must order the types as their addresses do, so that an item's groups come in address order of their types
// however the item was connected and disconnected.
#include "TestMain.h"

#include "store/Data.h"

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{
const int c_partnerTypes = 20;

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
};

QUORVANE_TEST_MAIN(TestItemTypes)
#include "tst_item_types.moc"
