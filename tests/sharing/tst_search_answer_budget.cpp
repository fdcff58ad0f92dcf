// The budget for answers that wait for a searcher's connection, under a steady stream of new searchers and
// under one flood of invented ones, on the test clock: honest searchers connect back and are all answered,
// invented ones never connect and start only a bounded number of connection attempts.
#include "TestMain.h"
#include "sharing/SearchAnswerBudget.h"
#include "store/Clock.h"

#include <QtTest>

#include <algorithm>
#include <deque>

namespace
{
// Asks the budget as the sharing manager does for one new search; true when the answer was handed over.
bool Search(SearchAnswerBudget& io_budget, const QString& i_user)
{
    if (io_budget.Judge(i_user) != SearchAnswerBudget::Verdict::Answer)
        return false;
    io_budget.Answered(i_user);
    return true;
}
} // namespace

class SearchAnswerBudgetTest : public QObject
{
    Q_OBJECT

private slots:
    // New searchers arrive evenly for ten minutes, longer than an answer may wait. Each connects back after
    // `connectMs` and takes its answers; every `unreachableEvery`-th one never does, and holds its place
    // until its attempt fails after 90 s.
    void steadySearchersAllAnswered_data()
    {
        QTest::addColumn<int>("perSecond");
        QTest::addColumn<int>("connectMs");
        QTest::addColumn<int>("unreachableEvery"); // 0: all connect
        QTest::newRow("1/s") << 1 << 1000 << 0;
        QTest::newRow("5/s") << 5 << 2000 << 0;
        QTest::newRow("20/s") << 20 << 2000 << 0;
        QTest::newRow("20/s, slow connections") << 20 << 10000 << 0;
        QTest::newRow("20/s, one in ten unreachable") << 20 << 2000 << 10;
        QTest::newRow("20/s, quick connections") << 20 << 300 << 0;
        QTest::newRow("25/s, quick connections") << 25 << 300 << 0;
        QTest::newRow("25/s, slow connections") << 25 << 10000 << 0;
        QTest::newRow("25/s, one in ten unreachable") << 25 << 2000 << 10;
    }
    void steadySearchersAllAnswered()
    {
        QFETCH(int, perSecond);
        QFETCH(int, connectMs);
        QFETCH(int, unreachableEvery);
        TestClock l_clock;
        SearchAnswerBudget l_budget(nullptr);
        const qint64 l_stepMs = 1000 / perSecond;
        const int l_searchers = perSecond * 600;
        // (time the answers leave or the attempt fails, searcher), in time order per kind.
        std::deque<std::pair<qint64, QString>> l_connecting;
        std::deque<std::pair<qint64, QString>> l_failing;
        int l_answered = 0;
        for (int l_index = 0; l_index < l_searchers; ++l_index)
        {
            const qint64 l_now = l_index * l_stepMs;
            for (auto* lp_queue : {&l_connecting, &l_failing})
                while (!lp_queue->empty() && lp_queue->front().first <= l_now)
                {
                    l_budget.Released(lp_queue->front().second);
                    lp_queue->pop_front();
                }
            const QString l_user = QStringLiteral("searcher%1").arg(l_index);
            if (Search(l_budget, l_user))
            {
                ++l_answered;
                if (unreachableEvery > 0 && l_index % unreachableEvery == 0)
                    l_failing.emplace_back(l_now + 90000, l_user);
                else
                    l_connecting.emplace_back(l_now + connectMs, l_user);
            }
            l_clock.Advance(l_stepMs);
        }
        QCOMPARE(l_answered, l_searchers);
    }

    // 100,000 searches from invented names, read over `spreadMs` of the clock (a slow machine, or a busy one,
    // takes seconds to read them): each answered one costs an address and a brokered request, and its
    // attempt fails `failMs` later, which frees its place. Reading the flood slowly must not buy it more
    // attempts; once they are over, a new searcher is answered again.
    void burstSpreadOverTimeBounded_data()
    {
        QTest::addColumn<int>("spreadMs");
        QTest::addColumn<int>("failMs");
        QTest::newRow("at one instant, attempts failing at once") << 0 << 0;
        QTest::newRow("over 1 s, attempts failing at once") << 1000 << 0;
        QTest::newRow("over 5 s, attempts failing at once") << 5000 << 0;
        QTest::newRow("over 5 s, attempts failing after 200 ms") << 5000 << 200;
        QTest::newRow("over 15 s, attempts failing after 200 ms") << 15000 << 200;
    }
    void burstSpreadOverTimeBounded()
    {
        QFETCH(int, spreadMs);
        QFETCH(int, failMs);
        TestClock l_clock;
        SearchAnswerBudget l_budget(nullptr);
        const int l_searches = 100000;
        // The clock moves on in steps of a millisecond, the searches read in each step alike.
        const int l_steps = std::max(1, spreadMs);
        std::deque<std::pair<qint64, QString>> l_failing;
        qint64 l_now = 0;
        int l_attempts = 0;
        for (int l_index = 0; l_index < l_searches; ++l_index)
        {
            const qint64 l_at = qint64(l_index) * l_steps / l_searches;
            if (l_at > l_now)
            {
                l_clock.Advance(l_at - l_now);
                l_now = l_at;
            }
            while (!l_failing.empty() && l_failing.front().first <= l_now)
            {
                l_budget.Released(l_failing.front().second);
                l_failing.pop_front();
            }
            const QString l_user = QStringLiteral("ghost%1").arg(l_index);
            if (Search(l_budget, l_user))
            {
                ++l_attempts;
                l_failing.emplace_back(l_now + failMs, l_user);
            }
        }
        QVERIFY2(2 * l_attempts <= 1000, qPrintable(QString::number(l_attempts)));
        QVERIFY(size_t(l_attempts) <= SearchAnswerBudget::c_maxAttemptsPerWindow);
        QVERIFY(l_budget.WaitingSearchers() <= SearchAnswerBudget::c_maxWaitingSearchers);

        l_clock.Advance(SearchAnswerBudget::c_attemptWindowMs + failMs);
        for (const auto& [l_time, l_user] : l_failing)
            l_budget.Released(l_user);
        QVERIFY(Search(l_budget, QStringLiteral("honest")));
    }

    // The clock set back an hour leaves the attempts of the window counted, not counted for an hour: once
    // a window has passed on the new time, new searchers are answered again.
    void clockSetBack()
    {
        TestClock l_clock;
        SearchAnswerBudget l_budget(nullptr);
        int l_attempts = 0;
        for (int l_index = 0; l_index < 1000; ++l_index)
            if (Search(l_budget, QStringLiteral("ghost%1").arg(l_index)))
            {
                ++l_attempts;
                l_budget.Released(QStringLiteral("ghost%1").arg(l_index));
            }
        QCOMPARE(size_t(l_attempts), SearchAnswerBudget::c_maxAttemptsPerWindow);
        l_clock.AdvanceSeconds(-3600);
        QVERIFY(!Search(l_budget, QStringLiteral("early")));
        l_clock.Advance(SearchAnswerBudget::c_attemptWindowMs - 1);
        QVERIFY(!Search(l_budget, QStringLiteral("early")));
        l_clock.Advance(1);
        QVERIFY(Search(l_budget, QStringLiteral("early")));
    }

    // 100,000 searches from invented names in one burst, then a new flood every second for a minute: each
    // answered one costs an address and a brokered request, and none of them ever connects.
    void floodOfInventedSearchersBounded()
    {
        TestClock l_clock;
        SearchAnswerBudget l_budget(nullptr);
        int l_attempts = 0;
        int l_number = 0;
        for (int l_index = 0; l_index < 100000; ++l_index)
            l_attempts += Search(l_budget, QStringLiteral("ghost%1").arg(l_number++)) ? 1 : 0;
        QVERIFY2(2 * l_attempts <= 1000, qPrintable(QString::number(l_attempts)));
        for (int l_second = 0; l_second < 60; ++l_second)
        {
            l_clock.AdvanceSeconds(1);
            for (int l_index = 0; l_index < 1000; ++l_index)
                l_attempts += Search(l_budget, QStringLiteral("ghost%1").arg(l_number++)) ? 1 : 0;
        }
        QVERIFY2(2 * l_attempts <= 1000, qPrintable(QString::number(l_attempts)));
        QVERIFY(l_budget.WaitingSearchers() <= SearchAnswerBudget::c_maxWaitingSearchers);
        // A ghost already waiting keeps its few places for answers, no more.
        int l_more = 0;
        for (int l_index = 0; l_index < 100; ++l_index)
            l_more += Search(l_budget, QStringLiteral("ghost0")) ? 1 : 0;
        QCOMPARE(l_more, SearchAnswerBudget::c_maxWaitingPerSearcher - 1);

        // Honest searchers meet the flood's places taken until the ghosts' answers outlive their time; then
        // they are answered again.
        l_clock.Advance(SearchAnswerBudget::c_answerLifetimeMs);
        QVERIFY(Search(l_budget, QStringLiteral("honest")));
    }
};

QUORVANE_TEST_MAIN(SearchAnswerBudgetTest)
#include "tst_search_answer_budget.moc"
