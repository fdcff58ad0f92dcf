#include "store/MemoryTrim.h"

#include "store/TurnScheduler.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace
{

// The GNU allocator gives its free memory back only all at once (malloc_trim walks every free block of every
// arena in one call). A trim here takes that memory out of the heap instead, a piece at a time, and tells the
// system it no longer needs each piece's pages; once the heap has no more free memory to hand out, the pieces
// go back to it, their pages still given back, a batch at a time.
enum class Stage
{
    Start,
    Taking,
    Returning
};

struct Trim
{
    Stage stage = Stage::Start;
    std::vector<void*> pieces;
    size_t pieceBytes = MemoryTrim::PieceBytes;
    size_t taken = 0;
    // The free memory the heap had below its top when the trim began: the most it takes.
    size_t takeAtMost = 0;
    // Asked for again while it ran.
    bool again = false;
};

constexpr size_t c_piecesReturnedPerUnit = 64;

int s_trimsRun = 0;
uint64_t s_piecesGiven = 0;
uint64_t s_bytesGiven = 0;
size_t s_largestPiece = 0;
Trim s_trim;
SlicedTask s_task;

#if defined(__GLIBC__)
bool TakePieceOf(size_t i_bytes, size_t& io_given)
{
    // A piece the heap had to grow for, or that the allocator mapped on its own, is not free memory of the
    // heap: there is no more free memory of that size.
    char* const lp_endBefore = static_cast<char*>(::sbrk(0));
    char* lp_piece = static_cast<char*>(std::malloc(i_bytes));
    if (lp_piece == nullptr)
        return false;
    if (::sbrk(0) != lp_endBefore || !std::less<const char*>()(lp_piece, lp_endBefore) ||
        size_t(lp_endBefore - lp_piece) < i_bytes)
    {
        std::free(lp_piece);
        return false;
    }
    s_trim.pieces.push_back(lp_piece);
    s_trim.taken += i_bytes;
    // Only whole pages inside the piece: the allocator keeps its own records at both ends.
    const uintptr_t l_page = uintptr_t(::sysconf(_SC_PAGESIZE));
    const uintptr_t l_start = (reinterpret_cast<uintptr_t>(lp_piece) + l_page - 1) & ~(l_page - 1);
    const uintptr_t l_end = (reinterpret_cast<uintptr_t>(lp_piece) + i_bytes) & ~(l_page - 1);
    if (l_end > l_start)
    {
        const size_t l_bytes = size_t(l_end - l_start);
        ::madvise(reinterpret_cast<void*>(l_start), l_bytes, MADV_DONTNEED);
        io_given += l_bytes;
        ++s_piecesGiven;
        s_bytesGiven += l_bytes;
        s_largestPiece = std::max(s_largestPiece, l_bytes);
    }
    return true;
}
#endif

void Begin()
{
    s_trim.stage = Stage::Taking;
    s_trim.pieceBytes = MemoryTrim::PieceBytes;
    s_trim.taken = 0;
    s_trim.takeAtMost = 0;
#if defined(__GLIBC__)
    MergeFreedBlocks();
    const struct mallinfo2 l_info = mallinfo2();
    // The top of the heap goes back by itself as blocks next to it are freed.
    s_trim.takeAtMost = l_info.fordblks > l_info.keepcost ? l_info.fordblks - l_info.keepcost : 0;
#endif
}

// Takes one piece of the heap's free memory and gives its pages back, adding their bytes to io_given; false
// once there is none left to take.
bool TakePiece(size_t& io_given)
{
#if defined(__GLIBC__)
    while (s_trim.taken + s_trim.pieceBytes > s_trim.takeAtMost || !TakePieceOf(s_trim.pieceBytes, io_given))
    {
        if (s_trim.pieceBytes == MemoryTrim::LeastPieceBytes)
            return false;
        s_trim.pieceBytes = MemoryTrim::LeastPieceBytes;
    }
    return true;
#else
    (void)io_given;
    return false;
#endif
}

// Gives a batch of pieces back to the heap; true once none is held.
bool ReturnPieces()
{
    for (size_t l_done = 0; l_done < c_piecesReturnedPerUnit && !s_trim.pieces.empty(); ++l_done)
    {
        std::free(s_trim.pieces.back());
        s_trim.pieces.pop_back();
    }
    if (!s_trim.pieces.empty())
        return false;
    std::vector<void*>().swap(s_trim.pieces);
    return true;
}

bool StepTrim(const QDeadlineTimer& i_deadline)
{
    size_t l_given = 0;
    do
    {
        switch (s_trim.stage)
        {
        case Stage::Start:
            Begin();
            break;
        case Stage::Taking:
            if (!TakePiece(l_given))
                s_trim.stage = Stage::Returning;
            break;
        case Stage::Returning:
            if (!ReturnPieces())
                break;
            ++s_trimsRun;
            s_trim.stage = Stage::Start;
            if (!s_trim.again)
                return false;
            s_trim.again = false;
            break;
        }
    } while (l_given < MemoryTrim::BytesPerStep && !i_deadline.hasExpired());
    return true;
}

// The task starts from a zero-interval timer, which fires only once the loop has handled what was already
// waiting: the memory the requester is about to free on its way out is free by the trim's first step.
QTimer* StartTimer()
{
    static QPointer<QTimer> sp_timer;
    if (sp_timer.isNull())
    {
        sp_timer = new QTimer(QCoreApplication::instance());
        sp_timer->setSingleShot(true);
        sp_timer->setInterval(0);
        QObject::connect(sp_timer.data(), &QTimer::timeout, sp_timer.data(),
                         [] { s_task = TurnScheduler::Instance().Start(&StepTrim); });
    }
    return sp_timer.data();
}

} // namespace

void RequestMemoryTrim()
{
    if (QCoreApplication::instance() == nullptr)
    {
        const QDeadlineTimer l_never(QDeadlineTimer::Forever);
        while (StepTrim(l_never))
        {
        }
        return;
    }
    if (s_task.IsActive())
    {
        // Not begun yet: this request is the same trim.
        if (s_trim.stage != Stage::Start)
            s_trim.again = true;
        return;
    }
    QTimer* lp_timer = StartTimer();
    if (!lp_timer->isActive())
        lp_timer->start();
}

bool MemoryTrimPending()
{
    return s_task.IsActive() || (QCoreApplication::instance() != nullptr && StartTimer()->isActive());
}

bool MemoryTrimRunning()
{
    return s_task.IsActive();
}

int MemoryTrimsRun()
{
    return s_trimsRun;
}

uint64_t MemoryTrimPiecesGiven()
{
    return s_piecesGiven;
}

uint64_t MemoryTrimBytesGiven()
{
    return s_bytesGiven;
}

size_t LargestTrimPieceBytes()
{
    return s_largestPiece;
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
