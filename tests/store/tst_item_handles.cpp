// Handles at scale: a handle kept while its type grows by many items still reads its item, a removed
// item reads as a removed item, values of every length find their item, and partner groups keep their
// order while they grow into the thousands and shrink again.
#include "Recorder.h"
#include "TestMain.h"

#include <QRandomGenerator>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

class TestItemHandles : public QObject
{
    Q_OBJECT

    Type* mp_file = nullptr;
    Type* mp_folder = nullptr;
    Type* mp_flag = nullptr;

private slots:
    void initTestCase()
    {
        mp_folder = d.NewType("h_folder", 0, false, false);
        mp_file = d.NewType("h_file", 1, false, false);
        mp_flag = d.NewType("h_flag", 2, true, false);
        mp_folder->RelateToType(mp_file, 0, 1, false); // a folder holds many files, a file one folder
        mp_file->RelateToType(mp_flag, 1, 0, false);
    }

    void init() { d.RemoveAllItems(); }

    void handleSurvivesGrowthOfItsType()
    {
        const ItemPtr l_kept = mp_file->NewItem("kept");
        const ItemPtr l_folder = mp_folder->NewItem("/music");
        l_kept += l_folder;
        const ItemPtr l_flag = l_kept.NewItem("h_flag");
        std::vector<ItemPtr> l_others;
        for (int l_n = 0; l_n < 50000; ++l_n)
            l_others.push_back(mp_file->NewItem("file " + std::to_string(l_n)));

        QCOMPARE(l_kept.AsStdString(), std::string("kept"));
        QCOMPARE(l_kept.GetType(), mp_file);
        QCOMPARE(l_kept["h_folder"], l_folder);
        QCOMPARE(l_kept["h_flag"], l_flag);
        QCOMPARE(mp_file->HasItem("kept"), l_kept);
        QCOMPARE(mp_file->ItemCount(), size_t(50001));
        for (int l_n = 0; l_n < 50000; l_n += 997)
        {
            QCOMPARE(mp_file->HasItem("file " + std::to_string(l_n)), l_others[size_t(l_n)]);
            QCOMPARE(l_others[size_t(l_n)].AsStdString(), "file " + std::to_string(l_n));
        }
        // Every handle is listed once, and the type lists each of them.
        const ItemSet l_all = mp_file->GetItems();
        QCOMPARE(l_all.size(), size_t(50001));
        QVERIFY(l_all.count(l_kept));
    }

    // During its removal notifications the item still reads its value and partners, but its type no
    // longer lists it; afterwards nothing lists it and its partners stay.
    void removedHandleReadsAsRemoved()
    {
        const ItemPtr l_folder = mp_folder->NewItem("/music");
        const ItemPtr l_file = mp_file->NewItem("song");
        l_file += l_folder;
        Recorder l_recorder;
        bool l_checked = false;
        mp_file->itemRemoved.insert(l_recorder.Make<ItemPtr>(
            [&](ItemPtr i_item)
            {
                l_checked = true;
                QCOMPARE(i_item.AsStdString(), std::string("song"));
                QCOMPARE(i_item["h_folder"], l_folder);
                QVERIFY(i_item->IsAlive() == false);
                QVERIFY(mp_file->HasItem("song").IsNull());
                QVERIFY(!mp_file->GetItems().count(i_item));
            }));
        l_file.Remove();
        QVERIFY(l_checked);
        QVERIFY(mp_file->HasItem("song").IsNull());
        QCOMPARE(mp_file->ItemCount(), size_t(0));
        QVERIFY(l_folder.IsDisconnectedFromAll());
        QCOMPARE(mp_folder->HasItem("/music"), l_folder);

        // A new item of the same value is a new item, found by its value and listed alone.
        const ItemPtr l_again = mp_file->NewItem("song");
        QCOMPARE(mp_file->HasItem("song"), l_again);
        QCOMPARE(mp_file->GetItems(), ItemSet({l_again}));
        QVERIFY(l_again.IsDisconnectedFromAll());
    }

    // An item that a handler removes while an outer walk still holds it stays readable as a dead end
    // until the walk is over: connecting to it does nothing.
    void itemRemovedDuringAWalkIsADeadEnd()
    {
        const ItemPtr l_a = mp_file->NewItem("a");
        const ItemPtr l_b = mp_file->NewItem("b");
        const ItemPtr l_folder = mp_folder->NewItem("/f");
        Recorder l_recorder;
        mp_file->itemRemoved.insert(l_recorder.Make<ItemPtr>(
            [&](ItemPtr i_item)
            {
                if (i_item != l_a)
                    return;
                l_b.Remove();
                QVERIFY(!l_b->IsAlive());
                QCOMPARE(l_b.AsStdString(), std::string("b"));
                l_b += l_folder;
                QVERIFY(!l_folder.IsConnected(l_b));
            }));
        ItemSet{l_a, l_b}.Remove();
        QCOMPARE(mp_file->ItemCount(), size_t(0));
        QVERIFY(l_folder.IsDisconnectedFromAll());
    }

    void valuesOfEveryLength_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("15 bytes, the most kept in place") << QByteArray(15, 'x');
        QTest::newRow("16 bytes, the least kept apart") << QByteArray(16, 'x');
        QTest::newRow("embedded NULs") << QByteArray("a\0b\0c\0d\0e\0f\0g\0h\0", 16);
        QTest::newRow("a long name") << QByteArray(4000, 'n');
    }

    void valuesOfEveryLength()
    {
        QFETCH(QByteArray, value);
        const Value l_value(value);
        // A neighbour that differs only in its last byte or its length must not be mistaken for it.
        QByteArray l_longer = value + 'x';
        const ItemPtr l_neighbour = mp_file->NewItem(Value(l_longer));
        const ItemPtr l_item = mp_file->NewItem(l_value);
        QVERIFY(l_item != l_neighbour);
        QCOMPARE(l_item.AsStdString(), l_value.Bytes());
        QCOMPARE(mp_file->HasItem(l_value), l_item);
        QCOMPARE(mp_file->HasItem(Value(l_longer)), l_neighbour);
        QCOMPARE(mp_file->NewItem(l_value), l_item);
        l_item.Remove();
        QVERIFY(mp_file->HasItem(l_value).IsNull());
        QCOMPARE(mp_file->HasItem(Value(l_longer)), l_neighbour);
    }

    // The index by value keeps finding every item while thousands come and go in a mixed order.
    void lookupsAfterManyRemovals()
    {
        std::vector<ItemPtr> l_items;
        for (int l_n = 0; l_n < 20000; ++l_n)
            l_items.push_back(mp_file->NewItem(std::to_string(l_n)));
        QRandomGenerator l_random(42);
        std::vector<bool> l_gone(l_items.size(), false);
        for (int l_round = 0; l_round < 12000; ++l_round)
        {
            const size_t l_n = l_random.bounded(int(l_items.size()));
            if (l_gone[l_n])
                continue;
            l_items[l_n].Remove();
            l_gone[l_n] = true;
        }
        size_t l_left = 0;
        for (size_t l_n = 0; l_n < l_items.size(); ++l_n)
        {
            const ItemPtr l_found = mp_file->HasItem(std::to_string(l_n));
            if (l_gone[l_n])
                QVERIFY(l_found.IsNull());
            else
            {
                QCOMPARE(l_found, l_items[l_n]);
                ++l_left;
            }
        }
        QCOMPARE(mp_file->ItemCount(), l_left);
        // Freed slots are taken again, and the newcomers are found like everyone else.
        for (int l_n = 0; l_n < 5000; ++l_n)
            mp_file->NewItem("new " + std::to_string(l_n));
        for (int l_n = 0; l_n < 5000; l_n += 7)
            QCOMPARE(mp_file->HasItem("new " + std::to_string(l_n)).AsStdString(),
                     "new " + std::to_string(l_n));
        QCOMPARE(mp_file->ItemCount(), l_left + 5000);
    }

    // A folder of thousands of files: its group of partners stays in address order while it grows past
    // what a flat array holds and shrinks back, whatever the order of connecting and disconnecting.
    void largePartnerGroups_data()
    {
        QTest::addColumn<bool>("shuffled");
        QTest::newRow("in address order") << false;
        QTest::newRow("shuffled") << true;
    }

    void largePartnerGroups()
    {
        QFETCH(bool, shuffled);
        const ItemPtr l_folder = mp_folder->NewItem("/big");
        std::vector<ItemPtr> l_files;
        for (int l_n = 0; l_n < 3000; ++l_n)
            l_files.push_back(mp_file->NewItem("f" + std::to_string(l_n)));
        QRandomGenerator l_random(7);
        auto l_order = l_files;
        if (shuffled)
            std::shuffle(l_order.begin(), l_order.end(), std::mt19937(l_random.generate()));
        ItemSet l_expected;
        for (size_t l_n = 0; l_n < l_order.size(); ++l_n)
        {
            l_order[l_n] += l_folder;
            l_expected.insert(l_order[l_n]);
            if (l_n % 250 == 0 || l_n + 1 == l_order.size())
            {
                QCOMPARE(l_folder.GetItems("h_file"), l_expected);
                QCOMPARE(l_folder["h_file"], ItemPtr(l_expected));
            }
        }
        QVERIFY(l_folder.IsConnected(l_order.front()) && l_order.front().IsConnected(l_folder));
        if (shuffled)
            std::shuffle(l_order.begin(), l_order.end(), std::mt19937(l_random.generate()));
        for (size_t l_n = 0; l_n < l_order.size(); ++l_n)
        {
            l_folder -= l_order[l_n];
            l_expected.erase(l_order[l_n]);
            QVERIFY(!l_folder.IsConnected(l_order[l_n]));
            if (l_n % 250 == 0 || l_expected.size() < 3)
            {
                QCOMPARE(l_folder.GetItems("h_file"), l_expected);
                QCOMPARE(l_folder["h_file"], ItemPtr(l_expected));
            }
        }
        QVERIFY(l_folder.IsDisconnectedFromAll());
    }
};

QUORVANE_TEST_MAIN(TestItemHandles)
#include "tst_item_handles.moc"
