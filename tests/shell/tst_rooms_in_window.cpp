// The main window's rooms against the scripted server: the room list built from the server's list (order,
// counts, marks, no second row), joining by double click or the list's menu entry, the tab that opens only
// once the server confirms the join, leaving by closing the tab, and the private-room invitation caption.
#include "MainWindowFixture.h"

#include "ServerMessages.h"
#include "TestMain.h"
#include "chat/RoomForm.h"
#include "chat/RoomList.h"
#include "shell/MainWindow.h"
#include "shell/MainWindowForm.h"
#include "store/Data.h"
#include "store/Settings.h"
#include "ui/ActionSetToolBar.h"
#include "ui/TabWidget.h"

#include <QHeaderView>
#include <QWidgetAction>
#include <QtTest>

namespace
{
QStringList Column(const QTreeWidget* ip_list, int i_column)
{
    QStringList l_texts;
    for (int l_i = 0; l_i < ip_list->topLevelItemCount(); ++l_i)
        l_texts << ip_list->topLevelItem(l_i)->text(i_column);
    return l_texts;
}

QTreeWidgetItem* Row(const QTreeWidget* ip_list, const QString& i_room)
{
    for (int l_i = 0; l_i < ip_list->topLevelItemCount(); ++l_i)
        if (ip_list->topLevelItem(l_i)->text(0) == i_room)
            return ip_list->topLevelItem(l_i);
    return nullptr;
}

QStringList RoomNames(const QList<WireFrame>& i_frames)
{
    QStringList l_names;
    for (const WireFrame& l_frame : i_frames)
    {
        FrameReader l_reader(l_frame.body);
        l_names << l_reader.ReadText();
    }
    return l_names;
}

QList<ServerMessages::RoomUser> Users(const QStringList& i_names)
{
    QList<ServerMessages::RoomUser> l_users;
    for (const QString& l_name : i_names)
    {
        ServerMessages::RoomUser l_user;
        l_user.name = l_name;
        l_users << l_user;
    }
    return l_users;
}

// Italic, underlined, bold: the marks a row's name shows.
QString Marks(const QTreeWidgetItem* ip_row)
{
    const QFont l_font = ip_row->font(0);
    return QStringLiteral("%1%2%3")
        .arg(l_font.italic() ? "i" : "-")
        .arg(l_font.underline() ? "u" : "-")
        .arg(l_font.weight() == QFont::Bold ? "b" : "-");
}
} // namespace

class TestRoomsInWindow : public QObject
{
    Q_OBJECT

    ScriptedServer m_server;
    FakeDesktop m_desktop;
    NoPortMapper m_mapper;
    MainWindow* mp_window = nullptr;

    QTreeWidget* List() const { return mp_window->Form()->roomList; }
    TabWidget* Tabs() const { return mp_window->Form()->roomsTabControl; }

    // The server's room list, answered to a request the client makes (only then does it add rooms).
    void SendRoomList(const QByteArray& i_list)
    {
        m_server.ClearFrames();
        mp_window->Session()->GetRoomList();
        QVERIFY(m_server.WaitForFrame(64));
        QVERIFY(m_server.SendRaw(i_list));
    }

    // Both directions flushed: every request the client sent has arrived, and every message sent to the
    // client before this has been handled (a status report of a fresh user is the last one).
    void Settle()
    {
        const int l_before = m_server.Frames(64).size();
        mp_window->Session()->GetRoomList();
        QVERIFY(m_server.WaitForFrameCount(64, l_before + 1));
        const QString l_marker = QStringLiteral("settle %1").arg(++m_settled);
        QVERIFY(m_server.SendRaw(ServerMessages::UserStatus(l_marker, 2, false)));
        QTRY_VERIFY(d.GetType("user")->HasItem(Value(l_marker)).IsNotNull());
    }
    int m_settled = 0;

private slots:
    void initTestCase()
    {
        QCOMPARE(StateFileTool({"write", StateFile(), "username=carol", "password=pw", "use_upnp=no",
                                "autojoin_room=lounge"}),
                 0);
        QVERIFY(m_server.Listen());
        mp_window = StartWindow(m_server, &m_mapper);
        QVERIFY(WaitForLogin(m_server, mp_window));
    }

    void cleanupTestCase()
    {
        // A room tab is still open: the window's end must not reach the session it has already deleted.
        QVERIFY(Tabs()->count() > 0);
        delete mp_window;
        mp_window = nullptr;
    }

    void autojoinRoomIsListedAndJoinedAtLogin()
    {
        // Listed from the state file, before any room list came; asked for at login; no tab before the
        // server confirms.
        QCOMPARE(Column(List(), 0), QStringList({"lounge"}));
        QVERIFY(m_server.WaitForFrame(14));
        QCOMPARE(RoomNames(m_server.Frames(14)), QStringList({"lounge"}));
        QCOMPARE(Tabs()->count(), 0);
        QVERIFY(m_server.SendRaw(ServerMessages::JoinedRoom("lounge", Users({"dan"}))));
        QTRY_COMPARE(Tabs()->count(), 1);
        QCOMPARE(Tabs()->tabText(0), QStringLiteral("lounge"));
        emit Tabs()->tabCloseRequested(0);
        QCOMPARE(Tabs()->count(), 0);
        QVERIFY(m_server.WaitForFrame(15));
    }

    void roomListOrderCountsAndMarks()
    {
        SendRoomList(ServerMessages::RoomList({"cherry", "apple", "Banana", "zeta", "Alpha9", "ten"},
                                              {0, 9, 10, 3, 1, 10}, {"Mine"}, {4}, {"club", "ops"}, {2, 7},
                                              {"ops"}));
        QTRY_COMPARE(List()->topLevelItemCount(), 10);

        QCOMPARE(Column(List(), 0), QStringList({"Mine", "ops", "club", "Alpha9", "apple", "Banana", "cherry",
                                                 "lounge", "ten", "zeta"}));
        QCOMPARE(Row(List(), "cherry")->text(1), QString());
        QCOMPARE(Row(List(), "apple")->text(1), QStringLiteral("9"));
        QCOMPARE(Row(List(), "Mine")->text(1), QStringLiteral("4"));
        QCOMPARE(Marks(Row(List(), "Mine")), QStringLiteral("iub"));
        QCOMPARE(Marks(Row(List(), "ops")), QStringLiteral("i-b"));
        QCOMPARE(Marks(Row(List(), "club")), QStringLiteral("i--"));
        QCOMPARE(Marks(Row(List(), "apple")), QStringLiteral("---"));

        // By the Users column the counts compare as numbers: 9 before 10, an empty cell as 0.
        List()->sortByColumn(1, Qt::AscendingOrder);
        const QStringList l_counts = Column(List(), 1);
        QCOMPARE(l_counts.indexOf("") < l_counts.indexOf("9"), true);
        QVERIFY(l_counts.indexOf("9") < l_counts.indexOf("10"));
        List()->sortByColumn(0, Qt::AscendingOrder);

        // The same list again adds no row; a count that arrives fills the empty cell.
        SendRoomList(ServerMessages::RoomList({"cherry", "apple"}, {5, 9}, {"Mine"}, {4}, {"club", "ops"},
                                              {2, 7}, {"ops"}));
        QTRY_COMPARE(Row(List(), "cherry")->text(1), QStringLiteral("5"));
        QCOMPARE(List()->topLevelItemCount(), 10);
    }

    void losingMarksReturnsToTheNormalFont()
    {
        // Neither owned nor a member any more: both rows fall back to the plain font and into name order.
        SendRoomList(ServerMessages::RoomList({"cherry"}, {5}, {}, {}, {"ops"}, {7}, {"ops"}));
        QTRY_COMPARE(Marks(Row(List(), "club")), QStringLiteral("---"));
        QTRY_COMPARE(Marks(Row(List(), "Mine")), QStringLiteral("---"));
        QCOMPARE(Marks(Row(List(), "ops")), QStringLiteral("i-b"));
        QCOMPARE(Column(List(), 0), QStringList({"ops", "Alpha9", "apple", "Banana", "cherry", "club",
                                                 "lounge", "Mine", "ten", "zeta"}));
    }

    void doubleClickJoinsAndTheTabWaitsForTheServer()
    {
        m_server.ClearFrames();
        QTreeWidgetItem* lp_row = Row(List(), "apple");
        emit List()->itemDoubleClicked(lp_row, 1);
        emit List()->itemDoubleClicked(lp_row, 0);
        QVERIFY(m_server.WaitForFrame(14));
        Settle();
        QCOMPARE(RoomNames(m_server.Frames(14)), QStringList({"apple"}));
        QCOMPARE(Tabs()->count(), 0);

        mp_window->Form()->tabControl->setCurrentIndex(0);
        QVERIFY(m_server.SendRaw(ServerMessages::JoinedRoom("apple", Users({"dan", "carol"}))));
        QTRY_COMPARE(Tabs()->count(), 1);
        auto* lp_form = qobject_cast<RoomForm*>(Tabs()->widget(0));
        QVERIFY(lp_form);
        QCOMPARE(lp_form->Room(), QStringLiteral("apple"));
        QCOMPARE(Tabs()->tabText(0), QStringLiteral("apple"));
        QCOMPARE(mp_window->Form()->tabControl->currentWidget(), mp_window->Form()->roomsTab);
        QCOMPARE(Tabs()->currentWidget(), lp_form);
        QCOMPARE(lp_form->UserList()->topLevelItemCount(), 2);

        // A second confirmation of the same room opens no second tab.
        QVERIFY(m_server.SendRaw(ServerMessages::JoinedRoom("apple", Users({"dan"}))));
        Settle();
        QCOMPARE(Tabs()->count(), 1);
    }

    void closingTheTabLeavesOnce()
    {
        QCOMPARE(Tabs()->count(), 1);
        m_server.ClearFrames();
        emit Tabs()->tabCloseRequested(0);
        QCOMPARE(Tabs()->count(), 0);
        QVERIFY(m_server.WaitForFrame(15));
        Settle();
        QCOMPARE(RoomNames(m_server.Frames(15)), QStringList({"apple"}));
    }

    void theServerTakingUsOutClosesTheTabWithoutARequest()
    {
        QVERIFY(m_server.SendRaw(ServerMessages::JoinedRoom("R&B", Users({"dan"}))));
        QTRY_COMPARE(Tabs()->count(), 1);
        // Shown as written, not as a keyboard mnemonic.
        QCOMPARE(Tabs()->tabText(0), QStringLiteral("R&&B"));
        QVERIFY(Row(List(), "R&B"));

        m_server.ClearFrames();
        QVERIFY(m_server.SendRaw(ServerMessages::LeftRoom("R&B")));
        QTRY_COMPARE(Tabs()->count(), 0);
        Settle();
        QVERIFY(m_server.Frames(15).isEmpty());
    }

    void menuEntryEntersTheSelectedRoom()
    {
        m_server.ClearFrames();
        List()->clearSelection();
        mp_window->Rooms()->OnEnterRoom();
        Row(List(), "zeta")->setSelected(true);
        mp_window->Rooms()->OnEnterRoom();
        QVERIFY(m_server.WaitForFrame(14));
        Settle();
        QCOMPARE(RoomNames(m_server.Frames(14)), QStringList({"zeta"}));

        // Over empty space no menu opens (a menu would block this call until closed).
        mp_window->Rooms()->OnContextMenuRequested(QPoint(5, List()->viewport()->height() - 2));
        QCOMPARE(QApplication::activePopupWidget(), nullptr);

        QVERIFY(m_server.SendRaw(ServerMessages::JoinedRoom("zeta", Users({"dan"}))));
        QTRY_COMPARE(Tabs()->count(), 1);
    }

    void privateRoomInvitationCaption()
    {
        const auto l_caption = []
        {
            for (QAction* lp_action : actionBar->actions())
                if (!qobject_cast<QWidgetAction*>(lp_action) && lp_action->text().endsWith("Invitations"))
                    return lp_action;
            return static_cast<QAction*>(nullptr);
        };
        actionBar->OnApplicationFocusChanged(nullptr, List());
        QVERIFY(l_caption());
        QCOMPARE(l_caption()->text(), QStringLiteral("Accept Private Room Invitations"));

        QVERIFY(m_server.SendRaw(ServerMessages::PrivateRoomAddEnabled(true)));
        QTRY_COMPARE(GetSetting("enable_private_room_add"), QStringLiteral("yes"));
        actionBar->OnApplicationFocusChanged(nullptr, List());
        QCOMPARE(l_caption()->text(), QStringLiteral("Reject Private Room Invitations"));

        m_server.ClearFrames();
        l_caption()->trigger();
        QVERIFY(m_server.WaitForFrame(141));
        FrameReader l_reader(m_server.Frames(141).first().body);
        QCOMPARE(l_reader.ReadU8(), quint8(0));

        QVERIFY(m_server.SendRaw(ServerMessages::PrivateRoomAddEnabled(false)));
        QTRY_COMPARE(GetSetting("enable_private_room_add"), QStringLiteral("no"));
        actionBar->OnApplicationFocusChanged(nullptr, List());
        QCOMPARE(l_caption()->text(), QStringLiteral("Accept Private Room Invitations"));
    }
};

QUORVANE_TEST_MAIN(TestRoomsInWindow)
#include "tst_rooms_in_window.moc"
