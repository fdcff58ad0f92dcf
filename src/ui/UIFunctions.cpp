#include "ui/UIFunctions.h"

#include "store/GeneralFunctions.h"

#include <QHash>
#include <QIcon>
#include <QScrollBar>
#include <QStringList>
#include <QTabWidget>
#include <QTextCursor>
#include <QTextEdit>
#include <QVariant>
#include <QWidget>

void RegisterWidgetForTabFocus(QWidget* ip_widget, int i_priority)
{
    if (!ip_widget)
        return;
    ip_widget->setProperty(g_focusProperty, i_priority);
    if (ip_widget->isVisible())
        ip_widget->setFocus(Qt::OtherFocusReason);
}

int FindWidgetFocusProperty(QWidget* ip_widget, int i_best)
{
    // A hidden widget hides its whole subtree: an inner page that is not current never wins.
    if (!ip_widget || !ip_widget->isVisible())
        return i_best;
    const QVariant l_priority = ip_widget->property(g_focusProperty);
    if (l_priority.isValid() && i_best < l_priority.toInt())
    {
        ip_widget->setFocus(Qt::OtherFocusReason);
        i_best = l_priority.toInt();
    }
    // Copy the child list: giving the focus may make a widget create or reparent children.
    const QObjectList l_children = ip_widget->children();
    for (QObject* lp_child : l_children)
        if (QWidget* lp_widget = qobject_cast<QWidget*>(lp_child))
            i_best = FindWidgetFocusProperty(lp_widget, i_best);
    return i_best;
}

void FocusWidgetAndParents(QWidget* ip_widget)
{
    // The shared helper already activates, focuses and selects the enclosing tabs innermost first.
    FocusWidget(ip_widget);
}

QTabWidget* GetWidgetTabWidget(QWidget* ip_widget, int& o_index)
{
    if (!ip_widget)
        return nullptr;
    // The chain walked so far: a tab widget's pages sit inside its stack widget, so the page is one of the
    // widgets below the tab widget on the way up, not its direct child.
    QList<QWidget*> l_chain{ip_widget};
    for (QWidget* lp_parent = ip_widget->parentWidget(); lp_parent; lp_parent = lp_parent->parentWidget())
    {
        if (QTabWidget* lp_tabs = qobject_cast<QTabWidget*>(lp_parent))
        {
            for (QWidget* lp_walked : l_chain)
            {
                const int l_index = lp_tabs->indexOf(lp_walked);
                if (l_index >= 0)
                {
                    o_index = l_index;
                    return lp_tabs;
                }
            }
        }
        l_chain.append(lp_parent);
    }
    return nullptr;
}

void FocusWidget(QWidget* ip_widget)
{
    if (!ip_widget)
        return;
    ip_widget->activateWindow();
    ip_widget->setFocus(Qt::OtherFocusReason);
    // Walking up from the widget meets the inner tab widgets before the outer ones. A tab's page is not the
    // widget's direct ancestor on the chain (pages live in the tab widget's stack), so ask each page.
    for (QWidget* lp_parent = ip_widget->parentWidget(); lp_parent; lp_parent = lp_parent->parentWidget())
    {
        QTabWidget* lp_tabs = qobject_cast<QTabWidget*>(lp_parent);
        if (!lp_tabs)
            continue;
        for (int l_index = 0; l_index < lp_tabs->count(); ++l_index)
        {
            QWidget* lp_page = lp_tabs->widget(l_index);
            if (lp_page == ip_widget || lp_page->isAncestorOf(ip_widget))
            {
                lp_tabs->setCurrentIndex(l_index);
                break;
            }
        }
    }
}

void AppendPlainLine(QTextEdit* ip_view, const QString& i_line)
{
    AppendPlainLines(ip_view, QStringList{i_line});
}

void AppendPlainLines(QTextEdit* ip_view, const QStringList& i_lines)
{
    if (!ip_view || i_lines.isEmpty())
        return;
    // One text for the whole batch. A line added to an empty document takes its first block rather than
    // starting a second, and an empty line leaves it empty; the separator is the block separator itself,
    // since a line's own "\r" would swallow a "\n" after it and join two lines.
    bool l_empty = ip_view->document()->isEmpty();
    qsizetype l_length = 0;
    for (const QString& l_line : i_lines)
        l_length += l_line.size() + 1;
    QString l_text;
    l_text.reserve(l_length);
    for (const QString& l_line : i_lines)
    {
        if (!l_empty)
            l_text += QChar::ParagraphSeparator;
        l_text += l_line;
        l_empty = l_empty && l_line.isEmpty();
    }
    if (l_text.isEmpty())
        return;

    // A cursor of its own leaves the view where it was, so a view that was showing its end is brought
    // back there, as QTextEdit::append does; one the user scrolled up stays put.
    QScrollBar* lp_bar = ip_view->verticalScrollBar();
    const bool l_atEnd = lp_bar->value() >= lp_bar->maximum();
    QTextCursor l_cursor(ip_view->document());
    // The move inside the edit block too: a cursor step outside one lays out the block it lands on, and the
    // document keeps that layout, which made every line of a long log cost three times its memory. The
    // document's block bound trims once, when the block ends.
    l_cursor.beginEditBlock();
    l_cursor.movePosition(QTextCursor::End);
    l_cursor.insertText(l_text);
    l_cursor.endEditBlock();
    if (l_atEnd)
        lp_bar->setValue(lp_bar->maximum());
}

const QIcon& SharedIcon(const QString& i_path)
{
    // Kept to the end of the process, past the application object that icons need when they go.
    static QHash<QString, QIcon>& s_icons = *new QHash<QString, QIcon>;
    auto l_icon = s_icons.constFind(i_path);
    if (l_icon == s_icons.constEnd())
        l_icon = s_icons.insert(i_path, QIcon(i_path));
    return *l_icon;
}
