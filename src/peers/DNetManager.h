// The client's place in the distributed search tree: it tries the possible parents the server names, keeps
// candidates until one sends a search, adopts it as parent, accepts children, follows the parent's level and
// group leader, reports all of it to the server and relays every distributed message to the children.
// GUI thread only; it never trusts a socket address read from the store before checking it against its own
// live sockets, and never waits for or allocates a frame longer than the distributed frame bound.
#pragma once

#include "server/UserStats.h"
#include "store/Data.h"
#include "store/Limits.h"
#include "store/MemStream.h"
#include "store/TurnScheduler.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

class QTcpSocket;

class DNetManager : public QObject, public DataHandler
{
    Q_OBJECT

public:
    // How a "D" connection to a possible parent is asked for: the user's name, with the user's address and
    // port already in the store. The peer messenger's request is the default.
    using ConnectionRequester = std::function<void(const QString& i_user)>;

    // Needs the server session (`gp_server`), its `user` type and the settings types; declares its own
    // types when that has not happened yet.
    DNetManager();
    ~DNetManager() override;

    // The tree's store types and relations; once per process (later calls do nothing). Nothing of them is
    // saved. Needs `user`.
    static void CreateData();

    void SetConnectionRequester(ConnectionRequester i_requester);
    void SetChildLimit(int i_limit) { m_childLimit = i_limit; }
    // The capacity last reported to the server, or the limit while the server's parameters and our speed
    // are not yet known; it decides the report only, never whether a child is taken.
    int ChildCapacity() const;

    // ---- what tests and the diagnostics read ----
    bool HasParent() const;
    // The value of a `dnet_global` key; empty when it holds none.
    QString TreeState(const char* ip_key) const;
    bool HoldsTreeState(const char* ip_key) const;
    bool CanParent() const { return m_canParent; }
    int ChildCount() const;
    int CandidateCount() const;
    // Bytes kept for a socket between reads (a frame not yet whole); -1 for a socket not served here.
    qsizetype PendingBytes(QTcpSocket* ip_socket) const;
    size_t MessageBufferCapacity() const { return m_messageBuffer.GetBufferCapacity(); }
    // Bytes relayed to the children that their sockets have not sent yet, all children together.
    qint64 RelayBacklog() const;

signals:
    // A search request from the parent, a candidate or the server; emitted before it is relayed, and its
    // receivers run to completion first.
    void DNetSearchRequest(QString i_user, quint32 i_req, QString i_searchText);

public slots:
    void OnDNetParentMinSpeed(int i_speed);
    void OnDNetParentSpeedConnectionRatio(int i_ratio);
    void OnDNetPossibleParents(PossibleParentList& i_parentList);
    void OnDNetMessage(MemStream& i_message);
    void OnDNetDeliveryReport(int i_req);
    void OnDNetReset();
    // Hand-over of an initialised "D" connection, with whatever bytes already came after the init
    // message; those are read in the reading task's next step. Accepted: one we asked for (a possible parent). Requested: another
    // client asks to become our child.
    void OnDNetConnectionAccepted(QString i_user, QTcpSocket* ip_socket, QByteArray i_pending = QByteArray());
    void OnDNetConnectionRequested(QString i_user, QTcpSocket* ip_socket,
                                   QByteArray i_pending = QByteArray());
    void OnConnected();

    void OnSocketReadyToRead();
    void OnSocketError(QAbstractSocket::SocketError i_error);
    void OnSocketClosed();
    void OnChildSocketReadyToRead();
    void OnChildSocketError(QAbstractSocket::SocketError i_error);
    void OnChildSocketClosed();

private:
    void OnReceivedOwnUploadSpeed(ItemPtr i_key);
    void DetermineCanParent();
    void DetermineChildDepth();

    // Frames of one socket, whole ones handed to the handler of its side, at most what is left of the
    // step's frames and bytes (each taken down by what was read); stops as soon as the socket is given up,
    // and puts the socket back in line when it holds more.
    void ReadFrames(QTcpSocket* ip_socket, bool i_child, int& io_frames, qint64& io_bytes);
    // Hands the frame in the shared buffer to the handler of its side; what the handler throws drops that
    // frame only.
    void HandleOrDrop(QTcpSocket* ip_socket, bool i_child);
    // Puts the socket in line for the reading task (once), starting the task when it is idle.
    void ReadLater(QTcpSocket* ip_socket, bool i_child);
    // The reading task's step: sockets in the order they asked, within one step's frames and bytes.
    bool ReadStep(const QDeadlineTimer& i_deadline);
    void HandleMessage(QTcpSocket* ip_socket, MemStream& i_message);
    void HandleLevel(QTcpSocket* ip_socket, ItemPtr i_candidate, bool i_fromParent, MemStream& i_message);
    // `i_start` is where the message's code byte lies in the stream: what is relayed starts there.
    void HandleGroupLeader(QTcpSocket* ip_socket, ItemPtr i_candidate, bool i_fromParent,
                           MemStream& i_message, size_t i_start);
    void HandleSearch(QTcpSocket* ip_socket, ItemPtr i_candidate, MemStream& i_message, size_t i_start);
    // A field that cannot be read: the connection closes; a server-delivered message is only dropped.
    void DropUnreadable(QTcpSocket* ip_socket);
    void HandleChildMessage(QTcpSocket* ip_socket, MemStream& i_message);
    void AdoptCandidate(QTcpSocket* ip_socket, ItemPtr i_candidate);

    // What a frame to the children carries: a relayed search may be missed by a child that lags, our place
    // in the tree (level, group leader) may not.
    enum class Relay
    {
        Missable,
        TreeState
    };
    // One frame holding the stream's content from `i_from` to its end, to every child.
    void SendMessageToChildren(const MemStream& i_message, size_t i_from = 0, Relay i_kind = Relay::Missable);
    void SendToChild(QTcpSocket* ip_socket, const MemStream& i_message);
    // Writes the frame when it fits the child's share of the budget (`i_share`); false when the child
    // missed it.
    bool WriteToChild(QTcpSocket* ip_socket, const QByteArray& i_frame, qint64 i_share,
                      const std::function<qint64()>& i_now);
    // The bytes each child may leave unread while `i_children` share the budget.
    static qint64 ChildShare(size_t i_children);
    // Whether a child that missed a frame has taken nothing for the stall limit (ms of the one clock).
    bool IsStalled(QTcpSocket* ip_socket, qint64 i_nowMs);

    // Starts serving a handed-over socket on one side; false (socket released) when that is not possible.
    bool Serve(QTcpSocket* ip_socket, bool i_child, const QByteArray& i_pending);
    // The socket behind a store item's value, or null when it is not one this manager serves.
    QTcpSocket* LiveSocket(const ItemPtr& i_item) const;
    bool IsLive(QTcpSocket* ip_socket) const { return m_sockets.count(ip_socket) != 0; }
    // Detaches the socket from every receiver, stops serving it and deletes it through the event loop.
    void Release(QTcpSocket* ip_socket);
    // Closes a socket on purpose and runs the close handling of its side, which `close()` alone skips for
    // a socket that is no longer connected.
    void CloseParentSide(QTcpSocket* ip_socket);
    void CloseChild(QTcpSocket* ip_socket);
    // For a child that does not read: the connection is reset, so neither we nor the system keep what it
    // left unread.
    void DropChild(QTcpSocket* ip_socket);
    // The store side of a closing parent-side or child socket; touches only the address.
    void ForgetParentSide(QTcpSocket* ip_socket);
    void ForgetChild(QTcpSocket* ip_socket);
    void OnSocketDestroyed(QObject* ip_socket);

    ItemPtr TreeKey(const char* ip_key) const;
    void SetTreeState(const char* ip_key, const Value& i_value);
    void ClearTreeState(const char* ip_key);

    MemStream m_messageBuffer;
    int m_parentMinSpeed = -1;
    int m_parentSpeedConnectionRatio = -1;
    bool m_canParent = false;
    int m_childLimit = Limits::relayChildLimit;
    // The capacity of the last can-parent decision; -1 before there was one.
    int m_capacity = -1;
    // When a refused child was last logged (ms since the epoch of the one clock, -1 never): refusals are
    // logged at most once a second, so a stranger who keeps connecting cannot fill the log.
    qint64 m_lastRefusalLog = -1;

    ConnectionRequester m_requester;
    // A frame is being handled: the one message buffer is in use, so a nested read waits for the loop.
    bool m_reading = false;
    // Every socket served here, with the bytes of a frame not yet whole. Looked up, never walked in
    // address order.
    std::unordered_map<QTcpSocket*, QByteArray> m_sockets;
    // The sockets that have bytes to read, each once, in the order they asked, with their side (child or
    // not). A socket given up leaves the set at once; its place in line is skipped when reached.
    std::deque<std::pair<QPointer<QTcpSocket>, bool>> m_readLine;
    std::unordered_set<QTcpSocket*> m_inReadLine;
    SlicedTask m_readTask;
    // Frames and bytes the parent side's notifications read at once, outside the reading task, since its
    // last step or the last turn of the event loop: they share one step's frames and bytes with it.
    int m_framesReadAtOnce = 0;
    qint64 m_bytesReadAtOnce = 0;
    bool m_readAtOnceRenewal = false;
    // How far each child has read: the bytes written to it, those it had taken when last looked at, when
    // it last took any and when it was last looked at.
    struct ChildPace
    {
        quint64 m_written = 0;
        quint64 m_taken = 0;
        qint64 m_sinceMs = 0;
        qint64 m_lookedMs = 0;
    };
    std::unordered_map<QTcpSocket*, ChildPace> m_paces;
};

extern DNetManager* dnetManager;
