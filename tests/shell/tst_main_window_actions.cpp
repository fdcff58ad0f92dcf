// The main window's toolbar actions clicked on the bar: what each sends the server, the question boxes of
// giving up a room and what each answer sends, the account action refused while online, the room's
// autojoin mark, the room chat log opened once, and the download folder picked or left alone.
#include "MainWindowFixture.h"

#include "TestMain.h"
#include "chat/ChatLog.h"
#include "chat/ChatLogForm.h"
#include "chat/CreateRoomDialog.h"
#include "server/ServerStore.h"
#include "settings/ChangeUsernamePasswordDialog.h"
#include "shell/MainWindow.h"
#include "shell/MainWindowForm.h"
#include "store/Settings.h"
#include "ui/ActionSetToolBar.h"
#include "ui/TabWidget.h"

#include <QVBoxLayout>
#include <QWidgetAction>
#include <QtTest>

namespace
{
// The codes of the requests the actions may send.
const QList<quint32> c_actionCodes = {15, 64, 136, 137, 141};

// Looks only at the actions on the bar at the moment of the call, so the caller must first tell
// the bar which widget has the focus. The caption has to match exactly. Widget actions are passed
// over even when their text matches, and the result is null when nothing fits.
QAction* BarButton(const QString& i_caption)
{
    for (QAction* lp_action : actionBar->actions())
        if (lp_action->text() == i_caption && !qobject_cast<QWidgetAction*>(lp_action))
            return lp_action;
    return nullptr;
}

// One frame as "code:text" (a room name) or "code:byte".
QString Describe(const WireFrame& i_frame)
{
    // Each code has its own body: 141 is read as a single byte, 64 is described without reading
    // its body, and the rest of c_actionCodes is read as one text. A frame of code 136 for the
    // room Den of #1 becomes "136:Den of #1".
    FrameReader l_reader(i_frame.body);
    if (i_frame.code == 141)
        return QStringLiteral("141:%1").arg(l_reader.ReadU8());
    if (i_frame.code == 64)
        return QStringLiteral("64");
    return QStringLiteral("%1:%2").arg(i_frame.code).arg(l_reader.ReadText());
}
} // namespace

// All tests share one window and one logged-in session, and Qt Test runs the slots in the order
// they are declared. accountRefusedWhileOnline ends the connection and therefore stands last: a
// test placed after it could no longer count on its requests reaching the server.
class TestMainWindowActions : public QObject
{
    Q_OBJECT

    ScriptedServer m_server;
    // Records the boxes and folder requests the window raises and supplies the queued answers, so
    // no test waits for a person. The tests read and fill it directly.
    FakeDesktop m_desktop;
    // StartWindow is given this object's address, so it must outlive the window. cleanupTestCase
    // deletes the window while this member still exists.
    NoPortMapper m_mapper;
    MainWindow* mp_window = nullptr;
    // A bare widget that plays the part of a room tab. It is a child of roomsTabControl, which
    // owns it, so no test deletes it.
    QWidget* mp_roomTab = nullptr;

    // Shows the room set for the room, as a room tab taking the focus does, and clicks the caption.
    void ClickRoomAction(const QString& i_room, const QString& i_caption)
    {
        // The same widget is registered and given its key again on each call, so one widget can
        // stand for Den of #1, lounge and ../escape in turn.
        actionBar->RegisterWidget(mp_roomTab, QStringLiteral("room"));
        actionBar->AddWidgetKey(mp_roomTab, QStringLiteral("room"), i_room);
        // The focus change is reported by a direct call, so the test does not depend on the
        // platform really giving the widget the focus. It must come before BarButton, which
        // searches what the bar holds at that moment.
        actionBar->OnApplicationFocusChanged(nullptr, mp_roomTab);
        QAction* lp_action = BarButton(i_caption);
        // BarButton returns null for a caption that is not on the bar. This check stops before the
        // trigger and names the missing caption.
        QVERIFY2(lp_action, qPrintable(i_caption));
        lp_action->trigger();
    }

    // For widgets whose actions the program itself has set up. Unlike ClickRoomAction it registers
    // nothing and sets no key, it only moves the focus and clicks.
    void ClickOn(QWidget* ip_widget, const QString& i_caption)
    {
        actionBar->OnApplicationFocusChanged(nullptr, ip_widget);
        QAction* lp_action = BarButton(i_caption);
        QVERIFY2(lp_action, qPrintable(i_caption));
        lp_action->trigger();
    }

    // What the actions sent since the last clear, up to a room-list request that marks the end.
    QStringList SentSinceClear()
    {
        // The request serves as an end mark. Frames of one connection arrive in the order they
        // were sent, so once code 64 is there, whatever an action sent earlier has arrived too.
        // That lets a test prove that nothing was sent without waiting for a timeout.
        mp_window->Session()->GetRoomList();
        if (!m_server.WaitForFrame(64))
            return {QStringLiteral("no end mark")};
        QStringList l_sent;
        // Frames with codes outside c_actionCodes are dropped, so other traffic of the session
        // does not disturb the comparison. An action that sends a new code needs that code in the
        // list, or its frame goes unnoticed here.
        for (const WireFrame& l_frame : m_server.Frames())
            if (c_actionCodes.contains(l_frame.code))
                l_sent << Describe(l_frame);
        // Takes off the end mark itself. The list cannot be empty here, because the wait above
        // found a frame of code 64 and that code is in c_actionCodes.
        l_sent.removeLast();
        return l_sent;
    }

private slots:
    // The order matters: the state file has to exist before the window starts and loads it, and
    // the server must listen before the window connects. The login is awaited because the tests
    // expect their requests to go out on the session.
    void initTestCase()
    {
        QCOMPARE(StateFileTool({"write", StateFile(), "username=carol", "password=pw", "use_upnp=no"}), 0);
        QVERIFY(m_server.Listen());
        mp_window = StartWindow(m_server, &m_mapper);
        QVERIFY(WaitForLogin(m_server, mp_window));
        mp_roomTab = new QWidget(mp_window->Form()->roomsTabControl);
    }

    // Qt Test calls this before each test and before each data row. Answers are cleared as well,
    // because a refused action leaves its queued answer unused: the row "membership of an owned
    // room" queues a Yes that no box takes. The folder answers are not touched, so downloadFolder
    // clears them itself.
    void init()
    {
        m_server.ClearFrames();
        m_desktop.boxes.shown.clear();
        m_desktop.boxes.answers.clear();
    }

    // member and owner are the room's flags before the click, answers are handed to the boxes in
    // order, and titles and sent are what must follow. The refusal rows still queue a Yes, so that
    // a box shown by mistake would be answered and noticed.
    void giveUp_data()
    {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("member");
        QTest::addColumn<bool>("owner");
        QTest::addColumn<QList<QMessageBox::StandardButton>>("answers");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QStringList>("sent");
        const QString l_member = QStringLiteral("Give Up Membership");
        const QString l_owner = QStringLiteral("Give Up Room");
        const auto Yes = QMessageBox::Yes;
        const auto No = QMessageBox::No;
        QTest::newRow("membership, yes")
            << l_member << true << false << QList<QMessageBox::StandardButton>{Yes}
            << QStringList{"Give up membership?"} << QStringList{"136:Den of #1"};
        QTest::newRow("membership, no") << l_member << true << false << QList<QMessageBox::StandardButton>{No}
                                        << QStringList{"Give up membership?"} << QStringList{};
        // An owner who is also a member gets no question and sends nothing through the membership
        // action.
        QTest::newRow("membership of an owned room")
            << l_member << true << true << QList<QMessageBox::StandardButton>{Yes} << QStringList{}
            << QStringList{};
        QTest::newRow("membership, not a member")
            << l_member << false << false << QList<QMessageBox::StandardButton>{Yes} << QStringList{}
            << QStringList{};
        // Giving up ownership takes two confirmations and then sends two frames for the same room,
        // 137 before 15. The lists are compared in order, so swapping the requests fails this row.
        QTest::newRow("ownership, yes twice")
            << l_owner << false << true << QList<QMessageBox::StandardButton>{Yes, Yes}
            << QStringList{"Give up membership?", "REALLY?"} << QStringList{"137:Den of #1", "15:Den of #1"};
        QTest::newRow("ownership, no at the second")
            << l_owner << false << true << QList<QMessageBox::StandardButton>{Yes, No}
            << QStringList{"Give up membership?", "REALLY?"} << QStringList{};
        QTest::newRow("ownership, no at the first")
            << l_owner << false << true << QList<QMessageBox::StandardButton>{No}
            << QStringList{"Give up membership?"} << QStringList{};
        QTest::newRow("ownership, not the owner")
            << l_owner << true << false << QList<QMessageBox::StandardButton>{Yes} << QStringList{}
            << QStringList{};
    }

    void giveUp()
    {
        QFETCH(QString, caption);
        QFETCH(bool, member);
        QFETCH(bool, owner);
        QFETCH(QList<QMessageBox::StandardButton>, answers);
        QFETCH(QStringList, titles);
        QFETCH(QStringList, sent);
        const QString l_name = QStringLiteral("Den of #1");
        const ItemPtr l_room = ServerStore::Room(l_name);
        // The room stays in the store from one row to the next, so each row sets both flags
        // outright, false included, instead of relying on what the last row left.
        ServerStore::SetFlag(l_room, "is_member", member);
        ServerStore::SetFlag(l_room, "is_owner", owner);
        ServerStore::SetFlag(l_room, "in_room", true);
        // The tab hides what does not apply; the handler must refuse on its own anyway.
        actionBar->SetWidgetActionHidden(mp_roomTab, QStringLiteral("give_up_membership"), false);
        actionBar->SetWidgetActionHidden(mp_roomTab, QStringLiteral("give_up_ownership"), false);
        // Queued before the click, because the boxes are answered while the action is being
        // triggered.
        m_desktop.boxes.answers = answers;
        ClickRoomAction(l_name, caption);

        QStringList l_titles;
        for (const FakeMessageBoxes::Box& l_box : m_desktop.boxes.shown)
        {
            l_titles << l_box.title;
            QCOMPARE(l_box.kind, MessageBoxes::Kind::Question);
            QCOMPARE(l_box.buttons, QMessageBox::Yes | QMessageBox::No);
            // No is the default, so confirming a box without choosing a button does not give the
            // room up.
            QCOMPARE(l_box.defaultButton, QMessageBox::No);
        }
        QCOMPARE(l_titles, titles);
        // Both actions use the same first title, "Give up membership?", so only the text tells
        // whether the question was about ownership or membership. Rows that expect no box skip
        // this, as first() needs a non-empty list.
        if (!titles.isEmpty())
            QCOMPARE(m_desktop.boxes.shown.first().text,
                     caption == QLatin1String("Give Up Room")
                         ? QStringLiteral("Are you SURE you want to give up your ownership of the Den of #1 "
                                          "private room?")
                         : QStringLiteral("Are you sure you want to give up your membership to the Den of #1 "
                                          "private room?"));
        if (titles.size() > 1)
            QCOMPARE(m_desktop.boxes.shown.at(1).text, QStringLiteral("REALLY?"));
        QCOMPARE(SentSinceClear(), sent);
    }

    // The byte sent is the wanted new state, the opposite of the stored one: stored "yes" asks for
    // 0 and "no" asks for 1. Only the exact text "yes" counts as on, so "Yes" also asks for 1.
    void privateRoomInvitations_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("sent");
        QTest::newRow("yes") << "yes"
                             << "141:0";
        QTest::newRow("no") << "no"
                            << "141:1";
        QTest::newRow("other text") << "Yes"
                                    << "141:1";
    }

    void privateRoomInvitations()
    {
        QFETCH(QString, stored);
        QFETCH(QString, sent);
        SetSetting("enable_private_room_add", stored);
        ClickOn(mp_window->Form()->roomList, QStringLiteral("Accept Private Room Invitations"));
        QCOMPARE(SentSinceClear(), QStringList{sent});
        // Nothing changes locally before the server answers.
        QCOMPARE(GetSetting("enable_private_room_add"), stored);
    }

    void refreshRoomList()
    {
        ClickOn(mp_window->Form()->roomList, QStringLiteral("Refresh Room List"));
        // Waits for the frame directly instead of calling SentSinceClear, whose end mark is a
        // request of the same code 64.
        QVERIFY(m_server.WaitForFrame(64));
    }

    void createRoomShowsOneDialog()
    {
        ClickOn(mp_window->Form()->roomList, QStringLiteral("Create Room"));
        const auto l_first = mp_window->findChildren<CreateRoomDialog*>();
        QCOMPARE(l_first.size(), 1);
        QVERIFY(l_first.first()->isVisible());
        // Hidden but not deleted, so the second click has an existing dialog to bring back.
        // Comparing the two lists below shows that it is the same object and not another one.
        l_first.first()->hide();
        ClickOn(mp_window->Form()->roomList, QStringLiteral("Create Room"));
        QCOMPARE(mp_window->findChildren<CreateRoomDialog*>(), l_first);
        QVERIFY(l_first.first()->isVisible());
    }

    void foreignActionIgnored()
    {
        // The tab control may already hold tabs, so the test compares with the count before the
        // calls and not with a fixed number.
        const int l_tabs = mp_window->Form()->roomsTabControl->count();
        // The slot is called directly because no button on the bar would deliver these names.
        // Neither may send a frame, show a box or open a tab.
        mp_window->OnToolBarActionTriggered(mp_roomTab, QStringLiteral("expand_all"));
        mp_window->OnToolBarActionTriggered(mp_roomTab, QStringLiteral("Room_Chat_Log"));
        QCOMPARE(SentSinceClear(), QStringList());
        QVERIFY(m_desktop.boxes.shown.isEmpty());
        QCOMPARE(mp_window->Form()->roomsTabControl->count(), l_tabs);
    }

    void autojoinToggles()
    {
        const ItemPtr l_room = ServerStore::Room(QStringLiteral("lounge"));
        // The mark is the presence of the room_autojoin item, not its value: absent at first,
        // present after one click and absent again after the second. No other test here uses
        // lounge, so it starts without the mark.
        QVERIFY(l_room.HasItem("room_autojoin").IsNull());
        ClickRoomAction(QStringLiteral("lounge"), QStringLiteral("Toggle Room Autojoin"));
        QVERIFY(l_room.HasItem("room_autojoin").IsNotNull());
        ClickRoomAction(QStringLiteral("lounge"), QStringLiteral("Toggle Room Autojoin"));
        QVERIFY(l_room.HasItem("room_autojoin").IsNull());
    }

    void roomChatLogOpensOnce()
    {
        TabWidget* lp_tabs = mp_window->Form()->roomsTabControl;
        const int l_tabs = lp_tabs->count();
        // A room name is chosen by others and may look like a path. The tab has to show it
        // unchanged, and the form has to be found again under the same name.
        const QString l_name = QStringLiteral("../escape");
        ClickRoomAction(l_name, QStringLiteral("Chat Log"));
        QCOMPARE(lp_tabs->count(), l_tabs + 1);
        ChatLogForm* lp_form = FindChatLogForm(ChatLogKind::Room, l_name);
        QVERIFY(lp_form);
        QCOMPARE(lp_tabs->tabText(lp_tabs->indexOf(lp_form)), l_name);
        ClickRoomAction(l_name, QStringLiteral("Chat Log"));
        QCOMPARE(lp_tabs->count(), l_tabs + 1);
        // The second click must lead to the form already open: the tab count stays the same and
        // the lookup returns the same pointer.
        QCOMPARE(FindChatLogForm(ChatLogKind::Room, l_name), lp_form);
        delete lp_form;
        // Carries out deletions still waiting in the event queue, so that nothing left of the old
        // form is around when the next click looks for one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ClickRoomAction(l_name, QStringLiteral("Chat Log"));
        QVERIFY(FindChatLogForm(ChatLogKind::Room, l_name));
        // The deleted form took its tab with it, so the reopened log brings the count back to one
        // above the start, not two.
        QCOMPARE(lp_tabs->count(), l_tabs + 1);
    }

    void downloadFolder()
    {
        SetSetting("download_folder", "/kept");
        mp_window->Form()->downloadFolderEdit->setText(QStringLiteral("/kept"));
        // With no answer queued the picker comes back without a folder, and both the setting and
        // the edit must keep /kept.
        m_desktop.folders.answers.clear();
        ClickOn(mp_window->Form()->fileSharingOptionsTab, QStringLiteral("Set Download Folder"));
        QCOMPARE(m_desktop.folders.requests.size(), 1);
        QCOMPARE(m_desktop.folders.requests.first().caption, QStringLiteral("Set Download Folder"));
        QCOMPARE(GetSetting("download_folder"), QStringLiteral("/kept"));
        QCOMPARE(mp_window->Form()->downloadFolderEdit->text(), QStringLiteral("/kept"));
        // The blank in the path checks that the folder is stored and shown whole.
        m_desktop.folders.answers = QStringList{QStringLiteral("/data/in coming")};
        ClickOn(mp_window->Form()->fileSharingOptionsTab, QStringLiteral("Set Download Folder"));
        QCOMPARE(GetSetting("download_folder"), QStringLiteral("/data/in coming"));
        QCOMPARE(mp_window->Form()->downloadFolderEdit->text(), QStringLiteral("/data/in coming"));
    }

    // The first half needs the login from initTestCase to be still in place. The second half
    // disconnects and does not connect again.
    void accountRefusedWhileOnline()
    {
        ClickOn(mp_window->Form()->loginOptionsTab, QStringLiteral("Change Username/Password"));
        QCOMPARE(m_desktop.boxes.shown.size(), 1);
        QCOMPARE(m_desktop.boxes.shown.first().kind, MessageBoxes::Kind::Information);
        QCOMPARE(m_desktop.boxes.shown.first().title, QStringLiteral("Cannot change username while online"));
        QCOMPARE(
            m_desktop.boxes.shown.first().text,
            QStringLiteral("You must be disconnected from the Quorvane server to change your username."));
        QVERIFY(mp_window->findChildren<ChangeUsernamePasswordDialog*>().isEmpty());

        // Offline the dialog opens, without the box.
        mp_window->Form()->connectButton->click();
        // The button's caption turning to Connect is the sign that the window is offline. The
        // check is repeated while events are processed, since the change need not be there right
        // after the click.
        QTRY_COMPARE(mp_window->Form()->connectButton->text(), QStringLiteral("Connect"));
        // Removes the refusal box of the first click, so that the empty list below speaks for the
        // second click alone.
        m_desktop.boxes.shown.clear();
        ClickOn(mp_window->Form()->loginOptionsTab, QStringLiteral("Change Username/Password"));
        QVERIFY(m_desktop.boxes.shown.isEmpty());
        const auto l_dialogs = mp_window->findChildren<ChangeUsernamePasswordDialog*>();
        QCOMPARE(l_dialogs.size(), 1);
        QVERIFY(l_dialogs.first()->isVisible());
        delete l_dialogs.first();
    }

    void cleanupTestCase()
    {
        // The window goes while the server, the desktop and the port mapper it was started with
        // still exist, and not at some later point of the program's end.
        delete mp_window;
        mp_window = nullptr;
    }
};

QUORVANE_TEST_MAIN(TestMainWindowActions)
#include "tst_main_window_actions.moc"
