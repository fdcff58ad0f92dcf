// The room list's order without a tree: seeded rounds of rooms coming, changing rank or count, and going,
// interleaved with units of the fill, on a short list and on one long enough to be filled over turns. At
// rest the list must hold every room once and no other row, stand in the order it sorts by, keep rows whose
// keys did not change in the order they stood among their equals (the rows that came or moved after them),
// delete each row once, and never do more work in one unit than a unit's bound.
#include "TestMain.h"
#include "chat/RoomRowOrder.h"

#include <QtTest>

#include <algorithm>
#include <memory>
#include <random>
#include <unordered_set>
#include <vector>

namespace
{

// A room's row as the order sees it, with what the model knows of it.
class PlainRow final : public RoomOrderRow
{
public:
    PlainRow(const QString& i_name, int i_rank, int i_count) : name(i_name), count(i_count)
    {
        SetKey(i_rank, name);
        ++s_made;
        s_alive.insert(this);
    }
    ~PlainRow() { ++s_deleted; }

    QString name;
    int count = 0;
    bool shown = false;
    // The row came, or its key changed, since the list was last at rest; its place at that rest.
    bool fresh = true;
    int restIndex = -1;
    // The list moved the row itself since the last rest.
    bool tiesLoose = false;

    static inline int s_made = 0;
    static inline int s_deleted = 0;
    static inline std::unordered_set<const PlainRow*> s_alive;

protected:
    QString OrderText(int i_column) const override
    {
        // As the list shows counts: no text for none.
        if (i_column == 0)
            return name;
        return count == 0 ? QString() : QString::number(count);
    }
};

PlainRow* Plain(RoomOrderRow* ip_row)
{
    return static_cast<PlainRow*>(ip_row);
}

// The shown list: a vector, which sorts as the toolkit's list does (stably, by the rows' own comparison) when
// its sorting is turned on or its sort column changes while sorting.
class VectorList final : public RoomOrderList, public RoomOrderHooks
{
public:
    std::vector<PlainRow*> rows;
    int column = 0;
    bool descending = false;
    bool sorting = true;
    bool layoutHeld = false;
    bool rowsOut = false;

    // A row's key changed while the list sorts: the list moves the row where the key now goes, in front of
    // the rows it ties with unless it ties with the row above it, as the toolkit's list does. Among the rows
    // it ties with, nothing is promised then.
    void Moved(PlainRow* ip_row)
    {
        const auto l_at = std::find(rows.begin(), rows.end(), ip_row);
        QVERIFY(l_at != rows.end());
        const size_t l_old = size_t(l_at - rows.begin());
        rows.erase(l_at);
        const bool l_byCount = column != 0;
        const bool l_down = descending;
        const auto l_less = [l_byCount, l_down](const PlainRow* ip_a, const PlainRow* ip_b)
        {
            return l_down ? RoomOrderRow::ListLess(*ip_b, *ip_a, l_byCount)
                          : RoomOrderRow::ListLess(*ip_a, *ip_b, l_byCount);
        };
        size_t l_new = size_t(std::lower_bound(rows.begin(), rows.end(), ip_row, l_less) - rows.begin());
        if (l_new < l_old && !l_less(ip_row, rows[l_old - 1]) && !l_less(rows[l_old - 1], ip_row))
            l_new = l_old;
        rows.insert(rows.begin() + qsizetype(l_new), ip_row);
        ip_row->fresh = true;
        ip_row->tiesLoose = true;
    }

    void Sort()
    {
        const bool l_byCount = column != 0;
        const bool l_down = descending;
        std::stable_sort(rows.begin(), rows.end(),
                         [l_byCount, l_down](const PlainRow* ip_a, const PlainRow* ip_b)
                         {
                             return l_down ? RoomOrderRow::ListLess(*ip_b, *ip_a, l_byCount)
                                           : RoomOrderRow::ListLess(*ip_a, *ip_b, l_byCount);
                         });
    }

    int RowCount() const override { return int(rows.size()); }
    RoomOrderRow* RowAt(int i_index) const override { return rows.at(size_t(i_index)); }
    // Every row is a room's.
    bool BeforeOtherRow(const RoomOrderRow&, int) const override
    {
        [] { QFAIL("a row that is no room's"); }();
        return false;
    }
    bool IsShown(const RoomOrderRow* ip_row) const override
    {
        return static_cast<const PlainRow*>(ip_row)->shown;
    }
    void TakeLastRows(int i_count) override
    {
        QVERIFY(i_count >= 0 && size_t(i_count) <= rows.size());
        for (int l_i = 0; l_i < i_count; ++l_i)
        {
            rows.back()->shown = false;
            rows.pop_back();
        }
    }
    void TakeRow(RoomOrderRow* ip_row) override
    {
        const auto l_it = std::find(rows.begin(), rows.end(), Plain(ip_row));
        QVERIFY(l_it != rows.end());
        Plain(ip_row)->shown = false;
        rows.erase(l_it);
    }
    void AddRows(const std::vector<RoomOrderRow*>& i_rows) override
    {
        QVERIFY(!sorting);
        for (RoomOrderRow* lp_row : i_rows)
            Add(rows.size(), Plain(lp_row));
    }
    void InsertRow(int i_index, RoomOrderRow* ip_row) override
    {
        QVERIFY(!sorting);
        Add(size_t(i_index), Plain(ip_row));
    }
    void DeleteRow(RoomOrderRow* ip_row) override { Delete(Plain(ip_row)); }
    int SortColumn() const override { return column; }
    bool Descending() const override { return descending; }
    bool Sorting() const override { return sorting; }
    void SetSorting(bool i_on) override
    {
        if (i_on && !sorting)
            Sort();
        sorting = i_on;
    }
    void ResumeSortingInOrder() override { sorting = true; }
    void HoldLayout() override { layoutHeld = true; }
    void ShowLayoutNow() override {}
    void ReleaseLayout() override { layoutHeld = false; }
    void ClearSelection(bool) override {}
    void RowsOut(bool i_out) override { rowsOut = i_out; }
    void ForgetRow(const RoomOrderRow*) override {}
    void RestorePick() override {}
    void Schedule() override {}
    bool RowsWaiting() const override { return waiting > 0; }

    // Rooms whose rows are still to be made.
    int waiting = 0;

    void Add(size_t i_at, PlainRow* ip_row)
    {
        QVERIFY2(!ip_row->shown, "a row went into the list twice");
        QVERIFY(PlainRow::s_alive.count(ip_row) == 1);
        ip_row->shown = true;
        rows.insert(rows.begin() + qsizetype(i_at), ip_row);
    }
    static void Delete(PlainRow* ip_row)
    {
        QVERIFY2(PlainRow::s_alive.erase(ip_row) == 1, "a row was deleted twice, or was never made");
        QVERIFY2(!ip_row->shown, "a row was deleted while in the list");
        delete ip_row;
    }
};

// The store-facing side, as the room list drives the order and by the order's own rules of when sorting is
// held and what goes through the fill: rooms come a slice at a time, change rank or count, and go; the fill
// runs a unit at a time.
class Driver
{
public:
    explicit Driver(unsigned i_seed) : m_random(i_seed) {}

    VectorList list;
    std::unique_ptr<RoomRowOrder> order = std::make_unique<RoomRowOrder>(list, list);
    // Every row whose room has not left.
    std::vector<PlainRow*> live;
    // A row's key changed while the rows were being sorted, merged or numbered since the last rest.
    bool keyChangedMidPass = false;
    // The rests at which the order of equal rows was checked.
    int tiesChecked = 0;

    int Random(int i_below) { return int(m_random() % unsigned(i_below)); }

    bool Filling() const { return list.waiting > 0 || order->Busy(); }

    // A unit as the room list's fill runs it: a step of putting the rows in order, else a slice of the
    // waiting rooms' rows, and once none waits, the end of the fill.
    void Unit()
    {
        order->StartUnit();
        if (!order->OrderUnit())
        {
            if (list.waiting > 0)
                MakeRows(std::min(list.waiting, g_roomRowsPerSlice));
            if (list.waiting == 0)
                order->RowsAllIn(Random(2) == 0);
        }
        order->EndUnit();
    }

    // Rooms come; their rows wait for the fill.
    void AddRooms(int i_count)
    {
        list.waiting += i_count;
        order->Fed();
    }

    // Names repeat in other cases, and ranks and counts are few, so that many rows tie.
    void MakeRows(int i_count)
    {
        list.waiting -= i_count;
        order->SliceComing();
        std::vector<RoomOrderRow*> l_batch;
        for (int l_i = 0; l_i < i_count; ++l_i)
        {
            QString l_name = QStringLiteral("room%1").arg(Random(4000));
            if (Random(3) == 0)
                l_name = l_name.toUpper();
            auto* lp_row = new PlainRow(l_name, Random(8), Random(12));
            live.push_back(lp_row);
            l_batch.push_back(lp_row);
        }
        order->Touched(l_batch.size());
        order->AddSlice(l_batch);
    }

    PlainRow* AnyLive() { return live.empty() ? nullptr : live[size_t(Random(int(live.size())))]; }

    // Mostly a few rooms, now and then many.
    int SomeRooms() { return Random(8) == 0 ? 1 + Random(g_roomRowsPerSlice) : 1 + Random(4); }

    void ChangeRank() { ChangeRank(AnyLive(), Random(8)); }
    void ChangeRank(PlainRow* ip_row, int i_rank)
    {
        if (!ip_row || i_rank == ip_row->Rank())
            return;
        KeyChanges(ip_row, false, [&] { ip_row->SetKey(i_rank, ip_row->name); });
    }

    void ChangeCount()
    {
        PlainRow* lp_row = AnyLive();
        const int l_count = Random(12);
        if (!lp_row || l_count == lp_row->count)
            return;
        lp_row->CountChanged();
        KeyChanges(lp_row, true, [&] { lp_row->count = l_count; });
    }

    // As the room list changes a row's key: the order holds the row aside, or else a sorting list moves it.
    template <class Change> void KeyChanges(PlainRow* ip_row, bool i_count, const Change& i_change)
    {
        const bool l_aside = order->KeyChanges(ip_row, i_count);
        if (l_aside)
        {
            ip_row->fresh = true;
            keyChangedMidPass = keyChangedMidPass || order->Ordering();
        }
        i_change();
        // A short list's row tells the toolkit's list of its change, and a sorting list moves it; a long
        // list's rows change quietly.
        if (!l_aside && list.sorting && ip_row->shown && list.RowCount() < g_roomRowsSortedAtOnce)
            list.Moved(ip_row);
    }

    void RemoveRooms(int i_count)
    {
        for (int l_i = 0; l_i < i_count && !live.empty(); ++l_i)
        {
            const size_t l_at = size_t(Random(int(live.size())));
            PlainRow* lp_row = live[l_at];
            live[l_at] = live.back();
            live.pop_back();
            if (order->LeavesAtOnce(lp_row))
            {
                list.TakeRow(lp_row);
                VectorList::Delete(lp_row);
                continue;
            }
            order->RowGone(lp_row);
        }
    }

    void Resort() { Resort(Random(2), Random(2) == 0); }
    void Resort(int i_column, bool i_descending)
    {
        list.column = i_column;
        list.descending = i_descending;
        if (list.sorting)
            list.Sort();
    }

    // Units until the fill ends; false if it never does.
    bool Settle()
    {
        for (int l_unit = 0; l_unit < 100000; ++l_unit)
        {
            if (!Filling())
                return true;
            Unit();
        }
        return false;
    }

private:
    std::mt19937 m_random;
};

bool KeysEqual(const PlainRow* ip_a, const PlainRow* ip_b, bool i_byCount)
{
    return !RoomOrderRow::KeyLess(*ip_a, *ip_b, i_byCount) && !RoomOrderRow::KeyLess(*ip_b, *ip_a, i_byCount);
}

// What the list must show at rest; the rows' places then become the order the next rest is held to.
void CheckAtRest(Driver& io_driver)
{
    VectorList& l_list = io_driver.list;
    QVERIFY(l_list.sorting);
    QVERIFY(!l_list.layoutHeld);
    QVERIFY(!l_list.rowsOut);
    QCOMPARE(l_list.rows.size(), io_driver.live.size());
    QCOMPARE(PlainRow::s_alive.size(), io_driver.live.size());
    // No row goes in twice, so as many rows as rooms, each room's row in, are the rooms' rows alone.
    for (const PlainRow* lp_row : io_driver.live)
        QVERIFY2(lp_row->shown, "a room's row is not in the list");
    const bool l_byCount = l_list.column != 0;
    for (size_t l_i = 0; l_i < l_list.rows.size(); ++l_i)
    {
        const PlainRow* lp_row = l_list.rows[l_i];
        QVERIFY(!lp_row->Gone() && !lp_row->Moved());
        if (l_i == 0)
            continue;
        const PlainRow* lp_before = l_list.rows[l_i - 1];
        const bool l_outOfOrder = l_list.descending ? RoomOrderRow::KeyLess(*lp_before, *lp_row, l_byCount)
                                                    : RoomOrderRow::KeyLess(*lp_row, *lp_before, l_byCount);
        QVERIFY2(!l_outOfOrder, qPrintable(QStringLiteral("out of order at %1: %2 then %3")
                                               .arg(l_i)
                                               .arg(lp_before->name, lp_row->name)));
        // A key that changed while the rows were being sorted or merged may have let rows of equal keys past
        // each other, which the next pass keeps: then the order alone is promised.
        if (io_driver.keyChangedMidPass || lp_before->tiesLoose || lp_row->tiesLoose ||
            !KeysEqual(lp_before, lp_row, l_byCount))
            continue;
        // Of equal rows, those that stood still keep their order, ahead of those that came or moved.
        QVERIFY2(lp_before->fresh || lp_row->fresh || lp_before->restIndex < lp_row->restIndex,
                 qPrintable(QStringLiteral("equal rows swapped at %1").arg(l_i)));
        QVERIFY2(
            !lp_before->fresh || lp_row->fresh,
            qPrintable(QStringLiteral("a row that came or moved went ahead of its equal at %1").arg(l_i)));
    }
    if (!io_driver.keyChangedMidPass)
        ++io_driver.tiesChecked;
    io_driver.keyChangedMidPass = false;
    for (size_t l_i = 0; l_i < l_list.rows.size(); ++l_i)
    {
        l_list.rows[l_i]->fresh = false;
        l_list.rows[l_i]->tiesLoose = false;
        l_list.rows[l_i]->restIndex = int(l_i);
    }
}

} // namespace

class TestRoomRowOrder : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        // A failed case leaves its rows to the next: each case starts with none.
        for (const PlainRow* lp_row : PlainRow::s_alive)
            delete lp_row;
        PlainRow::s_alive.clear();
        PlainRow::s_made = 0;
        PlainRow::s_deleted = 0;
    }

    void randomRounds_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("rounds");
        QTest::addColumn<bool>("endMidFill");
        QTest::addColumn<unsigned>("seed");
        const int l_long = g_roomRowsSortedAtOnce + 4 * g_roomRowsPerSlice;
        QTest::newRow("short list") << 300 << 300 << false << 11u;
        QTest::newRow("short list, ended mid-fill") << 300 << 40 << true << 12u;
        QTest::newRow("long list") << l_long << 30 << false << 13u;
        QTest::newRow("long list, ended mid-fill") << l_long << 8 << true << 14u;
    }

    void randomRounds()
    {
        QFETCH(int, rows);
        QFETCH(int, rounds);
        QFETCH(bool, endMidFill);
        QFETCH(unsigned, seed);
        {
            Driver l_driver(seed);
            l_driver.AddRooms(rows);
            QVERIFY(l_driver.Settle());
            CheckAtRest(l_driver);
            if (QTest::currentTestFailed())
                return;
            l_driver.order->ResetRowsPerUnit();
            for (int l_round = 0; l_round < rounds; ++l_round)
            {
                const int l_steps = 1 + l_driver.Random(12);
                for (int l_step = 0; l_step < l_steps; ++l_step)
                {
                    switch (l_driver.Random(6))
                    {
                    case 0:
                        l_driver.AddRooms(l_driver.SomeRooms());
                        break;
                    case 1:
                        l_driver.ChangeRank();
                        break;
                    case 2:
                        l_driver.ChangeCount();
                        break;
                    case 3:
                        // Rooms go, but the list keeps about its length.
                        if (l_driver.live.size() > size_t(rows) / 2)
                            l_driver.RemoveRooms(l_driver.SomeRooms());
                        break;
                    default:
                        // Units, with ranks changing between them while the rows are put in order.
                        for (int l_unit = l_driver.Random(4); l_unit > 0 && l_driver.Filling(); --l_unit)
                        {
                            l_driver.Unit();
                            if (l_driver.order->Ordering() && l_driver.Random(2) == 0)
                                l_driver.ChangeRank();
                        }
                        break;
                    }
                }
                if (endMidFill && l_round == rounds - 1 && l_driver.Filling())
                    break;
                QVERIFY2(l_driver.Settle(), "the fill never ended");
                CheckAtRest(l_driver);
                if (QTest::currentTestFailed())
                    return;
                if (l_driver.Random(2) == 0)
                {
                    l_driver.Resort();
                    CheckAtRest(l_driver);
                }
            }
            QVERIFY2(l_driver.order->MostRowsPerUnit() <= g_roomRowsPerUnit + g_roomRowsPerUnit / 8,
                     qPrintable(QString::number(l_driver.order->MostRowsPerUnit())));
            // The rounds went through the paths they are meant to: equal rows checked at most rests, rows
            // taken out and put back, and on a long list a few rows placed one by one.
            QVERIFY(l_driver.tiesChecked > rounds / 4);
            QVERIFY(l_driver.order->RowsTakenOut() > 1);
            QCOMPARE(l_driver.list.RowCount() >= g_roomRowsSortedAtOnce, rows >= g_roomRowsSortedAtOnce);
            QCOMPARE(l_driver.order->RowsPlacedOneByOne() > 0, rows >= g_roomRowsSortedAtOnce);
            // The order goes first, with the rows it holds out of the list; the list's own rows go after.
            l_driver.order.reset();
            for (PlainRow* lp_row : l_driver.list.rows)
            {
                lp_row->shown = false;
                VectorList::Delete(lp_row);
            }
        }
        QCOMPARE(PlainRow::s_made, PlainRow::s_deleted);
        QVERIFY(PlainRow::s_alive.empty());
    }

    // Rows whose ranks change while the rows are put in order, each further down the list than the rows
    // numbered so far, go to their places in a pass of their own; the list's next sort of its own, when the
    // reader turns the order around, must find them there, not where their old ranks were numbered.
    void rankChangedWhileOrdered()
    {
        Driver l_driver(21u);
        l_driver.AddRooms(g_roomRowsSortedAtOnce + 2 * g_roomRowsPerSlice);
        QVERIFY(l_driver.Settle());
        CheckAtRest(l_driver);
        // Too many to place one by one: the rows are sorted, merged and numbered.
        l_driver.AddRooms(2 * g_roomRowsPlacedOneByOne);
        // The list's last rows as it stood, from the last one up.
        const std::vector<PlainRow*> l_last(l_driver.list.rows.rbegin(), l_driver.list.rows.rbegin() + 64);
        size_t l_changed = 0;
        for (int l_unit = 0; l_unit < 1000 && l_driver.Filling() && l_changed < l_last.size(); ++l_unit)
        {
            l_driver.Unit();
            if (!l_driver.order->Ordering())
                continue;
            PlainRow* lp_row = l_last[l_changed];
            l_driver.ChangeRank(lp_row, 7 - lp_row->Rank());
            ++l_changed;
        }
        QVERIFY(l_changed > 2);
        QVERIFY(l_driver.Settle());
        CheckAtRest(l_driver);
        l_driver.Resort(0, true);
        CheckAtRest(l_driver);
        l_driver.order.reset();
        for (PlainRow* lp_row : l_driver.list.rows)
        {
            lp_row->shown = false;
            VectorList::Delete(lp_row);
        }
    }
};

QUORVANE_TEST_MAIN(TestRoomRowOrder)
#include "tst_room_row_order.moc"
