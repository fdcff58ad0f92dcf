#include "chat/RoomList.h"

#include "chat/ChatView.h"
#include "chat/RoomForm.h"
#include "chat/RoomListItemWidget.h"
#include "server/Server.h"
#include "store/LeftoverQueue.h"
#include "store/Limits.h"
#include "store/MemoryTrim.h"
#include "store/TypeHandles.h"
#include "ui/ListLayoutHold.h"
#include "ui/UIFunctions.h"

#include <QAction>
#include <QFont>
#include <QHeaderView>
#include <QIcon>
#include <QLineEdit>
#include <QMenu>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTreeWidget>
#include <algorithm>
#include <iterator>

namespace
{

const char* const c_roomIcon = ":/icons/room_icon";
const char* const c_roomMarks[] = {"is_owner", "is_operator", "is_member"};

// Read per room as rooms come, go and change: handed out once rather than looked up by name each time.
struct RoomRowTypes
{
    Type* roomNode;
    Type* userCount;
    Type* isOwner;
    Type* isOperator;
    Type* isMember;
};

const TypeHandle<RoomRowTypes> c_roomRowTypeNames[] = {
    {&RoomRowTypes::roomNode, "room_node"},   {&RoomRowTypes::userCount, "user_count"},
    {&RoomRowTypes::isOwner, "is_owner"},     {&RoomRowTypes::isOperator, "is_operator"},
    {&RoomRowTypes::isMember, "is_member"},
};

const RoomRowTypes& RowTypes()
{
    return HandlesOnFirstUse(c_roomRowTypeNames);
}

// The room's row, or null when the room has none yet.
QRoomListItemWidget* RoomRow(const ItemPtr& i_room)
{
    return PartnerOf(i_room, RowTypes().roomNode).AsPtr<QRoomListItemWidget>();
}

// The few fonts the marks make, each shared by every row that shows it: a font of its own per row would
// cost hundreds of bytes a room on lists of hundreds of thousands.
QFont SharedFont(const QFont& i_font)
{
    static std::vector<QFont> s_fonts;
    for (const QFont& l_font : s_fonts)
        if (l_font == i_font && l_font.resolveMask() == i_font.resolveMask())
            return l_font;
    if (s_fonts.size() < 16)
        s_fonts.push_back(i_font);
    return i_font;
}

// What the Users column shows for a count. Rooms share a few hundred counts: each row holds a copy of one
// text per count rather than a text of its own.
QString CountText(const QString& i_count)
{
    if (i_count.toInt() == 0)
        return QString();
    static std::vector<QString> s_texts(1024);
    bool l_small = false;
    const uint l_value = i_count.toUInt(&l_small);
    if (!l_small || l_value >= s_texts.size())
        return i_count;
    QString& l_text = s_texts[l_value];
    if (l_text.isNull())
        l_text = QString::number(l_value);
    // "007" counts as 7 but shows as it came.
    return l_text == i_count ? l_text : i_count;
}

qint64 s_rowsCompared = 0;

} // namespace

bool RoomList::RowOrder::operator()(const QRoomListItemWidget* ip_row,
                                    const QRoomListItemWidget* ip_other) const
{
    ++s_rowsCompared;
    return QRoomListItemWidget::KeyLess(*ip_row, *ip_other, byCount);
}

RoomList::RowOrder RoomList::Less() const
{
    return RowOrder{mp_list->header()->sortIndicatorSection() != 0};
}

RoomList::RoomList(QTreeWidget* ip_list, QTabWidget* ip_tabs, QObject* ip_parent)
    : QObject(ip_parent), mp_list(ip_list), mp_tabs(ip_tabs)
{
    mp_list->setColumnWidth(0, 150);
    mp_list->setColumnWidth(1, 30);
    mp_list->setHeaderLabels({QStringLiteral("Room Name"), QStringLiteral("Users")});
    mp_list->setContextMenuPolicy(Qt::CustomContextMenu);
    // Every row is one line of the same font size: the view lays out hundreds of thousands of rows without
    // asking each for its height.
    mp_list->setUniformRowHeights(true);
    connect(mp_list, &QTreeWidget::customContextMenuRequested, this, &RoomList::OnContextMenuRequested);
    connect(mp_list, &QTreeWidget::itemDoubleClicked, this, &RoomList::OnItemDoubleClicked);
    connect(mp_tabs, &QTabWidget::tabCloseRequested, this, &RoomList::OnTabClosed);
    mp_place = std::make_unique<RoomListPlace>(mp_list, [this] { return AtRest(); });
    // The list keeps the view's offset when it sorts or loses rows, not the rows in view; a new room's row
    // goes in at its place, not through a sort.
    RoomListPlace* const lp_place = mp_place.get();
    connect(mp_list->model(), &QAbstractItemModel::layoutChanged, lp_place, &RoomListPlace::QueueRestore);
    connect(mp_list->model(), &QAbstractItemModel::rowsRemoved, lp_place, &RoomListPlace::QueueRestore);
    connect(mp_list->model(), &QAbstractItemModel::rowsInserted, lp_place, &RoomListPlace::QueueRestore);
}

qint64 RoomList::RowsCompared()
{
    return s_rowsCompared;
}

void RoomList::Schedule()
{
    if (m_fillTask.IsActive())
        return;
    m_fillTask = TurnScheduler::Instance().Start(
        [this](const QDeadlineTimer& i_deadline)
        {
            // A unit with nothing waiting still ends the burst of rows made at once.
            const RoomListPlace::Change l_change(*mp_place);
            try
            {
                do
                {
                    m_unitRows = 0;
                    const Pace l_pace = FillUnit(true);
                    m_mostRowsPerUnit = std::max(m_mostRowsPerUnit, m_unitRows);
                    if (l_pace == Pace::NextTurn)
                        break;
                } while (Filling() && !i_deadline.hasExpired());
            }
            catch (...)
            {
                // The runner ends this task on what it throws, and logs it. The unit that failed left its
                // cursor past itself: the fill goes on in a task of its own from the next turn, or the list
                // would stay held, half sorted, until another room came.
                m_fillTask.Cancel();
                if (Filling())
                    Schedule();
                throw;
            }
            return Filling();
        });
}

RoomList::~RoomList()
{
    // Rows taken out of the list to go back in order belong to no list until they are back; a row whose
    // room left is deleted once, with the rows that left.
    if (m_phase == Phase::PutBack)
        for (size_t l_i = m_putBack; l_i < m_order.size(); ++l_i)
            if (!m_order[l_i]->Gone())
                delete m_order[l_i];
    // Half taken out: the rows out are those that belong to no list.
    if (m_phase == Phase::TakeOut)
        for (QRoomListItemWidget* lp_row : m_order)
            if (!lp_row->Gone() && !lp_row->treeWidget())
                delete lp_row;
    // Halfway through deleting the rows that left: those walked are deleted or kept aside.
    const size_t l_goneFrom = m_phase == Phase::Drop ? m_dropNext : 0;
    for (size_t l_i = l_goneFrom; l_i < m_gone.size(); ++l_i)
        if (!m_gone[l_i]->treeWidget())
            delete m_gone[l_i];
    for (QRoomListItemWidget* lp_row : m_goneKept)
        if (!lp_row->treeWidget())
            delete lp_row;
}

void RoomList::Watch()
{
    Type* lp_room = d.GetType("room");
    lp_room->itemAdded.Add(AddHandler(new EventHandler<RoomList, ItemPtr>(this, &RoomList::OnRoomAdded)));
    lp_room->itemRemoved.Add(AddHandler(new EventHandler<RoomList, ItemPtr>(this, &RoomList::OnRoomRemoved)));
    // A row only shows its room: it does not keep a room that no list names any more.
    Server::FollowRoomsFrom(d.GetType("room_node"));
    const auto l_watch =
        [this](const char* ip_flag, PathNodeRelation i_relation, void (RoomList::*i_function)(ItemPtr))
    {
        PathNode* lp_root = new PathNode(&d, "room");
        new PathNode(lp_root, ip_flag, i_relation);
        d.AddPathEventHandler(lp_root, AddHandler(new EventHandler<RoomList, ItemPtr>(this, i_function)));
    };
    l_watch("user_count", 0, &RoomList::OnRoomUserCountChanged);
    l_watch("is_owner", 0, &RoomList::OnBecomingRoomOwner);
    l_watch("is_operator", 0, &RoomList::OnBecomingRoomOperator);
    l_watch("is_member", 0, &RoomList::OnBecomingRoomMember);
    for (const char* lp_mark : c_roomMarks)
        l_watch(lp_mark, 3, &RoomList::OnLosingRoomRole);
    d.AddConnectionEventHandler(
        lp_room, d.GetType("in_room"),
        AddHandler(new EventHandler<RoomList, ConnectionInfo&>(this, &RoomList::OnEnteredRoom)));
    mp_list->sortByColumn(0, Qt::AscendingOrder);
}

void RoomList::OnRoomAdded(ItemPtr i_room)
{
    if (i_room.IsConnected(RowTypes().roomNode) || PendingPlace(i_room.Get()))
        return;
    const RoomListPlace::Change l_change(*mp_place);
    // The fill also resets the count of rows made this turn: the next burst starts afresh.
    if (!m_fillTask.IsActive())
    {
        m_rowsThisTurn = 0;
        Schedule();
    }
    // A row made at once has the whole list sorted when the loop next turns: on a long list even one new
    // room goes through the fill, which puts it in place without that sort.
    if (!Filling() && m_rowsThisTurn < g_roomRowsPerSlice &&
        mp_list->topLevelItemCount() < g_roomRowsSortedAtOnce)
    {
        ++m_rowsThisTurn;
        MakeRow(PendingRow{i_room, QString(), std::nullopt});
        return;
    }
    IndexPending(i_room.Get(), m_pending.size());
    m_pending.push_back(PendingRow{i_room, QString(), std::nullopt});
    m_fed = true;
}

void RoomList::OnRoomRemoved(ItemPtr i_room)
{
    if (const size_t* lp_place = PendingPlace(i_room.Get()))
    {
        // Its row is not made: the slot stays, empty, so that the places of the others hold.
        if (*lp_place >= m_pendingNext)
            m_pending[*lp_place] = PendingRow();
        ForgetPendingPlace(i_room.Get());
    }
    const ItemPtr l_node = PartnerOf(i_room, RowTypes().roomNode);
    QRoomListItemWidget* lp_row = l_node.AsPtr<QRoomListItemWidget>();
    if (!lp_row)
        return;
    const RoomListPlace::Change l_change(*mp_place);
    mp_place->Forget(lp_row);
    l_node.Remove();
    // A short list that sorts takes a row out at once; a long one, or one whose rows are being put in
    // order, lets its rows that left go together, as a removal costs as much as the list is long.
    if (!m_sortingHeld && m_phase == Phase::Rows && lp_row->treeWidget() &&
        mp_list->topLevelItemCount() < g_roomRowsSortedAtOnce)
    {
        delete lp_row;
        return;
    }
    lp_row->SetGone();
    m_gone.push_back(lp_row);
    m_fed = true;
    if (!m_sortingHeld && m_phase == Phase::Rows)
        HoldSorting();
    Schedule();
}

RoomList::PendingRow* RoomList::Pending(const ItemPtr& i_room)
{
    if (!RowsWaiting())
        return nullptr;
    // A room whose row the fill has made already is the row's business.
    const size_t* lp_place = PendingPlace(i_room.Get());
    return !lp_place || *lp_place < m_pendingNext ? nullptr : &m_pending[*lp_place];
}

const size_t* RoomList::PendingPlace(const Item* ip_room) const
{
    // The newest table first: a room's count and marks come just after the room.
    for (auto l_table = m_pendingIndex.rbegin(); l_table != m_pendingIndex.rend(); ++l_table)
    {
        const auto l_it = l_table->constFind(ip_room);
        if (l_it != l_table->constEnd())
            return &*l_it;
    }
    return nullptr;
}

void RoomList::IndexPending(const Item* ip_room, size_t i_place)
{
    if (m_pendingIndex.empty() || m_pendingIndex.back().size() >= g_roomsPerPendingTable)
    {
        m_pendingIndex.emplace_back();
        m_pendingIndex.back().reserve(g_roomsPerPendingTable);
    }
    m_pendingIndex.back().insert(ip_room, i_place);
}

void RoomList::ForgetPendingPlace(const Item* ip_room)
{
    for (QHash<const Item*, size_t>& l_table : m_pendingIndex)
        if (l_table.remove(ip_room))
            return;
}

QRoomListItemWidget* RoomList::MakeRow(const PendingRow& i_pending, QList<QTreeWidgetItem*>* op_batch)
{
    // Plain item text: a name from the network is never read as markup here.
    auto* lp_row = new QRoomListItemWidget();
    lp_row->setText(0, i_pending.room.AsString());
    if (!i_pending.count.isEmpty())
        lp_row->setText(1, i_pending.count);
    if (i_pending.font)
        lp_row->setFont(0, SharedFont(*i_pending.font));
    lp_row->SetSortKey(RoomRank(i_pending.room.AsString()));
    if (op_batch)
        op_batch->append(lp_row);
    else
        InsertInPlace(lp_row);
    const ItemPtr& l_room = i_pending.room;
    const auto l_link = [&]
    {
        if (RoomRow(l_room) != lp_row)
            l_room.Connect(RowTypes().roomNode->GetItem(Value(lp_row)));
    };
    try
    {
        l_link();
    }
    catch (...)
    {
        // A watcher of the link threw. Once more, so that one failure costs the room nothing; a row still
        // not linked goes, as no change of its room would find it. What was thrown goes on to the caller.
        try
        {
            l_link();
        }
        catch (...)
        {
            TurnScheduler::DescribeThrown();
        }
        if (RoomRow(l_room) != lp_row)
        {
            if (op_batch)
                op_batch->removeAll(lp_row);
            delete lp_row;
        }
        throw;
    }
    return lp_row;
}

void RoomList::InsertInPlace(QRoomListItemWidget* ip_row)
{
    if (!mp_list->isSortingEnabled())
    {
        mp_list->addTopLevelItem(ip_row);
        return;
    }
    // A row added to a sorting list has the list sort all its rows again when the loop next turns. The list
    // is in its order: the row goes behind the rows it ties with, where that stable sort would leave it,
    // found by halving, and the list's sorting is back on without a sort.
    const bool l_byCount = Less().byCount;
    const bool l_down = mp_list->header()->sortIndicatorOrder() == Qt::DescendingOrder;
    const auto l_before = [ip_row, l_byCount, l_down](const QTreeWidgetItem& i_other)
    {
        // As the list compares its rows: by their keys, which their places in an order agree with, or for a
        // row of another kind as that row compares; the new row is in no list yet.
        if (i_other.type() == QRoomListItemWidget::c_type)
        {
            ++s_rowsCompared;
            const auto& l_other = static_cast<const QRoomListItemWidget&>(i_other);
            return l_down ? QRoomListItemWidget::KeyLess(l_other, *ip_row, l_byCount)
                          : QRoomListItemWidget::KeyLess(*ip_row, l_other, l_byCount);
        }
        if (l_down)
            return i_other < *ip_row;
        return l_byCount ? RoomCountLess(ip_row->text(1), i_other.text(1))
                         : RoomNameLess(ip_row->text(0), i_other.text(0));
    };
    int l_low = 0;
    int l_high = mp_list->topLevelItemCount();
    while (l_low < l_high)
    {
        const int l_mid = l_low + (l_high - l_low) / 2;
        if (l_before(*mp_list->topLevelItem(l_mid)))
            l_high = l_mid;
        else
            l_low = l_mid + 1;
    }
    mp_list->setSortingEnabled(false);
    mp_list->insertTopLevelItem(l_low, ip_row);
    ResumeSortingInOrder();
}

void RoomList::ResumeSortingInOrder()
{
    // Every row is where the list's sort would put it, and that sort of every row would hold the window for
    // as long as the list is long: sorting comes back on without a column to sort by, then the column is
    // shown as sorted again. The header keeps quiet throughout, as for whoever listens the list's order
    // never changed.
    QHeaderView* lp_header = mp_list->header();
    const int l_column = lp_header->sortIndicatorSection();
    const Qt::SortOrder l_sortOrder = lp_header->sortIndicatorOrder();
    const QSignalBlocker l_quiet(lp_header);
    lp_header->setSortIndicator(-1, l_sortOrder);
    mp_list->setSortingEnabled(true);
    lp_header->setSortIndicator(l_column, l_sortOrder);
}

bool RoomList::FillSlice()
{
    const RoomListPlace::Change l_change(*mp_place);
    m_unitRows = 0;
    FillUnit(false);
    m_mostRowsPerUnit = std::max(m_mostRowsPerUnit, m_unitRows);
    return Filling();
}

RoomList::Pace RoomList::FillUnit(bool i_mayWait)
{
    switch (m_phase)
    {
    case Phase::Sift:
        Sift();
        return Pace::GoOn;
    case Phase::Order:
        Order();
        return Pace::GoOn;
    case Phase::TakeOut:
        TakeOut();
        return Pace::GoOn;
    case Phase::PutBack:
        PutBack();
        return Pace::GoOn;
    case Phase::Drop:
        Drop();
        return Pace::GoOn;
    case Phase::Sort:
        ReleaseSorting();
        return Pace::GoOn;
    case Phase::Rows:
        break;
    }
    if (Collecting())
    {
        CollectSlice();
        return Pace::GoOn;
    }
    if (!RowsWaiting())
    {
        // A slice that failed on its last room left the waiting rows behind.
        if (m_pendingNext > 0)
        {
            LetGoOfPending();
            m_pendingNext = 0;
        }
        m_rowsThisTurn = 0;
        // Also sorting held for rows that changed rank, with no new row: they go to their places now.
        return RowsAllIn(i_mayWait);
    }
    // Each row would have the whole list sorted again; the list is sorted once, when the last row is in.
    if (mp_list->isSortingEnabled())
        HoldSorting();
    const size_t l_end = std::min(m_pending.size(), m_pendingNext + size_t(g_roomRowsPerSlice));
    // The slice's rows go in at once: one insertion for the list and its view instead of one per row.
    QList<QTreeWidgetItem*> l_batch;
    l_batch.reserve(qsizetype(l_end - m_pendingNext));
    Touched(l_end - m_pendingNext);
    try
    {
        for (; m_pendingNext < l_end; ++m_pendingNext)
        {
            // The room left the store before its row was made.
            if (m_pending[m_pendingNext].room.IsNull())
                continue;
            MakeRow(m_pending[m_pendingNext], &l_batch);
            // Let go of what the made row no longer needs now, not all at once when the last row is made.
            m_pending[m_pendingNext] = PendingRow();
        }
    }
    catch (...)
    {
        // The rows made before the failure are linked to their rooms: they go in with the slice, and the
        // fill goes on past the room whose row failed.
        m_pending[m_pendingNext] = PendingRow();
        ++m_pendingNext;
        AddSlice(l_batch);
        throw;
    }
    AddSlice(l_batch);
    if (RowsWaiting())
    {
        Schedule();
        return Pace::GoOn;
    }
    LetGoOfPending();
    m_pendingNext = 0;
    m_rowsThisTurn = 0;
    return RowsAllIn(i_mayWait);
}

void RoomList::AddSlice(const QList<QTreeWidgetItem*>& i_batch)
{
    mp_list->addTopLevelItems(i_batch);
    PaceLayout();
    if (m_sortingHeld && !m_freshOverflow)
    {
        if (m_fresh.size() + size_t(i_batch.size()) > size_t(g_roomRowsPlacedOneByOne))
        {
            m_freshOverflow = true;
            m_fresh = std::vector<QRoomListItemWidget*>();
        }
        else
            for (QTreeWidgetItem* lp_row : std::as_const(i_batch))
                m_fresh.push_back(static_cast<QRoomListItemWidget*>(lp_row));
    }
    // The new rows go in order once, with the rows that moved, when the fill ends: merging each slice's rows
    // into the rest would cost as much as the list is long, slice after slice.
    if (m_sortingHeld && !m_orderDirty)
        for (QTreeWidgetItem* lp_row : std::as_const(i_batch))
            m_unordered.push_back(static_cast<QRoomListItemWidget*>(lp_row));
}

RoomList::Pace RoomList::RowsAllIn(bool i_mayWait)
{
    if (m_sortingHeld)
    {
        // A room list still being read: the list stays held for its rows to come, and is shown as it grows,
        // a quarter at a time. Laid out whole each time the fill caught up with the reading, a long list
        // would cost its length once per slice read.
        if (i_mayWait && WaitForQuiet())
            return Pace::NextTurn;
        mp_layoutHold.reset();
        FinishFill();
        return Pace::GoOn;
    }
    // Every row has come: the view lays the list out once, at the next turn.
    mp_layoutHold.reset();
    return Pace::GoOn;
}

// The waiting rows and the tables of their places that ended fills let go of, as long as their lists: the
// tables first, then the rows.
struct RoomList::PendingLeftovers : LeftoverHolder
{
    LeftoverContainers<std::deque<PendingRow>> rows;
    LeftoverContainers<QHash<const Item*, size_t>> places;

    size_t Count() const override { return places.Count() + rows.Count(); }
    bool FreeSome(size_t i_units) override
    {
        rows.FreeSome(i_units - places.FreeSome(i_units));
        // Their pages go back to the system once the last of them is freed.
        if (Count() == 0)
            RequestMemoryTrim();
        return Count() > 0;
    }
};

RoomList::PendingLeftovers& RoomList::LeftPending()
{
    // Never destroyed, like the queue that frees it.
    static PendingLeftovers* sp_leftovers = new PendingLeftovers;
    return *sp_leftovers;
}

void RoomList::LetGoOfPending()
{
    size_t l_count = m_pending.size();
    for (const QHash<const Item*, size_t>& l_places : m_pendingIndex)
        l_count += size_t(l_places.size());
    PendingLeftovers& l_leftovers = LeftPending();
    if (l_count <= Limits::momentFreeUnitsPerStep)
    {
        m_pending = std::deque<PendingRow>();
        m_pendingIndex = std::vector<QHash<const Item*, size_t>>();
        l_leftovers.NoteFreedAtOnce(l_count);
        return;
    }
    l_leftovers.rows.Take(m_pending);
    for (QHash<const Item*, size_t>& l_places : m_pendingIndex)
        l_leftovers.places.Take(l_places);
    // A table per many thousands of rooms: the emptied tables are few.
    m_pendingIndex = std::vector<QHash<const Item*, size_t>>();
    LeftoverQueue::Instance().Add(l_leftovers);
}

size_t RoomList::PendingLeftToFree()
{
    return LeftPending().Count();
}

size_t RoomList::MostPendingFreedInOneUnit()
{
    return LeftPending().MostFreedInOneStep();
}

void RoomList::ResetPendingFreed()
{
    LeftPending().ResetMostFreed();
}

bool RoomList::WaitForQuiet()
{
    if (m_phase != Phase::Rows || !m_sortingHeld || RowsWaiting() || !m_fed ||
        m_quietWaits >= g_roomFillQuietWaits)
        return false;
    // Rooms came, moved or went since the fill last looked: a room list is still being read. Each pass
    // that puts the rows in order costs as much as the list is long, so the pass waits for a turn in
    // which nothing came.
    m_fed = false;
    ++m_quietWaits;
    return true;
}

void RoomList::HoldSorting()
{
    mp_list->setSortingEnabled(false);
    m_sortingHeld = true;
    m_orderDirty = false;
    m_fresh.clear();
    m_freshOverflow = false;
    m_unordered.clear();
    CollectOrder();
}

void RoomList::CollectOrder()
{
    // The rows in are in the list's order, unless a key changed since the list last sorted; the rows that
    // moved are out of it until they are put in place. Walked a slice per unit of the fill: on a list of
    // hundreds of thousands of rows one walk would hold the turn in which a room's marks changed. Meanwhile
    // the rows walked stay where they are (new rows go in at the end, rows that leave stay until the
    // rows are put in order), and a row that moves or leaves after it was walked leaves the order when
    // the fill ends.
    m_order.clear();
    m_order.reserve(size_t(mp_list->topLevelItemCount()));
    m_collectNext = 0;
    m_collectEnd = size_t(mp_list->topLevelItemCount());
    m_listInOrder = true;
    m_orderUnsorted = false;
    CollectSlice();
}

void RoomList::CollectSlice()
{
    // The list only grows while sorting is held; a shorter list would end the walk, not read past it.
    m_collectEnd = std::min(m_collectEnd, size_t(mp_list->topLevelItemCount()));
    const size_t l_end = std::min(m_collectEnd, m_collectNext + size_t(g_roomRowsCollectedPerSlice));
    Touched(l_end - m_collectNext);
    for (; m_collectNext < l_end; ++m_collectNext)
    {
        QTreeWidgetItem* lp_row = mp_list->topLevelItem(int(m_collectNext));
        if (lp_row->type() != QRoomListItemWidget::c_type)
        {
            m_orderDirty = true;
            m_collectNext = m_collectEnd;
            break;
        }
        auto* lp_room = static_cast<QRoomListItemWidget*>(lp_row);
        if (lp_room->Moved() || lp_room->Gone())
            continue;
        if (m_listInOrder && !m_order.empty() && Less()(lp_room, m_order.back()))
            m_listInOrder = false;
        m_order.push_back(lp_room);
    }
    if (Collecting())
        return;
    m_collectNext = m_collectEnd = 0;
    m_listInOrder =
        m_listInOrder && !m_orderDirty && mp_list->header()->sortIndicatorOrder() == Qt::AscendingOrder;
    if (m_orderDirty || m_listInOrder)
        return;
    // Out of order (sorted from high to low, or by the Users column): the rows go through the sliced sort
    // with the new ones, when the fill ends, ahead of the rows made since the hold began, so that of equal
    // rows they keep their order.
    m_orderUnsorted = true;
}

void RoomList::NoteMoved(QRoomListItemWidget* ip_row)
{
    if (ip_row->Moved())
        return;
    m_fed = true;
    if (m_phase == Phase::Sift)
    {
        m_movedLater.push_back(ip_row);
        return;
    }
    ip_row->SetMoved(true);
    m_moved.push_back(ip_row);
    Schedule();
}

void RoomList::PlaceOneByOne()
{
    std::vector<QRoomListItemWidget*> l_rows = m_fresh;
    for (QRoomListItemWidget* lp_row : m_moved)
        if (std::find(m_fresh.begin(), m_fresh.end(), lp_row) == m_fresh.end())
            l_rows.push_back(lp_row);
    // A current row taken out hands its place to a neighbour, which the view would pick and scroll to:
    // nothing is picked while the rows move, and the reader's pick is shown again once they are in.
    {
        const QSignalBlocker l_quiet(mp_list->selectionModel());
        mp_list->selectionModel()->clear();
    }
    for (QRoomListItemWidget* lp_row : l_rows)
    {
        lp_row->SetMoved(false);
        mp_list->takeTopLevelItem(mp_list->indexOfTopLevelItem(lp_row));
    }
    // The rows left are in order; each row goes behind the rows it ties with, as a stable sort puts it.
    const bool l_down = mp_list->header()->sortIndicatorOrder() == Qt::DescendingOrder;
    const auto l_before =
        [l_down, l_less = Less()](const QRoomListItemWidget* ip_row, const QRoomListItemWidget* ip_other)
    { return l_down ? l_less(ip_other, ip_row) : l_less(ip_row, ip_other); };
    std::stable_sort(l_rows.begin(), l_rows.end(), l_before);
    for (QRoomListItemWidget* lp_row : l_rows)
    {
        int l_low = 0;
        int l_high = mp_list->topLevelItemCount();
        while (l_low < l_high)
        {
            const int l_mid = l_low + (l_high - l_low) / 2;
            if (l_before(lp_row, static_cast<const QRoomListItemWidget*>(mp_list->topLevelItem(l_mid))))
                l_high = l_mid;
            else
                l_low = l_mid + 1;
        }
        mp_list->insertTopLevelItem(l_low, lp_row);
        ++m_placedOneByOne;
    }
    m_fresh = std::vector<QRoomListItemWidget*>();
    m_moved = std::vector<QRoomListItemWidget*>();
}

void RoomList::FinishFill()
{
    // The rows in the list are still being walked; the fill comes back here once they are.
    if (Collecting())
        return;
    m_quietWaits = 0;
    m_siftStage = 0;
    m_siftRead = 0;
    m_siftWrite = 0;
    m_goneIn = 0;
    m_phase = Phase::Sift;
    Schedule();
}

void RoomList::Sift()
{
    size_t l_work = size_t(g_roomRowsPerUnit);
    // Keeps the rows `i_drop` does not pick, in their order, a unit's rows at a time; true once done.
    const auto l_compact = [this, &l_work](std::vector<QRoomListItemWidget*>& io_rows, auto i_drop)
    {
        const size_t l_end = std::min(io_rows.size(), m_siftRead + l_work);
        Touched(l_end - m_siftRead);
        l_work -= l_end - m_siftRead;
        for (; m_siftRead < l_end; ++m_siftRead)
            if (!i_drop(io_rows[m_siftRead]))
                io_rows[m_siftWrite++] = io_rows[m_siftRead];
        if (m_siftRead < io_rows.size())
            return false;
        io_rows.resize(m_siftWrite);
        m_siftRead = 0;
        m_siftWrite = 0;
        return true;
    };
    // Rows that moved leave the merged order, and the new rows that moved are placed as rows that moved;
    // the rest of the order still holds. Rows that left leave every list.
    const auto l_movedOrGone = [](const QRoomListItemWidget* ip_row) { return ip_row->Moved() || ip_row->Gone(); };
    while (l_work > 0)
    {
        switch (m_siftStage)
        {
        case 0:
            if (!l_compact(m_order, l_movedOrGone))
                return;
            break;
        case 1:
            if (!l_compact(m_unordered, l_movedOrGone))
                return;
            break;
        case 2:
        {
            // Rows go while the list is sifted: the walk reads to the end as it stands.
            const size_t l_end = std::min(m_gone.size(), m_siftRead + l_work);
            Touched(l_end - m_siftRead);
            l_work -= l_end - m_siftRead;
            for (; m_siftRead < l_end; ++m_siftRead)
                if (m_gone[m_siftRead]->treeWidget())
                    ++m_goneIn;
            if (m_siftRead < m_gone.size())
                return;
            m_siftRead = 0;
            break;
        }
        case 3:
            if (!l_compact(m_moved,
                           [](QRoomListItemWidget* ip_row)
                           {
                               if (!ip_row->Gone())
                                   return false;
                               ip_row->SetMoved(false);
                               return true;
                           }))
                return;
            break;
        case 4:
            SiftDone();
            return;
        case 5:
        {
            // Rows out of order are sorted with the new ones, the rows that stood in the list first.
            if (!m_orderUnsorted)
                break;
            const size_t l_end = std::min(m_unordered.size(), m_siftRead + l_work);
            Touched(l_end - m_siftRead);
            l_work -= l_end - m_siftRead;
            m_order.insert(m_order.end(), m_unordered.begin() + qsizetype(m_siftRead),
                           m_unordered.begin() + qsizetype(l_end));
            m_siftRead = l_end;
            if (m_siftRead < m_unordered.size())
                return;
            m_siftRead = 0;
            m_unordered = std::vector<QRoomListItemWidget*>();
            break;
        }
        default:
        {
            // The rows that moved join the new rows to sort, after them: of equal rows, the new ones first,
            // in the order they came, as merging them slice by slice would. A row that changes rank again
            // while the rows are being ordered is held aside again, for the next pass.
            std::vector<QRoomListItemWidget*>& l_toSort = m_orderUnsorted ? m_order : m_unordered;
            const size_t l_end = std::min(m_moved.size(), m_siftRead + l_work);
            Touched(l_end - m_siftRead);
            l_work -= l_end - m_siftRead;
            for (; m_siftRead < l_end; ++m_siftRead)
            {
                m_moved[m_siftRead]->SetMoved(false);
                l_toSort.push_back(m_moved[m_siftRead]);
            }
            if (m_siftRead < m_moved.size())
                return;
            m_siftRead = 0;
            m_moved = std::vector<QRoomListItemWidget*>();
            HoldLaterMoves();
            mp_movedSort = std::make_unique<SlicedSort<QRoomListItemWidget*, RowOrder>>(std::move(l_toSort), Less());
            if (m_orderUnsorted)
                m_order = std::vector<QRoomListItemWidget*>();
            m_unordered = std::vector<QRoomListItemWidget*>();
            m_orderUnsorted = false;
            m_merged = std::vector<QRoomListItemWidget*>();
            m_mergeLeft = 0;
            m_mergeRight = 0;
            m_placeNext = 0;
            m_place = 0;
            m_downStage = 0;
            m_downNext = 0;
            m_groupStart = 0;
            m_groupEnd = 0;
            m_reversingGroup = false;
            // Order numbers are kept short in the rows; 0 is no order.
            static quint32 s_orders = 0;
            if (++s_orders == 0)
                ++s_orders;
            m_orderNumber = s_orders;
            m_phase = Phase::Order;
            Schedule();
            return;
        }
        }
        ++m_siftStage;
    }
}

void RoomList::HoldLaterMoves()
{
    for (QRoomListItemWidget* lp_row : m_movedLater)
        if (!lp_row->Moved() && !lp_row->Gone())
        {
            lp_row->SetMoved(true);
            m_moved.push_back(lp_row);
        }
    m_movedLater = std::vector<QRoomListItemWidget*>();
}

void RoomList::SiftDone()
{
    const auto l_gone = [](const QRoomListItemWidget* ip_row) { return ip_row->Gone(); };
    m_fresh.erase(std::remove_if(m_fresh.begin(), m_fresh.end(), l_gone), m_fresh.end());
    m_orderSorted = true;
    if (m_orderDirty ||
        m_order.size() + m_unordered.size() + m_moved.size() + m_goneIn != size_t(mp_list->topLevelItemCount()))
    {
        // The list sorts its rows by their keys as they stand, whatever moved meanwhile.
        m_unordered = std::vector<QRoomListItemWidget*>();
        m_orderUnsorted = false;
        m_movedLater = std::vector<QRoomListItemWidget*>();
        for (QRoomListItemWidget* lp_row : m_moved)
            lp_row->SetMoved(false);
        m_moved = std::vector<QRoomListItemWidget*>();
        m_fresh = std::vector<QRoomListItemWidget*>();
        if (!m_gone.empty() && m_orderDirty)
        {
            // Rows of another kind are in the list: the rows that left go one by one.
            for (QRoomListItemWidget* lp_row : m_gone)
            {
                mp_place->Forget(lp_row);
                delete lp_row;
            }
            m_gone = std::vector<QRoomListItemWidget*>();
        }
        if (m_gone.empty())
        {
            m_phase = Phase::Sort;
            Schedule();
            return;
        }
        // The rows that stay go back without the rows that left, as they stand; the list sorts them then.
        m_order.clear();
        const int l_count = mp_list->topLevelItemCount();
        m_order.reserve(size_t(l_count));
        Touched(size_t(l_count));
        for (int l_i = 0; l_i < l_count; ++l_i)
        {
            auto* lp_row = static_cast<QRoomListItemWidget*>(mp_list->topLevelItem(l_i));
            if (!lp_row->Gone())
                m_order.push_back(lp_row);
        }
        m_orderSorted = false;
        m_phase = Phase::TakeOut;
        Schedule();
        return;
    }
    // A few rows go to their places one by one: the list neither takes its rows out nor sorts them.
    if (m_gone.empty() && m_listInOrder && !m_freshOverflow &&
        m_fresh.size() + m_moved.size() <= size_t(g_roomRowsPlacedOneByOne) &&
        mp_list->topLevelItemCount() >= g_roomRowsSortedAtOnce)
    {
        m_unordered = std::vector<QRoomListItemWidget*>();
        PlaceOneByOne();
        HoldLaterMoves();
        m_putInOrder = true;
        ReleaseSorting();
        return;
    }
    m_fresh = std::vector<QRoomListItemWidget*>();
    // On to gathering the rows that moved with the new ones.
    m_siftRead = 0;
    m_siftStage = 5;
    Schedule();
}

bool RoomList::TurnDown(size_t& io_work)
{
    // What a stable sort from high to low makes: the groups of equal rows from the last to the first, each
    // in the order it came.
    const size_t l_count = m_order.size();
    if (m_downStage == 0)
    {
        const size_t l_half = l_count / 2;
        const size_t l_end = std::min(l_half, m_downNext + io_work);
        Touched(l_end - m_downNext);
        io_work -= l_end - m_downNext;
        for (; m_downNext < l_end; ++m_downNext)
            std::swap(m_order[m_downNext], m_order[l_count - 1 - m_downNext]);
        if (m_downNext < l_half)
            return false;
        m_downStage = 1;
        m_downNext = 0;
        m_groupStart = 0;
        m_reversingGroup = false;
    }
    while (m_groupStart < l_count)
    {
        if (!m_reversingGroup)
        {
            if (m_downNext <= m_groupStart)
                m_downNext = m_groupStart + 1;
            const qint32 l_place = m_order[m_groupStart]->Place();
            for (; m_downNext < l_count && m_order[m_downNext]->Place() == l_place; ++m_downNext)
            {
                if (io_work == 0)
                    return false;
                --io_work;
                Touched(1);
            }
            m_groupEnd = m_downNext;
            m_downNext = 0;
            m_reversingGroup = true;
        }
        // m_downNext counts the pairs of the group swapped back.
        const size_t l_pairs = (m_groupEnd - m_groupStart) / 2;
        const size_t l_end = std::min(l_pairs, m_downNext + io_work);
        Touched(l_end - m_downNext);
        io_work -= l_end - m_downNext;
        for (; m_downNext < l_end; ++m_downNext)
            std::swap(m_order[m_groupStart + m_downNext], m_order[m_groupEnd - 1 - m_downNext]);
        if (m_downNext < l_pairs)
            return false;
        m_reversingGroup = false;
        m_groupStart = m_groupEnd;
        m_downNext = m_groupStart;
        if (io_work == 0 && m_groupStart < l_count)
            return false;
    }
    return true;
}

void RoomList::Order()
{
    // One unit goes from stage to stage as far as its work reaches: a short list is in order at once.
    size_t l_work = size_t(g_roomRowsOrderedPerSlice);
    const RowOrder l_less = Less();
    if (mp_movedSort)
    {
        const qint64 l_comparedBefore = s_rowsCompared;
        const bool l_sorting = mp_movedSort->Step(l_work);
        const size_t l_compared = size_t(s_rowsCompared - l_comparedBefore);
        Touched(l_compared);
        if (l_sorting || l_compared >= l_work)
            return;
        l_work -= l_compared;
        const std::vector<QRoomListItemWidget*>& l_moved = mp_movedSort->Sorted();
        if (!l_moved.empty())
        {
            // Merged as std::merge does: of equal rows, the one already in order first.
            if (m_merged.empty())
                m_merged.reserve(m_order.size() + l_moved.size());
            for (; l_work > 0 && m_mergeLeft < m_order.size() && m_mergeRight < l_moved.size(); --l_work)
            {
                Touched(1);
                if (l_less(l_moved[m_mergeRight], m_order[m_mergeLeft]))
                    m_merged.push_back(l_moved[m_mergeRight++]);
                else
                    m_merged.push_back(m_order[m_mergeLeft++]);
            }
            // What is left of either side follows as it stands, a unit's rows at a time.
            const auto l_copyRest = [this, &l_work](const std::vector<QRoomListItemWidget*>& i_rows, size_t& io_next)
            {
                const size_t l_end = std::min(i_rows.size(), io_next + l_work);
                Touched(l_end - io_next);
                l_work -= l_end - io_next;
                m_merged.insert(m_merged.end(), i_rows.begin() + qsizetype(io_next), i_rows.begin() + qsizetype(l_end));
                io_next = l_end;
            };
            if (m_mergeLeft >= m_order.size() || m_mergeRight >= l_moved.size())
            {
                l_copyRest(m_order, m_mergeLeft);
                l_copyRest(l_moved, m_mergeRight);
            }
            if (m_mergeLeft < m_order.size() || m_mergeRight < l_moved.size())
                return;
            m_order.swap(m_merged);
            m_rowsMerged += m_order.size();
            m_merged = std::vector<QRoomListItemWidget*>();
        }
        mp_movedSort.reset();
        if (l_work == 0)
            return;
    }
    // Every row gets its place in the merged order, and the list takes its rows back in that order: the
    // list's own sort then finds them in place and compares places, not names. Ties share a place, so the
    // list's stable sort keeps them in the order they came, as sorting them by name would.
    const size_t l_end = std::min(m_order.size(), m_placeNext + l_work);
    Touched(l_end - m_placeNext);
    l_work -= l_end - m_placeNext;
    for (; m_placeNext < l_end; ++m_placeNext)
    {
        if (m_placeNext > 0 && l_less(m_order[m_placeNext - 1], m_order[m_placeNext]))
            ++m_place;
        m_order[m_placeNext]->SetPlace(m_orderNumber, m_place, l_less.byCount);
    }
    if (m_placeNext < m_order.size())
        return;
    if (mp_list->header()->sortIndicatorOrder() == Qt::DescendingOrder && !TurnDown(l_work))
        return;
    m_phase = Phase::TakeOut;
}

void RoomList::PaceLayout()
{
    const int l_rows = mp_list->topLevelItemCount();
    // A short list is laid out at every turn, as its rows come.
    if (l_rows < g_roomRowsSortedAtOnce)
        return;
    if (!mp_layoutHold)
    {
        mp_layoutHold = std::make_unique<ListLayoutHold>(mp_list);
        m_rowsAtLayout = l_rows;
        return;
    }
    // Shown again once it has grown by a quarter, the list costs a few times its length to lay out in all,
    // however many slices it came in, and the user still sees it grow.
    if (l_rows - m_rowsAtLayout < m_rowsAtLayout / 4)
        return;
    mp_layoutHold->ShowNow();
    m_rowsAtLayout = l_rows;
}

void RoomList::TakeOut()
{
    if (!m_takingOut)
    {
        // The rows in between mean nothing to the user: the list is neither laid out nor painted until every
        // row is back. A hold of the fill's, were one left, goes first: going after, it would free the list.
        mp_layoutHold.reset();
        mp_layoutHold = std::make_unique<ListLayoutHold>(mp_list);
        // The rows go back in another order; what the reader picked, and where he was, is shown again once
        // they are in.
        mp_place->SetRowsOut(true);
        m_takingOut = true;
        ++m_takenOut;
    }
    // A current row taken out hands its place to the row above it, which the view would scroll to and so
    // lay out the whole list, row after row: nothing is current or picked while the rows leave, not even a
    // row the reader clicked since the last unit (his pick is kept, and shown again once the rows are in).
    // The view is not told: told that the current row changed, it finds where the old one was, which also
    // lays out every row; every row leaves it anyway, and it lays out what comes back when it paints.
    if (mp_list->currentItem() || mp_list->selectionModel()->hasSelection())
    {
        {
            const QSignalBlocker l_quiet(mp_list->selectionModel());
            mp_list->selectionModel()->clear();
        }
        mp_list->viewport()->update();
    }
    // From the last row up, a unit at a time: the toolkit takes out all rows only in one call, as long as the
    // list, while a row taken from the end moves no other row. Every row taken out is in m_order (or left
    // the store, and stays out), so nothing needs to hold it meanwhile.
    const int l_count = mp_list->topLevelItemCount();
    const int l_end = std::max(0, l_count - g_roomRowsTakenOutPerSlice);
    for (int l_row = l_count - 1; l_row >= l_end; --l_row)
        mp_list->takeTopLevelItem(l_row);
    m_rowsTakenOutOneByOne += l_count - l_end;
    Touched(size_t(l_count - l_end));
    if (l_end > 0)
        return;
    m_takingOut = false;
    m_putBack = 0;
    m_phase = Phase::PutBack;
    Schedule();
}

void RoomList::PutBack()
{
    const size_t l_end = std::min(m_order.size(), m_putBack + size_t(g_roomRowsPutBackPerSlice));
    QList<QTreeWidgetItem*> l_rows;
    l_rows.reserve(qsizetype(l_end - m_putBack));
    Touched(l_end - m_putBack);
    // A row whose room left while the rows were out stays out.
    for (size_t l_i = m_putBack; l_i < l_end; ++l_i)
        if (!m_order[l_i]->Gone())
            l_rows.append(m_order[l_i]);
    mp_list->addTopLevelItems(l_rows);
    m_putBack = l_end;
    if (m_putBack < m_order.size())
    {
        Schedule();
        return;
    }
    mp_layoutHold.reset();
    mp_place->SetRowsOut(false);
    m_putInOrder = m_orderSorted;
    m_order = std::vector<QRoomListItemWidget*>();
    m_dropNext = 0;
    m_goneKept = std::vector<QRoomListItemWidget*>();
    m_phase = Phase::Drop;
    Schedule();
}

void RoomList::Drop()
{
    // The rows that left and are out of the list are deleted now; a row put back before its room left, or
    // held aside as moved, waits for the next pass. Walked a unit at a time from a cursor: every room of a
    // long list may have left with the last list.
    const size_t l_end = std::min(m_gone.size(), m_dropNext + size_t(g_roomRowsPutBackPerSlice));
    Touched(l_end - m_dropNext);
    for (; m_dropNext < l_end; ++m_dropNext)
    {
        QRoomListItemWidget* lp_row = m_gone[m_dropNext];
        ++m_goneRowsWalked;
        if (lp_row->treeWidget() || lp_row->Moved())
        {
            m_goneKept.push_back(lp_row);
            continue;
        }
        mp_place->Forget(lp_row);
        delete lp_row;
        ++m_goneDeleted;
    }
    // A row is a few small blocks, which the allocator would otherwise merge all at once at some later
    // request, in whichever turn makes it: the rows deleted in this unit are merged in it.
    MergeFreedBlocks();
    if (m_dropNext < m_gone.size())
    {
        Schedule();
        return;
    }
    m_gone.swap(m_goneKept);
    m_goneKept = std::vector<QRoomListItemWidget*>();
    m_dropNext = 0;
    m_phase = Phase::Sort;
    Schedule();
}

void RoomList::ReleaseSorting()
{
    // Rows that changed rank while the others were put in order go to their places before sorting is back,
    // and rows whose rooms left meanwhile leave.
    if ((!m_moved.empty() && !m_orderDirty) || !m_gone.empty())
    {
        m_phase = Phase::Rows;
        m_fresh.clear();
        m_freshOverflow = false;
        // The fill ends again once the rows are walked.
        CollectOrder();
        Schedule();
        return;
    }
    Touched(m_moved.size());
    for (QRoomListItemWidget* lp_row : m_moved)
        lp_row->SetMoved(false);
    m_moved = std::vector<QRoomListItemWidget*>();
    m_fresh = std::vector<QRoomListItemWidget*>();
    m_freshOverflow = false;
    m_phase = Phase::Rows;
    m_sortingHeld = false;
    m_order = std::vector<QRoomListItemWidget*>();
    // The fill's bookkeeping was as large as the list; the allocator gives its pages back.
    RequestMemoryTrim();
    const bool l_inOrder = m_putInOrder && !m_orderDirty;
    m_putInOrder = false;
    m_orderDirty = false;
    if (!l_inOrder)
    {
        // The list sorts every row.
        Touched(size_t(mp_list->topLevelItemCount()));
        mp_list->setSortingEnabled(true);
    }
    else
        ResumeSortingInOrder();
    mp_place->Restore();
    // Rooms that came while the rows were being put in order start a fill of their own.
    if (RowsWaiting())
        Schedule();
}

void RoomList::OnRoomUserCountChanged(ItemPtr i_room)
{
    const QString l_shown = CountText(PartnerOf(i_room, RowTypes().userCount).AsString());
    if (PendingRow* lp_pending = Pending(i_room))
    {
        lp_pending->count = l_shown;
        return;
    }
    QRoomListItemWidget* lp_row = RoomRow(i_room);
    if (!lp_row)
        return;
    const RoomListPlace::Change l_change(*mp_place);
    if (RoomCountLess(l_shown, lp_row->text(1)) || RoomCountLess(lp_row->text(1), l_shown))
    {
        lp_row->CountChanged();
        if (Less().byCount)
            mp_place->RankChanges(lp_row);
        // As a change of rank on a long list sorted by name: a sorting list would move the row at once, a
        // move that costs as much as the list is long and shifts the rows under the reader's view; the rows
        // whose counts change wait and go to their places together.
        const bool l_byCount = Less().byCount;
        if (l_byCount && !m_sortingHeld && mp_list->isSortingEnabled() &&
            mp_list->topLevelItemCount() >= g_roomRowsSortedAtOnce)
            HoldSorting();
        if (l_byCount && m_sortingHeld)
            NoteMoved(lp_row);
    }
    ChangeRow(lp_row, [&] { lp_row->setText(1, l_shown); });
}

bool RoomList::ChangesQuietly(const QTreeWidgetItem* ip_row) const
{
    // A change of a row's rank on a long list holds the list's sorting first, and the fill moves the row;
    // a change that keeps the rank moves nothing.
    return ip_row->treeWidget() == mp_list && mp_list->topLevelItemCount() >= g_roomRowsSortedAtOnce;
}

template <class Change>
void RoomList::ChangeRow(const QTreeWidgetItem* ip_row, const Change& i_change)
{
    if (!ChangesQuietly(ip_row))
    {
        i_change();
        return;
    }
    // Told of one row's change, the view finds the row by walking its rows from the last one it found, and
    // a sorting list copies all its rows to see whether the row moved: on a long list every change would
    // cost as much as the list is long. The list's model keeps quiet, and the view paints its rows again.
    {
        const QSignalBlocker l_quiet(mp_list->model());
        i_change();
    }
    ++m_quietChanges;
    mp_list->viewport()->update();
}

void RoomList::SetRowFont(const ItemPtr& i_room, void (*i_change)(QFont&, const ItemPtr&))
{
    if (PendingRow* lp_pending = Pending(i_room))
    {
        // The row's key is read from the room's marks when the row is made.
        if (i_change)
        {
            QFont l_font = lp_pending->font.value_or(QFont());
            i_change(l_font, i_room);
            lp_pending->font = l_font;
        }
        return;
    }
    QRoomListItemWidget* lp_row = RoomRow(i_room);
    if (!lp_row)
        return;
    const int l_rank = RoomRank(i_room.AsString());
    const bool l_moves = l_rank != lp_row->Rank();
    if (!i_change && !l_moves)
        return;
    const RoomListPlace::Change l_change(*mp_place);
    if (l_moves && !Less().byCount)
        mp_place->RankChanges(lp_row);
    QFont l_font = lp_row->font(0);
    if (i_change)
        i_change(l_font, i_room);
    if (l_moves)
    {
        // A sorting list moves a changed row at once, a move that costs as much as the list is long: on a
        // long list sorted by name the rows that change rank wait and go to their places together.
        if (!m_sortingHeld && mp_list->isSortingEnabled() && mp_list->sortColumn() == 0 &&
            mp_list->topLevelItemCount() >= g_roomRowsSortedAtOnce)
            HoldSorting();
        // Held for the counts, the list keeps its order whatever the marks.
        if (m_sortingHeld && !Less().byCount)
            NoteMoved(lp_row);
    }
    // The rank first: a sorting list moves a row whose data changed to its place by itself, so sorting the
    // whole list again here would only cost time on a list of thousands of rooms. A rank can change while the
    // font stays (a mark the font already shows, or membership of an owned or operated room): the list is
    // then told of the key alone, and moves the row the same way.
    lp_row->SetSortKey(l_rank);
    ChangeRow(lp_row,
              [&]
              {
                  const QVariant l_shown = lp_row->data(0, Qt::FontRole);
                  if (i_change)
                      lp_row->setFont(0, SharedFont(l_font));
                  if (l_moves && lp_row->data(0, Qt::FontRole) == l_shown)
                      lp_row->KeyChanged();
              });
}

void RoomList::OnBecomingRoomOwner(ItemPtr i_room)
{
    SetRowFont(i_room,
               [](QFont& io_font, const ItemPtr&)
               {
                   io_font.setItalic(true);
                   io_font.setUnderline(true);
                   io_font.setWeight(QFont::Bold);
               });
}

void RoomList::OnBecomingRoomOperator(ItemPtr i_room)
{
    SetRowFont(i_room,
               [](QFont& io_font, const ItemPtr&)
               {
                   io_font.setItalic(true);
                   io_font.setWeight(QFont::Bold);
               });
}

void RoomList::OnBecomingRoomMember(ItemPtr i_room)
{
    // Owned and operated rooms already show more than membership would add; their place in the order
    // still follows it.
    if (i_room.IsConnected(RowTypes().isOwner) || i_room.IsConnected(RowTypes().isOperator))
    {
        SetRowFont(i_room, nullptr);
        return;
    }
    SetRowFont(i_room, [](QFont& io_font, const ItemPtr&) { io_font.setItalic(true); });
}

void RoomList::OnLosingRoomRole(ItemPtr i_room)
{
    SetRowFont(i_room,
               [](QFont& io_font, const ItemPtr& i_changed)
               {
                   const RoomRowTypes& l_types = RowTypes();
                   io_font.setItalic(i_changed.IsConnected(l_types.isMember));
                   io_font.setUnderline(i_changed.IsConnected(l_types.isOwner));
                   io_font.setWeight(i_changed.IsConnected(l_types.isOperator) ? QFont::Bold : QFont::Normal);
               });
}

void RoomList::OnEnteredRoom(ConnectionInfo& i_info)
{
    const QString l_name = i_info.first.AsString();
    auto* lp_form = new RoomForm(l_name);
    mp_tabs->addTab(lp_form, QIcon(QString::fromLatin1(c_roomIcon)), ChatTabCaption(l_name));
    lp_form->Init();
    // Typing can start at once: the input line gets the focus, and every tab on the way is selected.
    FocusWidget(lp_form->ChatEdit());
}

void RoomList::OnItemDoubleClicked(QTreeWidgetItem* ip_item, int i_column)
{
    if (!ip_item || i_column != 0 || !gp_server)
        return;
    gp_server->EnterRoom(ip_item->text(0), false);
}

void RoomList::OnContextMenuRequested(QPoint i_point)
{
    if (!mp_list->itemAt(i_point))
        return;
    QMenu l_menu(mp_list);
    QAction* lp_enter =
        l_menu.addAction(QIcon(QString::fromLatin1(c_roomIcon)), QStringLiteral("Enter Room"));
    connect(lp_enter, &QAction::triggered, this, &RoomList::OnEnterRoom);
    l_menu.exec(mp_list->viewport()->mapToGlobal(i_point));
}

void RoomList::OnEnterRoom()
{
    const QList<QTreeWidgetItem*> l_selected = mp_list->selectedItems();
    if (l_selected.isEmpty() || !gp_server)
        return;
    gp_server->EnterRoom(l_selected.first()->text(0), false);
}

void RoomList::OnTabClosed(int i_index)
{
    // A room tab asks the server to leave as it goes; a log viewer drops its record.
    delete mp_tabs->widget(i_index);
}
