// A browse tab: another user's share as a folder tree and a file list with a filter, first a message
// while the share list is on its way, and downloads of files and whole folders into the transfer queue.
// It shows one share for its whole life, passes remote names on exactly as they came, never builds a local
// path from them, and touches no row after a menu it opened has returned without checking the tab lives.
#pragma once

#include "sharing/FileInfoMap.h"
#include "sharing_views/ShareTabForm.h"
#include "store/RemovalWatch.h"
#include "store/TurnScheduler.h"

#include <QDeadlineTimer>
#include <QPoint>
#include <QString>

#include <memory>

class ShareDataBuilder;
class QShowEvent;
class QTextBrowser;
class QTreeWidgetItem;
class QUrl;

class Ui_ShareForm : public Ui_ShareTab
{
public:
    // Above the tree, shown until the share is.
    QTextBrowser* messageBrowser = nullptr;

    void setupUi(QWidget* ip_form);
};

class ShareForm : public ShareTabForm
{
    Q_OBJECT

public:
    ShareForm(QString i_user, QWidget* ip_parent = nullptr);
    ~ShareForm() override;

    // The first share only; the page passes nothing further once one is shown.
    void SetShare(ItemPtr i_share);
    // Builds the share of a received list in slices, one per turn of the event loop, so that no list holds
    // the window for long; the share belongs to `i_user` from the start and is shown once whole. A list of
    // up to c_storeEntriesPerUnit folders and files is shown before this returns and left as it was; of a
    // larger one no more than that enters the store in this call, and the rest is taken over.
    void BuildShare(FileInfoMap& io_list, const ItemPtr& i_user);
    // Folders and files of the list entered between two looks at a build step's deadline.
    static constexpr size_t c_storeEntriesPerUnit = 1000;
    // True while the share's store structure or its folder rows are being made; the message area shows
    // until both are done.
    bool IsBuilding() const { return mp_builder != nullptr || m_tree.IsBuilding() || m_showPending; }
    // True while the records of a list taken over are freed, a slice per turn, after its tree shows.
    bool IsFreeingList() const { return mp_list != nullptr; }
    // Ends the wait of a tab that shows no share yet with "File list too large to open".
    void ShowListTooLarge();
    // The list that came could not be read: the tab stops saying it is requesting one.
    void ShowListUnreadable();
    // Selects the folder of exactly that path, now or once the share is shown.
    void BrowseToFolder(QString i_folder);
    // Queues every file of the folder and of all folders below it for download, as PushFolder hands them
    // on, also after the tab has closed.
    void DownloadFolder(ItemPtr i_folder, bool i_belowChosen);
    // Closes the tab: at once the share is no longer the user's and the tab's own item is gone, so a new
    // tab for the user starts afresh; the share, the rows and finally the tab itself then go a slice per
    // turn of the event loop. A second call does nothing.
    void Delete();

    Ui_ShareForm* Form() const { return mp_ui; }
    bool ResultShown() const { return m_resultShown; }
    // The port-check page's address for a listening port.
    static QUrl PortCheckUrl(int i_port);

public slots:
    void OnConnectionToUserFailed(QString i_user, QString i_connectionType);
    void OnFolderDoubleClicked(QTreeWidgetItem* ip_item, int i_column);
    void OnFileDoubleClicked(QTreeWidgetItem* ip_item, int i_column);
    void OnFolderContextMenuRequested(QPoint i_point);
    void OnFileContextMenuRequested(QPoint i_point);
    void OnDownloadFolder();
    void OnDownloadFile();
    void OnMessageLinkClicked(const QUrl& i_url);

protected:
    void showEvent(QShowEvent* ip_event) override;

private:
    void OnUserShareItemRemoved(ItemPtr i_item);
    void OnFolderRemoved(ItemPtr i_folder);
    // Ends the store's part of the build; from inside the builder's own step, once that step is over.
    void StopStoreBuild();
    // One unit of the store's part of the build; false once nothing of it is left, whole or stopped.
    bool StepStore();
    void StartBuildTask();
    // One step of the build: the share's store structure, its folder rows, the showing of the tree, then
    // the freeing of the list's records. True while any of them is left.
    bool StepBuild(const QDeadlineTimer& i_deadline);
    bool StepBuildStage(const QDeadlineTimer& i_deadline);
    // From inside the handler that caught what a build step threw.
    void LogFailedBuildStep();
    void FinishBuild(bool i_rowsNow);
    // Starts the folder rows of a share; with `i_rowsNow` the first slice of them is made before returning.
    void ShowShare(ItemPtr i_share, bool i_rowsNow);
    void ShowTree();
    // Frees a slice of the list's records; true while any is left.
    bool FreeListSlice(const QDeadlineTimer& i_deadline);
    void WatchShareRemoval();
    bool StepBeforeRows(const QDeadlineTimer& i_deadline) override;
    void AfterClose() override;
    void DownloadFile(const ItemPtr& i_file, int i_level);
    FolderPushes::Queue FolderQueue() const override;
    void MarkQueued(const ItemPtr& i_file) override;
    QString ShareUser() const;

    // The tab's widgets, owned with the tab's common ones.
    Ui_ShareForm* mp_ui;
    bool m_resultShown = false;
    QString m_pendingFolder;
    // While a received list is being built: the list and where its build stands.
    std::unique_ptr<FileInfoMap> mp_list;
    size_t m_listFiles = 0;
    // The rows are all made and the tree waits for its turn to show.
    bool m_showPending = false;
    std::unique_ptr<ShareDataBuilder> mp_builder;
    // Inside the builder's step, where a handler of the store may end the build but not delete the builder.
    bool m_storeStepping = false;
    SlicedTask m_buildTask;
    bool m_watchingRemoval = false;
    RemovalWatch m_removalWatch;
    bool m_closing = false;
};
