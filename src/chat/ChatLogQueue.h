// Log lines that need not reach the disk before the program reads on: they are written in the order they
// came, on later event-loop turns of the one turn scheduler, while the caller goes on at once. It never
// holds more than its bound in memory and never loses a line: past the bound, and when it goes, it writes
// what it holds at once; the lines of one log always reach the disk in the order they were added.
#pragma once

#include "store/TurnScheduler.h"

#include <QByteArray>
#include <QHash>
#include <QtGlobal>

#include <deque>
#include <functional>

class ChatLogQueue
{
public:
    // Appends the bytes to the file at the (encoded) path; the queue does not look at the outcome. A line
    // whose writer throws is dropped with a log line, and the queue goes on with the next.
    using Writer = std::function<void(const QByteArray& i_path, const QByteArray& i_bytes)>;

    // What one line costs the bound besides its path and bytes: its place in the queue and its buffers.
    static constexpr qint64 c_lineCharge = 96;

    ChatLogQueue(qint64 i_boundBytes, Writer i_writer);
    // Writes every line still held.
    ~ChatLogQueue();
    ChatLogQueue(const ChatLogQueue&) = delete;
    ChatLogQueue& operator=(const ChatLogQueue&) = delete;

    // Queues the bytes for the log at `i_path`; they are written on a later turn, after every line added
    // before them. When the queue would pass its bound, its oldest lines are written now to make room.
    void Add(const QByteArray& i_path, QByteArray i_bytes);
    // Writes the queued lines of that one log now, in order: for a line that must be written at once, or
    // a reader or eraser of the file, to come after them.
    void WriteLog(const QByteArray& i_path);
    // Writes everything now (shutdown).
    void Flush();

    bool IsEmpty() const { return m_logs.isEmpty(); }
    bool Holds(const QByteArray& i_path) const { return m_logs.contains(i_path); }
    // Lines not written yet.
    int Lines() const { return m_lines; }
    // What the queue holds against its bound.
    qint64 HeldBytes() const { return m_heldBytes; }
    // Lines written at once because the bound was reached, since the start.
    qint64 WrittenForRoom() const { return m_writtenForRoom; }

private:
    struct Entry
    {
        QByteArray path;
        QByteArray bytes;
        // The sequence number of the next line of the same log, or -1.
        qint64 next = -1;
        bool written = false;
    };
    // The queued lines of one log, linked through the entries in the order they came.
    struct Chain
    {
        qint64 first = -1;
        qint64 last = -1;
    };

    Entry& At(qint64 i_sequence) { return m_entries[size_t(i_sequence - m_frontSequence)]; }
    // Writes the entry and takes it off its log's chain, which it heads.
    void WriteEntry(Entry& io_entry);
    // Writes the oldest line not written yet and lets go of the queue's front past written entries.
    void WriteOldest();
    void PopWrittenFront();
    bool Step(const QDeadlineTimer& i_deadline);

    qint64 m_boundBytes;
    Writer m_writer;
    // Every line since the front, in the order they came; a line written out of turn stays as an empty
    // slot (still charged) until the front passes it.
    std::deque<Entry> m_entries;
    qint64 m_frontSequence = 0;
    QHash<QByteArray, Chain> m_logs;
    int m_lines = 0;
    qint64 m_heldBytes = 0;
    qint64 m_writtenForRoom = 0;
    // Lines came since the last step: a burst is still arriving.
    bool m_added = false;
    SlicedTask m_task;
};
