// Where a benchmark's windows go: off screen unless the caller names a platform, so every benchmark runs on a
// machine without a display. Called first in each benchmark's main(), before any application object exists,
// because the platform is chosen when the first one is constructed.
#pragma once

#include <QByteArray>
#include <QtGlobal>

inline void UseOffscreenUnlessDisplayAsked()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}
