// Whole frames of every message the central server sends to the client, built from typed arguments with
// MessageBuilder, so tests and benchmarks say what they send rather than spell out bytes. Layouts follow
// the protocol as the server speaks it; nothing here knows or uses the client's code.
#pragma once

#include "MessageBuilder.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Codes of the messages the server sends (and, where they coincide, of the requests they answer).
namespace ServerCode
{
enum : quint32
{
    Login = 1,
    UserAddress = 3,
    WatchedUser = 5,
    UserStatus = 7,
    RoomChat = 13,
    JoinedRoom = 14,
    LeftRoom = 15,
    UserJoinedRoom = 16,
    UserLeftRoom = 17,
    ConnectToPeer = 18,
    PrivateChat = 22,
    PrivateChatAck = 23,
    KeepAlive = 32,
    UserStats = 36,
    RoomList = 64,
    PrivilegedUsers = 69,
    ParentMinSpeed = 83,
    ParentSpeedRatio = 84,
    OwnPrivileges = 92,
    EmbeddedDNet = 93,
    PossibleParents = 102,
    WishListWait = 104,
    DeliveryReport = 128,
    DNetReset = 130,
    PrivateRoomMembers = 133,
    PrivateRoomMemberAdded = 134,
    PrivateRoomMemberRemoved = 135,
    PrivateRoomMembershipGranted = 139,
    PrivateRoomMembershipRevoked = 140,
    PrivateRoomAddEnabled = 141,
    PrivateRoomOperatorAdded = 143,
    PrivateRoomOperatorRemoved = 144,
    OwnOperatorGranted = 145,
    OwnOperatorRevoked = 146,
    PrivateRoomOperators = 148,
    SearchCorrelations = 153,
    CantConnect = 1001
};
}

namespace ServerMessages
{
// A user's statistics record as it travels inside several messages.
struct Stats
{
    quint32 speed = 0;
    quint64 second = 0;
    quint32 files = 0;
    quint32 fourth = 0;
};

// One user of a room as the join messages describe it.
struct RoomUser
{
    QString name;
    qint32 status = 2;
    Stats stats;
    qint32 further = 0;
    QString country;
};

struct NamedAddress
{
    QString name;
    quint32 ip = 0;
    qint32 port = 0;
};

struct Correlation
{
    QString text;
    qint32 rank = 0;
};

QByteArray LoginAccepted(const QString& i_greeting = QStringLiteral("Welcome"), quint32 i_number = 0x7F000001,
                         const QString& i_third = QString());
QByteArray LoginRefused(const QString& i_reason);
QByteArray UserAddress(const QString& i_user, quint32 i_ip, qint32 i_port, qint32 i_obfuscationType = 0,
                       quint16 i_obfuscatedPort = 0);
QByteArray WatchedUserUnknown(const QString& i_user);
// Status 0 or below carries no country; above 0 it does.
QByteArray WatchedUser(const QString& i_user, qint32 i_status, const Stats& i_stats,
                       const QString& i_country);
QByteArray UserStatus(const QString& i_user, qint32 i_status, bool i_privileged);
QByteArray RoomChat(const QString& i_room, const QString& i_user, const QString& i_line);
// The owner and operators go out only when i_withOwner is set (the short form otherwise).
QByteArray JoinedRoom(const QString& i_room, const QList<RoomUser>& i_users, bool i_withOwner = false,
                      const QString& i_owner = QString(), const QStringList& i_operators = QStringList());
QByteArray LeftRoom(const QString& i_room);
QByteArray UserJoinedRoom(const QString& i_room, const RoomUser& i_user);
QByteArray UserLeftRoom(const QString& i_room, const QString& i_user);
// The obfuscated port goes out only for obfuscation type 1.
QByteArray ConnectToPeer(const QString& i_user, const QString& i_type, quint32 i_ip, qint32 i_port,
                         quint32 i_token, bool i_privileged, qint32 i_obfuscationType = 0,
                         qint32 i_obfuscatedPort = 0);
QByteArray PrivateChat(quint32 i_id, qint32 i_time, const QString& i_user, const QString& i_text,
                       bool i_spontaneous = true);
QByteArray UserStats(const QString& i_user, const Stats& i_stats);
QByteArray RoomList(const QStringList& i_public, const QList<qint32>& i_publicCounts,
                    const QStringList& i_owned = QStringList(), const QList<qint32>& i_ownedCounts = {},
                    const QStringList& i_member = QStringList(), const QList<qint32>& i_memberCounts = {},
                    const QStringList& i_operated = QStringList());
QByteArray PrivilegedUsers(const QStringList& i_users);
QByteArray ParentMinSpeed(qint32 i_speed);
QByteArray ParentSpeedRatio(qint32 i_ratio);
QByteArray OwnPrivileges(qint32 i_seconds);
QByteArray EmbeddedDNet(const QByteArray& i_rest);
QByteArray PossibleParents(const QList<NamedAddress>& i_parents);
QByteArray WishListWait(quint32 i_seconds);
QByteArray DeliveryReport(qint32 i_value);
QByteArray DNetReset();
QByteArray PrivateRoomMembers(const QString& i_room, const QStringList& i_members);
QByteArray PrivateRoomMemberAdded(const QString& i_room, const QString& i_user);
QByteArray PrivateRoomMemberRemoved(const QString& i_room, const QString& i_user);
QByteArray PrivateRoomMembershipGranted(const QString& i_room);
QByteArray PrivateRoomMembershipRevoked(const QString& i_room);
QByteArray PrivateRoomAddEnabled(bool i_enabled);
QByteArray PrivateRoomOperatorAdded(const QString& i_room, const QString& i_user);
QByteArray PrivateRoomOperatorRemoved(const QString& i_room, const QString& i_user);
QByteArray OwnOperatorGranted(const QString& i_room);
QByteArray OwnOperatorRevoked(const QString& i_room);
QByteArray PrivateRoomOperators(const QString& i_room, const QStringList& i_operators);
QByteArray SearchCorrelations(const QString& i_search, const QList<Correlation>& i_entries);
QByteArray CantConnect(quint32 i_token);

// The frame with the last i_drop bytes of its body cut off and its length prefix made to match: a message
// that ends early but is framed correctly.
QByteArray Truncated(const QByteArray& i_frame, int i_drop);
// The frame with its body extended by i_extra (trailing bytes the reader must ignore).
QByteArray WithTrailing(const QByteArray& i_frame, const QByteArray& i_extra);
} // namespace ServerMessages
