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

    // The keys are not saved: the load builds them from each stored name and folder, and they must be the
    // very items the scan built, each the comparison key of its name or folder taken as text.
    void keysAfterLoadEqualKeysAfterScan()
    {
        d.RemoveAllItems();
        FileTreeFixture l_tree;
        QVERIFY(l_tree.AddFile("Share/Album ONE/Track One.MP3"));
        QVERIFY(l_tree.AddFile("Share/UPPER/track ONE.mp3"));
        QVERIFY(l_tree.AddFile("Share/UPPER/lower.txt"));
        QVERIFY(l_tree.AddFile("Share/UPPER/Back\\Slash\\.TXT"));
        QVERIFY(l_tree.AddFile(QStringLiteral("Share/\u00c1lbum/Canci\u00f3n \u03a3\u0391\u03a3.mp3")));
        QVERIFY(l_tree.AddFile(QStringLiteral("Share/\u00dcn\u00efcode DIR/STRA\u00dfE.txt")));
        const QString l_stateFile = QDir::homePath() + QStringLiteral("/.Quorvane-keys");
        QStringList l_scanned;
        {
            SharedFoldersManager l_manager;
            l_manager.AddSharedFolder(l_tree.Path("Share"));
            // A name that is not UTF-8, as a state file written elsewhere may hold one.
            const ItemPtr l_odd = d.GetType("shared_file")->NewItem();
            l_odd += d.GetType("shared_file_folder")->HasItem(Value(l_tree.Path("Share/UPPER")));
            l_odd += d.GetType("shared_file_name")->GetItem(Value(std::string("Caf\xe9 NOIR.txt")));
            d.RemoveDisconnectedItems();
            l_scanned = ComparisonKeys();
            QVERIFY(dataSaver->Save(l_stateFile));
        }
        // 7 names with 6 keys (two names differ in case only), 5 folders with theirs.
        QCOMPARE(l_scanned.size(), 23);
        QCOMPARE(l_scanned.filter(QStringLiteral("MISKEYED")), QStringList());
        QVERIFY(l_scanned.contains(QStringLiteral("shared_file_lowercase_name: track one.mp3 <- 2 names")));

        d.RemoveAllItems();
        SharedFoldersManager l_manager;
        dataSaver->Load(l_stateFile);
        QCOMPARE(ComparisonKeys(), l_scanned);
    }

private:
    // Each name and folder with the key it is connected to, checked against the key of its value as text,
    // and each key item with how many names or folders hold it; sorted.
    static QStringList ComparisonKeys()
    {
        QStringList l_lines;
        const std::pair<const char*, const char*> l_kinds[] = {
            {"shared_file_name", "shared_file_lowercase_name"},
            {"shared_file_folder", "shared_file_folder_lowercase_name"}};
        for (const auto& l_kind : l_kinds)
        {
            for (const ItemPtr& l_item : d.GetType(l_kind.first)->GetItems())
            {
                const std::string l_key = l_item[l_kind.second].AsStdString();
                const std::string l_textKey =
                    Value(GetAbsoluteFileName(QString::fromStdString(l_item.AsStdString()))).Bytes();
                l_lines << QString::fromLatin1(l_kind.first) + QStringLiteral(": ") +
                               QString::fromLatin1(QByteArray::fromStdString(l_item.AsStdString()).toHex()) +
                               (l_key == l_textKey ? QStringLiteral(" keyed as its text")
                                                   : QStringLiteral(" MISKEYED"));
            }
            for (const ItemPtr& l_key : d.GetType(l_kind.second)->GetItems())
                l_lines << QString::fromLatin1(l_kind.second) + QStringLiteral(": ") +
                               QString::fromStdString(l_key.AsStdString()) +
                               QStringLiteral(" <- %1 names").arg(l_key.GetItems(l_kind.first).size());
        }
        l_lines.sort();
        return l_lines;
    }
};

QUORVANE_TEST_MAIN(TestShareState)
#include "tst_share_state.moc"
