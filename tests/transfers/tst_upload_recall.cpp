// The upload queue asking again for the requests it turned away at its total bound, against a scripted
// central server and scripted downloaders on 127.0.0.1, on the test clock: what the recall costs the server
// beside search answers when invented names fill the list, that honest users beside them are still asked
// (one we are connected to at once), and which pairs are remembered: an evicted holder's request, each path
// once whatever its letter case, and none that has been queued since.
#include "RequestWindow.h"
#include "TestMain.h"
#include "UploadFixture.h"

#include "sharing/SearchAnswerBudget.h"
#include "sharing/SharingHooks.h"

#include <algorithm>
#include <map>
#include <vector>

class UploadRecallTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QueueLog> mp_log;
    std::unique_ptr<UploadFixture> mp_fixture;

    UploadFixture& F() { return *mp_fixture; }
    TransferQueueManager& Q() { return mp_fixture->Queue(); }

    static QString Name(int i_index) { return QStringLiteral("f%1.txt").arg(i_index); }
    void ShareFiles(int i_count)
    {
        for (int l_index = 0; l_index < i_count; ++l_index)
            QVERIFY(F().Tree().AddFile(QStringLiteral("pub/") + Name(l_index), "data"));
        F().ShareFolders();
    }
    QString Path(int i_index) { return F().Remote(QStringLiteral("pub/") + Name(i_index)); }
    void Request(const QString& i_user, int i_index) { Q().OnQueueUploadRequested(i_user, Path(i_index)); }
    ItemPtr Entry(const QString& i_user, int i_index)
    {
        return F().Entry(i_user, QStringLiteral("pub/") + Name(i_index));
    }
    // The upload-failed notices the connected downloader has received since the last look, by path.
    QStringList Notices()
    {
        QStringList l_paths;
        if (!F().Sync())
            return QStringList{QStringLiteral("no sync")};
        for (const QByteArray& l_message : F().NewMessages())
        {
            FrameReader l_reader(l_message);
            if (l_reader.ReadU32() == PM_UPLOAD_FAILED)
                l_paths << l_reader.ReadText();
        }
        return l_paths;
    }

private slots:
    void initTestCase() { DeclareTransferSchemaOnce(); }
    void init()
    {
        mp_log = std::make_unique<QueueLog>();
        mp_fixture = std::make_unique<UploadFixture>();
    }
    void cleanup()
    {
        mp_fixture.reset();
        mp_log.reset();
    }

    void recallUnderAFloodOfInventedNames();
};

namespace
{
// The user a server request of code 3 (address) or 18 (brokered connection) names.
QString UserOf(const WireFrame& i_frame)
{
    FrameReader l_reader(i_frame.body);
    if (i_frame.code == 18)
        l_reader.ReadU32();
    return l_reader.ReadText();
}
} // namespace

// One fill of the queue to its bound serves every case, as the fill is what costs. Bob holds the most
// and loses his newest to a newcomer; bob then asks for it again in other letters, and for more, and each
// gives way itself; invented names fill the list behind him, and so does carol, whom we are not connected
// to; one of bob's is queued on its own once there is room. Searches from invented searchers come in beside
// the sweeps, which come every few seconds on the test clock: a burst of them read at once just before the
// first sweep leaves the recall no room in that window. Bob is asked in that first sweep all the same for
// each of his, once and in the path he first used, not for the one queued since; the address and brokered
// requests of the recall and of the answers together stay within the search answers' window, the recall's
// within its share; an invented name costs its address alone; carol is reached once the names before her
// have had their share of the windows.
void UploadRecallTest::recallUnderAFloodOfInventedNames()
{
    // Every sweep is fired here on the test clock: the heartbeat's own would add notices to the counts.
    const auto l_heartbeat = HoldHalfMinuteHeartbeat();
    ShareFiles(9);
    QVERIFY(F().Login());
    ScriptedPeer l_bob;
    QVERIFY(F().ConnectUploader(QStringLiteral("bob"), l_bob));
    SharingHooks l_hooks;
    l_hooks.sendMessage = [](const QString& i_user, MemStream& i_message)
    { peerMessenger->SendAnswer(i_user, i_message); };
    F().Share().SetHooks(l_hooks);

    // Bob holds six, everyone else five queued at most.
    SetChosenSetting("upload_slots", Value(0));
    const int l_invented = (Limits::uploadQueueTotal - 15) / 5;
    for (int l_index = 0; l_index < 6; ++l_index)
        Request(QStringLiteral("bob"), l_index);
    for (int l_index = 0; l_index < 5; ++l_index)
        Request(QStringLiteral("carol"), l_index);
    for (int l_user = 0; l_user < l_invented; ++l_user)
        for (int l_index = 0; l_index < 5; ++l_index)
            Request(QStringLiteral("invented%1").arg(l_user), l_index);
    for (int l_index = 0; l_index < 4; ++l_index)
        Request(QStringLiteral("last"), l_index);
    QCOMPARE(Q().QueuedUploadCount(), Limits::uploadQueueTotal);

    Request(QStringLiteral("newcomer"), 0);
    QVERIFY(Entry(QStringLiteral("newcomer"), 0).IsNotNull());
    QVERIFY(Entry(QStringLiteral("bob"), 5).IsNull());
    Q().OnQueueUploadRequested(QStringLiteral("bob"), Path(5).toUpper());
    Q().OnQueueUploadRequested(QStringLiteral("bob"), Path(5).replace(QLatin1Char('\\'), QLatin1Char('/')));
    for (int l_user = 0; l_user < l_invented; ++l_user)
        Request(QStringLiteral("invented%1").arg(l_user), 5);
    for (int l_index = 6; l_index < 9; ++l_index)
        Request(QStringLiteral("bob"), l_index);
    Request(QStringLiteral("carol"), 5);
    QVERIFY(Entry(QStringLiteral("bob"), 5).IsNull());
    QVERIFY(Entry(QStringLiteral("bob"), 8).IsNull());
    QVERIFY(Entry(QStringLiteral("carol"), 5).IsNull());
    QVERIFY(Entry(QStringLiteral("invented0"), 5).IsNull());
    QCOMPARE(Notices(), QStringList());
    for (int l_user = 0; l_user < l_invented; ++l_user)
        for (const ItemPtr& l_entry :
             F().User(QStringLiteral("invented%1").arg(l_user)).GetItems("upload_entry"))
            Q().RemoveUpload(l_entry);
    Q().OnQueueUploadRequested(QStringLiteral("bob"), Path(8).toUpper());
    QVERIFY(Entry(QStringLiteral("bob"), 8).IsNotNull());
    QVERIFY(F().Sess().FlushRequests());
    ScriptedServer& l_server = F().Sess().Scripted();
    l_server.ClearFrames();

    ScriptedPeer l_carol;
    QVERIFY(l_carol.Listen());
    bool l_carolAddressed = false;
    std::vector<qint64> l_requests;
    std::vector<qint64> l_recallRequests;
    std::map<QString, int> l_addressesOf;
    int l_brokeredForInvented = 0;
    int l_searcherRequests = 0;
    int l_searcher = 0;
    const qint64 l_stepMs = 4000;
    // The names before carol, and carol, at the recall's share of each window, and a window to spare.
    const qint64 l_untilMs = (qint64(l_invented) / qint64(SearchAnswerBudget::c_otherSendersShare) + 3) *
                             Limits::searchAttemptWindowMs;
    for (qint64 l_at = 0; l_at <= l_untilMs; l_at += l_stepMs)
    {
        // Searches of invented searchers keep coming, fifty a step, after a burst of them that fills the
        // places before the first sweep.
        const int l_searches = l_at == 0 ? int(Limits::searchersWaiting) : 50;
        for (int l_search = 0; l_search < l_searches; ++l_search, ++l_searcher)
            F().Share().OnDNetSearchRequest(QStringLiteral("searcher%1").arg(l_searcher), quint32(l_searcher),
                                            QStringLiteral("f1"));
        Q().EveryHalfMinute();
        if (l_at == 0)
            QCOMPARE(Notices(), QStringList({Path(5), Path(6), Path(7)}));
        QVERIFY(F().Sess().FlushRequests());
        for (const WireFrame& l_frame : l_server.Frames())
        {
            if (l_frame.code != 3 && l_frame.code != 18)
                continue;
            l_requests.push_back(l_at);
            const QString l_user = UserOf(l_frame);
            if (l_user.startsWith(QLatin1String("searcher")))
                ++l_searcherRequests;
            else if (l_frame.code == 3)
            {
                ++l_addressesOf[l_user];
                l_recallRequests.push_back(l_at);
            }
            else if (l_user.startsWith(QLatin1String("invented")))
                ++l_brokeredForInvented;
            if (l_frame.code == 3 && l_user == QLatin1String("carol"))
            {
                // Carol is online and takes the connection the recall asks for.
                QVERIFY(F().Sess().Deliver(ServerMessages::UserAddress(l_user, 0x7F000001, l_carol.Port())));
                l_carolAddressed = true;
            }
        }
        l_server.ClearFrames();
        F().Clock().Advance(l_stepMs);
    }
    QCOMPARE(Notices(), QStringList());
    QVERIFY2(MostRequestsInAnyWindow(l_requests) <= SearchAnswerBudget::c_maxRequestsPerWindow,
             qPrintable(QString::number(MostRequestsInAnyWindow(l_requests))));
    QVERIFY2(MostRequestsInAnyWindow(l_recallRequests) <= SearchAnswerBudget::c_otherSendersShare,
             qPrintable(QString::number(MostRequestsInAnyWindow(l_recallRequests))));
    // The searchers were answered beside the recall, and every invented name was asked for once, by its
    // address alone.
    QVERIFY(l_searcherRequests > 0);
    QCOMPARE(l_brokeredForInvented, 0);
    for (int l_user = 0; l_user < l_invented; ++l_user)
        QCOMPARE(l_addressesOf[QStringLiteral("invented%1").arg(l_user)], 1);
    const QStringList l_sweeps = mp_log->lines.filter(QStringLiteral("still waiting"));
    QVERIFY(l_sweeps.last().contains(QStringLiteral(", 0 still waiting")));
    // Carol was reached and told.
    QVERIFY(l_carolAddressed);
    QVERIFY(l_carol.WaitForConnection());
    QVERIFY(ScriptedPeer::SpinUntil(
        [&]
        {
            for (const QByteArray& l_message : l_carol.Messages())
            {
                FrameReader l_reader(l_message);
                if (l_reader.ReadU32() == PM_UPLOAD_FAILED && l_reader.ReadText() == Path(5))
                    return true;
            }
            return false;
        },
        5000));
}

QUORVANE_TEST_MAIN(UploadRecallTest)
#include "tst_upload_recall.moc"
