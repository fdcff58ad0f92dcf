// The upload queue against a scripted central server and a scripted downloader on 127.0.0.1: which queue
// requests become entries, the limit per user, repeats and re-queues, the queue order, how slots start
// uploads, and the half-minute sweep that aborts set-ups that hang.
#include "TestMain.h"
#include "UploadFixture.h"

// Shares a few files, lets invented users ask for them, then reads back entry status, place
// numbers, log lines and the messages the downloader got. Requests come in two ways: Request calls
// the queue directly, so its result is checked on the next line, while Queuer and ScriptedPeer go
// through a socket, where a test must wait with SpinUntil, WaitForCode or Settle before it looks.
// A user's online state steers the rest: entries of offline users stay queued, which keeps counts
// and numbers still, while one reported online can take a slot and start. Fixture and log are made
// anew for every run.
class UploadQueueTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QueueLog> mp_log;
    std::unique_ptr<UploadFixture> mp_fixture;

    // Valid only between init and cleanup, since both accessors dereference the fixture without a
    // check.
    UploadFixture& F() { return *mp_fixture; }
    TransferQueueManager& Q() { return mp_fixture->Queue(); }

    // Files "pub/<name>" for each name, shared.
    void ShareFiles(const QStringList& i_names)
    {
        for (const QString& l_name : i_names)
            QVERIFY(F().Tree().AddFile(QStringLiteral("pub/") + l_name, "data"));
        // Lies outside "pub", so Request and Entry cannot reach it; the hidden-folder row of
        // refusedWhenNotShared asks for it by its own path.
        F().Tree().AddFile(QStringLiteral("hidden/secret.txt"), "s");
        F().ShareFolders();
    }
    void Request(const QString& i_user, const QString& i_name)
    {
        // Goes straight to the queue's handler with no peer connection, so a user need not be
        // online or even connected to ask.
        Q().OnQueueUploadRequested(i_user, F().Remote(QStringLiteral("pub/") + i_name));
    }
    ItemPtr Entry(const QString& i_user, const QString& i_name)
    {
        // Gives a null item when the user has no entry for the file, which is how the tests
        // recognise a refused or dropped request.
        return F().Entry(i_user, QStringLiteral("pub/") + i_name);
    }

private slots:
    // Qt Test runs this once before the first test, whereas init and cleanup surround each test
    // function and each data row.
    void initTestCase() { DeclareTransferSchemaOnce(); }
    void init()
    {
        // The log is made before the fixture and dropped after it, so it is there for whatever the
        // fixture logs while it is built and torn down.
        mp_log = std::make_unique<QueueLog>();
        mp_fixture = std::make_unique<UploadFixture>();
    }
    void cleanup()
    {
        mp_fixture.reset();
        mp_log.reset();
    }

    void refusedWhenNotShared_data();
    void refusedWhenNotShared();
    void queuedPerUserIsLimited();
    void repeatsAndRequeues();
    void orderByGroupPrivilegeArrival();
    void slotsStartOnePerOnlineUser();
    void slotSettingChanges();
    void sweepAbortsHangingSetup();
    void fullQueueMakesRoomForSmallerHolders();
    void turnedAwayAtTheBoundAreAskedForAgain();
};

namespace
{
// An invented user who connects to the client and asks for the paths, all in one write.
std::unique_ptr<ScriptedPeer> Queuer(const QString& i_user, const QStringList& i_paths)
{
    // The caller owns the peer and gets null when connecting or sending fails, so each result is
    // checked before use. A returned peer means only that the bytes were handed over: the queue
    // may not have handled them yet.
    auto lp_peer = std::make_unique<ScriptedPeer>();
    lp_peer->SetIncoming(ScriptedPeer::Incoming::PeerFrames);
    if (!lp_peer->ConnectTo(peerMessenger->ListeningPort()) || !lp_peer->SendDirectInit(i_user.toUtf8(), "P"))
        return nullptr;
    // Frames are joined in the order of the paths, so the last path is the user's newest request.
    // The full-queue test relies on this when it expects the newest entry to be dropped.
    QByteArray l_bytes;
    for (const QString& l_path : i_paths)
        l_bytes += PeerWire::PlainFrame(QueueRequest(l_path.toUtf8()));
    if (!lp_peer->SendRaw(l_bytes))
        return nullptr;
    return lp_peer;
}

// The denials the peer received, as (path, reason).
QList<QPair<QString, QString>> Denials(const ScriptedPeer& i_peer)
{
    // Goes through everything the peer has received so far, not just what is new, so denials add
    // up over a test and a marker sent by Settle counts as one of them.
    QList<QPair<QString, QString>> l_denials;
    for (const QByteArray& l_message : i_peer.Messages())
    {
        FrameReader l_reader(l_message);
        if (l_reader.ReadU32() != PM_UPLOAD_DENIED)
            continue;
        // The path has to be read into a variable before the reason, because each read moves the
        // reader forward.
        const QString l_path = l_reader.ReadText();
        l_denials.append({l_path, l_reader.ReadText()});
    }
    return l_denials;
}

// Asks for a file that is not shared and waits for its denial: whatever the peer was sent before has
// arrived by then.
bool Settle(ScriptedPeer& io_peer, const QString& i_marker)
{
    // Works because requests on one connection are answered in order. The marker must be new for
    // this peer: an earlier denial of the same path would still be in the list and end the wait at
    // once.
    const QByteArray l_request = PeerWire::PlainFrame(QueueRequest(i_marker.toUtf8()));
    return io_peer.SendRaw(l_request) &&
           ScriptedPeer::SpinUntil(
               [&] {
                   return Denials(io_peer).contains({i_marker, "File not shared."});
               },
               60000);
}
} // namespace

void UploadQueueTest::refusedWhenNotShared_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("unsharedUser");
    // The test sends this path as it stands because it begins with ".."; the other rows go through
    // Remote to get the form a downloader would use.
    QTest::newRow("outside the share") << QStringLiteral("..\\..\\etc\\passwd") << false;
    QTest::newRow("folder hidden from the user") << QStringLiteral("hidden/secret.txt") << false;
    // The file itself is shared here, so only the flag on the user can cause the denial.
    QTest::newRow("user flagged unshared") << QStringLiteral("pub/song.mp3") << true;
}

void UploadQueueTest::refusedWhenNotShared()
{
    QFETCH(QString, path);
    QFETCH(bool, unsharedUser);
    ShareFiles({QStringLiteral("song.mp3")});
    QVERIFY(F().Login());
    ScriptedPeer l_peer;
    QVERIFY(F().ConnectUploader(QStringLiteral("bob"), l_peer));
    if (unsharedUser)
        Q().UnshareUser(QStringLiteral("bob"));
    // The denial must repeat this exact text, so it is kept for the comparison below.
    const QString l_wire = path.startsWith(QLatin1String("..")) ? path : F().Remote(path);
    QVERIFY(l_peer.SendMessage(PM_QUEUE_UPLOAD, MessageBuilder().Str(l_wire)));

    const QByteArray l_denial = F().WaitForCode(PM_UPLOAD_DENIED);
    QVERIFY(!l_denial.isEmpty());
    FrameReader l_reader(l_denial);
    // Skips the message code, after which come the path and the reason.
    l_reader.ReadU32();
    QCOMPARE(l_reader.ReadText(), l_wire);
    QCOMPARE(l_reader.ReadText(), QStringLiteral("File not shared."));
    // Looks at the entries of all users, so a refused request that left an entry under any name
    // would show.
    QVERIFY(d.GetType("upload_entry")->GetItems().empty());
    QVERIFY(mp_log->Has(QStringLiteral("Transfer Queue: Denied, file not shared")));
}

void UploadQueueTest::queuedPerUserIsLimited()
{
    // 200 names fill bob's limit, f200 is the one refused first and accepted later, and f201 shows
    // that the limit holds again afterwards.
    QStringList l_names;
    for (int l_index = 0; l_index < 202; ++l_index)
        l_names << QStringLiteral("f%1.txt").arg(l_index);
    ShareFiles(l_names);
    QVERIFY(F().Login());
    // Offline: nothing starts, so every accepted request stays queued.
    for (int l_index = 0; l_index < 200; ++l_index)
        Request(QStringLiteral("bob"), l_names.at(l_index));
    QCOMPARE(Q().QueuedUploadCount(), 200);
    Request(QStringLiteral("bob"), l_names.at(200));
    QVERIFY(Entry(QStringLiteral("bob"), l_names.at(200)).IsNull());
    QVERIFY(mp_log->Has(QStringLiteral("Transfer Queue: Denied, too many files already queued by user")));
    // Another user's queue is counted apart.
    Request(QStringLiteral("carol"), l_names.at(200));
    QVERIFY(Entry(QStringLiteral("carol"), l_names.at(200)).IsNotNull());

    // Once one of bob's has started, one more fits.
    QVERIFY(F().Report(QStringLiteral("bob"), 2));
    // The status report travels through the scripted server, so the start has to be waited for.
    // The started entry no longer counts as queued: bob drops from 200 to 199, f200 brings him
    // back to 200, and f201 is refused.
    QVERIFY(ScriptedServer::SpinUntil([&] { return Q().ActiveUploadCount() == 1; }, 5000));
    // The earliest request is the one that starts.
    QCOMPARE(F().Status(Entry(QStringLiteral("bob"), l_names.at(0))), QStringLiteral("requesting"));
    Request(QStringLiteral("bob"), l_names.at(200));
    QVERIFY(Entry(QStringLiteral("bob"), l_names.at(200)).IsNotNull());
    Request(QStringLiteral("bob"), l_names.at(201));
    QVERIFY(Entry(QStringLiteral("bob"), l_names.at(201)).IsNull());
}

void UploadQueueTest::repeatsAndRequeues()
{
    ShareFiles({QStringLiteral("Song.mp3"), QStringLiteral("other.mp3")});
    QVERIFY(F().Login());
    Request(QStringLiteral("bob"), QStringLiteral("Song.mp3"));
    const ItemPtr l_entry = Entry(QStringLiteral("bob"), QStringLiteral("Song.mp3"));
    QVERIFY(l_entry.IsNotNull());
    const QString l_firstPath = F().Remote(QStringLiteral("pub/Song.mp3"));
    // Taken before any repeat, to be compared after the entry has been finished and queued again.
    const QString l_order = l_entry["upload_order"].AsString();

    // The log is emptied before each step, because Has would otherwise be satisfied by a line from
    // an earlier one.
    mp_log->lines.clear();
    Request(QStringLiteral("bob"), QStringLiteral("Song.mp3"));
    QVERIFY(mp_log->Has(QStringLiteral("Transfer Queue: Already queued")));
    // Another letter case reaches the same entry, which keeps the first request's path.
    mp_log->lines.clear();
    Q().OnQueueUploadRequested(QStringLiteral("bob"), F().Remote(QStringLiteral("pub/SONG.MP3")));
    QVERIFY(mp_log->Has(QStringLiteral("Transfer Queue: Already queued")));
    // Counts entries of all users, so a second entry made for the other spelling would be noticed.
    QCOMPARE(d.GetType("upload_entry")->GetItems().size(), size_t(1));
    QCOMPARE(l_entry["filename_as_requested"].AsString(), l_firstPath);

    // A finished entry is queued again with its old numbers.
    Request(QStringLiteral("bob"), QStringLiteral("other.mp3"));
    Q().SetUploadEntryStatus(l_entry, QStringLiteral("complete"));
    // Read after the entry is set to complete, so the comparison below covers the re-queue alone.
    const QString l_effective = l_entry["effective_upload_order"].AsString();
    mp_log->lines.clear();
    Request(QStringLiteral("bob"), QStringLiteral("Song.mp3"));
    QVERIFY(mp_log->Has(QStringLiteral("Transfer Queue: complete, re-queueing")));
    QCOMPARE(F().Status(l_entry), QStringLiteral("queued"));
    QCOMPARE(l_entry["upload_order"].AsString(), l_order);
    QCOMPARE(l_entry["effective_upload_order"].AsString(), l_effective);

    // Once started, the messages to the downloader carry the first request's path.
    ScriptedPeer l_peer;
    // Nobody was online until now. With bob there the single slot can start an upload, and the
    // first transfer request has to be for Song.mp3, ahead of other.mp3.
    QVERIFY(F().ConnectUploader(QStringLiteral("bob"), l_peer));
    const QByteArray l_request = F().WaitForCode(PM_TRANSFER_REQUEST);
    QVERIFY(!l_request.isEmpty());
    FrameReader l_reader(l_request);
    // The message code and two more numbers stand before the path. The comparison is
    // case-sensitive, so the "SONG.MP3" spelling from the repeat would fail it.
    l_reader.ReadU32();
    l_reader.ReadU32();
    l_reader.ReadU32();
    QCOMPARE(l_reader.ReadText(), l_firstPath);
}

void UploadQueueTest::orderByGroupPrivilegeArrival()
{
    ShareFiles({QStringLiteral("a.txt"), QStringLiteral("b.txt")});
    QVERIFY(F().Login());
    // Everybody offline, so the numbers are those the ordering gives.
    QVERIFY(F().Sess().Deliver(ServerMessages::UserStatus(QStringLiteral("vip"), 0, true)));
    // Builds a group with download priority 5 and puts pal on the user list in that group. This
    // has to be done before pal asks, so that the request is placed with that priority.
    const ItemPtr l_group = d.GetType("user_list_group")->GetItem(Value("friends"));
    l_group += d.GetType("group_download_priority")->GetItem(Value(5));
    F().User(QStringLiteral("pal")).NewItem("in_user_list") += l_group;

    // The requests are interleaved so that arrival order alone would give a different result: pal
    // asks fourth and vip second and fifth, yet they must end up ahead of plain, who asked first.
    Request(QStringLiteral("plain"), QStringLiteral("a.txt"));
    Request(QStringLiteral("vip"), QStringLiteral("a.txt"));
    Request(QStringLiteral("plain"), QStringLiteral("b.txt"));
    Request(QStringLiteral("pal"), QStringLiteral("a.txt"));
    Request(QStringLiteral("vip"), QStringLiteral("b.txt"));

    // Group priority outranks privilege, privilege outranks arrival, and arrival decides within
    // one user. So pal's fourth request gets number 1, vip's second and fifth get 2 and 3, and
    // plain's first and third get 4 and 5.
    const QList<QPair<QString, QString>> l_expected = {
        {QStringLiteral("pal"), QStringLiteral("a.txt")},
        {QStringLiteral("vip"), QStringLiteral("a.txt")},
        {QStringLiteral("vip"), QStringLiteral("b.txt")},
        {QStringLiteral("plain"), QStringLiteral("a.txt")},
        {QStringLiteral("plain"), QStringLiteral("b.txt")},
    };
    for (int l_index = 0; l_index < l_expected.size(); ++l_index)
    {
        const ItemPtr l_entry = Entry(l_expected.at(l_index).first, l_expected.at(l_index).second);
        QVERIFY(l_entry.IsNotNull());
        QCOMPARE(UploadFixture::Order(l_entry), l_index + 1LL);
    }
    // The comparison function must agree with the numbers: true when the first entry goes before
    // the second, false the other way round.
    QVERIFY(Q().UploadEntrySortCompare(Entry(QStringLiteral("pal"), QStringLiteral("a.txt")),
                                       Entry(QStringLiteral("vip"), QStringLiteral("a.txt"))));
    QVERIFY(!Q().UploadEntrySortCompare(Entry(QStringLiteral("plain"), QStringLiteral("b.txt")),
                                        Entry(QStringLiteral("plain"), QStringLiteral("a.txt"))));
    QCOMPARE(Q().GetUserGroupDownloadPriority(QStringLiteral("pal")), 5);
    // A user in no group counts as priority 0.
    QCOMPARE(Q().GetUserGroupDownloadPriority(QStringLiteral("plain")), 0);
}

void UploadQueueTest::slotsStartOnePerOnlineUser()
{
    ShareFiles({QStringLiteral("a1.txt"), QStringLiteral("a2.txt"), QStringLiteral("b.txt"),
                QStringLiteral("c.txt")});
    QVERIFY(F().Login());
    QVERIFY(F().Report(QStringLiteral("A"), 2));
    QVERIFY(F().Report(QStringLiteral("B"), 2));
    // B is reported last, so once B is online A's earlier report is taken to have arrived too.
    QVERIFY(ScriptedServer::SpinUntil([&] { return F().User(QStringLiteral("B")).IsConnected("is_online"); },
                                      5000));
    // C asks first but is offline, so the only slot goes to A's a1. From then on a2 waits because
    // A is busy, and b because no slot is free.
    Request(QStringLiteral("C"), QStringLiteral("c.txt"));
    Request(QStringLiteral("A"), QStringLiteral("a1.txt"));
    Request(QStringLiteral("A"), QStringLiteral("a2.txt"));
    Request(QStringLiteral("B"), QStringLiteral("b.txt"));

    const ItemPtr l_a1 = Entry(QStringLiteral("A"), QStringLiteral("a1.txt"));
    const ItemPtr l_a2 = Entry(QStringLiteral("A"), QStringLiteral("a2.txt"));
    const ItemPtr l_b = Entry(QStringLiteral("B"), QStringLiteral("b.txt"));
    const ItemPtr l_c = Entry(QStringLiteral("C"), QStringLiteral("c.txt"));
    QCOMPARE(F().Status(l_a1), QStringLiteral("requesting"));
    QCOMPARE(F().Status(l_a2), QStringLiteral("queued"));
    QCOMPARE(F().Status(l_b), QStringLiteral("queued"));
    QCOMPARE(F().Status(l_c), QStringLiteral("queued"));
    // Kept to show that the next upload to start takes the next request number.
    const quint32 l_firstReq = l_a1["transfer_req"].AsUInt();

    // A second slot goes to B: A already has an upload running.
    Q().SetUploadSlots(2);
    // Although a2 stands ahead of b, it is passed over while a1 is running, since a user gets one
    // upload at a time.
    QCOMPARE(F().Status(l_a2), QStringLiteral("queued"));
    QCOMPARE(F().Status(l_b), QStringLiteral("requesting"));
    QCOMPARE(l_b["transfer_req"].AsUInt(), l_firstReq + 1);
    // The walk numbered the online queue from 0; the offline user's entry kept the number it was given.
    QCOMPARE(UploadFixture::Order(l_a2), 0LL);
    // C's entry was the first in the queue and got 1 then. Being offline, it is left out of the
    // walk, so it can share the range of the online numbers without being renumbered.
    QCOMPARE(UploadFixture::Order(l_c), 1LL);
    QCOMPARE(Q().ActiveUploadCount(), 2);
    // Two uploads fill both slots, so there is no room for a third.
    QVERIFY(!Q().IsFreeToUpload());
}

void UploadQueueTest::slotSettingChanges()
{
    ShareFiles(
        {QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt"), QStringLiteral("d.txt")});
    QVERIFY(F().Login());
    for (const QString& l_user :
         {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")})
        QVERIFY(F().Report(l_user, 2));
    QVERIFY(ScriptedServer::SpinUntil([&] { return F().User(QStringLiteral("D")).IsConnected("is_online"); },
                                      5000));
    Request(QStringLiteral("A"), QStringLiteral("a.txt"));
    Request(QStringLiteral("B"), QStringLiteral("b.txt"));
    Request(QStringLiteral("C"), QStringLiteral("c.txt"));
    Request(QStringLiteral("D"), QStringLiteral("d.txt"));
    // Four online users with one request each, but one slot: only A's upload starts.
    QCOMPARE(Q().ActiveUploadCount(), 1);

    // Both values are out of range and must be ignored, not clamped: clamping 100 would leave a
    // setting other than 1 and start more uploads.
    Q().SetUploadSlots(0);
    Q().SetUploadSlots(100);
    QCOMPARE(GetSetting("upload_slots"), QStringLiteral("1"));
    QCOMPARE(Q().ActiveUploadCount(), 1);

    Q().SetUploadSlots(3);
    // Raising the setting fills the new slots within the call, in queue order: B and C join A, and
    // D stays queued.
    QCOMPARE(Q().ActiveUploadCount(), 3);
    QCOMPARE(F().Status(Entry(QStringLiteral("B"), QStringLiteral("b.txt"))), QStringLiteral("requesting"));
    QCOMPARE(F().Status(Entry(QStringLiteral("C"), QStringLiteral("c.txt"))), QStringLiteral("requesting"));
    QCOMPARE(F().Status(Entry(QStringLiteral("D"), QStringLiteral("d.txt"))), QStringLiteral("queued"));
    // Lowering stops nothing.
    Q().SetUploadSlots(1);
    // Three uploads keep running against a setting of 1.
    QCOMPARE(Q().ActiveUploadCount(), 3);
}

void UploadQueueTest::sweepAbortsHangingSetup()
{
    ShareFiles({QStringLiteral("song.mp3"), QStringLiteral("next.mp3")});
    QVERIFY(F().Login());
    ScriptedPeer l_peer;
    QVERIFY(F().ConnectUploader(QStringLiteral("bob"), l_peer));
    // Carol is only reported online and has no peer of her own, so her upload can get as far as
    // "requesting" and stay there.
    QVERIFY(F().Report(QStringLiteral("carol"), 2));
    QVERIFY(ScriptedServer::SpinUntil(
        [&] { return F().User(QStringLiteral("carol")).IsConnected("is_online"); }, 5000));
    // Bob asks first and takes the only slot, leaving carol's entry waiting for it.
    Request(QStringLiteral("bob"), QStringLiteral("song.mp3"));
    Request(QStringLiteral("carol"), QStringLiteral("next.mp3"));
    const ItemPtr l_song = Entry(QStringLiteral("bob"), QStringLiteral("song.mp3"));
    const ItemPtr l_next = Entry(QStringLiteral("carol"), QStringLiteral("next.mp3"));
    QCOMPARE(F().Status(l_song), QStringLiteral("requesting"));
    // Waits until the request has reached bob, who deliberately never answers, so the set-up hangs
    // in this phase.
    QVERIFY(!F().WaitForCode(PM_TRANSFER_REQUEST).isEmpty());

    // The time limit is 30,000 ms on the fixture's clock. At 29,999 the sweep must leave the
    // upload alone; one more millisecond reaches the limit, which itself already counts as timed
    // out.
    F().Clock().Advance(29999);
    Q().EveryHalfMinute();
    QCOMPARE(F().Status(l_song), QStringLiteral("requesting"));

    F().Clock().Advance(1);
    Q().EveryHalfMinute();
    QCOMPARE(F().Status(l_song), QStringLiteral("aborted"));
    QVERIFY(mp_log->Has(
        QStringLiteral("Transfer Queue: Upload of song.mp3 to bob timed out in requesting phase, aborting")));
    // The slot freed by the abort passes on during the same sweep, so carol's upload has already
    // started.
    QCOMPARE(F().Status(l_next), QStringLiteral("requesting"));

    const QByteArray l_failed = F().WaitForCode(PM_UPLOAD_FAILED);
    const QByteArray l_path = F().Remote(QStringLiteral("pub/song.mp3")).toUtf8();
    // Compares the whole message byte by byte: the code 0x2e as four little-endian bytes, then the
    // path, with nothing after it.
    QCOMPARE(l_failed, QByteArray::fromHex("2e000000") + MessageBuilder().Str(l_path).Body());
    // Exactly one notice.
    QVERIFY(F().Sync());
    for (const QByteArray& l_message : F().NewMessages())
        QVERIFY(FrameReader(l_message).ReadU32() != PM_UPLOAD_FAILED);
}

void UploadQueueTest::fullQueueMakesRoomForSmallerHolders()
{
    QStringList l_names;
    for (int l_index = 0; l_index < 200; ++l_index)
        l_names << QStringLiteral("f%1.txt").arg(l_index);
    ShareFiles(l_names);
    QVERIFY(F().Login());
    const int l_bound = Limits::uploadQueueTotal;
    QStringList l_paths;
    for (const QString& l_name : l_names)
        l_paths << F().Remote(QStringLiteral("pub/") + l_name);
    const auto l_queuedOf = [&](const QString& i_user)
    {
        // The status item may not exist before any entry has been queued, so null counts as zero.
        const ItemPtr l_queued = d.GetType("upload_entry_status")->HasItem(Value("queued"));
        return l_queued.IsNull() ? 0 : int(d.GetItems(F().User(i_user), l_queued, "upload_entry").size());
    };
    const auto l_waitForQueued = [&](int i_count)
    { return ScriptedPeer::SpinUntil([&] { return Q().QueuedUploadCount() == i_count; }, 120000); };

    // One user holds 199, then 99 invented users 99 each: the queue is full, nobody has been refused.
    std::vector<std::unique_ptr<ScriptedPeer>> l_peers;
    // 199 stays one below the limit of 200 per user, so what happens to the hoarder later comes
    // from the bound on the whole queue. With 99 users at 99 each the total is 199 + 9,801 =
    // 10,000, which must equal the bound for the wait below to end.
    l_peers.push_back(Queuer(QStringLiteral("hoarder"), l_paths.mid(0, 199)));
    QVERIFY(l_peers.back());
    QVERIFY(l_waitForQueued(199));
    for (int l_user = 0; l_user < 99; ++l_user)
    {
        l_peers.push_back(Queuer(QStringLiteral("invented%1").arg(l_user), l_paths.mid(0, 99)));
        QVERIFY(l_peers.back());
    }
    QVERIFY(l_waitForQueued(l_bound));
    QCOMPARE(l_queuedOf(QStringLiteral("hoarder")), 199);
    QVERIFY(mp_log->lines.filter(QStringLiteral("upload queue holds")).isEmpty());

    // A user with nothing queued is taken in; the one holding the most loses its newest entry, and only it.
    mp_log->lines.clear();
    std::unique_ptr<ScriptedPeer> l_newcomer = Queuer(QStringLiteral("newcomer"), {l_paths.at(150)});
    QVERIFY(l_newcomer);
    // The newcomer's own request was sent before the marker, so once the marker is denied it has
    // been dealt with. The one denial counted below is the marker's.
    QVERIFY(Settle(*l_newcomer, QStringLiteral("nowhere\\one.txt")));
    QCOMPARE(F().Status(Entry(QStringLiteral("newcomer"), l_names.at(150))), QStringLiteral("queued"));
    QCOMPARE(Denials(*l_newcomer).size(), 1);
    QCOMPARE(Q().QueuedUploadCount(), l_bound);
    QCOMPARE(l_queuedOf(QStringLiteral("hoarder")), 198);
    // The hoarder asked for f0 to f198, so f198 is its newest entry and f197 the newest one left.
    QVERIFY(Entry(QStringLiteral("hoarder"), l_names.at(198)).IsNull());
    QCOMPARE(F().Status(Entry(QStringLiteral("hoarder"), l_names.at(197))), QStringLiteral("queued"));
    for (int l_user = 0; l_user < 99; ++l_user)
        QCOMPARE(l_queuedOf(QStringLiteral("invented%1").arg(l_user)), 99);
    QCOMPARE(mp_log->lines.filter(QStringLiteral("dropped the newest")).size(), 1);
    QVERIFY(
        mp_log->lines.filter(QStringLiteral("dropped the newest")).at(0).contains(QStringLiteral("hoarder")));

    // A finished entry asked for again while the queue is full is queued again, with no answer and no
    // loss to anybody.
    ScriptedPeer& l_fifth = *l_peers.at(6);
    const ItemPtr l_finished = Entry(QStringLiteral("invented5"), l_names.at(3));
    // Completing an entry leaves one place free. The user "second" takes it, which brings the
    // queue back to the bound without anybody being dropped.
    Q().SetUploadEntryStatus(l_finished, QStringLiteral("complete"));
    std::unique_ptr<ScriptedPeer> l_second = Queuer(QStringLiteral("second"), {l_paths.at(150)});
    QVERIFY(l_second);
    QVERIFY(l_waitForQueued(l_bound));
    QVERIFY(Entry(QStringLiteral("second"), l_names.at(150)).IsNotNull());
    QCOMPARE(l_queuedOf(QStringLiteral("hoarder")), 198);
    QVERIFY(l_fifth.SendRaw(PeerWire::PlainFrame(QueueRequest(l_paths.at(3).toUtf8()))));
    QVERIFY(Settle(l_fifth, QStringLiteral("nowhere\\two.txt")));
    QCOMPARE(F().Status(l_finished), QStringLiteral("queued"));
    QCOMPARE(Denials(l_fifth).size(), 1);
    // Queuing an existing entry again is not held to the bound, so the count goes one above it and
    // stays there for the next step.
    QCOMPARE(Q().QueuedUploadCount(), l_bound + 1);
    QCOMPARE(l_queuedOf(QStringLiteral("hoarder")), 198);
    QCOMPARE(mp_log->lines.filter(QStringLiteral("dropped the newest")).size(), 1);

    // The user holding the most asks for more: its own request gives way, unanswered, and nobody else's.
    ScriptedPeer& l_hoarder = *l_peers.at(0);
    // The hoarder has 198 entries, below its own limit of 200, so only the full queue can turn
    // f199 away. It still holds more than anyone else, which is why no other user has to give way.
    QVERIFY(l_hoarder.SendRaw(PeerWire::PlainFrame(QueueRequest(l_paths.at(199).toUtf8()))));
    QVERIFY(Settle(l_hoarder, QStringLiteral("nowhere\\three.txt")));
    QVERIFY(Entry(QStringLiteral("hoarder"), l_names.at(199)).IsNull());
    // Only the marker's denial is there: the request turned away at the bound got no message, just
    // the log line checked below.
    QCOMPARE(Denials(l_hoarder).size(), 1);
    QCOMPARE(Q().QueuedUploadCount(), l_bound + 1);
    for (int l_user = 0; l_user < 99; ++l_user)
        QCOMPARE(l_queuedOf(QStringLiteral("invented%1").arg(l_user)), 99);
    QCOMPARE(mp_log->lines.filter(QStringLiteral("Not queued, the upload queue holds")).size(), 1);
}

// One downloader asks for a folder larger than the room the full queue leaves it: the requests turned away
// are asked for again as room frees (the upload-failed notice, which a downloader answers with its queue
// request), never more of them than there is room, and the whole folder gets in while the bound holds.
void UploadQueueTest::turnedAwayAtTheBoundAreAskedForAgain()
{
    // Every sweep is fired here: one of the heartbeat's own would ask for more than the room counted.
    const auto l_heartbeat = HoldHalfMinuteHeartbeat();
    QStringList l_names;
    for (int l_index = 0; l_index < 250; ++l_index)
        l_names << QStringLiteral("f%1.txt").arg(l_index);
    ShareFiles(l_names);
    QVERIFY(F().Login());
    ScriptedPeer l_peer;
    QVERIFY(F().ConnectUploader(QStringLiteral("bob"), l_peer));
    // Lifts the limit per user well above 250, so that bob's requests are turned away by the bound
    // on the whole queue and not by his own limit.
    SetChosenSetting("max_queued_uploads_per_user", Value(1000));
    const int l_bound = Limits::uploadQueueTotal;
    // With a bound of 10,000 this gives 49 users holding 200 each, 9,800 in all. That leaves 200
    // places for bob's 250 requests, so about fifty are turned away.
    const int l_others = l_bound / 200 - 1;
    for (int l_user = 0; l_user < l_others; ++l_user)
        for (int l_index = 0; l_index < 200; ++l_index)
            Request(QStringLiteral("invented%1").arg(l_user), l_names.at(l_index));
    for (const QString& l_name : l_names)
        Request(QStringLiteral("bob"), l_name);
    QCOMPARE(Q().QueuedUploadCount(), l_bound);
    const auto l_missing = [&]
    {
        QSet<QString> l_paths;
        for (const QString& l_name : l_names)
            if (Entry(QStringLiteral("bob"), l_name).IsNull())
                l_paths.insert(F().Remote(QStringLiteral("pub/") + l_name));
        return l_paths;
    };
    // Makes sure enough requests are missing for several rounds of seven.
    QVERIFY(l_missing().size() >= 40);
    // The upload-failed notices bob has received since the last look, by path.
    const auto l_notices = [&]
    {
        QStringList l_paths;
        // A failed sync returns a made-up entry, so that a comparison with an empty list fails
        // instead of passing for want of messages.
        if (!F().Sync())
            return QStringList{QStringLiteral("no sync")};
        for (const QByteArray& l_message : F().NewMessages())
        {
            FrameReader l_reader(l_message);
            if (l_reader.ReadU32() == PM_UPLOAD_FAILED)
                l_paths << l_reader.ReadText();
        }
        return l_paths;
    };
    // Throws away what arrived while the queue was filled, so the next look shows only what the
    // sweep sent.
    l_notices();

    // Full: the sweep recalls nobody.
    Q().EveryHalfMinute();
    QCOMPARE(l_notices(), QStringList());

    // Others' uploads finish a few at a time; each sweep recalls as many as there is room for, in the order
    // they were turned away, and bob asks for each again.
    const ItemPtr l_queued = d.GetType("upload_entry_status")->HasItem(Value("queued"));
    // About fifty missing files at seven a round take seven or eight rounds. The cap of 20 ends
    // the loop if recalls stop coming, and the check after it then fails.
    for (int l_round = 0; l_round < 20 && !l_missing().isEmpty(); ++l_round)
    {
        int l_freed = 0;
        // Goes from user to user until seven entries are completed. Those are no longer "queued",
        // so the next round finds others.
        for (int l_user = 0; l_user < l_others && l_freed < 7; ++l_user)
        {
            const ItemSet l_held =
                d.GetItems(F().User(QStringLiteral("invented%1").arg(l_user)), l_queued, "upload_entry");
            for (auto l_entry = l_held.begin(); l_entry != l_held.end() && l_freed < 7; ++l_entry, ++l_freed)
                Q().SetUploadEntryStatus(*l_entry, QStringLiteral("complete"));
        }
        QCOMPARE(l_freed, 7);
        // Taken before the sweep, since bob's answers below change what is missing.
        const QSet<QString> l_before = l_missing();
        Q().EveryHalfMinute();
        const QStringList l_recalled = l_notices();
        // Bob asked in the order of the names, so the first seven still missing are the ones
        // turned away longest ago. The last round may have fewer than seven.
        QStringList l_oldest;
        for (const QString& l_name : l_names)
            if (l_oldest.size() < 7 && l_before.contains(F().Remote(QStringLiteral("pub/") + l_name)))
                l_oldest << F().Remote(QStringLiteral("pub/") + l_name);
        QCOMPARE(l_recalled, l_oldest);
        for (const QString& l_path : l_recalled)
            Q().OnQueueUploadRequested(QStringLiteral("bob"), l_path);
        // Seven places were freed and each recalled request takes one. A full round returns to the
        // bound; a last round of three, for example, ends four below it.
        QCOMPARE(Q().QueuedUploadCount(), l_bound - 7 + int(l_recalled.size()));
    }
    QCOMPARE(l_missing(), QSet<QString>());
}

QUORVANE_TEST_MAIN(UploadQueueTest)
#include "tst_upload_queue.moc"
