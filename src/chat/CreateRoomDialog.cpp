#include "chat/CreateRoomDialog.h"
#include "ui_CreateRoomDialog.h"

#include "server/Server.h"

CreateRoomDialog* createRoomDialog = nullptr;

CreateRoomDialog::CreateRoomDialog(QWidget* ip_parent) : QDialog(ip_parent), mp_ui(new Ui::CreateRoomDialog)
{
    mp_ui->setupUi(this);
    createRoomDialog = this;
}

CreateRoomDialog::~CreateRoomDialog()
{
    delete mp_ui;
    if (createRoomDialog == this)
        createRoomDialog = nullptr;
}

CreateRoomDialog* CreateRoomDialog::Open(QWidget* ip_parent)
{
    if (!createRoomDialog)
        new CreateRoomDialog(ip_parent);
    createRoomDialog->setVisible(true);
    return createRoomDialog;
}

void CreateRoomDialog::OnButtonClicked()
{
    const QString l_name = mp_ui->roomNameEdit->text().trimmed();
    if (l_name.isEmpty())
        return;
    if (gp_server)
        gp_server->EnterRoom(l_name, mp_ui->createPrivateCheckBox->isChecked());
    delete this;
}
