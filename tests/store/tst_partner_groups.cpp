// Partner groups of every size against a plain ordered set: the lone partner, the sorted array, and the
// chunks a hub item moves to past a thousand partners and leaves again when thinned out. Any lost member,
// duplicate or step out of address order shows as a difference from the model.
#include "Recorder.h"
#include "TestMain.h"

#include <algorithm>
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
        QTest::newRow("random, up through chunks and back to an array") << 1u << 6000 << QList<int>{3000, 100, 2500, 0} << 0;
        QTest::newRow("mostly appends, thinned out by random erasures") << 2u << 6000 << QList<int>{5000, 200, 4000} << 90;
        QTest::newRow("hovering around the boundary") << 3u << 2000 << QList<int>{1030, 1000, 1100, 250, 1200, 240, 1025} << 30;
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
};

QUORVANE_TEST_MAIN(TestPartnerGroups)
#include "tst_partner_groups.moc"
