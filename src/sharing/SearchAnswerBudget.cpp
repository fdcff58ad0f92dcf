#include "sharing/SearchAnswerBudget.h"

#include "store/Clock.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace
{
const QString c_objectName = QStringLiteral("search_answer_budget");

MessagingLinks* gp_links = nullptr;

// A second has passed since `i_last` (-1 for never); a clock set back counts as a new second.
bool SecondPassed(qint64 i_last, qint64 i_now)
{
    return i_last < 0 || i_now < i_last || i_now - i_last >= 1000;
}
} // namespace

MessagingLinks* InstallMessagingLinks(MessagingLinks* ip_links)
{
    return std::exchange(gp_links, ip_links);
}

bool MessagingLinksInstalled()
{
    return gp_links != nullptr;
}

bool HasMessagingConnection(const QString& i_user)
{
    return gp_links && gp_links->HasMessagingConnection(i_user);
}

SearchAnswerBudget::SearchAnswerBudget(QObject* ip_parent) : QObject(ip_parent)
{
    setObjectName(c_objectName);
}

SearchAnswerBudget& SearchAnswerBudget::Of(QObject* ip_owner)
{
    if (auto* lp_budget = ip_owner->findChild<SearchAnswerBudget*>(c_objectName, Qt::FindDirectChildrenOnly))
        return *lp_budget;
    return *new SearchAnswerBudget(ip_owner);
}

qint64 SearchAnswerBudget::NowMs()
{
    return Now().toMSecsSinceEpoch();
}

void SearchAnswerBudget::Expire(qint64 i_now)
{
    while (!m_order.empty())
    {
        const auto& [l_since, l_user] = m_order.front();
        const auto l_found = m_waiting.find(l_user);
        // Released since, or waiting again from a later time: this entry no longer stands for it.
        const bool l_current = l_found != m_waiting.end() && l_found->second.m_since == l_since;
        if (l_current && i_now >= l_since && i_now - l_since < Limits::unsentMessageLimitMs)
            break;
        if (l_current)
            m_waiting.erase(l_found);
        m_order.pop_front();
    }
}

void SearchAnswerBudget::ForgetOldRequests(qint64 i_now)
{
    for (std::deque<qint64>* lp_times : {&m_firstRequests, &m_brokered, &m_otherSenders})
    {
        // A clock set back would keep the later requests in the window for as long as it went back: they
        // count as made now instead.
        for (auto l_it = lp_times->rbegin(); l_it != lp_times->rend() && *l_it > i_now; ++l_it)
            *l_it = i_now;
        while (!lp_times->empty() && i_now - lp_times->front() >= Limits::searchAttemptWindowMs)
            lp_times->pop_front();
    }
}

size_t SearchAnswerBudget::AddressPace(qint64 i_now) const
{
    // The window's own count lags a flood that has just begun by up to a window: the recent span, scaled to
    // a window, sees it within that span.
    const auto l_recent =
        std::upper_bound(m_firstRequests.begin(), m_firstRequests.end(), i_now - c_paceSpanMs);
    const size_t l_recentCount = static_cast<size_t>(std::distance(l_recent, m_firstRequests.end()));
    constexpr size_t c_spansPerWindow = static_cast<size_t>(Limits::searchAttemptWindowMs / c_paceSpanMs);
    return std::max(m_firstRequests.size(), l_recentCount * c_spansPerWindow);
}

bool SearchAnswerBudget::PlacesHeld(qint64 i_now) const
{
    if (m_waiting.size() < Limits::searchersWaiting)
        return false;
    // After Expire the oldest entry stands for a searcher still waiting.
    return m_order.empty() || i_now < m_order.front().first ||
           i_now - m_order.front().first < Limits::searchConnectGraceMs;
}

bool SearchAnswerBudget::MayTakeOver(qint64 i_now) const
{
    // Searchers read at one instant never push each other out: a flood read at once holds the places it
    // found, however large. A searcher of a later instant may, while the requests of the window, whoever
    // made them, leave the room kept for those who come after it.
    return !m_order.empty() && m_order.front().first < i_now &&
           RequestsInWindow() + 1 + c_takeOverRoom <= c_maxRequestsPerWindow;
}

SearchAnswerBudget::Verdict SearchAnswerBudget::Judge(const QString& i_user)
{
    const qint64 l_now = NowMs();
    m_judgedAt = l_now;
    if (HasMessagingConnection(i_user))
        return Verdict::Answer;
    Expire(l_now);
    const auto l_found = m_waiting.find(i_user);
    if (l_found != m_waiting.end())
        return l_found->second.m_answers < Limits::searchAnswersPerSearcher ? Verdict::Answer
                                                                            : Verdict::OverBudget;
    ForgetOldRequests(l_now);
    if ((PlacesHeld(l_now) && !MayTakeOver(l_now)) || RequestsInWindow() + 1 > c_maxRequestsPerWindow)
        return Verdict::OverBudget;
    return Verdict::Answer;
}

void SearchAnswerBudget::Answered(const QString& i_user)
{
    if (HasMessagingConnection(i_user))
        return;
    const qint64 l_now = NowMs();
    Expire(l_now);
    auto l_found = m_waiting.find(i_user);
    if (l_found == m_waiting.end())
    {
        // Only an answer nobody judged can come here past the bound; it is counted all the same, the window
        // keeping no more than its bound of times.
        ForgetOldRequests(l_now);
        // The searcher who has waited longest gives its place, past its grace or taken over; its answers
        // stay queued for it and still leave if it is reached.
        if (m_waiting.size() >= Limits::searchersWaiting && (!PlacesHeld(l_now) || MayTakeOver(l_now)) &&
            !m_order.empty())
        {
            m_waiting.erase(m_order.front().second);
            m_order.pop_front();
        }
        m_firstRequests.push_back(l_now);
        if (m_firstRequests.size() > c_maxRequestsPerWindow)
            m_firstRequests.pop_front();
        l_found = m_waiting.emplace(i_user, Waiting{0, l_now}).first;
        m_order.emplace_back(l_now, i_user);
    }
    ++l_found->second.m_answers;
}

bool SearchAnswerBudget::RoomBesideAddresses(qint64 i_now) const
{
    // The optional requests stay in the window for a whole window, while new searchers' addresses keep
    // coming at their pace: one is made only if both still fit then, with the margin.
    return m_brokered.size() + m_otherSenders.size() + 1 + AddressPace(i_now) + c_brokerMargin <=
           c_maxRequestsPerWindow;
}

bool SearchAnswerBudget::MayBroker()
{
    const qint64 l_now = NowMs();
    ForgetOldRequests(l_now);
    if (!RoomBesideAddresses(l_now))
        return false;
    m_brokered.push_back(l_now);
    return true;
}

bool SearchAnswerBudget::MayRequestForOtherSender()
{
    const qint64 l_now = NowMs();
    ForgetOldRequests(l_now);
    // Such a request is as optional as a brokered one (the message can wait for a later turn), so it takes
    // the window's room on the same terms; and as a sender asks for many at once, at a moment the pace of
    // addresses says nothing of the flood that may follow, it keeps to its share.
    if (m_otherSenders.size() + 1 > c_otherSendersShare || !RoomBesideAddresses(l_now))
        return false;
    m_otherSenders.push_back(l_now);
    return true;
}

void SearchAnswerBudget::Released(const QString& i_user)
{
    // The order entry stays until it comes up, found out of date then.
    m_waiting.erase(i_user);
}

void SearchAnswerBudget::Unreachable(const QString& i_user)
{
    Released(i_user);
}

bool SearchAnswerBudget::MayLogDrop()
{
    // Asked right after a judgement: its time serves, as reading the clock costs more than judging.
    const qint64 l_now = m_judgedAt >= 0 ? m_judgedAt : NowMs();
    if (!SecondPassed(m_lastDropLog, l_now))
        return false;
    m_lastDropLog = l_now;
    return true;
}
