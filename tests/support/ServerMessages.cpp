/*
 * Builds complete server frames as byte arrays, one function per message kind. Each appends its
 * fields to a MessageBuilder in wire order and closes with Frame() and the message's code, so the
 * order of the calls is the format. Small helpers cover the shapes that several messages share.
 * Nothing is sent or kept here, and the last two functions turn a finished frame into a damaged or
 * overlong one.
 */
#include "ServerMessages.h"

#include "FrameReader.h"

namespace ServerMessages
{
namespace
{
// Hands back the builder it was given, so a caller can go on chaining. It takes a non-const
// reference, so callers need a named builder rather than a temporary.
MessageBuilder& AddStats(MessageBuilder& io_builder, const Stats& i_stats)
{
    return io_builder.Stats(i_stats.speed, i_stats.second, i_stats.files, i_stats.fourth);
}

// The room goes before the user. Both are plain strings, so swapped arguments would compile and
// give a wrong message.
QByteArray RoomAndUser(quint32 i_code, const QString& i_room, const QString& i_user)
{
    return MessageBuilder().Str(i_room).Str(i_user).Frame(i_code);
}

QByteArray RoomOnly(quint32 i_code, const QString& i_room)
{
    return MessageBuilder().Str(i_room).Frame(i_code);
}

QByteArray OneInt(quint32 i_code, qint32 i_value)
{
    return MessageBuilder().I32(i_value).Frame(i_code);
}
} // namespace

QByteArray LoginAccepted(const QString& i_greeting, quint32 i_number, const QString& i_third)
{
    // The leading byte 1 marks acceptance and is followed by three fields; a refusal starts with 0
    // and carries only the reason.
    return MessageBuilder().U8(1).Str(i_greeting).U32(i_number).Str(i_third).Frame(ServerCode::Login);
}

QByteArray LoginRefused(const QString& i_reason)
{
    return MessageBuilder().U8(0).Str(i_reason).Frame(ServerCode::Login);
}

// The second port is written with 16 bits here, while ConnectToPeer() writes its own with 32; the
// two layouts can't be shared.
QByteArray UserAddress(const QString& i_user, quint32 i_ip, qint32 i_port, qint32 i_obfuscationType,
                       quint16 i_obfuscatedPort)
{
    return MessageBuilder()
        .Str(i_user)
        .Address(i_ip, i_port)
        .I32(i_obfuscationType)
        .U16(i_obfuscatedPort)
        .Frame(ServerCode::UserAddress);
}

QByteArray WatchedUserUnknown(const QString& i_user)
{
    // The 0 says the user does not exist, and the message ends there, without status, stats or
    // country.
    return MessageBuilder().Str(i_user).U8(0).Frame(ServerCode::WatchedUser);
}

QByteArray WatchedUser(const QString& i_user, qint32 i_status, const Stats& i_stats, const QString& i_country)
{
    MessageBuilder l_body;
    l_body.Str(i_user).U8(1).I32(i_status);
    AddStats(l_body, i_stats);
    // The country is written only for a status above 0. With status 0 the frame ends after the
    // stats and i_country is ignored.
    if (i_status > 0)
        l_body.Str(i_country);
    return l_body.Frame(ServerCode::WatchedUser);
}

QByteArray UserStatus(const QString& i_user, qint32 i_status, bool i_privileged)
{
    return MessageBuilder().Str(i_user).I32(i_status).Bool(i_privileged).Frame(ServerCode::UserStatus);
}

QByteArray RoomChat(const QString& i_room, const QString& i_user, const QString& i_line)
{
    return MessageBuilder().Str(i_room).Str(i_user).Str(i_line).Frame(ServerCode::RoomChat);
}

QByteArray JoinedRoom(const QString& i_room, const QList<RoomUser>& i_users, bool i_withOwner,
                      const QString& i_owner, const QStringList& i_operators)
{
    MessageBuilder l_body;
    // The message is laid out by column, not by user, so the fields are first gathered into
    // parallel lists. Entry n of every list belongs to user n, and all must keep the same order
    // and length.
    QStringList l_names;
    QList<qint32> l_statuses;
    QList<qint32> l_further;
    QStringList l_countries;
    for (const RoomUser& l_user : i_users)
    {
        l_names.append(l_user.name);
        l_statuses.append(l_user.status);
        l_further.append(l_user.further);
        l_countries.append(l_user.country);
    }
    l_body.Str(i_room).StrList(l_names).I32List(l_statuses);
    // The stats have no list call of their own, so their count is written by hand. For two users
    // this gives two names, two statuses, the number 2, two stats blocks, two further values and
    // two countries.
    l_body.U32(static_cast<quint32>(i_users.size()));
    for (const RoomUser& l_user : i_users)
        AddStats(l_body, l_user.stats);
    l_body.I32List(l_further).StrList(l_countries);
    // Without i_withOwner the frame ends at the countries, and an owner or operators passed in are
    // ignored.
    if (i_withOwner)
        l_body.Str(i_owner).StrList(i_operators);
    return l_body.Frame(ServerCode::JoinedRoom);
}

QByteArray LeftRoom(const QString& i_room)
{
    return RoomOnly(ServerCode::LeftRoom, i_room);
}

QByteArray UserJoinedRoom(const QString& i_room, const RoomUser& i_user)
{
    // The same fields as in JoinedRoom(), but for a single user, so they follow one another
    // directly with no counts between them.
    MessageBuilder l_body;
    l_body.Str(i_room).Str(i_user.name).I32(i_user.status);
    AddStats(l_body, i_user.stats);
    return l_body.I32(i_user.further).Str(i_user.country).Frame(ServerCode::UserJoinedRoom);
}

QByteArray UserLeftRoom(const QString& i_room, const QString& i_user)
{
    return RoomAndUser(ServerCode::UserLeftRoom, i_room, i_user);
}

QByteArray ConnectToPeer(const QString& i_user, const QString& i_type, quint32 i_ip, qint32 i_port,
                         quint32 i_token, bool i_privileged, qint32 i_obfuscationType,
                         qint32 i_obfuscatedPort)
{
    MessageBuilder l_body;
    l_body.Str(i_user)
        .Str(i_type)
        .Address(i_ip, i_port)
        .U32(i_token)
        .Bool(i_privileged)
        .I32(i_obfuscationType);
    if (i_obfuscationType == 1)
        l_body.I32(i_obfuscatedPort);
    return l_body.Frame(ServerCode::ConnectToPeer);
}

QByteArray PrivateChat(quint32 i_id, qint32 i_time, const QString& i_user, const QString& i_text,
                       bool i_spontaneous)
{
    return MessageBuilder()
        .U32(i_id)
        .I32(i_time)
        .Str(i_user)
        .Str(i_text)
        .Bool(i_spontaneous)
        .Frame(ServerCode::PrivateChat);
}

QByteArray UserStats(const QString& i_user, const Stats& i_stats)
{
    MessageBuilder l_body;
    l_body.Str(i_user);
    return AddStats(l_body, i_stats).Frame(ServerCode::UserStats);
}

QByteArray RoomList(const QStringList& i_public, const QList<qint32>& i_publicCounts,
                    const QStringList& i_owned, const QList<qint32>& i_ownedCounts,
                    const QStringList& i_member, const QList<qint32>& i_memberCounts,
                    const QStringList& i_operated)
{
    // Three pairs of names and user counts, then the operated rooms, which have names only. The
    // lengths within a pair are not compared, so a test can also send lists that do not match.
    return MessageBuilder()
        .StrList(i_public)
        .I32List(i_publicCounts)
        .StrList(i_owned)
        .I32List(i_ownedCounts)
        .StrList(i_member)
        .I32List(i_memberCounts)
        .StrList(i_operated)
        .Frame(ServerCode::RoomList);
}

QByteArray PrivilegedUsers(const QStringList& i_users)
{
    return MessageBuilder().StrList(i_users).Frame(ServerCode::PrivilegedUsers);
}

QByteArray ParentMinSpeed(qint32 i_speed)
{
    return OneInt(ServerCode::ParentMinSpeed, i_speed);
}

QByteArray ParentSpeedRatio(qint32 i_ratio)
{
    return OneInt(ServerCode::ParentSpeedRatio, i_ratio);
}

QByteArray OwnPrivileges(qint32 i_seconds)
{
    // Written as a signed number and not range-checked, so negative values go out as given.
    return OneInt(ServerCode::OwnPrivileges, i_seconds);
}

QByteArray EmbeddedDNet(const QByteArray& i_rest)
{
    return MessageBuilder().Bytes(i_rest).Frame(ServerCode::EmbeddedDNet);
}

QByteArray PossibleParents(const QList<NamedAddress>& i_parents)
{
    MessageBuilder l_body;
    // The count comes first and is taken from the list, so an empty list gives a valid message
    // with just a 0.
    l_body.U32(static_cast<quint32>(i_parents.size()));
    for (const NamedAddress& l_parent : i_parents)
        l_body.Str(l_parent.name).Address(l_parent.ip, l_parent.port);
    return l_body.Frame(ServerCode::PossibleParents);
}

QByteArray WishListWait(quint32 i_seconds)
{
    return MessageBuilder().U32(i_seconds).Frame(ServerCode::WishListWait);
}

QByteArray DeliveryReport(qint32 i_value)
{
    return OneInt(ServerCode::DeliveryReport, i_value);
}

QByteArray DNetReset()
{
    // This message is its code alone; the body is empty.
    return MessageBuilder().Frame(ServerCode::DNetReset);
}

QByteArray PrivateRoomMembers(const QString& i_room, const QStringList& i_members)
{
    return MessageBuilder().Str(i_room).StrList(i_members).Frame(ServerCode::PrivateRoomMembers);
}

QByteArray PrivateRoomMemberAdded(const QString& i_room, const QString& i_user)
{
    return RoomAndUser(ServerCode::PrivateRoomMemberAdded, i_room, i_user);
}

QByteArray PrivateRoomMemberRemoved(const QString& i_room, const QString& i_user)
{
    return RoomAndUser(ServerCode::PrivateRoomMemberRemoved, i_room, i_user);
}

QByteArray PrivateRoomMembershipGranted(const QString& i_room)
{
    return RoomOnly(ServerCode::PrivateRoomMembershipGranted, i_room);
}

QByteArray PrivateRoomMembershipRevoked(const QString& i_room)
{
    return RoomOnly(ServerCode::PrivateRoomMembershipRevoked, i_room);
}

QByteArray PrivateRoomAddEnabled(bool i_enabled)
{
    return MessageBuilder().Bool(i_enabled).Frame(ServerCode::PrivateRoomAddEnabled);
}

QByteArray PrivateRoomOperatorAdded(const QString& i_room, const QString& i_user)
{
    return RoomAndUser(ServerCode::PrivateRoomOperatorAdded, i_room, i_user);
}

QByteArray PrivateRoomOperatorRemoved(const QString& i_room, const QString& i_user)
{
    return RoomAndUser(ServerCode::PrivateRoomOperatorRemoved, i_room, i_user);
}

QByteArray OwnOperatorGranted(const QString& i_room)
{
    return RoomOnly(ServerCode::OwnOperatorGranted, i_room);
}

QByteArray OwnOperatorRevoked(const QString& i_room)
{
    return RoomOnly(ServerCode::OwnOperatorRevoked, i_room);
}

QByteArray PrivateRoomOperators(const QString& i_room, const QStringList& i_operators)
{
    return MessageBuilder().Str(i_room).StrList(i_operators).Frame(ServerCode::PrivateRoomOperators);
}

QByteArray SearchCorrelations(const QString& i_search, const QList<Correlation>& i_entries)
{
    MessageBuilder l_body;
    // The search text precedes the count, then each entry follows as text and rank, in the order
    // given.
    l_body.Str(i_search).U32(static_cast<quint32>(i_entries.size()));
    for (const Correlation& l_entry : i_entries)
        l_body.Str(l_entry.text).I32(l_entry.rank);
    return l_body.Frame(ServerCode::SearchCorrelations);
}

QByteArray CantConnect(quint32 i_token)
{
    // The token is the whole body. Session in the test fixture appends this frame to what it
    // delivers and waits for its token, to know that the client has got through everything before
    // it.
    return MessageBuilder().U32(i_token).Frame(ServerCode::CantConnect);
}

QByteArray Truncated(const QByteArray& i_frame, int i_drop)
{
    // Bytes 4 to 7 hold the code and the body starts at byte 8, so anything shorter has no code to
    // read and is returned as it is.
    if (i_frame.size() < 8)
        return i_frame;
    FrameReader l_code(i_frame.mid(4, 4));
    const quint32 l_code32 = l_code.ReadU32();
    QByteArray l_body = i_frame.mid(8);
    // The drop is kept between 0 and the body size. A 20-byte frame has a 12-byte body: dropping 5
    // leaves 7, dropping 50 leaves none, and a negative drop removes nothing.
    l_body.chop(qBound(0, i_drop, static_cast<int>(l_body.size())));
    // The frame is built anew from the code and the shorter body, so the message is cut inside its
    // fields while the old first four bytes are not reused. To cut the raw bytes instead, pass
    // them to SendRaw().
    return MessageBuilder::Frame(l_code32, l_body);
}

QByteArray WithTrailing(const QByteArray& i_frame, const QByteArray& i_extra)
{
    // A frame too short to hold a code comes back unchanged, without i_extra.
    if (i_frame.size() < 8)
        return i_frame;
    FrameReader l_code(i_frame.mid(4, 4));
    // The extra bytes become part of the body of the rebuilt frame, so they belong to this message
    // and are not read as the start of the next one.
    return MessageBuilder::Frame(l_code.ReadU32(), i_frame.mid(8) + i_extra);
}
} // namespace ServerMessages
