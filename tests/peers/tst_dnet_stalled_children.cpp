// Children that never read while the parent relays a flood: what waits for them stays small, and the ones
// let go learn it at once, without reading a byte, because neither we nor the system keep sending them what
// they left unread. A flood from the parent is taken a few frames per turn of the event loop.
#include "DNetFixture.h"
#include "TestMain.h"
#include "store/Clock.h"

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
                l_clock.Advance(DNetManager::c_childStallLimitMs);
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
        QVERIFY2(l_largest <= DNetManager::c_relayBacklogBudget, qPrintable(QString::number(l_largest)));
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
        QVERIFY2(l_largest <= DNetManager::c_relayBacklogBudget, qPrintable(QString::number(l_largest)));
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
        QVERIFY2(l_firstTurn <= DNetManager::c_framesPerTurn, qPrintable(QString::number(l_firstTurn)));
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
};

QUORVANE_TEST_MAIN(DNetStalledChildrenTest)
#include "tst_dnet_stalled_children.moc"
