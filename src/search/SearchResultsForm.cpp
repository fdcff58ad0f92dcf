/*
 * Builds and runs one search tab: the result tree, a list of related searches beside it and a row
 * of filter controls. The constructor lays out the widgets and connects their signals; Init must
 * follow, once, to list the saved filters and subscribe to their changes. The save button changes
 * the store alone, and the box and the button's caption catch up through the added and removed
 * handlers. A filter text that is typed, picked or cleared ends up in OnFilterTextChanged. Related
 * searches are rebuilt whole when the server reports some for this tab's text.
 */
#include "search/SearchResultsForm.h"

#include "server/Server.h"
#include "store/DataSaver.h"
#include "store/ItemSet.h"
#include "ui/EventToolBar.h"
#include "ui/FilterHelpDialog.h"
#include "ui/UIFunctions.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace
{
const char c_savedFilter[] = "saved_filter";
constexpr int c_correlationsWidth = 150;

// The caption doubles as state: OnFilterTextChanged compares the button's text with this string
// and the one below to tell whether it has to change.
QString SaveCaption()
{
    return QStringLiteral("Save Filter");
}

QString RemoveCaption()
{
    return QStringLiteral("Remove Filter");
}
} // namespace

void Ui_SearchResultsForm::setupUi(QWidget* ip_form)
{
    if (ip_form->objectName().isEmpty())
        ip_form->setObjectName(QStringLiteral("SearchResultsForm"));
    ip_form->setWindowTitle(QStringLiteral("Form"));
    ip_form->resize(632, 394);
    horizontalLayout_2 = new QHBoxLayout(ip_form);
    verticalLayout = new QVBoxLayout();
    horizontalLayout_2->addLayout(verticalLayout);

    splitter = new QSplitter(Qt::Horizontal, ip_form);
    searchResultsTreeWidget = new QTreeWidget(splitter);
    searchResultsTreeWidget->setObjectName(QStringLiteral("searchResultsTreeWidget"));
    searchResultsTreeWidget->setSelectionMode(QAbstractItemView::ExtendedSelection);
    searchResultsTreeWidget->setExpandsOnDoubleClick(false);
    searchResultsTreeWidget->setSortingEnabled(false);
    correlationsWidget = new QTreeWidget(splitter);
    correlationsWidget->setObjectName(QStringLiteral("correlationsWidget"));
    correlationsWidget->setRootIsDecorated(false);
    correlationsWidget->setColumnCount(1);
    // Both trees are already in the splitter through their parent. Adding them again settles the
    // order, results at 0 and related searches at 1, which the stretch factors and the sizes set
    // in PopulateCorrelations count on.
    splitter->addWidget(searchResultsTreeWidget);
    splitter->addWidget(correlationsWidget);
    // A wider tab widens the results, not the related searches.
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    verticalLayout->addWidget(splitter);

    horizontalLayout = new QHBoxLayout();
    SearchFilterSpacer = new QLabel(ip_form);
    SearchFilterSpacer->setObjectName(QStringLiteral("SearchFilterSpacer"));
    horizontalLayout->addWidget(SearchFilterSpacer);
    pushButton = new QPushButton(QStringLiteral("Filter Help"), ip_form);
    pushButton->setObjectName(QStringLiteral("pushButton"));
    horizontalLayout->addWidget(pushButton);
    savedFiltersBox = new QComboBox(ip_form);
    savedFiltersBox->setObjectName(QStringLiteral("savedFiltersBox"));
    savedFiltersBox->setFixedWidth(150);
    // This title takes index 0, so saved filters start at index 1. The handlers for picking and
    // removing a filter rely on that.
    savedFiltersBox->addItem(QStringLiteral("-- saved filters"));
    horizontalLayout->addWidget(savedFiltersBox);
    filterEdit = new QLineEdit(ip_form);
    filterEdit->setObjectName(QStringLiteral("filterEdit"));
    filterEdit->setMinimumWidth(200);
    horizontalLayout->addWidget(filterEdit);
    pushButton_2 = new QPushButton(QStringLiteral("Clear"), ip_form);
    pushButton_2->setObjectName(QStringLiteral("pushButton_2"));
    pushButton_2->setFixedWidth(60);
    horizontalLayout->addWidget(pushButton_2);
    saveFilterButton = new QPushButton(SaveCaption(), ip_form);
    saveFilterButton->setObjectName(QStringLiteral("saveFilterButton"));
    saveFilterButton->setFixedWidth(90);
    horizontalLayout->addWidget(saveFilterButton);
    verticalLayout->addLayout(horizontalLayout);
}

SearchResultsForm::SearchResultsForm(QString i_searchText, bool i_isWishList, QWidget* ip_parent)
    : QWidget(ip_parent), mp_ui(new Ui_SearchResultsForm), m_searchText(i_searchText),
      m_isWishList(i_isWishList)
{
    mp_ui->setupUi(this);
    mp_ui->searchResultsTreeWidget->setSortingEnabled(false);
    mp_ui->correlationsWidget->hide();
    mp_ui->correlationsWidget->setHeaderLabels({QStringLiteral("related searches")});

    connect(mp_ui->pushButton, &QPushButton::clicked, this, &SearchResultsForm::OnFilterHelpClicked);
    connect(mp_ui->saveFilterButton, &QPushButton::clicked, this, &SearchResultsForm::OnSaveFilterClicked);
    connect(mp_ui->filterEdit, &QLineEdit::textChanged, this, &SearchResultsForm::OnFilterTextChanged);
    connect(mp_ui->savedFiltersBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &SearchResultsForm::OnSavedFiltersBoxIndexChanged);
    connect(mp_ui->pushButton_2, &QPushButton::clicked, this, &SearchResultsForm::OnClearFilterClicked);

    // A wish list tab neither fills the related searches nor listens for them, so the list hidden
    // above stays hidden.
    if (!m_isWishList)
    {
        PopulateCorrelations();
        if (gp_server)
            connect(gp_server, &Server::SearchCorrelations, this, &SearchResultsForm::OnSearchCorrelations);
    }
}

SearchResultsForm::~SearchResultsForm()
{
    // The widgets are not freed through this pointer's members: they hang below the form as its
    // children, and Qt deletes them with it.
    delete mp_ui;
}

// A second call would list every filter twice and add both handlers again.
void SearchResultsForm::Init()
{
    RegisterWidgetForTabFocus(mp_ui->searchResultsTreeWidget, 2);
    Type* lp_filters = d.GetType(c_savedFilter);
    // By text, not by the store's order, so every tab and every run lists them alike.
    for (const ItemPtr& l_filter : lp_filters->GetItems().SortAlphabetic(true))
        mp_ui->savedFiltersBox->addItem(l_filter.AsString());
    lp_filters->itemAdded.Add(AddHandler(
        new EventHandler<SearchResultsForm, ItemPtr>(this, &SearchResultsForm::OnSavedFilterAdded)));
    lp_filters->itemRemoved.Add(AddHandler(
        new EventHandler<SearchResultsForm, ItemPtr>(this, &SearchResultsForm::OnSavedFilterRemoved)));
}

QTreeWidget* SearchResultsForm::searchResults() const
{
    return mp_ui->searchResultsTreeWidget;
}

QLineEdit* SearchResultsForm::filterEdit() const
{
    return mp_ui->filterEdit;
}

QTreeWidget* SearchResultsForm::CorrelationsWidget() const
{
    return mp_ui->correlationsWidget;
}

QComboBox* SearchResultsForm::SavedFiltersBox() const
{
    return mp_ui->savedFiltersBox;
}

QPushButton* SearchResultsForm::SaveFilterButton() const
{
    return mp_ui->saveFilterButton;
}

// Stores the choice without moving a row; it takes effect at the next Sort.
void SearchResultsForm::SetSortingParamters(int i_column, Qt::SortOrder i_order)
{
    m_sortColumn = i_column;
    m_sortOrder = i_order;
}

// Gives one key to spellings that differ in case or spacing: "  MP3   320 " becomes "mp3 320".
// Saving and looking up both have to go through it, or a saved filter would not be found again.
QString SearchResultsForm::NormalisedFilter(const QString& i_text)
{
    return i_text.simplified().toLower();
}

void SearchResultsForm::Sort()
{
    // The view's own sorting stays off, so this sorts once and nothing re-sorts rows as they arrive.
    mp_ui->searchResultsTreeWidget->sortByColumn(m_sortColumn, m_sortOrder);
}

void SearchResultsForm::OnFilterHelpClicked()
{
    FilterHelpDialog::ShowFor(this);
}

// Works as a toggle on the normalised text: a saved one is removed, a new one is added, and an
// empty one that is not saved leaves before SetupChanged.
void SearchResultsForm::OnSaveFilterClicked()
{
    const QString l_text = NormalisedFilter(mp_ui->filterEdit->text());
    Type* lp_filters = d.GetType(c_savedFilter);
    const ItemPtr l_saved = lp_filters->HasItem(Value(l_text));
    if (l_saved.IsNotNull())
        l_saved.Remove();
    else if (!l_text.isEmpty())
        lp_filters->NewItem(Value(l_text));
    else
        return;
    SetupChanged();
}

// Picks the button's caption and leaves the rows alone. The two store handlers call it with the
// unchanged text, because saving or removing a filter can flip the caption without any typing.
void SearchResultsForm::OnFilterTextChanged(QString i_text)
{
    const bool l_saved = d.GetType(c_savedFilter)->HasItem(Value(NormalisedFilter(i_text))).IsNotNull();
    QPushButton* lp_button = mp_ui->saveFilterButton;
    if (l_saved && lp_button->text() == SaveCaption())
        lp_button->setText(RemoveCaption());
    else if (!l_saved && lp_button->text() == RemoveCaption())
        lp_button->setText(SaveCaption());
}

void SearchResultsForm::OnSavedFiltersBoxIndexChanged(int i_index)
{
    // Covers the title, the -1 of an empty box, and the signal raised by the reset to 0 below.
    if (i_index <= 0)
        return;
    mp_ui->filterEdit->setText(mp_ui->savedFiltersBox->itemText(i_index));
    // The box signals when its index changes, so without going back to the title the same filter
    // could not be picked twice in a row.
    mp_ui->savedFiltersBox->setCurrentIndex(0);
}

void SearchResultsForm::OnClearFilterClicked()
{
    mp_ui->filterEdit->clear();
}

void SearchResultsForm::OnSearchCorrelations(QString i_searchText)
{
    // The signal names the search it is for; a report for another text leaves this list as it is.
    if (i_searchText == m_searchText)
        PopulateCorrelations();
}

void SearchResultsForm::showEvent(QShowEvent* ip_event)
{
    QWidget::showEvent(ip_event);
    if (eventToolBar)
        eventToolBar->RemoveEvent(this);
}

void SearchResultsForm::PopulateCorrelations()
{
    QTreeWidget* lp_list = mp_ui->correlationsWidget;
    // Each call starts from an empty, hidden list, so a repeat does not double the rows and a
    // search without ranked entries shows no list.
    lp_list->clear();
    lp_list->hide();

    struct Entry
    {
        long long rank;
        QString text;
    };
    std::vector<Entry> l_entries;
    const ItemPtr l_searchText = d.GetType("search_request_text")->GetItem(Value(m_searchText));
    for (const ItemPtr& l_correlation : l_searchText.GetItems("search_correlation"))
    {
        const ItemPtr l_rank = l_correlation["correlation_rank"];
        // Without a rank there is nothing to place it by.
        if (l_rank.IsNull())
            continue;
        l_entries.push_back({l_rank.AsInt64(), l_correlation["correlation_text"].AsString()});
    }
    // Equal ranks by text, so the list never follows where the store happened to put the items.
    std::sort(l_entries.begin(), l_entries.end(),
              [](const Entry& i_a, const Entry& i_b)
              { return i_a.rank != i_b.rank ? i_a.rank > i_b.rank : i_a.text < i_b.text; });
    if (l_entries.empty())
        return;

    QList<QTreeWidgetItem*> l_rows;
    l_rows.reserve(int(l_entries.size()));
    for (const Entry& l_entry : l_entries)
        l_rows << new QTreeWidgetItem(QStringList{l_entry.text});
    lp_list->addTopLevelItems(l_rows);
    lp_list->show();
    // What the splitter holds, not the tab's width, is shared out: otherwise its margins would be taken
    // from the list too.
    const QList<int> l_sizes = mp_ui->splitter->sizes();
    int l_total = 0;
    for (int l_size : l_sizes)
        l_total += l_size;
    // With a sum this small the results would be left with a width of zero or less, so the tab's
    // width stands in. A sum of 0 in a form 632 wide gives 482 and 150; a sum of 800 gives 650 and
    // 150.
    if (l_total <= c_correlationsWidth)
        l_total = width();
    mp_ui->splitter->setSizes({l_total - c_correlationsWidth, c_correlationsWidth});
}

void SearchResultsForm::OnSavedFilterAdded(ItemPtr i_filter)
{
    // A new filter goes to the end of the box, not to its alphabetical place; the sorted order
    // comes from Init alone.
    mp_ui->savedFiltersBox->addItem(i_filter.AsString());
    OnFilterTextChanged(mp_ui->filterEdit->text());
}

void SearchResultsForm::OnSavedFilterRemoved(ItemPtr i_filter)
{
    const QString l_text = i_filter.AsString();
    // Index 0 is the box's title, never a saved filter, even when a filter reads the same.
    for (int l_index = 1; l_index < mp_ui->savedFiltersBox->count(); ++l_index)
        if (mp_ui->savedFiltersBox->itemText(l_index) == l_text)
        {
            mp_ui->savedFiltersBox->removeItem(l_index);
            // One entry goes per removed filter, and the entries behind it have moved up by one,
            // so the loop ends here.
            break;
        }
    OnFilterTextChanged(mp_ui->filterEdit->text());
}
