// A file of a "Download Folder" whose queueing throws (a receiver of the new download fails) costs that file
// alone: the files before it stay queued, the rest of the folder follows in the same push, the push ends, and
// the next folder of the same share asked for afterwards is queued whole.
#include "SharingViewsFixture.h"
#include "TestMain.h"
#include "sharing_views/FolderPushes.h"
#include "store/TurnScheduler.h"

#include <QtTest>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace
{

const QString c_user = QStringLiteral("throwing pusher");

std::string Numbered(const char* ip_prefix, int i_number)
{
    char l_text[32];
    std::snprintf(l_text, sizeof l_text, "%s%04d", ip_prefix, i_number);
    return l_text;
}

// "Top" with `i_files` files and `i_subs` sub-folders of as many each, "Zed" beside it with `i_files`; the
// fixed-width names make a walk's order the order of the paths.
FileInfoMap Share(int i_subs, int i_files)
{
    FileInfoMap l_map;
    const auto l_fill = [&](const std::string& i_folder)
    {
        for (int l_file = 0; l_file < i_files; ++l_file)
            l_map[i_folder].insert(Record(Numbered("file ", l_file) + ".bin", 1000 + l_file));
    };
    l_fill("Top");
    l_fill("Zed");
    for (int l_sub = 0; l_sub < i_subs; ++l_sub)
        l_fill("Top\\" + Numbered("sub ", l_sub));
    return l_map;
}

// The queue of the transfers, which fails on one file once, after it has recorded it as asked for.
class ThrowingTransfers : public RecordingTransfers
{
public:
    ItemPtr AddDownload(QString i_user, std::string i_fileName, std::string i_remoteFolder, qint64 i_size,
                        int i_subfolderSaveLevel) override
    {
        RecordingTransfers::AddDownload(i_user, i_fileName, i_remoteFolder, i_size, i_subfolderSaveLevel);
        if (calls.size() == failAt)
        {
            failed = calls.takeLast();
            failAt = -1;
            throw std::runtime_error("queueing failed");
        }
        return ItemPtr();
    }
    int failAt = -1;
    QString failed;
};

} // namespace

class TestFolderPushThrows : public QObject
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

    void pushGoesOnPastAFileThatThrows_data()
    {
        QTest::addColumn<int>("failAt");
        QTest::newRow("in the click") << 5;
        QTest::newRow("in a step") << int(FolderPushes::c_filesInCall) + 150;
        QTest::newRow("the last file") << 41 * 20;
    }
    void pushGoesOnPastAFileThatThrows()
    {
        QFETCH(int, failAt);
        const FileInfoMap l_map = Share(40, 20);
        QStringList l_whole;
        {
            // The same pushes with nothing failing: what each queues, in order.
            RecordingTransfers l_plain;
            ShareForm* lp_tab = TabWithShare(sharesForm, c_user, l_map);
            lp_tab->DownloadFolder(lp_tab->Tree().FolderByPath("Top"), false);
            QVERIFY(TurnScheduler::Instance().RunUntilIdle(100000));
            l_whole = l_plain.calls;
            CloseAllTabs();
            QVERIFY(TurnScheduler::Instance().RunUntilIdle(100000));
        }
        QCOMPARE(l_whole.size(), 41 * 20);

        ThrowingTransfers l_queue;
        l_queue.failAt = failAt;
        ShareForm* lp_tab = TabWithShare(sharesForm, c_user, l_map);
        const ItemPtr l_share = lp_tab->Share();
        lp_tab->DownloadFolder(lp_tab->Tree().FolderByPath("Top"), false);
        for (int l_turn = 0; l_turn < 100000 && FolderPushes::Instance().IsPushing(l_share); ++l_turn)
            TurnScheduler::Instance().RunOneTurn();
        QCOMPARE(l_queue.failed, l_whole.at(failAt - 1));
        QStringList l_expected = l_whole;
        l_expected.removeAt(failAt - 1);
        QCOMPARE(l_queue.calls, l_expected);
        QVERIFY(!FolderPushes::Instance().IsPushing(l_share));

        // The next folder of the share is pushed as any other: in its steps, then no longer pushing.
        l_queue.calls.clear();
        lp_tab->DownloadFolder(lp_tab->Tree().FolderByPath("Zed"), false);
        for (int l_turn = 0; l_turn < 100000 && FolderPushes::Instance().IsPushing(l_share); ++l_turn)
            TurnScheduler::Instance().RunOneTurn();
        QVERIFY(!FolderPushes::Instance().IsPushing(l_share));
        QCOMPARE(l_queue.calls.size(), 20);
        QVERIFY(l_queue.calls.first().contains(QStringLiteral("|Zed|file 0000.bin|")));
        QVERIFY(TurnScheduler::Instance().RunUntilIdle(100000));
    }
};

QUORVANE_TEST_MAIN(TestFolderPushThrows)
#include "tst_folder_push_throws.moc"
