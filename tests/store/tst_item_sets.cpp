// Item sets: set algebra, connection filters, the shorthand queries and the stable sorts.
#include "Recorder.h"
#include "TestMain.h"

#include <vector>

namespace
{
// Turns a sorted list into its texts, in the same order, so that it can be compared with a plain
// list of strings.
QStringList Values(const std::list<ItemPtr>& i_items)
{
    QStringList l_values;
    for (const ItemPtr& l_item : i_items)
        l_values << l_item.AsString();
    return l_values;
}
} // namespace

// The types are made once and kept for the whole run, while the items are thrown away before each
// test. A test may therefore use the type pointers freely but has to create the items it needs.
class TestItemSets : public QObject
{
    Q_OBJECT

    Type* mp_file = nullptr;
    // Indexing this type with an unknown value creates the item, and indexing it again returns the
    // same one; the tests use sizes and names in this way too. Files and flags are made with
    // NewItem instead.
    Type* mp_group = nullptr;
    Type* mp_size = nullptr;
    Type* mp_name = nullptr;
    Type* mp_flag = nullptr;

    // Items of one type with the given values, in creation order.
    std::vector<ItemPtr> Files(const QStringList& i_values)
    {
        // The vector keeps the order of creation, so l_f[0] is the item of the first value. An
        // ItemSet made from it is ordered by address, which need not be the same.
        std::vector<ItemPtr> l_items;
        for (const QString& l_value : i_values)
            l_items.push_back(mp_file->NewItem(l_value));
        return l_items;
    }

private slots:
    // Runs once, before the first test. The types must be related before any items are connected;
    // the tests rely on a file having several groups and on several files sharing one group or
    // name.
    void initTestCase()
    {
        mp_file = d.NewType("file", 0, false, false);
        mp_group = d.NewType("group", 0, false, true);
        mp_size = d.NewType("size", 2, false, true);
        mp_name = d.NewType("name", 2, false, true);
        mp_flag = d.NewType("flag", 2, true, false);
        mp_file->RelateToType(mp_group, 1, 1, false);
        mp_file->RelateToType(mp_size, 1, 0, false);
        mp_file->RelateToType(mp_name, 1, 1, false);
        mp_file->RelateToType(mp_flag, 1, 0, false);
    }

    // Runs before every test and every data row, so item counts start from zero and values can be
    // reused.
    void init() { d.RemoveAllItems(); }

    void commonAndAdd()
    {
        const std::vector<ItemPtr> l_created = Files({"a", "b", "c", "d", "e"});
        const ItemSet l_all(l_created.begin(), l_created.end());
        const std::vector<ItemPtr> l_f(l_all.begin(), l_all.end()); // address order
        // One set's highest member lies above every member of the other: the walk must end cleanly.
        const ItemSet l_some{l_f[0], l_f[2], l_f[4]};
        // l_some holds members 0, 2 and 4, l_low holds 0 to 3, so they share 0 and 2. Member 4
        // lies past the end of l_low, and asking in both directions lets each set run out first
        // once.
        const ItemSet l_low{l_f[0], l_f[1], l_f[2], l_f[3]};
        QCOMPARE(l_some.Common(l_low), ItemSet({l_f[0], l_f[2]}));
        QCOMPARE(l_low.Common(l_some), ItemSet({l_f[0], l_f[2]}));
        QCOMPARE(l_all.Common(l_some), l_some);
        QVERIFY(l_all.Common(ItemSet()).empty());
        QVERIFY(ItemSet().Common(l_all).empty());
        ItemSet l_union{l_f[0]};
        // The first file is in both sets and must appear once in the union.
        l_union.Add(ItemSet{l_f[0], l_f[1]});
        QCOMPARE(l_union, ItemSet({l_f[0], l_f[1]}));
    }

    // Turning a set into a single item picks its first member, the one with the lowest address,
    // and an empty set gives a null item. The order of creation plays no part.
    void firstMemberIsTheLowestAddress()
    {
        QVERIFY(ItemPtr(ItemSet()).IsNull());
        const std::vector<ItemPtr> l_f = Files({"x", "y", "z"});
        ItemSet l_set(l_f.begin(), l_f.end());
        QCOMPARE(ItemPtr(l_set), *std::min_element(l_f.begin(), l_f.end()));
    }

    // The connections are: a to music, b to music and books, c to books, d to nothing. Each
    // expected set below follows from these, and b, which matches both groups, must still be
    // listed once.
    void connectionFilters()
    {
        const std::vector<ItemPtr> l_f = Files({"a", "b", "c", "d"});
        ItemSet l_files(l_f.begin(), l_f.end());
        ItemPtr l_music = (*mp_group)["music"];
        ItemPtr l_books = (*mp_group)["books"];
        l_f[0] += l_music;
        l_f[1] += l_music;
        l_f[1] += l_books;
        l_f[2] += l_books;
        ItemSet l_groups{l_music, l_books};
        QCOMPARE(l_files.Connected(l_music), ItemSet({l_f[0], l_f[1]}));
        QCOMPARE(l_files.Connected(l_groups), ItemSet({l_f[0], l_f[1], l_f[2]}));
        // The same answer whichever side is the smaller one.
        QCOMPARE(l_groups.Connected(l_files), l_groups);
        QCOMPARE(l_groups.Connected(ItemSet{l_f[2]}), ItemSet({l_books}));
        // NotConnected is the rest of the same set: Connected gives a, b and c for these groups,
        // so d is left.
        QCOMPARE(l_files.NotConnected(l_groups), ItemSet({l_f[3]}));
        QCOMPARE(l_files.NotConnected(l_books), ItemSet({l_f[0], l_f[3]}));
        QCOMPARE(l_files.Connected("group", "music"), ItemSet({l_f[0], l_f[1]}));
        QCOMPARE(l_files.NotConnected("group", "music"), ItemSet({l_f[2], l_f[3]}));
        // With a type name alone, one partner of that type is enough, whatever its value.
        QCOMPARE(l_files.Connected("group"), ItemSet({l_f[0], l_f[1], l_f[2]}));
        QCOMPARE(l_files.NotConnected("group"), ItemSet({l_f[3]}));
        QCOMPARE(l_files.GetItems("group"), l_groups);
        QCOMPARE(d.GetItems(l_files, "group"), l_groups);
    }

    // A null item or an unknown value is connected to nothing, so Connected gives an empty set and
    // NotConnected gives the whole set. Neither counts as an error.
    void missingItemsInFilters()
    {
        const std::vector<ItemPtr> l_f = Files({"a", "b"});
        ItemSet l_files(l_f.begin(), l_f.end());
        QVERIFY(l_files.Connected(ItemPtr()).empty());
        QCOMPARE(l_files.NotConnected(ItemPtr()), l_files);
        QVERIFY(l_files.Connected("group", "nowhere").empty());
        QCOMPARE(l_files.NotConnected("group", "nowhere"), l_files);
        QVERIFY(mp_group->HasItem("nowhere").IsNull()); // looked up, never created
    }

    void shorthandQueries()
    {
        // This has to run before the indexing below, which creates the item.
        QVERIFY(i("group", "music").empty());
        QVERIFY(mp_group->HasItem("music").IsNull()); // never created, although the type creates on get
        ItemPtr l_music = (*mp_group)["music"];
        QCOMPARE(i("group", "music"), ItemSet({l_music}));
        ItemPtr l_books = (*mp_group)["books"];
        QCOMPARE(g("group"), ItemSet({l_music, l_books}));
    }

    // The subset holds the partners shared by every given member, not those of any one of them.
    // Here a has music, books and films and b has music and films, so together they give music and
    // films.
    void itemSubset()
    {
        const std::vector<ItemPtr> l_f = Files({"a", "b", "c", "d"});
        ItemPtr l_music = (*mp_group)["music"];
        ItemPtr l_books = (*mp_group)["books"];
        ItemPtr l_films = (*mp_group)["films"];
        for (const ItemPtr& l_group : {l_music, l_books, l_films})
            l_f[0] += l_group;
        l_f[1] += l_music;
        l_f[1] += l_films;
        QCOMPARE(d.GetItemSubset(ItemSet{l_f[0]}, "group"), ItemSet({l_music, l_books, l_films}));
        QCOMPARE(d.GetItemSubset(ItemSet{l_f[0], l_f[1]}, "group"), ItemSet({l_music, l_films}));
        QCOMPARE(d.GetItems(l_f[0], l_f[1], "group"), ItemSet({l_music, l_films}));
        QVERIFY(d.GetItemSubset(ItemSet{l_f[0], l_f[2]}, "group").empty()); // c has no group
        // A set keeps one copy of a repeated member, so naming a file twice must not change the
        // answer.
        QCOMPARE(d.GetItemSubset(ItemSet{l_f[0], l_f[0]}, "group"),
                 d.GetItemSubset(ItemSet{l_f[0]}, "group"));
        // No members means no partners, and not every group, although a shared-by-all rule could
        // be read that way.
        QVERIFY(d.GetItemSubset(ItemSet(), "group").empty());
        // Of the shared partners the single-item form returns the one with the lowest address, or
        // a null item if there are none.
        QCOMPARE(d.GetItem(ItemSet{l_f[0], l_f[1]}, "group"), std::min(l_music, l_films));
        QCOMPARE(d.GetItem(l_f[0], l_f[1], "group"), std::min(l_music, l_films));
        QVERIFY(d.GetItem(l_f[0], l_f[2], "group").IsNull());
    }

    // Ties keep set (address) order ascending; descending is the exact reverse, ties included.
    void alphabeticSortIsStableAndReversesExactly()
    {
        const std::vector<ItemPtr> l_f = Files({"b", "a", "c"});
        ItemSet l_set(l_f.begin(), l_f.end());
        QCOMPARE(Values(l_set.SortAlphabetic(true)), QStringList({"a", "b", "c"}));
        QCOMPARE(Values(l_set.SortAlphabetic(false)), QStringList({"c", "b", "a"}));

        // Two members share a name; a third has a higher one.
        ItemPtr l_tie1 = mp_file->NewItem("t1");
        ItemPtr l_tie2 = mp_file->NewItem("t2");
        ItemPtr l_high = mp_file->NewItem("t3");
        l_tie1 += (*mp_name)["same"];
        l_tie2 += (*mp_name)["same"];
        l_high += (*mp_name)["zzz"];
        ItemSet l_named{l_tie1, l_tie2, l_high};
        // Addresses need not follow the order of creation, so the expected order of the tied files
        // is worked out with min and max.
        const ItemPtr l_lowTie = std::min(l_tie1, l_tie2);
        const ItemPtr l_highTie = std::max(l_tie1, l_tie2);
        QCOMPARE(l_named.SortAlphabeticBy("name", true), std::list<ItemPtr>({l_lowTie, l_highTie, l_high}));
        // A stable sort with the comparison turned round would keep the tied files in ascending
        // address order; the expected list has them reversed as well.
        QCOMPARE(l_named.SortAlphabeticBy("name", false), std::list<ItemPtr>({l_high, l_highTie, l_lowTie}));
    }

    void alphabeticIsCaseSensitiveOnDecodedText()
    {
        // The third value is the two UTF-8 bytes of e-acute, which become one character, U+00E9. B
        // is 0x42, a is 0x61 and b is 0x62, which gives the order expected below.
        const std::vector<ItemPtr> l_f = Files({"b", "B", "\xc3\xa9", "a"});
        ItemSet l_set(l_f.begin(), l_f.end());
        // UTF-16 order: upper case before lower case, and e-acute after plain ASCII.
        QCOMPARE(Values(l_set.SortAlphabetic(true)), QStringList({"B", "a", "b", QString(QChar(0xe9))}));
    }

    // The file b has no name and drops out of the list instead of sorting first or last. No file
    // has a size, so sorting by size gives an empty list.
    void sortByLeavesOutMembersWithoutPartner()
    {
        const std::vector<ItemPtr> l_f = Files({"a", "b", "c"});
        l_f[0] += (*mp_name)["x"];
        l_f[2] += (*mp_name)["y"];
        ItemSet l_set(l_f.begin(), l_f.end());
        QCOMPARE(l_set.SortAlphabeticBy("name", true), std::list<ItemPtr>({l_f[0], l_f[2]}));
        QCOMPARE(l_set.SortNumericBy("size", true).size(), size_t(0));
    }

    void numericSort_data()
    {
        QTest::addColumn<QStringList>("sizes");
        QTest::addColumn<QStringList>("ascending");
        // Sorted as text, "10" would come before "3"; as numbers 3 comes first.
        QTest::newRow("signs and widths") << QStringList{"10", "-5", "3"} << QStringList{"-5", "3", "10"};
        // "abc" counts as 0 and so lands between -1 and 1. Its text is kept in the result.
        QTest::newRow("not a number sorts as 0")
            << QStringList{"1", "abc", "-1"} << QStringList{"-1", "abc", "1"};
        // 4294967296 is 2 to the power of 32. Cut to 32 bits it would be 0 and sort before 7, so
        // the comparison needs 64 bits.
        QTest::newRow("64-bit") << QStringList{"5000000000", "4294967296", "7"}
                                << QStringList{"7", "4294967296", "5000000000"};
    }
    void numericSort()
    {
        QFETCH(QStringList, sizes);
        QFETCH(QStringList, ascending);
        ItemSet l_set;
        for (int l_n = 0; l_n < sizes.size(); ++l_n)
        {
            // The loop index is the file's value, which keeps the files distinct.
            ItemPtr l_file = mp_file->NewItem(l_n);
            l_file += (*mp_size)[sizes[l_n]];
            l_set.insert(l_file);
        }
        QStringList l_sorted;
        for (const ItemPtr& l_item : l_set.SortNumericBy("size", true))
            l_sorted << l_item["size"].AsString();
        QCOMPARE(l_sorted, ascending);
        QStringList l_reversed;
        // Each value is put in front of the earlier ones, which turns the descending result round
        // so that the same expected column serves both directions.
        for (const ItemPtr& l_item : l_set.SortNumericBy("size", false))
            l_reversed.prepend(l_item["size"].AsString());
        QCOMPARE(l_reversed, ascending);
    }

    void bulkDisconnectAndRemove()
    {
        const std::vector<ItemPtr> l_f = Files({"a", "b", "c"});
        ItemSet l_files(l_f.begin(), l_f.end());
        for (const ItemPtr& l_file : l_files)
            l_file.NewItem("flag");
        Recorder l_recorder;
        // Watching starts after the flags are connected and covers disconnections, so the log
        // holds what the bulk call below causes: one entry for each of the three files.
        l_recorder.WatchConnections(mp_file->disconnected, "off");
        l_files.Disconnect("flag");
        QCOMPARE(l_recorder.log.size(), 3);
        QVERIFY(l_files.Connected("flag").empty());
        l_files.Remove();
        QCOMPARE(mp_file->ItemCount(), size_t(0));
    }

    // The name is checked even though the set is empty and there is no member to look at, so a
    // misspelt type name does not pass as an empty result.
    void unknownNamesThrow()
    {
        bool l_thrown = false;
        try
        {
            ItemSet().Connected("no_such_type");
        }
        catch (TypeNotFoundException* lp_error)
        {
            // The exception is thrown as a pointer, so whoever catches it has to delete it.
            delete lp_error;
            l_thrown = true;
        }
        QVERIFY(l_thrown);
    }
};

QUORVANE_TEST_MAIN(TestItemSets)
#include "tst_item_sets.moc"
