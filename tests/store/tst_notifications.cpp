// The order of the store's notifications, pair handlers, handler withdrawal, and handlers that change the
// store while a walk over a copy runs (checked under the sanitizers).
#include "Recorder.h"
#include "TestMain.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

// Each case lets a Recorder write one log line per notification and compares the whole log, so
// order, duplicates and omissions all show. Recorders are locals of their case: when one dies its
// handlers are no longer called, though they stay in the store's sets until a later notification
// sweeps them out. Type names serve as line prefixes, with "+" and "-" for an item added or
// removed and "c" and "d" for a connection made or undone.
class TestNotifications : public QObject
{
    Q_OBJECT

    Type* mp_alpha = nullptr;
    Type* mp_beta = nullptr;
    // A key keeps one val at a time, so connecting a second val displaces the first.
    Type* mp_key = nullptr;
    Type* mp_val = nullptr;
    // Husband and wife hold one partner each, so a single connect can displace a partner on both
    // sides.
    Type* mp_husband = nullptr;
    Type* mp_wife = nullptr;
    Type* mp_room = nullptr;
    Type* mp_inRoom = nullptr;

    // Builds the three lines one connection change logs when i_a is the asking item. Row("c", a,
    // b) gives "alphac alpha:a beta:b", "storec alpha:a beta:b" and "betac beta:b alpha:a": the
    // asker's type, the store, then the other type, which sees its own item first.
    static QStringList Row(const QString& i_verb, const ItemPtr& i_a, const ItemPtr& i_b)
    {
        const QString l_a = QString::fromStdString(i_a.GetType()->Name());
        const QString l_b = QString::fromStdString(i_b.GetType()->Name());
        return {l_a + i_verb + " " + Label(i_a) + " " + Label(i_b),
                "store" + i_verb + " " + Label(i_a) + " " + Label(i_b),
                l_b + i_verb + " " + Label(i_b) + " " + Label(i_a)};
    }

private slots:
    // Types and relations are made once and outlast every case, since init() removes only items.
    // Both types of a pair must exist before they are related. Alpha and beta may have many
    // partners on either side, which the removal cases below rely on.
    void initTestCase()
    {
        mp_alpha = d.NewType("alpha", 0, false, true);
        mp_beta = d.NewType("beta", 0, false, true);
        mp_alpha->RelateToType(mp_beta, 1, 1, false);
        mp_key = d.NewType("key", 0, false, true);
        mp_val = d.NewType("val", 2, false, true);
        mp_key->RelateToType(mp_val, 1, 0, false);
        mp_husband = d.NewType("husband", 0, false, true);
        mp_wife = d.NewType("wife", 0, false, true);
        mp_husband->RelateToType(mp_wife, 0, 0, false);
        mp_room = d.NewType("room", 0, false, true);
        mp_inRoom = d.NewType("in_room", 2, true, false);
        mp_room->RelateToType(mp_inRoom, 1, 0, false);
    }

    // Runs before each case and each data row, so values such as "a" can be reused and item counts
    // start from zero. It leaves the handlers registered by earlier cases in their sets.
    void init() { d.RemoveAllItems(); }

    void connectionRows_data()
    {
        QTest::addColumn<bool>("connect");
        QTest::addColumn<bool>("fromAlpha");
        QTest::newRow("connect, asked on alpha") << true << true;
        QTest::newRow("connect, asked on beta") << true << false;
        QTest::newRow("disconnect, asked on alpha") << false << true;
        QTest::newRow("disconnect, asked on beta") << false << false;
    }
    void connectionRows()
    {
        QFETCH(bool, connect);
        QFETCH(bool, fromAlpha);
        ItemPtr l_a = (*mp_alpha)["a"];
        ItemPtr l_b = (*mp_beta)["b"];
        // The disconnect rows need a connection to undo. It is made before the recorder starts
        // watching, so it leaves no line in the log.
        if (!connect)
            l_a += l_b;
        Recorder l_recorder;
        l_recorder.WatchType(mp_alpha);
        l_recorder.WatchType(mp_beta);
        l_recorder.WatchStore();
        // Both directions are watched, though there is just one change, to show that each pair set
        // is told once and in which order.
        l_recorder.WatchPair(mp_alpha, mp_beta, connect, "pairAB");
        l_recorder.WatchPair(mp_beta, mp_alpha, connect, "pairBA");

        const ItemPtr l_asked = fromAlpha ? l_a : l_b;
        const ItemPtr l_other = fromAlpha ? l_b : l_a;
        if (connect)
            l_asked.Connect(l_other);
        else
            l_asked.Disconnect(l_other);

        // Types and store first, from the asking side; then the pair set of (asking type, other type), then
        // the reverse set; each pair handler receives the item of its own first type first.
        QStringList l_expected = Row(connect ? "c" : "d", l_asked, l_other);
        // The order follows the asking side and not the registration: asked on beta, pairBA is
        // told first although pairAB was registered before it.
        if (fromAlpha)
            l_expected << "pairAB alpha:a beta:b"
                       << "pairBA beta:b alpha:a";
        else
            l_expected << "pairBA beta:b alpha:a"
                       << "pairAB alpha:a beta:b";
        QCOMPARE(l_recorder.log, l_expected);
        // The link is checked from both ends, as each item keeps its own list of partners.
        QCOMPARE(l_a.IsConnected(l_b), connect);
        QCOMPARE(l_b.IsConnected(l_a), connect);
    }

    void itemAddedTypeThenStore()
    {
        Recorder l_recorder;
        l_recorder.WatchType(mp_alpha);
        l_recorder.WatchStore();
        // GetItem creates the item when the value is new, and that creation is what gets reported.
        ItemPtr l_item = mp_alpha->GetItem("new");
        QCOMPARE(l_recorder.log, QStringList({"alpha+ alpha:new", "store+ alpha:new"}));
        l_recorder.log.clear();
        // With the value already present, GetItem and NewItem both hand back the existing item and
        // report nothing.
        QCOMPARE(mp_alpha->GetItem("new"), l_item);
        QCOMPARE(mp_alpha->NewItem("new"), l_item);
        QVERIFY(l_recorder.log.isEmpty());
    }

    void removeFiresRemovalThenOneRowPerPartner()
    {
        ItemPtr l_a = (*mp_alpha)["a"];
        // Adding a connection yields the partner, so the set collects x, y and z while they are
        // being connected. Holding the partners here lets them be checked after the item has gone.
        ItemSet l_partners;
        for (const char* l_value : {"x", "y", "z"})
            l_partners.insert(l_a += (*mp_beta)[l_value]);
        Recorder l_recorder;
        l_recorder.WatchType(mp_alpha);
        l_recorder.WatchType(mp_beta);
        l_recorder.WatchStore();
        l_recorder.WatchItems(mp_alpha->itemRemoved, "still connected:");
        l_recorder.WatchItems(mp_alpha->itemRemoved, "findable:");
        // During itemRemoved the item is still connected but no longer found by value.
        mp_alpha->itemRemoved.insert(l_recorder.Make<ItemPtr>(
            [&](ItemPtr i_item)
            {
                // With three partners and the value already out of the index, this logs "during 3
                // 0". A removal that cut the connections first would log "during 0 0".
                l_recorder.log << QString("during %1 %2")
                                      .arg(i_item.GetItems("beta").size())
                                      .arg(mp_alpha->HasItem("a").IsNotNull());
            }));
        l_recorder.log.clear();
        QStringList l_expected{"alpha- alpha:a", "store- alpha:a"};
        // The expected rows are built by walking a set of the same kind as the item's partners, so
        // they come in the same order whatever addresses the items got.
        for (const ItemPtr& l_partner : l_partners) // address order
            l_expected << Row("d", l_a, l_partner);

        l_a.Remove();

        // The three itemRemoved handlers of alpha run in address order; pick them out by content.
        QStringList l_log = l_recorder.log;
        // Taking the extra lines out by content leaves the two removal lines and three rows of
        // three, eleven in all, for the exact comparison.
        QVERIFY(l_log.removeAll("during 3 0") == 1);
        l_log.removeAll("still connected: alpha:a");
        l_log.removeAll("findable: alpha:a");
        QCOMPARE(l_log, l_expected);
        QVERIFY(mp_alpha->HasItem("a").IsNull());
        // Partners outlive the removal; only their link to the removed item is undone.
        for (const ItemPtr& l_partner : l_partners)
            QVERIFY(l_partner.IsDisconnectedFromAll());
    }

    void oneEndReplacement_data()
    {
        QTest::addColumn<bool>("fromKey");
        QTest::newRow("asked on the key") << true;
        QTest::newRow("asked on the value") << false;
    }
    void oneEndReplacement()
    {
        // Both rows make the same connection; they differ in which item is asked, and so in the
        // order of the lines for the new connection.
        QFETCH(bool, fromKey);
        ItemPtr l_key = (*mp_key)["username"];
        ItemPtr l_old = (*mp_val)["bob"];
        ItemPtr l_new = (*mp_val)["alice"];
        l_key += l_old;
        Recorder l_recorder;
        l_recorder.WatchType(mp_key);
        l_recorder.WatchType(mp_val);
        l_recorder.WatchStore();
        if (fromKey)
            l_key += l_new;
        else
            l_new += l_key;
        // The old pair's disconnection (asked on the key, whose One end is full) before the new connection.
        QStringList l_expected = Row("d", l_key, l_old);
        // Only the connection row turns round with the asking side. The displacement before it
        // starts from the key in both rows, because it is the key that gives up its old value.
        l_expected << (fromKey ? Row("c", l_key, l_new) : Row("c", l_new, l_key));
        QCOMPARE(l_recorder.log, l_expected);
        // Bob is replaced, not joined: the key ends with alice alone.
        QCOMPARE(l_key.GetItems("val"), ItemSet({l_new}));
        QVERIFY(l_old.IsDisconnectedFromAll());
        QVERIFY(mp_val->HasItem("bob").IsNotNull()); // left for the collection
    }

    void oneEndReplacementOnBothEnds()
    {
        // Two complete couples, so that joining h1 to w2 has to break both before it can connect.
        ItemPtr l_h1 = (*mp_husband)["h1"], l_w1 = (*mp_wife)["w1"];
        ItemPtr l_h2 = (*mp_husband)["h2"], l_w2 = (*mp_wife)["w2"];
        l_h1 += l_w1;
        l_h2 += l_w2;
        Recorder l_recorder;
        l_recorder.WatchType(mp_husband);
        l_recorder.WatchType(mp_wife);
        l_recorder.WatchStore();
        // Inspect the half-made state the second displacement runs in: h1 lists w2, w2 does not list h1.
        mp_wife->disconnected.insert(
            l_recorder.Make<ConnectionInfo>(
                [&](ConnectionInfo i_info)
                {
                    // Both displacements reach this handler, first with w1 and then with w2. The
                    // check lets only the second one through, when h1 has already taken w2 but w2
                    // still has to let go of h2.
                    if (i_info.first == l_w2)
                        l_recorder.log
                            << QString("half %1 %2").arg(l_h1.IsConnected(l_w2)).arg(l_w2.IsConnected(l_h1));
                }));
        l_h1 += l_w2;
        QStringList l_log = l_recorder.log;
        QCOMPARE(l_log.removeAll("half 1 0"), 1);
        QStringList l_expected = Row("d", l_h1, l_w1);
        // The second displacement is asked on w2, so its row begins with the wife's side, while
        // the first one and the new connection begin with h1.
        l_expected << Row("d", l_w2, l_h2) << Row("c", l_h1, l_w2);
        QCOMPARE(l_log, l_expected);
        QVERIFY(l_w1.IsDisconnectedFromAll());
        QVERIFY(l_h2.IsDisconnectedFromAll());
    }

    void connectingTwiceFiresNothing()
    {
        ItemPtr l_a = (*mp_alpha)["a"];
        ItemPtr l_b = (*mp_beta)["b"];
        l_a += l_b;
        Recorder l_recorder;
        l_recorder.WatchType(mp_alpha);
        l_recorder.WatchStore();
        l_recorder.WatchPair(mp_alpha, mp_beta, true, "pair");
        // The operator returns its right-hand item even when the two are already connected, and
        // repeating the connection from either end stays silent.
        QCOMPARE(l_b += l_a, l_a);
        QCOMPARE(l_a += l_b, l_b);
        QVERIFY(l_recorder.log.isEmpty());
        QCOMPARE(l_a.GetItems("beta").size(), size_t(1));
    }

    // Disconnect does not check first whether there is a link: the types, the store and the pair
    // handler are told as if one had ended. A handler therefore can't take a disconnection as
    // proof that the items were connected.
    void disconnectingUnconnectedStillNotifies()
    {
        ItemPtr l_a = (*mp_alpha)["a"];
        ItemPtr l_b = (*mp_beta)["b"];
        Recorder l_recorder;
        l_recorder.WatchType(mp_alpha);
        l_recorder.WatchType(mp_beta);
        l_recorder.WatchStore();
        l_recorder.WatchPair(mp_alpha, mp_beta, false, "pair");
        l_a -= l_b;
        QStringList l_expected = Row("d", l_a, l_b);
        l_expected << "pair alpha:a beta:b";
        QCOMPARE(l_recorder.log, l_expected);
        QVERIFY(l_a.IsDisconnectedFromAll());
    }

    void pairHandlerGetsItsFirstTypeFirst()
    {
        Recorder l_recorder;
        l_recorder.WatchPair(mp_room, mp_inRoom, true, "entered");
        ItemPtr l_room = (*mp_room)["lobby"];
        // Made without a value, so its label is "in_room:" with nothing after the colon.
        ItemPtr l_flag = mp_inRoom->NewItem();
        l_room += l_flag;
        // Logs nothing, as the handler was registered for connections only. The two expected lines
        // come from the connects on either side, and both put the room first even when the flag is
        // asked.
        l_room -= l_flag;
        l_flag += l_room;
        QCOMPARE(l_recorder.log, QStringList({"entered room:lobby in_room:", "entered room:lobby in_room:"}));
    }

    void unrelatedPairHandlerThrows()
    {
        FunctionHandler<ConnectionInfo&> l_handler([](ConnectionInfo&) {});
        try
        {
            // Alpha and key were never related, so there is no pair set to put the handler in.
            d.AddConnectionEventHandler(mp_alpha, mp_key, &l_handler);
            QFAIL("no exception");
        }
        catch (NotRelatedException* lp_error)
        {
            // The exception is thrown as a pointer, which makes the catcher its owner.
            delete lp_error;
        }
    }

    void destroyedOwnerIsNeverCalledAndItsHandlerGoes()
    {
        // Earlier cases' handlers are withdrawn lazily too: let one notification sweep them first.
        (*mp_alpha)["sweep"] += (*mp_beta)["sweep"];
        auto lp_recorder = std::make_unique<Recorder>();
        lp_recorder->WatchConnections(mp_alpha->connected, "gone");
        lp_recorder->WatchPair(mp_alpha, mp_beta, true, "gone pair");
        Recorder l_staying;
        l_staying.WatchConnections(mp_alpha->connected, "here");
        // Taken after the sweep above, so it counts the live handlers, "gone" and "here" among
        // them. It would be off by the leftovers of earlier cases without that sweep.
        const size_t l_before = mp_alpha->connected.size();
        lp_recorder.reset();
        QCOMPARE(mp_alpha->connected.size(), l_before); // withdrawn lazily
        (*mp_alpha)["a"] += (*mp_beta)["b"];
        QCOMPARE(l_staying.log, QStringList({"here alpha:a beta:b"}));
        // The connection just made was the notification that dropped the dead handler, so the set
        // is one smaller.
        QCOMPARE(mp_alpha->connected.size(), l_before - 1);
    }

    void handlerAddedDuringDeliveryWaitsForTheNext()
    {
        Recorder l_recorder;
        bool l_added = false;
        mp_alpha->itemAdded.insert(l_recorder.Make<ItemPtr>(
            [&](ItemPtr)
            {
                if (l_added)
                    return;
                // Set before registering, so the handler adds the late one once. Otherwise
                // "second" would register another.
                l_added = true;
                l_recorder.WatchItems(mp_alpha->itemAdded, "late");
            }));
        (*mp_alpha)["first"];
        // The late handler joined while "first" was being delivered and must not hear of it, since
        // that walk runs over a copy taken earlier.
        QVERIFY(l_recorder.log.isEmpty());
        (*mp_alpha)["second"];
        QCOMPARE(l_recorder.log, QStringList({"late alpha:second"}));
    }

    // Each of two handlers, when it runs first, destroys the other's owner and fires the same notification
    // again: the nested walk deletes the other handler while the outer walk still holds it in its copy.
    void handlerDeletedByNestedWalkIsNotTouched()
    {
        auto lp_first = std::make_unique<Recorder>();
        auto lp_second = std::make_unique<Recorder>();
        int l_calls = 0;
        bool l_nested = false;
        // Either handler may run first. That one counts 1, destroys the other's owner and adds
        // "nested"; the nested walk calls the survivor again, which counts 2 and returns at the
        // flag. A call to the dead handler would bring the count to 3.
        auto l_killOther = [&](std::unique_ptr<Recorder>& io_other)
        {
            ++l_calls;
            if (l_nested)
                return;
            l_nested = true;
            io_other.reset();
            (*mp_alpha)["nested"];
        };
        mp_alpha->itemAdded.insert(lp_first->Make<ItemPtr>([&](ItemPtr) { l_killOther(lp_second); }));
        mp_alpha->itemAdded.insert(lp_second->Make<ItemPtr>([&](ItemPtr) { l_killOther(lp_first); }));
        (*mp_alpha)["outer"];
        // The survivor ran in the outer walk and again in the nested one; the other never after its death.
        QCOMPARE(l_calls, 2);
        // The nested walk already swept the dead handler out, leaving the survivor.
        QCOMPARE(mp_alpha->itemAdded.size(), size_t(1));
        lp_first.reset();
        // One of the two owners was destroyed inside the handler, so one of these resets does
        // nothing. The item added next sweeps out the remaining handler.
        lp_second.reset();
        (*mp_alpha)["after"];
        QVERIFY(mp_alpha->itemAdded.empty());
    }

    // Handlers that remove items while a walk over a copy runs: nothing is touched after its removal
    // (the sanitizer build checks the memory), nothing is removed or reported twice.
    void removalWalkSurvivesHandlersRemovingPartners()
    {
        ItemPtr l_a = (*mp_alpha)["a"];
        for (const char* l_value : {"p1", "p2", "p3", "p4", "p5"})
            l_a += (*mp_beta)[l_value];
        Recorder l_recorder;
        l_recorder.WatchItems(mp_beta->itemRemoved, "removed");
        l_recorder.WatchConnections(mp_alpha->disconnected, "row");
        bool l_done = false;
        mp_alpha->disconnected.insert(l_recorder.Make<ConnectionInfo>(
            [&l_done](ConnectionInfo i_info)
            {
                // At the first row, remove every other partner and the item itself once more.
                if (l_done)
                    return;
                // Set before the removals below, because each of them undoes a connection and so
                // calls this handler again.
                l_done = true;
                for (const ItemPtr& l_partner : g("beta"))
                    if (l_partner != i_info.second)
                        l_partner.Remove();
                // The item is already being removed by the outer call; this second request must
                // neither report it again nor disturb that walk.
                i_info.first.Remove();
            }));
        l_a.Remove();
        QVERIFY(mp_alpha->HasItem("a").IsNull());
        // The partner of the first row is spared by the handler, so one of five is left and four
        // removals are reported.
        QCOMPARE(mp_beta->ItemCount(), size_t(1));
        QCOMPARE(l_recorder.log.filter("removed").size(), 4);
        QCOMPARE(l_recorder.log.filter("row").size(), 5); // one row per connection, never two
        // removeDuplicates returns how many lines it dropped, so 0 means that each line was
        // unique.
        QCOMPARE(l_recorder.log.removeDuplicates(), 0);
    }

    void disconnectByTypeSurvivesHandlersRemovingItems_data()
    {
        QTest::addColumn<bool>("removeSelf");
        QTest::newRow("handler removes the item") << true;
        QTest::newRow("handler removes the next partner") << false;
    }
    void disconnectByTypeSurvivesHandlersRemovingItems()
    {
        QFETCH(bool, removeSelf);
        ItemPtr l_a = (*mp_alpha)["a"];
        for (const char* l_value : {"p1", "p2", "p3"})
            l_a += (*mp_beta)[l_value];
        Recorder l_recorder;
        l_recorder.WatchConnections(mp_alpha->disconnected, "row");
        bool l_done = false;
        mp_alpha->disconnected.insert(l_recorder.Make<ConnectionInfo>(
            [&](ConnectionInfo i_info)
            {
                // The removals below end further connections and would re-enter here.
                if (l_done)
                    return;
                l_done = true;
                // The first choice takes away the item whose partners are being walked, the second
                // the partners the walk has yet to reach. The pair just reported is no longer
                // linked, so GetItems gives the other two.
                if (removeSelf)
                    i_info.first.Remove();
                else
                    for (const ItemPtr& l_partner : i_info.first.GetItems("beta"))
                        l_partner.Remove();
            }));
        l_a.Disconnect("beta");
        // Three connections, three rows, whoever ended them.
        QCOMPARE(l_recorder.log.size(), 3);
        QCOMPARE(l_recorder.log.removeDuplicates(), 0);
        QCOMPARE(mp_alpha->ItemCount(), size_t(removeSelf ? 0 : 1));
        // Removing the item leaves all three partners; removing the remaining partners leaves the
        // one whose connection ended first.
        QCOMPARE(mp_beta->ItemCount(), size_t(removeSelf ? 3 : 1));
        for (const ItemPtr& l_partner : g("beta"))
            QVERIFY(l_partner.IsDisconnectedFromAll());
    }

    void setRemovalSurvivesHandlersRemovingMembers()
    {
        // The five members share one partner, so every removal also has a connection to undo.
        for (const char* l_value : {"m1", "m2", "m3", "m4", "m5"})
            (*mp_alpha)[l_value] += (*mp_beta)["shared"];
        Recorder l_recorder;
        l_recorder.WatchItems(mp_alpha->itemRemoved, "removed");
        mp_alpha->itemRemoved.insert(l_recorder.Make<ItemPtr>(
            [](ItemPtr)
            {
                // No flag stops the nesting here: every removal made by the handler calls it
                // again, while the outer walk over the set still holds members that are gone by
                // the time it reaches them.
                for (const ItemPtr& l_other : g("alpha"))
                    l_other.Remove();
            }));
        g("alpha").Remove();
        QCOMPARE(mp_alpha->ItemCount(), size_t(0));
        // One line per member, however deeply nested its removal was.
        QCOMPARE(l_recorder.log.size(), 5);
        QCOMPARE(l_recorder.log.removeDuplicates(), 0);
        QVERIFY((*mp_beta)["shared"].IsDisconnectedFromAll());
    }

    void connectWhoseDisplacementRemovesAnItem_data()
    {
        QTest::addColumn<bool>("removeKey");
        QTest::newRow("handler removes the new value") << false;
        QTest::newRow("handler removes the key") << true;
    }
    // The handler runs in the middle of a connect, after the old value is displaced and before the
    // new connection is reported, and removes one of the two items being joined. The connect must
    // then give up without linking the survivor to an item that is gone.
    void connectWhoseDisplacementRemovesAnItem()
    {
        QFETCH(bool, removeKey);
        ItemPtr l_key = (*mp_key)["k"];
        ItemPtr l_old = (*mp_val)["old"];
        ItemPtr l_new = (*mp_val)["new"];
        l_key += l_old;
        Recorder l_recorder;
        l_recorder.WatchConnections(mp_key->connected, "connected");
        mp_key->disconnected.insert(
            l_recorder.Make<ConnectionInfo>([&](ConnectionInfo) { (removeKey ? l_key : l_new).Remove(); }));
        l_key += l_new;
        // No connection is reported, because none was completed.
        QVERIFY(l_recorder.log.isEmpty());
        QVERIFY(l_old.IsDisconnectedFromAll());
        if (removeKey)
            QVERIFY(l_new.IsDisconnectedFromAll());
        else
            QVERIFY(l_key.IsDisconnectedFromAll());
    }

    void itemRemovedByItsOwnAdditionGivesNull()
    {
        Recorder l_recorder;
        // The item is removed while its own addition is still being delivered, so GetItem has to
        // notice this afterwards and return null in place of the item it made.
        mp_alpha->itemAdded.insert(l_recorder.Make<ItemPtr>([](ItemPtr i_item) { i_item.Remove(); }));
        QVERIFY(mp_alpha->GetItem("short-lived").IsNull());
        QVERIFY(mp_alpha->HasItem("short-lived").IsNull());
    }

    // Handlers live on the heap: the order they hear of a change follows their registration, never where
    // the allocator put them. Each row registers its handlers from the highest address down, so the two
    // orders differ, registers one a second time (it keeps its place) and has another withdrawn.
    void handlersRunInRegistrationOrder_data()
    {
        QTest::addColumn<QString>("notification");
        QTest::newRow("type item-added") << "type";
        QTest::newRow("store connected") << "store";
        QTest::newRow("pair handler") << "pair";
    }
    void handlersRunInRegistrationOrder()
    {
        QFETCH(QString, notification);
        Recorder l_recorder;
        // The owner of one handler goes before the change, which withdraws it.
        auto lp_leaving = std::make_unique<Recorder>();
        // An arbitrary number from the middle of the eight; its handler belongs to the owner that
        // leaves early.
        const int l_withdrawn = 5;
        const bool l_pair = notification == QLatin1String("pair");
        std::vector<std::pair<void*, int>> l_made;
        // Each kind of notification takes its own handler type, and pair handlers get the info by
        // reference. A row fills just one of these lists, in number order, so a handler's number
        // is also its index.
        std::vector<EventHandlerBase<ItemPtr>*> l_itemHandlers;
        std::vector<EventHandlerBase<ConnectionInfo>*> l_connectionHandlers;
        std::vector<EventHandlerBase<ConnectionInfo&>*> l_pairHandlers;
        for (int l_number = 0; l_number < 8; ++l_number)
        {
            const QString l_tag = QString::number(l_number);
            QStringList& l_log = l_recorder.log;
            Recorder& l_owner = l_number == l_withdrawn ? *lp_leaving : l_recorder;
            void* lp_handler = nullptr;
            if (notification == QLatin1String("type"))
                lp_handler = l_itemHandlers.emplace_back(
                    l_owner.Make<ItemPtr>([&l_log, l_tag](ItemPtr) { l_log << l_tag; }));
            else if (!l_pair)
                lp_handler = l_connectionHandlers.emplace_back(
                    l_owner.Make<ConnectionInfo>([&l_log, l_tag](ConnectionInfo) { l_log << l_tag; }));
            else
                lp_handler = l_pairHandlers.emplace_back(
                    l_owner.Make<ConnectionInfo&>([&l_log, l_tag](ConnectionInfo&) { l_log << l_tag; }));
            l_made.emplace_back(lp_handler, l_number);
        }
        // Pairs compare by address first, so this puts the highest address in front. Registering
        // in this sequence makes an address-ordered delivery come out exactly reversed.
        std::sort(l_made.begin(), l_made.end(), std::greater<>());
        const auto l_register = [&](int i_number)
        {
            if (notification == QLatin1String("type"))
                mp_alpha->itemAdded.Add(l_itemHandlers[size_t(i_number)]);
            else if (!l_pair)
                d.connected.Add(l_connectionHandlers[size_t(i_number)]);
            else
                d.AddConnectionEventHandler(mp_alpha, mp_beta, l_pairHandlers[size_t(i_number)]);
        };
        QStringList l_expected;
        for (const auto& l_handler : l_made)
        {
            l_register(l_handler.second);
            // The withdrawn handler is registered like the others but never expected in the log.
            if (l_handler.second != l_withdrawn)
                l_expected << QString::number(l_handler.second);
        }
        // A second registration of the first handler: its number must still come once and at the
        // head, not again at the end. It is done while every owner is alive.
        l_register(l_made.front().second);
        lp_leaving.reset();

        const ItemPtr l_alpha = mp_alpha->GetItem(Value("a"));
        // For the type row, adding the alpha item was already the change to report; the other two
        // rows need a connection.
        if (notification != QLatin1String("type"))
            l_alpha += mp_beta->GetItem(Value("b"));
        QCOMPARE(l_recorder.log, l_expected);
    }

    // A removal's handler throws, once: on the type's removal, the store's, a partner's disconnection, or two
    // of them. The item is gone all the same, with every connection undone and every other handler told;
    // the caller gets the first exception, once the store is whole; and the next removal is as any other.
    void removalWhoseHandlerThrowsIsWhole_data()
    {
        QTest::addColumn<QStringList>("throwers");
        QTest::newRow("the type's removal") << QStringList{"alpha-"};
        QTest::newRow("the store's removal") << QStringList{"store-"};
        QTest::newRow("a partner's disconnection") << QStringList{"betad"};
        QTest::newRow("two of them") << QStringList{"store-", "alpha-"};
    }
    void removalWhoseHandlerThrowsIsWhole()
    {
        QFETCH(QStringList, throwers);
        ItemPtr l_a = (*mp_alpha)["a"];
        ItemPtr l_b = (*mp_alpha)["b"];
        for (const char* l_value : {"x", "y"})
        {
            l_a += (*mp_beta)[l_value];
            l_b += (*mp_beta)[l_value];
        }
        Recorder l_recorder;
        l_recorder.WatchType(mp_alpha);
        l_recorder.WatchType(mp_beta);
        l_recorder.WatchStore();
        // The tags still due to throw. Each thrower strikes out its own before throwing, so it
        // fires once even where its notification comes twice, as the partners' disconnections do
        // for x and y.
        QStringList l_armed = throwers;
        const auto l_thrower = [&](const QString& i_tag)
        {
            // The generic parameter lets one factory serve both the item handlers and the
            // connection handlers.
            return [&l_armed, i_tag](auto)
            {
                if (l_armed.removeAll(i_tag))
                    throw std::runtime_error(i_tag.toStdString());
            };
        };
        // All three throwers are installed in every row; those whose tag is not armed just return.
        mp_alpha->itemRemoved.insert(l_recorder.Make<ItemPtr>(l_thrower("alpha-")));
        d.itemRemoved.insert(l_recorder.Make<ItemPtr>(l_thrower("store-")));
        mp_beta->disconnected.insert(l_recorder.Make<ConnectionInfo>(l_thrower("betad")));

        QString l_caught;
        try
        {
            l_a.Remove();
        }
        catch (const std::exception& i_thrown)
        {
            l_caught = QString::fromLatin1(i_thrown.what());
        }
        // Empty only if each armed thrower was reached, so in the row with two the second was
        // still told after the first had thrown.
        QVERIFY(l_armed.isEmpty());
        // Handlers of one notification run in address order: which of two throwers came first is not known.
        QVERIFY2(throwers.contains(l_caught), qPrintable(l_caught));
        QVERIFY(mp_alpha->HasItem("a").IsNull());
        QCOMPARE(mp_alpha->ItemCount(), size_t(1));
        // Each partner has lost a and kept b, which shows that the exception neither stopped the
        // disconnecting halfway nor let it go too far.
        for (const char* l_value : {"x", "y"})
        {
            const ItemPtr l_partner = mp_beta->HasItem(l_value);
            QCOMPARE(l_partner.GetItems("alpha").size(), size_t(1));
            QVERIFY(l_partner.IsConnected(l_b));
        }
        // Recording handlers heard everything once despite the throw: one line each from the type
        // and the store, then two disconnections, for x and y, on either side.
        QCOMPARE(l_recorder.log.filter("alpha- alpha:a").size(), 1);
        QCOMPARE(l_recorder.log.filter("store- alpha:a").size(), 1);
        QCOMPARE(l_recorder.log.filter("betad beta:").size(), 2);
        QCOMPARE(l_recorder.log.filter("alphad alpha:a").size(), 2);

        l_recorder.log.clear();
        // Nothing is armed any more, so this removal runs without exceptions and shows that the
        // earlier one left no half-done state behind.
        l_b.Remove();
        QVERIFY(mp_alpha->HasItem("b").IsNull());
        QCOMPARE(mp_alpha->ItemCount(), size_t(0));
        // With b gone too, the partners have no connections left, yet they are still found by
        // value.
        for (const char* l_value : {"x", "y"})
            QVERIFY(mp_beta->HasItem(l_value).IsDisconnectedFromAll());
        QCOMPARE(l_recorder.log.filter("alpha- alpha:b").size(), 1);
        QCOMPARE(l_recorder.log.filter("store- alpha:b").size(), 1);
        QCOMPARE(l_recorder.log.filter("betad beta:").size(), 2);
    }
};

QUORVANE_TEST_MAIN(TestNotifications)
#include "tst_notifications.moc"
