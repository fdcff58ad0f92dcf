// The per-user context menu that every view listing users shares: it appends the actions for one user to a
// menu its caller built and runs, and carries the slots they trigger. It never shows the menu itself and
// keeps nothing from one menu to the next: each menu reads the store as it is when the menu is built.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QMenu;
class QWidget;

class UserMenuOptions : public QObject
{
    Q_OBJECT

public:
    UserMenuOptions(QMenu* ip_menu, QString i_user, QObject* ip_parent = nullptr);

    const QString& User() const { return m_user; }

    // The window the groups dialog opens over; the shell installs the main window. Null leaves the dialog
    // a window of its own.
    static void SetDialogParent(QWidget* ip_parent);

public slots:
    void OnMessageUser();
    void OnAddUser();
    void OnSetUserGroups();
    void OnRemoveUser();
    void OnBrowseUser();
    void OnUploadToUser();
    void OnUserNote();
    void OnUnshareFilesFromUser();
    void OnReshareFilesWithUser();
    void OnIgnoreUser();
    void OnUnignoreUser();
    void OnAddUserMembership();
    void OnRemoveUserMembership();
    void OnAddUserOperatorship();
    void OnRemoveUserOperatorship();
    // Offered by no entry: opens the log of the user named by the data of the action that triggered it.
    // Any other sender does nothing.
    void OnUserLog();

private:
    // The text the triggering action carries, or empty when the sender is no action.
    QString SenderData() const;
    void OpenGroupsDialog(const QString& i_user);

    QString m_user;
    static QPointer<QWidget> sp_dialogParent;
};
