// One result tab of the search page: the result tree, the filter bar with the saved filters shared by every
// tab, and the related searches the server suggests for a typed search. It shows what the search page puts
// into its tree and never creates or removes search requests or answers itself.
#pragma once

#include "store/Data.h"

#include <QString>
#include <QWidget>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QShowEvent;
class QSplitter;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;

// The form of a result tab, built in code.
class Ui_SearchResultsForm
{
public:
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QSplitter* splitter = nullptr;
    QTreeWidget* searchResultsTreeWidget = nullptr;
    QTreeWidget* correlationsWidget = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QLabel* SearchFilterSpacer = nullptr;
    QPushButton* pushButton = nullptr;
    QComboBox* savedFiltersBox = nullptr;
    QLineEdit* filterEdit = nullptr;
    QPushButton* pushButton_2 = nullptr;
    QPushButton* saveFilterButton = nullptr;

    void setupUi(QWidget* ip_form);
};

class SearchResultsForm : public QWidget, public DataHandler
{
    Q_OBJECT

public:
    SearchResultsForm(QString i_searchText, bool i_isWishList, QWidget* ip_parent = nullptr);
    ~SearchResultsForm() override;

    // After the search page has set up the tree's columns.
    void Init();

    QTreeWidget* searchResults() const;
    QLineEdit* filterEdit() const;
    QTreeWidget* CorrelationsWidget() const;
    QComboBox* SavedFiltersBox() const;
    QPushButton* SaveFilterButton() const;

    QString SearchText() const { return m_searchText; }
    bool IsWishList() const { return m_isWishList; }

    // Stores the order the next Sort() applies; sorts nothing.
    void SetSortingParamters(int i_column, Qt::SortOrder i_order);
    Qt::SortOrder SortOrder() const { return m_sortOrder; }

    // File rows the tab shows; the search page refuses answers past its cap.
    int FileRowCount() const { return m_fileRowCount; }
    void AddFileRows(int i_count) { m_fileRowCount += i_count; }
    // Whether the tab has already logged that it refused an answer for its size.
    bool CapLogged() const { return m_capLogged; }
    void SetCapLogged() { m_capLogged = true; }

    // The filter text in the form saved filters are kept in: blanks folded, lower case.
    static QString NormalisedFilter(const QString& i_text);

public slots:
    void Sort();
    void OnFilterHelpClicked();
    void OnSaveFilterClicked();
    void OnFilterTextChanged(QString i_text);
    void OnSavedFiltersBoxIndexChanged(int i_index);
    void OnClearFilterClicked();
    void OnSearchCorrelations(QString i_searchText);

protected:
    void showEvent(QShowEvent* ip_event) override;

private:
    void PopulateCorrelations();
    void OnSavedFilterAdded(ItemPtr i_filter);
    void OnSavedFilterRemoved(ItemPtr i_filter);

    Ui_SearchResultsForm* mp_ui = nullptr;
    int m_sortColumn = 1;
    Qt::SortOrder m_sortOrder = Qt::DescendingOrder;
    QString m_searchText;
    bool m_isWishList = false;
    int m_fileRowCount = 0;
    bool m_capLogged = false;
};
