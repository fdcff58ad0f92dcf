// The download queue across a restart: a state file prepared by another process with downloads in every
// status, a finished-download record and an upload entry is loaded by the main window; the queue resets what
// was unfinished, the server is asked to watch each uploader once after login, and the file the window leaves
// at shutdown, read back by the other process, holds the queue again.
#include "MainWindowFixture.h"

#include "TestMain.h"
#include "shell/MainWindow.h"
#include "store/Data.h"
#include "store/Settings.h"
#include "transfers/TransferQueueManager.h"

#include <QRegularExpression>
#include <QtTest>

// A single window is started once and the cases look at it in declaration order: first the queue
// as loaded, then the requests sent after login, and last the file left at shutdown. Only the last
// case changes the queue, by adding a download, and it also deletes the window, so no case that
// needs the window can follow it. Each prepared line can be traced from initTestCase() to the
// final expected list.
class TestTransferQueueRestart : public QObject
{
    Q_OBJECT

    ScriptedServer m_server;
    FakeDesktop m_desktop;
    NoPortMapper m_mapper;
    MainWindow* mp_window = nullptr;

    // Finds a download by file name alone, which is enough because each prepared entry has its own
    // name. A name that is not in the queue gives a null ItemPtr, so callers check it before
    // reading fields.
    static ItemPtr Entry(const char* ip_name)
    {
        for (const ItemPtr& l_entry : d.GetType("download_entry")->GetItems())
            if (l_entry["file_name"].AsStdString() == ip_name)
                return l_entry;
        return ItemPtr();
    }

private slots:
    void initTestCase()
    {
        // A download line holds user, folder, file name, size, status, order and save level. The
        // orders do not rise with the lines (4, 2, 9, 5, 6, 7, 8), so the highest, 9, is not the
        // last one read.
        QCOMPARE(StateFileTool({"write", StateFile(), "username=alice", "password=pw", "use_upnp=no",
                                "download=bob|Music\\A|1.mp3|100|queued|4|0",
                                "download=bob|Music\\A|2.mp3|200|downloading|2|0",
                                "download=bob|Music\\B|3.mp3|300|aborted|9|1",
                                "download=carol|X|4.mp3|400|denied|5|0",
                                "download=dave|X|5.mp3|500|local error|6|0",
                                "download=erin|X|6.mp3|600|complete|7|0", "download=fred|X|7.mp3|700||8|0",
                                "complete_download=gina|\\home\\u\\Quorvane Downloads\\complete\\Album|Album|"
                                "song.mp3|3145728|Mon Mar 2 12:00:00 2026",
                                "upload=hank|Share\\x.mp3"}),
                 0);
        QVERIFY(m_server.Listen());
        // The login is not awaited here; eachUploaderWatchedOnceAfterLogin() does that, and the
        // cases before it need only the loaded store.
        mp_window = StartWindow(m_server, &m_mapper);
    }

    void unfinishedDownloadsComeBackQueued_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("status");
        QTest::newRow("queued") << "1.mp3"
                                << "queued";
        // No transfer survives the end of the process, so a download saved in mid-transfer has to
        // start again from the queue.
        QTest::newRow("downloading") << "2.mp3"
                                     << "queued";
        QTest::newRow("aborted") << "3.mp3"
                                 << "queued";
        QTest::newRow("denied") << "4.mp3"
                                << "queued";
        QTest::newRow("local error") << "5.mp3"
                                     << "queued";
        // The one status that is kept: resetting it would fetch a finished file again.
        QTest::newRow("complete") << "6.mp3"
                                  << "complete";
        // An empty status field is treated like an unfinished download.
        QTest::newRow("no status") << "7.mp3"
                                   << "queued";
    }

    void unfinishedDownloadsComeBackQueued()
    {
        QFETCH(QString, name);
        QFETCH(QString, status);
        // The temporary byte array lives until the end of this statement, so the pointer is valid
        // for the whole search.
        const ItemPtr l_entry = Entry(name.toUtf8().constData());
        QVERIFY(l_entry.IsNotNull());
        QCOMPARE(TransferQueueManager::StatusOf(l_entry), status);
        // Putting an entry back in the queue while loading must not record a status change time.
        QVERIFY(!l_entry.IsConnected("last_status_change_time"));
    }

    void keptPartsAndRecords()
    {
        // This entry was aborted and has a save level other than 0, so it shows that the reset
        // changes the status and leaves the other fields as stored.
        const ItemPtr l_entry = Entry("3.mp3");
        QCOMPARE(l_entry["user"].AsString(), QStringLiteral("bob"));
        QCOMPARE(l_entry["remote_folder"].AsString(), QStringLiteral("Music\\B"));
        QCOMPARE(l_entry["file_size"].AsInt64(), 300);
        QCOMPARE(l_entry["download_order"].AsInt64(), 9);
        QCOMPARE(l_entry["subfolder_save_level"].AsInt(), 1);
        // The upload entry for hank is in the file but does not survive the load, which is why the
        // saved file ends with "upload_entries=0".
        QVERIFY(d.GetType("upload_entry")->GetItems().empty());
        QCOMPARE(d.GetType("complete_download")->ItemCount(), size_t(1));
        // Taking the list as a single item is sound because the count was just checked to be 1.
        const ItemPtr l_record = d.GetType("complete_download")->GetItems();
        QCOMPARE(l_record["user"].AsString(), QStringLiteral("gina"));
        QCOMPARE(l_record["complete_download_folder"].AsString(),
                 QStringLiteral("\\home\\u\\Quorvane Downloads\\complete\\Album"));
        QCOMPARE(l_record["complete_download_relative_folder"].AsString(), QStringLiteral("Album"));
        QCOMPARE(l_record["complete_download_filename"].AsString(), QStringLiteral("song.mp3"));
        QCOMPARE(l_record["complete_download_file_size"].AsString(), QStringLiteral("3145728"));
        QCOMPARE(l_record["complete_download_completion_time"].AsString(),
                 QStringLiteral("Mon Mar 2 12:00:00 2026"));
    }

    void eachUploaderWatchedOnceAfterLogin()
    {
        QVERIFY(WaitForLogin(m_server, mp_window));
        // Tracking before the login sent nothing; the login watches every tracked user at once.
        QVERIFY(m_server.WaitForFrameCount(5, 5));
        QStringList l_watched;
        for (const WireFrame& l_frame : m_server.Frames(5))
        {
            FrameReader l_reader(l_frame.body);
            l_watched << l_reader.ReadText();
        }
        // Only the set of names matters, not the order in which the users were watched.
        l_watched.sort();
        QCOMPARE(l_watched, QStringList({"bob", "carol", "dave", "erin", "fred"}));
    }

    void shutdownSavesTheQueue()
    {
        // The saved file holds no order counter: a new download goes after the highest saved order, 9.
        transferQueueManager->AddDownload(QStringLiteral("ivy"), "8.mp3", "Y", 800, 0);
        // The shutdown writes the queue, so the file is read back only after the window is gone.
        delete mp_window;
        mp_window = nullptr;
        QStringList l_stored;
        QCOMPARE(StateFileTool({"read", StateFile()}, &l_stored), 0);
        const QStringList l_transfers =
            l_stored.filter(QRegularExpression("^(download=|complete_download=|upload_entries=)"));
        // Every unfinished status is now "queued", erin's stays "complete", and ivy's new download
        // has order 9 + 1 = 10. The lines do not follow the order numbers: 1.mp3 with order 4
        // stands before 2.mp3 with order 2.
        QCOMPARE(
            l_transfers,
            QStringList({"complete_download=gina|\\home\\u\\Quorvane Downloads\\complete\\Album|Album|"
                         "song.mp3|3145728|Mon Mar 2 12:00:00 2026",
                         "download=bob|Music\\A|1.mp3|100|queued|4|0",
                         "download=bob|Music\\A|2.mp3|200|queued|2|0",
                         "download=bob|Music\\B|3.mp3|300|queued|9|1",
                         "download=carol|X|4.mp3|400|queued|5|0", "download=dave|X|5.mp3|500|queued|6|0",
                         "download=erin|X|6.mp3|600|complete|7|0", "download=fred|X|7.mp3|700|queued|8|0",
                         "download=ivy|Y|8.mp3|800|queued|10|0", "upload_entries=0"}));
    }
};

QUORVANE_TEST_MAIN(TestTransferQueueRestart)
#include "tst_transfer_queue_restart.moc"
