#include "sharing_views/UploadForm.h"

#include "sharing/UserShareRemoval.h"
#include "sharing_views/ShareTransfers.h"
#include "ui/ActionSetToolBar.h"
#include "ui/FilterHelpDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace
{
Ui_UploadForm* BuildForm(QWidget* ip_form)
{
    auto* lp_ui = new Ui_UploadForm();
    lp_ui->setupUi(ip_form);
    return lp_ui;
}
} // namespace

void Ui_UploadForm::setupUi(QWidget* ip_form)
{
    ip_form->setObjectName(QStringLiteral("UploadForm"));
    ip_form->resize(559, 316);
    ip_form->setWindowTitle(QStringLiteral("Form"));
    horizontalLayout_2 = new QHBoxLayout(ip_form);
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    verticalLayout = new QVBoxLayout();
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    horizontalLayout_2->addLayout(verticalLayout);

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
    horizontalLayout->setSizeConstraint(QLayout::SetMinimumSize);
    SearchFilterSpacer = new QLabel(ip_form);
    SearchFilterSpacer->setObjectName(QStringLiteral("SearchFilterSpacer"));
    SearchFilterSpacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    filterHelpButton = new QPushButton(QStringLiteral("Filter Help"), ip_form);
    filterHelpButton->setObjectName(QStringLiteral("filterHelpButton"));
    filterHelpButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    filterEdit = new QLineEdit(ip_form);
    filterEdit->setObjectName(QStringLiteral("filterEdit"));
    filterEdit->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    horizontalLayout->addWidget(SearchFilterSpacer);
    horizontalLayout->addWidget(filterHelpButton);
    horizontalLayout->addWidget(filterEdit);
    verticalLayout->addLayout(horizontalLayout);
}

UploadForm::UploadForm(QString i_user, QWidget* ip_parent)
    : QWidget(ip_parent), mp_ui(BuildForm(this)), m_user(i_user),
      m_tree(mp_ui->folderTree, mp_ui->fileList, mp_ui->filterEdit)
{
    connect(mp_ui->folderTree, &QTreeWidget::currentItemChanged, this, &UploadForm::OnCurrentItemChanged);
    connect(mp_ui->filterEdit, &QLineEdit::textChanged, this, &UploadForm::OnFilterTextChanged);
    connect(mp_ui->filterHelpButton, &QPushButton::clicked, this, &UploadForm::OnFilterHelpClicked);

    mp_ui->folderTree->hide();
    mp_ui->fileList->hide();
    mp_ui->filterEdit->hide();
    mp_ui->filterHelpButton->hide();
    m_tree.SetUpWidgets();
    if (actionBar)
    {
        actionBar->RegisterWidget(mp_ui->folderTree, QStringLiteral("upload_folders"));
        actionBar->RegisterWidget(mp_ui->fileList, QStringLiteral("upload_files"));
    }
    d.GetType("upload_share_tab")->GetItem(Value(this)) += d.GetType("user")->GetItem(Value(i_user));
}

UploadForm::~UploadForm()
{
    delete mp_ui;
}

void UploadForm::SetShare(ItemPtr i_share)
{
    if (i_share.IsNull() || m_tree.Share().IsNotNull())
        return;
    m_tree.Build(i_share);
    if (actionBar)
        connect(actionBar, &ActionSetToolBar::ActionTriggered, this, &UploadForm::OnActionBarTriggered,
                Qt::UniqueConnection);
    mp_ui->folderTree->show();
    mp_ui->fileList->show();
    mp_ui->filterEdit->show();
    mp_ui->filterHelpButton->show();
}

void UploadForm::ExpandLevel()
{
    m_tree.ExpandLevel();
}

void UploadForm::CollapseAll()
{
    m_tree.CollapseAll();
}

void UploadForm::ExpandAll()
{
    m_tree.ExpandAll();
}

void UploadForm::OnCurrentItemChanged(QTreeWidgetItem* ip_current, QTreeWidgetItem*)
{
    m_tree.ShowFilesOf(ip_current);
}

void UploadForm::OnFilterTextChanged(QString i_text)
{
    m_tree.ApplyFilter(i_text);
}

void UploadForm::OnFilterHelpClicked()
{
    FilterHelpDialog::ShowFor(this);
}

void UploadForm::UploadFile(const ItemPtr& i_file)
{
    const QString l_path = ToQString(ShareTreeView::FolderPathOf(i_file["user_share_folder"])) +
                           QLatin1Char('\\') + i_file["user_share_file_name"].AsString();
    if (ShareTransfers* lp_transfers = InstalledShareTransfers())
        lp_transfers->AddUpload(m_user, l_path);
    if (QTreeWidgetItem* lp_row = m_tree.RowOfFile(i_file))
        lp_row->setIcon(0, QIcon(QStringLiteral(":/icons/upload_icon")));
}

void UploadForm::UploadFolder(ItemPtr i_folder)
{
    std::vector<ItemPtr> l_pending{i_folder};
    while (!l_pending.empty())
    {
        const ItemPtr l_folder = l_pending.back();
        l_pending.pop_back();
        if (l_folder.IsNull())
            continue;
        for (const ItemPtr& l_file : ShareTreeView::FilesOf(l_folder))
            UploadFile(l_file);
        const std::vector<ItemPtr> l_children = ShareTreeView::ChildFolders(l_folder);
        l_pending.insert(l_pending.end(), l_children.rbegin(), l_children.rend());
    }
}

void UploadForm::OnActionBarTriggered(QWidget* ip_widget, QString i_action)
{
    if (ip_widget == mp_ui->folderTree && i_action == QLatin1String("upload_share_folder"))
    {
        for (QTreeWidgetItem* lp_row : mp_ui->folderTree->selectedItems())
            UploadFolder(m_tree.FolderOfRow(lp_row));
    }
    else if (ip_widget == mp_ui->fileList && i_action == QLatin1String("upload_share_file"))
    {
        for (QTreeWidgetItem* lp_row : mp_ui->fileList->selectedItems())
        {
            const ItemPtr l_file = m_tree.FileOfRow(lp_row);
            if (l_file.IsNotNull())
                UploadFile(l_file);
        }
    }
}

void UploadForm::Delete()
{
    m_tree.ClearFiles();
    const ItemPtr l_tabItem = d.GetType("upload_share_tab")->HasItem(Value(this));
    if (l_tabItem.IsNotNull())
        l_tabItem.Remove();
    const ItemPtr l_share = m_tree.Share();
    m_tree.ForgetShare();
    // Still in one go, by the steps a browse tab's close takes in slices; without a share the store is
    // still collected, as it always was when this tab closed.
    UserShareRemoval(l_share).Finish();
    delete this;
}
