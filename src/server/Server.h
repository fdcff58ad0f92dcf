// The one TCP session with the network's central server: it connects and logs in with the stored account,
// frames every request, splits the incoming stream into messages and turns each into store changes and
// signals, keeps the session alive and reconnects after a drop. GUI thread only; it sends nothing unless
// logged in (the login aside) and never trusts a length, count or name that the server sends.
#pragma once

#include "server/ServerMessageReader.h"
#include "server/UserStats.h"
#include "store/Data.h"
#include "store/DataSaver.h"
#include "store/Limits.h"
#include "store/MemStream.h"
#include "store/TurnScheduler.h"

#include <QAbstractSocket>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <ctime>
#include <deque>
#include <memory>
#include <set>
#include <vector>

class QTcpSocket;

// What the session asks of the UPnP port forwarder; the real one is the default, tests install a recorder.
class PortMapper
{
public:
    virtual ~PortMapper() = default;
    virtual void Init() = 0;
    // The socket's local address becomes the mapping's internal client.
    virtual void AddPortMapping(QTcpSocket* ip_socket, int i_port) = 0;
};

class Server : public QObject, public DataLoadedEventHandler
{
    Q_OBJECT

public:
    static constexpr quint32 c_clientVersion = 157;
    static constexpr quint32 c_minorVersion = 100;

    explicit Server(const QString& i_host = QStringLiteral(QUORVANE_SERVER_HOST),
                    quint16 i_port = QUORVANE_SERVER_PORT);
    ~Server() override;

    // A type a component keeps beside each room only to show it (a row of a list): a room that holds
    // nothing else is let go once no room list names it any more, its partner of this type with it.
    static void FollowRoomsFrom(Type* ip_type);

    // Where the next Connect() goes.
    void SetEndpoint(const QString& i_host, quint16 i_port);
    QString Host() const { return m_host; }
    quint16 Port() const { return m_port; }
    // Replaces the port forwarder (not owned; null: map nothing).
    void SetPortMapper(PortMapper* ip_mapper) { mp_portMapper = ip_mapper; }
    // The mapper in use (the options page starts its gateway discovery when UPnP is ticked); may be null.
    PortMapper* GetPortMapper() const { return mp_portMapper; }

    // Declares the user and room types; once, after the settings types and before the load. Needs no session
    // object, so tools that prepare state files declare the same schema.
    static void CreateData();
    // After the load: `use_upnp` defaults to "yes". The listening ports are the peer messenger's to settle.
    void DataLoaded() override;

    void Connect();
    void Disconnect();
    bool IsConnected() const { return m_state == 2; }
    // The bytes the frame reader holds on to between frames.
    size_t ReadBufferCapacity() const { return m_messageBuffer.GetBufferCapacity(); }
    bool IsAbruptlyDisconnected() const { return m_abruptlyDisconnected; }
    // 0 disconnected, 1 connecting (or login sent, no reply yet), 2 logged in.
    int State() const { return m_state; }

    // Frames and writes one message (code and fields, from the stream's start). Only the login is sent
    // with i_duringLogin set; everything else is dropped unless logged in.
    void SendMessage(MemStream& i_message, bool i_duringLogin);

    // The login digest: MD5 over the UTF-8 user name immediately followed by the password, 32 lowercase
    // hexadecimal digits.
    static QString LoginDigest(const QString& i_user, const QString& i_password);

    // ---- requests ----
    // Announces the listening ports; an obfuscated port outside 1..65535 is announced as no obfuscation.
    void SetWaitPort(int i_port, int i_obfuscatedPort);
    void GetUserAddress(QString i_user);
    void AddUser(QString i_user);
    void TrackUser(QString i_user);
    void SendRoomChat(QString i_room, QString i_chat);
    void EnterRoom(QString i_room, bool i_private);
    void LeaveRoom(QString i_room);
    unsigned int SendIndirectConnectionRequest(QString i_user, QString i_connectionType);
    void SendPrivateChat(QString i_user, QString i_chat);
    unsigned int FileSearch(QString i_search, bool i_wishListSearch);
    void SetAvailabilityStatus(bool i_available);
    void SendFilesFolders(int i_folders, int i_files);
    void GetUserStats(QString i_user);
    void GetRoomList();
    void SendDNetHasParent(bool i_hasParent);
    void GetOwnPrivilegesStatus();
    void SendDNetCanParent(bool i_canParent);
    void SendUploadSpeed(int i_speed);
    void SendDNetLevel(int i_level);
    void SendDNetGroupLeader(QString i_user);
    void SendChildDepth(bool i_value);
    void AddPrivateRoomMember(QString i_room, QString i_user);
    void RemovePrivateRoomMember(QString i_room, QString i_user);
    void GiveUpPrivateRoomMembership(QString i_room);
    void GiveUpPrivateRoom(QString i_room);
    void EnablePrivateRoomAdd(bool i_enabled);
    void AddPrivateRoomOperator(QString i_room, QString i_user);
    void RemovePrivateRoomOperator(QString i_room, QString i_user);
    void GetSearchCorrelations(QString i_search);
    void SendCantConnectToPeer(unsigned int i_token, QString i_user);

    // Ends the turn that reads messages after the one being handled; the rest are read on in later turns,
    // in order. For a handler whose work leaves more for the event loop to do (widgets made, laid out and
    // drawn later), so that work comes between the turns instead of piling up behind one.
    void EndReadTurn() { m_endReadTurn = true; }
    // Turns that read messages so far, for tests and benchmarks.
    int ReadTurns() const { return m_readTurns; }
    // A room list is still being applied to the store.
    bool RoomListPending() const { return mp_roomList != nullptr; }
    // A large room's users from a join are still being applied to the store.
    bool JoinPending() const { return mp_join != nullptr; }
    // What the session keeps of frames waiting for a room list or a join, and the bound on it (tests make
    // it smaller).
    size_t HeldBytes() const { return m_heldBytes; }
    void SetHeldBytesBound(size_t i_bytes) { m_heldBytesBound = i_bytes; }

    // One complete incoming message: its code and the body positioned after the code.
    void HandleMessage(int i_code, MemStream& i_stream);
    // Applies what is left of a room list being applied now, in this call, and reads on behind it from the
    // next turn: for a list that must follow the one before it whole, and for whoever hands in a list
    // and needs it applied before going on.
    void FinishRoomList();

signals:
    void Connecting();
    void Connected();
    void Disconnected();
    void ConnectionFailed(QString i_reason);
    void AddUserResponse(QString i_user, bool i_added);
    void PrivateChat(QString i_user, QString i_chat, time_t i_time, bool i_spontaneous);
    void PrivateChatSent(QString i_user, QString i_chat);
    void ReceivedUserStats(QString i_user, UserStats i_stats);
    void ReceivedOwnPrivilegesStatus(int i_seconds);
    void IndirectPeerConnectionFailure(uint i_req);
    void RoomChat(QString i_room, QString i_user, QString i_chat);
    void PrivateRoomAddEnabled(bool i_enabled);
    void SearchRequested(uint i_req, QString i_search, bool i_wishListSearch);
    void SearchCorrelations(QString i_search);
    void DNetParentMinSpeed(int i_speed);
    void DNetParentSpeedConnectionRatio(int i_ratio);
    void DNetMessage(MemStream& i_message);
    void DNetPossibleParents(PossibleParentList& i_parentList);
    void DNetDeliveryReport(int i_req);
    void DNetReset();
    void WishListWait(uint i_waitPeriod);
    // A join too large for one unit starts being applied over later turns, and is whole.
    void JoinApplying(QString i_room);
    void JoinApplied(QString i_room);

public slots:
    void OnConnected();
    void OnSocketReadyToRead();
    void OnSocketError(QAbstractSocket::SocketError i_error);
    void OnSocketClosed();
    void AttemptReconnect();
    void RenewPortMapping();
    void EveryFiveMinutes();

private:
    // Shared by Disconnect() and the abrupt drop.
    void OnDisconnected();
    // The socket failed or closed without being asked to, in whatever state the session is in.
    void OnConnectionLost();
    // The stream can no longer be framed: close the socket and fail the current state.
    void AbandonConnection();
    void ResetReader();
    void ReleaseLargeReadBuffer();
    // The reading task's step: true while complete messages may be left in the socket.
    bool ReadStep(const QDeadlineTimer& i_deadline);
    // Hands one complete message to its handler; what the handler throws drops that message only.
    void Dispatch(int i_code, MemStream& io_body);
    // Handles, before a close is, the messages that came before it.
    void ReadBeforeLoss();
    // Whether a message's handler must wait for a room list being applied: what it says of rooms would
    // otherwise land before what the list, which came earlier, says of them.
    static bool WaitsForRoomList(int i_code);
    // The same for a join being applied: besides what waits for a room list, the room's lines and what
    // else sets a user's figures, which a join older than them would overwrite.
    static bool WaitsForJoin(int i_code);
    // Whether a frame of this code must wait for what is being applied now.
    bool MustWaitNow(int i_code) const;
    void DropHeldFrames();
    bool HeldFull() const { return !m_heldFrames.empty() && m_heldBytes >= m_heldBytesBound; }
    // Restores on a new session what the client had asked for before (after `Connected` receivers ran).
    void OnConnectedToServer();
    void MapListeningPorts();

    // Handlers by family; each reads its fields through a ServerMessageReader over the stream.
    void HandleLoginReply(MemStream& i_stream);
    void HandleUserAddress(MemStream& i_stream);
    void HandleWatchedUser(MemStream& i_stream);
    void HandleUserStatus(MemStream& i_stream);
    void HandlePeerConnectionRequest(MemStream& i_stream);
    void HandlePrivateChat(MemStream& i_stream);
    void HandleUserStats(MemStream& i_stream);
    void HandlePrivilegedUsers(MemStream& i_stream);
    void HandleOwnPrivileges(MemStream& i_stream);
    void HandleIndirectConnectionFailure(MemStream& i_stream);
    void HandleRoomChat(MemStream& i_stream);
    void HandleJoinedRoom(MemStream& i_stream);
    // A room's users as its join lists them, applied a unit of users at a time: the users an earlier visit
    // left in the room go first, then the listed ones come with their figures, in the list's order.
    struct JoinWork
    {
        QString room;
        std::vector<QString> users;
        std::vector<UserStats> stats;
        std::vector<QString> countries;
        bool emptied = false;
        // The first listed user not yet in the room.
        size_t next = 0;
    };
    // Applies up to `i_users` users of the join (taken out or put in); true while more is left.
    bool JoinSlice(JoinWork& io_work, size_t i_users);
    // The join's task: units until the deadline; false once the room holds every listed user.
    bool ContinueJoin(const QDeadlineTimer& i_deadline);
    // Applies what is left of a join being applied now, in this call.
    void FinishJoin();
    // Ends the join being applied, whole or let go where it stands because applying it threw, and announces it
    // as applied.
    void EndJoin();
    void HandleLeftRoom(MemStream& i_stream);
    void HandleUserJoinedRoom(MemStream& i_stream);
    void HandleUserLeftRoom(MemStream& i_stream);
    void HandleRoomList(MemStream& i_stream);
    // A room list is read and applied a slice at a time: the fields or rooms of one slice per turn of the
    // event loop, no other message read until it is whole, so that what follows it sees it whole.
    struct RoomListWork
    {
        explicit RoomListWork(const MemStream& i_message) : message(i_message), reader(message) {}
        bool accepted = false;
        // The message itself, kept (its buffer shared, not copied) until its last field is read.
        MemStream message;
        ServerMessageReader reader;
        // 0 to 6: the field being read; then 7 public rooms, 8 owned rooms, 9 owners no longer listed,
        // 10 member rooms, 11 members no longer listed, 12 rooms no list names any more let go.
        int step = 0;
        SequenceCursor cursor;
        size_t next = 0;
        std::vector<QString> publicNames;
        std::vector<qint32> publicCounts;
        std::vector<QString> owned;
        std::vector<qint32> ownedCounts;
        std::vector<QString> member;
        std::vector<qint32> memberCounts;
        std::vector<QString> operatedRead;
        // Hashed: every room of lists of hundreds of thousands is looked up in them.
        QSet<QString> operated;
        QSet<QString> ownedNames;
        QSet<QString> memberNames;
        // The public rooms the list named that the store holds.
        QSet<QString> publicNamed;
        // Steps 9, 11 and 12 walk the rooms: where the walk goes on. Only the rooms a slice changes are
        // held, and only until the slice changes them.
        ItemSlabs::Cursor walk;
        std::vector<ItemPtr> changing;
        // Whether step 12 lets rooms go: more rooms are kept than the list named and the few kept besides.
        bool letGoDecided = false;
        bool letGo = false;
        // The rooms this turn may still take a role from or let go.
        size_t changesLeft = 0;
    };
    // Reads and applies up to one slice of `i_rooms` rooms; true while more of the list is left, as a
    // scheduler's step says it.
    bool RoomListSlice(RoomListWork& io_work, size_t i_rooms);
    // Reads the list's fields within `io_budget` reads, taking what it spent off it; true while any field
    // is left to read, as a step says it.
    bool ReadRoomListSlice(RoomListWork& io_work, size_t& io_budget);
    // The list's task: slices until the deadline; false once the list is whole.
    bool ContinueRoomList(const QDeadlineTimer& i_deadline);
    // Inside the handler of what applying a list threw: logs it; the list is then ended as a whole one is.
    static void LogFailedRoomList();
    // The list applied is whole: the next list waiting takes its place, with what is left of the turn's
    // changes; false, with no list left, when none waits.
    bool NextRoomList();
    // The session ended: what is left of a list being applied goes with it.
    void DropRoomList();
    // Whether a room no list names any more may leave the store: nothing but its count, its private flag and
    // the types registered with FollowRoomsFrom holds it.
    static bool RoomMayGo(const Item* ip_room);
    void HandleRoomNodeUsers(int i_code, MemStream& i_stream);
    void HandleRoomNodeUser(int i_code, MemStream& i_stream);
    void HandleMembershipGranted(MemStream& i_stream);
    void HandleMembershipRevoked(MemStream& i_stream);
    void HandlePrivateRoomAddEnabled(MemStream& i_stream);
    void HandleOwnOperator(int i_code, MemStream& i_stream);
    void HandleDNetNumber(int i_code, MemStream& i_stream);
    void HandlePossibleParents(MemStream& i_stream);
    void HandleWishListWait(MemStream& i_stream);
    void HandleSearchCorrelations(MemStream& i_stream);

    int m_state = 0;
    QTcpSocket* m_socket = nullptr;
    bool m_messageLengthKnown = false;
    quint32 m_messageLength = 0;
    MemStream m_messageBuffer;
    unsigned int m_nextSearchToken = 1;
    unsigned int m_nextIndirectConnectionToken = 1;
    bool m_firstLogin = true;
    bool m_closeRequested = false;
    bool m_abruptlyDisconnected = false;

    // The reader is running; a nested event loop inside a handler must not start a second one.
    bool m_reading = false;
    bool m_endReadTurn = false;
    int m_readTurns = 0;
    // The reading task: one step reads and handles what the socket holds, within the turn's deadline.
    SlicedTask m_readTask;
    // Complete frames whose handlers wait for a room list or a join being applied, in the order they came.
    // What concerns rooms or users' figures and comes behind them waits with them, so that those messages
    // are still handled in the order they came; everything else (private lines among them) is read on.
    struct HeldFrame
    {
        int code = 0;
        // Positioned after the code; its buffer is the frame's alone.
        MemStream body;
    };
    std::deque<HeldFrame> m_heldFrames;
    size_t m_heldBytes = 0;
    size_t m_heldBytesBound = Limits::serverHeldBytes;
    // The socket has closed and what it still holds is being read before the close is handled.
    bool m_readingBeforeLoss = false;
    std::unique_ptr<RoomListWork> mp_roomList;
    // Lists handed in while one is being applied (nothing the reader does: it waits for the list), each to
    // follow the one before it whole, in the list's own task.
    std::deque<std::unique_ptr<RoomListWork>> m_roomListsWaiting;
    SlicedTask m_roomListTask;
    // A join too large for one unit, while it is applied; the reader holds back what must follow it.
    // The session ending does not drop it: its users are the room's, and a new join waits for it.
    std::unique_ptr<JoinWork> mp_join;
    SlicedTask m_joinTask;
    QString m_host;
    quint16 m_port;
    std::unique_ptr<PortMapper> mp_ownPortMapper;
    PortMapper* mp_portMapper = nullptr;
};

// The port forwarder the session uses unless told otherwise.
std::unique_ptr<PortMapper> CreateDefaultPortMapper();

extern Server* gp_server;
