// Where a benchmark's windows go: off screen unless the caller names a platform, so every benchmark runs on a
// machine without a display. Called first in each benchmark's main(), before any application object exists,
// because the platform is chosen when the first one is constructed.
#pragma once

#include <QByteArray>
#include <QLocale>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <cstring>

inline void UseOffscreenUnlessDisplayAsked()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// Whether this is the quick run: every section of the benchmark at its smallest sizes, so that
// bench/quick.sh shows within seconds that each one still works. Its figures are not meant to be read.
inline bool& QuickRunFlag()
{
    static bool s_quick = false;
    return s_quick;
}
inline bool QuickRun() { return QuickRunFlag(); }
// A size of the run: `i_quick` in the quick run, `i_full` otherwise.
template <class T>
T QuickOr(T i_quick, T i_full)
{
    return QuickRun() ? i_quick : i_full;
}

// A count as labels spell it, thousands apart ("10,000"), so that a quick run's label gives its own sizes
// in the full run's words.
inline QString Count(qint64 i_count)
{
    return QLocale(QLocale::English).toString(i_count);
}

// What every benchmark's main() calls first, before any application object exists: the platform, and the
// "--quick" flag, taken out of the arguments so that each benchmark's own reading of them sees the rest.
inline void BenchStart(int& io_argc, char** iop_argv)
{
    UseOffscreenUnlessDisplayAsked();
    int l_kept = 1;
    for (int l_a = 1; l_a < io_argc; ++l_a)
    {
        if (std::strcmp(iop_argv[l_a], "--quick") == 0)
            QuickRunFlag() = true;
        else
            iop_argv[l_kept++] = iop_argv[l_a];
    }
    io_argc = l_kept;
    iop_argv[l_kept] = nullptr;
}

// Ends the run with a failure when what a benchmark measured did not happen (rows that never came, a copy
// that differs), so that the quick run fails instead of printing figures of nothing. Ends at once: the
// objects alive may be in no state to be torn down.
inline void BenchRequire(bool i_holds, const char* ip_what)
{
    if (i_holds)
        return;
    std::fflush(stdout);
    std::fprintf(stderr, "benchmark failed: %s\n", ip_what);
    std::fflush(stderr);
    std::_Exit(1);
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
