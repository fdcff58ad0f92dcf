#include "chat/RoomList.h"

#include "chat/ChatView.h"
#include "chat/RoomForm.h"
#include "chat/RoomListItemWidget.h"
#include "server/Server.h"
#include "store/MemoryTrim.h"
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

// The room's row, or null when the room has none yet.
QRoomListItemWidget* RoomRow(const ItemPtr& i_room)
{
    return i_room["room_node"].AsPtr<QRoomListItemWidget>();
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

bool RowLess(const QRoomListItemWidget* ip_row, const QRoomListItemWidget* ip_other)
{
    return QRoomListItemWidget::KeyLess(*ip_row, *ip_other);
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
    m_fillTimer.setSingleShot(true);
    m_fillTimer.setInterval(0);
    connect(&m_fillTimer, &QTimer::timeout, this, &RoomList::FillSlice);
}

RoomList::~RoomList()
{
    // Rows taken out of the list to go back in order belong to no list until they are back.
    if (m_phase == Phase::PutBack)
        for (size_t l_i = m_putBack; l_i < m_order.size(); ++l_i)
            delete m_order[l_i];
}

void RoomList::Watch()
{
    Type* lp_room = d.GetType("room");
    lp_room->itemAdded.Add(AddHandler(new EventHandler<RoomList, ItemPtr>(this, &RoomList::OnRoomAdded)));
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
    if (i_room.IsConnected("room_node") || m_pendingIndex.contains(i_room.Get()))
        return;
    // The fill also resets the count of rows made this turn: the next burst starts afresh.
    if (!m_fillTimer.isActive())
    {
        m_rowsThisTurn = 0;
        m_fillTimer.start();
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
    m_pendingIndex.insert(i_room.Get(), m_pending.size());
    m_pending.push_back(PendingRow{i_room, QString(), std::nullopt});
}

RoomList::PendingRow* RoomList::Pending(const ItemPtr& i_room)
{
    if (!RowsWaiting())
        return nullptr;
    // A room whose row the fill has made already is the row's business.
    const auto l_it = m_pendingIndex.constFind(i_room.Get());
    return l_it == m_pendingIndex.constEnd() || *l_it < m_pendingNext ? nullptr : &m_pending[*l_it];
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
        mp_list->addTopLevelItem(lp_row);
    i_pending.room.Connect(d.GetType("room_node")->GetItem(Value(lp_row)));
    return lp_row;
}

void RoomList::FillSlice()
{
    switch (m_phase)
    {
    case Phase::TakeOut:
        TakeOut();
        return;
    case Phase::PutBack:
        PutBack();
        return;
    case Phase::Sort:
        ReleaseSorting();
        return;
    case Phase::Rows:
        break;
    }
    if (!RowsWaiting())
    {
        m_rowsThisTurn = 0;
        return;
    }
    // Each row would have the whole list sorted again; the list is sorted once, when the last row is in.
    if (mp_list->isSortingEnabled())
        HoldSorting();
    const size_t l_end = std::min(m_pending.size(), m_pendingNext + size_t(g_roomRowsPerSlice));
    // The slice's rows go in at once: one insertion for the list and its view instead of one per row.
    QList<QTreeWidgetItem*> l_batch;
    l_batch.reserve(qsizetype(l_end - m_pendingNext));
    for (; m_pendingNext < l_end; ++m_pendingNext)
    {
        MakeRow(m_pending[m_pendingNext], &l_batch);
        // Let go of what the made row no longer needs now, not all at once when the last row is made.
        m_pending[m_pendingNext] = PendingRow();
    }
    mp_list->addTopLevelItems(l_batch);
    if (m_sortingHeld && !m_orderDirty)
    {
        std::vector<QRoomListItemWidget*> l_slice;
        l_slice.reserve(size_t(l_batch.size()));
        for (QTreeWidgetItem* lp_row : l_batch)
            l_slice.push_back(static_cast<QRoomListItemWidget*>(lp_row));
        std::stable_sort(l_slice.begin(), l_slice.end(), RowLess);
        std::vector<QRoomListItemWidget*> l_merged;
        l_merged.reserve(m_order.size() + l_slice.size());
        std::merge(m_order.begin(), m_order.end(), l_slice.begin(), l_slice.end(), std::back_inserter(l_merged),
                   RowLess);
        m_order.swap(l_merged);
    }
    if (RowsWaiting())
    {
        m_fillTimer.start();
        return;
    }
    m_pending = std::vector<PendingRow>();
    m_pendingIndex = QHash<const Item*, size_t>();
    m_pendingNext = 0;
    m_rowsThisTurn = 0;
    if (m_sortingHeld)
        FinishFill();
}

void RoomList::HoldSorting()
{
    mp_list->setSortingEnabled(false);
    m_sortingHeld = true;
    // The rows already in are in the list's order, unless a key changed since the list last sorted.
    m_order.clear();
    m_orderDirty = false;
    const int l_count = mp_list->topLevelItemCount();
    m_order.reserve(size_t(l_count));
    for (int l_i = 0; l_i < l_count; ++l_i)
    {
        QTreeWidgetItem* lp_row = mp_list->topLevelItem(l_i);
        if (lp_row->type() != QRoomListItemWidget::c_type)
        {
            m_orderDirty = true;
            break;
        }
        m_order.push_back(static_cast<QRoomListItemWidget*>(lp_row));
    }
    if (!m_orderDirty && !std::is_sorted(m_order.begin(), m_order.end(), RowLess))
        std::stable_sort(m_order.begin(), m_order.end(), RowLess);
}

void RoomList::FinishFill()
{
    const bool l_byName = mp_list->header()->sortIndicatorSection() == 0;
    if (m_orderDirty || !l_byName || m_order.size() != size_t(mp_list->topLevelItemCount()))
    {
        // The list sorts its rows by their keys as they stand.
        m_phase = Phase::Sort;
        m_fillTimer.start();
        return;
    }
    // Every row gets its place in the merged order, and the list takes its rows back in that order: the
    // list's own sort then finds them in place and compares places, not names. Ties share a place, so the
    // list's stable sort keeps them in the order they came, as sorting them by name would.
    static quint64 s_orders = 0;
    const quint64 l_order = ++s_orders;
    qint64 l_place = 0;
    for (size_t l_i = 0; l_i < m_order.size(); ++l_i)
    {
        if (l_i > 0 && RowLess(m_order[l_i - 1], m_order[l_i]))
            ++l_place;
        m_order[l_i]->SetPlace(l_order, l_place);
    }
    if (mp_list->header()->sortIndicatorOrder() == Qt::DescendingOrder)
    {
        // What a stable sort from high to low makes: the groups of equal rows from the last to the first,
        // each in the order it came.
        std::vector<QRoomListItemWidget*> l_down;
        l_down.reserve(m_order.size());
        size_t l_groupEnd = m_order.size();
        while (l_groupEnd > 0)
        {
            size_t l_groupStart = l_groupEnd - 1;
            while (l_groupStart > 0 && m_order[l_groupStart - 1]->Place() == m_order[l_groupStart]->Place())
                --l_groupStart;
            l_down.insert(l_down.end(), m_order.begin() + qsizetype(l_groupStart),
                          m_order.begin() + qsizetype(l_groupEnd));
            l_groupEnd = l_groupStart;
        }
        m_order.swap(l_down);
    }
    m_phase = Phase::TakeOut;
    m_fillTimer.start();
}

void RoomList::TakeOut()
{
    // The rows go back in another order; which of them the user had picked is restored once they are in.
    mp_current = mp_list->currentItem();
    m_selected = mp_list->selectedItems();
    mp_list->invisibleRootItem()->takeChildren();
    m_putBack = 0;
    m_phase = Phase::PutBack;
    m_fillTimer.start();
}

void RoomList::PutBack()
{
    const size_t l_end = std::min(m_order.size(), m_putBack + size_t(g_roomRowsPutBackPerSlice));
    QList<QTreeWidgetItem*> l_rows(m_order.begin() + qsizetype(m_putBack),
                                   m_order.begin() + qsizetype(l_end));
    mp_list->addTopLevelItems(l_rows);
    m_putBack = l_end;
    if (m_putBack < m_order.size())
    {
        m_fillTimer.start();
        return;
    }
    if (mp_current)
        mp_list->setCurrentItem(mp_current, 0, QItemSelectionModel::NoUpdate);
    for (QTreeWidgetItem* lp_row : std::as_const(m_selected))
        lp_row->setSelected(true);
    mp_current = nullptr;
    m_selected.clear();
    m_putInOrder = true;
    m_phase = Phase::Sort;
    m_fillTimer.start();
}

void RoomList::ReleaseSorting()
{
    m_phase = Phase::Rows;
    m_sortingHeld = false;
    m_order = std::vector<QRoomListItemWidget*>();
    // The fill's bookkeeping was as large as the list; the allocator gives its pages back.
    RequestMemoryTrim();
    const bool l_inOrder = m_putInOrder && !m_orderDirty;
    m_putInOrder = false;
    m_orderDirty = false;
    if (!l_inOrder)
        mp_list->setSortingEnabled(true);
    else
    {
        // Every row is where the list's sort would put it, and that sort of hundreds of thousands of rows
        // would hold the window for the length of the sort: sorting comes back on without a column to sort
        // by, then the column is shown as sorted without the header asking the list to sort it.
        QHeaderView* lp_header = mp_list->header();
        const int l_column = lp_header->sortIndicatorSection();
        const Qt::SortOrder l_sortOrder = lp_header->sortIndicatorOrder();
        lp_header->setSortIndicator(-1, l_sortOrder);
        mp_list->setSortingEnabled(true);
        const QSignalBlocker l_quiet(lp_header);
        lp_header->setSortIndicator(l_column, l_sortOrder);
    }
    // Rooms that came while the rows were being put in order start a fill of their own.
    if (RowsWaiting())
        m_fillTimer.start();
}

void RoomList::OnRoomUserCountChanged(ItemPtr i_room)
{
    const QString l_shown = CountText(i_room["user_count"].AsString());
    if (PendingRow* lp_pending = Pending(i_room))
    {
        lp_pending->count = l_shown;
        return;
    }
    QRoomListItemWidget* lp_row = RoomRow(i_room);
    if (!lp_row)
        return;
    lp_row->setText(1, l_shown);
}

void RoomList::SetRowFont(const ItemPtr& i_room, void (*i_change)(QFont&, const ItemPtr&))
{
    if (PendingRow* lp_pending = Pending(i_room))
    {
        QFont l_font = lp_pending->font.value_or(QFont());
        i_change(l_font, i_room);
        lp_pending->font = l_font;
        return;
    }
    QRoomListItemWidget* lp_row = RoomRow(i_room);
    if (!lp_row)
        return;
    QFont l_font = lp_row->font(0);
    i_change(l_font, i_room);
    // The merged order no longer holds for this row; the list is then sorted by name as a whole.
    if (m_sortingHeld)
        m_orderDirty = true;
    // The rank first: a sorting list moves a row whose data changed to its place by itself, and every
    // change of a room's place in the order changes its font, so sorting the whole list again here would
    // only cost time on a list of thousands of rooms.
    lp_row->SetSortKey(RoomRank(i_room.AsString()));
    lp_row->setFont(0, SharedFont(l_font));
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
    // Owned and operated rooms already show more than membership would add.
    if (i_room.IsConnected("is_owner") || i_room.IsConnected("is_operator"))
        return;
    SetRowFont(i_room, [](QFont& io_font, const ItemPtr&) { io_font.setItalic(true); });
}

void RoomList::OnLosingRoomRole(ItemPtr i_room)
{
    SetRowFont(i_room,
               [](QFont& io_font, const ItemPtr& i_changed)
               {
                   io_font.setItalic(i_changed.IsConnected("is_member"));
                   io_font.setUnderline(i_changed.IsConnected("is_owner"));
                   io_font.setWeight(i_changed.IsConnected("is_operator") ? QFont::Bold : QFont::Normal);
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
