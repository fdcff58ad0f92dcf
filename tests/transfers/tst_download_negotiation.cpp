// The downloader's side of the negotiation, driven by a scripted uploader through the real messenger: the
// bytes of each answer to a transfer request, where request numbers end up and what a file connection then
// finds, who may push files, and what place-in-line reports, denials and failure notices change.
#include "QueueFixture.h"
#include "TestMain.h"
#include "transfers/DownloadThread.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace
{

// The path as bob names it on the wire, with backslashes. The cases add the same file to the queue
// as folder "Music\Album" plus name "01 Track.mp3", so the client has to split at the last
// backslash to match the two.
const QByteArray c_track = "Music\\Album\\01 Track.mp3";
// Where that file grows while it downloads, below the download folder.
const QString c_partial = "downloading/Album/01 Track.mp3";

QString Dl()
{
    // Has to equal the default of the download_folder setting, since no case here sets that
    // setting. init() and cleanup() delete this folder with all it holds.
    return QDir::homePath() + "/Quorvane Downloads";
}

// Peer message 41 as the uploader receives it.
QByteArray Accepted(quint32 i_req)
{
    // Bytes start at the message code, with no frame length in front: code 41 (0x29), the request
    // number, then one byte 01 for yes. Accepted(5) is nine bytes long.
    return QByteArray::fromHex("29000000") + MessageBuilder().U32(i_req).Body() + QByteArray::fromHex("01");
}

// Same start as Accepted(), but the yes/no byte is 00 and a reason follows, led by its length in
// bytes. Refused(5, "Complete") is 4 + 4 + 1 + 4 + 8 = 21 bytes.
QByteArray Refused(quint32 i_req, const QByteArray& i_reason)
{
    return QByteArray::fromHex("29000000") + MessageBuilder().U32(i_req).Body() + QByteArray::fromHex("00") +
           MessageBuilder().U32(quint32(i_reason.size())).Body() + i_reason;
}

// Fields of message 40. The leading 1 is the direction: the sender wants to upload.
// otherDirectionIsAQueueRequest() sends 0 there instead. The size is signed and goes out
// unchecked, which lets pushedRequest() send -1. A builder is returned, not bytes, because
// SendMessage() takes the code separately.
MessageBuilder UploadRequest(quint32 i_req, const QByteArray& i_path, qint64 i_size)
{
    return MessageBuilder().U32(1).U32(i_req).Str(i_path).I64(i_size);
}

Type* T(const char* ip_name)
{
    return d.GetType(ip_name);
}

// A file's bytes, short enough to read in a failure message.
QString Digest(const QByteArray& i_bytes)
{
    // The size comes first so that a truncated file shows at a glance; 16 hex digits are the first
    // 8 bytes of the hash, enough to tell test files apart.
    return QString::number(i_bytes.size()) + " bytes, sha-256 " +
           QCryptographicHash::hash(i_bytes, QCryptographicHash::Sha256).toHex().left(16);
}

// Every folder and file below the download folder, files with the digest of their bytes, in one sorted list.
QStringList DownloadTree()
{
    // Folders get a line of their own, so an empty one left behind shows up. After a finished
    // download the list holds "downloading" but no "downloading/Album", which a list of files
    // alone could not tell.
    QStringList l_tree;
    QDirIterator l_walk(Dl(), QDir::Dirs | QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
    while (l_walk.hasNext())
    {
        const QFileInfo l_info(l_walk.next());
        QString l_line = QDir(Dl()).relativeFilePath(l_info.filePath());
        if (l_info.isFile())
        {
            QFile l_file(l_info.filePath());
            l_line += l_file.open(QIODevice::ReadOnly) ? ": " + Digest(l_file.readAll())
                                                       : QStringLiteral(": unreadable");
        }
        l_tree << l_line;
    }
    // QDirIterator promises no order, and the callers compare the whole list with a fixed one.
    l_tree.sort();
    return l_tree;
}

// Every status an entry takes, with the denial reason it holds at that moment.
class StatusWatch : public DataHandler
{
public:
    // Records from construction on, so a case creates it after its own setup; otherwise the
    // statuses set there would be in the list too.
    StatusWatch()
    {
        d.AddConnectionEventHandler(
            T("download_entry"), T("download_entry_status"),
            AddHandler(new EventHandler<StatusWatch, ConnectionInfo&>(this, &StatusWatch::OnStatus)));
    }
    void OnStatus(ConnectionInfo& i_info)
    {
        // The reason is read inside the event, not afterwards. If the queue connected the status
        // first and the reason second, the line would read: denied with reason "".
        seen << i_info.second.AsString() + QStringLiteral(" with reason \"") +
                    i_info.first["denial_reason"].AsString() + QLatin1Char('"');
    }
    QStringList seen;
};

} // namespace

// Each case follows one pattern: ConnectBob(), set up entries, empty the message list and the log,
// let bob send one message, then compare the exact answers, log lines and stored values. The
// emptying matters, because adding a download for an online user already sends a request and would
// otherwise be counted as part of the answer.
class DownloadNegotiationTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QueueLog> mp_log;
    std::unique_ptr<QueueFixture> mp_fixture;
    // Null until ConnectBob() runs. FromBob() uses it without a check, so a case must verify
    // ConnectBob() first.
    std::unique_ptr<ScriptedPeer> mp_bob;

    QueueFixture& F() { return *mp_fixture; }
    TransferQueueManager& Q() { return mp_fixture->Queue(); }
    static QString Status(const ItemPtr& i_entry) { return TransferQueueManager::StatusOf(i_entry); }

    // Logged in, with bob online and connected; everything sent so far is seen.
    bool ConnectBob()
    {
        mp_bob = std::make_unique<ScriptedPeer>();
        if (!F().Login() || !F().ConnectUploader("bob", *mp_bob))
            return false;
        // Drops what login and connecting produced. NewMessages() hands out only what came since
        // its last call, so from here on a case sees just what its own steps cause.
        F().NewMessages();
        mp_log->lines.clear();
        return true;
    }

    // Bob sends one message; returns once the client has handled it and everything it answered has arrived.
    bool FromBob(quint32 i_code, const MessageBuilder& i_fields)
    {
        return mp_bob->SendMessage(i_code, i_fields) && F().Sync();
    }

    // Keeps the queue's own lines and cuts their prefix; "Transfer Queue: " is 16 characters long.
    // Lines of other parts, such as the messenger, are left out, so cases can compare the complete
    // list.
    QStringList QueueLines() const
    {
        QStringList l_lines;
        for (const QString& l_line : mp_log->lines)
            if (l_line.startsWith(QLatin1String("Transfer Queue: ")))
                l_lines << l_line.mid(16);
        return l_lines;
    }

    // A file connection from bob that announces the request number; the peer gets what the client sends.
    bool OpenFileConnection(ScriptedPeer& io_peer, quint32 i_req)
    {
        if (!io_peer.ConnectTo(F().Messenger().ListeningPort()))
            return false;
        // Set before anything is sent: on a file connection the client answers with bare bytes,
        // which must not be read as framed messages.
        io_peer.SetIncoming(ScriptedPeer::Incoming::Raw);
        // One framed opening message that names bob and the connection type "F", then the bare
        // request number, four bytes with neither length nor code. That number is all the client
        // has to find the download by.
        return io_peer.SendRaw(PeerWire::PlainFrame(PeerWire::DirectInit("bob", "F")) +
                               MessageBuilder().U32(i_req).Body());
    }

    // What a download under way from bob is made of.
    struct RunningDownload
    {
        // The whole file, including the part not yet sent. Cases send the rest from it with mid()
        // and compare the result on disk against it.
        QByteArray source;
        ItemPtr entry;
        // Bob's end of the file connection, still open.
        std::unique_ptr<ScriptedPeer> uploader;
    };

    // Bob online, a file of i_size bytes (a pattern that repeats every 251 bytes, so no two of its pieces are
    // alike) accepted and under way on a file connection, left once its first i_written bytes are on disk.
    // Whole pieces only: the worker writes what it has read in pieces.
    bool StartRunningDownload(int i_size, int i_written, RunningDownload& o_download)
    {
        if (!ConnectBob())
            return false;
        o_download.source = QByteArray(i_size, Qt::Uninitialized);
        // 7 and 251 share no factor, so the values run through all of 0 to 250 before repeating:
        // index 0 gives 0, index 1 gives 7, index 36 gives 252 % 251 = 1. The product is an int,
        // which limits i_size to about 306 million.
        for (int l_index = 0; l_index < i_size; ++l_index)
            o_download.source[l_index] = char(l_index * 7 % 251);
        o_download.entry = Q().AddDownload("bob", "01 Track.mp3", "Music\\Album", i_size, 0);
        // Has to come before the file connection: this stores number 5 on the entry, and a
        // connection announcing a number no entry holds is closed.
        if (!FromBob(40, UploadRequest(5, c_track, i_size)))
            return false;
        o_download.uploader = std::make_unique<ScriptedPeer>();
        ScriptedPeer& l_uploader = *o_download.uploader;
        // The eight raw bytes are the offset the client wants to start from; bob sends data only
        // after them. The wait then polls the size on disk, so i_written must be reachable in
        // whole pieces and stay below i_size, or the file would complete and leave the partial
        // path.
        return OpenFileConnection(l_uploader, 5) && l_uploader.WaitForRaw(8) &&
               l_uploader.SendRaw(o_download.source.left(i_written)) &&
               QTest::qWaitFor([&] { return QFileInfo(Dl() + '/' + c_partial).size() == i_written; });
    }

    // Makes bob a listed user; the group, when named, may or may not push files.
    static void ListBob(bool i_listed, const QString& i_group, bool i_groupMayPush)
    {
        // Builds the chain the permission check follows: user, list item, group, accept_uploads.
        // The accept_userlist_uploads setting is the other way to gain the right and is left to
        // the caller. With an empty group name i_groupMayPush has no effect.
        const ItemPtr l_bob = T("user")->GetItem("bob");
        const ItemPtr l_listed = l_bob.NewItem("in_user_list");
        if (!i_group.isEmpty())
        {
            const ItemPtr l_group = T("user_list_group")->GetItem(Value(i_group));
            // The link goes from the list item to the group, not from the user, so the group's
            // right reaches bob only while he holds the list item.
            l_listed += l_group;
            if (i_groupMayPush)
                l_group += T("accept_uploads")->GetGlobalNullItem();
        }
        // Taken off the list: the item keeps its groups, the user no longer holds it.
        if (!i_listed)
            l_bob -= l_listed;
    }

private slots:
    void initTestCase() { DeclareTransferSchemaOnce(); }
    void init()
    {
        // The log is made first and dropped last, so it is there for the whole life of the queue
        // whose lines the cases read.
        mp_log = std::make_unique<QueueLog>();
        mp_fixture = std::make_unique<QueueFixture>();
        // Done here as well as in cleanup(), because a run that was cut short leaves files behind.
        // A partial file from it would make the client ask for a later offset than the 0 that
        // laterRequestReplacesTheNumber() expects.
        QDir(Dl()).removeRecursively();
    }
    void cleanup()
    {
        mp_bob.reset();
        mp_fixture.reset();
        mp_log.reset();
        // The store d is global and outlives the fixture. Groups and list items left in it would
        // give bob rights in the next row.
        T("user_list_group")->GetItems().Remove();
        T("in_user_list")->GetItems().Remove();
        // Disconnected instead of set to "no": the row "listed, nothing set" of pushedRequest()
        // needs the setting to have no value at all.
        GetSettingKey("accept_userlist_uploads").Disconnect("global_value");
        d.RemoveDisconnectedItems();
        QDir(Dl()).removeRecursively();
    }

    void requestForAWaitingDownload_data();
    void requestForAWaitingDownload();
    void laterRequestReplacesTheNumber();
    void numberMovesOnlyWithinOneUser();
    void runningDownloadIsAbortedThenAccepted();
    void pushedRequest_data();
    void pushedRequest();
    void otherDirectionIsAQueueRequest();
    void offeredFile_data();
    void offeredFile();
    void placeInLineIsStored_data();
    void placeInLineIsStored();
    void denialIsRecordedBeforeTheStatus_data();
    void denialIsRecordedBeforeTheStatus();
    void denialOfARunningDownload_data();
    void denialOfARunningDownload();
    void failureNoticeAsksAgain_data();
    void failureNoticeAsksAgain();
};

void DownloadNegotiationTest::requestForAWaitingDownload_data()
{
    QTest::addColumn<QString>("status");
    QTest::newRow("queued") << "queued";
    QTest::newRow("aborted") << "aborted";
    QTest::newRow("denied") << "denied";
    QTest::newRow("local error") << "local error";
    QTest::newRow("complete") << "complete";
}

void DownloadNegotiationTest::requestForAWaitingDownload()
{
    QFETCH(QString, status);
    QVERIFY(ConnectBob());
    const ItemPtr l_entry = Q().AddDownload("bob", "01 Track.mp3", "Music\\Album", 4000, 0);
    Q().SetDownloadEntryStatus(l_entry, status);
    QVERIFY(F().Sync());
    // Bob is online, so adding the download has already asked him for it. Without this the
    // comparison below would find that queue request ahead of the answer.
    F().NewMessages();
    mp_log->lines.clear();

    QVERIFY(FromBob(40, UploadRequest(5, c_track, 4000)));
    const bool l_complete = status == QLatin1String("complete");
    QCOMPARE(F().NewMessages(), QList<QByteArray>({l_complete ? Refused(5, "Complete") : Accepted(5)}));
    QCOMPARE(QueueLines(),
             QStringList({"Received upload request from bob for file Music\\Album\\01 Track.mp3, "
                          "req 5",
                          l_complete ? "Denied, Complete" : "Accepted"}));
    // Acceptance changes nothing but the number: the file connection makes it "downloading".
    QCOMPARE(Status(l_entry), status);
    // A finished download gets no number, so a file connection that announces 5 afterwards has
    // nothing to find. For the other statuses the number is what ties the coming connection to
    // this entry.
    QCOMPARE(l_entry["remote_transfer_req"].AsString(), l_complete ? QString() : QStringLiteral("5"));
    QCOMPARE(l_entry["file_size"].AsString(), QStringLiteral("4000"));
    // The known file is matched to its entry; the path for pushed files, which would create a
    // second one, is not taken.
    QCOMPARE(T("download_entry")->ItemCount(), size_t(1));
}

void DownloadNegotiationTest::laterRequestReplacesTheNumber()
{
    QVERIFY(ConnectBob());
    const QByteArray l_source(5000, 'x');
    const ItemPtr l_entry = Q().AddDownload("bob", "01 Track.mp3", "Music\\Album", l_source.size(), 0);
    QVERIFY(FromBob(40, UploadRequest(5, c_track, l_source.size())));
    QVERIFY(FromBob(40, UploadRequest(9, c_track, l_source.size())));
    // Not emptied after AddDownload(), so the request for the file leads the list. Both transfer
    // requests are accepted; the second does not make the first answer a refusal.
    QCOMPARE(F().NewMessages(), QList<QByteArray>({QueueRequest(c_track), Accepted(5), Accepted(9)}));
    QCOMPARE(l_entry["remote_transfer_req"].AsString(), QStringLiteral("9"));

    // Announces the replaced number. The client closes without sending even the eight offset
    // bytes, and the entry stays queued, still open to the connection that brings 9.
    ScriptedPeer l_stale;
    QVERIFY(OpenFileConnection(l_stale, 5));
    QVERIFY(l_stale.WaitForClosed());
    QCOMPARE(l_stale.RawBytes(), QByteArray());
    QVERIFY(mp_log->Has("Transfer Queue: Download not found, aborting"));
    QCOMPARE(Status(l_entry), QStringLiteral("queued"));

    ScriptedPeer l_current;
    QVERIFY(OpenFileConnection(l_current, 9));
    QVERIFY(l_current.WaitForRaw(8));
    QCOMPARE(l_current.RawBytes(), MessageBuilder().I64(0).Body());
    QVERIFY(l_current.SendRaw(l_source));
    // Polled, because a worker thread receives the file and its completion report needs the event
    // loop to run.
    QTRY_COMPARE(Status(l_entry), QStringLiteral("complete"));
}

void DownloadNegotiationTest::numberMovesOnlyWithinOneUser()
{
    QVERIFY(ConnectBob());
    const ItemPtr l_x = Q().AddDownload("bob", "01 Track.mp3", "Music\\Album", 10, 0);
    const ItemPtr l_y = Q().AddDownload("bob", "02 Track.mp3", "Music\\Album", 10, 0);
    const ItemPtr l_z = Q().AddDownload("carol", "01 Track.mp3", "Music\\Album", 10, 0);
    // One shared item stands for the value 5, held at first by bob's second file and by carol's
    // file, while bob's first file holds 3. Request 5 for the first file must take the number from
    // the second but leave carol's alone, since each uploader counts for himself.
    const ItemPtr l_five = T("remote_transfer_req")->GetItem("5");
    l_y += l_five;
    l_z += l_five;
    l_x += T("remote_transfer_req")->GetItem("3");

    QVERIFY(FromBob(40, UploadRequest(5, c_track, 10)));
    QCOMPARE(l_x["remote_transfer_req"].AsString(), QStringLiteral("5"));
    QVERIFY(l_y["remote_transfer_req"].IsNull());
    QCOMPARE(l_z["remote_transfer_req"].AsString(), QStringLiteral("5"));
    // This lookup by user and number has to give a single entry. Had the second file kept its 5, a
    // connection from bob could match either of the two.
    QCOMPARE(d.GetItems(T("user")->GetItem("bob"), l_five, "download_entry").size(), size_t(1));
    // The number left behind names nothing of bob's any more.
    QVERIFY(d.GetItem(T("user")->GetItem("bob"), T("remote_transfer_req")->GetItem("3"), "download_entry")
                .IsNull());
}

void DownloadNegotiationTest::runningDownloadIsAbortedThenAccepted()
{
    // Eight whole pieces, which must come to less than the 200000 bytes of the file, or nothing
    // would be left to interrupt.
    const int l_written = 8 * DownloadThread::c_pieceBytes;
    RunningDownload l_download;
    QVERIFY(StartRunningDownload(200000, l_written, l_download));
    const QByteArray& l_source = l_download.source;
    const ItemPtr& l_entry = l_download.entry;
    const QString l_partial = Dl() + '/' + c_partial;
    QCOMPARE(Status(l_entry), QStringLiteral("downloading"));
    F().NewMessages();
    mp_log->lines.clear();

    QVERIFY(FromBob(40, UploadRequest(9, c_track, l_source.size())));
    QCOMPARE(F().NewMessages(), QList<QByteArray>({Accepted(9)}));
    // Only the first two lines and the last are fixed. What the teardown logs between them is left
    // open.
    QCOMPARE(QueueLines().mid(0, 2),
             QStringList({"Received upload request from bob for file Music\\Album\\01 Track.mp3, req 9",
                          "Transfer is already downloading, cancelling..."}));
    QCOMPARE(QueueLines().last(), QStringLiteral("Accepted"));
    QCOMPARE(Status(l_entry), QStringLiteral("aborted"));
    QVERIFY(l_entry["download_thread"].IsNull());
    QVERIFY(l_entry["download_socket"].IsNull());
    QVERIFY(l_download.uploader->WaitForClosed());
    // Aborting closes the connection but keeps the partial file at full length; the next
    // connection takes its offset from it.
    QCOMPARE(QFileInfo(l_partial).size(), qint64(l_written));

    // The next connection resumes where the aborted one stopped.
    ScriptedPeer l_second;
    QVERIFY(OpenFileConnection(l_second, 9));
    QVERIFY(l_second.WaitForRaw(8));
    QCOMPARE(l_second.RawBytes(), MessageBuilder().I64(l_written).Body());
    // Bob sends only what follows the offset. Comparing the whole file at the end then shows that
    // the two parts join with no byte lost or doubled.
    QVERIFY(l_second.SendRaw(l_source.mid(l_written)));
    QTRY_COMPARE(Status(l_entry), QStringLiteral("complete"));
    QFile l_done(Dl() + "/complete/Album/01 Track.mp3");
    QVERIFY(l_done.open(QIODevice::ReadOnly));
    QCOMPARE(l_done.readAll(), l_source);
}

void DownloadNegotiationTest::pushedRequest_data()
{
    // An empty setting means it is never stored. A push is accepted when bob is listed, the size
    // is not negative, and either the setting is "yes" or his group may push. So "no" with a
    // permitted group is accepted, while "yes" without being listed is not.
    QTest::addColumn<QString>("setting");
    QTest::addColumn<bool>("listed");
    QTest::addColumn<QString>("group");
    QTest::addColumn<bool>("groupMayPush");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("stranger, listed users may") << "yes" << false << "" << false << qint64(10) << false;
    QTest::newRow("listed, listed users may") << "yes" << true << "" << false << qint64(10) << true;
    QTest::newRow("listed, listed users may not") << "no" << true << "" << false << qint64(10) << false;
    QTest::newRow("listed, nothing set") << "" << true << "" << false << qint64(10) << false;
    QTest::newRow("group may") << "no" << true << "friends" << true << qint64(10) << true;
    QTest::newRow("group may not") << "no" << true << "friends" << false << qint64(10) << false;
    // Both sources of the right are present here, the setting and the group; being off the list
    // overrides them.
    QTest::newRow("off the list, group kept") << "yes" << false << "friends" << true << qint64(10) << false;
    QTest::newRow("empty file") << "yes" << true << "" << false << qint64(0) << true;
    QTest::newRow("size below zero") << "yes" << true << "friends" << true << qint64(-1) << false;
}

void DownloadNegotiationTest::pushedRequest()
{
    QFETCH(QString, setting);
    QFETCH(bool, listed);
    QFETCH(QString, group);
    QFETCH(bool, groupMayPush);
    QFETCH(qint64, size);
    QFETCH(bool, accepted);
    QVERIFY(ConnectBob());
    if (!setting.isEmpty())
        SetSetting("accept_userlist_uploads", Value(setting));
    ListBob(listed, group, groupMayPush);
    // A known start for the order numbers: an accepted file takes 12 and moves the counter to 13,
    // a refused one must not use up a number.
    SetSetting("transfer_order_counter", "12");
    QVERIFY(F().Sess().FlushRequests());
    // Connecting bob may have sent such messages to the server already, so the checks below
    // compare with this count instead of with zero. An accepted push adds exactly one.
    const int l_watchesBefore = F().Sess().Scripted().FrameCount(5);

    QVERIFY(FromBob(40, UploadRequest(7, "Music\\Pushed\\new.mp3", size)));
    // The right belongs to the user and ignores the file. For size -1 it is still true, and the
    // refusal that follows comes from the size alone.
    QCOMPARE(Q().CanAcceptUserInitiatedUploadsFrom("bob"), accepted || size < 0);
    QVERIFY(F().Sess().FlushRequests());
    if (!accepted)
    {
        // Every refused row gets the same reason, so the uploader cannot tell a missing right from
        // a bad size.
        QCOMPARE(F().NewMessages(), QList<QByteArray>({Refused(7, "Cancelled")}));
        QCOMPARE(QueueLines().last(), QStringLiteral("Denied, Cancelled"));
        QCOMPARE(T("download_entry")->ItemCount(), size_t(0));
        QCOMPARE(GetSetting("transfer_order_counter"), QStringLiteral("12"));
        QCOMPARE(F().Sess().Scripted().FrameCount(5), l_watchesBefore);
        return;
    }
    // No queue request and no place-in-line time: the uploader is about to send the file anyway.
    QCOMPARE(F().NewMessages(), QList<QByteArray>({Accepted(7)}));
    const ItemPtr l_entry = Q().GetDownloadEntry("bob", "new.mp3", "Music\\Pushed");
    QVERIFY(l_entry.IsNotNull());
    QCOMPARE(T("download_entry")->ItemCount(), size_t(1));
    QCOMPARE(Status(l_entry), QStringLiteral("queued"));
    QCOMPARE(l_entry["file_size"].AsString(), QString::number(size));
    QCOMPARE(l_entry["subfolder_save_level"].AsString(), QStringLiteral("0"));
    QCOMPARE(l_entry["download_order"].AsString(), QStringLiteral("12"));
    QCOMPARE(l_entry["remote_transfer_req"].AsString(), QStringLiteral("7"));
    QCOMPARE(GetSetting("transfer_order_counter"), QStringLiteral("13"));
    QVERIFY(UserTime("bob", "next_place_in_line_request_time").isEmpty());
    QCOMPARE(F().Sess().Scripted().FrameCount(5), l_watchesBefore + 1);
    QCOMPARE(QueueLines().last(), QStringLiteral("Accepted"));
}

void DownloadNegotiationTest::otherDirectionIsAQueueRequest()
{
    QVERIFY(ConnectBob());
    SetSetting("accept_userlist_uploads", "yes");
    ListBob(true, QString(), false);
    QVERIFY(FromBob(40, MessageBuilder().U32(0).U32(3).Str(c_track)));
    const QList<QByteArray> l_sent = F().NewMessages();
    // Guards the first() below, which must not be called on an empty list.
    QVERIFY(!l_sent.isEmpty());
    QCOMPARE(l_sent.first(), Refused(3, "Queued"));
    // Even from a user who may push, nothing is downloaded and nothing of a download is logged.
    QCOMPARE(T("download_entry")->ItemCount(), size_t(0));
    for (const QString& l_line : QueueLines())
        QVERIFY2(!l_line.startsWith(QLatin1String("Received upload request")), qPrintable(l_line));

    // Nothing is shared here: the upload queue refuses the file under the path bob used.
    QCOMPARE(l_sent.mid(1), QList<QByteArray>({PeerWire::Message(
                                50, MessageBuilder().Str(c_track).Str("File not shared.").Body())}));
}

void DownloadNegotiationTest::offeredFile_data()
{
    QTest::addColumn<bool>("mayPush");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("added");
    QTest::newRow("from a user who may push") << true << qint64(4000) << true;
    QTest::newRow("from a user who may not") << false << qint64(4000) << false;
    QTest::newRow("size below zero") << true << qint64(-4000) << false;
}

void DownloadNegotiationTest::offeredFile()
{
    QFETCH(bool, mayPush);
    QFETCH(qint64, size);
    QFETCH(bool, added);
    QVERIFY(ConnectBob());
    SetSetting("accept_userlist_uploads", "yes");
    // The setting is "yes" and no group is named, so whether bob is listed alone decides if he may
    // push.
    ListBob(mayPush, QString(), false);
    SetSetting("transfer_order_counter", "4");

    QVERIFY(FromBob(60, MessageBuilder().Str(c_track).I64(size)));
    if (!added)
    {
        // Unlike a transfer request, a refused offer gets no answer and leaves no log line.
        QCOMPARE(F().NewMessages(), QList<QByteArray>());
        QCOMPARE(QueueLines(), QStringList());
        QCOMPARE(T("download_entry")->ItemCount(), size_t(0));
        return;
    }
    // Exactly what adding it by hand makes, asked for at once as bob is online.
    QCOMPARE(F().NewMessages(), QList<QByteArray>({QueueRequest(c_track)}));
    const ItemPtr l_entry = Q().GetDownloadEntry("bob", "01 Track.mp3", "Music\\Album");
    QVERIFY(l_entry.IsNotNull());
    QCOMPARE(Status(l_entry), QStringLiteral("queued"));
    QCOMPARE(l_entry["file_size"].AsString(), QStringLiteral("4000"));
    QCOMPARE(l_entry["subfolder_save_level"].AsString(), QStringLiteral("0"));
    QCOMPARE(l_entry["download_order"].AsString(), QStringLiteral("4"));
    // The fixture's clock stands at noon and asking for a file sets the first place-in-line
    // request ten seconds later.
    QCOMPARE(UserTime("bob", "next_place_in_line_request_time"), At(12, 0, 10));

    // Offered again: the download stays as it is.
    QVERIFY(FromBob(60, MessageBuilder().Str(c_track).I64(size + 1)));
    QCOMPARE(F().NewMessages(), QList<QByteArray>());
    QCOMPARE(T("download_entry")->ItemCount(), size_t(1));
    // The second offer named 4001 bytes; the old size shows that the existing entry was not
    // updated.
    QCOMPARE(l_entry["file_size"].AsString(), QStringLiteral("4000"));
}

void DownloadNegotiationTest::placeInLineIsStored_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<quint32>("place");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("stored");
    QTest::newRow("reported") << c_track << 3u << "track"
                              << "3";
    QTest::newRow("first in line") << c_track << 0u << "track"
                                   << "0";
    // The place is sent unsigned but stored as a signed 32-bit number, so 4294967295 reads back as
    // -1.
    QTest::newRow("all bits set") << c_track << 4294967295u << "track"
                                  << "-1";
    QTest::newRow("no separator") << QByteArray("song.mp3") << 2u << "song"
                                  << "2";
    // An empty target means neither entry may change. Paths are matched byte for byte, so another
    // letter case names another file.
    QTest::newRow("other letter case") << QByteArray("music\\album\\01 track.mp3") << 3u << ""
                                       << "";
    QTest::newRow("unknown file") << QByteArray("Music\\Album\\02 Track.mp3") << 3u << ""
                                  << "";
}

void DownloadNegotiationTest::placeInLineIsStored()
{
    QFETCH(QByteArray, path);
    QFETCH(quint32, place);
    QFETCH(QString, target);
    QFETCH(QString, stored);
    QVERIFY(ConnectBob());
    const ItemPtr l_track = Q().AddDownload("bob", "01 Track.mp3", "Music\\Album", 10, 0);
    // The name is given as the folder too: for a path without a backslash the client takes the
    // whole path for both parts, and only an entry stored that way is found by "song.mp3".
    const ItemPtr l_song = Q().AddDownload("bob", "song.mp3", "song.mp3", 10, 0);
    QVERIFY(F().Sync());
    F().NewMessages();
    mp_log->lines.clear();

    QVERIFY(FromBob(44, MessageBuilder().Str(path).U32(place)));
    QCOMPARE(l_track["place_in_line"].AsString(), target == "track" ? stored : QString());
    QCOMPARE(l_song["place_in_line"].AsString(), target == "song" ? stored : QString());
    for (const ItemPtr& l_entry : {l_track, l_song})
        QCOMPARE(Status(l_entry), QStringLiteral("queued"));
    QCOMPARE(F().NewMessages(), QList<QByteArray>());
    QCOMPARE(QueueLines(), QStringList());

    if (target.isEmpty())
        return;
    // A later report replaces the earlier one.
    QVERIFY(FromBob(44, MessageBuilder().Str(path).U32(11)));
    // Counts the links because reading the entry by type yields one value and could hide an old
    // place still attached beside the new one.
    QCOMPARE((target == "track" ? l_track : l_song).GetItems("place_in_line").size(), size_t(1));
    QCOMPARE((target == "track" ? l_track : l_song)["place_in_line"].AsString(), QStringLiteral("11"));
}

void DownloadNegotiationTest::denialIsRecordedBeforeTheStatus_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("status");
    QTest::newRow("not shared") << c_track << "File not shared." << true << "queued";
    QTest::newRow("reason beyond ASCII")
        << c_track << QString::fromUtf8("Não partilhado <b>ñ</b>") << true << "queued";
    QTest::newRow("unknown download")
        << QByteArray("Music\\Album\\02 Track.mp3") << "Banned" << false << "queued";
    // A late denial, or a stranger's, cannot take back a finished file.
    QTest::newRow("complete download") << c_track << "File not shared." << true << "complete";
}

void DownloadNegotiationTest::denialIsRecordedBeforeTheStatus()
{
    QFETCH(QByteArray, path);
    QFETCH(QString, reason);
    QFETCH(bool, found);
    QFETCH(QString, status);
    QVERIFY(ConnectBob());
    const ItemPtr l_entry = Q().AddDownload("bob", "01 Track.mp3", "Music\\Album", 10, 0);
    Q().SetDownloadEntryStatus(l_entry, status);
    QVERIFY(F().Sync());
    F().NewMessages();
    mp_log->lines.clear();
    // Created after the row's status is set, so the list holds only what the denial causes.
    StatusWatch l_watch;

    QVERIFY(FromBob(50, MessageBuilder().Str(path).Str(reason)));
    const QString l_heading = "Received peer notification from bob that upload of " +
                              QString::fromUtf8(path) + " was denied, reason: " + reason;
    QCOMPARE(F().NewMessages(), QList<QByteArray>());
    if (!found)
    {
        QCOMPARE(QueueLines(), QStringList({l_heading, "Download not found."}));
        QCOMPARE(l_watch.seen, QStringList());
        QCOMPARE(Status(l_entry), QStringLiteral("queued"));
        QVERIFY(l_entry["denial_reason"].IsNull());
        return;
    }
    if (status == QLatin1String("complete"))
    {
        QCOMPARE(QueueLines(), QStringList({l_heading}));
        QCOMPARE(l_watch.seen, QStringList());
        QCOMPARE(Status(l_entry), status);
        QVERIFY(l_entry["denial_reason"].IsNull());
        // Still finished for the uploader too: its next transfer request is refused, nothing fetched again.
        mp_log->lines.clear();
        QVERIFY(FromBob(40, UploadRequest(5, path, 10)));
        QCOMPARE(F().NewMessages(), QList<QByteArray>({Refused(5, "Complete")}));
        QCOMPARE(QueueLines().last(), QStringLiteral("Denied, Complete"));
        QCOMPARE(Status(l_entry), status);
        QVERIFY(l_entry["remote_transfer_req"].IsNull());
        return;
    }
    QCOMPARE(QueueLines(), QStringList({l_heading, "Download found, marking as denied."}));
    // A single status change, with the reason already in place when it happens: whoever reacts to
    // "denied" can show the reason at once.
    QCOMPARE(l_watch.seen, QStringList({"denied with reason \"" + reason + '"'}));
    QCOMPARE(l_entry["denial_reason"].AsStdString(), reason.toStdString());
}

void DownloadNegotiationTest::denialOfARunningDownload_data()
{
    QTest::addColumn<bool>("whole");
    // The worker has written the last byte and ended; its completion report is still queued.
    QTest::newRow("last byte written") << true;
    QTest::newRow("part written") << false;
}

void DownloadNegotiationTest::denialOfARunningDownload()
{
    QFETCH(bool, whole);
    // The last 100 bytes are not a whole piece. The worker writes them only when the file ends
    // with them, so the running state with three pieces on disk is stable.
    const int l_first = 3 * DownloadThread::c_pieceBytes;
    RunningDownload l_download;
    QVERIFY(StartRunningDownload(l_first + 100, l_first, l_download));
    const QByteArray& l_source = l_download.source;
    const ItemPtr& l_entry = l_download.entry;
    // Fetched now because the entry lets go of its thread when the denial is handled.
    DownloadThread* lp_thread = l_entry["download_thread"].AsPtr<DownloadThread>();
    QVERIFY(lp_thread);
    // Connected after the queue, so each of the worker's end reports reaches this count after the queue. A
    // report still queued when the case ends goes with the listener.
    int l_endReports = 0;
    // Lives on this thread, so reports emitted by the worker are queued to it and run only when
    // the event loop turns. The counter is therefore touched by one thread and needs no lock.
    QObject l_listener;
    connect(lp_thread, &DownloadThread::DownloadComplete, &l_listener, [&] { ++l_endReports; });
    connect(lp_thread, &DownloadThread::DownloadError, &l_listener, [&] { ++l_endReports; });
    if (whole)
    {
        // The last bytes go out and the worker is waited for without a turn of the event loop, so the denial
        // comes between its last byte and the queue's handling of its completion report.
        QVERIFY(l_download.uploader->SendRaw(l_source.mid(l_first)));
        // Blocks without handling events: the worker has ended, yet the status still reads
        // "downloading" and no report has been counted.
        QVERIFY(lp_thread->wait(QDeadlineTimer(5000)));
        QCOMPARE(QFileInfo(Dl() + '/' + c_partial).size(), qint64(l_source.size()));
        QCOMPARE(Status(l_entry), QStringLiteral("downloading"));
        QCOMPARE(l_endReports, 0);
    }
    F().NewMessages();
    mp_log->lines.clear();
    StatusWatch l_watch;

    // Called directly instead of through FromBob(), whose Sync() would turn the event loop and let
    // the completion report be handled before the denial.
    Q().OnUploadDeniedNotification("bob", c_track.toStdString(), "File not shared.");
    const QStringList l_tree =
        whole ? QStringList({"complete", "complete/Album", "complete/Album/01 Track.mp3: " + Digest(l_source),
                             "downloading"})
              : QStringList(
                    {"downloading", "downloading/Album", c_partial + ": " + Digest(l_source.left(l_first))});
    // With every byte on disk the denial finishes the download instead: the file moves to
    // "complete", no reason is stored and the "marking as denied" line is absent.
    const QStringList l_lines =
        QStringList(
            {"Received peer notification from bob that upload of Music\\Album\\01 Track.mp3 was denied, "
             "reason: File not shared."}) +
        (whole ? QStringList() : QStringList({"Download found, marking as denied."}));
    // Run twice, right after the denial and again once the worker's late report has arrived, so
    // that handling the report a second time, or undoing the denial, would show.
    const auto l_check = [&]
    {
        QCOMPARE(Status(l_entry), whole ? QStringLiteral("complete") : QStringLiteral("denied"));
        QCOMPARE(l_watch.seen,
                 QStringList({whole ? QStringLiteral("complete with reason \"\"")
                                    : QStringLiteral("denied with reason \"File not shared.\"")}));
        QCOMPARE(DownloadTree(), l_tree);
        QCOMPARE(T("complete_download")->ItemCount(), size_t(whole ? 1 : 0));
        QCOMPARE(QueueLines(), l_lines);
        QVERIFY(l_entry["download_thread"].IsNull());
        QVERIFY(l_entry["download_file"].IsNull());
        QVERIFY(l_entry["write_position"].IsNull());
    };
    l_check();
    // A failed QCOMPARE inside the lambda returns only from the lambda, so the case has to stop
    // itself here.
    if (QTest::currentTestFailed())
        return;

    // The worker's own report arrives after all and changes nothing.
    QTRY_COMPARE(l_endReports, 1);
    l_check();
    // Nor is the file asked for again.
    QVERIFY(F().Sync());
    QCOMPARE(F().NewMessages(), QList<QByteArray>());
}

void DownloadNegotiationTest::failureNoticeAsksAgain_data()
{
    // Online and queued, denied or aborted leads to a new request. A local error or a finished
    // file does not, and neither does an uploader reported offline.
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("online");
    QTest::addColumn<bool>("asks");
    QTest::newRow("queued") << "queued" << true << true;
    QTest::newRow("denied") << "denied" << true << true;
    QTest::newRow("aborted") << "aborted" << true << true;
    QTest::newRow("local error") << "local error" << true << false;
    QTest::newRow("complete") << "complete" << true << false;
    QTest::newRow("uploader offline") << "queued" << false << false;
}

void DownloadNegotiationTest::failureNoticeAsksAgain()
{
    QFETCH(QString, status);
    QFETCH(bool, online);
    QFETCH(bool, asks);
    QVERIFY(ConnectBob());
    const ItemPtr l_entry = Q().AddDownload("bob", "01 Track.mp3", "Music\\Album", 10, 0);
    Q().SetDownloadEntryStatus(l_entry, status);
    // The server reports bob offline while his connection stays open, so he can still deliver the
    // notice.
    if (!online)
        QVERIFY(F().Report("bob", 0));
    QVERIFY(F().Sync());
    F().NewMessages();
    mp_log->lines.clear();
    F().Clock().AdvanceSeconds(7);

    QVERIFY(FromBob(46, MessageBuilder().Str(c_track)));
    QCOMPARE(F().NewMessages(), asks ? QList<QByteArray>({QueueRequest(c_track)}) : QList<QByteArray>());
    // Asking again does not touch the status: a denied download stays "denied" even though its
    // request went out.
    QCOMPARE(Status(l_entry), status);
    QCOMPARE(
        QueueLines().mid(0, 2),
        QStringList({"Received peer notification from bob that upload of Music\\Album\\01 Track.mp3 failed",
                     "Download found!"}));
    // Checked in every row: the time is stamped once the download is found, even where no request
    // is sent. The clock was moved 7 seconds from noon to make the stamp recognisable.
    QCOMPARE(UserTime("bob", "last_queue_request_time"), At(12, 0, 7));

    // A notice for a file not queued here changes nothing.
    F().Clock().AdvanceSeconds(5);
    mp_log->lines.clear();
    QVERIFY(FromBob(46, MessageBuilder().Str("Music\\Album\\02 Track.mp3")));
    QCOMPARE(F().NewMessages(), QList<QByteArray>());
    QCOMPARE(QueueLines().last(), QStringLiteral("Download not found."));
    // The clock now stands at 12:00:12, so a stamp made for the unknown file would differ from
    // 12:00:07.
    QCOMPARE(UserTime("bob", "last_queue_request_time"), At(12, 0, 7));
}

// The class with Q_OBJECT is defined in this .cpp, so the moc output has to be included after it
// for the slots to be found and run.
QUORVANE_TEST_MAIN(DownloadNegotiationTest)
#include "tst_download_negotiation.moc"
