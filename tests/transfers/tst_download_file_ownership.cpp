// Downloads of different files that map to one path on disk (the same folder and file name from two users)
// never share bytes: each entry owns its incomplete file, a finished file is taken for a download only when
// its record names that download's user and remote path, and the second file is finished beside the first
// under a numbered name. Two scripted uploaders reach the client through the real peer messenger.
#include "QueueFixture.h"
#include "TestMain.h"

#include <QRandomGenerator>

namespace
{

QByteArray SeededBytes(int i_size, quint32 i_seed)
{
    QByteArray l_bytes(i_size, Qt::Uninitialized);
    QRandomGenerator l_random(i_seed);
    for (char& l_byte : l_bytes)
        l_byte = char(l_random.generate() & 0xFF);
    return l_bytes;
}

QByteArray FileBytes(const QString& i_path)
{
    QFile l_file(i_path);
    return l_file.open(QIODevice::ReadOnly) ? l_file.readAll() : QByteArray("<missing>");
}

void WriteFile(const QString& i_path, const QByteArray& i_bytes)
{
    QDir().mkpath(QFileInfo(i_path).path());
    QFile l_file(i_path);
    QVERIFY(l_file.open(QIODevice::WriteOnly));
    l_file.write(i_bytes);
}

QString Dl()
{
    return QDir::homePath() + "/Quorvane Downloads";
}

Type* T(const char* ip_name)
{
    return d.GetType(ip_name);
}

} // namespace

class DownloadFileOwnershipTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QueueFixture> mp_fixture;
    quint32 m_request = 500;

    TransferQueueManager& Q() { return mp_fixture->Queue(); }
    static QString Status(const ItemPtr& i_entry) { return TransferQueueManager::StatusOf(i_entry); }

    // The uploader asks to send the file (peer message 40, as a pushed file or a queued one comes), then
    // opens the file connection with that number. Returns the offset the client announced, or -1.
    qint64 OpenTransfer(ScriptedPeer& io_peer, const QString& i_user, const QByteArray& i_path, qint64 i_size)
    {
        const quint32 l_request = ++m_request;
        Q().OnFileTransferRequest(i_user, 1, l_request, i_path.toStdString(), i_size);
        if (!io_peer.ConnectTo(mp_fixture->Messenger().ListeningPort()))
            return -1;
        io_peer.SetIncoming(ScriptedPeer::Incoming::Raw);
        if (!io_peer.SendRaw(PeerWire::PlainFrame(PeerWire::DirectInit(i_user.toUtf8(), "F")) +
                             MessageBuilder().U32(l_request).Body()) ||
            !io_peer.WaitForRaw(8))
            return -1;
        return qFromLittleEndian<qint64>(io_peer.RawBytes().left(8).constData());
    }

    // A user who may push files to this client.
    static void MayPush(const QString& i_user)
    {
        const ItemPtr l_group = T("user_list_group")->GetItem("pushers");
        l_group += T("accept_uploads")->GetGlobalNullItem();
        T("user")->GetItem(Value(i_user)).NewItem("in_user_list") += l_group;
    }

    // The saved types of the version before finished-download records named their remote path: the same,
    // without that relation and without the entries' own names on disk.
    static void AsPreviousVersion(DataSaver& io_saver)
    {
        io_saver.AddSavedType("download_entry");
        for (const char* lp_name : {"user", "file_name", "remote_folder", "file_size",
                                    "download_entry_status", "download_order", "subfolder_save_level"})
            io_saver.AddSavedByConnectionType(lp_name, "download_entry");
        io_saver.AddSavedType("complete_download");
        for (const char* lp_name : {"user", "complete_download_folder", "complete_download_relative_folder",
                                    "complete_download_filename", "complete_download_file_size",
                                    "complete_download_completion_time"})
            io_saver.AddSavedByConnectionType(lp_name, "complete_download");
    }

    // Writes the downloads and records as that version did, then loads the file into a store without them,
    // as the next start does, and runs the queue's reaction.
    void RestartFromPreviousVersion(const QString& i_path)
    {
        const auto l_keep = KeepGlobalSaver();
        DataSaver l_saver;
        AsPreviousVersion(l_saver);
        QVERIFY(l_saver.Save(i_path));
        for (const char* lp_type : {"download_entry", "complete_download"})
            T(lp_type)->GetItems().Remove();
        d.RemoveDisconnectedItems();
        mp_fixture->RestartQueue();
        l_saver.Load(i_path);
        Q().DataLoaded();
    }

private slots:
    void initTestCase() { DeclareTransferSchemaOnce(); }
    void init()
    {
        mp_fixture = std::make_unique<QueueFixture>();
        QDir(Dl()).removeRecursively();
    }
    void cleanup()
    {
        mp_fixture.reset();
        T("in_user_list")->GetItems().Remove();
        d.RemoveDisconnectedItems();
        QDir(Dl()).removeRecursively();
    }

    // A queued download holds 500 bytes of its file; another user pushes a file of the same folder and name.
    // The pushed one starts from nothing in a file of its own, and both end byte for byte as sent.
    void pushedFileNeverResumesAnothersBytes()
    {
        const QByteArray l_fromAlice = SeededBytes(100000, 1);
        const QByteArray l_fromEve = SeededBytes(70000, 2);
        const ItemPtr l_alice =
            Q().AddDownload("alice", "song.mp3", "Music\\Artist\\Album", l_fromAlice.size(), 0);
        WriteFile(Dl() + "/downloading/Album/song.mp3", l_fromAlice.left(500));
        MayPush("eve");

        ScriptedPeer l_eve;
        QCOMPARE(OpenTransfer(l_eve, "eve", "Evil\\Album\\song.mp3", l_fromEve.size()), qint64(0));
        const ItemPtr l_pushed = Q().GetDownloadEntry("eve", "song.mp3", "Evil\\Album");
        QVERIFY(l_pushed.IsNotNull());
        QVERIFY(l_eve.SendRaw(l_fromEve));
        QTRY_COMPARE(Status(l_pushed), QStringLiteral("complete"));
        QCOMPARE(Status(l_alice), QStringLiteral("queued"));
        QCOMPARE(FileBytes(Dl() + "/downloading/Album/song.mp3"), l_fromAlice.left(500));
        const QString l_evesFile = Q().GetDownloadTargetPath(l_pushed, true).replace('\\', '/');
        QCOMPARE(l_evesFile, Dl() + "/complete/Album/song (2).mp3");
        QCOMPARE(FileBytes(l_evesFile), l_fromEve);

        // Alice's own bytes resume where they stopped, and her file takes the name it was asked for.
        ScriptedPeer l_alicePeer;
        QCOMPARE(OpenTransfer(l_alicePeer, "alice", "Music\\Artist\\Album\\song.mp3", l_fromAlice.size()),
                 qint64(500));
        QVERIFY(l_alicePeer.SendRaw(l_fromAlice.mid(500)));
        QTRY_COMPARE(Status(l_alice), QStringLiteral("complete"));
        QCOMPARE(FileBytes(Dl() + "/complete/Album/song.mp3"), l_fromAlice);
        QCOMPARE(FileBytes(l_evesFile), l_fromEve);
        QVERIFY(!QFileInfo::exists(Dl() + "/downloading/Album"));
    }

    // An incomplete file that no download holds lies under the name a user pushes a file to, offered (peer
    // message 60) or sent unasked (40): the pushed file starts from nothing under a numbered name and
    // finishes as exactly the bytes sent, and the leftover stays as it was. The pushed file's own bytes, cut
    // off halfway, resume when it is sent again.
    void pushedFileNeverContinuesALeftover_data()
    {
        QTest::addColumn<bool>("offered");
        QTest::newRow("offered") << true;
        QTest::newRow("sent unasked") << false;
    }
    void pushedFileNeverContinuesALeftover()
    {
        QFETCH(bool, offered);
        // Whole pieces of the transfer, so that all of them are written before the cut.
        constexpr qint64 c_cut = 3 * 8192;
        const QByteArray l_leftover("18 leftover bytes.");
        QCOMPARE(l_leftover.size(), 18);
        const QByteArray l_fromEve = SeededBytes(60000, 6);
        const QString l_leftoverPath = Dl() + "/downloading/Album/song.mp3";
        WriteFile(l_leftoverPath, l_leftover);
        MayPush("eve");
        if (offered)
        {
            Q().OnQueueDownloadRequested("eve", "Evil\\Album\\song.mp3", l_fromEve.size());
            QVERIFY(Q().GetDownloadEntry("eve", "song.mp3", "Evil\\Album").IsNotNull());
        }

        ScriptedPeer l_cut;
        QCOMPARE(OpenTransfer(l_cut, "eve", "Evil\\Album\\song.mp3", l_fromEve.size()), qint64(0));
        const ItemPtr l_pushed = Q().GetDownloadEntry("eve", "song.mp3", "Evil\\Album");
        QVERIFY(l_pushed.IsNotNull());
        const QString l_incomplete = Q().GetDownloadTargetPath(l_pushed, false).replace('\\', '/');
        QCOMPARE(l_incomplete, Dl() + "/downloading/Album/song (2).mp3");
        QVERIFY(l_cut.SendRaw(l_fromEve.left(c_cut)));
        QTRY_COMPARE(QFileInfo(l_incomplete).size(), c_cut);
        l_cut.Close();
        QTRY_COMPARE(Status(l_pushed), QStringLiteral("aborted"));

        ScriptedPeer l_rest;
        QCOMPARE(OpenTransfer(l_rest, "eve", "Evil\\Album\\song.mp3", l_fromEve.size()), c_cut);
        QVERIFY(l_rest.SendRaw(l_fromEve.mid(c_cut)));
        QTRY_COMPARE(Status(l_pushed), QStringLiteral("complete"));
        const QString l_finished = Q().GetDownloadTargetPath(l_pushed, true).replace('\\', '/');
        QCOMPARE(l_finished, Dl() + "/complete/Album/song (2).mp3");
        QCOMPARE(FileBytes(l_finished), l_fromEve);
        QCOMPARE(FileBytes(l_leftoverPath), l_leftover);
        QVERIFY(!QFileInfo::exists(Dl() + "/complete/Album/song.mp3"));
    }

    // A finished file of the same name is another user's: the second download is fetched, not marked
    // complete, and lands beside it.
    void finishedFileOfAnotherIsFetched()
    {
        const QByteArray l_fromAlice = SeededBytes(20000, 3);
        const QByteArray l_fromBob = SeededBytes(30000, 4);
        const ItemPtr l_alice = Q().AddDownload("alice", "song.mp3", "Music\\Album", l_fromAlice.size(), 0);
        ScriptedPeer l_alicePeer;
        QCOMPARE(OpenTransfer(l_alicePeer, "alice", "Music\\Album\\song.mp3", l_fromAlice.size()), qint64(0));
        QVERIFY(l_alicePeer.SendRaw(l_fromAlice));
        QTRY_COMPARE(Status(l_alice), QStringLiteral("complete"));

        const ItemPtr l_bob = Q().AddDownload("bob", "song.mp3", "Other\\Album", l_fromBob.size(), 0);
        QCOMPARE(Status(l_bob), QStringLiteral("queued"));
        ScriptedPeer l_bobPeer;
        QCOMPARE(OpenTransfer(l_bobPeer, "bob", "Other\\Album\\song.mp3", l_fromBob.size()), qint64(0));
        QVERIFY(l_bobPeer.SendRaw(l_fromBob));
        QTRY_COMPARE(Status(l_bob), QStringLiteral("complete"));
        QCOMPARE(FileBytes(Dl() + "/complete/Album/song.mp3"), l_fromAlice);
        QCOMPARE(FileBytes(Dl() + "/complete/Album/song (2).mp3"), l_fromBob);
        QCOMPARE(d.GetType("complete_download")->ItemCount(), size_t(2));

        // Asked for again, each finished file is known as its own download's and nothing is fetched.
        Q().RemoveDownload(l_alice);
        Q().RemoveDownload(l_bob);
        for (const auto& [lp_user, lp_folder, lp_name] : {std::tuple("alice", "Music\\Album", "song.mp3"),
                                                          std::tuple("bob", "Other\\Album", "song (2).mp3")})
        {
            const ItemPtr l_again = Q().AddDownload(lp_user, "song.mp3", lp_folder, 1, 0);
            QCOMPARE(Status(l_again), QStringLiteral("complete"));
            QCOMPARE(Q().GetDownloadTargetPath(l_again, true).replace('\\', '/'),
                     Dl() + "/complete/Album/" + lp_name);
        }
        QCOMPARE(d.GetType("complete_download")->ItemCount(), size_t(2));
    }

    void finishedBeforeThisVersionIsNotFetchedAgain_data()
    {
        QTest::addColumn<QString>("recordUser");
        QTest::addColumn<QString>("recordFolder");
        QTest::addColumn<QString>("recordName");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("user");
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("expected");
        // How: "add" asks for the file again, "retry" retries a saved download that had failed.
        QTest::newRow("added again") << "alice"
                                     << "complete/Album"
                                     << "song.mp3"
                                     << "add"
                                     << "alice" << 0 << "complete";
        QTest::newRow("retried") << "alice"
                                 << "complete/Album"
                                 << "song.mp3"
                                 << "retry"
                                 << "alice" << 0 << "complete";
        QTest::newRow("added again, two levels") << "alice"
                                                 << "complete/Artist/Album"
                                                 << "song.mp3"
                                                 << "add"
                                                 << "alice" << 1 << "complete";
        QTest::newRow("retried, two levels") << "alice"
                                             << "complete/Artist/Album"
                                             << "song.mp3"
                                             << "retry"
                                             << "alice" << 1 << "complete";
        QTest::newRow("another user's record") << "bob"
                                               << "complete/Album"
                                               << "song.mp3"
                                               << "add"
                                               << "alice" << 0 << "queued";
        QTest::newRow("another user's record, retried") << "bob"
                                                        << "complete/Album"
                                                        << "song.mp3"
                                                        << "retry"
                                                        << "alice" << 0 << "queued";
        QTest::newRow("another folder's record") << "alice"
                                                 << "complete/Other"
                                                 << "song.mp3"
                                                 << "add"
                                                 << "alice" << 0 << "queued";
        QTest::newRow("another file's record") << "alice"
                                               << "complete/Album"
                                               << "other.mp3"
                                               << "retry"
                                               << "alice" << 0 << "queued";
    }

    // A file finished by the version before, whose record names no remote path, is the download's own when
    // the record's user, folder and file name are the download's: asked for again it is complete at once.
    void finishedBeforeThisVersionIsNotFetchedAgain()
    {
        QFETCH(QString, recordUser);
        QFETCH(QString, recordFolder);
        QFETCH(QString, recordName);
        QFETCH(QString, how);
        QFETCH(QString, user);
        QFETCH(int, level);
        QFETCH(QString, expected);
        QVERIFY(mp_fixture->Login());
        QueueLog l_log;
        const QByteArray l_bytes = SeededBytes(3000, 6);
        WriteFile(Dl() + "/" + recordFolder + "/" + recordName, l_bytes);
        const ItemPtr l_record = T("complete_download")->NewItem();
        l_record += T("user")->GetItem(Value(recordUser));
        l_record += T("complete_download_folder")
                        ->GetItem(Value(QString(Dl() + "/" + recordFolder).replace('/', '\\')));
        l_record += T("complete_download_relative_folder")
                        ->GetItem(Value(recordFolder.section('/', 1).replace('/', '\\')));
        l_record += T("complete_download_filename")->GetItem(Value(recordName));
        l_record += T("complete_download_file_size")->GetItem(Value("3000"));
        l_record += T("complete_download_completion_time")->GetItem(Value(At(11, 0, 0)));
        if (how == "retry")
        {
            const ItemPtr l_failed = Q().AddDownload(user, "song.mp3", "Music\\Artist\\Album", 3000, level);
            Q().SetDownloadEntryStatus(l_failed, "aborted");
        }
        const QString l_path = QDir::homePath() + "/previous-state";
        RestartFromPreviousVersion(l_path);
        QCOMPARE(T("complete_download_remote_path")->ItemCount(), size_t(0));

        l_log.lines.clear();
        ItemPtr l_entry;
        if (how == "add")
            l_entry = Q().AddDownload(user, "song.mp3", "Music\\Artist\\Album", 3000, level);
        else
        {
            l_entry = Q().GetDownloadEntry(user, "song.mp3", "Music\\Artist\\Album");
            QVERIFY(l_entry.IsNotNull());
            Q().RequeueDownload(l_entry);
        }
        QCOMPARE(Status(l_entry), expected);
        const bool l_complete = expected == "complete";
        // Nothing is asked of the uploader for a file that is here already.
        QCOMPARE(l_log.Has("Transfer Queue: Queueing song.mp3"), !l_complete && how == "retry");
        if (l_complete)
            QCOMPARE(Q().GetDownloadTargetPath(l_entry, true).replace('\\', '/'),
                     Dl() + "/" + recordFolder + "/song.mp3");
        QCOMPARE(FileBytes(Dl() + "/" + recordFolder + "/" + recordName), l_bytes);
        QCOMPARE(T("complete_download")->ItemCount(), size_t(1));
        QFile::remove(l_path);
    }

    // Entries from before names were owned hold none: after loading, the one queued first keeps the file
    // and resumes it, the later one gets a name of its own.
    void loadedEntriesClaimInQueueOrder()
    {
        const QByteArray l_fromAlice = SeededBytes(9000, 5);
        const ItemPtr l_alice = Q().AddDownload("alice", "song.mp3", "A\\Album", l_fromAlice.size(), 0);
        const ItemPtr l_bob = Q().AddDownload("bob", "song.mp3", "B\\Album", 4000, 0);
        for (const ItemPtr& l_entry : {l_alice, l_bob})
            l_entry.Disconnect("download_local_name");
        WriteFile(Dl() + "/downloading/Album/song.mp3", l_fromAlice.left(700));
        mp_fixture->RestartQueue();
        Q().DataLoaded();
        QCOMPARE(Q().GetDownloadTargetPath(l_alice, false).replace('\\', '/'),
                 Dl() + "/downloading/Album/song.mp3");
        QCOMPARE(Q().GetDownloadTargetPath(l_bob, false).replace('\\', '/'),
                 Dl() + "/downloading/Album/song (2).mp3");
        ScriptedPeer l_alicePeer;
        QCOMPARE(OpenTransfer(l_alicePeer, "alice", "A\\Album\\song.mp3", l_fromAlice.size()), qint64(700));
        QVERIFY(l_alicePeer.SendRaw(l_fromAlice.mid(700)));
        QTRY_COMPARE(Status(l_alice), QStringLiteral("complete"));
        QCOMPARE(FileBytes(Dl() + "/complete/Album/song.mp3"), l_fromAlice);
    }
};

QUORVANE_TEST_MAIN(DownloadFileOwnershipTest)
#include "tst_download_file_ownership.moc"
