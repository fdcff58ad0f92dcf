// A burst of private lines from new senders, against the scripted server: the session's reading gives the
// turn back after a few new tabs, so their drawing comes between turns; the lines of senders who wait for a
// tab look the time zone up once per span of the zone's offset, not once per line; and the status line of
// the wait is set once per turn, not once per line; the new tabs share the icon of their dot. What the user
// sees and what is logged stay the same.
#include "MainWindowFixture.h"

#include "ServerMessages.h"
#include "TestMain.h"
#include "chat/ChatForm.h"
#include "chat/ChatLog.h"
#include "chat/ChatLogQueue.h"
#include "server/Server.h"
#include "shell/MainWindow.h"
#include "shell/MainWindowForm.h"
#include "store/Clock.h"
#include "store/Limits.h"
#include "store/TurnScheduler.h"
#include "ui/TabWidget.h"

#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTextBrowser>
#include <QtTest>

class TestPrivateChatBursts : public QObject
{
    Q_OBJECT

    ScriptedServer m_server;
    FakeDesktop m_desktop;
    NoPortMapper m_mapper;
    MainWindow* mp_window = nullptr;
    quint32 m_messageId = 100;
    int m_sent = 0;

    QTabWidget* Tabs() const { return mp_window->Form()->chatTabControl; }
    QString Shown(const QString& i_user) const
    {
        ChatForm* lp_form = ChatForm::Find(i_user);
        return lp_form ? lp_form->ChatView()->toPlainText() : QStringLiteral("<no tab>");
    }
    static QByteArray ReadAll(const QString& i_path)
    {
        QFile l_file(i_path);
        return l_file.open(QIODevice::ReadOnly) ? l_file.readAll() : QByteArray("<missing>");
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
        mp_window->Form()->tabControl->setCurrentWidget(mp_window->Form()->chatTab);
    }

    void cleanupTestCase()
    {
        delete mp_window;
        mp_window = nullptr;
    }

    // Sixty new senders in one write: each has its tab, in order, with its line, and no turn of reading
    // opened more than the few tabs it may.
    void newTabsComeAFewPerReadTurn()
    {
        Server* lp_server = mp_window->Session();
        QVERIFY(lp_server);
        QMap<int, int> l_tabsPerTurn;
        int l_tabs = Tabs()->count();
        // Connected after the window's handler, so it runs once the line has its tab.
        const QMetaObject::Connection l_watch =
            connect(lp_server, &Server::PrivateChat, this,
                    [&](QString, QString, time_t, bool)
                    {
                        l_tabsPerTurn[lp_server->ReadTurns()] += Tabs()->count() - l_tabs;
                        l_tabs = Tabs()->count();
                    });
        const int l_senders = 60;
        QList<QByteArray> l_frames;
        for (int l_i = 0; l_i < l_senders; ++l_i)
            l_frames << ServerMessages::PrivateChat(++m_messageId, 1700000000, QStringLiteral("new %1").arg(l_i),
                                                    QStringLiteral("hi %1").arg(l_i));
        QVERIFY(m_server.SendMany(l_frames));
        m_sent += l_senders;
        QVERIFY(m_server.WaitForFrameCount(23, m_sent, 60000));
        disconnect(l_watch);

        QCOMPARE(Tabs()->count(), l_senders);
        for (int l_i : {0, 1, l_senders / 2, l_senders - 1})
        {
            auto* lp_form = qobject_cast<ChatForm*>(Tabs()->widget(l_i));
            QVERIFY(lp_form);
            QCOMPARE(lp_form->User(), QStringLiteral("new %1").arg(l_i));
            QCOMPARE(lp_form->ChatView()->toPlainText(), QStringLiteral("[new %1] hi %1").arg(l_i));
            QVERIFY(ReadAll(ChatLogPath(ChatLogKind::User, lp_form->User()))
                        .endsWith(QStringLiteral("][new %1] hi %1\n").arg(l_i).toUtf8()));
        }
        int l_most = 0;
        for (int l_count : l_tabsPerTurn)
            l_most = std::max(l_most, l_count);
        QVERIFY2(l_most <= Limits::chatTabsPerReadTurn, qPrintable(QString::number(l_most)));
        QVERIFY(l_tabsPerTurn.size() >= l_senders / Limits::chatTabsPerReadTurn);
    }

    // With the tabs at their bound, a thousand lines of new senders: the zone is looked up a few times at
    // most (once more should an hour or a change of offset begin meanwhile), the status line is set once,
    // on the next turn, and every line is logged and later shown as it would have been.
    void waitingLinesCostNoLookupOrStatusPerLine()
    {
        for (int l_i = 0; Tabs()->count() < Limits::privateChatTabs; ++l_i)
            mp_window->OnPrivateChat(QStringLiteral("filler %1").arg(l_i), QStringLiteral("x"), 0, true);
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());

        int l_lookups = 0;
        const ZoneOffsetLookup l_previous = SetZoneOffsetLookup(
            [&](qint64 i_secs)
            {
                ++l_lookups;
                return SystemZoneOffset(i_secs);
            });
        QSignalSpy l_status(mp_window->statusBar(), &QStatusBar::messageChanged);
        const int l_lines = 1000;
        for (int l_i = 0; l_i < l_lines; ++l_i)
            mp_window->OnPrivateChat(QStringLiteral("waiting %1").arg(l_i), QStringLiteral("line %1").arg(l_i), 0,
                                     true);
        QCOMPARE(l_status.count(), 0);
        TurnScheduler::Instance().RunOneTurn();
        SetZoneOffsetLookup(l_previous);
        QVERIFY2(l_lookups >= 1 && l_lookups <= 4, qPrintable(QString::number(l_lookups)));
        QCOMPARE(l_status.count(), 1);
        QCOMPARE(mp_window->statusBar()->currentMessage(),
                 QStringLiteral("%1 users wait for a private chat tab; close a chat tab to see their lines.")
                     .arg(l_lines));

        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        QVERIFY(QueuedChatLogs().IsEmpty());
        const QRegularExpression l_logged(
            QStringLiteral("^\\[[A-Z][a-z]{2} \\d{1,2} \\d{1,2}:\\d{2}:\\d{2} [ap]m\\]\\[waiting 7\\] line 7\\n$"));
        const QString l_log = QString::fromUtf8(ReadAll(ChatLogPath(ChatLogKind::User, QStringLiteral("waiting 7"))));
        QVERIFY2(l_logged.match(l_log).hasMatch(), qPrintable(l_log));
        // The time the line came is the one in its log, in local time.
        // Its date and hour, on a 12-hour clock with am or pm, as the log writes them.
        const auto l_hourOf = [&l_log](const QDateTime& i_when)
        {
            const QString l_text = QLocale::c().toString(i_when, QStringLiteral("MMM d h:mm:ss ap"));
            return l_log.contains(l_text.left(l_text.indexOf(QLatin1Char(':')) + 1)) &&
                   l_log.contains(l_text.right(3) + QLatin1Char(']'));
        };
        const QDateTime l_now = Now();
        QVERIFY2(l_hourOf(l_now) || l_hourOf(l_now.addSecs(-3600)), qPrintable(l_log));

        emit Tabs()->tabCloseRequested(0);
        QCOMPARE(Shown(QStringLiteral("waiting 0")), QStringLiteral("[waiting 0] line 0"));
        QCOMPARE(mp_window->statusBar()->currentMessage(),
                 QStringLiteral("%1 users wait for a private chat tab; close a chat tab to see their lines.")
                     .arg(l_lines - 1));
    }

    // The tabs the bursts opened, nearly a hundred: each shows its sender's dot through the one icon loaded
    // for that dot, not an icon read from its image again for every tab.
    void newTabsShareTheirDotIcon()
    {
        QVERIFY(Tabs()->count() >= Limits::privateChatTabs / 2);
        QSet<qint64> l_icons;
        for (int l_i = 0; l_i < Tabs()->count(); ++l_i)
        {
            QVERIFY(!Tabs()->tabIcon(l_i).isNull());
            l_icons.insert(Tabs()->tabIcon(l_i).cacheKey());
        }
        // An offline dot and, should a sender be seen online, an online one.
        QVERIFY2(l_icons.size() <= 2, qPrintable(QString::number(l_icons.size())));
    }
};

QUORVANE_TEST_MAIN(TestPrivateChatBursts)
#include "tst_private_chat_bursts.moc"
