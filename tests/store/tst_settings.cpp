// Settings as store items: shared value items, the "yes" rule, watches, and run-time settings that are never
// saved.
#include "TestMain.h"
#include "store/Data.h"
#include "store/DataSaver.h"
#include "store/Settings.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace
{

// Records what the store reports, for one case.
class Watcher : public DataHandler
{
public:
    void OnSettingChanged(ItemPtr i_key)
    {
        // Saved and run-time keys both reach their value through "global_value", so one handler
        // serves both kinds of watch. The text recorded is the one held when the store reports,
        // such as "watched=after".
        changes.push_back(i_key.AsStdString() + "=" + i_key["global_value"].AsStdString());
    }
    void OnKeyConnected(ConnectionInfo i_info) { keysInOrder.push_back(i_info.first.AsStdString()); }
    std::vector<std::string> changes;
    std::vector<std::string> keysInOrder;
};

// Environment variables by which restartKeepsSavedSettingsOnly tells its child process what it is
// and which state file to load.
const char* const g_childRole = "QUORVANE_SETTINGS_CHILD";
const char* const g_childPath = "QUORVANE_SETTINGS_PATH";

} // namespace

// The cases share one global store and one saver, and init() empties the store and removes the
// file before every case and data row, so no case may count on what another left.
class SettingsTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_folder;
    QString m_path;
    DataSaver* mp_saver = nullptr;

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        m_path = m_folder.filePath(QStringLiteral(".Quorvane"));
        mp_saver = new DataSaver;
        DeclareSettingsTypes();
    }

    void cleanupTestCase() { delete mp_saver; }

    // The types are declared once, in initTestCase(), so emptying the store must leave them
    // standing. In the child process m_path lies in the child's own temporary folder, so the
    // parent's file survives this removal.
    void init()
    {
        d.RemoveAllItems();
        QFile::remove(m_path);
    }

    void sharedValueItems()
    {
        SetSetting("first", "same");
        SetSetting("second", "same");
        QCOMPARE(GetSettingValue("first"), GetSettingValue("second"));
        QCOMPARE(d.GetType("global_value")->ItemCount(), size_t(1));

        // The value item is shared, so the write has to link "first" to another item. Editing the
        // item in place would change "second" too.
        SetSetting("first", "changed");
        QCOMPARE(GetSetting("first"), QStringLiteral("changed"));
        QCOMPARE(GetSetting("second"), QStringLiteral("same"));
        // One link means the old value was disconnected when the new one was connected.
        QCOMPARE(GetSettingKey("first").GetItems("global_value").size(), size_t(1));
    }

    void oldValueGoesAtTheNextCollection()
    {
        SetSetting("key", "old");
        SetSetting("key", "new");
        // Overwriting only cuts the link: "old" stays in the store, connected to nothing, until
        // RemoveDisconnectedItems().
        QVERIFY(d.GetType("global_value")->HasItem(Value("old")).IsNotNull());
        d.RemoveDisconnectedItems();
        QVERIFY(d.GetType("global_value")->HasItem(Value("old")).IsNull());
        QVERIFY(mp_saver->Save(m_path));
        // Emptied first, so that whatever is found after the load can only have come from the
        // file.
        d.RemoveAllItems();
        mp_saver->Load(m_path);
        QVERIFY(d.GetType("global_value")->HasItem(Value("old")).IsNull());
        QCOMPARE(GetSetting("key"), QStringLiteral("new"));
    }

    void unwrittenKeyReadsEmptyAndIsSaved()
    {
        QCOMPARE(GetSetting("never_written"), QString());
        QCOMPARE(GetSettingInt("never_written"), 0);
        QVERIFY(!GetSettingBool("never_written"));
        // Nothing wrote this key: reading it was enough to create its item, which is then saved
        // like the others.
        QVERIFY(d.GetType("global")->HasItem(Value("never_written")).IsNotNull());
        QVERIFY(mp_saver->Save(m_path));
        d.RemoveAllItems();
        mp_saver->Load(m_path);
        QVERIFY(d.GetType("global")->HasItem(Value("never_written")).IsNotNull());
    }

    void booleans_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("result");
        QTest::newRow("yes") << "yes" << true;
        QTest::newRow("Yes") << "Yes" << false;
        QTest::newRow("YES") << "YES" << false;
        QTest::newRow("yes with a space") << "yes " << false;
        QTest::newRow("no") << "no" << false;
        QTest::newRow("1") << "1" << false;
        QTest::newRow("true") << "true" << false;
        QTest::newRow("empty") << "" << false;
    }

    void booleans()
    {
        QFETCH(QString, text);
        QFETCH(bool, result);
        SetSetting("flag", text);
        SetRunSetting("flag", text);
        QCOMPARE(GetSettingBool("flag"), result);
        QCOMPARE(GetRunSettingBool("flag"), result);
    }

    void numbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("result");
        QTest::newRow("decimal") << "2235" << 2235;
        QTest::newRow("negative") << "-5" << -5;
        QTest::newRow("letters") << "abc" << 0;
        // Above 2147483647 the result is 0, neither cut to the limit nor wrapped.
        QTest::newRow("beyond 32 bits") << "12345678901" << 0;
    }

    void numbers()
    {
        QFETCH(QString, text);
        QFETCH(int, result);
        SetSetting("number", text);
        QCOMPARE(GetSettingInt("number"), result);
        // Now written as an int and read back: the "letters" row stores 0 here where it stored
        // "abc" before.
        SetSetting("number", result);
        QCOMPARE(GetSettingInt("number"), result);
    }

    void watchFiresForItsKeyOnly()
    {
        Watcher l_watcher;
        // Set before the watch begins, so "watched=before" must not be reported.
        SetSetting("watched", "before");
        WatchSetting(&l_watcher, "watched", &Watcher::OnSettingChanged);
        WatchRunSetting(&l_watcher, "run_watched", &Watcher::OnSettingChanged);
        SetSetting("other", "x");
        SetSetting("watched", "after");
        SetSetting("watched", "after"); // already held: nothing changes
        SetRunSetting("run_watched", "7");
        // A saved key and a run-time key of one name are separate items, so the run-time watch
        // stays silent.
        SetSetting("run_watched", "saved key of the same name");
        QCOMPARE(l_watcher.changes, (std::vector<std::string>{"watched=after", "run_watched=7"}));
    }

    void runTimeSettingsAreSeparateAndNotSaved()
    {
        SetSetting("name", "saved");
        SetRunSetting("name", "run only");
        QCOMPARE(GetSetting("name"), QStringLiteral("saved"));
        QCOMPARE(GetRunSetting("name"), QStringLiteral("run only"));
        SetRunSetting("count", 3);
        QCOMPARE(GetRunSettingInt("count"), 3);
        QVERIFY(mp_saver->Save(m_path));
        d.RemoveAllItems();
        mp_saver->Load(m_path);
        QCOMPARE(GetSetting("name"), QStringLiteral("saved"));
        QVERIFY(d.GetType("vglobal")->HasItem(Value("name")).IsNull());
        // Values of both kinds are items of "global_value", so the run-time text must be kept out
        // of the file as well as its key.
        QVERIFY(d.GetType("global_value")->HasItem(Value("run only")).IsNull());
    }

    void restartKeepsSavedSettingsOnly()
    {
        SetSetting("username", "someone");
        SetRunSetting("wish_list_search_index", "4");
        QVERIFY(mp_saver->Save(m_path));
        QProcess l_child;
        QProcessEnvironment l_environment = QProcessEnvironment::systemEnvironment();
        l_environment.insert(QString::fromLatin1(g_childRole), QStringLiteral("restart"));
        l_environment.insert(QString::fromLatin1(g_childPath), m_path);
        l_child.setProcessEnvironment(l_environment);
        l_child.setProcessChannelMode(QProcess::ForwardedChannels);
        // Qt Test runs only the function named on the command line, with initTestCase() and init()
        // before it.
        l_child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("childAfterRestart")});
        QVERIFY(l_child.waitForFinished(120000));
        QCOMPARE(l_child.exitStatus(), QProcess::NormalExit);
        // Qt Test exits with the number of failures. A skipped case also gives 0, so the role must
        // reach the child for this to prove anything.
        QCOMPARE(l_child.exitCode(), 0);
    }

    void childAfterRestart()
    {
        // In an ordinary run of the whole class the role is not set, and there is no parent's file
        // to load.
        if (qgetenv(g_childRole) != "restart")
            QSKIP("child role of restartKeepsSavedSettingsOnly");
        mp_saver->Load(QString::fromLocal8Bit(qgetenv(g_childPath)));
        QCOMPARE(GetSetting("username"), QStringLiteral("someone"));
        QCOMPARE(GetRunSetting("wish_list_search_index"), QString());
    }
};

QUORVANE_TEST_MAIN(SettingsTest)
#include "tst_settings.moc"
