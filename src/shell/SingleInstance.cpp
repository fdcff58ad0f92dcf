#include "shell/SingleInstance.h"

#include <QDir>
#include <QStandardPaths>

#include <unistd.h>

SingleInstance::SingleInstance(const QString& i_applicationId)
{
    QString l_folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (l_folder.isEmpty())
        l_folder = QDir::tempPath();
    const QString l_user = QString::number(static_cast<qulonglong>(getuid()));
    m_path =
        l_folder + QLatin1Char('/') + i_applicationId + QLatin1Char('-') + l_user + QStringLiteral(".lock");
    mp_lock = std::make_unique<QLockFile>(m_path);
    // The lock lives as long as the program: it must never be taken for stale while its holder runs.
    mp_lock->setStaleLockTime(0);
}

bool SingleInstance::TryLock()
{
    return mp_lock->tryLock(0);
}
