#include "chat/ChatLogQueue.h"

#include "store/GeneralFunctions.h"

#include <QFile>

#include <algorithm>
#include <utility>

namespace
{

// While lines keep coming, a step takes only this small part of a turn (in ms): what stands behind them in
// the socket is read and acknowledged first, and the queue catches up with the whole budget once the burst
// is over; a burst that outruns it meets the bound, which writes the oldest lines at once.
constexpr int c_burstStepMs = 1;

} // namespace

ChatLogQueue::ChatLogQueue(qint64 i_boundBytes, Writer i_writer)
    : m_boundBytes(i_boundBytes), m_writer(std::move(i_writer))
{
}

ChatLogQueue::~ChatLogQueue()
{
    Flush();
}

void ChatLogQueue::Add(const QByteArray& i_path, QByteArray i_bytes)
{
    m_added = true;
    const qint64 l_charge = i_path.size() + i_bytes.size() + c_lineCharge;
    // The oldest lines go first, so every log keeps its order.
    while (m_lines > 0 && m_heldBytes + l_charge > m_boundBytes)
    {
        WriteOldest();
        ++m_writtenForRoom;
    }
    if (m_heldBytes + l_charge > m_boundBytes)
    {
        // A line larger than the whole bound, with nothing queued before it.
        m_writer(i_path, i_bytes);
        ++m_writtenForRoom;
        return;
    }
    const qint64 l_sequence = m_frontSequence + qint64(m_entries.size());
    m_entries.push_back(Entry{i_path, std::move(i_bytes)});
    Chain& l_chain = m_logs[i_path];
    if (l_chain.last >= 0)
        At(l_chain.last).next = l_sequence;
    else
        l_chain.first = l_sequence;
    l_chain.last = l_sequence;
    ++m_lines;
    m_heldBytes += l_charge;
    if (!m_task.IsActive())
        m_task = TurnScheduler::Instance().Start([this](const QDeadlineTimer& i_deadline)
                                                 { return Step(i_deadline); });
}

void ChatLogQueue::WriteEntry(Entry& io_entry)
{
    // A line whose writing throws is dropped there, logged, and the queue goes on with the next: kept, it
    // would fail again at the head of its log, and a queue that stopped would hold every line after it until
    // another came.
    try
    {
        m_writer(io_entry.path, io_entry.bytes);
    }
    catch (...)
    {
        Log(QStringLiteral("Chat Logs"), 1,
            QStringLiteral("Writing a line to the chat log %1 failed (%2); the line was dropped")
                .arg(QFile::decodeName(io_entry.path), TurnScheduler::DescribeThrown()));
    }
    const auto l_chain = m_logs.find(io_entry.path);
    if (io_entry.next < 0)
        m_logs.erase(l_chain);
    else
        l_chain->first = io_entry.next;
    m_heldBytes -= io_entry.path.size() + io_entry.bytes.size();
    io_entry.path = QByteArray();
    io_entry.bytes = QByteArray();
    io_entry.written = true;
    --m_lines;
}

void ChatLogQueue::PopWrittenFront()
{
    while (!m_entries.empty() && m_entries.front().written)
    {
        m_entries.pop_front();
        ++m_frontSequence;
        m_heldBytes -= c_lineCharge;
    }
}

void ChatLogQueue::WriteOldest()
{
    PopWrittenFront();
    if (m_entries.empty())
        return;
    // The oldest line not written yet heads its log's chain.
    WriteEntry(m_entries.front());
    PopWrittenFront();
}

void ChatLogQueue::WriteLog(const QByteArray& i_path)
{
    const auto l_chain = m_logs.constFind(i_path);
    if (l_chain == m_logs.cend())
        return;
    qint64 l_sequence = l_chain->first;
    while (l_sequence >= 0)
    {
        Entry& l_entry = At(l_sequence);
        l_sequence = l_entry.next;
        WriteEntry(l_entry);
    }
    PopWrittenFront();
}

void ChatLogQueue::Flush()
{
    while (m_lines > 0)
        WriteOldest();
    m_task.Cancel();
}

bool ChatLogQueue::Step(const QDeadlineTimer& i_deadline)
{
    const bool l_burst = m_added;
    m_added = false;
    const QDeadlineTimer l_until = l_burst ? std::min(i_deadline, QDeadlineTimer(c_burstStepMs)) : i_deadline;
    do
        WriteOldest();
    while (m_lines > 0 && !l_until.hasExpired());
    return m_lines > 0;
}
