// Figures for the shares page, run by hand in a Release build (offscreen):
//   QT_QPA_PLATFORM=offscreen ./share_view_bench [files-per-folder [files-of-the-huge-share]]
// 1. A received share of 100,000 files in 5,000 folders (100 top folders of 49 sub-folders, 20 files each):
//    the time from the share list's arrival at the page to a shown, usable tree (the tab showing, its first
//    folder's files listed), and the heap it took, against filling a plain QTreeWidget with the same folder
//    rows and a plain list with one folder's files in the same run.
// 2. One filter change over it (a word in a tenth of the folder names).
// 3. The heap after the tab is closed and the store collected, against the figure before it opened.
// 4. The own share of the same shape on disk (empty files), shared and scanned, then an upload tab opened
//    for a user: the same three figures.
// 5. A received share of 2,999,999 files (30,000 folders of 100 files, less one): the longest turn of the
//    event loop while its browse tab is built (goal: none over 250 ms), and the time until it shows, against
//    building the same share and tree in one pass in the same run (the store structure, then the rows on a
//    plain folder tree, shown). The hostile-peers bench cannot make the program open a browse tab, so this
//    measures the tab itself. Then the same for a share of one folder of 1,000,000 files and for one of
//    300,000 nested folders. Skipped with a second argument of 0; a third argument of 0 skips the last two.
//    After each build, the files of the first folder listed once it is selected (goal: no turn over 250 ms),
//    then those of another folder, while the long list leaves, against a plain sorted list of as many rows
//    made and shown in one go.
// 6. Closing the browse tab of a share of 1,000,000 files in one folder, of 3,000,000 files in folders of 100
//    (30,000 folders) and of 300,000 nested folders, each built and shown first: the longest turn of the
//    event loop from the close request until the tab is deleted (goal: none over 250 ms) and that whole
//    time, against the same tab closed with everything removed in one go (one turn) in the same run.
//    A fourth argument sets the file count of the second share; 0 skips this section.
// 7. Three jobs of the browse tabs at once: a received share of 1,000,000 files in folders of 100 being
//    built, the list of a folder of 1,000,000 files being filled, and the tab of a 1,000,000-file share
//    closing. The longest turn of the event loop until all three are done (goal: none over 100 ms), by the
//    bench's own probe and by the turn scheduler's, against a plain sorted list of 1,000,000 rows made and
//    shown in one go in the same run. A fifth argument sets the file count of each; 0 skips this section.
// Memory is the heap in use (mallinfo2); growth is against the figure just before.
// "--growth": rows of a browse tab, a received share of 30,000 nested folders against 300,000 (one file in
// each): the time from the list's arrival until the tree is built, per folder row, beside the same share's
// store structure and rows made in one pass on a plain folder tree; best of two.
#include "BenchGrowth.h"
#include "BenchMemory.h"
#include "BenchPlatform.h"
#include "FakeDesktop.h"
#include "peers/PeerMessenger.h"
#include "peers/PeerNetworkTypes.h"
#include "server/Server.h"
#include "sharing/SharedFoldersManager.h"
#include "sharing_views/ShareForm.h"
#include "sharing_views/ShareTreeView.h"
#include "sharing_views/SharesForm.h"
#include "sharing_views/UploadForm.h"
#include "store/DataSaver.h"
#include "store/GeneralFunctions.h"
#include "store/Settings.h"
#include "store/TimerManager.h"
#include "store/TurnScheduler.h"
#include "ui/ActionSetToolBar.h"
#include "ui/EventToolBar.h"
#include "ui/TabWidget.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

namespace
{

int g_topFolders = 100;
const int g_subFolders = 49;
int g_filesPerFolder = 20;

QString TopName(int i_top)
{
    return QStringLiteral("Artist %1").arg(i_top, 3, 10, QLatin1Char('0'));
}
QString SubName(int i_sub)
{
    return QStringLiteral("Album %1").arg(i_sub, 2, 10, QLatin1Char('0'));
}
QString FileName(int i_file)
{
    return QStringLiteral("%1 - Track title number %1.mp3").arg(i_file, 2, 10, QLatin1Char('0'));
}

FileInfoMap ReceivedShare()
{
    FileInfoMap l_map;
    auto l_fill = [](std::set<FileInfo>& o_files, int i_seed) {
        for (int l_file = 0; l_file < g_filesPerFolder; ++l_file)
        {
            FileInfo l_record;
            l_record.m_name = FileName(l_file).toStdString();
            l_record.m_size = 3000000 + i_seed * 7 + l_file;
            l_record.m_attributes.m_attributes = {{0, 128 + (l_file % 4) * 64}, {1, 200 + l_file}, {2, l_file % 2}};
            o_files.insert(l_record);
        }
    };
    for (int l_top = 0; l_top < g_topFolders; ++l_top)
    {
        const std::string l_topPath = "Music\\" + TopName(l_top).toStdString();
        l_fill(l_map[l_topPath], l_top);
        for (int l_sub = 0; l_sub < g_subFolders; ++l_sub)
            l_fill(l_map[l_topPath + "\\" + SubName(l_sub).toStdString()], l_top * 100 + l_sub);
    }
    return l_map;
}

// The plain widgets with the same rows: the folder tree and one folder's file list; with `i_allFiles` every
// file also becomes a row (under its folder), so the widget holds all the data the share carries.
double Baseline(long& o_heapKiB, bool i_allFiles)
{
    const long l_before = HeapKiB();
    QElapsedTimer l_timer;
    l_timer.start();
    auto* lp_tree = new QTreeWidget();
    lp_tree->setUpdatesEnabled(false);
    auto* lp_music = new QTreeWidgetItem(lp_tree, QStringList(QStringLiteral("Music")));
    for (int l_top = 0; l_top < g_topFolders; ++l_top)
    {
        auto* lp_top = new QTreeWidgetItem(lp_music, QStringList(TopName(l_top)));
        for (int l_sub = -1; l_sub < g_subFolders; ++l_sub)
        {
            QTreeWidgetItem* lp_folder =
                l_sub < 0 ? lp_top : new QTreeWidgetItem(lp_top, QStringList(SubName(l_sub)));
            for (int l_file = 0; i_allFiles && l_file < g_filesPerFolder; ++l_file)
                new QTreeWidgetItem(lp_folder, QStringList{FileName(l_file), QStringLiteral("3,000,000"),
                                                           QStringLiteral("128 CBR, 3m20s")});
        }
    }
    lp_tree->expandAll();
    lp_tree->setUpdatesEnabled(true);
    auto* lp_list = new QTreeWidget();
    lp_list->setSortingEnabled(true);
    QList<QTreeWidgetItem*> l_rows;
    for (int l_file = 0; l_file < g_filesPerFolder; ++l_file)
        l_rows << new QTreeWidgetItem(QStringList{FileName(l_file), QStringLiteral("3,000,000"), "128 CBR"});
    lp_list->addTopLevelItems(l_rows);
    lp_tree->show();
    QApplication::processEvents();
    const double l_ms = l_timer.nsecsElapsed() / 1e6;
    o_heapKiB = HeapKiB() - l_before;
    delete lp_tree;
    delete lp_list;
    return l_ms;
}

// Closes the tab as the user does and turns the event loop until it is gone.
void CloseAndWait(QWidget* ip_tab)
{
    QPointer<QWidget> l_tab(ip_tab);
    sharesForm->OnTabCloseRequested(sharesForm->Tabs()->indexOf(ip_tab));
    while (l_tab)
        QApplication::processEvents();
}

void Print(const char* ip_what, double i_value, double i_baseline, const char* ip_unit)
{
    std::printf("  %-44s %10.1f %s   baseline %10.1f %s   ratio %5.2f\n", ip_what, i_value, ip_unit, i_baseline,
                ip_unit, i_baseline > 0 ? i_value / i_baseline : 0.0);
}

struct Baselines
{
    double folderMs = 0;
    long folderKiB = 0;
    double allMs = 0;
    long allKiB = 0;
};

template <class Tab> void Measure(const char* ip_title, Tab* (*ip_open)(), const Baselines& i_base)
{
    std::printf("%s\n", ip_title);
    d.RemoveDisconnectedItems();
    malloc_trim(0);
    const long l_before = HeapKiB();
    QElapsedTimer l_timer;
    l_timer.start();
    Tab* lp_tab = ip_open();
    QTreeWidget* lp_tree = lp_tab->Form()->folderTree;
    lp_tree->setCurrentItem(lp_tree->topLevelItem(0));
    QApplication::processEvents();
    const double l_shownMs = l_timer.nsecsElapsed() / 1e6;
    const long l_heap = HeapKiB() - l_before;
    Print("arrival to a shown tree / folder rows only", l_shownMs, i_base.folderMs, "ms");
    Print("arrival to a shown tree / all rows", l_shownMs, i_base.allMs, "ms");
    Print("heap taken / folder rows only", double(l_heap), double(i_base.folderKiB), "KiB");
    Print("heap taken / all rows", double(l_heap), double(i_base.allKiB), "KiB");

    l_timer.restart();
    lp_tab->Form()->filterEdit->setText(QStringLiteral("Album 1"));
    QApplication::processEvents();
    std::printf("  %-44s %10.1f ms   (goal under 300 ms)\n", "one filter change", l_timer.nsecsElapsed() / 1e6);

    CloseAndWait(lp_tab);
    d.RemoveDisconnectedItems();
    QApplication::processEvents();
    malloc_trim(0);
    const long l_after = HeapKiB();
    std::printf("  %-44s %10ld KiB   before %10ld KiB   ratio %5.2f (goal within 10%%)\n",
                "heap after closing and collecting", l_after, l_before, double(l_after) / double(l_before));
}

ShareForm* OpenReceived()
{
    ShareForm* lp_tab = sharesForm->OpenShareBrowse(QStringLiteral("remote"));
    FileInfoMap l_map = ReceivedShare();
    AttributeTranslationTable l_table;
    sharesForm->OnUserShare(QStringLiteral("remote"), l_map, l_table);
    return lp_tab;
}

// Names repeat from folder to folder, as track names do; in one folder they have to differ.
FileInfo HugeRecord(int i_index, bool i_uniqueName = false)
{
    FileInfo l_record;
    l_record.m_name = "track " + std::to_string(i_index % 100) + " of a long album title" +
                      (i_uniqueName ? " " + std::to_string(i_index / 100) : std::string()) + ".mp3";
    l_record.m_size = 4000000 + i_index;
    l_record.m_attributes.m_extension = "mp3";
    l_record.m_attributes.m_attributes = {{0, 320}, {1, 240}};
    return l_record;
}

// Folders of 100 files, sixteen albums to an artist; only the albums are in the list.
FileInfoMap HugeShare(int i_files)
{
    FileInfoMap l_map;
    for (int l_index = 0; l_index < i_files; ++l_index)
    {
        const int l_folder = l_index / 100;
        l_map["Music\\Artist " + std::to_string(l_folder / 16) + "\\Album " + std::to_string(l_folder)].insert(
            HugeRecord(l_index));
    }
    return l_map;
}

FileInfoMap OneHugeFolder(int i_files)
{
    FileInfoMap l_map;
    std::set<FileInfo>& l_files = l_map["Music\\Everything"];
    for (int l_index = 0; l_index < i_files; ++l_index)
        l_files.insert(HugeRecord(l_index, true));
    return l_map;
}

// Music, its artists and fifteen albums to an artist, one file in each.
FileInfoMap ManyFolders(int i_folders)
{
    FileInfoMap l_map;
    l_map["Music"].insert(HugeRecord(0));
    for (int l_index = 1; l_index < i_folders; ++l_index)
    {
        const int l_artist = (l_index - 1) / 16;
        const int l_album = (l_index - 1) % 16;
        std::string l_path = "Music\\Artist " + std::to_string(l_artist);
        if (l_album > 0)
            l_path += "\\Album " + std::to_string(l_album);
        l_map[l_path].insert(HugeRecord(l_index));
    }
    return l_map;
}

// The baseline of a file list: the same number of rows with three texts put in a plain sorted list in one
// go, and shown.
double PlainFileList(int i_rows)
{
    QElapsedTimer l_timer;
    l_timer.start();
    {
        QTreeWidget l_list;
        l_list.setColumnCount(3);
        l_list.setSortingEnabled(true);
        l_list.sortByColumn(0, Qt::AscendingOrder);
        QList<QTreeWidgetItem*> l_rows;
        for (int l_index = 0; l_index < i_rows; ++l_index)
        {
            auto* lp_row = new QTreeWidgetItem();
            lp_row->setText(0, QStringLiteral("%1.mp3").arg(l_index, 7, 10, QLatin1Char('0')));
            lp_row->setText(1, CommafyNumber(l_index));
            lp_row->setText(2, QStringLiteral("192"));
            l_rows << lp_row;
        }
        l_list.setSortingEnabled(false);
        l_list.addTopLevelItems(l_rows);
        l_list.setSortingEnabled(true);
        l_list.show();
        QApplication::processEvents();
    }
    return l_timer.nsecsElapsed() / 1e6;
}

void RemoveShare(const ItemPtr& i_share)
{
    const ItemSet l_folders = i_share.GetItems("user_share_folder");
    for (const ItemPtr& l_folder : l_folders)
        l_folder.GetItems("user_share_file").Remove();
    l_folders.Remove();
    i_share.Remove();
    d.RemoveDisconnectedItems();
}

void MeasureHuge(const char* ip_title, const std::function<FileInfoMap()>& i_make)
{
    std::printf("%s\n", ip_title);
    double l_onePassMs = 0;
    {
        FileInfoMap l_map = i_make();
        AttributeTranslationTable l_table;
        QElapsedTimer l_timer;
        l_timer.start();
        ItemPtr l_share = SharesForm::CreateUserShareData(l_map, l_table);
        {
            QTreeWidget l_folderTree;
            QTreeWidget l_fileList;
            QLineEdit l_filter;
            l_folderTree.resize(400, 600);
            ShareTreeView l_view(&l_folderTree, &l_fileList, &l_filter);
            l_view.SetUpWidgets();
            l_view.Build(l_share);
            l_folderTree.show();
            QApplication::processEvents();
            l_onePassMs = l_timer.nsecsElapsed() / 1e6;
        }
        RemoveShare(l_share);
        malloc_trim(0);
    }
    ShareForm* lp_tab = sharesForm->OpenShareBrowse(QStringLiteral("huge1"));
    FileInfoMap l_map = i_make();
    AttributeTranslationTable l_table;
    QElapsedTimer l_timer;
    l_timer.start();
    QElapsedTimer l_turn;
    l_turn.start();
    sharesForm->OnUserShare(QStringLiteral("huge1"), l_map, l_table);
    double l_longestMs = l_turn.nsecsElapsed() / 1e6;
    int l_turns = 1;
    while (lp_tab->IsBuilding() || lp_tab->IsFreeingList())
    {
        l_turn.restart();
        QApplication::processEvents();
        l_longestMs = std::max(l_longestMs, l_turn.nsecsElapsed() / 1e6);
        ++l_turns;
    }
    l_turn.restart();
    QApplication::processEvents();
    l_longestMs = std::max(l_longestMs, l_turn.nsecsElapsed() / 1e6);
    const double l_shownMs = l_timer.nsecsElapsed() / 1e6;
    Print("longest turn of the event loop (goal 250 ms)", l_longestMs, l_onePassMs, "ms");
    Print("arrival to a shown tree", l_shownMs, l_onePassMs, "ms");
    std::printf("  %-44s %10d turns, %d top-level folder rows\n", "built in", l_turns,
                lp_tab->Form()->folderTree->topLevelItemCount());
    // The file list of the folder selected, made over turns.
    QTreeWidget* lp_tree = lp_tab->Form()->folderTree;
    QElapsedTimer l_listed;
    l_listed.start();
    l_turn.restart();
    lp_tree->setCurrentItem(lp_tree->topLevelItem(0));
    double l_listLongestMs = l_turn.nsecsElapsed() / 1e6;
    int l_listTurns = 1;
    while (lp_tab->Tree().IsFileListBusy())
    {
        l_turn.restart();
        QApplication::processEvents();
        l_listLongestMs = std::max(l_listLongestMs, l_turn.nsecsElapsed() / 1e6);
        ++l_listTurns;
    }
    l_turn.restart();
    QApplication::processEvents();
    l_listLongestMs = std::max(l_listLongestMs, l_turn.nsecsElapsed() / 1e6);
    const double l_listedMs = l_listed.nsecsElapsed() / 1e6;
    const int l_rows = lp_tab->Form()->fileList->topLevelItemCount();
    const double l_plainMs = PlainFileList(l_rows);
    std::printf("  selecting the first folder, %d files listed in %d turns:\n", l_rows, l_listTurns);
    Print("  longest turn (goal 250 ms)", l_listLongestMs, l_plainMs, "ms");
    Print("  until listed", l_listedMs, l_plainMs, "ms");
    // Another folder, or none when there is no other: the long list leaves over turns.
    {
        QTreeWidgetItem* lp_next = lp_tree->topLevelItemCount() > 1       ? lp_tree->topLevelItem(1)
                                   : lp_tree->topLevelItem(0)->childCount() ? lp_tree->topLevelItem(0)->child(0)
                                                                            : nullptr;
        l_listed.restart();
        l_turn.restart();
        lp_tree->setCurrentItem(lp_next);
        double l_leaveLongestMs = l_turn.nsecsElapsed() / 1e6;
        while (lp_tab->Tree().IsFileListBusy())
        {
            l_turn.restart();
            QApplication::processEvents();
            l_leaveLongestMs = std::max(l_leaveLongestMs, l_turn.nsecsElapsed() / 1e6);
        }
        Print("  another folder: longest turn", l_leaveLongestMs, l_plainMs, "ms");
        Print("  until the long list is gone", l_listed.nsecsElapsed() / 1e6, l_plainMs, "ms");
    }
    CloseAndWait(lp_tab);
    d.RemoveDisconnectedItems();
    malloc_trim(0);
}

// A browse tab of the share, built and shown, with the first folder's files listed.
ShareForm* BuiltTab(const QString& i_user, const std::function<FileInfoMap()>& i_make)
{
    ShareForm* lp_tab = sharesForm->OpenShareBrowse(i_user);
    FileInfoMap l_map = i_make();
    AttributeTranslationTable l_table;
    sharesForm->OnUserShare(i_user, l_map, l_table);
    while (lp_tab->IsBuilding() || lp_tab->IsFreeingList())
        QApplication::processEvents();
    QApplication::processEvents();
    QTreeWidget* lp_tree = lp_tab->Form()->folderTree;
    lp_tree->setCurrentItem(lp_tree->topLevelItem(0));
    while (lp_tab->Tree().IsFileListBusy())
        QApplication::processEvents();
    QApplication::processEvents();
    return lp_tab;
}

void MeasureClose(const char* ip_title, const std::function<FileInfoMap()>& i_make)
{
    std::printf("%s\n", ip_title);
    const QString l_user = QStringLiteral("closing");
    // The baseline: the same tab closed with everything removed in one go, as one turn.
    double l_oneGoMs = 0;
    {
        ShareForm* lp_tab = BuiltTab(l_user, i_make);
        QElapsedTimer l_timer;
        l_timer.start();
        sharesForm->Tabs()->removeTab(sharesForm->Tabs()->indexOf(lp_tab));
        lp_tab->Tree().ClearFiles();
        sharedFoldersManager->RemoveUserShare(l_user);
        d.GetType("user_share_tab")->HasItem(Value(lp_tab)).Remove();
        delete lp_tab;
        QApplication::processEvents();
        l_oneGoMs = l_timer.nsecsElapsed() / 1e6;
        malloc_trim(0);
    }
    ShareForm* lp_tab = BuiltTab(l_user, i_make);
    QPointer<ShareForm> l_tab(lp_tab);
    QElapsedTimer l_timer;
    l_timer.start();
    QElapsedTimer l_turn;
    l_turn.start();
    sharesForm->OnTabCloseRequested(sharesForm->Tabs()->indexOf(lp_tab));
    const double l_requestMs = l_turn.nsecsElapsed() / 1e6;
    double l_longestLaterMs = 0;
    int l_turns = 1;
    while (l_tab)
    {
        l_turn.restart();
        QApplication::processEvents();
        l_longestLaterMs = std::max(l_longestLaterMs, l_turn.nsecsElapsed() / 1e6);
        ++l_turns;
    }
    const double l_wholeMs = l_timer.nsecsElapsed() / 1e6;
    Print("longest turn of the close (goal 250 ms)", std::max(l_requestMs, l_longestLaterMs), l_oneGoMs, "ms");
    Print("the close request itself", l_requestMs, l_oneGoMs, "ms");
    Print("longest turn after the request", l_longestLaterMs, l_oneGoMs, "ms");
    Print("close request to the tab deleted", l_wholeMs, l_oneGoMs, "ms");
    std::printf("  %-44s %10d turns\n", "closed in", l_turns);
    d.RemoveDisconnectedItems();
    malloc_trim(0);
}

void MeasureAllAtOnce(int i_files)
{
    std::printf("7. a browse build, a file-list fill and a close at once, %d files each\n", i_files);
    const double l_plainMs = PlainFileList(i_files);
    malloc_trim(0);
    ShareForm* lp_closing = BuiltTab(QStringLiteral("closing all"), [i_files] { return HugeShare(i_files); });
    QPointer<ShareForm> l_closing(lp_closing);
    // The listed tab shows its folder of many files once everything starts.
    ShareForm* lp_listed = sharesForm->OpenShareBrowse(QStringLiteral("listed all"));
    {
        FileInfoMap l_map = OneHugeFolder(i_files);
        AttributeTranslationTable l_table;
        sharesForm->OnUserShare(QStringLiteral("listed all"), l_map, l_table);
        while (lp_listed->IsBuilding() || lp_listed->IsFreeingList())
            QApplication::processEvents();
        QApplication::processEvents();
    }
    ShareForm* lp_built = sharesForm->OpenShareBrowse(QStringLiteral("built all"));
    FileInfoMap l_map = HugeShare(i_files);
    AttributeTranslationTable l_table;

    TurnScheduler::Instance().ResetLongestTurn();
    QElapsedTimer l_whole;
    l_whole.start();
    QElapsedTimer l_turn;
    l_turn.start();
    sharesForm->OnUserShare(QStringLiteral("built all"), l_map, l_table);
    QTreeWidget* lp_tree = lp_listed->Form()->folderTree;
    lp_tree->setCurrentItem(lp_tree->topLevelItem(0));
    sharesForm->OnTabCloseRequested(sharesForm->Tabs()->indexOf(lp_closing));
    const double l_startMs = l_turn.nsecsElapsed() / 1e6;
    double l_longestMs = 0;
    int l_turns = 0;
    while (l_closing || lp_built->IsBuilding() || lp_built->IsFreeingList() || lp_listed->Tree().IsFileListBusy())
    {
        l_turn.restart();
        QApplication::processEvents();
        l_longestMs = std::max(l_longestMs, l_turn.nsecsElapsed() / 1e6);
        ++l_turns;
    }
    const double l_wholeMs = l_whole.nsecsElapsed() / 1e6;
    Print("starting the three (one call each)", l_startMs, l_plainMs, "ms");
    Print("longest turn after, own probe (goal 100 ms)", l_longestMs, l_plainMs, "ms");
    Print("longest turn of the turn scheduler", TurnScheduler::Instance().LongestTurnMs(), l_plainMs, "ms");
    Print("until all three are done", l_wholeMs, l_plainMs, "ms");
    std::printf("  %-44s %10d turns, %d files listed\n", "done in", l_turns,
                lp_listed->Form()->fileList->topLevelItemCount());
    CloseAndWait(lp_built);
    CloseAndWait(lp_listed);
    d.RemoveDisconnectedItems();
    malloc_trim(0);
}

UploadForm* OpenOwn()
{
    return sharesForm->OpenUploadBrowse(QStringLiteral("friend"));
}

} // namespace

// The time from the list's arrival at the page until the browse tab's tree is built; the tab is then closed
// and the share collected.
double BrowseTabBuildMs(int i_folders)
{
    const QString l_user = QStringLiteral("growth %1").arg(i_folders);
    ShareForm* lp_tab = sharesForm->OpenShareBrowse(l_user);
    FileInfoMap l_map = ManyFolders(i_folders);
    AttributeTranslationTable l_table;
    QElapsedTimer l_timer;
    l_timer.start();
    sharesForm->OnUserShare(l_user, l_map, l_table);
    while (lp_tab->IsBuilding())
        QApplication::processEvents();
    const double l_ms = l_timer.nsecsElapsed() / 1e6;
    while (lp_tab->IsFreeingList())
        QApplication::processEvents();
    CloseAndWait(lp_tab);
    d.RemoveDisconnectedItems();
    malloc_trim(0);
    return l_ms;
}

// The same share's store structure and rows in one pass on a plain folder tree.
double OnePassBuildMs(int i_folders)
{
    FileInfoMap l_map = ManyFolders(i_folders);
    AttributeTranslationTable l_table;
    QElapsedTimer l_timer;
    l_timer.start();
    const ItemPtr l_share = SharesForm::CreateUserShareData(l_map, l_table);
    double l_ms = 0;
    {
        QTreeWidget l_folderTree;
        QTreeWidget l_fileList;
        QLineEdit l_filter;
        ShareTreeView l_view(&l_folderTree, &l_fileList, &l_filter);
        l_view.SetUpWidgets();
        l_view.Build(l_share);
        l_ms = l_timer.nsecsElapsed() / 1e6;
    }
    RemoveShare(l_share);
    malloc_trim(0);
    return l_ms;
}

void RunGrowth()
{
    constexpr int c_folders = 30000;
    double l_tab[2] = {0, 0};
    double l_plain[2] = {0, 0};
    for (int l_round = 0; l_round < 2; ++l_round)
        for (int l_size = 0; l_size < 2; ++l_size)
        {
            const int l_folders = l_size ? 10 * c_folders : c_folders;
            const double l_plainMs = OnePassBuildMs(l_folders);
            const double l_tabMs = BrowseTabBuildMs(l_folders);
            l_plain[l_size] = l_round == 0 ? l_plainMs : std::min(l_plain[l_size], l_plainMs);
            l_tab[l_size] = l_round == 0 ? l_tabMs : std::min(l_tab[l_size], l_tabMs);
        }
    auto l_print = [](const char* ip_thing, const double* ip_ms)
    {
        const double l_perN = ip_ms[0] * 1e3 / c_folders;
        const double l_per10N = ip_ms[1] * 1e3 / (10 * c_folders);
        GrowthLine(ip_thing, c_folders, l_perN, l_per10N, "us/row");
    };
    l_print("baseline one-pass build on a plain tree", l_plain);
    l_print("growth rows of a browse tab", l_tab);
}

int main(int argc, char* argv[])
{
    BenchStart(argc, argv);
    QApplication l_app(argc, argv);
    if (argc > 1)
        g_filesPerFolder = std::max(1, atoi(argv[1]));
    else if (QuickRun())
        g_filesPerFolder = 1;
    if (QuickRun())
        g_topFolders = 10;
    // The quick run: a hundredth of each huge share.
    const int l_hundredth = QuickOr(100, 1);
    const int l_hugeFiles = argc > 2 ? atoi(argv[2]) : 2999999 / l_hundredth;
    const int l_closeFiles = argc > 4 ? atoi(argv[4]) : 3000000 / l_hundredth;
    const int l_allAtOnceFiles = argc > 5 ? atoi(argv[5]) : 1000000 / l_hundredth;
    const int l_oneFolderFiles = 1000000 / l_hundredth;
    const int l_nestedFolders = 300000 / l_hundredth;
    const BenchHome l_home;
    FakeDesktop l_desktop;

    new TimerManager();
    new DataSaver();
    DeclareSettingsTypes(dataSaver);
    Server::CreateData();
    DeclarePeerNetworkTypes();
    new PeerMessenger();
    new SharedFoldersManager();
    QMainWindow l_window;
    auto* lp_bar = new ActionSetToolBar(&l_window);
    l_window.addToolBar(lp_bar);
    lp_bar->Init();
    l_window.addToolBar(new EventToolBar(&l_window));
    auto* lp_page = new SharesForm(&l_window);
    l_window.setCentralWidget(lp_page);
    lp_page->Init();
    l_window.resize(1000, 700);
    l_window.show();
    SetSetting("expand_new_shares", "yes");
    if (l_app.arguments().contains(QStringLiteral("--growth")))
    {
        RunGrowth();
        return 0;
    }

    const int l_files = (g_topFolders * (g_subFolders + 1)) * g_filesPerFolder;
    std::printf("share of %d files in %d folders (+1 root row)\n", l_files, g_topFolders * (g_subFolders + 1));
    Baselines l_base;
    Baseline(l_base.folderKiB, false); // warms the toolkit up
    l_base.folderMs = Baseline(l_base.folderKiB, false);
    l_base.allMs = Baseline(l_base.allKiB, true);
    {
        FileInfoMap l_map = ReceivedShare();
        AttributeTranslationTable l_table;
        QElapsedTimer l_timer;
        l_timer.start();
        const ItemPtr l_share = SharesForm::CreateUserShareData(l_map, l_table);
        std::printf("(the store structure alone: %.1f ms)\n", l_timer.nsecsElapsed() / 1e6);
        for (const ItemPtr& l_folder : l_share.GetItems("user_share_folder"))
            l_folder.GetItems("user_share_file").Remove();
        l_share.GetItems("user_share_folder").Remove();
        l_share.Remove();
        d.RemoveDisconnectedItems();
    }
    Measure("1-3. received share, browse tab", &OpenReceived, l_base);
    Measure("   the same again (store capacity already grown)", &OpenReceived, l_base);

    QTemporaryDir l_disk;
    const QString l_root = l_disk.path() + QStringLiteral("/Music");
    for (int l_top = 0; l_top < g_topFolders; ++l_top)
        for (int l_sub = -1; l_sub < g_subFolders; ++l_sub)
        {
            const QString l_folder =
                l_root + "/" + TopName(l_top) + (l_sub < 0 ? QString() : "/" + SubName(l_sub));
            QDir().mkpath(l_folder);
            for (int l_file = 0; l_file < g_filesPerFolder; ++l_file)
            {
                QFile l_empty(l_folder + "/" + QString(FileName(l_file)).replace(".mp3", ".txt"));
                l_empty.open(QIODevice::WriteOnly);
            }
        }
    QElapsedTimer l_scan;
    l_scan.start();
    sharedFoldersManager->AddSharedFolder(l_root) += d.GetType("shared_public")->GetGlobalNullItem();
    std::printf("(own share scanned in %.0f ms)\n", l_scan.nsecsElapsed() / 1e6);
    Measure("4. own share, upload tab", &OpenOwn, l_base);
    if (l_hugeFiles > 0)
    {
        MeasureHuge(QStringLiteral("5. received share of %1 files in folders of 100, browse tab built")
                        .arg(l_hugeFiles)
                        .toUtf8()
                        .constData(),
                    [l_hugeFiles] { return HugeShare(l_hugeFiles); });
        if (argc <= 3 || atoi(argv[3]) != 0)
        {
            MeasureHuge(QStringLiteral("   one folder of %1 files").arg(l_oneFolderFiles).toUtf8().constData(),
                        [l_oneFolderFiles] { return OneHugeFolder(l_oneFolderFiles); });
            MeasureHuge(QStringLiteral("   %1 nested folders of one file").arg(l_nestedFolders).toUtf8().constData(),
                        [l_nestedFolders] { return ManyFolders(l_nestedFolders); });
        }
    }
    if (l_closeFiles > 0)
    {
        MeasureClose(QStringLiteral("6. closing the browse tab of a share of %1 files in one folder")
                         .arg(l_oneFolderFiles)
                         .toUtf8()
                         .constData(),
                     [l_oneFolderFiles] { return OneHugeFolder(l_oneFolderFiles); });
        MeasureClose(QStringLiteral("   of %1 files in folders of 100").arg(l_closeFiles).toUtf8().constData(),
                     [l_closeFiles] { return HugeShare(l_closeFiles); });
        MeasureClose(QStringLiteral("   of %1 nested folders of one file").arg(l_nestedFolders).toUtf8().constData(),
                     [l_nestedFolders] { return ManyFolders(l_nestedFolders); });
    }
    if (l_allAtOnceFiles > 0)
        MeasureAllAtOnce(l_allAtOnceFiles);
    return 0;
}
