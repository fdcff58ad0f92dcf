#include "store/MemoryTrim.h"

#include "store/TurnScheduler.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace
{

int s_trimsRun = 0;
bool s_pending = false;

void Trim()
{
    s_pending = false;
    ++s_trimsRun;
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void OnIdle()
{
    // Sliced work is running: its next turn runs the trim instead of its tasks. Run here, the trim would
    // add its time to that of the turn the same pass of the event loop runs.
    if (TurnScheduler::Instance().ActiveCount() > 0)
        return;
    Trim();
}

// A zero-interval timer fires only once the loop has handled what was already waiting, so the memory the
// requester is about to free on its way out is free by then.
QTimer* IdleTimer()
{
    static QPointer<QTimer> sp_timer;
    if (sp_timer.isNull())
    {
        sp_timer = new QTimer(QCoreApplication::instance());
        sp_timer->setSingleShot(true);
        sp_timer->setInterval(0);
        QObject::connect(sp_timer.data(), &QTimer::timeout, sp_timer.data(), &OnIdle);
    }
    return sp_timer.data();
}

} // namespace

void RequestMemoryTrim()
{
    if (QCoreApplication::instance() == nullptr)
    {
        Trim();
        return;
    }
    s_pending = true;
    QTimer* lp_timer = IdleTimer();
    if (!lp_timer->isActive())
        lp_timer->start();
}

bool MemoryTrimPending()
{
    return s_pending;
}

bool RunPendingMemoryTrim()
{
    if (!s_pending)
        return false;
    if (QCoreApplication::instance() != nullptr)
        IdleTimer()->stop();
    Trim();
    return true;
}

int MemoryTrimsRun()
{
    return s_trimsRun;
}

void MergeFreedBlocks()
{
#if defined(__GLIBC__)
    // Past the GNU allocator's sizes for its fast small blocks, a request merges the freed ones first. The
    // volatile keeps any compiler from dropping the pair.
    constexpr size_t c_mergingRequest = 4096;
    void* volatile lp_block = std::malloc(c_mergingRequest);
    std::free(lp_block);
#endif
}
