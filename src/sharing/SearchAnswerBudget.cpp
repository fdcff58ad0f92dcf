#include "sharing/SearchAnswerBudget.h"

#include "store/Clock.h"

#include <algorithm>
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
        if (l_current && i_now >= l_since && i_now - l_since < c_answerLifetimeMs)
            break;
        if (l_current)
            m_waiting.erase(l_found);
        m_order.pop_front();
    }
}

void SearchAnswerBudget::ForgetOldAttempts(qint64 i_now)
{
    // A clock set back would keep the later attempts in the window for as long as it went back: they count
    // as started now instead.
    for (auto l_it = m_attemptTimes.rbegin(); l_it != m_attemptTimes.rend() && *l_it > i_now; ++l_it)
        *l_it = i_now;
    while (!m_attemptTimes.empty() && i_now - m_attemptTimes.front() >= c_attemptWindowMs)
        m_attemptTimes.pop_front();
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
        return l_found->second.m_answers < c_maxWaitingPerSearcher ? Verdict::Answer : Verdict::OverBudget;
    ForgetOldAttempts(l_now);
    if (m_waiting.size() >= c_maxWaitingSearchers || m_attemptTimes.size() >= c_maxAttemptsPerWindow)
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
        ForgetOldAttempts(l_now);
        m_attemptTimes.push_back(l_now);
        if (m_attemptTimes.size() > c_maxAttemptsPerWindow)
            m_attemptTimes.pop_front();
        l_found = m_waiting.emplace(i_user, Waiting{0, l_now}).first;
        m_order.emplace_back(l_now, i_user);
    }
    ++l_found->second.m_answers;
}

void SearchAnswerBudget::Released(const QString& i_user)
{
    // The order entry stays until it comes up, found out of date then.
    m_waiting.erase(i_user);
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
