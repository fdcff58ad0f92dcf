// The daily bounds of the private chat logs: one per sender and one for all senders outside the user list
// together. What a new sender costs stays the same however many came before it; strangers' joint growth
// stops at its bound while a user-list member still logs everything; ordinary chats are logged in full;
// each day begins again on the process clock.
#include "ChatFixture.h"
#include "TestMain.h"
#include "chat/ChatLog.h"
#include "chat/PrivateLogAllowance.h"
#include "store/GeneralFunctions.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QtTest>

namespace
{

class RecordingSink : public LogSink
{
public:
    void Log(const QString& i_category, int, const QString& i_message, const ItemPtr&) override
    {
        lines << i_category + "|" + i_message;
    }
    QStringList lines;
};

qint64 LogSize(const QString& i_name)
{
    return QFileInfo(ChatLogPath(ChatLogKind::User, i_name)).size();
}

void PutInUserList(const QString& i_name)
{
    d.GetType("user")->GetItem(Value(i_name)).NewItem("in_user_list");
}

} // namespace

class TestPrivateLogBounds : public QObject
{
    Q_OBJECT

    int m_case = 0;

private slots:
    void initTestCase() { DeclareChatSchemaOnce(); }
    void init()
    {
        ResetChatStore();
        // The process's allowance outlives a case: each case starts a day of its own, well after the
        // last one's.
        ChatTestClock().Set(ChatEpoch().addDays(10 * ++m_case));
        QDir(QDir::homePath()).removeRecursively();
        QDir().mkpath(QDir::homePath());
    }
    void cleanup() { SetLogSink(nullptr); }

    // Each new sender costs the same few record visits and no more, at any count, also when the days of
    // earlier senders end and leave.
    void newSenderCostStaysFlat_data()
    {
        QTest::addColumn<int>("senders");
        QTest::newRow("5,000") << 5000;
        QTest::newRow("50,000") << 50000;
    }
    void newSenderCostStaysFlat()
    {
        QFETCH(int, senders);
        const qint64 l_day = 1000000;
        PrivateLogAllowance l_allowance(100, 1000000000, l_day);
        // A day's worth of senders, then as many again while the first day's leave one by one.
        for (int l_s = 0; l_s < 2 * senders; ++l_s)
        {
            const qint64 l_before = l_allowance.Visits();
            const qint64 l_now = qint64(l_s) * l_day / senders;
            QCOMPARE(l_allowance.Take(QStringLiteral("sender %1").arg(l_s), false, 10, l_now),
                     PrivateLogAllowance::Verdict::Write);
            // The record of the one sender whose day just ended, and the one that stops the walk.
            QVERIFY2(l_allowance.Visits() - l_before <= 3,
                     qPrintable(QStringLiteral("sender %1: %2 visits").arg(l_s).arg(l_allowance.Visits() - l_before)));
        }
        QVERIFY(l_allowance.Senders() <= senders + 1);
        QVERIFY(l_allowance.Visits() <= 3 * qint64(senders) + 1);
    }

    // Through the logging step: one clock read per line and a flat number of visits per new sender, past
    // the count at which the whole table used to be swept for every new sender.
    void loggingANewSenderReadsTheClockOnce()
    {
        int l_reads = 0;
        const NowSource l_previous =
            SetNowSource([&l_reads] { return ++l_reads, ChatTestClock().Current(); });
        const int l_senders = 6000;
        const qint64 l_visits = PrivateChatLogAllowance().Visits();
        for (int l_s = 0; l_s < l_senders; ++l_s)
            LogChat(ChatLogKind::User, QStringLiteral("caller %1").arg(l_s), QStringLiteral("hi"));
        SetNowSource(l_previous);
        QCOMPARE(l_reads, l_senders);
        QVERIFY2(PrivateChatLogAllowance().Visits() - l_visits <= 2 * l_senders,
                 qPrintable(QString::number(PrivateChatLogAllowance().Visits() - l_visits)));
        QCOMPARE(QDir(ChatLogFolder(ChatLogKind::User)).entryList(QDir::Files).size(), l_senders);
    }

    // A sender's day begins again once it is over, its bound with it, reported once a day; the records
    // of days that are over leave; a clock set back begins a new day.
    void daysBeginAgainAndExpireInOrder()
    {
        const qint64 l_day = 1000;
        PrivateLogAllowance l_allowance(100, 1000000, l_day);
        using V = PrivateLogAllowance::Verdict;
        QCOMPARE(l_allowance.Take("a", false, 100, 0), V::Write);
        QCOMPARE(l_allowance.Take("b", false, 10, 100), V::Write);
        QCOMPARE(l_allowance.Take("a", false, 1, 999), V::SenderFull);
        QVERIFY(l_allowance.FirstRefusal());
        QCOMPARE(l_allowance.Take("a", false, 1, 999), V::SenderFull);
        QVERIFY(!l_allowance.FirstRefusal());
        QCOMPARE(l_allowance.Take("a", false, 100, 1000), V::Write);
        QCOMPARE(l_allowance.Take("c", false, 10, 1200), V::Write);
        QCOMPARE(l_allowance.Senders(), 2);
        QCOMPARE(l_allowance.Take("a", false, 1, 1999), V::SenderFull);
        QVERIFY(l_allowance.FirstRefusal());
        // The clock set back: a new day for whoever speaks.
        QCOMPARE(l_allowance.Take("a", false, 1, 500), V::Write);
    }

    // Many strangers with long lines: together they add the joint bound to the disk in a day and no more
    // (each line whole), reported once; a user-list member speaking among them has every line logged; a
    // stranger who spoke little before the bound was reached is held back too. The next day they are
    // written again.
    void strangersStopAtTheJointBound()
    {
        RecordingSink l_sink;
        SetLogSink(&l_sink);
        const QString l_friend = QStringLiteral("friend");
        PutInUserList(l_friend);
        // 1 MiB a line with its line feed.
        const QString l_line(1024 * 1024 - 1, QLatin1Char('s'));
        const qint64 l_perStranger = Limits::privateLogBytesPerDay / (1024 * 1024);
        const int l_strangers = int(2 * Limits::strangersLogBytesPerDay / Limits::privateLogBytesPerDay);
        int l_friendLines = 0;
        for (int l_s = 0; l_s < l_strangers; ++l_s)
            for (qint64 l_i = 0; l_i < l_perStranger; ++l_i)
            {
                LogChat(ChatLogKind::User, QStringLiteral("stranger %1").arg(l_s), l_line);
                if (l_i % 4 == 0)
                {
                    LogChat(ChatLogKind::User, l_friend, QStringLiteral("friend line %1").arg(l_friendLines));
                    ++l_friendLines;
                }
                ChatTestClock().AdvanceSeconds(10);
            }
        qint64 l_strangersOnDisk = 0;
        for (int l_s = 0; l_s < l_strangers; ++l_s)
            l_strangersOnDisk += LogSize(QStringLiteral("stranger %1").arg(l_s));
        QCOMPARE(l_strangersOnDisk, Limits::strangersLogBytesPerDay);
        QCOMPARE(ReadAll(ChatLogPath(ChatLogKind::User, l_friend)).count('\n'), l_friendLines);
        QVERIFY(ReadAll(ChatLogPath(ChatLogKind::User, l_friend))
                    .endsWith(QStringLiteral("friend line %1\n").arg(l_friendLines - 1).toUtf8()));
        LogChat(ChatLogKind::User, "latecomer", "short");
        QCOMPARE(LogSize("latecomer"), qint64(0));
        QCOMPARE(l_sink.lines.size(), 1);
        QVERIFY2(l_sink.lines.first().startsWith("Chat Logs|Users outside the user list have added 67108864"),
                 qPrintable(l_sink.lines.first()));

        ChatTestClock().Advance(Limits::privateLogDayMs);
        LogChat(ChatLogKind::User, "latecomer", "next day");
        QCOMPARE(ReadAll(ChatLogPath(ChatLogKind::User, "latecomer")), QByteArray("next day\n"));
        QCOMPARE(l_sink.lines.size(), 1);
    }

    // Ordinary chats, with partners in the user list or not, are logged in full and never reported.
    void ordinaryChatsAreLoggedInFull_data()
    {
        QTest::addColumn<int>("partners");
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("listed");
        QTest::newRow("an afternoon with five strangers") << 5 << 300 << 80 << false;
        QTest::newRow("a long day with three friends") << 3 << 3000 << 200 << true;
        QTest::newRow("pasted texts from two strangers") << 2 << 40 << 60000 << false;
    }
    void ordinaryChatsAreLoggedInFull()
    {
        QFETCH(int, partners);
        QFETCH(int, lines);
        QFETCH(int, length);
        QFETCH(bool, listed);
        RecordingSink l_sink;
        SetLogSink(&l_sink);
        for (int l_p = 0; listed && l_p < partners; ++l_p)
            PutInUserList(QStringLiteral("partner %1").arg(l_p));
        const QString l_text(length, QLatin1Char('t'));
        for (int l_i = 0; l_i < lines; ++l_i)
        {
            for (int l_p = 0; l_p < partners; ++l_p)
                LogChat(ChatLogKind::User, QStringLiteral("partner %1").arg(l_p), l_text);
            ChatTestClock().AdvanceSeconds(20);
        }
        for (int l_p = 0; l_p < partners; ++l_p)
            QCOMPARE(LogSize(QStringLiteral("partner %1").arg(l_p)), qint64(lines) * (length + 1));
        QCOMPARE(l_sink.lines, QStringList());
    }
};

QUORVANE_TEST_MAIN(TestPrivateLogBounds)
#include "tst_private_log_bounds.moc"
