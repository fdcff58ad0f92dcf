/*
 * Shows a share snapshot in an upload tab and turns its toolbar actions into uploads for the tab's
 * user. A single file goes straight to QueueUpload and gets its icon; a folder goes to PushFolder,
 * which works with the function FolderQueue supplies. SetShare has to come first, since it also
 * connects the toolbar, and Delete ends the tab's part in all this.
 */
#include "sharing_views/UploadForm.h"

#include "sharing/SharingTypes.h"
#include "sharing_views/ShareTransfers.h"
#include "ui/ActionSetToolBar.h"
#include "ui/UIFunctions.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

void Ui_UploadForm::setupUi(QWidget* ip_form)
{
    SetUpForm(ip_form, QStringLiteral("UploadForm"), 559, 316);
    SetUpTreeAndFilter(ip_form);
    horizontalLayout->setSizeConstraint(QLayout::SetMinimumSize);
    filterHelpButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    filterEdit->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

UploadForm::UploadForm(QString i_user, QWidget* ip_parent)
    : ShareTabForm(i_user, MakeUi<Ui_UploadForm>, "upload_share_tab", QStringLiteral("upload_folders"),
                   QStringLiteral("upload_files"), ip_parent)
{
}

UploadForm::~UploadForm()
{
    LetGoOfFolderPush();
    FinishCloseNow();
}

// A null share is ignored, and so is a second one once the tree holds a share. The toolbar is
// connected after the tree is built, so a tab without a share reacts to no upload action.
void UploadForm::SetShare(ItemPtr i_share)
{
    if (i_share.IsNull() || m_tree.Share().IsNotNull())
        return;
    m_tree.Build(i_share);
    if (actionBar)
        connect(actionBar, &ActionSetToolBar::ActionTriggered, this, &UploadForm::OnActionBarTriggered,
                Qt::UniqueConnection);
    ShowTreeWidgets();
}

namespace
{
// Joins folder path and file name with a backslash on every platform: folder path "Music\Live" and
// file "a.mp3" give "Music\Live\a.mp3". It is a free function taking the user name, so it needs no
// living tab.
void QueueUpload(const QString& i_user, const ItemPtr& i_file)
{
    const UserShareTypes& l_types = UserShareTypesOnFirstUse();
    const QString l_path = ToQString(ShareTreeView::FolderPathOf(PartnerOf(i_file, l_types.folder))) +
                           QLatin1Char('\\') + PartnerOf(i_file, l_types.fileName).AsString();
    if (ShareTransfers* lp_transfers = InstalledShareTransfers())
        lp_transfers->AddUpload(i_user, l_path);
}
} // namespace

void UploadForm::UploadFile(const ItemPtr& i_file)
{
    QueueUpload(m_user, i_file);
    MarkQueued(i_file);
}

// The function carries its own copy of the user name and not the tab's pointer, because a folder
// push may still call it after the tab is gone.
FolderPushes::Queue UploadForm::FolderQueue() const
{
    return [l_user = m_user](const ItemPtr& i_file, int) { QueueUpload(l_user, i_file); };
}

void UploadForm::MarkQueued(const ItemPtr& i_file)
{
    // A file may have no row at the moment; then there is no icon to set.
    if (QTreeWidgetItem* lp_row = m_tree.RowOfFile(i_file))
        lp_row->setIcon(0, SharedIcon(QStringLiteral(":/icons/upload_icon")));
}

void UploadForm::UploadFolder(ItemPtr i_folder)
{
    if (!m_closing)
        PushFolder(i_folder, false);
}

void UploadForm::OnActionBarTriggered(QWidget* ip_widget, QString i_action)
{
    // Every upload tab with a share is connected to the one toolbar, so each hears the actions of
    // all the others. Comparing the widget with the own trees keeps a click from uploading in
    // several tabs.
    if (ip_widget == Form()->folderTree && i_action == QLatin1String("upload_share_folder"))
    {
        for (QTreeWidgetItem* lp_row : Form()->folderTree->selectedItems())
            UploadFolder(m_tree.FolderOfRow(lp_row));
    }
    else if (ip_widget == Form()->fileList && i_action == QLatin1String("upload_share_file"))
    {
        for (QTreeWidgetItem* lp_row : Form()->fileList->selectedItems())
        {
            const ItemPtr l_file = m_tree.FileOfRow(lp_row);
            if (l_file.IsNotNull())
                UploadFile(l_file);
        }
    }
}

void UploadForm::Delete()
{
    if (m_closing)
        return;
    // Set before anything is taken apart, so a repeated Delete returns at once and UploadFolder
    // starts no new push.
    m_closing = true;
    // Nothing may act on the tab any more: its rows are about to go.
    if (actionBar)
        disconnect(actionBar, nullptr, this, nullptr);
    // A folder upload goes on without the tab, which stays until the push no longer needs its share.
    LetGoOfFolderPush();
    m_tree.StopBuild();
    m_tree.ClearFiles();
    const ItemPtr l_tabItem = d.GetType("upload_share_tab")->HasItem(Value(this));
    if (l_tabItem.IsNotNull())
        l_tabItem.Remove();
    // Fetched before ForgetShare, after which the tree can no longer hand it over for
    // CloseOverTurns.
    const ItemPtr l_share = m_tree.Share();
    m_tree.ForgetShare();
    // The snapshot of the own share is as large as the shared folders: it goes within the turn's budget
    // beside every other task.
    CloseOverTurns(l_share);
}
