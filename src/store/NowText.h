// The clock's now as text, for what makes one per line of a burst (every log line, every status change of a
// folder's downloads): made once per second of the clock and kept, where the toolkit reads the zone anew
// on every conversion of a local time. Never a text of any other instant: those take TimeText or toString.
#pragma once

#include <QString>
#include <QtGlobal>

// Now().toString(Qt::TextDate) ("Tue Dec 15 06:02:29 2026"); the zone is read as LocalWithOffset reads it.
QString NowTextDate();
// How many texts NowTextDate has made on this thread, for tests that count them.
quint64 NowTextsMade();
