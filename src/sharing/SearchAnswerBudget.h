// What answering other users' searches may cost. An answer to a searcher we hold a messaging connection to
// leaves at once; one to any other searcher waits while a connection is asked for, which costs requests to
// the server and memory here. Every new search is answered, as long as the answers waiting for connections
// stay few, few per searcher, and the server requests they cost stay few in any window of time, however long
// a flood of searches from invented users takes to be read. A searcher costs its address at once; the server
// is asked to broker a connection only while that leaves the addresses of new searchers their room, so
// searchers who never answer cannot spend the window that reachable ones need. A searcher holds its place
// only while it may still be reached, so invented ones never keep reachable ones out for long; and while
// the window has room to spare, one who comes later takes the place of the one who has waited longest, so
// a burst of them that holds every place keeps nobody out meanwhile. Other senders of the program that ask
// the server on their own account keep to a fixed share of every window. It never sends, never reads the
// share index and keeps no search text.
#pragma once

#include "store/Limits.h"

#include <QObject>
#include <QString>

#include <deque>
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
    // Requests to the server in any window: each searcher's address, and a brokered request for those the
    // server reports online while the window has room for one.
    static constexpr size_t c_maxRequestsPerWindow = c_requestsPerAttempt * Limits::searchAttemptsPerWindow;
    static_assert(Limits::searchersWaiting < Limits::searchAttemptsPerWindow,
                  "a place freed by a failed attempt must be takeable before the window has passed");
    // The recent span whose addresses, at their pace over a whole window, a brokered request must leave
    // room for: short, so that a flood just begun is seen before its brokered requests fill the window.
    static constexpr qint64 c_paceSpanMs = Limits::searchAttemptWindowMs / 4;
    // Requests kept free beyond that, as searches never come at an even pace.
    static constexpr size_t c_brokerMargin = c_maxRequestsPerWindow / 8;
    // Requests of the window that a new searcher may not spend by taking the place of one still within its
    // grace: a flood read over many instants takes places only until the window, whoever made its requests,
    // holds all but these, which are left to the searchers who come after it once the grace frees places.
    // Small enough that bursts at the pace the window allows for addresses, with the brokered requests that
    // pace leaves room for, leave room for a newcomer after each.
    static constexpr size_t c_takeOverRoom = c_maxRequestsPerWindow / 16;
    // Requests of any window that other senders may hold, however quiet the window was when they asked: a
    // flood of searchers may begin right after a sender has asked all it could, and the window's requests
    // then stay counted for a whole window. The rest of every window is the searchers'.
    static constexpr size_t c_otherSendersShare = c_maxRequestsPerWindow / 16;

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
    // Told when an answer has been handed over for sending, before the hand-over. A new searcher costs one
    // request: its address, or a brokered request when its address is known already; when every place is
    // taken, it takes the place of the searcher who has waited longest, whose answers stay queued.
    void Answered(const QString& i_user);
    // Asked when the server has reported the address of a searcher whose answers wait for it: true, and
    // counted, when the server may also be asked to broker a connection. False while the requests of the
    // window, with the addresses that keep coming at their pace, leave no room for it: the answers then take
    // the direct road alone, which reaches every searcher whose address answers. Nothing else changes what
    // a searcher is sent: without a flood every one is brokered.
    bool MayBroker();
    // Asked by another sender of the program, before a message of its own to a user we hold no messaging
    // connection to, which costs the server one request of this window (the user's address, or a brokered
    // request when the address is known): true, and counted, when the window has room for it as it has for
    // a brokered request and the other senders' requests of the window stay within their share; false
    // otherwise, and that sender keeps its message for later. Searchers' answers and such senders together
    // keep to the one window, and the searchers keep all but that share of every window. A brokered request
    // the server's address answer may bring after it is asked for through MayBroker.
    bool MayRequestForOtherSender();
    // Told when the answers waiting for the user have left on a new messaging connection, or when the
    // attempt to connect to the user failed: either way they no longer ask for a connection.
    void Released(const QString& i_user);
    // Told when the server reported the user offline: released, having cost its address alone.
    void Unreachable(const QString& i_user);
    // True at most once a second of the one clock: how often a drop may be logged. Read at the time of the
    // last judgement, when there was one.
    bool MayLogDrop();
    // Searchers whose answers wait for a connection now (some may have outlived their time unnoticed).
    size_t WaitingSearchers() const { return m_waiting.size(); }
    // Server requests counted in the window as it stood at the last judgement, answer or brokering, other
    // senders' among them.
    size_t RequestsInWindow() const
    {
        return m_firstRequests.size() + m_brokered.size() + m_otherSenders.size();
    }

private:
    struct Waiting
    {
        int m_answers = 0;
        qint64 m_since = 0;
    };

    static qint64 NowMs();
    // Forgets the searchers whose answers have outlived an unsent message, oldest first.
    void Expire(qint64 i_now);
    // Forgets the requests that left the window ending now.
    void ForgetOldRequests(qint64 i_now);
    // All places are taken by searchers still within their grace.
    bool PlacesHeld(qint64 i_now) const;
    // A new searcher may take the place of the one who has waited longest, though within its grace.
    bool MayTakeOver(qint64 i_now) const;
    // The addresses a window is expected to hold at the pace of the window and of its recent span.
    size_t AddressPace(qint64 i_now) const;
    // One more optional request leaves the addresses of new searchers their room for a whole window.
    bool RoomBesideAddresses(qint64 i_now) const;

    std::unordered_map<QString, Waiting> m_waiting;
    // The searchers in the order they began to wait; a searcher released and waiting again is found again
    // by its time.
    std::deque<std::pair<qint64, QString>> m_order;
    // When each request of the window was made, oldest first: the first request of each new searcher (its
    // address), the brokered ones, and other senders'. A sliding window rather than a rate refilled over
    // time, so that the time it takes to read a flood does not buy it more requests.
    std::deque<qint64> m_firstRequests;
    std::deque<qint64> m_brokered;
    std::deque<qint64> m_otherSenders;
    qint64 m_lastDropLog = -1;
    qint64 m_judgedAt = -1;
};
