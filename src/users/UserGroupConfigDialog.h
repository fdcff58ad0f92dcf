// The single window that lists every user group and edits the selected group's download priority and
// upload right, or deletes it. Every change goes into the store at once; it never creates a group that the
// user did not select, and there is never more than one such window (`userGroupConfigDialog`).
#pragma once

#include "store/Data.h"

#include <QDialog>

class QCheckBox;
class QGroupBox;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QSpinBox;

class UserGroupConfigDialog : public QDialog, public DataHandler
{
    Q_OBJECT

public:
    explicit UserGroupConfigDialog(QWidget* ip_parent = nullptr);
    ~UserGroupConfigDialog() override;

    QListWidget* GroupList() const { return mp_groupList; }
    QGroupBox* GroupBox() const { return mp_groupBox; }
    QSpinBox* PrioritySpinBox() const { return mp_prioritySpinBox; }
    QCheckBox* AcceptUploadsCheckBox() const { return mp_acceptUploadsCheckBox; }
    QPushButton* DeleteButton() const { return mp_deleteButton; }

    void OnUserGroupAdded(ItemPtr i_group);
    void OnUserGroupRemoved(ItemPtr i_group);

public slots:
    void OnCurrentGroupItemChanged(QListWidgetItem* ip_currentItem, QListWidgetItem* ip_lastItem);
    void OnPrioritySpinValueChanged(int i_value);
    void OnAcceptUploadsCheckboxToggled(bool i_toggled);
    void OnDeleteClicked();

private:
    // The group of the current row, or null with no current row or when the group is gone.
    ItemPtr CurrentGroup() const;
    void EnableControls(bool i_enabled);

    QListWidget* mp_groupList = nullptr;
    QGroupBox* mp_groupBox = nullptr;
    QSpinBox* mp_prioritySpinBox = nullptr;
    QCheckBox* mp_acceptUploadsCheckBox = nullptr;
    QPushButton* mp_deleteButton = nullptr;
};

extern UserGroupConfigDialog* userGroupConfigDialog;
