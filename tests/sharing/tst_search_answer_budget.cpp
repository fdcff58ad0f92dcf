// The budget for answers that wait for a searcher's connection, under a steady stream of new searchers,
// under one flood of invented ones and beside a stream or bursts of them, on the test clock: each new
// searcher costs its address, and a brokered request once the server reports it online while the window
// has room; honest searchers are reached and answered, invented ones never connect, cost only a bounded
// number of server requests in any window and hold a place no longer than the server's answer, their grace
// or a newcomer's coming while the window has room to spare.
#include "RequestWindow.h"
#include "TestMain.h"
#include "sharing/SearchAnswerBudget.h"
#include "store/Clock.h"

#include <QtTest>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <random>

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

// The upload queue's recall sweeping at the bound, as many names turned away as it keeps: asks for a request
// for each until refused. Returns how many it was given.
size_t RecallSweep(SearchAnswerBudget& io_budget)
{
    size_t l_given = 0;
    while (l_given < size_t(Limits::uploadTurnedAwayKept) && io_budget.MayRequestForOtherSender())
        ++l_given;
    return l_given;
}

// What becomes of an invented searcher's connection attempt, as the peer network reports it.
enum class Fate
{
    Offline, // the server's address answer says offline: no brokered request follows
    Refused, // an address that refuses the direct road, the brokered request made
    Silent   // an address that never answers: both roads time out after a minute or more
};

// Events on the test clock, in time order; those of one time in the order they were added.
class Timeline
{
public:
    void At(qint64 i_when, std::function<void()> i_event) { m_events.emplace(i_when, std::move(i_event)); }
    // Runs every event up to `i_until`, moving the clock to each.
    void RunUntil(TestClock& io_clock, qint64 i_until)
    {
        while (!m_events.empty() && m_events.begin()->first <= i_until)
        {
            const auto l_first = m_events.begin();
            io_clock.Advance(l_first->first - m_now);
            m_now = l_first->first;
            const std::function<void()> l_event = std::move(l_first->second);
            m_events.erase(l_first);
            l_event();
        }
    }

private:
    std::multimap<qint64, std::function<void()>> m_events;
    qint64 m_now = 0;
};
} // namespace

class SearchAnswerBudgetTest : public QObject
{
    Q_OBJECT

private slots:
    // New searchers arrive evenly for ten minutes, longer than an answer may wait. The server reports each
    // one's address 200 ms after its search; each connects after `connectMs` and takes its answers; every
    // `unreachableEvery`-th one never does, and holds its place until its attempt fails after 90 s. Every one
    // is answered, and every one the server reports online is brokered, as without any bound: the bound
    // changes nothing for such a stream.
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
        QTest::newRow("27/s") << 27 << 2000 << 0;
    }
    void steadySearchersAllAnswered()
    {
        QFETCH(int, perSecond);
        QFETCH(int, connectMs);
        QFETCH(int, unreachableEvery);
        TestClock l_clock;
        SearchAnswerBudget l_budget(nullptr);
        Timeline l_timeline;
        const qint64 l_stepMs = 1000 / perSecond;
        const int l_searchers = perSecond * 600;
        std::vector<qint64> l_requests;
        int l_answered = 0;
        int l_brokered = 0;
        for (int l_index = 0; l_index < l_searchers; ++l_index)
        {
            const qint64 l_now = l_index * l_stepMs;
            l_timeline.RunUntil(l_clock, l_now);
            const QString l_user = QStringLiteral("searcher%1").arg(l_index);
            if (!Search(l_budget, l_user))
                continue;
            ++l_answered;
            l_requests.push_back(l_now);
            l_timeline.At(l_now + 200,
                          [&, l_now]
                          {
                              if (!l_budget.MayBroker())
                                  return;
                              ++l_brokered;
                              l_requests.push_back(l_now + 200);
                          });
            const bool l_unreachable = unreachableEvery > 0 && l_index % unreachableEvery == 0;
            l_timeline.At(l_now + (l_unreachable ? 90000 : connectMs),
                          [&l_budget, l_user] { l_budget.Released(l_user); });
        }
        l_timeline.RunUntil(l_clock, qint64(l_searchers) * l_stepMs + 90000);
        QCOMPARE(l_answered, l_searchers);
        QCOMPARE(l_brokered, l_searchers);
        QVERIFY(MostRequestsInAnyWindow(l_requests) <= SearchAnswerBudget::c_maxRequestsPerWindow);
    }

    // 100,000 searches from invented names, read over `spreadMs` of the clock (a slow machine, or a busy one,
    // takes seconds to read them): each answered one costs an address; `failMs` later the server reports it
    // online, and a brokered request is made if the budget allows, and its attempt fails at once, which frees
    // its place; or, `offline`, the server reports the name offline then. Reading the flood slowly must not
    // buy it more than a window's requests; once they are over, a new searcher is answered again.
    void burstSpreadOverTimeBounded_data()
    {
        QTest::addColumn<int>("spreadMs");
        QTest::addColumn<int>("failMs");
        QTest::addColumn<bool>("offline");
        QTest::newRow("at one instant, attempts failing at once") << 0 << 0 << false;
        QTest::newRow("over 1 s, attempts failing at once") << 1000 << 0 << false;
        QTest::newRow("over 5 s, attempts failing at once") << 5000 << 0 << false;
        QTest::newRow("over 5 s, attempts failing after 200 ms") << 5000 << 200 << false;
        QTest::newRow("over 15 s, attempts failing after 200 ms") << 15000 << 200 << false;
        QTest::newRow("at one instant, offline at once") << 0 << 0 << true;
        QTest::newRow("over 5 s, offline at once") << 5000 << 0 << true;
        QTest::newRow("over 15 s, offline after 200 ms") << 15000 << 200 << true;
    }
    void burstSpreadOverTimeBounded()
    {
        QFETCH(int, spreadMs);
        QFETCH(int, failMs);
        QFETCH(bool, offline);
        TestClock l_clock;
        SearchAnswerBudget l_budget(nullptr);
        const int l_searches = 100000;
        // The clock moves on in steps of a millisecond, the searches read in each step alike.
        const int l_steps = std::max(1, spreadMs);
        std::deque<std::pair<qint64, QString>> l_failing;
        qint64 l_now = 0;
        int l_requests = 0;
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
                if (offline)
                    l_budget.Unreachable(l_failing.front().second);
                else
                {
                    l_requests += l_budget.MayBroker() ? 1 : 0;
                    l_budget.Released(l_failing.front().second);
                }
                l_failing.pop_front();
            }
            const QString l_user = QStringLiteral("ghost%1").arg(l_index);
            if (Search(l_budget, l_user))
            {
                ++l_requests;
                l_failing.emplace_back(l_now + failMs, l_user);
            }
        }
        QVERIFY2(size_t(l_requests) <= SearchAnswerBudget::c_maxRequestsPerWindow,
                 qPrintable(QString::number(l_requests)));
        QVERIFY(l_budget.WaitingSearchers() <= Limits::searchersWaiting);

        l_clock.Advance(Limits::searchAttemptWindowMs + failMs);
        for (const auto& [l_time, l_user] : l_failing)
            l_budget.Released(l_user);
        QVERIFY(Search(l_budget, QStringLiteral("honest")));
    }

    // Invented searchers arrive at `perSecond`, and from `honestFrom` on twenty honest searchers with them,
    // one a second. Each answered searcher costs an address request; the server answers it after 200 ms, and
    // a brokered request follows for a searcher it reports online if the budget allows it. An honest
    // searcher is reached a second after its search: on the direct road, or, behind a firewall, only when it
    // was brokered and connects back; an invented one meets its fate. Honest searchers are answered, and the
    // server requests of every window stay within the bound.
    void honestSearchersAmongInvented_data()
    {
        QTest::addColumn<int>("perSecond");
        QTest::addColumn<int>("fate");
        QTest::addColumn<int>("honestFrom"); // ms after the flood began
        QTest::addColumn<bool>("firewalled");
        QTest::addColumn<int>("leastAnswered"); // of 20
        for (const auto& [l_name, l_fate] :
             {std::make_pair("offline", Fate::Offline), std::make_pair("refused", Fate::Refused),
              std::make_pair("never answering", Fate::Silent)})
        {
            QTest::addRow("10/s %s", l_name) << 10 << int(l_fate) << 60000 << false << 20;
            QTest::addRow("50/s %s", l_name) << 50 << int(l_fate) << 60000 << false << 19;
            QTest::addRow("50/s %s, from the flood's start", l_name) << 50 << int(l_fate) << 0 << false << 19;
        }
        // A flood that costs addresses alone leaves brokered requests for those who need them.
        QTest::newRow("50/s offline, behind firewalls") << 50 << int(Fate::Offline) << 60000 << true << 19;
        QTest::newRow("10/s refused, behind firewalls") << 10 << int(Fate::Refused) << 60000 << true << 20;
    }
    void honestSearchersAmongInvented()
    {
        QFETCH(int, perSecond);
        QFETCH(int, fate);
        QFETCH(int, honestFrom);
        QFETCH(bool, firewalled);
        QFETCH(int, leastAnswered);
        TestClock l_clock;
        SearchAnswerBudget l_budget(nullptr);
        Timeline l_timeline;
        std::vector<qint64> l_requests;
        int l_answered = 0;
        qint64 l_now = 0;
        const qint64 l_addressMs = 200;
        const auto l_search = [&](const QString& i_user, bool i_honest)
        {
            if (!Search(l_budget, i_user))
                return;
            l_requests.push_back(l_now);
            const qint64 l_at = l_now;
            if (!i_honest && Fate(fate) == Fate::Offline)
            {
                l_timeline.At(l_at + l_addressMs, [&l_budget, i_user] { l_budget.Unreachable(i_user); });
                return;
            }
            l_timeline.At(l_at + l_addressMs,
                          [&, l_at, i_user, i_honest]
                          {
                              const bool l_brokered = l_budget.MayBroker();
                              if (l_brokered)
                                  l_requests.push_back(l_at + l_addressMs);
                              if (i_honest && (l_brokered || !firewalled))
                                  ++l_answered;
                          });
            const qint64 l_endMs = i_honest ? 1000 : Fate(fate) == Fate::Refused ? 250 : 75000;
            l_timeline.At(l_at + l_endMs, [&l_budget, i_user] { l_budget.Released(i_user); });
        };
        // Each searcher at a moment of its second drawn from a fixed sequence: searches of a real stream do
        // not keep step with the moments at which the window frees a request.
        std::mt19937 l_random(1);
        const qint64 l_end = honestFrom + 20000;
        int l_ghost = 0;
        for (qint64 l_second = 0; l_second * 1000 < l_end; ++l_second)
        {
            for (int l_index = 0; l_index < perSecond; ++l_index, ++l_ghost)
                l_timeline.At(l_second * 1000 + l_random() % 1000,
                              [&, l_ghost] { l_search(QStringLiteral("ghost%1").arg(l_ghost), false); });
            if (l_second * 1000 >= honestFrom)
                l_timeline.At(l_second * 1000 + l_random() % 1000,
                              [&, l_second] { l_search(QStringLiteral("honest%1").arg(l_second), true); });
        }
        for (qint64 l_until = 0; l_until <= l_end + l_addressMs; l_until += 1)
        {
            l_now = l_until;
            l_timeline.RunUntil(l_clock, l_until);
        }
        QVERIFY2(l_answered >= leastAnswered, qPrintable(QString::number(l_answered)));
        std::sort(l_requests.begin(), l_requests.end());
        QVERIFY2(MostRequestsInAnyWindow(l_requests) <= SearchAnswerBudget::c_maxRequestsPerWindow,
                 qPrintable(QString::number(MostRequestsInAnyWindow(l_requests))));
    }

    // Invented searchers at fifty a second on average: steadily, in bursts read at one instant or over a
    // while, or both; the server reports each one online after 200 ms and it never answers (or it is
    // reported offline, or refuses us). From the sixteenth second, when the pattern fills a whole window,
    // twenty honest searchers come two seconds apart, at the instant after a burst and 2, 4 and 6 s after
    // it, while the burst's searchers are within their grace; each is reached a second after its search.
    // Or, `recall`, the upload queue's recall asks for all it may at the bound while the window is quiet,
    // before the pattern begins, and again every half minute amid it, and the honest searchers come from
    // that first sweep on, while its requests fill the window. At least nineteen are answered, the server
    // requests of every window stay within the bound and the recall's within its share.
    void honestSearchersBesideBursts_data()
    {
        QTest::addColumn<int>("steadyPerSecond");
        QTest::addColumn<int>("burst"); // searchers of one burst
        QTest::addColumn<int>("burstEveryMs");
        QTest::addColumn<int>("spreadMs"); // over which a burst is read; 0: one instant
        QTest::addColumn<int>("fate");
        QTest::addColumn<bool>("recall");
        // The recall's rows measure from the pattern's start, where a burst read over a second from a quiet
        // window has a hundred of its first searchers brokered before their pace is seen: those rows leave
        // it out, as no recall is needed for it to turn honest searchers away.
        struct Pattern
        {
            const char* name;
            int steadyPerSecond, burst, burstEveryMs, spreadMs;
            Fate fate;
            bool besideRecall;
        };
        const Pattern c_patterns[] = {
            {"400 at once every 8 s", 0, 400, 8000, 0, Fate::Silent, true},
            {"400 at once every 8 s, offline", 0, 400, 8000, 0, Fate::Offline, true},
            {"400 at once every 8 s, refused", 0, 400, 8000, 0, Fate::Refused, true},
            {"400 over 1 s every 8 s", 0, 400, 8000, 1000, Fate::Silent, false},
            {"400 over 100 ms every 8 s", 0, 400, 8000, 100, Fate::Silent, true},
            {"800 at once every 16 s", 0, 800, 16000, 0, Fate::Silent, true},
            {"200 at once every 4 s", 0, 200, 4000, 0, Fate::Silent, true},
            {"steady 50/s", 50, 0, 8000, 0, Fate::Silent, true},
            {"steady 50/s, refused", 50, 0, 8000, 0, Fate::Refused, true},
            {"25/s and 200 at once every 8 s", 25, 200, 8000, 0, Fate::Silent, true},
            {"25/s and 400 at once every 16 s", 25, 400, 16000, 0, Fate::Silent, true},
            {"25/s and 400 over 1 s every 16 s", 25, 400, 16000, 1000, Fate::Silent, true}};
        for (const bool l_recall : {false, true})
            for (const Pattern& l_pattern : c_patterns)
                if (!l_recall || l_pattern.besideRecall)
                    QTest::addRow("%s%s", l_recall ? "recall, " : "", l_pattern.name)
                        << l_pattern.steadyPerSecond << l_pattern.burst << l_pattern.burstEveryMs
                        << l_pattern.spreadMs << int(l_pattern.fate) << l_recall;
    }
    void honestSearchersBesideBursts()
    {
        QFETCH(int, steadyPerSecond);
        QFETCH(int, burst);
        QFETCH(int, burstEveryMs);
        QFETCH(int, spreadMs);
        QFETCH(int, fate);
        QFETCH(bool, recall);
        TestClock l_clock;
        SearchAnswerBudget l_budget(nullptr);
        Timeline l_timeline;
        std::vector<qint64> l_requests;
        std::vector<qint64> l_recalled;
        std::vector<int> l_missed;
        int l_answered = 0;
        size_t l_mostWaiting = 0;
        const qint64 l_addressMs = 200;
        const auto l_search = [&](qint64 i_at, const QString& i_user, int i_honest)
        {
            const bool l_handed = Search(l_budget, i_user);
            l_mostWaiting = std::max(l_mostWaiting, l_budget.WaitingSearchers());
            if (!l_handed)
            {
                if (i_honest >= 0)
                    l_missed.push_back(i_honest);
                return;
            }
            l_requests.push_back(i_at);
            const bool l_ghost = i_honest < 0;
            if (l_ghost && Fate(fate) == Fate::Offline)
            {
                l_timeline.At(i_at + l_addressMs, [&l_budget, i_user] { l_budget.Unreachable(i_user); });
                return;
            }
            l_timeline.At(i_at + l_addressMs,
                          [&, i_at, i_user, l_ghost]
                          {
                              const bool l_brokered = l_budget.MayBroker();
                              if (l_brokered)
                                  l_requests.push_back(i_at + l_addressMs);
                              if (!l_ghost)
                                  ++l_answered;
                          });
            const qint64 l_endMs = !l_ghost ? 1000 : Fate(fate) == Fate::Refused ? 250 : 75000;
            l_timeline.At(i_at + l_endMs, [&l_budget, i_user] { l_budget.Released(i_user); });
        };
        const qint64 l_honestFrom = recall ? 0 : 16000;
        const int l_honest = 20;
        const qint64 l_end = l_honestFrom + 2000 * l_honest;
        // Added first, a sweep comes before the searchers of its instant.
        for (qint64 l_at = 0; recall && l_at < l_end; l_at += 30000)
            l_timeline.At(l_at,
                          [&, l_at] { l_recalled.insert(l_recalled.end(), RecallSweep(l_budget), l_at); });
        int l_ghost = 0;
        const auto l_addGhost = [&](qint64 i_at)
        {
            const QString l_user = QStringLiteral("ghost%1").arg(l_ghost++);
            l_timeline.At(i_at, [&, i_at, l_user] { l_search(i_at, l_user, -1); });
        };
        // Searchers of one instant are read in the order added. Each honest one comes an instant after a
        // burst has been read whole, when its searchers hold the most places.
        std::mt19937 l_random(1);
        for (qint64 l_second = 0; l_second * 1000 < l_end; ++l_second)
            for (int l_index = 0; l_index < steadyPerSecond; ++l_index)
                l_addGhost(l_second * 1000 + l_random() % 1000);
        for (qint64 l_at = 0; burst > 0 && l_at < l_end; l_at += burstEveryMs)
            for (int l_index = 0; l_index < burst; ++l_index)
                l_addGhost(l_at + qint64(l_index) * spreadMs / burst);
        for (int l_index = 0; l_index < l_honest; ++l_index)
        {
            const qint64 l_at = l_honestFrom + spreadMs + 2000 * l_index + 1;
            const QString l_user = QStringLiteral("honest%1").arg(l_index);
            l_timeline.At(l_at, [&, l_at, l_user, l_index] { l_search(l_at, l_user, l_index); });
        }
        l_timeline.RunUntil(l_clock, l_end + l_addressMs);
        QVERIFY(l_mostWaiting <= Limits::searchersWaiting);
        QString l_missedText;
        for (int l_index : l_missed)
            l_missedText += QStringLiteral(" %1").arg(l_index);
        QVERIFY2(l_answered >= l_honest - 1,
                 qPrintable(QStringLiteral("%1 answered; turned away:%2").arg(l_answered).arg(l_missedText)));
        QVERIFY(recall == !l_recalled.empty());
        QVERIFY2(MostRequestsInAnyWindow(l_recalled) <= SearchAnswerBudget::c_otherSendersShare,
                 qPrintable(QString::number(MostRequestsInAnyWindow(l_recalled))));
        l_requests.insert(l_requests.end(), l_recalled.begin(), l_recalled.end());
        std::sort(l_requests.begin(), l_requests.end());
        QVERIFY2(MostRequestsInAnyWindow(l_requests) <= SearchAnswerBudget::c_maxRequestsPerWindow,
                 qPrintable(QString::number(MostRequestsInAnyWindow(l_requests))));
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
        QCOMPARE(size_t(l_attempts), SearchAnswerBudget::c_maxRequestsPerWindow);
        l_clock.AdvanceSeconds(-3600);
        QVERIFY(!Search(l_budget, QStringLiteral("early")));
        l_clock.Advance(Limits::searchAttemptWindowMs - 1);
        QVERIFY(!Search(l_budget, QStringLiteral("early")));
        l_clock.Advance(1);
        QVERIFY(Search(l_budget, QStringLiteral("early")));
    }

    // 100,000 searches from invented names in one burst, then a new flood every second for a minute: each
    // answered one costs an address and, as the budget allows, a brokered request, and none of them ever
    // connects or fails. The
    // burst costs one window's requests; later floods no more in any window, however long the ghosts hold
    // on, and never more places than there are.
    void floodOfInventedSearchersBounded()
    {
        TestClock l_clock;
        SearchAnswerBudget l_budget(nullptr);
        std::vector<qint64> l_requests;
        qint64 l_now = 0;
        int l_number = 0;
        QString l_lastAnswered;
        const auto l_flood = [&](int i_searches)
        {
            for (int l_index = 0; l_index < i_searches; ++l_index)
            {
                const QString l_user = QStringLiteral("ghost%1").arg(l_number++);
                if (!Search(l_budget, l_user))
                    continue;
                // The server reports every ghost online at once.
                l_requests.push_back(l_now);
                if (l_budget.MayBroker())
                    l_requests.push_back(l_now);
                l_lastAnswered = l_user;
            }
        };
        l_flood(100000);
        QVERIFY2(l_requests.size() <= 1000, qPrintable(QString::number(l_requests.size())));
        for (int l_second = 0; l_second < 60; ++l_second)
        {
            l_clock.AdvanceSeconds(1);
            l_now += 1000;
            l_flood(1000);
            QVERIFY(l_budget.WaitingSearchers() <= Limits::searchersWaiting);
        }
        QVERIFY2(MostRequestsInAnyWindow(l_requests) <= SearchAnswerBudget::c_maxRequestsPerWindow,
                 qPrintable(QString::number(MostRequestsInAnyWindow(l_requests))));
        // A ghost still waiting keeps its few places for answers, no more.
        int l_more = 0;
        for (int l_index = 0; l_index < 100; ++l_index)
            l_more += Search(l_budget, l_lastAnswered) ? 1 : 0;
        QCOMPARE(l_more, Limits::searchAnswersPerSearcher - 1);

        // An honest searcher meets the flood's requests until they leave the window, not the ghosts' places
        // until their answers outlive their time.
        QVERIFY(!Search(l_budget, QStringLiteral("early")));
        l_clock.Advance(Limits::searchAttemptWindowMs);
        QVERIFY(Search(l_budget, QStringLiteral("honest")));
    }

    // Every place taken by a burst read at one instant: a newcomer of that instant is turned away, and one
    // of the next takes the place of the searcher who has waited longest, which, searching again, counts
    // as new, while one still waiting does not. Newcomers take places so until the requests of the window,
    // with those asked before the burst by another sender (the upload queue's recall, all it may) or
    // brokered for earlier searchers, leave only the room kept for later searchers; a newcomer then waits
    // until the oldest has had its grace, and takes its place.
    void placeTakenOverUntilRoomKept_data()
    {
        QTest::addColumn<bool>("otherSenderFirst");
        QTest::addColumn<int>("brokeredFirst");
        QTest::newRow("addresses alone") << false << 0;
        QTest::newRow("another sender's requests first") << true << 0;
        QTest::newRow("brokered requests first") << false << 100;
    }
    void placeTakenOverUntilRoomKept()
    {
        QFETCH(bool, otherSenderFirst);
        QFETCH(int, brokeredFirst);
        TestClock l_clock;
        SearchAnswerBudget l_budget(nullptr);
        if (otherSenderFirst)
            QCOMPARE(RecallSweep(l_budget), SearchAnswerBudget::c_otherSendersShare);
        for (int l_index = 0; l_index < brokeredFirst; ++l_index)
            QVERIFY(l_budget.MayBroker());
        for (size_t l_index = 0; l_index < Limits::searchersWaiting; ++l_index)
            QVERIFY(Search(l_budget, QStringLiteral("burst%1").arg(l_index)));
        QVERIFY(!Search(l_budget, QStringLiteral("same instant")));
        l_clock.Advance(1);
        QVERIFY(Search(l_budget, QStringLiteral("next instant")));
        QCOMPARE(l_budget.WaitingSearchers(), Limits::searchersWaiting);
        size_t l_requests = l_budget.RequestsInWindow();
        QVERIFY(Search(l_budget, QStringLiteral("burst1")));
        QCOMPARE(l_budget.RequestsInWindow(), l_requests);
        QVERIFY(Search(l_budget, QStringLiteral("burst0")));
        QCOMPARE(l_budget.RequestsInWindow(), l_requests + 1);

        // Each newcomer at an instant of its own, so that none is held back by those of its own instant.
        std::vector<qint64> l_taken;
        qint64 l_now = 1;
        for (int l_index = 0;; ++l_index)
        {
            l_clock.Advance(1);
            ++l_now;
            if (!Search(l_budget, QStringLiteral("later%1").arg(l_index)))
                break;
            l_taken.push_back(l_now);
        }
        QCOMPARE(l_budget.RequestsInWindow(),
                 SearchAnswerBudget::c_maxRequestsPerWindow - SearchAnswerBudget::c_takeOverRoom);
        QCOMPARE(l_budget.WaitingSearchers(), Limits::searchersWaiting);
        QVERIFY(l_taken.size() >= Limits::searchersWaiting);
        // The oldest still waiting came with the first of the last places' worth of newcomers.
        const qint64 l_oldest = l_taken[l_taken.size() - Limits::searchersWaiting];
        l_clock.Advance(l_oldest + Limits::searchConnectGraceMs - 1 - l_now);
        QVERIFY(!Search(l_budget, QStringLiteral("waits")));
        l_clock.Advance(1);
        QVERIFY(Search(l_budget, QStringLiteral("waits")));
        QCOMPARE(l_budget.WaitingSearchers(), Limits::searchersWaiting);
        // The second oldest came an instant later.
        QVERIFY(!Search(l_budget, QStringLiteral("another")));
    }
};

QUORVANE_TEST_MAIN(SearchAnswerBudgetTest)
#include "tst_search_answer_budget.moc"
