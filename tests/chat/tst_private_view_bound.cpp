// A private chat view keeps the latest of what a partner sends, however long and however many the lines:
// past 250,000 characters of text the oldest paragraphs go, the newest stays whole, and a short
// conversation is shown as before.
#include "ChatFixture.h"
#include "ProcessFigures.h"
#include "TestMain.h"
#include "chat/ChatConversation.h"
#include "chat/ChatView.h"

#include <QTextBrowser>
#include <QTextDocument>
#include <QtTest>

class TestPrivateViewBound : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        DeclareChatSchemaOnce();
        ResetChatStore();
    }

    void partnerLinesKeptWithinBound_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("trimmed");
        QTest::newRow("a short conversation") << 40 << 30 << false;
        QTest::newRow("many short lines") << 12000 << 40 << true;
        QTest::newRow("long lines") << 200 << 128 * 1024 - 16 << true;
        QTest::newRow("one line longer than the bound") << 3 << 300000 << true;
    }
    void partnerLinesKeptWithinBound()
    {
        QFETCH(int, lines);
        QFETCH(int, length);
        QFETCH(bool, trimmed);
        QTextBrowser l_view;
        ManualClock l_clock;
        ChatConversation l_chat(ChatLogKind::User, "chatterbox", &l_view, l_clock.Function());
        const long l_before = ResidentKiB();
        for (int l_line = 0; l_line < lines; ++l_line)
        {
            // Each line tells its number first, so what is kept shows which lines they were.
            const QString l_number = QString::number(l_line).rightJustified(6, QLatin1Char('0'));
            l_chat.AddChat("chatterbox", l_number + QString(length - 6, QLatin1Char('w')));
        }
        const QString l_last = QString::number(lines - 1).rightJustified(6, QLatin1Char('0'));
        const QString l_text = l_view.toPlainText();
        const QStringList l_kept = l_text.split(QLatin1Char('\n'));
        // The newest line is whole, and the lines kept are the latest ones, in order.
        QCOMPARE(l_kept.last(), "[chatterbox] " + l_last + QString(length - 6, QLatin1Char('w')));
        QCOMPARE(l_kept.first().startsWith(QStringLiteral("* Chat started")), !trimmed);
        for (int l_index = 1; l_index < l_kept.size(); ++l_index)
            if (l_kept.at(l_index - 1).startsWith(QStringLiteral("[chatterbox] ")))
                QVERIFY(l_kept.at(l_index - 1).mid(13, 6) < l_kept.at(l_index).mid(13, 6));
        if (!trimmed)
            QCOMPARE(l_kept.size(), lines + 1);
        else
            QVERIFY(l_kept.size() < lines);
        QVERIFY2(l_view.document()->characterCount() <= std::max(250000, length + 20),
                 qPrintable(QString::number(l_view.document()->characterCount())));
        // Nothing dropped is kept for undoing either.
        QCOMPARE(l_view.document()->availableUndoSteps(), 0);
#if !defined(SANITIZED_ALLOCATOR)
        const long l_grownMiB = (ResidentKiB() - l_before) / 1024;
        QVERIFY2(l_grownMiB < 32, qPrintable(QStringLiteral("grew %1 MiB").arg(l_grownMiB)));
#else
        Q_UNUSED(l_before);
#endif
    }
};

QUORVANE_TEST_MAIN(TestPrivateViewBound)
#include "tst_private_view_bound.moc"
