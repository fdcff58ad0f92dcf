// The room list's order kept through its fill: sorting held while rows come a slice at a time, the rows'
// order collected, sifted, sorted and merged a unit at a time, the rows taken out and put back in order, the
// rows of rooms that left dropped, and sorting given back to the list. It works on rows and on the shown list
// only through RoomOrderRow, RoomOrderList and RoomOrderHooks: it includes no widget, and never touches the store.
#pragma once

#include "chat/RoomOrderRow.h"
#include "store/SlicedSort.h"

#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The rows one unit of the fill makes, the turn's deadline looked at between units. A room list of hundreds
// of thousands of rooms arrives in one message: its rows are made in slices of this many, with the list's
// sorting off until the last slice, so that the window answers in between and the list is sorted once.
inline constexpr int g_roomRowsPerSlice = 500;
// The longest list to which a new room's row is added at once, to be sorted with the rest by the list.
inline constexpr int g_roomRowsSortedAtOnce = 32 * g_roomRowsPerSlice;
// The most rows one unit of the fill walks, copies, numbers or moves, whatever the list's length: the turn's
// deadline is looked at between units, so a unit is what the turn may overrun by.
inline constexpr int g_roomRowsPerUnit = 16 * g_roomRowsPerSlice;
// The rows put back in order per unit once they are all made.
inline constexpr int g_roomRowsPutBackPerSlice = g_roomRowsPerUnit;
// The comparisons or moves of rows one unit of putting the rows in order does: sorting the rows that changed
// rank, merging them into the rest, numbering the places and turning the order from high to low.
inline constexpr int g_roomRowsOrderedPerSlice = g_roomRowsPerUnit;
// Rows of the list walked per unit of the fill to collect their order.
inline constexpr int g_roomRowsCollectedPerSlice = g_roomRowsPerUnit;
// The most new or re-ranked rows a held list puts in place one by one, each where it belongs, without
// taking the list's rows out: the list keeps its scroll position and its selection.
inline constexpr int g_roomRowsPlacedOneByOne = 64;
// The rows taken out of the list per unit of the fill, before they go back in order: each leaves on its own,
// from the last one up.
inline constexpr int g_roomRowsTakenOutPerSlice = g_roomRowsPerUnit;
// The turns in a row for which putting the rows in order waits while rooms keep coming, moving or going.
inline constexpr int g_roomFillQuietWaits = 256;

// The shown list of room rows, as the order moves them. Rows belong to the list while in it, and to the
// order while taken out; only DeleteRow deletes one.
class RoomOrderList
{
public:
    virtual ~RoomOrderList() = default;

    virtual int RowCount() const = 0;
    // The row at i_index, or null for a row that is no room's.
    virtual RoomOrderRow* RowAt(int i_index) const = 0;
    // Whether the row, in no list yet, sorts before the row at i_index that is no room's, as the list
    // compares the two in its order.
    virtual bool BeforeOtherRow(const RoomOrderRow& i_row, int i_index) const = 0;
    // Whether the row stands in a list.
    virtual bool IsShown(const RoomOrderRow* ip_row) const = 0;
    // Takes the last i_count rows out, each on its own from the last one up.
    virtual void TakeLastRows(int i_count) = 0;
    // Takes the row out wherever it stands.
    virtual void TakeRow(RoomOrderRow* ip_row) = 0;
    // Adds the rows at the end at once.
    virtual void AddRows(const std::vector<RoomOrderRow*>& i_rows) = 0;
    virtual void InsertRow(int i_index, RoomOrderRow* ip_row) = 0;
    // Deletes a row that is in no list.
    virtual void DeleteRow(RoomOrderRow* ip_row) = 0;

    // The column the list shows itself sorted by, and whether from high to low.
    virtual int SortColumn() const = 0;
    virtual bool Descending() const = 0;
    // Whether the list sorts its rows as they come and change.
    virtual bool Sorting() const = 0;
    // Turned on, the list sorts every row.
    virtual void SetSorting(bool i_on) = 0;
    // Turns the sorting of a list in order back on without the list sorting its rows.
    virtual void ResumeSortingInOrder() = 0;

    // The view's layout and painting held while rows come or leave over many turns, shown as it stands, and
    // let go.
    virtual void HoldLayout() = 0;
    virtual void ShowLayoutNow() = 0;
    virtual void ReleaseLayout() = 0;
    // Nothing current or selected while rows move; with i_repaint, only if something was, and the view
    // paints again.
    virtual void ClearSelection(bool i_repaint) = 0;

};

// What the order tells the list's owner beside moving rows, and asks of it: the reader's pick and place, and
// the fill's work still to do.
class RoomOrderHooks
{
public:
    virtual ~RoomOrderHooks() = default;

    // The reader's pick and place: the rows are out, a row goes for good, the list is at rest again.
    virtual void RowsOut(bool i_out) = 0;
    virtual void ForgetRow(const RoomOrderRow* ip_row) = 0;
    virtual void RestorePick() = 0;

    // The fill has more to do: its task runs from the next turn unless it runs.
    virtual void Schedule() = 0;
    // Rooms wait for their rows to be made.
    virtual bool RowsWaiting() const = 0;
};

class RoomRowOrder
{
public:
    RoomRowOrder(RoomOrderList& io_list, RoomOrderHooks& io_hooks);
    // Deletes the rows out of the list, which belong to no list until they are back.
    ~RoomRowOrder();
    RoomRowOrder(const RoomRowOrder&) = delete;
    RoomRowOrder& operator=(const RoomRowOrder&) = delete;

    // Putting rows in order, the list's sorting held or rows being walked: the fill is not over.
    bool Busy() const { return m_sortingHeld || m_phase != Phase::Rows; }
    // Rows in order and in the list: what the reader picked and where he was can be shown again.
    bool AtRest() const { return !m_sortingHeld && m_phase == Phase::Rows; }
    bool SortingHeld() const { return m_sortingHeld; }
    // The rows are being put in order: past the rows' coming, before sorting is given back.
    bool Ordering() const { return m_phase != Phase::Rows; }
    // The order the list sorts by is by counts (another column than the names).
    bool ByCount() const;

    // When a room's row goes through the fill and when the list's sorting is held: asked by the list, and by
    // whatever drives the order in its place, so that both follow one policy.
    // A room came: true when its row is made now and put in place (PlaceOf), false when it waits for the
    // fill (then Fed). i_rowsThisTurn: the rows made at once since the event loop last turned.
    bool MakesRowAtOnce(int i_rowsThisTurn) const;
    // A slice of waiting rows is about to be made: a sorting list holds its sorting, to sort once when the
    // last row is in.
    void SliceComing();
    // A row's count (i_count), or its marks, change its key: when the list sorts by that key, a long sorting
    // list holds its sorting, and while sorting is held the row waits aside for its new place. True when it
    // waits aside; otherwise a sorting list moves it itself.
    bool KeyChanges(RoomOrderRow* ip_row, bool i_count);
    // A row's room left: true when the row leaves the list now, deleted by the caller; otherwise it waits to
    // leave with others (RowGone).
    bool LeavesAtOnce(const RoomOrderRow* ip_row) const;

    // A unit of the fill's work of putting the rows in order, if one is due; false when the rows are to come.
    bool OrderUnit();
    // The fill's end once no row waits: the held order is put right (when no room came for a turn, if the
    // fill may wait) and the list is laid out. True when the fill lets the turn go by first.
    bool RowsAllIn(bool i_mayWait);

    // Holds the list's sorting while rows come or change, and walks the list for its order.
    void HoldSorting();
    // Puts a slice of made rows in the list at once, and notes them for the order.
    void AddSlice(const std::vector<RoomOrderRow*>& i_rows);
    // Remembers a row whose rank changes while sorting is held: it leaves the merged order and goes back
    // in its new place when the fill ends.
    void NoteMoved(RoomOrderRow* ip_row);
    // A row whose room left, to leave the list with others.
    void RowGone(RoomOrderRow* ip_row);
    // Rooms came since the fill's task last waited.
    void Fed() { m_fed = true; }

    // The work of a unit: begun, counted in rows, and ended.
    void StartUnit() { m_unitRows = 0; }
    void Touched(size_t i_rows) { m_unitRows += qint64(i_rows); }
    void EndUnit() { m_mostRowsPerUnit = std::max(m_mostRowsPerUnit, m_unitRows); }

    // Row moves the list made, one by one or by taking its rows out: for tests that count them.
    int RowsPlacedOneByOne() const { return m_placedOneByOne; }
    int RowsTakenOut() const { return m_takenOut; }
    qint64 RowsTakenOutOneByOne() const { return m_rowsTakenOutOneByOne; }
    int GoneRowsDeleted() const { return m_goneDeleted; }
    qint64 GoneRowsWalked() const { return m_goneRowsWalked; }
    qint64 RowsMerged() const { return m_rowsMerged; }
    qint64 MostRowsPerUnit() const { return m_mostRowsPerUnit; }
    void ResetRowsPerUnit() { m_mostRowsPerUnit = 0; }
    // Rows compared to put rows in order, by every room list of the process: for tests that count them.
    static qint64 RowsCompared();

    // Putting the rows in order, a unit at a time: the new rows and the rows that changed rank sorted,
    // merged into the rest, then every row numbered with its place.
    struct RowOrder
    {
        bool byCount = false;
        bool operator()(const RoomOrderRow* ip_row, const RoomOrderRow* ip_other) const;
    };
    // The order the list sorts by: names, or the counts when it sorts by another column.
    RowOrder Less() const;
    // Where a row in no list goes among the list's rows, which stand in the list's order: behind the rows
    // it ties with, where a stable sort would leave it, found by as many comparisons as the list's length
    // has binary digits.
    int PlaceOf(const RoomOrderRow* ip_row) const;

private:
    // The list's rows in order, without the rows that moved: begins the walk, which goes on a slice per
    // unit of the fill (the first slice at once, with i_walkNow); the fill ends only once it is done.
    void CollectOrder(bool i_walkNow = true);
    void CollectSlice();
    bool Collecting() const { return m_collectNext < m_collectEnd; }
    // Puts the few new and moved rows in place one at a time, the list's other rows untouched.
    void PlaceOneByOne();
    // Whether the fill's task lets this turn go by before putting the rows in order; see the source.
    bool WaitForQuiet();
    void FinishFill();
    // A unit of sifting the held lists before the rows go in order: the rows that moved or left leave the
    // order, the rows that left and are still in the list are counted, and the rows that moved join the
    // rows to sort. Each list is walked from a cursor, so no unit walks a whole list.
    void Sift();
    // Once sifted: the rows go to their places one by one, through the list's own sort, or through the
    // sliced sort and merge.
    void SiftDone();
    // Rows that changed rank while the lists were sifted are held aside for the next pass only now: held
    // during the sift, a row already sifted would stay in the order as well. The rows that left meanwhile
    // join those that left first.
    void HoldLaterMoves();
    void HoldLaterGone();
    // A unit of turning the merged order into the order from high to low; true once done.
    bool TurnDown(size_t& io_work);
    void Order();
    void PaceLayout();
    void TakeOut();
    void PutBack();
    void Drop();
    void ReleaseSorting();
    void HoldLayout();
    void ReleaseLayout();

    RoomOrderList& m_list;
    RoomOrderHooks& m_hooks;
    bool m_sortingHeld = false;
    // While sorting is held: the list's rows that stood in it in name order, so that the list is put in
    // order without sorting hundreds of thousands of rows in one turn. Dirty when rows of another kind are
    // in the list.
    std::vector<RoomOrderRow*> m_order;
    bool m_orderDirty = false;
    // The rows walked into m_order stood out of order: they are sorted with the rest, not merged into it.
    bool m_orderUnsorted = false;
    // The walk that collects m_order: the next row, and the rows the list held when it began.
    size_t m_collectNext = 0;
    size_t m_collectEnd = 0;
    // Rows whose rank changed while sorting was held, and the rows made during the hold while they are
    // few: where they go is found when the fill ends.
    std::vector<RoomOrderRow*> m_moved;
    std::vector<RoomOrderRow*> m_fresh;
    // The rows made while sorting is held, to be sorted and merged into the order once, when the fill ends.
    std::vector<RoomOrderRow*> m_unordered;
    bool m_freshOverflow = false;
    // The list stood in ascending order, but for the moved rows, when sorting was held.
    bool m_listInOrder = false;
    int m_placedOneByOne = 0;
    int m_takenOut = 0;
    qint64 m_rowsTakenOutOneByOne = 0;
    // Rows are being taken out.
    bool m_takingOut = false;
    // While rows come a slice at a time, or leave to come back in order, the view does not lay out the whole
    // list after each slice.
    bool m_layoutHeld = false;
    // The rows the list held when it was last laid out while rows came.
    int m_rowsAtLayout = 0;
    int m_goneDeleted = 0;
    qint64 m_rowsMerged = 0;
    qint64 m_unitRows = 0;
    qint64 m_mostRowsPerUnit = 0;
    // Rooms came, moved or went since the fill's task last waited; the turns it waited since the last pass.
    bool m_fed = false;
    int m_quietWaits = 0;
    // Rows whose rooms left the store, still to leave the list: on a long list they leave together, with
    // the rows taken out and put back without them, and are deleted once out, a slice per turn.
    std::vector<RoomOrderRow*> m_gone;
    // While they are deleted: the next row of m_gone to walk, and the rows walked that stay for the next
    // pass.
    size_t m_dropNext = 0;
    std::vector<RoomOrderRow*> m_goneKept;
    qint64 m_goneRowsWalked = 0;
    // The rows going back are in the list's order (else the list sorts them once they are back).
    bool m_orderSorted = true;
    // Once the last row is made, the list takes its rows out and back in order a slice per unit, and sorts
    // again in a unit of its own, where its sort finds every row in place.
    enum class Phase
    {
        Rows,
        Sift,
        Order,
        TakeOut,
        PutBack,
        Drop,
        Sort
    };
    Phase m_phase = Phase::Rows;
    size_t m_putBack = 0;
    // The rows went back in the order the list's sort would give them, and no key changed since.
    bool m_putInOrder = false;
    std::unique_ptr<SlicedSort<RoomOrderRow*, RowOrder>> mp_movedSort;
    std::vector<RoomOrderRow*> m_merged;
    size_t m_mergeLeft = 0;
    size_t m_mergeRight = 0;
    size_t m_placeNext = 0;
    // The last row numbered with a place, none at first.
    size_t m_placedLast = SIZE_MAX;
    // The sift's stages, in the order they run.
    enum class SiftStage
    {
        // The rows that moved or left leave the order, then the new rows.
        DropFromOrder,
        DropFromNew,
        // The rows that left and still stand in the list are counted.
        CountGoneShown,
        // The rows that left leave the rows that moved.
        DropGoneFromMoved,
        // How the rows go in order is chosen: one by one, through the list's sort, or sorted and merged.
        Choose,
        // Sorted and merged: rows walked out of order join the new ones to sort, then the rows that moved,
        // and the sort begins.
        GatherUnsorted,
        GatherMoved
    };
    // The sift: its stage, the list's cursor and where the rows kept go, and the rows that left but are in
    // the list.
    SiftStage m_siftStage = SiftStage::DropFromOrder;
    size_t m_siftRead = 0;
    size_t m_siftWrite = 0;
    size_t m_goneIn = 0;
    std::vector<RoomOrderRow*> m_movedLater;
    std::vector<RoomOrderRow*> m_goneLater;
    // Turning the order from high to low: the whole order reversed a pair at a time, then each group of
    // equal rows reversed back, so that of equal rows the first stays first.
    enum class DownStage
    {
        Reverse,
        RestoreGroups
    };
    DownStage m_downStage = DownStage::Reverse;
    size_t m_downNext = 0;
    size_t m_groupStart = 0;
    size_t m_groupEnd = 0;
    bool m_reversingGroup = false;
    qint32 m_place = 0;
    quint32 m_orderNumber = 0;
};
