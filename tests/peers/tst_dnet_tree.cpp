// The distributed search tree on loopback with scripted peers as possible parents and children: adoption on
// the first search, level and leader from the parent, the relay to the children byte for byte, the loss of
// the parent, child depths, bytes that come with a hand-over, searches the server delivers, and hostile
// frames from either side.
#include "DNetFixture.h"
#include "TestMain.h"
#include "store/Clock.h"

#include <QSignalSpy>
#include <QtTest>

namespace
{
QByteArray SearchFields(const QString& i_user, quint32 i_ticket, const QString& i_text)
{
    return MessageBuilder().U32(49).Str(i_user).U32(i_ticket).Str(i_text).Body();
}
// A distributed message as a child receives it: the code byte, then the fields.
QByteArray Body(quint8 i_code, const QByteArray& i_fields)
{
    return QByteArray(1, static_cast<char>(i_code)) + i_fields;
}
QByteArray LevelBody(qint32 i_level)
{
    return Body(4, I32Body(i_level));
}
QByteArray LeaderBody(const QString& i_leader)
{
    return Body(5, StrBody(i_leader));
}
} // namespace

class DNetTreeTest : public QObject
{
    Q_OBJECT

    // Offers one possible parent, lets it send a search and waits until the client has adopted it.
    static ScriptedPeer* Adopt(DNetHarness& io_net, const QString& i_name)
    {
        ScriptedPeer* lp_parent = io_net.NewParent();
        if (!io_net.OfferParents({DNetHarness::Entry(i_name, lp_parent)}) || !lp_parent->WaitForInit())
            return nullptr;
        lp_parent->SendDistributed(3, MessageBuilder().Bytes(SearchFields("seeker", 1, "first")));
        if (!ScriptedPeer::SpinUntil([&] { return io_net.Manager().HasParent(); }, 5000))
            return nullptr;
        return lp_parent;
    }

private slots:
    // The whole road: a candidate reports its level, its first search is announced, then it is adopted
    // (level and leader to the server and the children, then "has a parent"), then the search is relayed;
    // when it closes, the server hears so and it is never tried again.
    void adoptionRelayAndLoss()
    {
        DNetHarness l_net;
        QVERIFY(l_net.LoggedIn());
        ScriptedPeer* lp_child = l_net.NewChild("c1adopt");
        QVERIFY(lp_child);
        ScriptedPeer* lp_parent = l_net.NewParent();
        const auto l_entry = DNetHarness::Entry("p1adopt", lp_parent);
        QVERIFY(l_net.OfferParents({l_entry, l_entry}));
        QCOMPARE(l_net.Requested(), QStringList{"p1adopt"});
        QVERIFY(lp_parent->WaitForInit());
        l_net.NewReports();

        lp_parent->SendDistributed(4, MessageBuilder().I32(7));
        QTRY_VERIFY(d.GetType("dnet_candidate_level")->HasItem(Value(8)).IsNotNull());
        QCOMPARE(l_net.NewReports(), QList<SentReport>{});

        QList<bool> l_parentAtAnnouncement;
        QSignalSpy l_spy(&l_net.Manager(), &DNetManager::DNetSearchRequest);
        connect(&l_net.Manager(), &DNetManager::DNetSearchRequest, this,
                [&] { l_parentAtAnnouncement << l_net.Manager().HasParent(); });
        const QByteArray l_search = SearchFields("bob", 77, "jazz piano");
        lp_parent->SendDistributed(3, MessageBuilder().Bytes(l_search));
        QTRY_COMPARE(l_spy.count(), 1);
        QCOMPARE(l_spy.at(0), (QVariantList{"bob", 77u, "jazz piano"}));
        QCOMPARE(l_parentAtAnnouncement, QList<bool>{false});

        QCOMPARE(l_net.NewReports(),
                 (QList<SentReport>{LevelReport(8), LeaderReport(""), HasParentReport(true)}));
        QVERIFY(lp_child->WaitForDistributed(3));
        QCOMPARE(lp_child->DistributedMessages(),
                 (QList<QByteArray>{LevelBody(8), LeaderBody(""), Body(3, l_search)}));
        QCOMPARE(l_net.Manager().TreeState("dnet_parent_user"), QStringLiteral("p1adopt"));
        QCOMPARE(l_net.Manager().TreeState("dnet_level"), QStringLiteral("8"));
        QVERIFY(l_net.Manager().HoldsTreeState("dnet_group_leader"));
        QCOMPARE(l_net.Manager().CandidateCount(), 0);

        // A second search on the same socket comes from the parent.
        lp_parent->SendDistributed(3, MessageBuilder().Bytes(SearchFields("dora", 78, "fugue")));
        QVERIFY(lp_child->WaitForDistributed(4));
        QCOMPARE(l_spy.count(), 2);
        QCOMPARE(l_net.NewReports(), QList<SentReport>{});

        lp_parent->Close();
        QTRY_VERIFY(!l_net.Manager().HasParent());
        QCOMPARE(l_net.NewReports(),
                 (QList<SentReport>{HasParentReport(false), LeaderReport(""), LevelReport(-1)}));
        QVERIFY(!l_net.Manager().HoldsTreeState("dnet_level"));
        QVERIFY(!l_net.Manager().HoldsTreeState("dnet_group_leader"));
        QVERIFY(!l_net.Manager().HoldsTreeState("dnet_parent_socket"));
        // The children are told nothing.
        QCOMPARE(lp_child->DistributedMessages().size(), 4);

        QVERIFY(l_net.OfferParents({l_entry}));
        QCOMPARE(l_net.Requested(), QStringList{"p1adopt"});
    }

    // Unchanged values cause nothing; changes reach the server and every child, the level rebuilt, the
    // leader as it arrived.
    void levelAndLeaderFromParent()
    {
        DNetHarness l_net;
        QVERIFY(l_net.LoggedIn());
        ScriptedPeer* lp_child = l_net.NewChild("c1follow");
        ScriptedPeer* lp_parent = Adopt(l_net, "p1follow");
        QVERIFY(lp_parent && lp_child);
        QVERIFY(lp_child->WaitForDistributed(2));
        l_net.NewReports();
        DNetLog l_log;

        lp_parent->SendDistributed(5, MessageBuilder().Str(""));
        lp_parent->SendDistributed(4, MessageBuilder().I32(2));
        QTRY_COMPARE(l_net.Manager().TreeState("dnet_level"), QStringLiteral("3"));
        lp_parent->SendDistributed(4, MessageBuilder().I32(2));
        lp_parent->SendDistributed(5, MessageBuilder().Str("lead"));
        lp_parent->SendDistributed(5, MessageBuilder().Str("lead"));
        lp_parent->SendDistributed(4, MessageBuilder().I32(-1));
        lp_parent->SendDistributed(4, MessageBuilder().I32(-1));
        QVERIFY(lp_child->WaitForDistributed(5));
        QTRY_VERIFY(!l_net.Manager().HoldsTreeState("dnet_level"));

        QCOMPARE(l_net.NewReports(),
                 (QList<SentReport>{LevelReport(3), LeaderReport("lead"), LevelReport(-1)}));
        QCOMPARE(lp_child->DistributedMessages().mid(2),
                 (QList<QByteArray>{LevelBody(3), LeaderBody("lead"), LevelBody(-1)}));
        QCOMPARE(l_net.Manager().TreeState("dnet_group_leader"), QStringLiteral("lead"));
        QCOMPARE(l_log.m_lines.filter("updating to"),
                 (QStringList{"Received level from parent, updating to 3",
                              "Received group leader from parent, updating to lead",
                              "Received level from parent, updating to -1"}));

        // A new child hears our level and leader at once.
        lp_parent->SendDistributed(4, MessageBuilder().I32(4));
        QTRY_COMPARE(l_net.Manager().TreeState("dnet_level"), QStringLiteral("5"));
        ScriptedPeer* lp_late = l_net.NewChild("c2follow");
        QVERIFY(lp_late && lp_late->WaitForDistributed(2));
        QCOMPARE(lp_late->DistributedMessages(), (QList<QByteArray>{LevelBody(5), LeaderBody("lead")}));
    }

    // Two candidates: a level and leader are only recorded, a search of another kind is relayed without
    // adopting, and the first real search adopts its sender and closes the other.
    void candidates()
    {
        DNetHarness l_net;
        QVERIFY(l_net.LoggedIn());
        ScriptedPeer* lp_child = l_net.NewChild("c1cand");
        ScriptedPeer* lp_first = l_net.NewParent();
        ScriptedPeer* lp_second = l_net.NewParent();
        QVERIFY(l_net.OfferParents(
            {DNetHarness::Entry("p1cand", lp_first), DNetHarness::Entry("p2cand", lp_second)}));
        QVERIFY(lp_first->WaitForInit() && lp_second->WaitForInit());
        QTRY_COMPARE(l_net.Manager().CandidateCount(), 2);
        l_net.NewReports();

        lp_first->SendDistributed(4, MessageBuilder().I32(3));
        lp_first->SendDistributed(5, MessageBuilder().Str("firstlead"));
        const QByteArray l_otherKind = MessageBuilder().U32(50).Str("opaque").Body();
        lp_first->SendDistributed(3, MessageBuilder().Bytes(l_otherKind));
        QVERIFY(lp_child->WaitForDistributed(1));
        QCOMPARE(lp_child->DistributedMessages(), QList<QByteArray>{Body(3, l_otherKind)});
        QVERIFY(!l_net.Manager().HasParent());
        QCOMPARE(l_net.NewReports(), QList<SentReport>{});

        const QByteArray l_search = SearchFields("eve", 9, "cello");
        lp_second->SendDistributed(3, MessageBuilder().Bytes(l_search));
        QTRY_VERIFY(l_net.Manager().HasParent());
        QCOMPARE(l_net.Manager().TreeState("dnet_parent_user"), QStringLiteral("p2cand"));
        // The adopted candidate reported no level: none is taken, sent or passed down.
        QVERIFY(!l_net.Manager().HoldsTreeState("dnet_level"));
        QCOMPARE(l_net.NewReports(), (QList<SentReport>{LeaderReport(""), HasParentReport(true)}));
        QVERIFY(lp_first->WaitForClosed());
        QCOMPARE(l_net.Manager().CandidateCount(), 0);
        QVERIFY(lp_child->WaitForDistributed(3));
        QCOMPARE(lp_child->DistributedMessages().mid(1),
                 (QList<QByteArray>{LeaderBody(""), Body(3, l_search)}));
    }

    // Two whole frames and the start of a third in one write: the two are handled, the third waits for its
    // last byte.
    void framesAcrossWrites()
    {
        DNetHarness l_net;
        QVERIFY(l_net.LoggedIn());
        ScriptedPeer* lp_parent = l_net.NewParent();
        QVERIFY(l_net.OfferParents({DNetHarness::Entry("p1split", lp_parent)}));
        QVERIFY(lp_parent->WaitForInit());
        QTRY_COMPARE(l_net.Manager().CandidateCount(), 1);
        l_net.NewReports();
        const QByteArray l_search = PeerWire::DistributedFrame(3, SearchFields("fay", 3, "oboe"));
        lp_parent->SendRaw(PeerWire::DistributedFrame(4, I32Body(1)) +
                           PeerWire::DistributedFrame(5, StrBody("splitlead")) + l_search.left(9));
        QTRY_VERIFY(d.GetType("dnet_candidate_leader")->HasItem(Value("splitlead")).IsNotNull());
        QVERIFY(!l_net.Manager().HasParent());
        QCOMPARE(l_net.NewReports(), QList<SentReport>{});

        lp_parent->SendRaw(l_search.mid(9));
        QTRY_VERIFY(l_net.Manager().HasParent());
        QCOMPARE(l_net.NewReports(),
                 (QList<SentReport>{LevelReport(2), LeaderReport("splitlead"), HasParentReport(true)}));
    }

    // Frames that were already waiting when a possible parent's socket was handed over are read then,
    // without waiting for more traffic.
    void parentBytesBeforeHandOver()
    {
        DNetHarness l_net;
        QVERIFY(l_net.LoggedIn());
        l_net.SetParentHandOver(DNetHarness::ParentHandOver::AfterFirstData);
        ScriptedPeer* lp_parent = l_net.NewParent();
        QVERIFY(l_net.OfferParents({DNetHarness::Entry("p1early", lp_parent)}));
        QVERIFY(lp_parent->WaitForInit());
        QVERIFY(lp_parent->SendRaw(PeerWire::DistributedFrame(4, I32Body(5)) +
                                   PeerWire::DistributedFrame(5, StrBody("earlylead"))));
        QTRY_COMPARE(l_net.Manager().CandidateCount(), 1);
        QTRY_VERIFY(d.GetType("dnet_candidate_leader")->HasItem(Value("earlylead")).IsNotNull());
        QVERIFY(d.GetType("dnet_candidate_level")->HasItem(Value(6)).IsNotNull());
    }

    // A child's depth report behind its init message is read at the hand-over, passed along or still in
    // the socket; our own depth is one more than the deepest child's, and the server hears only whether
    // it is zero.
    void childDepth_data()
    {
        QTest::addColumn<bool>("behindInSocket");
        QTest::newRow("passed with the hand-over") << false;
        QTest::newRow("left in the socket") << true;
    }
    void childDepth()
    {
        QFETCH(bool, behindInSocket);
        DNetHarness l_net;
        QVERIFY(l_net.LoggedIn());
        l_net.NewReports();
        QVERIFY(l_net.NewChild("c1depth", PeerWire::DistributedFrame(7, I32Body(0)), behindInSocket));
        QTRY_COMPARE(l_net.Manager().TreeState("dnet_child_depth"), QStringLiteral("1"));
        QCOMPARE(l_net.NewReports(), QList<SentReport>{ChildDepthReport(true)});

        ScriptedPeer* lp_deep = l_net.NewChild("c2depth");
        QVERIFY(lp_deep);
        lp_deep->SendDistributed(7, MessageBuilder().I32(3));
        QTRY_COMPARE(l_net.Manager().TreeState("dnet_child_depth"), QStringLiteral("4"));
        // Below zero adds nothing, and the largest depth cannot wrap ours around.
        lp_deep->SendDistributed(7, MessageBuilder().I32(-7));
        QTRY_COMPARE(l_net.Manager().TreeState("dnet_child_depth"), QStringLiteral("1"));
        lp_deep->SendDistributed(7, MessageBuilder().I32(std::numeric_limits<qint32>::max()));
        QTRY_COMPARE(l_net.Manager().TreeState("dnet_child_depth"),
                     QString::number(std::numeric_limits<qint32>::max()));
        // Every change is reported, though the server learns only that the depth is not zero.
        QCOMPARE(l_net.NewReports(), QList<SentReport>(3, ChildDepthReport(true)));

        lp_deep->SendDistributed(7, MessageBuilder().I32(-1));
        QTRY_COMPARE(l_net.Manager().TreeState("dnet_child_depth"), QStringLiteral("1"));
        ScriptedPeer* lp_again = l_net.NewChild("c1depth", PeerWire::DistributedFrame(7, I32Body(-1)));
        QVERIFY(lp_again);
        QTRY_VERIFY(!l_net.Manager().HoldsTreeState("dnet_child_depth"));
        QCOMPARE(l_net.NewReports(), (QList<SentReport>{ChildDepthReport(true), ChildDepthReport(false)}));
    }

    // A hostile frame closes that child at once and removes it; the other children and the parent stay.
    void hostileChild_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("logLine");
        const QString l_bound = QStringLiteral("Frame length out of bounds, closing child connection");
        QTest::newRow("20 MB announced") << MessageBuilder().U32(20u * 1024 * 1024).U8(7).Body() << l_bound;
        QTest::newRow("negative length") << MessageBuilder().U32(0xFFFFFFF0u).U32(1).U8(4).Body() << l_bound;
        QTest::newRow("no code") << MessageBuilder().U32(0).Body()
                                 << QStringLiteral("Error reading message code, closing child connection");
        QTest::newRow("depth cut short")
            << PeerWire::DistributedFrame(7, QByteArray(2, '\0')) << QStringLiteral("Child socket closed");
    }
    void hostileChild()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, logLine);
        DNetHarness l_net;
        QVERIFY(l_net.LoggedIn());
        ScriptedPeer* lp_parent = Adopt(l_net, "p1hostile");
        ScriptedPeer* lp_good = l_net.NewChild("c1good");
        ScriptedPeer* lp_bad = l_net.NewChild("c2bad");
        QVERIFY(lp_parent && lp_good && lp_bad);
        QCOMPARE(l_net.Manager().ChildCount(), 2);
        DNetLog l_log;

        lp_bad->SendRaw(bytes);
        QVERIFY(lp_bad->WaitForClosed());
        QCOMPARE(l_net.Manager().ChildCount(), 1);
        QVERIFY(l_log.Has(logLine));
        QVERIFY(l_net.Manager().MessageBufferCapacity() < 1024u);

        const QByteArray l_search = SearchFields("gil", 4, "harp");
        lp_parent->SendDistributed(3, MessageBuilder().Bytes(l_search));
        QVERIFY(lp_good->WaitForDistributed(2));
        QCOMPARE(lp_good->DistributedMessages().last(), Body(3, l_search));
        QVERIFY(l_net.Manager().HasParent());
    }

    // From the parent, the same faults lose the parent; an unknown code is ignored.
    void hostileParent_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("keepsParent");
        QTest::newRow("20 MB announced") << MessageBuilder().U32(20u * 1024 * 1024).U8(3).Body() << false;
        QTest::newRow("negative length") << MessageBuilder().U32(0x80000000u).U32(1).U8(4).Body() << false;
        QTest::newRow("no code") << MessageBuilder().U32(0).Body() << false;
        QTest::newRow("search text cut short")
            << PeerWire::DistributedFrame(3, SearchFields("hal", 5, "lute").chopped(2)) << false;
        QTest::newRow("level cut short") << PeerWire::DistributedFrame(4, QByteArray(3, '\0')) << false;
        QTest::newRow("leader longer than its frame")
            << PeerWire::DistributedFrame(5, MessageBuilder().U32(131073).Body()) << false;
        QTest::newRow("unknown code") << PeerWire::DistributedFrame(9, I32Body(1)) << true;
        QTest::newRow("child depth from the parent") << PeerWire::DistributedFrame(7, I32Body(1)) << true;
    }
    void hostileParent()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, keepsParent);
        DNetHarness l_net;
        QVERIFY(l_net.LoggedIn());
        ScriptedPeer* lp_child = l_net.NewChild("c1victim");
        ScriptedPeer* lp_parent = Adopt(l_net, "p1bad");
        QVERIFY(lp_parent && lp_child);
        QVERIFY(lp_child->WaitForDistributed(2));
        l_net.NewReports();

        lp_parent->SendRaw(bytes);
        if (keepsParent)
        {
            lp_parent->SendDistributed(4, MessageBuilder().I32(9));
            QTRY_COMPARE(l_net.Manager().TreeState("dnet_level"), QStringLiteral("10"));
            QCOMPARE(l_net.NewReports(), QList<SentReport>{LevelReport(10)});
            return;
        }
        QVERIFY(lp_parent->WaitForClosed());
        QVERIFY(!l_net.Manager().HasParent());
        QCOMPARE(l_net.NewReports(),
                 (QList<SentReport>{HasParentReport(false), LeaderReport(""), LevelReport(-1)}));
        QCOMPARE(l_net.Manager().ChildCount(), 1);
        QVERIFY(lp_child->IsConnected());
        QCOMPARE(lp_child->DistributedMessages().size(), 2);
    }

    // A search the server delivers is announced and reaches every child as a distributed frame of its own,
    // starting with its code; it adopts nothing. Level and leader from the server change nothing, and an
    // unreadable one is dropped.
    void serverDeliveredMessages()
    {
        DNetHarness l_net;
        QVERIFY(l_net.LoggedIn());
        ScriptedPeer* lp_first = l_net.NewChild("c1server");
        ScriptedPeer* lp_second = l_net.NewChild("c2server");
        QVERIFY(lp_first && lp_second);
        l_net.NewReports();
        QSignalSpy l_spy(&l_net.Manager(), &DNetManager::DNetSearchRequest);

        const QByteArray l_search = Body(3, SearchFields("ivy", 6, "zither"));
        QVERIFY(l_net.Server().Deliver(
            ServerMessages::EmbeddedDNet(LevelBody(3)) + ServerMessages::EmbeddedDNet(LeaderBody("srv")) +
            ServerMessages::EmbeddedDNet(l_search.chopped(1)) + ServerMessages::EmbeddedDNet(l_search)));
        QCOMPARE(l_spy.count(), 1);
        QCOMPARE(l_spy.at(0), (QVariantList{"ivy", 6u, "zither"}));
        for (ScriptedPeer* lp_child : {lp_first, lp_second})
        {
            QVERIFY(lp_child->WaitForDistributed(1));
            QCOMPARE(lp_child->DistributedMessages(), QList<QByteArray>{l_search});
        }
        QVERIFY(!l_net.Manager().HasParent());
        QVERIFY(!l_net.Manager().HoldsTreeState("dnet_level"));
        QVERIFY(!l_net.Manager().HoldsTreeState("dnet_group_leader"));
        QCOMPARE(l_net.NewReports(), QList<SentReport>{});
    }

    // A child that stops reading misses what does not fit its share instead of piling it up, and is let go
    // once it has taken nothing for the stall limit; the parent stays.
    void stalledChildIsLetGo()
    {
        TestClock l_clock;
        DNetHarness l_net;
        QVERIFY(l_net.LoggedIn());
        ScriptedPeer* lp_parent = Adopt(l_net, "p1stall");
        QVERIFY(lp_parent);
        QVERIFY(l_net.NewStalledChild("c1stall"));
        QCOMPARE(l_net.Manager().ChildCount(), 1);
        DNetLog l_log;
        // Searches of another kind are relayed unread, so they may be as large as a frame can be.
        const QByteArray l_bulk = MessageBuilder().U32(50).Bytes(QByteArray(9 * 1024 * 1024, 'x')).Body();
        const auto l_relay = [&](qint32 i_level)
        {
            for (int l_frame = 0; l_frame < 4; ++l_frame)
                lp_parent->SendDistributed(3, MessageBuilder().Bytes(l_bulk));
            lp_parent->SendDistributed(4, MessageBuilder().I32(i_level));
            const QString l_level = QString::number(i_level + 1);
            return ScriptedPeer::SpinUntil(
                [&] { return l_net.Manager().TreeState("dnet_level") == l_level; }, 60000);
        };
        QVERIFY(l_relay(1));
        QCOMPARE(l_net.Manager().ChildCount(), 1);
        // Within its share, which for a lone child is the whole budget: the rest did not fit.
        QVERIFY2(l_net.Manager().RelayBacklog() <= Limits::relayBacklogBudget,
                 qPrintable(QString::number(l_net.Manager().RelayBacklog())));
        l_clock.Advance(Limits::childStallLimitMs - 1000);
        QVERIFY(l_relay(2));
        QCOMPARE(l_net.Manager().ChildCount(), 1);
        // A full limit after the last look at it, whatever the system still took from it then.
        l_clock.Advance(Limits::childStallLimitMs);
        QVERIFY(l_relay(3));
        QCOMPARE(l_net.Manager().ChildCount(), 0);
        QVERIFY(l_log.Has("Child is not reading, closing child connection"));
        QVERIFY(l_net.Manager().HasParent());
    }

    // One connection per child user; beyond the limit a child is refused.
    void childConnections()
    {
        DNetHarness l_net;
        QVERIFY(l_net.LoggedIn());
        l_net.Manager().SetChildLimit(2);
        ScriptedPeer* lp_first = l_net.NewChild("c1same");
        ScriptedPeer* lp_again = l_net.NewChild("c1same");
        QVERIFY(lp_first && lp_again);
        QVERIFY(lp_first->WaitForClosed());
        QCOMPARE(l_net.Manager().ChildCount(), 1);

        ScriptedPeer* lp_second = l_net.NewChild("c2other");
        ScriptedPeer* lp_third = l_net.NewChild("c3over");
        QVERIFY(lp_second && lp_third);
        QVERIFY(lp_third->WaitForClosed());
        QCOMPARE(l_net.Manager().ChildCount(), 2);
        QVERIFY(lp_again->IsConnected() && lp_second->IsConnected());

        lp_again->Close();
        QTRY_COMPARE(l_net.Manager().ChildCount(), 1);
    }
};

QUORVANE_TEST_MAIN(DNetTreeTest)
#include "tst_dnet_tree.moc"
