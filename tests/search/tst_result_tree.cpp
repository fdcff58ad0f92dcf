/*
 * Checks how answers from peers become rows in a result tab: cell texts, shared rows, repeats,
 * sort order, filters and the limit on file rows. The tree has three levels, user, folder and
 * file, and each fills its own columns, so one file's line is read from three rows. A test starts
 * a search, hands its token and a made-up answer to AnnounceSearchAnswer, then reads the tree and
 * sometimes the item store. Rows appear at once but sorting is delayed, so tests of the sorted
 * order call WaitForSort first. Page and store are shared, so init() resets them before each run.
 */
#include "SearchFixture.h"
#include "TestMain.h"
#include "store/Limits.h"

#include <QComboBox>
#include <QPushButton>

// Lets an AnsweredFile travel in a QVariant, which addColumn and QFETCH need for the "file" column
// of cellsShowTheAnswer. The macro has to stand at global scope, so it cannot move into the
// namespace below.
Q_DECLARE_METATYPE(AnsweredFile)

namespace
{
// A length of -1 means that none was sent; the attributes cell then shows the bitrate and mode
// alone.
AnsweredFile Mp3(const QString& i_path, qint64 i_size, int i_bitrate, const QString& i_mode,
                 int i_length = -1)
{
    AnsweredFile l_file = File(i_path, i_size);
    l_file.bitrate = i_bitrate;
    l_file.mode = i_mode;
    l_file.lengthSeconds = i_length;
    return l_file;
}

// Files written "folder\\name|size", for short tables.
QList<AnsweredFile> Files(const QStringList& i_files)
{
    // "Music\Night.mp3|5" splits into the path and the size 5. An entry without "|" would get size
    // 0, because the missing field converts to 0.
    QList<AnsweredFile> l_files;
    for (const QString& l_file : i_files)
        l_files << File(l_file.section(QLatin1Char('|'), 0, 0),
                        l_file.section(QLatin1Char('|'), 1).toLongLong());
    return l_files;
}

// Every file row of a tab as "user|folder|name|size", sorted.
QStringList FileRows(QTreeWidget* ip_tree)
{
    // Reads the user from column 0 of the top row, the folder from column 3 of the middle row, and
    // name and size from columns 4 and 5 of the file row. Hidden rows are listed too.
    QStringList l_rows;
    for (int l_user = 0; l_user < ip_tree->topLevelItemCount(); ++l_user)
    {
        QTreeWidgetItem* lp_user = ip_tree->topLevelItem(l_user);
        for (int l_folder = 0; l_folder < lp_user->childCount(); ++l_folder)
        {
            QTreeWidgetItem* lp_folder = lp_user->child(l_folder);
            for (int l_file = 0; l_file < lp_folder->childCount(); ++l_file)
                l_rows << QStringList{lp_user->text(0), lp_folder->text(3), lp_folder->child(l_file)->text(4),
                                      lp_folder->child(l_file)->text(5)}
                              .join(QLatin1Char('|'));
        }
    }
    // Sorting makes comparisons independent of the tree's order. It is case-sensitive, so
    // "Night.mp3" comes before "night b.mp3", and expected lists must be written in that order.
    l_rows.sort();
    return l_rows;
}

QStringList UserColumn(QTreeWidget* ip_tree)
{
    QStringList l_users;
    for (int l_index = 0; l_index < ip_tree->topLevelItemCount(); ++l_index)
        l_users << ip_tree->topLevelItem(l_index)->text(0);
    return l_users;
}
} // namespace

class ResultTreeTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Env(); }
    // Qt Test calls this before every data row as well, so no row sees the answers of the one
    // before. The row limit is set back because aTabTakesNoMoreThanItsCap lowers it on the shared
    // page.
    void init()
    {
        Env().Reset();
        Env().page->SetMaxFileRows(Limits::searchTabFileRows);
    }

    void cellsShowTheAnswer_data()
    {
        QTest::addColumn<bool>("freeSlot");
        QTest::addColumn<QString>("queue");
        QTest::addColumn<QString>("speed");
        QTest::addColumn<AnsweredFile>("file");
        // In order: free slot or queue, speed, folder, file name, size, attributes. The first two
        // are read from the user row, the third from the folder row and the rest from the file
        // row.
        QTest::addColumn<QStringList>("cells");

        const AnsweredFile l_plain = File("Music\\song.mp3", 1000);
        QTest::newRow("free slot whatever the queue")
            << true << "7"
            << "2048" << l_plain << QStringList{"Y", "2.0", "Music", "song.mp3", "1,000", ""};
        QTest::newRow("no slot shows the queue")
            << false << "12"
            << "2048" << l_plain << QStringList{"12", "2.0", "Music", "song.mp3", "1,000", ""};
        // The speed is divided by 1024: 1536 gives 1.5, and 100 in the next row gives 0.098, shown
        // as 0.1.
        QTest::newRow("speed with one decimal")
            << true << "0"
            << "1536" << l_plain << QStringList{"Y", "1.5", "Music", "song.mp3", "1,000", ""};
        QTest::newRow("slow speed") << true << "0"
                                    << "100" << l_plain
                                    << QStringList{"Y", "0.1", "Music", "song.mp3", "1,000", ""};
        QTest::newRow("no speed") << true << "0"
                                  << "0" << l_plain << QStringList{"Y", "", "Music", "song.mp3", "1,000", ""};
        QTest::newRow("speed not a number")
            << true << "0"
            << "fast" << l_plain << QStringList{"Y", "", "Music", "song.mp3", "1,000", ""};
        // 2147483648 is one more than a signed 32-bit integer can hold; such a speed leaves the
        // cell blank, just as zero and text do.
        QTest::newRow("speed past 32 bits")
            << true << "0"
            << "2147483648" << l_plain << QStringList{"Y", "", "Music", "song.mp3", "1,000", ""};
        // Sizes, unlike speeds, go beyond 32 bits and are shown in full with grouped digits. Zero
        // and negative sizes, in the two rows below, give an empty cell.
        QTest::newRow("large size") << true << "0"
                                    << "2048" << File("Music\\big.iso", 3221225472LL)
                                    << QStringList{"Y", "2.0", "Music", "big.iso", "3,221,225,472", ""};
        QTest::newRow("empty file") << true << "0"
                                    << "2048" << File("Music\\empty.txt", 0)
                                    << QStringList{"Y", "2.0", "Music", "empty.txt", "", ""};
        QTest::newRow("negative size")
            << true << "0"
            << "2048" << File("Music\\odd.txt", -5) << QStringList{"Y", "2.0", "Music", "odd.txt", "", ""};
        QTest::newRow("folder reversed") << true << "0"
                                         << "2048" << File("Music\\Artist\\Album\\t.mp3", 1)
                                         << QStringList{"Y", "2.0", "Album/Artist/Music", "t.mp3", "1", ""};
        QTest::newRow("empty folder, row kept")
            << true << "0"
            << "2048" << File("\\loose.mp3", 1) << QStringList{"Y", "2.0", "", "loose.mp3", "1", ""};
        // Slash and backslash both separate folder names here. If only the backslash did, a "/"
        // would be left over as a name and show in the cell.
        QTest::newRow("separators only")
            << true << "0"
            << "2048" << File("\\\\/\\x.mp3", 1) << QStringList{"Y", "2.0", "", "x.mp3", "1", ""};
        // 205 seconds are 3 * 60 + 25, hence "3m25s"; the mode is shown in capitals.
        QTest::newRow("attributes") << true << "0"
                                    << "2048" << Mp3("a\\b.mp3", 1, 320, "cbr", 205)
                                    << QStringList{"Y", "2.0", "a", "b.mp3", "1", "320 CBR, 3m25s"};
        QTest::newRow("variable bitrate") << true << "0"
                                          << "2048" << Mp3("a\\b.mp3", 1, 171, "vbr")
                                          << QStringList{"Y", "2.0", "a", "b.mp3", "1", "171 VBR"};
    }
    void cellsShowTheAnswer()
    {
        QFETCH(bool, freeSlot);
        QFETCH(QString, queue);
        QFETCH(QString, speed);
        QFETCH(AnsweredFile, file);
        QFETCH(QStringList, cells);
        SearchEnvironment& l_env = Env();
        const uint l_token = l_env.Search(QStringLiteral("cells"));
        QVERIFY(AnnounceSearchAnswer(l_token, Answer("bob", {file}, freeSlot, speed, queue)).IsNotNull());
        QTreeWidget* lp_tree = l_env.Tab(0)->searchResults();
        QCOMPARE(lp_tree->topLevelItemCount(), 1);
        QTreeWidgetItem* lp_user = lp_tree->topLevelItem(0);
        QTreeWidgetItem* lp_folder = lp_user->child(0);
        QTreeWidgetItem* lp_file = lp_folder->child(0);
        const QStringList l_cells{lp_user->text(1), lp_user->text(2), lp_folder->text(3),
                                  lp_file->text(4), lp_file->text(5), lp_file->text(6)};
        QCOMPARE(l_cells, cells);
        QCOMPARE(lp_user->text(0), QStringLiteral("bob"));
        QCOMPARE(lp_user->textAlignment(1), int(Qt::AlignHCenter));
        QVERIFY(lp_user->isExpanded() && lp_folder->isExpanded());
        QVERIFY(!lp_user->isHidden() && !lp_folder->isHidden() && !lp_file->isHidden());
    }

    void namesArePlainText()
    {
        SearchEnvironment& l_env = Env();
        const uint l_token = l_env.Search(QStringLiteral("names"));
        const QString l_user = QStringLiteral("<b>bob</b>\x01");
        QVERIFY(AnnounceSearchAnswer(l_token, Answer(l_user, {File("<i>dir<\\&amp;\t.mp3")})).IsNotNull());
        // Tags, the entity, the tab and the control character all have to reach the cells
        // unchanged. The "1,000" is the size File() gives when none is passed.
        QCOMPARE(TreeLines(l_env.Tab(0)->searchResults()),
                 (QStringList{l_user + "|Y|2.0", "  <i>dir<", "    &amp;\t.mp3|1,000"}));
    }

    void answersOfOneUserShareTheirRows()
    {
        SearchEnvironment& l_env = Env();
        const uint l_token = l_env.Search(QStringLiteral("rows"));
        QVERIFY(AnnounceSearchAnswer(
                    l_token,
                    Answer("bob", {File("A\\1.mp3"), File("A\\1.mp3"), File("B\\2.mp3")}, false, "1024", "3"))
                    .IsNotNull());
        QVERIFY(
            AnnounceSearchAnswer(l_token, Answer("bob", {File("A\\3.mp3"), File("C\\4.mp3")}, true, "4096"))
                .IsNotNull());
        // The second answer said free slot and 4096, but the user row keeps "3" and "1.0" from the
        // first. Its A\3.mp3 joins the folder row A that is already there, and only C gets a new
        // one. 1.mp3 stands twice because one answer listed it twice.
        QCOMPARE(TreeLines(l_env.Tab(0)->searchResults()),
                 (QStringList{"bob|3|1.0", "  A", "    1.mp3|1,000", "    1.mp3|1,000", "    3.mp3|1,000",
                              "  B", "    2.mp3|1,000", "  C", "    4.mp3|1,000"}));
        // Every row is mirrored in the store, and each row finds its user row.
        QCOMPARE(d.GetType("search_results_user_node")->ItemCount(), size_t(1));
        QCOMPARE(d.GetType("search_results_folder_node")->ItemCount(), size_t(3));
        QCOMPARE(d.GetType("search_result_node")->ItemCount(), size_t(5));
        QTreeWidgetItem* lp_user = l_env.Tab(0)->searchResults()->topLevelItem(0);
        // A user row is its own user node; the folder B and the third file under A both lead back
        // to it, from one and two levels down.
        QCOMPARE(l_env.page->GetNodeUserNode(lp_user), lp_user);
        QCOMPARE(l_env.page->GetNodeUserNode(lp_user->child(1)), lp_user);
        QCOMPARE(l_env.page->GetNodeUserNode(lp_user->child(0)->child(2)), lp_user);
    }

    // A user's file shows once per tab: a file the user sent to this tab before is left out however often
    // a new answer repeats it, repeats inside one answer are all listed, and what the user or another user
    // sent to another tab, or another user to this one, is listed again.
    void aUsersFileShowsOncePerTab_data()
    {
        QTest::addColumn<bool>("earlierHere"); // the earlier answer went to this tab, else to another
        QTest::addColumn<QString>("earlierUser");
        QTest::addColumn<QStringList>("earlier");
        QTest::addColumn<QStringList>("files"); // bob's new answer to this tab
        QTest::addColumn<QStringList>("rows");  // this tab's file rows afterwards
        const QString l_night = QStringLiteral("Music\\Night.mp3|5");
        const QString l_b = QStringLiteral("Music\\night b.mp3|1");
        // With no earlier answer nothing counts as sent before, so all three copies stay: repeats
        // are judged against former answers, not within the new one.
        QTest::newRow("one file three times")
            << true << "bob" << QStringList() << QStringList{l_night, l_night, l_night}
            << QStringList{"bob|Music|Night.mp3|5", "bob|Music|Night.mp3|5", "bob|Music|Night.mp3|5"};
        QTest::newRow("same path, other size")
            << true << "bob" << QStringList() << QStringList{l_night, "Music\\Night.mp3|7"}
            << QStringList{"bob|Music|Night.mp3|5", "bob|Music|Night.mp3|7"};
        // Night.mp3 is dropped both times it occurs, and only "night b.mp3" is added to the row
        // that was there, which makes two rows.
        QTest::newRow("sent here before: every repeat left out")
            << true << "bob" << QStringList{l_night} << QStringList{l_night, l_b, l_night}
            << QStringList{"bob|Music|Night.mp3|5", "bob|Music|night b.mp3|1"};
        QTest::newRow("everything sent here before: nothing added")
            << true << "bob" << QStringList{l_night, l_b} << QStringList{l_b, l_night}
            << QStringList{"bob|Music|Night.mp3|5", "bob|Music|night b.mp3|1"};
        // The folder is part of what makes a file the same, so Other\Night.mp3 is new, and its
        // repeat within the answer is kept as well.
        QTest::newRow("same name in another folder is another file")
            << true << "bob" << QStringList{l_night}
            << QStringList{"Other\\Night.mp3|5", "Other\\Night.mp3|5"}
            << QStringList{"bob|Music|Night.mp3|5", "bob|Other|Night.mp3|5", "bob|Other|Night.mp3|5"};
        QTest::newRow("another user's copy is his")
            << true << "amy" << QStringList{l_night} << QStringList{l_night}
            << QStringList{"amy|Music|Night.mp3|5", "bob|Music|Night.mp3|5"};
        QTest::newRow("sent to another tab: listed again")
            << false << "bob" << QStringList{l_night, l_b} << QStringList{l_night, l_b}
            << QStringList{"bob|Music|Night.mp3|5", "bob|Music|night b.mp3|1"};
    }
    void aUsersFileShowsOncePerTab()
    {
        QFETCH(bool, earlierHere);
        QFETCH(QString, earlierUser);
        QFETCH(QStringList, earlier);
        QFETCH(QStringList, files);
        QFETCH(QStringList, rows);
        SearchEnvironment& l_env = Env();
        // Two searches with the same text still get a token and a tab each. An answer is placed by
        // its token, so the earlier one can be sent to either tab.
        const uint l_here = l_env.Search(QStringLiteral("night"));
        const uint l_other = l_env.Search(QStringLiteral("night"));
        SearchResultsForm* lp_here = l_env.Tab(0);
        QVERIFY(lp_here && l_env.Tab(1));
        if (!earlier.isEmpty())
            QVERIFY(AnnounceSearchAnswer(earlierHere ? l_here : l_other, Answer(earlierUser, Files(earlier)))
                        .IsNotNull());
        QVERIFY(AnnounceSearchAnswer(l_here, Answer("bob", Files(files))).IsNotNull());
        QCOMPARE(FileRows(lp_here->searchResults()), rows);
        // The tab's own count must leave out the dropped repeats too, not just the tree.
        QCOMPARE(lp_here->FileRowCount(), rows.size());
        // What is left out is not kept in the store either.
        QCOMPARE(d.GetType("search_result")->ItemCount(),
                 size_t(d.GetType("search_result_node")->ItemCount()));
        if (!earlierHere)
            QCOMPARE(FileRows(l_env.Tab(1)->searchResults()).size(), earlier.size());
    }

    void freeSlotOrder()
    {
        SearchEnvironment& l_env = Env();
        const uint l_token = l_env.Search(QStringLiteral("order"));
        struct User
        {
            const char* name;
            bool free;
            const char* speed;
            const char* queue;
        };
        const User l_users[] = {{"q12", false, "9000", "12"},    {"y-first", true, "1024", "5"},
                                {"q0", false, "1024", "0"},      {"q3-slow", false, "1024", "3"},
                                {"y-second", true, "1024", "0"}, {"qtext", false, "1024", "many"},
                                {"q3-fast", false, "4096", "3"}, {"y-fast", true, "8192", "9"}};
        for (const User& l_user : l_users)
            QVERIFY(AnnounceSearchAnswer(l_token, Answer(l_user.name, {File("f\\x.mp3")}, l_user.free,
                                                         l_user.speed, l_user.queue))
                        .IsNotNull());
        SearchResultsForm* lp_tab = l_env.Tab(0);
        QVERIFY(WaitForSort(lp_tab));
        // Free slots come first, whatever their queue: y-fast with 8192, then y-first and
        // y-second, equal at 1024 and so in order of arrival. The others go by shortest queue,
        // then by speed. "many" is no number and lands beside the queue of 0, behind q0, which
        // arrived earlier. q3-fast passes q3-slow with 4096 against 1024, and q12 is last despite
        // its 9000.
        QCOMPARE(UserColumn(lp_tab->searchResults()),
                 (QStringList{"y-fast", "y-first", "y-second", "q0", "qtext", "q3-fast", "q3-slow", "q12"}));
    }

    void speedAndFileNameOrder()
    {
        SearchEnvironment& l_env = Env();
        const uint l_token = l_env.Search(QStringLiteral("speed"));
        QVERIFY(AnnounceSearchAnswer(l_token, Answer("none", {File("f\\x")}, true, "0")).IsNotNull());
        QVERIFY(
            AnnounceSearchAnswer(l_token, Answer("slow", {File("f\\x")}, false, "1024", "1")).IsNotNull());
        QVERIFY(
            AnnounceSearchAnswer(l_token, Answer("fast", {File("f\\x")}, false, "9999", "50")).IsNotNull());
        QVERIFY(AnnounceSearchAnswer(l_token, Answer("slow-too", {File("f\\x")}, true, "1024")).IsNotNull());
        QVERIFY(AnnounceSearchAnswer(
                    l_token,
                    Answer("files", {File("f\\b song"), File("f\\a song"), File("f\\B song")}, true, "2048"))
                    .IsNotNull());
        SearchResultsForm* lp_tab = l_env.Tab(0);
        QVERIFY(WaitForSort(lp_tab));
        // The delayed sort has already run by now, so it cannot come in later and undo this one.
        // Sort() is called directly and needs no waiting.
        lp_tab->SetSortingParamters(2, Qt::DescendingOrder);
        lp_tab->Sort();
        QTreeWidget* lp_tree = lp_tab->searchResults();
        // Fastest first: 9999, 2048, 1024, 1024, none. slow-too arrived after slow at the same
        // speed but goes ahead of it, as it has a free slot.
        QCOMPARE(UserColumn(lp_tree), (QStringList{"fast", "files", "slow-too", "slow", "none"}));
        QTreeWidgetItem* lp_folder = lp_tree->topLevelItem(1)->child(0);
        // File names stay ascending although the users are sorted in descending order. They go by
        // character code, so the capital B comes before a and b.
        QCOMPARE((QStringList{lp_folder->child(0)->text(4), lp_folder->child(1)->text(4),
                              lp_folder->child(2)->text(4)}),
                 (QStringList{"B song", "a song", "b song"}));
    }

    void aBurstOfAnswersLeavesOneSortPending()
    {
        SearchEnvironment& l_env = Env();
        const uint l_token = l_env.Search(QStringLiteral("burst"));
        SearchResultsForm* lp_tab = l_env.Tab(0);
        const int l_before = delayedInvoker->PendingCount();
        for (const char* lp_user : {"a", "b", "c"})
            QVERIFY(
                AnnounceSearchAnswer(l_token, Answer(lp_user, {File("f\\x")}, false, "1", "5")).IsNotNull());
        // "1Sort()" is the string that Qt's SLOT(Sort()) macro makes; the pending call is looked
        // up by this exact text. Three answers may add just one such call, which the count below
        // confirms.
        QVERIFY(delayedInvoker->IsPending(lp_tab, QStringLiteral("1Sort()")));
        QCOMPARE(delayedInvoker->PendingCount(), l_before + 1);
        // Rows stay where they arrived until the sort runs.
        QCOMPARE(UserColumn(lp_tab->searchResults()), (QStringList{"a", "b", "c"}));
        QVERIFY(WaitForSort(lp_tab));
        QCOMPARE(lp_tab->searchResults()->sortColumn(), 1);
    }

    void filterHidesRows_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("visible");
        const QString l_bob = QStringLiteral("bob|Y|2.0");
        const QString l_eve = QStringLiteral("eve|Y|2.0");
        const QString l_best = QStringLiteral("  Best/Rock/Music");
        const QString l_jazz = QStringLiteral("  Jazz/Music");
        const QString l_song = QStringLiteral("    Song.mp3|5,000|256 VBR");
        const QString l_live = QStringLiteral("    Live One.mp3|5,000|128 CBR");
        const QStringList l_jazzFiles{"    a.mp3|2,000,000", "    b.mp3|2,000,000", "    c.mp3|2,000,000"};
        const QStringList l_eveRows{l_eve, "  Stuff/Live", "    x.mp3|10", "    y.mp3|10"};

        // Jazz stands before Best although it was sent later. This fits the order of the paths as
        // sent, Music\Jazz before Music\Rock\Best, not that of the reversed names shown in the
        // cells.
        QTest::newRow("empty") << QString()
                               << (QStringList{l_bob, l_jazz} + l_jazzFiles +
                                   QStringList{l_best, l_live, l_song} + l_eveRows);
        // The word counts in folder and file names alike, in any case: it hides "Live One.mp3"
        // and, through the folder Stuff/Live, everything of eve's.
        QTest::newRow("exclude word in a folder name")
            << "-live" << (QStringList{l_bob, l_jazz} + l_jazzFiles + QStringList{l_best, l_song});
        // Jazz has exactly 3 files and stays; Best and Stuff have 2 each and go, and eve's row
        // goes with her only folder.
        QTest::newRow("minimum files per folder") << "mfif:3" << (QStringList{l_bob, l_jazz} + l_jazzFiles);
        QTest::newRow("word only in a folder name") << "ROCK" << QStringList{l_bob, l_best, l_live, l_song};
        QTest::newRow("variable bitrate") << "isvbr" << QStringList{l_bob, l_best, l_song};
        // The limit is inclusive: 256 passes and 128 does not. Files without a bitrate, such as
        // those in Jazz, are hidden too.
        QTest::newRow("minimum bitrate") << "mbr:256" << QStringList{l_bob, l_best, l_song};
        QTest::newRow("minimum size") << "mfs:1" << (QStringList{l_bob, l_jazz} + l_jazzFiles);
        // Each word may match in a different place: "music" is found in the folder and "c.mp3" in
        // the file name.
        QTest::newRow("words across folder and file")
            << "music c.mp3" << QStringList{l_bob, l_jazz, l_jazzFiles[2]};
        QTest::newRow("nothing matches") << "zzz" << QStringList();
    }
    void filterHidesRows()
    {
        QFETCH(QString, filter);
        QFETCH(QStringList, visible);
        SearchEnvironment& l_env = Env();
        const uint l_token = l_env.Search(QStringLiteral("filter"));
        QVERIFY(AnnounceSearchAnswer(
                    l_token,
                    Answer("bob", {Mp3("Music\\Rock\\Best\\Live One.mp3", 5000, 128, "cbr"),
                                   Mp3("Music\\Rock\\Best\\Song.mp3", 5000, 256, "vbr"),
                                   File("Music\\Jazz\\a.mp3", 2000000), File("Music\\Jazz\\b.mp3", 2000000),
                                   File("Music\\Jazz\\c.mp3", 2000000)}))
                    .IsNotNull());
        QVERIFY(AnnounceSearchAnswer(
                    l_token, Answer("eve", {File("Live\\Stuff\\x.mp3", 10), File("Live\\Stuff\\y.mp3", 10)}))
                    .IsNotNull());
        SearchResultsForm* lp_tab = l_env.Tab(0);
        // QLineEdit reports a change only when its text differs. Without this first text the
        // "empty" case would set an empty line to empty and never run the filter.
        lp_tab->filterEdit()->setText(QStringLiteral("placeholder"));
        lp_tab->filterEdit()->setText(filter);
        QCOMPARE(TreeLines(lp_tab->searchResults(), true), visible);
    }

    void rowsAreFilteredAsTheyArrive()
    {
        SearchEnvironment& l_env = Env();
        const uint l_token = l_env.Search(QStringLiteral("arrive"));
        SearchResultsForm* lp_tab = l_env.Tab(0);
        lp_tab->filterEdit()->setText(QStringLiteral("bestsong"));
        QVERIFY(AnnounceSearchAnswer(l_token,
                                     Answer("bob", {File("Best\\Rock\\Song.mp3"), File("Best\\Rock\\x.mp3")}))
                    .IsNotNull());
        QVERIFY(AnnounceSearchAnswer(l_token, Answer("eve", {File("Other\\Song.mp3")})).IsNotNull());
        // A "-" marks a hidden row. On arrival the folder as shown and the file name are matched
        // as one string: "Rock/BestSong.mp3" contains "bestsong", while "Rock/Bestx.mp3" and
        // "OtherSong.mp3" do not. eve's user and folder rows are hidden because no file under them
        // is left.
        QCOMPARE(TreeLines(lp_tab->searchResults()),
                 (QStringList{"bob|Y|2.0", "  Rock/Best", "    Song.mp3|1,000", "    -x.mp3|1,000",
                              "-eve|Y|2.0", "  -Other", "    -Song.mp3|1,000"}));
        // Typed afterwards, the folder and the name are matched one after the other: no word runs across.
        lp_tab->filterEdit()->clear();
        // The line was cleared first because setting the same text again would not count as a
        // change, and the old result would stay.
        lp_tab->filterEdit()->setText(QStringLiteral("bestsong"));
        QVERIFY(TreeLines(lp_tab->searchResults(), true).isEmpty());
    }

    void savedFilters()
    {
        SearchEnvironment& l_env = Env();
        l_env.Search(QStringLiteral("one"));
        l_env.Search(QStringLiteral("two"));
        SearchResultsForm* lp_first = l_env.Tab(0);
        SearchResultsForm* lp_second = l_env.Tab(1);

        // Blank is never saved.
        lp_first->filterEdit()->setText(QStringLiteral("   "));
        lp_first->SaveFilterButton()->click();
        QCOMPARE(d.GetType("saved_filter")->ItemCount(), size_t(0));

        lp_first->filterEdit()->setText(QStringLiteral("rock live"));
        QCOMPARE(lp_first->SaveFilterButton()->text(), QStringLiteral("Save Filter"));
        lp_first->SaveFilterButton()->click();
        QVERIFY(d.GetType("saved_filter")->HasItem(Value("rock live")).IsNotNull());
        QCOMPARE(lp_first->SaveFilterButton()->text(), QStringLiteral("Remove Filter"));
        // Entry 0 is the box's title, so the first saved filter is entry 1. The tab that did not
        // save it must list it as well.
        for (SearchResultsForm* lp_tab : {lp_first, lp_second})
            QCOMPARE(lp_tab->SavedFiltersBox()->itemText(1), QStringLiteral("rock live"));

        // Blanks and capitals do not make another filter.
        lp_second->filterEdit()->setText(QStringLiteral("  Rock   LIVE "));
        QCOMPARE(lp_second->SaveFilterButton()->text(), QStringLiteral("Remove Filter"));
        lp_second->SaveFilterButton()->click();
        QCOMPARE(d.GetType("saved_filter")->ItemCount(), size_t(0));
        for (SearchResultsForm* lp_tab : {lp_first, lp_second})
        {
            QCOMPARE(lp_tab->SavedFiltersBox()->count(), 1);
            QCOMPARE(lp_tab->SaveFilterButton()->text(), QStringLiteral("Save Filter"));
        }

        // Picking one fills the line, which filters the tree; the box goes back to its title.
        lp_second->filterEdit()->setText(QStringLiteral("zzz"));
        lp_second->SaveFilterButton()->click();
        lp_second->filterEdit()->clear();
        QCOMPARE(lp_first->SavedFiltersBox()->count(), 2);
        lp_first->SavedFiltersBox()->setCurrentIndex(1);
        QCOMPARE(lp_first->filterEdit()->text(), QStringLiteral("zzz"));
        // Back at the title, the box can report a change again even when the same filter is picked
        // a second time.
        QCOMPARE(lp_first->SavedFiltersBox()->currentIndex(), 0);
        QCOMPARE(lp_first->SavedFiltersBox()->currentText(), QStringLiteral("-- saved filters"));
        QCOMPARE(lp_first->SaveFilterButton()->text(), QStringLiteral("Remove Filter"));
        // This is the token of the first search, whose tab is lp_first: two searches were made,
        // and their tokens follow one another.
        const uint l_token = SearchEnvironment::LastToken() - 1;
        QVERIFY(AnnounceSearchAnswer(l_token, Answer("bob", {File("a\\b.mp3")})).IsNotNull());
        QVERIFY(TreeLines(lp_first->searchResults(), true).isEmpty());
        // "Clear" shows every row again.
        for (QPushButton* lp_button : lp_first->findChildren<QPushButton*>())
            if (lp_button->text() == QStringLiteral("Clear"))
                lp_button->click();
        // One row each for the user, the folder and the file.
        QCOMPARE(TreeLines(lp_first->searchResults(), true).size(), 3);
    }

    void aTabTakesNoMoreThanItsCap()
    {
        SearchEnvironment& l_env = Env();
        l_env.page->SetMaxFileRows(4);
        const uint l_token = l_env.Search(QStringLiteral("cap"));
        const size_t l_results = d.GetType("search_result")->ItemCount();
        QVERIFY(AnnounceSearchAnswer(l_token, Answer("bob", {File("a\\1"), File("a\\2"), File("a\\3")}))
                    .IsNotNull());
        // bob's 3 files and these 2 would make 5, over the limit of 4, so the answer is refused
        // whole instead of being cut to fit. AnnounceSearchAnswer returns an item all the same, so
        // a refusal shows only in the tree, store and log. ann fails likewise, but dan's single
        // file brings the tab to exactly 4 and is taken: a refusal does not close the tab.
        QVERIFY(AnnounceSearchAnswer(l_token, Answer("eve%1", {File("a\\1"), File("a\\2")})).IsNotNull());
        QVERIFY(AnnounceSearchAnswer(l_token, Answer("ann", {File("a\\1"), File("a\\2")})).IsNotNull());
        QVERIFY(AnnounceSearchAnswer(l_token, Answer("dan", {File("a\\1")})).IsNotNull());
        QCOMPARE(UserColumn(l_env.Tab(0)->searchResults()), (QStringList{"bob", "dan"}));
        // The refused answers left the store with their files.
        QCOMPARE(d.GetType("search_results")->ItemCount(), size_t(2));
        QCOMPARE(d.GetType("search_result")->ItemCount(), l_results + 4);
        QStringList l_capLines;
        for (const QString& l_line : l_env.log.lines)
            if (l_line.startsWith(QStringLiteral("Search: ")))
                l_capLines << l_line;
        // Two answers were refused, but only the first, eve's, is logged. Her name holds "%1", a
        // marker that QString::arg() replaces, so it would be lost if the message were filled in
        // again after the name went in.
        QCOMPARE(l_capLines.size(), 1);
        // Names from the network are logged as they came, whatever they look like.
        QVERIFY2(l_capLines[0].contains(QStringLiteral("from user eve%1 not shown")),
                 qPrintable(l_capLines[0]));
    }
};

QUORVANE_TEST_MAIN(ResultTreeTest)
#include "tst_result_tree.moc"
