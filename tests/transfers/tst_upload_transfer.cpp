// Uploads end to end with a scripted downloader on 127.0.0.1: the transfer request's bytes, the file
// connection's exchange and data from the requested offset, the speed report to the server, failures and
// the upload-failed notice, files that changed or vanished, and downloaders that never send their offset.
#include "TestMain.h"
#include "UploadFixture.h"

#include <QtEndian>

namespace
{

// Builds test data whose byte at index i is i * 7 + i / 251, cut to 8 bits. The first term alone
// would repeat every 256 bytes; the second moves it on, so byte 0 is 0 and byte 256 is 1. The
// whole repeats only after 251 * 256 = 64,256 bytes. The resumed upload's offset of 70,000 is no
// multiple of that, so data sent from the wrong start does not match: byte 70,000 is 38, not 0.
QByteArray Pattern(qint64 i_size)
{
    // The loop writes each byte, so none stays uninitialized; a size of 0 gives an empty array.
    // The size must fit an int, which is why the 5 GB case uses a sparse file instead.
    QByteArray l_bytes(int(i_size), Qt::Uninitialized);
    for (int l_index = 0; l_index < l_bytes.size(); ++l_index)
        l_bytes[l_index] = char((l_index * 7 + l_index / 251) & 0xFF);
    return l_bytes;
}

// Gives the eight bytes a downloader sends as its start offset, lowest byte first whatever the
// host's byte order.
QByteArray LittleEndian64(qint64 i_value)
{
    const qint64 l_wire = qToLittleEndian(i_value);
    return QByteArray(reinterpret_cast<const char*>(&l_wire), 8);
}

} // namespace

// Plays the downloader bob with two scripted peers: messages go over one, while the request
// number, the offset and the file data go raw over the other. Every test shares the folder, logs
// in and connects bob, in that order, before asking for anything.
class UploadTransferTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QueueLog> mp_log;
    std::unique_ptr<UploadFixture> mp_fixture;
    // Both peers are owned here through plain pointers: made in init() and deleted in cleanup(),
    // so each test and each data row starts with unused connections.
    ScriptedPeer* mp_messaging = nullptr;
    ScriptedPeer* mp_file = nullptr;

    UploadFixture& F() { return *mp_fixture; }
    TransferQueueManager& Q() { return mp_fixture->Queue(); }

    // bob asks for the file and the client sends its transfer request; returns the request number.
    quint32 RequestAndAwaitTransferRequest(const QString& i_relative, qint64 i_size)
    {
        // Any failure on the way, be it a send that fails or a field that differs, comes back as
        // 0, so callers must check for that before they use the number.
        const QString l_remote = F().Remote(i_relative);
        if (!mp_messaging->SendMessage(PM_QUEUE_UPLOAD, MessageBuilder().Str(l_remote)))
            return 0;
        const QByteArray l_request = F().WaitForCode(PM_TRANSFER_REQUEST);
        // The message must open with two little-endian 32-bit numbers, 40 (0x28) and 1. An empty
        // or shorter message fails this comparison too, so the reader below starts on a message
        // with a whole header.
        if (l_request.left(8) != QByteArray::fromHex("2800000001000000"))
            return 0;
        FrameReader l_reader(l_request.mid(8));
        const quint32 l_req = l_reader.ReadU32();
        // The reads follow the order on the wire, path and then 64-bit size; swapping the two
        // conditions would read the wrong bytes.
        if (l_reader.ReadText() != l_remote || l_reader.ReadI64() != i_size)
            return 0;
        return l_req;
    }

private slots:
    void initTestCase() { DeclareTransferSchemaOnce(); }
    void init()
    {
        mp_log = std::make_unique<QueueLog>();
        mp_fixture = std::make_unique<UploadFixture>();
        mp_messaging = new ScriptedPeer;
        mp_file = new ScriptedPeer;
    }
    // The fixture goes first, so its teardown still finds the peers and the log alive; the log,
    // made before everything else, goes last.
    void cleanup()
    {
        mp_fixture.reset();
        delete mp_messaging;
        delete mp_file;
        mp_log.reset();
    }

    void fullUploadFromOffset_data();
    void fullUploadFromOffset();
    void downloaderLeavingAbortsAndNotifies();
    void changedFileIsALocalError_data();
    void changedFileIsALocalError();
    void folderUnsharedWhileQueuedIsDenied();
    void silentDownloaderHoldsUpNothing_data();
    void silentDownloaderHoldsUpNothing();
    void refusedTransferIsDenied();
};

// The first two rows sit on either side of the reporting bound: 1,048,577 bytes bring a speed
// report, exactly 1,048,576 do not. The last two have no data to send but must still end as
// complete.
void UploadTransferTest::fullUploadFromOffset_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<bool>("reported");
    QTest::newRow("one byte over a MiB") << qint64(1048577) << qint64(0) << true;
    QTest::newRow("exactly a MiB") << qint64(1048576) << qint64(0) << false;
    QTest::newRow("resumed") << qint64(300001) << qint64(70000) << false;
    QTest::newRow("offset at the end") << qint64(5000) << qint64(5000) << false;
    QTest::newRow("empty file") << qint64(0) << qint64(0) << false;
}

void UploadTransferTest::fullUploadFromOffset()
{
    QFETCH(qint64, size);
    QFETCH(qint64, offset);
    QFETCH(bool, reported);
    const QByteArray l_data = Pattern(size);
    QVERIFY(F().Tree().AddFile(QStringLiteral("pub/song.mp3"), l_data));
    F().ShareFolders();
    QVERIFY(F().Login());
    QVERIFY(F().ConnectDownloader(QStringLiteral("bob"), *mp_messaging, *mp_file));

    const quint32 l_req = RequestAndAwaitTransferRequest(QStringLiteral("pub/song.mp3"), size);
    QVERIFY(l_req != 0);
    const ItemPtr l_entry = F().Entry(QStringLiteral("bob"), QStringLiteral("pub/song.mp3"));
    QCOMPARE(F().Status(l_entry), QStringLiteral("requesting"));
    QCOMPARE(l_entry["transfer_req"].AsUInt(), l_req);

    // Accepting makes the client send the request number on the file connection as four raw bytes,
    // with no length or code before them.
    QVERIFY(mp_messaging->SendMessage(PM_TRANSFER_RESPONSE, TransferResponse(l_req, true)));
    QVERIFY(mp_file->WaitForRaw(4));
    const quint32 l_wireReq = qToLittleEndian(l_req);
    QCOMPARE(mp_file->RawBytes().left(4), QByteArray(reinterpret_cast<const char*>(&l_wireReq), 4));
    QCOMPARE(F().Status(l_entry), QStringLiteral("uploading"));

    // The offset arrives in two parts.
    const QByteArray l_offset = LittleEndian64(offset);
    // Three bytes, then the other five: the client has to put the offset together from separate
    // reads.
    QVERIFY(mp_file->SendRaw(l_offset.left(3)));
    QVERIFY(mp_file->SendRaw(l_offset.mid(3)));
    // The four bytes of the request number stay in the buffer, so the resumed row waits for 4 +
    // 300,001 - 70,000 = 230,005 bytes. The exact size check after it catches bytes sent past the
    // end of the file.
    QVERIFY(mp_file->WaitForRaw(int(4 + size - offset), 30000));
    QCOMPARE(mp_file->RawBytes().size(), int(4 + size - offset));
    QCOMPARE(UploadFixture::Sha(mp_file->RawBytes().mid(4)), UploadFixture::Sha(l_data.mid(int(offset))));
    mp_file->Close();
    QVERIFY(
        ScriptedServer::SpinUntil([&] { return F().Status(l_entry) == QLatin1String("complete"); }, 30000));
    QVERIFY(l_entry["upload_thread"].IsNull());
    QVERIFY(l_entry["read_position"].IsNull());

    // A marker report after the upload: whatever the upload reported arrives before it.
    gp_server->SendUploadSpeed(7);
    // The speed itself depends on the machine, so a real report is only checked to be above 0.
    // Without one, the marker's 7 is the sole frame.
    QVERIFY(F().Sess().Scripted().WaitForFrameCount(121, reported ? 2 : 1));
    const auto l_reports = F().Sess().Scripted().Frames(121);
    QCOMPARE(l_reports.size(), reported ? 2 : 1);
    if (reported)
        QVERIFY(FrameReader(l_reports.first().body).ReadU32() > 0);
    QCOMPARE(FrameReader(l_reports.last().body).ReadU32(), 7u);
    // A complete upload sends no failure notice.
    QVERIFY(F().Sync());
    for (const QByteArray& l_message : F().NewMessages())
        QVERIFY(FrameReader(l_message).ReadU32() != PM_UPLOAD_FAILED);
}

void UploadTransferTest::downloaderLeavingAbortsAndNotifies()
{
    // Announced with its full 64-bit size; never read to the end.
    const qint64 l_size = 5000000000LL;
    // 5,000,000,000 does not fit in 32 bits; a size cut to them would be announced as 705,032,704
    // and fail the helper's size check.
    QVERIFY(F().Tree().AddSparseFile(QStringLiteral("pub/big.bin"), l_size));
    QVERIFY(F().Tree().AddFile(QStringLiteral("pub/next.bin"), "next"));
    F().ShareFolders();
    QVERIFY(F().Login());
    QVERIFY(F().ConnectDownloader(QStringLiteral("bob"), *mp_messaging, *mp_file));
    QVERIFY(F().Report(QStringLiteral("carol"), 2));
    const quint32 l_req = RequestAndAwaitTransferRequest(QStringLiteral("pub/big.bin"), l_size);
    QVERIFY(l_req != 0);
    // Carol has no scripted peer, so her request goes straight to the queue. It stays queued while
    // bob's upload holds the slot.
    Q().OnQueueUploadRequested(QStringLiteral("carol"), F().Remote(QStringLiteral("pub/next.bin")));
    const ItemPtr l_next = F().Entry(QStringLiteral("carol"), QStringLiteral("pub/next.bin"));
    QCOMPARE(F().Status(l_next), QStringLiteral("queued"));

    QVERIFY(mp_messaging->SendMessage(PM_TRANSFER_RESPONSE, TransferResponse(l_req, true)));
    QVERIFY(mp_file->WaitForRaw(4));
    QVERIFY(mp_file->SendRaw(LittleEndian64(0)));
    // Waiting for 100,000 bytes of data makes sure the upload is under way, so the close
    // interrupts a running transfer.
    QVERIFY(mp_file->WaitForRaw(4 + 100000, 30000));
    mp_file->Close();

    const ItemPtr l_entry = F().Entry(QStringLiteral("bob"), QStringLiteral("pub/big.bin"));
    QVERIFY(
        ScriptedServer::SpinUntil([&] { return F().Status(l_entry) == QLatin1String("aborted"); }, 30000));
    const QByteArray l_failed = F().WaitForCode(PM_UPLOAD_FAILED);
    // Comparing the whole message, code 46 (0x2e) and then the path, also shows that nothing
    // follows the path.
    QCOMPARE(l_failed, QByteArray::fromHex("2e000000") +
                           MessageBuilder().Str(F().Remote(QStringLiteral("pub/big.bin")).toUtf8()).Body());
    QVERIFY(F().Sync());
    // The expected notice was taken above; a second one for the same failure would be found here.
    for (const QByteArray& l_message : F().NewMessages())
        QVERIFY(FrameReader(l_message).ReadU32() != PM_UPLOAD_FAILED);
    // The freed slot goes to the next upload.
    QCOMPARE(F().Status(l_next), QStringLiteral("requesting"));
}

void UploadTransferTest::changedFileIsALocalError_data()
{
    QTest::addColumn<bool>("deleted");
    QTest::newRow("deleted after queueing") << true;
    QTest::newRow("grown since the scan") << false;
}

void UploadTransferTest::changedFileIsALocalError()
{
    QFETCH(bool, deleted);
    QVERIFY(F().Tree().AddFile(QStringLiteral("pub/song.mp3"), "12345"));
    F().ShareFolders();
    QVERIFY(F().Login());
    QVERIFY(F().ConnectDownloader(QStringLiteral("bob"), *mp_messaging, *mp_file));
    const quint32 l_req = RequestAndAwaitTransferRequest(QStringLiteral("pub/song.mp3"), 5);
    QVERIFY(l_req != 0);
    // The file changes after its size of 5 was announced and before bob accepts, so the difference
    // can only show when the upload is about to start.
    if (deleted)
        QVERIFY(F().Tree().Remove(QStringLiteral("pub/song.mp3")));
    else
        QVERIFY(F().Tree().AddFile(QStringLiteral("pub/song.mp3"), "1234567890"));

    QVERIFY(mp_messaging->SendMessage(PM_TRANSFER_RESPONSE, TransferResponse(l_req, true)));
    const QByteArray l_denial = F().WaitForCode(PM_UPLOAD_DENIED);
    QVERIFY(!l_denial.isEmpty());
    FrameReader l_reader(l_denial.mid(4));
    QCOMPARE(l_reader.ReadText(), F().Remote(QStringLiteral("pub/song.mp3")));
    QCOMPARE(l_reader.ReadText(), QStringLiteral("File read error."));
    const ItemPtr l_entry = F().Entry(QStringLiteral("bob"), QStringLiteral("pub/song.mp3"));
    QCOMPARE(F().Status(l_entry), QStringLiteral("local error"));
    QVERIFY(l_entry["upload_file"].IsNull());
    // The error is found before any file connection is made: bob gets the denial alone.
    QVERIFY(!mp_file->IsConnected());
}

void UploadTransferTest::folderUnsharedWhileQueuedIsDenied()
{
    QVERIFY(F().Tree().AddFile(QStringLiteral("pub/a.mp3"), "a"));
    QVERIFY(F().Tree().AddFile(QStringLiteral("pub/b.mp3"), "b"));
    F().ShareFolders();
    QVERIFY(F().Login());
    QVERIFY(F().ConnectDownloader(QStringLiteral("bob"), *mp_messaging, *mp_file));
    const quint32 l_req = RequestAndAwaitTransferRequest(QStringLiteral("pub/a.mp3"), 1);
    QVERIFY(l_req != 0);
    QVERIFY(mp_messaging->SendMessage(PM_QUEUE_UPLOAD, MessageBuilder().Str(F().Remote("pub/b.mp3"))));
    QVERIFY(F().Sync());
    const ItemPtr l_b = F().Entry(QStringLiteral("bob"), QStringLiteral("pub/b.mp3"));
    QCOMPARE(F().Status(l_b), QStringLiteral("queued"));

    // Sharing is withdrawn after b.mp3 was accepted into the queue, so the check made at queueing
    // is not enough; it has to be made again when the slot comes.
    F().PublicFolder().Disconnect("shared_public");
    // bob refuses the first one: the slot comes to b.mp3, which is no longer shared with bob.
    QVERIFY(mp_messaging->SendMessage(PM_TRANSFER_RESPONSE, TransferResponse(l_req, false, "Cancelled")));
    const QByteArray l_denial = F().WaitForCode(PM_UPLOAD_DENIED);
    QVERIFY(!l_denial.isEmpty());
    FrameReader l_reader(l_denial.mid(4));
    QCOMPARE(l_reader.ReadText(), F().Remote(QStringLiteral("pub/b.mp3")));
    QCOMPARE(l_reader.ReadText(), QStringLiteral("File not shared."));
    QCOMPARE(F().Status(l_b), QStringLiteral("denied"));
    QCOMPARE(l_b["denial_reason"].AsString(), QStringLiteral("File not shared."));
    // The denial takes the place of a transfer request: after the sync, none may have arrived for
    // b.mp3.
    QVERIFY(F().Sync());
    for (const QByteArray& l_message : F().NewMessages())
        QVERIFY(FrameReader(l_message).ReadU32() != PM_TRANSFER_REQUEST);
}

void UploadTransferTest::silentDownloaderHoldsUpNothing_data()
{
    QTest::addColumn<bool>("shutdown");
    QTest::newRow("removal") << false;
    QTest::newRow("shutdown") << true;
}

void UploadTransferTest::silentDownloaderHoldsUpNothing()
{
    QFETCH(bool, shutdown);
    QVERIFY(F().Tree().AddFile(QStringLiteral("pub/song.mp3"), Pattern(50000)));
    F().ShareFolders();
    QVERIFY(F().Login());
    QVERIFY(F().ConnectDownloader(QStringLiteral("bob"), *mp_messaging, *mp_file));
    const quint32 l_req = RequestAndAwaitTransferRequest(QStringLiteral("pub/song.mp3"), 50000);
    QVERIFY(l_req != 0);
    QVERIFY(mp_messaging->SendMessage(PM_TRANSFER_RESPONSE, TransferResponse(l_req, true)));
    QVERIFY(mp_file->WaitForRaw(4));
    const ItemPtr l_entry = F().Entry(QStringLiteral("bob"), QStringLiteral("pub/song.mp3"));
    QVERIFY(l_entry["upload_thread"].IsNotNull());
    // Only part of the offset ever comes.
    QVERIFY(mp_file->SendRaw(LittleEndian64(0).left(5)));
    // Three of the offset's eight bytes are still missing, so the upload is waiting on bob. In the
    // shutdown row the test passes if the restart returns at all.
    if (shutdown)
    {
        F().RestartQueue();
        return;
    }
    Q().RemoveUpload(l_entry);
    // Checked right after the removal, with no waiting: RemoveUpload() must have ended the thread
    // and deleted both items by the time it returns.
    QVERIFY(d.GetType("upload_thread")->GetItems().empty());
    QVERIFY(d.GetType("upload_entry")->GetItems().empty());
    QVERIFY(mp_file->WaitForClosed());
}

void UploadTransferTest::refusedTransferIsDenied()
{
    QVERIFY(F().Tree().AddFile(QStringLiteral("pub/song.mp3"), "x"));
    F().ShareFolders();
    QVERIFY(F().Login());
    QVERIFY(F().ConnectDownloader(QStringLiteral("bob"), *mp_messaging, *mp_file));
    const quint32 l_req = RequestAndAwaitTransferRequest(QStringLiteral("pub/song.mp3"), 1);
    QVERIFY(l_req != 0);
    const ItemPtr l_entry = F().Entry(QStringLiteral("bob"), QStringLiteral("pub/song.mp3"));

    // Unknown numbers and other users' answers change nothing.
    QVERIFY(mp_messaging->SendMessage(PM_TRANSFER_RESPONSE, TransferResponse(l_req + 1000, true)));
    // Mallory names the right number but is not the user it was given to. Her answer is a refusal,
    // so if it were taken the entry would turn to denied and the status check below would fail.
    Q().OnFileTransferResponse(QStringLiteral("mallory"), l_req, false, false, 0, QStringLiteral("no"));
    QVERIFY(F().Sync());
    QVERIFY(mp_log->Has(QStringLiteral("Transfer Queue: req not found")));
    QCOMPARE(F().Status(l_entry), QStringLiteral("requesting"));

    QVERIFY(mp_messaging->SendMessage(PM_TRANSFER_RESPONSE, TransferResponse(l_req, false, "Queued")));
    QVERIFY(F().Sync());
    QCOMPARE(F().Status(l_entry), QStringLiteral("denied"));
    // Bob's own words are kept as the reason, and the refused upload no longer counts as active.
    QCOMPARE(l_entry["denial_reason"].AsString(), QStringLiteral("Queued"));
    QCOMPARE(Q().ActiveUploadCount(), 0);
}

QUORVANE_TEST_MAIN(UploadTransferTest)
#include "tst_upload_transfer.moc"
