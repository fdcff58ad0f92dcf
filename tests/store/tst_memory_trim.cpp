// A trim is an ordinary task of the turn scheduler: requests before it begins fold into one, it shares the
// turns with the other tasks, and a big free is given back in bounded pieces over several steps.
#include "ScriptedServer.h"
#include "TestMain.h"

#include "store/LeakChecker.h"
#include "store/MemoryTrim.h"
#include "store/TurnScheduler.h"

#include <QFile>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace
{
// Resident bytes of this process, from the system's count of its pages.
int64_t ResidentBytes()
{
    QFile l_file(QStringLiteral("/proc/self/statm"));
    if (!l_file.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> l_fields = l_file.readAll().split(' ');
    return l_fields.size() > 1 ? l_fields[1].toLongLong() * int64_t(::sysconf(_SC_PAGESIZE)) : -1;
}

// How long the helpers below wait, on a loaded sanitized run: bounded by time, not by passes of the loop.
constexpr int c_trimWaitMs = 60000;

void FinishWaitingTrims()
{
    QVERIFY(ScriptedServer::TurnUntil(
        []
        {
            if (!MemoryTrimPending())
                return true;
            TurnScheduler::Instance().RunUntilIdle();
            return !MemoryTrimPending();
        },
        c_trimWaitMs));
}

// The trim's task starts once the loop has handled what already waited. On a loaded machine the pass of the
// loop that starts it may also run a turn, and a trim with little to give back ends in its first step there.
void UntilTheTrimStarts(int i_otherTasks = 0)
{
    const int l_trims = MemoryTrimsRun();
    ScriptedServer::TurnUntil(
        [&]
        { return TurnScheduler::Instance().ActiveCount() != i_otherTasks || MemoryTrimsRun() != l_trims; },
        c_trimWaitMs);
    QVERIFY(TurnScheduler::Instance().ActiveCount() == i_otherTasks + 1 || MemoryTrimsRun() == l_trims + 1);
}
} // namespace

class TestMemoryTrim : public QObject
{
    Q_OBJECT

private slots:
    void requestsBeforeATrimFoldIntoOne_data()
    {
        QTest::addColumn<int>("requests");

        QTest::newRow("one") << 1;
        QTest::newRow("two") << 2;
        QTest::newRow("a burst") << 50;
    }
    void requestsBeforeATrimFoldIntoOne()
    {
        QFETCH(int, requests);
        FinishWaitingTrims();
        const int l_before = MemoryTrimsRun();

        for (int l_i = 0; l_i < requests; ++l_i)
            RequestMemoryTrim();
        // Never inside the caller.
        QCOMPARE(MemoryTrimsRun(), l_before);
        QVERIFY(MemoryTrimPending());
        UntilTheTrimStarts();
        QVERIFY(TurnScheduler::Instance().ActiveCount() <= 1);

        FinishWaitingTrims();
        QCOMPARE(MemoryTrimsRun(), l_before + 1);

        RequestMemoryTrim();
        QVERIFY(MemoryTrimPending());
        FinishWaitingTrims();
        QCOMPARE(MemoryTrimsRun(), l_before + 2);
    }

    void theTrimSharesTurnsWithOtherTasks()
    {
        // An ordinary task: a turn with a trim waiting steps the other tasks too, and the event loop runs it
        // through the scheduler's own timer.
        FinishWaitingTrims();
        TurnScheduler& l_scheduler = TurnScheduler::Instance();
        int l_steps = 0;
        SlicedTask l_task = l_scheduler.Start([&l_steps](const QDeadlineTimer&) { return ++l_steps < 1000000; });
        const int l_trims = MemoryTrimsRun();
        RequestMemoryTrim();
        UntilTheTrimStarts(1);
        const int l_stepsBefore = l_steps;
        l_scheduler.RunOneTurn();
        QCOMPARE(l_steps, l_stepsBefore + 1);
        QTRY_VERIFY(!MemoryTrimPending());
        QCOMPARE(MemoryTrimsRun(), l_trims + 1);
        QVERIFY(l_task.IsActive());
        l_task.Cancel();
    }

    void aBigFreeIsGivenBackInBoundedPieces()
    {
        FinishWaitingTrims();
        // Blocks below the allocator's size for mappings of their own, so that their memory stays with the
        // heap once freed; touched, so that it is resident.
        constexpr size_t c_blockBytes = 32 << 10;
        constexpr size_t c_freedBytes = size_t(160) << 20;
        std::vector<char*> l_blocks;
        for (size_t l_bytes = 0; l_bytes < c_freedBytes; l_bytes += c_blockBytes)
        {
            l_blocks.push_back(static_cast<char*>(std::malloc(c_blockBytes)));
            std::memset(l_blocks.back(), 1, c_blockBytes);
        }
        // A block kept past the others holds the heap's top, so the freed memory cannot leave through it.
        char* lp_keeper = static_cast<char*>(std::malloc(64));
        const int64_t l_residentBefore = ResidentBytes();
        for (char* lp_block : l_blocks)
            std::free(lp_block);
        MergeFreedBlocks();

        TurnScheduler& l_scheduler = TurnScheduler::Instance();
        const int l_trims = MemoryTrimsRun();
        const uint64_t l_piecesBefore = MemoryTrimPiecesGiven();
        const uint64_t l_bytesBefore = MemoryTrimBytesGiven();
        RequestMemoryTrim();
        UntilTheTrimStarts();
        int l_turns = 0;
        uint64_t l_mostInATurn = 0;
        for (; MemoryTrimPending() && l_turns < 100000; ++l_turns)
        {
            const uint64_t l_turnBefore = MemoryTrimBytesGiven();
            l_scheduler.RunOneTurn();
            l_mostInATurn = std::max(l_mostInATurn, MemoryTrimBytesGiven() - l_turnBefore);
        }
        QVERIFY(!MemoryTrimPending());
        QCOMPARE(MemoryTrimsRun(), l_trims + 1);
        QVERIFY(LargestTrimPieceBytes() <= MemoryTrim::PieceBytes);
        const uint64_t l_pieces = MemoryTrimPiecesGiven() - l_piecesBefore;
        const uint64_t l_given = MemoryTrimBytesGiven() - l_bytesBefore;
#if defined(QUORVANE_LEAK_CHECKED)
        // The sanitizers' allocator keeps its own free memory; the trim has nothing of the heap's to give.
        Q_UNUSED(l_pieces);
        Q_UNUSED(l_given);
        Q_UNUSED(l_residentBefore);
#else
        QVERIFY2(l_given >= c_freedBytes * 3 / 4, qPrintable(QString::number(l_given)));
        QVERIFY(l_pieces >= l_given / MemoryTrim::PieceBytes);
        // Over several steps, none giving back more than its share however long its deadline.
        QVERIFY2(l_turns >= 3, qPrintable(QString::number(l_turns)));
        QVERIFY2(l_mostInATurn <= MemoryTrim::BytesPerStep + MemoryTrim::PieceBytes,
                 qPrintable(QString::number(l_mostInATurn)));
        // And the pages went back to the system, as a trim in one go gives them.
        const int64_t l_residentAfter = ResidentBytes();
        QVERIFY2(l_residentBefore - l_residentAfter >= int64_t(c_freedBytes / 2),
                 qPrintable(QStringLiteral("%1 -> %2").arg(l_residentBefore).arg(l_residentAfter)));
#endif
        std::free(lp_keeper);
    }

    void aRequestWhileATrimRunsGoesRoundOnceMore()
    {
#if defined(QUORVANE_LEAK_CHECKED)
        QSKIP("The sanitizers' allocator keeps its own free memory: a trim there ends in its first step.");
#endif
        FinishWaitingTrims();
        std::vector<char*> l_blocks;
        for (int l_block = 0; l_block < 4096; ++l_block)
            l_blocks.push_back(static_cast<char*>(std::calloc(1, 32 << 10)));
        char* lp_keeper = static_cast<char*>(std::malloc(64));
        for (char* lp_block : l_blocks)
            std::free(lp_block);
        const int l_trims = MemoryTrimsRun();
        RequestMemoryTrim();
        UntilTheTrimStarts();
        TurnScheduler::Instance().RunOneTurn();
        QVERIFY(MemoryTrimPending());
        RequestMemoryTrim();
        FinishWaitingTrims();
        QCOMPARE(MemoryTrimsRun(), l_trims + 2);
        std::free(lp_keeper);
    }
};

QUORVANE_TEST_MAIN(TestMemoryTrim)
#include "tst_memory_trim.moc"
