// Types, values, relations, items and handles: declarations, keys as bytes, the numeric and pointer
// readers, null-type flags, removal.
#include "Recorder.h"
#include "TestMain.h"

#include <climits>
#include <memory>

namespace
{
// Runs the call and reports whether it threw the given exception pointer (deleting it).
template <class Exception, class Call> bool Throws(Call i_call)
{
    try
    {
        i_call();
    }
    catch (Exception* lp_error)
    {
        delete lp_error;
        return true;
    }
    return false;
}
} // namespace

// QtTest runs the private slots in declaration order, and a slot ending in _data supplies the rows
// for the slot of the same name. Every test works on the same global store d, so types declared by
// one test are still there for the next; only items are cleared in between.
class TestStoreTypes : public QObject
{
    Q_OBJECT

    Type* mp_global = nullptr;
    // These pointers are filled once by initTestCase and stay valid through every RemoveAllItems,
    // because that call empties types without dropping them.
    Type* mp_globalValue = nullptr;
    Type* mp_user = nullptr;
    Type* mp_isOnline = nullptr;
    Type* mp_plain = nullptr;
    Type* mp_tag = nullptr;
    Type* mp_note = nullptr;
    Type* mp_owner = nullptr;
    Type* mp_owned = nullptr;

private slots:
    // Runs once before the first test. Declaring the types in init instead would throw on the
    // second test, since a name can be declared only once.
    void initTestCase()
    {
        // After the name come the primacy, whether the type is a null type (items without a
        // value), and whether looking up an unknown value creates the item.
        mp_global = d.NewType("global", 0, false, true);
        mp_globalValue = d.NewType("global_value", 2, false, true);
        // The two numbers describe this end and the other end, where 1 means many and 0 means one.
        // With 1, 0 many global items may share one global_value, while each global item has at
        // most one.
        mp_global->RelateToType(mp_globalValue, 1, 0, false);
        mp_user = d.NewType("user", 0, false, true);
        mp_isOnline = d.NewType("is_online", 2, true, false);
        mp_user->RelateToType(mp_isOnline, 1, 0, false);
        mp_plain = d.NewType("plain", 0, false, false);
        // Null partner types with the other multiplicities of NewItem by type name.
        mp_tag = d.NewType("tag", 2, true, false);
        mp_user->RelateToType(mp_tag, 0, 1, false); // a user holds many tags, each tag one user
        mp_note = d.NewType("note", 2, true, false);
        mp_user->RelateToType(mp_note, 0, 0, false); // one note per user, one user per note
        mp_owner = d.NewType("owner", 0, false, true);
        mp_owned = d.NewType("owned", 1, false, true);
        // The last argument makes owner the owning side; it is the only relation here that sets
        // it.
        mp_owner->RelateToType(mp_owned, 1, 0, true);
    }

    // Runs before each test, so item counts and logs start from an empty store. Tests such as
    // valuesAreNeverNormalised rely on this for their exact counts.
    void init() { d.RemoveAllItems(); }

    void declaringTwiceThrowsAndKeepsTheFirst()
    {
        ItemPtr l_key = (*mp_global)["username"];
        // The second declaration differs in primacy and both flags, so if it overwrote anything
        // the checks below would show it. The existing item must survive as well.
        QVERIFY(Throws<TypeAlreadyExistsException>([] { d.NewType("global", 1, true, false); }));
        QCOMPARE(d.GetType("global"), mp_global);
        QCOMPARE(mp_global->GetPrimacy(), 0);
        QVERIFY(!mp_global->IsNull());
        QCOMPARE(mp_global->HasItem("username"), l_key);
    }

    void typeAddedFires()
    {
        Recorder l_recorder;
        d.typeAdded.insert(l_recorder.Make<Type*>(
            [&](Type* ip_type) { l_recorder.log << QString::fromStdString(ip_type->Name()); }));
        // The new type stays declared for the rest of the run, so no later test may declare this
        // name again.
        d.NewType("fresh_type", 1, false, false);
        QCOMPARE(l_recorder.log, QStringList({"fresh_type"}));
    }

    void unknownTypes()
    {
        QVERIFY(Throws<TypeNotFoundException>([] { d.GetType("no_such_type"); }));
        QVERIFY(d.HasType("no_such_type") == nullptr);
        QCOMPARE(d.HasType("global"), mp_global);
        ItemPtr l_user = (*mp_user)["bob"];
        // An undeclared name throws even during navigation. That differs from a declared but
        // unrelated type, which gives null, as relations() shows.
        QVERIFY(Throws<TypeNotFoundException>([&] { l_user["no_such_type"]; }));
        QVERIFY(Throws<TypeNotFoundException>([] { g("no_such_type"); }));
        std::map<std::string, Type*> l_types;
        d.GetTypes(l_types);
        QCOMPARE(l_types.at("user"), mp_user);
    }

    void relations()
    {
        // A pair can be related only once, whichever side asks; the next check tries the same pair
        // from the other end.
        QVERIFY(
            Throws<AlreadyRelatedException>([&] { mp_global->RelateToType(mp_globalValue, 0, 0, false); }));
        QVERIFY(
            Throws<AlreadyRelatedException>([&] { mp_globalValue->RelateToType(mp_global, 0, 0, false); }));
        const RelationInfo l_there = mp_owner->GetRelation(mp_owned);
        QCOMPARE(l_there.thisEnd, 1);
        QCOMPARE(l_there.otherEnd, 0);
        QVERIFY(l_there.owns && !l_there.ownedBy);
        // The relation seen from the other side is mirrored: 1, 0 with owns becomes 0, 1 with
        // ownedBy.
        const RelationInfo l_back = mp_owned->GetRelation(mp_owner);
        QCOMPARE(l_back.thisEnd, 0);
        QCOMPARE(l_back.otherEnd, 1);
        QVERIFY(!l_back.owns && l_back.ownedBy);
        QVERIFY(Throws<NotRelatedException>([&] { mp_global->GetRelation(mp_user); }));
        ItemPtr l_key = (*mp_global)["k"];
        ItemPtr l_user = (*mp_user)["u"];
        // Connecting, listing and creating across unrelated types all throw. The last check of
        // this test confirms that the failed calls left no half-made link on either item.
        QVERIFY(Throws<NotRelatedException>([&] { l_key += l_user; }));
        QVERIFY(Throws<NotRelatedException>([&] { l_key.GetItems("user"); }));
        QVERIFY(Throws<NotRelatedException>([&] { l_key.NewItem("is_online"); }));
        // Navigation between unrelated types is only a question: null or false.
        QVERIFY(l_key["user"].IsNull());
        QVERIFY(!l_key.IsConnected("user"));
        QVERIFY(l_key.IsDisconnectedFromAll() && l_user.IsDisconnectedFromAll());
    }

    void valuesAreBytes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("expected");
        // Building the QByteArray from c_str() stops at the first NUL, which is fine for digits.
        // The rows that deal with NUL pass the length explicitly instead.
        QTest::newRow("int -5") << QByteArray(Value(-5).Bytes().c_str()) << QByteArray("-5");
        QTest::newRow("int 0") << QByteArray(Value(0).Bytes().c_str()) << QByteArray("0");
        QTest::newRow("largest unsigned int")
            << QByteArray(Value(UINT_MAX).Bytes().c_str()) << QByteArray("4294967295");
        // The smallest long long has no positive counterpart in its own type, so a conversion that
        // negates first and then prints digits would overflow here.
        QTest::newRow("smallest long long")
            << QByteArray(Value(LLONG_MIN).Bytes().c_str()) << QByteArray("-9223372036854775808");
        // The QString holds three characters, a, NUL and b, but its value ends before the NUL. A
        // std::string, tested below, keeps all its bytes.
        const QString l_withNul = QString("a") + QChar(0) + QString("b");
        const std::string l_cut = Value(l_withNul).Bytes();
        QTest::newRow("QString cut at NUL") << QByteArray(l_cut.data(), int(l_cut.size())) << QByteArray("a");
        QTest::newRow("QString as UTF-8")
            << QByteArray(Value(QString::fromUtf8("\xc3\xa9")).Bytes().c_str()) << QByteArray("\xc3\xa9");
        // The explicit length is needed: without it the literal would be read only up to the NUL
        // and the row would test just x.
        const std::string l_raw("x\0y", 3);
        const std::string l_kept = Value(l_raw).Bytes();
        QTest::newRow("byte string keeps NUL")
            << QByteArray(l_kept.data(), int(l_kept.size())) << QByteArray("x\0y", 3);
    }
    void valuesAreBytes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, expected);
        QCOMPARE(bytes, expected);
    }

    void valuesAreNeverNormalised()
    {
        ItemPtr l_seven = mp_plain->NewItem("7");
        ItemPtr l_padded = mp_plain->NewItem("07");
        ItemPtr l_empty = mp_plain->NewItem("");
        // Keys are compared as bytes, so 7 and 07 are two items although they are the same number.
        // The empty string is a key of its own too.
        QVERIFY(l_seven != l_padded);
        QVERIFY(l_empty != l_seven && l_empty != l_padded);
        // The int 7 is turned into the bytes "7" before the lookup, so it finds the first item and
        // not the padded one.
        QCOMPARE(mp_plain->HasItem(7), l_seven);
        QCOMPARE(mp_plain->HasItem(""), l_empty);
        QCOMPARE(mp_plain->ItemCount(), size_t(3));
    }

    void getItemCreatesOnlyWithCreateOnGet()
    {
        Recorder l_recorder;
        l_recorder.WatchType(mp_plain);
        // plain was declared without creation on lookup, so both forms of lookup give null and the
        // log stays empty. Only NewItem adds the item.
        QVERIFY(mp_plain->GetItem("x").IsNull());
        QVERIFY((*mp_plain)["x"].IsNull());
        QVERIFY(l_recorder.log.isEmpty());
        ItemPtr l_made = mp_plain->NewItem("x");
        QCOMPARE(l_recorder.log, QStringList({"plain+ plain:x"}));
        QCOMPARE(mp_plain->GetItem("x"), l_made);
        QCOMPARE(mp_plain->HasItem("x"), l_made);
    }

    void nullTypeMisuseThrows()
    {
        // The first four calls give a value to a type that has none; the next two treat a type
        // with values as a null type.
        QVERIFY(Throws<NullTypeException>([&] { mp_isOnline->HasItem("x"); }));
        QVERIFY(Throws<NullTypeException>([&] { mp_isOnline->GetItem("x"); }));
        QVERIFY(Throws<NullTypeException>([&] { (*mp_isOnline)["x"]; }));
        QVERIFY(Throws<NullTypeException>([&] { mp_isOnline->NewItem("x"); }));
        QVERIFY(Throws<NullTypeException>([&] { mp_plain->NewItem(); }));
        QVERIFY(Throws<NullTypeException>([&] { mp_plain->GetGlobalNullItem(); }));
        ItemPtr l_key = (*mp_global)["k"];
        // global_value needs a value and this form of NewItem has none to give, so it throws. The
        // count at the end confirms that no item was left behind.
        QVERIFY(Throws<NullTypeException>([&] { l_key.NewItem("global_value"); }));
        QVERIFY(Throws<NullTypeException>([] { i("is_online", "x"); }));
        QCOMPARE(mp_globalValue->ItemCount(), size_t(0));
    }

    void globalNullItem()
    {
        // With no item present, the call creates one. Later calls return an existing item instead
        // of adding more.
        ItemPtr l_first = mp_isOnline->GetGlobalNullItem();
        QVERIFY(l_first.IsNotNull());
        QCOMPARE(mp_isOnline->GetGlobalItem(), l_first);
        ItemPtr l_other = mp_isOnline->NewItem();
        QCOMPARE(mp_isOnline->GetGlobalNullItem(), std::min(l_first, l_other)); // the lowest address
        // Once both are gone the next call has to create again, and the count of one shows it made
        // a single item.
        l_first.Remove();
        l_other.Remove();
        ItemPtr l_fresh = mp_isOnline->GetGlobalNullItem();
        QVERIFY(l_fresh.IsNotNull());
        QCOMPARE(mp_isOnline->ItemCount(), size_t(1));
    }

    // NewItem by type name: a fresh item when the caller holds many, the existing partner, the shared item
    // when the partner side holds many, or a fresh one.
    void newItemByTypeName()
    {
        ItemPtr l_bob = (*mp_user)["bob"];
        ItemPtr l_ann = (*mp_user)["ann"];
        Recorder l_recorder;
        l_recorder.WatchType(mp_isOnline);

        // user to is_online is 1, 0: a user has one flag and a flag serves many users. NewItem
        // therefore connects bob to the shared item, and ann gets the same one.
        ItemPtr l_online = l_bob.NewItem("is_online");
        QCOMPARE(l_online, mp_isOnline->GetGlobalNullItem());
        QCOMPARE(l_ann.NewItem("is_online"), l_online); // shared flag
        // Creating the shared flag was logged, so the log is cleared to show that the repeated
        // call adds nothing.
        l_recorder.log.clear();
        QCOMPARE(l_bob.NewItem("is_online"), l_online); // already set: nothing happens
        QVERIFY(l_recorder.log.isEmpty());
        // Disconnecting by type name removes only bob's link. The shared item lives on and ann
        // keeps it.
        l_bob.Disconnect("is_online");
        QVERIFY(!l_bob.IsConnected("is_online"));
        QVERIFY(l_ann.IsConnected(l_online));

        // user to tag is 0, 1, so the caller may hold many and each call makes a fresh item.
        ItemPtr l_tag1 = l_bob.NewItem("tag");
        ItemPtr l_tag2 = l_bob.NewItem("tag");
        QVERIFY(l_tag1 != l_tag2);
        QCOMPARE(l_bob.GetItems("tag"), ItemSet({l_tag1, l_tag2}));

        // user to note is 0, 0, so ann cannot share bob's note and gets her own, while bob asking
        // again gets the one he has.
        ItemPtr l_note = l_bob.NewItem("note");
        QVERIFY(l_ann.NewItem("note") != l_note); // one user per note: never shared
        QCOMPARE(l_bob.NewItem("note"), l_note);
    }

    void numericReaders_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("asInt");
        QTest::addColumn<uint>("asUInt");
        QTest::addColumn<qlonglong>("asInt64");
        // The readers take the whole text or nothing: text that is not entirely a number, or does
        // not fit the requested width, gives 0 rather than a partial, wrapped or clamped result.
        QTest::newRow("empty") << QByteArray("") << 0 << 0u << 0LL;
        QTest::newRow("letters") << QByteArray("abc") << 0 << 0u << 0LL;
        QTest::newRow("trailing letters") << QByteArray("12x") << 0 << 0u << 0LL;
        QTest::newRow("42") << QByteArray("42") << 42 << 42u << 42LL;
        QTest::newRow("-5") << QByteArray("-5") << -5 << 0u << -5LL;
        QTest::newRow("lone minus") << QByteArray("-") << 0 << 0u << 0LL;
        QTest::newRow("largest int") << QByteArray("2147483647") << INT_MAX << 2147483647u << 2147483647LL;
        // One more than the largest int: AsInt gives 0 instead of wrapping to a negative number,
        // while the two wider readers return it intact.
        QTest::newRow("beyond int") << QByteArray("2147483648") << 0 << 2147483648u << 2147483648LL;
        QTest::newRow("largest unsigned") << QByteArray("4294967295") << 0 << UINT_MAX << 4294967295LL;
        QTest::newRow("eleven digits") << QByteArray("12345678901") << 0 << 0u << 12345678901LL;
        QTest::newRow("beyond 64 bits") << QByteArray("99999999999999999999") << 0 << 0u << 0LL;
    }
    void numericReaders()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, asInt);
        QFETCH(uint, asUInt);
        QFETCH(qlonglong, asInt64);
        ItemPtr l_item = mp_plain->NewItem(value);
        QCOMPARE(l_item.AsInt(), asInt);
        QCOMPARE(l_item.AsUInt(), asUInt);
        QCOMPARE(l_item.AsInt64(), asInt64);
    }

    void pointersRoundTripAtFullWidth()
    {
        // A real heap address on a 64-bit build does not fit 32 bits; AsPtr must give it back whole.
        auto lp_object = std::make_unique<QObject>();
        // The item stores the address as decimal digits and nothing more; the object itself still
        // belongs to the unique_ptr.
        ItemPtr l_item = mp_plain->NewItem(lp_object.get());
        QCOMPARE(l_item.AsStdString(), std::to_string(reinterpret_cast<std::uintptr_t>(lp_object.get())));
        QCOMPARE(l_item.AsPtr<QObject>(), lp_object.get());
        // A value beyond the pointer width or not a number is no pointer at all.
        QVERIFY(mp_plain->NewItem("18446744073709551616").AsPtr<QObject>() == nullptr);
        QVERIFY(mp_plain->NewItem("-1").AsPtr<QObject>() == nullptr);
        QVERIFY(ItemPtr().AsPtr<QObject>() == nullptr);
    }

    void nullHandleIsSafe()
    {
        ItemPtr l_null;
        QVERIFY(l_null.IsNull() && !l_null.IsNotNull());
        QVERIFY(l_null["user"].IsNull());
        QVERIFY(l_null["user"]["is_online"].IsNull());
        QVERIFY(l_null.HasItem("user").IsNull());
        QVERIFY(l_null.GetItems("user").empty());
        // The set starts with an item in it so that the clearing is visible. A null handle empties
        // the set, whereas a real item without partners leaves it alone, as getItemsIntoASet
        // checks.
        ItemSet l_set{(*mp_user)["x"]};
        l_null.GetItems("user", l_set);
        QVERIFY(l_set.empty());
        QCOMPARE(l_null.AsStdString(), std::string());
        QCOMPARE(l_null.AsString(), QString());
        QCOMPARE(l_null.AsInt(), 0);
        QCOMPARE(l_null.AsUInt(), 0u);
        QCOMPARE(l_null.AsInt64(), 0LL);
        // Asking a handle that may be null whether it holds a flag is an ordinary question, not a crash.
        const ItemPtr l_user = (*mp_user)["y"];
        // The three forms ask by type name, by type and by item; the last check puts the null
        // handle on the other side.
        QVERIFY(!l_null.IsConnected("is_online"));
        QVERIFY(!l_null.IsConnected(mp_isOnline));
        QVERIFY(!l_null.IsConnected(l_user));
        QVERIFY(!l_user.IsConnected(l_null));
        // A chain breaks to null as soon as one step has no partner.
        QVERIFY((*mp_global)["k"]["global_value"]["global"].IsNull());
    }

    // Groups go from one partner to many and back; navigation always gives the lowest address.
    void partnerGroupsGrowAndShrink()
    {
        ItemPtr l_bob = (*mp_user)["bob"];
        ItemSet l_tags;
        for (int l_n = 0; l_n < 4; ++l_n)
        {
            l_tags.insert(l_bob.NewItem("tag"));
            QCOMPARE(l_bob.GetItems("tag"), l_tags);
            // ItemSet is ordered by address, so its first element is the lowest, and navigation
            // must follow whenever a new tag lands below the earlier ones.
            QCOMPARE(l_bob["tag"], *l_tags.begin());
        }
        while (!l_tags.empty())
        {
            // The handle is copied because erasing it from the set would invalidate a reference to
            // the element. Removing the lowest each time forces navigation to move on to the next
            // one.
            const ItemPtr l_lowest = *l_tags.begin();
            l_bob -= l_lowest;
            l_tags.erase(l_lowest);
            QCOMPARE(l_bob.GetItems("tag"), l_tags);
            // A handle built from a set is its lowest item, or null when the set is empty. This
            // covers the last round, where dereferencing begin() would be invalid.
            QCOMPARE(l_bob["tag"], ItemPtr(l_tags));
            QVERIFY(!l_bob.IsConnected(l_lowest) && !l_lowest.IsConnected(l_bob));
        }
        QVERIFY(!l_bob.IsConnected("tag"));
        QVERIFY(l_bob.IsDisconnectedFromAll());
        // The table starts with a leftover tag entry, although bob has no tags by now.
        // GetConnectedItems must drop it, leaving the note as the sole entry.
        std::map<Type*, ItemSet> l_table{{mp_tag, ItemSet()}};
        ItemPtr l_note = l_bob.NewItem("note");
        l_bob->GetConnectedItems(l_table);
        QCOMPARE(l_table.size(), size_t(1));
        QCOMPARE(l_table.at(mp_note), ItemSet({l_note}));
    }

    void getItemsIntoASet()
    {
        ItemPtr l_bob = (*mp_user)["bob"];
        ItemPtr l_tag = l_bob.NewItem("tag");
        ItemPtr l_stranger = (*mp_user)["stranger"];
        ItemSet l_set{l_stranger};
        l_bob.GetItems("is_online", l_set); // no partner: the set is kept
        QCOMPARE(l_set, ItemSet({l_stranger}));
        l_bob.GetItems("tag", l_set); // partners: the set is replaced
        QCOMPARE(l_set, ItemSet({l_tag}));
    }

    void toQString_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("UTF-8") << QByteArray("\xc3\xa9") << QString(QChar(0xe9));
        // A lone 0xE9 is not valid UTF-8, so the bytes are read as Latin-1 and give the same
        // character as the row above.
        QTest::newRow("Latin-1 byte") << QByteArray("\xe9") << QString(QChar(0xe9));
        QTest::newRow("ASCII") << QByteArray("plain") << QString("plain");
        QTest::newRow("empty") << QByteArray() << QString();
        // The mark is kept as an ordinary character, U+FEFF, so the result has three characters.
        QTest::newRow("byte-order mark")
            << QByteArray("\xef\xbb\xbfok") << QString(QChar(0xfeff)) + QString("ok");
        // The text ends at the NUL, and the two bytes before it come out as two Latin-1
        // characters, not as the single character they would form in UTF-8.
        QTest::newRow("embedded NUL") << QByteArray("\xc3\xa9\0z", 4) << QString::fromLatin1("\xc3\xa9");
    }
    void toQString()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        // The size is passed along so that the bytes after an embedded NUL reach the conversion.
        // The text is then checked both directly and through an item.
        const std::string l_bytes(bytes.constData(), size_t(bytes.size()));
        QCOMPARE(ToQString(l_bytes), text);
        QCOMPARE(mp_plain->NewItem(l_bytes).AsString(), text);
    }

    void removalTakesTheItemOutButLeavesPartners()
    {
        ItemPtr l_key = (*mp_global)["k"];
        ItemPtr l_value = (*mp_globalValue)["v"];
        l_key += l_value;
        // Removal cuts the link from both sides. The relation was declared without ownership, so
        // the value stays in its own type, merely unconnected.
        l_key.Remove();
        QVERIFY(mp_global->HasItem("k").IsNull());
        QVERIFY(l_value.IsDisconnectedFromAll());
        QCOMPARE(mp_globalValue->HasItem("v"), l_value);
    }

    void removeAllItemsEmptiesEveryType()
    {
        (*mp_global)["k"] += (*mp_globalValue)["v"];
        (*mp_user)["u"].NewItem("is_online");
        // The recorder is attached after the items exist, so it sees removals only. Four are
        // expected: k, v, u and the is_online item that NewItem created for u.
        Recorder l_recorder;
        l_recorder.WatchItems(d.itemRemoved, "gone");
        d.RemoveAllItems();
        QCOMPARE(l_recorder.log.size(), 4);
        std::map<std::string, Type*> l_types;
        d.GetTypes(l_types);
        // The loop covers every declared type, including null types and those without items in
        // this test.
        for (auto& l_type : l_types)
            QCOMPARE(l_type.second->ItemCount(), size_t(0));
    }
};

QUORVANE_TEST_MAIN(TestStoreTypes)
#include "tst_store_types.moc"
