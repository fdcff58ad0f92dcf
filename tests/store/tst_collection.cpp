// Collection of unreachable items: ownership classified before anything is removed, reachability from
// roots through inner items only, the count, and handlers that remove items while it runs.
#include "Recorder.h"
#include "TestMain.h"
#include "store/ItemSlabs.h"
#include "store/Limits.h"
#include "store/TurnScheduler.h"

#include <algorithm>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>

class TestCollection : public QObject
{
    Q_OBJECT

    Type* mp_root = nullptr;
    Type* mp_inner = nullptr;
    Type* mp_leaf = nullptr;
    Type* mp_leaf2 = nullptr;
    Type* mp_ownerA = nullptr;
    Type* mp_ownedB = nullptr;
    Type* mp_ownedD = nullptr;
    Type* mp_anchor = nullptr;
    Type* mp_ownerC = nullptr;
    Type* mp_dual = nullptr;
    Type* mp_global = nullptr;
    Type* mp_globalValue = nullptr;

    int Collect(Recorder& io_recorder)
    {
        io_recorder.log.clear();
        return d.RemoveDisconnectedItems();
    }

    // Every item of the store as "type:value", sorted.
    static QStringList Survivors()
    {
        std::map<std::string, Type*> l_types;
        d.GetTypes(l_types);
        QStringList l_items;
        for (auto& l_entry : l_types)
            l_entry.second->ForEachItem([&](Item* ip_item) { l_items << Label(ItemPtr(ip_item)); });
        l_items.sort();
        return l_items;
    }

    // Roots with chains of inner items and leaves, lone items of each kind, owners with their items and
    // owned items without an owner: a few hundred items in all.
    void BuildShape()
    {
        for (int l_n = 0; l_n < 12; ++l_n)
        {
            const std::string l_k = std::to_string(l_n);
            ItemPtr l_root = (*mp_root)["r" + l_k];
            ItemPtr l_inner = l_root += (*mp_inner)["c" + l_k];
            l_inner += (*d.GetType("inner2"))["c" + l_k + "d"];
            ItemPtr l_leaf = l_root += (*mp_leaf)["l" + l_k];
            l_leaf += (*mp_leaf2)["l" + l_k + "x"]; // beyond a leaf: unreachable
            (*mp_inner)["lone" + l_k];
            (*mp_leaf)["alone" + l_k] += (*mp_leaf2)["alone" + l_k];
            ItemPtr l_owner = (*mp_ownerA)["a" + l_k];
            l_owner += (*mp_ownedB)["b" + l_k];
            (*mp_ownedB)["stray" + l_k];
            for (int l_m = 0; l_m < 8; ++l_m)
                l_inner += (*d.GetType("inner2"))["c" + l_k + "." + std::to_string(l_m)];
        }
    }

    // One change to the store made between two slices; the i_number-th of its kind.
    void Change(const QString& i_change, int i_number)
    {
        if (i_change == "cut")
            (*mp_root)["r0"].Disconnect((*mp_inner)["c0"]);
        else if (i_change == "join")
            (*mp_root)["r1"] += (*mp_inner)["lone3"];
        else if (i_change == "make")
            (*mp_inner)["made"];
        else if (i_change == "remove root")
            (*mp_root)["r2"].Remove();
        else if (i_change == "orphan")
            (*mp_ownerA)["a1"].Remove();
        else if (i_change == "every slice")
        {
            ItemPtr l_made = (*mp_inner)["m" + std::to_string(i_number)];
            if (i_number % 2 == 0)
                (*mp_root)["r3"] += l_made;
        }
    }

private slots:
    void initTestCase()
    {
        mp_root = d.NewType("root", 0, false, true);
        mp_inner = d.NewType("inner", 1, false, true);
        mp_leaf = d.NewType("leaf", 2, false, true);
        mp_leaf2 = d.NewType("leaf2", 2, false, true);
        mp_root->RelateToType(mp_inner, 1, 1, false);
        mp_inner->RelateToType(d.NewType("inner2", 1, false, true), 1, 1, false);
        mp_root->RelateToType(mp_leaf, 1, 1, false);
        mp_leaf->RelateToType(mp_leaf2, 1, 1, false);
        mp_leaf->RelateToType(mp_inner, 1, 1, false);

        mp_ownerA = d.NewType("owner_a", 0, false, true);
        mp_ownedB = d.NewType("owned_b", 0, false, true);
        mp_ownedD = d.NewType("owned_d", 1, false, true);
        mp_anchor = d.NewType("anchor", 0, false, true);
        mp_ownerA->RelateToType(mp_ownedB, 1, 1, true);
        mp_ownedB->RelateToType(mp_ownedD, 1, 1, true);
        mp_anchor->RelateToType(mp_ownedD, 1, 1, false);

        mp_ownerC = d.NewType("owner_c", 0, false, true);
        mp_dual = d.NewType("dual", 1, true, false);
        mp_ownerA->RelateToType(mp_dual, 1, 1, true);
        mp_ownerC->RelateToType(mp_dual, 1, 1, true);

        mp_global = d.NewType("global", 0, false, true);
        mp_globalValue = d.NewType("global_value", 2, false, true);
        mp_global->RelateToType(mp_globalValue, 1, 0, false);
    }

    void init() { d.RemoveAllItems(); }

    void cleanStoreFiresNothing()
    {
        ItemPtr l_root = (*mp_root)["r"];
        ItemPtr l_inner = l_root += (*mp_inner)["i"];
        l_inner += (*d.GetType("inner2"))["deep"];
        l_root += (*mp_leaf)["l"];
        (*mp_global)["username"] += (*mp_globalValue)["bob"];
        Recorder l_recorder;
        l_recorder.WatchStore();
        d.typeAdded.insert(l_recorder.Make<Type*>([&](Type*) { l_recorder.log << "type"; }));
        QCOMPARE(d.RemoveDisconnectedItems(), 0);
        QVERIFY(l_recorder.log.isEmpty());
        QCOMPARE(d.RemoveDisconnectedItems(), 0); // and again: the marking left nothing behind
    }

    void reachability_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<QStringList>("removed");
        QTest::newRow("inner alone") << "inner" << QStringList{"inner:i"};
        QTest::newRow("inner under root") << "root-inner" << QStringList{};
        QTest::newRow("inner below inner below root") << "root-inner-inner2" << QStringList{};
        QTest::newRow("leaf next to leaf only") << "leaf-leaf2" << QStringList{"leaf2:l2", "leaf:l"};
        QTest::newRow("leaf under root") << "root-leaf" << QStringList{};
        QTest::newRow("leaf ends the chain") << "root-leaf-inner" << QStringList{"inner:i"};
        QTest::newRow("leaf ends the chain, leaf beyond") << "root-leaf-leaf2" << QStringList{"leaf2:l2"};
    }
    void reachability()
    {
        QFETCH(QString, shape);
        QFETCH(QStringList, removed);
        ItemPtr l_previous;
        for (const QString& l_step : shape.split('-'))
        {
            Type* lp_type = d.GetType(l_step.toStdString());
            const char* l_value = l_step == "root"     ? "r"
                                  : l_step == "inner"  ? "i"
                                  : l_step == "inner2" ? "i2"
                                  : l_step == "leaf"   ? "l"
                                                       : "l2";
            ItemPtr l_item = (*lp_type)[l_value];
            if (l_previous.IsNotNull())
                l_previous += l_item;
            l_previous = l_item;
        }
        Recorder l_recorder;
        l_recorder.WatchItems(d.itemRemoved, "");
        const int l_count = Collect(l_recorder);
        QStringList l_log = l_recorder.log;
        for (QString& l_line : l_log)
            l_line = l_line.trimmed();
        l_log.sort();
        removed.sort();
        QCOMPARE(l_log, removed);
        QCOMPARE(l_count, int(removed.size()));
    }

    void ownedRootWithoutOwnerGoesInTheFirstRound()
    {
        ItemPtr l_a = (*mp_ownerA)["a"];
        l_a += (*mp_ownedB)["b"];
        Recorder l_recorder;
        QCOMPARE(Collect(l_recorder), 0);
        l_a.Remove();
        QVERIFY(mp_ownedB->HasItem("b").IsNotNull());
        QCOMPARE(d.RemoveDisconnectedItems(), 1);
        QVERIFY(mp_ownedB->HasItem("b").IsNull());
    }

    // A owns B, B owns D, and D is also held by a root R of a fourth type. After A goes, the first collection
    // removes B for lack of its owner but keeps D, classified while B still existed and reachable from R;
    // the second removes D for lack of its owner.
    void ownerChainTakesTwoRounds()
    {
        ItemPtr l_a = (*mp_ownerA)["a"];
        ItemPtr l_b = l_a += (*mp_ownedB)["b"];
        ItemPtr l_d1 = l_b += (*mp_ownedD)["d1"];
        ItemPtr l_d2 = l_b += (*mp_ownedD)["d2"];
        ItemPtr l_r = (*mp_anchor)["r"];
        l_r += l_d1;
        l_r += l_d2;
        l_a.Remove();
        Recorder l_recorder;
        l_recorder.WatchItems(d.itemRemoved, "removed");
        QCOMPARE(Collect(l_recorder), 1);
        QCOMPARE(l_recorder.log, QStringList({"removed owned_b:b"}));
        QCOMPARE(mp_ownedD->ItemCount(), size_t(2));
        QCOMPARE(Collect(l_recorder), 2);
        QCOMPARE(mp_ownedD->ItemCount(), size_t(0));
        QCOMPARE(Collect(l_recorder), 0);
    }

    void ownedItemNobodyReachesGoesInTheSameRound()
    {
        ItemPtr l_a = (*mp_ownerA)["a"];
        ItemPtr l_b = l_a += (*mp_ownedB)["b"];
        l_b += (*mp_ownedD)["d"];
        l_a.Remove();
        Recorder l_recorder;
        QCOMPARE(Collect(l_recorder), 2); // B for its owner, then D as unreachable
        QCOMPARE(mp_ownedD->ItemCount(), size_t(0));
    }

    void itemWithTwoOwnerTypesNeedsBoth()
    {
        ItemPtr l_a = (*mp_ownerA)["a"];
        ItemPtr l_c = (*mp_ownerC)["c"];
        ItemPtr l_both = mp_dual->NewItem();
        l_a += l_both;
        l_c += l_both;
        ItemPtr l_onlyA = mp_dual->NewItem();
        l_a += l_onlyA;
        Recorder l_recorder;
        l_recorder.WatchItems(d.itemRemoved, "removed");
        QCOMPARE(Collect(l_recorder), 1);
        QCOMPARE(mp_dual->GetItems(), ItemSet({l_both}));
        l_c.Remove();
        QCOMPARE(Collect(l_recorder), 1);
        QCOMPARE(mp_dual->ItemCount(), size_t(0));
    }

    void settingValueNoKeyHoldsIsCollected()
    {
        ItemPtr l_key = (*mp_global)["username"];
        ItemPtr l_shared = (*mp_globalValue)["yes"];
        l_key += (*mp_globalValue)["bob"];
        (*mp_global)["autoconnect"] += l_shared;
        (*mp_global)["use_upnp"] += l_shared;
        l_key += (*mp_globalValue)["ann"]; // "bob" now hangs on nothing
        QCOMPARE(d.RemoveDisconnectedItems(), 1);
        QVERIFY(mp_globalValue->HasItem("bob").IsNull());
        QCOMPARE(mp_globalValue->ItemCount(), size_t(2));
    }

    void countEqualsRemovalNotifications()
    {
        for (int l_n = 0; l_n < 20; ++l_n)
        {
            ItemPtr l_inner = (*mp_inner)[l_n];
            if (l_n % 3 == 0)
                (*mp_root)[l_n] += l_inner;
            if (l_n % 4 == 0)
                l_inner += (*d.GetType("inner2"))[l_n];
            if (l_n % 5 == 0)
                (*mp_leaf)[l_n] += (*mp_leaf2)[l_n];
        }
        ItemPtr l_a = (*mp_ownerA)["a"];
        l_a += (*mp_ownedB)["b"];
        l_a.Remove();
        Recorder l_recorder;
        l_recorder.WatchItems(d.itemRemoved, "removed");
        const int l_count = Collect(l_recorder);
        QCOMPARE(l_count, int(l_recorder.log.size()));
        // 13 lone inner items, 3 inner2 items hanging on them, 4 leaf pairs, and the ownerless B.
        QCOMPARE(l_count, 13 + 3 + 8 + 1);
    }

    // Removal handlers that remove other doomed items, and items that are still to be marked or removed:
    // nothing is removed twice or touched after its removal (the sanitizer build checks memory).
    void handlersRemovingItemsDuringTheCollection()
    {
        ItemPtr l_a = (*mp_ownerA)["a"];
        for (int l_n = 0; l_n < 5; ++l_n)
            l_a += (*mp_ownedB)[l_n];
        for (int l_n = 0; l_n < 5; ++l_n)
            (*mp_inner)[l_n];
        ItemPtr l_keptRoot = (*mp_root)["kept"];
        l_keptRoot += (*mp_inner)["kept"];
        l_a.Remove();
        Recorder l_recorder;
        l_recorder.WatchItems(d.itemRemoved, "removed");
        bool l_done = false;
        d.itemRemoved.insert(l_recorder.Make<ItemPtr>(
            [&](ItemPtr)
            {
                if (l_done)
                    return;
                l_done = true;
                g("owned_b").Remove();
                g("inner").Remove(); // the kept one too: it was in the marking set
                l_keptRoot.Remove();
            }));
        const int l_count = Collect(l_recorder);
        QCOMPARE(l_recorder.log.removeDuplicates(), 0);
        QCOMPARE(l_recorder.log.size(), 5 + 6 + 1);
        QCOMPARE(mp_ownedB->ItemCount(), size_t(0));
        QCOMPARE(mp_inner->ItemCount(), size_t(0));
        QVERIFY(l_count >= 1);
        QVERIFY(l_count < l_recorder.log.size()); // the handler's own removals are not the collection's
        QCOMPARE(d.RemoveDisconnectedItems(), 0);
    }

    // The sliced collection leaves the store as the one-go collection would at the moment the last slice
    // runs, whatever changed between slices (the pointers it keeps between slices go stale on a change; the
    // sanitizer build checks that none is followed).
    void slicedCollectionRemovesWhatOneGoRemoves_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("stride");
        QTest::addColumn<double>("at");
        for (const char* l_change : {"none", "cut", "join", "make", "remove root", "orphan"})
            for (int l_stride : {1, 17})
                for (double l_at : {0.0, 0.2, 0.5, 0.8, 0.99})
                    QTest::addRow("%s, %d items a slice, at %.2f", l_change, l_stride, l_at)
                        << QString(l_change) << l_stride << l_at;
        QTest::newRow("every slice, 1 item a slice") << "every slice" << 1 << 0.0;
        QTest::newRow("every slice, 17 items a slice") << "every slice" << 17 << 0.0;
        QTest::newRow("unsliced") << "none" << 0 << 0.0;
    }
    void slicedCollectionRemovesWhatOneGoRemoves()
    {
        QFETCH(QString, change);
        QFETCH(int, stride);
        QFETCH(double, at);
        const std::function<bool(size_t)> l_enough =
            stride == 0 ? std::function<bool(size_t)>()
                        : [stride](size_t i_asked) { return i_asked % size_t(stride) == 0; };

        BuildShape();
        int l_slices = 0;
        d.BeginCollection();
        while (d.StepCollection(l_enough))
            ++l_slices;
        QVERIFY(stride == 0 || l_slices > 20);
        QVERIFY(!d.IsCollecting());

        d.RemoveAllItems();
        BuildShape();
        // Once the collection removes what it found unreachable, the store is no longer as any one moment
        // left it: the changes stop there (what is connected again meanwhile is tested on its own below).
        bool l_removing = false;
        Recorder l_recorder;
        mp_inner->itemRemoved.insert(l_recorder.Make<ItemPtr>([&](ItemPtr) { l_removing = true; }));
        const int l_at = int(l_slices * at);
        int l_made = 0;
        int l_slice = 0;
        d.BeginCollection();
        while (d.StepCollection(l_enough))
        {
            if (!l_removing && (change == "every slice" || l_slice == l_at))
                Change(change, l_made++);
            ++l_slice;
        }
        l_recorder.RemoveDataHandlers();
        const int l_count = d.LastCollectionCount();
        const QStringList l_sliced = Survivors();

        d.RemoveAllItems();
        BuildShape();
        for (int l_n = 0; l_n < l_made; ++l_n)
            Change(change, l_n);
        const int l_oneGo = d.RemoveDisconnectedItems();
        QCOMPARE(l_sliced, Survivors());
        QCOMPARE(l_count, l_oneGo);
        QCOMPARE(d.RemoveDisconnectedItems(), 0);
    }

    // A slice goes on where the last one stopped: a sliced collection of one large type looks at as many
    // slots as the one-go collection, however small its slices.
    void slicedCollectionLooksAtEachItemOnce()
    {
        const int l_items = 20000;
        const auto l_fill = [this]
        {
            for (int l_n = 0; l_n < l_items; ++l_n)
                (*mp_root)["r" + std::to_string(l_n)] += (*mp_inner)["c" + std::to_string(l_n)];
            for (int l_n = 0; l_n < 100; ++l_n)
                (*mp_inner)["lone" + std::to_string(l_n)];
        };
        l_fill();
        uint64_t l_before = ItemSlabs::SlotsLooked();
        QCOMPARE(d.RemoveDisconnectedItems(), 100);
        const uint64_t l_oneGo = ItemSlabs::SlotsLooked() - l_before;
        QVERIFY(l_oneGo >= uint64_t(2 * l_items));

        d.RemoveAllItems();
        l_fill();
        int l_slices = 0;
        l_before = ItemSlabs::SlotsLooked();
        d.BeginCollection();
        while (d.StepCollection([](size_t i_asked) { return i_asked % 16 == 0; }))
            ++l_slices;
        const uint64_t l_sliced = ItemSlabs::SlotsLooked() - l_before;
        QCOMPARE(d.LastCollectionCount(), 100);
        QVERIFY(l_slices > l_items / 16);
        QVERIFY2(l_sliced <= l_oneGo, qPrintable(QStringLiteral("%1 slots in %2 slices, %3 in one go")
                                                     .arg(l_sliced)
                                                     .arg(l_slices)
                                                     .arg(l_oneGo)));
    }

    // A store that grows between slices (items made, connections made, as a share being built beside the
    // collection does) is taken in where the collection stands: it looks at no more slots than the one-go
    // collection of the grown store, and removes what that one removes. Beginning again at each change looked
    // at the store once more for every change.
    void slicedCollectionTakesInAGrowingStore_data()
    {
        QTest::addColumn<QString>("growth");
        for (const char* l_growth : {"lone inner", "joined inner", "root with a chain", "owned without owner",
                                     "owner given later", "leaf beyond a leaf", "mixed"})
            QTest::newRow(l_growth) << QString(l_growth);
    }
    void slicedCollectionTakesInAGrowingStore()
    {
        QFETCH(QString, growth);
        const int l_items = 20000;
        const auto l_fill = [this]
        {
            for (int l_n = 0; l_n < l_items; ++l_n)
            {
                ItemPtr l_inner = (*mp_root)["r" + std::to_string(l_n)] += (*mp_inner)["c" + std::to_string(l_n)];
                if (l_n % 10 == 0)
                    l_inner += (*mp_leaf)["l" + std::to_string(l_n)];
            }
            for (int l_n = 0; l_n < 100; ++l_n)
                (*mp_inner)["lone" + std::to_string(l_n)];
            // A hub, whose partners the marking passes on over many slices.
            ItemPtr l_hub = (*mp_root)["hub"];
            for (int l_n = 0; l_n < 5000; ++l_n)
                l_hub += (*mp_inner)["h" + std::to_string(l_n)];
        };
        const auto l_grow = [&](int i_number)
        {
            const std::string l_k = std::to_string(i_number);
            const int l_kind = growth == "mixed" ? i_number % 6 : -1;
            if (growth == "lone inner" || l_kind == 0)
                (*mp_inner)["m" + l_k];
            if (growth == "joined inner" || l_kind == 1)
            {
                (*mp_root)["r" + std::to_string(i_number * 7 % l_items)] += (*mp_inner)["j" + l_k];
                (*mp_root)["hub"] += (*mp_inner)["hj" + l_k];
            }
            if (growth == "root with a chain" || l_kind == 2)
                (*mp_root)["new" + l_k] += (*mp_inner)["n" + l_k] += (*mp_leaf)["nl" + l_k];
            if (growth == "owned without owner" || l_kind == 3)
                (*mp_ownedB)["o" + l_k];
            if (growth == "owner given later" || l_kind == 4)
            {
                ItemPtr l_owned = (*mp_ownedB)["g" + l_k];
                l_owned += (*mp_ownedD)["gd" + l_k];
                (*mp_ownerA)["ga" + l_k] += l_owned;
            }
            if (growth == "leaf beyond a leaf" || l_kind == 5)
                (*mp_leaf)["l" + std::to_string(i_number % (l_items / 10) * 10)] += (*mp_leaf2)["x" + l_k];
            // A lone item joined to an inner item the marking may have passed already.
            if (i_number % 3 == 0)
                (*mp_inner)["c" + std::to_string(i_number * 13 % l_items)] += (*d.GetType("inner2"))["i" + l_k];
        };

        l_fill();
        int l_grown = 0;
        int l_slices = 0;
        uint64_t l_before = ItemSlabs::SlotsLooked();
        d.BeginCollection();
        while (d.StepCollection([](size_t i_asked) { return i_asked % 16 == 0; }))
            if (++l_slices % 40 == 0)
                l_grow(l_grown++);
        const uint64_t l_sliced = ItemSlabs::SlotsLooked() - l_before;
        const int l_count = d.LastCollectionCount();
        const QStringList l_survivors = Survivors();
        QVERIFY2(l_grown > 20, qPrintable(QString::number(l_grown)));

        d.RemoveAllItems();
        l_fill();
        for (int l_n = 0; l_n < l_grown; ++l_n)
            l_grow(l_n);
        l_before = ItemSlabs::SlotsLooked();
        const int l_oneGo = d.RemoveDisconnectedItems();
        const uint64_t l_oneGoLooked = ItemSlabs::SlotsLooked() - l_before;
        QCOMPARE(l_survivors, Survivors());
        QCOMPARE(l_count, l_oneGo);
        QVERIFY2(l_sliced <= l_oneGoLooked, qPrintable(QStringLiteral("%1 slots in %2 slices, %3 in one go")
                                                           .arg(l_sliced)
                                                           .arg(l_slices)
                                                           .arg(l_oneGoLooked)));
    }

    // Items removed and connections cut between every two steps: the collection begins again only a few
    // times, then carries on past them, so that it ends with no step looking at more than a slice's share of
    // the store. Nothing that is reachable at its end is removed (a one-go collection after it leaves the
    // store as one run after the same changes), and what was garbage before it began, or was made garbage
    // meanwhile, is gone; what a cut left unreachable behind the marking waits for the next collection.
    void collectionCarriesOnUnderAStreamOfRemovals_data()
    {
        QTest::addColumn<QString>("stream");
        QTest::addColumn<int>("everySteps");
        for (const char* l_stream : {"remove roots", "cut inner items", "remove owners", "remove hub partners",
                                     "mixed"})
            for (int l_every : {1, 5})
                QTest::addRow("%s, every %d steps", l_stream, l_every) << QString(l_stream) << l_every;
    }
    void collectionCarriesOnUnderAStreamOfRemovals()
    {
        QFETCH(QString, stream);
        QFETCH(int, everySteps);
        const int l_items = 8000;
        const int l_hubPartners = 4000;
        const size_t l_perStep = 64;
        const auto l_fill = [&]
        {
            for (int l_n = 0; l_n < l_items; ++l_n)
            {
                const std::string l_k = std::to_string(l_n);
                ItemPtr l_inner = (*mp_root)["r" + l_k] += (*mp_inner)["c" + l_k];
                l_inner += (*d.GetType("inner2"))["d" + l_k];
                if (l_n % 4 == 0)
                    (*mp_ownerA)["a" + l_k] += (*mp_ownedB)["b" + l_k];
            }
            ItemPtr l_hub = (*mp_root)["hub"];
            for (int l_n = 0; l_n < l_hubPartners; ++l_n)
                l_hub += (*mp_inner)["h" + std::to_string(l_n)];
            // Garbage before the collection begins.
            for (int l_n = 0; l_n < 100; ++l_n)
            {
                (*mp_inner)["lone" + std::to_string(l_n)];
                (*mp_ownedB)["stray" + std::to_string(l_n)];
            }
        };
        // The i-th change of the stream; it only ever touches items that are reachable until it comes.
        const auto l_change = [&](int i_number)
        {
            const int l_kind = stream == "mixed" ? i_number % 4 : -1;
            const std::string l_k = std::to_string(i_number);
            const std::string l_spread = std::to_string(i_number * 7919 % l_items);
            if (stream == "remove roots" || l_kind == 0)
                mp_root->HasItem(Value("r" + l_spread)).Remove();
            if (stream == "cut inner items" || l_kind == 1)
                mp_inner->HasItem(Value("c" + l_spread)).Disconnect(d.GetType("inner2")->HasItem(Value("d" + l_spread)));
            if (stream == "remove owners" || l_kind == 2)
                mp_ownerA->HasItem(Value("a" + std::to_string(i_number * 4 % l_items))).Remove();
            if (stream == "remove hub partners" || l_kind == 3)
                mp_inner->HasItem(Value("h" + std::to_string(i_number * 37 % l_hubPartners))).Remove();
            // Made meanwhile: garbage, and an item the hub holds.
            (*mp_inner)["made" + l_k];
            (*mp_root)["hub"] += (*mp_inner)["kept" + l_k];
        };
        const auto l_gone = [](Type* ip_type, const char* i_prefix, int i_count)
        {
            for (int l_n = 0; l_n < i_count; ++l_n)
                if (ip_type->HasItem(Value(i_prefix + std::to_string(l_n))).IsNotNull())
                    return false;
            return true;
        };

        l_fill();
        int l_changes = 0;
        int l_steps = 0;
        uint64_t l_mostLooked = 0;
        d.BeginCollection();
        for (;;)
        {
            const uint64_t l_before = ItemSlabs::SlotsLooked();
            const bool l_more = d.StepCollection([l_perStep](size_t i_asked) { return i_asked >= l_perStep; });
            l_mostLooked = std::max(l_mostLooked, ItemSlabs::SlotsLooked() - l_before);
            if (!l_more)
                break;
            if (++l_steps % everySteps == 0)
                l_change(l_changes++);
            QVERIFY2(l_steps < 40 * l_items, "the collection never ends");
        }
        QVERIFY(!d.IsCollecting());
        // A step looks at its share and at what changed since the last one, never at the store.
        QVERIFY2(l_mostLooked <= 20 * l_perStep,
                 qPrintable(QStringLiteral("%1 slots in one step of %2").arg(l_mostLooked).arg(l_steps)));
        QVERIFY2(l_changes > 100, qPrintable(QString::number(l_changes)));
        QVERIFY(l_gone(mp_inner, "lone", 100));
        QVERIFY(l_gone(mp_ownedB, "stray", 100));
        QVERIFY(l_gone(mp_inner, "made", l_changes));
        // What it kept of removed items is freed over later turns.
        QVERIFY(Data::CollectionLeftoverCount() > 0);
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        QCOMPARE(Data::CollectionLeftoverCount(), size_t(0));
        d.RemoveDisconnectedItems();
        const QStringList l_survivors = Survivors();

        d.RemoveAllItems();
        l_fill();
        for (int l_n = 0; l_n < l_changes; ++l_n)
            l_change(l_n);
        d.RemoveDisconnectedItems();
        QCOMPARE(l_survivors, Survivors());
    }

    // What a sliced collection noted of the items made while it ran is forgotten in the turns after it, a
    // step's share per turn, never all in the slice that ends a phase: the store can grow by a million
    // items during one collection.
    void itemsMadeMeanwhileAreForgottenOverTurns()
    {
        BuildShape();
        const int l_made = 6 * int(Limits::momentFreeUnitsPerStep);
        d.BeginCollection();
        QVERIFY(d.StepCollection([](size_t i_asked) { return i_asked >= 1; }));
        for (int l_n = 0; l_n < l_made; ++l_n)
            (*mp_root)["made" + std::to_string(l_n)] += (*mp_inner)["kept" + std::to_string(l_n)];
        while (d.StepCollection([](size_t i_asked) { return i_asked >= 64; }))
        {
        }
        QVERIFY(d.LastCollectionCount() > 0);
        QVERIFY2(Data::CollectionLeftoverCount() >= size_t(l_made),
                 qPrintable(QString::number(Data::CollectionLeftoverCount())));
        TurnScheduler& l_scheduler = TurnScheduler::Instance();
        size_t l_left = Data::CollectionLeftoverCount();
        int l_turns = 0;
        while (l_scheduler.ActiveCount() > 0)
        {
            QVERIFY(++l_turns < 10000);
            l_scheduler.RunOneTurn();
            const size_t l_now = Data::CollectionLeftoverCount();
            QVERIFY(l_now <= l_left);
            QVERIFY2(l_left - l_now <= Limits::momentFreeUnitsPerStep, qPrintable(QString::number(l_left - l_now)));
            l_left = l_now;
        }
        QVERIFY(l_turns >= 6);
        QCOMPARE(Data::CollectionLeftoverCount(), size_t(0));
        QVERIFY(mp_root->HasItem(Value("made0")).IsNotNull());
        QVERIFY(mp_inner->HasItem(Value("kept" + std::to_string(l_made - 1))).IsNotNull());
    }

    // A one-go collection while a sliced one is under way ends it; the next step has nothing to do.
    void oneGoCollectionEndsTheSlicedOne()
    {
        BuildShape();
        d.BeginCollection();
        QVERIFY(d.StepCollection([](size_t i_asked) { return i_asked >= 5; }));
        const int l_count = d.RemoveDisconnectedItems();
        QVERIFY(l_count > 0);
        QVERIFY(!d.IsCollecting());
        const QStringList l_survivors = Survivors();
        QVERIFY(!d.StepCollection(nullptr));
        QCOMPARE(Survivors(), l_survivors);
        QCOMPARE(d.LastCollectionCount(), l_count);
    }

    // The end of a sliced collection removes what it found a bounded number at a time: however many items are
    // unreachable, no step removes more than it is allowed to look at.
    void removalIsSpreadOverSteps_data()
    {
        QTest::addColumn<int>("garbage");
        QTest::addColumn<int>("perStep");
        for (int l_garbage : {50, 3000})
            for (int l_perStep : {1, 16, 64})
                QTest::addRow("%d unreachable, %d a step", l_garbage, l_perStep) << l_garbage << l_perStep;
    }
    void removalIsSpreadOverSteps()
    {
        QFETCH(int, garbage);
        QFETCH(int, perStep);
        for (int l_n = 0; l_n < 200; ++l_n)
            (*mp_root)["r" + std::to_string(l_n)] += (*mp_inner)["c" + std::to_string(l_n)];
        for (int l_n = 0; l_n < garbage; ++l_n)
        {
            ItemPtr l_lone = (*mp_inner)["lone" + std::to_string(l_n)];
            if (l_n % 2 == 0)
                l_lone += (*d.GetType("inner2"))["below" + std::to_string(l_n)];
        }
        int l_removedNow = 0;
        Recorder l_recorder;
        d.itemRemoved.insert(l_recorder.Make<ItemPtr>([&](ItemPtr) { ++l_removedNow; }));
        int l_mostInAStep = 0;
        int l_stepsRemoving = 0;
        int l_total = 0;
        d.BeginCollection();
        bool l_more = true;
        while (l_more)
        {
            l_removedNow = 0;
            l_more = d.StepCollection([perStep](size_t i_asked) { return i_asked >= size_t(perStep); });
            l_mostInAStep = std::max(l_mostInAStep, l_removedNow);
            l_stepsRemoving += l_removedNow > 0 ? 1 : 0;
            l_total += l_removedNow;
        }
        const int l_expected = garbage + garbage / 2;
        QCOMPARE(l_total, l_expected);
        QCOMPARE(d.LastCollectionCount(), l_expected);
        QVERIFY2(l_mostInAStep <= perStep, qPrintable(QString::number(l_mostInAStep)));
        QVERIFY(l_stepsRemoving >= l_expected / perStep);
        QCOMPARE(mp_inner->ItemCount(), size_t(200));
        QCOMPARE(d.RemoveDisconnectedItems(), 0);
    }

    // A handler of the first removal takes every other found item out with it, in the same step. The list the
    // later steps walk still names them: they are passed by, their memory still readable, never removed twice.
    void foundItemsAHandlerRemovesAreNotReadAfterTheyGo()
    {
        const int l_garbage = 300;
        for (int l_n = 0; l_n < 20; ++l_n)
            (*mp_root)["r" + std::to_string(l_n)] += (*mp_inner)["c" + std::to_string(l_n)];
        for (int l_n = 0; l_n < l_garbage; ++l_n)
            (*mp_inner)["lone" + std::to_string(l_n)];
        int l_notified = 0;
        bool l_swept = false;
        Recorder l_recorder;
        d.itemRemoved.insert(l_recorder.Make<ItemPtr>(
            [&](ItemPtr)
            {
                ++l_notified;
                if (l_swept)
                    return;
                l_swept = true;
                for (int l_n = 0; l_n < l_garbage; ++l_n)
                {
                    ItemPtr l_lone = mp_inner->HasItem(Value("lone" + std::to_string(l_n)));
                    if (l_lone.IsNotNull())
                        l_lone.Remove();
                }
            }));
        d.BeginCollection();
        int l_steps = 0;
        while (d.StepCollection([](size_t i_asked) { return i_asked >= 1; }) && l_steps < 100000)
            ++l_steps;
        QCOMPARE(l_notified, l_garbage);
        QCOMPARE(mp_inner->ItemCount(), size_t(20));
        QCOMPARE(d.RemoveDisconnectedItems(), 0);
    }

    // What the look found is put in address order and removed a bounded amount a step: with a hundred thousand
    // items lacking their owner, or a hundred thousand nothing reaches, no step removes more than it may look
    // at or makes more comparisons than a short run's sort, and the result is the one-go collection's.
    void foundItemsAreOrderedAndRemovedOverSteps_data()
    {
        QTest::addColumn<QString>("garbage");
        QTest::newRow("lacking their owner") << "ownerless";
        QTest::newRow("unreachable") << "unreachable";
    }
    void foundItemsAreOrderedAndRemovedOverSteps()
    {
        QFETCH(QString, garbage);
        const int l_items = 100000;
        const size_t l_perStep = 64;
        for (int l_n = 0; l_n < 100; ++l_n)
            (*mp_root)["r" + std::to_string(l_n)] += (*mp_inner)["c" + std::to_string(l_n)];
        for (int l_n = 0; l_n < l_items; ++l_n)
            garbage == "ownerless" ? (*mp_ownedB)["stray" + std::to_string(l_n)]
                                   : (*mp_inner)["lone" + std::to_string(l_n)];
        int l_removedNow = 0;
        Recorder l_recorder;
        d.itemRemoved.insert(l_recorder.Make<ItemPtr>([&](ItemPtr) { ++l_removedNow; }));
        int l_mostRemoved = 0;
        uint64_t l_mostCompared = 0;
        uint64_t l_compared = 0;
        d.BeginCollection();
        for (bool l_more = true; l_more;)
        {
            l_removedNow = 0;
            const uint64_t l_before = Data::CollectionComparisons();
            l_more = d.StepCollection([l_perStep](size_t i_asked) { return i_asked >= l_perStep; });
            l_mostRemoved = std::max(l_mostRemoved, l_removedNow);
            l_mostCompared = std::max(l_mostCompared, Data::CollectionComparisons() - l_before);
            l_compared += Data::CollectionComparisons() - l_before;
        }
        QCOMPARE(d.LastCollectionCount(), l_items);
        QVERIFY2(l_mostRemoved <= int(l_perStep), qPrintable(QString::number(l_mostRemoved)));
        // The comparisons were made, a few dozen a question, or a short run's sort at once.
        QVERIFY(l_compared >= uint64_t(l_items));
        QVERIFY2(l_mostCompared <= 64 * l_perStep + 2048, qPrintable(QString::number(l_mostCompared)));
        QCOMPARE(mp_inner->ItemCount(), size_t(100));
        QCOMPARE(mp_ownedB->ItemCount(), size_t(0));
        QCOMPARE(d.RemoveDisconnectedItems(), 0);
    }

    // The store changes between two steps while what was found is put in order, or while it is removed: an
    // item waiting that is held again (given its owner, or reached from a root) is kept, one made meanwhile
    // is judged and goes, and one removed by someone else is neither removed again nor counted.
    void storeChangesWhileFoundItemsWait_data()
    {
        QTest::addColumn<QString>("garbage");
        QTest::addColumn<QString>("when");
        QTest::addColumn<QString>("change");
        for (const char* l_garbage : {"ownerless", "unreachable"})
            for (const char* l_when : {"ordering", "removing"})
                for (const char* l_change : {"hold again", "make", "remove one"})
                    QTest::addRow("%s, %s, %s", l_garbage, l_when, l_change)
                        << QString(l_garbage) << QString(l_when) << QString(l_change);
    }
    void storeChangesWhileFoundItemsWait()
    {
        QFETCH(QString, garbage);
        QFETCH(QString, when);
        QFETCH(QString, change);
        const int l_items = 3000;
        const bool l_ownerless = garbage == "ownerless";
        Type* const lp_type = l_ownerless ? mp_ownedB : mp_inner;
        const auto l_name = [](int i_n) { return "g" + std::to_string(i_n); };
        ItemPtr l_root = (*mp_root)["r"];
        l_root += (*mp_inner)["kept"];
        ItemPtr l_owner = (*mp_ownerA)["a"];
        for (int l_n = 0; l_n < l_items; ++l_n)
            (*lp_type)[l_name(l_n)];
        int l_removed = 0;
        Recorder l_recorder;
        d.itemRemoved.insert(l_recorder.Make<ItemPtr>([&](ItemPtr) { ++l_removed; }));
        std::string l_changed;
        d.BeginCollection();
        for (;;)
        {
            const uint64_t l_before = Data::CollectionComparisons();
            if (!d.StepCollection([](size_t i_asked) { return i_asked >= 8; }))
                break;
            const bool l_ordering = l_removed == 0 && Data::CollectionComparisons() > l_before;
            const bool l_removing = l_removed > 0 && l_removed < l_items / 2;
            if (!l_changed.empty() || !(when == "ordering" ? l_ordering : l_removing))
                continue;
            // One still waiting, looked up by name.
            int l_waiting = l_items - 1;
            while (lp_type->HasItem(Value(l_name(l_waiting))).IsNull())
                --l_waiting;
            l_changed = l_name(l_waiting);
            ItemPtr l_item = lp_type->HasItem(Value(l_changed));
            if (change == "hold again")
                l_ownerless ? void(l_owner += l_item) : void(l_root += l_item);
            else if (change == "make")
                (*lp_type)["made"];
            else
                l_item.Remove();
        }
        QVERIFY(!l_changed.empty());
        const int l_outside = change == "remove one" ? 1 : 0;
        const int l_expected = l_items + (change == "make" ? 1 : 0) - (change == "hold again" ? 1 : 0) - l_outside;
        QCOMPARE(d.LastCollectionCount(), l_expected);
        QCOMPARE(l_removed, l_expected + l_outside);
        QCOMPARE(lp_type->HasItem(Value(l_changed)).IsNotNull(), change == "hold again");
        QVERIFY(lp_type->HasItem(Value("made")).IsNull());
        QCOMPARE(lp_type->ItemCount(), size_t(change == "hold again" ? 1 : 0) + (l_ownerless ? 0 : 1));
        QCOMPARE(d.RemoveDisconnectedItems(), 0);
    }

    // An item waiting to be removed that is looked up by name and held again from a reachable item between two
    // steps is reachable again: it survives with the waiting items it reaches, and the rest still goes. The
    // table moves the reconnection from the first step that removes, to when half the chains are broken, to the
    // last moment a whole chain waits.
    void itemHeldAgainWhileRemovingSurvives_data()
    {
        QTest::addColumn<QString>("when");
        QTest::addColumn<int>("perStep");
        for (const char* l_when : {"first", "middle", "last"})
            for (int l_perStep : {1, 3})
                QTest::addRow("%s, %d a step", l_when, l_perStep) << QString(l_when) << l_perStep;
    }
    void itemHeldAgainWhileRemovingSurvives()
    {
        QFETCH(QString, when);
        QFETCH(int, perStep);
        const int l_chains = 40;
        Type* lp_inner2 = d.GetType("inner2");
        ItemPtr l_root = (*mp_root)["r"];
        l_root += (*mp_inner)["kept"];
        const auto l_below = [](int i_chain, int i_n)
        { return Value("c" + std::to_string(i_chain) + "." + std::to_string(i_n)); };
        for (int l_chain = 0; l_chain < l_chains; ++l_chain)
        {
            ItemPtr l_head = (*mp_inner)["c" + std::to_string(l_chain)];
            for (int l_n = 0; l_n < 3; ++l_n)
                l_head += (*lp_inner2)[l_below(l_chain, l_n)];
        }
        // Whether the whole chain still waits.
        const auto l_whole = [&](int i_chain)
        {
            if (mp_inner->HasItem(Value("c" + std::to_string(i_chain))).IsNull())
                return false;
            for (int l_n = 0; l_n < 3; ++l_n)
                if (lp_inner2->HasItem(l_below(i_chain, l_n)).IsNull())
                    return false;
            return true;
        };
        const int l_garbage = 4 * l_chains;

        int l_removed = 0;
        Recorder l_recorder;
        d.itemRemoved.insert(l_recorder.Make<ItemPtr>([&](ItemPtr) { ++l_removed; }));
        int l_held = -1;
        d.BeginCollection();
        while (d.StepCollection([perStep](size_t i_asked) { return i_asked >= size_t(perStep); }))
        {
            if (l_held >= 0 || l_removed == 0)
                continue;
            std::vector<int> l_waiting;
            for (int l_chain = 0; l_chain < l_chains; ++l_chain)
                if (l_whole(l_chain))
                    l_waiting.push_back(l_chain);
            QVERIFY(!l_waiting.empty());
            if ((when == "middle" && l_waiting.size() > size_t(l_chains / 2)) ||
                (when == "last" && l_waiting.size() > 1))
                continue;
            l_held = l_waiting[l_waiting.size() / 2];
            // Looked up by name, as a component finds a user or a setting again.
            l_root += mp_inner->HasItem(Value("c" + std::to_string(l_held)));
        }
        QVERIFY(l_held >= 0);
        QVERIFY(l_whole(l_held));
        QCOMPARE(mp_inner->ItemCount(), size_t(2));
        QCOMPARE(lp_inner2->ItemCount(), size_t(3));
        QCOMPARE(l_removed, l_garbage - 4);
        QCOMPARE(d.LastCollectionCount(), l_garbage - 4);
        QCOMPARE(d.RemoveDisconnectedItems(), 0);
    }

    // Items made while the end of a collection removes are judged as the look judges, once what it found is
    // through: one nothing reaches goes, one a root holds stays; one made without its owner goes unless it
    // gets its owner before its turn.
    void itemsMadeWhileRemovingAreJudged()
    {
        for (int l_n = 0; l_n < 50; ++l_n)
            (*mp_root)["r" + std::to_string(l_n)] += (*mp_inner)["c" + std::to_string(l_n)];
        for (int l_n = 0; l_n < 300; ++l_n)
            (*mp_inner)["lone" + std::to_string(l_n)];
        int l_removed = 0;
        Recorder l_recorder;
        d.itemRemoved.insert(l_recorder.Make<ItemPtr>([&](ItemPtr) { ++l_removed; }));
        int l_stepsSince = -1;
        d.BeginCollection();
        while (d.StepCollection([](size_t i_asked) { return i_asked >= 4; }))
        {
            if (l_removed == 0)
                continue;
            ++l_stepsSince;
            if (l_stepsSince == 0)
            {
                (*mp_inner)["madeLone"];
                (*mp_root)["r0"] += (*mp_inner)["madeKept"];
                (*mp_ownedB)["madeStray"];
                (*mp_ownedB)["madeOwned"];
            }
            else if (l_stepsSince == 1)
                (*mp_ownerA)["a"] += mp_ownedB->HasItem(Value("madeOwned"));
        }
        QVERIFY(l_stepsSince >= 1);
        QVERIFY(mp_inner->HasItem(Value("madeLone")).IsNull());
        QVERIFY(mp_inner->HasItem(Value("madeKept")).IsNotNull());
        QVERIFY(mp_ownedB->HasItem(Value("madeStray")).IsNull());
        QVERIFY(mp_ownedB->HasItem(Value("madeOwned")).IsNotNull());
        QCOMPARE(mp_inner->ItemCount(), size_t(51));
        QCOMPARE(d.LastCollectionCount(), 300 + 2);
        QCOMPARE(d.RemoveDisconnectedItems(), 0);
    }

    void itemsCreatedDuringTheCollectionSurvive()
    {
        (*mp_inner)["lonely"];
        Recorder l_recorder;
        mp_inner->itemRemoved.insert(l_recorder.Make<ItemPtr>([this](ItemPtr) { (*mp_inner)["newborn"]; }));
        QCOMPARE(d.RemoveDisconnectedItems(), 1);
        QVERIFY(mp_inner->HasItem("newborn").IsNotNull());
    }

    // A handler of a removal throws, in a sliced collection or a one-go one. The collection is let go there,
    // as if none had begun (another owner that begins one only when none is under way would otherwise take
    // up where it failed), and the next one removes what was left, as one on an untouched store does.
    void collectionThatThrowsIsLetGo_data()
    {
        QTest::addColumn<bool>("sliced");
        QTest::newRow("sliced") << true;
        QTest::newRow("one go") << false;
    }
    void collectionThatThrowsIsLetGo()
    {
        QFETCH(bool, sliced);
        BuildShape();
        d.RemoveDisconnectedItems();
        const QStringList l_expected = Survivors();

        d.RemoveAllItems();
        BuildShape();
        Recorder l_recorder;
        int l_thrown = 0;
        mp_inner->itemRemoved.insert(l_recorder.Make<ItemPtr>(
            [&](ItemPtr)
            {
                if (l_thrown++ == 0)
                    throw std::runtime_error("removal handler failed");
            }));
        bool l_caught = false;
        try
        {
            if (sliced)
            {
                d.BeginCollection();
                while (d.StepCollection([](size_t) { return true; }))
                {
                }
            }
            else
                d.RemoveDisconnectedItems();
        }
        catch (const std::runtime_error&)
        {
            l_caught = true;
        }
        QVERIFY(l_caught);
        QVERIFY(!d.IsCollecting());

        d.BeginCollection();
        while (d.StepCollection([](size_t) { return true; }))
        {
        }
        QVERIFY(!d.IsCollecting());
        l_recorder.RemoveDataHandlers();
        QCOMPARE(Survivors(), l_expected);
    }
};

QUORVANE_TEST_MAIN(TestCollection)
#include "tst_collection.moc"
