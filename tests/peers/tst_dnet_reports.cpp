// The distributed-network manager facing the server: the can-parent decision from the server's parameters
// and the own upload speed (with hostile values), the reports after a login, and the possible parents, each
// tried once per run.
#include "DNetFixture.h"
#include "TestMain.h"

#include <QtTest>

#include <limits>

class DNetReportsTest : public QObject
{
    Q_OBJECT

private slots:
    void canParentDecision_data()
    {
        QTest::addColumn<int>("minSpeed");
        QTest::addColumn<int>("ratio");
        QTest::addColumn<int>("speed");
        QTest::addColumn<bool>("reported");
        const int l_max = std::numeric_limits<int>::max();
        QTest::newRow("capacity 100, no children") << 1 << 10 << 102400 << true;
        QTest::newRow("speed exactly the minimum") << 100 << 10 << 102400 << true;
        QTest::newRow("below the minimum") << 101 << 10 << 102400 << false;
        QTest::newRow("capacity 0") << 1 << 2000 << 102400 << false;
        QTest::newRow("ratio 0") << 1 << 0 << 102400 << false;
        QTest::newRow("negative ratio") << 1 << -10 << 102400 << false;
        QTest::newRow("negative speed") << 0 << 10 << -102400 << false;
        QTest::newRow("negative minimum") << -5 << 10 << 102400 << false;
        // In 32 bits the speed times ten wraps negative and the minimum times 1024 wraps too.
        QTest::newRow("largest speed") << 1 << 1 << l_max << true;
        QTest::newRow("largest minimum") << l_max << 1 << l_max << false;
    }
    void canParentDecision()
    {
        QFETCH(int, minSpeed);
        QFETCH(int, ratio);
        QFETCH(int, speed);
        QFETCH(bool, reported);
        DNetHarness l_net;
        QVERIFY(l_net.LoggedIn());
        QCOMPARE(l_net.NewReports(), QList<SentReport>{HasParentReport(false)});

        QVERIFY(l_net.Server().Deliver(ServerMessages::ParentMinSpeed(minSpeed) +
                                       ServerMessages::ParentSpeedRatio(ratio)));
        SetSetting("upload_speed", Value(speed));
        // The client starts unable to take children, so only a change to "can" is reported.
        QCOMPARE(l_net.NewReports(),
                 reported ? QList<SentReport>{CanParentReport(true)} : QList<SentReport>{});
        QCOMPARE(l_net.Manager().CanParent(), reported);
    }

    void canParentChangesOnlyOnNews()
    {
        DNetHarness l_net;
        QVERIFY(l_net.LoggedIn());
        l_net.NewReports();
        // The ratio before the minimum: no decision until both and the speed are known.
        QVERIFY(l_net.Server().Deliver(ServerMessages::ParentSpeedRatio(10)));
        SetSetting("upload_speed", Value(102400));
        QCOMPARE(l_net.NewReports(), QList<SentReport>{});
        QVERIFY(l_net.Server().Deliver(ServerMessages::ParentMinSpeed(1)));
        QCOMPARE(l_net.NewReports(), QList<SentReport>{CanParentReport(true)});

        QVERIFY(l_net.Server().Deliver(ServerMessages::ParentSpeedRatio(10)));
        SetSetting("upload_speed", Value(102400));
        QCOMPARE(l_net.NewReports(), QList<SentReport>{});

        QVERIFY(l_net.Server().Deliver(ServerMessages::ParentSpeedRatio(0)));
        QCOMPARE(l_net.NewReports(), QList<SentReport>{CanParentReport(false)});
        QVERIFY(l_net.Server().Deliver(ServerMessages::ParentSpeedRatio(0)));
        QCOMPARE(l_net.NewReports(), QList<SentReport>{});
        QVERIFY(!l_net.Manager().CanParent());
    }

    // After every login the client says whether it has a parent, then its leader and level when it holds
    // them, and "can take children" again when it can.
    void loginReports()
    {
        DNetHarness l_net;
        QVERIFY(l_net.LoggedIn());
        QVERIFY(
            l_net.Server().Deliver(ServerMessages::ParentMinSpeed(1) + ServerMessages::ParentSpeedRatio(10)));
        SetSetting("upload_speed", Value(102400));
        QCOMPARE(l_net.NewReports(), (QList<SentReport>{HasParentReport(false), CanParentReport(true)}));

        // State held from an earlier session, as a parent that outlived the server connection leaves it.
        d.GetType("dnet_global")->GetItem("dnet_parent_user") += d.GetType("dnet_value")->GetItem("bob");
        d.GetType("dnet_global")->GetItem("dnet_group_leader") += d.GetType("dnet_value")->GetItem("carol");
        d.GetType("dnet_global")->GetItem("dnet_level") += d.GetType("dnet_value")->GetItem("4");
        l_net.Server().Client().Disconnect();
        QVERIFY(l_net.Server().Reconnect());
        QCOMPARE(l_net.NewReports(), (QList<SentReport>{HasParentReport(true), LeaderReport("carol"),
                                                        LevelReport(4), CanParentReport(true)}));
    }

    void resetAndDeliveryReportOnlyLog()
    {
        DNetHarness l_net;
        DNetLog l_log;
        QVERIFY(l_net.LoggedIn());
        l_net.NewReports();
        QVERIFY(l_net.Server().Deliver(ServerMessages::DNetReset() + ServerMessages::DeliveryReport(9)));
        QCOMPARE(l_log.m_lines, (QStringList{"Received DNet reset request",
                                             "Received DNet delivery report request, req 9"}));
        QCOMPARE(l_net.NewReports(), QList<SentReport>{});
    }

    // Each possible parent is tried once per run, however often the server names it, and whatever became
    // of the attempt; its address is recorded before the attempt.
    void possibleParentsTriedOnce()
    {
        DNetHarness l_net;
        DNetLog l_log;
        QVERIFY(l_net.LoggedIn());
        ScriptedPeer* lp_parent = l_net.NewParent();
        const auto l_entry = DNetHarness::Entry("p1tried", lp_parent);
        const auto l_nowhere = ServerMessages::NamedAddress{"p1nowhere", 0x7F000001u, 1};
        QVERIFY(l_net.OfferParents({l_entry, l_entry, l_nowhere}));
        QCOMPARE(l_net.Requested(), (QStringList{"p1tried", "p1nowhere"}));
        QVERIFY(l_log.Has("Received possible parents list, 3 entries"));
        QVERIFY(l_log.Has("Already attempted parent connection to p1tried, skipping"));
        const ItemPtr l_user = d.GetType("user")->GetItem("p1tried");
        QCOMPARE(l_user["user_address"].AsUInt(), 0x7F000001u);
        QCOMPARE(l_user["user_port"].AsInt(), static_cast<int>(lp_parent->Port()));

        // One "D" connection arrives, opened with our name.
        QVERIFY(lp_parent->WaitForInit());
        FrameReader l_init(lp_parent->InitBody());
        QCOMPARE(l_init.ReadU8(), quint8(1));
        QCOMPARE(l_init.ReadString(), QByteArray("alice"));
        QCOMPARE(l_init.ReadString(), QByteArray("D"));
        QTRY_COMPARE(l_net.Manager().CandidateCount(), 1);

        QVERIFY(l_net.OfferParents({l_entry, l_nowhere}));
        QCOMPARE(l_net.Requested().size(), 2);
    }
};

QUORVANE_TEST_MAIN(DNetReportsTest)
#include "tst_dnet_reports.moc"
