// "Download Folder" on folders too large for one turn: the files reach the transfer queue a slice per turn,
// each with the folder and level that one call over the whole folder gives and in its order, a second folder
// after the first; the tab closed or destroyed in the click's turn or soon after takes nothing away from the
// push, and its share goes only once the push is done; a push stopped half-way by the share's removal by
// someone else (at once or a slice at a time) leaves nothing running, touches nothing the removal took, and
// a later push of the same folder queues it whole.
#include "OneUnitATurn.h"
#include "SharingViewsFixture.h"
#include "TestMain.h"
#include "sharing/UserShareRemoval.h"
#include "sharing_views/FolderPushes.h"
#include "sharing_views/ShareForm.h"
#include "store/TurnScheduler.h"

#include <QtTest>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>

namespace
{

// Fixed-width names, so that the byte order of the paths is the order of a walk down the tree (a folder,
// then each of its sub-folders in path order, each with everything below it).
std::string Name(const char* ip_prefix, int i_number)
{
    char l_text[32];
    std::snprintf(l_text, sizeof l_text, "%s%04d", ip_prefix, i_number);
    return l_text;
}

void AddFiles(FileInfoMap& io_map, const std::string& i_folder, int i_files)
{
    for (int l_file = 0; l_file < i_files; ++l_file)
        // Sizes against the names' order: the order comes from the names alone.
        io_map[i_folder].insert(Record(Name("file ", l_file) + ".bin", 100000 - l_file));
}

// `i_subs` sub-folders of `i_files` files each below "Top" (which has `i_files` of its own), and "Zed" beside
// it with as many; with `i_depth` above 1 every sub-folder holds a chain of that many levels, each level
// with its files.
FileInfoMap Share(int i_subs, int i_files, int i_depth = 1)
{
    FileInfoMap l_map;
    AddFiles(l_map, "Top", i_files);
    AddFiles(l_map, "Zed", i_files);
    for (int l_sub = 0; l_sub < i_subs; ++l_sub)
    {
        std::string l_path = "Top\\" + Name("sub ", l_sub);
        for (int l_level = 0; l_level < i_depth; ++l_level, l_path += "\\" + Name("deep ", l_level))
            AddFiles(l_map, l_path, i_files);
    }
    return l_map;
}

// What one call over the whole folder queues, in its order, worked out from the list alone.
QStringList Expected(const QString& i_user, const FileInfoMap& i_map, const std::string& i_chosen)
{
    QStringList l_calls;
    for (const auto& [l_path, l_files] : i_map)
    {
        const bool l_own = l_path == i_chosen;
        if (!l_own && l_path.rfind(i_chosen + "\\", 0) != 0)
            continue;
        std::vector<std::string> l_names;
        std::map<std::string, qint64> l_sizes;
        for (const FileInfo& l_file : l_files)
        {
            l_names.push_back(l_file.m_name);
            l_sizes[l_file.m_name] = l_file.m_size;
        }
        std::sort(l_names.begin(), l_names.end());
        for (const std::string& l_name : l_names)
            l_calls << QStringLiteral("download %1|%2|%3|%4|%5")
                           .arg(i_user, QString::fromStdString(l_path), QString::fromStdString(l_name))
                           .arg(l_sizes[l_name])
                           .arg(l_own ? 0 : 1);
    }
    return l_calls;
}

ShareForm* Tab(const QString& i_user, const FileInfoMap& i_map)
{
    return TabWithShare(sharesForm, i_user, i_map);
}

// Turns of the scheduler while the tab queues a folder; false if it never ends within the bound.
bool FinishFolderDownload(ShareForm* ip_tab)
{
    for (int l_turn = 0; l_turn < 100000 && ip_tab->IsPushingFolder(); ++l_turn)
        TurnScheduler::Instance().RunOneTurn();
    return !ip_tab->IsPushingFolder();
}

bool IsPrefix(const QStringList& i_part, const QStringList& i_whole)
{
    return i_part.size() <= i_whole.size() && i_whole.mid(0, i_part.size()) == i_part;
}

} // namespace

class TestShareFolderDownload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { DeclareSharingViewsSchemaOnce(); }
    void cleanup()
    {
        CloseAllTabs();
        QVERIFY(TurnScheduler::Instance().RunUntilIdle(100000));
        d.RemoveDisconnectedItems();
    }

    void slicedPushQueuesWhatOneCallDoes_data()
    {
        QTest::addColumn<int>("subs");
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("depth");
        QTest::addColumn<bool>("secondFolder");
        QTest::newRow("one folder of many files") << 0 << 1500 << 1 << false;
        QTest::newRow("many folders of few files") << 400 << 3 << 1 << false;
        QTest::newRow("deep folders") << 4 << 20 << 40 << false;
        QTest::newRow("a second folder asked for during the first") << 50 << 10 << 2 << true;
    }

    void slicedPushQueuesWhatOneCallDoes()
    {
        QFETCH(int, subs);
        QFETCH(int, files);
        QFETCH(int, depth);
        QFETCH(bool, secondFolder);
        RecordingTransfers l_queue;
        const FileInfoMap l_map = Share(subs, files, depth);
        ShareForm* lp_tab = Tab("folder pusher", l_map);
        QStringList l_expected = Expected("folder pusher", l_map, "Top");
        QVERIFY(l_expected.size() > int(2 * ShareForm::c_folderFilesInCall));

        lp_tab->DownloadFolder(lp_tab->Tree().FolderByPath("Top"), false);
        // The call queues at most its first slice, and none of a folder too large for it; the order is the one
        // call's from the first file.
        QVERIFY(l_queue.calls.size() <= int(ShareForm::c_folderFilesInCall));
        QVERIFY(IsPrefix(l_queue.calls, l_expected));
        QVERIFY(lp_tab->IsPushingFolder());
        if (secondFolder)
        {
            // Asked for while the first is under way: it follows it whole, its own files at level 0.
            TurnScheduler::Instance().RunOneTurn();
            lp_tab->DownloadFolder(lp_tab->Tree().FolderByPath("Zed"), false);
            l_expected += Expected("folder pusher", l_map, "Zed");
        }
        QVERIFY(FinishFolderDownload(lp_tab));
        QCOMPARE(l_queue.calls, l_expected);

        // Once done, a push of the same folder runs again, whole.
        l_queue.calls.clear();
        lp_tab->DownloadFolder(lp_tab->Tree().FolderByPath("Top"), false);
        QVERIFY(FinishFolderDownload(lp_tab));
        QCOMPARE(l_queue.calls, Expected("folder pusher", l_map, "Top"));
    }

    // The click reads a bounded part of the folder whatever it holds (a folder too large for it is neither
    // listed nor put in order then), a small one is queued whole before it returns, and over the whole push
    // each folder is opened once and each name read once.
    void clickReadsABoundedPart_data()
    {
        QTest::addColumn<int>("subs");
        QTest::addColumn<int>("files");
        QTest::addColumn<bool>("wholeInClick");
        QTest::newRow("a folder of as many files as the click queues") << 0 << 200 << true;
        QTest::newRow("2,000 files in one folder") << 0 << 2000 << false;
        QTest::newRow("20,000 files in one folder") << 0 << 20000 << false;
        QTest::newRow("1,000 sub-folders of 2 files") << 1000 << 2 << false;
    }

    void clickReadsABoundedPart()
    {
        QFETCH(int, subs);
        QFETCH(int, files);
        QFETCH(bool, wholeInClick);
        RecordingTransfers l_queue;
        const QString l_user = QStringLiteral("bounded click");
        const FileInfoMap l_map = Share(subs, files);
        const QStringList l_expected = Expected(l_user, l_map, "Top");
        ShareForm* lp_tab = Tab(l_user, l_map);
        const size_t l_before = FolderPushes::Instance().EntriesRead();

        lp_tab->DownloadFolder(lp_tab->Tree().FolderByPath("Top"), false);
        const size_t l_inClick = FolderPushes::Instance().EntriesRead() - l_before;
        QVERIFY2(l_inClick <= 2 * ShareForm::c_folderFilesInCall, QByteArray::number(qulonglong(l_inClick)));
        QVERIFY(l_queue.calls.size() <= int(ShareForm::c_folderFilesInCall));
        QVERIFY(IsPrefix(l_queue.calls, l_expected));
        QCOMPARE(lp_tab->IsPushingFolder(), !wholeInClick);
        if (wholeInClick)
            QCOMPARE(l_queue.calls, l_expected);

        QVERIFY(FinishFolderDownload(lp_tab));
        QCOMPARE(l_queue.calls, l_expected);
        // "Top" and each sub-folder opened once and listed once by its parent, and every file's name read once.
        const size_t l_whole = size_t(1 + 2 * subs) + size_t(l_expected.size());
        QCOMPARE(FolderPushes::Instance().EntriesRead() - l_before, l_whole);
    }

    // Queueing a folder reads each file's name and size by handle: a folder ten times as large costs the same
    // type lookups by name, from the click to the last file queued.
    void folderLooksNoTypeUpPerFile()
    {
        RecordingTransfers l_queue;
        const auto l_lookups = [&](const QString& i_user, int i_files)
        {
            FileInfoMap l_map;
            AddFiles(l_map, "Top", i_files);
            ShareForm* lp_tab = Tab(i_user, l_map);
            l_queue.calls.clear();
            const uint64_t l_before = Data::TypeLookups();
            lp_tab->DownloadFolder(lp_tab->Tree().FolderByPath("Top"), false);
            const bool l_finished = FinishFolderDownload(lp_tab);
            const uint64_t l_spent = Data::TypeLookups() - l_before;
            return std::make_tuple(l_spent, l_finished, l_queue.calls == Expected(i_user, l_map, "Top"));
        };
        const auto [l_few, l_fewFinished, l_fewQueued] = l_lookups(QStringLiteral("few files"), 150);
        const auto [l_many, l_manyFinished, l_manyQueued] = l_lookups(QStringLiteral("many files"), 1500);
        QVERIFY(l_fewFinished && l_manyFinished);
        QVERIFY(l_fewQueued && l_manyQueued);
        QVERIFY2(l_many <= l_few + 20, qPrintable(QStringLiteral("%1 for 150 files, %2 for 1500").arg(l_few).arg(l_many)));
    }

    // A folder of more files than are put in order at once is sorted a piece at a time: the click does only
    // a bounded part of it and queues nothing yet, and the files then go in the one call's order.
    void largeFolderSortedInPieces()
    {
        RecordingTransfers l_queue;
        FileInfoMap l_map;
        AddFiles(l_map, "Top", 30000);
        ShareForm* lp_tab = Tab("large folder", l_map);
        lp_tab->DownloadFolder(lp_tab->Tree().FolderByPath("Top"), false);
        QVERIFY(l_queue.calls.isEmpty());
        QVERIFY(lp_tab->IsPushingFolder());
        QVERIFY(FinishFolderDownload(lp_tab));
        QCOMPARE(l_queue.calls, Expected("large folder", l_map, "Top"));
    }

    // The tab goes right after the click: closed as the user closes it, destroyed (as when the page goes),
    // or closed and then destroyed before its close is over. Every file is queued all the same, in the one
    // call's order, and the share leaves the store only after the last one. Each step does one unit of its
    // work, so the close has freed all it holds of the tab and comes to the share's removal while the push
    // still has most of the folder to hand on, however fast the machine is.
    void pushOutlivesItsTab_data()
    {
        QTest::addColumn<int>("subs");
        QTest::addColumn<int>("turnsBefore");
        QTest::addColumn<int>("how");
        for (const auto& [l_subs, l_turns, l_prefix] :
             {std::tuple(149, 0, "3,000 files, the tab in the click's turn "),
              std::tuple(999, 0, "20,000 files, the tab in the click's turn "),
              std::tuple(149, 1, "3,000 files, the tab one turn later "),
              std::tuple(149, 200, "3,000 files, the tab 200 turns later ")})
        {
            QTest::newRow(QByteArray(l_prefix) + "closed") << l_subs << l_turns << 0;
            QTest::newRow(QByteArray(l_prefix) + "destroyed") << l_subs << l_turns << 1;
            QTest::newRow(QByteArray(l_prefix) + "closed then destroyed") << l_subs << l_turns << 2;
        }
    }

    void pushOutlivesItsTab()
    {
        QFETCH(int, subs);
        QFETCH(int, turnsBefore);
        QFETCH(int, how);
        RecordingTransfers l_queue;
        const QString l_user = QStringLiteral("leaving pusher");
        const FileInfoMap l_map = Share(subs, 20);
        const QStringList l_expected = Expected(l_user, l_map, "Top");
        QCOMPARE(l_expected.size(), (subs + 1) * 20);
        ShareForm* lp_tab = Tab(l_user, l_map);
        QPointer<ShareForm> l_tab(lp_tab);
        const ItemPtr l_share = lp_tab->Share();
        const size_t l_rowNodes = ItemCount("user_share_folder_node");
        QVERIFY(l_rowNodes >= size_t(subs + 2));
        std::optional<OneUnitATurn> l_slow(std::in_place);
        lp_tab->DownloadFolder(lp_tab->Tree().FolderByPath("Top"), false);
        for (int l_turn = 0; l_turn < turnsBefore; ++l_turn)
            TurnScheduler::Instance().RunOneTurn();
        QVERIFY(lp_tab->IsPushingFolder());
        QVERIFY(l_queue.calls.size() < l_expected.size() / 2);

        if (how != 1)
            sharesForm->OnTabCloseRequested(sharesForm->Tabs()->indexOf(lp_tab));
        if (how == 0)
        {
            // The close waits for the push: the share the push reads stays until its last file is queued,
            // though the tab's rows went long before.
            int l_queuedWhenRowsWent = -1;
            for (int l_turn = 0; l_turn < 200000 && FolderPushes::Instance().IsPushing(l_share); ++l_turn)
            {
                QCOMPARE(ItemCount("user_share_file"), size_t(l_expected.size() + 20));
                TurnScheduler::Instance().RunOneTurn();
                if (l_queuedWhenRowsWent < 0 && ItemCount("user_share_folder_node") <= l_rowNodes - size_t(subs + 2))
                    l_queuedWhenRowsWent = l_queue.calls.size();
            }
            QVERIFY(!FolderPushes::Instance().IsPushing(l_share));
            QCOMPARE(l_queue.calls, l_expected);
            QVERIFY2(l_queuedWhenRowsWent >= 0 && l_queuedWhenRowsWent < l_expected.size() / 2,
                     QByteArray::number(l_queuedWhenRowsWent));
            l_slow.reset();
            FinishClosingTabs({QPointer<QWidget>(lp_tab)});
            QVERIFY(!l_tab);
        }
        else
        {
            // As the page does when it goes: the tab's own item is the page's to remove.
            if (how == 1)
                d.GetType("user_share_tab")->HasItem(Value(lp_tab)).Remove();
            delete lp_tab;
            // Destroyed in the middle of its close, the tab leaves no share behind: the push is done first.
            if (how == 2)
                QCOMPARE(l_queue.calls, l_expected);
        }
        QVERIFY(TurnScheduler::Instance().RunUntilIdle(200000));
        l_slow.reset();
        QCOMPARE(l_queue.calls, l_expected);
        d.RemoveDisconnectedItems();
        // A closed tab's share is gone; a destroyed one leaves the store as it was, the share the user's.
        QCOMPARE(ItemCount("user_share_file"), how == 1 ? size_t(l_expected.size() + 20) : size_t(0));
        if (how == 1)
            sharedFoldersManager->RemoveUserShare(l_user);
    }

    void pushStoppedHalfWay_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("the share removed at once") << 2;
        QTest::newRow("the share removed a slice at a time") << 3;
    }

    void pushStoppedHalfWay()
    {
        QFETCH(int, how);
        RecordingTransfers l_queue;
        const QString l_user = QStringLiteral("stopped pusher");
        const FileInfoMap l_map = Share(300, 20);
        const QStringList l_expected = Expected(l_user, l_map, "Top");
        ShareForm* lp_tab = Tab(l_user, l_map);
        QPointer<ShareForm> l_tab(lp_tab);
        const ItemPtr l_share = lp_tab->Share();
        lp_tab->DownloadFolder(lp_tab->Tree().FolderByPath("Top"), false);
        TurnScheduler::Instance().RunOneTurn();
        QVERIFY(lp_tab->IsPushingFolder());

        if (how == 2)
        {
            sharedFoldersManager->RemoveUserShare(l_user);
        }
        else
        {
            l_share -= d.GetType("user")->GetItem(Value(l_user));
            UserShareRemoval l_removal(l_share);
            // Files go first: the push meets a removed file of its folder before any folder goes.
            while (l_removal.Step(50))
                TurnScheduler::Instance().RunOneTurn();
        }
        const int l_stoppedAt = l_queue.calls.size();
        QVERIFY(TurnScheduler::Instance().RunUntilIdle(100000));
        if (l_tab)
            QVERIFY(!l_tab->IsPushingFolder());
        // Nothing more after the stop, and what went before is the one call's beginning.
        QCOMPARE(l_queue.calls.size(), l_stoppedAt);
        QVERIFY(l_stoppedAt < l_expected.size());
        QVERIFY(IsPrefix(l_queue.calls, l_expected));

        // A later browse of the same share and the same push queue the folder whole.
        CloseAllTabs();
        l_queue.calls.clear();
        ShareForm* lp_again = Tab(l_user, l_map);
        lp_again->DownloadFolder(lp_again->Tree().FolderByPath("Top"), false);
        QVERIFY(FinishFolderDownload(lp_again));
        QCOMPARE(l_queue.calls, l_expected);
    }
};

QUORVANE_TEST_MAIN(TestShareFolderDownload)
#include "tst_share_folder_download.moc"
