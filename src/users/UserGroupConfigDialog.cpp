/*
 * Shows the store's user groups as a sorted list and ties the controls on the right to the current
 * row. Store events add and drop rows, so the list follows changes made elsewhere, such as a group
 * created in another dialog. Selecting a row loads the group's values into the controls, whose
 * change signals run the same slots as a user's edit. Those slots therefore look the group up
 * afresh by the row's text and compare with the stored value before they write.
 */
#include "users/UserGroupConfigDialog.h"

#include "store/DataSaver.h"
#include "ui/DesktopServices.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>

// Set by the constructor and cleared by the destructor. UserListForm tests it to focus the open
// window instead of making a second one, which works because closing the window also deletes it.
UserGroupConfigDialog* userGroupConfigDialog = nullptr;

UserGroupConfigDialog::UserGroupConfigDialog(QWidget* ip_parent) : QDialog(ip_parent)
{
    userGroupConfigDialog = this;
    setObjectName(QStringLiteral("UserGroupConfigDialog"));
    resize(595, 300);
    setWindowTitle(QStringLiteral("Configure User Groups"));
    setAttribute(Qt::WA_DeleteOnClose);

    QHBoxLayout* lp_outer = new QHBoxLayout(this);
    lp_outer->setObjectName(QStringLiteral("horizontalLayout_4"));
    QHBoxLayout* lp_row = new QHBoxLayout();
    lp_row->setObjectName(QStringLiteral("horizontalLayout_3"));
    lp_outer->addLayout(lp_row);
    mp_groupList = new QListWidget(this);
    mp_groupList->setObjectName(QStringLiteral("groupList"));
    mp_groupList->setSortingEnabled(true);
    mp_groupList->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    lp_row->addWidget(mp_groupList);
    mp_groupBox = new QGroupBox(this);
    mp_groupBox->setObjectName(QStringLiteral("groupBox"));
    lp_row->addWidget(mp_groupBox);

    QWidget* lp_priorityRow = new QWidget(mp_groupBox);
    lp_priorityRow->setObjectName(QStringLiteral("layoutWidget"));
    lp_priorityRow->setGeometry(20, 11, 134, 22);
    QHBoxLayout* lp_priorityLayout = new QHBoxLayout(lp_priorityRow);
    lp_priorityLayout->setObjectName(QStringLiteral("horizontalLayout"));
    lp_priorityLayout->setContentsMargins(0, 0, 0, 0);
    QLabel* lp_label = new QLabel(QStringLiteral("Download Priority"), lp_priorityRow);
    lp_label->setObjectName(QStringLiteral("label"));
    lp_label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    lp_priorityLayout->addWidget(lp_label);
    // No range is set, so Qt's default of 0 to 99 applies; 0 is the value shown for a group
    // without a priority.
    mp_prioritySpinBox = new QSpinBox(lp_priorityRow);
    mp_prioritySpinBox->setObjectName(QStringLiteral("prioritySpinBox"));
    mp_prioritySpinBox->setWhatsThis(QStringLiteral(
        "Defines the download priority of users belonging to this group. Users who belong to more than one "
        "group will be prioritized by their highest-ranked group.\n\nA priority of 0 will not affect the "
        "order "
        "of downloads by users of this group relative to other downloads. A priority of 1 or more will order "
        "downloads by users of this group ahead of all other downloads, except for ones with a higher "
        "priority."));
    lp_priorityLayout->addWidget(mp_prioritySpinBox);
    // 134 pixels squeezed the label to "Download Prio" with this platform's fonts: the row is at least as
    // wide and as high as its label and spin box ask.
    lp_priorityRow->resize(lp_priorityRow->size().expandedTo(lp_priorityLayout->sizeHint()));
    mp_acceptUploadsCheckBox =
        new QCheckBox(QStringLiteral("Accept uploads from users in this group"), mp_groupBox);
    mp_acceptUploadsCheckBox->setObjectName(QStringLiteral("acceptUploadsCheckBox"));
    mp_acceptUploadsCheckBox->setGeometry(20, 50, 281, 17);
    mp_deleteButton = new QPushButton(QStringLiteral("Delete Group"), mp_groupBox);
    mp_deleteButton->setObjectName(QStringLiteral("deleteButton"));
    mp_deleteButton->setGeometry(20, 90, 91, 23);

    connect(mp_groupList, &QListWidget::currentItemChanged, this,
            &UserGroupConfigDialog::OnCurrentGroupItemChanged);
    connect(mp_prioritySpinBox, &QSpinBox::valueChanged, this,
            &UserGroupConfigDialog::OnPrioritySpinValueChanged);
    connect(mp_acceptUploadsCheckBox, &QCheckBox::toggled, this,
            &UserGroupConfigDialog::OnAcceptUploadsCheckboxToggled);
    connect(mp_deleteButton, &QPushButton::clicked, this, &UserGroupConfigDialog::OnDeleteClicked);

    Type* lp_groups = d.GetType("user_list_group");
    lp_groups->itemAdded.Add(AddHandler(
        new EventHandler<UserGroupConfigDialog, ItemPtr>(this, &UserGroupConfigDialog::OnUserGroupAdded)));
    lp_groups->itemRemoved.Add(AddHandler(
        new EventHandler<UserGroupConfigDialog, ItemPtr>(this, &UserGroupConfigDialog::OnUserGroupRemoved)));
    // The existing groups go through the same handler as later ones, so both kinds of row are made
    // alike. The list is sorted, so the order of this loop does not matter.
    for (const ItemPtr& l_group : lp_groups->GetItems())
        OnUserGroupAdded(l_group);
    // Adding rows makes none of them current, so there is no group to edit until one is chosen.
    EnableControls(false);
}

UserGroupConfigDialog::~UserGroupConfigDialog()
{
    // The list's rows go before the list reports anything more to the slots below.
    disconnect(mp_groupList, nullptr, this, nullptr);
    // Cleared only while it still points here, so that destroying this window cannot wipe the
    // pointer to another one.
    if (userGroupConfigDialog == this)
        userGroupConfigDialog = nullptr;
}

void UserGroupConfigDialog::EnableControls(bool i_enabled)
{
    mp_prioritySpinBox->setEnabled(i_enabled);
    mp_acceptUploadsCheckBox->setEnabled(i_enabled);
    mp_deleteButton->setEnabled(i_enabled);
}

ItemPtr UserGroupConfigDialog::CurrentGroup() const
{
    QListWidgetItem* lp_row = mp_groupList->currentItem();
    if (!lp_row)
        return ItemPtr();
    // Only a row the list shows names a group, and every row's group exists: removed groups lose their row.
    return d.GetType("user_list_group")->HasItem(Value(lp_row->text()));
}

void UserGroupConfigDialog::OnUserGroupAdded(ItemPtr i_group)
{
    mp_groupList->addItem(i_group.AsString());
}

void UserGroupConfigDialog::OnUserGroupRemoved(ItemPtr i_group)
{
    // The row is found by its text, as rows keep no link to their item. Deleting a QListWidgetItem
    // also takes it out of the list; if it was the current row, the list picks another and reports
    // it, or reports null after the last one, which disables the controls.
    const QList<QListWidgetItem*> l_rows = mp_groupList->findItems(i_group.AsString(), Qt::MatchExactly);
    if (!l_rows.isEmpty())
        delete l_rows.first();
}

void UserGroupConfigDialog::OnCurrentGroupItemChanged(QListWidgetItem* ip_currentItem, QListWidgetItem*)
{
    // Null arrives when no row is current any more, for instance after the last group was deleted.
    if (!ip_currentItem)
    {
        EnableControls(false);
        mp_groupBox->setTitle(QString());
        return;
    }
    EnableControls(true);
    mp_groupBox->setTitle(ip_currentItem->text());
    const ItemPtr l_group = d.GetType("user_list_group")->HasItem(Value(ip_currentItem->text()));
    // Going from a group with priority 3 to one without moves the spin box from 3 to 0. Its slot
    // then runs for the new group, finds no held priority and returns, so browsing the groups
    // writes nothing.
    const ItemPtr l_priority = l_group["group_download_priority"];
    // Each setter reports only a change, and its slot then writes into this group the value it already has.
    mp_prioritySpinBox->setValue(l_priority.IsNotNull() ? l_priority.AsInt() : 0);
    mp_acceptUploadsCheckBox->setChecked(l_group.IsNotNull() && l_group.IsConnected("accept_uploads"));
}

void UserGroupConfigDialog::OnPrioritySpinValueChanged(int i_value)
{
    // With Qt's default keyboard tracking this slot runs on every keystroke: typing 12 stores
    // priority 1 first and 12 right after.
    const ItemPtr l_group = CurrentGroup();
    if (l_group.IsNull())
        return;
    const ItemPtr l_held = l_group["group_download_priority"];
    // Zero is stored as the absence of a priority item, not as an item with the value 0, so a
    // group set back to 0 looks the same as one never given a priority.
    if (i_value <= 0)
    {
        if (l_held.IsNull())
            return;
        l_group.Disconnect("group_download_priority");
        SetupChanged();
        return;
    }
    // One item per number, shared by every group with that priority; a group holds one, so this replaces.
    const ItemPtr l_priority = d.GetType("group_download_priority")->GetItem(Value(i_value));
    if (l_held == l_priority)
        return;
    l_group.Connect(l_priority);
    SetupChanged();
}

void UserGroupConfigDialog::OnAcceptUploadsCheckboxToggled(bool i_toggled)
{
    const ItemPtr l_group = CurrentGroup();
    if (l_group.IsNull())
        return;
    // The upload right is a link to one item shared by all groups that have it, so ticking the box
    // connects the group to that item and clearing it only cuts the link.
    const ItemPtr l_flag = d.GetType("accept_uploads")->GetGlobalNullItem();
    // Also ends the call that setChecked causes when another group is selected: the link already
    // agrees with the box, so nothing is written or reported as changed.
    if (l_group.IsConnected(l_flag) == i_toggled)
        return;
    if (i_toggled)
        l_group.Connect(l_flag);
    else
        l_group.Disconnect(l_flag);
    SetupChanged();
}

void UserGroupConfigDialog::OnDeleteClicked()
{
    // No is the default button, so pressing Enter by habit keeps the group.
    if (Desktop::Boxes().Question(nullptr, QStringLiteral("Delete group?"),
                                  QStringLiteral("Are you sure you want to delete this user group?"),
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    // Looked up only after the answer, so a group that went away while the question was open gives
    // null here and nothing is removed.
    const ItemPtr l_group = CurrentGroup();
    if (l_group.IsNull())
        return;
    // The row is not touched here: OnUserGroupRemoved drops it when the store reports the removal,
    // as it does for a group removed elsewhere.
    l_group.Remove();
    SetupChanged();
}
