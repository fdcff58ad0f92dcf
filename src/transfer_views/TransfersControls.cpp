// What the user does on the Transfers page and what the page does by itself: the slot and speed-limit
// controls, the clearing options, the toolbar actions, the Delete key, the double click, the completion
// alerts and the half-minute clearing of idle uploads.
#include "store/Clock.h"
#include "store/Data.h"
#include "store/GeneralFunctions.h"
#include "store/Settings.h"
#include "store/Type.h"
#include "store/TypeHandles.h"
#include "store/Value.h"
#include "transfer_views/TransferRowTypes.h"
#include "transfer_views/TransfersForm.h"
#include "transfers/TransferQueueManager.h"
#include "transfers/TransferTypes.h"
#include "transfers/UploadClearing.h"
#include "ui/ActionSetToolBar.h"
#include "ui/DesktopServices.h"
#include "ui/EventToolBar.h"
#include "ui/SizeManager.h"

#include <QCheckBox>
#include <QIcon>
#include <QKeyEvent>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTreeWidget>
#include <QUrl>

#include <algorithm>
#include <vector>

namespace
{
const QString c_downloadIcon = QStringLiteral(":/icons/download_icon");

// Undoes what SetIcon in TransfersForm.cpp does. The icon and the name kept beside it go together,
// or a reader of the name would still find an icon that is no longer shown.
void ClearIcon(QTreeWidgetItem* ip_row, int i_column)
{
    // The row may not exist: RowOf gives null for a download that has no node in the tree.
    if (!ip_row)
        return;
    ip_row->setIcon(i_column, QIcon());
    ip_row->setData(i_column, c_iconNameRole, QVariant());
}

void RaiseEvent(const QString& i_caption, QWidget* ip_widget, const QString& i_text)
{
    // Without an event toolbar the event is dropped; the alert that raised it is removed by the
    // caller all the same.
    if (eventToolBar)
        eventToolBar->AddEvent(i_caption, c_downloadIcon, ip_widget, i_text);
}

bool IsComplete(const ItemPtr& i_entry)
{
    // An entry without a status counts as not complete, so it holds back the alerts of its folder
    // and user.
    const ItemPtr l_status = PartnerOf(i_entry, TransferRows().downloadStatus);
    return l_status.IsNotNull() && l_status.AsStdString() == "complete";
}

// Whether any of the entries is not complete; removed downloads are no longer among them.
bool AnyUnfinished(const ItemSet& i_entries)
{
    // An empty set gives false, which callers read as nothing left to wait for.
    return std::any_of(i_entries.begin(), i_entries.end(),
                       [](const ItemPtr& i_entry) { return !IsComplete(i_entry); });
}

// The option is on only while its key holds the value "yes"; off, the key holds nothing at all.
void SetClearingOption(const char* ip_key, int i_state)
{
    // A partially checked box matches neither branch and leaves the stored setting as it is.
    if (i_state == Qt::Checked)
        SetChosenSetting(ip_key, Value("yes"));
    else if (i_state == Qt::Unchecked)
        ClearChosenSetting(ip_key);
}
} // namespace

// ---- the controls -----------------------------------------------------------------------------------------

void TransfersForm::DataLoaded()
{
    {
        // Showing the loaded values must write nothing back: a stored 150 slots shows 99 and stays 150.
        const QSignalBlocker l_limit(mp_uploadLimitSpinBox);
        // On a repeated load the handlers connected below are already in place, so it is the
        // blockers, not the order of the code, that keep these five boxes from writing. They end
        // with this inner block, before the connections are made.
        const QSignalBlocker l_slots(mp_uploadSlotsSpinBox);
        const QSignalBlocker l_limitOn(mp_uploadLimitCheckBox);
        const QSignalBlocker l_downloads(mp_clearDownloadsCheckBox);
        const QSignalBlocker l_uploads(mp_clearUploadsCheckBox);
        mp_uploadLimitSpinBox->setValue(GetSettingInt("upload_speed_limit"));
        mp_uploadSlotsSpinBox->setValue(GetSettingInt("upload_slots"));
        mp_uploadLimitCheckBox->setChecked(GetSettingBool("upload_speed_limit_enabled"));
        mp_clearDownloadsCheckBox->setChecked(GetSettingBool("clear_complete_downloads"));
        mp_clearUploadsCheckBox->setChecked(GetSettingBool("clear_complete_aborted_uploads"));
    }
    // A unique connection is refused when the same one exists, so a second load does not make each
    // change run its handler twice.
    connect(mp_uploadLimitSpinBox, &QSpinBox::valueChanged, this,
            &TransfersForm::OnUploadSpeedLimitSpinValueChanged, Qt::UniqueConnection);
    connect(mp_uploadLimitCheckBox, &QCheckBox::stateChanged, this,
            &TransfersForm::OnUploadSpeedLimitCheckStateChanged, Qt::UniqueConnection);
    connect(mp_clearDownloadsCheckBox, &QCheckBox::stateChanged, this,
            &TransfersForm::OnClearDownloadsCheckStateChanged, Qt::UniqueConnection);
    connect(mp_clearUploadsCheckBox, &QCheckBox::stateChanged, this,
            &TransfersForm::OnClearUploadsCheckStateChanged, Qt::UniqueConnection);
    connect(mp_uploadSlotsSpinBox, &QSpinBox::valueChanged, this,
            &TransfersForm::OnUploadSlotsSpinValueChanged, Qt::UniqueConnection);
    if (sizeManager)
    {
        sizeManager->RegisterTreeWidget(QStringLiteral("download_list"), mp_downloadsList);
        sizeManager->RegisterTreeWidget(QStringLiteral("upload_list"), mp_uploadsList);
    }
}

void TransfersForm::OnUploadSlotsSpinValueChanged(int i_value)
{
    if (transferQueueManager)
        transferQueueManager->SetUploadSlots(i_value);
}

void TransfersForm::OnUploadSpeedLimitSpinValueChanged(int i_value)
{
    // Typing a limit switches it on, typing 0 switches it off; the box's own handler runs at once.
    mp_uploadLimitCheckBox->setChecked(i_value != 0);
    // The switch has reached the manager by now: with the box off, typing 50 calls
    // EnableUploadSpeedLimit(true) and then SetUploadSpeedLimit(50). With the box already on,
    // going from 50 to 60 changes no check state and sends just the number.
    if (transferQueueManager)
        transferQueueManager->SetUploadSpeedLimit(i_value);
}

void TransfersForm::OnUploadSpeedLimitCheckStateChanged(int i_state)
{
    // Runs for the user's click and also when OnUploadSpeedLimitSpinValueChanged checks or
    // unchecks the box. The third state says neither on nor off, so it is passed over.
    if (!transferQueueManager || i_state == Qt::PartiallyChecked)
        return;
    transferQueueManager->EnableUploadSpeedLimit(i_state == Qt::Checked);
}

void TransfersForm::OnClearDownloadsCheckStateChanged(int i_state)
{
    // This handler removes no download itself; OnDownloadComplete reads the key each time a
    // download finishes.
    SetClearingOption("clear_complete_downloads", i_state);
}

void TransfersForm::OnClearUploadsCheckStateChanged(int i_state)
{
    // EveryHalfMinute reads this key at each tick, so a change takes effect at the next one
    // without starting or stopping a timer.
    SetClearingOption("clear_complete_aborted_uploads", i_state);
}

void TransfersForm::OnCurrentTabChanged(int) {}

// ---- the toolbar ------------------------------------------------------------------------------------------

void TransfersForm::DeclareToolbarActions()
{
    if (!actionBar)
        return;
    const QString l_icon = QStringLiteral(":/icons/transfer_icon");
    // The sets are the toolbar's for the whole run; a page made again registers with the existing ones.
    const ItemPtr l_declared = d.GetType("toolbar_action_set")->HasItem(Value("downloads"));
    // The downloads set stands for both, since the two sets are filled together here. A set item
    // that exists but has no action connected still gets its actions.
    if (l_declared.IsNull() || !l_declared.IsConnected("toolbar_action"))
    {
        actionBar->AddSetAction(QStringLiteral("downloads"), QStringLiteral("expand_download_folders"),
                                tr("Expand Folders"), l_icon);
        actionBar->AddSetAction(QStringLiteral("downloads"), QStringLiteral("expand_download_users"),
                                tr("Expand Users"), l_icon);
        actionBar->AddSetAction(QStringLiteral("downloads"), QStringLiteral("clear_complete_downloads"),
                                tr("Clear Complete"), l_icon);
        actionBar->AddSetAction(QStringLiteral("uploads"), QStringLiteral("expand_upload_folders"),
                                tr("Expand Folders"), l_icon);
        actionBar->AddSetAction(QStringLiteral("uploads"), QStringLiteral("expand_upload_users"),
                                tr("Expand Users"), l_icon);
        actionBar->AddSetAction(QStringLiteral("uploads"),
                                QStringLiteral("clear_complete_and_aborted_uploads"),
                                tr("Clear Complete and Aborted"), l_icon);
    }
    // The trees are new with each page, so they are registered and captioned outside the test
    // above. The captions say on without reading the flags, so they hold only while the four
    // expand flags start as true.
    actionBar->RegisterWidget(mp_downloadsList, QStringLiteral("downloads"));
    actionBar->SetWidgetActionText(mp_downloadsList, QStringLiteral("expand_download_folders"),
                                   tr("Expand Folders [on]"));
    actionBar->SetWidgetActionText(mp_downloadsList, QStringLiteral("expand_download_users"),
                                   tr("Expand Users [on]"));
    actionBar->RegisterWidget(mp_uploadsList, QStringLiteral("uploads"));
    actionBar->SetWidgetActionText(mp_uploadsList, QStringLiteral("expand_upload_folders"),
                                   tr("Expand Folders [on]"));
    actionBar->SetWidgetActionText(mp_uploadsList, QStringLiteral("expand_upload_users"),
                                   tr("Expand Users [on]"));
    connect(actionBar, &ActionSetToolBar::ActionTriggered, this, &TransfersForm::OnActionBarTriggered,
            Qt::UniqueConnection);
}

// Flips one expand flag and brings the whole tree in line with it: the user rows when i_folders is
// false, the folder rows below them when it is true. The flag is the page's own member, which
// DownloadKinds and UploadKinds read, so rows made later open the same way.
void TransfersForm::ToggleExpand(QTreeWidget* ip_tree, bool& io_flag, const QString& i_action,
                                 const QString& i_caption, bool i_folders)
{
    // Removed uploads may still have rows in the tree until the end of the turn. They are taken
    // out first, so the loops below do not open or close rows that are on their way out.
    if (ip_tree == mp_uploadsList)
        TakeOutLeavingUploadRows();
    // Rows made earlier in the turn open or close with the others.
    PutInEnteringRows(ip_tree);
    io_flag = !io_flag;
    if (actionBar)
        actionBar->SetWidgetActionText(
            ip_tree, i_action, i_caption + (io_flag ? QStringLiteral(" [on]") : QStringLiteral(" [off]")));
    for (int l_top = 0; l_top < ip_tree->topLevelItemCount(); ++l_top)
    {
        QTreeWidgetItem* lp_user = ip_tree->topLevelItem(l_top);
        // The users' level is the top one, so there is no need to look at the children.
        if (!i_folders)
        {
            lp_user->setExpanded(io_flag);
            continue;
        }
        for (int l_child = 0; l_child < lp_user->childCount(); ++l_child)
            lp_user->child(l_child)->setExpanded(io_flag);
    }
}

// The widget is ignored because the action's name alone tells which tree is meant. A name from
// another set matches no branch and does nothing.
void TransfersForm::OnActionBarTriggered(QWidget*, QString i_action)
{
    if (i_action == QLatin1String("expand_download_folders"))
        ToggleExpand(mp_downloadsList, expandDownloadFolders, i_action, tr("Expand Folders"), true);
    else if (i_action == QLatin1String("expand_download_users"))
        ToggleExpand(mp_downloadsList, expandDownloadUsers, i_action, tr("Expand Users"), false);
    else if (i_action == QLatin1String("expand_upload_folders"))
        ToggleExpand(mp_uploadsList, expandUploadFolders, i_action, tr("Expand Folders"), true);
    else if (i_action == QLatin1String("expand_upload_users"))
        ToggleExpand(mp_uploadsList, expandUploadUsers, i_action, tr("Expand Users"), false);
    else if (i_action == QLatin1String("clear_complete_downloads") && transferQueueManager)
    {
        // The complete downloads are connected to the one status item of that word, so they are
        // found without walking the whole queue. The sort yields a list of its own, which the
        // removals in the loop do not disturb.
        const ItemPtr l_complete = d.GetType("download_entry_status")->HasItem(Value("complete"));
        if (l_complete.IsNull())
            return;
        // Queue order, so rows go in the order the user sees them, whatever the items' addresses.
        for (const ItemPtr& l_entry :
             l_complete.GetItems("download_entry").SortNumericBy("download_order", true))
            transferQueueManager->RemoveDownload(l_entry);
    }
    else if (i_action == QLatin1String("clear_complete_and_aborted_uploads") && transferQueueManager)
        ClearFinishedUploads(*transferQueueManager);
}

// ---- Delete and double click ------------------------------------------------------------------------------

void TransfersForm::OnKeyPressedInDownloadList(QKeyEvent* ip_event)
{
    if (ip_event && ip_event->key() == Qt::Key_Delete)
        DeleteSelectedDownloads();
}

// Removes a folder's downloads from the top down. Each RemoveDownload is expected to come back
// through OnDownloadEntryRemoved and take the row out, which makes the next row child 0. The
// result is true once the last row's download was removed, and false when there was nothing to
// remove or no way to go on.
bool TransfersForm::EmptyDownloadFolder(const ItemPtr& i_folderNode)
{
    // The last removal deletes the row and its node: the loop never looks at either after that.
    for (;;)
    {
        // The row is looked up from its node in each pass rather than kept, since a removal may
        // change the tree.
        QTreeWidgetItem* lp_folderRow = RowOf(i_folderNode);
        if (!lp_folderRow || lp_folderRow->childCount() == 0)
            return false;
        // This must be read before the removal, after which the folder's row may be deleted. With
        // three rows it is false, false and then true, and the third pass returns without touching
        // the row again.
        const bool l_last = lp_folderRow->childCount() == 1;
        const ItemPtr l_entry =
            PartnerOf(NodeOf(TransferRows().downloadNode, lp_folderRow->child(0)), transferTypes.downloadEntry);
        // Without an entry nothing would be removed, and the loop would meet the same child 0 for
        // ever.
        if (l_entry.IsNull())
            return false;
        transferQueueManager->RemoveDownload(l_entry);
        if (l_last)
            return true;
    }
}

// Acts on the first selected row alone. The node types tell its level: a file removes one
// download, a folder all below it, and a user all folders one after another.
void TransfersForm::DeleteSelectedDownloads()
{
    const QList<QTreeWidgetItem*> l_selected = mp_downloadsList->selectedItems();
    if (l_selected.isEmpty() || !transferQueueManager)
        return;
    // A folder or user goes with the rows made earlier in the turn, which the walk below finds in the tree.
    PutInEnteringRows(mp_downloadsList);
    QTreeWidgetItem* lp_row = l_selected.first();
    if (const ItemPtr l_file = NodeOf(TransferRows().downloadNode, lp_row); l_file.IsNotNull())
    {
        // A file row whose node has no entry removes nothing, but the call still ends here: the
        // row is no folder or user.
        if (const ItemPtr l_entry = l_file["download_entry"]; l_entry.IsNotNull())
            transferQueueManager->RemoveDownload(l_entry);
        return;
    }
    if (const ItemPtr l_folder = NodeOf(TransferRows().downloadFolderNode, lp_row); l_folder.IsNotNull())
    {
        EmptyDownloadFolder(l_folder);
        return;
    }
    // If the row has no user node either, RowOf gives null and the loop ends in its first pass.
    const ItemPtr l_user = NodeOf(TransferRows().downloadUserNode, lp_row);
    for (;;)
    {
        QTreeWidgetItem* lp_userRow = RowOf(l_user);
        if (!lp_userRow || lp_userRow->childCount() == 0)
            return;
        // Read before the folder is emptied, because emptying the last folder deletes the user's
        // row as well. For a user with two folders it is false and then true, and the second pass
        // returns.
        const bool l_lastFolder = lp_userRow->childCount() == 1;
        const bool l_emptied = EmptyDownloadFolder(NodeOf(TransferRows().downloadFolderNode, lp_userRow->child(0)));
        // A folder that could not be emptied would still be the first child in the next pass, so
        // going on would repeat without end.
        if (!l_emptied || l_lastFolder)
            return;
    }
}

void TransfersForm::OnDownloadListItemDoubleClicked(QTreeWidgetItem* ip_item, int)
{
    // A folder or user row has no file node, so the handle ends up null and the call returns,
    // leaving the tree to open or close the row.
    const ItemPtr l_entry = NodeOf(TransferRows().downloadNode, ip_item)["download_entry"];
    if (l_entry.IsNull() || !transferQueueManager)
        return;
    QString l_path = transferQueueManager->GetDownloadTargetPath(l_entry, true);
    // A local file URL is written with forward slashes, and on systems other than Windows a
    // backslash would be taken as part of a file name.
    l_path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    Desktop::Urls().OpenUrl(QUrl::fromLocalFile(l_path));
}

// ---- completion -------------------------------------------------------------------------------------------

void TransfersForm::NoteCompletion(ItemPtr i_download)
{
    if (i_download.IsNull())
        return;
    // Counts the completions noted for this download and not yet handled, by its address. A
    // download noted twice stands at 2, and each run of OnDownloadComplete takes one.
    ++m_pendingCompletions[i_download.Get()];
    m_notedCompletions.push_back(i_download);
    // One queued call serves the whole batch: three downloads that finish before the event loop
    // runs again make one call with three entries.
    if (m_completionsQueued)
        return;
    m_completionsQueued = true;
    QMetaObject::invokeMethod(this, &TransfersForm::RunNotedCompletions, Qt::QueuedConnection);
}

void TransfersForm::RunNotedCompletions()
{
    // Cleared before the entries run, so a completion noted by one of them queues a new call.
    // Cleared afterwards, that completion would wait in the list with no call to take it.
    m_completionsQueued = false;
    // Completions noted while these run wait for the next call, as queued calls would.
    std::vector<ItemPtr> l_noted;
    l_noted.swap(m_notedCompletions);
    for (const ItemPtr& l_entry : l_noted)
        OnDownloadComplete(l_entry);
}

// Says whether a completion is still owed for this download and takes it. False means that the
// download was removed in between, since OnDownloadEntryRemoved drops its count.
bool TransfersForm::TakeCompletion(const ItemPtr& i_download)
{
    const auto l_found = m_pendingCompletions.find(i_download.Get());
    if (l_found == m_pendingCompletions.end())
        return false;
    // From 2 the count goes to 1 and the key stays for the second call; from 1 it goes to 0 and
    // the key is dropped, so no address outlives its use here.
    if (--l_found->second == 0)
        m_pendingCompletions.erase(l_found);
    return true;
}

void TransfersForm::OnDownloadComplete(ItemPtr i_download)
{
    if (!TakeCompletion(i_download))
        return;
    // The alerts come before the removal: they need the download's user, folder and nodes to find
    // whom to tell and which icons to clear.
    FireCompletionAlerts(i_download);
    if (GetSettingBool("clear_complete_downloads") && transferQueueManager)
        transferQueueManager->RemoveDownload(i_download);
}

// Looks for alerts at three levels: the file, its folder once all of its downloads from the user
// are complete, and the user once all of that user's downloads are. An alert is removed when it
// fires, so it is raised once.
void TransfersForm::FireCompletionAlerts(const ItemPtr& i_entry)
{
    const ItemPtr l_fileNode = i_entry["download_list_node"];
    const ItemPtr l_folderNode = l_fileNode["download_list_folder_node"];
    const ItemPtr l_user = i_entry["user"];
    const ItemPtr l_folder = i_entry["remote_folder"];

    if (const ItemPtr l_alert = i_entry["complete_download_alert"]; l_alert.IsNotNull())
    {
        const QString l_name = i_entry["file_name"].AsString();
        RaiseEvent(l_name, mp_downloadsList, tr("Download of file %1 complete").arg(l_name));
        // Column 2 holds the file, 1 the folder and 0 the user, so each level clears the icon in
        // its own column.
        ClearIcon(RowOf(l_fileNode), 2);
        l_alert.Remove();
    }
    if (l_user.IsNull())
        return;

    // The alerts are looked up before the counts: most completions have none to fire.
    if (l_folder.IsNotNull())
    {
        // A folder's alert is tied to both the user and the folder, so the same folder name at
        // another user does not fire it.
        const ItemPtr l_alert = d.GetItem(l_user, l_folder, "complete_download_alert");
        if (l_alert.IsNotNull() && !AnyUnfinished(d.GetItems(l_user, l_folder, "download_entry")))
        {
            const QString l_name = ToQString(GetFileName(l_folder.AsStdString()));
            RaiseEvent(l_name, mp_downloadsList, tr("Download of folder %1 complete").arg(l_name));
            ClearIcon(RowOf(l_folderNode), 1);
            l_alert.Remove();
        }
    }

    ItemSet l_userAlerts;
    // Alerts on a folder hang on the user too. Those connected to a folder are left out, or
    // finishing a user's last download would raise them as alerts on the whole user.
    for (const ItemPtr& l_alert : l_user.GetItems("complete_download_alert"))
        if (!l_alert.IsConnected("remote_folder"))
            l_userAlerts.insert(l_alert);
    // The set is tested first, so without an alert the user's downloads are not walked at all.
    if (l_userAlerts.empty() || AnyUnfinished(l_user.GetItems("download_entry")))
        return;
    const QString l_name = l_user.AsString();
    RaiseEvent(l_name, mp_downloadsList, tr("All download from user %1 complete").arg(l_name));
    ClearIcon(RowOf(l_user["download_list_user_node"]), 0);
    // Several alerts on one user raise a single event and all go together.
    l_userAlerts.Remove();
}

// ---- the half-minute clearing -----------------------------------------------------------------------------

void TransfersForm::EveryHalfMinute()
{
    // Both conditions are tested at each tick, so the timer can stay connected while the option is
    // off.
    if (!GetSettingBool("clear_complete_aborted_uploads") || !transferQueueManager)
        return;
    ClearIdleUploads(*transferQueueManager, Now());
}
