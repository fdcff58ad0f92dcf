#include "chat/RoomList.h"

#include "chat/ChatView.h"
#include "chat/RoomForm.h"
#include "chat/RoomListItemWidget.h"
#include "server/Server.h"
#include "store/LeftoverQueue.h"
#include "store/GeneralFunctions.h"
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
    {&RoomRowTypes::roomNode, "room_node"}, {&RoomRowTypes::userCount, "user_count"},
    {&RoomRowTypes::isOwner, "is_owner"},   {&RoomRowTypes::isOperator, "is_operator"},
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

} // namespace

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
    mp_place = std::make_unique<RoomListPlace>(mp_list, [this] { return mp_order->AtRest(); });
    mp_order =
        std::make_unique<RoomRowOrder>(static_cast<RoomOrderList&>(*this), static_cast<RoomOrderHooks&>(*this));
    // The list keeps the view's offset when it sorts or loses rows, not the rows in view; a new room's row
    // goes in at its place, not through a sort.
    RoomListPlace* const lp_place = mp_place.get();
    connect(mp_list->model(), &QAbstractItemModel::layoutChanged, lp_place, &RoomListPlace::QueueRestore);
    connect(mp_list->model(), &QAbstractItemModel::rowsRemoved, lp_place, &RoomListPlace::QueueRestore);
    connect(mp_list->model(), &QAbstractItemModel::rowsInserted, lp_place, &RoomListPlace::QueueRestore);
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
                    mp_order->StartUnit();
                    const Pace l_pace = FillUnit(true);
                    mp_order->EndUnit();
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
    if (mp_order->MakesRowAtOnce(m_rowsThisTurn))
    {
        ++m_rowsThisTurn;
        MakeRow(PendingRow{i_room, QString(), std::nullopt});
        return;
    }
    IndexPending(i_room.Get(), m_pending.size());
    m_pending.push_back(PendingRow{i_room, QString(), std::nullopt});
    mp_order->Fed();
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
    try
    {
        l_node.Remove();
    }
    catch (...)
    {
        // A watcher of the link threw, and the store removed the link all the same. The row still goes:
        // let out, the throw would leave it in the list for good, a row of no room, and stop whatever was
        // removing rooms at this one.
        Log(QStringLiteral("Room List"), 1,
            QStringLiteral("Taking the row of the room %1 away failed (%2); the row goes")
                .arg(i_room.AsString(), TurnScheduler::DescribeThrown()));
    }
    if (mp_order->LeavesAtOnce(lp_row))
    {
        delete lp_row;
        return;
    }
    mp_order->RowGone(lp_row);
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

QRoomListItemWidget* RoomList::MakeRow(const PendingRow& i_pending, std::vector<RoomOrderRow*>* op_batch)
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
        op_batch->push_back(lp_row);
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
                op_batch->erase(std::remove(op_batch->begin(), op_batch->end(), lp_row), op_batch->end());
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
    // is in its order: the row goes where that stable sort would leave it, and the list's sorting is back
    // on without a sort.
    const int l_low = mp_order->PlaceOf(ip_row);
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

RoomList::~RoomList()
{
    // The rows out of the list go with the order, while the tree that deletes them is still here.
    mp_order.reset();
}

namespace
{

// Every row the order holds is a room's row of this list.
QRoomListItemWidget* Shown(RoomOrderRow* ip_row)
{
    return static_cast<QRoomListItemWidget*>(ip_row);
}

} // namespace

int RoomList::RowCount() const
{
    return mp_list->topLevelItemCount();
}

RoomOrderRow* RoomList::RowAt(int i_index) const
{
    QTreeWidgetItem* lp_row = mp_list->topLevelItem(i_index);
    if (lp_row->type() != QRoomListItemWidget::c_type)
        return nullptr;
    return static_cast<QRoomListItemWidget*>(lp_row);
}

bool RoomList::BeforeOtherRow(const RoomOrderRow& i_row, int i_index) const
{
    // As that row compares the two: from high to low by its own order, else by the column's texts.
    const QTreeWidgetItem& l_other = *mp_list->topLevelItem(i_index);
    const auto& l_row = static_cast<const QRoomListItemWidget&>(i_row);
    if (Descending())
        return l_other < l_row;
    return SortColumn() != 0 ? RoomCountLess(l_row.text(1), l_other.text(1))
                             : RoomNameLess(l_row.text(0), l_other.text(0));
}

bool RoomList::IsShown(const RoomOrderRow* ip_row) const
{
    return static_cast<const QRoomListItemWidget*>(ip_row)->treeWidget() != nullptr;
}

void RoomList::TakeLastRows(int i_count)
{
    const int l_count = mp_list->topLevelItemCount();
    for (int l_row = l_count - 1; l_row >= l_count - i_count; --l_row)
        mp_list->takeTopLevelItem(l_row);
}

void RoomList::TakeRow(RoomOrderRow* ip_row)
{
    mp_list->takeTopLevelItem(mp_list->indexOfTopLevelItem(Shown(ip_row)));
}

void RoomList::AddRows(const std::vector<RoomOrderRow*>& i_rows)
{
    QList<QTreeWidgetItem*> l_rows;
    l_rows.reserve(qsizetype(i_rows.size()));
    for (RoomOrderRow* lp_row : i_rows)
        l_rows.append(Shown(lp_row));
    mp_list->addTopLevelItems(l_rows);
}

void RoomList::InsertRow(int i_index, RoomOrderRow* ip_row)
{
    mp_list->insertTopLevelItem(i_index, Shown(ip_row));
}

void RoomList::DeleteRow(RoomOrderRow* ip_row)
{
    delete Shown(ip_row);
}

int RoomList::SortColumn() const
{
    return mp_list->header()->sortIndicatorSection();
}

bool RoomList::Descending() const
{
    return mp_list->header()->sortIndicatorOrder() == Qt::DescendingOrder;
}

bool RoomList::Sorting() const
{
    return mp_list->isSortingEnabled();
}

void RoomList::SetSorting(bool i_on)
{
    mp_list->setSortingEnabled(i_on);
}

void RoomList::HoldLayout()
{
    // A hold left goes first: going after, it would free the list.
    mp_layoutHold.reset();
    mp_layoutHold = std::make_unique<ListLayoutHold>(mp_list);
}

void RoomList::ShowLayoutNow()
{
    if (mp_layoutHold)
        mp_layoutHold->ShowNow();
}

void RoomList::ReleaseLayout()
{
    mp_layoutHold.reset();
}

void RoomList::ClearSelection(bool i_repaint)
{
    if (i_repaint && !mp_list->currentItem() && !mp_list->selectionModel()->hasSelection())
        return;
    {
        const QSignalBlocker l_quiet(mp_list->selectionModel());
        mp_list->selectionModel()->clear();
    }
    if (i_repaint)
        mp_list->viewport()->update();
}

void RoomList::RowsOut(bool i_out)
{
    mp_place->SetRowsOut(i_out);
}

void RoomList::ForgetRow(const RoomOrderRow* ip_row)
{
    mp_place->Forget(static_cast<const QRoomListItemWidget*>(ip_row));
}

void RoomList::RestorePick()
{
    mp_place->Restore();
}

bool RoomList::FillSlice()
{
    const RoomListPlace::Change l_change(*mp_place);
    mp_order->StartUnit();
    FillUnit(false);
    mp_order->EndUnit();
    return Filling();
}

RoomList::Pace RoomList::FillUnit(bool i_mayWait)
{
    if (mp_order->OrderUnit())
        return Pace::GoOn;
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
        return mp_order->RowsAllIn(i_mayWait) ? Pace::NextTurn : Pace::GoOn;
    }
    mp_order->SliceComing();
    const size_t l_end = std::min(m_pending.size(), m_pendingNext + size_t(g_roomRowsPerSlice));
    // The slice's rows go in at once: one insertion for the list and its view instead of one per row.
    std::vector<RoomOrderRow*> l_batch;
    l_batch.reserve(l_end - m_pendingNext);
    mp_order->Touched(l_end - m_pendingNext);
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
        mp_order->AddSlice(l_batch);
        throw;
    }
    mp_order->AddSlice(l_batch);
    if (RowsWaiting())
    {
        Schedule();
        return Pace::GoOn;
    }
    LetGoOfPending();
    m_pendingNext = 0;
    m_rowsThisTurn = 0;
    return mp_order->RowsAllIn(i_mayWait) ? Pace::NextTurn : Pace::GoOn;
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
        if (mp_order->ByCount())
            mp_place->RankChanges(lp_row);
        mp_order->KeyChanges(lp_row, true);
    }
    ChangeRow(lp_row, [&] { lp_row->setText(1, l_shown); });
}

bool RoomList::ChangesQuietly(const QTreeWidgetItem* ip_row) const
{
    // A change of a row's rank on a long list holds the list's sorting first, and the fill moves the row;
    // a change that keeps the rank moves nothing.
    return ip_row->treeWidget() == mp_list && mp_list->topLevelItemCount() >= g_roomRowsSortedAtOnce;
}

template <class Change> void RoomList::ChangeRow(const QTreeWidgetItem* ip_row, const Change& i_change)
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
    if (l_moves && !mp_order->ByCount())
        mp_place->RankChanges(lp_row);
    QFont l_font = lp_row->font(0);
    if (i_change)
        i_change(l_font, i_room);
    if (l_moves)
        mp_order->KeyChanges(lp_row, false);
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
