// The toolkit's own turn when a list view is given a million rows: the items layout a tree view does once
// its rows are in (it walks every row of the list). Each way of getting the rows in is run on its own view,
// offscreen, shown at a fixed size, and the longest turn of the event loop is printed from the first row
// given until the view has laid itself out and painted, beside the plain widget given every row at once
// (the baseline) and the ratio. After the last turn the view is scrolled to its last row, and the row count
// the view holds at its top (one, where the rows are under one row) and its scroll bar's range are printed,
// so a way that leaves rows unreachable shows. Where the layout runs on a turn of its own it is also timed by
// itself, and then run once more at once: the second walk over the same rows shows what of the first was
// the walk and what was the memory the view fills for the first time. Each way runs in a process of its own.
//
// The ways, as a browse tab's file list could take them (rows added a slice per turn as its fill does):
//   widget_at_once       a QTreeWidget given every row in one call (the baseline);
//   widget_held          a QTreeWidget given a slice of rows per turn while its layout is held, then laid out
//                        once (the browse tab's file list now);
//   widget_held_grownN   widget_held, also laid out on a turn of its own each time its rows have grown N
//   times
//                        (so the memory the layout keeps grows in steps too);
//   widget_sliced        a QTreeWidget given a slice of rows per turn, laying out all it holds after each;
//   widget_relayout      a QTreeWidget laid out with all its rows once, laid out again (the walk alone);
//   widget_not_uniform   the baseline without uniform row heights;
//   widget_under_parent  a QTreeWidget whose rows go in under one closed row, a slice per turn, that is
//                        opened when all are in;
//   view_model_at_once   a QTreeView over a small flat model of our own holding every row from the start;
//   view_model_fetched   the same model telling the view of its rows through canFetchMore/fetchMore, a slice
//                        per turn, until all are there;
//   table_model_at_once  a QTableView (a different widget, shown without grid or row header) over the same
//                        model holding every row from the start;
//   table_model_fetched  the same table over the model fetched a slice per turn.
//
// Run by hand in a Release build:
//   QT_QPA_PLATFORM=offscreen ./list_layout_bench [rows] [slice]
// rows defaults to 1,000,000, slice (rows per turn) to 20,000.
//
// The walk alone: how long one items layout of a widget of that many rows takes as the view's settings and
// what it holds change what it asks of each row (rows that never hold rows, one height for all, no root
// decoration, rows not expandable, a row current and selected, every row selected, indexes kept, a hidden
// row, a spanned row, scrolling by pixel, rows in another order than they were made), each beside the plain
// widget:
//   QT_QPA_PLATFORM=offscreen ./list_layout_bench walk [rounds] [rows...]
// rounds defaults to 3, rows to 100,000 and 1,000,000.
#include "BenchPlatform.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QProcess>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
int g_rows = 1000000;
int g_slice = 20000;

QString FileName(int i_row)
{
    return QStringLiteral("file %1.mp3").arg(i_row, 7, 10, QLatin1Char('0'));
}

QTreeWidgetItem* MakeRow(int i_row)
{
    auto* lp_row = new QTreeWidgetItem();
    lp_row->setFlags(lp_row->flags() | Qt::ItemNeverHasChildren);
    lp_row->setText(0, FileName(i_row));
    lp_row->setText(1, QString::number(1000 + i_row));
    lp_row->setText(2, QStringLiteral("320 kbps"));
    return lp_row;
}

// Eats the view's own timers (its delayed layout is one) and its viewport's paints while rows go in.
class LayoutHold : public QObject
{
public:
    explicit LayoutHold(QWidget* ip_view) : mp_view(ip_view) {}
    bool eventFilter(QObject* ip_watched, QEvent* ip_event) override
    {
        return ip_watched == mp_view ? ip_event->type() == QEvent::Timer : ip_event->type() == QEvent::Paint;
    }

private:
    QWidget* mp_view;
};

// Three columns of text over rows made on demand; with `i_fetched` it tells the view of them a slice at a
// time through canFetchMore/fetchMore.
class FlatModel : public QAbstractTableModel
{
public:
    FlatModel(int i_rows, bool i_fetched) : m_total(i_rows), m_known(i_fetched ? 0 : i_rows) {}
    int rowCount(const QModelIndex& i_parent) const override { return i_parent.isValid() ? 0 : m_known; }
    int columnCount(const QModelIndex&) const override { return 3; }
    QVariant data(const QModelIndex& i_index, int i_role) const override
    {
        if (i_role != Qt::DisplayRole || !i_index.isValid())
            return QVariant();
        switch (i_index.column())
        {
        case 0:
            return FileName(i_index.row());
        case 1:
            return QString::number(1000 + i_index.row());
        default:
            return QStringLiteral("320 kbps");
        }
    }
    QVariant headerData(int i_section, Qt::Orientation i_orientation, int i_role) const override
    {
        if (i_orientation != Qt::Horizontal || i_role != Qt::DisplayRole)
            return QVariant();
        static const char* const c_names[] = {"File", "Size", "Attributes"};
        return QString::fromLatin1(c_names[i_section]);
    }
    bool canFetchMore(const QModelIndex& i_parent) const override
    {
        return !i_parent.isValid() && m_known < m_total;
    }
    void fetchMore(const QModelIndex& i_parent) override
    {
        if (i_parent.isValid() || m_known >= m_total)
            return;
        const int l_more = std::min(g_slice, m_total - m_known);
        beginInsertRows(QModelIndex(), m_known, m_known + l_more - 1);
        m_known += l_more;
        endInsertRows();
    }

private:
    int m_total;
    int m_known;
};

struct Figures
{
    qint64 longestTurn = 0;
    qint64 whole = 0;
    int turns = 0;
    int rowsInView = 0;
    int scrollMaximum = 0;
    // Where the layout is timed by itself: the first one, and the same walk again at once (-1: not timed).
    qint64 firstLayout = -1;
    qint64 againLayout = -1;
    // The pages the system had to give the process during each of them.
    long firstFaults = 0;
    long againFaults = 0;
};

long PageFaults()
{
    rusage l_usage{};
    getrusage(RUSAGE_SELF, &l_usage);
    return l_usage.ru_minflt + l_usage.ru_majflt;
}

// Runs the event loop with a probe ticking once per turn; `i_step` runs once per turn until it says nothing
// is left, then the loop runs on until the view has laid out and painted (a few quiet turns), and the view is
// scrolled to its end.
Figures RunTurns(QAbstractItemView* ip_view, const std::function<bool()>& i_step)
{
    Figures l_figures;
    QElapsedTimer l_whole;
    l_whole.start();
    QElapsedTimer l_turn;
    l_turn.start();
    bool l_stepping = true;
    int l_quietTurns = 0;
    QTimer l_probe;
    l_probe.setInterval(0);
    QEventLoop l_loop;
    QObject::connect(&l_probe, &QTimer::timeout,
                     [&]
                     {
                         const qint64 l_gap = l_turn.restart();
                         l_figures.longestTurn = std::max(l_figures.longestTurn, l_gap);
                         ++l_figures.turns;
                         if (l_stepping)
                         {
                             l_stepping = i_step();
                             if (!l_stepping)
                                 ip_view->viewport()->update();
                             return;
                         }
                         // Quiet turns after the last step, so the layout and the paint it asks for come.
                         if (++l_quietTurns == 20)
                             ip_view->scrollToBottom();
                         if (l_quietTurns >= 40)
                             l_loop.quit();
                     });
    l_probe.start();
    l_loop.exec();
    l_figures.whole = l_whole.elapsed();
    l_figures.rowsInView = ip_view->model()->rowCount(ip_view->rootIndex());
    l_figures.scrollMaximum = ip_view->verticalScrollBar()->maximum();
    return l_figures;
}

void SetUpView(QTreeView* ip_view, bool i_uniform)
{
    ip_view->setUniformRowHeights(i_uniform);
    ip_view->setRootIsDecorated(false);
    ip_view->resize(800, 600);
    ip_view->show();
}

void SetUpWidget(QTreeWidget* ip_widget, bool i_uniform)
{
    ip_widget->setColumnCount(3);
    ip_widget->setHeaderLabels(
        {QStringLiteral("File"), QStringLiteral("Size"), QStringLiteral("Attributes")});
    SetUpView(ip_widget, i_uniform);
}

Figures WidgetAtOnce(bool i_uniform)
{
    QTreeWidget l_widget;
    SetUpWidget(&l_widget, i_uniform);
    QCoreApplication::processEvents();
    return RunTurns(&l_widget,
                    [&]
                    {
                        QList<QTreeWidgetItem*> l_rows;
                        l_rows.reserve(g_rows);
                        for (int l_row = 0; l_row < g_rows; ++l_row)
                            l_rows << MakeRow(l_row);
                        l_widget.addTopLevelItems(l_rows);
                        return false;
                    });
}

// The rows are made before the turns are counted: only their going in and the layout are measured, as the
// browse tab makes and sorts its rows away from the list.
std::vector<QTreeWidgetItem*> MadeRows()
{
    std::vector<QTreeWidgetItem*> l_rows;
    l_rows.reserve(static_cast<size_t>(g_rows));
    for (int l_row = 0; l_row < g_rows; ++l_row)
        l_rows.push_back(MakeRow(l_row));
    return l_rows;
}

// The next slice of the rows made, from `io_next` on, which moves past it.
QList<QTreeWidgetItem*> NextSlice(const std::vector<QTreeWidgetItem*>& i_made, size_t& io_next)
{
    const size_t l_end = std::min(i_made.size(), io_next + static_cast<size_t>(g_slice));
    QList<QTreeWidgetItem*> l_rows(i_made.begin() + static_cast<qsizetype>(io_next),
                                   i_made.begin() + static_cast<qsizetype>(l_end));
    io_next = l_end;
    return l_rows;
}

// With `i_growth` above 1, the held widget is also laid out on a turn of its own each time its rows have
// grown by that factor, so that the memory its layout keeps grows in steps too.
Figures WidgetHeld(double i_growth = 0)
{
    QTreeWidget l_widget;
    SetUpWidget(&l_widget, true);
    QCoreApplication::processEvents();
    std::vector<QTreeWidgetItem*> l_made = MadeRows();
    std::unique_ptr<LayoutHold> lp_hold;
    size_t l_next = 0;
    double l_nextLayout = i_growth > 1 ? 2.0 * g_slice : -1;
    qint64 l_firstLayout = -1;
    long l_firstFaults = 0;
    Figures l_figures = RunTurns(&l_widget,
                                 [&]
                                 {
                                     if (!lp_hold)
                                     {
                                         lp_hold = std::make_unique<LayoutHold>(&l_widget);
                                         l_widget.installEventFilter(lp_hold.get());
                                         l_widget.viewport()->installEventFilter(lp_hold.get());
                                         l_widget.setUpdatesEnabled(false);
                                     }
                                     if (l_nextLayout > 0 && static_cast<double>(l_next) >= l_nextLayout &&
                                         l_next < l_made.size())
                                     {
                                         l_nextLayout *= i_growth;
                                         l_widget.doItemsLayout();
                                         return true;
                                     }
                                     if (l_next < l_made.size())
                                     {
                                         l_widget.addTopLevelItems(NextSlice(l_made, l_next));
                                         return true;
                                     }
                                     if (l_firstLayout < 0)
                                     {
                                         // Laid out on a turn of its own while still held, and timed by
                                         // itself.
                                         QElapsedTimer l_timer;
                                         l_timer.start();
                                         l_widget.doItemsLayout();
                                         l_firstLayout = l_timer.elapsed();
                                         return true;
                                     }
                                     // Let go on a turn of its own: the layout comes at the next one.
                                     l_widget.removeEventFilter(lp_hold.get());
                                     l_widget.viewport()->removeEventFilter(lp_hold.get());
                                     lp_hold.reset();
                                     l_widget.setUpdatesEnabled(true);
                                     return false;
                                 });
    l_figures.firstLayout = l_firstLayout;
    l_figures.firstFaults = l_firstFaults;
    // The same walk once more, with the memory it fills already there.
    const long l_faultsBefore = PageFaults();
    QElapsedTimer l_timer;
    l_timer.start();
    l_widget.doItemsLayout();
    l_figures.againLayout = l_timer.elapsed();
    l_figures.againFaults = PageFaults() - l_faultsBefore;
    return l_figures;
}

// Rows go in a slice per turn and the widget lays out all it holds after each slice.
Figures WidgetSliced()
{
    QTreeWidget l_widget;
    SetUpWidget(&l_widget, true);
    QCoreApplication::processEvents();
    std::vector<QTreeWidgetItem*> l_made = MadeRows();
    size_t l_next = 0;
    return RunTurns(&l_widget,
                    [&]
                    {
                        if (l_next >= l_made.size())
                            return false;
                        l_widget.addTopLevelItems(NextSlice(l_made, l_next));
                        return true;
                    });
}

// A second layout of a widget already laid out once with all its rows (its own memory for the layout then
// already grown): what the walk over the rows costs by itself.
Figures WidgetRelayout()
{
    QTreeWidget l_widget;
    SetUpWidget(&l_widget, true);
    std::vector<QTreeWidgetItem*> l_made = MadeRows();
    l_widget.addTopLevelItems(QList<QTreeWidgetItem*>(l_made.begin(), l_made.end()));
    for (int l_turn = 0; l_turn < 20; ++l_turn)
        QCoreApplication::processEvents();
    return RunTurns(&l_widget,
                    [&]
                    {
                        // A new root and the old one back: the view lays out every row again.
                        l_widget.setRootIndex(l_widget.model()->index(0, 0));
                        l_widget.setRootIndex(QModelIndex());
                        return false;
                    });
}

Figures WidgetUnderParent()
{
    QTreeWidget l_widget;
    SetUpWidget(&l_widget, true);
    l_widget.setRootIsDecorated(true);
    auto* lp_parent = new QTreeWidgetItem(QStringList{QStringLiteral("files")});
    l_widget.addTopLevelItem(lp_parent);
    QCoreApplication::processEvents();
    std::vector<QTreeWidgetItem*> l_made = MadeRows();
    size_t l_next = 0;
    return RunTurns(&l_widget,
                    [&]
                    {
                        if (l_next < l_made.size())
                        {
                            lp_parent->addChildren(NextSlice(l_made, l_next));
                            return true;
                        }
                        lp_parent->setExpanded(true);
                        return false;
                    });
}

// The view is given the model on the first turn measured (its rows inside the turns, as the other ways
// have theirs), then told of a slice more per turn for as long as the model has more to fetch.
Figures RunModelTurns(QAbstractItemView* ip_view, FlatModel* ip_model)
{
    return RunTurns(ip_view,
                    [=]
                    {
                        if (ip_view->model() != ip_model)
                        {
                            ip_view->setModel(ip_model);
                            return true;
                        }
                        if (!ip_model->canFetchMore(QModelIndex()))
                            return false;
                        ip_model->fetchMore(QModelIndex());
                        return true;
                    });
}

Figures ViewModel(bool i_fetched)
{
    FlatModel l_model(g_rows, i_fetched);
    FlatModel l_empty(0, false);
    QTreeView l_view;
    l_view.setModel(&l_empty);
    SetUpView(&l_view, true);
    QCoreApplication::processEvents();
    return RunModelTurns(&l_view, &l_model);
}

// A table view keeps no list of laid-out rows: its rows are sections of its vertical header, all of one
// height here, which it positions without asking the model of each row.
Figures TableModel(bool i_fetched)
{
    FlatModel l_model(g_rows, i_fetched);
    FlatModel l_empty(0, false);
    QTableView l_view;
    l_view.setModel(&l_empty);
    l_view.verticalHeader()->hide();
    l_view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    l_view.setShowGrid(false);
    l_view.setSelectionBehavior(QAbstractItemView::SelectRows);
    l_view.horizontalHeader()->setStretchLastSection(true);
    l_view.resize(800, 600);
    l_view.show();
    QCoreApplication::processEvents();
    return RunModelTurns(&l_view, &l_model);
}

// The walk alone, as what each row is asked depends on the view's settings and what it holds. A
// QTreeWidget of three text columns like the browse tab's file list is given its rows while held (no layout,
// no paint), let go, and laid out: the first layout (its memory new) and the least of five more at once are
// timed. Each setting is named by what it changes from the plain widget.
struct WalkSetup
{
    const char* name;
    bool neverHasChildren = false;
    bool uniform = false;
    bool rootDecorated = true;
    bool expandable = true;
    bool sorted = false;
    // What the view holds when it is laid out.
    enum Held
    {
        Nothing,
        HiddenRow,
        SpannedRow,
        CurrentAndSelected,
        PersistentIndexes,
        PerPixel,
        AllSelected,
    } held = Nothing;
    // Rows go in an order other than the one they were made in, as a list sorted by another column than
    // the order its rows were made: the walk then meets each row's memory out of order.
    bool shuffled = false;
};

const WalkSetup c_walkSetups[] = {
    {"plain"},
    {"never_has_children", true},
    {"uniform_heights", false, true},
    {"root_undecorated", false, false, false},
    {"not_expandable", false, false, true, false},
    {"plain+persistent", false, false, true, true, false, WalkSetup::PersistentIndexes},
    {"plain+current_sel", false, false, true, true, false, WalkSetup::CurrentAndSelected},
    // The browse tab's file list as it is: rows that never hold rows, one height, no root decoration,
    // sorted; then that with one more thing each.
    {"as_browse_list", true, true, false, true, true},
    {"as_browse+not_expand", true, true, false, false, true},
    {"as_browse+current_sel", true, true, false, true, true, WalkSetup::CurrentAndSelected},
    {"as_browse+persistent", true, true, false, true, true, WalkSetup::PersistentIndexes},
    {"as_browse+all_selected", true, true, false, true, true, WalkSetup::AllSelected},
    {"as_browse+hidden_row", true, true, false, true, true, WalkSetup::HiddenRow},
    {"as_browse+spanned_row", true, true, false, true, true, WalkSetup::SpannedRow},
    {"as_browse+per_pixel", true, true, false, true, true, WalkSetup::PerPixel},
    {"as_browse_unsorted", true, true, false, true, false},
    {"as_browse_unsorted+shuffled", true, true, false, true, false, WalkSetup::Nothing, true},
};

int WalkOne(const std::string& i_name)
{
    const WalkSetup* lp_setup = nullptr;
    for (const WalkSetup& l_setup : c_walkSetups)
        if (i_name == l_setup.name)
            lp_setup = &l_setup;
    if (!lp_setup)
        return 1;
    QTreeWidget l_widget;
    l_widget.setColumnCount(3);
    l_widget.setHeaderLabels({QStringLiteral("File"), QStringLiteral("Size"), QStringLiteral("Attributes")});
    l_widget.setUniformRowHeights(lp_setup->uniform);
    l_widget.setRootIsDecorated(lp_setup->rootDecorated);
    l_widget.setItemsExpandable(lp_setup->expandable);
    if (lp_setup->held == WalkSetup::PerPixel)
        l_widget.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    l_widget.resize(800, 600);
    l_widget.show();
    QCoreApplication::processEvents();
    LayoutHold l_hold(&l_widget);
    l_widget.installEventFilter(&l_hold);
    l_widget.viewport()->installEventFilter(&l_hold);
    l_widget.setUpdatesEnabled(false);
    QList<QTreeWidgetItem*> l_rows;
    l_rows.reserve(g_rows);
    for (int l_row = 0; l_row < g_rows; ++l_row)
    {
        QTreeWidgetItem* lp_row = MakeRow(l_row);
        if (!lp_setup->neverHasChildren)
            lp_row->setFlags(lp_row->flags() & ~Qt::ItemNeverHasChildren);
        l_rows << lp_row;
    }
    if (lp_setup->shuffled)
        std::shuffle(l_rows.begin(), l_rows.end(), std::mt19937(1));
    l_widget.addTopLevelItems(l_rows);
    if (lp_setup->sorted)
    {
        l_widget.setSortingEnabled(true);
        l_widget.sortByColumn(0, Qt::AscendingOrder);
    }
    QTreeWidgetItem* lp_middle = l_widget.topLevelItem(g_rows / 2);
    std::vector<QPersistentModelIndex> l_kept;
    switch (lp_setup->held)
    {
    case WalkSetup::HiddenRow:
        lp_middle->setHidden(true);
        break;
    case WalkSetup::SpannedRow:
        lp_middle->setFirstColumnSpanned(true);
        break;
    case WalkSetup::CurrentAndSelected:
        l_widget.setCurrentItem(lp_middle);
        break;
    case WalkSetup::PersistentIndexes:
        // A few rows kept by their owner (as the room list keeps the row at its top), none current.
        for (int l_row = 0; l_row < g_rows; l_row += std::max(1, g_rows / 16))
            l_kept.emplace_back(l_widget.model()->index(l_row, 0));
        break;
    case WalkSetup::AllSelected:
        l_widget.selectAll();
        break;
    default:
        break;
    }
    l_widget.removeEventFilter(&l_hold);
    l_widget.viewport()->removeEventFilter(&l_hold);
    l_widget.setUpdatesEnabled(true);
    const auto l_layOut = [&]
    {
        QElapsedTimer l_timer;
        l_timer.start();
        l_widget.doItemsLayout();
        const qint64 l_elapsed = l_timer.nsecsElapsed();
        // Painted outside the time: a paint asks only the rows in view.
        l_widget.viewport()->repaint();
        return l_elapsed;
    };
    const long l_faultsBefore = PageFaults();
    const qint64 l_first = l_layOut();
    const long l_firstFaults = PageFaults() - l_faultsBefore;
    qint64 l_again = l_layOut();
    for (int l_time = 0; l_time < 4; ++l_time)
        l_again = std::min(l_again, l_layOut());
    std::printf("%s %lld %lld %ld %d\n", lp_setup->name, static_cast<long long>(l_first),
                static_cast<long long>(l_again), l_firstFaults, l_widget.verticalScrollBar()->maximum());
    return 0;
}

// Every setup at each row count, each in a process of its own, the whole set `i_rounds` times over in turn
// (so a busy spell on the machine touches all setups alike); the least of the rounds is printed.
int WalkAll(const std::vector<int>& i_rowCounts, int i_rounds)
{
    std::printf("the walk alone (doItemsLayout), least of %d rounds; first: its memory new, again: "
                "least of five more at once\n",
                i_rounds);
    for (const int l_rows : i_rowCounts)
    {
        const size_t l_count = std::size(c_walkSetups);
        std::vector<qint64> l_first(l_count, -1), l_again(l_count, -1);
        std::vector<long> l_faults(l_count, 0);
        for (int l_round = 0; l_round < i_rounds; ++l_round)
            for (size_t l_index = 0; l_index < l_count; ++l_index)
            {
                QProcess l_child;
                l_child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
                l_child.start(QCoreApplication::applicationFilePath(),
                              {QStringLiteral("walk-one"), QString::number(l_rows),
                               QString::fromLatin1(c_walkSetups[l_index].name)});
                const bool l_ended = l_child.waitForFinished(600000);
                const QList<QByteArray> l_fields = l_child.readAllStandardOutput().trimmed().split(' ');
                if (!l_ended || l_child.exitCode() != 0 || l_fields.size() != 5)
                    continue;
                const qint64 l_f = l_fields[1].toLongLong();
                const qint64 l_a = l_fields[2].toLongLong();
                if (l_first[l_index] < 0 || l_f < l_first[l_index])
                {
                    l_first[l_index] = l_f;
                    l_faults[l_index] = l_fields[3].toLong();
                }
                if (l_again[l_index] < 0 || l_a < l_again[l_index])
                    l_again[l_index] = l_a;
            }
        std::printf("%d rows\n", l_rows);
        for (size_t l_index = 0; l_index < l_count; ++l_index)
            std::printf("  %-28s first %7.1f ms (%4.2fx plain, %6ld faults)  again %7.1f ms (%4.2fx plain)\n",
                        c_walkSetups[l_index].name, l_first[l_index] / 1e6,
                        double(l_first[l_index]) / double(l_first[0]), l_faults[l_index], l_again[l_index] / 1e6,
                        double(l_again[l_index]) / double(l_again[0]));
        std::fflush(stdout);
    }
    return 0;
}

// One way in this process: its figures on one line for the parent to read.
int RunOne(const std::string& i_name)
{
    struct Way
    {
        const char* name;
        std::function<Figures()> run;
    };
    const Way c_ways[] = {
        {"widget_at_once", [] { return WidgetAtOnce(true); }},
        {"widget_held", [] { return WidgetHeld(); }},
        {"widget_held_grown2", [] { return WidgetHeld(2); }},
        {"widget_held_grown1.4", [] { return WidgetHeld(1.4); }},
        {"widget_sliced", [] { return WidgetSliced(); }},
        {"widget_relayout", [] { return WidgetRelayout(); }},
        {"widget_not_uniform", [] { return WidgetAtOnce(false); }},
        {"widget_under_parent", [] { return WidgetUnderParent(); }},
        {"view_model_at_once", [] { return ViewModel(false); }},
        {"view_model_fetched", [] { return ViewModel(true); }},
        {"table_model_at_once", [] { return TableModel(false); }},
        {"table_model_fetched", [] { return TableModel(true); }},
    };
    for (const Way& l_way : c_ways)
    {
        if (i_name != l_way.name)
            continue;
        const Figures l_figures = l_way.run();
        std::printf("%s %lld %lld %d %d %d %lld %lld %ld %ld\n", l_way.name,
                    static_cast<long long>(l_figures.longestTurn), static_cast<long long>(l_figures.whole),
                    l_figures.turns, l_figures.rowsInView, l_figures.scrollMaximum,
                    static_cast<long long>(l_figures.firstLayout),
                    static_cast<long long>(l_figures.againLayout), l_figures.firstFaults,
                    l_figures.againFaults);
        return 0;
    }
    std::fprintf(stderr, "list_layout_bench: no way named %s\n", i_name.c_str());
    return 1;
}
} // namespace

int main(int argc, char** argv)
{
    BenchStart(argc, argv);
    // The quick run: the smallest sizes.
    if (QuickRun())
    {
        g_rows = 5000;
        g_slice = 500;
    }
    QApplication l_app(argc, argv);
    // `walk [rounds] [rows...]`: the walk alone under each setup; `walk-one rows setup`: one setup here.
    if (argc > 3 && std::string(argv[1]) == "walk-one")
    {
        g_rows = std::max(1, std::atoi(argv[2]));
        return WalkOne(argv[3]);
    }
    if (argc > 1 && std::string(argv[1]) == "walk")
    {
        const int l_rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
        std::vector<int> l_rowCounts;
        for (int l_arg = 3; l_arg < argc; ++l_arg)
            l_rowCounts.push_back(std::max(1, std::atoi(argv[l_arg])));
        if (l_rowCounts.empty())
            l_rowCounts = {100000, 1000000};
        return WalkAll(l_rowCounts, l_rounds);
    }
    if (argc > 1)
        g_rows = std::max(1, std::atoi(argv[1]));
    if (argc > 2)
        g_slice = std::max(1, std::atoi(argv[2]));
    // With a way's name, only that way, in this process (as the parent runs each, or for a profiler).
    if (argc > 3)
        return RunOne(argv[3]);

    // Each way in a process of its own: what the first layout costs depends on the memory the process has
    // already had from the system, which an earlier way in the same process would have left it.
    std::printf("%d rows, %d per turn where sliced; goal: no turn over 100 ms\n", g_rows, g_slice);
    const char* const c_names[] = {"widget_at_once",       "widget_held",         "widget_held_grown2",
                                   "widget_held_grown1.4", "widget_sliced",       "widget_relayout",
                                   "widget_not_uniform",   "widget_under_parent", "view_model_at_once",
                                   "view_model_fetched",   "table_model_at_once", "table_model_fetched"};
    long long l_baseline = 0;
    for (const char* l_name : c_names)
    {
        QProcess l_child;
        l_child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        l_child.start(QCoreApplication::applicationFilePath(),
                      {QString::number(g_rows), QString::number(g_slice), QString::fromLatin1(l_name)});
        const bool l_ended = l_child.waitForFinished(600000);
        const QList<QByteArray> l_fields = l_child.readAllStandardOutput().trimmed().split(' ');
        if (!l_ended || l_child.exitCode() != 0 || l_fields.size() != 10)
        {
            std::printf("%-20s failed\n", l_name);
            continue;
        }
        const long long l_longest = l_fields[1].toLongLong();
        if (l_baseline == 0)
            l_baseline = l_longest;
        std::printf(
            "%-20s longest turn %6lld ms (%5.2fx the baseline)  whole %6lld ms  turns %5d  rows in view %8d  "
            "scroll range %8d\n",
            l_name, l_longest, l_baseline > 0 ? double(l_longest) / double(l_baseline) : 0.0,
            l_fields[2].toLongLong(), l_fields[3].toInt(), l_fields[4].toInt(), l_fields[5].toInt());
        if (l_fields[6].toLongLong() >= 0)
            std::printf("%-20s   its one layout %lld ms (%lld page faults), the same layout again at once "
                        "%lld ms (%lld "
                        "page faults)\n",
                        "", l_fields[6].toLongLong(), l_fields[8].toLongLong(), l_fields[7].toLongLong(),
                        l_fields[9].toLongLong());
        std::fflush(stdout);
    }
    return 0;
}
