// What a browse tab and an upload tab share: a share shown as a folder tree and a file list with a filter,
// laid out alike, hidden until there is a share to show, and known to the action bar and the store by the
// tab's own names. It never acts on a share and never removes one: what a tab does with its rows and its
// share is the tab's own.
#pragma once

#include "sharing_views/ShareTreeView.h"
#include "store/Data.h"

#include <QString>
#include <QWidget>

#include <memory>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;

class Ui_ShareTab
{
public:
    virtual ~Ui_ShareTab() = default;

    QHBoxLayout* horizontalLayout_2 = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QSplitter* splitter = nullptr;
    QTreeWidget* folderTree = nullptr;
    QTreeWidget* fileList = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QLabel* SearchFilterSpacer = nullptr;
    QPushButton* filterHelpButton = nullptr;
    QLineEdit* filterEdit = nullptr;

protected:
    // The form's outer layouts; what a tab shows above its tree goes into `verticalLayout` next.
    void SetUpForm(QWidget* ip_form, const QString& i_name, int i_width, int i_height);
    // The folder tree and the file list side by side, the filter below them.
    void SetUpTreeAndFilter(QWidget* ip_form);
};

class ShareTabForm : public QWidget, public DataHandler
{
    Q_OBJECT

public:
    ~ShareTabForm() override;

    void ExpandLevel();
    void ExpandAll();
    void CollapseAll();

    QString User() const { return m_user; }
    ItemPtr Share() const { return m_tree.Share(); }
    ShareTreeView& Tree() { return m_tree; }

public slots:
    void OnCurrentItemChanged(QTreeWidgetItem* ip_current, QTreeWidgetItem* ip_previous);
    void OnFilterTextChanged(QString i_text);
    void OnFilterHelpClicked();

protected:
    // `ip_makeUi` lays the tab's widgets out on it, which the tab then owns. The tab is the item of
    // `i_tabType` tied to the user, and its tree and list carry the action sets named.
    ShareTabForm(QString i_user, Ui_ShareTab* (*ip_makeUi)(QWidget* ip_form), const char* i_tabType,
                 const QString& i_folderActions, const QString& i_fileActions, QWidget* ip_parent);

    // A tab's own widgets, made by its `Ui::setupUi`.
    template <class Ui> static Ui_ShareTab* MakeUi(QWidget* ip_form)
    {
        auto* lp_ui = new Ui();
        lp_ui->setupUi(ip_form);
        return lp_ui;
    }
    Ui_ShareTab* TabUi() const { return mp_tabUi.get(); }
    void ShowTreeWidgets();

private:
    std::unique_ptr<Ui_ShareTab> mp_tabUi;

protected:
    QString m_user;
    ShareTreeView m_tree;
};
