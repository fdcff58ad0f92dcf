// Focus helpers for the nest of tab widgets: a widget's focus priority within its tab page, choosing the
// preferred widget of a page, bringing a widget to the front through every enclosing tab, and finding the
// tab that holds a widget. They only move focus and select tabs; they never create or destroy widgets.
#pragma once

#include <QStringList>

class QIcon;
class QTabWidget;
class QTextEdit;
class QWidget;

// The dynamic property that marks a widget as the preferred focus of its tab page, with its priority.
inline constexpr char g_focusProperty[] = "get_focus";

// Marks the widget with the priority; a visible widget also takes the focus at once.
void RegisterWidgetForTabFocus(QWidget* ip_widget, int i_priority);

// Focuses the visible widget at or below `ip_widget` with the highest priority above `i_best` (the first in
// pre-order among equals) and returns the best priority found.
int FindWidgetFocusProperty(QWidget* ip_widget, int i_best);

// Activates the widget's window, focuses it and selects, innermost first, every tab that holds it.
void FocusWidgetAndParents(QWidget* ip_widget);

// The nearest tab widget that has the widget, or one of its ancestors below it, as a page; `o_index`
// receives the page's index. Null, with `o_index` untouched, when there is none.
QTabWidget* GetWidgetTabWidget(QWidget* ip_widget, int& o_index);

// Activates the widget's window, focuses the widget and selects, in every enclosing QTabWidget from the
// innermost outwards, the tab whose page holds it.
void FocusWidget(QWidget* ip_widget);

// Appends one line to a log view as plain text, whatever markup the line seems to hold (QTextEdit::append
// would guess, and show "<img src=...>" from a peer as an image). Like append, a view scrolled to its end
// follows the new line.
void AppendPlainLine(QTextEdit* ip_view, const QString& i_line);

// Appends the lines, in order, as AppendPlainLine one by one would show them, in one edit of the document:
// one insertion, and one trim by the document's block bound after it, however many lines there are.
void AppendPlainLines(QTextEdit* ip_view, const QStringList& i_lines);

// The one icon of a resource path, loaded the first time it is asked for: an icon made from a path reads and
// decodes its image, and the same few icons go on every chat tab, event button and marked row, as many as a
// burst of senders or a long list makes. The table keeps every path it is given, so it is for the program's
// own resource paths only, never for a name from the network or a file.
const QIcon& SharedIcon(const QString& i_path);
