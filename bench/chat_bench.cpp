// Figures for the chat core, run by hand in a Release build (offscreen):
//   QT_QPA_PLATFORM=offscreen ./chat_bench
// 1. 10,000 ordinary lines of about 90 characters (escaping, a link now and then) into one room's bounded
//    view, logging on: microseconds per line overall and for the slowest line, the view's HTML export at the
//    end, the log's size, and memory growth.
// 2. The same with logging off: the share of the per-line cost that goes to the log file.
// 3. 10,000 lines into an unbounded private view, for comparison with the bound.
// 4. A room tab against a scripted server on 127.0.0.1: a join of 10,000 users filling its list, then
//    10,000 room lines relayed by the server until all are shown, logging off, then again with logging on
//    (its log writes counted).
// 5. The bound alone: the same 10,000 room lines appended to a bounded view, the lines that stayed under the
//    bound apart from the lines that cut the view (which export it and rebuild it from the rest), and the
//    same lines appended to a view without the bound, and appended a room tab's slice at a time.
// --bound: section 5 alone.
// 6. Long lines: 100 room lines of 5,000, 20,000 and 50,000 characters into the same shown view, line by
//    line and as one batch, beside the same lines appended to a plain view without the bound, with the
//    ratios; then a room tab after 300 short lines given 101 lines of 20,000 characters: its first step
//    with the turn's budget, and its longest step and steps until all are shown.
// --long-lines: section 6 alone.
// --growth: the per-item cost at N and 10N of rooms losing their roles on the room list (also with the
//    public rooms listed again, so that no room is let go), and of a join filling one room tab's user list,
//    beside the fill of the room list as the baseline.
// --growth also: rooms in a list: lists of N rooms (a third each public, owned and member) with fresh names
//    one after another, shown in a sorted room list: the per-room cost and the longest turn at N and 10N,
//    beside the first list's fill as the baseline.
// --room-lists: the rooms in a list of --growth alone.
// --growth also: room counts sorted by Users: a list of N rooms shown sorted by Users, then the same rooms
//    with every count changed: the per-room cost and the longest turn at N and 10N, beside the fill.
// --growth also: private senders: the per-sender cost of a new sender's private line (logged) at N and 10N
//    new senders in one run, beside the same number of lines from one known sender as a baseline.
// Memory is the heap in use (mallinfo2) and the resident size; growth is against the figure just before.
#include "BenchGrowth.h"
#include "BenchMemory.h"
#include "BenchPlatform.h"
#include "BenchSteps.h"
#include "ServerFixture.h"
#include "chat/ChatConversation.h"
#include "chat/ChatLine.h"
#include "chat/ChatLog.h"
#include "chat/ChatTypes.h"
#include "chat/ChatView.h"
#include "chat/RoomForm.h"
#include "chat/RoomList.h"
#include "store/TurnScheduler.h"
#include "peers/PeerNetworkTypes.h"
#include "server/Server.h"
#include "store/DataSaver.h"
#include "store/Settings.h"
#include "store/TimerManager.h"
#include "ui/Palette.h"
#include "users/UsersTypes.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTabWidget>
#include <QTreeWidget>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <cstdio>
#include <malloc.h>
#include <unistd.h>

namespace
{

int g_lines = 10000;

QString Line(int i_index)
{
    QString l_line =
        QStringLiteral("line %1: a <b>chat</b> line & some more words to fill it to a usual length")
            .arg(i_index);
    if (i_index % 10 == 0)
        l_line += QStringLiteral(" https://example.org/page?id=%1").arg(i_index);
    return l_line;
}

void Run(const char* ip_title, ChatLogKind i_kind, bool i_logging)
{
    SetSetting("log_room_chat", i_logging ? "yes" : "no");
    SetSetting("log_private_chat", i_logging ? "yes" : "no");
    QTextBrowser l_view;
    l_view.resize(800, 600);
    l_view.show();
    const QString l_name = QStringLiteral("bench %1").arg(ip_title);
    ChatConversation l_chat(i_kind, l_name, &l_view);

    const long l_heap = HeapKiB();
    const long l_resident = ResidentKiB();
    qint64 l_slowestNs = 0;
    QElapsedTimer l_total;
    l_total.start();
    for (int i = 0; i < g_lines; ++i)
    {
        QElapsedTimer l_one;
        l_one.start();
        if (i_kind == ChatLogKind::Room)
            l_chat.OnRoomChat(l_name, QStringLiteral("user%1").arg(i % 500), Line(i));
        else
            l_chat.AddChat(QStringLiteral("user%1").arg(i % 2), Line(i));
        l_slowestNs = qMax(l_slowestNs, l_one.nsecsElapsed());
        if (i % 100 == 0)
            QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    const double l_totalMs = double(l_total.nsecsElapsed()) / 1e6;
    std::printf("%s\n", ip_title);
    std::printf("  %d lines in %.1f ms: %.1f us per line, slowest %.1f ms\n", g_lines, l_totalMs,
                l_totalMs * 1000.0 / g_lines, double(l_slowestNs) / 1e6);
    std::printf("  view: %lld characters of HTML export, %d paragraphs\n", qint64(l_view.toHtml().size()),
                l_view.document()->blockCount());
    std::printf("  log: %lld bytes\n", qint64(QFileInfo(ChatLogPath(i_kind, l_name)).size()));
    std::printf("  memory growth: heap %ld KiB, resident %ld KiB\n", HeapKiB() - l_heap,
                ResidentKiB() - l_resident);
}

void RunRoomTab(bool i_logging)
{
    SetSetting("log_room_chat", i_logging ? "yes" : "no");
    Session l_session;
    if (!l_session.Login(QStringLiteral("bencher")))
    {
        std::printf("4. room tab: login failed\n");
        return;
    }
    const QString l_room = i_logging ? QStringLiteral("bench tab room logged") : QStringLiteral("bench tab room");
    RoomForm l_tab(l_room);
    l_tab.resize(1000, 700);
    l_tab.show();
    QList<ServerMessages::RoomUser> l_users;
    for (int i = 0; i < g_lines; ++i)
    {
        ServerMessages::RoomUser l_user;
        l_user.name = QStringLiteral("member%1").arg(i);
        l_user.stats.speed = quint32(i * 37);
        l_user.stats.files = quint32(i * 11);
        l_user.country = QStringLiteral("NL");
        l_users << l_user;
    }
    const QByteArray l_join = ServerMessages::JoinedRoom(l_room, l_users);
    const long l_heap = HeapKiB();
    const long l_resident = ResidentKiB();
    QElapsedTimer l_timer;
    l_timer.start();
    l_session.Deliver(l_join);
    QCoreApplication::processEvents();
    const double l_joinMs = double(l_timer.nsecsElapsed()) / 1e6;

    l_timer.restart();
    const qint64 l_writes = ChatLogWrites();
    const int l_batch = 500;
    for (int l_first = 0; l_first < g_lines; l_first += l_batch)
    {
        QByteArray l_frames;
        for (int i = l_first; i < l_first + l_batch; ++i)
            l_frames += ServerMessages::RoomChat(l_room, QStringLiteral("member%1").arg(i % 500), Line(i));
        l_session.Deliver(l_frames);
    }
    while (l_tab.Showing())
        QCoreApplication::processEvents();
    const double l_linesMs = double(l_timer.nsecsElapsed()) / 1e6;
    std::printf("4. room tab, scripted server, logging %s\n", i_logging ? "on" : "off");
    std::printf("  join of %d users: %.1f ms, %d rows\n", g_lines, l_joinMs,
                l_tab.UserList()->topLevelItemCount());
    std::printf("  %d lines in %.1f ms: %.1f us per line (network and parsing included)\n", g_lines,
                l_linesMs, l_linesMs * 1000.0 / g_lines);
    std::printf("  view: %lld characters of HTML export; %lld log writes\n",
                qint64(l_tab.ChatView()->toHtml().size()), ChatLogWrites() - l_writes);
    std::printf("  memory growth: heap %ld KiB, resident %ld KiB\n", HeapKiB() - l_heap,
                ResidentKiB() - l_resident);
}

void RunBoundAlone()
{
    QTextBrowser l_view;
    l_view.resize(800, 600);
    l_view.show();
    qint64 l_keptNs = 0;
    qint64 l_cutNs = 0;
    qint64 l_slowestKeptNs = 0;
    int l_cuts = 0;
    for (int i = 0; i < g_lines; ++i)
    {
        const QString l_markup =
            FormatRoomChat(QStringLiteral("user%1").arg(i % 500), Line(i), QDateTime::currentDateTime(),
                           QStringLiteral("activity_based"))
                .markup;
        QElapsedTimer l_one;
        l_one.start();
        const bool l_cut = AppendBoundedChatMarkup(&l_view, l_markup);
        const qint64 l_ns = l_one.nsecsElapsed();
        if (l_cut)
        {
            ++l_cuts;
            l_cutNs += l_ns;
        }
        else
        {
            l_keptNs += l_ns;
            l_slowestKeptNs = qMax(l_slowestKeptNs, l_ns);
        }
        if (i % 100 == 0)
            QCoreApplication::processEvents();
    }
    std::printf("5. the bound alone, room view\n");
    std::printf("  %d lines under the bound: %.1f us per line, slowest %.1f ms\n", g_lines - l_cuts,
                double(l_keptNs) / 1e3 / qMax(1, g_lines - l_cuts), double(l_slowestKeptNs) / 1e6);
    std::printf("  %d lines that cut the view: %.1f ms per cut, %.1f us per line spread over all lines\n",
                l_cuts, double(l_cutNs) / 1e6 / qMax(1, l_cuts), double(l_cutNs) / 1e3 / g_lines);

    QTextBrowser l_unbounded;
    l_unbounded.resize(800, 600);
    l_unbounded.show();
    QElapsedTimer l_total;
    l_total.start();
    for (int i = 0; i < g_lines; ++i)
    {
        AppendChatMarkup(&l_unbounded,
                         FormatRoomChat(QStringLiteral("user%1").arg(i % 500), Line(i),
                                        QDateTime::currentDateTime(), QStringLiteral("activity_based"))
                             .markup);
        if (i % 100 == 0)
            QCoreApplication::processEvents();
    }
    std::printf("  the same lines without the bound: %.1f us per line\n",
                double(l_total.nsecsElapsed()) / 1e3 / g_lines);

    // The same lines a slice of a room tab's task at a time, bound included: one edit between two cuts.
    QTextBrowser l_sliced;
    l_sliced.resize(800, 600);
    l_sliced.show();
    l_total.restart();
    const std::vector<bool> l_bounded(size_t(g_roomLinesPerSlice), true);
    for (int l_first = 0; l_first < g_lines; l_first += g_roomLinesPerSlice)
    {
        QStringList l_markups;
        for (int i = l_first; i < l_first + g_roomLinesPerSlice; ++i)
            l_markups << FormatRoomChat(QStringLiteral("user%1").arg(i % 500), Line(i),
                                        QDateTime::currentDateTime(), QStringLiteral("activity_based"))
                             .markup;
        AppendBoundedChatMarkups(&l_sliced, l_markups, l_bounded);
        QCoreApplication::processEvents();
    }
    std::printf("  the same lines in slices of %d, bound included: %.1f us per line (per line above: %.1f us)\n",
                g_roomLinesPerSlice, double(l_total.nsecsElapsed()) / 1e3 / g_lines,
                double(l_keptNs + l_cutNs) / 1e3 / g_lines);
}

// `i_lines` room lines of `i_length` characters, numbered.
QStringList LongMarkups(int i_lines, int i_length)
{
    QStringList l_markups;
    for (int i = 0; i < i_lines; ++i)
    {
        QString l_text = QStringLiteral("long line %1 ").arg(i);
        while (l_text.size() < i_length)
            l_text += QStringLiteral("some <words> & more ");
        l_text.truncate(i_length);
        l_markups << FormatRoomChat(QStringLiteral("flooder"), l_text, QDateTime::currentDateTime(),
                                    QStringLiteral("activity_based"))
                         .markup;
    }
    return l_markups;
}

struct ShownView
{
    ShownView()
    {
        view.resize(800, 600);
        view.show();
        QCoreApplication::processEvents();
    }
    QTextBrowser view;
};

enum class LongWay
{
    Plain,
    ByLine,
    Batch
};

// One showing of the lines into a fresh shown view, until the view has laid them out: its time and the
// view's export at the end.
qint64 ShowLongLines(const QStringList& i_markups, LongWay i_way, QString* op_html = nullptr)
{
    ShownView l_shown;
    QElapsedTimer l_timer;
    l_timer.start();
    switch (i_way)
    {
    case LongWay::Plain:
        for (const QString& l_markup : i_markups)
            l_shown.view.append(l_markup);
        break;
    case LongWay::ByLine:
        for (const QString& l_markup : i_markups)
            AppendBoundedChatMarkup(&l_shown.view, l_markup);
        break;
    case LongWay::Batch:
        AppendBoundedChatMarkups(&l_shown.view, i_markups, std::vector<bool>(size_t(i_markups.size()), true));
        break;
    }
    QCoreApplication::processEvents();
    const qint64 l_ns = l_timer.nsecsElapsed();
    if (op_html)
        *op_html = l_shown.view.toHtml();
    return l_ns;
}

// The fastest of a few runs: on a shared machine the slowest say more about the neighbours.
// Fastest of this many runs; one in the quick run.
int LongRuns() { return QuickOr(1, 3); }

struct LongRow
{
    qint64 plainNs = 0;
    qint64 lineNs = 0;
    qint64 batchNs = 0;
    bool same = true;
};

LongRow LongLinesRow(int i_length)
{
    const QStringList l_markups = LongMarkups(100, i_length);
    LongRow l_row;
    l_row.plainNs = l_row.lineNs = l_row.batchNs = std::numeric_limits<qint64>::max();
    for (int l_run = 0; l_run < LongRuns(); ++l_run)
    {
        QString l_lineHtml;
        QString l_batchHtml;
        l_row.plainNs = std::min(l_row.plainNs, ShowLongLines(l_markups, LongWay::Plain));
        // Alternated, so that neither way always runs on the warmer or the busier moment.
        if (l_run % 2 == 0)
        {
            l_row.lineNs = std::min(l_row.lineNs, ShowLongLines(l_markups, LongWay::ByLine, &l_lineHtml));
            l_row.batchNs = std::min(l_row.batchNs, ShowLongLines(l_markups, LongWay::Batch, &l_batchHtml));
        }
        else
        {
            l_row.batchNs = std::min(l_row.batchNs, ShowLongLines(l_markups, LongWay::Batch, &l_batchHtml));
            l_row.lineNs = std::min(l_row.lineNs, ShowLongLines(l_markups, LongWay::ByLine, &l_lineHtml));
        }
        l_row.same = l_row.same && l_lineHtml == l_batchHtml;
    }
    return l_row;
}

// The cost table: 100 lines of N and of 10N characters into the same shown view, by line and as one batch,
// beside the plain view without the bound as the baseline; then what a character costs at 10N against N.
void RunLongLines(int i_onlyN = 0)
{
    std::printf("6. long room lines, 100 into the same shown view (fastest of %d runs)\n", LongRuns());
    std::printf("  %-8s %12s %12s %12s %10s %10s\n", "length", "plain ms", "by line ms", "batch ms",
                "batch/line", "batch/plain");
    // The quick run: a hundredth of each length.
    for (const int l_n : {5000 / QuickOr(100, 1), 20000 / QuickOr(100, 1)})
    {
        if (i_onlyN > 0 && l_n != i_onlyN)
            continue;
        LongRow l_rows[2];
        for (int l_i = 0; l_i < 2; ++l_i)
        {
            const int l_length = l_i == 0 ? l_n : 10 * l_n;
            l_rows[l_i] = LongLinesRow(l_length);
            const LongRow& l_row = l_rows[l_i];
            std::printf("  %-8d %12.1f %12.1f %12.1f %10.2f %10.2f%s\n", l_length, double(l_row.plainNs) / 1e6,
                        double(l_row.lineNs) / 1e6, double(l_row.batchNs) / 1e6,
                        double(l_row.batchNs) / double(l_row.lineNs),
                        double(l_row.batchNs) / double(l_row.plainNs), l_row.same ? "" : "  (views differ!)");
        }
        // Per character, 10N against N: 1 is a cost in proportion to the characters.
        const auto l_growth = [&l_rows](qint64 LongRow::*i_field)
        { return double(l_rows[1].*i_field) / double(l_rows[0].*i_field) / 10; };
        std::printf("  per character at %d against %d: plain %.2f, by line %.2f, batch %.2f\n", 10 * l_n, l_n,
                    l_growth(&LongRow::plainNs), l_growth(&LongRow::lineNs), l_growth(&LongRow::batchNs));
    }

    if (i_onlyN > 0)
        return;
    RoomForm l_tab(QStringLiteral("flood"));
    l_tab.resize(800, 600);
    l_tab.show();
    for (int i = 0; i < 300; ++i)
        l_tab.OnRoomChat(QStringLiteral("flood"), QStringLiteral("user%1").arg(i % 7), Line(i));
    while (l_tab.Showing())
        l_tab.ShowSlice();
    const QString l_filler = QStringLiteral("some <words> & more ").repeated(QuickOr(50, 1000));
    for (int i = 0; i <= 100; ++i)
        l_tab.OnRoomChat(QStringLiteral("flood"), QStringLiteral("flooder"),
                         QStringLiteral("long line %1 ").arg(i) + l_filler);
    QElapsedTimer l_timer;
    l_timer.start();
    l_tab.ShowSlice(QDeadlineTimer(TurnScheduler::TurnBudgetMs));
    const double l_firstMs = double(l_timer.nsecsElapsed()) / 1e6;
    int l_steps = 1;
    qint64 l_longestNs = 0;
    QElapsedTimer l_all;
    l_all.start();
    while (l_tab.Showing())
    {
        l_timer.restart();
        l_tab.ShowSlice(QDeadlineTimer(TurnScheduler::TurnBudgetMs));
        l_longestNs = qMax(l_longestNs, l_timer.nsecsElapsed());
        ++l_steps;
        QCoreApplication::processEvents();
    }
    std::printf("  room tab after 300 short lines, 101 lines of 20,000 characters, %d ms a step: first step "
                "%.1f ms, longest after it %.1f ms, %d steps, %.1f ms in all\n",
                TurnScheduler::TurnBudgetMs, l_firstMs, double(l_longestNs) / 1e6, l_steps,
                l_firstMs + double(l_all.nsecsElapsed()) / 1e6);
}

// Handed to the session as the reader would, then run to the end on the turn runner.
void HandRoomList(Session& io_session, const QByteArray& i_frame)
{
    MemStream l_stream;
    l_stream.WriteBuffer(i_frame.constData() + 8, static_cast<unsigned long>(i_frame.size() - 8));
    SetSetting("accept_room_list", "yes");
    io_session.Client().HandleMessage(64, l_stream);
    BenchRequire(RunTurnsUntilIdle(), "the scheduler ran out of work within two minutes");
}

// Microseconds per room for filling a list of `i_rooms` member rooms, and for all of them losing the role.
// With i_keepPublic the list that takes the roles names the public rooms again, so that no room is let go
// with them: at 10N the empty list also lets every unlisted room go, as the rooms kept unlisted are fewer.
std::pair<double, double> RoomRoles(int i_rooms, bool i_keepPublic = false)
{
    d.RemoveAllItems();
    Session l_session;
    if (!l_session.Login(QStringLiteral("bencher")))
        return {0, 0};
    QTreeWidget l_tree;
    QTabWidget l_tabs;
    l_tree.setSortingEnabled(true);
    l_tree.resize(300, 600);
    l_tree.show();
    RoomList l_list(&l_tree, &l_tabs);
    l_list.Watch();
    QStringList l_public;
    QStringList l_member;
    QList<qint32> l_counts;
    for (int l_r = 0; l_r < i_rooms; ++l_r)
    {
        l_public << QStringLiteral("public %1").arg(l_r);
        l_member << QStringLiteral("member %1").arg(l_r);
        l_counts << l_r % 300;
    }
    QElapsedTimer l_timer;
    l_timer.start();
    HandRoomList(l_session, ServerMessages::RoomList(l_public, l_counts, {}, {}, l_member, l_counts));
    QCoreApplication::processEvents();
    const double l_fill = double(l_timer.nsecsElapsed()) / 1e3 / (2.0 * i_rooms);
    l_timer.restart();
    HandRoomList(l_session, i_keepPublic ? ServerMessages::RoomList(l_public, l_counts, {}, {}, {}, {})
                                         : ServerMessages::RoomList({}, {}));
    QCoreApplication::processEvents();
    const double l_clear = double(l_timer.nsecsElapsed()) / 1e3 / i_rooms;
    return {l_fill, l_clear};
}

struct CountFigures
{
    double fillUs = 0;   // per room, the first list
    double changeUs = 0; // per room, the list again with every count changed
    qint64 longestMs = 0;
};

// A list of `i_rooms` rooms shown sorted by Users, then the same rooms with new counts: every row
// changes its place in that order.
CountFigures RoomCounts(int i_rooms)
{
    d.RemoveAllItems();
    Session l_session;
    if (!l_session.Login(QStringLiteral("bencher")))
        return {};
    QTreeWidget l_tree;
    QTabWidget l_tabs;
    l_tree.setSortingEnabled(true);
    l_tree.resize(300, 600);
    l_tree.show();
    RoomList l_list(&l_tree, &l_tabs);
    l_list.Watch();
    l_tree.sortByColumn(1, Qt::AscendingOrder);
    // A third each public, owned and member, as a list names at most 131,072 rooms of each kind.
    QStringList l_names[3];
    QList<qint32> l_counts[3];
    QList<qint32> l_newCounts[3];
    for (int l_r = 0; l_r < i_rooms; ++l_r)
    {
        l_names[l_r % 3] << QStringLiteral("counted %1").arg(l_r);
        l_counts[l_r % 3] << qint32(qint64(l_r) * 7919 % 500);
        l_newCounts[l_r % 3] << qint32((qint64(l_r) * 104729 + 13) % 500);
    }
    const auto l_frame = [&l_names](const QList<qint32>* ip_counts)
    {
        return ServerMessages::RoomList(l_names[0], ip_counts[0], l_names[1], ip_counts[1], l_names[2],
                                        ip_counts[2]);
    };
    CountFigures l_figures;
    QElapsedTimer l_timer;
    l_timer.start();
    HandRoomList(l_session, l_frame(l_counts));
    QCoreApplication::processEvents();
    l_figures.fillUs = double(l_timer.nsecsElapsed()) / 1e3 / i_rooms;
    TurnScheduler::Instance().ResetLongestTurn();
    l_timer.restart();
    HandRoomList(l_session, l_frame(l_newCounts));
    QCoreApplication::processEvents();
    l_figures.changeUs = double(l_timer.nsecsElapsed()) / 1e3 / i_rooms;
    l_figures.longestMs = TurnScheduler::Instance().LongestTurnMs();
    return l_figures;
}

void RunRoomCountsGrowth()
{
    // Long enough at N that the room list keeps the rows' places itself rather than letting the list sort.
    const int l_n = 26214;
    const CountFigures l_small = RoomCounts(l_n);
    const CountFigures l_large = RoomCounts(10 * l_n);
    GrowthLine("baseline room list fill, sorted by Users", l_n, l_small.fillUs, l_large.fillUs, "us/room");
    GrowthLine("growth room counts, sorted by Users", l_n, l_small.changeUs, l_large.changeUs, "us/room");
    std::printf("  longest turn of the counts: N %lld ms, 10N %lld ms\n",
                static_cast<long long>(l_small.longestMs), static_cast<long long>(l_large.longestMs));
}

struct UserFigures
{
    double us = 0; // per user
    qint64 longestMs = 0;
    std::string longestStep;
};

// A join of `i_users` users filling a room tab: the cost per user, and the scheduler's longest turn and step.
UserFigures RoomUsers(int i_users)
{
    Session l_session;
    if (!l_session.Login(QStringLiteral("bencher")))
        return {};
    const QString l_room = QStringLiteral("growth room %1").arg(i_users);
    RoomForm l_tab(l_room);
    l_tab.resize(1000, 700);
    l_tab.show();
    QList<ServerMessages::RoomUser> l_users;
    for (int l_u = 0; l_u < i_users; ++l_u)
    {
        ServerMessages::RoomUser l_user;
        l_user.name = QStringLiteral("user %1 of %2").arg(l_u).arg(i_users);
        l_user.country = QStringLiteral("NL");
        l_users << l_user;
    }
    const QByteArray l_join = ServerMessages::JoinedRoom(l_room, l_users);
    const LongestStep l_step;
    TurnScheduler::Instance().ResetLongestTurn();
    QElapsedTimer l_timer;
    l_timer.start();
    l_session.Deliver(l_join);
    BenchRequire(RunTurnsUntilIdle(), "the scheduler ran out of work within two minutes");
    QCoreApplication::processEvents();
    return {double(l_timer.nsecsElapsed()) / 1e3 / i_users, TurnScheduler::Instance().LongestTurnMs(), l_step.Name()};
}

// Microseconds per line for `i_count` private lines, each from a new sender when i_newSenders, else all
// from one sender.
double PrivateLineMicros(const QString& i_prefix, int i_count, bool i_newSenders)
{
    QElapsedTimer l_timer;
    l_timer.start();
    for (int l_i = 0; l_i < i_count; ++l_i)
        LogChat(ChatLogKind::User, i_newSenders ? i_prefix + QString::number(l_i) : i_prefix,
                QStringLiteral("[Mar 5 2:07:09 pm][someone] hello there %1").arg(l_i));
    return double(l_timer.nsecsElapsed()) / 1e3 / i_count;
}

void RunPrivateSendersGrowth()
{
    SetSetting("log_private_chat", "yes");
    const int l_n = 5000;
    // Warm the folder and the allowance before anything is measured.
    PrivateLineMicros(QStringLiteral("warm "), 200, true);
    const double l_baseline = PrivateLineMicros(QStringLiteral("known"), l_n, false);
    const double l_small = PrivateLineMicros(QStringLiteral("small "), l_n, true);
    const double l_large = PrivateLineMicros(QStringLiteral("large "), 10 * l_n, true);
    std::printf("baseline private lines of one known sender: N=%d %.1f us/line\n", l_n, l_baseline);
    GrowthLine("growth private senders", l_n, l_small, l_large, "us/sender");
}

struct ListFigures
{
    double firstUs = 0; // per room, the first list
    double freshUs = 0; // per room, each later list of fresh names
    qint64 longestMs = 0;
    size_t roomsLeft = 0;
    qint64 longestStepMs = 0;
    std::string longestStep;
};

// Three lists of `i_rooms` rooms with fresh names each, the first asked for, into a sorted room list.
ListFigures FreshLists(int i_rooms)
{
    d.RemoveAllItems();
    Session l_session;
    if (!l_session.Login(QStringLiteral("bencher")))
        return {};
    QTreeWidget l_tree;
    QTabWidget l_tabs;
    l_tree.setSortingEnabled(true);
    l_tree.resize(300, 600);
    l_tree.show();
    RoomList l_list(&l_tree, &l_tabs);
    l_list.Watch();
    ListFigures l_figures;
    const LongestStep l_step;
    QElapsedTimer l_timer;
    for (int l_generation = 0; l_generation < 3; ++l_generation)
    {
        QStringList l_names[3];
        QList<qint32> l_counts[3];
        for (int l_kind = 0; l_kind < 3; ++l_kind)
            for (int l_r = 0; l_r < i_rooms / 3; ++l_r)
            {
                l_names[l_kind] << QStringLiteral("g%1 %2 %3").arg(l_generation).arg(l_kind).arg(l_r);
                l_counts[l_kind] << l_r % 500;
            }
        const QByteArray l_frame = ServerMessages::RoomList(l_names[0], l_counts[0], l_names[1], l_counts[1],
                                                            l_names[2], l_counts[2]);
        TurnScheduler::Instance().ResetLongestTurn();
        l_timer.restart();
        HandRoomList(l_session, l_frame);
        QCoreApplication::processEvents();
        const double l_us = double(l_timer.nsecsElapsed()) / 1e3 / i_rooms;
        if (l_generation == 0)
            l_figures.firstUs = l_us;
        else
            l_figures.freshUs += l_us / 2;
        l_figures.longestMs = std::max(l_figures.longestMs, TurnScheduler::Instance().LongestTurnMs());
    }
    l_figures.roomsLeft = d.GetType("room")->ItemCount();
    l_figures.longestStepMs = l_step.Ms();
    l_figures.longestStep = l_step.Name();
    return l_figures;
}

void RunRoomListGrowth()
{
    const int l_n = 39321;
    const ListFigures l_small = FreshLists(l_n);
    const ListFigures l_large = FreshLists(10 * l_n);
    GrowthLine("baseline first room list", l_n, l_small.firstUs, l_large.firstUs, "us/room");
    GrowthLine("growth rooms in a list", l_n, l_small.freshUs, l_large.freshUs, "us/room");
    std::printf("  longest turn: N %lld ms, 10N %lld ms; rooms kept after three lists: N %zu, 10N %zu\n",
                static_cast<long long>(l_small.longestMs), static_cast<long long>(l_large.longestMs),
                l_small.roomsLeft, l_large.roomsLeft);
    std::printf("  longest step at 10N: %lld ms, of %s\n", static_cast<long long>(l_large.longestStepMs),
                l_large.longestStep.c_str());
}

void Growth()
{
    const int l_rooms = 13107;
    const auto [l_fillN, l_clearN] = RoomRoles(l_rooms);
    const auto [l_fill10N, l_clear10N] = RoomRoles(10 * l_rooms);
    GrowthLine("baseline room list fill", 2 * l_rooms, l_fillN, l_fill10N, "us/room");
    GrowthLine("growth rooms with roles", l_rooms, l_clearN, l_clear10N, "us/room");
    const double l_keptN = RoomRoles(l_rooms, true).second;
    const double l_kept10N = RoomRoles(10 * l_rooms, true).second;
    GrowthLine("growth rooms with roles, none let go", l_rooms, l_keptN, l_kept10N, "us/room");
    const int l_users = 2000;
    const UserFigures l_usersN = RoomUsers(l_users);
    const UserFigures l_users10N = RoomUsers(10 * l_users);
    GrowthLine("growth users in one room", l_users, l_usersN.us, l_users10N.us, "us/user");
    std::printf("  longest turn of the join: N %lld ms, 10N %lld ms; longest step at 10N of %s\n",
                static_cast<long long>(l_usersN.longestMs), static_cast<long long>(l_users10N.longestMs),
                l_users10N.longestStep.c_str());
}

} // namespace

int main(int argc, char* argv[])
{
    BenchStart(argc, argv);
    // The quick run: the smallest sizes.
    if (QuickRun())
    {
        g_lines = 500;
    }
    const BenchHome l_home;
    QApplication l_app(argc, argv);

    new TimerManager();
    new DataSaver();
    DeclareSettingsTypes(dataSaver);
    Server* lp_declarer = new Server(QStringLiteral("127.0.0.1"), 1);
    lp_declarer->CreateData();
    DeclarePeerNetworkTypes();
    DeclareChatTypes();
    DeclareUsersTypes(dataSaver);
    WriteMainWindowDefaults();

    if (argc > 1 && std::strcmp(argv[1], "--growth") == 0)
    {
        Growth();
        RunRoomListGrowth();
        RunRoomCountsGrowth();
        RunPrivateSendersGrowth();
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--room-lists") == 0)
    {
        RunRoomListGrowth();
        return 0;
    }
    if (argc > 3 && std::strcmp(argv[1], "--long-lines") == 0)
    {
        // One way at one length, once: for a profiler.
        const int l_length = std::atoi(argv[2]);
        const LongWay l_way = std::strcmp(argv[3], "plain") == 0  ? LongWay::Plain
                              : std::strcmp(argv[3], "line") == 0 ? LongWay::ByLine
                                                                  : LongWay::Batch;
        std::printf("%d characters, %s: %.1f ms\n", l_length, argv[3],
                    double(ShowLongLines(LongMarkups(100, l_length), l_way)) / 1e6);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--long-lines") == 0)
    {
        RunLongLines(argc > 2 ? std::atoi(argv[2]) : 0);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--bound") == 0)
    {
        RunBoundAlone();
        return 0;
    }
    Run("1. room view, bounded, logging on", ChatLogKind::Room, true);
    Run("2. room view, bounded, logging off", ChatLogKind::Room, false);
    Run("3. private view, unbounded, logging on", ChatLogKind::User, true);
    RunRoomTab(false);
    RunRoomTab(true);
    RunBoundAlone();
    RunLongLines();
    return 0;
}
