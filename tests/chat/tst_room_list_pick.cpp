// The reader's pick and place in the room list against a plain model of the rooms: rooms come, go, change
// their counts and marks while the list fills and puts its rows in order over turns, the reader picks rows
// in between, and once the list is at rest the picked room is the one current and selected row, the room he
// put at the top of the view is still there, and the rows are the model's, in its order. The turns are the
// test's (one unit a step, by a clock that jumps): a run meets the same phases on an idle or a loaded
// machine.
#include "ChatFixture.h"
#include "FunctionHandler.h"
#include "OneUnitATurn.h"
#include "TestMain.h"
#include "ThrownKinds.h"
#include "chat/RoomList.h"
#include "chat/RoomListItemWidget.h"
#include "server/ServerStore.h"
#include "store/GeneralFunctions.h"
#include "store/TurnScheduler.h"
#include "store/Type.h"

#include <QRandomGenerator>
#include <QTabWidget>
#include <QTreeWidget>

#include <array>
#include <map>
#include <set>
#include <stdexcept>

namespace
{

class Handlers : public DataHandler
{
public:
    template <class T> EventHandlerBase<T>* Make(std::function<void(T)> i_function)
    {
        return AddHandler(new FunctionHandler<T>(std::move(i_function)));
    }
};

// Keeps the lines logged while it is installed.
class CapturingSink : public LogSink
{
public:
    CapturingSink() { mp_previous = SetLogSink(this); }
    ~CapturingSink() override { SetLogSink(mp_previous); }
    void Log(const QString& i_category, int, const QString& i_message, const ItemPtr&) override
    {
        m_lines << i_category + QStringLiteral(": ") + i_message;
    }

    QStringList m_lines;

private:
    LogSink* mp_previous = nullptr;
};

// The rooms as the store holds them: a count and whether the user is a member.
struct ModelRoom
{
    int count = 0;
    bool member = false;
};

struct ShownList
{
    explicit ShownList(int i_column) : list(&tree, &tabs)
    {
        tree.setSortingEnabled(true);
        tree.resize(300, 400);
        tree.show();
        list.Watch();
        tree.sortByColumn(i_column, Qt::AscendingOrder);
    }
    QTreeWidget tree;
    QTabWidget tabs;
    RoomList list;
};

// What the event loop does between the reader's acts: the list's turns and the toolkit's own sorting.
void Settle()
{
    QVERIFY(TurnScheduler::Instance().RunUntilIdle());
    QCoreApplication::processEvents();
    QVERIFY(TurnScheduler::Instance().RunUntilIdle());
    QCoreApplication::processEvents();
}

class Run
{
public:
    Run(quint32 i_seed, int i_column) : m_random(i_seed), m_shown(i_column), m_column(i_column) {}

    QTreeWidget& Tree() { return m_shown.tree; }

    // Turns of the event loop until the list is at rest. Under OneUnitATurn a turn steps each task once, for
    // one unit; before it the fill gets a number of units more that the run draws, as a turn's budget holds
    // more or fewer on a faster or slower machine. Where the phases fall is the seed's, not the machine's.
    void SettleInTurns()
    {
        for (int l_turn = 0; l_turn < 100000 && TurnScheduler::Instance().ActiveCount() > 0; ++l_turn)
        {
            for (int l_units = int(m_random.bounded(m_unitsPerTurn)); l_units > 0 && List().Filling();
                 --l_units)
                List().FillSlice();
            TurnScheduler::Instance().RunOneTurn();
            if (m_random.bounded(3) == 0)
                QCoreApplication::processEvents();
        }
        Settle();
    }
    // The most units of the fill a turn gives it, plus one.
    int m_unitsPerTurn = 1;
    int m_thrownAtAdd = 0;
    int m_thrownAtRemove = 0;
    RoomList& List() { return m_shown.list; }

    void AddRooms(int i_count)
    {
        for (int l_i = 0; l_i < i_count; ++l_i)
        {
            const QString l_name = QStringLiteral("room %1").arg(m_next++ * 7919 % 1000003);
            const int l_users = int(m_random.bounded(40));
            ItemPtr l_room;
            try
            {
                l_room = d.GetType("room")->GetItem(Value(l_name));
            }
            catch (...)
            {
                // A watcher of the room's row threw while the row was made at once: the room is in the
                // store all the same.
                TurnScheduler::DescribeThrown();
                ++m_thrownAtAdd;
                l_room = d.GetType("room")->HasItem(Value(l_name));
            }
            if (l_users)
                ServerStore::SetValue(l_room, "user_count", Value(l_users));
            m_rooms[l_name].count = l_users;
        }
    }

    // As a click on a column's header does: the list sorts by it.
    void SortBy(int i_column)
    {
        Tree().sortByColumn(i_column, Qt::AscendingOrder);
        m_column = i_column;
    }

    // A room other than the one the reader keeps at the top (whose own moves are checked on their own).
    QString AnyRoom()
    {
        for (;;)
        {
            auto l_it = m_rooms.begin();
            std::advance(l_it, m_random.bounded(int(m_rooms.size())));
            if (l_it->first != m_top)
                return l_it->first;
        }
    }

    void ChangeCounts(int i_count)
    {
        for (int l_i = 0; l_i < i_count; ++l_i)
        {
            const QString l_name = AnyRoom();
            const int l_users = 1 + int(m_random.bounded(60));
            ServerStore::SetValue(d.GetType("room")->HasItem(Value(l_name)), "user_count", Value(l_users));
            m_rooms[l_name].count = l_users;
        }
    }

    void ToggleMembers(int i_count)
    {
        for (int l_i = 0; l_i < i_count; ++l_i)
        {
            const QString l_name = AnyRoom();
            ModelRoom& l_room = m_rooms[l_name];
            l_room.member = !l_room.member;
            ServerStore::SetFlag(d.GetType("room")->HasItem(Value(l_name)), "is_member", l_room.member);
        }
    }

    // The picked room changes rank, in the order the list sorts by: its count, or its mark.
    void ChangePicked()
    {
        if (m_picked.isEmpty() || m_picked == m_top)
            return;
        const ItemPtr l_room = d.GetType("room")->HasItem(Value(m_picked));
        ModelRoom& l_model = m_rooms[m_picked];
        if (m_column == 1)
        {
            l_model.count =
                l_model.count > 30 ? 1 + int(m_random.bounded(10)) : 40 + int(m_random.bounded(20));
            ServerStore::SetValue(l_room, "user_count", Value(l_model.count));
            return;
        }
        l_model.member = !l_model.member;
        ServerStore::SetFlag(l_room, "is_member", l_model.member);
    }

    // Now and then the picked room among them: its row goes, and the list hands the current row on.
    void RemoveRooms(int i_count)
    {
        if (!m_picked.isEmpty() && m_picked != m_top && m_random.bounded(3) == 0)
            RemoveRoom(m_picked);
        for (int l_i = 0; l_i < i_count && m_rooms.size() > 200; ++l_i)
            RemoveRoom(AnyRoom());
    }

    // As a click on a row in view does: the row becomes current and the only one selected.
    void Pick()
    {
        const int l_height = Tree().viewport()->height();
        QTreeWidgetItem* lp_row = Tree().itemAt(QPoint(5, int(m_random.bounded(l_height))));
        // Often the row shown current, as a reader clicks the row he sees marked.
        if (Tree().currentItem() && m_random.bounded(2) == 0)
            lp_row = Tree().currentItem();
        // While rows are out the view is not laid out again, and may still show one of them: picking it
        // picks nothing.
        if (!lp_row || lp_row->treeWidget() != &Tree())
            return;
        PickRow(lp_row);
    }

    // A click on the row: it becomes current and the only one selected.
    void PickRow(QTreeWidgetItem* ip_row)
    {
        Tree().setCurrentItem(ip_row);
        // The row of a room that left stays in a long list until its rows are next put in order: picked,
        // it goes with the pick, and nothing is left picked.
        m_picked = m_rooms.count(ip_row->text(0)) ? ip_row->text(0) : QString();
    }

    void RemoveRoom(const QString& i_name)
    {
        try
        {
            d.GetType("room")->HasItem(Value(i_name)).Remove();
        }
        catch (...)
        {
            // The store removed the room all the same.
            TurnScheduler::DescribeThrown();
            ++m_thrownAtRemove;
        }
        m_rooms.erase(i_name);
        if (m_picked == i_name)
            m_picked.clear();
    }

    // As a key that moves the pick far does: any row becomes current, and the view goes where it is.
    void Jump()
    {
        const int l_rows = Tree().topLevelItemCount();
        if (l_rows == 0)
            return;
        PickRow(Tree().topLevelItem(int(m_random.bounded(l_rows))));
        m_top.clear();
    }

    // The reader scrolls a row to the top, far enough from the end for it to stay there.
    void Scroll()
    {
        const int l_rows = Tree().topLevelItemCount();
        if (l_rows < 200)
            return;
        QTreeWidgetItem* lp_row = Tree().topLevelItem(int(m_random.bounded(l_rows - 100)));
        Tree().scrollToItem(lp_row, QAbstractItemView::PositionAtTop);
        m_top = lp_row->text(0);
        QCOMPARE(Tree().itemAt(QPoint(0, 0)), lp_row);
    }

    // Units of the list's fill, as turns of the event loop give them (one unit at a time, so that what the
    // reader meets does not depend on how fast a turn goes), and now and then the toolkit's own sorting.
    void Turns(int i_units)
    {
        for (int l_i = 0; l_i < i_units && List().Filling(); ++l_i)
        {
            List().FillSlice();
            if (m_random.bounded(4) == 0)
                QCoreApplication::processEvents();
        }
    }

    // Units of the fill until the list shows only part of its rows (they are out, to come back in order),
    // then a few more: a reader clicks in what he sees then.
    void PartlyOut(int i_more)
    {
        // Counted by the passes that took rows out: rows still to be made also leave the list short.
        const int l_passes = List().RowsTakenOut();
        while (List().Filling() && List().RowsTakenOut() == l_passes)
            List().FillSlice();
        Turns(i_more);
    }

    // One of the things that happen between two looks at the list, the reader's picks among them.
    void Step()
    {
        switch (m_random.bounded(9))
        {
        case 8:
            ChangePicked();
            break;
        case 0:
            AddRooms(1 + int(m_random.bounded(3 * g_roomRowsPerSlice)));
            break;
        case 1:
            AddRooms(1 + int(m_random.bounded(5)));
            break;
        case 2:
            ChangeCounts(1 + int(m_random.bounded(m_random.bounded(2) ? 10 : 4 * g_roomRowsPlacedOneByOne)));
            break;
        case 3:
            ToggleMembers(1 + int(m_random.bounded(2 * g_roomRowsPlacedOneByOne)));
            break;
        case 4:
            RemoveRooms(1 + int(m_random.bounded(20)));
            if (m_random.bounded(2))
                Pick();
            break;
        case 5:
            Pick();
            break;
        case 6:
            Jump();
            break;
        default:
            // Turns with a pick after each, as a reader clicks while the list puts its rows in order.
            for (int l_turns = 1 + int(m_random.bounded(4)); l_turns > 0; --l_turns)
            {
                Turns(1);
                if (m_random.bounded(2))
                    Pick();
                else
                    Jump();
            }
            break;
        }
    }

    // At rest: the model's rooms in its order.
    void CheckRows()
    {
        SettleInTurns();
        QVERIFY(!List().Filling());
        QCOMPARE(Tree().topLevelItemCount(), int(m_rooms.size()));
        std::set<QString> l_shown;
        for (int l_i = 0; l_i < Tree().topLevelItemCount(); ++l_i)
        {
            const QTreeWidgetItem* lp_row = Tree().topLevelItem(l_i);
            const auto l_it = m_rooms.find(lp_row->text(0));
            QVERIFY2(l_it != m_rooms.end(), qPrintable(lp_row->text(0)));
            QCOMPARE(lp_row->text(1), l_it->second.count ? QString::number(l_it->second.count) : QString());
            l_shown.insert(lp_row->text(0));
            if (l_i == 0)
                continue;
            const QTreeWidgetItem* lp_before = Tree().topLevelItem(l_i - 1);
            QVERIFY2(m_column == 0 ? !RoomNameLess(lp_row->text(0), lp_before->text(0))
                                   : !RoomCountLess(lp_row->text(1), lp_before->text(1)),
                     qPrintable(lp_before->text(0) + QStringLiteral(" / ") + lp_row->text(0)));
        }
        QCOMPARE(l_shown.size(), m_rooms.size());
    }

    // At rest: the picked room current and alone selected, the kept room at the top; what differs, if any.
    QString Lost()
    {
        const auto l_name = [](const QTreeWidgetItem* ip_row)
        { return ip_row ? ip_row->text(0) : QStringLiteral("none"); };
        if (!m_picked.isEmpty())
        {
            const QList<QTreeWidgetItem*> l_selected = Tree().selectedItems();
            if (l_name(Tree().currentItem()) != m_picked || l_selected.size() != 1 ||
                l_selected.first()->text(0) != m_picked)
                return QStringLiteral("picked %1, current %2, %3 selected")
                    .arg(m_picked, l_name(Tree().currentItem()))
                    .arg(l_selected.size());
        }
        if (!m_top.isEmpty() && l_name(Tree().itemAt(QPoint(0, 0))) != m_top)
            return QStringLiteral("kept %1 at the top, shown %2")
                .arg(m_top, l_name(Tree().itemAt(QPoint(0, 0))));
        return QString();
    }

    QRandomGenerator m_random;

private:
    ShownList m_shown;
    int m_column;
    int m_next = 0;
    std::map<QString, ModelRoom> m_rooms;
    QString m_picked;
    QString m_top;
};

} // namespace

class TestRoomListPick : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { DeclareChatSchemaOnce(); }
    void init() { ResetChatStore(); }

    void thePickAndThePlaceOutlastEveryChange_data()
    {
        QTest::addColumn<int>("rooms");
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("runs");
        // Made at once; filled over turns and sorted by the list; filled and put in order over turns.
        for (const int l_column : {0, 1})
        {
            const char* lp_by = l_column == 0 ? "name" : "users";
            QTest::addRow("%d rooms by %s", g_roomRowsPerSlice / 2, lp_by)
                << g_roomRowsPerSlice / 2 << l_column << 6;
            QTest::addRow("%d rooms by %s", 4 * g_roomRowsPerSlice, lp_by)
                << 4 * g_roomRowsPerSlice << l_column << 5;
            QTest::addRow("%d rooms by %s", g_roomRowsSortedAtOnce + 2000, lp_by)
                << g_roomRowsSortedAtOnce + 2000 << l_column << 3;
        }
    }
    void thePickAndThePlaceOutlastEveryChange()
    {
        QFETCH(int, rooms);
        QFETCH(int, column);
        QFETCH(int, runs);
        QStringList l_lost;
        const OneUnitATurn l_steps;
        for (int l_run = 0; l_run < runs; ++l_run)
        {
            init();
            const quint32 l_seed = quint32(rooms * 31 + column * 7 + l_run);
            Run l_model(l_seed, column);
            // Fast and slow machines: up to this many units of the fill in a turn.
            l_model.m_unitsPerTurn = std::array<int, 3>{1, 4, 16}[size_t(l_run % 3)];
            // The reader picks while the first list is still coming in.
            l_model.AddRooms(rooms);
            for (int l_i = 0; l_i < 12; ++l_i)
            {
                if (l_i % 3 == 0)
                    l_model.Pick();
                if (l_i % 5 == 4)
                    l_model.Jump();
                l_model.Turns(1);
            }
            for (int l_round = 0; l_round < 3; ++l_round)
            {
                l_model.SettleInTurns();
                l_model.Scroll();
                for (int l_i = 0; l_i < 20; ++l_i)
                    l_model.Step();
                if (l_round == 0)
                {
                    // The picked room changes rank with a few others.
                    l_model.Jump();
                    l_model.ChangeCounts(5);
                    l_model.ChangePicked();
                    l_model.ToggleMembers(5);
                }
                else
                {
                    // The last pick lands in some phase of a change that moves many rows.
                    l_model.ChangeCounts(4 * g_roomRowsPlacedOneByOne);
                    l_model.ToggleMembers(2 * g_roomRowsPlacedOneByOne);
                    l_model.AddRooms(g_roomRowsPerSlice);
                    // In the last round, a pick right after the first rows left and another after the next
                    // unit, in the rows still in: the picked row leaves, and hands on its place.
                    const bool l_last = l_round == 2;
                    l_model.PartlyOut(l_last ? 0 : int(l_model.m_random.bounded(4)));
                    if (l_round % 2)
                        l_model.Jump();
                    else
                        l_model.Pick();
                    l_model.Turns(l_last ? 1 : 1 + int(l_model.m_random.bounded(2)));
                    l_model.Pick();
                }
                l_model.SettleInTurns();
                QVERIFY(!l_model.List().Filling());
                l_model.CheckRows();
                if (QTest::currentTestFailed())
                {
                    qWarning("seed %u, round %d", l_seed, l_round);
                    return;
                }
                const QString l_what = l_model.Lost();
                if (!l_what.isEmpty())
                {
                    l_lost << QStringLiteral("seed %1, round %2: %3").arg(l_seed).arg(l_round).arg(l_what);
                    break;
                }
            }
        }
        QVERIFY2(l_lost.isEmpty(), qPrintable(QStringLiteral("%1 of %2 runs: ").arg(l_lost.size()).arg(runs) +
                                              l_lost.join(QStringLiteral("; "))));
    }

    // The list's own moves hand the current row to a neighbour (a current row that leaves the view's model
    // passes it on, selected); the reader then clicks that neighbour, as the row he sees: a click on a row
    // already current and selected raises no notice, and that click is still his pick.
    void aClickOnTheRowTheListMadeCurrentIsAPick_data()
    {
        QTest::addColumn<int>("rooms");
        // A short list deletes a row at once; a long one takes its rows out to put them back in order.
        QTest::addRow("%d rooms, a row deleted", 2000) << 2000;
        QTest::addRow("%d rooms, rows taken out", g_roomRowsSortedAtOnce + 2000)
            << g_roomRowsSortedAtOnce + 2000;
    }
    void aClickOnTheRowTheListMadeCurrentIsAPick()
    {
        QFETCH(int, rooms);
        const OneUnitATurn l_steps;
        Run l_model(11, 0);
        l_model.AddRooms(rooms);
        l_model.SettleInTurns();
        QTreeWidget& l_tree = l_model.Tree();
        l_tree.scrollToBottom();
        if (rooms < g_roomRowsSortedAtOnce)
        {
            QTreeWidgetItem* const lp_gone = l_tree.topLevelItem(rooms / 2);
            l_model.PickRow(lp_gone);
            l_model.RemoveRoom(lp_gone->text(0));
        }
        else
        {
            // Rows change rank, too many to be placed one by one: the rows leave from the last one up.
            l_model.ToggleMembers(2 * g_roomRowsPlacedOneByOne);
            l_model.PartlyOut(0);
            QVERIFY(l_tree.topLevelItemCount() < rooms);
            l_model.PickRow(l_tree.topLevelItem(l_tree.topLevelItemCount() - 1));
            l_model.List().FillSlice();
        }
        // The reader clicks the row the list shows as current, or where it would be.
        QTreeWidgetItem* lp_clicked = l_tree.currentItem();
        if (!lp_clicked)
            lp_clicked = l_tree.topLevelItem(rooms < g_roomRowsSortedAtOnce ? rooms / 2
                                                                            : l_tree.topLevelItemCount() - 1);
        QVERIFY(lp_clicked && lp_clicked->treeWidget() == &l_tree);
        l_model.PickRow(lp_clicked);
        l_model.SettleInTurns();
        QCOMPARE(l_tree.currentItem(), lp_clicked);
        QCOMPARE(l_tree.selectedItems(), QList<QTreeWidgetItem*>{lp_clicked});
        l_model.CheckRows();
        QCOMPARE(l_model.Lost(), QString());
    }

    // Driven unit by unit, the fill says with each unit whether more is left, and with nothing left says so
    // whatever else it would wait for: a caller's loop on it ends with the list at rest.
    void aFillSliceSaysWhetherMoreIsLeft_data()
    {
        QTest::addColumn<int>("rooms");
        QTest::addColumn<int>("column");
        QTest::addRow("%d rooms by name", 4 * g_roomRowsPerSlice) << 4 * g_roomRowsPerSlice << 0;
        QTest::addRow("%d rooms by users", g_roomRowsSortedAtOnce + 2000)
            << g_roomRowsSortedAtOnce + 2000 << 1;
    }
    void aFillSliceSaysWhetherMoreIsLeft()
    {
        QFETCH(int, rooms);
        QFETCH(int, column);
        const OneUnitATurn l_steps;
        Run l_model(3, column);
        for (int l_list = 0; l_list < 2; ++l_list)
        {
            l_model.AddRooms(rooms);
            // The second list changes ranks too: the rows go out and back in order.
            if (l_list == 1)
                l_model.ChangeCounts(4 * g_roomRowsPlacedOneByOne);
            int l_units = 0;
            while (l_model.List().FillSlice())
            {
                QVERIFY(l_model.List().Filling());
                QVERIFY2(++l_units < 100000, "the fill never says it is done");
            }
            QVERIFY(!l_model.List().Filling());
            QVERIFY(!l_model.List().FillSlice());
            l_model.CheckRows();
        }
    }

    // A watcher of a row's link to its room throws (the store's own kind, or a standard exception) while
    // rows are made, at once or by the fill over turns. The list is left working: the fill ends, every room
    // shows, in order, with its count, and the next list and counts come in whole.
    void aThrowingWatcherLeavesTheListWorking_data()
    {
        QTest::addColumn<int>("rooms");
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("storeKind");
        // Made at once; filled over turns and sorted by the list; filled and put in order over turns.
        const int l_long = g_roomRowsSortedAtOnce + 2000;
        QTest::addRow("%d rooms by name, store exception", g_roomRowsPerSlice / 2)
            << g_roomRowsPerSlice / 2 << 0 << true;
        QTest::addRow("%d rooms by users, standard exception", 4 * g_roomRowsPerSlice)
            << 4 * g_roomRowsPerSlice << 1 << false;
        QTest::addRow("%d rooms by name, store exception", l_long) << l_long << 0 << true;
        QTest::addRow("%d rooms by users, standard exception", l_long) << l_long << 1 << false;
    }
    void aThrowingWatcherLeavesTheListWorking()
    {
        QFETCH(int, rooms);
        QFETCH(int, column);
        QFETCH(bool, storeKind);
        const OneUnitATurn l_steps;
        Run l_model(5, column);
        Handlers l_handlers;
        int l_made = 0;
        d.GetType("room_node")
            ->itemAdded.insert(l_handlers.Make<ItemPtr>(
                [&](ItemPtr)
                {
                    if (++l_made != rooms / 2)
                        return;
                    if (storeKind)
                        throw new TypeNotFoundException;
                    throw std::runtime_error("watcher failed");
                }));
        l_model.AddRooms(rooms);
        // A short list makes its rows at once: what was thrown reaches whoever added the room.
        QCOMPARE(l_model.m_thrownAtAdd, rooms <= g_roomRowsPerSlice ? 1 : 0);
        l_model.SettleInTurns();
        QVERIFY(l_made > rooms / 2);
        QCOMPARE(TurnScheduler::Instance().ActiveCount(), 0);
        l_model.CheckRows();
        // The next list: new rooms and new counts, each shown.
        l_model.AddRooms(g_roomRowsPerSlice);
        l_model.ChangeCounts(4 * g_roomRowsPlacedOneByOne);
        l_model.SettleInTurns();
        l_model.CheckRows();
    }

    // A watcher of a row's link to its room throws as rooms go and their links with them, on a list short
    // enough to lose a row at once and on one that lets its rows go together. The row of that room goes as
    // the others do, with a line in the log and nothing thrown at whoever removed the room, and the list
    // goes on working: new rooms, new counts and a sort by the other column each come out whole.
    void aThrowingWatcherOfAGoingRowLeavesTheListWorking_data()
    {
        QTest::addColumn<int>("rooms");
        QTest::addColumn<QString>("thrown");
        QTest::addColumn<int>("throwingAt");
        const int l_long = g_roomRowsSortedAtOnce + g_roomRowsPerSlice;
        QTest::addRow("%d rooms, store exception", 300) << 300 << QStringLiteral("store") << 3;
        QTest::addRow("%d rooms, standard exception", 300) << 300 << QStringLiteral("standard") << 1;
        QTest::addRow("%d rooms, anything", 300) << 300 << QStringLiteral("other") << 3;
        QTest::addRow("%d rooms, anything", l_long) << l_long << QStringLiteral("other") << 3;
    }
    void aThrowingWatcherOfAGoingRowLeavesTheListWorking()
    {
        QFETCH(int, rooms);
        QFETCH(QString, thrown);
        QFETCH(int, throwingAt);
        const OneUnitATurn l_steps;
        Run l_model(13, 0);
        l_model.AddRooms(rooms);
        l_model.SettleInTurns();
        Handlers l_handlers;
        int l_gone = 0;
        d.GetType("room_node")
            ->itemRemoved.insert(l_handlers.Make<ItemPtr>(
                [&](ItemPtr)
                {
                    if (++l_gone == throwingAt)
                        Throw(thrown);
                }));
        const CapturingSink l_log;
        l_model.RemoveRooms(5);
        QCOMPARE(l_gone, 5);
        l_model.CheckRows();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(l_model.m_thrownAtRemove, 0);
        QCOMPARE(l_log.m_lines.size(), 1);
        QVERIFY2(l_log.m_lines.first().startsWith(QStringLiteral("Room List: Taking the row of the room ")),
                 qPrintable(l_log.m_lines.first()));
        // The next list: new rooms and new counts, then the reader sorts by the users.
        l_model.AddRooms(g_roomRowsPerSlice);
        l_model.ChangeCounts(4 * g_roomRowsPlacedOneByOne);
        l_model.SettleInTurns();
        l_model.CheckRows();
        l_model.SortBy(1);
        l_model.ChangeCounts(4 * g_roomRowsPlacedOneByOne);
        l_model.SettleInTurns();
        l_model.CheckRows();
    }

    // The room at the top of the view changes rank: the view does not follow it away, the row in its place
    // comes to the top (as the list keeps its place for any other row), and the reader's pick stays.
    void aTopRoomThatMovesLeavesTheView_data()
    {
        QTest::addColumn<int>("rooms");
        QTest::addColumn<int>("column");
        for (const int l_rooms : {2000, g_roomRowsSortedAtOnce + 2000})
            for (const int l_column : {0, 1})
                QTest::addRow("%d rooms by %s", l_rooms, l_column == 0 ? "name" : "users")
                    << l_rooms << l_column;
    }
    void aTopRoomThatMovesLeavesTheView()
    {
        QFETCH(int, rooms);
        QFETCH(int, column);
        const OneUnitATurn l_steps;
        Run l_model(7, column);
        l_model.AddRooms(rooms);
        l_model.SettleInTurns();
        QTreeWidget& l_tree = l_model.Tree();
        const int l_topIndex = rooms / 2;
        QTreeWidgetItem* const lp_top = l_tree.topLevelItem(l_topIndex);
        QTreeWidgetItem* const lp_picked = l_tree.topLevelItem(l_topIndex + 2);
        l_tree.scrollToItem(lp_top, QAbstractItemView::PositionAtTop);
        l_tree.setCurrentItem(lp_picked);
        QCOMPARE(l_tree.itemAt(QPoint(0, 0)), lp_top);
        const ItemPtr l_room = d.GetType("room")->HasItem(Value(lp_top->text(0)));
        if (column == 1)
            ServerStore::SetValue(l_room, "user_count", Value(1000));
        else
            ServerStore::SetFlag(l_room, "is_member");
        l_model.SettleInTurns();
        QVERIFY(l_tree.indexOfTopLevelItem(lp_top) != l_topIndex);
        QCOMPARE(l_tree.indexOfTopLevelItem(l_tree.itemAt(QPoint(0, 0))), l_topIndex);
        QCOMPARE(l_tree.currentItem(), lp_picked);
        QCOMPARE(l_tree.selectedItems(), QList<QTreeWidgetItem*>{lp_picked});
    }
};

QUORVANE_TEST_MAIN(TestRoomListPick)
#include "tst_room_list_pick.moc"
