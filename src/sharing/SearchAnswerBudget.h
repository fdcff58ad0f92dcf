// The memory of the search answers given within their lifetime: one searcher gets one answer per search
// text, and answers that must wait for a connection to their searcher (each one a connection attempt
// through the server and a queued message) stay few, whatever a flood of searches from invented users asks.
// It never sends, never reads the share index and keeps no search text, only a digest of it.
#pragma once

#include "store/Limits.h"

#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <string>
#include <unordered_map>

class SearchAnswerBudget : public QObject
{
    Q_OBJECT

public:
    // As long as an unsent peer message waits for its connection before it is dropped.
    static constexpr qint64 c_answerLifetimeMs = 300000;
    // Answers to searchers without a messaging connection, not yet delivered nor expired.
    static constexpr size_t c_maxWaitingAnswers = Limits::searchAnswersWaiting;
    // Answers remembered within their lifetime, delivered or not.
    static constexpr size_t c_maxRememberedAnswers = Limits::searchAnswersRemembered;

    enum class Verdict
    {
        Answer,
        Repeated,  // this searcher already has our answer to this text
        OverBudget // answering would hold more than the budget allows
    };

    // Whether a messaging connection to the user stands, so that an answer leaves at once.
    using ConnectedTest = std::function<bool(const QString& i_user)>;

    SearchAnswerBudget(ConnectedTest i_connected, QObject* ip_parent);

    // The budget kept for `ip_owner`, made on first use as its child, so it lives and dies with it.
    static SearchAnswerBudget& Of(QObject* ip_owner, const ConnectedTest& i_connected);

    // Asked before the search is run: only an answer that may be sent is worth finding.
    Verdict Judge(const QString& i_user, const QString& i_text);
    // Told when an answer has been handed over for sending.
    void Answered(const QString& i_user, const QString& i_text);
    // True at most once a second of the one clock: how often a drop may be logged. Read at the time of the
    // last judgement, when there was one.
    bool MayLogDrop();

    size_t WaitingAnswers() const { return m_waiting; }
    size_t RememberedAnswers() const { return m_answers.size(); }

private:
    struct Answer
    {
        qint64 m_time = 0;
        bool m_waiting = false;
        // Only for an answer that waits: to find out when its searcher has been reached.
        QString m_user;
    };

    static std::string Key(const QString& i_user, const QString& i_text);
    static qint64 NowMs();
    // Forgets the answers whose lifetime has passed, oldest first.
    void Expire(qint64 i_now);
    // Answers whose searcher has been reached since no longer wait; done at most once a second, as it
    // walks every waiting answer.
    void ReleaseDelivered(qint64 i_now);
    void Forget(const std::string& i_key);

    ConnectedTest m_connected;
    std::unordered_map<std::string, Answer> m_answers;
    // The keys in the order answered, so the oldest expire first.
    std::deque<std::string> m_order;
    size_t m_waiting = 0;
    qint64 m_lastRelease = -1;
    qint64 m_lastDropLog = -1;
    qint64 m_judgedAt = -1;
};
