// The packed word that names a partner block or a table's spilled groups: every address, mark and type
// number comes back as it went in, and an address that would lose bits to the packing stops the process
// rather than being stored mangled (checked in a child process, which is the one that stops).
#include "TestMain.h"

#include "store/TaggedWord.h"

#include <csignal>
#include <cstdint>

#include <sys/wait.h>
#include <unistd.h>

namespace
{
void* AtAddress(std::uint64_t i_address)
{
    return reinterpret_cast<void*>(std::uintptr_t(i_address));
}

// Whether packing ends the process: run in a child so that the test itself goes on.
bool PackingAborts(std::uint64_t i_address, std::uint32_t i_mask, std::uint32_t i_tag, std::uint16_t i_high)
{
    const pid_t l_child = ::fork();
    if (l_child == 0)
    {
        volatile std::uint64_t l_word = TaggedWord::Pack(AtAddress(i_address), i_mask, i_tag, i_high);
        (void)l_word;
        ::_exit(0);
    }
    int l_status = 0;
    if (l_child < 0 || ::waitpid(l_child, &l_status, 0) != l_child)
        return false;
    return WIFSIGNALED(l_status) && WTERMSIG(l_status) == SIGABRT;
}
} // namespace

class TestTaggedWords : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data()
    {
        QTest::addColumn<quint64>("address");
        QTest::addColumn<quint32>("mask");
        QTest::addColumn<quint32>("tag");
        QTest::addColumn<quint16>("high");

        QTest::newRow("array block, no type") << quint64(0x10) << 7u << 0u << quint16(0);
        QTest::newRow("chunks of the last type number") << quint64(0x7fff'ffff'fff0) << 7u << 2u << quint16(0xffff);
        QTest::newRow("spilled table, mark only") << quint64(0x5555'0000'1238) << 7u << 4u << quint16(0);
        QTest::newRow("every low bit set") << quint64(0x1'0000'0000) << 7u << 7u << quint16(0x8001);
        QTest::newRow("narrow mask") << quint64(0x2'4000'0002) << 1u << 1u << quint16(3);
    }
    void roundTrip()
    {
        QFETCH(quint64, address);
        QFETCH(quint32, mask);
        QFETCH(quint32, tag);
        QFETCH(quint16, high);

        const std::uint64_t l_word = TaggedWord::Pack(AtAddress(address), mask, tag, high);
        QCOMPARE(quint64(std::uintptr_t(TaggedWord::Address(l_word, mask))), address);
        QCOMPARE(quint32(l_word & mask), tag);
        QCOMPARE(quint16(TaggedWord::High(l_word)), high);
    }

    void addressThatWouldLoseBitsAborts_data()
    {
        QTest::addColumn<quint64>("address");
        QTest::addColumn<quint32>("mask");
        QTest::addColumn<quint32>("tag");
        QTest::addColumn<bool>("aborts");

        QTest::newRow("aligned, below 2^48") << quint64(0x7fff'ffff'fff8) << 7u << 4u << false;
        QTest::newRow("bit 48 set") << quint64(0x1'0000'0000'0000) << 7u << 4u << true;
        QTest::newRow("top bit set") << quint64(0x8000'0000'0000'1000) << 7u << 0u << true;
        QTest::newRow("not aligned for the marks") << quint64(0x1004) << 7u << 0u << true;
        QTest::newRow("mark outside its bits") << quint64(0x1000) << 7u << 8u << true;
    }
    void addressThatWouldLoseBitsAborts()
    {
        QFETCH(quint64, address);
        QFETCH(quint32, mask);
        QFETCH(quint32, tag);
        QFETCH(bool, aborts);

        QCOMPARE(PackingAborts(address, mask, tag, 0x1234), aborts);
    }
};

QUORVANE_TEST_MAIN(TestTaggedWords)
#include "tst_tagged_words.moc"
