// What answering other users' searches may cost. An answer to a searcher we hold a messaging connection to
// leaves at once; one to any other searcher waits while a connection is asked for, which costs requests to
// the server and memory here. Every new search is answered, as long as the answers waiting for connections
// stay few, few per searcher, and the server requests they cost stay few in any window of time, however long
// a flood of searches from invented users takes to be read. A searcher holds its place only while it may
// still be reached, so invented ones never keep reachable ones out for long. It never sends, never reads the
// share index and keeps no search text.
#pragma once

#include "store/Limits.h"

#include <QObject>
#include <QString>

#include <deque>
#include <set>
#include <unordered_map>

// The peer network's side of answering searches: whether an answer to a user leaves at once. The peer
// network installs it, as sharing sits below it and never reads its store types.
class MessagingLinks
{
public:
    virtual ~MessagingLinks() = default;
    virtual bool HasMessagingConnection(const QString& i_user) const = 0;
};

// Null uninstalls. Returns the links it replaces.
MessagingLinks* InstallMessagingLinks(MessagingLinks* ip_links);
// Asks the installed links; without any, nobody is connected.
bool HasMessagingConnection(const QString& i_user);
// Whether the peer network has installed its links (a sharing manager alone, as in tests, has none).
bool MessagingLinksInstalled();

class SearchAnswerBudget : public QObject
{
    Q_OBJECT

public:
    static constexpr size_t c_requestsPerAttempt = 2;
    // Requests to the server in any window of attempts: each attempt is an address and a brokered request,
    // and one whose searcher the server reported offline costs the address alone.
    static constexpr size_t c_maxRequestsPerWindow = c_requestsPerAttempt * Limits::searchAttemptsPerWindow;
    static_assert(Limits::searchersWaiting < Limits::searchAttemptsPerWindow,
                  "a place freed by a failed attempt must be takeable before the window has passed");

    enum class Verdict
    {
        Answer,
        OverBudget // answering would hold or ask for more than the budget allows
    };

    explicit SearchAnswerBudget(QObject* ip_parent);

    // The budget kept for `ip_owner`, made on first use as its child, so it lives and dies with it.
    static SearchAnswerBudget& Of(QObject* ip_owner);

    // Asked before the search is run: only an answer that may be sent is worth finding.
    Verdict Judge(const QString& i_user);
    // Told when an answer has been handed over for sending, before the hand-over.
    void Answered(const QString& i_user);
    // Told when the answers waiting for the user have left on a new messaging connection, or when the
    // attempt to connect to the user failed: either way they no longer ask for a connection.
    void Released(const QString& i_user);
    // Told when the server reported the user offline before a brokered request was made for it: released,
    // and the brokered request it was counted for, never made, is given back to the window.
    void Unreachable(const QString& i_user);
    // True at most once a second of the one clock: how often a drop may be logged. Read at the time of the
    // last judgement, when there was one.
    bool MayLogDrop();
    // Searchers whose answers wait for a connection now (some may have outlived their time unnoticed).
    size_t WaitingSearchers() const { return m_waiting.size(); }
    // Server requests counted in the window as it stood at the last judgement or answer.
    size_t RequestsInWindow() const;

private:
    struct Waiting
    {
        int m_answers = 0;
        qint64 m_since = 0;
        // When its attempt entered the window; -1 once nothing of it can be given back.
        qint64 m_attemptAt = -1;
    };

    static qint64 NowMs();
    // Forgets the searchers whose answers have outlived an unsent message, oldest first.
    void Expire(qint64 i_now);
    // Forgets the attempts that left the window ending now.
    void ForgetOldAttempts(qint64 i_now);
    // All places are taken by searchers still within their grace.
    bool PlacesHeld(qint64 i_now) const;

    std::unordered_map<QString, Waiting> m_waiting;
    // The searchers in the order they began to wait; a searcher released and waiting again is found again
    // by its time.
    std::deque<std::pair<qint64, QString>> m_order;
    // When each attempt of the window started, oldest first: at most c_maxRequestsPerWindow. A sliding
    // window rather than a rate refilled over time, so that the time it takes to read a flood does not
    // buy it more attempts.
    std::deque<qint64> m_attemptTimes;
    // The times of the attempts above whose brokered request was never made, each counting one request less.
    std::multiset<qint64> m_givenBack;
    qint64 m_lastDropLog = -1;
    qint64 m_judgedAt = -1;
};
