// The small text, path and number helpers the whole program shares, the one safe file-name helper, and Log,
// the single entry point of diagnostic logging. None of them keeps state (Log only forwards to the installed
// sink); none of them touches the network, the disk or standard output.
#pragma once

#include "store/Clock.h"
#include "store/Data.h"

#include <QDateTime>
#include <QString>

#include <string>

// ---- text and numbers ---------------------------------------------------------------------------------

// Bit n - 1 of the value, n counting from 1 (the lowest bit) to 32; false for any other n.
bool GetBit(unsigned int i_value, int i_n);

// Every occurrence of `i_from` replaced, scanning left to right and never searching inserted text again.
// An empty `i_from` matches nothing: the text comes back unchanged.
std::string StringReplace(const std::string& i_text, const std::string& i_from, const std::string& i_to);

// The lowest index >= `i_from` (a negative start counts as 0) holding any of `i_characters`, or -1.
int findFirstOf(const QString& i_text, const QString& i_characters, int i_from);

// "1,234,567" for 1234567; an empty text (not "0") for 0 and for negative numbers.
QString CommafyNumber(qint64 i_number);

// "1d1h1m1s", "1h2m5s", "0m59s": days and hours only when they are not zero, or hours when days are shown.
QString FormatSeconds(long i_seconds);

// '&', '<' and '>' as entities; quotes and everything else untouched.
QString EscapeHTML(QString i_text);

// Web links (http and https) as anchors whose target and text are the link; a link never ends in '.', so a
// full stop after it stays outside. Meant for text already passed through EscapeHTML.
QString ConvertLinks(QString i_text);

// ---- paths: '\' (paths other clients send) and '/' (local paths) both separate ----------------------

// What follows the last separator after dropping one trailing separator; '' for '' and for '/'.
std::string GetFileName(const std::string& i_path);
// What precedes the last separator after dropping one trailing separator; the whole text when there is none.
std::string GetFolder(const std::string& i_path);
// GetFolder after dropping every trailing '\' (backslashes only).
std::string GetParentFolder(const std::string& i_path);
// The text after the last '.', ASCII letters lower-cased; '' when there is no '.'.
std::string GetFileExtension(const std::string& i_name);
// The path's components in reverse order joined by "/", empty components dropped: 'a/b\c' -> 'c/b/a'.
QString ReversePathname(const QString& i_path);
// The comparison key of a local path: one trailing separator dropped, then lower-cased.
QString GetAbsoluteFileName(const QString& i_path);
// The same key for a stored value, as the bytes `Value(GetAbsoluteFileName(QString::fromStdString(value)))`
// holds, written into o_key (whose room is reused). A value of ASCII bytes only is keyed without the detour
// through QString, which a load of a large share pays once per name and folder.
void GetAbsoluteFileNameKey(const char* ip_bytes, size_t i_size, std::string& o_key);

// ---- the one way a name becomes a file name -----------------------------------------------------------

// Turns any name (a room, a user, a file name another client sent) into exactly one component of a local
// path, safe to append after a folder and a "/": the result never contains "/" or NUL, is never "" or "."
// or "..", and its UTF-8 form is at most `i_maxBytes` bytes (cut at a character boundary). Ordinary names
// come back exactly as they are, so files named after them keep their paths:
//   "Music Lovers" -> "Music Lovers"     "a/b" -> "a_b"     "../../x" -> ".._.._x"
//   "" -> "_"     "." -> "_."     ".." -> "_.."     "a\0b" -> "a_b"
// Callers that append a suffix (".log") pass the name limit of 255 less the suffix. Never build a path
// from a name received from the network any other way.
QString SafeFileNameComponent(const QString& i_name, int i_maxBytes = 255);

// ---- the log call -------------------------------------------------------------------------------------

// Receives every log line. The diagnostics window is the real sink; tests install their own. A sink shows
// the message as plain text only: lines carry names and text from the network, which must never be taken
// for markup (insert them as text, never through a call that guesses rich text).
class LogSink
{
public:
    // A sink that is destroyed while installed uninstalls itself.
    virtual ~LogSink();
    virtual void Log(const QString& i_category, int i_level, const QString& i_message,
                     const ItemPtr& i_item) = 0;
};

// Installs the sink (null: none). Returns the sink it replaces.
LogSink* SetLogSink(LogSink* ip_sink);
LogSink* GetLogSink();

// Hands the four arguments to the installed sink; with none installed the line is dropped. Levels 1 to 3:
// 1 a top-level event, 2 and 3 detail lines under the last level-1 line. GUI thread only; a line logged
// from another thread is passed on to the GUI thread (without its item, which belongs to the store).
void Log(QString i_category, int i_level, QString i_message, ItemPtr i_item = ItemPtr());

// The line as the diagnostics window shows it: "[" + date and time in the toolkit's text format + "] ",
// three spaces for each level above 1, then the message, unchanged.
QString FormatLogLine(int i_level, const QString& i_message, const QDateTime& i_when);
// The same at the clock's now, with the now text kept for the clock's second (store/NowText.h): every line
// logged now is made this way.
QString FormatLogLine(int i_level, const QString& i_message);
