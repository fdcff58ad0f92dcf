// Start-up's removal of the temporary files that killed saves leave: exactly the saver's "<state file>.<n>"
// names go, each with a log line; the state file, damaged files kept aside and look-alikes stay.
#include "TestMain.h"
#include "shell/LeftoverFiles.h"
#include "store/GeneralFunctions.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace
{

// Keeps just the message text of each log call, in order, so a test can check both how many lines
// were written and their exact wording.
class LineRecorder : public LogSink
{
public:
    void Log(const QString&, int, const QString& i_message, const ItemPtr&) override { lines << i_message; }
    QStringList lines;
};

// Opening with WriteOnly truncates, so touching a path twice still leaves one file of one byte.
// False means the open or the write failed, and callers wrap it in QVERIFY to stop there.
bool Touch(const QString& i_path)
{
    QFile l_file(i_path);
    return l_file.open(QIODevice::WriteOnly) && l_file.write("x") == 1;
}

} // namespace

class TestLeftoverFiles : public QObject
{
    Q_OBJECT

private slots:
    void onlyTheSaversNamesGo_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("removed");
        QTest::newRow("first temporary") << ".Quorvane.1" << true;
        QTest::newRow("later temporary") << ".Quorvane.36" << true;
        QTest::newRow("state file") << ".Quorvane" << false;
        QTest::newRow("damaged file") << ".Quorvane.damaged" << false;
        QTest::newRow("numbered damaged file") << ".Quorvane.damaged.2" << false;
        // This row and the next hold the number to the form the saver writes, counting from 1
        // without padding: a check for digits alone would take both names.
        QTest::newRow("leading zero") << ".Quorvane.01" << false;
        QTest::newRow("zero") << ".Quorvane.0" << false;
        QTest::newRow("suffix after the number") << ".Quorvane.1.bak" << false;
        QTest::newRow("another file's temporary") << ".Other.1" << false;
        QTest::newRow("name without the dot") << "Quorvane.1" << false;
        // Guards against the path being used as a pattern with its dots unescaped, where a dot
        // would match the X.
        QTest::newRow("any character for the dot") << ".QuorvaneX1" << false;
    }

    void onlyTheSaversNamesGo()
    {
        QFETCH(QString, name);
        QFETCH(bool, removed);
        QTemporaryDir l_home;
        QVERIFY(Touch(l_home.filePath(name)));
        // In the "state file" row this is the same path as the one above, so the folder then holds
        // a single file.
        QVERIFY(Touch(l_home.filePath(".Quorvane")));
        LineRecorder l_log;
        SetLogSink(&l_log);

        const QStringList l_removed = RemoveLeftoverTemporaryFiles(l_home.filePath(".Quorvane"));
        // The sink is a local object and a failing QCOMPARE returns at once, so it is unhooked
        // before the first check; otherwise later logging could reach a destroyed recorder.
        SetLogSink(nullptr);

        QCOMPARE(QFile::exists(l_home.filePath(name)), !removed);
        QVERIFY(QFile::exists(l_home.filePath(".Quorvane")));
        QCOMPARE(l_removed, removed ? QStringList{l_home.filePath(name)} : QStringList());
        QCOMPARE(l_log.lines.size(), removed ? 1 : 0);
        if (removed)
            QCOMPARE(l_log.lines.first(), QStringLiteral("Removed %1, left by a save that was interrupted.")
                                              .arg(l_home.filePath(name)));
    }

    void manyLeftoversAndNeverWhatALinkPointsTo()
    {
        QTemporaryDir l_home;
        QTemporaryDir l_elsewhere;
        for (int l_number = 1; l_number <= 10; ++l_number)
            QVERIFY(Touch(l_home.filePath(QStringLiteral(".Quorvane.%1").arg(l_number))));
        // The target lives in a second folder, so the listing of the first shows only what the
        // removal left there.
        const QString l_target = l_elsewhere.filePath("keep");
        QVERIFY(Touch(l_target));
        QVERIFY(QFile::link(l_target, l_home.filePath(".Quorvane.11")));
        // A folder of that name is not the saver's.
        QVERIFY(QDir(l_home.path()).mkdir(".Quorvane.12"));

        // Ten files and the link make 11: the link itself goes, while its target and the folder
        // numbered 12 stay.
        QCOMPARE(RemoveLeftoverTemporaryFiles(l_home.filePath(".Quorvane")).size(), 11);
        // Names that start with a dot are hidden on Unix, so without QDir::Hidden the remaining
        // folder would not be listed.
        QCOMPARE(QDir(l_home.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{".Quorvane.12"});
        QVERIFY(QFile::exists(l_target));
        // A missing folder is no error.
        QVERIFY(RemoveLeftoverTemporaryFiles(l_home.filePath("gone/.Quorvane")).isEmpty());
    }
};

QUORVANE_TEST_MAIN(TestLeftoverFiles)
#include "tst_leftover_files.moc"
