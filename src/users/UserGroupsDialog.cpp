#include "users/UserGroupsDialog.h"

#include "store/DataSaver.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

UserGroupsDialog::UserGroupsDialog(QString i_user, QWidget* ip_parent) : QDialog(ip_parent), m_user(i_user)
{
    setObjectName(QStringLiteral("UserGroupsDialog"));
    resize(335, 300);
    setAttribute(Qt::WA_DeleteOnClose);
    mp_groupList = new QListWidget(this);
    mp_groupList->setObjectName(QStringLiteral("groupListWidget"));
    mp_groupList->setGeometry(10, 10, 311, 221);
    mp_groupList->setSortingEnabled(true);
    mp_newGroupEdit = new QLineEdit(this);
    mp_newGroupEdit->setObjectName(QStringLiteral("newGroupEdit"));
    mp_newGroupEdit->setGeometry(10, 240, 311, 20);
    mp_newGroupButton = new QPushButton(QStringLiteral("Create New Group"), this);
    mp_newGroupButton->setObjectName(QStringLiteral("newGroupButton"));
    mp_newGroupButton->setGeometry(160, 270, 161, 23);
    connect(mp_newGroupButton, &QPushButton::clicked, this, &UserGroupsDialog::OnNewGroupButtonClicked);

    d.GetType("user_list_group")
        ->itemAdded.Add(AddHandler(
            new EventHandler<UserGroupsDialog, ItemPtr>(this, &UserGroupsDialog::OnUserGroupAdded)));

    setWindowTitle(QStringLiteral("User Groups for [%1]").arg(m_user));
    const ItemPtr l_listed = d.GetType("user")->GetItem(Value(m_user))["in_user_list"];
    for (const ItemPtr& l_group : d.GetType("user_list_group")->GetItems())
        AddRow(l_group.AsString(), l_listed.IsNotNull() && l_listed.IsConnected(l_group));
    // Filling the list must write nothing.
    connect(mp_groupList, &QListWidget::itemChanged, this, &UserGroupsDialog::OnGroupItemChanged);
}

UserGroupsDialog::~UserGroupsDialog() = default;

void UserGroupsDialog::AddRow(const QString& i_name, bool i_checked)
{
    QListWidgetItem* lp_row = new QListWidgetItem();
    lp_row->setFlags(lp_row->flags() | Qt::ItemIsUserCheckable);
    lp_row->setCheckState(i_checked ? Qt::Checked : Qt::Unchecked);
    lp_row->setText(i_name);
    mp_groupList->addItem(lp_row);
}

void UserGroupsDialog::OnUserGroupAdded(ItemPtr i_group)
{
    AddRow(i_group.AsString(), false);
}

void UserGroupsDialog::OnNewGroupButtonClicked()
{
    const QString l_name = mp_newGroupEdit->text().trimmed();
    mp_newGroupEdit->clear();
    if (l_name.isEmpty())
    {
        mp_newGroupEdit->setFocus();
        return;
    }
    // An existing name finds its group and adds nothing; a new one reaches every open dialog as an added
    // item.
    d.GetType("user_list_group")->GetItem(Value(l_name));
    SetupChanged();
}

void UserGroupsDialog::OnGroupItemChanged(QListWidgetItem* ip_item)
{
    const Qt::CheckState l_state = ip_item->checkState();
    if (l_state == Qt::PartiallyChecked)
        return;
    const QString l_name = ip_item->text();
    if (l_name.isEmpty())
        return;
    // The user may have left the list while the dialog was open: there is nobody to put into a group then.
    const ItemPtr l_user = d.GetType("user")->HasItem(Value(m_user));
    const ItemPtr l_listed = l_user["in_user_list"];
    if (l_listed.IsNull())
        return;
    // A group deleted meanwhile stays deleted: looking it up by name must not create it again.
    const ItemPtr l_group = d.GetType("user_list_group")->HasItem(Value(l_name));
    if (l_group.IsNull())
    {
        DropDeletedGroupRows(l_name);
        return;
    }
    if (l_listed.IsConnected(l_group) == (l_state == Qt::Checked))
        return;
    if (l_state == Qt::Checked)
        l_listed.Connect(l_group);
    else
        l_listed.Disconnect(l_group);
    SetupChanged();
}

void UserGroupsDialog::DropDeletedGroupRows(const QString& i_name)
{
    // The list is still inside its change report for the row: deleting it there would pull the row from
    // under the list's own handling.
    QMetaObject::invokeMethod(
        this,
        [this, i_name]
        {
            if (d.GetType("user_list_group")->HasItem(Value(i_name)).IsNotNull())
                return;
            for (QListWidgetItem* lp_row : mp_groupList->findItems(i_name, Qt::MatchExactly))
                delete lp_row;
        },
        Qt::QueuedConnection);
}
