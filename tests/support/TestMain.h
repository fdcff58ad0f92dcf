// The main() of every test executable: a fresh temporary HOME for each run, so no test ever reads or
// writes the real user's state file, downloads or logs, and parallel tests never share one.
// Never used by the program itself. A test that links no widget library runs on a plain core application.
#pragma once

#if defined(QT_WIDGETS_LIB)
#include <QApplication>
#define QUORVANE_TEST_APPLICATION QApplication
#elif defined(QT_GUI_LIB)
#include <QGuiApplication>
#define QUORVANE_TEST_APPLICATION QGuiApplication
#else
#include <QCoreApplication>
#define QUORVANE_TEST_APPLICATION QCoreApplication
#endif
#include <QTemporaryDir>
#include <QtTest>

#define QUORVANE_TEST_MAIN(TestClass)                                                                        \
    int main(int argc, char* argv[])                                                                         \
    {                                                                                                        \
        QTemporaryDir l_home(QDir::tempPath() + QStringLiteral("/quorvane-test-XXXXXX"));                    \
        if (!l_home.isValid())                                                                               \
            return 2;                                                                                        \
        qputenv("HOME", l_home.path().toLocal8Bit());                                                        \
        qputenv("XDG_RUNTIME_DIR", l_home.path().toLocal8Bit());                                             \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))                                                  \
            qputenv("QT_QPA_PLATFORM", "offscreen");                                                         \
        QUORVANE_TEST_APPLICATION l_app(argc, argv);                                                         \
        TestClass l_test;                                                                                    \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&l_test, argc, argv);                                                            \
    }
