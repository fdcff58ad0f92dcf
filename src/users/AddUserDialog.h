// The dialog that puts a user into the own user list by name, once the server session has confirmed that
// the name exists. It reports every outcome in its status line, never in a message box, and writes nothing
// to the store but the confirmed user's `in_user_list` flag.
#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;

class AddUserDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AddUserDialog(QWidget* ip_parent = nullptr);
    ~AddUserDialog() override;

    QLineEdit* UserNameEdit() const { return mp_userNameEdit; }
    QLineEdit* StatusEdit() const { return mp_statusEdit; }
    QPushButton* AddButton() const { return mp_addButton; }
    // The name whose answer the dialog waits for; empty when idle.
    const QString& PendingUser() const { return m_pendingUser; }

public slots:
    void OnAddUserClicked();
    void OnAddUserResponse(QString i_user, bool i_exists);

private:
    void SetWaiting(bool i_waiting);

    QLineEdit* mp_userNameEdit = nullptr;
    QLineEdit* mp_statusEdit = nullptr;
    QPushButton* mp_addButton = nullptr;
    QString m_pendingUser;
};
