// Private lines from more users than the window keeps tabs for, against the scripted server: incoming lines
// open tabs up to the bound and no further (the partners already talking keep theirs, the user can still
// open more); every acknowledged line is logged at once, and the lines of the senders who wait show in
// their tabs as tabs close, with one status line counting the senders; a full tab control costs one
// diagnostic line until a tab closes; and a private log of any size keeps growing.
#include "MainWindowFixture.h"

#include "ServerMessages.h"
#include "TestMain.h"
#include "chat/ChatForm.h"
#include "chat/ChatLog.h"
#include "chat/ChatLogQueue.h"
#include "chat/WaitingChats.h"
#include "shell/MainWindow.h"
#include "shell/MainWindowForm.h"
#include "store/Data.h"
#include "ui/TabWidget.h"

#include <QDir>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTextBlock>
#include <QtTest>

namespace
{

QByteArray ReadAll(const QString& i_path)
{
    QFile l_file(i_path);
    return l_file.open(QIODevice::ReadOnly) ? l_file.readAll() : QByteArray("<missing>");
}

} // namespace

class TestPrivateChatsFromMany : public QObject
{
    Q_OBJECT

    ScriptedServer m_server;
    FakeDesktop m_desktop;
    NoPortMapper m_mapper;
    MainWindow* mp_window = nullptr;
    quint32 m_messageId = 100;
    int m_sent = 0;

    QTabWidget* Tabs() const { return mp_window->Form()->chatTabControl; }

    // Sends the lines in one write and waits until the window has acknowledged every one of them.
    bool SendPrivate(const QList<QPair<QString, QString>>& i_lines)
    {
        QList<QByteArray> l_frames;
        for (const auto& l_line : i_lines)
            l_frames << ServerMessages::PrivateChat(++m_messageId, 1700000000, l_line.first, l_line.second);
        if (!m_server.SendMany(l_frames))
            return false;
        m_sent += int(i_lines.size());
        return m_server.WaitForFrameCount(23, m_sent, 60000);
    }

    // The lines of one diagnostics category, or none when it has no tab.
    QStringList DiagnosticLines(const QString& i_category) const
    {
        if (diagnosticsForm)
            diagnosticsForm->ShowPendingLines();
        auto* lp_tabs = mp_window->findChild<QTabWidget*>("logTabWidget");
        QStringList l_lines;
        for (int l_tab = 0; lp_tabs && l_tab < lp_tabs->count(); ++l_tab)
            if (lp_tabs->tabText(l_tab) == i_category)
                l_lines << qobject_cast<QTextEdit*>(lp_tabs->widget(l_tab))->toPlainText().split('\n');
        return l_lines;
    }

    static QString Sender(int i_index) { return QStringLiteral("sender %1").arg(i_index); }

    // The lines of senders without a tab reach the disk on later turns.
    static bool WaitForQueuedLogs()
    {
        return ScriptedServer::SpinUntil([] { return QueuedChatLogs().IsEmpty(); }, 240000);
    }

private slots:
    void initTestCase()
    {
        QCOMPARE(StateFileTool({"write", StateFile(), "username=carol", "password=pw", "use_upnp=no",
                                "chat_timestamps=no_timestamps"}),
                 0);
        QVERIFY(m_server.Listen());
        mp_window = StartWindow(m_server, &m_mapper);
        QVERIFY(WaitForLogin(m_server, mp_window));
        // The chat page in front: its tab bar lays itself out for every tab it gains.
        mp_window->Form()->tabControl->setCurrentWidget(mp_window->Form()->chatTab);
    }

    void cleanupTestCase()
    {
        delete mp_window;
        mp_window = nullptr;
    }

    QString Status() const { return mp_window->statusBar()->currentMessage(); }
    static QString Waiting(int i_senders)
    {
        return QStringLiteral("%1 users wait for a private chat tab; close a chat tab to see their lines.")
            .arg(i_senders);
    }
    QString Shown(const QString& i_user) const
    {
        ChatForm* lp_form = ChatForm::Find(i_user);
        return lp_form ? lp_form->ChatView()->toPlainText() : QStringLiteral("<no tab>");
    }

    void incomingLinesOpenTabsUpToTheBound()
    {
        const int l_senders = 2000;
        QList<QPair<QString, QString>> l_lines;
        for (int l_i = 0; l_i < l_senders; ++l_i)
            l_lines.append({Sender(l_i), QStringLiteral("hello from %1").arg(l_i)});
        QVERIFY(SendPrivate(l_lines));

        // The first senders have their tabs, in order, each with its line; nobody else got one.
        QCOMPARE(Tabs()->count(), Limits::privateChatTabs);
        QCOMPARE(d.GetType("user_chat_widget")->ItemCount(), size_t(Limits::privateChatTabs));
        for (int l_i : {0, 1, Limits::privateChatTabs / 2, Limits::privateChatTabs - 1})
        {
            auto* lp_form = qobject_cast<ChatForm*>(Tabs()->widget(l_i));
            QVERIFY(lp_form);
            QCOMPARE(lp_form->User(), Sender(l_i));
            QVERIFY(lp_form->ChatView()->toPlainText().contains(QStringLiteral("hello from %1").arg(l_i)));
        }
        QCOMPARE(ChatForm::Find(Sender(Limits::privateChatTabs)), nullptr);
        QCOMPARE(ChatForm::Find(Sender(l_senders - 1)), nullptr);
        // Every acknowledged line reaches its log, the waiting ones' once the queue is worked off.
        QVERIFY(WaitForQueuedLogs());
        const QStringList l_logs = QDir(ChatLogFolder(ChatLogKind::User)).entryList(QDir::Files);
        QCOMPARE(l_logs.size(), l_senders);
        for (int l_i : {0, Limits::privateChatTabs, l_senders - 1})
            QCOMPARE(ReadAll(ChatLogPath(ChatLogKind::User, Sender(l_i))).count("] hello from " +
                                                                               QByteArray::number(l_i) + '\n'),
                     1);
        QCOMPARE(Status(), Waiting(l_senders - Limits::privateChatTabs));

        const QStringList l_report = DiagnosticLines(QStringLiteral("Private Chat"));
        QCOMPARE(l_report.size(), 1);
        QVERIFY2(l_report.first().contains(
                     QStringLiteral("starting with %1's").arg(Sender(Limits::privateChatTabs))),
                 qPrintable(l_report.first()));
    }

    // A partner with a tab and the user are not held back; a waiting sender whose tab the user opens
    // finds its line there.
    void partnersWithTabsAndTheUserAreNotHeldBack()
    {
        QVERIFY(SendPrivate({{Sender(7), QStringLiteral("still talking")}}));
        QVERIFY(ChatForm::Find(Sender(7))->ChatView()->toPlainText().contains("still talking"));

        mp_window->OpenChatForm(QStringLiteral("friend"));
        mp_window->OpenChatForm(Sender(1500));
        QCOMPARE(Tabs()->count(), Limits::privateChatTabs + 2);
        QVERIFY(ChatForm::Find(QStringLiteral("friend")));
        QCOMPARE(Shown(Sender(1500)), QStringLiteral("[sender 1500] hello from 1500"));
        QCOMPARE(Status(), Waiting(1899));
        QCOMPARE(DiagnosticLines(QStringLiteral("Private Chat")).size(), 1);
    }

    // Each tab that closes below the bound opens the tab of the sender who waited longest, with every line
    // it sent meanwhile, in order; those lines were logged once, as they came.
    void aClosedTabOpensAWaitingOne()
    {
        emit Tabs()->tabCloseRequested(Tabs()->indexOf(ChatForm::Find(QStringLiteral("friend"))));
        emit Tabs()->tabCloseRequested(Tabs()->indexOf(ChatForm::Find(Sender(1500))));
        QCOMPARE(Tabs()->count(), Limits::privateChatTabs);
        QCOMPARE(ChatForm::Find(Sender(100)), nullptr);

        emit Tabs()->tabCloseRequested(0);
        QCOMPARE(Tabs()->count(), Limits::privateChatTabs);
        QCOMPARE(qobject_cast<ChatForm*>(Tabs()->widget(Tabs()->count() - 1))->User(), Sender(100));
        QCOMPARE(Shown(Sender(100)), QStringLiteral("[sender 100] hello from 100"));
        QCOMPARE(Status(), Waiting(1898));

        QVERIFY(SendPrivate({{Sender(101), QStringLiteral("again")}, {Sender(101), QStringLiteral("/me waves")}}));
        QCOMPARE(Shown(Sender(101)), QStringLiteral("<no tab>"));
        QCOMPARE(Status(), Waiting(1898));
        emit Tabs()->tabCloseRequested(0);
        QCOMPARE(Shown(Sender(101)),
                 QStringLiteral("[sender 101] hello from 101\n[sender 101] again\n* sender 101 waves"));
        QVERIFY(WaitForQueuedLogs());
        const QByteArray l_log = ReadAll(ChatLogPath(ChatLogKind::User, Sender(101)));
        QCOMPARE(l_log.count('\n'), 3);
        QVERIFY2(l_log.contains("][sender 101] again\n[") && l_log.endsWith("] * sender 101 waves\n"),
                 l_log.constData());
        QCOMPARE(DiagnosticLines(QStringLiteral("Private Chat")).size(), 1);
        QCOMPARE(Tabs()->count(), Limits::privateChatTabs);
    }

    // A partner of years: however much the log holds, long lines still go in after it, whole.
    void privateLogOfYearsStillGrows()
    {
        const QString l_partner = Sender(3);
        const QString l_path = ChatLogPath(ChatLogKind::User, l_partner);
        const qint64 l_held = qint64(3) << 30;
        {
            // Made by size, sparse where the file system allows.
            QFile l_file(l_path);
            QVERIFY(l_file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QVERIFY(l_file.resize(l_held));
        }

        const QString l_long(128 * 1024, QLatin1Char('w'));
        QVERIFY(SendPrivate({{l_partner, l_long}, {l_partner, l_long}, {l_partner, l_long}}));

        QFile l_after(l_path);
        QVERIFY(l_after.open(QIODevice::ReadOnly));
        QVERIFY(l_after.seek(l_held));
        const QByteArray l_added = l_after.readAll();
        QCOMPARE(l_added.count('\n'), 3);
        QCOMPARE(l_added.count("] " + l_long.toLatin1() + '\n'), 3);
        QVERIFY(l_added.startsWith('['));
        QCOMPARE(DiagnosticLines(QStringLiteral("Chat Logs")).size(), 0);

        const QStringList l_lines = ChatForm::Find(l_partner)->ChatView()->toPlainText().split('\n');
        int l_shown = 0;
        for (const QString& l_line : l_lines)
            l_shown += l_line.endsWith(l_long) ? 1 : 0;
        // Two of these lines are more than the view keeps: the newest one stands alone, whole.
        QCOMPARE(l_shown, 1);
        QVERIFY(l_lines.last().endsWith("] " + l_long));
    }

    // 25,000 new senders in one burst, then a friend from the user list: every line is acknowledged and
    // logged, the friend's too, in its tab and its log. The senders beyond those who wait are counted by
    // their lines, and the count follows a tab that closes.
    void aFriendBehindManySendersIsAcknowledgedAndLogged()
    {
        const QRegularExpression l_count(QStringLiteral("^(\\d+) users wait"));
        const int l_waitingBefore = l_count.match(Status()).captured(1).toInt();
        QVERIFY(l_waitingBefore > 0);
        const QString l_friend = QStringLiteral("old friend");
        d.GetType("user")->GetItem(Value(l_friend)).NewItem("in_user_list");
        mp_window->OpenChatForm(l_friend);

        const int l_senders = 25000;
        QList<QByteArray> l_frames;
        for (int l_i = 0; l_i < l_senders; ++l_i)
            l_frames << ServerMessages::PrivateChat(++m_messageId, 1700000000, QStringLiteral("crowd %1").arg(l_i),
                                                    QStringLiteral("buy now %1").arg(l_i));
        l_frames << ServerMessages::PrivateChat(++m_messageId, 1700000000, l_friend,
                                                QStringLiteral("are you there?"));
        QVERIFY(m_server.SendMany(l_frames));
        m_sent += int(l_frames.size());
        QVERIFY(m_server.WaitForFrameCount(23, m_sent, 240000));

        QVERIFY(ReadAll(ChatLogPath(ChatLogKind::User, l_friend)).endsWith("] are you there?\n"));
        QVERIFY(Shown(l_friend).endsWith(QStringLiteral("[old friend] are you there?")));
        QVERIFY(WaitForQueuedLogs());
        for (int l_i : {0, l_senders / 2, l_senders - 1})
            QVERIFY(ReadAll(ChatLogPath(ChatLogKind::User, QStringLiteral("crowd %1").arg(l_i)))
                        .endsWith(" buy now " + QByteArray::number(l_i) + '\n'));
        const int l_beyond = l_senders - (Limits::waitingChatSenders - l_waitingBefore);
        const QString l_more =
            QStringLiteral(" %1 more lines from other users are only in their chat logs.").arg(l_beyond);
        QCOMPARE(Status(), Waiting(Limits::waitingChatSenders) + l_more);

        emit Tabs()->tabCloseRequested(Tabs()->indexOf(ChatForm::Find(l_friend)));
        emit Tabs()->tabCloseRequested(0);
        QCOMPARE(Status(), Waiting(Limits::waitingChatSenders - 1) + l_more);
    }

    // Lines of waiting senders that have not reached the disk when the window goes are written by its
    // shutdown.
    void waitingLinesAreWrittenAtShutdown()
    {
        QVERIFY(WaitForQueuedLogs());
        const int l_senders = 300;
        for (int l_i = 0; l_i < l_senders; ++l_i)
            mp_window->OnPrivateChat(QStringLiteral("late %1").arg(l_i), QStringLiteral("bye %1").arg(l_i), 0,
                                     true);
        QCOMPARE(QueuedChatLogs().Lines(), l_senders);
        delete mp_window;
        mp_window = nullptr;
        QCOMPARE(QueuedChatLogs().Lines(), 0);
        for (int l_i : {0, l_senders - 1})
            QVERIFY(ReadAll(ChatLogPath(ChatLogKind::User, QStringLiteral("late %1").arg(l_i)))
                        .endsWith("] bye " + QByteArray::number(l_i) + '\n'));
    }
};

QUORVANE_TEST_MAIN(TestPrivateChatsFromMany)
#include "tst_private_chats_from_many.moc"
