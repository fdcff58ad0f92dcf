// The senders who wait for a private chat tab: their status line counts who waits now, past the most
// senders whose lines are held as well, and goes when nobody waits any more.
#include "TestMain.h"
#include "chat/WaitingChats.h"

#include <QtTest>

namespace
{

QString Waiting(int i_senders, int i_uncounted)
{
    QString l_text = QStringLiteral("%1 users wait for a private chat tab; close a chat tab to see their lines.")
                         .arg(i_senders);
    if (i_uncounted > 0)
        l_text += QStringLiteral(" %1 more lines from other users are only in their chat logs.").arg(i_uncounted);
    return l_text;
}

} // namespace

class TestWaitingChats : public QObject
{
    Q_OBJECT

private slots:
    // Past the held senders, then senders get their tabs in turn (the first in line, or one the user
    // picks): the count follows who waits now, a place freed is taken by the next new sender, and the
    // status line goes with the last one.
    void countFollowsWhoWaitsNow_data()
    {
        QTest::addColumn<int>("beyond");
        QTest::newRow("nobody beyond the bound") << 0;
        QTest::newRow("past the bound") << 3000;
    }
    void countFollowsWhoWaitsNow()
    {
        QFETCH(int, beyond);
        WaitingChats l_waiting;
        QCOMPARE(l_waiting.StatusText(), QString());
        const QDateTime l_when(QDate(2026, 3, 5), QTime(14, 0));
        const int l_senders = Limits::waitingChatSenders + beyond;
        for (int l_s = 0; l_s < l_senders; ++l_s)
            l_waiting.Add(QStringLiteral("sender %1").arg(l_s), QStringLiteral("hi"), l_when);
        QCOMPARE(l_waiting.Senders(), Limits::waitingChatSenders);
        QCOMPARE(l_waiting.StatusText(), Waiting(Limits::waitingChatSenders, beyond));

        // The user opens the tab of one in the middle of the line; its place goes to the next newcomer.
        QCOMPARE(l_waiting.Take(QStringLiteral("sender 700")).lines.size(), size_t(1));
        QCOMPARE(l_waiting.StatusText(), Waiting(Limits::waitingChatSenders - 1, beyond));
        l_waiting.Add(QStringLiteral("newcomer"), QStringLiteral("hello"), l_when);
        QVERIFY(l_waiting.IsWaiting(QStringLiteral("newcomer")));
        QCOMPARE(l_waiting.StatusText(), Waiting(Limits::waitingChatSenders, beyond));

        int l_left = Limits::waitingChatSenders;
        while (!l_waiting.First().isEmpty())
        {
            l_waiting.Take(l_waiting.First());
            --l_left;
            if (l_left % 5000 == 1)
                QCOMPARE(l_waiting.StatusText(), Waiting(l_left, beyond));
        }
        QCOMPARE(l_left, 0);
        QCOMPARE(l_waiting.Senders(), 0);
        QCOMPARE(l_waiting.StatusText(), QString());
        QCOMPARE(l_waiting.Uncounted(), 0);

        // A wait that begins again counts from nothing.
        l_waiting.Add(QStringLiteral("sender 1"), QStringLiteral("again"), l_when);
        QCOMPARE(l_waiting.StatusText(), Waiting(1, 0));
    }
};

QUORVANE_TEST_MAIN(TestWaitingChats)
#include "tst_waiting_chats.moc"
