#include "shell/LeftoverFiles.h"

#include "store/GeneralFunctions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

QStringList RemoveLeftoverTemporaryFiles(const QString& i_stateFilePath)
{
    const QFileInfo l_state(i_stateFilePath);
    const QRegularExpression l_temporary(
        QStringLiteral("^%1\\.[1-9][0-9]{0,9}$").arg(QRegularExpression::escape(l_state.fileName())));
    QStringList l_removed;
    const QDir l_folder = l_state.dir();
    // Hidden names included: the state file's own name starts with a dot.
    const QFileInfoList l_entries =
        l_folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& l_entry : l_entries)
    {
        if (!l_temporary.match(l_entry.fileName()).hasMatch())
            continue;
        // A link is removed itself; what it points to is never touched.
        if (!l_entry.isSymLink() && !l_entry.isFile())
            continue;
        if (QFile::remove(l_entry.filePath()))
        {
            l_removed << l_entry.filePath();
            Log(QStringLiteral("Configuration Data"), 1,
                QStringLiteral("Removed %1, left by a save that was interrupted.").arg(l_entry.filePath()));
        }
    }
    return l_removed;
}
