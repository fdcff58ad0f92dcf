// The room list of the Rooms tab and the room tabs it opens: one row per `room` item, found again through its
// `room_node` record (an object address read back with AsPtr), fonts for owned, operated and member rooms,
// entering a room from the list, and a tab per room once the server confirms the join. It asks the server
// for nothing but joins and saves nothing; the list and the tab widget belong to the caller's form.
#pragma once

#include "chat/RoomListPlace.h"
#include "store/Data.h"
#include "store/SlicedSort.h"
#include "store/TurnScheduler.h"

#include <QFont>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPoint>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

class ListLayoutHold;
class QRoomListItemWidget;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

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
// The waiting rooms one table of their places holds: a new table is made whole when the last is full.
inline constexpr qsizetype g_roomsPerPendingTable = 65536;
// The turns in a row for which putting the rows in order waits while rooms keep coming, moving or going.
inline constexpr int g_roomFillQuietWaits = 256;

class RoomList : public QObject, public DataHandler
{
    Q_OBJECT

public:
    // Sets up the list's columns and menu; the store is watched only from Watch on.
    RoomList(QTreeWidget* ip_list, QTabWidget* ip_tabs, QObject* ip_parent = nullptr);
    ~RoomList() override;

    // Once the server session's `room` and the chat types are declared.
    void Watch();

    void OnRoomAdded(ItemPtr i_room);
    void OnRoomUserCountChanged(ItemPtr i_room);
    void OnBecomingRoomOwner(ItemPtr i_room);
    void OnBecomingRoomOperator(ItemPtr i_room);
    void OnBecomingRoomMember(ItemPtr i_room);
    void OnLosingRoomRole(ItemPtr i_room);
    void OnEnteredRoom(ConnectionInfo& i_info);
    // A room left the store (no room list names it any more): its row leaves the list.
    void OnRoomRemoved(ItemPtr i_room);

    // Whether the fill is still going: rows waiting to be made, or rows being put in order.
    bool Filling() const { return RowsWaiting() || m_phase != Phase::Rows || m_sortingHeld; }
    // One unit of the fill: the next slice of rows, or the next step of putting them in order; true while
    // more is left. The fill's own task gives it as many units as fit in a turn.
    bool FillSlice();
    // Row moves the list made, one by one or by taking its rows out: for tests that count them.
    int RowsPlacedOneByOne() const { return m_placedOneByOne; }
    int RowsTakenOut() const { return m_takenOut; }
    // Rows taken out of the list, one at a time, to go back in order: for tests that count them.
    qint64 RowsTakenOutOneByOne() const { return m_rowsTakenOutOneByOne; }
    // Rows of rooms that left the store, deleted while out of the list: for tests that count them.
    int GoneRowsDeleted() const { return m_goneDeleted; }
    // Rows of rooms that left, walked to be deleted or kept for the next pass: for tests that count them.
    qint64 GoneRowsWalked() const { return m_goneRowsWalked; }
    // Rows whose text or font changed without the list's model telling its views of each: for tests.
    int QuietChanges() const { return m_quietChanges; }
    // Rows that went through merges of the rows in order with the rows to put among them: for tests.
    qint64 RowsMerged() const { return m_rowsMerged; }
    // Rows compared to put rows in order, by every room list of the process: for tests that count them.
    static qint64 RowsCompared();
    // Rows the fill walked, copied, numbered or moved in its busiest unit since the last reset: for tests
    // that check that no unit's work grows with the list.
    qint64 MostRowsPerUnit() const { return m_mostRowsPerUnit; }
    void ResetRowsPerUnit() { m_mostRowsPerUnit = 0; }
    // Waiting rows and places of them that ended fills let go of, by every room list of the process: still
    // to be freed, and the most freed in one unit (at the fill's end or in a later turn) since the last
    // reset. For tests that check that no unit's freeing grows with the list.
    static size_t PendingLeftToFree();
    static size_t MostPendingFreedInOneUnit();
    static void ResetPendingFreed();

public slots:
    void OnItemDoubleClicked(QTreeWidgetItem* ip_item, int i_column);
    void OnContextMenuRequested(QPoint i_point);
    // Joins the selected room.
    void OnEnterRoom();
    void OnTabClosed(int i_index);

private:
    // A room whose row waits to be made, with what its handlers would have written to the row meanwhile.
    struct PendingRow
    {
        ItemPtr room;
        QString count;
        std::optional<QFont> font;
    };

    // Whether the fill's task goes on with its next unit in this turn, or lets the turn go by first.
    enum class Pace
    {
        GoOn,
        NextTurn
    };
    // One unit; with i_mayWait, a unit that would start putting the rows in order while rooms are still
    // coming lets the turn go by instead.
    Pace FillUnit(bool i_mayWait);
    // The fill's end once no row waits: the held order is put right (when no room came for a turn, if the
    // fill may wait) and the list is laid out.
    Pace RowsAllIn(bool i_mayWait);
    // Rows in order and in the list: what the reader picked and where he was can be shown again.
    bool AtRest() const { return !m_sortingHeld && m_phase == Phase::Rows; }
    void Touched(size_t i_rows) { m_unitRows += qint64(i_rows); }
    // Changes the row's font, or with no change keeps it, and puts the row where its room's marks now rank.
    void SetRowFont(const ItemPtr& i_room, void (*i_change)(QFont&, const ItemPtr&));
    // Whether a change to the row goes to the list without a notice per row.
    bool ChangesQuietly(const QTreeWidgetItem* ip_row) const;
    template <class Change>
    void ChangeRow(const QTreeWidgetItem* ip_row, const Change& i_change);
    // Adds the row to the list at its place in the list's order, by as many comparisons as the list's length
    // has binary digits, without the list sorting its rows again.
    void InsertInPlace(QRoomListItemWidget* ip_row);
    // Turns the sorting of a list in order back on without the list sorting its rows.
    void ResumeSortingInOrder();
    // Adds the row to the list, or to the batch the caller adds at once.
    QRoomListItemWidget* MakeRow(const PendingRow& i_pending, QList<QTreeWidgetItem*>* op_batch = nullptr);
    // Puts a slice of made rows in the list at once, and notes them for the order.
    void AddSlice(const QList<QTreeWidgetItem*>& i_batch);
    PendingRow* Pending(const ItemPtr& i_room);
    bool RowsWaiting() const { return m_pendingNext < m_pending.size(); }
    // Starts the fill's task unless it runs.
    void Schedule();
    // Remembers a row whose rank changes while sorting is held: it leaves the merged order and goes back
    // in its new place when the fill ends.
    void NoteMoved(QRoomListItemWidget* ip_row);
    // The list's rows in order, without the rows that moved: begins the walk, which goes on a slice per
    // unit of the fill; the fill ends only once it is done.
    void CollectOrder();
    void CollectSlice();
    bool Collecting() const { return m_collectNext < m_collectEnd; }
    // Puts the few new and moved rows in place one at a time, the list's other rows untouched.
    void PlaceOneByOne();

    QTreeWidget* mp_list;
    QTabWidget* mp_tabs;
    // Rows made since the event loop last turned; past a slice, new rooms wait for the fill.
    int m_rowsThisTurn = 0;
    // Grows a block at a time: a vector as long as a list of hundreds of thousands of rooms would copy
    // every waiting room in the one handler call that crosses its size.
    std::deque<PendingRow> m_pending;
    size_t m_pendingNext = 0;
    // The waiting rooms by their items (rooms stay for the run), to their place in m_pending: in tables of
    // a fixed size made whole at once, none of which ever grows, so that no room's arrival rehashes every
    // room before it.
    std::vector<QHash<const Item*, size_t>> m_pendingIndex;
    const size_t* PendingPlace(const Item* ip_room) const;
    void IndexPending(const Item* ip_room, size_t i_place);
    void ForgetPendingPlace(const Item* ip_room);
    // Empties the waiting rows and their tables once the last row is made; on a long list they are freed
    // over later turns.
    void LetGoOfPending();
    struct PendingLeftovers;
    static PendingLeftovers& LeftPending();
    SlicedTask m_fillTask;
    bool m_sortingHeld = false;
    // While sorting is held: the list's rows that stood in it in name order, so that the list is put in
    // order without sorting hundreds of thousands of rows in one turn. Dirty when rows of another kind are
    // in the list.
    std::vector<QRoomListItemWidget*> m_order;
    bool m_orderDirty = false;
    // The rows walked into m_order stood out of order: they are sorted with the rest, not merged into it.
    bool m_orderUnsorted = false;
    // The walk that collects m_order: the next row, and the rows the list held when it began.
    size_t m_collectNext = 0;
    size_t m_collectEnd = 0;
    // Rows whose rank changed while sorting was held, and the rows made during the hold while they are
    // few: where they go is found when the fill ends.
    std::vector<QRoomListItemWidget*> m_moved;
    std::vector<QRoomListItemWidget*> m_fresh;
    // The rows made while sorting is held, to be sorted and merged into the order once, when the fill ends.
    std::vector<QRoomListItemWidget*> m_unordered;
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
    std::unique_ptr<ListLayoutHold> mp_layoutHold;
    // The rows the list held when it was last laid out while rows came.
    int m_rowsAtLayout = 0;
    int m_goneDeleted = 0;
    int m_quietChanges = 0;
    qint64 m_rowsMerged = 0;
    qint64 m_unitRows = 0;
    qint64 m_mostRowsPerUnit = 0;
    // Rooms came, moved or went since the fill's task last waited; the turns it waited since the last pass.
    bool m_fed = false;
    int m_quietWaits = 0;
    // Rows whose rooms left the store, still to leave the list: on a long list they leave together, with
    // the rows taken out and put back without them, and are deleted once out, a slice per turn.
    std::vector<QRoomListItemWidget*> m_gone;
    // While they are deleted: the next row of m_gone to walk, and the rows walked that stay for the next pass.
    size_t m_dropNext = 0;
    std::vector<QRoomListItemWidget*> m_goneKept;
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
    // What the reader picked and where he was, kept through every change of the rows until he moves them.
    std::unique_ptr<RoomListPlace> mp_place;
    // Putting the rows in order, a unit at a time: the new rows and the rows that changed rank sorted,
    // merged into the rest, then every row numbered with its place.
    struct RowOrder
    {
        bool byCount = false;
        bool operator()(const QRoomListItemWidget* ip_row, const QRoomListItemWidget* ip_other) const;
    };
    // The order the list sorts by: names, or the counts when it sorts by another column.
    RowOrder Less() const;
    std::unique_ptr<SlicedSort<QRoomListItemWidget*, RowOrder>> mp_movedSort;
    std::vector<QRoomListItemWidget*> m_merged;
    size_t m_mergeLeft = 0;
    size_t m_mergeRight = 0;
    size_t m_placeNext = 0;
    // The sift: its stage, the list's cursor and where the rows kept go, and the rows that left but are in
    // the list.
    int m_siftStage = 0;
    size_t m_siftRead = 0;
    size_t m_siftWrite = 0;
    size_t m_goneIn = 0;
    std::vector<QRoomListItemWidget*> m_movedLater;
    // Turning the order from high to low: the whole order reversed a pair at a time, then each group of
    // equal rows reversed back, so that of equal rows the first stays first.
    int m_downStage = 0;
    size_t m_downNext = 0;
    size_t m_groupStart = 0;
    size_t m_groupEnd = 0;
    bool m_reversingGroup = false;
    qint32 m_place = 0;
    quint32 m_orderNumber = 0;
    void HoldSorting();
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
    // during the sift, a row already sifted would stay in the order as well.
    void HoldLaterMoves();
    // A unit of turning the merged order into the order from high to low; true once done.
    bool TurnDown(size_t& io_work);
    void Order();
    void PaceLayout();
    void TakeOut();
    void PutBack();
    void Drop();
    void ReleaseSorting();
};
