// The room list of the Rooms tab and the room tabs it opens: one row per `room` item, found again through its
// `room_node` record (an object address read back with AsPtr), fonts for owned, operated and member rooms,
// entering a room from the list, and a tab per room once the server confirms the join. It asks the server
// for nothing but joins and saves nothing; the list and the tab widget belong to the caller's form.
#pragma once

#include "store/Data.h"

#include <QObject>
#include <QPoint>

class QFont;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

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

public slots:
    void OnItemDoubleClicked(QTreeWidgetItem* ip_item, int i_column);
    void OnContextMenuRequested(QPoint i_point);
    // Joins the selected room.
    void OnEnterRoom();
    void OnTabClosed(int i_index);

private:
    void SetRowFont(const ItemPtr& i_room, void (*i_change)(QFont&, const ItemPtr&));

    QTreeWidget* mp_list;
    QTabWidget* mp_tabs;
};
