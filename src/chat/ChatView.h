// Appending to a chat view: the plain append that keeps a view scrolled to the bottom, and the bound that
// keeps a busy room's view small. The markup handed in must be the client's own (escaped names and texts,
// see ChatLine.h); nothing here escapes or reads settings.
#pragma once

#include <QString>

class QTextEdit;

// Appends the markup as a new paragraph.
void AppendChatMarkup(QTextEdit* ip_view, const QString& i_markup);

// Before appending, a view whose HTML export is longer than `i_maxHtml` characters loses its first
// `i_trimHtml` characters of the export and the rest of the export line they end in, and is rebuilt from the
// remainder with repainting off. Returns true when it trimmed.
bool AppendBoundedChatMarkup(QTextEdit* ip_view, const QString& i_markup, int i_maxHtml = 250000,
                             int i_trimHtml = 50000);

// Appends the markup, then drops the oldest paragraphs while the view holds more than `i_maxCharacters`
// characters of text; the newest paragraph always stays, however long. Cheap whatever the view's size: it
// never exports or rebuilds the view. Returns true when it dropped.
bool AppendTrimmedChatMarkup(QTextEdit* ip_view, const QString& i_markup, int i_maxCharacters = 250000);

// A room or user name as the caption of its tab: "&" doubled, so that it shows as itself instead of
// marking the next character as a keyboard mnemonic.
QString ChatTabCaption(const QString& i_name);
