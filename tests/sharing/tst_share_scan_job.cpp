// The scan in slices: a rescan or the scan of an added folder spreads over many turns of the event loop,
// also inside one large directory, searches received meanwhile are answered from what is indexed (files of
// before a rescan stay answerable until the walk reaches them), and the end state is the synchronous
// scan's: the same files, words, counts, log lines and MP3 requests. A request during a scan queues one
// more rescan, a stop keeps what was indexed, and the server hears counts that a scan changed.
#include "FileTreeFixture.h"
#include "FrameReader.h"
#include "PeerWire.h"
#include "ScriptedServer.h"
#include "ShareFixture.h"
#include "TestMain.h"
#include "sharing/DirectoryListing.h"
#include "store/ItemSlabs.h"
#include "store/Settings.h"
#include "store/TurnScheduler.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTimer>

#include <stdexcept>

namespace
{

const QString c_user = QStringLiteral("bob");

// A tree with nested folders, a flat folder larger than a slice, MP3 files and a nested shared folder.
void BuildTree(FileTreeFixture& io_tree)
{
    for (int l_index = 0; l_index < 60; ++l_index)
        io_tree.AddFile(QStringLiteral("share/flat/track %1.txt").arg(l_index, 2, 10, QLatin1Char('0')), "x");
    io_tree.AddFile(QStringLiteral("share/a/alpha.mp3"), "123");
    io_tree.AddFile(QStringLiteral("share/a/b/beta gamma.txt"), "12");
    io_tree.AddFile(QStringLiteral("share/a/b/Beta Gamma.TXT"), "1");
    io_tree.AddFile(QStringLiteral("share/c/deep/omega.MP3"), "1234");
    io_tree.AddFile(QStringLiteral("share/zz last/zulu.txt"), "12345");
    io_tree.AddFolder(QStringLiteral("share/empty"));
    io_tree.AddFile(QStringLiteral("share/top.txt"), "1");
}

// What was changed on disk between two scans.
void ChangeTree(FileTreeFixture& io_tree)
{
    io_tree.Remove(QStringLiteral("share/flat/track 07.txt"));
    io_tree.AddFile(QStringLiteral("share/flat/track new.txt"), "new");
    io_tree.Remove(QStringLiteral("share/a/b/beta gamma.txt"));
    io_tree.AddFile(QStringLiteral("share/a/b/gone/x.txt"));
    io_tree.Remove(QStringLiteral("share/a/b/gone"));
    io_tree.AddFile(QStringLiteral("share/new folder/n.mp3"), "1");
    io_tree.Remove(QStringLiteral("share/c"));
    io_tree.AddFile(QStringLiteral("share/top.txt"), "1234");
}

// Everything a scan leaves behind that a caller or a peer can observe.
struct ScanOutcome
{
    QStringList files;
    QStringList words;
    QStringList log;
    QStringList mp3Requests;
    QList<QList<QVariant>> rescans;
    QString folderCount;
};

ScanOutcome Observe(const LogRecorder& i_log, const QSignalSpy& i_requests, const QSignalSpy& i_rescans)
{
    ScanOutcome l_outcome;
    l_outcome.files = IndexedFiles();
    for (const ItemPtr& l_file : d.GetType("shared_file")->GetItems())
        l_outcome.words << QString::fromStdString(l_file["shared_file_name"].AsStdString()) +
                               QLatin1Char(':') + FileWords(l_file).join(QLatin1Char(','));
    l_outcome.words.sort();
    l_outcome.log = i_log.lines;
    for (const QList<QVariant>& l_request : i_requests)
        l_outcome.mp3Requests << l_request.at(0).toString();
    for (const QList<QVariant>& l_rescan : i_rescans)
        l_outcome.rescans << l_rescan;
    // What the collection of unreachable items leaves: names, sizes and words of removed files go.
    for (const char* lp_type : {"shared_file_folder", "shared_file_name", "shared_file_size", "search_token",
                                "shared_file_lowercase_name", "shared_file_folder_lowercase_name"})
        l_outcome.folderCount += QString::number(d.GetType(lp_type)->ItemCount()) + QLatin1Char(' ');
    return l_outcome;
}

// How long a run of the scan is given, on a loaded sanitized run, before the test looks at where it stands.
constexpr int c_scanWaitMs = 120000;

// Turns of the event loop until the manager's scans have ended; a zero timer counts them. The bound is on
// the scheduler's turns and on time, not on passes of the loop: a loaded machine makes many passes between
// two turns, an idle one many more.
int RunScanToEnd(SharedFoldersManager& i_manager)
{
    int l_turns = 0;
    QTimer l_counter;
    l_counter.setInterval(0);
    QObject::connect(&l_counter, &QTimer::timeout, [&l_turns] { ++l_turns; });
    l_counter.start();
    const quint64 l_first = TurnScheduler::Instance().TurnsBegun();
    const QDeadlineTimer l_deadline(c_scanWaitMs);
    while (i_manager.IsScanning() && TurnScheduler::Instance().TurnsBegun() - l_first < 100000 &&
           !l_deadline.hasExpired())
        QCoreApplication::processEvents();
    return l_turns;
}

// Runs turns until the predicate holds or the scan has ended (or the time is up).
template <class Predicate> void RunScanUntil(SharedFoldersManager& i_manager, Predicate i_done)
{
    ScriptedServer::TurnUntil([&] { return !i_manager.IsScanning() || i_done(); }, c_scanWaitMs);
}

// A handler of the store that throws the first `left` times it is told of something.
class ThrowingHandler : public EventHandlerBase<ItemPtr>
{
public:
    explicit ThrowingHandler(int& io_left) : m_left(io_left) {}
    void Handle(ItemPtr) override
    {
        if (m_left <= 0)
            return;
        --m_left;
        throw std::runtime_error("index handler failed");
    }

private:
    int& m_left;
};

bool Unpack(const QByteArray& i_message, quint32 i_code, QByteArray& o_body)
{
    return i_message.size() >= 4 && FrameReader(i_message.left(4)).ReadU32() == i_code &&
           PeerWire::Uncompress(i_message.mid(4), o_body);
}

} // namespace

class TestShareScanJob : public QObject
{
    Q_OBJECT

    QList<QPair<QString, QByteArray>> m_replies;

    void InstallHooks(SharedFoldersManager& i_manager)
    {
        SharingHooks l_hooks;
        l_hooks.sendMessage = [this](const QString& i_user, MemStream& i_message)
        {
            m_replies << qMakePair(
                i_user, QByteArray(i_message.GetBuffer(), static_cast<int>(i_message.GetWriteIndex())));
        };
        l_hooks.isFreeToUpload = [] { return true; };
        l_hooks.queuedUploadCount = [] { return 0; };
        i_manager.SetHooks(l_hooks);
    }

    // Searches through the slot the network delivers to; true when an answer naming the file was sent.
    bool Answered(SharedFoldersManager& i_manager, const QString& i_searcher, const QString& i_search,
                  const QString& i_path)
    {
        const int l_before = m_replies.size();
        i_manager.OnDNetSearchRequest(i_searcher, 5, i_search);
        QByteArray l_body;
        return m_replies.size() == l_before + 1 && Unpack(m_replies.last().second, 9, l_body) &&
               l_body.contains(i_path.toUtf8().replace('/', '\\'));
    }

private slots:
    void initTestCase() { DeclareSharingSchemaOnce(); }
    void init()
    {
        d.RemoveAllItems();
        m_replies.clear();
        SetSetting("username", Value("me"));
    }

    // Both ways, from a fresh store: add two nested shared folders, change the disk, rescan.
    void endStateEqualsTheSynchronousScan()
    {
        FileTreeFixture l_tree;
        ScanOutcome l_outcomes[2];
        int l_turns = 0;
        for (const bool l_incremental : {false, true})
        {
            d.RemoveAllItems();
            LogRecorder l_log;
            SharedFoldersManager l_manager;
            l_manager.SetScanSliceMilliseconds(0);
            QSignalSpy l_requests(&l_manager, &SharedFoldersManager::MP3ScanRequired);
            QSignalSpy l_rescans(&l_manager, &SharedFoldersManager::SharedFilesRescanned);
            BuildTree(l_tree);
            const QString l_root = l_tree.Path(QStringLiteral("share"));
            const QString l_nested = l_tree.Path(QStringLiteral("share/a"));
            if (l_incremental)
            {
                l_manager.StartAddSharedFolder(l_root);
                l_manager.StartAddSharedFolder(l_nested);
                l_turns += RunScanToEnd(l_manager);
                l_requests.clear();
                // An analysis that arrives during the rescan is stored after it, as when the scan held the
                // event loop: the nested folder's MP3 is still requested twice.
                ChangeTree(l_tree);
                l_manager.StartRescan();
                RunScanUntil(l_manager, [&] { return l_requests.size() >= 1; });
                QVERIFY(l_manager.IsScanning());
                l_manager.OnMP3Scanned(l_tree.Path(QStringLiteral("share/a/alpha.mp3")), 1,
                                       QStringLiteral("mono"), 44100, false, 128);
                QVERIFY(!l_manager.GetSharedFileItem(l_tree.Path(QStringLiteral("share/a/alpha.mp3")))
                             .IsConnected("is_scanned"));
                l_turns += RunScanToEnd(l_manager);
            }
            else
            {
                l_manager.AddSharedFolder(l_root);
                l_manager.AddSharedFolder(l_nested);
                ChangeTree(l_tree);
                l_requests.clear();
                l_manager.RescanShares();
                l_manager.OnMP3Scanned(l_tree.Path(QStringLiteral("share/a/alpha.mp3")), 1,
                                       QStringLiteral("mono"), 44100, false, 128);
            }
            QVERIFY(!l_manager.IsScanning());
            QVERIFY(l_manager.GetSharedFileItem(l_tree.Path(QStringLiteral("share/a/alpha.mp3")))
                        .IsConnected("is_scanned"));
            // The rescan collected everything that the scans made unreachable (also the name item the
            // folder's first scan made for a name it then skipped).
            const ScanOutcome l_kept = Observe(l_log, l_requests, l_rescans);
            QCOMPARE(d.RemoveDisconnectedItems(), 0);
            QCOMPARE(Observe(l_log, l_requests, l_rescans).folderCount, l_kept.folderCount);
            l_outcomes[l_incremental] = Observe(l_log, l_requests, l_rescans);
            // Start again from the same disk for the other run.
            l_tree.Remove(QStringLiteral("share"));
        }
        QVERIFY2(l_turns > 60, qPrintable(QString::number(l_turns)));
        QCOMPARE(l_outcomes[1].files, l_outcomes[0].files);
        QCOMPARE(l_outcomes[1].words, l_outcomes[0].words);
        QCOMPARE(l_outcomes[1].log, l_outcomes[0].log);
        QCOMPARE(l_outcomes[1].mp3Requests, l_outcomes[0].mp3Requests);
        QCOMPARE(l_outcomes[1].rescans, l_outcomes[0].rescans);
        QCOMPARE(l_outcomes[1].folderCount, l_outcomes[0].folderCount);
        QCOMPARE(l_outcomes[0].rescans.size(), 1);
        QVERIFY(l_outcomes[0].files.contains(l_tree.Path(QStringLiteral("share/new folder/n.mp3"))));
        QVERIFY(!l_outcomes[0].files.contains(l_tree.Path(QStringLiteral("share/c/deep/omega.MP3"))));
        QCOMPARE(l_outcomes[0].mp3Requests.count(l_tree.Path(QStringLiteral("share/a/alpha.mp3"))), 2);
    }

    void rescanCollectionStepsStayBounded_data()
    {
        QTest::addColumn<int>("settings");
        QTest::newRow("N") << 3000;
        QTest::newRow("10N") << 30000;
    }

    // The collection at the end of a rescan runs a bounded unit per step of the scan, whatever the size of
    // the store: the most item slots one turn looks at stays under one bound at N and at 10N unrelated
    // items, and the collection still takes everything the vanished folder left.
    void rescanCollectionStepsStayBounded()
    {
        QFETCH(int, settings);
        FileTreeFixture l_tree;
        BuildTree(l_tree);
        SharedFoldersManager l_manager;
        l_manager.AddSharedFolder(l_tree.Path(QStringLiteral("share")));
        for (int l_index = 0; l_index < settings; ++l_index)
            SetSetting("scan_bound_" + std::to_string(l_index), Value(l_index));
        const qsizetype l_names = d.GetType("shared_file_name")->ItemCount();
        QVERIFY(l_tree.Remove(QStringLiteral("share/c")));
        l_manager.SetScanSliceMilliseconds(0);
        l_manager.StartRescan();
        uint64_t l_most = 0;
        int l_turns = 0;
        while (l_manager.IsScanning() && l_turns < 1000000)
        {
            const uint64_t l_before = ItemSlabs::SlotsLooked();
            TurnScheduler::Instance().RunOneTurn();
            l_most = std::max(l_most, ItemSlabs::SlotsLooked() - l_before);
            ++l_turns;
        }
        QVERIFY(!l_manager.IsScanning());
        QVERIFY2(l_most <= 16384, qPrintable(QString::number(l_most)));
        QVERIFY(d.GetType("shared_file_name")->ItemCount() < l_names);
        QCOMPARE(d.RemoveDisconnectedItems(), 0);
    }

    void folderWorkGoesAPartATurn_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("unchanged") << QString();
        QTest::newRow("files deleted") << QStringLiteral("files");
        QTest::newRow("folder deleted") << QStringLiteral("folder");
    }

    // A rescan copies a folder's known files, takes out the files it no longer lists and the directories no
    // shared folder holds any more a part a turn: no turn of it reads or removes more than a small number of
    // files, however many the folder holds, and the end state is still the whole one.
    void folderWorkGoesAPartATurn()
    {
        QFETCH(QString, change);
        constexpr int c_files = 3000;
        FileTreeFixture l_tree;
        for (int l_index = 0; l_index < c_files; ++l_index)
            QVERIFY(l_tree.AddFile(QStringLiteral("share/big/f %1.txt").arg(l_index), "x"));
        QVERIFY(l_tree.AddFile(QStringLiteral("share/kept.txt"), "x"));
        SharedFoldersManager l_manager;
        l_manager.AddSharedFolder(l_tree.Path(QStringLiteral("share")));
        Type* lp_files = d.GetType("shared_file");
        QCOMPARE(lp_files->ItemCount(), size_t(c_files + 1));
        // What the added folder's scan left waits for the periodic collection; the rescan's own must not.
        d.RemoveDisconnectedItems();
        if (change == QLatin1String("files"))
            for (int l_index = 0; l_index < c_files; ++l_index)
                QVERIFY(l_tree.Remove(QStringLiteral("share/big/f %1.txt").arg(l_index)));
        else if (change == QLatin1String("folder"))
            QVERIFY(l_tree.Remove(QStringLiteral("share/big")));
        l_manager.SetScanSliceMilliseconds(0);
        l_manager.StartRescan();
        size_t l_mostRemoved = 0;
        uint64_t l_mostRead = 0;
        int l_turns = 0;
        while (l_manager.IsScanning() && l_turns < 100000)
        {
            const size_t l_filesBefore = lp_files->ItemCount();
            const uint64_t l_readBefore = ItemPtr::PartnersRead();
            TurnScheduler::Instance().RunOneTurn();
            l_mostRemoved = std::max(l_mostRemoved, l_filesBefore - lp_files->ItemCount());
            l_mostRead = std::max(l_mostRead, ItemPtr::PartnersRead() - l_readBefore);
            ++l_turns;
        }
        QVERIFY(!l_manager.IsScanning());
        QVERIFY2(l_mostRemoved <= 256, qPrintable(QString::number(l_mostRemoved)));
        QVERIFY2(l_mostRead <= 1024, qPrintable(QString::number(l_mostRead)));
        QCOMPARE(lp_files->ItemCount(), size_t(change.isEmpty() ? c_files + 1 : 1));
        QCOMPARE(d.GetType("shared_file_folder")->ItemCount(), size_t(change == QLatin1String("folder") ? 1 : 2));
        QCOMPARE(d.RemoveDisconnectedItems(), 0);
    }

    // A folder's entries are put in their order over several reads, each allowed a part of the work, and
    // come out in the same order as one sort of them all.
    void listingOrdersALargeFolderAPartACall()
    {
        constexpr int c_files = 3000;
        constexpr int c_perCall = 16;
        FileTreeFixture l_tree;
        QStringList l_names;
        for (int l_index = 0; l_index < c_files; ++l_index)
        {
            // Mixed case and numbers out of order, so that the order is not the one the disk gives.
            l_names << QStringLiteral("%1 Track %2.txt").arg(l_index % 2 ? "b" : "A").arg((l_index * 7919) % c_files);
            QVERIFY(l_tree.AddFile(QStringLiteral("flat/") + l_names.last(), "x"));
        }
        DirectoryListing l_listing;
        l_listing.Open(l_tree.Path(QStringLiteral("flat")));
        int l_calls = 1;
        // True while more is left, as every step says it.
        while (l_listing.ReadSome(c_perCall))
            ++l_calls;
        // Reading alone takes c_files / c_perCall calls; ordering must have taken more.
        QVERIFY2(l_calls > c_files / c_perCall + 10, qPrintable(QString::number(l_calls)));
        // Once over, it stays over; a folder that cannot be opened is over at once, with nothing listed.
        QVERIFY(!l_listing.ReadSome(c_perCall));
        DirectoryListing l_missing;
        l_missing.Open(l_tree.Path(QStringLiteral("no such folder")));
        QVERIFY(!l_missing.ReadSome(c_perCall));
        QVERIFY(l_missing.Entries().empty());
        std::sort(l_names.begin(), l_names.end(),
                  [](const QString& i_a, const QString& i_b)
                  {
                      const int l_order = QString::compare(i_a, i_b, Qt::CaseInsensitive);
                      return l_order != 0 ? l_order < 0 : i_a < i_b;
                  });
        QStringList l_listed;
        for (const ListedEntry& l_entry : l_listing.Entries())
            l_listed << l_entry.name;
        QCOMPARE(l_listed, l_names);
    }

    // Each entry of a folder is a look-up that waits for the file system, so a slice that has run out of
    // time reads no further entry: a listing handed an expired deadline reads one entry per call, and so
    // does a scan whose slices end at once, though a call may read hundreds.
    void folderReadingStopsAtTheDeadline()
    {
        constexpr int c_files = 600;
        FileTreeFixture l_tree;
        for (int l_index = 0; l_index < c_files; ++l_index)
            QVERIFY(l_tree.AddFile(QStringLiteral("flat/f%1.txt").arg(l_index, 3, 10, QLatin1Char('0')), "x"));
        const QDeadlineTimer l_expired(0);

        DirectoryListing l_listing;
        l_listing.Open(l_tree.Path(QStringLiteral("flat")));
        size_t l_read = 0;
        size_t l_mostInACall = 0;
        int l_calls = 0;
        bool l_done = false;
        while (!l_done)
        {
            l_done = !l_listing.ReadSome(256, l_expired);
            ++l_calls;
            // While the folder is read the entries grow; its ordering then takes them all at once.
            if (l_listing.Entries().size() > l_read && !l_done)
                l_mostInACall = std::max(l_mostInACall, l_listing.Entries().size() - l_read);
            l_read = l_done ? 0 : l_listing.Entries().size();
        }
        QCOMPARE(l_mostInACall, size_t(1));
        QVERIFY2(l_calls >= c_files, qPrintable(QString::number(l_calls)));
        QCOMPARE(l_listing.Entries().size(), size_t(c_files));
        QCOMPARE(l_listing.Entries().front().name, QStringLiteral("f000.txt"));
        QCOMPARE(l_listing.Entries().back().name, QStringLiteral("f599.txt"));

        SharedFoldersManager l_manager;
        l_manager.SetScanSliceMilliseconds(0);
        const quint64 l_firstTurn = TurnScheduler::Instance().TurnsBegun();
        l_manager.StartAddSharedFolder(l_tree.Path(QStringLiteral("flat")));
        Type* lp_files = d.GetType("shared_file");
        RunScanUntil(l_manager, [lp_files] { return lp_files->ItemCount() > 0; });
        const quint64 l_turnsToFirstFile = TurnScheduler::Instance().TurnsBegun() - l_firstTurn;
        QVERIFY2(l_turnsToFirstFile >= quint64(c_files), qPrintable(QString::number(l_turnsToFirstFile)));
        RunScanToEnd(l_manager);
        QCOMPARE(lp_files->ItemCount(), size_t(c_files));
    }

    // A large flat folder is walked over several turns, not in one.
    void flatFolderIsSlicedInside()
    {
        FileTreeFixture l_tree;
        BuildTree(l_tree);
        SharedFoldersManager l_manager;
        l_manager.SetScanSliceMilliseconds(0);
        l_manager.StartAddSharedFolder(l_tree.Path(QStringLiteral("share/flat")));
        QVERIFY(l_manager.IsScanning());
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        const qsizetype l_partly = d.GetType("shared_file")->ItemCount();
        QVERIFY(l_manager.IsScanning());
        QVERIFY2(l_partly < 60, qPrintable(QString::number(l_partly)));
        RunScanToEnd(l_manager);
        QCOMPARE(d.GetType("shared_file")->ItemCount(), qsizetype(60));
    }

    void searchesDuringAScan()
    {
        FileTreeFixture l_tree;
        BuildTree(l_tree);
        SharedFoldersManager l_manager;
        InstallHooks(l_manager);
        l_manager.SetScanSliceMilliseconds(0);
        const QString l_alpha = l_tree.Path(QStringLiteral("share/a/alpha.mp3"));
        const QString l_zulu = l_tree.Path(QStringLiteral("share/zz last/zulu.txt"));

        // The first scan: a file indexed so far is answered while the rest is still unread.
        l_manager.StartAddSharedFolder(l_tree.Path(QStringLiteral("share"))) +=
            d.GetType("shared_public")->GetGlobalNullItem();
        RunScanUntil(l_manager, [&] { return l_manager.GetSharedFileItem(l_alpha).IsNotNull(); });
        QVERIFY(l_manager.IsScanning());
        QVERIFY(l_manager.GetSharedFileItem(l_zulu).IsNull());
        QVERIFY(Answered(l_manager, QStringLiteral("s1"), QStringLiteral("alpha"), l_alpha));
        RunScanToEnd(l_manager);

        // A rescan: the last folder's file answers before the walk reaches it, and after.
        LogRecorder l_log;
        l_manager.StartRescan();
        RunScanUntil(l_manager, [&] { return l_log.Count(QStringLiteral("Adding folder")) >= 2; });
        QVERIFY(l_manager.IsScanning());
        QVERIFY(Answered(l_manager, QStringLiteral("s2"), QStringLiteral("zulu"), l_zulu));
        RunScanUntil(l_manager,
                     [&] { return l_manager.GetSharedFileItem(l_alpha).IsConnected("search_token"); });
        QVERIFY(l_manager.IsScanning());
        QVERIFY(Answered(l_manager, QStringLiteral("s3"), QStringLiteral("zulu"), l_zulu));
        QVERIFY(Answered(l_manager, QStringLiteral("s4"), QStringLiteral("alpha"), l_alpha));
        RunScanToEnd(l_manager);
        QVERIFY(Answered(l_manager, QStringLiteral("s5"), QStringLiteral("zulu"), l_zulu));
    }

    // A request while a rescan runs queues exactly one more, which sees what changed meanwhile.
    void rescanRequestedDuringARescan()
    {
        FileTreeFixture l_tree;
        BuildTree(l_tree);
        SharedFoldersManager l_manager;
        l_manager.AddSharedFolder(l_tree.Path(QStringLiteral("share")));
        l_manager.SetScanSliceMilliseconds(0);
        QSignalSpy l_rescans(&l_manager, &SharedFoldersManager::SharedFilesRescanned);
        QSignalSpy l_finished(&l_manager, &SharedFoldersManager::ScanFinished);
        LogRecorder l_log;
        l_manager.StartRescan();
        // The shared folder itself has been listed: the new file is for the next rescan to find.
        RunScanUntil(l_manager, [&] { return l_log.Count(QStringLiteral("Adding folder")) >= 2; });
        QVERIFY(l_manager.IsScanning());
        QVERIFY(l_tree.AddFile(QStringLiteral("share/top2.txt")));
        l_manager.StartRescan();
        l_manager.StartRescan();
        RunScanToEnd(l_manager);
        QCOMPARE(l_rescans.size(), 2);
        QCOMPARE(l_rescans.at(0), QList<QVariant>({0, 0}));
        QCOMPARE(l_rescans.at(1), QList<QVariant>({1, 0}));
        QCOMPARE(l_finished.size(), 1);
    }

    // The user quits, or unshares the folder being walked: the walk stops, and what it left is consistent.
    void stoppedOrUnsharedMidScan()
    {
        FileTreeFixture l_tree;
        BuildTree(l_tree);
        SharedFoldersManager l_manager;
        l_manager.AddSharedFolder(l_tree.Path(QStringLiteral("share")));
        const QStringList l_before = IndexedFiles();
        ChangeTree(l_tree);
        l_manager.SetScanSliceMilliseconds(0);
        QSignalSpy l_rescans(&l_manager, &SharedFoldersManager::SharedFilesRescanned);
        l_manager.StartRescan();
        RunScanUntil(l_manager,
                     [&] { return IndexedFiles().contains(l_tree.Path("share/flat/track new.txt")); });
        QVERIFY(l_manager.IsScanning());
        l_manager.StopScan();
        QVERIFY(!l_manager.IsScanning());
        for (int l_turn = 0; l_turn < 20; ++l_turn)
            QCoreApplication::processEvents();
        QCOMPARE(l_rescans.size(), 0);
        // Walked: the new file is in; not walked yet: the vanished folder's file is still there.
        const QStringList l_after = IndexedFiles();
        QVERIFY(l_after.contains(l_tree.Path("share/flat/track new.txt")));
        QVERIFY(l_after.contains(l_tree.Path("share/c/deep/omega.MP3")));
        QVERIFY(l_before.contains(l_tree.Path("share/c/deep/omega.MP3")));
        // The state saved now loads back as a consistent index.
        const QString l_state = QDir::homePath() + QStringLiteral("/.scanstate");
        QVERIFY(dataSaver->Save(l_state));
        d.RemoveAllItems();
        dataSaver->Load(l_state);
        QCOMPARE(IndexedFiles(), l_after);

        // Unsharing the folder being walked ends its walk without bringing the folder back.
        l_manager.StartRescan();
        RunScanUntil(l_manager, [&] { return d.GetType("search_token")->ItemCount() > 0; });
        QVERIFY(l_manager.IsScanning());
        d.GetType("shared_folder")->GetItems().Remove();
        d.RemoveDisconnectedItems();
        RunScanToEnd(l_manager);
        QCOMPARE(d.GetType("shared_folder")->ItemCount(), qsizetype(0));
        QCOMPARE(d.GetType("shared_file")->ItemCount(), qsizetype(0));
        QCOMPARE(l_rescans.size(), 1);
    }

    // A handler of the index's new files throws during a rescan, on the turns or in one go. The scan ends
    // there as a stop ends it, with a log line, nothing goes to the caller, and the next rescan runs and
    // finds everything.
    void rescanWhoseHandlerThrowsEndsForTheNext_data()
    {
        QTest::addColumn<bool>("onTurns");
        QTest::newRow("on the turns") << true;
        QTest::newRow("in one go") << false;
    }
    void rescanWhoseHandlerThrowsEndsForTheNext()
    {
        QFETCH(bool, onTurns);
        FileTreeFixture l_tree;
        BuildTree(l_tree);
        SharedFoldersManager l_manager;
        l_manager.AddSharedFolder(l_tree.Path(QStringLiteral("share")));
        ChangeTree(l_tree);
        l_manager.SetScanSliceMilliseconds(0);
        QSignalSpy l_rescans(&l_manager, &SharedFoldersManager::SharedFilesRescanned);
        int l_left = 1;
        DataHandler l_handlers;
        d.GetType("shared_file")->itemAdded.insert(l_handlers.AddHandler(new ThrowingHandler(l_left)));
        LogRecorder l_log;
        bool l_escaped = false;
        try
        {
            if (onTurns)
            {
                l_manager.StartRescan();
                QVERIFY(TurnScheduler::Instance().RunUntilIdle());
            }
            else
                l_manager.RescanShares();
        }
        catch (...)
        {
            l_escaped = true;
        }
        QVERIFY(!l_escaped);
        QCOMPARE(l_left, 0);
        QVERIFY(!l_manager.IsScanning());
        QCOMPARE(l_log.Count(QStringLiteral("Scanning the shared folders failed")), 1);
        QCOMPARE(l_rescans.size(), 0);

        l_manager.StartRescan();
        QVERIFY(l_manager.IsScanning());
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        QVERIFY(!l_manager.IsScanning());
        QCOMPARE(l_rescans.size(), 1);
        const QStringList l_files = IndexedFiles();
        QVERIFY(l_files.contains(l_tree.Path("share/flat/track new.txt")));
        QVERIFY(l_files.contains(l_tree.Path("share/new folder/n.mp3")));
        QVERIFY(!l_files.contains(l_tree.Path("share/c/deep/omega.MP3")));
        QVERIFY(!l_files.contains(l_tree.Path("share/flat/track 07.txt")));
        // As the disk is: one more rescan finds nothing to change.
        l_manager.RescanShares();
        QCOMPARE(IndexedFiles(), l_files);
        QCOMPARE(l_rescans.size(), 2);
        QCOMPARE(l_rescans.last(), QList<QVariant>({0, 0}));
    }

    // The scan finds a name's words on its own quick way for ASCII: the same words as the general way.
    void scannedWordsAreTheFileWords_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("runs and parts") << QStringLiteral("Up-Town - Night.mp3");
        QTest::newRow("upper case") << QStringLiteral("LOUD.MP3");
        QTest::newRow("repeated words") << QStringLiteral("x x.x X");
        QTest::newRow("empty runs") << QStringLiteral("a..b  c--");
        QTest::newRow("control and DEL") << QStringLiteral("tab\tname\x7f end");
        QTest::newRow("backslash in a name") << QStringLiteral("back\\slash");
        QTest::newRow("only separators") << QStringLiteral("__--__");
        QTest::newRow("Latin-1") << QString::fromUtf8("Café Über.mp3");
        QTest::newRow("beyond Latin-1") << QString::fromUtf8("Привет мир.mp3");
    }
    void scannedWordsAreTheFileWords()
    {
        QFETCH(QString, name);
        FileTreeFixture l_tree;
        QVERIFY(l_tree.AddFile(QStringLiteral("Some Share/") + name));
        SharedFoldersManager l_manager;
        l_manager.AddSharedFolder(l_tree.Path(QStringLiteral("Some Share")));
        // Found through its folder: a backslash in a name defeats the lookup by path.
        const ItemSet l_files = d.GetType("shared_file_folder")
                                    ->HasItem(Value(l_tree.Path(QStringLiteral("Some Share"))))
                                    .GetItems("shared_file");
        QCOMPARE(l_files.size(), size_t(1));
        const ItemPtr l_scanned = l_files;
        const ItemPtr l_other = d.GetType("shared_file_folder")
                                    ->GetItem(Value(QStringLiteral("/elsewhere")))
                                    .NewItem("shared_file");
        l_other += d.GetType("shared_file_name")->GetItem(Value(name));
        l_manager.TokenizeSharedFile(l_other);
        QStringList l_expected = FileWords(l_other);
        l_expected.removeAll(QStringLiteral("elsewhere"));
        for (const QString& l_word :
             SharedFoldersManager::SearchWords(l_tree.Path(QStringLiteral("Some Share"))))
            if (!l_expected.contains(l_word))
                l_expected << l_word;
        l_expected.sort();
        QCOMPARE(FileWords(l_scanned), l_expected);
    }

    // Counts sent at a login are sent again when a scan that ends while logged in changed them.
    void countsSentAgainAfterAScan()
    {
        FileTreeFixture l_tree;
        BuildTree(l_tree);
        ScriptedServer l_scripted;
        QVERIFY(l_scripted.Listen());
        Server l_session(QStringLiteral("127.0.0.1"), l_scripted.Port());
        l_session.SetPortMapper(nullptr);
        SharedFoldersManager l_manager;
        SetSetting("username", "alice");
        SetSetting("password", "pw");
        l_manager.SetScanSliceMilliseconds(0);
        l_manager.StartAddSharedFolder(l_tree.Path(QStringLiteral("share/a")));
        QVERIFY(l_manager.IsScanning());
        l_session.Connect();
        QVERIFY(l_scripted.WaitForFrame(35));
        RunScanToEnd(l_manager);
        // A login before the scan ended told the server a part of the share: it hears the whole now.
        const auto l_lastCounts = [&l_scripted]
        {
            FrameReader l_reader(l_scripted.Frames(35).last().body);
            const quint32 l_folders = l_reader.ReadU32();
            return qMakePair(l_folders, l_reader.ReadU32());
        };
        const QPair<quint32, quint32> l_whole(2, 2); // names differing only in case are indexed once
        if (l_lastCounts() != l_whole)
            QVERIFY(l_scripted.WaitForFrameCount(35, l_scripted.FrameCount(35) + 1));
        QCOMPARE(l_lastCounts(), l_whole);
        const int l_sent = l_scripted.FrameCount(35);

        // A scan that changes nothing sends nothing; one that adds a folder sends the new counts.
        l_manager.RescanShares();
        l_manager.StartAddSharedFolder(l_tree.Path(QStringLiteral("share/zz last")));
        RunScanToEnd(l_manager);
        QVERIFY(l_scripted.WaitForFrameCount(35, l_sent + 1));
        QCOMPARE(l_lastCounts(), qMakePair(3u, 3u));
        QCOMPARE(l_scripted.FrameCount(35), l_sent + 1);
    }
};

QUORVANE_TEST_MAIN(TestShareScanJob)
#include "tst_share_scan_job.moc"
