// Downloads on disk: a file connection handed to the queue carries the resume offset and the data into the
// incomplete file, the finished file moves under "complete" with its record, hostile names stay inside the
// download folder, and failures, second writers, removal and shutdown leave the partial file to resume from.
// The uploader is the other end of a loopback socket pair, or a scripted peer through the real messenger.
#include "QueueFixture.h"
#include "TestMain.h"
#include "transfers/DownloadEntryLookup.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QRandomGenerator>
#include <QTcpServer>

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

QByteArray Sha256(const QByteArray& i_bytes)
{
    return QCryptographicHash::hash(i_bytes, QCryptographicHash::Sha256);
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

// Every file and folder below HOME.
QStringList Tree()
{
    QStringList l_paths;
    QDirIterator l_walk(QDir::homePath(),
                        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
    while (l_walk.hasNext())
        l_paths << l_walk.next();
    return l_paths;
}

} // namespace

class DownloadFilesTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QueueLog> mp_log;
    std::unique_ptr<QueueFixture> mp_fixture;
    QTcpServer m_listener;
    quint32 m_request = 100;

    QueueFixture& F() { return *mp_fixture; }
    TransferQueueManager& Q() { return mp_fixture->Queue(); }
    static QString Status(const ItemPtr& i_entry) { return TransferQueueManager::StatusOf(i_entry); }

    // Binds a fresh request number to the entry, hands the downloader's end of a new loopback pair to the
    // queue and returns the uploader's end.
    QTcpSocket* HandOver(const ItemPtr& i_entry, const QString& i_user = QStringLiteral("bob"))
    {
        const quint32 l_request = ++m_request;
        i_entry += d.GetType("remote_transfer_req")->GetItem(Value(l_request));
        auto* lp_uploader = new QTcpSocket(this);
        lp_uploader->connectToHost(QHostAddress::LocalHost, m_listener.serverPort());
        if (!m_listener.waitForNewConnection(5000) || !lp_uploader->waitForConnected(5000))
            return lp_uploader;
        Q().OnFileConnection(i_user, m_listener.nextPendingConnection(), l_request);
        return lp_uploader;
    }

    // The offset the downloader announced, or -1.
    static qint64 ReadOffset(QTcpSocket* ip_uploader)
    {
        if (!QTest::qWaitFor([&] { return ip_uploader->bytesAvailable() >= 8; }, 5000))
            return -1;
        const QByteArray l_bytes = ip_uploader->read(8);
        return qFromLittleEndian<qint64>(l_bytes.constData());
    }

private slots:
    void initTestCase()
    {
        DeclareTransferSchemaOnce();
        QVERIFY(m_listener.listen(QHostAddress::LocalHost, 0));
    }
    void init()
    {
        mp_log = std::make_unique<QueueLog>();
        mp_fixture = std::make_unique<QueueFixture>();
        QDir(Dl()).removeRecursively();
    }
    void cleanup()
    {
        mp_fixture.reset();
        mp_log.reset();
        QDir(Dl()).removeRecursively();
    }

    void resumesFromThePartialFile();
    void layout_data();
    void layout();
    void foldersStayWhileAnotherDownloadNeedsThem();
    void completionsInALargeFolderCostTheSame();
    void finishedFileIsNotFetchedAgain();
    void hostileNamesStayInside_data();
    void hostileNamesStayInside();
    void fileAtTheTargetIsNeverReplaced();
    void retryFinishesTheFetchedCopy();
    void secondConnectionIsRefused();
    void unknownRequestIsClosed();
    void earlyCloseAbortsAndResumes();
    void wholeFileCompletesAtOnce();
    void removalAndShutdownEndTheWorker();
    void handOverThroughTheMessenger();
    void eachStepOfAFileWorksOutItsFoldersOnce();
};

void DownloadFilesTest::resumesFromThePartialFile()
{
    const QByteArray l_source = SeededBytes(3 * 1024 * 1024, 2026);
    const ItemPtr l_entry = Q().AddDownload("bob", "song.mp3", "Music\\Artist\\Album", l_source.size(), 0);
    WriteFile(Dl() + "/downloading/Album/song.mp3", l_source.left(1000000));
    F().Clock().AdvanceSeconds(42);

    QTcpSocket* lp_uploader = HandOver(l_entry);
    QTRY_COMPARE(Status(l_entry), QStringLiteral("downloading"));
    QVERIFY(QTest::qWaitFor([&] { return lp_uploader->bytesAvailable() >= 8; }, 5000));
    QCOMPARE(lp_uploader->read(8), QByteArray::fromHex("40420F0000000000"));
    lp_uploader->write(l_source.mid(1000000));
    QTRY_COMPARE_WITH_TIMEOUT(Status(l_entry), QStringLiteral("complete"), 20000);

    QCOMPARE(Sha256(FileBytes(Dl() + "/complete/Album/song.mp3")), Sha256(l_source));
    QVERIFY(!QFileInfo::exists(Dl() + "/downloading/Album"));
    QVERIFY(QFileInfo::exists(Dl() + "/downloading"));
    QCOMPARE(d.GetType("complete_download")->ItemCount(), size_t(1));
    const ItemPtr l_record = d.GetType("complete_download")->GetItems();
    QCOMPARE(l_record["complete_download_folder"].AsString(),
             QString(Dl() + "/complete/Album").replace('/', '\\'));
    QCOMPARE(l_record["complete_download_relative_folder"].AsString(), QStringLiteral("Album"));
    QCOMPARE(l_record["complete_download_filename"].AsString(), QStringLiteral("song.mp3"));
    QCOMPARE(l_record["complete_download_file_size"].AsString(), QStringLiteral("3145728"));
    QCOMPARE(l_record["complete_download_completion_time"].AsString(), At(12, 0, 42));
    QCOMPARE(l_record["user"].AsString(), QStringLiteral("bob"));
    // The transfer's objects are gone with its status.
    for (const char* lp_type : {"download_thread", "download_socket", "download_file", "write_position"})
        QVERIFY2(!l_entry.IsConnected(lp_type), lp_type);
    QTRY_VERIFY(lp_uploader->state() == QAbstractSocket::UnconnectedState);
}

void DownloadFilesTest::layout_data()
{
    QTest::addColumn<QByteArray>("folder");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QStringList>("gone");
    QTest::newRow("level 0") << QByteArray("Music\\Artist\\Album") << 0 << "Album" << QStringList({"Album"});
    QTest::newRow("level 1") << QByteArray("Music\\Artist\\Album") << 1 << "Artist\\Album"
                             << QStringList({"Artist/Album", "Artist"});
    QTest::newRow("slashes") << QByteArray("Music/Artist/Album") << 1 << "Artist\\Album"
                             << QStringList({"Artist/Album", "Artist"});
    QTest::newRow("no folder") << QByteArray() << 0 << "" << QStringList({""});
}

void DownloadFilesTest::layout()
{
    QFETCH(QByteArray, folder);
    QFETCH(int, level);
    QFETCH(QString, relative);
    QFETCH(QStringList, gone);
    const QByteArray l_source = SeededBytes(20000, 7);
    const ItemPtr l_entry = Q().AddDownload("bob", "song.mp3", folder.toStdString(), l_source.size(), level);
    const QString l_sub = relative.isEmpty() ? QString() : "/" + QString(relative).replace('\\', '/');
    QCOMPARE(Q().GetDownloadRelativeDownloadFolder(l_entry), relative);
    QCOMPARE(Q().GetDownloadTargetPath(l_entry, false),
             QString(Dl() + "/downloading" + l_sub + "/song.mp3").replace('/', '\\'));
    QCOMPARE(Q().GetDownloadTargetPath(l_entry, true),
             QString(Dl() + "/complete" + l_sub + "/song.mp3").replace('/', '\\'));

    for (int l_round = 0; l_round < 2; ++l_round)
    {
        // A second round after a retry: the file is fetched again under another name and completes alike.
        if (l_round == 1)
        {
            QVERIFY(QFile::rename(Dl() + "/complete" + l_sub + "/song.mp3", Dl() + "/elsewhere.mp3"));
            Q().SetDownloadEntryStatus(l_entry, "queued");
        }
        QTcpSocket* lp_uploader = HandOver(l_entry);
        QCOMPARE(ReadOffset(lp_uploader), qint64(0));
        QVERIFY(QFileInfo::exists(Dl() + "/downloading" + l_sub + "/song.mp3"));
        lp_uploader->write(l_source);
        QTRY_COMPARE(Status(l_entry), QStringLiteral("complete"));
        QCOMPARE(FileBytes(Dl() + "/complete" + l_sub + "/song.mp3"), l_source);
        for (const QString& l_folder : gone)
            QVERIFY2(!QFileInfo::exists(Dl() + "/downloading/" + l_folder) || l_folder.isEmpty(),
                     qPrintable(l_folder));
        QCOMPARE(QFileInfo::exists(Dl() + "/downloading"), !relative.isEmpty());
        QVERIFY(QFileInfo::exists(Dl()));
        // One record per user, folder and name, however often it completes.
        QCOMPARE(d.GetType("complete_download")->ItemCount(), size_t(1));
    }
}

void DownloadFilesTest::foldersStayWhileAnotherDownloadNeedsThem()
{
    const QByteArray l_source = SeededBytes(5000, 9);
    const ItemPtr l_first = Q().AddDownload("bob", "a.mp3", "Music\\Album", l_source.size(), 0);
    const ItemPtr l_second = Q().AddDownload("bob", "b.mp3", "Music\\Album", l_source.size(), 0);
    for (const ItemPtr& l_entry : {l_first, l_second})
    {
        QTcpSocket* lp_uploader = HandOver(l_entry);
        QCOMPARE(ReadOffset(lp_uploader), qint64(0));
        lp_uploader->write(l_source);
        QTRY_COMPARE(Status(l_entry), QStringLiteral("complete"));
        // The first leaves the folder, though empty, to the second; the second takes it away.
        QCOMPARE(QFileInfo::exists(Dl() + "/downloading/Album"), l_entry == l_first);
    }

    // A folder that is not empty stays, with what it holds; the empty one below it goes.
    WriteFile(Dl() + "/downloading/Artist/stray.txt", "mine");
    const ItemPtr l_deep = Q().AddDownload("bob", "c.mp3", "Music\\Artist\\Disc", l_source.size(), 1);
    QTcpSocket* lp_uploader = HandOver(l_deep);
    QCOMPARE(ReadOffset(lp_uploader), qint64(0));
    lp_uploader->write(l_source);
    QTRY_COMPARE(Status(l_deep), QStringLiteral("complete"));
    QVERIFY(!QFileInfo::exists(Dl() + "/downloading/Artist/Disc"));
    QCOMPARE(FileBytes(Dl() + "/downloading/Artist/stray.txt"), QByteArray("mine"));
}

// "Download Folder" on a folder of thousands of files: each completion asks whether the folder's incomplete
// files are all done and whether the file already has its record, and neither may look at every download or
// record of the folder again, while the folder under "downloading" still goes only with its last download.
void DownloadFilesTest::completionsInALargeFolderCostTheSame()
{
    constexpr int c_count = 2000;
    std::vector<ItemPtr> l_entries;
    for (int l_file = 0; l_file < c_count; ++l_file)
        l_entries.push_back(Q().AddDownload(
            "bob", QStringLiteral("%1.txt").arg(l_file, 5, 10, QChar('0')).toStdString(), "Music\\Big", 16, 0));
    const QString l_downloading = Dl() + "/downloading/Big";
    QVERIFY(QDir().mkpath(l_downloading));
    const ItemPtr l_bob = d.GetType("user")->HasItem(Value("bob"));
    const ItemPtr l_folder = d.GetType("complete_download_folder")
                                 ->GetItem(Value(Q().GetDownloadTargetFolder(l_entries.front(), true)));
    const quint64 l_visitedBefore = Q().FolderEntriesVisited();
    // All but the last finish as an earlier run left them: complete, each with its record.
    for (int l_file = 0; l_file + 1 < c_count; ++l_file)
    {
        const ItemPtr& l_entry = l_entries[size_t(l_file)];
        Q().SetDownloadEntryStatus(l_entry, QStringLiteral("complete"));
        const ItemPtr l_record = d.GetType("complete_download")->NewItem();
        l_record += l_bob;
        l_record += l_folder;
        l_record += d.GetType("complete_download_filename")->GetItem(Value(l_entry["file_name"].AsString()));
        Q().RemoveDownloadDownloadingFolderIfAppropriate(l_entry);
        QVERIFY(QFileInfo::exists(l_downloading));
        // A retry of a finished one makes it unfinished until it finishes again.
        if (l_file == c_count / 2)
        {
            Q().SetDownloadEntryStatus(l_entries.front(), QStringLiteral("queued"));
            Q().SetDownloadEntryStatus(l_entry, QStringLiteral("complete"));
            Q().RemoveDownloadDownloadingFolderIfAppropriate(l_entry);
            Q().SetDownloadEntryStatus(l_entries.front(), QStringLiteral("complete"));
        }
    }
    // A download of the folder removed unfinished no longer holds the folder.
    const ItemPtr l_removed = Q().AddDownload("bob", "extra.txt", "Music\\Big", 16, 0);
    Q().RemoveDownload(l_removed);

    const quint64 l_comparedBefore = CompleteRecordsCompared();
    QTcpSocket* lp_uploader = HandOver(l_entries.back());
    QCOMPARE(ReadOffset(lp_uploader), qint64(0));
    lp_uploader->write(QByteArray(16, 'x'));
    QTRY_COMPARE_WITH_TIMEOUT(Status(l_entries.back()), QStringLiteral("complete"), 20000);
    QVERIFY(!QFileInfo::exists(l_downloading));
    QCOMPARE(d.GetType("complete_download")->ItemCount(), size_t(c_count));
    // The folder's downloads were counted once, and the new record's name matched no earlier record.
    QVERIFY2(Q().FolderEntriesVisited() - l_visitedBefore <= quint64(c_count),
             qPrintable(QString::number(Q().FolderEntriesVisited() - l_visitedBefore)));
    QCOMPARE(CompleteRecordsCompared() - l_comparedBefore, quint64(0));
}

void DownloadFilesTest::finishedFileIsNotFetchedAgain()
{
    const QByteArray l_source = SeededBytes(4000, 7);
    const ItemPtr l_first = Q().AddDownload("bob", "song.mp3", "Music\\Album", l_source.size(), 0);
    QTcpSocket* lp_uploader = HandOver(l_first);
    QCOMPARE(ReadOffset(lp_uploader), qint64(0));
    lp_uploader->write(l_source);
    QTRY_COMPARE(Status(l_first), QStringLiteral("complete"));
    Q().RemoveDownload(l_first);
    d.GetType("user")->GetItem("bob").Disconnect("next_place_in_line_request_time");
    // An empty download folder setting means the default one.
    SetSetting("download_folder", "");
    d.GetType("user")->GetItem("bob").NewItem("is_online");
    const ItemPtr l_entry = Q().AddDownload("bob", "song.mp3", "Music\\Album", l_source.size(), 0);
    QCOMPARE(Status(l_entry), QStringLiteral("complete"));
    QVERIFY(d.GetType("unsent_message")->GetItems().empty());
    QVERIFY(UserTime("bob", "next_place_in_line_request_time").isEmpty());
    SetSetting("download_folder", Value(Dl()));

    // A file of that name that no download of this user and remote path wrote is fetched all the same.
    WriteFile(Dl() + "/complete/Other/song.mp3", "left by hand");
    QCOMPARE(Status(Q().AddDownload("bob", "song.mp3", "Other", 4, 0)), QStringLiteral("queued"));
    QCOMPARE(Status(Q().AddDownload("bob", "song.mp3", "Another\\Album", 4, 0)), QStringLiteral("queued"));
}

void DownloadFilesTest::hostileNamesStayInside_data()
{
    QTest::addColumn<QByteArray>("folder");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("path");
    QTest::newRow("dots above") << QByteArray("..\\..\\evil") << QByteArray("x") << 1 << "_/evil/x";
    QTest::newRow("dots as name") << QByteArray("a\\..") << QByteArray("..") << 0 << "_/_";
    QTest::newRow("slashes in name") << QByteArray("Music") << QByteArray("../../x") << 0 << "Music/.._.._x";
    QTest::newRow("backslash in name")
        << QByteArray("Music") << QByteArray("a\\..\\..\\x") << 0 << "Music/a_.._.._x";
    QTest::newRow("control byte") << QByteArray("Mu\x01sic") << QByteArray("a\x01.mp3") << 0
                                  << "Mu_sic/a_.mp3";
    QTest::newRow("negative level") << QByteArray("A\\B") << QByteArray("x") << -1 << "B/x";
    QTest::newRow("huge level") << QByteArray("A\\B") << QByteArray("x") << 2147483647 << "A/B/x";
    QTest::newRow("only separators") << QByteArray("\\/\\") << QByteArray("x") << 3 << "x";
}

void DownloadFilesTest::hostileNamesStayInside()
{
    QFETCH(QByteArray, folder);
    QFETCH(QByteArray, name);
    QFETCH(int, level);
    QFETCH(QString, path);
    const QStringList l_before = Tree();
    const QByteArray l_source = SeededBytes(3000, 11);
    const ItemPtr l_entry =
        Q().AddDownload("bob", name.toStdString(), folder.toStdString(), l_source.size(), level);
    QTcpSocket* lp_uploader = HandOver(l_entry);
    QCOMPARE(ReadOffset(lp_uploader), qint64(0));
    lp_uploader->write(l_source);
    QTRY_COMPARE(Status(l_entry), QStringLiteral("complete"));
    QCOMPARE(FileBytes(Dl() + "/complete/" + path), l_source);
    for (const QString& l_new : Tree())
        if (!l_before.contains(l_new))
            QVERIFY2(l_new == Dl() || l_new.startsWith(Dl() + "/downloading") ||
                         l_new.startsWith(Dl() + "/complete"),
                     qPrintable(l_new));
}

void DownloadFilesTest::fileAtTheTargetIsNeverReplaced()
{
    const QByteArray l_source = SeededBytes(40000, 13);
    const ItemPtr l_entry = Q().AddDownload("bob", "song.mp3", "Album", l_source.size(), 0);
    QTcpSocket* lp_uploader = HandOver(l_entry);
    QCOMPARE(ReadOffset(lp_uploader), qint64(0));
    // The worker writes whole pieces of 8192 bytes.
    lp_uploader->write(l_source.left(16384));
    QTRY_COMPARE(QFileInfo(Dl() + "/downloading/Album/song.mp3").size(), qint64(16384));
    WriteFile(Dl() + "/complete/Album/song.mp3", "someone else's");
    lp_uploader->write(l_source.mid(16384));
    // Finished beside the other file, under a name of its own; nothing is left under "downloading".
    QTRY_COMPARE(Status(l_entry), QStringLiteral("complete"));
    QCOMPARE(FileBytes(Dl() + "/complete/Album/song.mp3"), QByteArray("someone else's"));
    QCOMPARE(FileBytes(Dl() + "/complete/Album/song (2).mp3"), l_source);
    QVERIFY(!QFileInfo::exists(Dl() + "/downloading/Album"));
    QCOMPARE(Q().GetDownloadTargetPath(l_entry, true).replace('\\', '/'),
             Dl() + "/complete/Album/song (2).mp3");
    const ItemPtr l_record = d.GetType("complete_download")->GetItems();
    QCOMPARE(l_record["complete_download_filename"].AsString(), QStringLiteral("song (2).mp3"));
    // A retry of the finished download changes nothing.
    Q().RequeueDownload(l_entry);
    QCOMPARE(Status(l_entry), QStringLiteral("complete"));
    QCOMPARE(d.GetType("complete_download")->ItemCount(), size_t(1));
}

void DownloadFilesTest::retryFinishesTheFetchedCopy()
{
    const QByteArray l_source = SeededBytes(20000, 37);
    // "complete/Album" is a file, so nothing can be moved under it.
    WriteFile(Dl() + "/complete/Album", "in the way");
    const ItemPtr l_entry = Q().AddDownload("bob", "song.mp3", "Album", l_source.size(), 0);
    QTcpSocket* lp_uploader = HandOver(l_entry);
    QCOMPARE(ReadOffset(lp_uploader), qint64(0));
    lp_uploader->write(l_source);
    QTRY_COMPARE(Status(l_entry), QStringLiteral("local error"));
    QCOMPARE(FileBytes(Dl() + "/downloading/Album/song.mp3"), l_source);

    // Still in the way: the retry fails the same way and keeps the copy; nothing is asked of the uploader.
    Q().RequeueDownload(l_entry);
    QCOMPARE(Status(l_entry), QStringLiteral("local error"));
    QCOMPARE(FileBytes(Dl() + "/downloading/Album/song.mp3"), l_source);
    QVERIFY(d.GetType("unsent_message")->GetItems().empty());

    // Out of the way, but another file took the name meanwhile: the retry finishes the fetched copy beside
    // it and claims nothing it did not write.
    QVERIFY(QFile::remove(Dl() + "/complete/Album"));
    WriteFile(Dl() + "/complete/Album/song.mp3", "someone else's");
    Q().RequeueDownload(l_entry);
    QCOMPARE(Status(l_entry), QStringLiteral("complete"));
    QCOMPARE(FileBytes(Dl() + "/complete/Album/song.mp3"), QByteArray("someone else's"));
    QCOMPARE(FileBytes(Dl() + "/complete/Album/song (2).mp3"), l_source);
    QVERIFY(!QFileInfo::exists(Dl() + "/downloading/Album"));
    QCOMPARE(d.GetType("complete_download")->ItemCount(), size_t(1));
}

void DownloadFilesTest::secondConnectionIsRefused()
{
    const QByteArray l_source = SeededBytes(300000, 17);
    const ItemPtr l_entry = Q().AddDownload("bob", "song.mp3", "Album", l_source.size(), 0);
    QTcpSocket* lp_first = HandOver(l_entry);
    QCOMPARE(ReadOffset(lp_first), qint64(0));
    lp_first->write(l_source.left(1000));
    QTcpSocket* lp_second = HandOver(l_entry);
    QTRY_VERIFY(lp_second->state() == QAbstractSocket::UnconnectedState);
    QCOMPARE(lp_second->bytesAvailable(), qint64(0));
    QVERIFY(mp_log->Has("Transfer Queue: Download not found, aborting"));
    // The second number replaced the first on the entry, but the running worker carries on.
    lp_first->write(l_source.mid(1000));
    QTRY_COMPARE(Status(l_entry), QStringLiteral("complete"));
    QCOMPARE(Sha256(FileBytes(Dl() + "/complete/Album/song.mp3")), Sha256(l_source));

    // Another user's file of the same folder and name has an incomplete file of its own: both run at once
    // and neither writes into the other.
    const QByteArray l_twinSource = SeededBytes(200000, 19);
    const ItemPtr l_running = Q().AddDownload("bob", "twin.mp3", "Album", l_source.size(), 0);
    const ItemPtr l_twin = Q().AddDownload("carol", "twin.mp3", "Other\\Album", l_twinSource.size(), 0);
    QTcpSocket* lp_running = HandOver(l_running);
    QCOMPARE(ReadOffset(lp_running), qint64(0));
    lp_running->write(l_source.left(8192));
    QTcpSocket* lp_twin = HandOver(l_twin, "carol");
    QCOMPARE(ReadOffset(lp_twin), qint64(0));
    lp_twin->write(l_twinSource);
    lp_running->write(l_source.mid(8192));
    QTRY_COMPARE(Status(l_twin), QStringLiteral("complete"));
    QTRY_COMPARE(Status(l_running), QStringLiteral("complete"));
    QCOMPARE(Sha256(FileBytes(Dl() + "/complete/Album/twin.mp3")), Sha256(l_source));
    QCOMPARE(Sha256(FileBytes(Dl() + "/complete/Album/twin (2).mp3")), Sha256(l_twinSource));
}

void DownloadFilesTest::unknownRequestIsClosed()
{
    const ItemPtr l_entry = Q().AddDownload("bob", "song.mp3", "Album", 10, 0);
    HandOver(l_entry);
    // Another user's connection with the same number finds nothing.
    auto* lp_uploader = new QTcpSocket(this);
    lp_uploader->connectToHost(QHostAddress::LocalHost, m_listener.serverPort());
    QVERIFY(m_listener.waitForNewConnection(5000));
    Q().OnFileConnection("mallory", m_listener.nextPendingConnection(), m_request);
    QTRY_VERIFY(lp_uploader->state() == QAbstractSocket::UnconnectedState);
    QCOMPARE(lp_uploader->bytesAvailable(), qint64(0));
    QVERIFY(d.GetType("user")->GetItem("mallory").GetItems("download_entry").empty());
    Q().RemoveDownload(l_entry);
}

void DownloadFilesTest::earlyCloseAbortsAndResumes()
{
    // Half the file is twelve whole pieces, all written before the close.
    const QByteArray l_source = SeededBytes(24 * 8192, 19);
    const ItemPtr l_entry = Q().AddDownload("bob", "song.mp3", "Album", l_source.size(), 0);
    QTcpSocket* lp_uploader = HandOver(l_entry);
    QCOMPARE(ReadOffset(lp_uploader), qint64(0));
    lp_uploader->write(l_source.left(12 * 8192));
    QTRY_COMPARE(QFileInfo(Dl() + "/downloading/Album/song.mp3").size(), qint64(12 * 8192));
    lp_uploader->disconnectFromHost();
    QTRY_COMPARE(Status(l_entry), QStringLiteral("aborted"));
    bool l_logged = false;
    for (const QString& l_line : mp_log->lines)
        l_logged = l_logged || l_line.startsWith("Transfer Queue: Error downloading song.mp3 from bob. ");
    QVERIFY(l_logged);
    QCOMPARE(FileBytes(Dl() + "/downloading/Album/song.mp3"), l_source.left(12 * 8192));

    lp_uploader = HandOver(l_entry);
    QCOMPARE(ReadOffset(lp_uploader), qint64(12 * 8192));
    lp_uploader->write(l_source.mid(12 * 8192));
    QTRY_COMPARE(Status(l_entry), QStringLiteral("complete"));
    QCOMPARE(FileBytes(Dl() + "/complete/Album/song.mp3"), l_source);
}

void DownloadFilesTest::wholeFileCompletesAtOnce()
{
    const QByteArray l_source = SeededBytes(5000, 23);
    WriteFile(Dl() + "/downloading/Album/song.mp3", l_source);
    const ItemPtr l_entry = Q().AddDownload("bob", "song.mp3", "Album", l_source.size(), 0);
    QList<qint64> l_progress;
    connect(&Q(), &TransferQueueManager::DownloadProgressed, this,
            [&](ItemPtr i_entry) { l_progress << *i_entry["write_position"].AsPtr<qint64>(); });
    QTcpSocket* lp_uploader = HandOver(l_entry);
    QCOMPARE(ReadOffset(lp_uploader), qint64(5000));
    QTRY_COMPARE(Status(l_entry), QStringLiteral("complete"));
    QCOMPARE(l_progress, QList<qint64>({5000}));
    QCOMPARE(FileBytes(Dl() + "/complete/Album/song.mp3"), l_source);

    // Longer than its size, or a negative size: nothing is written, the file stays as it is.
    WriteFile(Dl() + "/downloading/Big/song.mp3", l_source);
    const ItemPtr l_shorter = Q().AddDownload("bob", "song.mp3", "Big", 10, 0);
    lp_uploader = HandOver(l_shorter);
    QTRY_VERIFY(lp_uploader->state() == QAbstractSocket::UnconnectedState);
    QCOMPARE(lp_uploader->bytesAvailable(), qint64(0));
    QCOMPARE(Status(l_shorter), QStringLiteral("local error"));
    QCOMPARE(FileBytes(Dl() + "/downloading/Big/song.mp3"), l_source);
    const ItemPtr l_negative = Q().AddDownload("bob", "neg.mp3", "Big", -5, 0);
    lp_uploader = HandOver(l_negative);
    QTRY_VERIFY(lp_uploader->state() == QAbstractSocket::UnconnectedState);
    QCOMPARE(Status(l_negative), QStringLiteral("local error"));
    QVERIFY(!QFileInfo::exists(Dl() + "/downloading/Big/neg.mp3"));
}

void DownloadFilesTest::removalAndShutdownEndTheWorker()
{
    const QByteArray l_source = SeededBytes(50000, 29);
    const ItemPtr l_removed = Q().AddDownload("bob", "gone.mp3", "Album", l_source.size(), 0);
    QTcpSocket* lp_silent = HandOver(l_removed);
    QCOMPARE(ReadOffset(lp_silent), qint64(0));
    lp_silent->write(l_source.left(8192));
    QTRY_COMPARE(QFileInfo(Dl() + "/downloading/Album/gone.mp3").size(), qint64(8192));
    int l_reports = 0;
    connect(&Q(), &TransferQueueManager::DownloadProgressed, this, [&] { ++l_reports; });
    // Returns only once the worker has ended; the exit flag cuts its wait for data short.
    Q().RemoveDownload(l_removed);
    QTest::qWait(0);
    QCoreApplication::processEvents();
    QCOMPARE(l_reports, 0);
    QCOMPARE(FileBytes(Dl() + "/downloading/Album/gone.mp3"), l_source.left(8192));

    const ItemPtr l_entry = Q().AddDownload("bob", "song.mp3", "Album", l_source.size(), 0);
    QTcpSocket* lp_uploader = HandOver(l_entry);
    QCOMPARE(ReadOffset(lp_uploader), qint64(0));
    lp_uploader->write(l_source.left(16384));
    QTRY_COMPARE(QFileInfo(Dl() + "/downloading/Album/song.mp3").size(), qint64(16384));
    F().RestartQueue();
    Q().DataLoaded();
    QCOMPARE(Status(l_entry), QStringLiteral("queued"));
    lp_uploader = HandOver(l_entry);
    QCOMPARE(ReadOffset(lp_uploader), qint64(16384));
    lp_uploader->write(l_source.mid(16384));
    QTRY_COMPARE(Status(l_entry), QStringLiteral("complete"));
    QCOMPARE(FileBytes(Dl() + "/complete/Album/song.mp3"), l_source);
}

void DownloadFilesTest::handOverThroughTheMessenger()
{
    const QByteArray l_source = SeededBytes(100000, 31);
    const ItemPtr l_entry = Q().AddDownload("bob", "song.mp3", "Music\\Album", l_source.size(), 0);
    l_entry += d.GetType("remote_transfer_req")->GetItem(Value(777u));
    ScriptedPeer l_peer;
    QVERIFY(l_peer.ConnectTo(F().Messenger().ListeningPort()));
    l_peer.SetIncoming(ScriptedPeer::Incoming::Raw);
    QVERIFY(l_peer.SendRaw(PeerWire::PlainFrame(PeerWire::DirectInit("bob", "F")) +
                           MessageBuilder().U32(777).Body()));
    QVERIFY(l_peer.WaitForRaw(8));
    QCOMPARE(l_peer.RawBytes(), MessageBuilder().I64(0).Body());
    QVERIFY(l_peer.SendRaw(l_source));
    QTRY_COMPARE(Status(l_entry), QStringLiteral("complete"));
    QCOMPARE(FileBytes(Dl() + "/complete/Album/song.mp3"), l_source);
    QVERIFY(l_peer.WaitForClosed());
}

void DownloadFilesTest::eachStepOfAFileWorksOutItsFoldersOnce()
{
    // Adding, connecting, finishing and retrying one file each read its remote folder once, whatever they
    // need of it (the finished and the incomplete folder, the relative one) and however many other
    // downloads are running.
    const QByteArray l_source = SeededBytes(20000, 41);
    const auto l_builds = [&] { return Q().TargetFolderBuilds(); };
    const ItemPtr l_running = Q().AddDownload("bob", "other.mp3", "Music\\Album", 100000, 0);
    QTcpSocket* lp_running = HandOver(l_running);
    QCOMPARE(ReadOffset(lp_running), qint64(0));

    quint64 l_before = l_builds();
    const ItemPtr l_entry = Q().AddDownload("bob", "song.mp3", "Music\\Album", l_source.size(), 1);
    QCOMPARE(l_builds() - l_before, quint64(1));

    l_before = l_builds();
    QTcpSocket* lp_uploader = HandOver(l_entry);
    QCOMPARE(ReadOffset(lp_uploader), qint64(0));
    QCOMPARE(l_builds() - l_before, quint64(1));

    l_before = l_builds();
    lp_uploader->write(l_source);
    QTRY_COMPARE(Status(l_entry), QStringLiteral("complete"));
    QCOMPARE(l_builds() - l_before, quint64(1));
    QCOMPARE(FileBytes(Dl() + "/complete/Music/Album/song.mp3"), l_source);
    const ItemPtr l_record = d.GetType("complete_download")->GetItems();
    QCOMPARE(l_record["complete_download_folder"].AsString(),
             QString(Dl() + "/complete/Music/Album").replace('/', '\\'));

    // A retry that finds the whole file fetched finishes it from disk, its folders still worked out once.
    const ItemPtr l_fetched = Q().AddDownload("bob", "kept.mp3", "Music\\Album", l_source.size(), 1);
    WriteFile(Dl() + "/downloading/Music/Album/kept.mp3", l_source);
    l_before = l_builds();
    Q().RequeueDownload(l_fetched);
    QCOMPARE(Status(l_fetched), QStringLiteral("complete"));
    QCOMPARE(l_builds() - l_before, quint64(1));
    QCOMPARE(FileBytes(Dl() + "/complete/Music/Album/kept.mp3"), l_source);
    Q().RemoveDownload(l_running);
}

QUORVANE_TEST_MAIN(DownloadFilesTest)
#include "tst_download_files.moc"
