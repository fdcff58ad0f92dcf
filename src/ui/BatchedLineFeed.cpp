#include "ui/BatchedLineFeed.h"

#include "ui/UIFunctions.h"

#include <QTextDocument>

void BatchedLineFeed::Append(QTextEdit* ip_view, const QString& i_line)
{
    if (!ip_view)
        return;
    Pending& l_pending = m_pending[ip_view];
    if (l_pending.view != ip_view)
    {
        m_pendingLines -= size_t(l_pending.lines.size());
        l_pending.lines.clear();
        l_pending.view = ip_view;
    }
    l_pending.lines.append(i_line);
    ++m_pendingLines;
    // Past the view's bound the oldest queued line would be trimmed by the same batch that adds it: it is
    // let go now, so a burst holds and builds at most the bound.
    const int l_bound = ip_view->document()->maximumBlockCount();
    if (l_bound > 0 && l_pending.lines.size() > l_bound)
    {
        l_pending.lines.removeFirst();
        --m_pendingLines;
    }
    StartShowing();
}

void BatchedLineFeed::StartShowing()
{
    if (!m_held && !m_pending.empty() && !m_task.IsActive())
        m_task = TurnScheduler::Instance().Start([this](const QDeadlineTimer& i_deadline)
                                                 { return Step(i_deadline); });
}

void BatchedLineFeed::SetHeld(bool i_held)
{
    m_held = i_held;
    if (m_held)
        m_task.Cancel();
    else
        StartShowing();
}

void BatchedLineFeed::ShowPending()
{
    // Taken out first: a line logged while a view takes its batch queues for the next turn.
    m_task.Cancel();
    std::unordered_map<const QTextEdit*, Pending> l_pending;
    l_pending.swap(m_pending);
    m_pendingLines = 0;
    for (auto& l_entry : l_pending)
        Show(l_entry.second);
}

bool BatchedLineFeed::Step(const QDeadlineTimer& i_deadline)
{
    // One view a unit: a view's batch is bounded by its block bound.
    do
    {
        if (m_pending.empty())
            return false;
        auto l_first = m_pending.begin();
        Pending l_pending = std::move(l_first->second);
        m_pending.erase(l_first);
        m_pendingLines -= size_t(l_pending.lines.size());
        Show(l_pending);
    } while (!i_deadline.hasExpired());
    return !m_pending.empty();
}

void BatchedLineFeed::Show(Pending& io_pending)
{
    if (!io_pending.view)
        return;
    // What a handler of the view's edit throws costs that view's batch alone: the other views' batches,
    // and the lines queued after it, are still shown, in this turn or the next. It is not logged: the line
    // would come back here, to the same views.
    try
    {
        AppendPlainLines(io_pending.view, io_pending.lines);
    }
    catch (...)
    {
        TurnScheduler::DescribeThrown();
    }
}
