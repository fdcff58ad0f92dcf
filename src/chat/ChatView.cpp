#include "chat/ChatView.h"

#include "chat/ChatViewBound.h"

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

QString ChatTabCaption(const QString& i_name)
{
    QString l_caption = i_name;
    return l_caption.replace(QLatin1Char('&'), QLatin1String("&&"));
}
