// What a held share costs in store types looked up by name: handing its files to the transfer queue a
// selection or a folder at a time, and a browse tab's build going on while another share is taken away,
// look up as many types for a share ten times as large. A lookup per folder or per file would be found at
// the next size up. (Building, showing, listing and filtering a share are counted in tst_share_tree_slices.)
#include "SharingViewsFixture.h"
#include "TestMain.h"
#include "sharing/UserShareRemoval.h"
#include "sharing_views/ShareForm.h"
#include "sharing_views/UploadForm.h"
#include "store/TurnScheduler.h"

#include <QtTest>

#include <cstdio>
#include <memory>
#include <string>

namespace
{
enum class Path
{
    DownloadSelectedFiles,
    UploadFolder,
    BuildBesideRemoval
};

std::string Numbered(const char* ip_prefix, int i_number)
{
    char l_text[32];
    std::snprintf(l_text, sizeof l_text, "%s%05d", ip_prefix, i_number);
    return l_text;
}

// "Top" with ten files for every step of the scale, and that many sub-folders of ten files each.
FileInfoMap Share(int i_scale)
{
    FileInfoMap l_map;
    for (int l_file = 0; l_file < 10 * i_scale; ++l_file)
        l_map["Top"].insert(Record(Numbered("top ", l_file) + ".mp3", 1000 + l_file, {{0, 128}, {2, 0}}));
    for (int l_sub = 0; l_sub < i_scale; ++l_sub)
        for (int l_file = 0; l_file < 10; ++l_file)
            l_map["Top\\" + Numbered("sub ", l_sub)].insert(
                Record(Numbered("file ", l_file) + ".txt", l_file));
    return l_map;
}

// A list this large is built over several turns: ten files and a folder for every step of the scale, twice.
constexpr int c_scaleBuiltOverTurns = 1000;

struct Cost
{
    uint64_t lookups = 0;
    // What the path did (files queued, folders removed), so that it cannot pass by doing nothing.
    int done = 0;
};

Cost CostOf(Path i_path, const QString& i_user, int i_scale)
{
    RecordingTransfers l_queue;
    Cost l_cost;
    FileInfoMap l_map = Share(i_scale);
    switch (i_path)
    {
    case Path::DownloadSelectedFiles:
    {
        ShareForm* lp_tab = TabWithShare(sharesForm, i_user, l_map);
        lp_tab->BrowseToFolder("Top");
        TurnsUntilListed(lp_tab);
        lp_tab->Form()->fileList->selectAll();
        const uint64_t l_before = Data::TypeLookups();
        lp_tab->OnDownloadFile();
        l_cost.lookups = Data::TypeLookups() - l_before;
        l_cost.done = int(l_queue.calls.size());
        break;
    }
    case Path::UploadFolder:
    {
        UploadForm* lp_tab = OpenUploadTab(i_user, l_map);
        QTreeWidget* lp_tree = lp_tab->Form()->folderTree;
        lp_tree->setCurrentItem(FindRow(lp_tree, "Top"));
        ScriptedServer::TurnUntil([&] { return !lp_tab->Tree().IsFileListBusy(); }, c_tabWorkMs);
        const uint64_t l_before = Data::TypeLookups();
        emit actionBar->ActionTriggered(lp_tree, "upload_share_folder");
        for (int l_turn = 0; l_turn < 100000 && lp_tab->IsPushingFolder(); ++l_turn)
            TurnScheduler::Instance().RunOneTurn();
        l_cost.lookups = Data::TypeLookups() - l_before;
        l_cost.done = int(l_queue.calls.size());
        break;
    }
    case Path::BuildBesideRemoval:
    {
        // Another tab builds a list too large for one turn while this share is taken away under it.
        ShareForm* lp_building = sharesForm->OpenShareBrowse(i_user + " building");
        FileInfoMap l_large = Share(c_scaleBuiltOverTurns);
        AttributeTranslationTable l_table;
        emit peerMessenger->UserShare(i_user + " building", l_large, l_table);
        const ItemPtr l_share = SharesForm::CreateUserShareData(l_map, l_table);
        const size_t l_folders = ItemCount("user_share_folder");
        const uint64_t l_before = Data::TypeLookups();
        UserShareRemoval::Start(std::make_unique<UserShareRemoval>(l_share)).RunToEnd();
        l_cost.lookups = Data::TypeLookups() - l_before;
        l_cost.done = lp_building->IsBuilding() ? int(l_folders - ItemCount("user_share_folder")) : -1;
        break;
    }
    }
    CloseAllTabs();
    return l_cost;
}
} // namespace

class TestShareTypeLookups : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { DeclareSharingViewsSchemaOnce(); }
    void cleanup() { CloseAllTabs(); }

    void noLookupPerFolderOrFile_data()
    {
        QTest::addColumn<int>("path");
        // What each path does at a scale: files queued or folders removed.
        QTest::addColumn<int>("donePerScale");
        QTest::addColumn<int>("doneBeside");
        QTest::newRow("Download File(s) on the selected rows") << int(Path::DownloadSelectedFiles) << 10 << 0;
        QTest::newRow("Upload Folder") << int(Path::UploadFolder) << 20 << 0;
        QTest::newRow("a build beside another share's removal") << int(Path::BuildBesideRemoval) << 1 << 1;
    }
    void noLookupPerFolderOrFile()
    {
        QFETCH(int, path);
        QFETCH(int, donePerScale);
        QFETCH(int, doneBeside);
        const QString l_name = QString::fromLatin1(QTest::currentDataTag());
        // Whatever a path looks up once for the whole process is looked up here, before the counts.
        CostOf(Path(path), l_name + " first", 1);
        const Cost l_small = CostOf(Path(path), l_name + " small", 100);
        const Cost l_large = CostOf(Path(path), l_name + " large", 1000);
        QCOMPARE(l_small.done, 100 * donePerScale + doneBeside);
        QCOMPARE(l_large.done, 1000 * donePerScale + doneBeside);
        QVERIFY2(l_large.lookups <= l_small.lookups,
                 qPrintable(QStringLiteral("%1 lookups at scale 100, %2 at scale 1000")
                                .arg(l_small.lookups)
                                .arg(l_large.lookups)));
    }
};

QUORVANE_TEST_MAIN(TestShareTypeLookups)
#include "tst_share_type_lookups.moc"
