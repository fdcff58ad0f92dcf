// Start-up's clean-up of what an interrupted save leaves behind: the saver writes "<state file>.<n>" (n a
// positive decimal number) and renames it over the state file, so a save killed in between leaves that file.
// Only the saver's own names are removed, never the state file, a damaged file kept aside or anything else,
// and only while the single-instance lock is held, so that no save of another instance can be running.
#pragma once

#include <QString>
#include <QStringList>

// Removes the leftover temporary files of the state file, logging a line for each; returns their paths.
QStringList RemoveLeftoverTemporaryFiles(const QString& i_stateFilePath);
