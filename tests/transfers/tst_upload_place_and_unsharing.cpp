// The upload side's answers outside the transfer itself, against a scripted downloader and a scripted
// central server on 127.0.0.1: which place-in-line requests are answered and with which bytes, what
// unsharing a user withdraws (and that the freed slot and limit go to the others), and the empty-share
// check from the share list request to the one warning.
#include "PackedShareList.h"
#include "TestMain.h"
#include "UploadFixture.h"

namespace
{

const QString c_warning = QStringLiteral("It looks like you're not sharing any files. Please share something "
                                         "before downloading anything from my own shares. Thanks.");

// Peer messages 44 and 50 as the downloader receives them, built without the client's codec.
QByteArray Place(const QString& i_path, quint32 i_place)
{
    return QByteArray::fromHex("2c000000") + MessageBuilder().Str(i_path).U32(i_place).Body();
}

QByteArray Denial(const QString& i_path)
{
    return QByteArray::fromHex("32000000") + MessageBuilder().Str(i_path).Str("File not shared.").Body();
}

// A share list body: the folders, each without files, then an empty translation table.
QByteArray ShareListOf(const QStringList& i_folders)
{
    MessageBuilder l_body;
    l_body.U32(quint32(i_folders.size()));
    for (const QString& l_folder : i_folders)
        l_body.Str(l_folder).U32(0);
    return l_body.U32(0).Body();
}

QList<QByteArray> WithCode(const QList<QByteArray>& i_messages, quint32 i_code)
{
    QList<QByteArray> l_found;
    for (const QByteArray& l_message : i_messages)
        if (FrameReader(l_message).ReadU32() == i_code)
            l_found << l_message;
    return l_found;
}

} // namespace

class UploadPlaceAndUnsharingTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QueueLog> mp_log;
    std::unique_ptr<UploadFixture> mp_fixture;
    std::unique_ptr<ScriptedPeer> mp_bob;
    std::unique_ptr<ScriptedPeer> mp_bobFile;

    UploadFixture& F() { return *mp_fixture; }
    TransferQueueManager& Q() { return mp_fixture->Queue(); }
    QString Pub(const QString& i_name) const { return mp_fixture->Remote(QStringLiteral("pub/") + i_name); }
    ItemPtr Entry(const QString& i_user, const QString& i_name)
    {
        return F().Entry(i_user, QStringLiteral("pub/") + i_name);
    }

    // The files "pub/<name>" shared with everyone; logged in, bob online on a messaging connection that has
    // seen nothing yet.
    bool ShareAndConnectBob(const QStringList& i_names)
    {
        for (const QString& l_name : i_names)
            if (!F().Tree().AddFile(QStringLiteral("pub/") + l_name, "data"))
                return false;
        F().ShareFolders();
        if (!F().Login() || !F().ConnectDownloader(QStringLiteral("bob"), *mp_bob, *mp_bobFile))
            return false;
        F().NewMessages();
        return true;
    }

    // Everything the client sent bob up to now, after everything bob sent has been handled.
    QList<QByteArray> SyncedMessages() { return F().Sync() ? F().NewMessages() : QList<QByteArray>{}; }

    // A server frame after everything the client sent the server so far: what the client did not send by
    // then it did not send at all.
    bool ServerSynced()
    {
        const int l_before = int(F().Sess().Scripted().Frames(121).size());
        gp_server->SendUploadSpeed(7);
        return F().Sess().Scripted().WaitForFrameCount(121, l_before + 1);
    }

private slots:
    void initTestCase() { DeclareTransferSchemaOnce(); }
    void init()
    {
        mp_log = std::make_unique<QueueLog>();
        mp_fixture = std::make_unique<UploadFixture>();
        mp_bob = std::make_unique<ScriptedPeer>();
        mp_bobFile = std::make_unique<ScriptedPeer>();
        // Settings outlive a case; the limit's switch has no default that the queue writes each time.
        Q().EnableUploadSpeedLimit(false);
    }
    void cleanup()
    {
        mp_fixture.reset();
        mp_bob.reset();
        mp_bobFile.reset();
        mp_log.reset();
    }

    void placeAnswer_data();
    void placeAnswer();
    void placeFollowsRenumbering();
    void unshareWithdrawsAndFreesTheSlot();
    void unshareGivesTheLimitBack();
    void emptyShareCheck_data();
    void emptyShareCheck();
    void emptyShareCheckNotStarted_data();
    void emptyShareCheckNotStarted();
};

void UploadPlaceAndUnsharingTest::placeAnswer_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<int>("expected");
    QTest::newRow("queued, numbered 3") << QString() << "c.txt" << 3;
    QTest::newRow("another letter case") << QString() << "C.TXT" << -1;
    QTest::newRow("path never queued") << QString() << "d.txt" << -1;
    QTest::newRow("entry without a number") << "no number"
                                            << "c.txt" << -1;
    QTest::newRow("uploading entry") << "uploading"
                                     << "c.txt" << 3;
    QTest::newRow("complete entry") << "complete"
                                    << "c.txt" << 3;
}

void UploadPlaceAndUnsharingTest::placeAnswer()
{
    QFETCH(QString, change);
    QFETCH(QString, asked);
    QFETCH(int, expected);
    QVERIFY(ShareAndConnectBob({"a.txt", "b.txt", "c.txt", "d.txt"}));
    // No slot, so nothing starts and the numbers stay those the queue order gave: 1, 2, 3.
    SetSetting("upload_slots", "0");
    for (const char* lp_name : {"a.txt", "b.txt", "c.txt"})
        QVERIFY(mp_bob->SendMessage(PM_QUEUE_UPLOAD, MessageBuilder().Str(Pub(lp_name))));
    QVERIFY(ScriptedServer::SpinUntil([&] { return Entry("bob", "c.txt").IsNotNull(); }, 5000));
    const ItemPtr l_entry = Entry("bob", "c.txt");
    QCOMPARE(UploadFixture::Order(l_entry), 3LL);
    if (change == QLatin1String("no number"))
        l_entry.Disconnect("effective_upload_order");
    else if (!change.isEmpty())
        Q().SetUploadEntryStatus(l_entry, change);
    SyncedMessages();

    QVERIFY(mp_bob->SendMessage(PM_UPLOAD_PLACE_IN_LINE_REQUEST, MessageBuilder().Str(Pub(asked))));
    const QList<QByteArray> l_places = WithCode(SyncedMessages(), PM_UPLOAD_PLACE_IN_LINE);
    if (expected < 0)
        QVERIFY(l_places.isEmpty());
    else
        QCOMPARE(l_places, QList<QByteArray>{Place(Pub(asked), quint32(expected))});
}

void UploadPlaceAndUnsharingTest::placeFollowsRenumbering()
{
    QVERIFY(ShareAndConnectBob({"a.txt", "b.txt", "c.txt"}));
    SetSetting("upload_slots", "0");
    for (const char* lp_name : {"a.txt", "b.txt", "c.txt"})
        Q().OnQueueUploadRequested("bob", Pub(lp_name));
    // A slot opens: the walk renumbers bob's queue from 0 and starts the first.
    Q().SetUploadSlots(1);
    QCOMPARE(F().Status(Entry("bob", "a.txt")), QStringLiteral("requesting"));
    SyncedMessages();

    for (const char* lp_name : {"c.txt", "a.txt"})
        QVERIFY(mp_bob->SendMessage(PM_UPLOAD_PLACE_IN_LINE_REQUEST, MessageBuilder().Str(Pub(lp_name))));
    QCOMPARE(WithCode(SyncedMessages(), PM_UPLOAD_PLACE_IN_LINE),
             (QList<QByteArray>{Place(Pub("c.txt"), 2), Place(Pub("a.txt"), 0)}));
}

void UploadPlaceAndUnsharingTest::unshareWithdrawsAndFreesTheSlot()
{
    QVERIFY(ShareAndConnectBob({"big.bin", "second.txt", "carol.txt"}));
    QVERIFY(F().Report("carol", 2));

    // bob's first file runs: accepted, file connection standing, the worker waiting for the offset.
    QVERIFY(mp_bob->SendMessage(PM_QUEUE_UPLOAD, MessageBuilder().Str(Pub("big.bin"))));
    const QByteArray l_request = F().WaitForCode(PM_TRANSFER_REQUEST);
    QVERIFY(!l_request.isEmpty());
    FrameReader l_reader(l_request);
    l_reader.ReadU32();
    l_reader.ReadU32();
    const quint32 l_req = l_reader.ReadU32();
    QVERIFY(mp_bob->SendMessage(PM_TRANSFER_RESPONSE, TransferResponse(l_req, true)));
    QVERIFY(mp_bobFile->WaitForRaw(4));
    const ItemPtr l_running = Entry("bob", "big.bin");
    QCOMPARE(F().Status(l_running), QStringLiteral("uploading"));
    QVERIFY(l_running["upload_thread"].IsNotNull());
    // bob's second file and carol's wait for the one slot.
    Q().OnQueueUploadRequested("bob", Pub("second.txt"));
    Q().OnQueueUploadRequested("carol", Pub("carol.txt"));
    QCOMPARE(F().Status(Entry("bob", "second.txt")), QStringLiteral("queued"));
    QCOMPARE(F().Status(Entry("carol", "carol.txt")), QStringLiteral("queued"));
    SyncedMessages();

    Q().UnshareUser("bob");
    QVERIFY(F().User("bob").IsConnected("unshared"));
    QVERIFY(F().User("bob").GetItems("upload_entry").empty());
    QVERIFY(d.GetType("upload_thread")->GetItems().empty());
    QVERIFY(mp_bobFile->WaitForClosed());
    // The freed slot goes to carol.
    QCOMPARE(F().Status(Entry("carol", "carol.txt")), QStringLiteral("requesting"));
    QCOMPARE(Q().ActiveUploadCount(), 1);
    // One denial per entry under the path bob asked with, and no upload-failed notice.
    QCOMPARE(SyncedMessages(), (QList<QByteArray>{Denial(Pub("big.bin")), Denial(Pub("second.txt"))}));

    // Asking again is refused while unshared.
    QVERIFY(mp_bob->SendMessage(PM_QUEUE_UPLOAD, MessageBuilder().Str(Pub("second.txt"))));
    QCOMPARE(SyncedMessages(), QList<QByteArray>{Denial(Pub("second.txt"))});
    QVERIFY(Entry("bob", "second.txt").IsNull());

    // Re-sharing shows the files again but brings nothing back.
    Q().ReshareUser("bob");
    QVERIFY(!F().User("bob").IsConnected("unshared"));
    QVERIFY(F().Share().IsFileSharedWithUser(F().Share().GetSharedFileItem(F().Tree().Path("pub/second.txt")),
                                             "bob"));
    QVERIFY(F().User("bob").GetItems("upload_entry").empty());
    QVERIFY(SyncedMessages().isEmpty());
}

void UploadPlaceAndUnsharingTest::unshareGivesTheLimitBack()
{
    QVERIFY(ShareAndConnectBob({"a.txt", "b.txt"}));
    QVERIFY(F().Report("carol", 2));
    Q().SetUploadSpeedLimit(100);
    Q().EnableUploadSpeedLimit(true);
    Q().SetUploadSlots(2);
    Q().OnQueueUploadRequested("bob", Pub("a.txt"));
    Q().OnQueueUploadRequested("carol", Pub("b.txt"));
    QCOMPARE(Q().ActiveUploadCount(), 2);
    QCOMPARE(Q().UploadLimit().PerUpload(), 50);

    // Nothing is queued to take bob's place: carol's upload gets the whole limit.
    Q().UnshareUser("bob");
    QCOMPARE(Q().ActiveUploadCount(), 1);
    QCOMPARE(Q().UploadLimit().PerUpload(), 100);
}

void UploadPlaceAndUnsharingTest::emptyShareCheck_data()
{
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("warned");
    QTest::addColumn<bool>("tooLarge");
    QTest::newRow("empty share") << QStringList() << QString() << "empty" << true << false;
    QTest::newRow("only empty folders") << QStringList{"Music", "Video"} << QString() << "not_empty" << false
                                        << false;
    QTest::newRow("listed before the answer") << QStringList() << "listed"
                                              << "empty" << false << false;
    QTest::newRow("check off before the answer") << QStringList() << "check off"
                                                 << "empty" << false << false;
    QTest::newRow("empty warning text") << QStringList() << "no text"
                                        << "empty" << false << false;
    // A list over the size bound is never read to its end: whoever shares that much is no freeloader, and
    // the check ends rather than waiting for ever.
    QTest::newRow("list too large to open") << QStringList() << QString() << "not_empty" << false << true;
}

void UploadPlaceAndUnsharingTest::emptyShareCheck()
{
    QFETCH(QStringList, folders);
    QFETCH(QString, meanwhile);
    QFETCH(QString, status);
    QFETCH(bool, warned);
    QFETCH(bool, tooLarge);
    SetSetting("check_for_empty_shares", "yes");
    QVERIFY(ShareAndConnectBob({"a.txt", "b.txt"}));
    const ItemPtr l_bob = F().User("bob");

    // Two new entries, one share list request.
    for (const char* lp_name : {"a.txt", "b.txt"})
        QVERIFY(mp_bob->SendMessage(PM_QUEUE_UPLOAD, MessageBuilder().Str(Pub(lp_name))));
    QCOMPARE(WithCode(SyncedMessages(), PM_GET_SHARED_FILE_LIST), QList<QByteArray>{PeerWire::Message(4)});
    QCOMPARE(l_bob["empty_share_check_status"].AsString(), QStringLiteral("requested"));

    if (meanwhile == QLatin1String("listed"))
        l_bob.NewItem("in_user_list");
    else if (meanwhile == QLatin1String("check off"))
        SetSetting("check_for_empty_shares", "no");
    else if (meanwhile == QLatin1String("no text"))
        SetSetting("empty_share_message", "");
    if (tooLarge)
        QVERIFY(mp_bob->SendFrame(
            PeerWire::Message(PM_SHARED_FILE_LIST, PackedShareList(1, {}, 1300, 131072).message)));
    else
        QVERIFY(mp_bob->SendCompressed(PM_SHARED_FILE_LIST, ShareListOf(folders)));
    QVERIFY(SyncedMessages().isEmpty());
    QCOMPARE(l_bob["empty_share_check_status"].AsString(), status);
    QVERIFY(ServerSynced());
    const auto l_chats = F().Sess().Scripted().Frames(22);
    QCOMPARE(l_chats.size(), warned ? 1 : 0);
    QCOMPARE(mp_log->Has("Shared: Sent empty share warning message to user bob"), warned);
    QCOMPARE(l_bob["sent_empty_share_warning_message"].AsString(), warned ? c_warning : QString());
    if (warned)
        QCOMPARE(l_chats.first().body, MessageBuilder().Str("bob").Str(c_warning).Body());

    // The check has run for this program run: another empty list changes nothing.
    QVERIFY(mp_bob->SendCompressed(PM_SHARED_FILE_LIST, ShareListOf({})));
    QVERIFY(SyncedMessages().isEmpty());
    QVERIFY(ServerSynced());
    QCOMPARE(F().Sess().Scripted().Frames(22).size(), warned ? 1 : 0);
    QCOMPARE(l_bob["empty_share_check_status"].AsString(), status);
}

void UploadPlaceAndUnsharingTest::emptyShareCheckNotStarted_data()
{
    QTest::addColumn<QString>("why");
    QTest::newRow("check off") << "check off";
    QTest::newRow("downloader in the user list") << "listed";
    QTest::newRow("upload offered by us") << "offer";
}

void UploadPlaceAndUnsharingTest::emptyShareCheckNotStarted()
{
    QFETCH(QString, why);
    SetSetting("check_for_empty_shares", why == QLatin1String("check off") ? "no" : "yes");
    QVERIFY(ShareAndConnectBob({"a.txt"}));
    const ItemPtr l_bob = F().User("bob");
    if (why == QLatin1String("listed"))
        l_bob.NewItem("in_user_list");
    if (why == QLatin1String("offer"))
        Q().AddUpload("bob", Pub("a.txt"));
    else
        QVERIFY(mp_bob->SendMessage(PM_QUEUE_UPLOAD, MessageBuilder().Str(Pub("a.txt"))));
    QVERIFY(ScriptedServer::SpinUntil([&] { return Entry("bob", "a.txt").IsNotNull(); }, 5000));
    QVERIFY(WithCode(SyncedMessages(), PM_GET_SHARED_FILE_LIST).isEmpty());
    QVERIFY(!l_bob.IsConnected("empty_share_check_status"));

    // An empty list that nobody asked for here (a browse, say) warns nobody.
    QVERIFY(mp_bob->SendCompressed(PM_SHARED_FILE_LIST, ShareListOf({})));
    QVERIFY(SyncedMessages().isEmpty());
    QVERIFY(!l_bob.IsConnected("empty_share_check_status"));
    QVERIFY(ServerSynced());
    QVERIFY(F().Sess().Scripted().Frames(22).isEmpty());
}

QUORVANE_TEST_MAIN(UploadPlaceAndUnsharingTest)
#include "tst_upload_place_and_unsharing.moc"
