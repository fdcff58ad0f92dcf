// The share index: what a scan puts into the store from a real tree on disk (links, loops, FIFOs, bad names,
// case variants, hidden entries), what a rescan counts, nested shared folders, changed files, the lookup by
// path and the removal of a received share.
#include "FileTreeFixture.h"
#include "ShareFixture.h"
#include "TestMain.h"

#include <QSignalSpy>

// The tests build a real tree on disk, let a manager scan it and then read the result straight
// from the global store d. Because that store outlives a single test, it is emptied before each
// one.
class TestShareIndex : public QObject
{
    Q_OBJECT

    static ItemPtr Folder(const QString& i_path)
    {
        // HasItem looks up without creating, so a folder that is not shared gives a null item and
        // the check itself leaves the store unchanged.
        return d.GetType("shared_folder")->HasItem(Value(i_path));
    }

private slots:
    void initTestCase() { DeclareSharingSchemaOnce(); }
    void init() { d.RemoveAllItems(); }

    void scanIndexesExactlyTheRegularFiles()
    {
        FileTreeFixture l_tree;
        QVERIFY(l_tree.AddFile("music/Song.mp3", "one"));
        QVERIFY(l_tree.AddFile("music/song.MP3", "two"));
        QVERIFY(l_tree.AddFile("music/.hidden.mp3"));
        QVERIFY(l_tree.AddFile("music/.hiddendir/inside.txt"));
        QVERIFY(l_tree.AddFile("music/sub/a.txt", "aaa"));
        // A link to its own parent's parent: followed blindly, music/sub/loop/sub/loop would go on
        // without end. The two links in "loops" do the same once by a relative and once by an
        // absolute target.
        QVERIFY(l_tree.AddLink("music/sub/loop", ".."));
        QVERIFY(l_tree.AddFolder("music/loops"));
        QVERIFY(l_tree.AddLink("music/loops/back1", ".."));
        QVERIFY(l_tree.AddLink("music/loops/back2", l_tree.Path("music")));
        QVERIFY(l_tree.AddFifo("outside/fifo"));
        // Opening a FIFO for reading normally blocks until something writes to it, so a scan that
        // opened this one, or the one behind the link, could hang.
        QVERIFY(l_tree.AddFifo("music/pipe"));
        QVERIFY(l_tree.AddLink("music/fifo_link", "../outside/fifo"));
        QVERIFY(l_tree.AddLink("music/dangling", "../outside/nothing"));
        QVERIFY(l_tree.AddFile("outside/target.txt", "target"));
        // A link to a regular file is followed and indexed under the link's own path, even though
        // its target lies outside the shared folder.
        QVERIFY(l_tree.AddLink("music/linked_file", "../outside/target.txt"));
        QVERIFY(l_tree.AddRawNameFile("music", QByteArray("bad\xff\xfe.txt")));
        // 5 GiB is 5368709120 bytes, more than 32 bits can hold, so a size cut short on its way
        // into the store would show. The file is sparse and takes hardly any disk space.
        const qint64 l_bigSize = Q_INT64_C(5) * 1024 * 1024 * 1024;
        QVERIFY(l_tree.AddSparseFile("music/big.bin", l_bigSize));
        QVERIFY(l_tree.AddFile("music/locked/secret.txt", "s"));
        QVERIFY(l_tree.MakeUnreadable("music/locked"));

        LogRecorder l_log;
        SharedFoldersManager l_manager;
        // The spy has to be in place before the folder is added, because the requests for analysis
        // are sent by that first scan.
        QSignalSpy l_requests(&l_manager, &SharedFoldersManager::MP3ScanRequired);
        const QString l_root = l_tree.Path("music");
        l_manager.AddSharedFolder(l_root);

        QStringList l_files = IndexedFilesUnder(l_root);
        // Of two names that differ only in case, one is indexed.
        QCOMPARE(l_files.count(QStringLiteral("Song.mp3")) + l_files.count(QStringLiteral("song.MP3")), 1);
        // Which of the two spellings wins is left open, so both are taken out before the exact
        // comparison and the totals below add 1 for the survivor.
        l_files.removeAll(QStringLiteral("Song.mp3"));
        l_files.removeAll(QStringLiteral("song.MP3"));
        QStringList l_expected = {"big.bin", "linked_file", "sub/a.txt"};
        // Root reads a folder whatever its permissions.
        if (FileTreeFixture::RunningAsRoot())
            l_expected << "locked/secret.txt";
        l_expected.sort();
        QCOMPARE(l_files, l_expected);
        // This counts the whole store and not just the shared root, so outside/target.txt indexed
        // a second time under its real path would be noticed.
        QCOMPARE(IndexedFiles().size(), l_expected.size() + 1);

        // Nothing below a loop was entered: no folder of the index lies under a link back.
        QStringList l_folders;
        for (const ItemPtr& l_folder : d.GetType("shared_file_folder")->GetItems())
            l_folders << l_folder.AsString().mid(l_root.size());
        l_folders.sort();
        // The empty string is the root itself. "/locked" and "/loops" are recorded even when no
        // file in them is indexed, while the hidden folder leaves no trace.
        QCOMPARE(l_folders, QStringList({"", "/locked", "/loops", "/sub"}));
        QCOMPARE(l_log.Count(QStringLiteral("leads back to")), 3);
        QCOMPARE(l_log.Count(QStringLiteral("not valid UTF-8")), 1);

        const ItemPtr l_big = l_manager.GetSharedFileItem(l_root + QStringLiteral("/big.bin"));
        QCOMPARE(l_big["shared_file_size"].AsInt64(), l_bigSize);
        QCOMPARE(
            l_manager.GetSharedFileItem(l_root + QStringLiteral("/sub/a.txt"))["shared_file_size"].AsInt64(),
            Q_INT64_C(3));
        // The one case variant indexed is the one analysed; adding a folder is not reported.
        QCOMPARE(l_requests.count(), 1);
        QCOMPARE(l_manager.FilesAdded(), l_expected.size() + 1);
    }

    void rescanCounts_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("added");
        QTest::addColumn<int>("removed");
        QTest::newRow("unchanged") << "none" << 0 << 0;
        QTest::newRow("three added, one deleted") << "add3del1" << 3 << 1;
        QTest::newRow("sub-folder deleted") << "delsub" << 0 << 2;
        QTest::newRow("new sub-folder") << "addsub" << 2 << 0;
        QTest::newRow("shared folder gone") << "delroot" << 0 << 4;
    }
    void rescanCounts()
    {
        QFETCH(QString, change);
        QFETCH(int, added);
        QFETCH(int, removed);
        FileTreeFixture l_tree;
        QVERIFY(l_tree.AddFile("share/one.txt", "1"));
        QVERIFY(l_tree.AddFile("share/two.txt", "2"));
        QVERIFY(l_tree.AddFile("share/sub/three.txt", "3"));
        QVERIFY(l_tree.AddFile("share/sub/four.txt", "4"));
        SharedFoldersManager l_manager;
        const QString l_root = l_tree.Path("share");
        l_manager.AddSharedFolder(l_root);
        QCOMPARE(IndexedFiles().size(), 4);

        // The changes are made after the first scan, so the rescan has an index of four files to
        // compare the disk with.
        if (change == "add3del1")
        {
            QVERIFY(l_tree.AddFile("share/new1.txt"));
            QVERIFY(l_tree.AddFile("share/new2.txt"));
            QVERIFY(l_tree.AddFile("share/sub/new3.txt"));
            QVERIFY(l_tree.Remove("share/two.txt"));
        }
        else if (change == "delsub")
            QVERIFY(l_tree.Remove("share/sub"));
        else if (change == "addsub")
        {
            // Two levels are new at once, so the scan must enter a folder it has just discovered
            // to reach the second file.
            QVERIFY(l_tree.AddFile("share/more/x.txt"));
            QVERIFY(l_tree.AddFile("share/more/deeper/y.txt"));
        }
        else if (change == "delroot")
            QVERIFY(l_tree.Remove("share"));

        QSignalSpy l_rescanned(&l_manager, &SharedFoldersManager::SharedFilesRescanned);
        l_manager.RescanShares();
        QCOMPARE(l_rescanned.count(), 1);
        QCOMPARE(l_rescanned.at(0).at(0).toInt(), added);
        QCOMPARE(l_rescanned.at(0).at(1).toInt(), removed);
        // For "add3del1" this is 4 + 3 - 1 = 6, which ties the reported numbers to what the index
        // really holds.
        QCOMPARE(IndexedFiles().size(), 4 + added - removed);
        // The shared folder outlives its files.
        QVERIFY(Folder(l_root).IsNotNull());

        // A second rescan finds the index matching the disk.
        l_manager.RescanShares();
        QCOMPARE(l_rescanned.count(), 2);
        // The signal is sent even when nothing changed, with zeros, so a listener hears about the
        // end of each of these rescans.
        QCOMPARE(l_rescanned.at(1), QList<QVariant>({0, 0}));
    }

    void nestedSharedFoldersIndexEachFileOnce()
    {
        FileTreeFixture l_tree;
        QVERIFY(l_tree.AddFile("a/top.txt"));
        QVERIFY(l_tree.AddFile("a/b/inner.txt"));
        QVERIFY(l_tree.AddFile("a/b/c/deep.txt"));
        SharedFoldersManager l_manager;
        const QString l_outer = l_tree.Path("a");
        const QString l_inner = l_tree.Path("a/b");
        l_manager.AddSharedFolder(l_outer);
        // The second scan meets two files that are already indexed through the outer folder. They
        // must be reused, or the total would be 5 and not 3.
        l_manager.AddSharedFolder(l_inner);
        const QStringList l_expected = {"b/c/deep.txt", "b/inner.txt", "top.txt"};
        QCOMPARE(IndexedFilesUnder(l_outer), l_expected);
        QCOMPARE(IndexedFiles().size(), 3);

        QSignalSpy l_rescanned(&l_manager, &SharedFoldersManager::SharedFilesRescanned);
        l_manager.RescanShares();
        QCOMPARE(l_rescanned.at(0), QList<QVariant>({0, 0}));
        QCOMPARE(IndexedFiles().size(), 3);
        const ItemPtr l_innerFolder = d.GetType("shared_file_folder")->HasItem(Value(l_inner));
        // One folder item is connected to both shared folders. That double connection is what lets
        // it survive when either of them goes.
        QVERIFY(l_innerFolder.IsConnected(Folder(l_outer)));
        QVERIFY(l_innerFolder.IsConnected(Folder(l_inner)));

        // Unsharing the outer folder (the item goes, then a collection) keeps what the inner one still
        // shares, and the next rescan finds nothing more to do.
        Folder(l_outer).Remove();
        // Removing the shared folder just cuts its connections; the collection then clears what
        // hangs on nothing else. top.txt goes, while the two files below a/b are still held by the
        // inner folder.
        d.RemoveDisconnectedItems();
        QCOMPARE(IndexedFilesUnder(l_inner), QStringList({"c/deep.txt", "inner.txt"}));
        QCOMPARE(IndexedFiles().size(), 2);
        l_manager.RescanShares();
        QCOMPARE(l_rescanned.at(1), QList<QVariant>({0, 0}));
        QCOMPARE(IndexedFilesUnder(l_inner), QStringList({"c/deep.txt", "inner.txt"}));
    }

    void changedFileGetsNewSizeAndIsAnalysedAgain()
    {
        FileTreeFixture l_tree;
        QVERIFY(l_tree.AddFile("m/tune.mp3", "0123456789"));
        QVERIFY(l_tree.AddFile("m/same.mp3", "abc"));
        SharedFoldersManager l_manager;
        const QString l_root = l_tree.Path("m");
        l_manager.AddSharedFolder(l_root);
        const QString l_path = l_root + QStringLiteral("/tune.mp3");
        const QString l_samePath = l_root + QStringLiteral("/same.mp3");
        // As if both analyses had come back.
        l_manager.OnMP3Scanned(l_path, 1, QStringLiteral("joint stereo"), 0, false, 128);
        l_manager.OnMP3Scanned(l_samePath, 1, QStringLiteral("stereo"), 0, false, 192);
        // The item is kept to be compared after the rescan: a changed file must be updated in
        // place, not removed and created again.
        const ItemPtr l_file = l_manager.GetSharedFileItem(l_path);
        QVERIFY(l_file.IsConnected("is_scanned"));

        QSignalSpy l_requests(&l_manager, &SharedFoldersManager::MP3ScanRequired);
        l_manager.RescanShares();
        // Files that are already analysed and unchanged are not sent again. As the spy stands at
        // zero here, the single request counted later belongs to the changed file.
        QCOMPARE(l_requests.count(), 0);

        // Writing the same path again replaces the content, and the size goes from 10 to 20 bytes.
        QVERIFY(l_tree.AddFile("m/tune.mp3", QByteArray(20, 'x')));
        QSignalSpy l_rescanned(&l_manager, &SharedFoldersManager::SharedFilesRescanned);
        l_manager.RescanShares();
        // A changed file counts as neither added nor removed, so the two numbers alone do not tell
        // that the index is different.
        QCOMPARE(l_rescanned.at(0), QList<QVariant>({0, 0}));
        // The same item, with the new size and nothing left of the old analysis.
        QCOMPARE(l_manager.GetSharedFileItem(l_path), l_file);
        QCOMPARE(l_file["shared_file_size"].AsStdString(), std::string("20"));
        for (const char* lp_type :
             {"is_scanned", "mpeg_version", "channel_mode", "audio_frequency", "bitrate_mode", "bitrate"})
            QVERIFY2(!l_file.IsConnected(lp_type), lp_type);
        QCOMPARE(l_requests.count(), 1);
        QCOMPARE(l_requests.at(0).at(0).toString(), l_path);
        // The unchanged file kept its analysis.
        const ItemPtr l_same = l_manager.GetSharedFileItem(l_samePath);
        QCOMPARE(l_same["bitrate"].AsInt(), 192);
        QVERIFY(l_same.IsConnected("is_scanned"));
    }

    void addSharedFolderNumbersFolders()
    {
        FileTreeFixture l_tree;
        QVERIFY(l_tree.AddFile("first/x.txt"));
        QVERIFY(l_tree.AddFile("second/y.txt"));
        LogRecorder l_log;
        SharedFoldersManager l_manager;
        QCOMPARE(GetSetting("shared_folder_counter"), QStringLiteral("1"));
        const ItemPtr l_first = l_manager.AddSharedFolder(l_tree.Path("first"));
        // The folder gets the counter's value before it is raised, followed by the last part of
        // its path.
        QCOMPARE(l_first["shared_folder_id"].AsString(), QStringLiteral("[1]first"));
        QCOMPARE(GetSetting("shared_folder_counter"), QStringLiteral("2"));

        // Adding it again scans nothing and numbers nothing.
        const int l_lines = l_log.lines.size();
        QCOMPARE(l_manager.AddSharedFolder(l_tree.Path("first")), l_first);
        QCOMPARE(l_log.lines.size(), l_lines);
        QCOMPARE(GetSetting("shared_folder_counter"), QStringLiteral("2"));

        l_first.Remove();
        d.RemoveDisconnectedItems();
        const ItemPtr l_second = l_manager.AddSharedFolder(l_tree.Path("second"));
        // The number 1 is not given out again although its folder is gone from the store. The
        // counter only moves forward here, so an old id cannot come to mean another folder.
        QCOMPARE(l_second["shared_folder_id"].AsString(), QStringLiteral("[2]second"));
        QCOMPARE(GetSetting("shared_folder_counter"), QStringLiteral("3"));
        QCOMPARE(IndexedFilesUnder(l_tree.Path("second")), QStringList({"y.txt"}));
        // A single arg() fills both places marked %1, so the line is expected to name the shared
        // folder twice: as the folder scanned and as the share it belongs to.
        QVERIFY(l_log.Count(QStringLiteral("Shared: Adding folder %1 as part of sharing %1")
                                .arg(l_tree.Path("second"))) == 1);
    }

    void lookupByPathIgnoresCaseAndKeepsFoldersApart()
    {
        FileTreeFixture l_tree;
        QVERIFY(l_tree.AddFile("Docs/Report.TXT"));
        QVERIFY(l_tree.AddFile("Docs/x/1.txt"));
        QVERIFY(l_tree.AddFile("Docs/y/1.txt"));
        SharedFoldersManager l_manager;
        const QString l_root = l_tree.Path("Docs");
        l_manager.AddSharedFolder(l_root);

        const ItemPtr l_report = l_manager.GetSharedFileItem(l_root + QStringLiteral("/Report.TXT"));
        QVERIFY(l_report.IsNotNull());
        // The folder part is written in capitals as well, so case has to be ignored along the
        // whole path and not just in the file name.
        QCOMPARE(l_manager.GetSharedFileItem(l_root.toUpper() + QStringLiteral("/report.txt")), l_report);
        QVERIFY(l_manager.GetSharedFileItem(l_root + QStringLiteral("/missing.txt")).IsNull());
        // A file called 1.txt is indexed, but not in a folder "z". Finding the name is not enough;
        // the folder must match too.
        QVERIFY(l_manager.GetSharedFileItem(l_root + QStringLiteral("/z/1.txt")).IsNull());
        const ItemPtr l_x = l_manager.GetSharedFileItem(l_root + QStringLiteral("/x/1.txt"));
        const ItemPtr l_y = l_manager.GetSharedFileItem(l_root + QStringLiteral("/Y/1.TXT"));
        QVERIFY(l_x.IsNotNull() && l_y.IsNotNull());
        QVERIFY(l_x != l_y);
        // The item was found through "/Y/1.TXT" but reports the folder as it is spelled on disk.
        QCOMPARE(l_y["shared_file_folder"].AsString(), l_root + QStringLiteral("/y"));
        // Both files share one name item, each keyed once.
        QCOMPARE(l_x["shared_file_name"], l_y["shared_file_name"]);
        QCOMPARE(l_x["shared_file_name"]["shared_file_lowercase_name"].AsString(), QStringLiteral("1.txt"));
    }

    void removeUserShareTakesTheWholeShare()
    {
        SharedFoldersManager l_manager;
        const auto l_share = [](const QString& i_user)
        {
            const ItemPtr l_user = d.GetType("user")->GetItem(Value(i_user));
            const ItemPtr l_share = d.GetType("user_share")->NewItem();
            l_share += l_user;
            const ItemPtr l_top = l_share.NewItem("user_share_folder");
            l_top += d.GetType("user_share_folder_name")->GetItem(Value(i_user + QStringLiteral("\\music")));
            const ItemPtr l_child = l_share.NewItem("user_share_folder");
            // The two folders are not connected directly: each has a link item of its own, and the
            // links are connected to each other. The removal has to clear this pair too.
            const ItemPtr l_parentLink = l_child.NewItem("user_share_folder_parent");
            const ItemPtr l_childLink = l_top.NewItem("user_share_folder_child");
            l_parentLink += l_childLink;
            const ItemPtr l_file = l_child.NewItem("user_share_file");
            l_file += d.GetType("user_share_file_name")->GetItem(Value(i_user + QStringLiteral(".mp3")));
            // Both shares use the bitrate 128, and GetItem hands out one item per value, so the
            // files of bob and carol meet there. A removal that spread across it would take
            // carol's share along.
            l_file += d.GetType("bitrate")->GetItem(Value(128));
        };
        l_share(QStringLiteral("bob"));
        l_share(QStringLiteral("carol"));
        QCOMPARE(d.GetType("user_share_file")->ItemCount(), size_t(2));

        l_manager.RemoveUserShare(QStringLiteral("bob"));
        QCOMPARE(d.GetType("user_share")->ItemCount(), size_t(1));
        // Two folders per user made four; the two left are carol's, along with one file and one
        // parent link.
        QCOMPARE(d.GetType("user_share_folder")->ItemCount(), size_t(2));
        QCOMPARE(d.GetType("user_share_file")->ItemCount(), size_t(1));
        // The name goes together with the file that used it, so no leftover stays behind in the
        // store.
        QVERIFY(d.GetType("user_share_file_name")->HasItem(Value("bob.mp3")).IsNull());
        QVERIFY(d.GetType("user_share_file_name")->HasItem(Value("carol.mp3")).IsNotNull());
        QVERIFY(d.GetType("user_share_folder_parent")->ItemCount() == 1);

        // A name nobody has shares nothing and is not made a user.
        l_manager.RemoveUserShare(QStringLiteral("nobody"));
        QVERIFY(d.GetType("user")->HasItem(Value("nobody")).IsNull());
        QCOMPARE(d.GetType("user_share")->ItemCount(), size_t(1));
    }
};

QUORVANE_TEST_MAIN(TestShareIndex)
#include "tst_share_index.moc"
