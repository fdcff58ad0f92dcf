/*
 * Builds and runs the dialog that shares a new folder, or changes who may reach one already
 * shared. The presence of a shared folder handle decides between the two: without one the path
 * comes from the folder picker, with one the path is fixed and the boxes and group rows start from
 * the folder's links in the store. The check box handlers keep the three access levels consistent,
 * with everyone including the user list and the user list including its groups. Nothing is written
 * to the store until the dialog is accepted, which turns the widgets' state into links.
 */
#include "sharing_views/AddSharedFolderDialog.h"

#include "sharing/SharedFoldersManager.h"
#include "store/DataSaver.h"
#include "store/EventHandler.h"
#include "ui/DesktopServices.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

// The check and enabled states set here match a folder open to everyone. They are set before the
// constructor connects the handlers, so no handler runs for them and they have to agree with each
// other by themselves.
void Ui_AddSharedFolderDialog::setupUi(QDialog* ip_dialog)
{
    ip_dialog->setObjectName(QStringLiteral("AddSharedFolderDialog"));
    ip_dialog->resize(359, 414);
    ip_dialog->setWindowTitle(QStringLiteral("Add Shared Folder"));
    verticalLayout = new QVBoxLayout(ip_dialog);
    layoutWidget = new QWidget(ip_dialog);
    layoutWidget->setObjectName(QStringLiteral("layoutWidget"));
    horizontalLayout = new QHBoxLayout(layoutWidget);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    selectFolderButton = new QPushButton(QStringLiteral("Select &Folder"), layoutWidget);
    selectFolderButton->setObjectName(QStringLiteral("selectFolderButton"));
    selectedFolderEdit = new QLineEdit(layoutWidget);
    selectedFolderEdit->setObjectName(QStringLiteral("selectedFolderEdit"));
    // Text gets in only from the picker or the constructor, never by typing.
    selectedFolderEdit->setReadOnly(true);
    horizontalLayout->addWidget(selectFolderButton);
    horizontalLayout->addWidget(selectedFolderEdit);
    verticalLayout->addWidget(layoutWidget);

    everyoneCheckBox = new QCheckBox(QStringLiteral("Folder accessible to everyone"), ip_dialog);
    everyoneCheckBox->setObjectName(QStringLiteral("everyoneCheckBox"));
    everyoneCheckBox->setChecked(true);
    verticalLayout->addWidget(everyoneCheckBox);
    userListCheckBox = new QCheckBox(QStringLiteral("Folder accessible to all user list users"), ip_dialog);
    userListCheckBox->setObjectName(QStringLiteral("userListCheckBox"));
    userListCheckBox->setChecked(true);
    userListCheckBox->setEnabled(false);
    verticalLayout->addWidget(userListCheckBox);
    label = new QLabel(QStringLiteral("Folder accessible to specific user list groups:"), ip_dialog);
    label->setObjectName(QStringLiteral("label"));
    verticalLayout->addWidget(label);
    groupsListWidget = new QListWidget(ip_dialog);
    groupsListWidget->setObjectName(QStringLiteral("groupsListWidget"));
    groupsListWidget->setSortingEnabled(true);
    groupsListWidget->setEnabled(false);
    verticalLayout->addWidget(groupsListWidget);
    buttonBox =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, ip_dialog);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    verticalLayout->addWidget(buttonBox);
}

AddSharedFolderDialog::AddSharedFolderDialog(ItemPtr i_sharedFolder, QWidget* ip_parent)
    : QDialog(ip_parent), mp_ui(new Ui_AddSharedFolderDialog())
{
    mp_ui->setupUi(this);
    connect(mp_ui->buttonBox, &QDialogButtonBox::accepted, this, &AddSharedFolderDialog::accept);
    connect(mp_ui->buttonBox, &QDialogButtonBox::rejected, this, &AddSharedFolderDialog::reject);
    connect(mp_ui->selectFolderButton, &QPushButton::clicked, this,
            &AddSharedFolderDialog::OnSelectFolderClicked);
    connect(mp_ui->everyoneCheckBox, &QCheckBox::stateChanged, this,
            &AddSharedFolderDialog::OnAccessibleToEveryoneCheckStateChanged);
    connect(mp_ui->userListCheckBox, &QCheckBox::stateChanged, this,
            &AddSharedFolderDialog::OnAccessibleToUserListCheckStateChanged);
    // The dialog deletes itself when closed, so it has to be created on the heap and its pointer
    // not used after that.
    setAttribute(Qt::WA_DeleteOnClose);
    mp_sharedFolder = i_sharedFolder;
    d.GetType("shared_folder")
        ->itemRemoved.Add(AddHandler(new EventHandler<AddSharedFolderDialog, ItemPtr>(
            this, &AddSharedFolderDialog::OnSharedFolderRemoved)));

    // The handlers are connected by now, so setting the boxes also sets what is enabled. For a
    // folder linked to groups only, clearing the first box enables the second, and clearing the
    // second enables the group list. For a public folder nothing changes state and the defaults of
    // setupUi stand.
    if (mp_sharedFolder.IsNotNull())
    {
        mp_ui->selectFolderButton->setEnabled(false);
        mp_ui->selectedFolderEdit->setEnabled(false);
        mp_ui->selectedFolderEdit->setText(mp_sharedFolder.AsString());
        const bool l_public = mp_sharedFolder.IsConnected("shared_public");
        mp_ui->everyoneCheckBox->setChecked(l_public);
        mp_ui->userListCheckBox->setChecked(l_public || mp_sharedFolder.IsConnected("shared_userlist"));
    }
    for (const ItemPtr& l_group : d.GetType("user_list_group")->GetItems())
    {
        auto* lp_row = new QListWidgetItem(l_group.AsString());
        lp_row->setFlags(lp_row->flags() | Qt::ItemIsUserCheckable);
        lp_row->setCheckState(mp_sharedFolder.IsNotNull() && mp_sharedFolder.IsConnected(l_group)
                                  ? Qt::Checked
                                  : Qt::Unchecked);
        mp_ui->groupsListWidget->addItem(lp_row);
    }
}

AddSharedFolderDialog::~AddSharedFolderDialog()
{
    // Frees only the struct of pointers; the widgets are children of the dialog and go with it.
    delete mp_ui;
}

// Called for the removal of any shared folder, hence the comparison. The flag is needed beside the
// cleared handle, as a null handle alone means that a new folder is being added.
void AddSharedFolderDialog::OnSharedFolderRemoved(ItemPtr i_folder)
{
    if (mp_sharedFolder.IsNotNull() && i_folder == mp_sharedFolder)
    {
        mp_sharedFolder = ItemPtr();
        m_folderGone = true;
    }
}

void AddSharedFolderDialog::OnSelectFolderClicked()
{
    const QString l_folder =
        Desktop::Folders().PickFolder(this, QStringLiteral("Select Folder to Share"), QString());
    // An empty result keeps the folder chosen before.
    if (!l_folder.isEmpty())
        mp_ui->selectedFolderEdit->setText(l_folder);
}

void AddSharedFolderDialog::OnAccessibleToEveryoneCheckStateChanged(int i_checkState)
{
    if (i_checkState == Qt::Checked)
    {
        mp_ui->userListCheckBox->setEnabled(false);
        mp_ui->userListCheckBox->setChecked(true);
        mp_ui->groupsListWidget->setEnabled(false);
    }
    else if (i_checkState == Qt::Unchecked)
    {
        mp_ui->userListCheckBox->setEnabled(true);
        // The user list box was checked along with the everyone box, so the groups usually stay
        // disabled until that box is cleared too.
        mp_ui->groupsListWidget->setEnabled(!mp_ui->userListCheckBox->isChecked());
    }
}

void AddSharedFolderDialog::OnAccessibleToUserListCheckStateChanged(int i_checkState)
{
    if (i_checkState == Qt::Checked)
        mp_ui->groupsListWidget->setEnabled(false);
    else if (i_checkState == Qt::Unchecked)
        mp_ui->groupsListWidget->setEnabled(true);
}

void AddSharedFolderDialog::accept()
{
    const QString l_path = mp_ui->selectedFolderEdit->text();
    if (l_path.isEmpty())
        return;
    // Closes without touching the store. Going on with the null handle would share the removed
    // folder anew, as its path is still in the edit.
    if (m_folderGone)
    {
        QDialog::accept();
        return;
    }
    ItemPtr l_folder = mp_sharedFolder;
    if (l_folder.IsNull() && sharedFoldersManager)
        l_folder = sharedFoldersManager->StartAddSharedFolder(l_path);
    // No folder to link, so the dialog stays open.
    if (l_folder.IsNull())
        return;
    // The widest level chosen decides, and links of narrower levels are left as they are: group
    // links are only rewritten when both boxes are clear.
    if (mp_ui->everyoneCheckBox->isChecked())
    {
        l_folder += d.GetType("shared_public")->GetGlobalNullItem();
    }
    else
    {
        l_folder.Disconnect("shared_public");
        if (mp_ui->userListCheckBox->isChecked())
        {
            l_folder += d.GetType("shared_userlist")->GetGlobalNullItem();
        }
        else
        {
            l_folder.Disconnect("shared_userlist");
            Type* lp_groups = d.GetType("user_list_group");
            for (int l_index = 0; l_index < mp_ui->groupsListWidget->count(); ++l_index)
            {
                const QListWidgetItem* lp_row = mp_ui->groupsListWidget->item(l_index);
                // Looked up, never created: a group removed while the dialog was open stays removed.
                const ItemPtr l_group = lp_groups->HasItem(Value(lp_row->text()));
                if (l_group.IsNull())
                    continue;
                // With the folder linked to group A, and the rows showing A clear and B checked, A
                // is unlinked and B linked; a clear row without a link changes nothing.
                if (lp_row->checkState() == Qt::Checked)
                    l_folder += l_group;
                else if (l_folder.IsConnected(l_group))
                    l_folder -= l_group;
            }
        }
    }
    SetupChanged();
    QDialog::accept();
}
