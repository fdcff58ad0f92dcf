// What a browse tab and an upload tab share: a share shown as a folder tree and a file list with a filter,
// laid out alike, hidden until there is a share to show, and known to the action bar and the store by the
// tab's own names. It never acts on a share; what a tab does with its rows and its share is the tab's own,
// except the close, which is alike for both: the rows, then the share's removal, then the tab itself.
#pragma once

#include "sharing_views/FolderPushes.h"
#include "sharing_views/ShareTreeView.h"
#include "store/Data.h"
#include "store/TurnScheduler.h"

#include <QDeadlineTimer>
#include <QString>
#include <QWidget>

#include <memory>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;
class UserShareRemoval;

class Ui_ShareTab
{
public:
    virtual ~Ui_ShareTab() = default;

    QHBoxLayout* horizontalLayout_2 = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QSplitter* splitter = nullptr;
    QTreeWidget* folderTree = nullptr;
    QTreeWidget* fileList = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QLabel* SearchFilterSpacer = nullptr;
    QPushButton* filterHelpButton = nullptr;
    QLineEdit* filterEdit = nullptr;

protected:
    // The form's outer layouts; what a tab shows above its tree goes into `verticalLayout` next.
    void SetUpForm(QWidget* ip_form, const QString& i_name, int i_width, int i_height);
    // The folder tree and the file list side by side, the filter below them.
    void SetUpTreeAndFilter(QWidget* ip_form);
};

class ShareTabForm : public QWidget, public DataHandler
{
    Q_OBJECT

public:
    ~ShareTabForm() override;

    void ExpandLevel();
    void ExpandAll();
    void CollapseAll();

    QString User() const { return m_user; }
    ItemPtr Share() const { return m_tree.Share(); }
    ShareTreeView& Tree() { return m_tree; }

    // True while the files of a folder of the tab's share are being handed on.
    bool IsPushingFolder() const;
    static constexpr size_t c_folderFilesInCall = FolderPushes::c_filesInCall;

public slots:
    void OnCurrentItemChanged(QTreeWidgetItem* ip_current, QTreeWidgetItem* ip_previous);
    void OnFilterTextChanged(QString i_text);
    void OnFilterHelpClicked();

protected:
    // `ip_makeUi` lays the tab's widgets out on it, which the tab then owns. The tab is the item of
    // `i_tabType` tied to the user, and its tree and list carry the action sets named.
    ShareTabForm(QString i_user, Ui_ShareTab* (*ip_makeUi)(QWidget* ip_form), const char* i_tabType,
                 const QString& i_folderActions, const QString& i_fileActions, QWidget* ip_parent);

    // A tab's own widgets, made by its `Ui::setupUi`.
    template <class Ui> static Ui_ShareTab* MakeUi(QWidget* ip_form)
    {
        auto* lp_ui = new Ui();
        lp_ui->setupUi(ip_form);
        return lp_ui;
    }
    Ui_ShareTab* TabUi() const { return mp_tabUi.get(); }
    void ShowTreeWidgets();

    // Hands every file of the folder and of all folders below it to the tab's FolderQueue: level 0 for the
    // chosen folder's own files (`i_belowChosen` false), 1 for every deeper one, and marks their rows with
    // MarkQueued while the tab shows them. A folder of up to c_folderFilesInCall files and sub-folders is
    // handed on before this returns, a larger one is not even read then; the rest a slice per turn of the
    // event loop, in the same order, after whatever folder was asked for before it. The push is the process's, not the tab's: it goes on when
    // the tab closes or is destroyed, and the tab's share stays until it is done. Only a removal of the
    // share by someone else stops it.
    void PushFolder(ItemPtr i_folder, bool i_belowChosen);
    // The tab goes: its rows are marked no more.
    void LetGoOfFolderPush();
    // What hands one file on to the transfer queue without the tab, which may be gone by then.
    virtual FolderPushes::Queue FolderQueue() const = 0;
    virtual void MarkQueued(const ItemPtr& i_file) = 0;

    // Once the tab has let go of its share and its item: its folder rows, then `i_share`'s removal once no
    // folder push walks it, go a slice per turn of the event loop beside every other task, and the tab
    // deletes itself once they are gone. The share's removal is made now, so that it watches the share from
    // the start; without a share the store is still collected, as it always was when a tab closed.
    void CloseOverTurns(ItemPtr i_share);
    // For the destructor of a tab that may go in the middle of its close (the page or the program went
    // away): the close's task stops, and the folder push of the share, then the share's removal, are done
    // now, as nothing else would ever do them.
    void FinishCloseNow();
    // What the tab still has to free before its rows go, one step at a time; true while anything is left.
    virtual bool StepBeforeRows(const QDeadlineTimer&) { return false; }
    // Once the share is gone, right before the tab deletes itself.
    virtual void AfterClose() {}

private:
    // One step of the close; false once the tab is due to go.
    bool StepClose(const QDeadlineTimer& i_deadline);
    bool StepCloseStage(const QDeadlineTimer& i_deadline);

    std::unique_ptr<Ui_ShareTab> mp_tabUi;

protected:
    QString m_user;
    ShareTreeView m_tree;

private:
    std::unique_ptr<FolderRowRemoval> mp_closingRows;
    std::unique_ptr<UserShareRemoval> mp_removal;
    SlicedTask m_removalTask;
    SlicedTask m_closeTask;
};
