// Private log lines of senders without a tab wait for the disk in a queue worked off on later turns: a
// user-list member's line is written at once, before the strangers queued ahead of it; every log keeps its
// order whichever way its lines go; the queue holds no more than its bound, and what it holds is written
// when it goes; the strangers' joint daily bound holds for queued lines as well.
#include "ChatFixture.h"
#include "TestMain.h"
#include "chat/ChatConversation.h"
#include "chat/ChatLog.h"
#include "chat/ChatLogForm.h"
#include "chat/ChatLogQueue.h"
#include "store/TurnScheduler.h"

#include <QDir>
#include <QTextEdit>
#include <QtTest>

#include <stdexcept>
#include <utility>
#include <vector>

namespace
{

QString UserLog(const QString& i_name)
{
    return ChatLogPath(ChatLogKind::User, i_name);
}

void PutInUserList(const QString& i_name)
{
    d.GetType("user")->GetItem(Value(i_name)).NewItem("in_user_list");
}

QString Crowd(int i_index)
{
    return QStringLiteral("crowd %1").arg(i_index);
}

// Records every write of a queue instead of touching the disk.
struct Recorder
{
    std::vector<std::pair<QByteArray, QByteArray>> writes;
    ChatLogQueue::Writer Writer()
    {
        return [this](const QByteArray& i_path, const QByteArray& i_bytes)
        { writes.emplace_back(i_path, i_bytes); };
    }
};

} // namespace

class TestChatLogQueue : public QObject
{
    Q_OBJECT

    int m_case = 0;

private slots:
    void initTestCase() { DeclareChatSchemaOnce(); }
    void init()
    {
        QueuedChatLogs().Flush();
        ResetChatStore();
        // The process's daily allowance outlives a case: each case starts a day of its own.
        ChatTestClock().Set(ChatEpoch().addDays(10 * ++m_case));
        QDir(QDir::homePath()).removeRecursively();
        QDir().mkpath(QDir::homePath());
    }
    void cleanup() { QueuedChatLogs().Flush(); }

    // A burst of new strangers, then a friend: the friend's line is on disk when its call returns, the
    // strangers' are not yet; the turns that follow write theirs, oldest first, each exactly once.
    void aFriendIsWrittenBeforeQueuedStrangers()
    {
        const int l_senders = 2000;
        const QString l_friend = QStringLiteral("old friend");
        PutInUserList(l_friend);
        for (int l_s = 0; l_s < l_senders; ++l_s)
            LogPrivateChatSoon(Crowd(l_s), QStringLiteral("[%1] buy now").arg(Crowd(l_s)), Now());
        LogPrivateChatSoon(l_friend, QStringLiteral("[old friend] are you there?"), Now());

        QCOMPARE(ReadAll(UserLog(l_friend)), QByteArray("[old friend] are you there?\n"));
        QCOMPARE(QueuedChatLogs().Lines(), l_senders);
        QCOMPARE(QDir(ChatLogFolder(ChatLogKind::User)).entryList(QDir::Files),
                 QStringList{l_friend + ".log"});

        // One turn writes from the front of the queue.
        TurnScheduler::Instance().RunOneTurn();
        const int l_written = l_senders - QueuedChatLogs().Lines();
        QVERIFY(l_written > 0);
        QVERIFY(QFile::exists(UserLog(Crowd(0))));
        QVERIFY(QFile::exists(UserLog(Crowd(l_written - 1))));
        QVERIFY(l_written == l_senders || !QFile::exists(UserLog(Crowd(l_written))));

        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        QCOMPARE(QueuedChatLogs().Lines(), 0);
        QCOMPARE(QDir(ChatLogFolder(ChatLogKind::User)).entryList(QDir::Files).size(), l_senders + 1);
        for (int l_s : {0, 1, l_senders / 2, l_senders - 1})
            QCOMPARE(ReadAll(UserLog(Crowd(l_s))), QStringLiteral("[%1] buy now\n").arg(Crowd(l_s)).toUtf8());
    }

    // Ordinary use: a few partners, many lines each, a friend among them. Strangers wait for a tab for a
    // while (their lines queued), then talk in their tabs (written at once); the user opens a viewer on one
    // of them while it waits. Every log holds every line in order, and the viewer shows every line logged
    // before it opened.
    void ordinaryUseLogsEveryLineInOrder_data()
    {
        QTest::addColumn<int>("turnEvery");
        QTest::newRow("turns between lines") << 7;
        QTest::newRow("no turn until the end") << 0;
    }
    void ordinaryUseLogsEveryLineInOrder()
    {
        QFETCH(int, turnEvery);
        const QStringList l_partners = {QStringLiteral("ann"), QStringLiteral("bob"),
                                        QStringLiteral("friend")};
        PutInUserList(QStringLiteral("friend"));
        const int l_lines = 300;
        QHash<QString, QByteArray> l_expected;
        std::unique_ptr<ChatLogForm> lp_viewer;
        QString l_seenByViewer;
        for (int l_i = 0; l_i < l_lines; ++l_i)
        {
            for (const QString& l_partner : l_partners)
            {
                const QString l_line = QStringLiteral("[%1] line %2").arg(l_partner).arg(l_i);
                // The first half waits for a tab; then the tab is open.
                if (l_i < l_lines / 2)
                    LogPrivateChatSoon(l_partner, l_line, Now());
                else
                    LogChat(ChatLogKind::User, l_partner, l_line);
                l_expected[l_partner] += l_line.toUtf8() + '\n';
            }
            if (l_i == l_lines / 3)
            {
                lp_viewer = std::make_unique<ChatLogForm>(UserLog(QStringLiteral("ann")));
                l_seenByViewer = QString::fromUtf8(l_expected.value(QStringLiteral("ann"))).trimmed();
            }
            if (turnEvery > 0 && l_i % turnEvery == 0)
                TurnScheduler::Instance().RunOneTurn();
        }
        QCOMPARE(lp_viewer->findChild<QTextEdit*>("logEdit")->toPlainText(), l_seenByViewer);
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        for (const QString& l_partner : l_partners)
            QCOMPARE(ReadAll(UserLog(l_partner)), l_expected.value(l_partner));
    }

    // Lines that wait when the queue goes, or when the shutdown flushes it, are written at once, in order,
    // without a turn of the scheduler.
    void whatIsHeldIsWrittenWhenTheQueueGoes()
    {
        Recorder l_recorder;
        std::vector<std::pair<QByteArray, QByteArray>> l_added;
        {
            ChatLogQueue l_queue(1 << 20, l_recorder.Writer());
            for (int l_i = 0; l_i < 50; ++l_i)
            {
                l_added.emplace_back(QByteArray("log ") + QByteArray::number(l_i % 4),
                                     QByteArray("line ") + QByteArray::number(l_i) + '\n');
                l_queue.Add(l_added.back().first, l_added.back().second);
            }
            QCOMPARE(l_queue.Lines(), 50);
            QVERIFY(l_recorder.writes.empty());
        }
        QVERIFY(l_recorder.writes == l_added);

        // The process's queue, as the shutdown flushes it.
        for (int l_s = 0; l_s < 30; ++l_s)
            LogPrivateChatSoon(Crowd(l_s), QStringLiteral("last words %1").arg(l_s), Now());
        QCOMPARE(QueuedChatLogs().Lines(), 30);
        QueuedChatLogs().Flush();
        QCOMPARE(QueuedChatLogs().Lines(), 0);
        for (int l_s = 0; l_s < 30; ++l_s)
            QCOMPARE(ReadAll(UserLog(Crowd(l_s))), QStringLiteral("last words %1\n").arg(l_s).toUtf8());
    }

    // Under a flood of senders with no turn in between, the queue never holds more than its bound: past
    // it the oldest lines are written at once. Ordinary senders with turns between their lines never reach
    // it. Either way every line is written exactly once, in the order it came.
    void theBoundHoldsUnderAFlood_data()
    {
        QTest::addColumn<int>("senders");
        QTest::addColumn<int>("linesEach");
        QTest::addColumn<int>("turnEvery");
        QTest::addColumn<bool>("reachesBound");
        QTest::newRow("a flood of new senders") << 20000 << 1 << 0 << true;
        QTest::newRow("a few senders, turns between lines") << 5 << 400 << 10 << false;
    }
    void theBoundHoldsUnderAFlood()
    {
        QFETCH(int, senders);
        QFETCH(int, linesEach);
        QFETCH(int, turnEvery);
        QFETCH(bool, reachesBound);
        const qint64 l_bound = 256 * 1024;
        Recorder l_recorder;
        ChatLogQueue l_queue(l_bound, l_recorder.Writer());
        std::vector<std::pair<QByteArray, QByteArray>> l_added;
        qint64 l_mostHeld = 0;
        int l_count = 0;
        for (int l_i = 0; l_i < linesEach; ++l_i)
            for (int l_s = 0; l_s < senders; ++l_s)
            {
                l_added.emplace_back(
                    "/home/u/Quorvane Chat Logs/Users/sender " + QByteArray::number(l_s) + ".log",
                    "[sender " + QByteArray::number(l_s) + "] line " + QByteArray::number(l_i) + '\n');
                l_queue.Add(l_added.back().first, l_added.back().second);
                l_mostHeld = std::max(l_mostHeld, l_queue.HeldBytes());
                if (turnEvery > 0 && ++l_count % turnEvery == 0)
                    TurnScheduler::Instance().RunOneTurn();
            }
        QVERIFY2(l_mostHeld <= l_bound, qPrintable(QString::number(l_mostHeld)));
        QCOMPARE(l_queue.WrittenForRoom() > 0, reachesBound);
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        QCOMPARE(l_queue.Lines(), 0);
        QCOMPARE(l_queue.HeldBytes(), qint64(0));
        QVERIFY(l_recorder.writes == l_added);
    }

    // A line larger than the whole bound is written at once, after the lines queued before it.
    void aLineLargerThanTheBoundFollowsTheQueue()
    {
        Recorder l_recorder;
        ChatLogQueue l_queue(4096, l_recorder.Writer());
        l_queue.Add("a", "first\n");
        l_queue.Add("a", QByteArray(8192, 'x') + '\n');
        QCOMPARE(l_queue.Lines(), 0);
        QCOMPARE(int(l_recorder.writes.size()), 2);
        QCOMPARE(l_recorder.writes.at(0).second, QByteArray("first\n"));
        QCOMPARE(l_recorder.writes.at(1).second.size(), 8193);
    }

    // Strangers whose lines are queued still stop at their joint daily bound (each line whole), while a
    // user-list member among them has every line logged.
    void strangersJointBoundHoldsForQueuedLines()
    {
        const QString l_friend = QStringLiteral("friend");
        PutInUserList(l_friend);
        const QString l_line(1024 * 1024 - 1, QLatin1Char('s'));
        const int l_offered = int(2 * Limits::strangersLogBytesPerDay / (1024 * 1024));
        int l_friendLines = 0;
        for (int l_i = 0; l_i < l_offered; ++l_i)
        {
            LogPrivateChatSoon(Crowd(l_i % 40), l_line, Now());
            if (l_i % 8 == 0)
                LogPrivateChatSoon(l_friend, QStringLiteral("friend line %1").arg(l_friendLines++), Now());
            ChatTestClock().AdvanceSeconds(10);
        }
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        qint64 l_strangersOnDisk = 0;
        for (int l_s = 0; l_s < 40; ++l_s)
            l_strangersOnDisk += QFileInfo(UserLog(Crowd(l_s))).size();
        QCOMPARE(l_strangersOnDisk, Limits::strangersLogBytesPerDay);
        QCOMPARE(ReadAll(UserLog(l_friend)).count('\n'), l_friendLines);
    }
    // The writing of one line throws, on a turn, in a write of that log at once, or in the flush at the end.
    // That line alone is lost: the lines after it are written in order, on the next turns without another
    // line to start them, nothing goes to the caller, and the queue takes lines as before.
    void aLineWhoseWritingThrowsCostsItAlone_data()
    {
        QTest::addColumn<int>("way");
        QTest::newRow("on a turn") << 0;
        QTest::newRow("its log written at once") << 1;
        QTest::newRow("the flush") << 2;
    }
    void aLineWhoseWritingThrowsCostsItAlone()
    {
        QFETCH(int, way);
        Recorder l_recorder;
        int l_thrown = 0;
        const QByteArray l_failing("a 2\n");
        ChatLogQueue l_queue(1 << 20,
                             [&](const QByteArray& i_path, const QByteArray& i_bytes)
                             {
                                 if (i_bytes == l_failing && l_thrown++ == 0)
                                     throw std::runtime_error("disk gone");
                                 l_recorder.writes.emplace_back(i_path, i_bytes);
                             });
        std::vector<std::pair<QByteArray, QByteArray>> l_expected;
        for (const char* lp_line : {"a 1", "b 1", "a 2", "b 2", "a 3", "b 3"})
        {
            const QByteArray l_bytes = QByteArray(lp_line) + '\n';
            l_queue.Add(QByteArray(lp_line).left(1), l_bytes);
            if (l_bytes != l_failing)
                l_expected.emplace_back(QByteArray(lp_line).left(1), l_bytes);
        }
        bool l_escaped = false;
        try
        {
            if (way == 1)
                l_queue.WriteLog("a");
            else if (way == 2)
                l_queue.Flush();
        }
        catch (...)
        {
            l_escaped = true;
        }
        QVERIFY(!l_escaped);
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        QCOMPARE(l_thrown, 1);
        QVERIFY(l_queue.IsEmpty());
        QCOMPARE(l_queue.Lines(), 0);
        QCOMPARE(l_queue.HeldBytes(), qint64(0));
        // Each log keeps its order; the logs' lines interleave by how they were written.
        for (const QByteArray& l_log : {QByteArray("a"), QByteArray("b")})
        {
            QList<QByteArray> l_written, l_wanted;
            for (const auto& l_write : l_recorder.writes)
                if (l_write.first == l_log)
                    l_written << l_write.second;
            for (const auto& l_write : l_expected)
                if (l_write.first == l_log)
                    l_wanted << l_write.second;
            QCOMPARE(l_written, l_wanted);
        }
        QCOMPARE(l_recorder.writes.size(), l_expected.size());

        l_queue.Add("a", "a 4\n");
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        QCOMPARE(l_recorder.writes.back(), std::make_pair(QByteArray("a"), QByteArray("a 4\n")));
        QVERIFY(l_queue.IsEmpty());
    }
};

QUORVANE_TEST_MAIN(TestChatLogQueue)
#include "tst_chat_log_queue.moc"
