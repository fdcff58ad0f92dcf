/*
 * Takes a typed name through three local checks (not empty, server connected, not yet listed),
 * then locks the input and asks the server. The answer comes back through the AddUserResponse
 * signal, and m_pendingUser ties it to this dialog's own request. Only an answer for that name
 * unlocks the input, and only a positive one sets the user's flag in the store. The dialog stays
 * open afterwards, ready for another name.
 */
#include "users/AddUserDialog.h"

#include "server/Server.h"
#include "store/Data.h"
#include "store/DataSaver.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

AddUserDialog::AddUserDialog(QWidget* ip_parent) : QDialog(ip_parent)
{
    setObjectName(QStringLiteral("AddUserDialog"));
    resize(292, 188);
    setWindowTitle(QStringLiteral("Add User"));
    // UserListForm creates the dialog with new and keeps no pointer, so closing has to free it. Qt
    // drops the server connection along with it, so a late answer finds no receiver.
    setAttribute(Qt::WA_DeleteOnClose);
    QHBoxLayout* lp_outer = new QHBoxLayout(this);
    lp_outer->setObjectName(QStringLiteral("horizontalLayout_2"));
    QVBoxLayout* lp_column = new QVBoxLayout();
    lp_column->setObjectName(QStringLiteral("verticalLayout"));
    lp_outer->addLayout(lp_column);
    QLabel* lp_label = new QLabel(QStringLiteral("User name:"), this);
    lp_label->setObjectName(QStringLiteral("label"));
    lp_column->addWidget(lp_label);
    mp_userNameEdit = new QLineEdit(this);
    mp_userNameEdit->setObjectName(QStringLiteral("userNameEdit"));
    lp_column->addWidget(mp_userNameEdit);
    lp_column->addSpacing(20);
    mp_statusEdit = new QLineEdit(this);
    mp_statusEdit->setObjectName(QStringLiteral("statusEdit"));
    mp_statusEdit->setReadOnly(true);
    mp_statusEdit->setEnabled(false);
    lp_column->addWidget(mp_statusEdit);
    lp_column->addSpacing(40);
    QHBoxLayout* lp_buttons = new QHBoxLayout();
    lp_buttons->setObjectName(QStringLiteral("horizontalLayout"));
    lp_buttons->addStretch();
    mp_addButton = new QPushButton(QStringLiteral("Add User"), this);
    mp_addButton->setObjectName(QStringLiteral("addFriendButton"));
    mp_addButton->setMaximumHeight(23);
    lp_buttons->addWidget(mp_addButton);
    lp_buttons->addStretch();
    lp_column->addLayout(lp_buttons);

    connect(mp_addButton, &QPushButton::clicked, this, &AddUserDialog::OnAddUserClicked);
    if (gp_server)
        connect(gp_server, &Server::AddUserResponse, this, &AddUserDialog::OnAddUserResponse);
}

AddUserDialog::~AddUserDialog() = default;

void AddUserDialog::SetWaiting(bool i_waiting)
{
    mp_userNameEdit->setReadOnly(i_waiting);
    mp_addButton->setEnabled(!i_waiting);
}

void AddUserDialog::OnAddUserClicked()
{
    // Trimmed once here, so that the lookup, the request and the pending name use the same text: "
    // bob " becomes "bob", and blanks alone count as empty.
    const QString l_name = mp_userNameEdit->text().trimmed();
    if (l_name.isEmpty())
    {
        mp_statusEdit->setText(QStringLiteral("User name must not be empty."));
        return;
    }
    if (!gp_server || !gp_server->IsConnected())
    {
        mp_statusEdit->setText(QStringLiteral("Must be online to add a user to your list."));
        return;
    }
    // HasItem only looks the name up, so a mistyped name leaves no user item behind in the store.
    const ItemPtr l_user = d.GetType("user")->HasItem(Value(l_name));
    if (l_user.IsNotNull() && l_user.IsConnected("in_user_list"))
    {
        mp_statusEdit->setText(QStringLiteral("User already in list."));
        return;
    }
    mp_statusEdit->setText(QStringLiteral("Adding user..."));
    // The lock and the pending name both come before the request: if the answer arrived inside
    // AddUser, a later lock would stay on and the name would not match yet.
    SetWaiting(true);
    m_pendingUser = l_name;
    gp_server->AddUser(l_name);
}

void AddUserDialog::OnAddUserResponse(QString i_user, bool i_exists)
{
    // The session reports every answer to a watch request, such as those for all watched users after a login.
    if (m_pendingUser.isEmpty() || i_user != m_pendingUser)
        return;
    SetWaiting(false);
    // From here on a repeated answer for the same name is ignored.
    m_pendingUser.clear();
    if (!i_exists)
    {
        mp_statusEdit->setText(QStringLiteral("User name does not exist."));
        return;
    }
    // The user's own flag item: one is made only when the user has none.
    d.GetType("user")->GetItem(Value(i_user)).NewItem("in_user_list");
    SetupChanged();
    mp_statusEdit->setText(QStringLiteral("User added to list."));
}
