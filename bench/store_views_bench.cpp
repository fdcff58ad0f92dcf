// Figures for the developer views of the store and the bound on the log views, run by hand in a Release
// build (offscreen):
//   QT_QPA_PLATFORM=offscreen ./store_views_bench
// The program is started first (against a scripted server on 127.0.0.1), so the schema and the store are
// the program's own.
// 1. Store browser over the program's store plus 200,000 items in 20 types: opening, choosing the type of
//    100,000 items, removing 50,000 of them while shown; baseline: a plain QListWidget filled with and
//    emptied of the same texts.
// 2. Type path finder over the program's schema: every start type chosen once (its related types and the
//    paths to its first end type), the slowest choice against the 1 s goal, and every pair of types for the
//    slowest path search; baseline: the exhaustive walk over every sequence of up to six relation steps for
//    the related types, on the same schema, capped in time.
// 3. 200,000 log lines into one category of the Diagnostics page; baseline: the same lines into a bare
//    QTextBrowser without a bound. Memory is the heap in use (mallinfo2) and the resident size, growth
//    against the figure before the first line.
#include "BenchMemory.h"
#include "BenchPlatform.h"
#include "ScriptedServer.h"
#include "server/Server.h"
#include "settings/ChangeUsernamePasswordDialog.h"
#include "settings/DataDialog.h"
#include "settings/DiagnosticsForm.h"
#include "settings/TypeNavigatorDialog.h"
#include "shell/MainWindow.h"
#include "store/GeneralFunctions.h"
#include "ui/UIFunctions.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <array>
#include <cstdio>
#include <set>

namespace
{
class NoPortMapper : public PortMapper
{
public:
    void Init() override {}
    void AddPortMapping(QTcpSocket*, int) override {}
};

int g_types = 20;
int g_bigType = 100000;
int g_allItems = 200000;

double Ms(const QElapsedTimer& i_timer)
{
    return i_timer.nsecsElapsed() / 1e6;
}

void Row(const char* ip_case, double i_ms, double i_baselineMs)
{
    std::printf("  %-44s %10.1f ms   baseline %10.1f ms   ratio %6.2f\n", ip_case, i_ms, i_baselineMs,
                i_baselineMs > 0 ? i_ms / i_baselineMs : 0.0);
}

QString ItemText(int i_index)
{
    return QStringLiteral("bench item %1").arg(i_index * 7919 % g_bigType, 6, 10, QLatin1Char('0'));
}

void RunStoreBrowser()
{
    std::printf("1. Store browser: the program's store plus %d items in %d types\n", g_allItems, g_types);
    std::vector<Type*> l_types;
    for (int l_type = 0; l_type < g_types; ++l_type)
        l_types.push_back(
            d.NewType(QStringLiteral("bench_type_%1").arg(l_type, 2, 10, QLatin1Char('0')).toStdString(), 0,
                      false, true));
    for (int l_index = 0; l_index < g_bigType; ++l_index)
        l_types[0]->GetItem(Value(ItemText(l_index)));
    for (int l_index = g_bigType; l_index < g_allItems; ++l_index)
        l_types[1 + l_index % (g_types - 1)]->GetItem(Value(QStringLiteral("other %1").arg(l_index)));

    QElapsedTimer l_timer;
    l_timer.start();
    auto* lp_dialog = new DataDialog(&d);
    lp_dialog->show();
    QCoreApplication::processEvents();
    const double l_open = Ms(l_timer);

    l_timer.restart();
    QTreeWidget* lp_types = lp_dialog->findChild<QTreeWidget*>("typeList");
    lp_types->setCurrentItem(lp_types->findItems("bench_type_00", Qt::MatchExactly).first());
    QCoreApplication::processEvents();
    const double l_choose = Ms(l_timer);
    const int l_listed = lp_dialog->findChild<QListWidget*>("itemList")->count();

    l_timer.restart();
    for (int l_index = 0; l_index < g_bigType; l_index += 2)
        l_types[0]->HasItem(Value(ItemText(l_index))).Remove();
    QCoreApplication::processEvents();
    const double l_remove = Ms(l_timer);
    const int l_left = lp_dialog->findChild<QListWidget*>("itemList")->count();
    lp_dialog->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // The baseline: the same texts in a plain sorted list, the same half taken out.
    QListWidget l_plain;
    l_plain.show();
    l_timer.restart();
    l_plain.setSortingEnabled(false);
    std::vector<QListWidgetItem*> l_rows;
    for (int l_index = 0; l_index < g_bigType; ++l_index)
        l_rows.push_back(new QListWidgetItem(ItemText(l_index), &l_plain));
    l_plain.setSortingEnabled(true);
    l_plain.sortItems();
    QCoreApplication::processEvents();
    const double l_plainFill = Ms(l_timer);
    l_timer.restart();
    for (int l_index = 0; l_index < g_bigType; l_index += 2)
        delete l_rows[size_t(l_index)];
    QCoreApplication::processEvents();
    const double l_plainEmpty = Ms(l_timer);

    std::printf("  rows listed %d, left after removal %d (plain list: %d)\n", l_listed, l_left,
                l_plain.count());
    Row("opening (baseline: none)", l_open, 0);
    Row("choosing the type of 100,000 items", l_choose, l_plainFill);
    Row("removing 50,000 of them while shown", l_remove, l_plainEmpty);
}

std::vector<std::string> SortedRelations(Type* ip_type)
{
    std::vector<std::string> l_names;
    for (const auto& l_relation : ip_type->Relations())
        l_names.push_back(l_relation.first->Name());
    std::sort(l_names.begin(), l_names.end());
    return l_names;
}

// The exhaustive walk; gives up at the deadline.
bool EveryWalk(const std::string& i_name, std::set<std::string>& io_set, int i_depth,
               const QElapsedTimer& i_timer, qint64 i_capMs)
{
    if (i_depth > 6)
        return true;
    if (i_timer.elapsed() > i_capMs)
        return false;
    for (const std::string& l_related : SortedRelations(d.GetType(i_name)))
    {
        io_set.insert(l_related);
        if (!EveryWalk(l_related, io_set, i_depth + 1, i_timer, i_capMs))
            return false;
    }
    return true;
}

void RunTypeNavigator()
{
    std::map<std::string, Type*> l_all;
    d.GetTypes(l_all);
    std::printf("\n2. Type path finder over the program's schema (%zu types, the bench types among them)\n",
                l_all.size());
    auto* lp_dialog = new TypeNavigatorDialog;
    lp_dialog->Init();
    QComboBox* lp_from = lp_dialog->findChild<QComboBox*>("fromTypeBox");
    QComboBox* lp_to = lp_dialog->findChild<QComboBox*>("toTypeBox");

    double l_total = 0;
    double l_slowest = 0;
    QString l_slowestType;
    for (int l_index = 0; l_index < lp_from->count(); ++l_index)
    {
        QElapsedTimer l_timer;
        l_timer.start();
        lp_from->setCurrentIndex(l_index);
        const double l_ms = Ms(l_timer);
        l_total += l_ms;
        if (l_ms > l_slowest)
        {
            l_slowest = l_ms;
            l_slowestType = lp_from->itemText(l_index);
        }
    }

    // The baseline, capped: the exhaustive walk for each start type until the cap is spent.
    const qint64 l_capMs = QuickOr(500, 20000);
    QElapsedTimer l_baseline;
    l_baseline.start();
    int l_walked = 0;
    double l_walkSlowest = 0;
    for (const auto& l_type : l_all)
    {
        QElapsedTimer l_one;
        l_one.start();
        std::set<std::string> l_set{l_type.first};
        if (!EveryWalk(l_type.first, l_set, 1, l_baseline, l_capMs))
            break;
        l_walkSlowest = std::max(l_walkSlowest, Ms(l_one));
        ++l_walked;
    }
    const double l_baselineMs = Ms(l_baseline);
    std::printf(
        "  every start type chosen once: %.1f ms in all; slowest choice %.1f ms (%s), goal <= 1000 ms\n",
        l_total, l_slowest, qPrintable(l_slowestType));
    std::printf("  exhaustive walk (cap %lld ms): %d of %zu start types in %.1f ms, slowest %.1f ms\n",
                l_capMs, l_walked, l_all.size(), l_baselineMs, l_walkSlowest);
    Row("related types, per start type walked", l_walked ? l_total / lp_from->count() : 0,
        l_walked ? l_baselineMs / l_walked : 0);

    // Every pair: the path search alone decides whether it needs a limit.
    double l_pairSlowest = 0;
    QString l_pairName;
    long l_pairs = 0;
    long l_paths = 0;
    size_t l_mostPaths = 0;
    QElapsedTimer l_pairsTimer;
    l_pairsTimer.start();
    // The quick run takes every twentieth start type.
    for (int l_index = 0; l_index < lp_from->count(); l_index += QuickOr(20, 1))
    {
        lp_from->setCurrentIndex(l_index);
        for (int l_end = 0; l_end < lp_to->count(); ++l_end)
        {
            QElapsedTimer l_one;
            l_one.start();
            lp_to->setCurrentIndex(l_end);
            const double l_ms = Ms(l_one);
            ++l_pairs;
            l_paths += long(lp_dialog->Paths().size());
            l_mostPaths = std::max(l_mostPaths, lp_dialog->Paths().size());
            if (l_ms > l_pairSlowest)
            {
                l_pairSlowest = l_ms;
                l_pairName = lp_from->itemText(l_index) + QStringLiteral(" to ") + lp_to->itemText(l_end);
            }
        }
    }
    std::printf("  every pair: %ld pairs, %ld paths (at most %zu for one pair) in %.1f ms; slowest pair "
                "%.1f ms (%s)\n",
                l_pairs, l_paths, l_mostPaths, Ms(l_pairsTimer), l_pairSlowest, qPrintable(l_pairName));
    delete lp_dialog;
}

void RunLogBound()
{
    const int l_lines = QuickOr(20000, 200000);
    std::printf("\n3. %d log lines into one category (bound %d lines)\n", l_lines, g_logViewLineBound);
    auto Line = [](int i_index)
    {
        return QStringLiteral("Received a search result from user%1 with file %2 which was filtered out")
            .arg(i_index % 977)
            .arg(i_index);
    };

    std::vector<std::array<long, 2>> l_bounded;
    std::vector<std::array<long, 2>> l_bare;
    const long l_heap = HeapKiB();
    const long l_resident = ResidentKiB();
    QElapsedTimer l_timer;
    l_timer.start();
    for (int l_index = 1; l_index <= l_lines; ++l_index)
    {
        Log(QStringLiteral("Bench"), 1, Line(l_index));
        if (l_index % (l_lines / 4) == 0)
            l_bounded.push_back({HeapKiB() - l_heap, ResidentKiB() - l_resident});
    }
    const double l_boundedMs = Ms(l_timer);

    auto* lp_bare = new QTextBrowser;
    const long l_bareHeap = HeapKiB();
    const long l_bareResident = ResidentKiB();
    l_timer.restart();
    for (int l_index = 1; l_index <= l_lines; ++l_index)
    {
        AppendPlainLine(lp_bare, FormatLogLine(1, Line(l_index)));
        if (l_index % (l_lines / 4) == 0)
            l_bare.push_back({HeapKiB() - l_bareHeap, ResidentKiB() - l_bareResident});
    }
    const double l_bareMs = Ms(l_timer);
    std::printf("  %-10s %22s %22s\n", "lines", "bounded heap/RSS KiB", "bare heap/RSS KiB");
    for (size_t l_step = 0; l_step < l_bounded.size(); ++l_step)
        std::printf("  %-10zu %10ld / %9ld %10ld / %9ld   heap ratio %.2f\n", (l_step + 1) * (l_lines / 4),
                    l_bounded[l_step][0], l_bounded[l_step][1], l_bare[l_step][0], l_bare[l_step][1],
                    l_bare[l_step][0] ? double(l_bounded[l_step][0]) / l_bare[l_step][0] : 0.0);
    Row("200,000 lines", l_boundedMs, l_bareMs);
    delete lp_bare;
}
} // namespace

int main(int argc, char* argv[])
{
    BenchStart(argc, argv);
    // The quick run: the smallest sizes.
    if (QuickRun())
    {
        g_types = 5;
        g_bigType = 2000;
        g_allItems = 4000;
    }
    const BenchHome l_home;
    QApplication l_app(argc, argv);

    ScriptedServer l_server;
    if (!l_server.Listen())
        return 1;
    NoPortMapper l_mapper;
    // The first run asks for an account; answer it as soon as it shows.
    QTimer l_answer;
    QObject::connect(
        &l_answer, &QTimer::timeout,
        [&l_answer]
        {
            auto* lp_dialog = qobject_cast<ChangeUsernamePasswordDialog*>(QApplication::activeModalWidget());
            if (!lp_dialog)
                return;
            l_answer.stop();
            lp_dialog->findChild<QLineEdit*>("usernameEdit")->setText("bench");
            lp_dialog->findChild<QLineEdit*>("passwordEdit")->setText("pw");
            lp_dialog->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)->click();
        });
    l_answer.start(10);
    auto* lp_window = new MainWindow();
    lp_window->SetServerEndpoint(QStringLiteral("127.0.0.1"), l_server.Port());
    lp_window->SetPortMapper(&l_mapper);
    lp_window->show();
    lp_window->Init();

    RunStoreBrowser();
    RunTypeNavigator();
    RunLogBound();
    delete lp_window;
    return 0;
}
