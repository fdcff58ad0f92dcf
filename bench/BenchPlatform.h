// Where a benchmark's windows go: off screen unless the caller names a platform, so every benchmark runs on a
// machine without a display. Called first in each benchmark's main(), before any application object exists,
// because the platform is chosen when the first one is constructed.
#pragma once

#include <QByteArray>
#include <QTemporaryDir>
#include <QtGlobal>

inline void UseOffscreenUnlessDisplayAsked()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// A home and runtime folder of the benchmark's own for as long as the object lives, so that a run neither
// reads nor leaves anything in the user's. Made before the application object, like the platform.
class BenchHome
{
public:
    BenchHome()
    {
        qputenv("HOME", m_folder.path().toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", m_folder.path().toLocal8Bit());
    }

private:
    QTemporaryDir m_folder;
};
