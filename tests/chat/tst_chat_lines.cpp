// Chat lines as the views show them and the logs keep them: markup, timestamp styles, action and status
// lines, the activity periods, the room view's bound, and hostile lines that must stay plain text.
#include "ChatFixture.h"
#include "TestMain.h"
#include "chat/ChatConversation.h"
#include "chat/ChatLine.h"
#include "chat/ChatView.h"
#include "store/Clock.h"

#include <QKeySequence>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFragment>

namespace
{

// Expected name markup for sender "bob" in the default name colour, with the blank that separates
// it from the text. Rows put it in front of the expected text, so a changed default colour or
// bracket style is corrected here once.
const QString c_name = QStringLiteral("[<font color=\"#0033ff\">bob</font>] ");
// ChatEpoch() in the long style. The same instant reads 14:07:09 in the short style, which is why
// those two spellings stand side by side in the expected values.
const QString c_long = QStringLiteral("Mar 5 2:07:09 pm");

// Every image and every link target of the document: a chat line may add links to web pages, nothing else.
void ScanDocument(const QTextDocument* ip_document, int& o_images, QStringList& o_links)
{
    // The image count is reset here but the link list is only appended to, so callers pass an
    // empty list.
    o_images = 0;
    // Formats belong to fragments, runs of text with one format, so a link counts once as long as
    // its text is formatted alike throughout. Scanning the parsed document rather than its text is
    // what tells a real image or anchor from a tag that is merely displayed.
    for (QTextBlock l_block = ip_document->begin(); l_block.isValid(); l_block = l_block.next())
        for (auto l_it = l_block.begin(); !l_it.atEnd(); ++l_it)
        {
            const QTextCharFormat l_format = l_it.fragment().charFormat();
            if (l_format.isImageFormat())
                ++o_images;
            if (l_format.isAnchor())
                o_links << l_format.anchorHref();
        }
}

} // namespace

// The tests climb from single functions to whole views: the formatters are compared string by
// string, then ChatActivity is driven with explicit times, then ChatConversation writes into a
// real QTextBrowser whose parsed content is checked. Qt Test pairs a slot with the one of the same
// name ending in _data and runs it once per row.
class TestChatLines : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { DeclareChatSchemaOnce(); }
    // Runs before each data row as well as before each plain test. Tests here change settings and
    // advance the process clock, while others count on the default colours and on that clock
    // standing at ChatEpoch().
    void init() { ResetChatStore(); }

    void roomLine_data()
    {
        QTest::addColumn<QString>("style");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("action");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("logged");

        const QString a = QStringLiteral("activity_based");
        QTest::newRow("activity based: no timestamp") << a << "hello" << false << c_name + "hello"
                                                      << "[" + c_long + "][bob] hello";
        QTest::newRow("short") << "per_message_short"
                               << "hello" << false
                               << "[<font color=\"#0066ff\">14:07:09</font>]" + c_name + "hello"
                               << "[" + c_long + "][bob] hello";
        QTest::newRow("long") << "per_message_long"
                              << "hello" << false
                              << "[<font color=\"#0066ff\">" + c_long + "</font>]" + c_name + "hello"
                              << "[" + c_long + "][bob] hello";
        QTest::newRow("none") << "no_timestamps"
                              << "hello" << false << c_name + "hello"
                              << "[" + c_long + "][bob] hello";
        // Style names are compared with case. A value that matches none of them falls back to
        // showing no timestamp, and the log line keeps its time regardless.
        QTest::newRow("unknown style is none") << "Per_Message_Short"
                                               << "hello" << false << c_name + "hello"
                                               << "[" + c_long + "][bob] hello";
        QTest::newRow("room text trimmed") << a << "  hi there \n"
                                           << false << c_name + "hi there"
                                           << "[" + c_long + "][bob] hi there";
        // Text that trims to nothing still produces a line: the name with its trailing blank in
        // the view, and "[bob] " at the end of the log line.
        QTest::newRow("empty text") << a << "   " << false << c_name << "[" + c_long + "][bob] ";
        // An action leaves the markup empty and hands its words over in actionText. The blanks
        // around "/me" and after the text go: "  /me   waves  " becomes "bob waves", logged after
        // " * " instead of a bracketed name.
        QTest::newRow("action") << a << "  /me   waves  " << true << QString()
                                << "[" + c_long + "] * bob waves";
        // The command needs a blank and some text after it, in lower case. This row and the next
        // two each miss one of these conditions and stay ordinary lines.
        QTest::newRow("bare /me is ordinary") << a << "/me" << false << c_name + "/me"
                                              << "[" + c_long + "][bob] /me";
        QTest::newRow("/me without blank") << a << "/mewaves" << false << c_name + "/mewaves"
                                           << "[" + c_long + "][bob] /mewaves";
        QTest::newRow("/ME in capitals") << a << "/ME waves" << false << c_name + "/ME waves"
                                         << "[" + c_long + "][bob] /ME waves";
        // Escaping belongs to the view's markup alone. The log is plain text, so it keeps the
        // characters as typed.
        QTest::newRow("specials escaped, log raw")
            << a << "a<b & c>d" << false << c_name + "a&lt;b &amp; c&gt;d"
            << "[" + c_long + "][bob] a<b & c>d";
        // The "&" must be escaped too. If "&lt;" were passed on as it is, the view would show "<"
        // instead of the four characters the sender typed.
        QTest::newRow("entity text stays text") << a << "&lt;" << false << c_name + "&amp;lt;"
                                                << "[" + c_long + "][bob] &lt;";
        // The tag is escaped while the web address inside it still becomes a link. The address
        // ends before the closing quote, so the quote and "&gt;" stay outside the anchor.
        QTest::newRow("image tag")
            << a << "<img src=\"http://e.org/x.png\">" << false
            << c_name + "&lt;img src=\"<a href=\"http://e.org/x.png\">http://e.org/x.png</a>\"&gt;"
            << "[" + c_long + "][bob] <img src=\"http://e.org/x.png\">";
        // A javascript: address gets no anchor, so the escaped tag is all that is left of it.
        QTest::newRow("script link") << a << "<a href=\"javascript:alert(1)\">x</a>" << false
                                     << c_name + "&lt;a href=\"javascript:alert(1)\"&gt;x&lt;/a&gt;"
                                     << "[" + c_long + "][bob] <a href=\"javascript:alert(1)\">x</a>";
        // A full stop at the end counts as part of the sentence, not of the address, while the
        // "?b=1" before it stays in the link.
        QTest::newRow("link, full stop outside")
            << a << "see https://q.org/a?b=1." << false
            << c_name + "see <a href=\"https://q.org/a?b=1\">https://q.org/a?b=1</a>."
            << "[" + c_long + "][bob] see https://q.org/a?b=1.";
    }
    void roomLine()
    {
        QFETCH(QString, style);
        QFETCH(QString, text);
        QFETCH(bool, action);
        QFETCH(QString, shown);
        QFETCH(QString, logged);

        const ChatLine l_line = FormatRoomChat("bob", text, ChatEpoch(), style);
        QCOMPARE(l_line.action, action);
        QCOMPARE(l_line.markup, shown);
        QCOMPARE(l_line.logLine, logged);
        // The expected action is fixed as "bob waves", so a further action row with other words
        // would need a column of its own.
        QCOMPARE(l_line.actionText, action ? QStringLiteral("bob waves") : QString());
    }

    void hostileSenderName()
    {
        // The name is put inside a font element, so it needs the same escaping as the text.
        // Otherwise a name could open or close elements around it.
        const ChatLine l_line = FormatRoomChat("<b>x</b>&", "hi", ChatEpoch(), "no_timestamps");
        QCOMPARE(l_line.markup,
                 QStringLiteral("[<font color=\"#0033ff\">&lt;b&gt;x&lt;/b&gt;&amp;</font>] hi"));
        QCOMPARE(ChatStatusMarkup("<img src=x> is away."),
                 QStringLiteral("* <font color=\"#339933\">&lt;img src=x&gt; is away.</font>"));
    }

    void coloursReadAtEachLine()
    {
        // The colours are set after start-up and nothing is told to reload, so the exact markup
        // below passes only if the formatters look the settings up at each call.
        SetSetting("color_chat_username", "#112233");
        SetSetting("color_chat_timestamp", "#445566");
        SetSetting("color_chat_status", "#778899");
        QCOMPARE(FormatRoomChat("bob", "x", ChatEpoch(), "per_message_short").markup,
                 QStringLiteral(
                     "[<font color=\"#445566\">14:07:09</font>][<font color=\"#112233\">bob</font>] x"));
        QCOMPARE(ChatStatusMarkup("s"), QStringLiteral("* <font color=\"#778899\">s</font>"));
    }

    void timeFormats_data()
    {
        QTest::addColumn<QDateTime>("when");
        QTest::addColumn<QString>("shortTime");
        QTest::addColumn<QString>("longTime");
        // The short form has a 24-hour clock and the long form a 12-hour one. Neither pads the
        // hour or the day, but minutes and seconds keep two digits: 9:05:03.
        QTest::newRow("morning, one-digit hour") << QDateTime(QDate(2026, 1, 9), QTime(9, 5, 3)) << "9:05:03"
                                                 << "Jan 9 9:05:03 am";
        // Hour 0 is where the two forms differ most: "0" in the short one, "12 ... am" in the long
        // one. The noon row checks the other 12, which must read "pm".
        QTest::newRow("midnight") << QDateTime(QDate(2026, 12, 31), QTime(0, 0, 0)) << "0:00:00"
                                  << "Dec 31 12:00:00 am";
        QTest::newRow("noon") << QDateTime(QDate(2026, 7, 14), QTime(12, 30, 59)) << "12:30:59"
                              << "Jul 14 12:30:59 pm";
        QTest::newRow("evening") << QDateTime(QDate(2026, 10, 1), QTime(23, 59, 58)) << "23:59:58"
                                 << "Oct 1 11:59:58 pm";
    }
    void timeFormats()
    {
        QFETCH(QDateTime, when);
        QFETCH(QString, shortTime);
        QFETCH(QString, longTime);
        QCOMPARE(ChatTimeShort(when), shortTime);
        QCOMPARE(ChatTimeLong(when), longTime);
    }

    void privateLine_data()
    {
        QTest::addColumn<QString>("chat");
        QTest::addColumn<bool>("action");
        QTest::addColumn<QString>("shownOrAction");
        QTest::addColumn<QString>("logged");
        // Private text keeps its outer blanks, unlike room text. The log therefore has two blanks
        // after "[bob]": the separator and the first character of the message.
        QTest::newRow("kept untrimmed") << " hi  " << false << c_name + " hi  "
                                        << "[" + c_long + "][bob]  hi  ";
        // Blanks before "/me" do not hide the command, and the action's own text is still trimmed
        // although ordinary private text is not.
        QTest::newRow("action after blanks") << "   /me  nods " << true << "bob nods"
                                             << "[" + c_long + "] * bob nods";
        // A line break inside a message is passed on as it is, so one message can take up two
        // lines of the log file.
        QTest::newRow("line breaks kept in log") << "a\nb" << false << c_name + "a\nb"
                                                 << "[" + c_long + "][bob] a\nb";
    }
    void privateLine()
    {
        QFETCH(QString, chat);
        QFETCH(bool, action);
        QFETCH(QString, shownOrAction);
        QFETCH(QString, logged);
        const ChatLine l_line = FormatPrivateChat("bob", chat, ChatEpoch(), "activity_based");
        QCOMPARE(l_line.action, action);
        // One column serves both kinds of row: for an action it holds actionText, otherwise the
        // markup. The markup of an action is not compared here.
        QCOMPARE(action ? l_line.actionText : l_line.markup, shownOrAction);
        QCOMPARE(l_line.logLine, logged);
    }

    // The log line of a waiting sender's line, made alone, is the one the whole line carries, whether its
    // time is kept in local time or with the zone's offset.
    void privateLogLineAlone_data() { privateLine_data(); }
    void privateLogLineAlone()
    {
        QFETCH(QString, chat);
        QFETCH(QString, logged);
        QCOMPARE(PrivateChatLogLine("bob", chat, ChatEpoch()), logged);
        // The same instant, rebuilt from its milliseconds with an explicit offset, must print the
        // same local time and no zone suffix.
        QCOMPARE(PrivateChatLogLine("bob", chat, LocalWithOffset(ChatEpoch().toMSecsSinceEpoch())), logged);
    }

    void alertText_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("suffix");
        // 100 characters is the longest text shown whole. At 101 the first 100 are kept and " ..."
        // is added, so the result is longer than the limit.
        QTest::newRow("100: whole") << 100 << QString();
        QTest::newRow("101: cut") << 101 << QStringLiteral(" ...");
        QTest::newRow("short") << 3 << QString();
    }
    void alertText()
    {
        QFETCH(int, length);
        QFETCH(QString, suffix);
        QString l_chat;
        // Running through the alphabet makes the position of the cut visible: character 100 is 'v'
        // and character 101 is 'w', so a cut one place off changes the result.
        for (int i = 0; i < length; ++i)
            l_chat += QChar('a' + i % 26);
        QCOMPARE(PrivateChatAlertText("bob", l_chat), "[bob] " + l_chat.left(100) + suffix);
    }

    // The period opens with the first ordinary line and closes at the first check 300,000 ms or more after
    // the last one; only "activity_based" shows the two lines.
    void activityPeriod_data()
    {
        QTest::addColumn<QString>("style");
        QTest::addColumn<qint64>("checkAfterMs");
        QTest::addColumn<QString>("started");
        QTest::addColumn<QString>("ended");
        QTest::addColumn<bool>("stillActive");
        const QString a = QStringLiteral("activity_based");
        QTest::newRow("299999 ms: still open")
            << a << qint64(299999) << "Chat started " + c_long << QString() << true;
        QTest::newRow("300000 ms: closes")
            << a << qint64(300000) << "Chat started " + c_long << "Chat ended " + c_long << false;
        // With a clock that has gone back, the elapsed time is negative. That is below the limit,
        // so the period stays open.
        QTest::newRow("last line in the future")
            << a << qint64(-5000) << "Chat started " + c_long << QString() << true;
        // The style decides only whether the two lines are returned. The period itself opens and
        // closes just the same, which stillActive shows.
        QTest::newRow("other style: closes silently")
            << "per_message_long" << qint64(300000) << QString() << QString() << false;
    }
    void activityPeriod()
    {
        QFETCH(QString, style);
        QFETCH(qint64, checkAfterMs);
        QFETCH(QString, started);
        QFETCH(QString, ended);
        QFETCH(bool, stillActive);

        // The object starts with a time one hour back, so the first check comes 3,600,000 ms
        // later, well past the limit. It must still return nothing, because elapsed time alone
        // does not end a period that never opened.
        ChatActivity l_activity(ChatEpoch().addSecs(-3600));
        QCOMPARE(l_activity.Check(ChatEpoch(), style), QString()); // closed at first: nothing to end
        QCOMPARE(l_activity.OrdinaryLine(ChatEpoch(), style), started);
        // A second ordinary line at the same instant (one second back and forth again) returns
        // nothing because the period is already open. It also leaves the last line's time at
        // ChatEpoch(), from which the next check is measured.
        QCOMPARE(l_activity.OrdinaryLine(ChatEpoch().addSecs(-1).addSecs(1), style), QString());
        // The closing text carries the time of the last line, not of the check. At 300,000 ms the
        // check itself happens at 2:12:09 pm, yet 2:07:09 pm is expected.
        QCOMPARE(l_activity.Check(ChatEpoch().addMSecs(checkAfterMs), style), ended);
        QCOMPARE(l_activity.IsActive(), stillActive);
    }

    // Through a conversation and a real view: the started line stands above the line that opened the
    // period, action and status lines do not touch the period, "Chat ended" carries the last line's time.
    void conversationInView()
    {
        QTextBrowser l_view;
        ManualClock l_clock;
        ChatConversation l_room(ChatLogKind::Room, "lobby", &l_view, l_clock.Function());

        // Room names are compared with case, so "Lobby" is not this room: the call returns false
        // and the view gets nothing.
        QVERIFY(!l_room.OnRoomChat("Lobby", "bob", "other room"));
        l_room.AddStatusMessage("Reconnected at 1.");
        // The action comes at 2:08:09 pm, a minute away from the ordinary line that follows. Had
        // it opened the period, the started line would show that time.
        l_clock.now = ChatEpoch().addSecs(60);
        QVERIFY(l_room.OnRoomChat("lobby", "bob", "/me arrives"));
        QVERIFY(!l_room.Activity().IsActive());
        l_clock.now = ChatEpoch();
        QVERIFY(l_room.OnRoomChat("lobby", "bob", "hi <img src=x>"));
        // Ten seconds after the last line is far below the limit, so this check must add nothing.
        // The next one, at exactly 300,000 ms, ends the period.
        l_clock.now = ChatEpoch().addSecs(10);
        l_room.CheckChatInactivity();
        l_clock.now = ChatEpoch().addMSecs(300000);
        l_room.CheckChatInactivity();

        QCOMPARE(l_view.toPlainText(), QStringLiteral("* Reconnected at 1.\n"
                                                      "* bob arrives\n"
                                                      "* Chat started Mar 5 2:07:09 pm\n"
                                                      "[bob] hi <img src=x>\n"
                                                      "* Chat ended Mar 5 2:07:09 pm"));
    }

    // Whatever another user sends, the view shows it as text: no image, no link but web links. The
    // conversation is given no clock of its own: its times come from the process clock, and a second
    // passing between the lines leaves the period line with the time of the first.
    void hostileLinesStayText()
    {
        QTextBrowser l_view;
        ChatConversation l_chat(ChatLogKind::User, "eve", &l_view);
        const QStringList l_lines = {
            "<img src=\"file:///etc/passwd\">",  "<a href=\"javascript:alert(1)\">click</a>",
            "\"><img src=x onerror=y>",          "&lt;img src=x&gt;",
            "<style>body{display:none}</style>", "http://a.org/\"><img src=x>"};
        for (const QString& l_line : l_lines)
        {
            // The sender's name is hostile as well, so both inputs of the line are tried together.
            l_chat.AddChat("<img src=\"n.png\">", l_line);
            ChatTestClock().AdvanceSeconds(1);
        }
        // The clock moves on after each line, so the last of the six was added at second 5, not 6.
        QCOMPARE(l_chat.Activity().LastChatTime(), ChatEpoch().addSecs(l_lines.size() - 1));
        l_chat.AddStatusMessage("<img src=x> is away.");

        // Starting at -1 makes the zero below a result of the scan rather than a leftover.
        int l_images = -1;
        QStringList l_links;
        ScanDocument(l_view.document(), l_images, l_links);
        QCOMPARE(l_images, 0);
        // The one link comes from the last line, where the address stops at the quote. The file:
        // and javascript: targets and the image source in the name give none.
        QCOMPARE(l_links, QStringList{"http://a.org/"});
        QStringList l_expected;
        l_expected << "* Chat started " + c_long;
        for (const QString& l_line : l_lines)
            l_expected << "[<img src=\"n.png\">] " + l_line;
        l_expected << "* <img src=x> is away.";
        QCOMPARE(l_view.toPlainText(), l_expected.join('\n'));
    }

    // The bound trims only when the export is longer than the limit, and text stays text across the
    // rebuild.
    void roomViewBound()
    {
        QTextBrowser l_view;
        for (int i = 0; i < 40; ++i)
            l_view.append(ChatStatusMarkup(QStringLiteral("line %1 <img src=x> &lt;").arg(i)));
        const int l_size = int(l_view.toHtml().size());

        // The export is measured before the new line goes in: at exactly l_size it is not over the
        // limit, so nothing is cut, and the line is appended all the same.
        QVERIFY(!AppendBoundedChatMarkup(&l_view, "at limit", l_size, 100));
        QVERIFY(l_view.toPlainText().startsWith("* line 0 <img src=x> &lt;\n"));

        // One character less than the current export is the smallest excess that must trigger a
        // trim.
        const int l_over = int(l_view.toHtml().size()) - 1;
        QVERIFY(AppendBoundedChatMarkup(&l_view, "over", l_over, l_over / 2));
        const QString l_text = l_view.toPlainText();
        QVERIFY2(!l_text.contains("* line 0 "), qPrintable(l_text.left(200)));
        // The cut takes the oldest lines, so the end of the view is intact, including the line
        // added at the limit and the one that caused the trim.
        QVERIFY(l_text.endsWith("* line 39 <img src=x> &lt;\nat limit\nover"));
        int l_images = -1;
        QStringList l_links;
        // The trimmed view is built anew from markup, where an escaped "<img" could turn into a
        // real image if the escaping were lost on the way.
        ScanDocument(l_view.document(), l_images, l_links);
        QCOMPARE(l_images, 0);
        // Every surviving line is whole: the cut happened at a paragraph boundary.
        for (const QString& l_line : l_text.split('\n').mid(0, l_text.split('\n').size() - 2))
            QVERIFY2(QRegularExpression("^\\* line \\d+ <img src=x> &lt;$").match(l_line).hasMatch(),
                     qPrintable(l_line));
    }

    // A name with "&" shows it in a tab caption instead of underlining the next letter.
    void tabCaption()
    {
        QTabWidget l_tabs;
        l_tabs.addTab(new QWidget, ChatTabCaption("R&B && Soul"));
        // Each "&" is doubled on its own: one becomes two, and the pair becomes four.
        QCOMPARE(l_tabs.tabText(0), QStringLiteral("R&&B &&&& Soul"));
        // What the bar shows: every doubled "&" is one literal "&", and no mnemonic is left.
        QCOMPARE(QKeySequence::mnemonic(l_tabs.tabText(0)), QKeySequence());
        // Counter-check: without doubling, the same kind of name does yield Alt+B, so the empty
        // result above means something.
        QCOMPARE(QKeySequence::mnemonic("R&B"), QKeySequence(Qt::ALT | Qt::Key_B));
    }

    // The real limits: status lines grow the view past 250,000 characters of export without a trim; the
    // next ordinary room line trims it, a private view never.
    void realBoundOnlyForOrdinaryRoomLines()
    {
        QTextBrowser l_room;
        QTextBrowser l_private;
        ChatConversation l_roomChat(ChatLogKind::Room, "lobby", &l_room);
        ChatConversation l_privateChat(ChatLogKind::User, "bob", &l_private);
        const QString l_filler(500, QLatin1Char('x'));
        // The loop is itself part of the test. If status or action lines trimmed the room view,
        // its export would fall back each time it passed 250,000 and might never reach 260,000.
        while (l_room.toHtml().size() <= 260000)
        {
            l_roomChat.AddStatusMessage(l_filler);
            l_roomChat.OnRoomChat("lobby", "bob", "/me " + l_filler);
            l_privateChat.AddStatusMessage(l_filler);
            // The private view gets an ordinary line in each round, the kind that would trim a
            // room view, and must keep growing regardless.
            l_privateChat.AddChat("bob", l_filler);
        }
        const int l_before = int(l_room.toHtml().size());
        QVERIFY(l_before > 250000);
        l_privateChat.AddChat("bob", "last");
        QVERIFY(l_private.toHtml().size() > 250000);
        l_roomChat.OnRoomChat("lobby", "bob", "last");
        const int l_after = int(l_room.toHtml().size());
        // The net drop is what was cut less what the last call added, and cuts fall between whole
        // lines, hence a range. From 262,000, for example, the result must lie between 202,000 and
        // 217,000.
        QVERIFY2(l_after < l_before - 45000 && l_after > l_before - 60000,
                 qPrintable(QStringLiteral("%1 -> %2").arg(l_before).arg(l_after)));
        QVERIFY(l_room.toPlainText().endsWith("[bob] last"));
    }
};

// The class with Q_OBJECT is declared in this .cpp, so its generated meta-object code has to be
// included below. Without it the test would not link.
QUORVANE_TEST_MAIN(TestChatLines)
#include "tst_chat_lines.moc"
