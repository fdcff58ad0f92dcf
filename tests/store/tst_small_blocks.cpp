// The store's own memory pools: large-page regions come aligned, zero-filled and whole, and the small-block
// pools hand out blocks that never overlap, also once a size class has outgrown its heap chunks and takes
// its blocks from slices of large pages shared with every other class.
#include "TestMain.h"
#include "store/LargePages.h"
#include "store/SmallBlocks.h"

#include <QtTest>

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
struct Block
{
    unsigned char* memory;
    size_t size;
    bool bytes; // from AllocateBytes
    unsigned char mark;
};

void Fill(const Block& i_block)
{
    std::memset(i_block.memory, i_block.mark, i_block.size);
}

bool Intact(const Block& i_block)
{
    for (size_t l_at = 0; l_at < i_block.size; ++l_at)
        if (i_block.memory[l_at] != i_block.mark)
            return false;
    return true;
}

Block Take(size_t i_size, bool i_bytes, unsigned char i_mark)
{
    Block l_block{i_bytes ? reinterpret_cast<unsigned char*>(SmallBlocks::AllocateBytes(i_size))
                          : static_cast<unsigned char*>(SmallBlocks::Allocate(i_size)),
                  i_size, i_bytes, i_mark};
    Fill(l_block);
    return l_block;
}

void Give(const Block& i_block)
{
    if (i_block.bytes)
        SmallBlocks::FreeBytes(reinterpret_cast<char*>(i_block.memory), i_block.size);
    else
        SmallBlocks::Free(i_block.memory, i_block.size);
}
} // namespace

class TestSmallBlocks : public QObject
{
    Q_OBJECT

private slots:
    void largePagesAreAlignedZeroedAndWhole_data()
    {
        QTest::addColumn<qulonglong>("bytes");
        QTest::newRow("one byte") << qulonglong(1);
        QTest::newRow("exactly one page") << qulonglong(LargePages::s_pageBytes);
        QTest::newRow("a page and a bit") << qulonglong(LargePages::s_pageBytes + 4096 + 7);
    }
    void largePagesAreAlignedZeroedAndWhole()
    {
        QFETCH(qulonglong, bytes);
        const size_t l_whole =
            (size_t(bytes) + LargePages::s_pageBytes - 1) / LargePages::s_pageBytes * LargePages::s_pageBytes;
        std::vector<unsigned char*> l_regions;
        for (int l_n = 0; l_n < 3; ++l_n)
        {
            auto* lp_region = static_cast<unsigned char*>(LargePages::Allocate(size_t(bytes)));
            QCOMPARE(reinterpret_cast<uintptr_t>(lp_region) % LargePages::s_pageBytes, uintptr_t(0));
            // Zero wherever it is first read, up to the last byte of the rounded size, and writable there.
            for (size_t l_at : {size_t(0), l_whole / 2, l_whole - 1})
            {
                QCOMPARE(int(lp_region[l_at]), 0);
                lp_region[l_at] = 0xa5;
            }
            l_regions.push_back(lp_region);
        }
        for (unsigned char* lp_region : l_regions)
        {
            QCOMPARE(int(lp_region[l_whole - 1]), 0xa5);
            LargePages::Free(lp_region, size_t(bytes));
        }
        // Given back whole: the same request again comes zero-filled.
        auto* lp_again = static_cast<unsigned char*>(LargePages::Allocate(size_t(bytes)));
        QCOMPARE(int(lp_again[0]), 0);
        QCOMPARE(int(lp_again[l_whole - 1]), 0);
        LargePages::Free(lp_again, size_t(bytes));
    }

    // Enough blocks of a few classes of both pools that each class goes through its heap chunks into
    // large-page slices, interleaved so that slices of different classes lie side by side; then half are
    // freed and taken again. Every block keeps its own bytes throughout.
    void blocksNeverOverlapAcrossChunksAndSlices()
    {
        const struct
        {
            size_t size;
            bool bytes;
        } l_classes[] = {{48, false}, {256, false}, {16, false}, {24, true}, {3, true}, {200, true}};
        std::vector<Block> l_blocks;
        unsigned char l_mark = 1;
        // 3 MB of each class: past two 1 MB heap chunks for every one of them.
        for (int l_round = 0; l_round < 3 * 1024 * 1024 / 16; ++l_round)
            for (const auto& l_class : l_classes)
                if (size_t(l_round) * l_class.size < size_t(3) * 1024 * 1024)
                {
                    l_blocks.push_back(Take(l_class.size, l_class.bytes, l_mark));
                    l_mark = l_mark == 255 ? 1 : l_mark + 1;
                }
        for (const Block& l_block : l_blocks)
            if (!l_block.bytes)
                QCOMPARE(reinterpret_cast<uintptr_t>(l_block.memory) % 16, uintptr_t(0));
        for (const Block& l_block : l_blocks)
            QVERIFY2(Intact(l_block), qPrintable(QStringLiteral("a %1-byte block was overwritten")
                                                     .arg(l_block.size)));

        for (size_t l_at = 0; l_at < l_blocks.size(); l_at += 2)
            Give(l_blocks[l_at]);
        for (size_t l_at = 0; l_at < l_blocks.size(); l_at += 2)
        {
            l_blocks[l_at] = Take(l_blocks[l_at].size, l_blocks[l_at].bytes, l_mark);
            l_mark = l_mark == 255 ? 1 : l_mark + 1;
        }
        for (const Block& l_block : l_blocks)
            QVERIFY2(Intact(l_block), qPrintable(QStringLiteral("a %1-byte block was overwritten after reuse")
                                                     .arg(l_block.size)));
        for (const Block& l_block : l_blocks)
            Give(l_block);
    }
};

QUORVANE_TEST_MAIN(TestSmallBlocks)
#include "tst_small_blocks.moc"
