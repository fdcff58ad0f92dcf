// The search words of a shared file: both passes over its path, word characters, case, and the folder
// names up to the root of the file system.
#include "FileTreeFixture.h"
#include "ShareFixture.h"
#include "TestMain.h"

// Feeds paths to the tokenizer and compares the words linked to the file item with hand-made
// lists. One pass collects runs of word characters, the other takes whole parts between slashes
// and spaces, and both results end up in one set of lower-case words. The first test builds the
// index items by hand without touching the disk, the second pins down the character check behind
// the runs, and the last goes through a real folder scan.
class TestShareWords : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { DeclareSharingSchemaOnce(); }
    void init() { d.RemoveAllItems(); }

    void wordsOfAFile_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("words");
        // The runs give home, u, music, up, town, night and mp3; the whole parts add up-town, the
        // lone - and night.mp3, ten words in all.
        QTest::newRow("runs and whole parts")
            << "/home/u/Music"
            << "Up-Town - Night.mp3"
            << QStringList{"-", "home", "mp3", "music", "night", "night.mp3", "town", "u", "up", "up-town"};
        QTest::newRow("Latin-1 letters are word characters")
            << "/srv/Chansons" << QString::fromUtf8("Café Über.mp3")
            << QStringList{"café", "chansons", "mp3", "srv", "über.mp3", QString::fromUtf8("über")};
        // Characters above U+00FF separate runs, so мир.mp3 gives only mp3 as a run and мир alone
        // is no word; the whole parts keep the Cyrillic.
        QTest::newRow("Cyrillic only as whole parts")
            << "/m" << QString::fromUtf8("Привет мир.mp3")
            << QStringList{"m", "mp3", QString::fromUtf8("мир.mp3"), QString::fromUtf8("привет")};
        QTest::newRow("Japanese only as a whole part")
            << "/m" << QString::fromUtf8("音楽.flac")
            << QStringList{"flac", "m", QString::fromUtf8("音楽.flac")};
        QTest::newRow("punctuation separates runs")
            << "/a/b"
            << "x_y+z(1).txt" << QStringList{"1", "a", "b", "txt", "x", "x_y+z(1).txt", "y", "z"};
        QTest::newRow("lower case throughout")
            << "/A/MiXed"
            << "LOUD.MP3" << QStringList{"a", "loud", "loud.mp3", "mixed", "mp3"};
        QTest::newRow("a word found twice is one word") << "/x/x"
                                                        << "x x.x" << QStringList{"x", "x.x"};
    }
    void wordsOfAFile()
    {
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QFETCH(QStringList, words);
        SharedFoldersManager l_manager;
        // Folder, file and name items are linked by hand, which gives TokenizeSharedFile the path
        // it splits.
        const ItemPtr l_folder = d.GetType("shared_file_folder")->GetItem(Value(folder));
        const ItemPtr l_file = l_folder.NewItem("shared_file");
        l_file += d.GetType("shared_file_name")->GetItem(Value(name));
        l_manager.TokenizeSharedFile(l_file);
        // QCOMPARE on lists minds the order and FileWords answers sorted, so the rows can list
        // their words freely.
        words.sort();
        QCOMPARE(FileWords(l_file), words);
    }

    void separators_data()
    {
        QTest::addColumn<QChar>("character");
        QTest::addColumn<bool>("separates");
        QTest::newRow("a") << QChar(u'a') << false;
        QTest::newRow("Z") << QChar(u'Z') << false;
        QTest::newRow("0") << QChar(u'0') << false;
        // The whole range from U+0080 to U+00FF counts as word characters; the rows test both its
        // ends and the neighbours just outside, U+007F and U+0100.
        QTest::newRow("U+0080") << QChar(0x80) << false;
        QTest::newRow("U+00FF") << QChar(0xFF) << false;
        QTest::newRow("U+0100") << QChar(0x100) << true;
        QTest::newRow("space") << QChar(u' ') << true;
        QTest::newRow("minus") << QChar(u'-') << true;
        QTest::newRow("underscore") << QChar(u'_') << true;
        QTest::newRow("DEL") << QChar(0x7F) << true;
    }
    void separators()
    {
        QFETCH(QChar, character);
        QTEST(SharedFoldersManager::IsSearchTokenSeparator(character), "separates");
    }

    void scannedFileHasEveryFolderAboveIt()
    {
        FileTreeFixture l_tree;
        QVERIFY(l_tree.AddFile(QStringLiteral("Shared Stuff/Deep Folder/Song Title.ogg")));
        SharedFoldersManager l_manager;
        l_manager.AddSharedFolder(l_tree.Path(QStringLiteral("Shared Stuff")));
        const ItemPtr l_file = l_manager.GetSharedFileItem(
            l_tree.Path(QStringLiteral("Shared Stuff/Deep Folder/Song Title.ogg")));
        const QStringList l_words = FileWords(l_file);
        // A slash ends runs and whole parts alike, so the path's words are those of the root plus
        // those of the rest, whatever the temporary root is called.
        QStringList l_expected = SharedFoldersManager::SearchWords(l_tree.Root());
        l_expected << "shared"
                   << "stuff"
                   << "deep"
                   << "folder"
                   << "song"
                   << "title"
                   << "ogg"
                   << "title.ogg";
        for (const QString& l_word : l_expected)
            QVERIFY2(l_words.contains(l_word), qPrintable(l_word));
        // The folders above the shared one count too, up to the root of the file system.
        QVERIFY(l_words.contains(QDir::tempPath().section(QLatin1Char('/'), 1, 1).toLower()));
        // With every expected word found above, equal counts rule out extra ones. The set drops
        // repeats, in case the root already holds one of the listed words.
        QCOMPARE(l_words.size(), QSet<QString>(l_expected.begin(), l_expected.end()).size());
        // A rescan adds nothing.
        l_manager.RescanShares();
        QCOMPARE(FileWords(l_file), l_words);
    }
};

QUORVANE_TEST_MAIN(TestShareWords)
#include "tst_share_words.moc"
