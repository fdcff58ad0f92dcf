// The frames of a distributed-network connection (a 32-bit length, a one-byte code, the fields) and the
// fields of each message: search request, level, group leader and child depth. The frame reader bounds the
// announced length before it waits or allocates, so a hostile length closes the connection instead of
// stalling or desynchronising it. Pure codecs over bytes; the tree they change belongs to the manager.
#pragma once

#include "store/MemStream.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class QIODevice;

enum DistributedCode : quint8
{
    DN_SEARCH_REQUEST = 3,
    DN_LEVEL = 4,
    DN_GROUP_LEADER = 5,
    DN_CHILD_DEPTH = 7
};

// The search kind whose user, ticket and text follow; any other kind is only relayed.
constexpr quint32 c_distributedSearchKind = 49;

enum class DistributedFrameStep
{
    NeedMore, // fewer bytes than the frame needs; nothing consumed
    Frame,    // one whole message (code and fields) in the buffer, read position at the code
    Refused   // a length below 0 or above the bound: close the connection; nothing consumed
};

// Takes one frame from `io_device` into `io_buffer`, which is reset for it and grows to the largest frame
// seen. A frame of length 0 is a whole frame with no code, which the handler refuses.
DistributedFrameStep ReadDistributedFrame(QIODevice& io_device, MemStream& io_buffer);

// The length of the stream's content from its first byte, then that content: how a message is sent to a
// child, and how a received one is relayed unchanged.
QByteArray BuildDistributedFrame(const MemStream& i_message);

MemStream BuildDistributedLevel(qint32 i_level);
MemStream BuildDistributedGroupLeader(const QString& i_leader);
MemStream BuildDistributedChildDepth(qint32 i_depth);
// Kind 49 with its user, ticket and text.
MemStream BuildDistributedSearch(const QString& i_user, quint32 i_ticket, const QString& i_text);

bool ReadDistributedCode(InputStream& io_message, quint8& o_code);

struct DistributedSearch
{
    quint32 m_kind = 0;
    // Filled only for kind 49.
    QString m_user;
    quint32 m_ticket = 0;
    QString m_text;

    bool IsSearch() const { return m_kind == c_distributedSearchKind; }
};
// Positioned after the code; false when the kind, or for kind 49 any of its three fields, is missing.
bool ParseDistributedSearch(InputStream& io_body, DistributedSearch& o_search);
bool ParseDistributedLevel(InputStream& io_body, qint32& o_level);
bool ParseDistributedGroupLeader(InputStream& io_body, QString& o_leader);
bool ParseDistributedChildDepth(InputStream& io_body, qint32& o_depth);
