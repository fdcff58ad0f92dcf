// The account dialog: edits the settings "username" and "password" with which the session logs in. It only
// writes the two settings; it never connects, disconnects or reconnects the session itself.
#pragma once

#include <QDialog>

namespace Ui
{
class ChangeUsernamePasswordDialog;
}

class ChangeUsernamePasswordDialog : public QDialog
{
    Q_OBJECT

public:
    // `i_initial`: the first-run form ("Set Username/Password"), owned by the caller that waits for it; any
    // other dialog deletes itself once it has stored an account.
    explicit ChangeUsernamePasswordDialog(bool i_initial, QWidget* ip_parent = nullptr);
    ~ChangeUsernamePasswordDialog() override;

public slots:
    // Stores the trimmed name and password; with either empty the dialog stays open without a word.
    void accept() override;

private:
    Ui::ChangeUsernamePasswordDialog* mp_ui;
    bool m_initial;
};
