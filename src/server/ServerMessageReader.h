// Reads the fields of one incoming server message from the session's receive buffer. Once a read fails
// (the body ends, a length or count is over the stream's limit) every later read of the same message fails
// too and yields its empty value, so no field is ever taken out of the middle of rejected data.
#pragma once

#include "server/UserStats.h"
#include "store/MemStream.h"

#include <QString>

#include <cstddef>
#include <list>
#include <set>
#include <vector>

// Where a counted sequence read over several calls stands: the count is read by the first call.
struct SequenceCursor
{
    bool begun = false;
    bool done = false;
    qint32 count = 0;
    qint32 index = 0;
};

class ServerMessageReader
{
public:
    explicit ServerMessageReader(InputStream& i_stream) : m_stream(i_stream) {}

    // Each returns the value read, or 0 / empty once the message has failed.
    quint8 U8();
    bool Bool() { return U8() != 0; }
    quint16 U16();
    qint32 I32();
    quint32 U32();
    QString Text();
    // A missing record stays all zero; a record cut short keeps the fields read before the cut.
    UserStats Stats();
    TCPAddress Address();

    // A count of at most the stream's limit, then the elements; a negative count reads elements until one
    // fails. Elements read before a failure stay in the result.
    std::list<QString> TextList();
    std::list<qint32> I32List();
    // The same lists kept in one block each, for lists of hundreds of thousands.
    std::vector<QString> TextVector();
    std::vector<qint32> I32Vector();
    // The same lists read at most i_most elements per call, for a caller that reads a message of hundreds
    // of thousands of elements over several turns of the event loop; true while more of the sequence is
    // left, as a scheduler's step says it, and false once it is over (every element read, or the message
    // failed). Each call ends where the whole read would have stood.
    bool TextVectorSlice(std::vector<QString>& io_values, SequenceCursor& io_cursor, size_t i_most);
    bool I32VectorSlice(std::vector<qint32>& io_values, SequenceCursor& io_cursor, size_t i_most);
    // Equal texts collapse; walked in ascending text order.
    std::set<QString> TextSet();
    // The count that precedes an element loop the caller walks itself; false (and failed) over the limit.
    bool Count(qint32& o_count);

    bool Failed() const { return m_failed; }
    // Ends the message for the caller: everything after this point reads as missing.
    void Fail() { m_failed = true; }


private:
    // The one reader of a counted sequence, whatever it is read into.
    template <typename Container, typename Element>
    Container Sequence(Element (ServerMessageReader::*ip_readOne)());
    template <typename Container, typename Element>
    bool SequenceSlice(Container& io_values, SequenceCursor& io_cursor, size_t i_most,
                       Element (ServerMessageReader::*ip_readOne)());
    template <class T> T Fixed();

    InputStream& m_stream;
    bool m_failed = false;
};
