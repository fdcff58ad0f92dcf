// What the tests of the shares page share: the schema declared once per executable as start-up declares
// it, the toolbars and the sharing manager the views use, a recording transfer queue, and a small share
// list with three levels of folders, audio attributes and names that need care.
#pragma once

#include "ScriptedServer.h"
#include "peers/PeerMessenger.h"
#include "peers/PeerNetworkTypes.h"
#include "server/Server.h"
#include "sharing/SharedFoldersManager.h"
#include "sharing_views/ShareForm.h"
#include "sharing_views/ShareTransfers.h"
#include "sharing_views/ShareTreeView.h"
#include "sharing_views/SharesForm.h"
#include "sharing_views/UploadForm.h"
#include "store/DataSaver.h"
#include "store/GeneralFunctions.h"
#include "store/Settings.h"
#include "store/TimerManager.h"
#include "ui/ActionSetToolBar.h"
#include "ui/EventToolBar.h"
#include "ui/TabWidget.h"

#include <QLineEdit>
#include <QCoreApplication>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <QTreeWidget>
#include <QWidgetAction>

#include <algorithm>
#include <functional>
#include <vector>

inline void DeclareSharingViewsSchemaOnce()
{
    static bool s_done = false;
    if (s_done)
        return;
    s_done = true;
    new TimerManager();
    new DataSaver();
    DeclareSettingsTypes(dataSaver);
    Server::CreateData();
    DeclarePeerNetworkTypes();
    new SharedFoldersManager();
    DeclareShareViewTypes();
    auto* lp_window = new QMainWindow();
    auto* lp_bar = new ActionSetToolBar(lp_window);
    lp_window->addToolBar(lp_bar);
    lp_bar->Init();
    lp_window->addToolBar(new EventToolBar(lp_window));
    // No server: a share-list request waits in the messenger's queue, where tests count it.
    new PeerMessenger();
    auto* lp_page = new SharesForm(lp_window);
    lp_window->setCentralWidget(lp_page);
    lp_page->Init();
    lp_window->show();
}

// An upload tab on the page showing the given list, as the page builds one from the own share.
inline UploadForm* OpenUploadTab(const QString& i_user, FileInfoMap i_map)
{
    auto* lp_tab = new UploadForm(i_user, sharesForm);
    sharesForm->Tabs()->addTab(lp_tab, SharesForm::TabText(QStringLiteral("Upload to ") + i_user));
    AttributeTranslationTable l_table;
    lp_tab->SetShare(SharesForm::CreateUserShareData(i_map, l_table));
    sharesForm->Tabs()->setCurrentWidget(lp_tab);
    return lp_tab;
}

// How long the helpers below wait for a tab's sliced work, far beyond any share a test builds on a loaded
// sanitized run (a push of 60,000 files took over four minutes in one, beside a whole build), and within
// the slow tests' limit. A wait is bounded by time, never by a count of turns: the work moves on a timer of its own,
// so how many turns it takes depends on how fast the machine turns the loop.
constexpr int c_tabWorkMs = 900000;

// Turns the event loop until the closing browse tabs are gone, as many turns as that takes (within
// `c_tabWorkMs`). A tab whose close ended in a turn the test ran itself, outside the event loop, is freed
// here as the loop would free it.
inline void FinishClosingTabs(const std::vector<QPointer<QWidget>>& i_tabs)
{
    auto l_anyLeft = [&i_tabs]
    { return std::any_of(i_tabs.begin(), i_tabs.end(), [](const QPointer<QWidget>& i_tab) { return !i_tab.isNull(); }); };
    // Each turn also frees what was let go in it.
    ScriptedServer::TurnUntil([&] { return !l_anyLeft(); }, c_tabWorkMs);
}

// Closes every tab of the page as the user would, waits for the closes to finish, then collects.
inline void CloseAllTabs()
{
    std::vector<QPointer<QWidget>> l_tabs;
    while (sharesForm->Tabs()->count() > 0)
    {
        l_tabs.emplace_back(sharesForm->Tabs()->widget(0));
        sharesForm->OnTabCloseRequested(0);
    }
    FinishClosingTabs(l_tabs);
    d.RemoveDisconnectedItems();
}

// The structure of the list, owned by the user (so that closing the tab takes it away), given whole to a
// tab of the page for that user; shown whole before this returns unless `i_whole` is false, when the tab
// has made only its first slice of rows.
inline ShareForm* TabWithShare(SharesForm* ip_page, const QString& i_user, FileInfoMap i_map, bool i_whole = true)
{
    ShareForm* lp_tab = ip_page->OpenShareBrowse(i_user);
    AttributeTranslationTable l_table;
    const ItemPtr l_share = SharesForm::CreateUserShareData(i_map, l_table);
    l_share += d.GetType("user")->GetItem(Value(i_user));
    lp_tab->SetShare(l_share);
    if (i_whole)
        ScriptedServer::TurnUntil([&] { return !lp_tab->IsBuilding(); }, c_tabWorkMs);
    return lp_tab;
}

// Turns of the event loop until `i_done` holds, or `c_tabWorkMs` has passed; how many it took (none when it
// held at once).
inline int TurnsUntil(const std::function<bool()>& i_done)
{
    // The first look comes before any turn.
    int l_turns = -1;
    ScriptedServer::TurnUntil(
        [&]
        {
            ++l_turns;
            return i_done();
        },
        c_tabWorkMs);
    return l_turns;
}

// Turns of the event loop until the tab's file list has nothing left to do; how many it took.
inline int TurnsUntilListed(ShareForm* ip_tab)
{
    return TurnsUntil([ip_tab] { return !ip_tab->Tree().IsFileListBusy(); });
}

// Every call the tabs make, as "download <user>|<folder>|<file>|<size>|<level>" and
// "upload <user>|<path>".
class RecordingTransfers : public ShareTransfers
{
public:
    RecordingTransfers() { InstallShareTransfers(this); }
    ~RecordingTransfers() override { InstallShareTransfers(nullptr); }
    ItemPtr AddDownload(QString i_user, std::string i_fileName, std::string i_remoteFolder, qint64 i_size,
                        int i_subfolderSaveLevel) override
    {
        calls << QStringLiteral("download %1|%2|%3|%4|%5")
                     .arg(i_user, QString::fromStdString(i_remoteFolder), QString::fromStdString(i_fileName))
                     .arg(i_size)
                     .arg(i_subfolderSaveLevel);
        return ItemPtr();
    }
    void AddUpload(QString i_user, QString i_path) override
    {
        calls << QStringLiteral("upload %1|%2").arg(i_user, i_path);
    }
    QStringList Sorted() const
    {
        QStringList l_calls = calls;
        l_calls.sort();
        return l_calls;
    }
    QStringList calls;
};

inline FileInfo Record(const std::string& i_name, qint64 i_size,
                       std::vector<AttributeMap::Attribute> i_attributes = {})
{
    FileInfo l_record;
    l_record.m_name = i_name;
    l_record.m_size = i_size;
    l_record.m_attributes.m_attributes = std::move(i_attributes);
    return l_record;
}

// Music > Rock > Live, Music > Jazz, and Docs beside them. Bitrate code 0, mode code 2 (1 = VBR).
inline FileInfoMap MusicShare()
{
    FileInfoMap l_map;
    l_map["Music"] = {Record("intro.txt", 10)};
    l_map["Music\\Rock"] = {Record("rock anthem.mp3", 5000000, {{0, 320}, {2, 0}}),
                            Record("ballad.mp3", 3000000, {{0, 128}, {2, 1}})};
    l_map["Music\\Rock\\Live"] = {Record("live one.mp3", 4000000, {{0, 192}, {2, 0}}),
                                  Record("live two.mp3", 4100000, {{0, 256}, {2, 0}}),
                                  Record("live three.mp3", 4200000, {{0, 128}, {2, 0}})};
    l_map["Music\\Jazz"] = {Record("smooth.mp3", 2000000, {{0, 256}, {2, 1}})};
    l_map["Docs"] = {Record("readme.txt", 100), Record("notes rock.txt", 0)};
    return l_map;
}

// Each folder row as its path of row texts ("Music/Rock"), in tree order; hidden rows only when asked.
inline QStringList FolderRows(QTreeWidget* ip_tree, bool i_visibleOnly = true)
{
    QStringList l_rows;
    std::vector<std::pair<QTreeWidgetItem*, QString>> l_pending;
    for (int l_index = ip_tree->topLevelItemCount() - 1; l_index >= 0; --l_index)
        l_pending.emplace_back(ip_tree->topLevelItem(l_index), QString());
    while (!l_pending.empty())
    {
        auto [lp_row, l_prefix] = l_pending.back();
        l_pending.pop_back();
        if (i_visibleOnly && lp_row->isHidden())
            continue;
        const QString l_path = l_prefix.isEmpty() ? lp_row->text(0) : l_prefix + "/" + lp_row->text(0);
        l_rows << l_path;
        for (int l_index = lp_row->childCount() - 1; l_index >= 0; --l_index)
            l_pending.emplace_back(lp_row->child(l_index), l_path);
    }
    return l_rows;
}

inline QStringList ColumnTexts(QTreeWidget* ip_list, int i_column = 0)
{
    QStringList l_texts;
    for (int l_index = 0; l_index < ip_list->topLevelItemCount(); ++l_index)
        l_texts << ip_list->topLevelItem(l_index)->text(i_column);
    return l_texts;
}

inline QTreeWidgetItem* FindRow(QTreeWidget* ip_tree, const QString& i_text)
{
    const QList<QTreeWidgetItem*> l_found =
        ip_tree->findItems(i_text, Qt::MatchExactly | Qt::MatchRecursive, 0);
    return l_found.isEmpty() ? nullptr : l_found.first();
}

// The main toolbar's captions as shown for a widget that holds the focus.
inline QStringList ShownActions(QWidget* ip_focus)
{
    actionBar->OnApplicationFocusChanged(nullptr, ip_focus);
    QStringList l_shown;
    for (QAction* lp_action : actionBar->actions())
        if (!qobject_cast<QWidgetAction*>(lp_action) && !lp_action->text().isEmpty() &&
            lp_action->isVisible())
            l_shown << lp_action->text();
    return l_shown;
}

inline size_t ItemCount(const char* ip_type)
{
    return d.GetType(ip_type)->ItemCount();
}
