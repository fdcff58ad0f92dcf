// The main window's private chat tabs against the scripted server: one tab per user, its online dot
// following the user's status, a closed tab coming back at the end of the row, "Message user" raising or
// opening the tab, the watch request made once per user, and a line typed in the tab going out.
#include "MainWindowFixture.h"

#include "ServerMessages.h"
#include "TestMain.h"
#include "chat/ChatForm.h"
#include "shell/MainWindow.h"
#include "shell/MainWindowForm.h"
#include "users/UserMenuOptions.h"
#include "store/Data.h"
#include "ui/TabWidget.h"

#include <QMenu>
#include <QtTest>

namespace
{
QImage IconImage(const QIcon& i_icon)
{
    return i_icon.pixmap(QSize(16, 16)).toImage();
}

bool ShowsDot(const QTabWidget* ip_tabs, int i_index, const char* ip_icon)
{
    return IconImage(ip_tabs->tabIcon(i_index)) == IconImage(QIcon(QString::fromLatin1(ip_icon)));
}

// The users named in the watch requests (code 5) received.
QStringList Watched(const ScriptedServer& i_server)
{
    QStringList l_users;
    for (const WireFrame& l_frame : i_server.Frames(5))
    {
        FrameReader l_reader(l_frame.body);
        l_users << l_reader.ReadText();
    }
    return l_users;
}
} // namespace

class TestPrivateChatsInWindow : public QObject
{
    Q_OBJECT

    ScriptedServer m_server;
    FakeDesktop m_desktop;
    NoPortMapper m_mapper;
    MainWindow* mp_window = nullptr;
    quint32 m_messageId = 100;

    QTabWidget* Tabs() const { return mp_window->Form()->chatTabControl; }

    QStringList TabTexts() const
    {
        QStringList l_texts;
        for (int l_i = 0; l_i < Tabs()->count(); ++l_i)
            l_texts << Tabs()->tabText(l_i);
        return l_texts;
    }

    void SendPrivate(const QString& i_user, const QString& i_text)
    {
        QVERIFY(m_server.SendRaw(ServerMessages::PrivateChat(++m_messageId, 1700000000, i_user, i_text)));
    }

    ChatForm* Form(int i_index) const { return qobject_cast<ChatForm*>(Tabs()->widget(i_index)); }

private slots:
    void initTestCase()
    {
        QCOMPARE(StateFileTool({"write", StateFile(), "username=carol", "password=pw", "use_upnp=no",
                                "chat_timestamps=no_timestamps", "log_private_chat=no"}),
                 0);
        QVERIFY(m_server.Listen());
        mp_window = StartWindow(m_server, &m_mapper);
        QVERIFY(WaitForLogin(m_server, mp_window));
    }

    void cleanupTestCase()
    {
        delete mp_window;
        mp_window = nullptr;
    }

    void messagesFromOneUserShareOneTab()
    {
        m_server.ClearFrames();
        QVERIFY(d.GetType("user")->HasItem(Value(QStringLiteral("dan"))).IsNull());
        mp_window->Form()->tabControl->setCurrentIndex(0);
        SendPrivate("dan", "hello <b>there</b>");
        SendPrivate("dan", "second line");
        QTRY_VERIFY(Tabs()->count() == 1 && Form(0)->ChatView()->toPlainText().contains("second line"));
        QCOMPARE(TabTexts(), QStringList({"dan"}));
        QCOMPARE(Form(0)->User(), QStringLiteral("dan"));
        const QString l_text = Form(0)->ChatView()->toPlainText();
        QVERIFY2(l_text.contains("[dan] hello <b>there</b>"), qPrintable(l_text));
        // An incoming message never pulls the user away from the page being looked at.
        QCOMPARE(mp_window->Form()->tabControl->currentIndex(), 0);
        // The user now exists, is watched once, and each message was acknowledged.
        QVERIFY(d.GetType("user")->HasItem(Value(QStringLiteral("dan"))).IsNotNull());
        QVERIFY(m_server.WaitForFrameCount(23, 2));
        QVERIFY(m_server.WaitForFrame(5));
        QCOMPARE(Watched(m_server), QStringList({"dan"}));
        QVERIFY(ShowsDot(Tabs(), 0, ":/icons/offline_dot_icon"));
    }

    void theDotFollowsTheUsersStatus()
    {
        QVERIFY(m_server.SendRaw(ServerMessages::UserStatus("dan", 2, false)));
        QTRY_VERIFY(ShowsDot(Tabs(), 0, ":/icons/online_dot_icon"));
        QVERIFY(m_server.SendRaw(ServerMessages::UserStatus("dan", 0, false)));
        QTRY_VERIFY(ShowsDot(Tabs(), 0, ":/icons/offline_dot_icon"));

        // A user already online gets the online dot on a new tab.
        QVERIFY(m_server.SendRaw(ServerMessages::UserStatus("eve", 2, false)));
        QTRY_VERIFY(d.GetType("user")->HasItem(Value(QStringLiteral("eve"))).IsConnected("is_online"));
        SendPrivate("eve", "hi");
        QTRY_COMPARE(TabTexts(), QStringList({"dan", "eve"}));
        QVERIFY(ShowsDot(Tabs(), 1, ":/icons/online_dot_icon"));
        QTRY_VERIFY(Watched(m_server).contains("eve"));
    }

    void aClosedTabComesBackAtTheEnd()
    {
        m_server.ClearFrames();
        emit Tabs()->tabCloseRequested(0);
        QCOMPARE(TabTexts(), QStringList({"eve"}));
        QCOMPARE(ChatForm::Find("dan"), nullptr);

        SendPrivate("dan", "back again");
        QTRY_COMPARE(TabTexts(), QStringList({"eve", "dan"}));
        QVERIFY(!Form(1)->ChatView()->toPlainText().contains("second line"));
        QVERIFY(Form(1)->ChatView()->toPlainText().contains("back again"));
        QCOMPARE(ChatForm::Find("dan"), Form(1));
        // Still tracked from before: no second watch request.
        QVERIFY(m_server.WaitForFrame(23));
        mp_window->Session()->GetRoomList();
        QVERIFY(m_server.WaitForFrame(64));
        QCOMPARE(Watched(m_server), QStringList());
    }

    void messageUserRaisesOrOpensTheTab()
    {
        mp_window->Form()->tabControl->setCurrentIndex(0);
        Tabs()->setCurrentIndex(1);

        // From a user's context menu, on a user who already has a tab.
        QMenu l_menu;
        l_menu.addAction(QStringLiteral("own entry"));
        UserMenuOptions l_options(&l_menu, QStringLiteral("eve"));
        QStringList l_captions;
        for (QAction* lp_action : l_menu.actions())
            l_captions << (lp_action->isSeparator() ? QStringLiteral("-") : lp_action->text());
        QCOMPARE(l_captions, QStringList({"own entry", "-", "Message user", "Add user to list",
                                          "Browse user's files", "Upload to user", "Add user note", "-",
                                          "Unshare files from user", "Ignore chat from user"}));
        l_menu.actions().at(2)->trigger();
        QCOMPARE(TabTexts(), QStringList({"eve", "dan"}));
        QCOMPARE(mp_window->Form()->tabControl->currentWidget(), mp_window->Form()->chatTab);
        QCOMPARE(Tabs()->currentIndex(), 0);
        QTRY_COMPARE(QApplication::focusWidget(), Form(0)->ChatEdit());

        // A user without a tab gets one at the end, brought to the front; "&" stays visible in the caption.
        mp_window->OpenChatForm(QStringLiteral("R&D bot"));
        QCOMPARE(TabTexts(), QStringList({"eve", "dan", "R&&D bot"}));
        QCOMPARE(Tabs()->currentIndex(), 2);
        QTRY_COMPARE(QApplication::focusWidget(), Form(2)->ChatEdit());
    }

    void aTypedLineGoesOutWithBlanksForLineBreaks()
    {
        m_server.ClearFrames();
        ChatForm* lp_form = ChatForm::Find("dan");
        QVERIFY(lp_form);
        lp_form->ChatEdit()->setText(QStringLiteral("two\nlines"));
        QTest::keyClick(lp_form->ChatEdit(), Qt::Key_Return);
        QVERIFY(m_server.WaitForFrame(22));
        FrameReader l_reader(m_server.Frames(22).first().body);
        QCOMPARE(l_reader.ReadText(), QStringLiteral("dan"));
        QCOMPARE(l_reader.ReadText(), QStringLiteral("two lines"));
        QVERIFY(lp_form->ChatView()->toPlainText().contains("[carol] two"));
    }
};

QUORVANE_TEST_MAIN(TestPrivateChatsInWindow)
#include "tst_private_chats_in_window.moc"
