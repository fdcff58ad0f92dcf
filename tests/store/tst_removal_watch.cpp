// The shared watch that lets a holder of store handles learn of their removal: what it is called with, which
// types reach it, and that a stop or its destruction ends its calls at once, even inside the very removal
// being announced (checked under the sanitizers).
#include "TestMain.h"

#include "store/Data.h"
#include "store/RemovalWatch.h"

#include <memory>
#include <vector>

class TestRemovalWatch : public QObject
{
    Q_OBJECT

    Type* mp_share = nullptr;
    Type* mp_folder = nullptr;
    int m_next = 0;

    // An item of its own value, so that no two cases share one.
    ItemPtr Fresh(Type* ip_type) { return ip_type->GetItem(Value(++m_next)); }

private slots:
    void initTestCase()
    {
        mp_share = d.NewType("watched_share", 0, false, true);
        mp_folder = d.NewType("watched_folder", 0, false, true);
        mp_share->RelateToType(mp_folder, 0, 0, false);
    }

    void init() { d.RemoveAllItems(); }

    // A holder asks the removed item who it belonged to, so it must still be connected when announced; a
    // removal of another type never reaches the watch.
    void callsWithTheItemStillConnected()
    {
        const ItemPtr l_share = Fresh(mp_share);
        const ItemPtr l_folder = Fresh(mp_folder);
        const ItemPtr l_other = Fresh(mp_folder);
        l_share += l_folder;
        std::vector<ItemPtr> l_seen;
        std::vector<ItemPtr> l_owners;
        RemovalWatch l_watch;
        l_watch.Watch(mp_folder,
                      [&](const ItemPtr& i_item)
                      {
                          l_seen.push_back(i_item);
                          l_owners.push_back(i_item["watched_share"]);
                      });
        QVERIFY(l_watch.IsWatching());
        l_folder.Remove();
        l_other.Remove();
        QCOMPARE(l_seen.size(), size_t(2));
        QVERIFY(l_seen[0] == l_folder);
        QVERIFY(l_owners[0] == l_share);
        QVERIFY(l_seen[1] == l_other);
        QVERIFY(l_owners[1].IsNull());
        l_share.Remove();
        QCOMPARE(l_seen.size(), size_t(2));
    }

    // Several types on one watch, as a holder of a share, its folders and its files needs.
    void watchesEachTypeItWasGiven()
    {
        int l_shares = 0;
        int l_folders = 0;
        RemovalWatch l_watch;
        l_watch.Watch(mp_share, [&](const ItemPtr&) { ++l_shares; });
        l_watch.Watch(mp_folder, [&](const ItemPtr&) { ++l_folders; });
        const ItemPtr l_share = Fresh(mp_share);
        l_share += Fresh(mp_folder);
        l_share += Fresh(mp_folder);
        d.RemoveAllItems();
        QCOMPARE(l_shares, 1);
        QCOMPARE(l_folders, 2);
    }

    void endsItsCalls_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("stopped before the removal") << "stop before";
        QTest::newRow("stopped by its own first call") << "stop inside";
        QTest::newRow("destroyed before the removal") << "destroy before";
        QTest::newRow("destroyed by its own first call") << "destroy inside";
    }

    // Two watches of the same type on one watch object: once it stops or goes inside the first call, the
    // second must not run, as its holder may be gone; a watch of another holder still runs.
    void endsItsCalls()
    {
        QFETCH(QString, how);
        auto lp_watch = std::make_unique<RemovalWatch>();
        RemovalWatch l_bystander;
        int l_calls = 0;
        int l_bystanderCalls = 0;
        const auto l_end = [&]
        {
            if (how.startsWith("stop"))
                lp_watch->Stop();
            else
                lp_watch.reset();
        };
        lp_watch->Watch(mp_folder,
                        [&](const ItemPtr&)
                        {
                            ++l_calls;
                            if (how.endsWith("inside"))
                                l_end();
                        });
        lp_watch->Watch(mp_folder, [&](const ItemPtr&) { ++l_calls; });
        l_bystander.Watch(mp_folder, [&](const ItemPtr&) { ++l_bystanderCalls; });
        if (how.endsWith("before"))
            l_end();
        Fresh(mp_folder).Remove();
        Fresh(mp_folder).Remove();
        QCOMPARE(l_calls, how.endsWith("inside") ? 1 : 0);
        QCOMPARE(l_bystanderCalls, 2);
        if (lp_watch)
            QVERIFY(!lp_watch->IsWatching());
    }

    // A stopped watch can watch again, from then on only.
    void watchesAgainAfterAStop()
    {
        int l_calls = 0;
        RemovalWatch l_watch;
        l_watch.Watch(mp_folder, [&](const ItemPtr&) { ++l_calls; });
        l_watch.Stop();
        QVERIFY(!l_watch.IsWatching());
        Fresh(mp_folder).Remove();
        l_watch.Watch(mp_folder, [&](const ItemPtr&) { l_calls += 10; });
        Fresh(mp_folder).Remove();
        QCOMPARE(l_calls, 10);
    }
};

QUORVANE_TEST_MAIN(TestRemovalWatch)
#include "tst_removal_watch.moc"
