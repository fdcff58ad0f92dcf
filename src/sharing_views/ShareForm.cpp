#include "sharing_views/ShareForm.h"

#include "peers/PeerMessenger.h"
#include "sharing/SharedFoldersManager.h"
#include "sharing/SharingTypes.h"
#include "sharing_views/ShareDataBuilder.h"
#include "sharing_views/ShareTransfers.h"
#include "store/EventHandler.h"
#include "store/GeneralFunctions.h"
#include "store/MemoryTrim.h"
#include "store/Settings.h"
#include "store/TypeHandles.h"
#include "ui/ActionSetToolBar.h"
#include "ui/DesktopServices.h"
#include "ui/EventToolBar.h"
#include "ui/UIFunctions.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <cstdlib>
#include <initializer_list>

#ifndef QUORVANE_WEB_HOST
#define QUORVANE_WEB_HOST "www.quorvane.net"
#endif

namespace
{
const QString c_browseIcon = QStringLiteral(":/icons/browse_icon");
// Folders and files entered into the store per step at most, so the window answers while a list of millions
// of files is built; a step checks the turn's deadline after each unit of them.
constexpr size_t c_storeEntriesPerStep = 20000;
// Folder rows made per step: a row costs a widget item, a node item and a look-up of its parent, several
// times a store entry.
constexpr size_t c_folderRowsPerStep = 5000;
// Records of a built list freed per step: freeing millions in one go would hold the window for many
// turns' budgets.
constexpr size_t c_listRecordsFreedPerStep = 50000;
// Below this a list's memory is too little to be worth a walk through the allocator's free lists.
constexpr size_t c_trimAfterFiles = 20000;
} // namespace

void Ui_ShareForm::setupUi(QWidget* ip_form)
{
    SetUpForm(ip_form, QStringLiteral("ShareForm"), 563, 371);
    messageBrowser = new QTextBrowser(ip_form);
    messageBrowser->setObjectName(QStringLiteral("messageBrowser"));
    messageBrowser->setMaximumHeight(60);
    messageBrowser->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Links go to the desktop seam, never followed inside the box.
    messageBrowser->setOpenLinks(false);
    verticalLayout->addWidget(messageBrowser);
    SetUpTreeAndFilter(ip_form);
    folderTree->setSelectionMode(QAbstractItemView::SingleSelection);
    folderTree->setContextMenuPolicy(Qt::CustomContextMenu);
    fileList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    fileList->setContextMenuPolicy(Qt::CustomContextMenu);
}

ShareForm::ShareForm(QString i_user, QWidget* ip_parent)
    : ShareTabForm(i_user, MakeUi<Ui_ShareForm>, "user_share_tab", QStringLiteral("share_folders"),
                   QStringLiteral("share_files"), ip_parent),
      mp_ui(static_cast<Ui_ShareForm*>(TabUi()))
{
    connect(mp_ui->messageBrowser, &QTextBrowser::anchorClicked, this, &ShareForm::OnMessageLinkClicked);
    AppendPlainLine(mp_ui->messageBrowser, QStringLiteral("Requesting file list..."));

    if (peerMessenger)
        connect(peerMessenger, &PeerMessenger::ConnectionToUserFailed, this,
                &ShareForm::OnConnectionToUserFailed);
    connect(mp_ui->folderTree, &QTreeWidget::customContextMenuRequested, this,
            &ShareForm::OnFolderContextMenuRequested);
    connect(mp_ui->fileList, &QTreeWidget::customContextMenuRequested, this,
            &ShareForm::OnFileContextMenuRequested);
}

ShareForm::~ShareForm()
{
    // Gone in the middle of its close (the page or the program went away): the rest is done now, as
    // nothing else would ever do it.
    m_buildTask.Cancel();
    LetGoOfFolderPush();
    FinishCloseNow();
}

void ShareForm::WatchShareRemoval()
{
    if (m_watchingRemoval)
        return;
    m_watchingRemoval = true;
    const UserShareTypes& l_types = UserShareTypesOnFirstUse();
    m_removalWatch.Watch(l_types.share, [this](const ItemPtr& i_item) { OnUserShareItemRemoved(i_item); });
    m_removalWatch.Watch(l_types.folder, [this](const ItemPtr& i_folder) { OnFolderRemoved(i_folder); });
}

void ShareForm::OnFolderRemoved(ItemPtr i_folder)
{
    // The builder holds the folder it fills between steps: the share taken away a slice at a time (its
    // files first, then its folders) ends the build before the builder could touch a removed folder.
    // Still connected while its removal is announced; a folder the builder drops leaves the share first.
    if (mp_builder && PartnerOf(i_folder, UserShareTypesOnFirstUse().share) == mp_builder->Share())
        StopStoreBuild();
}

void ShareForm::StopStoreBuild()
{
    if (!mp_builder)
        return;
    if (m_storeStepping)
    {
        // Called by a handler of the store from inside the builder's step: the step is told to end, and the
        // builder goes once it has; deleted here, it would go on in a freed object.
        mp_builder->Stop();
        return;
    }
    // A list taken over is freed a slice per step, as after a whole build.
    mp_builder.reset();
    if (!IsBuilding() && !IsFreeingList())
        m_buildTask.Cancel();
}

bool ShareForm::StepStore()
{
    bool l_more = true;
    {
        const QScopedValueRollback<bool> l_stepping(m_storeStepping, true);
        try
        {
            l_more = mp_builder->Step(c_storeEntriesPerUnit);
        }
        catch (...)
        {
            // The builder is past what threw: the steps go on with the rest.
            LogFailedBuildStep();
        }
    }
    if (mp_builder->IsStopped())
    {
        StopStoreBuild();
        return false;
    }
    return l_more;
}

void ShareForm::BuildShare(FileInfoMap& io_list, const ItemPtr& i_user)
{
    if (IsBuilding() || m_tree.Share().IsNotNull())
        return;
    mp_builder = std::make_unique<ShareDataBuilder>(io_list);
    // Owned by the user at once: the share is then no longer awaited, and closing the tab mid-build removes
    // what was built so far with it.
    mp_builder->Share() += i_user;
    WatchShareRemoval();
    // The call may come at the end of a turn whose budget others have spent: it enters no more of the list
    // than a step past its deadline does, which shows a small list at once.
    const bool l_more = StepStore();
    if (!mp_builder)
        return;
    if (!l_more)
    {
        FinishBuild(true);
        return;
    }
    mp_list = std::make_unique<FileInfoMap>(std::move(io_list));
    mp_builder->Rebind(*mp_list);
    StartBuildTask();
}

void ShareForm::StartBuildTask()
{
    if (!m_buildTask.IsActive())
        m_buildTask = TurnScheduler::Instance().Start([this](const QDeadlineTimer& i_deadline)
                                                      { return StepBuild(i_deadline); });
}

void ShareForm::LogFailedBuildStep()
{
    Log(QStringLiteral("Shared"), 1,
        QStringLiteral("Building %1's share list failed in one of its entries (%2); the rest goes on")
            .arg(m_user, TurnScheduler::DescribeThrown()));
}

bool ShareForm::StepBuild(const QDeadlineTimer& i_deadline)
{
    // Every stage is past the unit that failed when a handler throws (the entry, the row, the showing), so
    // the build goes on on the next step: let out, the throw would end the task with the tab building for
    // good, and every later list for it ignored.
    try
    {
        return StepBuildStage(i_deadline);
    }
    catch (...)
    {
        LogFailedBuildStep();
        return IsBuilding() || IsFreeingList();
    }
}

bool ShareForm::StepBuildStage(const QDeadlineTimer& i_deadline)
{
    // One stage per step, so that each begins on a turn of its own.
    if (mp_builder)
    {
        bool l_storeLeft = true;
        for (size_t l_done = 0; l_storeLeft && l_done < c_storeEntriesPerStep && (l_done == 0 || !i_deadline.hasExpired());
             l_done += c_storeEntriesPerUnit)
            l_storeLeft = StepStore();
        // Stopped, the builder is gone and nothing is shown.
        if (!l_storeLeft && mp_builder)
            FinishBuild(false);
    }
    else if (m_tree.IsBuilding())
    {
        m_tree.StepBuild(c_folderRowsPerStep, i_deadline);
    }
    else if (m_showPending)
    {
        // On a turn of its own: showing lays out every open row, which is a cost of its own.
        ShowTree();
    }
    else if (mp_list)
    {
        FreeListSlice(i_deadline);
    }
    return IsBuilding() || IsFreeingList();
}

void ShareForm::FinishBuild(bool i_rowsNow)
{
    const ItemPtr l_share = mp_builder->Share();
    mp_builder.reset();
    if (mp_list)
    {
        m_listFiles = 0;
        for (const auto& l_folder : *mp_list)
            m_listFiles += l_folder.second.size();
    }
    // The rows come first; the list's records are freed after them.
    ShowShare(l_share, i_rowsNow);
}

bool ShareForm::FreeListSlice(const QDeadlineTimer& i_deadline)
{
    size_t l_left = c_listRecordsFreedPerStep;
    // At least one record whatever the deadline: a step handed an expired one still moves on.
    const auto l_mayGoOn = [&] { return l_left == c_listRecordsFreedPerStep || !i_deadline.hasExpired(); };
    while (l_left > 0 && !mp_list->empty() && l_mayGoOn())
    {
        const auto l_folder = mp_list->begin();
        std::set<FileInfo>& l_files = l_folder->second;
        for (; l_left > 0 && !l_files.empty() && l_mayGoOn(); --l_left)
            l_files.erase(l_files.begin());
        if (!l_files.empty())
            break;
        mp_list->erase(l_folder);
        if (l_left > 0)
            --l_left;
    }
    MergeFreedBlocks();
    if (!mp_list->empty())
        return true;
    mp_list.reset();
    // The list's records are gone now; only the store's copy is meant to stay.
    if (m_listFiles >= c_trimAfterFiles)
        RequestMemoryTrim();
    return false;
}

QUrl ShareForm::PortCheckUrl(int i_port)
{
    QUrl l_url(QStringLiteral("http://%1/porttest.php").arg(QStringLiteral(QUORVANE_WEB_HOST)));
    QUrlQuery l_query;
    l_query.addQueryItem(QStringLiteral("port"), QString::number(i_port));
    l_url.setQuery(l_query);
    return l_url;
}

void ShareForm::SetShare(ItemPtr i_share)
{
    ShowShare(i_share, true);
}

void ShareForm::ShowShare(ItemPtr i_share, bool i_rowsNow)
{
    if (i_share.IsNull() || m_tree.Share().IsNotNull())
        return;
    m_resultShown = true;
    WatchShareRemoval();
    if (PartnerOf(i_share, UserShareTypesOnFirstUse().folder).IsNull())
    {
        m_tree.Build(i_share);
        AppendPlainLine(mp_ui->messageBrowser,
                        QStringLiteral("No files returned. The user is either not sharing any files, or is "
                                       "sharing all of their files privately."));
        if (eventToolBar)
            eventToolBar->AddEvent(m_user, c_browseIcon, mp_ui->messageBrowser, QString());
        return;
    }
    // The tree stays hidden behind the message area until its last row is made.
    m_tree.BeginBuild(i_share);
    if (i_rowsNow && !m_tree.StepBuild(c_folderRowsPerStep))
    {
        ShowTree();
        return;
    }
    m_showPending = true;
    StartBuildTask();
}

void ShareForm::ShowTree()
{
    m_showPending = false;
    // Text set while the rows were being made has to hold for the rows made after it too.
    if (!mp_ui->filterEdit->text().isEmpty())
        m_tree.ApplyFilter(mp_ui->filterEdit->text());
    mp_ui->messageBrowser->hide();
    ShowTreeWidgets();
    if (eventToolBar)
        eventToolBar->AddEvent(m_user, c_browseIcon, mp_ui->folderTree, QString());
    connect(mp_ui->folderTree, &QTreeWidget::itemDoubleClicked, this, &ShareForm::OnFolderDoubleClicked);
    connect(mp_ui->fileList, &QTreeWidget::itemDoubleClicked, this, &ShareForm::OnFileDoubleClicked);
    if (!m_pendingFolder.isEmpty())
        BrowseToFolder(m_pendingFolder);
}

void ShareForm::ShowListTooLarge()
{
    if (m_tree.Share().IsNotNull() || IsBuilding())
        return;
    m_resultShown = true;
    AppendPlainLine(mp_ui->messageBrowser, QStringLiteral("File list too large to open"));
    if (eventToolBar)
        eventToolBar->AddEvent(m_user, c_browseIcon, mp_ui->messageBrowser, QString());
}

void ShareForm::ShowListUnreadable()
{
    if (m_tree.Share().IsNotNull() || IsBuilding())
        return;
    m_resultShown = true;
    AppendPlainLine(mp_ui->messageBrowser, QStringLiteral("The file list could not be read"));
    if (eventToolBar)
        eventToolBar->AddEvent(m_user, c_browseIcon, mp_ui->messageBrowser, QString());
}

void ShareForm::OnUserShareItemRemoved(ItemPtr i_item)
{
    if (mp_builder && i_item == mp_builder->Share())
    {
        // Taken away while it was being built: nothing more of it is made.
        StopStoreBuild();
    }
    if (i_item == m_tree.Share())
    {
        // No row is made for a folder that is gone.
        if (m_tree.IsBuilding() || m_showPending)
        {
            m_tree.StopBuild();
            m_showPending = false;
            if (!IsBuilding() && !IsFreeingList())
                m_buildTask.Cancel();
        }
        m_tree.ForgetShare();
    }
}

void ShareForm::BrowseToFolder(QString i_folder)
{
    if (m_tree.Share().IsNull() || m_tree.IsBuilding() || m_showPending)
    {
        m_pendingFolder = i_folder;
        return;
    }
    QTreeWidgetItem* lp_row = m_tree.RowOfFolder(m_tree.FolderByPath(Value(i_folder).Bytes()));
    if (!lp_row)
        return;
    mp_ui->folderTree->scrollToItem(lp_row, QAbstractItemView::PositionAtTop);
    mp_ui->folderTree->setCurrentItem(lp_row);
}

void ShareForm::OnConnectionToUserFailed(QString i_user, QString i_connectionType)
{
    if (m_resultShown || i_user != m_user || i_connectionType != QLatin1String("P"))
        return;
    m_resultShown = true;
    const int l_port = GetSettingInt("listening_port");
    // Only our own words and a number go into this markup.
    mp_ui->messageBrowser->append(
        QStringLiteral("A connection could not be successfully formed to the user. If this is happening to "
                       "you a lot, <a href=\"%1\">Check here</a> to make sure that your port is open.")
            .arg(PortCheckUrl(l_port).toString(QUrl::FullyEncoded)));
    if (eventToolBar)
        eventToolBar->AddEvent(m_user, c_browseIcon, mp_ui->messageBrowser, QString());
}

void ShareForm::OnMessageLinkClicked(const QUrl& i_url)
{
    Desktop::Urls().OpenUrl(i_url);
}

QString ShareForm::ShareUser() const
{
    const ItemPtr l_user = PartnerOf(m_tree.Share(), UserShareTypesOnFirstUse().user);
    return l_user.IsNull() ? m_user : l_user.AsString();
}

namespace
{
void QueueDownload(const QString& i_user, const ItemPtr& i_file, int i_level)
{
    const UserShareTypes& l_types = UserShareTypesOnFirstUse();
    const ItemPtr l_folder = PartnerOf(i_file, l_types.folder);
    if (ShareTransfers* lp_transfers = InstalledShareTransfers())
        lp_transfers->AddDownload(i_user, PartnerOf(i_file, l_types.fileName).AsStdString(),
                                  ShareTreeView::FolderPathOf(l_folder),
                                  PartnerOf(i_file, l_types.fileSize).AsInt64(), i_level);
}
} // namespace

void ShareForm::DownloadFile(const ItemPtr& i_file, int i_level)
{
    QueueDownload(ShareUser(), i_file, i_level);
    MarkQueued(i_file);
}

FolderPushes::Queue ShareForm::FolderQueue() const
{
    return [l_user = ShareUser()](const ItemPtr& i_file, int i_level)
    { QueueDownload(l_user, i_file, i_level); };
}

void ShareForm::MarkQueued(const ItemPtr& i_file)
{
    if (QTreeWidgetItem* lp_row = m_tree.RowOfFile(i_file))
        lp_row->setIcon(0, SharedIcon(QStringLiteral(":/icons/download_icon")));
}

void ShareForm::DownloadFolder(ItemPtr i_folder, bool i_belowChosen)
{
    if (i_folder.IsNull() || m_closing)
        return;
    PushFolder(i_folder, i_belowChosen);
}

void ShareForm::OnFolderDoubleClicked(QTreeWidgetItem* ip_item, int)
{
    DownloadFolder(m_tree.FolderOfRow(ip_item), false);
}

void ShareForm::OnFileDoubleClicked(QTreeWidgetItem* ip_item, int)
{
    const ItemPtr l_file = m_tree.FileOfRow(ip_item);
    if (l_file.IsNotNull())
        DownloadFile(l_file, 0);
}

void ShareForm::OnFolderContextMenuRequested(QPoint i_point)
{
    if (!mp_ui->folderTree->itemAt(i_point))
        return;
    // Parentless and checked afterwards: the menu runs its own event loop, during which the tab may be
    // closed; nothing of the tab is touched then.
    QMenu l_menu;
    QAction* lp_download =
        l_menu.addAction(QIcon(QStringLiteral(":/icons/transfer_icon")), QStringLiteral("Download Folder"));
    QPointer<ShareForm> l_self(this);
    QAction* lp_chosen = l_menu.exec(mp_ui->folderTree->viewport()->mapToGlobal(i_point));
    if (l_self && !m_closing && lp_chosen == lp_download)
        OnDownloadFolder();
}

void ShareForm::OnFileContextMenuRequested(QPoint i_point)
{
    QMenu l_menu;
    QAction* lp_download =
        l_menu.addAction(QIcon(QStringLiteral(":/icons/transfer_icon")), QStringLiteral("Download File(s)"));
    QPointer<ShareForm> l_self(this);
    QAction* lp_chosen = l_menu.exec(mp_ui->fileList->viewport()->mapToGlobal(i_point));
    if (l_self && !m_closing && lp_chosen == lp_download)
        OnDownloadFile();
}

void ShareForm::OnDownloadFolder()
{
    for (QTreeWidgetItem* lp_row : mp_ui->folderTree->selectedItems())
        DownloadFolder(m_tree.FolderOfRow(lp_row), false);
}

void ShareForm::OnDownloadFile()
{
    for (QTreeWidgetItem* lp_row : mp_ui->fileList->selectedItems())
    {
        const ItemPtr l_file = m_tree.FileOfRow(lp_row);
        if (l_file.IsNotNull())
            DownloadFile(l_file, 0);
    }
}

void ShareForm::showEvent(QShowEvent* ip_event)
{
    QWidget::showEvent(ip_event);
    if (eventToolBar)
        eventToolBar->RemoveEvent(mp_ui->folderTree);
}

void ShareForm::Delete()
{
    if (m_closing)
        return;
    m_closing = true;
    // Nothing from outside may act on the tab any more, nor may its own widgets, whose rows are about to go.
    // The records of a list still being freed go on in the close's own steps. A folder download
    // goes on without the tab, which stays until the push no longer needs its share.
    m_buildTask.Cancel();
    LetGoOfFolderPush();
    RemoveDataHandlers();
    m_removalWatch.Stop();
    if (peerMessenger)
        disconnect(peerMessenger, nullptr, this, nullptr);
    for (QObject* lp_sender : std::initializer_list<QObject*>{mp_ui->folderTree, mp_ui->fileList, mp_ui->filterEdit,
                                                              mp_ui->filterHelpButton, mp_ui->messageBrowser})
        disconnect(lp_sender, nullptr, this, nullptr);
    if (actionBar)
    {
        actionBar->UnregisterWidget(mp_ui->folderTree);
        actionBar->UnregisterWidget(mp_ui->fileList);
    }
    if (eventToolBar)
    {
        eventToolBar->RemoveEvent(mp_ui->folderTree);
        eventToolBar->RemoveEvent(mp_ui->messageBrowser);
    }

    // The share being built, or shown, is the one the user holds.
    const UserShareTypes& l_types = UserShareTypesOnFirstUse();
    const ItemPtr l_user = l_types.user->HasItem(Value(m_user));
    const ItemPtr l_share = PartnerOf(l_user, l_types.share);
    StopStoreBuild();
    m_showPending = false;
    m_tree.StopBuild();
    m_tree.ClearFiles();
    m_tree.ForgetShare();
    // From here on the user has no share and no tab: a new browse of the user starts afresh, beside what
    // is left of this one.
    if (l_share.IsNotNull())
        l_share -= l_user;
    const ItemPtr l_tabItem = d.GetType("user_share_tab")->HasItem(Value(this));
    if (l_tabItem.IsNotNull())
        l_tabItem.Remove();

    CloseOverTurns(l_share);
}

bool ShareForm::StepBeforeRows(const QDeadlineTimer& i_deadline)
{
    // The records of a list still being freed.
    if (!mp_list)
        return false;
    FreeListSlice(i_deadline);
    return true;
}

void ShareForm::AfterClose()
{
    // A browsed share can take hundreds of megabytes; once the tab is gone they go back to the system
    // instead of staying with the allocator for the rest of the run.
    RequestMemoryTrim();
}
