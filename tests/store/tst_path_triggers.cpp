// Path triggers: patterns that fire once when they come true, whatever the order of their connections,
// only for their own root item, and that go away with their owner.
#include "Recorder.h"
#include "TestMain.h"

#include <algorithm>
#include <array>
#include <memory>

// Builds small trees of PathNode over a handful of related types, registers them on the shared
// store d, then connects and disconnects items and compares what the handlers logged. The types
// are made once and kept in the member pointers, while items are cleared before each test, so a
// test starts with no edges. Handlers made by a Recorder live as long as it does, which ties a
// trigger's life to a local variable of the test. The last tests count the handlers on a pair of
// types to see when a trigger is really gone.
class TestPathTriggers : public QObject
{
    Q_OBJECT

    Type* mp_request = nullptr;
    Type* mp_requestId = nullptr;
    Type* mp_connectionType = nullptr;
    Type* mp_user = nullptr;
    Type* mp_address = nullptr;
    Type* mp_port = nullptr;
    Type* mp_obfuscatedPort = nullptr;
    Type* mp_isOnline = nullptr;
    Type* mp_inUserList = nullptr;
    Type* mp_interest = nullptr;
    Type* mp_global = nullptr;
    Type* mp_globalValue = nullptr;
    Type* mp_room = nullptr;
    Type* mp_roomOperators = nullptr;

    // The brokered-connection pattern: the request, its id, its connection type and its user, and the
    // user's address, port and obfuscated port; the handler gets the request.
    void WatchCompleteRequests(Recorder& io_recorder, const QString& i_tag)
    {
        // Children attach themselves to the parent they are given, so only the root is handed
        // over. Once the registration succeeds the tree belongs to the store and is not deleted
        // here; only a refused tree stays with the caller, as in unrelatedEdgeIsRejectedWhole.
        PathNode* lp_root = new PathNode(&d, "peer_connection_request");
        new PathNode(lp_root, "peer_connection_request_id", 0);
        new PathNode(lp_root, "peer_connection_type", 0);
        PathNode* lp_user = new PathNode(lp_root, "user", 0);
        new PathNode(lp_user, "user_address", 0);
        new PathNode(lp_user, "user_port", 0);
        new PathNode(lp_user, "user_obfuscated_port", 0);
        // The tag is captured by value because the handler runs long after this method has
        // returned. The recorder can be captured by reference, since the handler is made by it and
        // ends with it.
        d.AddPathEventHandler(lp_root,
                              io_recorder.Make<ItemPtr>([&io_recorder, i_tag](ItemPtr i_root)
                                                        { io_recorder.log << i_tag + " " + Label(i_root); }));
    }

    // Registers two separate patterns on user. In both, in_user_list with relation 1 only has to
    // hold, while the is_online edge is the event: 2 reacts to its connection, 5 to its
    // disconnection.
    void WatchUserList(Recorder& io_recorder)
    {
        PathNode* lp_online = new PathNode(&d, "user");
        new PathNode(lp_online, "is_online", 2);
        new PathNode(lp_online, "in_user_list", 1);
        d.AddPathEventHandler(lp_online,
                              io_recorder.Make<ItemPtr>([&io_recorder](ItemPtr i_user)
                                                        { io_recorder.log << "online " + Label(i_user); }));
        PathNode* lp_offline = new PathNode(&d, "user");
        new PathNode(lp_offline, "is_online", 5);
        new PathNode(lp_offline, "in_user_list", 1);
        d.AddPathEventHandler(lp_offline,
                              io_recorder.Make<ItemPtr>([&io_recorder](ItemPtr i_user)
                                                        { io_recorder.log << "offline " + Label(i_user); }));
    }

private slots:
    // Runs once, before the first test. The relations must exist before a pattern names them, as
    // AddPathEventHandler throws for an edge between unrelated types.
    void initTestCase()
    {
        mp_request = d.NewType("peer_connection_request", 0, false, true);
        mp_requestId = d.NewType("peer_connection_request_id", 2, false, true);
        mp_connectionType = d.NewType("peer_connection_type", 2, false, true);
        mp_user = d.NewType("user", 0, false, true);
        mp_address = d.NewType("user_address", 2, false, true);
        mp_port = d.NewType("user_port", 2, false, true);
        mp_obfuscatedPort = d.NewType("user_obfuscated_port", 2, false, true);
        mp_request->RelateToType(mp_requestId, 0, 0, false);
        mp_request->RelateToType(mp_connectionType, 1, 0, false);
        mp_request->RelateToType(mp_user, 1, 0, false);
        mp_user->RelateToType(mp_address, 1, 0, false);
        mp_user->RelateToType(mp_port, 1, 0, false);
        mp_user->RelateToType(mp_obfuscatedPort, 1, 0, false);
        mp_isOnline = d.NewType("is_online", 2, true, false);
        mp_inUserList = d.NewType("in_user_list", 2, true, false);
        mp_user->RelateToType(mp_isOnline, 1, 0, false);
        mp_user->RelateToType(mp_inUserList, 1, 0, false);
        mp_interest = d.NewType("interest", 2, false, true);
        // With 1, 1 a user holds several interests side by side, which the relation 3 test needs.
        // With 1, 0, as for user_address, a second partner on the user's side replaces the first.
        mp_user->RelateToType(mp_interest, 1, 1, false);
        mp_global = d.NewType("global", 0, false, true);
        mp_globalValue = d.NewType("global_value", 2, false, true);
        mp_global->RelateToType(mp_globalValue, 1, 0, false);
        mp_room = d.NewType("room", 0, false, true);
        mp_roomOperators = d.NewType("room_operators", 1, true, false);
        mp_roomOperators->RelateToType(mp_room, 0, 0, false);
        mp_user->RelateToType(mp_roomOperators, 1, 1, false);
    }

    // QtTest calls this before each test. Names such as "bob" and "ann" recur, and edges left by
    // an earlier test would complete a pattern too early or turn a connection into one that
    // already exists.
    void init() { d.RemoveAllItems(); }

    // Tries each order of the six edges. The order 3, 4, 5, 0, 1, 2, for instance, completes the
    // user first and then the request's own edges, so nothing may fire until edge 2 joins the two
    // halves.
    void sixEdgesFireOnceWhateverTheOrder()
    {
        Recorder l_recorder;
        WatchCompleteRequests(l_recorder, "complete");
        std::array<int, 6> l_order{0, 1, 2, 3, 4, 5};
        int l_run = 0;
        do
        {
            // Fresh request and user per round, because the edges of the round before are still in
            // the store.
            const QString l_suffix = QString::number(l_run++);
            ItemPtr l_request = (*mp_request)["r" + l_suffix];
            ItemPtr l_user = (*mp_user)["u" + l_suffix];
            // Drops the entry of the round before, so that the check for an early call sees this
            // round only.
            l_recorder.log.clear();
            for (int l_step = 0; l_step < 6; ++l_step)
            {
                switch (l_order[size_t(l_step)])
                {
                case 0:
                    l_request += (*mp_requestId)["id" + l_suffix];
                    break;
                case 1:
                    l_request += (*mp_connectionType)["P"];
                    break;
                case 2:
                    l_request += l_user;
                    break;
                case 3:
                    l_user += (*mp_address)["addr" + l_suffix];
                    break;
                case 4:
                    l_user += (*mp_port)[2234];
                    break;
                case 5:
                    l_user += (*mp_obfuscatedPort)[2235];
                    break;
                }
                // Steps 0 to 4 leave at least one edge missing, so the log must still be empty.
                // Step 5 completes the pattern and is checked after the loop, where a second entry
                // would fail too.
                if (l_step < 5 && !l_recorder.log.isEmpty())
                    QFAIL(qPrintable("fired early at step " + QString::number(l_step)));
            }
            QCOMPARE(l_recorder.log, QStringList({"complete " + Label(l_request)}));
        } while (std::next_permutation(l_order.begin(), l_order.end()));
        // 6! = 720. next_permutation reaches all orders only when it starts from the sorted one,
        // so this fails if the initial array is ever reordered.
        QCOMPARE(l_run, 720);
    }

    void completePatternFiresAgainOnAReplacedEdge()
    {
        Recorder l_recorder;
        WatchCompleteRequests(l_recorder, "complete");
        ItemPtr l_user = (*mp_user)["bob"];
        l_user += (*mp_address)["1.2.3.4"];
        l_user += (*mp_port)[2234];
        l_user += (*mp_obfuscatedPort)[2235];
        ItemPtr l_request = (*mp_request)["r"];
        l_request += (*mp_requestId)[1];
        l_request += (*mp_connectionType)["P"];
        l_request += l_user;
        QCOMPARE(l_recorder.log.size(), 1);
        l_user += (*mp_address)["5.6.7.8"]; // the One end replaces the old address
        // Replacing the address takes one edge away and adds another, yet gives just one more
        // call: the new edge makes the pattern complete again, while the loss of the old one is
        // not an event for relation 0.
        QCOMPARE(l_recorder.log,
                 QStringList({"complete " + Label(l_request), "complete " + Label(l_request)}));
        l_user += (*mp_address)["5.6.7.8"]; // already connected: nothing happens
        QCOMPARE(l_recorder.log.size(), 2);
    }

    // The three requests share one user, so the user's last edge completes all three patterns in
    // the same moment. The handler is still called once for that edge, not once per request.
    void severalCompleteRequestsGiveTheLowestOnce()
    {
        Recorder l_recorder;
        WatchCompleteRequests(l_recorder, "complete");
        ItemPtr l_user = (*mp_user)["bob"];
        ItemSet l_requests;
        for (int l_n = 0; l_n < 3; ++l_n)
        {
            ItemPtr l_request = (*mp_request)[l_n];
            l_request += (*mp_requestId)[l_n];
            l_request += (*mp_connectionType)["P"];
            l_request += l_user;
            l_requests.insert(l_request);
        }
        l_user += (*mp_address)["1.2.3.4"];
        l_user += (*mp_port)[2234];
        QVERIFY(l_recorder.log.isEmpty());
        l_user += (*mp_obfuscatedPort)[2235];
        // The expected request is taken from the set by its conversion to ItemPtr, so the test
        // relies on the same order of items as the set and spells out none itself.
        QCOMPARE(l_recorder.log, QStringList({"complete " + Label(ItemPtr(l_requests))}));
    }

    void userListTrigger()
    {
        Recorder l_recorder;
        WatchUserList(l_recorder);
        ItemPtr l_stranger = (*mp_user)["stranger"];
        ItemPtr l_friend = (*mp_user)["friend"];
        l_friend.NewItem("in_user_list");
        QVERIFY(l_recorder.log.isEmpty()); // relation 1 is a condition, never an event
        l_stranger.NewItem("is_online");
        QVERIFY(l_recorder.log.isEmpty());
        l_friend.NewItem("is_online");
        QCOMPARE(l_recorder.log, QStringList({"online user:friend"}));
        l_recorder.log.clear();
        // The stranger goes offline first and must leave no entry, as the in_user_list condition
        // fails for it; the single entry below therefore comes from the friend.
        l_stranger.Disconnect("is_online");
        l_friend.Disconnect("is_online");
        QCOMPARE(l_recorder.log, QStringList({"offline user:friend"}));
    }

    void triggerRootedAtAnItemIgnoresOtherItems()
    {
        Recorder l_recorder;
        ItemPtr l_codePage = (*mp_global)["extended_ascii_codepage"];
        ItemPtr l_other = (*mp_global)["username"];
        // Connected before the trigger is registered, so this value gives no call; registering
        // does not report what is already there.
        l_codePage += (*mp_globalValue)["windows-1252"];
        // The root is one item instead of a type, which limits the trigger to that item.
        PathNode* lp_root = new PathNode(l_codePage);
        new PathNode(lp_root, "global_value", 2);
        d.AddPathEventHandler(lp_root, l_recorder.Make<ItemPtr>(
                                           [&](ItemPtr i_key) {
                                               // Reads the value back through the key, which shows
                                               // that the new edge is already in place when the
                                               // handler runs.
                                               l_recorder.log
                                                   << Label(i_key) + " = " + i_key["global_value"].AsString();
                                           }));
        // The first line connects a value and the second replaces it, so both kinds of change on
        // another global item are seen to stay silent.
        l_other += (*mp_globalValue)["bob"];
        l_other += (*mp_globalValue)["ann"];
        QVERIFY(l_recorder.log.isEmpty());
        l_codePage += (*mp_globalValue)["windows-1251"];
        QCOMPARE(l_recorder.log, QStringList({"global:extended_ascii_codepage = windows-1251"}));
        l_codePage += (*mp_globalValue)["windows-1251"]; // the same value: no connection, no call
        QCOMPARE(l_recorder.log.size(), 1);
    }

    void stepByItemBelowTheRoot()
    {
        Recorder l_recorder;
        ItemPtr l_lobby = (*mp_room)["lobby"];
        ItemPtr l_kitchen = (*mp_room)["kitchen"];
        // Both operator lists are tied to their rooms before the triggers exist. From then on only
        // the edge between user and list changes, and the room step merely decides whether it
        // counts.
        ItemPtr l_lobbyOperators = l_lobby.NewItem("room_operators");
        ItemPtr l_kitchenOperators = l_kitchen.NewItem("room_operators");
        PathNode* lp_added = new PathNode(&d, "user");
        // The inner node is the room_operators step and becomes the parent of the lobby step,
        // which names an item rather than a type. Neither pointer is kept, as the tree hangs from
        // lp_added.
        new PathNode(new PathNode(lp_added, "room_operators", 0), l_lobby, 0);
        d.AddPathEventHandler(
            lp_added,
            l_recorder.Make<ItemPtr>([&](ItemPtr i_user) { l_recorder.log << "op+ " + Label(i_user); }));
        PathNode* lp_removed = new PathNode(&d, "user");
        new PathNode(new PathNode(lp_removed, "room_operators", 5), l_lobby, 0);
        d.AddPathEventHandler(
            lp_removed,
            l_recorder.Make<ItemPtr>([&](ItemPtr i_user) { l_recorder.log << "op- " + Label(i_user); }));
        ItemPtr l_ann = (*mp_user)["ann"];
        l_ann += l_kitchenOperators;
        l_ann -= l_kitchenOperators;
        QVERIFY(l_recorder.log.isEmpty());
        l_ann += l_lobbyOperators;
        l_ann -= l_lobbyOperators;
        QCOMPARE(l_recorder.log, QStringList({"op+ user:ann", "op- user:ann"}));
    }

    void relationThreeFiresWhileOtherPartnersRemain()
    {
        Recorder l_recorder;
        PathNode* lp_root = new PathNode(&d, "user");
        new PathNode(lp_root, "interest", 3);
        d.AddPathEventHandler(
            lp_root, l_recorder.Make<ItemPtr>([&](ItemPtr i_user) { l_recorder.log << Label(i_user); }));
        ItemPtr l_bob = (*mp_user)["bob"];
        l_bob += (*mp_interest)["jazz"];
        l_bob += (*mp_interest)["folk"];
        QVERIFY(l_recorder.log.isEmpty());
        // Folk is still connected when jazz goes, which is the case relation 3 reports; the two
        // connections before it gave no call.
        l_bob -= (*mp_interest)["jazz"];
        QCOMPARE(l_recorder.log, QStringList({"user:bob"}));
    }

    void triggerGoesWithItsOwner()
    {
        // Nobody else watches (user, interest) connections in this executable.
        QCOMPARE(d.PairHandlerCount(mp_user, mp_interest, true), size_t(0));
        int l_calls = 0;
        auto lp_owner = std::make_unique<Recorder>();
        PathNode* lp_root = new PathNode(&d, "user");
        new PathNode(lp_root, "interest", 0);
        d.AddPathEventHandler(lp_root, lp_owner->Make<ItemPtr>([&](ItemPtr) { ++l_calls; }));
        QCOMPARE(d.PairHandlerCount(mp_user, mp_interest, true), size_t(1));
        ItemPtr l_bob = (*mp_user)["bob"];
        l_bob += (*mp_interest)["jazz"];
        QCOMPARE(l_calls, 1);

        lp_owner.reset();
        QCOMPARE(d.PairHandlerCount(mp_user, mp_interest, true), size_t(1)); // inert until the pair changes
        // This change on the pair meets the trigger whose owner is gone: it is not called, so the
        // count of calls stays at 1, and it is taken off the pair, which brings the handler count
        // to 0.
        l_bob += (*mp_interest)["folk"];
        QCOMPARE(l_calls, 1);
        QCOMPARE(d.PairHandlerCount(mp_user, mp_interest, true), size_t(0));

        Recorder l_again;
        PathNode* lp_second = new PathNode(&d, "user");
        new PathNode(lp_second, "interest", 0);
        d.AddPathEventHandler(lp_second,
                              l_again.Make<ItemPtr>([&](ItemPtr i_user) { l_again.log << Label(i_user); }));
        QCOMPARE(d.PairHandlerCount(mp_user, mp_interest, true), size_t(1));
        (*mp_user)["ann"] += (*mp_interest)["jazz"];
        QCOMPARE(l_again.log, QStringList({"user:ann"}));
    }

    // A trigger's handler that destroys the owner of another trigger on the same pair while the dispatch
    // still holds that trigger in its copy: the other is skipped and dismantled, never called.
    void handlerDestroyingAnotherTriggersOwner()
    {
        auto lp_first = std::make_unique<Recorder>();
        auto lp_second = std::make_unique<Recorder>();
        int l_firstCalls = 0;
        int l_secondCalls = 0;
        // Each trigger gets the other's owner by reference, so either one can destroy the other
        // and the test need not know which is dispatched first.
        auto l_register = [&](Recorder& io_owner, std::unique_ptr<Recorder>& io_other, int& io_calls)
        {
            PathNode* lp_root = new PathNode(&d, "user");
            new PathNode(lp_root, "interest", 0);
            d.AddPathEventHandler(lp_root, io_owner.Make<ItemPtr>(
                                               [&](ItemPtr)
                                               {
                                                   ++io_calls;
                                                   // Must come before the nested change, so that this
                                                   // change already meets the other trigger without its
                                                   // owner. In the nested call the pointer is null and
                                                   // the reset does nothing.
                                                   io_other.reset();
                                                   (*mp_user)["nested"] += (*mp_interest)["nested"];
                                               }));
        };
        l_register(*lp_first, lp_second, l_firstCalls);
        l_register(*lp_second, lp_first, l_secondCalls);
        (*mp_user)["bob"] += (*mp_interest)["jazz"];
        // Whichever ran first ran again in the nested change; the other never ran.
        QCOMPARE(std::min(l_firstCalls, l_secondCalls), 0);
        // The call for bob counts 1 and connects the nested pair, which calls the same handler
        // again and counts 2. That second call connects a pair that already exists, so no third
        // call follows and the recursion ends.
        QCOMPARE(std::max(l_firstCalls, l_secondCalls), 2);
        lp_first.reset();
        lp_second.reset();
        (*mp_user)["ann"] += (*mp_interest)["jazz"];
        // Both owners are gone now, so ann's connection calls nobody and the sum stays 0 + 2; it
        // is also the change that clears what was left on the pair.
        QCOMPARE(l_firstCalls + l_secondCalls, 2);
        QCOMPARE(d.PairHandlerCount(mp_user, mp_interest, true), size_t(0));
    }

    // Room and user_port are never related in initTestCase, so the tree cannot be registered.
    void unrelatedEdgeIsRejectedWhole()
    {
        PathNode* lp_root = new PathNode(&d, "room");
        new PathNode(lp_root, "user_port", 0);
        bool l_thrown = false;
        FunctionHandler<ItemPtr> l_handler([](ItemPtr) {});
        try
        {
            d.AddPathEventHandler(lp_root, &l_handler);
        }
        catch (NotRelatedException* lp_error)
        {
            // The exception is thrown as a pointer, so whoever catches it has to delete it.
            delete lp_error;
            l_thrown = true;
        }
        QVERIFY(l_thrown);
        // A refused tree was not taken over, so it is freed here, unlike the roots in the other
        // tests.
        delete lp_root;
        QCOMPARE(d.PairHandlerCount(mp_room, mp_port, true), size_t(0));
    }
};

// The class with Q_OBJECT is declared in a .cpp, so its moc output is included after it; QtTest
// finds the test slots through that meta-object.
QUORVANE_TEST_MAIN(TestPathTriggers)
#include "tst_path_triggers.moc"
