// What a hostile side of the distributed tree can make the client hold or write: children beyond the
// capacity reported to the server, children that never read while the parent relays megabytes, and the
// drops that must leave the log alone.
#include "DNetFixture.h"
#include "ProcessFigures.h"
#include "TestMain.h"
#include "store/Clock.h"

#include <QFile>
#include <QtTest>

#include <algorithm>
#include <limits>

namespace
{
QByteArray SearchFields(const QString& i_user, quint32 i_ticket, const QString& i_text)
{
    return MessageBuilder().U32(49).Str(i_user).U32(i_ticket).Str(i_text).Body();
}
QByteArray Body(quint8 i_code, const QByteArray& i_fields)
{
    return QByteArray(1, static_cast<char>(i_code)) + i_fields;
}

// Offers one possible parent, lets it send a search and waits until the client has adopted it.
ScriptedPeer* Adopt(DNetHarness& io_net, const QString& i_name)
{
    ScriptedPeer* lp_parent = io_net.NewParent();
    if (!io_net.OfferParents({DNetHarness::Entry(i_name, lp_parent)}) || !lp_parent->WaitForInit())
        return nullptr;
    lp_parent->SendDistributed(3, MessageBuilder().Bytes(SearchFields("seeker", 1, "first")));
    if (!ScriptedPeer::SpinUntil([&] { return io_net.Manager().HasParent(); }, 5000))
        return nullptr;
    return lp_parent;
}

// Sends a level from the parent and waits until the client has taken it: everything the parent sent
// before has been handled by then.
bool Settle(DNetHarness& io_net, ScriptedPeer& io_parent, qint32 i_level)
{
    io_parent.SendDistributed(4, MessageBuilder().I32(i_level));
    const QString l_expected = QString::number(i_level + 1);
    return ScriptedPeer::SpinUntil([&] { return io_net.Manager().TreeState("dnet_level") == l_expected; },
                                   20000);
}
} // namespace

class DNetBudgetsTest : public QObject
{
    Q_OBJECT

private slots:
    // The capacity decides only what the server hears: every child is taken, also beyond it and below the
    // minimum speed, so the tree heals around a node that left. A child already held may reconnect, and
    // every child is served.
    void childrenBeyondReportedCapacityAreTaken_data()
    {
        QTest::addColumn<int>("minSpeed");
        QTest::addColumn<int>("ratio");
        QTest::addColumn<int>("speed");
        QTest::addColumn<bool>("canParent");
        // Capacity: (speed * 10 / 1024) / ratio.
        QTest::newRow("capacity 3") << 1 << 100 << 30 * 1024 << true;
        QTest::newRow("capacity 1") << 1 << 100 << 10 * 1024 << true;
        QTest::newRow("below the minimum speed") << 100 << 1 << 30 * 1024 << false;
        QTest::newRow("ratio 0") << 1 << 0 << 30 * 1024 << false;
    }
    void childrenBeyondReportedCapacityAreTaken()
    {
        QFETCH(int, minSpeed);
        QFETCH(int, ratio);
        QFETCH(int, speed);
        QFETCH(bool, canParent);
        DNetHarness l_net;
        QVERIFY(l_net.LoggedIn());
        QVERIFY(l_net.Server().Deliver(ServerMessages::ParentMinSpeed(minSpeed) +
                                       ServerMessages::ParentSpeedRatio(ratio)));
        SetSetting("upload_speed", Value(speed));
        QCOMPARE(l_net.Manager().CanParent(), canParent);
        DNetLog l_log;

        const int l_offered = 12;
        std::vector<ScriptedPeer*> l_children;
        for (int l_index = 0; l_index < l_offered; ++l_index)
        {
            l_children.push_back(l_net.NewChild(QStringLiteral("cap%1").arg(l_index)));
            QVERIFY(l_children.back());
        }
        QCOMPARE(l_net.Manager().ChildCount(), l_offered);
        QCOMPARE(l_log.m_lines.filter(QStringLiteral("reached, refusing")).size(), 0);
        // Taking children does not change what the server was told.
        QCOMPARE(l_net.Manager().CanParent(), canParent);

        // The first child connects again: that replaces it and is no new child.
        ScriptedPeer* lp_again = l_net.NewChild(QStringLiteral("cap0"));
        QVERIFY(lp_again);
        QVERIFY(l_children[0]->WaitForClosed());
        QCOMPARE(l_net.Manager().ChildCount(), l_offered);
        l_children[0] = lp_again;

        const QByteArray l_search = Body(3, SearchFields("ann", 2, "oboe"));
        QVERIFY(l_net.Server().Deliver(ServerMessages::EmbeddedDNet(l_search)));
        for (int l_index = 0; l_index < l_offered; ++l_index)
        {
            QVERIFY(l_children[l_index]->WaitForDistributed(1));
            QCOMPARE(l_children[l_index]->DistributedMessages().last(), l_search);
            QVERIFY(l_children[l_index]->IsConnected());
        }
    }

    // 150 children that never read while the parent relays 25 MB: what waits for them all together stays
    // within the budget, a child that reads keeps getting every frame, and the ones that never read go once
    // they have taken nothing for the stall limit.
    void stalledChildrenWithinTotalBudget()
    {
        TestClock l_clock;
        DNetHarness l_net;
        QVERIFY(l_net.LoggedIn());
        ScriptedPeer* lp_parent = Adopt(l_net, "p1budget");
        QVERIFY(lp_parent);
        ScriptedPeer* lp_good = l_net.NewChild("c0reads");
        QVERIFY(lp_good);
        const int l_stalled = 150;
        for (int l_index = 0; l_index < l_stalled; ++l_index)
            QVERIFY(l_net.NewStalledChild(QStringLiteral("stall%1").arg(l_index)));
        QCOMPARE(l_net.Manager().ChildCount(), l_stalled + 1);
        QVERIFY(Settle(l_net, *lp_parent, 0));
        const long l_before = ResidentKiB();
        QVERIFY(l_before > 0);

        // Searches of another kind are relayed unread: 100 rounds of four 64 KiB frames.
        const QByteArray l_bulk = MessageBuilder().U32(50).Bytes(QByteArray(64 * 1024, 'q')).Body();
        qint64 l_largest = 0;
        for (int l_round = 1; l_round <= 100; ++l_round)
        {
            for (int l_frame = 0; l_frame < 4; ++l_frame)
                lp_parent->SendDistributed(3, MessageBuilder().Bytes(l_bulk));
            QVERIFY(Settle(l_net, *lp_parent, l_round));
            l_largest = std::max(l_largest, l_net.Manager().RelayBacklog());
            // Checked every round, so a budget that does not hold fails long before memory runs short.
            QVERIFY2(l_largest <= Limits::relayBacklogBudget, qPrintable(QString::number(l_largest)));
        }
#if !defined(SANITIZED_ALLOCATOR)
        const long l_grownMiB = (ResidentKiB() - l_before) / 1024;
        QVERIFY2(l_grownMiB < 256, qPrintable(QStringLiteral("grew %1 MiB").arg(l_grownMiB)));
#endif
        // Still within the stall limit: nobody was closed for being behind.
        QCOMPARE(l_net.Manager().ChildCount(), l_stalled + 1);
        // Two relays a full limit apart: the first may still see the last bytes the system took.
        for (qint32 l_level : {101, 102})
        {
            l_clock.Advance(Limits::childStallLimitMs);
            lp_parent->SendDistributed(3, MessageBuilder().Bytes(l_bulk));
            QVERIFY(Settle(l_net, *lp_parent, l_level));
        }
        QCOMPARE(l_net.Manager().ChildCount(), 1);
        QVERIFY(l_net.Manager().HasParent());

        const QByteArray l_search = SearchFields("kit", 9, "cello");
        lp_parent->SendDistributed(3, MessageBuilder().Bytes(l_search));
        QVERIFY(ScriptedPeer::SpinUntil(
            [&]
            {
                return !lp_good->DistributedMessages().isEmpty() &&
                       lp_good->DistributedMessages().last() == Body(3, l_search);
            },
            20000));
        QVERIFY(lp_good->IsConnected());
        // The leader at adoption, the first level, then every round's four frames and level, the frame and
        // level of each wait, all in order.
        const QList<QByteArray> l_got = lp_good->DistributedMessages();
        QCOMPARE(l_got.size(), 2 + 100 * 5 + 2 * 2 + 1);
        QCOMPARE(l_got.at(2 + 5 * 42 + 3), Body(3, l_bulk));
    }

    // The drops a peer or the server can cause at will write no line of their own; where a connection
    // closes, only its close handling speaks, once.
    void silentDrops_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("lines");
        const QStringList l_none;
        QTest::newRow("stranger on the parent side")
            << QStringLiteral("stranger") << PeerWire::DistributedFrame(4, I32Body(2)) << l_none;
        QTest::newRow("child without its item")
            << QStringLiteral("orphan") << PeerWire::DistributedFrame(7, I32Body(2)) << l_none;
        QTest::newRow("level cut short from the parent")
            << QStringLiteral("parent") << PeerWire::DistributedFrame(4, QByteArray(3, '\0'))
            << QStringList{"Parent socket closed"};
        QTest::newRow("leader over the string bound from the parent")
            << QStringLiteral("parent") << PeerWire::DistributedFrame(5, MessageBuilder().U32(131073).Body())
            << QStringList{"Parent socket closed"};
        QTest::newRow("search text cut short from a candidate")
            << QStringLiteral("candidate")
            << PeerWire::DistributedFrame(3, SearchFields("hal", 5, "lute").chopped(2))
            << QStringList{"Parent candidate socket closed"};
        QTest::newRow("search kind cut short from a candidate")
            << QStringLiteral("candidate") << PeerWire::DistributedFrame(3, QByteArray(2, '\0'))
            << QStringList{"Parent candidate socket closed"};
        QTest::newRow("unknown code from the parent")
            << QStringLiteral("parent") << PeerWire::DistributedFrame(9, I32Body(1)) << l_none;
        QTest::newRow("level too large to grow from the parent")
            << QStringLiteral("parent")
            << PeerWire::DistributedFrame(4, I32Body(std::numeric_limits<qint32>::max())) << l_none;
        QTest::newRow("child depth cut short")
            << QStringLiteral("child") << PeerWire::DistributedFrame(7, QByteArray(2, '\0'))
            << QStringList{"Received message from child, code 7", "Child socket closed"};
        QTest::newRow("unreadable level from the server")
            << QStringLiteral("server") << Body(4, QByteArray(3, '\0')) << l_none;
        QTest::newRow("unreadable search from the server")
            << QStringLiteral("server") << Body(3, SearchFields("ivy", 6, "harp").chopped(1)) << l_none;
        QTest::newRow("unknown code from the server")
            << QStringLiteral("server") << Body(8, I32Body(1)) << l_none;
    }
    void silentDrops()
    {
        QFETCH(QString, source);
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, lines);
        DNetHarness l_net;
        QVERIFY(l_net.LoggedIn());
        ScriptedPeer* lp_peer = nullptr;
        bool l_closes = !lines.isEmpty();
        if (source == "parent")
        {
            lp_peer = Adopt(l_net, "p1quiet");
            QVERIFY(lp_peer);
        }
        else if (source == "candidate" || source == "stranger")
        {
            lp_peer = l_net.NewParent();
            QVERIFY(l_net.OfferParents({DNetHarness::Entry("p2quiet", lp_peer)}));
            QVERIFY(lp_peer->WaitForInit());
            QTRY_COMPARE(l_net.Manager().CandidateCount(), 1);
            if (source == "stranger")
            {
                d.GetType("dnet_parent_candidate")->RemoveAllItems();
                l_closes = true;
            }
        }
        else if (source == "child" || source == "orphan")
        {
            lp_peer = l_net.NewChild("c1quiet");
            QVERIFY(lp_peer);
            if (source == "orphan")
            {
                d.GetType("dnet_child")->RemoveAllItems();
                l_closes = true;
            }
        }
        DNetLog l_log;

        if (source == "server")
        {
            QVERIFY(l_net.Server().Deliver(ServerMessages::EmbeddedDNet(bytes)));
        }
        else
        {
            QVERIFY(lp_peer->SendRaw(bytes));
            if (l_closes)
                QVERIFY(lp_peer->WaitForClosed());
            else
                QVERIFY(Settle(l_net, *lp_peer, 30));
        }
        QStringList l_expected = lines;
        if (source == "parent" && !l_closes)
            l_expected << QStringLiteral("Received level from parent, updating to 31");
        QCOMPARE(l_log.m_lines, l_expected);
    }
};

QUORVANE_TEST_MAIN(DNetBudgetsTest)
#include "tst_dnet_budgets.moc"
