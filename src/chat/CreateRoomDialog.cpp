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
    // Done with at once (the next action opens a fresh dialog), but freed only once the click is over: the
    // button that was clicked is the dialog's own, and the click may have receivers after this one.
    if (createRoomDialog == this)
        createRoomDialog = nullptr;
    hide();
    deleteLater();
}
