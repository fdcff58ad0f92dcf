// An upload tab: the own share as one user may see it, a snapshot taken when the tab opened, in the same
// folder tree, file list and filter as a browse tab, with two toolbar actions that offer files and whole
// folders to that user. It acts only on actions its own trees raise, and its share belongs to it alone.
#pragma once

#include "sharing_views/ShareTreeView.h"
#include "store/Data.h"

#include <QString>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;

class Ui_UploadForm
{
public:
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QSplitter* splitter = nullptr;
    QTreeWidget* folderTree = nullptr;
    QTreeWidget* fileList = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QLabel* SearchFilterSpacer = nullptr;
    QPushButton* filterHelpButton = nullptr;
    QLineEdit* filterEdit = nullptr;

    void setupUi(QWidget* ip_form);
};

class UploadForm : public QWidget, public DataHandler
{
    Q_OBJECT

public:
    UploadForm(QString i_user, QWidget* ip_parent = nullptr);
    ~UploadForm() override;

    // Once, right after construction.
    void SetShare(ItemPtr i_share);
    void ExpandLevel();
    void CollapseAll();
    void ExpandAll();
    // Removes the tab's item and its whole share from the store, then deletes the tab.
    void Delete();

    QString User() const { return m_user; }
    ItemPtr Share() const { return m_tree.Share(); }
    Ui_UploadForm* Form() const { return mp_ui; }
    ShareTreeView& Tree() { return m_tree; }

public slots:
    void OnCurrentItemChanged(QTreeWidgetItem* ip_current, QTreeWidgetItem* ip_previous);
    void OnFilterTextChanged(QString i_text);
    void OnFilterHelpClicked();
    void OnActionBarTriggered(QWidget* ip_widget, QString i_action);

private:
    // Every file of the folder and of all folders below it, whatever the filter hides.
    void UploadFolder(ItemPtr i_folder);
    void UploadFile(const ItemPtr& i_file);

    Ui_UploadForm* mp_ui;
    QString m_user;
    ShareTreeView m_tree;
};
