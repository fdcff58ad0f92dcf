// The private chat tab and the private message list against a scripted server: lines sent as code 22 with
// line breaks as blanks, away and available status lines, received lines shown escaped while the session
// alone acknowledges them, the activity toolbar's event, the tab's store record, and the message list's
// rows and their rebuilding from the saved messages.
#include "ChatFixture.h"
#include "ServerFixture.h"
#include "TestMain.h"
#include "chat/ChatForm.h"
#include "chat/ChatLog.h"
#include "chat/MessageListForm.h"
#include "ui/EventToolBar.h"

#include <QLineEdit>
#include <QPointer>
#include <QTextBrowser>
#include <QTreeWidget>

namespace
{

// Stands in for the main window: it reports the window as active, ignores icon changes and keeps
// the balloon texts in order, so that a case can compare them.
class RecordingAlerts : public ApplicationAlerts
{
public:
    bool IsMainWindowActive() const override { return true; }
    void SetApplicationIcon(const QString&) override {}
    void ResetApplicationIcon() override {}
    void PopupAlert(const QString& i_text) override { popups << i_text; }
    QStringList popups;
};

// Actions without text are left out, so the result holds just the captioned buttons. It reads the
// global toolbar, which initTestCase must have created.
QStringList BarCaptions()
{
    QStringList l_captions;
    for (QAction* lp_action : eventToolBar->actions())
        if (!lp_action->text().isEmpty())
            l_captions << lp_action->text();
    return l_captions;
}

// Hands every received message to the partner's tab, opening none: what the main window does for an
// open tab.
void RouteToTabs(Server& i_session)
{
    // The connection has no receiver object and lasts as long as the session. The tab is looked up
    // again for each message, so a message for a partner without a tab is dropped and a closed tab
    // is not called.
    QObject::connect(&i_session, &Server::PrivateChat,
                     [](QString i_user, QString i_chat, time_t, bool)
                     {
                         if (ChatForm* lp_tab = ChatForm::Find(i_user))
                             lp_tab->AddChat(i_user, i_chat);
                     });
}

// Counts the tab records of all partners together, so a record left behind by another tab would
// show up as well.
size_t ChatWidgetRecords()
{
    return d.GetType("user_chat_widget")->ItemCount();
}

} // namespace

// The toolbar, its alerts and one message list are shared by all cases, while the store, the clock
// and the recorded balloons are reset before each one. Sessions and chat tabs are made inside the
// case that needs them.
class ChatFormTest : public QObject
{
    Q_OBJECT

private slots:
    // The types are declared before any view is built on them. The new toolbar is not kept here,
    // since it is reached through the global `eventToolBar` from the next line on.
    void initTestCase()
    {
        DeclareChatSchemaOnce();
        new EventToolBar();
        eventToolBar->SetAlerts(&m_alerts);
        mp_messages = new MessageListForm();
        mp_messages->Init();
    }

    // The alerts are withdrawn before the toolbar is deleted, so it holds no pointer to m_alerts
    // while it is being destroyed.
    void cleanupTestCase()
    {
        delete mp_messages;
        eventToolBar->SetAlerts(nullptr);
        delete eventToolBar;
    }

    // Qt Test runs this before every row of a data-driven case too, so one row does not see the
    // store or the balloons of the row before it.
    void init()
    {
        ResetChatStore();
        m_alerts.popups.clear();
    }

    void sendsCode22WithBlanks_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("plain") << QStringLiteral("hello") << QByteArray("hello");
        QTest::newRow("line feed") << QStringLiteral("a\nb") << QByteArray("a b");
        // Each line break character becomes a blank of its own, so the pair "\r\n" gives two
        // blanks and not one.
        QTest::newRow("carriage return and line feed") << QStringLiteral("a\r\nb") << QByteArray("a  b");
        // A line of blanks is not empty: it is sent untrimmed, unlike the truly empty line in
        // emptyLineIsNeitherSentNorShown.
        QTest::newRow("blanks only") << QStringLiteral("   ") << QByteArray("   ");
        QTest::newRow("accented") << QString::fromUtf8("gr\xC3\xBC\xC3\x9F")
                                  << QByteArray("gr\xC3\xBC\xC3\x9F");
    }
    void sendsCode22WithBlanks()
    {
        QFETCH(QString, typed);
        QFETCH(QByteArray, sent);
        Session l_session;
        QVERIFY(l_session.Login(QStringLiteral("alice")));
        ChatForm l_tab(QStringLiteral("bob"), nullptr);
        l_tab.ChatEdit()->setText(typed);
        l_tab.OnEnter();
        QVERIFY(l_tab.ChatEdit()->text().isEmpty());
        QVERIFY(l_session.Scripted().WaitForFrame(22));
        const QList<WireFrame> l_frames = l_session.Scripted().Frames(22);
        QCOMPARE(l_frames.size(), 1);
        // The frame's body is the partner's name followed by the text, here as UTF-8 with its line
        // breaks already replaced.
        QCOMPARE(l_frames.first().body, MessageBuilder().Str("bob").Str(sent).Body());
        // The own line is shown under the own name, as typed.
        const QString l_shown = l_tab.ChatView()->toPlainText();
        QVERIFY2(l_shown.contains(QStringLiteral("[alice]")), qPrintable(l_shown));
    }

    // Return while not logged in: the line stays in the input, one status line says why, nothing is shown
    // or logged as said; once the session is back, Return sends it.
    void lineTypedOfflineStaysInTheInput_data()
    {
        // Both ways of being offline must behave alike: a session that was never up, and one that
        // was up and then cut.
        QTest::addColumn<bool>("wasLoggedIn");
        QTest::newRow("never logged in") << false;
        QTest::newRow("connection lost") << true;
    }
    void lineTypedOfflineStaysInTheInput()
    {
        QFETCH(bool, wasLoggedIn);
        Session l_session;
        // The row that never logs in has no login behind it and an emptied store, so the user name
        // is set by hand.
        if (wasLoggedIn)
        {
            QVERIFY(l_session.Login());
            l_session.Client().Disconnect();
        }
        else
            SetSetting("username", Value("alice"));
        QVERIFY(!l_session.Client().IsConnected());
        // The row's tag makes the partner differ, for example "offline connection lost". The rows
        // thus have separate log files, and the line one row sends at its end cannot upset the
        // other's check that no log exists.
        const QString l_partner = QStringLiteral("offline ") + QTest::currentDataTag();
        ChatForm l_tab(l_partner, nullptr);
        l_tab.ChatEdit()->setText(QStringLiteral("keep me"));
        l_tab.OnEnter();
        QCOMPARE(l_tab.ChatEdit()->text(), QStringLiteral("keep me"));
        const QString l_shown = l_tab.ChatView()->toPlainText();
        QCOMPARE(l_shown.count(QStringLiteral("Not connected to the server: the line was not sent.")), 1);
        QVERIFY2(!l_shown.contains(QStringLiteral("keep me")), qPrintable(l_shown));
        QVERIFY(!QFile::exists(ChatLogPath(ChatLogKind::User, l_partner)));

        QVERIFY(l_session.Login());
        // Nothing is typed again: this sends the text that the failed attempt left in the input.
        l_tab.OnEnter();
        QVERIFY(l_tab.ChatEdit()->text().isEmpty());
        QVERIFY(l_session.FlushRequests());
        const QList<WireFrame> l_frames = l_session.Scripted().Frames(22);
        // One frame for two presses of Return shows that the offline attempt was not queued and
        // sent after the login.
        QCOMPARE(l_frames.size(), 1);
        QCOMPARE(l_frames.first().body, MessageBuilder().Str(l_partner.toUtf8()).Str("keep me").Body());
        QVERIFY(l_tab.ChatView()->toPlainText().contains(QStringLiteral("[alice] keep me")));
    }

    void emptyLineIsNeitherSentNorShown()
    {
        Session l_session;
        QVERIFY(l_session.Login());
        ChatForm l_tab(QStringLiteral("bob"), nullptr);
        l_tab.OnEnter();
        // Counting after the flush gives a frame sent by mistake the chance to arrive, so that the
        // zero means something.
        QVERIFY(l_session.FlushRequests());
        QCOMPARE(l_session.Scripted().FrameCount(22), 0);
        QVERIFY(l_tab.ChatView()->toPlainText().isEmpty());
    }

    // Code 1 means away and 2 available. A line is due on a change and not on a repeat: the codes
    // 1, 1, 2, 2, 1 must give away, available, away, which makes two away lines and one available
    // line.
    void awayAndAvailableLines()
    {
        Session l_session;
        QVERIFY(l_session.Login());
        // Delivered before the tab exists, so the first away line has to come from the state the
        // tab finds when it is built.
        QVERIFY(l_session.Deliver(ServerMessages::UserStatus(QStringLiteral("bob"), 1, false)));
        ChatForm l_tab(QStringLiteral("bob"), nullptr);
        // Already away: the first line says so.
        QCOMPARE(l_tab.ChatView()->toPlainText().count(QStringLiteral("bob is away.")), 1);
        QVERIFY(l_session.Deliver(ServerMessages::UserStatus(QStringLiteral("bob"), 1, false)));
        QCOMPARE(l_tab.ChatView()->toPlainText().count(QStringLiteral("bob is away.")), 1);
        QVERIFY(l_session.Deliver(ServerMessages::UserStatus(QStringLiteral("bob"), 2, false)));
        QCOMPARE(l_tab.ChatView()->toPlainText().count(QStringLiteral("bob is available.")), 1);
        QVERIFY(l_session.Deliver(ServerMessages::UserStatus(QStringLiteral("bob"), 2, false)));
        QVERIFY(l_session.Deliver(ServerMessages::UserStatus(QStringLiteral("bob"), 1, false)));
        const QString l_text = l_tab.ChatView()->toPlainText();
        QCOMPARE(l_text.count(QStringLiteral("bob is available.")), 1);
        QCOMPARE(l_text.count(QStringLiteral("bob is away.")), 2);
        // The counts alone do not show the order: the second away line must stand below the
        // available one.
        QVERIFY(l_text.lastIndexOf(QStringLiteral("bob is away.")) >
                l_text.indexOf(QStringLiteral("available")));
    }

    void receivedLinesEscapedAndAcknowledgedOnce()
    {
        Session l_session;
        QVERIFY(l_session.Login());
        // Without this routing the message would reach the session but not the tab, and the checks
        // on the shown text would fail.
        RouteToTabs(l_session.Client());
        ChatForm l_tab(QStringLiteral("bob"), nullptr);
        QVERIFY(l_session.Deliver(ServerMessages::PrivateChat(
            77, 1700000000, QStringLiteral("bob"), QStringLiteral("<img src=\"x.png\"> & <b>hi</b>"))));
        QVERIFY(l_session.FlushRequests());
        const QList<WireFrame> l_acks = l_session.Scripted().Frames(23);
        // Both the session and the tab handle the message, so exactly one code 23 frame, carrying
        // the message's number 77, proves that the tab sends no second one.
        QCOMPARE(l_acks.size(), 1);
        QCOMPARE(l_acks.first().body, MessageBuilder().U32(77).Body());
        QCOMPARE(l_session.Scripted().FrameCount(22), 0);
        QVERIFY(l_tab.ChatView()->toPlainText().contains(QStringLiteral("<img src=\"x.png\"> & <b>hi</b>")));
        // The plain text must show the markup literally, and the HTML must hold no image tag: a
        // "<" left unescaped would turn the text into a real image.
        QVERIFY(!l_tab.ChatView()->toHtml().contains(QStringLiteral("<img")));
    }

    void activityToolbarEvent()
    {
        // The page is not shown at first, so the tab on it counts as hidden although the main
        // window is reported active. The page is the tab's parent and deletes it at the end.
        QWidget l_page;
        ChatForm* lp_tab = new ChatForm(QStringLiteral("bob"), nullptr, &l_page);
        // Hidden tab: an ordinary line raises a button and a balloon; an action line raises nothing.
        lp_tab->AddChat(QStringLiteral("bob"), QStringLiteral("hello"));
        lp_tab->AddChat(QStringLiteral("bob"), QStringLiteral("/me waves"));
        // At 150 characters the text is over the balloon's limit: the first 100 are kept and "
        // ..." is added. The "[alice] " in front does not count towards the 100.
        const QString l_long(150, QLatin1Char('x'));
        lp_tab->AddChat(QStringLiteral("alice"), l_long);
        QCOMPARE(m_alerts.popups,
                 (QStringList{QStringLiteral("[bob] hello"),
                              QStringLiteral("[alice] ") + l_long.left(100) + QStringLiteral(" ...")}));
        // Two lines from two speakers raise one button, named after the tab's partner and not
        // after whoever spoke last.
        QCOMPARE(BarCaptions(), QStringList{QStringLiteral("bob")});
        // Showing the tab withdraws its button.
        l_page.show();
        QVERIFY(lp_tab->isVisible());
        QVERIFY(BarCaptions().isEmpty());
    }

    void storeRecordLivesWithTheTab()
    {
        QPointer<ChatForm> lp_tab = new ChatForm(QStringLiteral("bob"), nullptr);
        QCOMPARE(ChatForm::Find(QStringLiteral("bob")), lp_tab.data());
        QCOMPARE(ChatWidgetRecords(), size_t(1));
        // Deleting the tab must take its record along, or Find would return a pointer to a deleted
        // tab.
        delete lp_tab;
        QCOMPARE(ChatForm::Find(QStringLiteral("bob")), static_cast<ChatForm*>(nullptr));
        QCOMPARE(ChatWidgetRecords(), size_t(0));
        ChatForm l_again(QStringLiteral("bob"), nullptr);
        QCOMPARE(ChatForm::Find(QStringLiteral("bob")), &l_again);
        // Opening a tab for the same partner again gives one record and not two, so nothing of the
        // first tab is left.
        QCOMPARE(ChatWidgetRecords(), size_t(1));
    }

    // No tab is opened here: the icon follows from the user's state in the store. A user not heard
    // of yet counts as offline, code 2 turns the dot online and code 0 turns it back.
    void onlineDot()
    {
        Session l_session;
        QVERIFY(l_session.Login());
        QCOMPARE(ChatForm::DotIcon(QStringLiteral("bob")), QStringLiteral(":/icons/offline_dot_icon"));
        QVERIFY(l_session.Deliver(ServerMessages::UserStatus(QStringLiteral("bob"), 2, false)));
        QCOMPARE(ChatForm::DotIcon(QStringLiteral("bob")), QStringLiteral(":/icons/online_dot_icon"));
        QVERIFY(l_session.Deliver(ServerMessages::UserStatus(QStringLiteral("bob"), 0, false)));
        QCOMPARE(ChatForm::DotIcon(QStringLiteral("bob")), QStringLiteral(":/icons/offline_dot_icon"));
    }

    void messageListRows()
    {
        QTreeWidget* lp_list = mp_messages->List();
        // The list is shared by the whole executable, so rows from earlier cases are cleared
        // before counting.
        lp_list->clear();
        Session l_session;
        QVERIFY(l_session.Login(QStringLiteral("alice")));
        mp_messages->ConnectSession(&l_session.Client());
        QVERIFY(l_session.Deliver(
            ServerMessages::PrivateChat(1, 1700000000, QStringLiteral("bob"), QStringLiteral("first"))));
        QVERIFY(l_session.Deliver(
            ServerMessages::PrivateChat(2, 1700000100, QStringLiteral("carol"), QStringLiteral("second"))));
        l_session.Client().SendPrivateChat(QStringLiteral("bob"), QStringLiteral("re\nply"));
        // Three messages with two partners give two rows. The reply moves bob above carol,
        // replaces his "first", and shows its line break as a blank.
        QCOMPARE(lp_list->topLevelItemCount(), 2);
        QCOMPARE(lp_list->topLevelItem(0)->text(1), QStringLiteral("bob"));
        QCOMPARE(lp_list->topLevelItem(0)->text(2), QStringLiteral("[alice] re ply"));
        QCOMPARE(lp_list->topLevelItem(1)->text(1), QStringLiteral("carol"));
        QCOMPARE(lp_list->topLevelItem(1)->text(2), QStringLiteral("[carol] second"));
        QCOMPARE(lp_list->topLevelItem(1)->text(0),
                 QDateTime::fromSecsSinceEpoch(1700000100).toString(QStringLiteral("MMM d h:mm:ss ap")));

        // A fresh list rebuilt from the recorded messages: one row per partner, newest message on top.
        QVERIFY(l_session.Deliver(
            ServerMessages::PrivateChat(3, 1600000000, QStringLiteral("dave"), QStringLiteral("old"))));
        // Drops the row records of the shared list and keeps the messages, so the new list has to
        // build its rows from the messages alone.
        d.GetType("message_list_node")->RemoveAllItems();
        MessageListForm l_rebuilt;
        // Init is not called for this second list, as the shared one ran it in initTestCase;
        // DataLoaded alone does the rebuilding.
        l_rebuilt.DataLoaded();
        QTreeWidget* lp_rows = l_rebuilt.List();
        QCOMPARE(lp_rows->topLevelItemCount(), 3);
        QCOMPARE(lp_rows->topLevelItem(0)->text(1), QStringLiteral("bob"));
        QCOMPARE(lp_rows->topLevelItem(1)->text(1), QStringLiteral("carol"));
        QCOMPARE(lp_rows->topLevelItem(2)->text(1), QStringLiteral("dave"));
        QCOMPARE(lp_rows->topLevelItem(2)->text(2), QStringLiteral("[dave] old"));
        lp_list->clear();
    }

private:
    // The toolbar holds a pointer to this object from initTestCase until cleanupTestCase withdraws
    // it.
    RecordingAlerts m_alerts;
    MessageListForm* mp_messages = nullptr;
};

QUORVANE_TEST_MAIN(ChatFormTest)
#include "tst_chat_form.moc"
