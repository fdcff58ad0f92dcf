#include "chat/ChatView.h"

#include "chat/ChatViewBound.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

void AppendChatMarkup(QTextEdit* ip_view, const QString& i_markup)
{
    if (ip_view)
        ip_view->append(i_markup);
}

std::vector<int> AppendChatMarkups(QTextEdit* ip_view, const QStringList& i_markups)
{
    std::vector<int> l_positions;
    if (!ip_view || i_markups.isEmpty())
        return l_positions;
    l_positions.reserve(size_t(i_markups.size()));
    QTextDocument* lp_document = ip_view->document();
    // The first goes in through the view's own append: it fixes the view cursor's character format, which
    // every later paragraph of the view's appends is opened with.
    l_positions.push_back(lp_document->isEmpty() ? 0 : lp_document->characterCount() - 1);
    ip_view->append(i_markups.front());
    if (i_markups.size() == 1)
        return l_positions;
    const QTextCursor l_viewCursor = ip_view->textCursor();
    const QTextBlockFormat l_blockFormat = l_viewCursor.blockFormat();
    const QTextCharFormat l_charFormat = l_viewCursor.charFormat();
    QScrollBar* lp_bar = ip_view->verticalScrollBar();
    const bool l_atBottom = ip_view->isReadOnly() ? lp_bar->value() >= lp_bar->maximum() : l_viewCursor.atEnd();
    QTextCursor l_cursor(lp_document);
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

int AppendBoundedChatMarkups(QTextEdit* ip_view, const QStringList& i_markups, const std::vector<bool>& i_bounded,
                             int i_maxHtml, int i_trimHtml)
{
    if (!ip_view)
        return 0;
    const qsizetype l_count = i_markups.size();
    QTextDocument* lp_document = ip_view->document();
    ChatViewBound* lp_bound = ChatViewBound::For(lp_document);
    int l_cuts = 0;
    qsizetype l_next = 0;
    const auto l_alone = [&](qsizetype i_index)
    {
        if (!i_bounded[size_t(i_index)])
            AppendChatMarkup(ip_view, i_markups[i_index]);
        else if (AppendBoundedChatMarkup(ip_view, i_markups[i_index], i_maxHtml, i_trimHtml))
            ++l_cuts;
    };
    while (l_next < l_count)
    {
        // Each run of lines opens with one line that goes in as it would alone: it is where the view may be
        // cut.
        l_alone(l_next++);
        if (l_next == l_count)
            break;
        QString l_unused;
        lp_bound->ExportLength(l_unused);
        const qsizetype l_first = l_next;
        const std::vector<int> l_positions = AppendChatMarkups(ip_view, i_markups.mid(l_first));
        // The first bounded line that found the view over its bound, had they come one by one, takes the
        // lines from it on out again and opens the next run.
        bool l_unknown = false;
        for (; l_next < l_count; ++l_next)
        {
            if (!i_bounded[size_t(l_next)])
                continue;
            const int l_position = l_positions[size_t(l_next - l_first)];
            const int l_blocksBefore = l_position <= 0 ? 0 : lp_document->findBlock(l_position + 1).blockNumber();
            const qint64 l_length = lp_bound->LengthBefore(l_blocksBefore);
            l_unknown = l_length < 0;
            if (l_unknown || l_length > i_maxHtml)
                break;
        }
        if (l_next < l_count)
            RemoveChatParagraphsFrom(ip_view, l_positions[size_t(l_next - l_first)]);
        // A view the running length does not describe takes the rest one by one.
        if (l_unknown)
            while (l_next < l_count)
                l_alone(l_next++);
    }
    return l_cuts;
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
