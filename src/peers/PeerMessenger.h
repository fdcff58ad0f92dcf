// The one owner of every connection to other clients: it listens on the plain and obfuscated ports, accepts
// and initialises connections, connects to users directly and through the server, keeps messaging
// connections, queues messages for users it cannot reach yet and hands file and distributed-network
// connections to their owners. It never serves a socket it has handed over, never dereferences a socket
// address read from the store that is not one of its own live sockets, and never trusts a length from the
// network before bounding it.
#pragma once

#include "peers/PeerFrameReader.h"
#include "peers/PeerSendFeeds.h"
#include "peers/ShareListWaiters.h"
#include "sharing/FileInfoMap.h"
#include "store/DataSaver.h"
#include "store/EventHandler.h"
#include "store/ItemPtr.h"
#include "store/Limits.h"
#include "store/MemStream.h"
#include "store/TurnScheduler.h"

#include <QAbstractSocket>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <deque>
#include <list>
#include <map>
#include <string>

class QSocketNotifier;

class PeerMessenger : public QObject, public DataHandler, public DataLoadedEventHandler
{
    Q_OBJECT

public:
    // Declares the peer network's store types (the server session's `user` must exist), publishes
    // `peerMessenger` and listens to the server session and the 30-second tick. Listens only after the load.
    PeerMessenger();
    ~PeerMessenger() override;

    // Settles the listening ports and opens both listeners.
    void DataLoaded() override;
    // The listening-port settings after a load: 2235 and 2236 when none is stored, the obfuscated port next
    // to the plain one when missing (none above 65535), a port chosen for the next start
    // (`new_listening_port`) applied now and its key removed; values no listener can bind count as missing.
    static void SettleListeningPorts();

    // The bound ports (0 while not listening).
    quint16 ListeningPort() const;
    quint16 ObfuscatedListeningPort() const;
    bool IsListening() const { return m_server.isListening() && m_obfuscatedServer.isListening(); }
    // Neither listener accepts until a socket closes or the pause is over: the process ran out of
    // descriptors.
    bool IsAcceptingPaused() const { return m_acceptPaused; }
    // How often accepting paused for lack of descriptors since construction.
    int AcceptFailures() const { return m_acceptFailures; }

    // Sockets this component owns now, and how many of them have not finished their handshake.
    int SocketCount() const { return m_liveSockets.size(); }
    int UnfinishedHandshakeCount() const { return static_cast<int>(m_handshakes.size()); }
    // How many unfinished handshakes the sweeps for expired ones have looked at since construction.
    quint64 HandshakesLookedAt() const { return m_handshakesLookedAt; }
    // Bytes this component holds unsent: what its sockets hold, and each frame still waiting to be fed to
    // them once, however many sockets it waits for.
    qint64 PendingBytes() const;
    // Bytes put into frames since the start: a large message sent to many peers (a kept share list) is
    // framed once and its frame shared by every socket it goes to (for tests).
    qint64 FramedBytes() const { return m_framedBytes; }
    // What all sockets together may hold unsent before the peers that do not read are closed, the one holding
    // most first; tests lower it.
    void SetPendingTotalBudget(qint64 i_bytes) { m_pendingTotalBudget = i_bytes; }

    // Sends to a user by name: on the newest messaging connection, or queued until one stands.
    void SendMessage(QString i_user, MemStream& i_message);
    // Sends an answer to what a user asked (a search, a share list, a folder's contents) as SendMessage does,
    // but a connection it has to ask for begins with the user's address alone: the server is asked to broker
    // one only once it reports the user online, so an asker who has gone, or never was, costs one request.
    void SendAnswer(QString i_user, MemStream& i_message);
    // One frame on a socket; false when the socket refuses the bytes.
    bool SendMessage(QTcpSocket* ip_socket, MemStream& i_message, bool i_obfuscated);
    void SendUnsentMessages(QString i_user);

    void ConnectToUser(QString i_user, const char* ip_type);
    void RequestFileConnectionToUser(QString i_user);
    void RequestDNetConnection(QString i_user);
    int GetUserPort(ItemPtr i_user, bool& o_obfuscated);

    // ---- peer messages this client sends; each goes through SendMessage(user, ...) and reports nothing ----
    void GetUserSharedFiles(QString i_user);
    // The path goes out exactly as the bytes passed in.
    void QueueDownload(QString i_user, const std::string& i_file);
    // Takes the next request number from `transfer_req_counter`, stores the one after it, and returns it.
    uint RequestUpload(QString i_user, QString i_file, qint64 i_size);
    void AcceptTransferRequest(QString i_user, uint i_req, bool i_withSize, qint64 i_size);
    void DenyTransferRequest(QString i_user, uint i_req, QString i_reason);
    void DenyUpload(QString i_user, QString i_file, QString i_reason);
    void SendUploadPlaceInLine(QString i_user, QString i_file, int i_place);
    void QueueUpload(QString i_user, QString i_file, qint64 i_size);
    static QString MessageCodeToString(int i_code);

    // The live socket whose address the item holds, or null for a stale or foreign value.
    QTcpSocket* SocketOf(const ItemPtr& i_item) const;

    // Each asking component installs its own question; the other one is kept.
    void SetWholeShareListAwaited(std::function<bool(const QString&)> i_question)
    {
        m_shareListWaiters.wholeListAwaited = std::move(i_question);
    }
    void SetShareListFolderCountAwaited(std::function<bool(const QString&)> i_question)
    {
        m_shareListWaiters.folderCountAwaited = std::move(i_question);
    }

signals:
    void FileConnectionRequested(QString i_user, QTcpSocket* ip_socket, uint i_requestID);
    void FileConnectionAccepted(QString i_user, QTcpSocket* ip_socket);
    void DNetConnectionRequested(QString i_user, QTcpSocket* ip_socket);
    void DNetConnectionAccepted(QString i_user, QTcpSocket* ip_socket);
    void ConnectionToUserFailed(QString i_user, QString i_type);
    // A user asked for the files of one folder; emitted by the message dispatcher.
    void SharedFilesInFolderRequested(QString i_user, quint32 i_req, QString i_folder);
    // What other users' messages announce; every receiver runs during the emission, and references are
    // valid only until it returns.
    void UserShare(QString i_userName, FileInfoMap& i_share, AttributeTranslationTable& i_translationTable);
    // A list that was awaited and read: how many folders it holds, and how many files when it was read
    // whole (0 when only its folder count was read). Emitted only while a folder count is awaited, before
    // UserShare.
    void UserShareCounted(QString i_userName, quint64 i_folders, quint64 i_files);
    // An awaited list that holds more than a list may: it was neither built nor counted to its end.
    void UserShareTooLarge(QString i_userName);
    // An awaited list that could not be read (its body does not unpack, or its folders do not read).
    void UserShareUnreadable(QString i_userName);
    void SearchResults(ItemPtr i_searchResults);
    void FileTransferRequested(QString i_user, int i_direction, uint i_req, std::string i_file,
                               qint64 i_fileSize);
    void FileTransferResponse(QString i_user, uint i_req, bool i_accepted, bool i_receivedFileSize,
                              qint64 i_fileSize, QString i_denialReason);
    void QueueUploadRequested(QString i_user, QString i_file);
    void DownloadPlaceInLine(QString i_user, std::string i_file, int i_place);
    void UploadFailed(QString i_user, std::string i_file);
    void UploadDenied(QString i_user, std::string i_file, QString i_reason);
    void UploadPlaceInLineRequested(QString i_user, QString i_fileName);
    void QueueDownloadRequested(QString i_user, std::string i_fileName, qint64 i_fileSize);
    // Every frame of a messaging connection, as received, before any dispatch of its code; valid only
    // during the emission.
    void PeerMessageReceived(QString i_user, MemStream& i_message);

public slots:
    void OnNewConnection();
    void OnNewObfuscatedConnection();
    void OnConnectedToServer();
    // Each socket's signals name their socket in the connection itself: asking the signal's sender walks
    // every connection made to the messenger, so with thousands of peers each event would cost them all.
    void OnSocketReadyToRead(QTcpSocket* ip_socket);
    void OnSocketClosed(QTcpSocket* ip_socket);
    void OnSocketError(QTcpSocket* ip_socket, QAbstractSocket::SocketError i_error);
    void OnIndirectResponseSocketConnected(QTcpSocket* ip_socket);
    void OnConnectToPeerSocketConnected(QTcpSocket* ip_socket);
    void OnConnectToPeerSocketError(QTcpSocket* ip_socket);
    void OnIndirectPeerConnectionFailure(uint i_req);
    void EveryHalfMinute();
    void ResumeAccepting();
    // The accept pause's timer: accepting starts again once the pause has run its time on the clock.
    void EndAcceptPauseIfDue();

private:
    // A request whose answer may still be waiting in a socket: identical requests on the same connection
    // are not answered again until it has left.
    struct PendingAnswer
    {
        quint32 m_code = 0;
        size_t m_requestHash = 0;
        QTcpSocket* mp_socket = nullptr;
        // Where the answer ends in everything ever written to its socket.
        quint64 m_end = 0;
    };
    // A share-list request has no fields: whatever follows its code tells no two of them apart.
    static constexpr size_t c_shareListRequest = 0;

    void Accept(QTcpServer& io_listener, bool i_obfuscated);
    // Handles what the socket holds, within one pass's share and what is left of the step's messages
    // (taken from `io_messagesLeft`); a socket with more left is queued again behind the others.
    void ReadSocket(QTcpSocket* ip_socket, int& io_messagesLeft);
    // Queues the socket for the reading task, once however often it is asked: a connection that waits
    // keeps its place, new bytes do not let it jump the queue. `Waiting::Fresh` for one that had nothing
    // waiting, `Waiting::MoreLeft` for one that was served and has more than its share.
    enum class Waiting
    {
        Fresh,
        MoreLeft
    };
    void ReadNextTurn(QTcpSocket* ip_socket, Waiting i_waiting = Waiting::Fresh);
    // The reading task's step: the connections that began waiting since the last step and the backlog, in
    // turn, each within its share, while the step's message budget and the deadline last; whether any
    // still wait.
    bool ServeWaitingConnections(const QDeadlineTimer& i_deadline);
    // Whether a connection its peer ended stays until the reading task has handled what it sent first.
    bool KeepForUnreadBytes(QTcpSocket* ip_socket);
    // Closes a slice of the connections whose handshake expired; whether more are left to close.
    bool CloseExpiredHandshakes(const QDeadlineTimer& i_deadline);
    // The socket's handshake is over, finished or not; whether it had one under way.
    bool EndHandshake(QTcpSocket* ip_socket);
    bool HandleMessage(QTcpSocket* ip_socket, MemStream i_message);
    // Hands one whole message to HandleMessage; what its receivers throw drops that message only.
    bool HandleOrDrop(QTcpSocket* ip_socket, MemStream i_message);
    bool HandleInit(QTcpSocket* ip_socket, MemStream& io_message);
    // The messages of an established messaging connection, positioned after the code; false closes it.
    bool DispatchMessage(const QString& i_user, quint32 i_code, MemStream& io_message);
    bool HandleSharedFileList(const QString& i_user, MemStream& io_message);
    bool HandleSearchReply(const QString& i_user, MemStream& io_message);
    void OnPeerSocketItemAdded(ItemPtr i_item);
    void OnPeerSocketItemRemoved(ItemPtr i_item);
    void OnUserAddress(ItemPtr i_user);
    // The queuing half of SendMessage(user, ...).
    void QueueUnsent(ItemPtr i_userItem, MemStream& i_message);
    // The address items say the user is offline: no address, or no port to connect to.
    bool IsOfflineAddress(ItemPtr i_user);
    void OnPeerConnectionRequest(ItemPtr i_request);
    void AnswerPeerConnectionRequests(QString i_token);
    void OpenDirectRoad(ItemPtr i_attempt, ItemPtr i_user, const QString& i_type);
    void DisposeOfPeerConnectionRequest(ItemPtr i_request);
    void InspectPeerConnectionRequest(ItemPtr i_request);
    void MakeMessagingConnection(QTcpSocket* ip_socket, const QString& i_user, bool i_obfuscated);
    // Gives the socket to its new owner's reader for bytes that came with the init.
    void PassOnWaitingBytes(QTcpSocket* ip_socket);
    // The line for a received message; unknown codes are summed into one line per connection and interval.
    void LogReceived(QTcpSocket* ip_socket, const QString& i_user, quint32 i_code);
    // Writes the connection's count of unknown messages not logged one by one, and starts a new interval.
    void SummariseUnknown(QTcpSocket* ip_socket);
    void Forget(QTcpSocket* ip_socket);
    // Why a socket is closed, which decides what closing it says and removes.
    enum class CloseReason
    {
        // Closed, failed, refused or expired: logged, every item naming it removed, a relayed request's
        // failure reported to the server.
        Ended,
        // As Ended, but reset: the peer left what we sent unread.
        NotReading,
        // A stranger that did not finish its handshake in time or over the budget: only its
        // uninitialised item goes, without a line.
        Unfinished,
        // The caller has already settled every item naming it: nothing is logged or removed.
        Settled,
    };
    // The one way a socket this component owns is closed: detached, aborted (or reset when the peer does not
    // read), deleted through the event loop and forgotten. Does nothing for a socket it no longer owns.
    void Close(QTcpSocket* ip_socket, CloseReason i_reason);
    // The disposal's lines and the removal of every item naming the socket.
    void ForgetItems(QTcpSocket* ip_socket);
    QTcpSocket* NewOutgoingSocket();
    // The handshake bookkeeping: from acceptance (or a relayed file connection's opening) to the init of a
    // messaging connection, a hand-over or the file token.
    void BeginHandshake(QTcpSocket* ip_socket);
    // Closes what exceeds the socket budgets after a new socket came in.
    void KeepWithinBudget();
    void LogBudgetOnce(const QString& i_message);
    bool AnswerStillPending(QTcpSocket* ip_socket, quint32 i_code, size_t i_hash);
    // Notes an answer to a request on the connection, in place of an earlier answer to the same request.
    void RememberAnswer(QTcpSocket* ip_requestSocket, const PendingAnswer& i_answer);
    // Whether the socket takes one more frame of the size, or has let too much pile up: a paced frame (a
    // share list) counts with the frame under way.
    bool IsWithinPendingBudget(QTcpSocket* ip_socket, qint64 i_frameSize, PeerSendFeeds::Pace i_pace) const;
    // When all together hold more than the total budget, closes every connection that has not taken
    // anything for a while, holding most first, other than the one just written to. A peer that reads,
    // however slowly, is never closed for it.
    void KeepPendingWithinTotal(QTcpSocket* ip_written, qint64 i_written);
    // Whether the peer has taken anything since it was last seen, and since when it has not.
    void NoteProgress(QTcpSocket* ip_socket, qint64 i_nowMs);
    // What waits for the socket: in the socket itself and in its feed.
    qint64 PendingOf(QTcpSocket* ip_socket) const;
    // Tops the socket up from its feed to the window.
    void FeedSocket(QTcpSocket* ip_socket);
    // The socket's window, grown by what its peer has taken since it was last grown.
    qint64 FeedWindow(QTcpSocket* ip_socket);
    // The socket's drain reaches the count of unsent bytes and its feed, once however often it is asked.
    void WatchDrain(QTcpSocket* ip_socket);
    void ListenOn(QTcpServer& io_listener, int i_port);
    void WatchListener(QTcpServer& io_listener, QSocketNotifier*& iop_watch,
                       void (PeerMessenger::*ip_slot)());
    void PauseAccepting();

    QTcpServer m_server;
    QTcpServer m_obfuscatedServer;
    std::map<QTcpSocket*, PeerFrameReader> m_socketBufferInfos;
    int m_sendOrder = 0;
    // Users whose answers wait for the server's address answer before any connection is asked for.
    QSet<QString> m_answersAwaitingAddress;
    // Every socket this component still owns; store values are checked against it before use.
    QSet<QTcpSocket*> m_liveSockets;
    // Sockets that have not finished their handshake, oldest first, so that they also expire in this order,
    // and when each began it with its place in the line, so that one that finishes leaves it at once.
    struct Handshake
    {
        QDateTime start;
        std::list<QTcpSocket*>::iterator place;
    };
    std::list<QTcpSocket*> m_unfinished;
    QHash<QTcpSocket*, Handshake> m_handshakes;
    quint64 m_handshakesLookedAt = 0;
    // Everything ever written to each socket, to tell whether a given answer has left.
    QHash<QTcpSocket*, quint64> m_writtenTotals;
    qint64 m_pendingTotalBudget = Limits::peerSendTotal;
    // The bytes all sockets hold unsent, never below the true sum: what is written adds to it and what drains
    // takes from it, so the sockets are counted again only when it and the feeds pass the budget.
    qint64 m_countedPending = 0;
    // Frames waiting for their sockets to drain, and the sockets whose drain is watched.
    PeerSendFeeds m_feeds;
    QSet<QTcpSocket*> m_drainWatched;
    // Each fed socket's window, and what its peer had taken when the window was last grown.
    struct FeedWindowState
    {
        qint64 m_bytes = Limits::peerFeedFirstWindow;
        qint64 m_takenAtGrowth = 0;
    };
    QHash<QTcpSocket*, FeedWindowState> m_feedWindows;
    // Drains reported so far, and the socket being fed, whose flush may report one.
    qint64 m_drainsSeen = 0;
    QTcpSocket* mp_feeding = nullptr;
    // Unsent bytes of closed sockets since the heap was last handed back: many askers that never read leave
    // their answers' copies scattered through the heap, where the allocator would keep them after they close.
    qint64 m_releasedUnsent = 0;
    QTimer m_releaseHeap;
    // What had left each socket at a count, and since when nothing more has while bytes waited.
    struct SendProgress
    {
        quint64 m_left = 0;
        quint64 m_written = 0;
        qint64 m_sinceMs = 0;
    };
    QHash<QTcpSocket*, SendProgress> m_sendProgress;
    // The answers of requests on each connection that may still be on their way.
    QHash<QTcpSocket*, QList<PendingAnswer>> m_pendingAnswers;
    // The last large plain frame and the message it frames. The copy of the message keeps its buffer
    // alive, so no other message can come to stand at the same address while the frame is kept; the
    // stream's write count tells a message written again in the same buffer since.
    MemStream m_sharedFrameSource;
    size_t m_sharedFrameWrites = 0;
    QByteArray m_sharedFrame;
    qint64 m_framedBytes = 0;
    // The plain frame of a message, the one kept for a large message when it is the same message again.
    QByteArray PlainFrame(const MemStream& i_message);
    // A socket's end, and its reads with it, reach the slots that take the socket.
    void WatchSocketEnd(QTcpSocket* ip_socket);
    void WatchReadableSocket(QTcpSocket* ip_socket);
    // The messenger's bound on what a socket it reads buffers, and its lifting when another component
    // takes the socket over with its own reading.
    static void BoundReadAhead(QTcpSocket* ip_socket);
    static void LiftReadAhead(QTcpSocket* ip_socket);
    ShareListWaiters m_shareListWaiters;
    // Set while a request is being answered: the socket and end of what it wrote.
    bool m_capturingAnswer = false;
    QTcpSocket* mp_answerSocket = nullptr;
    quint64 m_answerEnd = 0;
    QSocketNotifier* mp_acceptWatch = nullptr;
    QSocketNotifier* mp_obfuscatedAcceptWatch = nullptr;
    bool m_acceptPaused = false;
    int m_acceptFailures = 0;
    // When accepting paused, on the clock; the timer wakes us to look again.
    qint64 m_acceptPausedAtMs = 0;
    QTimer m_acceptPause;
    // A budget line is written at most once per sweep, however often a flood hits the budget.
    bool m_budgetLogged = false;
    // Expired handshakes closed so far by a sweep still going on in later turns, for its one log line.
    int m_expiredHandshakesClosed = 0;
    SlicedTask m_handshakeSweep;
    // The sockets waiting for the reading task, and those among them that their peer ended, to be closed
    // once read. Two queues in the order they began waiting: those that had nothing waiting when they
    // came, and the backlog (those with more than a share, and fresh ones a step did not reach). A queue
    // may hold a socket that has left the set since: it is passed over, not looked for on each close.
    QSet<QTcpSocket*> m_readNextTurn;
    QSet<QTcpSocket*> m_endedUnread;
    std::deque<QTcpSocket*> m_freshReads;
    std::deque<QTcpSocket*> m_readQueue;
    SlicedTask m_waitingReads;
    // Per connection, the unknown messages received in this interval after the one that was logged.
    struct QuietUnknown
    {
        QString m_user;
        int m_count = 0;
    };
    QHash<QTcpSocket*, QuietUnknown> m_quietUnknown;
    // Relayed requests whose connect waits for the server's handler to finish writing the address.
    QSet<QString> m_deferredRequestTokens;
    // The last-activity objects of messaging connections, owned here.
    QSet<QDateTime*> m_activityTimes;
    // The queued copies of unsent messages, owned here.
    QSet<MemStream*> m_unsentStreams;
    // A connection's open time read back from its text, with that time's text as the log writes it: every
    // message to a user with several connections compares them, and each reading of a local time costs a look
    // at the zone. Keyed by the text, which never changes for a connection; bounded by being emptied.
    struct OpenTime
    {
        QDateTime m_time;
        QString m_text;
    };
    QHash<QString, OpenTime> m_openTimes;
    const OpenTime& OpenTimeOf(const QString& i_text);
};

// How many connection open times the messenger has read back from their text, for tests that count them.
quint64 ConnectionOpenTimesRead();

extern PeerMessenger* peerMessenger;
extern bool g_peerMessengerDeleted;
