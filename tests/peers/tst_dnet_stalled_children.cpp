// Children that never read while the parent relays a flood: what waits for them stays small, and the ones
// let go learn it at once, without reading a byte, because neither we nor the system keep sending them what
// they left unread. A flood from the parent is taken a few frames per turn of the event loop.
#include "DNetFixture.h"
#include "TestMain.h"
#include "FrameReader.h"
#include "store/Clock.h"
#include "store/TurnScheduler.h"

#include <QtTest>

#include <algorithm>

#include <poll.h>
#include <sys/socket.h>

namespace
{
QByteArray SearchFields(const QString& i_user, quint32 i_ticket, const QString& i_text)
{
    return MessageBuilder().U32(49).Str(i_user).U32(i_ticket).Str(i_text).Body();
}

ScriptedPeer* Adopt(DNetHarness& io_net)
{
    ScriptedPeer* lp_parent = io_net.NewParent();
    if (!io_net.OfferParents({DNetHarness::Entry("pflood", lp_parent)}) || !lp_parent->WaitForInit())
        return nullptr;
    lp_parent->SendDistributed(3, MessageBuilder().Bytes(SearchFields("seeker", 1, "first")));
    if (!ScriptedPeer::SpinUntil([&] { return io_net.Manager().HasParent(); }, 5000))
        return nullptr;
    return lp_parent;
}

// Whether the connection has ended for this side (closed or reset by the other) while its unread bytes
// are still waiting to be read.
bool EndedUnread(QTcpSocket* ip_socket)
{
    pollfd l_poll{static_cast<int>(ip_socket->socketDescriptor()), POLLRDHUP, 0};
    return ::poll(&l_poll, 1, 0) > 0 && (l_poll.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}
} // namespace

class DNetStalledChildrenTest : public QObject
{
    Q_OBJECT

private slots:
    void stalledChildrenAreResetWithinASmallBacklog()
    {
        TestClock l_clock;
        DNetHarness l_net;
        QVERIFY(l_net.LoggedIn());
        ScriptedPeer* lp_parent = Adopt(l_net);
        QVERIFY(lp_parent);
        ScriptedPeer* lp_good = l_net.NewChild("reader");
        QVERIFY(lp_good);
        std::vector<QTcpSocket*> l_stalled;
        for (int l_index = 0; l_index < 40; ++l_index)
        {
            l_stalled.push_back(l_net.NewStalledChild(QStringLiteral("stalled%1").arg(l_index)));
            QVERIFY(l_stalled.back());
        }

        // 64 KiB searches of another kind, 24 MB in all, with a level after each batch to know when the
        // client has handled the batch.
        const QByteArray l_bulk = MessageBuilder().U32(50).Bytes(QByteArray(64 * 1024, 'q')).Body();
        qint64 l_largest = 0;
        for (int l_round = 1; l_round <= 50; ++l_round)
        {
            // Two rounds a full stall limit apart at the end: the first may still see the last bytes the
            // system took from them.
            if (l_round > 48)
                l_clock.Advance(Limits::childStallLimitMs);
            for (int l_frame = 0; l_frame < 8; ++l_frame)
                lp_parent->SendDistributed(3, MessageBuilder().Bytes(l_bulk));
            lp_parent->SendDistributed(4, MessageBuilder().I32(l_round));
            const QString l_level = QString::number(l_round + 1);
            QVERIFY(ScriptedPeer::SpinUntil(
                [&] { return l_net.Manager().TreeState("dnet_level") == l_level; }, 20000));
            l_largest = std::max(l_largest, l_net.Manager().RelayBacklog());
        }
        // All of them went, and together they never held more than their budget.
        QCOMPARE(l_net.Manager().ChildCount(), 1);
        QVERIFY2(l_largest <= Limits::relayBacklogBudget, qPrintable(QString::number(l_largest)));
        for (QTcpSocket* lp_child : l_stalled)
            QVERIFY(ScriptedPeer::SpinUntil([&] { return EndedUnread(lp_child); }, 5000));

        QVERIFY(l_net.Manager().HasParent());
        const QByteArray l_search = SearchFields("kit", 9, "cello");
        lp_parent->SendDistributed(3, MessageBuilder().Bytes(l_search));
        QVERIFY(ScriptedPeer::SpinUntil(
            [&]
            {
                return !lp_good->DistributedMessages().isEmpty() &&
                       lp_good->DistributedMessages().last().mid(1) == l_search;
            },
            20000));
        QVERIFY(lp_good->IsConnected());
    }

    // Children that read, however slowly next to the parent or to each other, are never closed: one that
    // falls behind misses what does not fit its share, and what all of them leave unread stays within the
    // budget. Time is the test's clock; each child takes its bytes per step straight from its socket.
    void readingChildrenAreNeverClosed_data()
    {
        QTest::addColumn<QList<int>>("rates");    // bytes each child reads per second
        QTest::addColumn<int>("relayed");         // bytes the parent relays per second
        QTest::addColumn<int>("stepMs");
        QTest::addColumn<int>("steps");
        QTest::newRow("one child at 64 KB/s, the parent at 1 MB/s for 150 s")
            << QList<int>{64 * 1024} << 1024 * 1024 << 1000 << 150;
        QList<int> l_rates(15, 1536 * 1024);
        l_rates << 1024 * 1024;
        QTest::newRow("15 children at 1.5 MB/s and one at 1 MB/s, a 12 MB burst")
            << l_rates << 50 * 1024 * 1024 << 20 << 12;
    }
    void readingChildrenAreNeverClosed()
    {
        QFETCH(QList<int>, rates);
        QFETCH(int, relayed);
        QFETCH(int, stepMs);
        QFETCH(int, steps);
        TestClock l_clock;
        DNetHarness l_net;
        QVERIFY(l_net.LoggedIn());
        std::vector<QTcpSocket*> l_children;
        for (int l_index = 0; l_index < rates.size(); ++l_index)
        {
            l_children.push_back(l_net.NewStalledChild(QStringLiteral("reader%1").arg(l_index)));
            QVERIFY(l_children.back());
        }
        std::vector<qint64> l_read(l_children.size(), 0);
        QByteArray l_sink(1024 * 1024, Qt::Uninitialized);
        // Takes what the child may read by now; false while not all of it has come yet.
        const auto l_take = [&](size_t i_child, qint64 i_due)
        {
            const int l_fd = int(l_children[i_child]->socketDescriptor());
            while (l_read[i_child] < i_due)
            {
                const ssize_t l_count = ::recv(l_fd, l_sink.data(),
                                               size_t(std::min<qint64>(l_sink.size(), i_due - l_read[i_child])),
                                               MSG_DONTWAIT);
                if (l_count <= 0)
                    return false;
                l_read[i_child] += l_count;
            }
            return true;
        };
        const QByteArray l_search = QByteArray(1, char(3)) +
                                    MessageBuilder().U32(50).Bytes(QByteArray(16 * 1024 - 5, 's')).Body();
        const qint64 l_perStep = qint64(relayed) * stepMs / 1000;
        qint64 l_largest = 0;
        for (int l_step = 1; l_step <= steps; ++l_step)
        {
            for (qint64 l_sent = 0; l_sent < l_perStep; l_sent += l_search.size())
            {
                MemStream l_message;
                l_message.WriteBuffer(l_search.constData(), static_cast<unsigned long>(l_search.size()));
                l_net.Manager().OnDNetMessage(l_message);
            }
            l_largest = std::max(l_largest, l_net.Manager().RelayBacklog());
            l_clock.Advance(stepMs);
            // Each child reads its due; every one of them is behind the parent, so there is always enough.
            for (size_t l_child = 0; l_child < l_children.size(); ++l_child)
            {
                const qint64 l_due = qint64(rates.at(int(l_child))) * stepMs / 1000 * l_step;
                QVERIFY(ScriptedPeer::SpinUntil([&] { return l_take(l_child, l_due); }, 30000));
            }
            QCOMPARE(l_net.Manager().ChildCount(), int(l_children.size()));
        }
        QVERIFY2(l_largest <= Limits::relayBacklogBudget, qPrintable(QString::number(l_largest)));
        for (QTcpSocket* lp_child : l_children)
            QVERIFY(!EndedUnread(lp_child));
        // Still served: a search relayed now reaches every child.
        const qint64 l_before = l_read.back();
        MemStream l_message;
        l_message.WriteBuffer(l_search.constData(), static_cast<unsigned long>(l_search.size()));
        l_net.Manager().OnDNetMessage(l_message);
        QVERIFY(ScriptedPeer::SpinUntil([&] { return l_take(l_children.size() - 1, l_before + 1); }, 30000));
    }

    // A flood of searches from the parent is handled a few dozen frames per turn of the event loop; every
    // search still reaches the listeners and the children, in the order sent.
    void parentFloodIsHandledAcrossTurns()
    {
        DNetHarness l_net;
        QVERIFY(l_net.LoggedIn());
        ScriptedPeer* lp_parent = Adopt(l_net);
        QVERIFY(lp_parent);
        ScriptedPeer* lp_child = l_net.NewChild("listener");
        QVERIFY(lp_child);
        const int l_already = int(lp_child->DistributedMessages().size());
        QStringList l_searched;
        int l_firstTurn = -1;
        DNetManager* lp_manager = &l_net.Manager();
        QObject::connect(lp_manager, &DNetManager::DNetSearchRequest, lp_manager,
                         [&](QString i_user, quint32, QString)
                         {
                             l_searched << i_user;
                             if (l_searched.size() == 1)
                                 QMetaObject::invokeMethod(
                                     lp_manager, [&] { l_firstTurn = int(l_searched.size()); },
                                     Qt::QueuedConnection);
                         });
        const int l_searches = 2000;
        QByteArray l_flood;
        for (int l_index = 0; l_index < l_searches; ++l_index)
            l_flood += PeerWire::DistributedFrame(
                3, SearchFields(QStringLiteral("s%1").arg(l_index), quint32(l_index + 10), "tune"));
        // All of it is in the system before the client reads any of it.
        QVERIFY(lp_parent->SendRaw(l_flood));
        QVERIFY(ScriptedPeer::SpinUntil([&] { return l_searched.size() >= l_searches; }, 20000));
        QVERIFY(ScriptedPeer::SpinUntil([&] { return l_firstTurn > 0; }, 5000));
        QVERIFY2(l_firstTurn <= Limits::relayFramesPerStep, qPrintable(QString::number(l_firstTurn)));
        QCOMPARE(l_searched.size(), l_searches);
        for (int l_index = 0; l_index < l_searches; ++l_index)
            QCOMPARE(l_searched.at(l_index), QStringLiteral("s%1").arg(l_index));
        const QByteArray l_lastSearch =
            QByteArray(1, char(3)) +
            SearchFields(QStringLiteral("s%1").arg(l_searches - 1), quint32(l_searches + 9), "tune");
        QVERIFY(ScriptedPeer::SpinUntil(
            [&]
            {
                return !lp_child->DistributedMessages().isEmpty() &&
                       lp_child->DistributedMessages().last() == l_lastSearch;
            },
            20000));
        QVERIFY(lp_child->DistributedMessages().size() >= l_already + l_searches);
    }
    // A search from the parent reaches the listeners and the children in the notification of its bytes,
    // while other tasks keep the scheduler's turns going: it never waits for a turn of its own.
    void parentSearchIsRelayedAsItComes()
    {
        DNetHarness l_net;
        QVERIFY(l_net.LoggedIn());
        ScriptedPeer* lp_parent = Adopt(l_net);
        QVERIFY(lp_parent);
        ScriptedPeer* lp_child = l_net.NewChild("listener");
        QVERIFY(lp_child);
        int l_handled = 0;
        int l_handledInATurn = 0;
        DNetManager* lp_manager = &l_net.Manager();
        QObject::connect(lp_manager, &DNetManager::DNetSearchRequest, lp_manager,
                         [&](QString, quint32, QString)
                         {
                             ++l_handled;
                             l_handledInATurn += TurnScheduler::Instance().InTurn() ? 1 : 0;
                         });
        SlicedTask l_busy = TurnScheduler::Instance().Start([](const QDeadlineTimer&) { return true; });
        const int l_searches = 20;
        for (int l_index = 0; l_index < l_searches; ++l_index)
        {
            const int l_already = int(lp_child->DistributedMessages().size());
            lp_parent->SendDistributed(3,
                                       MessageBuilder().Bytes(SearchFields(QStringLiteral("s%1").arg(l_index),
                                                                           quint32(l_index + 10), "tune")));
            QVERIFY(ScriptedPeer::SpinUntil(
                [&] { return int(lp_child->DistributedMessages().size()) > l_already; }, 5000));
        }
        l_busy.Cancel();
        QCOMPARE(l_handled, l_searches);
        QCOMPARE(l_handledInATurn, 0);
    }
    // Many children that all send at once share one step's frames: a step of the reading task hands at
    // most its frames to the handlers, from every child together, and every frame is still handled.
    void childrenFloodIsBoundedInTotal()
    {
        DNetHarness l_net;
        QVERIFY(l_net.LoggedIn());
        DNetLog l_log;
        const auto l_handled = [&]
        {
            return int(std::count_if(l_log.m_lines.cbegin(), l_log.m_lines.cend(), [](const QString& i_line)
                                     { return i_line.startsWith(QLatin1String("Received child depth")); }));
        };
        const int l_children = 40;
        const int l_framesEach = 2 * Limits::relayFramesPerStep;
        std::vector<ScriptedPeer*> l_peers;
        for (int l_index = 0; l_index < l_children; ++l_index)
        {
            l_peers.push_back(l_net.NewChild(QStringLiteral("child%1").arg(l_index)));
            QVERIFY(l_peers.back());
        }
        QByteArray l_depths;
        for (int l_frame = 0; l_frame < l_framesEach; ++l_frame)
            l_depths += PeerWire::DistributedFrame(7, MessageBuilder().I32(l_frame % 3).Body());
        // What the handlers were given between two steps of a task of our own: one step of every task
        // comes between them, and nothing else may read.
        int l_seen = 0;
        int l_most = 0;
        SlicedTask l_probe = TurnScheduler::Instance().Start(
            [&](const QDeadlineTimer&)
            {
                const int l_now = l_handled();
                l_most = std::max(l_most, l_now - l_seen);
                l_seen = l_now;
                return true;
            });
        for (ScriptedPeer* lp_peer : l_peers)
            QVERIFY(lp_peer->SendRaw(l_depths));
        QVERIFY(ScriptedPeer::SpinUntil([&] { return l_handled() >= l_children * l_framesEach; }, 60000));
        l_probe.Cancel();
        QCOMPARE(l_handled(), l_children * l_framesEach);
        QVERIFY2(l_most <= Limits::relayFramesPerStep, qPrintable(QString::number(l_most)));
        QCOMPARE(l_net.Manager().ChildCount(), l_children);
    }

    // A child whose backlog is full to its share when our level or group leader changes: those are sent
    // only on a change, so the child must get them past its share, or be let go once even that is too much;
    // it is never left with a stale place in the tree.
    void laggingChildLearnsOurPlaceOrGoes_data()
    {
        QTest::addColumn<int>("levels");    // level changes the parent sends, one after another
        QTest::addColumn<QString>("leader"); // a new group leader after them, if any
        QTest::addColumn<bool>("stays");
        QTest::newRow("a new level") << 1 << QString() << true;
        QTest::newRow("a new group leader") << 0 << QStringLiteral("chief") << true;
        QTest::newRow("both") << 1 << QStringLiteral("chief") << true;
        // Each level frame takes 9 bytes: 20,000 pass the 64 KB allowed past the share by far.
        QTest::newRow("more changes than fit past the share") << 20000 << QString() << false;
    }
    void laggingChildLearnsOurPlaceOrGoes()
    {
        QFETCH(int, levels);
        QFETCH(QString, leader);
        QFETCH(bool, stays);
        TestClock l_clock;
        DNetHarness l_net;
        QVERIFY(l_net.LoggedIn());
        ScriptedPeer* lp_parent = Adopt(l_net);
        QVERIFY(lp_parent);
        lp_parent->SendDistributed(4, MessageBuilder().I32(3));
        lp_parent->SendDistributed(5, MessageBuilder().Str("boss"));
        QVERIFY(ScriptedPeer::SpinUntil(
            [&]
            {
                return l_net.Manager().TreeState("dnet_level") == QLatin1String("4") &&
                       l_net.Manager().TreeState("dnet_group_leader") == QLatin1String("boss");
            },
            5000));
        QTcpSocket* lp_child = l_net.NewStalledChild(QStringLiteral("lagger"));
        QVERIFY(lp_child);

        // The child's backlog up to its share, to the last few bytes: large frames, then the smallest. The
        // system takes the first megabytes; what is refused past them leaves the backlog as it was.
        DNetManager& l_manager = l_net.Manager();
        const auto l_relay = [&](const QByteArray& i_fields)
        {
            const QByteArray l_message = QByteArray(1, char(3)) + i_fields;
            MemStream l_stream;
            l_stream.WriteBuffer(l_message.constData(), static_cast<unsigned long>(l_message.size()));
            l_manager.OnDNetMessage(l_stream);
        };
        const auto l_fill = [&](const QByteArray& i_fields)
        {
            for (int l_frame = 0; l_frame < 65536; ++l_frame)
            {
                const qint64 l_before = l_manager.RelayBacklog();
                l_relay(i_fields);
                if (l_before > 0 && l_manager.RelayBacklog() == l_before)
                    return true;
            }
            return false;
        };
        const QByteArray l_bulk = MessageBuilder().U32(50).Bytes(QByteArray(64 * 1024, 'q')).Body();
        QVERIFY(l_fill(l_bulk));
        // Whatever the system still takes, it takes now; then the rest is filled without a turn between.
        for (int l_turn = 0; l_turn < 20; ++l_turn)
            QCoreApplication::processEvents();
        QVERIFY(l_fill(l_bulk));
        QVERIFY(l_fill(MessageBuilder().U32(50).Body()));
        const qint64 l_share = Limits::relayBacklogBudget;
        QVERIFY2(l_manager.RelayBacklog() > l_share - 16, qPrintable(QString::number(l_manager.RelayBacklog())));
        QCOMPARE(l_manager.ChildCount(), 1);

        QByteArray l_levels;
        for (int l_level = 0; l_level < levels; ++l_level)
            l_levels += PeerWire::DistributedFrame(4, MessageBuilder().I32(100 + l_level).Body());
        QVERIFY(l_levels.isEmpty() || lp_parent->SendRaw(l_levels));
        if (!leader.isEmpty())
            lp_parent->SendDistributed(5, MessageBuilder().Str(leader));
        const QString l_level = levels > 0 ? QString::number(100 + levels) : QStringLiteral("4");
        const QString l_leader = leader.isEmpty() ? QStringLiteral("boss") : leader;
        QVERIFY(ScriptedPeer::SpinUntil(
            [&]
            {
                return l_manager.TreeState("dnet_level") == l_level &&
                       l_manager.TreeState("dnet_group_leader") == l_leader;
            },
            60000));
        QVERIFY2(l_manager.ChildCount() == (stays ? 1 : 0),
                 qPrintable(QString::number(l_manager.RelayBacklog())));
        if (!stays)
        {
            QVERIFY(ScriptedPeer::SpinUntil([&] { return EndedUnread(lp_child); }, 5000));
            return;
        }

        // The child reads all it was sent: its last level and leader are ours.
        lp_child->setReadBufferSize(0);
        QByteArray l_bytes;
        qint32 l_lastLevel = -1;
        QString l_lastLeader;
        const auto l_caughtUp = [&]
        {
            l_bytes += lp_child->readAll();
            qsizetype l_at = 0;
            while (l_bytes.size() - l_at >= 5)
            {
                const quint32 l_length = qFromLittleEndian<quint32>(l_bytes.constData() + l_at);
                if (l_bytes.size() - l_at - 4 < qsizetype(l_length))
                    break;
                FrameReader l_frame(l_bytes.mid(l_at + 5, qsizetype(l_length) - 1));
                const char l_code = l_bytes.at(l_at + 4);
                if (l_code == 4)
                    l_lastLevel = l_frame.ReadI32();
                else if (l_code == 5)
                    l_lastLeader = l_frame.ReadText();
                l_at += 4 + qsizetype(l_length);
            }
            l_bytes.remove(0, l_at);
            return QString::number(l_lastLevel) == l_level && l_lastLeader == l_leader;
        };
        QVERIFY(ScriptedPeer::SpinUntil(l_caughtUp, 30000));
        QCOMPARE(l_manager.ChildCount(), 1);
    }
};

QUORVANE_TEST_MAIN(DNetStalledChildrenTest)
#include "tst_dnet_stalled_children.moc"
