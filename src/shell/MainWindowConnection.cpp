// How the main window shows the session with the central server: the connect button's three looks, the
// online and offline icon, and why a login failed.
#include "shell/MainWindow.h"

#include "server/Server.h"
#include "settings/ChangeUsernamePasswordDialog.h"
#include "shell/MainWindowForm.h"
#include "store/Settings.h"
#include "ui/DesktopServices.h"

void MainWindow::ConnectButtonLook(const QString& i_caption, bool i_enabled)
{
    mp_ui->connectButton->setText(i_caption);
    mp_ui->connectButton->setEnabled(i_enabled);
}

void MainWindow::OnConnecting()
{
    ConnectButtonLook(QStringLiteral("Connecting..."), false);
}

void MainWindow::OnConnected()
{
    ConnectButtonLook(QStringLiteral("Disconnect"), true);
    SetApplicationIcon(QStringLiteral(":/icons/online_icon"));
    mp_server->GetOwnPrivilegesStatus();
    SetSetting("enable_private_room_add", "no");
}

void MainWindow::OnDisconnected()
{
    if (!mp_ui)
        return;
    ConnectButtonLook(QStringLiteral("Connect"), true);
    SetApplicationIcon(QStringLiteral(":/icons/offline_icon"));
}

void MainWindow::OnConnectionFailed(QString i_reason)
{
    if (i_reason == QLatin1String("INVALIDPASS"))
        Desktop::Boxes().Information(
            this, QStringLiteral("Login Failure: Wrong Password"),
            QStringLiteral("Login failed. The password you supplied does not match your "
                           "username. Please change your login settings in the Options "
                           "tab and try reconnecting."));
    else if (i_reason == QLatin1String("INVALIDUSERNAME"))
        Desktop::Boxes().Information(
            this, QStringLiteral("Login Failure: Username is Invalid"),
            QStringLiteral("Login failed. The username you supplied is invalid. Please "
                           "change your login settings in the Options tab and try "
                           "reconnecting."));
    else if (!mp_server->IsAbruptlyDisconnected())
        Desktop::Boxes().Information(
            this, QStringLiteral("Login Failure"),
            QStringLiteral("Login failed. Reported failure reason: %1. Please change your "
                           "login settings in the Options tab and try reconnecting.")
                .arg(i_reason));
    ConnectButtonLook(QStringLiteral("Connect"), true);
}

void MainWindow::OnConnectClicked()
{
    if (mp_server->IsConnected())
    {
        mp_server->Disconnect();
        return;
    }
    if (!GetSetting("username").isEmpty())
    {
        mp_server->Connect();
        return;
    }
    // The session cannot log in without an account, so the click would look lost: ask for one, as the first
    // start does, and connect once one is stored.
    auto* lp_dialog = new ChangeUsernamePasswordDialog(true, this);
    lp_dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Queued: the dialog announces its acceptance before it stores the account.
    connect(
        lp_dialog, &QDialog::accepted, this,
        [this]
        {
            if (!GetSetting("username").isEmpty())
                mp_server->Connect();
        },
        Qt::QueuedConnection);
    lp_dialog->open();
}
