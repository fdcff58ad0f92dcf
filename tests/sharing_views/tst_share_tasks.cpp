// The browse tabs' work spread over turns as tasks of the one turn scheduler: the build of a received share,
// the file list at each of its stages and the close, each stopped half-way by the tab closing or going
// away, leave nothing running and nothing behind; all kinds at once share the turns and all finish; and a
// share taken away a slice at a time while a tab still builds or lists it stops that work before it reads
// an item the removal took.
#include "FunctionHandler.h"
#include "OneUnitATurn.h"
#include "SharingViewsFixture.h"
#include "TestMain.h"
#include "ThrownKinds.h"
#include "sharing/UserShareRemoval.h"
#include "sharing_views/ShareForm.h"
#include "store/MemoryTrim.h"
#include "store/TurnScheduler.h"

#include <QtTest>

#include <chrono>
#include <iterator>
#include <map>
#include <set>
#include <string>

namespace
{
using Stage = ShareTreeView::FileListStage;

// The scheduler's tasks other than a memory trim, which a tab's work asks for but which is the process's
// own task, not the tab's.
int TabTasks()
{
    return TurnScheduler::Instance().ActiveCount() - (MemoryTrimRunning() ? 1 : 0);
}

const char* const c_countedTypes[] = {"user_share",          "user_share_folder",     "user_share_file",
                                      "user_share_file_name", "user_share_folder_node", "user_share_file_node",
                                      "user_share_tab"};

// The counts as one text, so that a difference names its type.
QString Counts()
{
    QString l_text;
    for (const char* lp_type : c_countedTypes)
        l_text += QStringLiteral("%1=%2 ").arg(lp_type).arg(ItemCount(lp_type));
    return l_text;
}

std::map<std::string, size_t> CountMap()
{
    std::map<std::string, size_t> l_counts;
    for (const char* lp_type : c_countedTypes)
        l_counts[lp_type] = ItemCount(lp_type);
    return l_counts;
}

// One folder "Big" of `i_files` files, and a small folder beside it unless `i_alone`.
FileInfoMap BigFolder(int i_files, bool i_alone = false)
{
    FileInfoMap l_map;
    for (int l_file = 0; l_file < i_files; ++l_file)
        l_map["Big"].insert(Record("file " + std::to_string(i_files - l_file) + ".bin", 10 + l_file));
    if (!i_alone)
        l_map["A small"] = {Record("one.txt", 1)};
    return l_map;
}

// `i_folders` folders "F0000", "F0001"... of two files each, in that order.
FileInfoMap PairFolders(int i_folders)
{
    FileInfoMap l_map;
    for (int l_folder = 0; l_folder < i_folders; ++l_folder)
    {
        const std::string l_path = QStringLiteral("F%1").arg(l_folder, 4, 10, QLatin1Char('0')).toStdString();
        l_map[l_path] = {Record("a", 1), Record("b", 2)};
    }
    return l_map;
}

// Every folder of the share as "path/", every file as "path/name".
std::set<std::string> EntriesOf(const ItemPtr& i_share)
{
    const UserShareTypes& l_types = UserShareTypesOnFirstUse();
    std::set<std::string> l_entries;
    ItemSet l_folders;
    i_share.GetItems(l_types.folder, l_folders);
    for (const ItemPtr& l_folder : l_folders)
    {
        const std::string l_path = PartnerOf(l_folder, l_types.folderName).AsStdString();
        l_entries.insert(l_path + "/");
        ItemSet l_files;
        l_folder.GetItems(l_types.file, l_files);
        for (const ItemPtr& l_file : l_files)
            l_entries.insert(l_path + "/" + PartnerOf(l_file, l_types.fileName).AsStdString());
    }
    return l_entries;
}

std::set<std::string> EntriesOf(const FileInfoMap& i_list)
{
    std::set<std::string> l_entries;
    for (const auto& [l_path, l_files] : i_list)
    {
        l_entries.insert(l_path + "/");
        for (const FileInfo& l_file : l_files)
            l_entries.insert(l_path + "/" + l_file.m_name);
    }
    return l_entries;
}

// `i_folders` folders of ten files each.
FileInfoMap ManyFolders(int i_folders)
{
    FileInfoMap l_map;
    for (int l_folder = 0; l_folder < i_folders; ++l_folder)
        for (int l_file = 0; l_file < 10; ++l_file)
            l_map["F" + std::to_string(l_folder)].insert(Record("f" + std::to_string(l_file), l_file));
    return l_map;
}

// Turns of the scheduler until the predicate holds; false if it does not before the deadline.
template <class Predicate>
bool TurnUntil(Predicate i_reached, std::chrono::milliseconds i_limit = std::chrono::minutes(2))
{
    const QDeadlineTimer l_deadline(i_limit);
    while (!i_reached())
    {
        if (l_deadline.hasExpired())
            return false;
        TurnScheduler::Instance().RunOneTurn();
    }
    return true;
}

void SelectFolder(ShareForm* ip_tab, const QString& i_name)
{
    ip_tab->Form()->folderTree->setCurrentItem(FindRow(ip_tab->Form()->folderTree, i_name));
}

// Closes the tab as the user does and turns the event loop until it is gone.
bool CloseAndFinish(ShareForm* ip_tab)
{
    QPointer<QWidget> l_tab(ip_tab);
    sharesForm->OnTabCloseRequested(sharesForm->Tabs()->indexOf(ip_tab));
    FinishClosingTabs({l_tab});
    return l_tab.isNull();
}

ItemPtr UserItem(const QString& i_user)
{
    return d.GetType("user")->GetItem(Value(i_user));
}

// Closes the tab and hands a later list, of "Big" and "A small", to the user's next tab: that tab once it is
// no longer building, or null if the close or the build does not end.
ShareForm* NextTabWithList(ShareForm* ip_tab, const QString& i_user)
{
    if (!CloseAndFinish(ip_tab))
        return nullptr;
    ShareForm* lp_next = sharesForm->OpenShareBrowse(i_user);
    FileInfoMap l_next = BigFolder(10);
    AttributeTranslationTable l_table;
    sharesForm->OnUserShare(i_user, l_next, l_table);
    return TurnUntil([&] { return !lp_next->IsBuilding(); }) ? lp_next : nullptr;
}

class LinesLog : public LogSink
{
public:
    LinesLog() { mp_previous = SetLogSink(this); }
    ~LinesLog() override { SetLogSink(mp_previous); }
    void Log(const QString& i_category, int, const QString& i_message, const ItemPtr&) override
    {
        lines << i_category + QStringLiteral(": ") + i_message;
    }
    QStringList lines;

private:
    LogSink* mp_previous = nullptr;
};
} // namespace

Q_DECLARE_METATYPE(Stage)

class TestShareTasks : public QObject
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
    void fileListStoppedAtEachStage_data();
    void fileListStoppedAtEachStage();
    void buildStoppedAtEachStage_data();
    void buildStoppedAtEachStage();
    void buildEntersTheStoreInSteps_data();
    void buildEntersTheStoreInSteps();
    void buildGoesOnPastAThrowingHandler_data();
    void buildGoesOnPastAThrowingHandler();
    void buildStoppedFromInsideItsStep_data();
    void buildStoppedFromInsideItsStep();
    void closeStoppedByTheTabGoing();
    void allKindsAtOnce();
    void shareRemovedInSlicesWhileListing_data();
    void shareRemovedInSlicesWhileListing();
};

void TestShareTasks::fileListStoppedAtEachStage_data()
{
    QTest::addColumn<Stage>("stage");
    QTest::addColumn<int>("how"); // 0 the tab closed, 1 the tab destroyed, 2 another folder chosen
    const std::pair<const char*, Stage> l_stages[] = {{"making rows", Stage::MakingRows},
                                                      {"sorting", Stage::Sorting},
                                                      {"binding", Stage::Binding},
                                                      {"adding", Stage::Adding},
                                                      {"layout due", Stage::LayoutDue},
                                                      {"deleting rows", Stage::DeletingRows}};
    const char* const l_hows[] = {"closed", "destroyed", "another folder"};
    for (const auto& [lp_name, l_stage] : l_stages)
        for (int l_how = 0; l_how < 3; ++l_how)
            QTest::addRow("%s, %s", lp_name, l_hows[l_how]) << l_stage << l_how;
}

void TestShareTasks::fileListStoppedAtEachStage()
{
    QFETCH(Stage, stage);
    QFETCH(int, how);
    const QString l_beforeText = Counts();
    const auto l_before = CountMap();
    // Past what one turn adds to the list (and what one takes out), so that the rows go in, and out, over
    // more than one turn; the earlier stages need only several steps' worth.
    const int l_files = stage == Stage::Adding || stage == Stage::LayoutDue ? 120000 : 60000;
    ShareForm* lp_tab = TabWithShare(sharesForm, QStringLiteral("lister"), BigFolder(l_files));
    const size_t l_shownNodes = ItemCount("user_share_file_node");
    SelectFolder(lp_tab, QStringLiteral("Big"));
    if (stage == Stage::DeletingRows)
    {
        TurnsUntilListed(lp_tab);
        QCOMPARE(lp_tab->Form()->fileList->topLevelItemCount(), l_files);
        SelectFolder(lp_tab, QStringLiteral("A small"));
    }
    QVERIFY(TurnUntil([&] { return lp_tab->Tree().CurrentFileListStage() == stage; }));
    QVERIFY(TabTasks() > 0);

    if (how == 2)
    {
        SelectFolder(lp_tab, QStringLiteral("A small"));
        TurnsUntilListed(lp_tab);
        QCOMPARE(ColumnTexts(lp_tab->Form()->fileList), QStringList({"one.txt"}));
        QCOMPARE(ItemCount("user_share_file_node"), l_shownNodes + 1);
        QCOMPARE(TabTasks(), 0);
        return;
    }
    if (how == 1)
    {
        // As the page does when it goes: the tab's own item is the page's to remove.
        d.GetType("user_share_tab")->HasItem(Value(lp_tab)).Remove();
        delete lp_tab;
        // Nothing of it is stepped again, and no node item names a row deleted with it.
        QCOMPARE(TabTasks(), 0);
        QCOMPARE(ItemCount("user_share_file_node"), l_before.at("user_share_file_node"));
        sharedFoldersManager->RemoveUserShare(QStringLiteral("lister"));
    }
    else
    {
        QVERIFY(CloseAndFinish(lp_tab));
        QCOMPARE(TabTasks(), 0);
    }
    d.RemoveDisconnectedItems();
    QCOMPARE(Counts(), l_beforeText);
}

void TestShareTasks::buildStoppedAtEachStage_data()
{
    QTest::addColumn<int>("stage"); // 0 the store structure, 1 the folder rows, 2 the list's records freed
    QTest::addColumn<bool>("destroyed");
    const char* const l_stages[] = {"store", "rows", "freeing"};
    for (int l_stage = 0; l_stage < 3; ++l_stage)
    {
        QTest::addRow("%s, closed", l_stages[l_stage]) << l_stage << false;
        QTest::addRow("%s, destroyed", l_stages[l_stage]) << l_stage << true;
    }
}

void TestShareTasks::buildStoppedAtEachStage()
{
    QFETCH(int, stage);
    QFETCH(bool, destroyed);
    const QString l_beforeText = Counts();
    const auto l_before = CountMap();
    const QString l_user = QStringLiteral("builder");
    ShareForm* lp_tab = sharesForm->OpenShareBrowse(l_user);
    FileInfoMap l_list = ManyFolders(30000);
    lp_tab->BuildShare(l_list, UserItem(l_user));
    QVERIFY(lp_tab->IsBuilding());
    const auto l_reached = [&]
    {
        switch (stage)
        {
        case 0:
            return ItemCount("user_share_file") > l_before.at("user_share_file");
        case 1:
            return ItemCount("user_share_folder_node") > l_before.at("user_share_folder_node");
        default:
            return !lp_tab->IsBuilding() && lp_tab->IsFreeingList();
        }
    };
    QVERIFY(TurnUntil(l_reached));
    QVERIFY(lp_tab->IsBuilding() || lp_tab->IsFreeingList());
    if (destroyed)
    {
        d.GetType("user_share_tab")->HasItem(Value(lp_tab)).Remove();
        delete lp_tab;
        QCOMPARE(TabTasks(), 0);
        sharedFoldersManager->RemoveUserShare(l_user);
    }
    else
    {
        QVERIFY(CloseAndFinish(lp_tab));
        QCOMPARE(TabTasks(), 0);
    }
    d.RemoveDisconnectedItems();
    QCOMPARE(Counts(), l_beforeText);
}

void TestShareTasks::buildEntersTheStoreInSteps_data()
{
    QTest::addColumn<int>("folders");
    QTest::newRow("a list of one unit, shown at once") << 1;
    QTest::newRow("a list of a few units") << 150;
    QTest::newRow("a list of more than a step's bound") << 3000;
}

// The call that hands a received list over may come at the end of a turn whose budget is spent: it enters
// no more of the list than one unit, as a step past its deadline does, and shows a list that fits in it at
// once. Every step past its deadline enters one unit, and the share built so is the whole list.
void TestShareTasks::buildEntersTheStoreInSteps()
{
    QFETCH(int, folders);
    const QString l_user = QStringLiteral("stepped builder");
    const auto l_entries = [] { return ItemCount("user_share_folder") + ItemCount("user_share_file"); };
    const size_t l_before = l_entries();
    const size_t l_whole = size_t(folders) * 11;
    ShareForm* lp_tab = sharesForm->OpenShareBrowse(l_user);
    FileInfoMap l_list = ManyFolders(folders);
    OneUnitATurn l_slow;
    lp_tab->BuildShare(l_list, UserItem(l_user));
    const size_t l_inCall = l_entries() - l_before;
    QVERIFY2(l_inCall <= ShareForm::c_storeEntriesPerUnit, QByteArray::number(qulonglong(l_inCall)));
    QCOMPARE(lp_tab->IsBuilding(), l_whole > ShareForm::c_storeEntriesPerUnit);

    size_t l_last = l_entries();
    size_t l_mostInATurn = 0;
    int l_turns = 0;
    for (; lp_tab->IsBuilding() && l_turns < 100000; ++l_turns)
    {
        TurnScheduler::Instance().RunOneTurn();
        l_mostInATurn = std::max(l_mostInATurn, l_entries() - l_last);
        l_last = l_entries();
    }
    QVERIFY(!lp_tab->IsBuilding());
    QVERIFY2(l_mostInATurn <= ShareForm::c_storeEntriesPerUnit, QByteArray::number(qulonglong(l_mostInATurn)));
    QCOMPARE(l_entries() - l_before, l_whole);
    QVERIFY(l_turns >= int((l_whole - l_inCall) / ShareForm::c_storeEntriesPerUnit));
    QCOMPARE(lp_tab->Share(), UserItem(l_user)["user_share"]);
}

void TestShareTasks::buildGoesOnPastAThrowingHandler_data()
{
    QTest::addColumn<bool>("atFolder");
    QTest::addColumn<int>("throwAt");
    QTest::addColumn<QString>("thrown");
    for (const char* lp_kind : {"store", "standard", "other"})
    {
        for (const int l_at : {500, 1500, 2999})
            QTest::addRow("entry %d, %s", l_at, lp_kind) << false << l_at << QString::fromLatin1(lp_kind);
        // The first and the second in the call that hands the list over, the 1,500th in a later step.
        for (const int l_at : {1, 2, 1500})
            QTest::addRow("folder %d, %s", l_at, lp_kind) << true << l_at << QString::fromLatin1(lp_kind);
    }
}

// A handler of the store throws as one entry of a received list goes in, in the call that hands the list
// over or in a step of the build: a file among the 3,001 entries of one folder, or one of 2,000 folders of
// two files each. That entry is dropped with a log line (a folder with its files) and the rest is built and
// shown: the tab is no longer building, nothing of it is left running, and it closes as any other; a list for
// the user's next tab is shown.
void TestShareTasks::buildGoesOnPastAThrowingHandler()
{
    QFETCH(bool, atFolder);
    QFETCH(int, throwAt);
    QFETCH(QString, thrown);
    LinesLog l_log;
    const QString l_user = QStringLiteral("thrown at");
    const auto l_before = CountMap();
    ShareForm* lp_tab = sharesForm->OpenShareBrowse(l_user);
    // 2,000 folders of two files, or one folder and its 3,000 files: the folder is then the first entry, file
    // k the entry k + 1.
    FileInfoMap l_list = atFolder ? PairFolders(2000) : BigFolder(3000, true);
    std::set<std::string> l_expected = EntriesOf(l_list);
    // The list is taken over by the tab when it is larger than one unit: what is read of it is read now.
    QString l_droppedFolder;
    if (atFolder)
    {
        const auto l_dropped = std::next(l_list.begin(), throwAt - 1);
        l_droppedFolder = QString::fromStdString(l_dropped->first);
        l_expected.erase(l_dropped->first + "/");
        for (const FileInfo& l_file : l_dropped->second)
            l_expected.erase(l_dropped->first + "/" + l_file.m_name);
    }
    else
    {
        l_expected.erase("Big/" + std::next(l_list["Big"].begin(), throwAt - 2)->m_name);
    }
    const size_t l_folders = l_list.size() - (atFolder ? 1 : 0);
    const size_t l_files = l_expected.size() - l_folders;
    DataHandler l_handlers;
    int l_entries = 0;
    const auto l_count = [&](ConnectionInfo&)
    {
        if (++l_entries == throwAt)
            Throw(thrown);
    };
    const UserShareTypes& l_types = UserShareTypesOnFirstUse();
    d.AddConnectionEventHandler(l_types.share, l_types.folder,
                                l_handlers.AddHandler(new FunctionHandler<ConnectionInfo&>(l_count)));
    if (!atFolder)
        d.AddConnectionEventHandler(l_types.folder, l_types.file,
                                    l_handlers.AddHandler(new FunctionHandler<ConnectionInfo&>(l_count)));
    lp_tab->BuildShare(l_list, UserItem(l_user));
    QVERIFY(TurnUntil([&] { return !lp_tab->IsBuilding(); }));
    QVERIFY(l_entries >= throwAt);
    // The one line of the sharing views is the failure's.
    const QStringList l_shared = l_log.lines.filter(QRegularExpression(QStringLiteral("^Shared: ")));
    QCOMPARE(l_shared.size(), 1);
    QVERIFY2(l_shared.at(0).startsWith(QStringLiteral("Shared: Building thrown at's share list failed")),
             qPrintable(l_shared.at(0)));
    QVERIFY(lp_tab->Share().IsNotNull());
    QVERIFY(TurnUntil([&] { return TabTasks() == 0; }));

    // Everything but what failed is in the share, the store holds nothing more of it, and every folder shows.
    const std::set<std::string> l_built = EntriesOf(lp_tab->Share());
    QCOMPARE(l_built.size(), l_expected.size());
    QVERIFY(l_built == l_expected);
    QCOMPARE(ItemCount("user_share_folder") - l_before.at("user_share_folder"), l_folders);
    QCOMPARE(ItemCount("user_share_file") - l_before.at("user_share_file"), l_files);
    QVERIFY(lp_tab->Form()->folderTree->isVisibleTo(lp_tab));
    QCOMPARE(size_t(lp_tab->Form()->folderTree->topLevelItemCount()), l_folders);
    if (atFolder)
        QVERIFY(!FindRow(lp_tab->Form()->folderTree, l_droppedFolder));
    else
        QVERIFY(FindRow(lp_tab->Form()->folderTree, QStringLiteral("Big")));
    l_handlers.RemoveDataHandlers();

    ShareForm* lp_next = NextTabWithList(lp_tab, l_user);
    QVERIFY(lp_next);
    QVERIFY(FindRow(lp_next->Form()->folderTree, QStringLiteral("A small")));
}

void TestShareTasks::buildStoppedFromInsideItsStep_data()
{
    QTest::addColumn<bool>("wholeShare"); // the share taken away, or one folder of it already built
    QTest::addColumn<int>("at");          // as the folder of this number goes in
    for (const bool l_whole : {true, false})
        for (const int l_at : {2, 1500})
            QTest::addRow("%s, at folder %d", l_whole ? "share" : "a folder", l_at) << l_whole << l_at;
}

// A handler of the store takes the share, or one of its folders, away as a folder goes in, in the call that
// hands the list over or in a later step: the build ends there without the builder going from under its own
// step, nothing is shown, nothing of the tab is left running, and the user's next tab shows a later list.
void TestShareTasks::buildStoppedFromInsideItsStep()
{
    QFETCH(bool, wholeShare);
    QFETCH(int, at);
    const QString l_beforeText = Counts();
    const QString l_user = QStringLiteral("taken inside");
    ShareForm* lp_tab = sharesForm->OpenShareBrowse(l_user);
    FileInfoMap l_list = PairFolders(2000);
    const UserShareTypes& l_types = UserShareTypesOnFirstUse();
    DataHandler l_handlers;
    int l_folders = 0;
    const auto l_take = [&](ConnectionInfo& i_info)
    {
        if (++l_folders != at)
            return;
        const ItemPtr l_share = i_info.first;
        if (wholeShare)
        {
            l_share -= UserItem(l_user);
            l_share.Remove();
        }
        else
        {
            d.GetItem(l_types.folderName->HasItem(Value(std::string("F0000"))), l_share, l_types.folder)
                .Remove();
        }
    };
    d.AddConnectionEventHandler(l_types.share, l_types.folder,
                                l_handlers.AddHandler(new FunctionHandler<ConnectionInfo&>(l_take)));
    lp_tab->BuildShare(l_list, UserItem(l_user));
    QVERIFY(TurnUntil([&] { return !lp_tab->IsBuilding() && TabTasks() == 0; }));
    QCOMPARE(l_folders, at);
    QVERIFY(lp_tab->Share().IsNull());
    QCOMPARE(lp_tab->Form()->folderTree->topLevelItemCount(), 0);
    QVERIFY(!lp_tab->Form()->folderTree->isVisibleTo(lp_tab));
    l_handlers.RemoveDataHandlers();

    ShareForm* lp_next = NextTabWithList(lp_tab, l_user);
    QVERIFY(lp_next);
    QVERIFY(FindRow(lp_next->Form()->folderTree, QStringLiteral("A small")));
    QVERIFY(CloseAndFinish(lp_next));
    d.RemoveDisconnectedItems();
    QCOMPARE(Counts(), l_beforeText);
}

void TestShareTasks::closeStoppedByTheTabGoing()
{
    // The page goes while a tab is half-way through its close: the close's task is never stepped again and
    // what was left of it is done at once.
    const QString l_beforeText = Counts();
    const auto l_before = CountMap();
    ShareForm* lp_tab = TabWithShare(sharesForm, QStringLiteral("closer"), ManyFolders(20000));
    QPointer<ShareForm> l_tab(lp_tab);
    sharesForm->OnTabCloseRequested(sharesForm->Tabs()->indexOf(lp_tab));
    const size_t l_startNodes = ItemCount("user_share_folder_node");
    QVERIFY(l_startNodes > l_before.at("user_share_folder_node"));
    QVERIFY(TurnUntil([&] { return ItemCount("user_share_folder_node") < l_startNodes; }));
    QVERIFY(l_tab);
    QVERIFY(TabTasks() > 0);
    delete lp_tab;
    QVERIFY(!l_tab);
    QCOMPARE(TabTasks(), 0);
    d.RemoveDisconnectedItems();
    QCOMPARE(Counts(), l_beforeText);
}

void TestShareTasks::allKindsAtOnce()
{
    // A build, a file list, a close and the removal of a share no tab shows at once: while all four are
    // under way each moves, turn by turn within the one budget (a slow build may spend a turn's budget on
    // one step), and each ends as it would alone.
    const QString l_beforeText = Counts();
    const auto l_before = CountMap();
    ShareForm* lp_closing = TabWithShare(sharesForm, QStringLiteral("a closing"), ManyFolders(20000));
    ShareForm* lp_listing = TabWithShare(sharesForm, QStringLiteral("a listing"), BigFolder(60000));
    ShareForm* lp_building = sharesForm->OpenShareBrowse(QStringLiteral("a building"));
    QPointer<ShareForm> l_closing(lp_closing);
    // Sizes no other share has, so that only the removal takes any away; enough files that it lasts while the
    // others are under way.
    FileInfoMap l_looseMap;
    for (int l_file = 0; l_file < 100000; ++l_file)
        l_looseMap["Loose " + std::to_string(l_file / 10)].insert(Record("f" + std::to_string(l_file % 10),
                                                                        1000000000 + l_file));
    AttributeTranslationTable l_table;
    const ItemPtr l_loose = SharesForm::CreateUserShareData(l_looseMap, l_table);

    FileInfoMap l_list = ManyFolders(20000);
    lp_building->BuildShare(l_list, UserItem(QStringLiteral("a building")));
    SelectFolder(lp_listing, QStringLiteral("Big"));
    sharesForm->OnTabCloseRequested(sharesForm->Tabs()->indexOf(lp_closing));
    SlicedTask l_removal = UserShareRemoval::Start(l_loose);
    QVERIFY(lp_building->IsBuilding());
    QVERIFY(lp_listing->Tree().IsFileListBusy());
    QCOMPARE(TurnScheduler::Instance().ActiveCount(), 4);

    size_t l_built = ItemCount("user_share_file");
    size_t l_rows = 0;
    size_t l_closingNodes = ItemCount("user_share_folder_node");
    size_t l_sizes = ItemCount("file_size");
    int l_turns = 0;
    int l_turnsMoved[4] = {0, 0, 0, 0};
    for (; l_turns < 100000 && TurnScheduler::Instance().ActiveCount() > 0; ++l_turns)
    {
        TurnScheduler::Instance().RunOneTurn();
        // Whether each job moved this turn, while all four are still under way.
        const size_t l_nowBuilt = ItemCount("user_share_file");
        // The list's rows are made and sorted before any is counted: its stage moving on counts too.
        const size_t l_nowRows = lp_listing->Form()->fileList->topLevelItemCount() +
                                 ItemCount("user_share_file_node") +
                                 static_cast<size_t>(lp_listing->Tree().CurrentFileListStage()) * 1000000000;
        const size_t l_nowNodes = ItemCount("user_share_folder_node");
        const size_t l_nowSizes = ItemCount("file_size");
        if (lp_building->IsBuilding() && lp_listing->Tree().IsFileListBusy() && l_closing && l_removal.IsActive())
        {
            l_turnsMoved[0] += l_nowBuilt != l_built ? 1 : 0;
            l_turnsMoved[1] += l_nowRows != l_rows ? 1 : 0;
            l_turnsMoved[2] += l_nowNodes != l_closingNodes ? 1 : 0;
            l_turnsMoved[3] += l_nowSizes != l_sizes ? 1 : 0;
        }
        l_built = l_nowBuilt;
        l_rows = l_nowRows;
        l_closingNodes = l_nowNodes;
        l_sizes = l_nowSizes;
    }
    QCOMPARE(TurnScheduler::Instance().ActiveCount(), 0);
    QVERIFY2(l_turnsMoved[0] > 0 && l_turnsMoved[1] > 0 && l_turnsMoved[2] > 0 && l_turnsMoved[3] > 0,
             qPrintable(QStringLiteral("%1 %2 %3 %4 of %5 turns")
                            .arg(l_turnsMoved[0])
                            .arg(l_turnsMoved[1])
                            .arg(l_turnsMoved[2])
                            .arg(l_turnsMoved[3])
                            .arg(l_turns)));
    // The closed tab goes once control is back in the event loop; these turns were run outside it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!l_closing);
    QVERIFY(!l_removal.IsActive());
    QVERIFY(!lp_building->IsBuilding() && !lp_building->IsFreeingList());
    QCOMPARE(lp_building->Form()->folderTree->topLevelItemCount(), 20000);
    QCOMPARE(lp_listing->Form()->fileList->topLevelItemCount(), 60000);
    CloseAllTabs();
    QCOMPARE(Counts(), l_beforeText);
}

void TestShareTasks::shareRemovedInSlicesWhileListing_data()
{
    // Which work holds the share's items when its removal starts.
    QTest::addColumn<int>("work"); // 0 the file list, 1 the folder rows, 2 the store structure
    QTest::addColumn<int>("removed"); // items the removal takes before the tab turns again
    QTest::newRow("file list, one file") << 0 << 1;
    QTest::newRow("file list, many files") << 0 << 5000;
    QTest::newRow("folder rows") << 1 << 0;
    QTest::newRow("store structure") << 2 << 0;
}

void TestShareTasks::shareRemovedInSlicesWhileListing()
{
    QFETCH(int, work);
    QFETCH(int, removed);
    const QString l_beforeText = Counts();
    const auto l_before = CountMap();
    const QString l_user = QStringLiteral("taken");
    ShareForm* lp_tab = nullptr;
    ItemPtr l_share;
    if (work == 0)
    {
        // Its only folder, so that the removal's first file is one of the list's.
        lp_tab = TabWithShare(sharesForm, l_user, BigFolder(60000, true));
        SelectFolder(lp_tab, QStringLiteral("Big"));
        QVERIFY(TurnUntil([&] { return lp_tab->Tree().CurrentFileListStage() == Stage::Binding; }));
        l_share = lp_tab->Share();
    }
    else if (work == 1)
    {
        lp_tab = TabWithShare(sharesForm, l_user, ManyFolders(30000), false);
        QVERIFY(lp_tab->Tree().IsBuilding());
        l_share = lp_tab->Share();
    }
    else
    {
        lp_tab = sharesForm->OpenShareBrowse(l_user);
        FileInfoMap l_list = ManyFolders(30000);
        lp_tab->BuildShare(l_list, UserItem(l_user));
        TurnScheduler::Instance().RunOneTurn();
        QVERIFY(lp_tab->IsBuilding());
        l_share = UserItem(l_user)["user_share"];
    }
    QVERIFY(l_share.IsNotNull());

    // Taken away by someone else a slice at a time, as a share no one holds any more.
    l_share -= UserItem(l_user);
    UserShareRemoval l_removal(l_share);
    if (work == 0)
    {
        l_removal.Step(size_t(removed));
        // No row of it goes in any more; those made are only deleted.
        const Stage l_stage = lp_tab->Tree().CurrentFileListStage();
        QVERIFY(l_stage == Stage::Idle || l_stage == Stage::DeletingRows);
    }
    else
    {
        // Its files go first, then a folder: that ends the work that holds folders.
        const size_t l_folders = ItemCount("user_share_folder");
        while (ItemCount("user_share_folder") == l_folders && l_removal.Step(100))
        {
        }
        QVERIFY(ItemCount("user_share_folder") < l_folders);
        QVERIFY(ItemCount("user_share") > l_before.at("user_share"));
        QVERIFY(work == 1 ? !lp_tab->Tree().IsBuilding() : !lp_tab->IsBuilding());
    }
    // The tab turns on while the removal goes on, a slice per turn, and reads nothing the removal took.
    for (int l_turn = 0; l_turn < 100000 && l_removal.Step(1000); ++l_turn)
        TurnScheduler::Instance().RunOneTurn();
    QVERIFY(TurnScheduler::Instance().RunUntilIdle(100000));
    for (int l_index = 0; l_index < lp_tab->Form()->fileList->topLevelItemCount(); ++l_index)
        QVERIFY(lp_tab->Tree().FileOfRow(lp_tab->Form()->fileList->topLevelItem(l_index)).IsNull());
    QVERIFY(CloseAndFinish(lp_tab));
    d.RemoveDisconnectedItems();
    QCOMPARE(Counts(), l_beforeText);
}

QUORVANE_TEST_MAIN(TestShareTasks)
#include "tst_share_tasks.moc"
