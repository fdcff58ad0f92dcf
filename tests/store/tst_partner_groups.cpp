// Partner groups of every size against a plain ordered set: the lone partner, the sorted array, and the
// chunks a hub item moves to past a thousand partners and leaves again when thinned out. Any lost member,
// duplicate or step out of address order shows as a difference from the model.
#include "Recorder.h"
#include "TestMain.h"

#include "store/PartnerChunks.h"
#include "store/StoreArena.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

namespace
{
std::vector<ItemPtr> Walk(const PartnerGroup& i_group)
{
    std::vector<ItemPtr> l_members;
    for (auto l_at = i_group.begin(); l_at != i_group.end(); l_at++)
        l_members.push_back(*l_at);
    return l_members;
}

// A handle naming any place of the arena's reserved range; partner groups never look at the item itself,
// so references of every size can be tried without making items that far apart.
ItemPtr AtRef(uint32_t i_ref)
{
    return ItemPtr(static_cast<Item*>(StoreArena::AtRef(i_ref)));
}

// Members from a first reference on, each next one a gap further, the gaps taken in turn; stops before the
// 32-bit range would overflow, and then ends with the largest reference when asked to.
std::vector<uint32_t> RefsByGaps(uint32_t i_first, const QList<uint32_t>& i_gaps, int i_count,
                                 bool i_endAtTop)
{
    std::vector<uint32_t> l_refs{i_first};
    for (int l_i = 1; l_i < i_count; ++l_i)
    {
        const uint32_t l_gap = i_gaps[(l_i - 1) % i_gaps.size()];
        if (UINT32_MAX - l_refs.back() < l_gap)
            break;
        l_refs.push_back(l_refs.back() + l_gap);
    }
    if (i_endAtTop && l_refs.back() != UINT32_MAX)
        l_refs.push_back(UINT32_MAX);
    return l_refs;
}

// The chunks as they should be, read from their bytes: none empty, none over its room, each one's first
// and last as its codes say, in increasing order throughout; every member found, and its neighbours that
// are not members not found.
void CheckChunks(const PartnerChunks& i_chunks, const std::set<uint32_t>& i_model, const char* ip_when)
{
    std::vector<uint32_t> l_decoded;
    for (const PartnerChunks::Slot* lp_slot = i_chunks.FirstSlot(); lp_slot <= i_chunks.LastSlot(); ++lp_slot)
    {
        QVERIFY2(lp_slot->used > 0 && lp_slot->used <= PartnerChunks::s_room, ip_when);
        const uint8_t* lp_at = lp_slot->bytes;
        const uint8_t* lp_end = lp_at + lp_slot->used;
        uint32_t l_value = PartnerChunks::Decode(lp_at);
        QVERIFY2(l_value == lp_slot->first, ip_when);
        QVERIFY2(l_decoded.empty() || l_decoded.back() < l_value, ip_when);
        l_decoded.push_back(l_value);
        while (lp_at < lp_end)
        {
            const uint32_t l_gap = PartnerChunks::Decode(lp_at);
            QVERIFY2(l_gap > 0, ip_when);
            l_value += l_gap;
            l_decoded.push_back(l_value);
        }
        QVERIFY2(lp_at == lp_end, ip_when);
        QVERIFY2(l_value == lp_slot->last, ip_when);
    }
    QVERIFY2(std::equal(l_decoded.begin(), l_decoded.end(), i_model.begin(), i_model.end()), ip_when);
    std::vector<uint32_t> l_copied(i_model.size() + 1, 0xdeadbeef);
    i_chunks.CopyTo(l_copied.data());
    QVERIFY2(std::equal(i_model.begin(), i_model.end(), l_copied.begin()), ip_when);
    QVERIFY2(l_copied.back() == 0xdeadbeef, ip_when);
    QVERIFY2(i_chunks.Front() == *i_model.begin(), ip_when);
    for (uint32_t l_member : i_model)
    {
        if (!i_chunks.Contains(l_member))
            QFAIL(qPrintable(QStringLiteral("%1: member %2 not found").arg(ip_when).arg(l_member)));
        for (uint32_t l_near : {l_member - 1, l_member + 1})
            if (l_near != 0 && l_near != UINT32_MAX && !i_model.count(l_near) && i_chunks.Contains(l_near))
                QFAIL(qPrintable(QStringLiteral("%1: %2 found").arg(ip_when).arg(l_near)));
    }
}
} // namespace

class TestPartnerGroups : public QObject
{
    Q_OBJECT

    Type* mp_word = nullptr;
    Type* mp_file = nullptr;
    std::vector<ItemPtr> m_pool; // address order

    // The whole group, read every way callers read it, against the model.
    void Compare(const PartnerGroup& i_group, const std::set<ItemPtr>& i_model, const char* ip_when)
    {
        const std::vector<ItemPtr> l_walked = Walk(i_group);
        const std::vector<ItemPtr> l_expected(i_model.begin(), i_model.end());
        if (l_walked != l_expected)
        {
            size_t l_first = 0;
            while (l_first < l_walked.size() && l_first < l_expected.size() &&
                   l_walked[l_first] == l_expected[l_first])
                ++l_first;
            QFAIL(qPrintable(QStringLiteral("%1: %2 members walked, %3 expected, first difference at %4")
                                 .arg(ip_when)
                                 .arg(l_walked.size())
                                 .arg(l_expected.size())
                                 .arg(l_first)));
        }
        QCOMPARE(i_group.size(), i_model.size());
        QCOMPARE(i_group.empty(), i_model.empty());
        if (!i_model.empty())
            QCOMPARE(i_group.front(), *i_model.begin());
        const ItemSet l_set = i_group.ToSet();
        QVERIFY(std::equal(l_set.begin(), l_set.end(), i_model.begin(), i_model.end()));
        // A walk resumed after any item, member or not, goes on at the next member above it.
        for (const ItemPtr& l_probe : m_pool)
        {
            const auto l_expected = i_model.upper_bound(l_probe);
            const auto l_found = i_group.UpperBound(l_probe);
            if (l_expected == i_model.end() ? l_found != i_group.end() : l_found == i_group.end() || *l_found != *l_expected)
                QFAIL(qPrintable(QStringLiteral("%1: the walk resumed after a probe goes on elsewhere").arg(ip_when)));
        }
    }

private slots:
    void initTestCase()
    {
        mp_word = d.NewType("word", 0, false, false);
        mp_file = d.NewType("file", 0, false, false);
        mp_word->RelateToType(mp_file, 1, 1, false);
        for (int l_i = 0; l_i < 6000; ++l_i)
            m_pool.push_back(mp_file->NewItem(Value(l_i)));
        std::sort(m_pool.begin(), m_pool.end());
    }

    // Random inserts, erasures and look-ups, the group checked whole every few hundred steps. The phases
    // move the size across the array/chunk boundary upwards and back down again.
    void randomAgainstModel_data()
    {
        QTest::addColumn<unsigned>("seed");
        QTest::addColumn<int>("poolSize");
        QTest::addColumn<QList<int>>("targets"); // sizes to drive the group to, one after the other
        QTest::addColumn<int>("appendPercent");  // inserts that take the next member above every other one
        QTest::newRow("random, up through chunks and back to an array")
            << 1u << 6000 << QList<int>{3000, 100, 2500, 0} << 0;
        QTest::newRow("mostly appends, thinned out by random erasures")
            << 2u << 6000 << QList<int>{5000, 200, 4000} << 90;
        QTest::newRow("hovering around the boundary")
            << 3u << 2000 << QList<int>{1030, 1000, 1100, 250, 1200, 240, 1025} << 30;
        QTest::newRow("dense: nearly the whole pool") << 4u << 1800 << QList<int>{1790, 300, 1795} << 0;
    }
    void randomAgainstModel()
    {
        QFETCH(unsigned, seed);
        QFETCH(int, poolSize);
        QFETCH(QList<int>, targets);
        QFETCH(int, appendPercent);
        std::mt19937 l_random(seed);
        const std::vector<ItemPtr> l_pool(m_pool.begin(), m_pool.begin() + poolSize);
        auto l_pick = [&]() { return l_pool[l_random() % l_pool.size()]; };

        PartnerGroup l_group;
        std::set<ItemPtr> l_model;
        size_t l_nextAppend = 0;
        int l_steps = 0;
        for (int l_target : targets)
        {
            while (int(l_model.size()) != l_target)
            {
                const bool l_grow = int(l_model.size()) < l_target;
                // Mostly towards the target, now and then against it, so both operations meet every shape.
                const bool l_insert = l_random() % 5 == 0 ? !l_grow : l_grow;
                if (l_insert)
                {
                    size_t l_index = l_random() % l_pool.size();
                    // Now and then whatever comes (often a member already), else the next one that is not.
                    if (l_random() % 8 != 0)
                        for (size_t l_tries = 0; l_tries < l_pool.size() && l_model.count(l_pool[l_index]);
                             ++l_tries)
                            l_index = (l_index + 1) % l_pool.size();
                    ItemPtr l_item = l_pool[l_index];
                    if (int(l_random() % 100) < appendPercent)
                    {
                        while (l_nextAppend < l_pool.size() && l_model.count(l_pool[l_nextAppend]))
                            ++l_nextAppend;
                        if (l_nextAppend < l_pool.size() &&
                            (l_model.empty() || *l_model.rbegin() < l_pool[l_nextAppend]))
                            l_item = l_pool[l_nextAppend];
                    }
                    l_group.insert(l_item);
                    l_model.insert(l_item);
                }
                else if (!l_model.empty())
                {
                    // Half the time a member, half the time whatever comes (often not a member).
                    ItemPtr l_item = l_pick();
                    if (l_random() % 2)
                    {
                        auto l_at = l_model.lower_bound(l_item);
                        l_item = l_at == l_model.end() ? *l_model.begin() : *l_at;
                    }
                    l_group.erase(l_item);
                    l_model.erase(l_item);
                }
                const ItemPtr l_probe = l_pick();
                QCOMPARE(l_group.count(l_probe), l_model.count(l_probe));
                if (++l_steps % 257 == 0)
                {
                    Compare(l_group, l_model, "during a phase");
                    if (QTest::currentTestFailed())
                        return;
                }
            }
            Compare(l_group, l_model, "at a phase's end");
            if (QTest::currentTestFailed())
                return;
        }
    }

    // A full chunk split by an insert at each of its places, ends and middle included.
    void insertIntoFullChunkAtEveryPlace()
    {
        for (size_t l_place = 0; l_place <= PartnerChunks::s_room; ++l_place)
        {
            PartnerGroup l_group;
            std::set<ItemPtr> l_model;
            // Every other pool member, past the array's limit, so that the first chunk is full and has gaps.
            for (size_t l_i = 0; l_i < 1100; ++l_i)
            {
                l_group.insert(m_pool[2 * l_i + 2]);
                l_model.insert(m_pool[2 * l_i + 2]);
            }
            l_group.insert(m_pool[2 * l_place + 1]);
            l_model.insert(m_pool[2 * l_place + 1]);
            Compare(l_group, l_model, qPrintable(QStringLiteral("after an insert at %1").arg(l_place)));
            if (QTest::currentTestFailed())
                return;
        }
    }

    // Gaps of every code length between neighbours, from one byte (1 and 127 apart) through two (128, 16383),
    // three (16384, 2^21 - 1), four (2^21, 2^28 - 1) and five (2^28, and the jump to the largest reference),
    // put in order and in a scattered order, then thinned out and filled again; the group's walk, look-ups
    // and first member match the model after every step.
    void gapsOfEveryCodeLength_data()
    {
        QTest::addColumn<uint32_t>("first");
        QTest::addColumn<QList<uint32_t>>("gaps"); // taken in turn
        QTest::addColumn<bool>("endAtTop");        // the last member is the largest reference
        QTest::addColumn<bool>("scattered");       // inserted in a shuffled order rather than appended
        // Few enough five-byte gaps that the 32-bit range holds well over a thousand members.
        QList<uint32_t> l_rareFar(300, 1u);
        l_rareFar << 268435455u << 268435456u;
        const QList<QPair<const char*, QList<uint32_t>>> l_patterns{
            {"1 apart", {1}},
            {"127 apart", {127}},
            {"128 apart", {128}},
            {"16383 apart", {16383}},
            {"16384 apart", {16384}},
            {"2^21 - 1 and 2^21 apart among close ones", {1, 2097151, 3, 2097152, 127}},
            {"2^28 - 1 and 2^28 apart among close ones", l_rareFar},
            {"every length in turn", {1, 128, 16384, 2097152, 127, 16383, 2097151, 2, 5}},
        };
        for (const auto& l_pattern : l_patterns)
            for (bool l_scattered : {false, true})
            {
                const QByteArray l_order = l_scattered ? " (scattered)" : " (appended)";
                QTest::newRow(QByteArray(l_pattern.first) + " from the bottom" + l_order)
                    << 0u << l_pattern.second << false << l_scattered;
                QTest::newRow(QByteArray(l_pattern.first) + ", up to the largest reference" + l_order)
                    << 123456789u << l_pattern.second << true << l_scattered;
            }
    }
    void gapsOfEveryCodeLength()
    {
        QFETCH(uint32_t, first);
        QFETCH(QList<uint32_t>, gaps);
        QFETCH(bool, endAtTop);
        QFETCH(bool, scattered);
        std::vector<uint32_t> l_refs = RefsByGaps(first, gaps, 2600, endAtTop);
        QVERIFY(l_refs.size() > 1100); // past the array, into chunks
        std::mt19937 l_random(17);
        if (scattered)
            std::shuffle(l_refs.begin(), l_refs.end(), l_random);

        PartnerGroup l_group;
        std::set<ItemPtr> l_model;
        auto l_check = [&](const char* ip_when, uint32_t i_touched)
        {
            Compare(l_group, l_model, ip_when);
            for (uint32_t l_near : {i_touched - 1, i_touched, i_touched + 1})
                QCOMPARE(l_group.count(AtRef(l_near)), l_model.count(AtRef(l_near)));
        };
        for (size_t l_i = 0; l_i < l_refs.size(); ++l_i)
        {
            l_group.insert(AtRef(l_refs[l_i]));
            l_model.insert(AtRef(l_refs[l_i]));
            // Whole after every step is slow under the sanitizers: every step around the move to chunks (the
            // 1025th member) and every few dozen elsewhere.
            if (l_i > 1000 && (l_i < 1030 || l_i % 61 == 0 || l_i + 1 == l_refs.size()))
            {
                l_check("while inserting", l_refs[l_i]);
                if (QTest::currentTestFailed())
                    return;
            }
        }
        for (uint32_t l_ref : l_refs)
            QCOMPARE(l_group.count(AtRef(l_ref)), size_t(1));
        // Every third member out and back in again, in a new order: first, last and middle members of the
        // chunks alike.
        std::vector<uint32_t> l_some;
        for (size_t l_i = 0; l_i < l_refs.size(); l_i += 3)
            l_some.push_back(l_refs[l_i]);
        std::shuffle(l_some.begin(), l_some.end(), l_random);
        for (size_t l_i = 0; l_i < l_some.size(); ++l_i)
        {
            l_group.erase(AtRef(l_some[l_i]));
            l_model.erase(AtRef(l_some[l_i]));
            if (l_i % 41 == 0 || l_i + 1 == l_some.size())
            {
                l_check("while erasing", l_some[l_i]);
                if (QTest::currentTestFailed())
                    return;
            }
        }
        std::shuffle(l_some.begin(), l_some.end(), l_random);
        for (size_t l_i = 0; l_i < l_some.size(); ++l_i)
        {
            l_group.insert(AtRef(l_some[l_i]));
            l_model.insert(AtRef(l_some[l_i]));
            if (l_i % 41 == 0 || l_i + 1 == l_some.size())
            {
                l_check("while filling again", l_some[l_i]);
                if (QTest::currentTestFailed())
                    return;
            }
        }
        // Down to an array again, with the largest and smallest references still right.
        while (l_model.size() > 200)
        {
            const ItemPtr l_item = *std::next(l_model.begin(), std::ptrdiff_t(l_random() % l_model.size()));
            l_group.erase(l_item);
            l_model.erase(l_item);
        }
        Compare(l_group, l_model, "back in an array");
    }

    // A full chunk and an insert that needs more bytes than it has left: between two far-apart members (one
    // gap's code becomes two codes), before its first member, or after its last one. The chunk splits, no
    // member is lost, and each half can take the insert.
    void insertThatGrowsAFullChunk_data()
    {
        QTest::addColumn<int>("farAt"); // the index of the member above the far gap
        // -1: just above the far gap's lower member; -2: below the first member; -3: above the last one
        QTest::addColumn<int>("insertAt");
        QTest::addColumn<uint32_t>("farGap");
        QTest::newRow("far gap near the start, insert in it") << 2 << -1 << 5000000u;
        QTest::newRow("far gap in the middle, insert in it") << 120 << -1 << 5000000u;
        QTest::newRow("far gap at the end, insert in it")
            << 0 << -1 << 300000000u; // 0: the chunk's last member
        QTest::newRow("far gap in the middle, a five-byte insert in it") << 130 << -1 << 4000000000u;
        QTest::newRow("insert before the first member") << 100 << -2 << 5000000u;
        QTest::newRow("insert after the last member, before the next chunk") << 100 << -3 << 5000000u;
    }
    void insertThatGrowsAFullChunk()
    {
        QFETCH(int, farAt);
        QFETCH(int, insertAt);
        QFETCH(uint32_t, farGap);
        // Members 1 apart (one byte each) and one far gap, as many as fill the first chunk to its last byte,
        // then a second chunk far above, so that inserting after the first chunk's last member stays in it.
        const uint32_t l_base = 1000; // two-byte first code
        std::vector<uint32_t> l_refs{l_base};
        uint32_t l_bytes = PartnerChunks::CodeLength(l_base);
        const int l_members =
            int(PartnerChunks::s_room - l_bytes - PartnerChunks::CodeLength(farGap)) + 1 + 1;
        const int l_far = farAt == 0 ? l_members - 1 : farAt;
        for (int l_i = 1; l_i < l_members; ++l_i)
        {
            const uint32_t l_gap = l_i == l_far ? farGap : 1;
            l_refs.push_back(l_refs.back() + l_gap);
            l_bytes += PartnerChunks::CodeLength(l_gap);
        }
        QCOMPARE(l_bytes, PartnerChunks::s_room);
        for (int l_i = 0; l_i < 50; ++l_i)
            l_refs.push_back(l_refs.back() + (l_i == 0 ? 1000 : 1));
        PartnerChunks l_chunks(l_refs.data(), l_refs.size());
        std::set<uint32_t> l_model(l_refs.begin(), l_refs.end());
        QCOMPARE(l_chunks.ChunkCount(), size_t(2));
        QCOMPARE(l_chunks.FirstSlot()->used, PartnerChunks::s_room);
        CheckChunks(l_chunks, l_model, "before");

        const uint32_t l_new = insertAt == -2   ? l_base - 1
                               : insertAt == -3 ? l_refs[size_t(l_members) - 1] + 1
                                                : l_refs[size_t(l_far) - 1] + 1;
        QVERIFY(!l_model.count(l_new));
        QVERIFY(l_chunks.Insert(l_new));
        l_model.insert(l_new);
        CheckChunks(l_chunks, l_model, "after the insert");
        QVERIFY(!l_chunks.Insert(l_new));
        CheckChunks(l_chunks, l_model, "after inserting a member again");
        // One split, the chunk above untouched.
        QCOMPARE(l_chunks.ChunkCount(), size_t(3));
        QCOMPARE((l_chunks.FirstSlot() + 2)->first, l_refs[size_t(l_members)]);
    }

    // Erasures that thin out neighbouring chunks until they merge, also across a far gap between them; the
    // chunks stay whole after every erasure, and the group ends with fewer chunks than it had.
    void erasuresMergeNeighbours_data()
    {
        QTest::addColumn<uint32_t>("chunkGap"); // between the members at the ends of neighbouring chunks
        QTest::addColumn<int>("order");         // 0 ascending, 1 descending, 2 from the middle out
        for (uint32_t l_gap : {1u, 20000u, 4000000000u / 8u})
            for (int l_order : {0, 1, 2})
                QTest::newRow(qPrintable(QStringLiteral("%1 between, order %2").arg(l_gap).arg(l_order)))
                    << l_gap << l_order;
    }
    void erasuresMergeNeighbours()
    {
        QFETCH(uint32_t, chunkGap);
        QFETCH(int, order);
        std::vector<uint32_t> l_refs{77};
        for (int l_i = 1; l_i < 2400; ++l_i)
            l_refs.push_back(l_refs.back() + (l_i % 300 == 0 ? chunkGap : 1 + uint32_t(l_i % 3)));
        PartnerChunks l_chunks(l_refs.data(), l_refs.size());
        std::set<uint32_t> l_model(l_refs.begin(), l_refs.end());
        const size_t l_before = l_chunks.ChunkCount();
        QVERIFY(l_before >= 8);
        // Everything but every tenth member, in the asked order.
        std::vector<uint32_t> l_out;
        for (size_t l_i = 0; l_i < l_refs.size(); ++l_i)
            if (l_i % 10 != 0)
                l_out.push_back(l_refs[l_i]);
        if (order == 1)
            std::reverse(l_out.begin(), l_out.end());
        else if (order == 2)
            std::stable_sort(l_out.begin(), l_out.end(),
                             [&](uint32_t i_a, uint32_t i_b)
                             {
                                 const uint32_t l_middle = l_refs[l_refs.size() / 2];
                                 return (i_a > l_middle ? i_a - l_middle : l_middle - i_a) <
                                        (i_b > l_middle ? i_b - l_middle : l_middle - i_b);
                             });
        for (size_t l_i = 0; l_i < l_out.size(); ++l_i)
        {
            QVERIFY(l_chunks.Erase(l_out[l_i]));
            QVERIFY(!l_chunks.Erase(l_out[l_i]));
            l_model.erase(l_out[l_i]);
            if (l_i % 37 == 0 || l_i + 1 == l_out.size())
            {
                CheckChunks(l_chunks, l_model, "while erasing");
                if (QTest::currentTestFailed())
                    return;
            }
        }
        QVERIFY2(l_chunks.ChunkCount() <= l_before / 3,
                 qPrintable(QStringLiteral("%1 chunks left of %2").arg(l_chunks.ChunkCount()).arg(l_before)));
    }

    // The store walks a copy of a group and erases from the group as it goes, in address order, in reverse,
    // and in a scattered order; whatever is left must stay exactly the rest, through the chunks' merging and
    // the return to an array.
    void eraseWhileWalkingCopy_data()
    {
        QTest::addColumn<int>("order"); // 0 ascending, 1 descending, 2 shuffled
        QTest::newRow("ascending") << 0;
        QTest::newRow("descending") << 1;
        QTest::newRow("shuffled") << 2;
    }
    void eraseWhileWalkingCopy()
    {
        QFETCH(int, order);
        PartnerGroup l_group;
        std::set<ItemPtr> l_model;
        for (size_t l_i = 0; l_i < 4000; ++l_i)
        {
            l_group.insert(m_pool[l_i]);
            l_model.insert(m_pool[l_i]);
        }
        std::vector<ItemPtr> l_copy(l_group.begin(), l_group.end());
        if (order == 1)
            std::reverse(l_copy.begin(), l_copy.end());
        else if (order == 2)
            std::shuffle(l_copy.begin(), l_copy.end(), std::mt19937(7));
        int l_step = 0;
        for (const ItemPtr& l_member : l_copy)
        {
            QCOMPARE(l_group.count(l_member), size_t(1));
            l_group.erase(l_member);
            l_model.erase(l_member);
            QCOMPARE(l_group.count(l_member), size_t(0));
            if (++l_step % 97 == 0 || l_model.size() < 300)
            {
                Compare(l_group, l_model, "while erasing");
                if (QTest::currentTestFailed())
                    return;
            }
        }
        QVERIFY(l_group.empty());
        QVERIFY(l_group.begin() == l_group.end());
    }

    // Through the store: a word linked to thousands of files in a scattered order, some links cut again,
    // then the word removed. Navigation answers as the model does, and the removal reports each partner once,
    // in address order.
    void hubItemThroughTheStore()
    {
        d.RemoveAllItems();
        m_pool.clear();
        std::vector<ItemPtr> l_files;
        for (int l_i = 0; l_i < 3000; ++l_i)
            l_files.push_back(mp_file->NewItem(Value(l_i)));
        std::sort(l_files.begin(), l_files.end());
        const ItemPtr l_word = mp_word->NewItem(Value("mp3"));
        std::vector<ItemPtr> l_order(l_files);
        std::shuffle(l_order.begin(), l_order.end(), std::mt19937(11));
        std::set<ItemPtr> l_model;
        for (const ItemPtr& l_file : l_order)
        {
            l_word.Connect(l_file);
            l_model.insert(l_file);
        }
        for (size_t l_i = 0; l_i < l_order.size(); l_i += 3)
        {
            l_order[l_i].Disconnect(l_word);
            l_model.erase(l_order[l_i]);
        }
        const ItemSet l_partners = l_word.GetItems("file");
        QVERIFY(std::equal(l_partners.begin(), l_partners.end(), l_model.begin(), l_model.end()));
        QCOMPARE(l_word.HasItem("file"), *l_model.begin());
        for (const ItemPtr& l_file : l_files)
        {
            QCOMPARE(l_word.IsConnected(l_file), l_model.count(l_file) == 1);
            QCOMPARE(l_file.IsConnected(l_word), l_model.count(l_file) == 1);
        }

        Recorder l_recorder;
        l_recorder.WatchConnections(mp_word->disconnected, "d");
        l_word.Remove();
        QStringList l_expected;
        for (const ItemPtr& l_file : l_model)
            l_expected << "d word:mp3 " + Label(l_file);
        QCOMPARE(l_recorder.log, l_expected);
        for (const ItemPtr& l_file : l_files)
            QVERIFY(!l_file.IsConnected("word"));
    }

    // A walk taken a batch at a time, each going on after the last partner the one before gave, reads each
    // partner once and in address order, as one walk does; partners added or cut between batches neither
    // repeat nor hide the partners that stayed.
    void walkResumedInBatches_data()
    {
        QTest::addColumn<int>("partners");
        QTest::addColumn<int>("batch");
        QTest::addColumn<bool>("changing");
        QTest::newRow("none") << 0 << 5 << false;
        QTest::newRow("one") << 1 << 1 << false;
        QTest::newRow("an array") << 300 << 7 << false;
        QTest::newRow("chunks") << 3000 << 64 << false;
        QTest::newRow("chunks, one batch") << 3000 << 5000 << false;
        QTest::newRow("an array, changed between batches") << 300 << 7 << true;
        QTest::newRow("chunks, changed between batches") << 3000 << 50 << true;
    }
    void walkResumedInBatches()
    {
        QFETCH(int, partners);
        QFETCH(int, batch);
        QFETCH(bool, changing);
        d.RemoveAllItems();
        m_pool.clear();
        // Every other file is a partner; the ones between are added while the walk goes on.
        std::vector<ItemPtr> l_files;
        for (int l_i = 0; l_i < 2 * partners + 2; ++l_i)
            l_files.push_back(mp_file->NewItem(Value(l_i)));
        std::sort(l_files.begin(), l_files.end());
        const ItemPtr l_word = mp_word->NewItem(Value("walked"));
        std::set<ItemPtr> l_stayed;
        for (int l_i = 0; l_i < partners; ++l_i)
        {
            l_word.Connect(l_files[size_t(2 * l_i)]);
            l_stayed.insert(l_files[size_t(2 * l_i)]);
        }
        const std::vector<ItemPtr> l_whole(l_stayed.begin(), l_stayed.end());
        std::mt19937 l_random(7);

        const uint64_t l_readBefore = ItemPtr::PartnersRead();
        std::vector<ItemPtr> l_walked;
        ItemPtr l_after;
        bool l_done = false;
        for (int l_calls = 0; !l_done; ++l_calls)
        {
            QVERIFY(l_calls <= 2 * partners + 1);
            const size_t l_was = l_walked.size();
            l_done = l_word.GetItemsAfter(mp_file, l_after, size_t(batch), l_walked);
            QVERIFY(l_walked.size() - l_was <= size_t(batch));
            QVERIFY(l_done || l_walked.size() - l_was == size_t(batch));
            if (l_walked.size() > l_was)
                l_after = l_walked.back();
            if (changing && !l_done && !l_stayed.empty())
            {
                // One partner cut, anywhere, and one file added, anywhere.
                auto l_cut = l_stayed.begin();
                std::advance(l_cut, long(l_random() % l_stayed.size()));
                l_word.Disconnect(*l_cut);
                l_stayed.erase(l_cut);
                l_word.Connect(l_files[2 * (l_random() % size_t(partners + 1)) + 1]);
            }
        }
        QVERIFY(std::adjacent_find(l_walked.begin(), l_walked.end(),
                                   [](const ItemPtr& i_a, const ItemPtr& i_b) { return !(i_a < i_b); }) ==
                l_walked.end());
        QVERIFY(std::includes(l_walked.begin(), l_walked.end(), l_stayed.begin(), l_stayed.end()));
        if (!changing)
        {
            QVERIFY(l_walked == l_whole);
            QCOMPARE(ItemPtr::PartnersRead() - l_readBefore, uint64_t(partners));
        }
    }
};

QUORVANE_TEST_MAIN(TestPartnerGroups)
#include "tst_partner_groups.moc"
