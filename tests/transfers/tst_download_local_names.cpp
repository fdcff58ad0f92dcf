// The names downloads take on disk when several map to one name: the first free "name (n).ext" among the
// names other unfinished downloads hold and the files already there, below "downloading" while a download
// waits and below "complete" when it finishes. The same names come out however many share one name, and
// each costs the search a few steps, not a walk past all the others.
#include "FunctionHandler.h"
#include "QueueFixture.h"
#include "TestMain.h"
#include "store/TurnScheduler.h"

#include <QDir>

#include <stdexcept>

#include <utime.h>

namespace
{

QString Dl()
{
    return QDir::homePath() + "/Quorvane Downloads";
}

Type* T(const char* ip_name)
{
    return d.GetType(ip_name);
}

constexpr qint64 c_size = 10;

void WriteFile(const QString& i_path, qint64 i_size)
{
    QDir().mkpath(QFileInfo(i_path).path());
    QFile l_file(i_path);
    QVERIFY(l_file.open(QIODevice::WriteOnly));
    l_file.write(QByteArray(int(i_size), 'x'));
}

// A name of 300 characters whose first 255 are the same for every `i_tail`.
std::string LongName(int i_tail)
{
    return std::string(290, 'x') + std::to_string(100000 + i_tail).substr(1) + ".flac";
}

// The numbered name as it was first written: the rule applied once per character cut.
QString NumberedAsFirstWritten(const QString& i_name, int i_number)
{
    if (i_number <= 1)
        return i_name;
    const qsizetype l_dot = i_name.lastIndexOf(QLatin1Char('.'));
    QString l_stem = l_dot > 0 ? i_name.left(l_dot) : i_name;
    const QString l_tail =
        QStringLiteral(" (%1)").arg(i_number) + (l_dot > 0 ? i_name.mid(l_dot) : QString());
    while (!l_stem.isEmpty() && SafeFileNameComponent(l_stem + l_tail) != l_stem + l_tail)
        l_stem.chop(1);
    return SafeFileNameComponent(l_stem + l_tail);
}

} // namespace

class DownloadLocalNamesTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QueueFixture> mp_fixture;

    TransferQueueManager& Q() { return mp_fixture->Queue(); }

    ItemPtr Entry(const QString& i_user, const QString& i_file)
    {
        return Q().GetDownloadEntry(i_user, i_file.toStdString(), "Music\\Album");
    }

    // Where the entry's file is now, below the download folder.
    QString Where(const ItemPtr& i_entry)
    {
        const bool l_complete = TransferQueueManager::StatusOf(i_entry) == QLatin1String("complete");
        return Q().GetDownloadTargetPath(i_entry, l_complete).replace('\\', '/').mid(Dl().size() + 1);
    }

    static std::string Track(int i_track)
    {
        return QStringLiteral("track %1.flac").arg(i_track, 3, 10, QLatin1Char('0')).toStdString();
    }

    // Saved downloads of eve's "Share\Disc NN" folders as a restart finds them: their disk names still to
    // claim. The queue is made again; its saved data is not loaded yet.
    QList<ItemPtr> SavedAlbumsToClaim(int i_folders, int i_perFolder)
    {
        QList<ItemPtr> l_saved;
        for (int l_folder = 0; l_folder < i_folders; ++l_folder)
            for (int l_index = 0; l_index < i_perFolder; ++l_index)
                l_saved << Q().AddDownload(
                    "eve", Track(l_index),
                    QStringLiteral("Share\\Disc %1").arg(l_folder, 2, 10, QLatin1Char('0')).toStdString(),
                    c_size, 0);
        for (const ItemPtr& l_entry : l_saved)
            l_entry.Disconnect("download_local_name");
        mp_fixture->RestartQueue();
        return l_saved;
    }

    static int ClaimedCount(const QList<ItemPtr>& i_entries)
    {
        int l_with = 0;
        for (const ItemPtr& l_entry : i_entries)
            l_with += l_entry.IsConnected("download_local_name") ? 1 : 0;
        return l_with;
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
        QDir(Dl()).removeRecursively();
    }

    void collisionCases_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("expected");
        // Steps: "add <user> <file>" from the folder Music\Album, "remove <user> <file>" from the list,
        // "finish <user> <file>" with its whole file fetched, "disk <path>" a file appears, "rm <path>" one
        // goes (paths below the download folder). Expected: each download's file, in the order added.
        const QString l_down = "downloading/Album/";
        const QString l_done = "complete/Album/";
        QTest::newRow("in the queue")
            << QStringList{"add a s.mp3", "add b s.mp3", "add c s.mp3"}
            << QStringList{l_down + "s.mp3", l_down + "s (2).mp3", l_down + "s (3).mp3"};
        QTest::newRow("on disk") << QStringList{"disk " + l_down + "s (2).mp3",
                                                "disk " + l_down + "s (3).mp3", "disk " + l_down + "s.mp3",
                                                "add a s.mp3", "add b s.mp3"}
                                 << QStringList{l_down + "s.mp3", l_down + "s (4).mp3"};
        QTest::newRow("mixed") << QStringList{"add a s.mp3", "disk " + l_down + "s (2).mp3",
                                              "add b s.mp3", "disk " + l_down + "s (4).mp3",
                                              "add c s.mp3", "add d s.mp3"}
                               << QStringList{l_down + "s.mp3", l_down + "s (3).mp3", l_down + "s (5).mp3",
                                              l_down + "s (6).mp3"};
        QTest::newRow("after a removal")
            << QStringList{"add a s.mp3", "add b s.mp3", "add c s.mp3",    "add d s.mp3", "remove b s.mp3",
                           "add e s.mp3", "add f s.mp3", "remove a s.mp3", "add g s.mp3"}
            << QStringList{l_down + "s (3).mp3", l_down + "s (4).mp3", l_down + "s (2).mp3",
                           l_down + "s (5).mp3", l_down + "s.mp3"};
        QTest::newRow("a file on disk deleted") << QStringList{"disk " + l_down + "s (2).mp3",
                                                               "disk " + l_down + "s (3).mp3",
                                                               "add a s.mp3",
                                                               "add b s.mp3",
                                                               "rm " + l_down + "s (3).mp3",
                                                               "add c s.mp3",
                                                               "rm " + l_down + "s (2).mp3",
                                                               "add d s.mp3"}
                                                << QStringList{l_down + "s.mp3", l_down + "s (4).mp3",
                                                               l_down + "s (3).mp3", l_down + "s (2).mp3"};
        QTest::newRow("finished beside finished files")
            << QStringList{"add a s.mp3",
                           "finish a s.mp3",
                           "add b s.mp3",
                           "finish b s.mp3",
                           "add c s.mp3",
                           "finish c s.mp3",
                           "rm " + l_done + "s (2).mp3",
                           "add d s.mp3",
                           "finish d s.mp3",
                           "add e s.mp3",
                           "finish e s.mp3"}
            << QStringList{l_done + "s.mp3", l_done + "s (2).mp3", l_done + "s (3).mp3", l_done + "s (2).mp3",
                           l_done + "s (4).mp3"};
        QTest::newRow("finished beside names the queue holds")
            << QStringList{"add a s.mp3",    "add b s.mp3",    "add c s.mp3", "disk " + l_done + "s.mp3",
                           "finish a s.mp3", "finish b s.mp3", "add d s.mp3"}
            << QStringList{l_done + "s (4).mp3", l_done + "s (2).mp3", l_down + "s (3).mp3",
                           l_down + "s.mp3"};
        QTest::newRow("a finished download lets go of its name")
            << QStringList{"add a s.mp3",    "add b s.mp3", "add c s.mp3",
                           "finish b s.mp3", "add d s.mp3", "add e s.mp3"}
            << QStringList{l_down + "s.mp3", l_done + "s (2).mp3", l_down + "s (3).mp3", l_down + "s (2).mp3",
                           l_down + "s (4).mp3"};
        QTest::newRow("other names and folders apart")
            << QStringList{"add a s.mp3", "add b t.mp3", "add c s.mp3", "add d t.mp3", "add e s"}
            << QStringList{l_down + "s.mp3", l_down + "t.mp3", l_down + "s (2).mp3", l_down + "t (2).mp3",
                           l_down + "s"};
    }

    void numberedNamesAsBefore_data()
    {
        QTest::addColumn<QString>("name");
        const QString l_emoji = QString::fromUtf8("\xF0\x9F\x8E\xB5");
        QTest::newRow("short") << "song.mp3";
        QTest::newRow("no extension") << "README";
        QTest::newRow("leading dot") << ".hidden";
        QTest::newRow("two dots") << "a.tar.gz";
        QTest::newRow("ascii at the limit") << QString(251, 'a') + ".mp3";
        QTest::newRow("two-byte characters") << QString(140, QChar(0xE9)) + ".ogg";
        QTest::newRow("three-byte characters") << QString(85, QChar(0x4E2D));
        QTest::newRow("three-byte with extension") << QString(84, QChar(0x4E2D)) + ".flac";
        QTest::newRow("surrogate pairs") << l_emoji.repeated(63) + ".mp3";
        QTest::newRow("mixed widths")
            << (QString(QChar(0xE9)) + "b" + QString(QChar(0x4E2D))).repeated(42) + ".x";
        QTest::newRow("slash kept apart") << QString(250, 'a') + "/b.mp3";
        QTest::newRow("long extension") << "a." + QString(260, 'e');
    }

    // Numbered names are what they always were, for names of every width at the length limit.
    void numberedNamesAsBefore()
    {
        QFETCH(QString, name);
        for (int l_number : {1, 2, 9, 10, 99, 100, 12345, 100000})
            QCOMPARE(NumberedNames::Numbered(name, l_number), NumberedAsFirstWritten(name, l_number));
    }

    // The names chosen are those of a walk from the file's own name up, whatever came before.
    void collisionCases()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, expected);
        QList<std::pair<QString, QString>> l_added;
        for (const QString& l_step : steps)
        {
            const QStringList l_words = l_step.split(' ');
            const QString l_verb = l_words.at(0);
            const QString l_rest = l_step.section(' ', 1);
            if (l_verb == "disk")
                WriteFile(Dl() + "/" + l_rest, 3);
            else if (l_verb == "rm")
                QVERIFY(QFile::remove(Dl() + "/" + l_rest));
            else if (l_verb == "add")
            {
                Q().AddDownload(l_words.at(1), l_words.at(2).toStdString(), "Music\\Album", c_size, 0);
                l_added << std::pair(l_words.at(1), l_words.at(2));
            }
            else if (l_verb == "remove")
            {
                Q().RemoveDownload(Entry(l_words.at(1), l_words.at(2)));
                l_added.removeOne(std::pair(l_words.at(1), l_words.at(2)));
            }
            else if (l_verb == "finish")
            {
                // The whole file fetched, whose move is then retried: it is finished from disk.
                const ItemPtr l_entry = Entry(l_words.at(1), l_words.at(2));
                WriteFile(Q().GetDownloadTargetPath(l_entry, false).replace('\\', '/'), c_size);
                Q().RequeueDownload(l_entry);
                QCOMPARE(TransferQueueManager::StatusOf(l_entry), QStringLiteral("complete"));
            }
            else
                QFAIL(qPrintable("unknown step " + l_step));
        }
        QStringList l_where;
        for (const auto& [l_user, l_file] : l_added)
            l_where << Where(Entry(l_user, l_file));
        QCOMPARE(l_where, expected);
    }

    // Files whose names share their first 255 bytes all map to one name. Each takes the next number, with
    // its stem shortened to fit, and the search tests a few names for each, not every name taken so far.
    void namesOfOneLengthLimitCostAStepEach()
    {
        constexpr int l_count = 400;
        const quint64 l_before = Q().LocalNamesTested();
        for (int l_index = 0; l_index < l_count; ++l_index)
            Q().AddDownload("eve", LongName(l_index), "Share\\Long", 1, 0);
        const quint64 l_tested = Q().LocalNamesTested() - l_before;
        QVERIFY2(l_tested <= 3 * quint64(l_count), qPrintable(QString::number(l_tested)));

        const QString l_plain(255, QLatin1Char('x'));
        const QList<int> l_checked = {0, 1, 2, 9, 99, l_count - 1};
        for (int l_index : l_checked)
        {
            const ItemPtr l_entry = Q().GetDownloadEntry("eve", LongName(l_index), "Share\\Long");
            const QString l_number = QStringLiteral(" (%1)").arg(l_index + 1);
            const QString l_name = l_index == 0 ? l_plain : l_plain.left(255 - l_number.size()) + l_number;
            QCOMPARE(Q().GetDownloadTargetPath(l_entry, false).section('\\', -1), l_name);
        }
        QSet<QString> l_names;
        for (const ItemPtr& l_entry : T("download_entry")->GetItems())
            l_names.insert(Q().GetDownloadTargetPath(l_entry, false));
        QCOMPARE(l_names.size(), l_count);
    }

    // Downloads saved before names were owned claim theirs at start, in their order; many of one name cost
    // the start a few steps each.
    void savedDownloadsOfOneNameClaimCheaply()
    {
        constexpr int l_count = 400;
        QList<ItemPtr> l_entries;
        for (int l_index = 0; l_index < l_count; ++l_index)
            l_entries << Q().AddDownload("eve", LongName(l_index), "Share\\Long", 1, 0);
        for (const ItemPtr& l_entry : l_entries)
            l_entry.Disconnect("download_local_name");
        mp_fixture->RestartQueue();
        Q().DataLoaded();
        QVERIFY2(Q().LocalNamesTested() <= 3 * quint64(l_count),
                 qPrintable(QString::number(Q().LocalNamesTested())));
        const QString l_plain(255, QLatin1Char('x'));
        QCOMPARE(Q().GetDownloadTargetPath(l_entries.at(0), false).section('\\', -1), l_plain);
        const QString l_last = QStringLiteral(" (%1)").arg(l_count);
        QCOMPARE(Q().GetDownloadTargetPath(l_entries.at(l_count - 1), false).section('\\', -1),
                 l_plain.left(255 - l_last.size()) + l_last);
    }

    // After a load, saved downloads without names claim theirs a bounded slice per turn, in their order, and
    // end with the names one pass over them all gives: a download whose file is asked for meanwhile first has
    // those before it claim, a new download of their folder claims after every saved one, and one removed
    // before its turn is never touched.
    void savedDownloadsClaimOverTurns()
    {
        constexpr int l_count = 1000;
        QList<ItemPtr> l_entries;
        QStringList l_oneGo;
        for (int l_index = 0; l_index < l_count; ++l_index)
            l_entries << Q().AddDownload("eve", LongName(l_index), "Share\\Long", 1, 0);
        for (const ItemPtr& l_entry : l_entries)
            l_oneGo << Q().GetDownloadTargetPath(l_entry, false);
        for (const ItemPtr& l_entry : l_entries)
            l_entry.Disconnect("download_local_name");
        mp_fixture->RestartQueue();
        const auto l_claimed = [&]
        {
            int l_with = 0;
            for (const ItemPtr& l_entry : l_entries)
                l_with += l_entry.IsConnected("download_local_name") ? 1 : 0;
            return l_with;
        };

        Q().DataLoaded();
        QCOMPARE(l_claimed(), 0);
        TurnScheduler::Instance().RunOneTurn();
        const int l_firstTurn = l_claimed();
        QVERIFY(l_firstTurn > 0);
        QVERIFY2(l_firstTurn <= int(TransferQueueManager::c_loadClaimsPerStep), QByteArray::number(l_firstTurn));

        const int l_asked = 600;
        QVERIFY(l_asked >= l_firstTurn);
        QCOMPARE(Q().GetDownloadTargetPath(l_entries.at(l_asked), false), l_oneGo.at(l_asked));
        QCOMPARE(l_claimed(), l_asked + 1);

        // The last one goes while it waits: the others are named as if it had never been.
        Q().RemoveDownload(l_entries.takeLast());
        l_oneGo.removeLast();
        QCOMPARE(l_claimed(), l_asked + 1);

        // The new one waits its turn behind them, claiming nothing of theirs in the call.
        const ItemPtr l_new = Q().AddDownload("eve", LongName(l_count), "Share\\Long", 1, 0);
        QCOMPARE(l_claimed(), l_asked + 1);
        QVERIFY(!l_new.IsConnected("download_local_name"));
        QVERIFY(TurnScheduler::Instance().RunUntilIdle(100000));
        QCOMPARE(l_claimed(), l_count - 1);
        QVERIFY(l_new.IsConnected("download_local_name"));
        QStringList l_names;
        for (const ItemPtr& l_entry : l_entries)
            l_names << Q().GetDownloadTargetPath(l_entry, false);
        QCOMPARE(l_names, l_oneGo);
        const QString l_last = QStringLiteral(" (%1)").arg(l_count);
        QCOMPARE(Q().GetDownloadTargetPath(l_new, false).section('\\', -1),
                 QString(255, QLatin1Char('x')).left(255 - l_last.size()) + l_last);
    }

    void newDownloadClaimsOnlyItsFolder_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("pushed");
        QTest::addColumn<int>("claimedInCall");
        QTest::addColumn<QString>("name");
        // Twenty folders of a hundred saved downloads each, "track 000.flac" to "track 099.flac".
        QTest::newRow("a folder no saved one is in") << "Share\\Other" << 0 << false << 0 << "track 050.flac";
        QTest::newRow("a saved folder, asked by the user")
            << "Share\\Disc 07" << 0 << false << 0 << "track 050 (2).flac";
        QTest::newRow("a saved folder, pushed by a peer")
            << "Share\\Disc 07" << 0 << true << 1 << "track 050 (2).flac";
        QTest::newRow("another share's folder of the same name")
            << "Elsewhere\\Disc 07" << 0 << false << 0 << "track 050 (2).flac";
        QTest::newRow("the saved folder's name one level up")
            << "Share\\Disc 07" << 1 << false << 0 << "track 050.flac";
    }

    // The first download added after a start with thousands of saved downloads still to claim their names
    // claimed every one of them in the call. Names are contested only within a folder, and there only by
    // names whose numbered names meet: a new download has at most those saved ones of its own folder claim
    // before it (a push, written to at once), and otherwise waits behind them for its turn. Either way a saved download keeps the name one pass over them gives, and a
    // new one of the same name is numbered after it.
    void newDownloadClaimsOnlyItsFolder()
    {
        QFETCH(QString, folder);
        QFETCH(int, level);
        QFETCH(bool, pushed);
        QFETCH(int, claimedInCall);
        QFETCH(QString, name);
        constexpr int l_folders = 20;
        constexpr int l_perFolder = 100;
        const QList<ItemPtr> l_saved = SavedAlbumsToClaim(l_folders, l_perFolder);
        const auto l_claimed = [&] { return ClaimedCount(l_saved); };
        Q().DataLoaded();
        // Claiming under way: the first turn's slice is done, the folder asked for is still to come.
        TurnScheduler::Instance().RunOneTurn();
        const int l_before = l_claimed();
        QVERIFY(l_before > 0 && l_before <= 7 * l_perFolder);
        QVERIFY(!l_saved.at(7 * l_perFolder).IsConnected("download_local_name"));

        const ItemPtr l_new = Q().AddDownload("bob", Track(50), folder.toStdString(), c_size, level, pushed);
        QCOMPARE(l_claimed() - l_before, claimedInCall);
        // Asked for before its turn, the new download's file already has its lasting name.
        QCOMPARE(Q().GetDownloadTargetPath(l_new, false).section('\\', -1), name);
        QVERIFY(l_claimed() - l_before <= l_perFolder);

        QVERIFY(TurnScheduler::Instance().RunUntilIdle(100000));
        QCOMPARE(l_claimed(), l_folders * l_perFolder);
        QSet<QString> l_paths;
        for (const ItemPtr& l_entry : l_saved)
        {
            const QString l_path = Q().GetDownloadTargetPath(l_entry, false);
            QCOMPARE(l_path.section('\\', -1), QString::fromStdString(l_entry["file_name"].AsStdString()));
            l_paths.insert(l_path);
        }
        l_paths.insert(Q().GetDownloadTargetPath(l_new, false));
        QCOMPARE(l_paths.size(), l_folders * l_perFolder + 1);
        QCOMPARE(Q().GetDownloadTargetPath(l_new, false).section('\\', -1), name);
    }

    void aCallClaimsOnlyWhatItsNameDependsOn_data()
    {
        QTest::addColumn<int>("perFolder");
        QTest::addColumn<QString>("call");
        QTest::addColumn<int>("claimedInCall");
        QTest::addColumn<QString>("name");
        for (const int l_perFolder : {40, 400})
        {
            const QByteArray l_size = QByteArray::number(l_perFolder);
            QTest::newRow(l_size + " saved, a push of a saved name")
                << l_perFolder << "push" << 1 << "track 020 (2).flac";
            QTest::newRow(l_size + " saved, a push of a name none holds")
                << l_perFolder << "push new" << 0 << "fresh.flac";
            QTest::newRow(l_size + " saved, the last one's path asked for")
                << l_perFolder << "ask last" << 1 << QString::fromStdString(Track(l_perFolder - 1));
        }
    }

    // A push into a folder of many saved downloads still to claim their names, or the first look at the
    // path of the last of them, claimed every one before it in the call: the cost of one push grew with the
    // folder. Only the saved downloads whose names may contend with it claim now, as many at 400 as at 40,
    // and the rest of the folder keeps its turns.
    void aCallClaimsOnlyWhatItsNameDependsOn()
    {
        QFETCH(int, perFolder);
        QFETCH(QString, call);
        QFETCH(int, claimedInCall);
        QFETCH(QString, name);
        const QList<ItemPtr> l_saved = SavedAlbumsToClaim(2, perFolder);
        Q().DataLoaded();
        const int l_before = ClaimedCount(l_saved);
        QCOMPARE(l_before, 0);
        QString l_got;
        if (call == QLatin1String("ask last"))
            l_got = Q().GetDownloadTargetPath(l_saved.at(2 * perFolder - 1), false).section('\\', -1);
        else
        {
            const std::string l_file = call == QLatin1String("push") ? Track(20) : std::string("fresh.flac");
            const ItemPtr l_pushed = Q().AddDownload("bob", l_file, "Share\\Disc 01", c_size, 0, true);
            l_got = Q().GetDownloadTargetPath(l_pushed, false).section('\\', -1);
        }
        QCOMPARE(ClaimedCount(l_saved) - l_before, claimedInCall);
        QCOMPARE(l_got, name);
        QVERIFY(TurnScheduler::Instance().RunUntilIdle(100000));
        QCOMPARE(ClaimedCount(l_saved), 2 * perFolder);
        for (const ItemPtr& l_entry : l_saved)
            QCOMPARE(Q().GetDownloadTargetPath(l_entry, false).section('\\', -1),
                     QString::fromStdString(l_entry["file_name"].AsStdString()));
    }

    void claimsOnDemandGiveTheNamesOfOnePass_data()
    {
        QTest::addColumn<QString>("call");
        QTest::newRow("a push of a name held twice") << "push a.txt";
        QTest::newRow("a push of a numbered name held") << "push a (2).txt";
        QTest::newRow("a push of a name on disk") << "push c.txt";
        QTest::newRow("a push of a long name") << "push long";
        QTest::newRow("a push of a name none holds") << "push z.txt";
        QTest::newRow("the path of a late holder of a name") << "ask 4";
        QTest::newRow("the path of the last long name") << "ask 10";
        QTest::newRow("the path of a numbered name") << "ask 3";
        QTest::newRow("the path of a numbered name on disk") << "ask 9";
        QTest::newRow("the path of a name numbered twice") << "ask 11";
        QTest::newRow("a download the user adds") << "add a.txt";
    }

    // Saved downloads of one folder whose names meet in many ways ("a.txt" by three users beside "a (2).txt",
    // "a (3).txt" and "a (2) (2).txt", which is also the second name of "a (2).txt", names cut at the length
    // limit and a short name one of them is cut to, files already on disk), claimed on demand in any order,
    // end with exactly the names one pass over them in download order gives, and so does the new download.
    void claimsOnDemandGiveTheNamesOfOnePass()
    {
        QFETCH(QString, call);
        const QString l_folder = Dl() + "/downloading/Mix";
        WriteFile(l_folder + "/a (4).txt", 1);
        WriteFile(l_folder + "/c.txt", 1);
        WriteFile(l_folder + "/" + NumberedNames::Numbered(QString(255, QLatin1Char('x')), 2), 1);
        // A long name's numbered names are cut: the third is also a short name of its own.
        const std::string l_cutThird = NumberedNames::Numbered(QString(255, QLatin1Char('x')), 3).toStdString();
        const QList<std::pair<QString, std::string>> l_keys = {
            {"eve", "a.txt"},  {"eve", "b.txt"},     {"bob", "a.txt"},     {"eve", "a (2).txt"},
            {"carl", "a.txt"}, {"eve", l_cutThird},  {"eve", LongName(1)}, {"bob", LongName(2)},
            {"eve", "c.txt"},  {"dan", "a (3).txt"}, {"eve", LongName(3)}, {"fay", "a (2) (2).txt"}};
        QList<ItemPtr> l_saved;
        for (const auto& [l_user, l_file] : l_keys)
            l_saved << Q().AddDownload(l_user, l_file, "Share\\Mix", c_size, 0);
        for (int l_index = 0; l_index < 30; ++l_index)
            l_saved << Q().AddDownload("eve", Track(l_index), "Share\\Mix", c_size, 0);
        std::string l_file = call.section(' ', 1).toStdString();
        if (l_file == "long")
            l_file = LongName(4);
        const bool l_push = call.startsWith(QLatin1String("push"));
        const auto l_names = [&](const ItemPtr& i_new)
        {
            QStringList l_all;
            for (const ItemPtr& l_entry : l_saved)
                l_all << Q().GetDownloadTargetPath(l_entry, false).section('\\', -1);
            if (i_new.IsNotNull())
                l_all << Q().GetDownloadTargetPath(i_new, false).section('\\', -1);
            return l_all;
        };
        const auto l_restart = [&]
        {
            for (const ItemPtr& l_entry : l_saved)
                l_entry.Disconnect("download_local_name");
            mp_fixture->RestartQueue();
            Q().DataLoaded();
        };

        // One pass: every saved download claims in the turns, then the new one comes.
        l_restart();
        QVERIFY(TurnScheduler::Instance().RunUntilIdle(100000));
        ItemPtr l_new;
        if (l_push || call.startsWith(QLatin1String("add")))
            l_new = Q().AddDownload("zed", l_file, "Share\\Mix", c_size, 0, l_push);
        const QStringList l_onePass = l_names(l_new);
        if (l_new.IsNotNull())
            Q().RemoveDownload(l_new);
        QCOMPARE(QSet<QString>(l_onePass.cbegin(), l_onePass.cend()).size(), l_onePass.size());

        // On demand: the call first, with nothing claimed yet, the rest in the turns after it.
        l_restart();
        QCOMPARE(ClaimedCount(l_saved), 0);
        l_new = ItemPtr();
        if (l_push || call.startsWith(QLatin1String("add")))
            l_new = Q().AddDownload("zed", l_file, "Share\\Mix", c_size, 0, l_push);
        else
            Q().GetDownloadTargetPath(l_saved.at(call.section(' ', 1).toInt()), false);
        // The thirty tracks contend with none of them.
        QVERIFY2(ClaimedCount(l_saved) <= l_keys.size(), QByteArray::number(ClaimedCount(l_saved)));
        QVERIFY(TurnScheduler::Instance().RunUntilIdle(100000));
        QCOMPARE(l_names(l_new), l_onePass);
    }

    void oneNameInManyFoldersCostsAPushAStep_data()
    {
        QTest::addColumn<int>("folders");
        QTest::addColumn<int>("level");
        QTest::newRow("few folders") << 50 << 0;
        QTest::newRow("many folders") << 2000 << 0;
        QTest::newRow("many folders, one level up") << 2000 << 1;
    }

    // One file name ("cover.jpg") in every folder of a large download: the search for a free name asks
    // about the holders of that name in the download's own folder, not about every holder of the name, so
    // a push costs as much with thousands of folders queued as with a few. Each still gets the plain name.
    void oneNameInManyFoldersCostsAPushAStep()
    {
        QFETCH(int, folders);
        QFETCH(int, level);
        const auto l_folder = [&](int i_index)
        { return "Share\\Albums\\A" + std::to_string(i_index) + "\\Disc"; };
        for (int l_index = 0; l_index < folders; ++l_index)
            Q().AddDownload("eve", "cover.jpg", l_folder(l_index), 1, level);
        constexpr int l_measured = 50;
        const quint64 l_before = Q().NameHoldersVisited() + Q().LocalNamesTested();
        for (int l_index = folders; l_index < folders + l_measured; ++l_index)
            Q().AddDownload("eve", "cover.jpg", l_folder(l_index), 1, level);
        const quint64 l_work = Q().NameHoldersVisited() + Q().LocalNamesTested() - l_before;
        QVERIFY2(l_work <= 3 * quint64(l_measured), qPrintable(QString::number(l_work)));

        // Level 0 puts every "Disc" folder in one relative folder, so they number; level 1 keeps them apart.
        const ItemPtr l_last = Q().GetDownloadEntry("eve", "cover.jpg", l_folder(folders + l_measured - 1));
        const QString l_expected =
            level == 0 ? QStringLiteral("cover (%1).jpg").arg(folders + l_measured) : QStringLiteral("cover.jpg");
        QCOMPARE(Q().GetDownloadTargetPath(l_last, false).section('\\', -1), l_expected);
        // A removed holder lets go of its name: the next push in that folder takes it.
        if (level == 1)
        {
            const ItemPtr l_first = Q().GetDownloadEntry("eve", "cover.jpg", l_folder(0));
            Q().RemoveDownload(l_first);
            const ItemPtr l_again = Q().AddDownload("bob", "cover.jpg", l_folder(0), 1, level);
            QCOMPARE(Q().GetDownloadTargetPath(l_again, false).section('\\', -1), QStringLiteral("cover.jpg"));
            const ItemPtr l_second = Q().AddDownload("carl", "cover.jpg", l_folder(0), 1, level);
            QCOMPARE(Q().GetDownloadTargetPath(l_second, false).section('\\', -1),
                     QStringLiteral("cover (2).jpg"));
        }
    }

    void namesOnDiskCostAPushAStep_data()
    {
        QTest::addColumn<int>("onDisk");
        QTest::newRow("few on disk") << 20;
        QTest::newRow("many on disk") << 1000;
    }

    // Files "s (k).mp3" already lie in the folder from an earlier run. The first download to walk past them
    // reads the folder once rather than looking at each; each new download of "s.mp3" takes the next free
    // number; while the folder has not changed since, none of those files is tested again, so a push costs
    // the same however many lie there. A file deleted later is free again at once.
    void namesOnDiskCostAPushAStep()
    {
        QFETCH(int, onDisk);
        const QString l_folder = Dl() + "/downloading/Album";
        for (int l_number = 2; l_number <= onDisk + 1; ++l_number)
            WriteFile(l_folder + QStringLiteral("/s (%1).mp3").arg(l_number), 1);
        // The files were written an hour ago.
        const time_t l_then = time(nullptr) - 3600;
        const utimbuf l_times{l_then, l_then};
        QCOMPARE(utime(QFile::encodeName(l_folder).constData(), &l_times), 0);

        Q().AddDownload("u0", "s.mp3", "Music\\Album", 1, 0);
        // The walk past them all looks at the disk a bounded number of times, many files there or few.
        const quint64 l_looksBefore = Q().LocalDiskLooks();
        Q().AddDownload("u1", "s.mp3", "Music\\Album", 1, 0);
        QVERIFY2(Q().LocalDiskLooks() - l_looksBefore <= 70,
                 qPrintable(QString::number(Q().LocalDiskLooks() - l_looksBefore)));
        constexpr int l_measured = 50;
        const quint64 l_before = Q().LocalNamesTested();
        for (int l_index = 2; l_index < 2 + l_measured; ++l_index)
            Q().AddDownload(QStringLiteral("u%1").arg(l_index), "s.mp3", "Music\\Album", 1, 0);
        const quint64 l_tested = Q().LocalNamesTested() - l_before;
        QVERIFY2(l_tested <= 3 * quint64(l_measured), qPrintable(QString::number(l_tested)));
        QCOMPARE(Where(Entry("u1", "s.mp3")), QStringLiteral("downloading/Album/s (%1).mp3").arg(onDisk + 2));
        QCOMPARE(Where(Entry(QStringLiteral("u%1").arg(l_measured + 1), "s.mp3")),
                 QStringLiteral("downloading/Album/s (%1).mp3").arg(onDisk + l_measured + 2));

        QVERIFY(QFile::remove(l_folder + "/s (3).mp3"));
        Q().AddDownload("late", "s.mp3", "Music\\Album", 1, 0);
        QCOMPARE(Where(Entry("late", "s.mp3")), QStringLiteral("downloading/Album/s (3).mp3"));
    }

    void aClaimThatThrowsCostsOnlyItself_data()
    {
        QTest::addColumn<bool>("inTheTurns");
        QTest::newRow("in a step of the claims") << true;
        QTest::newRow("in a download's claim of those before it") << false;
    }

    // A receiver of a saved download's new name throws, in a step of the claims after a load or while a
    // download has those before it in its folder claim. The names claimed before stay, every other saved
    // download still claims its own name, and a new download of the same name in their folder is numbered
    // after them.
    void aClaimThatThrowsCostsOnlyItself()
    {
        QFETCH(bool, inTheTurns);
        constexpr int l_folders = 10;
        constexpr int l_perFolder = 100;
        const QList<ItemPtr> l_saved = SavedAlbumsToClaim(l_folders, l_perFolder);
        const auto l_claimed = [&] { return ClaimedCount(l_saved); };
        // Twenty users' downloads of one name in one of the folders, saved after the albums.
        QList<ItemPtr> l_oneName;
        for (int l_user = 0; l_user < 20; ++l_user)
            l_oneName << Q().AddDownload(QStringLiteral("u%1").arg(l_user), "shared.flac", "Share\\Disc 05", c_size, 0);
        for (const ItemPtr& l_entry : l_oneName)
            l_entry.Disconnect("download_local_name");
        Q().DataLoaded();
        TurnScheduler::Instance().RunOneTurn();
        const int l_firstTurn = l_claimed();
        QVERIFY(l_firstTurn > 0 && l_firstTurn < 5 * l_perFolder);
        QCOMPARE(ClaimedCount(l_oneName), 0);

        // The tenth name claimed from here on fails in its receiver, once.
        DataHandler l_handlers;
        int l_names = 0;
        d.AddConnectionEventHandler(T("download_entry"), T("download_local_name"),
                                    l_handlers.AddHandler(new FunctionHandler<ConnectionInfo&>(
                                        [&](ConnectionInfo&)
                                        {
                                            if (++l_names == 10)
                                                throw std::runtime_error("receiver failed");
                                        })));
        if (inTheTurns)
            TurnScheduler::Instance().RunOneTurn();
        else
        {
            // The last of one name has the nineteen before it claim theirs first.
            QCOMPARE(Q().GetDownloadTargetPath(l_oneName.last(), false).section('\\', -1),
                     QStringLiteral("shared (20).flac"));
            QCOMPARE(ClaimedCount(l_oneName), 20);
        }
        QVERIFY(l_names >= 10);

        const ItemPtr l_new = Q().AddDownload("bob", Track(50), "Share\\Disc 07", c_size, 0);
        QVERIFY(TurnScheduler::Instance().RunUntilIdle(100000));
        QCOMPARE(l_claimed(), l_folders * l_perFolder);
        QSet<QString> l_paths;
        for (const ItemPtr& l_entry : l_saved)
        {
            const QString l_path = Q().GetDownloadTargetPath(l_entry, false);
            QCOMPARE(l_path.section('\\', -1), QString::fromStdString(l_entry["file_name"].AsStdString()));
            l_paths.insert(l_path);
        }
        QCOMPARE(Q().GetDownloadTargetPath(l_new, false).section('\\', -1),
                 QStringLiteral("track 050 (2).flac"));
        l_paths.insert(Q().GetDownloadTargetPath(l_new, false));
        for (const ItemPtr& l_entry : l_oneName)
            l_paths.insert(Q().GetDownloadTargetPath(l_entry, false));
        QCOMPARE(l_paths.size(), l_folders * l_perFolder + 1 + 20);
    }
};

QUORVANE_TEST_MAIN(DownloadLocalNamesTest)
#include "tst_download_local_names.moc"
