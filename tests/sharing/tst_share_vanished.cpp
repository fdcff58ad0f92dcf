// Directories that leave the share, because they vanished from disk or their shared folder was unshared,
// leave the index with all their files, also when a file's bare name is still shared by a file that stays.
#include "FileTreeFixture.h"
#include "ShareFixture.h"
#include "TestMain.h"

#include <QSignalSpy>

// Each row builds a small tree on disk, shares its roots with everyone, takes part of it away by
// deleting or unsharing, and rescans twice. The test then asks the store and the manager in turn
// what is left: the indexed paths, the item counts, single lookups, the share as a user receives
// it, and the search. The manager and the checks work on the same store d, so init empties it
// before each row, while the types stay declared from initTestCase.
class TestShareVanished : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { DeclareSharingSchemaOnce(); }
    void init() { d.RemoveAllItems(); }

    void goneDirectoriesLeaveTheIndex_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("roots");
        QTest::addColumn<QString>("deleted");   // removed from disk before the rescans
        QTest::addColumn<QString>("unshared");  // shared folder unshared before the rescans
        QTest::addColumn<int>("removed");       // what the first rescan reports as removed
        QTest::addColumn<QStringList>("kept");
        QTest::addColumn<QString>("goneWord");  // a search word only the gone files had

        QTest::newRow("sub-folder deleted, a name still shared")
            << QStringList{"share/one.txt", "share/sub/one.txt", "share/sub/two.txt"} << QStringList{"share"}
            << "share/sub" << "" << 2 << QStringList{"share/one.txt"} << "two";
        // Deleting share/sub takes the files of share/sub/deep along, so three are removed:
        // deep/one.txt, deep/x.txt and y.txt. The gone word is a folder name here, since words are
        // made from the whole path.
        QTest::newRow("deeper folders deleted, a name still shared")
            << QStringList{"share/one.txt", "share/sub/deep/one.txt", "share/sub/deep/x.txt", "share/sub/y.txt"}
            << QStringList{"share"} << "share/sub" << "" << 3 << QStringList{"share/one.txt"} << "deep";
        QTest::newRow("every name still shared elsewhere")
            << QStringList{"share/a.txt", "share/b.txt", "share/old/a.txt", "share/old/b.txt"}
            << QStringList{"share"} << "share/old" << "" << 2 << QStringList{"share/a.txt", "share/b.txt"}
            << "old";
        // The rescans report 0 although two files leave, because unsharing has already taken them
        // out of the store by then.
        QTest::newRow("folder unshared, a name shared by another folder")
            << QStringList{"share/one.txt", "other/one.txt", "other/two.txt"} << QStringList{"share", "other"}
            << "" << "other" << 0 << QStringList{"share/one.txt"} << "two";
        // a/b hangs under both shared folders, so it stays reachable through its own entry and
        // only a/one.txt goes.
        QTest::newRow("outer folder unshared, inner one stays")
            << QStringList{"a/one.txt", "a/b/one.txt", "a/b/two.txt"} << QStringList{"a", "a/b"} << ""
            << "a" << 0 << QStringList{"a/b/one.txt", "a/b/two.txt"} << "";
    }
    void goneDirectoriesLeaveTheIndex()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, roots);
        QFETCH(QString, deleted);
        QFETCH(QString, unshared);
        QFETCH(int, removed);
        QFETCH(QStringList, kept);
        QFETCH(QString, goneWord);

        FileTreeFixture l_tree;
        for (const QString& l_file : files)
            QVERIFY(l_tree.AddFile(l_file, "x"));
        SharedFoldersManager l_manager;
        // Sharing a folder indexes it at once, which the count right below relies on. A file under
        // two nested roots counts once: a and a/b give three entries, not five.
        for (const QString& l_root : roots)
            l_manager.AddSharedFolder(l_tree.Path(l_root)) += d.GetType("shared_public")->GetGlobalNullItem();
        QCOMPARE(IndexedFiles().size(), files.size());

        if (!deleted.isEmpty())
            QVERIFY(l_tree.Remove(deleted));
        if (!unshared.isEmpty())
        {
            // What the "Unshare Folder" action does to the store.
            d.GetType("shared_folder")->HasItem(Value(l_tree.Path(unshared))).Remove();
            d.RemoveDisconnectedItems();
        }

        // Created after the folders were added, so that the spy counts just the two rescans below.
        QSignalSpy l_rescanned(&l_manager, &SharedFoldersManager::SharedFilesRescanned);
        l_manager.RescanShares();
        l_manager.RescanShares();
        QCOMPARE(l_rescanned.count(), 2);
        QCOMPARE(l_rescanned.at(0), QList<QVariant>({0, removed}));
        // The first rescan must have finished the job; leftovers would show up here as a second
        // removal.
        QCOMPARE(l_rescanned.at(1), QList<QVariant>({0, 0}));

        QStringList l_expected;
        QSet<QString> l_keptFolders;
        for (const QString& l_file : kept)
        {
            l_expected << l_tree.Path(l_file);
            // Cuts off the file name, so a/b/one.txt gives a/b; the set counts a folder once
            // however many kept files it holds.
            l_keptFolders.insert(l_tree.Path(l_file.section(QLatin1Char('/'), 0, -2)));
        }
        l_expected.sort();
        QCOMPARE(IndexedFiles(), l_expected);
        // The counts the server is told at login.
        QCOMPARE(d.GetType("shared_file")->ItemCount(), static_cast<size_t>(kept.size()));
        QCOMPARE(d.GetType("shared_file_folder")->ItemCount(), static_cast<size_t>(l_keptFolders.size()));
        for (const QString& l_file : files)
            if (!kept.contains(l_file))
                QVERIFY2(l_manager.GetSharedFileItem(l_tree.Path(l_file)).IsNull(), qPrintable(l_file));

        // No answer shows what is gone.
        FileInfoMap l_share;
        AttributeTranslationTable l_table;
        l_manager.GetSharedFilesAsUserShare(QStringLiteral("someone"), l_share, l_table);
        for (const auto& l_folder : l_share)
        {
            const QString l_path = QString::fromStdString(l_folder.first).replace(QLatin1Char('\\'), QLatin1Char('/'));
            QVERIFY2(l_keptFolders.contains(l_path), qPrintable(l_path));
        }
        // Every key was found in the set and map keys are unique, so equal sizes mean the same
        // folders.
        QCOMPARE(static_cast<int>(l_share.size()), static_cast<int>(l_keptFolders.size()));
        if (!goneWord.isEmpty())
        {
            std::vector<FileInfo> l_found;
            QVERIFY(!l_manager.FindSearchAnswer(QStringLiteral("someone"), goneWord, l_found));
            // The word's own item must be gone too, not just its links to files.
            QVERIFY(d.GetType("search_token")->HasItem(Value(goneWord)).IsNull());
        }
    }
};

QUORVANE_TEST_MAIN(TestShareVanished)
#include "tst_share_vanished.moc"
