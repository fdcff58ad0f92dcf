// Appending to a chat view: the plain append that keeps a view scrolled to the bottom, and the bound that
// keeps a busy room's view small. The markup handed in must be the client's own (escaped names and texts,
// see ChatLine.h); nothing here escapes or reads settings.
#pragma once

#include <QDeadlineTimer>
#include <QString>
#include <QStringList>

#include <vector>

class QTextEdit;

// Appends the markup as a new paragraph.
void AppendChatMarkup(QTextEdit* ip_view, const QString& i_markup);

// Appends each markup as a new paragraph exactly as AppendChatMarkup would one after another, but as one
// edit of the document, so that the view takes in and lays out a whole burst once. Returns, for each
// markup, the position where its paragraph's separator went in, for RemoveChatParagraphsFrom. With
// `op_in`, how many of them are in the view should a handler of the view throw.
std::vector<int> AppendChatMarkups(QTextEdit* ip_view, const QStringList& i_markups,
                                   qsizetype* op_in = nullptr);
// Takes the paragraphs that AppendChatMarkups put in from that returned position on out of the view again,
// leaving it as it was before they came.
void RemoveChatParagraphsFrom(QTextEdit* ip_view, int i_position);

// Before appending, a view whose HTML export is longer than `i_maxHtml` characters loses its first
// `i_trimHtml` characters of the export and the rest of the export line they end in, and is rebuilt from the
// remainder with repainting off. Returns true when it trimmed.
bool AppendBoundedChatMarkup(QTextEdit* ip_view, const QString& i_markup, int i_maxHtml = 250000,
                             int i_trimHtml = 50000);

// Appends the markups in order, the bounded ones (`i_bounded`, one flag per markup) as
// AppendBoundedChatMarkup and the others as AppendChatMarkup would one after another, with the same result
// and never more work on the view: where the bound will cut is worked out before the lines go in, so the
// lines between two cuts go in as one edit and a line goes in only once. Past the deadline (the one given,
// else the view's step deadline) it stops after the line or the lines between two cuts it is at, at least one
// line a call, and holds the rest back for ShowWaitingChatMarkups; lines held back from an earlier call go in
// first. What a handler of the view throws goes to the caller, with the lines not yet in the view held back
// the same way. Returns how many times the view was cut.
int AppendBoundedChatMarkups(QTextEdit* ip_view, const QStringList& i_markups,
                             const std::vector<bool>& i_bounded, int i_maxHtml = 250000,
                             int i_trimHtml = 50000,
                             const QDeadlineTimer& i_deadline = QDeadlineTimer(QDeadlineTimer::Forever));
// The deadline of the step that is showing lines in the view, for a batch of lines that reaches
// AppendBoundedChatMarkups through code that knows no deadline; forever ends the step.
void SetChatViewStepDeadline(QTextEdit* ip_view, const QDeadlineTimer& i_deadline);
// Whether lines a deadline held back still wait to go into the view.
bool ChatMarkupsWaiting(QTextEdit* ip_view);
// Shows the lines held back as AppendBoundedChatMarkups would, stopping again at the deadline. Returns
// whether some still wait.
bool ShowWaitingChatMarkups(QTextEdit* ip_view, const QDeadlineTimer& i_deadline);

// Appends the markup, then drops the oldest paragraphs while the view holds more than `i_maxCharacters`
// characters of text; the newest paragraph always stays, however long. Cheap whatever the view's size: it
// never exports or rebuilds the view. Returns true when it dropped.
bool AppendTrimmedChatMarkup(QTextEdit* ip_view, const QString& i_markup, int i_maxCharacters = 250000);

// A room or user name as the caption of its tab: "&" doubled, so that it shows as itself instead of
// marking the next character as a keyboard mnemonic.
QString ChatTabCaption(const QString& i_name);
