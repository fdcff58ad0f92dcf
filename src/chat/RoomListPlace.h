// What the reader of the room list has picked (the current row and the rows selected) and where his view
// stands (the row at its top), kept while the room list adds, takes out, moves and puts back rows over many
// turns, and given back once the list is at rest. Only the reader's own acts change what it keeps: it never
// moves a row, and it never takes a notice the list's own moves raise for one of his.
#pragma once

#include "store/TurnScheduler.h"

#include <QList>
#include <QObject>

#include <functional>

class QTreeWidget;
class QTreeWidgetItem;

class RoomListPlace : public QObject
{
    Q_OBJECT

public:
    // i_atRest says whether the list has its rows in order and in it, so that the place can be given back.
    // Owned by the room list, which goes before the tree it shows.
    RoomListPlace(QTreeWidget* ip_list, std::function<bool()> i_atRest);

    // Held while the room list changes its rows: on entry, the row at the top of the view is noted if it
    // is not yet, and the notices of the selection and of the scroll bar raised meanwhile are the list's,
    // not the reader's.
    class Change
    {
    public:
        explicit Change(RoomListPlace& io_place);
        ~Change();
        Change(const Change&) = delete;
        Change& operator=(const Change&) = delete;

    private:
        RoomListPlace& m_place;
    };

    // The row is about to change rank: when it is the row at the top of the view, the view keeps its place
    // (the same row number at the top) rather than follow the row away.
    void RankChanges(const QTreeWidgetItem* ip_row);
    // The row is about to be deleted, or its room left: nothing keeps it any more.
    void Forget(const QTreeWidgetItem* ip_row);
    // While the rows are out of the list to come back in order, what the view shows means nothing: its
    // scrolling is not the reader's.
    void SetRowsOut(bool i_out) { m_rowsOut = i_out; }
    // Gives the reader back his pick and his place now, if the list is at rest.
    void Restore();
    // The same once per turn, after the toolkit's own sort of the rows that came.
    void QueueRestore();

private:
    void NoteTop();
    void NotePick();
    // Shows the reader's pick, and nothing else, as current and selected (nothing while the rows are out).
    void ShowPick();

    QTreeWidget* mp_list;
    std::function<bool()> m_atRest;
    int m_changing = 0;
    bool m_rowsOut = false;
    // The reader's pick, by rows: the list owns every row, in it or taken out, until it deletes it.
    QTreeWidgetItem* mp_current = nullptr;
    QList<QTreeWidgetItem*> m_selected;
    // The view's place: none while the view shows what the reader left it at (noted at the next change),
    // the row at the top, or the row number at the top once that row moved away.
    enum class Top
    {
        None,
        Row,
        Number
    };
    Top m_top = Top::None;
    QTreeWidgetItem* mp_top = nullptr;
    int m_topNumber = 0;
    SlicedTask m_restoreTask;
};
