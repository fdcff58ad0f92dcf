// What ended work leaves behind goes through one queue: its holders are freed in the order they came, a
// bounded number of units per step however many wait, and its one task ends when nothing is left and starts
// again for the next holder, also for one queued from within a step.
#include "TestMain.h"
#include "store/LeftoverQueue.h"
#include "store/Limits.h"
#include "store/TurnScheduler.h"

#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace
{
// Units as plain numbers; each freed unit is written down with its holder's name, in the order freed.
class CountedHolder : public LeftoverHolder
{
public:
    CountedHolder(char i_name, size_t i_units, std::vector<char>& io_freed)
        : m_name(i_name), m_units(i_units), mp_freed(&io_freed)
    {
    }
    size_t Count() const override { return m_units; }
    bool FreeSome(size_t i_units) override
    {
        for (; i_units > 0 && m_units > 0; --i_units, --m_units)
            mp_freed->push_back(m_name);
        ++m_calls;
        if (m_afterFreeing)
            m_afterFreeing();
        return m_units > 0;
    }
    void Hold(size_t i_units) { m_units += i_units; }
    int Calls() const { return m_calls; }
    // Runs after each freeing: what a freed unit may set off.
    std::function<void()> m_afterFreeing;

private:
    char m_name;
    size_t m_units;
    std::vector<char>* mp_freed;
    int m_calls = 0;
};

// The freed units, with each run of one holder's units written as one name and its length.
std::vector<std::pair<char, size_t>> Runs(const std::vector<char>& i_freed)
{
    std::vector<std::pair<char, size_t>> l_runs;
    for (char l_name : i_freed)
        if (!l_runs.empty() && l_runs.back().first == l_name)
            ++l_runs.back().second;
        else
            l_runs.push_back({l_name, 1});
    return l_runs;
}

// Runs turns until the scheduler has nothing left, counting them.
int RunTurns()
{
    TurnScheduler& l_scheduler = TurnScheduler::Instance();
    int l_turns = 0;
    while (l_scheduler.ActiveCount() > 0 && l_turns < 100000)
    {
        l_scheduler.RunOneTurn();
        ++l_turns;
    }
    return l_turns;
}
} // namespace

class LeftoverQueueTest : public QObject
{
    Q_OBJECT

    static constexpr size_t s_step = Limits::momentFreeUnitsPerStep;

private slots:
    void holdersAreFreedInTheOrderTheyCameABoundedNumberPerStep_data()
    {
        QTest::addColumn<std::vector<size_t>>("units");
        QTest::newRow("one long holder") << std::vector<size_t>{7 * s_step + 3};
        QTest::newRow("many small holders") << std::vector<size_t>{5, 1, s_step / 3, 17, s_step / 2, 2, s_step};
        QTest::newRow("mixed") << std::vector<size_t>{s_step - 1, 2, 3 * s_step, 1, s_step + 1};
    }
    void holdersAreFreedInTheOrderTheyCameABoundedNumberPerStep()
    {
        QFETCH(std::vector<size_t>, units);
        LeftoverQueue l_queue;
        std::vector<char> l_freed;
        std::vector<std::unique_ptr<CountedHolder>> l_holders;
        size_t l_total = 0;
        for (size_t l_i = 0; l_i < units.size(); ++l_i)
        {
            l_holders.push_back(std::make_unique<CountedHolder>(char('a' + l_i), units[l_i], l_freed));
            l_queue.Add(*l_holders.back());
            // Queued twice: still once, at its first place.
            l_queue.Add(*l_holders.front());
            l_total += units[l_i];
        }
        QCOMPARE(l_queue.HoldersWaiting(), units.size());
        QCOMPARE(l_queue.Waiting(), l_total);
        // Nothing is freed in the call that queues.
        QVERIFY(l_freed.empty());

        TurnScheduler& l_scheduler = TurnScheduler::Instance();
        size_t l_mostPerTurn = 0;
        while (l_scheduler.ActiveCount() > 0)
        {
            const size_t l_before = l_freed.size();
            l_scheduler.RunOneTurn();
            l_mostPerTurn = std::max(l_mostPerTurn, l_freed.size() - l_before);
            QCOMPARE(l_queue.Waiting(), l_total - l_freed.size());
        }
        // Every unit freed once, each holder's units in one run, the holders in the order they came.
        QCOMPARE(l_freed.size(), l_total);
        const auto l_runs = Runs(l_freed);
        QCOMPARE(l_runs.size(), units.size());
        for (size_t l_i = 0; l_i < units.size(); ++l_i)
        {
            QCOMPARE(l_runs[l_i].first, char('a' + l_i));
            QCOMPARE(l_runs[l_i].second, units[l_i]);
            QVERIFY(l_holders[l_i]->MostFreedInOneStep() <= s_step);
        }
        // A turn gives the queue's one task one step, whatever the number of holders.
        QVERIFY2(l_mostPerTurn <= s_step, QByteArray::number(qulonglong(l_mostPerTurn)));
        QVERIFY(l_queue.MostFreedInOneStep() <= s_step);
        QVERIFY(l_queue.MostFreedInOneStep() > 0);
        QCOMPARE(l_queue.HoldersWaiting(), size_t(0));
    }

    void theTaskEndsWhenEmptyAndStartsAgainForANewHolder()
    {
        LeftoverQueue l_queue;
        TurnScheduler& l_scheduler = TurnScheduler::Instance();
        std::vector<char> l_freed;
        CountedHolder l_empty('e', 0, l_freed);
        // A holder with nothing waiting is not queued and starts nothing.
        l_queue.Add(l_empty);
        QCOMPARE(l_scheduler.ActiveCount(), 0);

        CountedHolder l_first('a', 2 * s_step, l_freed);
        l_queue.Add(l_first);
        QCOMPARE(l_scheduler.ActiveCount(), 1);
        QVERIFY(RunTurns() >= 2);
        QCOMPARE(l_freed.size(), 2 * s_step);
        const int l_calls = l_first.Calls();
        // Ended: further turns call no holder.
        l_scheduler.RunOneTurn();
        QCOMPARE(l_first.Calls(), l_calls);

        // The same holder, emptied and filled again, and a new one: the task starts again.
        l_first.Hold(3);
        l_queue.Add(l_first);
        CountedHolder l_second('b', 5, l_freed);
        l_queue.Add(l_second);
        QCOMPARE(l_scheduler.ActiveCount(), 1);
        RunTurns();
        QCOMPARE(l_freed.size(), 2 * s_step + 8);
        QCOMPARE(Runs(l_freed).back(), std::make_pair('b', size_t(5)));
        QCOMPARE(l_queue.Waiting(), size_t(0));
    }

    void aHolderQueuedWithinAStepIsFreedToo()
    {
        LeftoverQueue l_queue;
        std::vector<char> l_freed;
        CountedHolder l_last('c', s_step, l_freed);
        CountedHolder l_first('a', 10, l_freed);
        CountedHolder l_later('b', 2 * s_step, l_freed);
        // Freeing the first holder's last unit queues another, as the end of a walk does; that one queues
        // another from within its own freeing.
        l_first.m_afterFreeing = [&] { l_queue.Add(l_later); };
        l_later.m_afterFreeing = [&] { l_queue.Add(l_last); };
        l_queue.Add(l_first);
        QVERIFY(RunTurns() >= 3);
        const auto l_runs = Runs(l_freed);
        QCOMPARE(l_runs.size(), size_t(3));
        QCOMPARE(l_runs[0], std::make_pair('a', size_t(10)));
        QCOMPARE(l_runs[1], std::make_pair('b', 2 * s_step));
        QCOMPARE(l_runs[2], std::make_pair('c', s_step));
        QVERIFY(l_queue.MostFreedInOneStep() <= s_step);
        QCOMPARE(TurnScheduler::Instance().ActiveCount(), 0);

        // Queued by the step's very last freeing, when nothing else is left: still freed, in a later turn.
        CountedHolder l_tail('t', 4, l_freed);
        CountedHolder l_head('h', 1, l_freed);
        l_head.m_afterFreeing = [&] { l_queue.Add(l_tail); };
        l_queue.Add(l_head);
        RunTurns();
        QCOMPARE(Runs(l_freed).back(), std::make_pair('t', size_t(4)));
        QCOMPARE(l_queue.HoldersWaiting(), size_t(0));
    }

    void aHolderThatGoesLeavesTheQueueAndOneFreedNowIsNotSteppedAgain()
    {
        LeftoverQueue l_queue;
        std::vector<char> l_freed;
        auto lp_gone = std::make_unique<CountedHolder>('g', 3 * s_step, l_freed);
        CountedHolder l_now('n', 3 * s_step, l_freed);
        CountedHolder l_after('z', 7, l_freed);
        l_queue.Add(*lp_gone);
        l_queue.Add(l_now);
        l_queue.Add(l_after);
        TurnScheduler::Instance().RunOneTurn();
        QVERIFY(!l_freed.empty() && l_freed.size() < 3 * s_step);
        lp_gone.reset();
        l_now.FreeAllNow();
        QCOMPARE(l_now.Count(), size_t(0));
        const int l_calls = l_now.Calls();
        QCOMPARE(l_queue.HoldersWaiting(), size_t(1));
        RunTurns();
        QCOMPARE(l_now.Calls(), l_calls);
        QCOMPARE(Runs(l_freed).back(), std::make_pair('z', size_t(7)));

        // The last holder freed now leaves no task behind.
        CountedHolder l_alone('q', 3 * s_step, l_freed);
        l_queue.Add(l_alone);
        TurnScheduler::Instance().RunOneTurn();
        l_alone.FreeAllNow();
        QCOMPARE(TurnScheduler::Instance().ActiveCount(), 0);
    }

    // Containers a holder took over are freed in the order they came, each call freeing exactly what it may
    // (never more than asked), hashed ones from where the last call stopped and sequences from their back;
    // containers taken while one is part freed wait behind it, and everything goes in the end.
    void containersAreFreedInOrderNeverMoreThanAsked_data()
    {
        QTest::addColumn<QList<int>>("sizes");
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("addedAfter");
        QTest::newRow("one container, in small calls") << QList<int>{1000} << 7 << 0;
        QTest::newRow("several, one call spanning them") << QList<int>{5, 3, 300, 1} << 64 << 0;
        QTest::newRow("several, one unit a call") << QList<int>{4, 9, 2} << 1 << 0;
        QTest::newRow("more taken while the first is part freed") << QList<int>{50, 20, 600} << 16 << 1;
        QTest::newRow("more taken after calls that span containers") << QList<int>{10, 10, 30, 5} << 7 << 2;
    }
    void containersAreFreedInOrderNeverMoreThanAsked()
    {
        QFETCH(QList<int>, sizes);
        QFETCH(int, asked);
        QFETCH(int, addedAfter);
        LeftoverContainers<QHash<int, std::shared_ptr<int>>> l_hashed;
        LeftoverContainers<std::vector<std::shared_ptr<int>>> l_sequences;
        // What each container held, to see which entries are gone.
        std::vector<std::vector<std::weak_ptr<int>>> l_hashedEntries, l_sequenceEntries;
        const auto l_take = [&](int i_size)
        {
            QHash<int, std::shared_ptr<int>> l_hash;
            std::vector<std::shared_ptr<int>> l_sequence;
            l_hashedEntries.emplace_back();
            l_sequenceEntries.emplace_back();
            for (int l_i = 0; l_i < i_size; ++l_i)
            {
                l_hash.insert(l_i, std::make_shared<int>(l_i));
                l_hashedEntries.back().push_back(l_hash.value(l_i));
                l_sequence.push_back(std::make_shared<int>(l_i));
                l_sequenceEntries.back().push_back(l_sequence.back());
            }
            l_hashed.Take(l_hash);
            l_sequences.Take(l_sequence);
            QVERIFY(l_hash.isEmpty() && l_sequence.empty());
        };
        // How many entries of each container are gone.
        const auto l_gone = [](const std::vector<std::vector<std::weak_ptr<int>>>& i_entries)
        {
            std::vector<size_t> l_counts;
            for (const auto& l_container : i_entries)
                l_counts.push_back(size_t(std::count_if(l_container.begin(), l_container.end(),
                                                        [](const auto& i_w) { return i_w.expired(); })));
            return l_counts;
        };
        const int l_takenFirst = addedAfter > 0 ? 1 : int(sizes.size());
        size_t l_held = 0;
        for (int l_i = 0; l_i < l_takenFirst; ++l_i)
        {
            l_take(sizes[l_i]);
            l_held += size_t(sizes[l_i]);
        }
        // An empty container is not kept.
        QHash<int, std::shared_ptr<int>> l_empty;
        l_hashed.Take(l_empty);
        QCOMPARE(l_hashed.ContainersWaiting(), size_t(l_takenFirst));

        size_t l_freedInAll = 0;
        int l_calls = 0;
        int l_nextToTake = l_takenFirst;
        while (l_hashed.Count() > 0 || l_sequences.Count() > 0 || l_nextToTake < sizes.size())
        {
            QVERIFY(l_calls < 100000);
            ++l_calls;
            if (l_nextToTake < sizes.size() && l_calls % (addedAfter + 1) == 0)
            {
                l_take(sizes[l_nextToTake]);
                l_held += size_t(sizes[l_nextToTake]);
                ++l_nextToTake;
            }
            const size_t l_waiting = l_hashed.Count();
            const size_t l_freed = l_hashed.FreeSome(size_t(asked));
            QCOMPARE(l_freed, std::min(size_t(asked), l_waiting));
            QCOMPARE(l_hashed.Count(), l_waiting - l_freed);
            QCOMPARE(l_sequences.FreeSome(size_t(asked)), l_freed);
            l_freedInAll += l_freed;
            // The containers go in the order they came, each to its end before the next is touched; a
            // sequence loses its last entries first.
            const std::vector<size_t> l_hashedGone = l_gone(l_hashedEntries);
            const std::vector<size_t> l_sequenceGone = l_gone(l_sequenceEntries);
            QCOMPARE(l_sequenceGone, l_hashedGone);
            size_t l_left = l_freedInAll;
            for (size_t l_c = 0; l_c < l_hashedGone.size(); ++l_c)
            {
                const size_t l_size = l_hashedEntries[l_c].size();
                QCOMPARE(l_hashedGone[l_c], std::min(l_left, l_size));
                for (size_t l_e = 0; l_e < l_size; ++l_e)
                    QCOMPARE(l_sequenceEntries[l_c][l_e].expired(), l_e >= l_size - l_sequenceGone[l_c]);
                l_left -= std::min(l_left, l_size);
            }
        }
        QCOMPARE(l_nextToTake, int(sizes.size()));
        QCOMPARE(l_freedInAll, l_held);
        QCOMPARE(l_hashed.ContainersWaiting(), size_t(0));
        QCOMPARE(l_sequences.ContainersWaiting(), size_t(0));
        QCOMPARE(l_hashed.FreeSome(size_t(asked)), size_t(0));
    }
};

QUORVANE_TEST_MAIN(LeftoverQueueTest)
#include "tst_leftover_queue.moc"
