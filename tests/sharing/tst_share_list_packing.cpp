// A share-list request answered while its list is gathered in slices between events and packed away from
// the GUI thread: the bytes sent are those of the one-go packing, everyone who asks meanwhile gets the same
// list from that one gathering and packing, a change of the share meanwhile sends nobody a list mixed from
// before and after it, and a requester gone meanwhile is not answered. Gathering slices run when the test
// turns the event loop, one step a slice, and the packing when the test says.
#include "HeldJobs.h"
#include "ScriptedServer.h"
#include "TestMain.h"
#include "VisibleShareFixture.h"

#include "sharing/SearchAnswerBudget.h"
#include "sharing/SharedFileMessages.h"
#include "store/Clock.h"
#include "store/TurnScheduler.h"

#include <QCoreApplication>
#include <QSet>
#include <QtTest>

#include <deque>
#include <stdexcept>
#include <functional>

namespace
{

// How long a wait for the gathering or the scan is given, on a loaded sanitized run: bounded by time, not
// by turns of the loop, so a broken build stops waiting and a slow machine is not cut short.
constexpr int c_gatherWaitMs = 120000;

// Turns the event loop until every list under way is gathered; the number of turns it took.
int GatherAll(SharedFoldersManager& io_manager)
{
    // The first look comes before any turn.
    int l_turns = -1;
    ScriptedServer::TurnUntil(
        [&]
        {
            ++l_turns;
            return io_manager.GatheringCount() == 0;
        },
        c_gatherWaitMs);
    return l_turns;
}

// Who the peer network holds a messaging connection to, as the test says.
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

QByteArray Payload(const MemStream& i_message)
{
    return QByteArray(i_message.GetBuffer(), static_cast<int>(i_message.GetWriteIndex()));
}

// The list for the user packed in one go on this thread, past any kept list.
QByteArray OneGo(SharedFoldersManager& i_manager, const QString& i_user)
{
    FileInfoMap l_share;
    AttributeTranslationTable l_table;
    i_manager.GetSharedFilesAsUserShare(i_user, l_share, l_table);
    MemStream l_message;
    if (!BuildShareListMessage(l_share, l_table, l_message))
        return QByteArray();
    return Payload(l_message);
}

} // namespace

class TestShareListPacking : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { DeclareSharingSchemaOnce(); }

    void answersWhileListIsPacked_data()
    {
        QTest::addColumn<QStringList>("askers");
        QTest::addColumn<int>("packings");
        QTest::newRow("one stranger") << QStringList{"stranger"} << 1;
        QTest::newRow("the same list asked meanwhile") << QStringList{"stranger", "plain"} << 1;
        QTest::newRow("two lists meanwhile") << QStringList{"stranger", "listed", "family", "friend"} << 3;
    }

    // Nothing goes out while a list is packed; then every asker gets the bytes the one-go packing gives for
    // what they see, in the order they asked, and the list is kept for the next asker.
    void answersWhileListIsPacked()
    {
        QFETCH(QStringList, askers);
        QFETCH(int, packings);
        VisibleShareFixture l_share;
        VisibleShareFixture::MakeUsers();
        QList<QPair<QString, QByteArray>> l_expected;
        for (const QString& l_user : askers)
            l_expected << qMakePair(l_user, OneGo(l_share.Manager(), l_user));
        HeldJobs l_jobs;
        l_jobs.Install(l_share.Manager());
        l_share.Manager().SetGatherSliceMilliseconds(0);
        for (const QString& l_user : askers)
            l_share.Manager().AnswerSharedFilesRequest(l_user);
        QCOMPARE(l_share.Manager().GatheringCount(), size_t(packings));
        QCOMPARE(l_jobs.Count(), size_t(0));
        GatherAll(l_share.Manager());
        QCOMPARE(l_jobs.Count(), size_t(packings));
        QCOMPARE(l_share.Manager().PackingCount(), size_t(packings));
        QVERIFY(l_share.replies.isEmpty());
        while (l_jobs.Count() > 0)
            l_jobs.RunFirst();
        QCOMPARE(l_share.Manager().PackingCount(), size_t(0));
        QCOMPARE(l_share.replies.size(), l_expected.size());
        for (const auto& l_reply : l_expected)
            QVERIFY(l_share.replies.contains(l_reply));
        // Answered from the kept list now, at once.
        l_share.replies.clear();
        l_share.Manager().AnswerSharedFilesRequest(askers.first());
        QCOMPARE(l_jobs.Count(), size_t(0));
        QCOMPARE(l_share.replies, (QList<QPair<QString, QByteArray>>{l_expected.first()}));
    }

    // A peer that asks again while its list is packed, without reading, is answered once.
    void repeatedRequestWhileListIsPackedAnsweredOnce()
    {
        VisibleShareFixture l_share;
        HeldJobs l_jobs;
        l_jobs.Install(l_share.Manager());
        for (int l_i = 0; l_i < 100; ++l_i)
            l_share.Manager().AnswerSharedFilesRequest("mallory");
        l_share.Manager().AnswerSharedFilesRequest("other");
        QCOMPARE(l_share.Manager().GatheringCount(), size_t(1));
        GatherAll(l_share.Manager());
        QCOMPARE(l_jobs.Count(), size_t(1));
        l_jobs.RunFirst();
        QCOMPARE(l_share.replies.size(), 2);
        QCOMPARE(l_share.replies.at(0).first, QStringLiteral("mallory"));
        QCOMPARE(l_share.replies.at(1).first, QStringLiteral("other"));
        QCOMPARE(l_share.replies.at(0).second, l_share.replies.at(1).second);
    }

    // A file found while the list is packed: the one who asked before gets the list without it, whole; one
    // who asks after gets a list with it, from a packing of its own; and the list from before is not kept.
    void shareChangedWhileListIsPacked()
    {
        VisibleShareFixture l_share;
        HeldJobs l_jobs;
        l_jobs.Install(l_share.Manager());
        const QByteArray l_before = OneGo(l_share.Manager(), "early");
        l_share.Manager().AnswerSharedFilesRequest("early");
        GatherAll(l_share.Manager());
        QCOMPARE(l_jobs.Count(), size_t(1));
        QVERIFY(l_share.Tree().AddFile("pub/new.txt", "n"));
        l_share.Manager().RescanShares();
        const QByteArray l_after = OneGo(l_share.Manager(), "late");
        QVERIFY(l_before != l_after);
        l_share.Manager().AnswerSharedFilesRequest("late");
        GatherAll(l_share.Manager());
        QCOMPARE(l_jobs.Count(), size_t(2));
        l_jobs.RunFirst();
        QCOMPARE(l_share.replies, (QList<QPair<QString, QByteArray>>{qMakePair(QString("early"), l_before)}));
        l_jobs.RunFirst();
        QCOMPARE(l_share.replies.size(), 2);
        QCOMPARE(l_share.replies.at(1), qMakePair(QString("late"), l_after));
        l_share.replies.clear();
        l_share.Manager().AnswerSharedFilesRequest("again");
        QCOMPARE(l_share.replies, (QList<QPair<QString, QByteArray>>{qMakePair(QString("again"), l_after)}));
    }

    // On the manager's own worker thread, the answer is the one-go packing's too.
    void packedOnTheWorker()
    {
        VisibleShareFixture l_share;
        VisibleShareFixture::MakeUsers();
        const QByteArray l_expected = OneGo(l_share.Manager(), "friend");
        QVERIFY(!l_expected.isEmpty());
        l_share.Manager().AnswerSharedFilesRequest("friend");
        QCOMPARE(l_share.Manager().PackingCount(), size_t(1));
        l_share.Manager().WaitForPackings();
        QCOMPARE(l_share.Manager().PackingCount(), size_t(0));
        QCOMPARE(l_share.replies, (QList<QPair<QString, QByteArray>>{qMakePair(QString("friend"), l_expected)}));
    }

    // The list is gathered a step a turn of the event loop, one file at most: between steps the window and
    // other peers are served, and nothing is packed or sent before the whole list is gathered.
    void gatheredBetweenEvents()
    {
        VisibleShareFixture l_share;
        VisibleShareFixture::MakeUsers();
        const QByteArray l_expected = OneGo(l_share.Manager(), "friend");
        HeldJobs l_jobs;
        l_jobs.Install(l_share.Manager());
        l_share.Manager().SetGatherSliceMilliseconds(0);
        l_share.Manager().AnswerSharedFilesRequest("friend");
        QCOMPARE(l_jobs.Count(), size_t(0));
        QCOMPARE(l_share.Manager().GatheringCount(), size_t(1));
        // The friend sees the public folder's three files and the group folder's one.
        const size_t l_files = 4;
        bool l_partialSeen = false;
        // The first look comes before any turn.
        int l_turns = -1;
        size_t l_before = l_share.Manager().GatheredFileCount();
        ScriptedServer::TurnUntil(
            [&]
            {
                ++l_turns;
                if (l_share.Manager().GatheringCount() == 0)
                    return true;
                const size_t l_now = l_share.Manager().GatheredFileCount();
                [&]
                {
                    QVERIFY(l_now >= l_before && l_now - l_before <= 1);
                    QCOMPARE(l_jobs.Count(), size_t(0));
                    QVERIFY(l_share.replies.isEmpty());
                }();
                l_partialSeen = l_partialSeen || (l_now > 0 && l_now < l_files);
                l_before = l_now;
                return false;
            },
            c_gatherWaitMs);
        QVERIFY(l_partialSeen);
        QVERIFY(l_turns > int(l_files));
        QCOMPARE(l_share.Manager().GatheringCount(), size_t(0));
        QCOMPARE(l_jobs.Count(), size_t(1));
        l_jobs.RunFirst();
        QCOMPARE(l_share.replies, (QList<QPair<QString, QByteArray>>{qMakePair(QString("friend"), l_expected)}));
    }

    void shareChangedWhileListIsGathered_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("newShareSent");
        QTest::newRow("file added, rescanned at once") << "add" << true;
        QTest::newRow("file removed, rescanned at once") << "remove" << true;
        QTest::newRow("rescan in slices waits for the list") << "sliced" << false;
        QTest::newRow("analysis stored after the list") << "analysis" << false;
    }

    // A change of the share while its list is half gathered: the list sent is the share wholly as it was
    // before the change, or wholly as it is after it, never a mixture; a change that waits for the list is
    // made once it is gathered, and the next asker gets it.
    void shareChangedWhileListIsGathered()
    {
        QFETCH(QString, change);
        QFETCH(bool, newShareSent);
        VisibleShareFixture l_share;
        HeldJobs l_jobs;
        l_jobs.Install(l_share.Manager());
        l_share.Manager().SetGatherSliceMilliseconds(0);
        const QByteArray l_before = OneGo(l_share.Manager(), "stranger");
        l_share.Manager().AnswerSharedFilesRequest("stranger");
        ScriptedServer::TurnUntil([&] { return l_share.Manager().GatheredFileCount() != 0; }, c_gatherWaitMs);
        QCOMPARE(l_share.Manager().GatheringCount(), size_t(1));
        QVERIFY(l_share.Manager().GatheredFileCount() > 0);

        if (change == "add")
        {
            QVERIFY(l_share.Tree().AddFile("pub/Music/Jazz/late night.txt", "late"));
            QVERIFY(l_share.Tree().AddFile("pub/Empty/first.txt", "f"));
            l_share.Manager().RescanShares();
        }
        else if (change == "remove")
        {
            QVERIFY(l_share.Tree().Remove("pub/Music/aardvark.MP3"));
            QVERIFY(l_share.Tree().Remove("pub/Music/Up-Town - Night.mp3"));
            l_share.Manager().RescanShares();
        }
        else if (change == "sliced")
        {
            QVERIFY(l_share.Tree().AddFile("pub/Music/Jazz/late night.txt", "late"));
            l_share.Manager().StartRescan();
        }
        else
        {
            l_share.Manager().OnMP3Scanned(l_share.Tree().Path("pub/Music/Up-Town - Night.mp3"), 1,
                                           QStringLiteral("Stereo"), 44100, false, 192);
        }
        GatherAll(l_share.Manager());
        QCOMPARE(l_share.Manager().GatheringCount(), size_t(0));
        QCOMPARE(l_jobs.Count(), size_t(1));
        l_jobs.RunFirst();
        ScriptedServer::TurnUntil([&] { return !l_share.Manager().IsScanning(); }, c_gatherWaitMs);
        QVERIFY(!l_share.Manager().IsScanning());
        const QByteArray l_after = OneGo(l_share.Manager(), "stranger");
        QVERIFY(l_before != l_after);
        QCOMPARE(l_share.replies.size(), 1);
        QCOMPARE(l_share.replies.first().second, newShareSent ? l_after : l_before);
        // The next asker is not answered from a list of the share before the change.
        l_share.Manager().AnswerSharedFilesRequest("next");
        GatherAll(l_share.Manager());
        while (l_jobs.Count() > 0)
            l_jobs.RunFirst();
        QCOMPARE(l_share.replies.size(), 2);
        QCOMPARE(l_share.replies.at(1), qMakePair(QString("next"), l_after));
    }

    void requesterGone_data()
    {
        QTest::addColumn<bool>("whileGathered");
        QTest::addColumn<QStringList>("stillConnected");
        QTest::newRow("one of two leaves while gathered") << true << QStringList{"stays"};
        QTest::newRow("both leave while gathered") << true << QStringList{};
        QTest::newRow("one of two leaves while packed") << false << QStringList{"stays"};
        QTest::newRow("both leave while packed") << false << QStringList{};
    }

    // An asker whose messaging connection closes before the list is ready is answered all the same (the
    // messenger queues its answer until a connection stands), in the order they asked; every answer shares
    // one buffer, and the list is kept for the next asker.
    void requesterGone()
    {
        QFETCH(bool, whileGathered);
        QFETCH(QStringList, stillConnected);
        VisibleShareFixture l_share;
        TestLinks l_links;
        l_links.connected = {"gone", "stays", "next"};
        HeldJobs l_jobs;
        l_jobs.Install(l_share.Manager());
        l_share.Manager().SetGatherSliceMilliseconds(0);
        const QByteArray l_expected = OneGo(l_share.Manager(), "stays");
        l_share.Manager().AnswerSharedFilesRequest("gone");
        l_share.Manager().AnswerSharedFilesRequest("stays");
        if (whileGathered)
        {
            ScriptedServer::TurnUntil([&] { return l_share.Manager().GatheredFileCount() != 0; },
                                      c_gatherWaitMs);
            QVERIFY(l_share.Manager().GatheredFileCount() > 0);
            l_links.connected = QSet<QString>(stillConnected.begin(), stillConnected.end()) << "next";
        }
        GatherAll(l_share.Manager());
        QCOMPARE(l_jobs.Count(), size_t(1));
        if (!whileGathered)
            l_links.connected = QSet<QString>(stillConnected.begin(), stillConnected.end()) << "next";
        l_jobs.RunFirst();
        QCOMPARE(l_share.Manager().PackingCount(), size_t(0));
        QList<QPair<QString, QByteArray>> l_wanted;
        for (const QString& l_user : {QString("gone"), QString("stays")})
            l_wanted << qMakePair(l_user, l_expected);
        QCOMPARE(l_share.replies, l_wanted);
        QCOMPARE(l_share.replyBuffers.size(), 2);
        QCOMPARE(l_share.replyBuffers.at(0), l_share.replyBuffers.at(1));
        l_share.replies.clear();
        l_share.Manager().AnswerSharedFilesRequest("next");
        QCOMPARE(l_share.Manager().GatheringCount(), size_t(0));
        QCOMPARE(l_share.replies, (QList<QPair<QString, QByteArray>>{qMakePair(QString("next"), l_expected)}));
    }

    // Askers whose connections all closed before their list was ready: each list queued for them asks the
    // server for a connection, so they take places among the answers that wait for one, as searchers do, and
    // those past the places go without; an asker still connected is answered whatever the budget, and a
    // searcher nobody is connected to meets the places taken.
    void requestersGoneTakePlaces()
    {
        TestClock l_clock;
        VisibleShareFixture l_share;
        TestLinks l_links;
        HeldJobs l_jobs;
        l_jobs.Install(l_share.Manager());
        const int l_gone = 1000;
        for (int l_index = 0; l_index < l_gone; ++l_index)
        {
            const QString l_user = QStringLiteral("asker%1").arg(l_index);
            l_links.connected << l_user;
            l_share.Manager().AnswerSharedFilesRequest(l_user);
        }
        l_links.connected << "stays";
        l_share.Manager().AnswerSharedFilesRequest("stays");
        GatherAll(l_share.Manager());
        QCOMPARE(l_jobs.Count(), size_t(1));
        l_links.connected = {"stays"};
        l_jobs.RunFirst();
        const auto& l_budget = SearchAnswerBudget::Of(&l_share.Manager());
        QCOMPARE(size_t(l_share.replies.size()), Limits::searchersWaiting + 1);
        QCOMPARE(l_share.replies.first().first, QStringLiteral("asker0"));
        QCOMPARE(l_share.replies.last().first, QStringLiteral("stays"));
        QCOMPARE(l_budget.WaitingSearchers(), Limits::searchersWaiting);
        QCOMPARE(SearchAnswerBudget::Of(&l_share.Manager()).Judge("searcher"),
                 SearchAnswerBudget::Verdict::OverBudget);
    }
    // Making one of two lists throws (here at its packing). That list's asker is let go with a log line, the
    // other list is gathered and sent on the turns without another request to start them, and the asker
    // who asks again is answered from a gathering of his own.
    void gatheringThatThrowsLetsItsAskersGo()
    {
        VisibleShareFixture l_share;
        VisibleShareFixture::MakeUsers();
        const QByteArray l_stranger = OneGo(l_share.Manager(), "stranger");
        const QByteArray l_family = OneGo(l_share.Manager(), "family");
        QVERIFY(l_stranger != l_family);
        int l_left = 1;
        l_share.Manager().SetPackingRunner(
            [&l_left](std::function<void()> i_job)
            {
                if (l_left > 0)
                {
                    --l_left;
                    throw std::runtime_error("no worker to pack on");
                }
                i_job();
            });
        l_share.Manager().SetGatherSliceMilliseconds(0);
        LogRecorder l_log;
        l_share.Manager().AnswerSharedFilesRequest("stranger");
        l_share.Manager().AnswerSharedFilesRequest("family");
        QCOMPARE(l_share.Manager().GatheringCount(), size_t(2));
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        QCoreApplication::sendPostedEvents();
        QCOMPARE(l_left, 0);
        QCOMPARE(l_share.Manager().GatheringCount(), size_t(0));
        QCOMPARE(l_share.Manager().PackingCount(), size_t(0));
        QCOMPARE(l_share.replies, (QList<QPair<QString, QByteArray>>{qMakePair(QString("family"), l_family)}));
        QCOMPARE(l_log.Count(QStringLiteral("Gathering the shared file list")), 1);

        l_share.replies.clear();
        l_share.Manager().AnswerSharedFilesRequest("stranger");
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        QCoreApplication::sendPostedEvents();
        QCOMPARE(l_share.replies, (QList<QPair<QString, QByteArray>>{qMakePair(QString("stranger"), l_stranger)}));
    }
};

QUORVANE_TEST_MAIN(TestShareListPacking)
#include "tst_share_list_packing.moc"
