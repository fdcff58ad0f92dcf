// The index across a restart: what the state file keeps (folders, directories, files with names, sizes,
// flags and analyses, unshared users), what is rebuilt on loading (the case-insensitive keys) or by the
// start-up rescan (search words), and that the rescan after a restart finds nothing changed.
#include "FileTreeFixture.h"
#include "ShareFixture.h"
#include "TestMain.h"

#include <QSignalSpy>

class TestShareState : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { DeclareSharingSchemaOnce(); }

    void indexSurvivesRestart()
    {
        FileTreeFixture l_tree;
        QVERIFY(l_tree.AddFile("Music/Album/Track One.mp3", "frames"));
        QVERIFY(l_tree.AddFile("Music/notes.txt", "text"));
        QVERIFY(l_tree.AddFile("Music/Album/Cover.JPG", "jpeg"));
        const QString l_root = l_tree.Path("Music");
        const QString l_track = l_root + QStringLiteral("/Album/Track One.mp3");
        const QString l_stateFile = QDir::homePath() + QStringLiteral("/.Quorvane");
        QStringList l_before;
        {
            SharedFoldersManager l_manager;
            const ItemPtr l_folder = l_manager.AddSharedFolder(l_root);
            l_folder += d.GetType("shared_public")->GetGlobalNullItem();
            l_manager.OnMP3Scanned(l_track, 1, QStringLiteral("joint stereo"), 0, true, 201);
            d.GetType("user")->GetItem(Value("mallory")) += d.GetType("unshared")->GetGlobalNullItem();
            QVERIFY(!FileWords(l_manager.GetSharedFileItem(l_track)).isEmpty());
            l_before = IndexedFiles();
            d.RemoveDisconnectedItems();
            QVERIFY(dataSaver->Save(l_stateFile));
        }

        d.RemoveAllItems();
        SharedFoldersManager l_manager;
        dataSaver->Load(l_stateFile);
        QCOMPARE(IndexedFiles(), l_before);
        const ItemPtr l_folder = d.GetType("shared_folder")->HasItem(Value(l_root));
        QVERIFY(l_folder.IsConnected("shared_public"));
        QCOMPARE(l_folder["shared_folder_id"].AsString(), QStringLiteral("[1]Music"));
        QCOMPARE(GetSetting("shared_folder_counter"), QStringLiteral("2"));
        QVERIFY(d.GetType("user")->HasItem(Value("mallory")).IsConnected("unshared"));

        // The keys were rebuilt while loading: the lookup without regard to case works at once.
        const ItemPtr l_file = l_manager.GetSharedFileItem(l_track.toLower());
        QVERIFY(l_file.IsNotNull());
        QCOMPARE(l_file["shared_file_size"].AsInt(), 6);
        QCOMPARE(l_file["bitrate"].AsInt(), 201);
        QCOMPARE(l_file["bitrate_mode"].AsStdString(), std::string("vbr"));
        QCOMPARE(l_file["channel_mode"].AsStdString(), std::string("joint stereo"));
        QVERIFY(l_file.IsConnected("is_scanned"));
        // Search words are not kept: every scan links them again.
        QCOMPARE(d.GetType("search_token")->ItemCount(), size_t(0));

        QSignalSpy l_rescanned(&l_manager, &SharedFoldersManager::SharedFilesRescanned);
        QSignalSpy l_requests(&l_manager, &SharedFoldersManager::MP3ScanRequired);
        l_manager.Init();
        l_manager.FinishScan();
        QCOMPARE(l_rescanned.at(0), QList<QVariant>({0, 0}));
        QCOMPARE(l_requests.count(), 0);
        QCOMPARE(IndexedFiles(), l_before);
        QCOMPARE(l_manager.GetSharedFileItem(l_track), l_file);
        QVERIFY(FileWords(l_file).contains(QStringLiteral("track")));
        QVERIFY(FileWords(l_file).contains(QStringLiteral("album")));
    }
};

QUORVANE_TEST_MAIN(TestShareState)
#include "tst_share_state.moc"
