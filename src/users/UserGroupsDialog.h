// The groups of one listed user: every group with a check box, each change written into the store at once,
// and new groups made by name. It never writes for a user who has left the list, and never brings back a
// group that was deleted while it was open.
#pragma once

#include "store/Data.h"

#include <QDialog>
#include <QString>

class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

class UserGroupsDialog : public QDialog, public DataHandler
{
    Q_OBJECT

public:
    UserGroupsDialog(QString i_user, QWidget* ip_parent = nullptr);
    ~UserGroupsDialog() override;

    const QString& User() const { return m_user; }
    QListWidget* GroupList() const { return mp_groupList; }
    QLineEdit* NewGroupEdit() const { return mp_newGroupEdit; }
    QPushButton* NewGroupButton() const { return mp_newGroupButton; }

    void OnUserGroupAdded(ItemPtr i_group);

public slots:
    void OnNewGroupButtonClicked();
    void OnGroupItemChanged(QListWidgetItem* ip_item);

private:
    void AddRow(const QString& i_name, bool i_checked);
    // Rows of that name whose group no longer exists; they go once the list has finished reporting.
    void DropDeletedGroupRows(const QString& i_name);

    QString m_user;
    QListWidget* mp_groupList = nullptr;
    QLineEdit* mp_newGroupEdit = nullptr;
    QPushButton* mp_newGroupButton = nullptr;
};
