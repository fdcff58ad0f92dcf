#include "store/MemoryTrim.h"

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

void Trim()
{
    ++s_trimsRun;
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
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
        QObject::connect(sp_timer.data(), &QTimer::timeout, sp_timer.data(), &Trim);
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
    QTimer* lp_timer = IdleTimer();
    if (!lp_timer->isActive())
        lp_timer->start();
}

bool MemoryTrimPending()
{
    return QCoreApplication::instance() != nullptr && IdleTimer()->isActive();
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
