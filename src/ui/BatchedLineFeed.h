// Lines bound for read-only log views, held until the scheduler's next turn and then shown in one edit of
// each view: a burst of lines costs each view one insertion and at most one trim by its block bound, however
// many lines it holds. While its owner is hidden the lines only wait, within each view's bound. GUI thread only; it never builds into a view a line that the view's bound would drop
// in the same batch, never writes into a view that is gone, and a view whose edit throws costs no other view
// its lines.
#pragma once

#include "store/TurnScheduler.h"

#include <QPointer>
#include <QStringList>
#include <QTextEdit>

#include <unordered_map>

class BatchedLineFeed
{
public:
    BatchedLineFeed() = default;
    BatchedLineFeed(const BatchedLineFeed&) = delete;
    BatchedLineFeed& operator=(const BatchedLineFeed&) = delete;

    // Queues the line for the view; it shows at the scheduler's next turn, or at ShowPending.
    void Append(QTextEdit* ip_view, const QString& i_line);

    // Shows every queued line now, as the next turn would.
    void ShowPending();

    // While held, lines wait for their views (each view keeping what its bound keeps) and no turn shows
    // them: views nobody sees would otherwise take every line of a flood into their documents, a turn's
    // worth in one edit, only to trim it again. Let go, the waiting lines show at the next turn.
    void SetHeld(bool i_held);
    bool IsHeld() const { return m_held; }

    // How many lines wait for their views (lines that their view's bound would drop are not kept).
    size_t PendingCount() const { return m_pendingLines; }

private:
    struct Pending
    {
        QPointer<QTextEdit> view;
        QStringList lines;
    };

    // Shows the queued lines of views until the deadline passes; true while some view still waits.
    bool Step(const QDeadlineTimer& i_deadline);
    // Has the next turn show the waiting lines, unless held.
    void StartShowing();
    void Show(Pending& io_pending);

    // Keyed by address: a view freed and another made at its address is told apart by the guard.
    std::unordered_map<const QTextEdit*, Pending> m_pending;
    size_t m_pendingLines = 0;
    bool m_held = false;
    SlicedTask m_task;
};
