#include "chat/ChatView.h"

#include "chat/ChatViewBound.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <utility>

void AppendChatMarkup(QTextEdit* ip_view, const QString& i_markup)
{
    if (ip_view)
        ip_view->append(i_markup);
}

std::vector<int> AppendChatMarkups(QTextEdit* ip_view, const QStringList& i_markups, qsizetype* op_in)
{
    std::vector<int> l_positions;
    if (!ip_view || i_markups.isEmpty())
        return l_positions;
    // A handler of the view runs once a paragraph is in (the scroll to the end): what it throws leaves in the
    // view the first markup, or, once the edit of the rest has begun, every one.
    const auto l_in = [op_in](qsizetype i_count)
    {
        if (op_in)
            *op_in = i_count;
    };
    l_positions.reserve(size_t(i_markups.size()));
    QTextDocument* lp_document = ip_view->document();
    // The first goes in through the view's own append: it fixes the view cursor's character format, which
    // every later paragraph of the view's appends is opened with.
    l_positions.push_back(lp_document->isEmpty() ? 0 : lp_document->characterCount() - 1);
    l_in(1);
    ip_view->append(i_markups.front());
    if (i_markups.size() == 1)
        return l_positions;
    const QTextCursor l_viewCursor = ip_view->textCursor();
    const QTextBlockFormat l_blockFormat = l_viewCursor.blockFormat();
    const QTextCharFormat l_charFormat = l_viewCursor.charFormat();
    QScrollBar* lp_bar = ip_view->verticalScrollBar();
    const bool l_atBottom =
        ip_view->isReadOnly() ? lp_bar->value() >= lp_bar->maximum() : l_viewCursor.atEnd();
    QTextCursor l_cursor(lp_document);
    l_in(i_markups.size());
    l_cursor.beginEditBlock();
    for (qsizetype l_index = 1; l_index < i_markups.size(); ++l_index)
    {
        l_cursor.movePosition(QTextCursor::End);
        l_positions.push_back(l_cursor.position());
        l_cursor.insertBlock(l_blockFormat, l_charFormat);
        const QString& l_markup = i_markups[l_index];
        if (Qt::mightBeRichText(l_markup))
            l_cursor.insertHtml(l_markup);
        else
            l_cursor.insertText(l_markup);
    }
    l_cursor.endEditBlock();
    if (l_atBottom)
        lp_bar->setValue(lp_bar->maximum());
    return l_positions;
}

void RemoveChatParagraphsFrom(QTextEdit* ip_view, int i_position)
{
    if (!ip_view)
        return;
    QTextDocument* lp_document = ip_view->document();
    const bool l_undo = lp_document->isUndoRedoEnabled();
    lp_document->setUndoRedoEnabled(false);
    QTextCursor l_cursor(lp_document);
    l_cursor.setPosition(qMax(0, i_position));
    l_cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    l_cursor.removeSelectedText();
    lp_document->setUndoRedoEnabled(l_undo);
}

bool AppendBoundedChatMarkup(QTextEdit* ip_view, const QString& i_markup, int i_maxHtml, int i_trimHtml)
{
    if (!ip_view)
        return false;
    // The bound is checked for every room line, so its length comes from a running total; the export
    // itself is only taken when the view is over the bound and has to be cut.
    ChatViewBound* lp_bound = ChatViewBound::For(ip_view->document());
    // Lines held back by a step's deadline go in before this one.
    if (!lp_bound->Held().markups.isEmpty())
        return AppendBoundedChatMarkups(ip_view, QStringList{i_markup}, std::vector<bool>{true}, i_maxHtml,
                                        i_trimHtml) > 0;
    QString l_html;
    const qint64 l_length = lp_bound->ExportLength(l_html);
    if (l_length <= i_maxHtml)
    {
        ip_view->append(i_markup);
        return false;
    }
    if (l_html.isEmpty())
    {
        l_html = ip_view->toHtml();
        lp_bound->Confirm(l_html.size(), l_length);
        if (l_html.size() <= i_maxHtml)
        {
            ip_view->append(i_markup);
            return false;
        }
    }
    // The export writes one paragraph per line and escapes every text character it holds, so cutting at a
    // line feed restarts on a paragraph boundary and text that was escaped stays escaped when it goes back
    // in.
    QString l_rest = l_html.mid(i_trimHtml);
    const int l_lineFeed = l_rest.indexOf(QLatin1Char('\n'));
    if (l_lineFeed >= 0)
        l_rest.remove(0, l_lineFeed + 1);
    ip_view->setUpdatesEnabled(false);
    ip_view->clear();
    ip_view->append(l_rest);
    ip_view->append(i_markup);
    ip_view->setUpdatesEnabled(true);
    return true;
}

namespace
{

// Fewer characters than the markup's paragraphs add to the view's export, found without reading it as
// HTML: every character of its text is exported as itself or an entity, and only tags, entities and runs
// of white space (which the import folds) can stand for fewer characters than they take in the markup.
qint64 ShownCharactersAtLeast(const QString& i_markup)
{
    if (!Qt::mightBeRichText(i_markup))
        return i_markup.size();
    qint64 l_count = 0;
    bool l_inTag = false;
    bool l_inEntity = false;
    bool l_afterSpace = false;
    for (const QChar l_char : i_markup)
    {
        if (l_inTag)
        {
            l_inTag = l_char != QLatin1Char('>');
            continue;
        }
        if (l_inEntity)
        {
            l_inEntity = l_char != QLatin1Char(';') && !l_char.isSpace() && l_char != QLatin1Char('<');
            if (l_char == QLatin1Char('<'))
                l_inTag = true;
            if (l_inEntity || l_char == QLatin1Char(';'))
                continue;
        }
        if (l_char == QLatin1Char('<'))
        {
            l_inTag = true;
            continue;
        }
        const bool l_space = l_char.isSpace();
        if (!(l_space && l_afterSpace))
            ++l_count;
        l_afterSpace = l_space;
        if (l_char == QLatin1Char('&'))
            l_inEntity = true;
    }
    return l_count;
}

// Shows the markups from `io_next` on as AppendBoundedChatMarkups describes, and leaves `io_next` where the
// deadline stopped it (the count when it did not). Should a handler of the view throw, `io_next` is the
// first markup not in the view.
void ShowBounded(QTextEdit* ip_view, const QStringList& i_markups, const std::vector<bool>& i_bounded,
                 qsizetype& io_next, int i_maxHtml, int i_trimHtml, const QDeadlineTimer& i_deadline,
                 int& io_cuts)
{
    const qsizetype l_count = i_markups.size();
    QTextDocument* lp_document = ip_view->document();
    ChatViewBound* lp_bound = ChatViewBound::For(lp_document);
    const qsizetype l_start = io_next;
    qsizetype& l_next = io_next;
    const auto l_alone = [&](qsizetype i_index)
    {
        if (!i_bounded[size_t(i_index)])
            AppendChatMarkup(ip_view, i_markups[i_index]);
        else if (AppendBoundedChatMarkup(ip_view, i_markups[i_index], i_maxHtml, i_trimHtml))
            ++io_cuts;
    };
    while (l_next < l_count)
    {
        if (l_next > l_start && i_deadline.hasExpired())
            break;
        // Each run of lines opens with one line that goes in as it would alone: it is where the view may be
        // cut, and it fixes the formats the lines after it are opened with.
        l_alone(l_next++);
        if (l_next == l_count || i_deadline.hasExpired())
            break;
        // The run takes the lines up to the next one that finds the view over its bound, as far as the
        // lengths of the lines before it are known without putting them in: the lines a cut would take out
        // again never go in, and the line that cuts opens the next run. (What the last run measured ahead
        // has been recognised in the view by now, and is let go.)
        QString l_unused;
        qint64 l_length = lp_bound->ExportLength(l_unused);
        lp_bound->ForgetForecasts();
        const QTextCursor l_viewCursor = ip_view->textCursor();
        const QTextBlockFormat l_blockFormat = l_viewCursor.blockFormat();
        const QTextCharFormat l_charFormat = l_viewCursor.charFormat();
        qsizetype l_end = l_next;
        while (l_end < l_count && !(i_bounded[size_t(l_end)] && l_length > i_maxHtml))
        {
            // A line the view cannot hold before the next one cuts needs no measuring ahead: it ends the
            // run, and is measured once it is in, as it would be alone.
            if (l_end + 1 < l_count && i_bounded[size_t(l_end + 1)] &&
                l_length + ShownCharactersAtLeast(i_markups[l_end]) > i_maxHtml)
            {
                ++l_end;
                break;
            }
            const qint64 l_size = lp_bound->MeasureAppend(i_markups[l_end], l_blockFormat, l_charFormat);
            ++l_end;
            // A line of unknown length ends the run: the line after it is decided on the view itself.
            if (l_size < 0 || i_deadline.hasExpired())
                break;
            l_length += l_size;
        }
        if (l_end == l_next)
            continue;
        const qsizetype l_first = l_next;
        qsizetype l_in = 0;
        std::vector<int> l_positions;
        try
        {
            l_positions = AppendChatMarkups(ip_view, i_markups.mid(l_first, l_end - l_first), &l_in);
        }
        catch (...)
        {
            l_next = l_first + l_in;
            lp_bound->ForgetForecasts();
            throw;
        }
        // The run's first line was decided on the view's own length; each later bounded one is checked on
        // the view as it now is, and a line that would have found it over its bound after all takes itself
        // and the lines after it out again and opens the next run.
        for (++l_next; l_next < l_end; ++l_next)
        {
            if (!i_bounded[size_t(l_next)])
                continue;
            const int l_position = l_positions[size_t(l_next - l_first)];
            const int l_blocksBefore =
                l_position <= 0 ? 0 : lp_document->findBlock(l_position + 1).blockNumber();
            const qint64 l_before = lp_bound->LengthBefore(l_blocksBefore);
            if (l_before < 0 || l_before > i_maxHtml)
                break;
        }
        if (l_next < l_end)
            RemoveChatParagraphsFrom(ip_view, l_positions[size_t(l_next - l_first)]);
    }
    lp_bound->ForgetForecasts();
}

// Holds the markups from `i_from` on back in the view's bound, ahead of any held since.
void HoldFrom(ChatViewBound::Waiting& io_held, const QStringList& i_markups,
              const std::vector<bool>& i_bounded, qsizetype i_from, int i_maxHtml, int i_trimHtml)
{
    if (i_from >= i_markups.size())
        return;
    ChatViewBound::Waiting l_rest;
    l_rest.markups = i_markups.mid(i_from);
    l_rest.bounded.assign(i_bounded.begin() + i_from, i_bounded.end());
    l_rest.maxHtml = i_maxHtml;
    l_rest.trimHtml = i_trimHtml;
    if (!io_held.markups.isEmpty())
    {
        l_rest.markups += io_held.markups;
        l_rest.bounded.insert(l_rest.bounded.end(), io_held.bounded.begin(), io_held.bounded.end());
    }
    io_held = std::move(l_rest);
}

// Shows the lines held back in the view's bound, stopping again at the deadline; true while some still wait.
bool ShowHeld(QTextEdit* ip_view, const QDeadlineTimer& i_deadline, int& io_cuts)
{
    ChatViewBound* lp_bound = ip_view ? ChatViewBound::Existing(ip_view->document()) : nullptr;
    if (!lp_bound || lp_bound->Held().markups.isEmpty())
        return false;
    ChatViewBound::Waiting& l_held = lp_bound->Held();
    const ChatViewBound::Waiting l_waiting = std::exchange(l_held, ChatViewBound::Waiting());
    qsizetype l_stopped = 0;
    // A handler of the view that throws costs no line: the ones not yet in stay held for the next step.
    try
    {
        ShowBounded(ip_view, l_waiting.markups, l_waiting.bounded, l_stopped, l_waiting.maxHtml,
                    l_waiting.trimHtml, i_deadline, io_cuts);
    }
    catch (...)
    {
        HoldFrom(l_held, l_waiting.markups, l_waiting.bounded, l_stopped, l_waiting.maxHtml,
                 l_waiting.trimHtml);
        throw;
    }
    HoldFrom(l_held, l_waiting.markups, l_waiting.bounded, l_stopped, l_waiting.maxHtml, l_waiting.trimHtml);
    return !l_held.markups.isEmpty();
}

} // namespace

int AppendBoundedChatMarkups(QTextEdit* ip_view, const QStringList& i_markups,
                             const std::vector<bool>& i_bounded, int i_maxHtml, int i_trimHtml,
                             const QDeadlineTimer& i_deadline)
{
    if (!ip_view)
        return 0;
    ChatViewBound* lp_bound = ChatViewBound::For(ip_view->document());
    ChatViewBound::Waiting& l_held = lp_bound->Held();
    const QDeadlineTimer l_deadline = i_deadline.isForever() ? lp_bound->StepDeadline() : i_deadline;
    int l_cuts = 0;
    if (l_held.markups.isEmpty())
    {
        qsizetype l_stopped = 0;
        try
        {
            ShowBounded(ip_view, i_markups, i_bounded, l_stopped, i_maxHtml, i_trimHtml, l_deadline, l_cuts);
        }
        catch (...)
        {
            HoldFrom(l_held, i_markups, i_bounded, l_stopped, i_maxHtml, i_trimHtml);
            throw;
        }
        HoldFrom(l_held, i_markups, i_bounded, l_stopped, i_maxHtml, i_trimHtml);
        return l_cuts;
    }
    // Behind the lines held back, which go in first under their own limits.
    ShowHeld(ip_view, l_deadline, l_cuts);
    if (!l_held.markups.isEmpty() && (l_held.maxHtml != i_maxHtml || l_held.trimHtml != i_trimHtml))
        // Lines under other limits are not held together: the ones held go in first, all of them.
        ShowHeld(ip_view, QDeadlineTimer(QDeadlineTimer::Forever), l_cuts);
    if (l_held.markups.isEmpty())
        return l_cuts +
               AppendBoundedChatMarkups(ip_view, i_markups, i_bounded, i_maxHtml, i_trimHtml, l_deadline);
    l_held.markups += i_markups;
    l_held.bounded.insert(l_held.bounded.end(), i_bounded.begin(), i_bounded.end());
    return l_cuts;
}

void SetChatViewStepDeadline(QTextEdit* ip_view, const QDeadlineTimer& i_deadline)
{
    if (ip_view)
        ChatViewBound::For(ip_view->document())->SetStepDeadline(i_deadline);
}

bool ChatMarkupsWaiting(QTextEdit* ip_view)
{
    if (!ip_view)
        return false;
    ChatViewBound* lp_bound = ChatViewBound::Existing(ip_view->document());
    return lp_bound && !lp_bound->Held().markups.isEmpty();
}

bool ShowWaitingChatMarkups(QTextEdit* ip_view, const QDeadlineTimer& i_deadline)
{
    int l_cuts = 0;
    return ShowHeld(ip_view, i_deadline, l_cuts);
}

bool AppendTrimmedChatMarkup(QTextEdit* ip_view, const QString& i_markup, int i_maxCharacters)
{
    if (!ip_view)
        return false;
    ip_view->append(i_markup);
    QTextDocument* lp_document = ip_view->document();
    if (lp_document->characterCount() <= i_maxCharacters || lp_document->blockCount() < 2)
        return false;
    // Removed without an undo step, as appending adds none: the undo stack would keep every dropped line.
    const bool l_undo = lp_document->isUndoRedoEnabled();
    lp_document->setUndoRedoEnabled(false);
    QTextCursor l_cursor(lp_document);
    l_cursor.movePosition(QTextCursor::Start);
    QTextBlock l_end = lp_document->begin();
    int l_dropped = 0;
    // The first paragraphs whose removal brings the view under the bound, never the last one.
    while (l_end.next().isValid() && lp_document->characterCount() - l_dropped > i_maxCharacters)
    {
        l_dropped += l_end.length();
        l_end = l_end.next();
    }
    l_cursor.setPosition(l_end.position(), QTextCursor::KeepAnchor);
    l_cursor.removeSelectedText();
    lp_document->setUndoRedoEnabled(l_undo);
    return true;
}

QString ChatTabCaption(const QString& i_name)
{
    QString l_caption = i_name;
    return l_caption.replace(QLatin1Char('&'), QLatin1String("&&"));
}
