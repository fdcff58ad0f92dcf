#include "sharing_views/ShareTabForm.h"

#include "sharing/SharingTypes.h"
#include "sharing/UserShareRemoval.h"
#include "store/GeneralFunctions.h"

#include "ui/ActionSetToolBar.h"
#include "ui/FilterHelpDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

void Ui_ShareTab::SetUpForm(QWidget* ip_form, const QString& i_name, int i_width, int i_height)
{
    ip_form->setObjectName(i_name);
    ip_form->resize(i_width, i_height);
    ip_form->setWindowTitle(QStringLiteral("Form"));
    horizontalLayout_2 = new QHBoxLayout(ip_form);
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    verticalLayout = new QVBoxLayout();
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    horizontalLayout_2->addLayout(verticalLayout);
}

void Ui_ShareTab::SetUpTreeAndFilter(QWidget* ip_form)
{
    splitter = new QSplitter(Qt::Horizontal, ip_form);
    splitter->setObjectName(QStringLiteral("splitter"));
    folderTree = new QTreeWidget(splitter);
    folderTree->setObjectName(QStringLiteral("folderTree"));
    fileList = new QTreeWidget(splitter);
    fileList->setObjectName(QStringLiteral("fileList"));
    fileList->setRootIsDecorated(false);
    verticalLayout->addWidget(splitter);

    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    SearchFilterSpacer = new QLabel(ip_form);
    SearchFilterSpacer->setObjectName(QStringLiteral("SearchFilterSpacer"));
    SearchFilterSpacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    filterHelpButton = new QPushButton(QStringLiteral("Filter Help"), ip_form);
    filterHelpButton->setObjectName(QStringLiteral("filterHelpButton"));
    filterEdit = new QLineEdit(ip_form);
    filterEdit->setObjectName(QStringLiteral("filterEdit"));
    horizontalLayout->addWidget(SearchFilterSpacer);
    horizontalLayout->addWidget(filterHelpButton);
    horizontalLayout->addWidget(filterEdit);
    verticalLayout->addLayout(horizontalLayout);
}

ShareTabForm::ShareTabForm(QString i_user, Ui_ShareTab* (*ip_makeUi)(QWidget* ip_form), const char* i_tabType,
                           const QString& i_folderActions, const QString& i_fileActions, QWidget* ip_parent)
    : QWidget(ip_parent), mp_tabUi(ip_makeUi(this)), m_user(i_user),
      m_tree(mp_tabUi->folderTree, mp_tabUi->fileList, mp_tabUi->filterEdit)
{
    connect(mp_tabUi->folderTree, &QTreeWidget::currentItemChanged, this, &ShareTabForm::OnCurrentItemChanged);
    connect(mp_tabUi->filterEdit, &QLineEdit::textChanged, this, &ShareTabForm::OnFilterTextChanged);
    connect(mp_tabUi->filterHelpButton, &QPushButton::clicked, this, &ShareTabForm::OnFilterHelpClicked);

    mp_tabUi->folderTree->hide();
    mp_tabUi->fileList->hide();
    mp_tabUi->filterEdit->hide();
    mp_tabUi->filterHelpButton->hide();
    m_tree.SetUpWidgets();
    if (actionBar)
    {
        actionBar->RegisterWidget(mp_tabUi->folderTree, i_folderActions);
        actionBar->RegisterWidget(mp_tabUi->fileList, i_fileActions);
    }
    d.GetType(i_tabType)->GetItem(Value(this)) += UserShareTypesOnFirstUse().user->GetItem(Value(i_user));
}

namespace
{
// Folder rows deleted per step of the close at most, with their node items.
constexpr size_t c_closingFolderRowsPerStep = 10000;
} // namespace

ShareTabForm::~ShareTabForm()
{
    LetGoOfFolderPush();
}

bool ShareTabForm::IsPushingFolder() const
{
    return FolderPushes::Instance().IsPushing(m_tree.Share());
}

void ShareTabForm::PushFolder(ItemPtr i_folder, bool i_belowChosen)
{
    FolderPushes::Instance().Push(i_folder, i_belowChosen, FolderQueue(), this,
                                  [this](const ItemPtr& i_file) { MarkQueued(i_file); });
}

void ShareTabForm::LetGoOfFolderPush()
{
    FolderPushes::Instance().LetGo(this);
}

void ShareTabForm::CloseOverTurns(ItemPtr i_share)
{
    mp_closingRows = m_tree.RemoveFolderRows();
    mp_removal = std::make_unique<UserShareRemoval>(i_share);
    m_closeTask = TurnScheduler::Instance().Start([this](const QDeadlineTimer& i_deadline)
                                                  { return StepClose(i_deadline); });
}

void ShareTabForm::FinishCloseNow()
{
    m_closeTask.Cancel();
    mp_closingRows.reset();
    if (mp_removal)
    {
        FolderPushes::Instance().Finish(mp_removal->Share());
        m_removalTask = UserShareRemoval::Start(std::move(mp_removal));
    }
    m_removalTask.RunToEnd();
}

bool ShareTabForm::StepClose(const QDeadlineTimer& i_deadline)
{
    // Every stage goes on from where it stands after a throw (the unit that failed is past), so the close
    // goes on on the next step: let out, the throw would end the close's task with the tab never deleted
    // and the rest of its share never removed.
    try
    {
        return StepCloseStage(i_deadline);
    }
    catch (...)
    {
        Log(QStringLiteral("Shared"), 1,
            QStringLiteral("A step of closing %1's share tab failed (%2); the close goes on")
                .arg(m_user, TurnScheduler::DescribeThrown()));
        return true;
    }
}

bool ShareTabForm::StepCloseStage(const QDeadlineTimer& i_deadline)
{
    // One stage per step: the file rows (which go in the file list's own task), what the tab itself still
    // frees, the folder rows, then the share.
    if (m_tree.IsFileListBusy() || StepBeforeRows(i_deadline))
        return true;
    if (mp_closingRows)
    {
        if (!mp_closingRows->Step(c_closingFolderRowsPerStep, i_deadline))
            mp_closingRows.reset();
        return true;
    }
    if (mp_removal)
    {
        // The files a folder push still has to hand on are read from the share: it stays until then.
        if (FolderPushes::Instance().IsPushing(mp_removal->Share()))
            return true;
        // Within the turn's budget beside every other task, and stopped at once should the tab go.
        m_removalTask = UserShareRemoval::Start(std::move(mp_removal));
        return true;
    }
    if (m_removalTask.IsActive())
        return true;
    // Deleted once control is back in the event loop, never from inside this step: the tab owns the task
    // running it. Asked first, so that the tab goes whatever AfterClose throws.
    deleteLater();
    AfterClose();
    return false;
}

void ShareTabForm::ShowTreeWidgets()
{
    mp_tabUi->folderTree->show();
    mp_tabUi->fileList->show();
    mp_tabUi->filterEdit->show();
    mp_tabUi->filterHelpButton->show();
}

void ShareTabForm::ExpandLevel()
{
    m_tree.ExpandLevel();
}

void ShareTabForm::ExpandAll()
{
    m_tree.ExpandAll();
}

void ShareTabForm::CollapseAll()
{
    m_tree.CollapseAll();
}

void ShareTabForm::OnCurrentItemChanged(QTreeWidgetItem* ip_current, QTreeWidgetItem*)
{
    m_tree.ShowFilesOf(ip_current);
}

void ShareTabForm::OnFilterTextChanged(QString i_text)
{
    m_tree.ApplyFilter(i_text);
}

void ShareTabForm::OnFilterHelpClicked()
{
    FilterHelpDialog::ShowFor(this);
}
