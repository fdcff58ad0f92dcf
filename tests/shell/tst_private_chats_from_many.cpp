// Private lines from more users than the window keeps tabs for, against the scripted server: incoming lines
// open tabs up to the bound and no further (the partners already talking keep theirs, the user can still
// open more), a full tab control costs one diagnostic line until a tab closes, and a private chat log stops
// growing at its bound with one diagnostic line, keeping what it holds.
#include "MainWindowFixture.h"

#include "ServerMessages.h"
#include "TestMain.h"
#include "chat/ChatForm.h"
#include "chat/ChatLog.h"
#include "shell/MainWindow.h"
#include "shell/MainWindowForm.h"
#include "store/Data.h"
#include "ui/TabWidget.h"

#include <QDir>
#include <QTextBlock>
#include <QtTest>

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
        auto* lp_tabs = mp_window->findChild<QTabWidget*>("logTabWidget");
        QStringList l_lines;
        for (int l_tab = 0; lp_tabs && l_tab < lp_tabs->count(); ++l_tab)
            if (lp_tabs->tabText(l_tab) == i_category)
                l_lines << qobject_cast<QTextEdit*>(lp_tabs->widget(l_tab))->toPlainText().split('\n');
        return l_lines;
    }

    static QString Sender(int i_index) { return QStringLiteral("sender %1").arg(i_index); }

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

    void incomingLinesOpenTabsUpToTheBound()
    {
        const int l_senders = 2000;
        QList<QPair<QString, QString>> l_lines;
        for (int l_i = 0; l_i < l_senders; ++l_i)
            l_lines.append({Sender(l_i), QStringLiteral("hello from %1").arg(l_i)});
        QVERIFY(SendPrivate(l_lines));

        // The first senders have their tabs, in order, each with its line; nobody else got one, nor a log.
        QCOMPARE(Tabs()->count(), g_privateChatTabBound);
        QCOMPARE(d.GetType("user_chat_widget")->ItemCount(), size_t(g_privateChatTabBound));
        for (int l_i : {0, 1, g_privateChatTabBound / 2, g_privateChatTabBound - 1})
        {
            auto* lp_form = qobject_cast<ChatForm*>(Tabs()->widget(l_i));
            QVERIFY(lp_form);
            QCOMPARE(lp_form->User(), Sender(l_i));
            QVERIFY(lp_form->ChatView()->toPlainText().contains(QStringLiteral("hello from %1").arg(l_i)));
        }
        QCOMPARE(ChatForm::Find(Sender(g_privateChatTabBound)), nullptr);
        QCOMPARE(ChatForm::Find(Sender(l_senders - 1)), nullptr);
        const QStringList l_logs = QDir(ChatLogFolder(ChatLogKind::User)).entryList(QDir::Files);
        QCOMPARE(l_logs.size(), g_privateChatTabBound);
        QVERIFY(!QFile::exists(ChatLogPath(ChatLogKind::User, Sender(g_privateChatTabBound))));

        const QStringList l_report = DiagnosticLines(QStringLiteral("Private Chat"));
        QCOMPARE(l_report.size(), 1);
        QVERIFY2(l_report.first().contains(
                     QStringLiteral("starting with %1's").arg(Sender(g_privateChatTabBound))),
                 qPrintable(l_report.first()));
    }

    void partnersWithTabsAndTheUserAreNotHeldBack()
    {
        QVERIFY(SendPrivate({{Sender(7), QStringLiteral("still talking")}}));
        QVERIFY(ChatForm::Find(Sender(7))->ChatView()->toPlainText().contains("still talking"));

        mp_window->OpenChatForm(QStringLiteral("friend"));
        QCOMPARE(Tabs()->count(), g_privateChatTabBound + 1);
        QVERIFY(ChatForm::Find(QStringLiteral("friend")));
        QCOMPARE(DiagnosticLines(QStringLiteral("Private Chat")).size(), 1);
    }

    // Closing tabs makes room again; filling up again is logged again, once.
    void aClosedTabMakesRoom()
    {
        emit Tabs()->tabCloseRequested(Tabs()->indexOf(ChatForm::Find(QStringLiteral("friend"))));
        emit Tabs()->tabCloseRequested(0);
        QCOMPARE(Tabs()->count(), g_privateChatTabBound - 1);
        QVERIFY(SendPrivate({{QStringLiteral("newcomer"), QStringLiteral("hi")},
                             {QStringLiteral("late"), QStringLiteral("hi")},
                             {QStringLiteral("later"), QStringLiteral("hi")}}));
        QVERIFY(ChatForm::Find(QStringLiteral("newcomer")));
        QCOMPARE(ChatForm::Find(QStringLiteral("late")), nullptr);
        QCOMPARE(Tabs()->count(), g_privateChatTabBound);
        const QStringList l_report = DiagnosticLines(QStringLiteral("Private Chat"));
        QCOMPARE(l_report.size(), 2);
        QVERIFY(l_report.last().contains(QStringLiteral("starting with late's")));
    }

    // One partner sending long lines: the log takes lines while below its bound, keeps every byte it had,
    // and reports the first refusal once; the tab shows the latest lines its 250,000 characters hold.
    void privateLogStopsGrowingAtItsBound()
    {
        const QString l_partner = Sender(3);
        const QString l_path = ChatLogPath(ChatLogKind::User, l_partner);
        {
            QFile l_file(l_path);
            QVERIFY(l_file.open(QIODevice::Append));
            const QByteArray l_filler = QByteArray(1023, 'x') + '\n';
            while (l_file.size() + l_filler.size() < g_privateChatLogBound - 1000)
                QCOMPARE(l_file.write(l_filler), qint64(l_filler.size()));
        }
        QFile l_before(l_path);
        QVERIFY(l_before.open(QIODevice::ReadOnly));
        const QByteArray l_held = l_before.readAll();
        l_before.close();

        const QString l_long(128 * 1024, QLatin1Char('w'));
        QVERIFY(SendPrivate({{l_partner, l_long}, {l_partner, l_long}, {l_partner, l_long}}));

        QFile l_after(l_path);
        QVERIFY(l_after.open(QIODevice::ReadOnly));
        const QByteArray l_bytes = l_after.readAll();
        QVERIFY(l_bytes.size() > g_privateChatLogBound);
        QVERIFY(l_bytes.size() <= g_privateChatLogBound + l_long.size() + 64);
        QVERIFY(l_bytes.startsWith(l_held));
        // What follows is the one line that crossed the bound.
        const QByteArray l_added = l_bytes.mid(l_held.size());
        QVERIFY(l_added.startsWith('['));
        QVERIFY(l_added.endsWith("] " + l_long.toLatin1() + '\n'));
        QCOMPARE(l_added.count('\n'), 1);
        QCOMPARE(DiagnosticLines(QStringLiteral("Chat Logs")).size(), 1);

        const QStringList l_lines = ChatForm::Find(l_partner)->ChatView()->toPlainText().split('\n');
        int l_shown = 0;
        for (const QString& l_line : l_lines)
            l_shown += l_line.endsWith(l_long) ? 1 : 0;
        // Two of these lines are more than the view keeps: the newest one stands alone, whole.
        QCOMPARE(l_shown, 1);
        QVERIFY(l_lines.last().endsWith("] " + l_long));
    }
};

QUORVANE_TEST_MAIN(TestPrivateChatsFromMany)
#include "tst_private_chats_from_many.moc"
