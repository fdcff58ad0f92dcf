// What a receiver or a store handler throws while a peer connection's message or a distributed frame is
// handled costs that message alone: the messages behind it on the same connection are handled, so are those
// of the other connections waiting for the reading task, and a later message is handled as any other. Each
// throwing receiver is followed by normal work that must then happen.
#include "DNetFixture.h"
#include "FunctionHandler.h"
#include "PeerHandlingFixture.h"
#include "PeerWire.h"
#include "TestMain.h"
#include "ThrownKinds.h"
#include "peers/PeerMessages.h"
#include "store/TurnScheduler.h"

#include <QtTest>

#include <algorithm>
#include <stdexcept>

namespace
{

QByteArray QueueUpload(const QString& i_file)
{
    return PeerWire::PlainFrame(PeerWire::Message(43, MessageBuilder().Str(i_file).Body()));
}

QByteArray ChildDepth(qint32 i_depth)
{
    return PeerWire::DistributedFrame(7, I32Body(i_depth));
}

QByteArray Search(const QString& i_user, quint32 i_ticket, const QString& i_text)
{
    return PeerWire::DistributedFrame(3,
                                      MessageBuilder().U32(49).Str(i_user).U32(i_ticket).Str(i_text).Body());
}

} // namespace

class TestThrowingReceivers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        PeerHandlingFixture::DeclareOnce();
        DeclareDNetSchemaOnce();
    }

    // A receiver of a queue request throws. The request behind it in the same write and another
    // connection's request sent at the same time are handled, and so is a request the same peer sends once
    // the reading task has gone idle.
    void messengerReadsOnAfterAThrowingReceiver_data() { AddThrownKinds(); }
    void messengerReadsOnAfterAThrowingReceiver()
    {
        QFETCH(QString, thrown);
        PeerHandlingFixture l_fixture;
        auto lp_bob = l_fixture.Connect(QStringLiteral("bob"));
        auto lp_carol = l_fixture.Connect(QStringLiteral("carol"));
        QVERIFY(lp_bob && lp_carol);
        QStringList l_received;
        QObject::connect(&l_fixture.Messenger(), &PeerMessenger::QueueUploadRequested, &l_fixture.Messenger(),
                         [&](QString i_user, QString i_file)
                         {
                             if (i_file == QLatin1String("bad"))
                                 Throw(thrown);
                             l_received << i_user + QLatin1Char(':') + i_file;
                         });

        QVERIFY(lp_bob->SendRaw(QueueUpload("bad") + QueueUpload("behind it")));
        QVERIFY(lp_carol->SendRaw(QueueUpload("beside it")));
        QVERIFY(ScriptedPeer::SpinUntil([&] { return l_received.size() >= 2; }, 5000));
        l_received.sort();
        QCOMPARE(l_received, (QStringList{"bob:behind it", "carol:beside it"}));
        const auto l_drops = [&]
        { return int(l_fixture.log.lines.filter(QStringLiteral("; it was dropped")).size()); };
        QCOMPARE(l_drops(), 1);

        // The bad request alone in its write, then the next one after the reading task has gone idle.
        l_received.clear();
        QVERIFY(lp_bob->SendRaw(QueueUpload("bad")));
        QVERIFY(ScriptedPeer::SpinUntil([&] { return l_drops() == 2; }, 5000));
        QVERIFY(l_fixture.Settle(*lp_carol, QStringLiteral("carol")));
        QVERIFY(lp_bob->SendRaw(QueueUpload("later")));
        QVERIFY(ScriptedPeer::SpinUntil([&] { return !l_received.isEmpty(); }, 5000));
        QCOMPARE(l_received, QStringList{"bob:later"});
        QVERIFY(l_fixture.Settle(*lp_bob, QStringLiteral("bob")));
        QVERIFY(lp_carol->IsConnected());
    }

    // A store handler throws while a child's depth is taken. The depth the same child sent behind it is
    // taken, as is another child's, and a depth sent later.
    void relayReadsOnAfterAThrowingHandler_data() { AddThrownKinds(); }
    void relayReadsOnAfterAThrowingHandler()
    {
        QFETCH(QString, thrown);
        DNetHarness l_net;
        QVERIFY(l_net.LoggedIn());
        DataHandler l_handlers;
        bool l_armed = true;
        d.AddConnectionEventHandler(d.GetType("dnet_child"), d.GetType("dnet_child_depth"),
                                    l_handlers.AddHandler(new FunctionHandler<ConnectionInfo&>(
                                        [&](ConnectionInfo& i_info)
                                        {
                                            if (l_armed && i_info.second.AsString() == QLatin1String("9"))
                                            {
                                                l_armed = false;
                                                Throw(thrown);
                                            }
                                        })));

        // Both children's bytes come with their hand-overs and wait for the reading task.
        ScriptedPeer* lp_first = l_net.NewChild("thrower", ChildDepth(9) + ChildDepth(2), true);
        ScriptedPeer* lp_second = l_net.NewChild("beside", ChildDepth(3), true);
        QVERIFY(lp_first && lp_second);
        QTRY_COMPARE(l_net.Manager().TreeState("dnet_child_depth"), QStringLiteral("4"));
        QVERIFY(!l_armed);
        const ItemPtr l_first = d.GetType("user")->GetItem(Value(QStringLiteral("thrower")));
        QTRY_VERIFY(l_first["dnet_child"]["dnet_child_depth"].AsString() == QLatin1String("2"));

        lp_first->SendDistributed(7, MessageBuilder().I32(6));
        QTRY_COMPARE(l_net.Manager().TreeState("dnet_child_depth"), QStringLiteral("7"));
        QVERIFY(lp_first->IsConnected() && lp_second->IsConnected());
    }

    // A receiver of a search from the parent throws, on the parent's own notification. The search behind it
    // in the same write is announced and relayed to the child, and so is a search sent later.
    void parentSearchesGoOnAfterAThrowingReceiver_data() { AddThrownKinds(); }
    void parentSearchesGoOnAfterAThrowingReceiver()
    {
        QFETCH(QString, thrown);
        DNetHarness l_net;
        QVERIFY(l_net.LoggedIn());
        ScriptedPeer* lp_child = l_net.NewChild("listener");
        ScriptedPeer* lp_parent = l_net.NewParent();
        QVERIFY(lp_child && lp_parent);
        QVERIFY(l_net.OfferParents({DNetHarness::Entry(QStringLiteral("parent"), lp_parent)}));
        QVERIFY(lp_parent->WaitForInit());
        QVERIFY(lp_parent->SendRaw(Search("seeker", 1, "first")));
        QVERIFY(ScriptedPeer::SpinUntil([&] { return l_net.Manager().HasParent(); }, 5000));
        QStringList l_announced;
        QObject::connect(&l_net.Manager(), &DNetManager::DNetSearchRequest, &l_net.Manager(),
                         [&](QString, quint32, QString i_text)
                         {
                             if (i_text == QLatin1String("bad"))
                                 Throw(thrown);
                             l_announced << i_text;
                         });
        QVERIFY(lp_child->WaitForDistributed(2));

        QVERIFY(lp_parent->SendRaw(Search("seeker", 2, "bad") + Search("seeker", 3, "behind it")));
        QVERIFY(ScriptedPeer::SpinUntil([&] { return !l_announced.isEmpty(); }, 5000));
        QVERIFY(lp_parent->SendRaw(Search("seeker", 4, "later")));
        QVERIFY(ScriptedPeer::SpinUntil([&] { return l_announced.size() >= 2; }, 5000));
        QCOMPARE(l_announced, (QStringList{"behind it", "later"}));
        const auto l_relayed = [&](const char* ip_text)
        {
            const QList<QByteArray> l_messages = lp_child->DistributedMessages();
            return std::count_if(l_messages.begin(), l_messages.end(),
                                 [&](const QByteArray& i_message) { return i_message.endsWith(ip_text); });
        };
        QVERIFY(ScriptedPeer::SpinUntil([&] { return l_relayed("later") == 1; }, 5000));
        QCOMPARE(l_relayed("behind it"), 1);
        QVERIFY(l_net.Manager().HasParent());
    }

    // A store handler throws while the items of a connection being closed are removed: the only item of a
    // messaging connection whose peer sent what no message can be, or the request a brokered road answered
    // when the road fails, the first of the road's two items. The connection is closed and forgotten all the
    // same: the messenger keeps the open connections and no other, every item that named it is gone, the
    // others read on (one that wrote at the same moment among them), and the user whose connection closed
    // is reached on the next one.
    void closingGoesOnAfterAThrowingRemovalHandler_data()
    {
        QTest::addColumn<QString>("thrown");
        QTest::addColumn<bool>("brokered");
        for (const ThrownKind& l_kind : ThrownKinds())
        {
            QTest::addRow("messaging connection, %s", l_kind.tag)
                << QString::fromLatin1(l_kind.kind) << false;
            QTest::addRow("brokered road, %s", l_kind.tag) << QString::fromLatin1(l_kind.kind) << true;
        }
    }
    void closingGoesOnAfterAThrowingRemovalHandler()
    {
        QFETCH(QString, thrown);
        QFETCH(bool, brokered);
        PeerHandlingFixture l_fixture;
        PeerMessenger& l_messenger = l_fixture.Messenger();
        if (brokered)
            QVERIFY(l_fixture.Server().Login());
        const std::unique_ptr<ScriptedPeer> lp_bob =
            brokered ? nullptr : l_fixture.Connect(QStringLiteral("bob"));
        QVERIFY(brokered || lp_bob);
        auto lp_carol = l_fixture.Connect(QStringLiteral("carol"));
        QVERIFY(lp_carol);
        QCOMPARE(l_messenger.SocketCount(), brokered ? 1 : 2);
        DataHandler l_handlers;
        bool l_armed = true;
        d.GetType(brokered ? "peer_connection_request" : "peer_socket")
            ->itemRemoved.Add(l_handlers.AddHandler(new FunctionHandler<ItemPtr>(
                [&](ItemPtr)
                {
                    if (!l_armed)
                        return;
                    l_armed = false;
                    Throw(thrown);
                })));
        QStringList l_received;
        QObject::connect(&l_messenger, &PeerMessenger::QueueUploadRequested, &l_messenger,
                         [&](QString i_user, QString i_file)
                         { l_received << i_user + QLatin1Char(':') + i_file; });

        const auto l_closedLines = [&]
        {
            return int(
                l_fixture.log.lines.filter(QStringLiteral("the socket was closed all the same")).size());
        };
        if (brokered)
        {
            // Nothing listens at the road's address: it fails as it connects.
            QVERIFY(l_fixture.Server().Deliver(
                ServerMessages::ConnectToPeer("bob", "P", 0x7F000001, FreePort(), 77, false)));
            QVERIFY(lp_carol->SendRaw(QueueUpload("beside it")));
        }
        else
        {
            // Three bytes hold no whole message code: the connection is closed while its message is handled.
            QVERIFY(lp_bob->SendRaw(PeerWire::PlainFrame(QByteArray("\x05\x00\x00", 3))));
            QVERIFY(lp_carol->SendRaw(QueueUpload("beside it")));
            QVERIFY(lp_bob->WaitForClosed(5000));
        }
        QVERIFY(ScriptedPeer::SpinUntil([&] { return l_closedLines() > 0 && !l_received.isEmpty(); }, 5000));
        QVERIFY(!l_armed);
        QCOMPARE(l_received, QStringList{"carol:beside it"});
        QCOMPARE(l_closedLines(), 1);
        QCOMPARE(l_messenger.SocketCount(), 1);
        // Counting what waits asks every socket the messenger owns.
        QCOMPARE(l_messenger.PendingBytes(), qint64(0));
        for (const char* lp_type : {"peer_socket", "connect_to_peer_request_socket",
                                    "peer_connection_request_socket", "uninitialized_socket"})
            for (const ItemPtr& l_item : d.GetType(lp_type)->GetItems())
                QVERIFY2(l_messenger.SocketOf(l_item), lp_type);
        QVERIFY(!d.GetType("user")->GetItem(QStringLiteral("bob")).IsConnected("peer_socket"));

        auto lp_bobAgain = l_fixture.Connect(QStringLiteral("bob"));
        QVERIFY(lp_bobAgain);
        l_messenger.SendUploadPlaceInLine(QStringLiteral("bob"), QStringLiteral("song.mp3"), 3);
        QVERIFY(lp_bobAgain->WaitForMessages(1));
        const MemStream l_expected = BuildUploadPlaceInLine(QStringLiteral("song.mp3"), 3);
        QCOMPARE(lp_bobAgain->Messages().first(),
                 QByteArray(l_expected.GetBuffer(), qsizetype(l_expected.GetWriteIndex())));
        QVERIFY(lp_carol->SendRaw(QueueUpload("later")));
        QVERIFY(ScriptedPeer::SpinUntil([&] { return l_received.size() == 2; }, 5000));
        QCOMPARE(l_received.last(), QStringLiteral("carol:later"));
        QCOMPARE(l_messenger.SocketCount(), 2);
    }
};

QUORVANE_TEST_MAIN(TestThrowingReceivers)
#include "tst_throwing_receivers.moc"
