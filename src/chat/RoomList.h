// The room list of the Rooms tab and the room tabs it opens: one row per `room` item, found again through its
// `room_node` record (an object address read back with AsPtr), fonts for owned, operated and member rooms,
// entering a room from the list, and a tab per room once the server confirms the join. It asks the server
// for nothing but joins and saves nothing; the list and the tab widget belong to the caller's form.
#pragma once

#include "chat/RoomListPlace.h"
#include "chat/RoomRowOrder.h"
#include "store/Data.h"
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

// The waiting rooms one table of their places holds: a new table is made whole when the last is full.
inline constexpr qsizetype g_roomsPerPendingTable = 65536;

// The order of the rows is the RoomRowOrder's; this side makes the rows from the store and shows them in the
// tree, which it lends the order as its RoomOrderList; the order tells it of the reader's place and of the
// fill's work through its RoomOrderHooks.
class RoomList : public QObject, public DataHandler, private RoomOrderList, private RoomOrderHooks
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
    bool Filling() const { return RowsWaiting() || mp_order->Busy(); }
    // One unit of the fill: the next slice of rows, or the next step of putting them in order; true while
    // more is left. The fill's own task gives it as many units as fit in a turn.
    bool FillSlice();
    // Row moves the list made, one by one or by taking its rows out: for tests that count them.
    int RowsPlacedOneByOne() const { return mp_order->RowsPlacedOneByOne(); }
    int RowsTakenOut() const { return mp_order->RowsTakenOut(); }
    // Rows taken out of the list, one at a time, to go back in order: for tests that count them.
    qint64 RowsTakenOutOneByOne() const { return mp_order->RowsTakenOutOneByOne(); }
    // Rows of rooms that left the store, deleted while out of the list: for tests that count them.
    int GoneRowsDeleted() const { return mp_order->GoneRowsDeleted(); }
    // Rows of rooms that left, walked to be deleted or kept for the next pass: for tests that count them.
    qint64 GoneRowsWalked() const { return mp_order->GoneRowsWalked(); }
    // Rows whose text or font changed without the list's model telling its views of each: for tests.
    int QuietChanges() const { return m_quietChanges; }
    // Rows that went through merges of the rows in order with the rows to put among them: for tests.
    qint64 RowsMerged() const { return mp_order->RowsMerged(); }
    // Rows compared to put rows in order, by every room list of the process: for tests that count them.
    static qint64 RowsCompared() { return RoomRowOrder::RowsCompared(); }
    // Rows the fill walked, copied, numbered or moved in its busiest unit since the last reset: for tests
    // that check that no unit's work grows with the list.
    qint64 MostRowsPerUnit() const { return mp_order->MostRowsPerUnit(); }
    void ResetRowsPerUnit() { mp_order->ResetRowsPerUnit(); }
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
    // Changes the row's font, or with no change keeps it, and puts the row where its room's marks now rank.
    void SetRowFont(const ItemPtr& i_room, void (*i_change)(QFont&, const ItemPtr&));
    // Whether a change to the row goes to the list without a notice per row.
    bool ChangesQuietly(const QTreeWidgetItem* ip_row) const;
    template <class Change> void ChangeRow(const QTreeWidgetItem* ip_row, const Change& i_change);
    // Adds the row to the list at its place in the list's order (the order's PlaceOf), without the list
    // sorting its rows again.
    void InsertInPlace(QRoomListItemWidget* ip_row);
    // Adds the row to the list, or to the batch the caller adds at once.
    QRoomListItemWidget* MakeRow(const PendingRow& i_pending, std::vector<RoomOrderRow*>* op_batch = nullptr);
    PendingRow* Pending(const ItemPtr& i_room);
    bool RowsWaiting() const override { return m_pendingNext < m_pending.size(); }
    // Starts the fill's task unless it runs.
    void Schedule() override;

    // The tree as the order sees it.
    int RowCount() const override;
    RoomOrderRow* RowAt(int i_index) const override;
    bool BeforeOtherRow(const RoomOrderRow& i_row, int i_index) const override;
    bool IsShown(const RoomOrderRow* ip_row) const override;
    void TakeLastRows(int i_count) override;
    void TakeRow(RoomOrderRow* ip_row) override;
    void AddRows(const std::vector<RoomOrderRow*>& i_rows) override;
    void InsertRow(int i_index, RoomOrderRow* ip_row) override;
    void DeleteRow(RoomOrderRow* ip_row) override;
    int SortColumn() const override;
    bool Descending() const override;
    bool Sorting() const override;
    void SetSorting(bool i_on) override;
    void ResumeSortingInOrder() override;
    void HoldLayout() override;
    void ShowLayoutNow() override;
    void ReleaseLayout() override;
    void ClearSelection(bool i_repaint) override;

    // The reader's place as the order tells of it.
    void RowsOut(bool i_out) override;
    void ForgetRow(const RoomOrderRow* ip_row) override;
    void RestorePick() override;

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
    // While rows come a slice at a time, or leave to come back in order, the view does not lay out the whole
    // list after each slice.
    std::unique_ptr<ListLayoutHold> mp_layoutHold;
    int m_quietChanges = 0;
    // What the reader picked and where he was, kept through every change of the rows until he moves them.
    std::unique_ptr<RoomListPlace> mp_place;
    // After the place: the order may tell it of rows that go.
    std::unique_ptr<RoomRowOrder> mp_order;
};
