// The download queue against a scripted central server and a scripted uploader on 127.0.0.1: entries by key,
// the order counter, the bytes of the queue and place-in-line requests, the sweep's timeline, users coming
// online, re-queueing rules and the live values of a transfer.
#include "FunctionHandler.h"
#include "QueueFixture.h"
#include "TestMain.h"
#include "ThrownKinds.h"
#include "store/TurnScheduler.h"
#include "transfers/DownloadEntryLookup.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QPointer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <cstring>

class DownloadQueueTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QueueLog> mp_log;
    std::unique_ptr<QueueFixture> mp_fixture;

    QueueFixture& F() { return *mp_fixture; }
    TransferQueueManager& Q() { return mp_fixture->Queue(); }

private slots:
    void initTestCase() { DeclareTransferSchemaOnce(); }
    void init()
    {
        mp_log = std::make_unique<QueueLog>();
        mp_fixture = std::make_unique<QueueFixture>();
    }
    void cleanup()
    {
        mp_fixture.reset();
        mp_log.reset();
    }

    void sameKeyIsOneEntry();
    void lookupWalksTheSmallestKey_data();
    void lookupWalksTheSmallestKey();
    void queueRequestCarriesThePathBytes_data();
    void queueRequestCarriesThePathBytes();
    void placeInLineRequestBytes();
    void sweepTimeline();
    void manyRequestsGoOutOverTurns();
    void aRequestThatThrowsCostsOnlyItself_data();
    void aRequestThatThrowsCostsOnlyItself();
    void aUsersRequestsLookNoTypeUpPerDownload();
    void folderToATwiceConnectedUploaderCostsEachFileOnce();
    void offlineUploaderIsAskedWhenOnline();
    void downloadingUserIsLeftAlone();
    void uploadFailedNoticeSkipsFinishedAndFailedFiles_data();
    void uploadFailedNoticeSkipsFinishedAndFailedFiles();
    void leavingDownloadingTearsDown();
    void liveValuesAreFreedOnce();
    void entryWithoutUserGoesNowhere();
    void loadingResetsStatuses();
    void settingsDefaultsAndSavedValues_data();
    void settingsDefaultsAndSavedValues();
    void orderInUseIsNeverHandedOut_data();
    void orderInUseIsNeverHandedOut();
    void ordersNearTheTopAreNumberedAgain_data();
    void ordersNearTheTopAreNumberedAgain();
};

void DownloadQueueTest::sameKeyIsOneEntry()
{
    QVERIFY(F().Login());
    ScriptedPeer l_peer;
    QVERIFY(F().ConnectUploader("bob", l_peer));
    F().NewMessages();
    SetSetting("transfer_order_counter", "41");

    const ItemPtr l_first = Q().AddDownload("bob", "01 Track.mp3", "Music\\Album", 4000, 0);
    const ItemPtr l_again = Q().AddDownload("bob", "01 Track.mp3", "Music\\Album", 4000, 0);
    QVERIFY(l_first.IsNotNull());
    QCOMPARE(l_again, l_first);
    QCOMPARE(l_first["download_order"].AsStdString(), std::string("41"));
    QCOMPARE(GetSetting("transfer_order_counter"), QStringLiteral("42"));
    QCOMPARE(TransferQueueManager::StatusOf(l_first), QStringLiteral("queued"));
    QCOMPARE(l_first["file_size"].AsStdString(), std::string("4000"));
    QCOMPARE(l_first["subfolder_save_level"].AsStdString(), std::string("0"));
    QCOMPARE(Q().GetDownloadEntry("bob", "01 Track.mp3", "Music\\Album"), l_first);

    // Letter case makes a name of its own.
    const ItemPtr l_other = Q().AddDownload("bob", "01 track.mp3", "Music\\Album", 4000, 0);
    QVERIFY(l_other != l_first);
    QCOMPARE(l_other["download_order"].AsStdString(), std::string("42"));
    QCOMPARE(GetSetting("transfer_order_counter"), QStringLiteral("43"));
    QCOMPARE(d.GetType("download_entry")->ItemCount(), size_t(2));

    QVERIFY(F().Sync());
    QCOMPARE(F().NewMessages(), QList<QByteArray>({QueueRequest("Music\\Album\\01 Track.mp3"),
                                                   QueueRequest("Music\\Album\\01 track.mp3")}));
    QCOMPARE(UserTime("bob", "next_place_in_line_request_time"), At(12, 0, 10));
    // The server watches the user once.
    QVERIFY(F().Sess().FlushRequests());
    QCOMPARE(F().Sess().Scripted().FrameCount(5), 1);
}

// A user with thousands of downloads, and file names that every album holds: finding whether a download
// exists looks at the few entries of its folder, not at every holder of its name or every download of its
// user, so a large "Download Folder" costs the same per file as a small one.
void DownloadQueueTest::lookupWalksTheSmallestKey_data()
{
    QTest::addColumn<QByteArray>("nameBytes");
    QTest::addColumn<QByteArray>("folderBytes");
    QTest::addColumn<bool>("exists");
    QTest::newRow("a name every album holds, again") << QByteArray("cover.jpg") << QByteArray("Music\\Album 700")
                                                     << true;
    QTest::newRow("a name most albums hold, new in this one")
        << QByteArray("02.mp3") << QByteArray("Music\\Album 3") << false;
}

void DownloadQueueTest::lookupWalksTheSmallestKey()
{
    QFETCH(QByteArray, nameBytes);
    QFETCH(QByteArray, folderBytes);
    const std::string name = nameBytes.toStdString();
    const std::string folder = folderBytes.toStdString();
    QFETCH(bool, exists);
    constexpr int c_albums = 1500;
    ItemPtr l_existing;
    for (int l_album = 0; l_album < c_albums; ++l_album)
    {
        const std::string l_folder = "Music\\Album " + std::to_string(l_album);
        for (const char* lp_name : {"cover.jpg", "01.mp3", "02.mp3"})
        {
            if (l_album < 10 && std::strcmp(lp_name, "02.mp3") == 0)
                continue;
            const ItemPtr l_entry = Q().AddDownload("bob", lp_name, l_folder, 10, 0);
            if (l_folder == folder && lp_name == name)
                l_existing = l_entry;
        }
    }
    QCOMPARE(l_existing.IsNotNull(), exists);
    const size_t l_count = d.GetType("download_entry")->ItemCount();
    const quint64 l_before = DownloadEntriesCompared();
    const ItemPtr l_entry = Q().AddDownload("bob", name, folder, 10, 0);
    // The folder holds three downloads at most; the name and the user hold more than a thousand.
    QVERIFY2(DownloadEntriesCompared() - l_before <= 3,
             qPrintable(QString::number(DownloadEntriesCompared() - l_before)));
    QCOMPARE(d.GetType("download_entry")->ItemCount(), l_count + (exists ? 0 : 1));
    if (exists)
        QCOMPARE(l_entry, l_existing);
    QCOMPARE(Q().GetDownloadEntry("bob", name, folder), l_entry);
}

void DownloadQueueTest::queueRequestCarriesThePathBytes_data()
{
    QTest::addColumn<QByteArray>("folder");
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("plain") << QByteArray("Music\\Album") << QByteArray("01 Track.mp3");
    QTest::newRow("not UTF-8") << QByteArray("Caf\xE9\\Disc") << QByteArray("\xE9t\xE9.mp3");
    QTest::newRow("no folder") << QByteArray() << QByteArray("song.mp3");
}

void DownloadQueueTest::queueRequestCarriesThePathBytes()
{
    QFETCH(QByteArray, folder);
    QFETCH(QByteArray, name);
    QVERIFY(F().Login());
    ScriptedPeer l_peer;
    QVERIFY(F().ConnectUploader("bob", l_peer));
    F().NewMessages();
    Q().AddDownload("bob", name.toStdString(), folder.toStdString(), 10, 0);
    QVERIFY(F().Sync());
    const QList<QByteArray> l_sent = F().NewMessages();
    QCOMPARE(l_sent.size(), 1);
    // Checked against the bytes themselves, not against any builder.
    QCOMPARE(l_sent.at(0), QByteArray::fromHex("2B000000") +
                               MessageBuilder().U32(quint32(folder.size() + 1 + name.size())).Body() +
                               folder + '\\' + name);
}

void DownloadQueueTest::placeInLineRequestBytes()
{
    QVERIFY(F().Login());
    ScriptedPeer l_peer;
    QVERIFY(F().ConnectUploader("bob", l_peer));
    const ItemPtr l_entry = Q().AddDownload("bob", "01 Track.mp3", "Music\\Album", 10, 0);
    QVERIFY(F().Sync());
    F().NewMessages();
    Q().RequestDownloadPlaceInLine(l_entry);
    QVERIFY(F().Sync());
    QCOMPARE(F().NewMessages(),
             QList<QByteArray>({QByteArray::fromHex("3300000018000000") + "Music\\Album\\01 Track.mp3"}));
    QVERIFY(mp_log->Has("Transfer Queue: Requesting place in line for download of 01 Track.mp3 from bob"));
}

void DownloadQueueTest::sweepTimeline()
{
    QVERIFY(F().Login());
    ScriptedPeer l_peer;
    QVERIFY(F().ConnectUploader("bob", l_peer));
    F().NewMessages();

    const QByteArray l_queue = QueueRequest("Music\\Album\\01 Track.mp3");
    const QByteArray l_place = PlaceRequest("Music\\Album\\01 Track.mp3");
    struct Row
    {
        int minutes;
        int seconds;
        QList<QByteArray> sent;
        QString lastQueue;
        QString nextPlace;
    };
    const QList<Row> l_rows = {
        {0, 0, {l_queue}, QString(), At(12, 0, 10)},
        {0, 20, {l_queue}, At(12, 0, 20), At(12, 0, 50)},
        {0, 50, {l_place}, At(12, 0, 20), At(12, 10, 50)},
    };
    const auto l_check = [&](const Row& i_row)
    {
        QVERIFY(F().Sync());
        const QString l_when = QStringLiteral("12:%1:%2")
                                   .arg(i_row.minutes, 2, 10, QChar('0'))
                                   .arg(i_row.seconds, 2, 10, QChar('0'));
        QVERIFY2(F().NewMessages() == i_row.sent, qPrintable(l_when));
        QVERIFY2(UserTime("bob", "last_queue_request_time") == i_row.lastQueue, qPrintable(l_when));
        QVERIFY2(UserTime("bob", "next_place_in_line_request_time") == i_row.nextPlace, qPrintable(l_when));
    };

    Q().AddDownload("bob", "01 Track.mp3", "Music\\Album", 10, 0);
    l_check(l_rows.at(0));
    for (const Row& l_row : l_rows.mid(1))
    {
        F().Clock().Set(QDateTime(Noon().date(), QTime(12, l_row.minutes, l_row.seconds)));
        timerManager->Fire30Seconds();
        l_check(l_row);
    }
    // Nothing from 12:01:20 to 12:09:50.
    for (QTime l_time(12, 1, 20); l_time <= QTime(12, 9, 50); l_time = l_time.addSecs(30))
    {
        F().Clock().Set(QDateTime(Noon().date(), l_time));
        timerManager->Fire30Seconds();
        l_check({l_time.minute(), l_time.second(), {}, At(12, 0, 20), At(12, 10, 50)});
    }
    // The queue age reaches exactly 600 000 ms.
    const QList<Row> l_later = {
        {10, 20, {l_queue}, At(12, 10, 20), At(12, 10, 50)},
        {10, 50, {l_place}, At(12, 10, 20), At(12, 20, 50)},
    };
    for (const Row& l_row : l_later)
    {
        F().Clock().Set(QDateTime(Noon().date(), QTime(12, l_row.minutes, l_row.seconds)));
        timerManager->Fire30Seconds();
        l_check(l_row);
    }
}

// A user with more downloads than one turn's share: the re-queue (at login, and every ten minutes) and the
// place-in-line asks send a bounded number in the call and per turn, in download order, skipping a download
// removed while it waited, until every one is out.
void DownloadQueueTest::manyRequestsGoOutOverTurns()
{
    // Under the sanitizers on a loaded machine this test outlasts the running half-minute heartbeat, whose
    // sweep would add its own place-in-line asks to the counts; the test fires the ticks it wants itself.
    const auto l_heartbeat = HoldHalfMinuteHeartbeat();
    QVERIFY(F().Login());
    ScriptedPeer l_peer;
    QVERIFY(F().ConnectUploader("bob", l_peer));
    constexpr int c_count =
        int(TransferQueueManager::c_requestsInCall + TransferQueueManager::c_requestsPerStep) + 300;
    // A burst outruns the fixture's marker: the uploader's side is read until it has what was sent.
    const auto l_received = [&](int i_count)
    {
        QList<QByteArray> l_messages;
        ScriptedServer::SpinUntil(
            [&]
            {
                l_messages << F().NewMessages();
                return l_messages.size() >= i_count;
            },
            5000);
        if (!F().Sync())
            return QList<QByteArray>();
        l_messages << F().NewMessages();
        return l_messages;
    };
    std::vector<ItemPtr> l_entries;
    for (int l_file = 0; l_file < c_count; ++l_file)
        l_entries.push_back(
            Q().AddDownload("bob", QStringLiteral("%1.txt").arg(l_file, 5, 10, QChar('0')).toStdString(),
                            "Big", 16, 0));
    QCOMPARE(l_received(c_count).size(), c_count);
    TurnScheduler::Instance().RunUntilIdle();

    const auto l_count = [&](const QString& i_start)
    {
        return int(std::count_if(mp_log->lines.cbegin(), mp_log->lines.cend(),
                                 [&](const QString& i_line) { return i_line.startsWith(i_start); }));
    };
    const QString l_queueing = QStringLiteral("Transfer Queue: Queueing ");
    const QString l_asking = QStringLiteral("Transfer Queue: Requesting place in line ");
    const auto l_sendOverTurns = [&](const QString& i_line)
    {
        QCOMPARE(l_count(i_line), int(TransferQueueManager::c_requestsInCall));
        // The one removed while it waits is never sent.
        Q().RemoveDownload(l_entries.back());
        l_entries.pop_back();
        int l_turns = 0;
        for (int l_before = l_count(i_line); Q().PendingRequestCount() > 0; l_before = l_count(i_line))
        {
            TurnScheduler::Instance().RunOneTurn();
            QVERIFY(l_count(i_line) - l_before <= int(TransferQueueManager::c_requestsPerStep));
            QVERIFY(++l_turns < c_count);
        }
        QVERIFY(l_turns >= 2);
        QCOMPARE(l_count(i_line), int(l_entries.size()));
    };

    mp_log->lines.clear();
    Q().RequeueUserDownloads(d.GetType("user")->HasItem(Value("bob")));
    l_sendOverTurns(l_queueing);
    QList<QByteArray> l_expected;
    for (const ItemPtr& l_entry : l_entries)
        l_expected << QueueRequest("Big\\" + QByteArray::fromStdString(l_entry["file_name"].AsStdString()));
    QCOMPARE(l_received(l_expected.size()), l_expected);

    // The sweep's place-in-line pass, due 30 s after the re-queue.
    mp_log->lines.clear();
    F().Clock().Set(Noon().addSecs(31));
    timerManager->Fire30Seconds();
    l_sendOverTurns(l_asking);
    QCOMPARE(l_count(l_queueing), 0);
    l_expected.clear();
    for (const ItemPtr& l_entry : l_entries)
        l_expected << PlaceRequest("Big\\" + QByteArray::fromStdString(l_entry["file_name"].AsStdString()));
    QCOMPARE(l_received(l_expected.size()), l_expected);
}

void DownloadQueueTest::aRequestThatThrowsCostsOnlyItself_data()
{
    QTest::addColumn<int>("throwAt");
    QTest::addColumn<QString>("thrown");
    const int l_inCall = int(TransferQueueManager::c_requestsInCall);
    const QList<std::pair<const char*, int>> l_edges = {
        {"the first", 1}, {"the last in the call", l_inCall}, {"the first in the turns", l_inCall + 1},
        {"the last", l_inCall + 40}};
    for (const auto& [l_edge, l_at] : l_edges)
        for (const char* lp_kind : {"store", "standard", "other"})
            QTest::addRow("%s, %s", l_edge, lp_kind) << l_at << QString::fromLatin1(lp_kind);
}

// A receiver of a download's new status throws while a re-queue of its user goes out, in the call or in a
// turn of the task that sends the rest. That download's request alone is lost: the others go out in the call
// and the next turns, not at the next sweep, which the test never fires.
void DownloadQueueTest::aRequestThatThrowsCostsOnlyItself()
{
    QFETCH(int, throwAt);
    QFETCH(QString, thrown);
    const auto l_heartbeat = HoldHalfMinuteHeartbeat();
    const int l_count = int(TransferQueueManager::c_requestsInCall) + 40;
    std::vector<ItemPtr> l_entries;
    for (int l_file = 0; l_file < l_count; ++l_file)
    {
        l_entries.push_back(
            Q().AddDownload("bob", QStringLiteral("%1.txt").arg(l_file, 5, 10, QChar('0')).toStdString(), "Big", 16, 0));
        Q().SetDownloadEntryStatus(l_entries.back(), QStringLiteral("aborted"));
    }
    QVERIFY(TurnScheduler::Instance().RunUntilIdle(100000));

    DataHandler l_handlers;
    int l_statuses = 0;
    d.AddConnectionEventHandler(d.GetType("download_entry"), d.GetType("download_entry_status"),
                                l_handlers.AddHandler(new FunctionHandler<ConnectionInfo&>(
                                    [&](ConnectionInfo&)
                                    {
                                        if (++l_statuses == throwAt)
                                            Throw(thrown);
                                    })));
    bool l_escaped = false;
    try
    {
        Q().RequeueUserDownloads(d.GetType("user")->HasItem(Value("bob")));
    }
    catch (...)
    {
        l_escaped = true;
        TurnScheduler::DescribeThrown();
    }
    QVERIFY(!l_escaped);
    // The rest go out in turns of the task, as many as the machine's pace gives each its deadline: bounded by
    // time, not by a count of turns. The sweep that would also send them is held.
    for (const QDeadlineTimer l_deadline(60000); Q().PendingRequestCount() > 0 && !l_deadline.hasExpired();)
        TurnScheduler::Instance().RunOneTurn();
    QCOMPARE(Q().PendingRequestCount(), size_t(0));
    QVERIFY(l_statuses >= throwAt);
    for (int l_index = 0; l_index < l_count; ++l_index)
        if (l_index != throwAt - 1)
            QCOMPARE(TransferQueueManager::StatusOf(l_entries[size_t(l_index)]), QStringLiteral("queued"));
    QCOMPARE(int(std::count_if(mp_log->lines.cbegin(), mp_log->lines.cend(),
                               [](const QString& i_line)
                               { return i_line.startsWith("Transfer Queue: Sending a download's request failed"); })),
             1);
}

// The re-queue of a user's downloads and the sweep's place-in-line pass over them look no type up by name per
// download: a tenfold queue costs the same lookups.
void DownloadQueueTest::aUsersRequestsLookNoTypeUpPerDownload()
{
    const auto l_heartbeat = HoldHalfMinuteHeartbeat();
    QVERIFY(F().Login());
    int l_seconds = 0;
    const auto l_lookups = [&](const QString& i_user, int i_downloads, ScriptedPeer& io_peer)
    {
        if (!F().ConnectUploader(i_user, io_peer))
            return std::make_pair(uint64_t(0), -1);
        for (int l_file = 0; l_file < i_downloads; ++l_file)
            Q().AddDownload(i_user, QStringLiteral("%1.txt").arg(l_file).toStdString(), "Big", 16, 0);
        TurnScheduler::Instance().RunUntilIdle();
        const ItemPtr l_user = d.GetType("user")->HasItem(Value(i_user));
        const uint64_t l_before = Data::TypeLookups();
        Q().RequeueUserDownloads(l_user);
        TurnScheduler::Instance().RunUntilIdle();
        l_seconds += 31;
        F().Clock().Set(Noon().addSecs(l_seconds));
        timerManager->Fire30Seconds();
        TurnScheduler::Instance().RunUntilIdle();
        const uint64_t l_spent = Data::TypeLookups() - l_before;
        return std::make_pair(l_spent, int(Q().PendingRequestCount()));
    };
    ScriptedPeer l_fewPeer;
    ScriptedPeer l_manyPeer;
    const auto [l_few, l_fewLeft] = l_lookups(QStringLiteral("few"), 40, l_fewPeer);
    const auto [l_many, l_manyLeft] = l_lookups(QStringLiteral("many"), 400, l_manyPeer);
    QCOMPARE(l_fewLeft, 0);
    QCOMPARE(l_manyLeft, 0);
    QVERIFY2(mp_log->Has("Transfer Queue: Requesting place in line for download of 399.txt from many"),
             "the sweep asked the larger queue's places");
    QVERIFY2(l_many <= l_few + 20, qPrintable(QStringLiteral("%1 lookups for 40, %2 for 400").arg(l_few).arg(l_many)));
}

// A folder queued in one second of the clock with an uploader who holds two messaging connections: every
// request leaves on the newer connection, while the times of the connections are read once each, not once a
// request, the first place-in-line time is written once, not once a file, and names free at once cost no look
// at the folder they will be written to.
void DownloadQueueTest::folderToATwiceConnectedUploaderCostsEachFileOnce()
{
    QVERIFY(F().Login());
    ScriptedPeer l_older;
    QVERIFY(F().ConnectUploader("bob", l_older));
    F().NewMessages();
    F().Clock().AdvanceSeconds(5);
    ScriptedPeer l_newer;
    l_newer.SetIncoming(ScriptedPeer::Incoming::PeerFrames);
    QVERIFY(l_newer.ConnectTo(F().Messenger().ListeningPort()));
    QVERIFY(l_newer.SendDirectInit("bob", "P"));
    QTRY_COMPARE(d.GetType("user")->GetItem(Value("bob")).GetItems("peer_socket").size(), size_t(2));
    const QString l_expectedPlaceTime = At(12, 0, 15);

    constexpr int c_files = 400;
    const quint64 l_timesBefore = ConnectionOpenTimesRead();
    const quint64 l_textsBefore = TimeTextsMade();
    const quint64 l_stampsBefore = Q().LocalFolderStampsRead();
    for (int l_file = 0; l_file < c_files; ++l_file)
        Q().AddDownload("bob", "file " + std::to_string(l_file) + ".txt", "Big Folder", 16, 0);
    const quint64 l_timesRead = ConnectionOpenTimesRead() - l_timesBefore;
    const quint64 l_textsMade = TimeTextsMade() - l_textsBefore;
    QVERIFY2(l_timesRead <= 2, qPrintable(QString::number(l_timesRead)));
    QVERIFY2(l_textsMade <= 1, qPrintable(QString::number(l_textsMade)));
    QCOMPARE(Q().LocalFolderStampsRead() - l_stampsBefore, quint64(0));

    QVERIFY(l_newer.WaitForMessages(c_files));
    QCOMPARE(l_newer.Messages().first(), QueueRequest("Big Folder\\file 0.txt"));
    QCOMPARE(l_newer.Messages().at(c_files - 1),
             QueueRequest("Big Folder\\file " + QByteArray::number(c_files - 1) + ".txt"));
    QCOMPARE(F().NewMessages(), QList<QByteArray>());
    QCOMPARE(UserTime("bob", "next_place_in_line_request_time"), l_expectedPlaceTime);
    QVERIFY(mp_log->Has("Peer Messenger: Found 2 existing messaging connections to user, picking latest"));

    // A file added a second later moves the place-in-line time with the clock.
    F().Clock().AdvanceSeconds(1);
    Q().AddDownload("bob", "late.txt", "Big Folder", 16, 0);
    QCOMPARE(UserTime("bob", "next_place_in_line_request_time"), At(12, 0, 16));
}

void DownloadQueueTest::offlineUploaderIsAskedWhenOnline()
{
    QVERIFY(F().Login());
    SetSetting("transfer_order_counter", "7");
    const ItemPtr l_seven = Q().AddDownload("carol", "a.mp3", "X", 1, 0);
    SetSetting("transfer_order_counter", "3");
    const ItemPtr l_three = Q().AddDownload("carol", "b.mp3", "X", 1, 0);
    SetSetting("transfer_order_counter", "5");
    const ItemPtr l_five = Q().AddDownload("carol", "c.mp3", "X", 1, 0);
    for (const ItemPtr& l_entry : {l_seven, l_three, l_five})
        QCOMPARE(TransferQueueManager::StatusOf(l_entry), QStringLiteral("queued"));
    // Offline: nothing waits in the messenger for the user, yet the place time is set.
    QVERIFY(d.GetType("unsent_message")->GetItems().empty());
    QCOMPARE(UserTime("carol", "next_place_in_line_request_time"), At(12, 0, 10));
    Q().SetDownloadEntryStatus(l_three, "denied");
    Q().SetDownloadEntryStatus(l_five, "aborted");

    F().Clock().AdvanceSeconds(5);
    ScriptedPeer l_peer;
    QVERIFY(F().ConnectUploader("carol", l_peer));
    QCOMPARE(F().NewMessages(), QList<QByteArray>({QueueRequest("X\\c.mp3"), QueueRequest("X\\a.mp3")}));
    QCOMPARE(TransferQueueManager::StatusOf(l_five), QStringLiteral("queued"));
    QCOMPARE(TransferQueueManager::StatusOf(l_seven), QStringLiteral("queued"));
    QCOMPARE(TransferQueueManager::StatusOf(l_three), QStringLiteral("denied"));
    QCOMPARE(UserTime("carol", "last_queue_request_time"), At(12, 0, 5));
    QCOMPARE(UserTime("carol", "next_place_in_line_request_time"), At(12, 0, 35));
    QVERIFY(mp_log->Has("Transfer Queue: User carol went online"));
    QVERIFY(mp_log->Has("Transfer Queue: Requeueing downloads from user carol"));
}

void DownloadQueueTest::downloadingUserIsLeftAlone()
{
    QVERIFY(F().Login());
    ScriptedPeer l_peer;
    QVERIFY(F().ConnectUploader("dave", l_peer));
    const ItemPtr l_running = Q().AddDownload("dave", "a.mp3", "X", 1, 0);
    Q().AddDownload("dave", "b.mp3", "X", 1, 0);
    Q().SetDownloadEntryStatus(l_running, "downloading");
    QCOMPARE(Q().ActiveDownloadCount(), 1);
    QVERIFY(Q().IsActivelyDownloadingFromUser(QStringLiteral("dave")));
    QVERIFY(F().Sync());
    F().NewMessages();
    for (int l_tick = 0; l_tick < 25; ++l_tick)
    {
        F().Clock().AdvanceSeconds(30);
        timerManager->Fire30Seconds();
        QVERIFY(F().Sync());
    }
    QCOMPARE(F().NewMessages(), QList<QByteArray>());
}

void DownloadQueueTest::uploadFailedNoticeSkipsFinishedAndFailedFiles_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("asks");
    QTest::newRow("complete") << "complete" << false;
    QTest::newRow("local error") << "local error" << false;
    QTest::newRow("queued") << "queued" << true;
    QTest::newRow("denied") << "denied" << true;
}

void DownloadQueueTest::uploadFailedNoticeSkipsFinishedAndFailedFiles()
{
    QFETCH(QString, status);
    QFETCH(bool, asks);
    QVERIFY(F().Login());
    ScriptedPeer l_peer;
    QVERIFY(F().ConnectUploader("erin", l_peer));
    const ItemPtr l_entry = Q().AddDownload("erin", "a.mp3", "X", 1, 0);
    Q().SetDownloadEntryStatus(l_entry, status);
    QVERIFY(F().Sync());
    F().NewMessages();
    Q().QueueDownloadIfUserOnline(l_entry);
    QVERIFY(F().Sync());
    QCOMPARE(F().NewMessages(), asks ? QList<QByteArray>({QueueRequest("X\\a.mp3")}) : QList<QByteArray>());
    QCOMPARE(TransferQueueManager::StatusOf(l_entry), status);
    if (asks)
        QVERIFY(mp_log->Has("Transfer Queue: User erin appears to still be online, re-queueing X\\a.mp3"));
    else
        QVERIFY(mp_log->Has("Transfer Queue: Download status " + status + ", not re-queueing X\\a.mp3"));
}

void DownloadQueueTest::leavingDownloadingTearsDown()
{
    const ItemPtr l_entry = Q().AddDownload("fay", "a.mp3", "X", 100, 0);
    F().Clock().AdvanceSeconds(3);
    Q().SetDownloadEntryStatus(l_entry, "queued");
    // The same word again stamps the time and tears nothing down.
    QCOMPARE(l_entry["last_status_change_time"].AsString(), At(12, 0, 3));
    QVERIFY(UserTime("fay", "last_queue_request_time").isEmpty());

    Q().SetDownloadEntryStatus(l_entry, "downloading");
    QTemporaryFile* lp_file = new QTemporaryFile();
    QVERIFY(lp_file->open());
    QPointer<QTcpSocket> lp_socket = new QTcpSocket();
    l_entry += d.GetType("download_file")->GetItem(Value(static_cast<QFile*>(lp_file)));
    l_entry += d.GetType("download_socket")->GetItem(Value(lp_socket.data()));
    l_entry += d.GetType("write_position")->GetItem(Value(new qint64(5)));
    Q().SetDownloadEntryStatus(l_entry, "downloading");
    QVERIFY(l_entry.IsConnected("download_file"));

    F().Clock().AdvanceSeconds(2);
    Q().SetDownloadEntryStatus(l_entry, "aborted");
    QVERIFY(!l_entry.IsConnected("download_file"));
    QVERIFY(!l_entry.IsConnected("download_socket"));
    QVERIFY(!l_entry.IsConnected("write_position"));
    QVERIFY(d.GetType("download_file")->GetItems().empty());
    QCOMPARE(UserTime("fay", "last_queue_request_time"), At(12, 0, 5));
    QTRY_VERIFY(lp_socket.isNull());
}

void DownloadQueueTest::liveValuesAreFreedOnce()
{
    const ItemPtr l_entry = Q().AddDownload("gus", "a.mp3", "X", 100, 0);
    for (int l_round = 0; l_round < 4; ++l_round)
    {
        Q().SetDownloadEntryStatus(l_entry, "downloading");
        for (int l_replace = 0; l_replace < 3; ++l_replace)
        {
            l_entry += d.GetType("write_position")->GetItem(Value(new qint64(l_replace)));
            l_entry += d.GetType("bytes_per_second")->GetItem(Value(new int(l_replace)));
            l_entry += d.GetType("last_receipt_time")->GetItem(Value(new QDateTime(Now())));
        }
        // Replaced values wait for the collection; the last ones go with the status change.
        Q().SetDownloadEntryStatus(l_entry, l_round % 2 ? "queued" : "aborted");
    }
    d.RemoveDisconnectedItems();
    for (const char* lp_type : {"write_position", "bytes_per_second", "last_receipt_time"})
        QVERIFY2(d.GetType(lp_type)->GetItems().empty(), lp_type);
    Q().RemoveDownload(l_entry);
    QVERIFY(d.GetType("download_entry")->GetItems().empty());
}

void DownloadQueueTest::entryWithoutUserGoesNowhere()
{
    QVERIFY(F().Login());
    const ItemPtr l_entry = d.GetType("download_entry")->NewItem();
    l_entry += d.GetType("file_name")->GetItem("x.mp3");
    l_entry += d.GetType("remote_folder")->GetItem("X");
    l_entry += d.GetType("download_order")->GetItem("not a number");
    Q().DataLoaded();
    QCOMPARE(TransferQueueManager::StatusOf(l_entry), QStringLiteral("queued"));
    Q().RequeueDownload(l_entry);
    Q().RequestDownloadPlaceInLine(l_entry);
    Q().QueueDownloadIfUserOnline(l_entry);
    timerManager->Fire30Seconds();
    QVERIFY(d.GetType("unsent_message")->GetItems().empty());
    QVERIFY(d.GetType("peer_socket")->GetItems().empty());
}

void DownloadQueueTest::loadingResetsStatuses()
{
    QSignalSpy l_loaded(&Q(), &TransferQueueManager::TransfersLoaded);
    const QStringList l_words = {"queued", "downloading", "complete", "aborted",
                                 "denied", "local error", "nonsense"};
    QList<ItemPtr> l_entries;
    for (const QString& l_word : l_words)
    {
        ItemPtr l_entry = Q().AddDownload("hal", (l_word + ".mp3").toStdString(), "X", 1, 0);
        l_entry += d.GetType("download_entry_status")->GetItem(Value(l_word));
        l_entry.Disconnect("last_status_change_time");
        l_entries << l_entry;
    }
    Q().DataLoaded();
    QCOMPARE(l_loaded.size(), 1);
    for (int l_index = 0; l_index < l_words.size(); ++l_index)
    {
        QCOMPARE(TransferQueueManager::StatusOf(l_entries.at(l_index)),
                 l_words.at(l_index) == "complete" ? QStringLiteral("complete") : QStringLiteral("queued"));
        QVERIFY(!l_entries.at(l_index).IsConnected("last_status_change_time"));
    }
}

void DownloadQueueTest::settingsDefaultsAndSavedValues_data()
{
    QTest::addColumn<QStringList>("saved");
    QTest::addColumn<QStringList>("expected");
    const QString l_folder = QDir::homePath() + "/Quorvane Downloads";
    const QStringList l_defaults = {
        "download_folder=" + l_folder,
        "transfer_order_counter=1",
        "transfer_req_counter=1",
        "upload_speed_limit=0",
        "upload_speed_limit_enabled=no",
        "upload_slots=1",
        "check_for_empty_shares=no",
        "empty_share_message=It looks like you're not sharing any files. Please share something before "
        "downloading anything from my own shares. Thanks.",
        "max_queued_uploads_per_user=200"};
    QTest::newRow("fresh start") << QStringList() << l_defaults;
    QStringList l_saved = l_defaults;
    l_saved[0] = "download_folder=/srv/incoming";
    l_saved[1] = "transfer_order_counter=90";
    l_saved[5] = "upload_slots=4";
    l_saved[8] = "max_queued_uploads_per_user=7";
    QTest::newRow("saved values win")
        << QStringList({"download_folder=/srv/incoming", "transfer_order_counter=90", "upload_slots=4",
                        "max_queued_uploads_per_user=7"})
        << l_saved;
}

void DownloadQueueTest::settingsDefaultsAndSavedValues()
{
    QFETCH(QStringList, saved);
    QFETCH(QStringList, expected);
    // A saver of settings only, so the file holds exactly the row's keys and the run's others stay out.
    const auto l_keep = KeepGlobalSaver();
    DataSaver l_saver;
    l_saver.AddSavedType("global");
    l_saver.AddSavedByConnectionType("global_value", "global");
    const auto l_clear = [] { d.GetType("global")->GetItems().Disconnect("global_value"); };
    l_clear();
    for (const QString& l_pair : saved)
        SetSetting(l_pair.section('=', 0, 0).toStdString(), Value(l_pair.section('=', 1)));
    const QString l_path = QDir::homePath() + "/settings-row";
    QVERIFY(l_saver.Save(l_path));

    // The next start: what an earlier run left in memory counts for nothing, the defaults come before the
    // load and the file's values replace them.
    l_clear();
    SetSetting("transfer_req_counter", "57");
    TransferQueueManager::WriteDefaults();
    l_saver.Load(l_path);
    QStringList l_read;
    for (const QString& l_pair : expected)
        l_read << l_pair.section('=', 0, 0) + "=" + GetSetting(l_pair.section('=', 0, 0).toStdString());
    QCOMPARE(l_read, expected);
    QFile::remove(l_path);
}

void DownloadQueueTest::orderInUseIsNeverHandedOut_data()
{
    QTest::addColumn<QString>("counter");
    QTest::addColumn<qint64>("pushedOrder");
    // The saved downloads hold orders 5, 6 and 7; an empty counter is one the file does not hold.
    QTest::newRow("counter missing") << QString() << qint64(8);
    QTest::newRow("counter behind") << "6" << qint64(8);
    QTest::newRow("counter at the highest") << "7" << qint64(8);
    QTest::newRow("counter not a number") << "seven" << qint64(8);
    QTest::newRow("counter ahead") << "30" << qint64(30);
}

// A state file whose order counter is missing or behind its downloads' orders (older, or edited by hand):
// a file pushed after loading takes a number above every saved one, and every saved download keeps its
// own and is still asked for.
void DownloadQueueTest::orderInUseIsNeverHandedOut()
{
    QFETCH(QString, counter);
    QFETCH(qint64, pushedOrder);
    SetSetting("transfer_order_counter", "5");
    const QStringList l_saved = {"a.mp3", "b.mp3", "c.mp3"};
    for (const QString& l_name : l_saved)
        Q().AddDownload("bob", l_name.toStdString(), "Music", 100, 0);
    Type* lp_global = d.GetType("global");
    if (counter.isEmpty())
        lp_global->GetItem("transfer_order_counter").Disconnect("global_value");
    else
        SetSetting("transfer_order_counter", Value(counter));

    const auto l_keep = KeepGlobalSaver();
    DataSaver l_saver;
    l_saver.AddSavedType("global");
    l_saver.AddSavedByConnectionType("global_value", "global");
    l_saver.AddSavedType("download_entry");
    for (const char* lp_name : {"user", "file_name", "remote_folder", "file_size", "download_entry_status",
                                "download_order", "subfolder_save_level"})
        l_saver.AddSavedByConnectionType(lp_name, "download_entry");
    QTemporaryDir l_dir;
    const QString l_path = l_dir.filePath("state");
    QVERIFY(l_saver.Save(l_path));

    // The next start: defaults first, then the file, then the queue's reaction to it.
    d.GetType("download_entry")->GetItems().Remove();
    lp_global->GetItem("transfer_order_counter").Disconnect("global_value");
    d.RemoveDisconnectedItems();
    F().RestartQueue();
    TransferQueueManager::WriteDefaults();
    l_saver.Load(l_path);
    Q().DataLoaded();

    const ItemPtr l_group = d.GetType("user_list_group")->GetItem("pushers");
    l_group += d.GetType("accept_uploads")->GetGlobalNullItem();
    d.GetType("user")->GetItem("bob").NewItem("in_user_list") += l_group;
    Q().OnQueueDownloadRequested("bob", "Pushed\\d.mp3", 100);
    const ItemPtr l_pushed = Q().GetDownloadEntry("bob", "d.mp3", "Pushed");
    QVERIFY(l_pushed.IsNotNull());
    QCOMPARE(qint64(l_pushed["download_order"].AsInt64()), pushedOrder);

    QList<qint64> l_orders;
    for (const QString& l_name : l_saved)
        l_orders << qint64(
            Q().GetDownloadEntry("bob", l_name.toStdString(), "Music")["download_order"].AsInt64());
    QCOMPARE(l_orders, QList<qint64>({5, 6, 7}));

    mp_log->lines.clear();
    Q().RequeueUserDownloads(d.GetType("user")->GetItem("bob"));
    QStringList l_asked;
    for (const QString& l_line : mp_log->lines)
        if (l_line.startsWith("Transfer Queue: Queueing "))
            l_asked << l_line.mid(25);
    QCOMPARE(l_asked, QStringList({"a.mp3", "b.mp3", "c.mp3", "d.mp3"}));
    d.GetType("in_user_list")->GetItems().Remove();
}

void DownloadQueueTest::ordersNearTheTopAreNumberedAgain_data()
{
    constexpr qint64 l_max = std::numeric_limits<qint64>::max();
    QTest::addColumn<QList<qint64>>("orders");
    QTest::addColumn<QString>("counter");
    // Orders of the saved a.mp3, b.mp3 and c.mp3, in the order they were queued, and the saved counter.
    QTest::newRow("one order at the top") << QList<qint64>{5, 6, l_max} << QString::number(l_max);
    QTest::newRow("orders at the top, counter behind")
        << QList<qint64>{l_max - 2, l_max - 1, l_max} << QString("7");
    QTest::newRow("counter at the top") << QList<qint64>{5, 6, 7} << QString::number(l_max);
    QTest::newRow("counter near the top") << QList<qint64>{5, 6, 7} << QString::number(l_max - 1);
    QTest::newRow("negative and top orders") << QList<qint64>{-3, 6, l_max - 5} << QString("1");
}

// A state file (damaged, or from a client that ran very long) holding orders or a counter at the top of the
// number range: the next order would wrap to the most negative number, or be one a saved download holds.
// The saved downloads keep their order among themselves and every number stays unique and positive.
void DownloadQueueTest::ordersNearTheTopAreNumberedAgain()
{
    QFETCH(QList<qint64>, orders);
    QFETCH(QString, counter);
    const QStringList l_saved = {"a.mp3", "b.mp3", "c.mp3"};
    for (int l_index = 0; l_index < l_saved.size(); ++l_index)
    {
        const ItemPtr l_entry = Q().AddDownload("bob", l_saved.at(l_index).toStdString(), "Music", 100, 0);
        l_entry.Disconnect("download_order");
        l_entry += d.GetType("download_order")->GetItem(Value(static_cast<long long>(orders.at(l_index))));
    }
    SetSetting("transfer_order_counter", Value(counter));

    const auto l_keep = KeepGlobalSaver();
    DataSaver l_saver;
    l_saver.AddSavedType("global");
    l_saver.AddSavedByConnectionType("global_value", "global");
    l_saver.AddSavedType("download_entry");
    for (const char* lp_name : {"user", "file_name", "remote_folder", "file_size", "download_entry_status",
                                "download_order", "subfolder_save_level"})
        l_saver.AddSavedByConnectionType(lp_name, "download_entry");
    QTemporaryDir l_dir;
    const QString l_path = l_dir.filePath("state");
    QVERIFY(l_saver.Save(l_path));

    d.GetType("download_entry")->GetItems().Remove();
    d.GetType("global")->GetItem("transfer_order_counter").Disconnect("global_value");
    d.RemoveDisconnectedItems();
    F().RestartQueue();
    TransferQueueManager::WriteDefaults();
    l_saver.Load(l_path);
    Q().DataLoaded();

    QList<qint64> l_orders;
    for (const QString& l_name : l_saved)
        l_orders << qint64(
            Q().GetDownloadEntry("bob", l_name.toStdString(), "Music")["download_order"].AsInt64());
    for (int l_index = 0; l_index < 3; ++l_index)
        l_orders << qint64(Q().AddDownload("bob", "new" + std::to_string(l_index) + ".mp3", "Music", 100, 0)
                               ["download_order"]
                                   .AsInt64());
    // Each later than the one before: the saved ones as they were, the new ones after them.
    for (int l_index = 0; l_index < l_orders.size(); ++l_index)
    {
        QVERIFY2(l_orders.at(l_index) < Limits::transferOrderTop, qPrintable(QString::number(l_orders.at(l_index))));
        if (l_index > 0)
            QVERIFY2(l_orders.at(l_index - 1) < l_orders.at(l_index),
                     qPrintable(QString("%1 then %2").arg(l_orders.at(l_index - 1)).arg(l_orders.at(l_index))));
    }

    mp_log->lines.clear();
    Q().RequeueUserDownloads(d.GetType("user")->GetItem("bob"));
    QStringList l_asked;
    for (const QString& l_line : mp_log->lines)
        if (l_line.startsWith("Transfer Queue: Queueing "))
            l_asked << l_line.mid(25);
    QCOMPARE(l_asked, QStringList({"a.mp3", "b.mp3", "c.mp3", "new0.mp3", "new1.mp3", "new2.mp3"}));
}

QUORVANE_TEST_MAIN(DownloadQueueTest)
#include "tst_download_queue.moc"
