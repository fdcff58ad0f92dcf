#include "sharing/SearchAnswerBudget.h"

#include "store/Clock.h"

#include <QCryptographicHash>

namespace
{
const QString c_objectName = QStringLiteral("search_answer_budget");

// A second has passed since `i_last` (-1 for never); a clock set back counts as a new second.
bool SecondPassed(qint64 i_last, qint64 i_now)
{
    return i_last < 0 || i_now < i_last || i_now - i_last >= 1000;
}
} // namespace

SearchAnswerBudget::SearchAnswerBudget(ConnectedTest i_connected, QObject* ip_parent)
    : QObject(ip_parent), m_connected(std::move(i_connected))
{
    setObjectName(c_objectName);
}

SearchAnswerBudget& SearchAnswerBudget::Of(QObject* ip_owner, const ConnectedTest& i_connected)
{
    if (auto* lp_budget = ip_owner->findChild<SearchAnswerBudget*>(c_objectName, Qt::FindDirectChildrenOnly))
        return *lp_budget;
    return *new SearchAnswerBudget(i_connected, ip_owner);
}

std::string SearchAnswerBudget::Key(const QString& i_user, const QString& i_text)
{
    QCryptographicHash l_hash(QCryptographicHash::Sha1);
    l_hash.addData(i_user.toUtf8());
    l_hash.addData(QByteArrayView("\0", 1));
    l_hash.addData(i_text.toUtf8());
    return l_hash.result().toStdString();
}

qint64 SearchAnswerBudget::NowMs()
{
    return Now().toMSecsSinceEpoch();
}

void SearchAnswerBudget::Forget(const std::string& i_key)
{
    const auto l_found = m_answers.find(i_key);
    if (l_found == m_answers.end())
        return;
    if (l_found->second.m_waiting)
        --m_waiting;
    m_answers.erase(l_found);
}

void SearchAnswerBudget::Expire(qint64 i_now)
{
    while (!m_order.empty())
    {
        const auto l_found = m_answers.find(m_order.front());
        if (l_found != m_answers.end() && i_now - l_found->second.m_time < c_answerLifetimeMs)
            break;
        Forget(m_order.front());
        m_order.pop_front();
    }
}

void SearchAnswerBudget::ReleaseDelivered(qint64 i_now)
{
    if (!SecondPassed(m_lastRelease, i_now) || !m_connected)
        return;
    m_lastRelease = i_now;
    for (auto& l_entry : m_answers)
    {
        Answer& l_answer = l_entry.second;
        if (l_answer.m_waiting && m_connected(l_answer.m_user))
        {
            l_answer.m_waiting = false;
            l_answer.m_user.clear();
            --m_waiting;
        }
    }
}

SearchAnswerBudget::Verdict SearchAnswerBudget::Judge(const QString& i_user, const QString& i_text)
{
    const qint64 l_now = NowMs();
    m_judgedAt = l_now;
    Expire(l_now);
    if (m_answers.count(Key(i_user, i_text)) != 0)
        return Verdict::Repeated;
    if (m_answers.size() >= c_maxRememberedAnswers)
        return Verdict::OverBudget;
    if (m_waiting >= c_maxWaitingAnswers && !(m_connected && m_connected(i_user)))
    {
        ReleaseDelivered(l_now);
        if (m_waiting >= c_maxWaitingAnswers)
            return Verdict::OverBudget;
    }
    return Verdict::Answer;
}

void SearchAnswerBudget::Answered(const QString& i_user, const QString& i_text)
{
    const qint64 l_now = NowMs();
    Expire(l_now);
    std::string l_key = Key(i_user, i_text);
    if (m_answers.count(l_key) != 0)
        return;
    // Only an answer nobody judged can come here past the bound; the oldest memory makes room for it.
    while (m_answers.size() >= c_maxRememberedAnswers && !m_order.empty())
    {
        Forget(m_order.front());
        m_order.pop_front();
    }
    Answer l_answer;
    l_answer.m_time = l_now;
    l_answer.m_waiting = !(m_connected && m_connected(i_user));
    if (l_answer.m_waiting)
    {
        l_answer.m_user = i_user;
        ++m_waiting;
    }
    m_answers.emplace(l_key, std::move(l_answer));
    m_order.push_back(std::move(l_key));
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
