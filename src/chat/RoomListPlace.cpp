#include "chat/RoomListPlace.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTreeWidget>

#include <algorithm>

RoomListPlace::RoomListPlace(QTreeWidget* ip_list, std::function<bool()> i_atRest)
    : mp_list(ip_list), m_atRest(std::move(i_atRest))
{
    // What the reader picks, by click or key, is his pick: the rows the list itself takes out or deletes
    // hand the pick to a neighbour, which is not.
    const auto l_picked = [this]
    {
        if (m_changing == 0)
            NotePick();
    };
    connect(mp_list->selectionModel(), &QItemSelectionModel::currentChanged, this, l_picked);
    connect(mp_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, l_picked);
    // Once the reader scrolls, or sorts by another column, the row he had at the top is his no longer: what
    // he then sees is noted at the list's next change. While the rows are out, the view only follows them.
    const auto l_letGo = [this]
    {
        if (m_changing == 0 && !m_rowsOut)
            m_top = Top::None;
    };
    connect(mp_list->verticalScrollBar(), &QScrollBar::valueChanged, this, l_letGo);
    connect(mp_list->header(), &QHeaderView::sortIndicatorChanged, this, l_letGo);
}

RoomListPlace::Change::Change(RoomListPlace& io_place) : m_place(io_place)
{
    if (m_place.m_changing++ == 0)
        m_place.NoteTop();
}

RoomListPlace::Change::~Change()
{
    // A current row the list takes out or deletes hands its place to a neighbour, selected. Left shown,
    // that row would look picked, and the reader's click on it would raise no notice: his pick would be
    // lost to the one he had before.
    if (m_place.m_changing == 1)
        m_place.ShowPick();
    --m_place.m_changing;
}

void RoomListPlace::NoteTop()
{
    // A view at the start of the list stays at the start, and shows what comes there.
    if (m_top != Top::None || m_rowsOut || mp_list->verticalScrollBar()->value() == 0)
        return;
    mp_top = mp_list->itemAt(QPoint(0, 0));
    if (mp_top)
        m_top = Top::Row;
}

void RoomListPlace::NotePick()
{
    mp_current = mp_list->currentItem();
    m_selected = mp_list->selectedItems();
}

void RoomListPlace::RankChanges(const QTreeWidgetItem* ip_row)
{
    NoteTop();
    if (m_top != Top::Row || mp_top != ip_row || ip_row->treeWidget() != mp_list)
        return;
    m_topNumber = mp_list->indexOfTopLevelItem(mp_top);
    m_top = Top::Number;
}

void RoomListPlace::Forget(const QTreeWidgetItem* ip_row)
{
    if (mp_current == ip_row)
        mp_current = nullptr;
    m_selected.removeAll(const_cast<QTreeWidgetItem*>(ip_row));
    if (m_top == Top::Row && mp_top == ip_row)
    {
        // The rows below it move up into its place: the view keeps that place.
        RankChanges(ip_row);
        if (m_top == Top::Row)
            m_top = Top::None;
    }
    if (mp_top == ip_row)
        mp_top = nullptr;
}

void RoomListPlace::ShowPick()
{
    // While the rows are out nothing is shown picked: a current row taken out would hand its place on.
    const bool l_shows = !m_rowsOut;
    QTreeWidgetItem* const lp_current =
        l_shows && mp_current && mp_current->treeWidget() == mp_list ? mp_current : nullptr;
    QList<QTreeWidgetItem*> l_selected;
    if (l_shows)
        for (QTreeWidgetItem* lp_row : std::as_const(m_selected))
            if (lp_row->treeWidget() == mp_list)
                l_selected.append(lp_row);
    QItemSelectionModel* const lp_selection = mp_list->selectionModel();
    if (mp_list->currentItem() == lp_current && l_selected.isEmpty() && !lp_selection->hasSelection())
        return;
    const QList<QTreeWidgetItem*> l_shown = mp_list->selectedItems();
    const bool l_sameSelection =
        l_shown.size() == l_selected.size() &&
        std::all_of(l_selected.begin(), l_selected.end(),
                    [&](QTreeWidgetItem* lp_row) { return l_shown.contains(lp_row); });
    if (mp_list->currentItem() == lp_current && l_sameSelection)
        return;
    // Quietly: told of it, the view would find where each row is, and lay out every row of the list now
    // rather than when it next paints.
    {
        const QSignalBlocker l_quiet(lp_selection);
        lp_selection->clear();
        if (lp_current)
            mp_list->setCurrentItem(lp_current, 0, QItemSelectionModel::NoUpdate);
        for (QTreeWidgetItem* lp_row : std::as_const(l_selected))
            lp_row->setSelected(true);
    }
    mp_list->viewport()->update();
}

void RoomListPlace::Restore()
{
    if (m_rowsOut || !m_atRest())
        return;
    const Change l_own(*this);
    if (m_top == Top::Number)
    {
        const int l_count = mp_list->topLevelItemCount();
        mp_top = l_count > 0 ? mp_list->topLevelItem(std::min(m_topNumber, l_count - 1)) : nullptr;
        m_top = mp_top ? Top::Row : Top::None;
    }
    if (m_top == Top::Row && mp_top && mp_top->treeWidget() == mp_list)
        mp_list->scrollToItem(mp_top, QAbstractItemView::PositionAtTop);
}

void RoomListPlace::QueueRestore()
{
    // Nothing picked and no place kept: whatever the list shows is what the reader left.
    if (m_restoreTask.IsActive() || (m_top == Top::None && !mp_current && m_selected.isEmpty()))
        return;
    // Once per turn, after the list's own sort of the rows that came in it: showing a row lays out every
    // row, which a burst of rooms going one by one would otherwise do once per room.
    m_restoreTask = TurnScheduler::Instance().Start(
        [this](const QDeadlineTimer&)
        {
            Restore();
            return false;
        });
}
