// The scan and the share-list gathering as tasks of the turn scheduler, stopped at each stage by what the
// user or a peer does meanwhile, and a share list made while its asker's connection closed: it still reaches
// the asker, over the next connection the asker makes, through a real messenger.
#include "FileTreeFixture.h"
#include "FreePort.h"
#include "HeldJobs.h"
#include "ScriptedPeer.h"
#include "ServerFixture.h"
#include "ShareFixture.h"
#include "TestMain.h"
#include "VisibleShareFixture.h"
#include "peers/PeerMessenger.h"
#include "sharing/SearchAnswerBudget.h"
#include "sharing/SharedFileMessages.h"
#include "store/TurnScheduler.h"

#include <QTcpServer>
#include <QtTest>

#include <deque>
#include <functional>
#include <memory>

namespace
{

class TestLinks : public MessagingLinks
{
public:
    TestLinks() { mp_previous = InstallMessagingLinks(this); }
    ~TestLinks() override { InstallMessagingLinks(mp_previous); }
    bool HasMessagingConnection(const QString& i_user) const override { return connected.contains(i_user); }
    QSet<QString> connected;

private:
    MessagingLinks* mp_previous = nullptr;
};

QByteArray OneGo(SharedFoldersManager& i_manager, const QString& i_user)
{
    FileInfoMap l_share;
    AttributeTranslationTable l_table;
    i_manager.GetSharedFilesAsUserShare(i_user, l_share, l_table);
    MemStream l_message;
    if (!BuildShareListMessage(l_share, l_table, l_message))
        return QByteArray();
    return QByteArray(l_message.GetBuffer(), static_cast<int>(l_message.GetWriteIndex()));
}

void BuildTree(FileTreeFixture& io_tree)
{
    for (int l_index = 0; l_index < 30; ++l_index)
        io_tree.AddFile(QStringLiteral("one/flat/track %1.txt").arg(l_index, 2, 10, QLatin1Char('0')), "x");
    io_tree.AddFile(QStringLiteral("one/a/b/beta.txt"), "12");
    io_tree.AddFile(QStringLiteral("two/c/deep/omega.mp3"), "1234");
    io_tree.AddFile(QStringLiteral("two/top.txt"), "1");
}


} // namespace

class TestShareTasks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { DeclareSharingSchemaOnce(); }
    void init() { d.RemoveAllItems(); }

    void scanCancelledAtEachStage_data()
    {
        QTest::addColumn<int>("turns");
        QTest::addColumn<bool>("clearAll");
        for (const int l_turns : {1, 2, 5, 20, 40})
        {
            QTest::addRow("folder removed after %d steps", l_turns) << l_turns << false;
            QTest::addRow("share cleared after %d steps", l_turns) << l_turns << true;
        }
    }
    // One step a turn; whatever step the scan is at when a folder is unshared, or every folder is, the index
    // ends as the one-go scan of what is still shared, and no task is left behind.
    void scanCancelledAtEachStage()
    {
        QFETCH(int, turns);
        QFETCH(bool, clearAll);
        FileTreeFixture l_tree;
        BuildTree(l_tree);
        QStringList l_expected;
        if (!clearAll)
        {
            SharedFoldersManager l_reference;
            l_reference.AddSharedFolder(l_tree.Path(QStringLiteral("two")));
            l_expected = IndexedFiles();
            d.RemoveAllItems();
        }
        SharedFoldersManager l_manager;
        l_manager.SetScanSliceMilliseconds(0);
        const ItemPtr l_one = l_manager.StartAddSharedFolder(l_tree.Path(QStringLiteral("one")));
        l_manager.StartAddSharedFolder(l_tree.Path(QStringLiteral("two")));
        for (int l_turn = 0; l_turn < turns; ++l_turn)
            TurnScheduler::Instance().RunOneTurn();
        QVERIFY(l_manager.IsScanning());
        if (clearAll)
            d.GetType("shared_folder")->GetItems().Remove();
        else
            l_one.Remove();
        d.RemoveDisconnectedItems();
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        QVERIFY(!l_manager.IsScanning());
        QCOMPARE(IndexedFiles(), l_expected);
        QCOMPARE(d.GetType("shared_file")->ItemCount(), qsizetype(l_expected.size()));
        // A later scan starts a task of its own.
        l_manager.StartRescan();
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        QCOMPARE(IndexedFiles(), l_expected);
    }

    void gatheringCancelledAtEachStage_data()
    {
        QTest::addColumn<int>("turns");
        QTest::addColumn<QString>("event");
        for (const int l_turns : {0, 1, 2, 4, 7})
            for (const char* lp_event : {"asker gone", "share changed", "asker gone and share changed"})
                QTest::addRow("%s after %d steps", lp_event, l_turns) << l_turns << QString::fromLatin1(lp_event);
    }
    // Whatever step the gathering is at: an asker whose connection closed is answered all the same, and a
    // change of the share starts the list again, so the answer is the list of the share as it is now.
    void gatheringCancelledAtEachStage()
    {
        QFETCH(int, turns);
        QFETCH(QString, event);
        VisibleShareFixture l_share;
        TestLinks l_links;
        l_links.connected = {"stranger"};
        HeldJobs l_jobs;
        l_jobs.Install(l_share.Manager());
        l_share.Manager().SetGatherSliceMilliseconds(0);
        l_share.Manager().AnswerSharedFilesRequest("stranger");
        for (int l_turn = 0; l_turn < turns; ++l_turn)
            TurnScheduler::Instance().RunOneTurn();
        QVERIFY(l_share.Manager().GatheringCount() == 1);
        if (event.contains(QLatin1String("asker gone")))
            l_links.connected.clear();
        if (event.contains(QLatin1String("share changed")))
        {
            l_share.File("pub/Music/aardvark.MP3").Remove();
            d.RemoveDisconnectedItems();
        }
        const QByteArray l_expected = OneGo(l_share.Manager(), "stranger");
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        QCOMPARE(l_share.Manager().GatheringCount(), size_t(0));
        QCOMPARE(l_jobs.Count(), size_t(1));
        l_jobs.RunAll();
        QCOMPARE(l_share.replies, (QList<QPair<QString, QByteArray>>{qMakePair(QString("stranger"), l_expected)}));
        QCOMPARE(l_share.Manager().PackingCount(), size_t(0));
    }

    // The asker's messaging connection closes while its list is made; the list waits for it, and leaves on
    // the connection the asker makes next, as any message to a user without a connection does.
    void askerClosedWhileListIsMade()
    {
        FileTreeFixture l_tree;
        BuildTree(l_tree);
        SetSetting("listening_port", Value(FreePort()));
        SetSetting("obfuscated_listening_port", Value(FreePort()));
        Session l_session;
        PeerMessenger l_messenger;
        l_messenger.DataLoaded();
        SharedFoldersManager l_manager;
        SharingHooks l_hooks;
        l_hooks.sendMessage = [&l_messenger](const QString& i_user, MemStream& i_message)
        { l_messenger.SendMessage(i_user, i_message); };
        l_manager.SetHooks(l_hooks);
        const ItemPtr l_folder = l_manager.AddSharedFolder(l_tree.Path(QStringLiteral("two")));
        l_folder += d.GetType("shared_public")->GetGlobalNullItem();
        const QByteArray l_expected = OneGo(l_manager, "asker");
        HeldJobs l_jobs;
        l_jobs.Install(l_manager);

        const auto l_connect = [&l_messenger]
        {
            auto lp_peer = std::make_unique<ScriptedPeer>();
            lp_peer->SetIncoming(ScriptedPeer::Incoming::PeerFrames);
            if (!lp_peer->ConnectTo(l_messenger.ListeningPort()) || !lp_peer->SendDirectInit("asker", "P") ||
                !ScriptedPeer::SpinUntil(
                    [] { return d.GetType("user")->GetItem(Value("asker")).IsConnected("peer_socket"); }, 30000))
                return std::unique_ptr<ScriptedPeer>();
            return lp_peer;
        };
        std::unique_ptr<ScriptedPeer> lp_first = l_connect();
        QVERIFY(lp_first);
        QVERIFY(lp_first->SendMessage(4));
        QVERIFY(ScriptedPeer::SpinUntil([&] { return l_jobs.Count() == 1; }, 30000));
        lp_first->Close();
        QVERIFY(ScriptedPeer::SpinUntil(
            [] { return !d.GetType("user")->GetItem(Value("asker")).IsConnected("peer_socket"); }, 30000));
        l_jobs.RunAll();
        // Queued, not dropped.
        QCOMPARE(d.GetType("user")->GetItem(Value("asker")).GetItems("unsent_message").size(), size_t(1));
        QVERIFY(lp_first->Messages().isEmpty());

        std::unique_ptr<ScriptedPeer> lp_second = l_connect();
        QVERIFY(lp_second);
        QVERIFY(lp_second->WaitForMessages(1, 30000));
        QCOMPARE(lp_second->Messages().first(), l_expected);
        QCOMPARE(d.GetType("user")->GetItem(Value("asker")).GetItems("unsent_message").size(), size_t(0));
    }
};

QUORVANE_TEST_MAIN(TestShareTasks)
#include "tst_share_tasks.moc"
