// The room view's bound decides from a running total of the view's HTML export instead of exporting the view
// for every line. These cases feed a bounded view and a second view, run by the plain rule (export, compare,
// cut), the same lines and the same changes behind the bound's back, and require the same decisions and the
// same content after every step, with limits placed exactly at and just below the export's length.
#include "ChatFixture.h"
#include "TestMain.h"
#include "chat/ChatConversation.h"
#include "chat/ChatLine.h"
#include "chat/ChatView.h"
#include "chat/ChatViewBound.h"

#include <QRandomGenerator>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <QtTest>

#include <limits>
#include <stdexcept>

namespace
{

// The rule itself, exporting the whole view every time.
bool PlainBoundedAppend(QTextEdit* ip_view, const QString& i_markup, int i_maxHtml, int i_trimHtml)
{
    const QString l_html = ip_view->toHtml();
    if (l_html.size() <= i_maxHtml)
    {
        ip_view->append(i_markup);
        return false;
    }
    QString l_rest = l_html.mid(i_trimHtml);
    const int l_lineFeed = int(l_rest.indexOf(QLatin1Char('\n')));
    if (l_lineFeed >= 0)
        l_rest.remove(0, l_lineFeed + 1);
    ip_view->setUpdatesEnabled(false);
    ip_view->clear();
    ip_view->append(l_rest);
    ip_view->append(i_markup);
    ip_view->setUpdatesEnabled(true);
    return true;
}

const QStringList& Texts()
{
    static const QStringList s_texts = {
        QStringLiteral("hello"),
        QStringLiteral("<b>not bold</b> & \"quoted\" 'apostrophes' &amp; &lt;tag&gt;"),
        QStringLiteral("see https://example.org/page?a=1&b=<2> and www.example.com/x too"),
        QStringLiteral("Grüße aus Köln, naïve café — ça va? Ωμέγα, Ярослав"),
        QStringLiteral("party 🎉🙂 thumbs 👍🏽 flags 🇳🇱 end"),
        QStringLiteral("שלום עולם and مرحبا بالعالم"),
        QStringLiteral("tabs\tand   many    spaces   inside"),
        QStringLiteral("first") + QChar(QChar::LineSeparator) + QStringLiteral("second half"),
        QString(600, QLatin1Char('w')),
        QStringLiteral("word ").repeated(150),
        QStringLiteral("a"),
    };
    return s_texts;
}

QString Text(QRandomGenerator& io_random)
{
    return Texts().at(int(io_random.bounded(Texts().size())));
}

// Drives both views with the same random lines; every ordinary line's limit is chosen against the plain
// view's export, so that a total off by one character decides differently.
class TwinViews
{
public:
    explicit TwinViews(quint32 i_seed) : m_random(i_seed) {}

    QTextBrowser fast;
    QTextBrowser plain;
    int trims = 0;
    int ordinary = 0;

    // Both views must hold the same export after each step; a failed comparison stops the case.
    bool Same(const char* ip_step)
    {
        if (fast.toHtml() == plain.toHtml())
            return true;
        qWarning("views differ after %s\nfast:\n%s\nplain:\n%s", ip_step, qPrintable(fast.toHtml()),
                 qPrintable(plain.toHtml()));
        return false;
    }

    bool Ordinary(int i_maxHtml, int i_trimHtml)
    {
        const QDateTime l_now = ChatEpoch().addSecs(m_random.bounded(100000));
        static const QStringList s_styles = {"activity_based", "per_message_short", "per_message_long"};
        const QString l_markup = FormatRoomChat(QStringLiteral("user<%1>").arg(m_random.bounded(5)),
                                                Text(m_random), l_now, s_styles.at(int(m_random.bounded(3))))
                                     .markup;
        const bool l_fast = AppendBoundedChatMarkup(&fast, l_markup, i_maxHtml, i_trimHtml);
        const bool l_plain = PlainBoundedAppend(&plain, l_markup, i_maxHtml, i_trimHtml);
        ++ordinary;
        trims += l_plain ? 1 : 0;
        if (l_fast != l_plain)
        {
            qWarning("fast %s, plain %s at limit %d (plain export %lld)", l_fast ? "trimmed" : "kept",
                     l_plain ? "trimmed" : "kept", i_maxHtml, qint64(plain.toHtml().size()));
            return false;
        }
        return Same("an ordinary line");
    }

    // One random step: mostly ordinary lines at a limit near the export's length, the rest lines that never
    // meet the bound but count in the export the next ordinary line sees.
    bool Step(int i_fixedMax, bool i_nearLength = true)
    {
        const int l_length = int(plain.toHtml().size());
        int l_kind = int(m_random.bounded(10));
        if (!i_nearLength && (l_kind == 4 || l_kind == 5))
            l_kind = 6;
        switch (l_kind)
        {
        case 0:
        case 1:
        {
            const QString l_markup = ChatStatusMarkup(Text(m_random));
            fast.append(l_markup);
            plain.append(l_markup);
            return Same("a status line");
        }
        case 2:
        {
            const ChatLine l_line =
                FormatRoomChat(QStringLiteral("bob"), "/me " + Text(m_random), ChatEpoch(), "activity_based");
            AppendChatMarkup(&fast, ChatStatusMarkup(l_line.actionText));
            AppendChatMarkup(&plain, ChatStatusMarkup(l_line.actionText));
            return Same("an action line");
        }
        case 3:
            fast.append(QString());
            plain.append(QString());
            return Same("an empty paragraph");
        case 4:
            return Ordinary(l_length, int(m_random.bounded(l_length / 2 + 1)));
        case 5:
            return Ordinary(l_length - 1, int(m_random.bounded(l_length / 2 + 1)));
        default:
            return Ordinary(i_fixedMax, int(m_random.bounded(i_fixedMax / 3)));
        }
    }

    // The export at the limit is kept, one character more is cut.
    bool AtAndJustOverLimit()
    {
        const int l_before = trims;
        const int l_at = int(plain.toHtml().size());
        if (!Ordinary(l_at, 200) || trims != l_before)
            return false;
        const int l_over = int(plain.toHtml().size()) - 1;
        return Ordinary(l_over, 200) && trims == l_before + 1;
    }

    int WholeExports() { return ChatViewBound::For(fast.document())->WholeExports(); }

private:
    QRandomGenerator m_random;
};

enum class Change
{
    None,
    Clear,
    SetHtml,
    EditInMiddle,
    EditWithSignalsBlocked,
    EditWithSignalsBlockedThenAppend,
    ClearWithSignalsBlocked,
    UserState,
    DefaultFont,
    Title,
    BlockFormat,
    CharFormat,
    List,
    Table,
    Image,
    RootFrameBackground,
    RightToLeft,
    Undo,
};

// The same change on either view; it knows nothing of the bound.
void Apply(Change i_change, QTextEdit& io_view)
{
    QTextDocument* lp_document = io_view.document();
    QTextCursor l_cursor(lp_document->findBlockByNumber(lp_document->blockCount() / 2));
    switch (i_change)
    {
    case Change::None:
        break;
    case Change::Clear:
        io_view.clear();
        break;
    case Change::SetHtml:
        io_view.setHtml("<h2>topic</h2><p align=center>welcome <i>all</i></p><pre>  kept  </pre>");
        break;
    case Change::EditInMiddle:
        l_cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor, 5);
        l_cursor.insertText(QStringLiteral("typed <here> 🙂"));
        break;
    case Change::EditWithSignalsBlocked:
        lp_document->blockSignals(true);
        l_cursor.insertText(QStringLiteral("unannounced"));
        lp_document->blockSignals(false);
        break;
    case Change::EditWithSignalsBlockedThenAppend:
        lp_document->blockSignals(true);
        l_cursor.insertText(QStringLiteral("unannounced"));
        lp_document->blockSignals(false);
        io_view.append(ChatStatusMarkup(QStringLiteral("an announced line after it")));
        break;
    case Change::ClearWithSignalsBlocked:
        lp_document->blockSignals(true);
        io_view.clear();
        io_view.append(QStringLiteral("one quiet line"));
        lp_document->blockSignals(false);
        break;
    case Change::UserState:
        lp_document->begin().next().setUserState(7);
        break;
    case Change::DefaultFont:
        lp_document->setDefaultFont(QFont(QStringLiteral("Serif"), 13, QFont::Bold));
        break;
    case Change::Title:
        lp_document->setMetaInformation(QTextDocument::DocumentTitle, QStringLiteral("the room"));
        break;
    case Change::BlockFormat:
    {
        QTextBlockFormat l_format;
        l_format.setAlignment(Qt::AlignRight);
        l_format.setTopMargin(4);
        QTextCursor(lp_document->begin()).mergeBlockFormat(l_format);
        break;
    }
    case Change::CharFormat:
    {
        QTextCharFormat l_format;
        l_format.setFontWeight(QFont::Bold);
        l_cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        l_cursor.mergeCharFormat(l_format);
        break;
    }
    case Change::List:
        l_cursor.createList(QTextListFormat::ListDisc);
        break;
    case Change::Table:
        l_cursor.insertTable(2, 2);
        break;
    case Change::Image:
    {
        QTextImageFormat l_format;
        l_format.setName(QStringLiteral("smiley.png"));
        l_format.setWidth(16);
        l_cursor.insertImage(l_format);
        break;
    }
    case Change::RootFrameBackground:
    {
        QTextFrameFormat l_format = lp_document->rootFrame()->frameFormat();
        l_format.setBackground(QColor(250, 250, 210));
        lp_document->rootFrame()->setFrameFormat(l_format);
        break;
    }
    case Change::RightToLeft:
    {
        QTextOption l_option = lp_document->defaultTextOption();
        l_option.setTextDirection(Qt::RightToLeft);
        lp_document->setDefaultTextOption(l_option);
        break;
    }
    case Change::Undo:
        lp_document->undo();
        break;
    }
}

// Characters put into and taken out of a document, however they went: the view's work grows with them.
struct DocumentWork
{
    explicit DocumentWork(QTextDocument* ip_document)
    {
        QObject::connect(ip_document, &QTextDocument::contentsChange, ip_document,
                         [this](int, int i_removed, int i_added)
                         {
                             inserted += i_added;
                             removed += i_removed;
                         });
    }
    qint64 inserted = 0;
    qint64 removed = 0;
};

// A room burst of `i_lines` lines of `i_length` characters each, numbered "burst N" at their start, with a
// status line now and then; `o_bounded` says which are ordinary lines.
QStringList LongLines(int i_lines, int i_length, std::vector<bool>& o_bounded)
{
    QStringList l_markups;
    o_bounded.clear();
    for (int l_i = 0; l_i < i_lines; ++l_i)
    {
        QString l_text = QStringLiteral("burst %1 ").arg(l_i);
        const QString l_words = QStringLiteral("long <words> & more ");
        while (l_text.size() < i_length)
            l_text += l_words;
        l_text.truncate(i_length);
        l_markups
            << FormatRoomChat(QStringLiteral("flooder"), l_text, ChatEpoch(), "per_message_short").markup;
        o_bounded.push_back(true);
        if (l_i % 10 == 5)
        {
            l_markups << ChatStatusMarkup(QStringLiteral("status %1").arg(l_i));
            o_bounded.push_back(false);
        }
    }
    return l_markups;
}

// The view as a room has it after a while: short lines under the bound.
void ShortLines(QTextEdit* ip_view, int i_lines)
{
    for (int l_i = 0; l_i < i_lines; ++l_i)
        AppendBoundedChatMarkup(ip_view, FormatRoomChat(QStringLiteral("user%1").arg(l_i % 7),
                                                        Texts().at(l_i % Texts().size()), ChatEpoch(),
                                                        "per_message_short")
                                             .markup);
}

// The markups as a room tab shows them one by one: the bounded ones under the bound, the rest as they are.
// Returns how many times the view was cut.
int OneByOne(QTextEdit* ip_view, const QStringList& i_markups, const std::vector<bool>& i_bounded,
             int i_maxHtml = 250000, int i_trimHtml = 50000)
{
    int l_cuts = 0;
    for (qsizetype l_i = 0; l_i < i_markups.size(); ++l_i)
    {
        if (!i_bounded[size_t(l_i)])
            AppendChatMarkup(ip_view, i_markups[l_i]);
        else if (AppendBoundedChatMarkup(ip_view, i_markups[l_i], i_maxHtml, i_trimHtml))
            ++l_cuts;
    }
    return l_cuts;
}

// The number of the latest burst line the view has taken in, or -1.
int LatestBurstLine(const QTextEdit& i_view)
{
    const QString l_text = i_view.toPlainText();
    const qsizetype l_at = l_text.lastIndexOf(QStringLiteral("burst "));
    if (l_at < 0)
        return -1;
    return l_text.mid(l_at + 6, 4).section(QLatin1Char(' '), 0, 0).toInt();
}

} // namespace

Q_DECLARE_METATYPE(Change)

class TestChatViewBound : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { DeclareChatSchemaOnce(); }
    void init() { ResetChatStore(); }

    // Random mixes of every kind of line under small limits, so that trims come often and limits fall
    // exactly on the export's length.
    void sameAsPlainRule_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<int>("maxHtml");
        QTest::addColumn<int>("steps");
        QTest::newRow("tight limit") << 1u << 2500 << 300;
        QTest::newRow("a few thousand") << 2u << 6000 << 300;
        QTest::newRow("room for many lines") << 3u << 20000 << 250;
        QTest::newRow("another mix") << 4u << 4000 << 300;
    }
    void sameAsPlainRule()
    {
        QFETCH(quint32, seed);
        QFETCH(int, maxHtml);
        QFETCH(int, steps);
        TwinViews l_views(seed);
        for (int i = 0; i < steps; ++i)
            QVERIFY2(l_views.Step(maxHtml), qPrintable(QStringLiteral("step %1").arg(i)));
        QVERIFY2(l_views.trims > 10, qPrintable(QString::number(l_views.trims)));
    }

    // What the running total is for: a room's ordinary lines under the bound, with status and action lines
    // between them, are decided without exporting the view; only the first line learns the total that way.
    void linesUnderTheBoundAreNotExported()
    {
        QTextBrowser l_view;
        ChatConversation l_room(ChatLogKind::Room, "lobby", &l_view);
        for (int i = 0; i < 150; ++i)
        {
            l_room.OnRoomChat("lobby", QStringLiteral("user%1").arg(i % 7), Texts().at(i % Texts().size()));
            if (i % 3 == 0)
                l_room.AddStatusMessage(QStringLiteral("user%1 joined the room").arg(i));
            if (i % 5 == 0)
                l_room.OnRoomChat("lobby", "bob", "/me waves");
        }
        QCOMPARE(ChatViewBound::For(l_view.document())->WholeExports(), 1);
        QVERIFY(l_view.toHtml().size() > 50000);
    }

    // A burst of long lines that the bound cuts many times, as one batch: it puts no more into the view and
    // takes no more out of it than the same lines one by one, and leaves the same view.
    void longLinesCostNoMoreAsABatch_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("lines");
        QTest::newRow("5,000 characters") << 5000 << 100;
        QTest::newRow("20,000 characters") << 20000 << 60;
        QTest::newRow("50,000 characters") << 50000 << 30;
    }
    void longLinesCostNoMoreAsABatch()
    {
        QFETCH(int, length);
        QFETCH(int, lines);
        std::vector<bool> l_bounded;
        const QStringList l_markups = LongLines(lines, length, l_bounded);
        QTextBrowser l_oneByOne;
        QTextBrowser l_batch;
        ShortLines(&l_oneByOne, 300);
        ShortLines(&l_batch, 300);
        const DocumentWork l_oneByOneWork(l_oneByOne.document());
        const DocumentWork l_batchWork(l_batch.document());
        const int l_cuts = OneByOne(&l_oneByOne, l_markups, l_bounded);
        QVERIFY2(l_cuts > lines / 10, qPrintable(QString::number(l_cuts)));
        QCOMPARE(AppendBoundedChatMarkups(&l_batch, l_markups, l_bounded), l_cuts);
        QCOMPARE(l_batch.toHtml(), l_oneByOne.toHtml());
        QVERIFY2(l_batchWork.inserted <= l_oneByOneWork.inserted,
                 qPrintable(QStringLiteral("batch put in %1 characters, one by one %2")
                                .arg(l_batchWork.inserted)
                                .arg(l_oneByOneWork.inserted)));
        QVERIFY2(l_batchWork.removed <= l_oneByOneWork.removed,
                 qPrintable(QStringLiteral("batch took out %1 characters, one by one %2")
                                .arg(l_batchWork.removed)
                                .arg(l_oneByOneWork.removed)));
    }

    // Lines of a batch near the bound: the second line leaves the view over it, so the third cuts the view
    // whatever the second's exact length; the second is not measured ahead of going in, and the view ends
    // as one by one leaves it.
    void lineBeforeACutIsNotMeasuredAhead()
    {
        std::vector<bool> l_bounded;
        const QStringList l_markups = LongLines(3, 2000, l_bounded);
        QCOMPARE(l_markups.size(), 3);
        QTextBrowser l_probe;
        ShortLines(&l_probe, 50);
        const int l_before = int(l_probe.toHtml().size());
        l_probe.append(l_markups.front());
        const int l_line = int(l_probe.toHtml().size()) - l_before;
        const int l_maxHtml = l_before + l_line + l_line / 2;
        QTextBrowser l_oneByOne;
        QTextBrowser l_batch;
        ShortLines(&l_oneByOne, 50);
        ShortLines(&l_batch, 50);
        const int l_cuts = OneByOne(&l_oneByOne, l_markups, l_bounded, l_maxHtml, 200);
        QCOMPARE(l_cuts, 1);
        QCOMPARE(AppendBoundedChatMarkups(&l_batch, l_markups, l_bounded, l_maxHtml, 200), l_cuts);
        QCOMPARE(l_batch.toHtml(), l_oneByOne.toHtml());
        QCOMPARE(ChatViewBound::For(l_batch.document())->Forecasts(), 0);
    }

    // A deadline that passes while a run of lines is measured ahead ends the run there: the rest of the
    // batch is neither measured nor put in, and waits for the next step. A short line opens the batch, so
    // that it goes in well inside the deadline; the long ones after it, none of which makes the view cut,
    // take far longer than the deadline to measure on any machine, so only the check inside the run can
    // stop it before their end.
    void deadlineStopsARunBeingMeasured()
    {
        std::vector<bool> l_bounded;
        QStringList l_markups = LongLines(60, 100000, l_bounded);
        l_markups.prepend(FormatRoomChat(QStringLiteral("user0"), QStringLiteral("hello"), ChatEpoch(),
                                         "per_message_short")
                              .markup);
        l_bounded.insert(l_bounded.begin(), true);
        const int l_maxHtml = std::numeric_limits<int>::max() / 2;
        QTextBrowser l_stepped;
        ShortLines(&l_stepped, 50);
        AppendBoundedChatMarkups(&l_stepped, l_markups, l_bounded, l_maxHtml, 200, QDeadlineTimer(50));
        const int l_measured = ChatViewBound::For(l_stepped.document())->Forecasts();
        QVERIFY2(l_measured < l_markups.size() - 2,
                 qPrintable(QStringLiteral("%1 lines measured ahead").arg(l_measured)));
        QVERIFY(ChatMarkupsWaiting(&l_stepped));
    }

    // A batch whose step has run out of time takes one line into the view and holds the rest back; each
    // later step past its deadline takes one more, in order, and the view ends as one by one leaves it.
    void batchPastItsDeadlineHoldsTheRest()
    {
        std::vector<bool> l_bounded;
        const QStringList l_markups = LongLines(101, 20000, l_bounded);
        QTextBrowser l_oneByOne;
        QTextBrowser l_stepped;
        ShortLines(&l_oneByOne, 300);
        ShortLines(&l_stepped, 300);
        OneByOne(&l_oneByOne, l_markups, l_bounded);
        // As a room tab's step hands its batch over: the deadline comes with the view.
        SetChatViewStepDeadline(&l_stepped, QDeadlineTimer(0));
        AppendBoundedChatMarkups(&l_stepped, l_markups, l_bounded);
        SetChatViewStepDeadline(&l_stepped, QDeadlineTimer(QDeadlineTimer::Forever));
        QCOMPARE(LatestBurstLine(l_stepped), 0);
        QVERIFY(ChatMarkupsWaiting(&l_stepped));
        int l_latest = 0;
        int l_steps = 1;
        while (ChatMarkupsWaiting(&l_stepped))
        {
            ShowWaitingChatMarkups(&l_stepped, QDeadlineTimer(0));
            ++l_steps;
            const int l_now = LatestBurstLine(l_stepped);
            // A status line between them is a step of its own.
            QVERIFY2(l_now == l_latest + 1 || l_now == l_latest,
                     qPrintable(QStringLiteral("from line %1 to %2").arg(l_latest).arg(l_now)));
            l_latest = l_now;
        }
        QCOMPARE(l_latest, 100);
        QVERIFY(l_steps >= 101);
        QCOMPARE(l_stepped.toHtml(), l_oneByOne.toHtml());
    }

    // A handler of the view's scrolling throws, once, while a batch goes in, or while lines held back at a
    // deadline go in: the exception reaches the caller, the lines not yet in the view stay held for the next
    // steps, and the view ends as one by one leaves it, the cuts of its bound included.
    void aThrowingHandlerLosesNoLine_data()
    {
        QTest::addColumn<bool>("heldFirst");
        QTest::newRow("a batch going in") << false;
        QTest::newRow("lines held back at a deadline") << true;
    }
    void aThrowingHandlerLosesNoLine()
    {
        QFETCH(bool, heldFirst);
        constexpr int c_maxHtml = 40000;
        constexpr int c_trimHtml = 15000;
        std::vector<bool> l_bounded;
        const QStringList l_markups = LongLines(150, 300, l_bounded);
        QTextBrowser l_oneByOne;
        OneByOne(&l_oneByOne, l_markups, l_bounded, c_maxHtml, c_trimHtml);
        QTextBrowser l_view;
        l_view.resize(400, 200);
        l_view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&l_view));
        if (heldFirst)
        {
            AppendBoundedChatMarkups(&l_view, l_markups, l_bounded, c_maxHtml, c_trimHtml, QDeadlineTimer(0));
            QVERIFY(ChatMarkupsWaiting(&l_view));
        }
        bool l_armed = true;
        QObject::connect(l_view.verticalScrollBar(), &QScrollBar::valueChanged, &l_view,
                         [&l_armed]
                         {
                             if (!l_armed)
                                 return;
                             l_armed = false;
                             throw std::runtime_error("view handler failed");
                         });
        bool l_thrown = false;
        try
        {
            if (heldFirst)
                ShowWaitingChatMarkups(&l_view, QDeadlineTimer(QDeadlineTimer::Forever));
            else
                AppendBoundedChatMarkups(&l_view, l_markups, l_bounded, c_maxHtml, c_trimHtml,
                                         QDeadlineTimer(QDeadlineTimer::Forever));
        }
        catch (const std::runtime_error&)
        {
            l_thrown = true;
        }
        QVERIFY(l_thrown);
        QVERIFY2(
            ChatMarkupsWaiting(&l_view),
            qPrintable(QStringLiteral("the view stopped at line %1 of 149").arg(LatestBurstLine(l_view))));
        while (ChatMarkupsWaiting(&l_view))
            ShowWaitingChatMarkups(&l_view, QDeadlineTimer(QDeadlineTimer::Forever));
        QCOMPARE(LatestBurstLine(l_view), 149);
        QCOMPARE(l_view.toPlainText(), l_oneByOne.toPlainText());
    }

    // The view changed behind the bound's back, announced or not: the next line still decides exactly, at
    // the limit and one character under it, and the lines after it too.
    void changedBehindTheBound_data()
    {
        QTest::addColumn<Change>("change");
        QTest::newRow("nothing") << Change::None;
        QTest::newRow("clear") << Change::Clear;
        QTest::newRow("setHtml") << Change::SetHtml;
        QTest::newRow("user edit in the middle") << Change::EditInMiddle;
        QTest::newRow("edit with signals blocked") << Change::EditWithSignalsBlocked;
        QTest::newRow("edit with signals blocked, then a line") << Change::EditWithSignalsBlockedThenAppend;
        QTest::newRow("clear with signals blocked") << Change::ClearWithSignalsBlocked;
        QTest::newRow("paragraph user state") << Change::UserState;
        QTest::newRow("default font") << Change::DefaultFont;
        QTest::newRow("document title") << Change::Title;
        QTest::newRow("first paragraph's format") << Change::BlockFormat;
        QTest::newRow("character format in the middle") << Change::CharFormat;
        QTest::newRow("list") << Change::List;
        QTest::newRow("table") << Change::Table;
        QTest::newRow("image") << Change::Image;
        QTest::newRow("root frame background") << Change::RootFrameBackground;
        QTest::newRow("right to left") << Change::RightToLeft;
        QTest::newRow("undo") << Change::Undo;
    }
    void changedBehindTheBound()
    {
        QFETCH(Change, change);
        TwinViews l_views(77);
        for (int i = 0; i < 40; ++i)
            QVERIFY(l_views.Step(1000000, false));
        QCOMPARE(l_views.trims, 0);
        QVERIFY2(l_views.WholeExports() * 4 < l_views.ordinary, "the total was not kept before the change");
        // Warm: the total is known before the change.
        QVERIFY(l_views.Ordinary(1000000, 100));

        Apply(change, l_views.fast);
        Apply(change, l_views.plain);
        QVERIFY(l_views.Same("the change"));
        QVERIFY(l_views.AtAndJustOverLimit());
        for (int i = 0; i < 60; ++i)
            QVERIFY2(l_views.Step(5000), qPrintable(QStringLiteral("step %1").arg(i)));
    }
};

QUORVANE_TEST_MAIN(TestChatViewBound)
#include "tst_chat_view_bound.moc"
