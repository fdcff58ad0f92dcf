/*
 * Fills the form from the stored account and writes both settings back on acceptance; the initial
 * flag decides who deletes the dialog.
 */
#include "settings/ChangeUsernamePasswordDialog.h"

#include "store/Settings.h"

#include "ui_ChangeUsernamePasswordDialog.h"

ChangeUsernamePasswordDialog::ChangeUsernamePasswordDialog(bool i_initial, QWidget* ip_parent)
    : QDialog(ip_parent), mp_ui(new Ui::ChangeUsernamePasswordDialog), m_initial(i_initial)
{
    mp_ui->setupUi(this);
    mp_ui->usernameEdit->setText(GetSetting("username"));
    mp_ui->passwordEdit->setText(GetSetting("password"));
    if (m_initial)
        setWindowTitle(QStringLiteral("Set Username/Password"));
    activateWindow();
}

ChangeUsernamePasswordDialog::~ChangeUsernamePasswordDialog()
{
    delete mp_ui;
}

void ChangeUsernamePasswordDialog::accept()
{
    // Trimming comes before the empty test, so a name or password of blanks alone counts as empty.
    const QString l_username = mp_ui->usernameEdit->text().trimmed();
    const QString l_password = mp_ui->passwordEdit->text().trimmed();
    if (l_username.isEmpty() || l_password.isEmpty())
        return;

    // Closing first ends a waiting caller's exec() as soon as control returns to it.
    QDialog::accept();
    SetChosenSetting("username", Value(l_username));
    SetChosenSetting("password", Value(l_password));
    // Deletion waits for the event loop, so this call still finishes on a live object.
    if (!m_initial)
        deleteLater();
}
