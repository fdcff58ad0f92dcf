// The dialog that shares a new local folder or changes who may see a shared one: everyone, the whole user
// list, or chosen user-list groups. It changes the store only when accepted, never touches a folder item
// that was removed while it was open, and never brings back a group that was removed meanwhile.
#pragma once

#include "store/Data.h"

#include <QDialog>

class QCheckBox;
class QDialogButtonBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QVBoxLayout;
class QWidget;

class Ui_AddSharedFolderDialog
{
public:
    QVBoxLayout* verticalLayout = nullptr;
    QWidget* layoutWidget = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QPushButton* selectFolderButton = nullptr;
    QLineEdit* selectedFolderEdit = nullptr;
    QCheckBox* everyoneCheckBox = nullptr;
    QCheckBox* userListCheckBox = nullptr;
    QLabel* label = nullptr;
    QListWidget* groupsListWidget = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

    void setupUi(QDialog* ip_dialog);
};

class AddSharedFolderDialog : public QDialog, public DataHandler
{
    Q_OBJECT

public:
    // A null item shares a new folder; a `shared_folder` item edits that folder. Deletes itself when
    // closed.
    AddSharedFolderDialog(ItemPtr i_sharedFolder, QWidget* ip_parent = nullptr);
    ~AddSharedFolderDialog() override;

    Ui_AddSharedFolderDialog* Form() const { return mp_ui; }

public slots:
    void OnSelectFolderClicked();
    void accept() override;
    void OnAccessibleToEveryoneCheckStateChanged(int i_checkState);
    void OnAccessibleToUserListCheckStateChanged(int i_checkState);

private:
    void OnSharedFolderRemoved(ItemPtr i_folder);

    Ui_AddSharedFolderDialog* mp_ui;
    ItemPtr mp_sharedFolder;
    // The edited folder was unshared while the dialog was open: accepting changes nothing.
    bool m_folderGone = false;
};
