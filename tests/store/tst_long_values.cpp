// Values too long to sit in the item itself live in the store's pooled blocks: every length reads back
// exactly, blocks freed by removal are taken again without disturbing the values around them, and a share
// that keeps replacing its names does not grow.
#include "ProcessFigures.h"
#include "Recorder.h"
#include "TestMain.h"

#include <string>
#include <vector>

namespace
{
// A value of that length, different for every seed, with bytes of every kind including NUL.
std::string Pattern(size_t i_length, int i_seed)
{
    std::string l_value(i_length, '\0');
    for (size_t l_i = 0; l_i < i_length; ++l_i)
        l_value[l_i] = char((l_i * 31 + size_t(i_seed) * 7 + i_length) % 256);
    if (i_length >= 4)
        l_value.replace(0, 4, std::string(reinterpret_cast<const char*>(&i_seed), 4));
    return l_value;
}
} // namespace

class TestLongValues : public QObject
{
    Q_OBJECT

    Type* mp_name = nullptr;

private slots:
    void initTestCase() { mp_name = d.NewType("long_name", 0, false, false); }
    void init() { d.RemoveAllItems(); }

    // Lengths across the in-place limit, every block class and past the largest; items removed in between
    // and new ones made in their blocks, then every survivor read back and found by its value.
    void everyLengthReadsBack()
    {
        struct Made
        {
            ItemPtr item;
            std::string value;
        };
        std::vector<Made> l_made;
        int l_seed = 0;
        for (int l_round = 0; l_round < 3; ++l_round)
            for (size_t l_length = 0; l_length <= 300; ++l_length)
            {
                const std::string l_value = Pattern(l_length, ++l_seed);
                if (mp_name->HasItem(Value(l_value)).IsNotNull())
                    continue; // the few shortest patterns repeat
                l_made.push_back({mp_name->NewItem(Value(l_value)), l_value});
            }
        std::vector<Made> l_kept;
        for (size_t l_i = 0; l_i < l_made.size(); ++l_i)
            if (l_i % 3 == 1)
                l_made[l_i].item.Remove();
            else
                l_kept.push_back(l_made[l_i]);
        for (size_t l_length = 16; l_length <= 300; ++l_length)
        {
            const std::string l_value = Pattern(l_length, ++l_seed);
            l_kept.push_back({mp_name->NewItem(Value(l_value)), l_value});
        }
        for (const Made& l_entry : l_kept)
        {
            QCOMPARE(l_entry.item.AsStdString().size(), l_entry.value.size());
            QVERIFY(l_entry.item.AsStdString() == l_entry.value);
            QCOMPARE(mp_name->HasItem(Value(l_entry.value)), l_entry.item);
        }
        QCOMPARE(mp_name->ItemCount(), l_kept.size());
    }

    // Rounds of many long values made and removed again: from the second round on, the blocks of the last
    // one serve, so resident memory stays where it was (a block lost per removal would add megabytes).
    void removedValuesGiveTheirRoomBack()
    {
#ifdef SANITIZED_ALLOCATOR
        QSKIP("resident memory says little under the sanitizers' allocator");
#endif
        const int l_count = 40000;
        auto l_round = [&](int i_round)
        {
            std::vector<ItemPtr> l_items;
            l_items.reserve(l_count);
            for (int l_i = 0; l_i < l_count; ++l_i)
                l_items.push_back(mp_name->NewItem(
                    Value(Pattern(size_t(40 + l_i % 200), i_round * l_count + l_i))));
            for (const ItemPtr& l_item : l_items)
                l_item.Remove();
        };
        l_round(0);
        const long l_before = ResidentKiB();
        for (int l_round_ = 1; l_round_ <= 4; ++l_round_)
            l_round(l_round_);
        const long l_growth = ResidentKiB() - l_before;
        // Four rounds of lost blocks would be about 21 MB.
        QVERIFY2(l_growth < 4 * 1024, qPrintable(QStringLiteral("grew by %1 KiB").arg(l_growth)));
    }
};

QUORVANE_TEST_MAIN(TestLongValues)
#include "tst_long_values.moc"
