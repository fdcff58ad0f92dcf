#include "chat/ChatView.h"

#include "chat/ChatViewBound.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

void AppendChatMarkup(QTextEdit* ip_view, const QString& i_markup)
{
    if (ip_view)
        ip_view->append(i_markup);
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
