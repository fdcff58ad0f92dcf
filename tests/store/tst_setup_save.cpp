// The save soon after the user's own changes: nothing is written before the quiet time has passed on the
// clock, a burst of changes is one save, a steady stream is saved by the latest bound, and a save begun for
// any reason carries the changes made before it, while those made after its moment get one of their own.
// Every save is counted where it reaches the disk (the durability seam), and every check of what was saved
// loads the file into an emptied store, as a restart does.
#include "Recorder.h"
#include "TestMain.h"
#include "store/Clock.h"
#include "store/Data.h"
#include "store/DataSaver.h"
#include "store/TurnScheduler.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

namespace
{

int g_filesSynced = 0;

int CountingSync(int i_fd)
{
    struct stat l_status;
    if (::fstat(i_fd, &l_status) == 0 && S_ISREG(l_status.st_mode))
        ++g_filesSynced;
    return 0;
}

std::string Numbered(const char* ip_prefix, int i_number)
{
    return ip_prefix + std::to_string(i_number);
}

} // namespace

class SetupSaveTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_folder;
    QString m_path;

    // A change the user made by hand: a note, and the word to the saver.
    static void Note(const std::string& i_text)
    {
        d.GetType("note")->GetItem(Value(i_text));
        SetupChanged();
    }

    // The notes a restart finds in the state file.
    QStringList Restarted()
    {
        d.RemoveAllItems();
        DataSaver l_loader;
        l_loader.AddSavedType("note");
        l_loader.Load(m_path);
        QStringList l_notes;
        for (const ItemPtr& l_note : d.GetType("note")->GetItems())
            l_notes << l_note.AsString();
        l_notes.sort();
        return l_notes;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        m_path = m_folder.filePath(QStringLiteral(".Quorvane"));
        d.NewType("note", 0, false, true);
        // Inner items connected to nothing: every collection removes them.
        d.NewType("scrap", 1, false, true);
        DataSaver::SetFileSync(&CountingSync);
    }

    void cleanupTestCase() { DataSaver::SetFileSync(nullptr); }

    void init()
    {
        d.RemoveAllItems();
        QFile::remove(m_path);
        g_filesSynced = 0;
    }

    // Before the quiet time has passed nothing is begun, however often the timer wakes; at its end the save
    // is begun, and once it is through a restart finds the change.
    void savedOnceQuietOnTheClock()
    {
        TestClock l_clock;
        DataSaver l_saver;
        l_saver.AddSavedType("note");
        l_saver.SaveSoonAfterSetupChanges(m_path);
        Note("account");
        QVERIFY(l_saver.IsSetupSavePending());
        qint64 l_waited = 0;
        while (l_waited < DataSaver::setupQuietMs - 1)
        {
            const qint64 l_step = std::min<qint64>(500, DataSaver::setupQuietMs - 1 - l_waited);
            l_clock.Advance(l_step);
            l_waited += l_step;
            l_saver.FireSetupSaveTimer();
            QVERIFY(!l_saver.IsSaving());
        }
        QCOMPARE(g_filesSynced, 0);
        QVERIFY(!QFile::exists(m_path));

        l_clock.Advance(1);
        l_saver.FireSetupSaveTimer();
        QVERIFY(l_saver.IsSaving());
        l_saver.WaitForSave();
        QCOMPARE(g_filesSynced, 1);
        QVERIFY(!l_saver.IsSetupSavePending());
        // Woken again with nothing new, it writes nothing more.
        l_clock.Advance(DataSaver::setupLatestMs);
        l_saver.FireSetupSaveTimer();
        QVERIFY(!l_saver.IsSaving());
        QCOMPARE(g_filesSynced, 1);
        QCOMPARE(Restarted(), QStringList{"account"});
    }

    // A folder pushed into the queue: thousands of changes, a few a millisecond for a second, then quiet.
    // The timer wakes every 100 ms of the clock throughout; one save takes them all.
    void burstIsOneSave()
    {
        TestClock l_clock;
        DataSaver l_saver;
        l_saver.AddSavedType("note");
        l_saver.SaveSoonAfterSetupChanges(m_path);
        const int l_changes = 20000;
        for (int l_i = 0; l_i < l_changes; ++l_i)
        {
            Note(Numbered("download ", l_i));
            if (l_i % 20 == 19)
                l_clock.Advance(1);
            if (l_i % 2000 == 1999)
            {
                l_saver.FireSetupSaveTimer();
                QVERIFY(!l_saver.IsSaving());
            }
        }
        for (int l_wake = 0; l_wake < 40; ++l_wake)
        {
            l_clock.Advance(100);
            l_saver.FireSetupSaveTimer();
            l_saver.WaitForSave();
        }
        QCOMPARE(g_filesSynced, 1);
        QCOMPARE(Restarted().size(), l_changes);
    }

    // Changes that never leave a quiet second are still saved by the latest bound after the first of them,
    // and not before it.
    void steadyStreamIsSavedByTheLatestBound()
    {
        TestClock l_clock;
        DataSaver l_saver;
        l_saver.AddSavedType("note");
        l_saver.SaveSoonAfterSetupChanges(m_path);
        qint64 l_elapsed = 0;
        int l_change = 0;
        while (l_elapsed < DataSaver::setupLatestMs - 1000)
        {
            Note(Numbered("option ", l_change++));
            l_clock.Advance(1000);
            l_elapsed += 1000;
            l_saver.FireSetupSaveTimer();
            QVERIFY(!l_saver.IsSaving());
        }
        Note(Numbered("option ", l_change++));
        l_clock.Advance(999);
        l_saver.FireSetupSaveTimer();
        QVERIFY(!l_saver.IsSaving());
        l_clock.Advance(1);
        l_saver.FireSetupSaveTimer();
        QVERIFY(l_saver.IsSaving());
        l_saver.WaitForSave();
        QCOMPARE(g_filesSynced, 1);
        QCOMPARE(Restarted().size(), l_change);
    }

    // A change made while the save collects goes with it; one made after the save took its moment waits,
    // is not hurried into the save in progress, and gets a save of its own once that one is through.
    void changesAfterTheMomentGetTheirOwnSave()
    {
        TestClock l_clock;
        DataSaver l_saver;
        l_saver.AddSavedType("note");
        l_saver.SaveSoonAfterSetupChanges(m_path);
        Note("share");
        l_clock.Advance(DataSaver::setupQuietMs);
        l_saver.FireSetupSaveTimer();
        QVERIFY(l_saver.IsSaving());
        QVERIFY(d.IsCollecting());
        Note("while collecting");
        // The collection's turn ends by taking the save's moment; the bytes are made in later turns.
        TurnScheduler::Instance().RunOneTurn();
        QVERIFY(!d.IsCollecting());
        QVERIFY(l_saver.IsSaving());
        QVERIFY(!l_saver.IsSetupSavePending());
        Note("after the moment");
        QVERIFY(l_saver.IsSetupSavePending());
        l_clock.Advance(DataSaver::setupQuietMs);
        l_saver.FireSetupSaveTimer();
        QVERIFY(l_saver.IsSaving());
        QVERIFY(l_saver.IsSetupSavePending());
        l_saver.WaitForSave();
        QCOMPARE(g_filesSynced, 1);

        l_clock.Advance(DataSaver::setupQuietMs);
        l_saver.FireSetupSaveTimer();
        l_saver.WaitForSave();
        QCOMPARE(g_filesSynced, 2);
        QCOMPARE(Restarted(), (QStringList{"after the moment", "share", "while collecting"}));
    }

    // The periodic save and the exit save carry the changes made before them: no second save follows.
    // A save of the store to another file carries nothing to the state file.
    void anySaveOfTheStateFileTakesThePendingChanges_data()
    {
        QTest::addColumn<QString>("save");
        QTest::newRow("five-minute step") << "periodic";
        QTest::newRow("exit") << "exit";
        QTest::newRow("another file") << "elsewhere";
    }

    void anySaveOfTheStateFileTakesThePendingChanges()
    {
        QFETCH(QString, save);
        TestClock l_clock;
        DataSaver l_saver;
        l_saver.AddSavedType("note");
        l_saver.SaveSoonAfterSetupChanges(m_path);
        Note("group");
        l_clock.Advance(DataSaver::setupQuietMs / 2);
        if (save == QLatin1String("periodic"))
            l_saver.CollectAndSaveInBackground(m_path);
        else if (save == QLatin1String("exit"))
            l_saver.Save(m_path);
        else
            l_saver.Save(m_path + QStringLiteral(".copy"));
        l_saver.WaitForSave();
        QCOMPARE(g_filesSynced, 1);
        const bool l_elsewhere = save == QLatin1String("elsewhere");
        QCOMPARE(l_saver.IsSetupSavePending(), l_elsewhere);
        l_clock.Advance(DataSaver::setupLatestMs);
        l_saver.FireSetupSaveTimer();
        l_saver.WaitForSave();
        QCOMPARE(g_filesSynced, l_elsewhere ? 2 : 1);
        // A change after that save is saved soon again.
        Note("later");
        l_clock.Advance(DataSaver::setupQuietMs);
        l_saver.FireSetupSaveTimer();
        l_saver.WaitForSave();
        QCOMPARE(g_filesSynced, l_elsewhere ? 3 : 2);
        QCOMPARE(Restarted(), (QStringList{"group", "later"}));
        QFile::remove(m_path + QStringLiteral(".copy"));
    }

    // Until the saver is given the state file's path (the main window does it after the load, so that the
    // load's own items ask for nothing), and after an empty one, changes are left to the other saves.
    void nothingBeforeThePathIsGiven()
    {
        TestClock l_clock;
        DataSaver l_saver;
        l_saver.AddSavedType("note");
        Note("loaded");
        QVERIFY(!l_saver.IsSetupSavePending());
        l_saver.SaveSoonAfterSetupChanges(m_path);
        Note("by hand");
        l_saver.SaveSoonAfterSetupChanges(QString());
        QVERIFY(!l_saver.IsSetupSavePending());
        Note("after");
        l_clock.Advance(DataSaver::setupLatestMs);
        l_saver.FireSetupSaveTimer();
        QVERIFY(!l_saver.IsSaving());
        QCOMPARE(g_filesSynced, 0);
        // Given again, the path brings the next change to the disk soon, with all the others.
        l_saver.SaveSoonAfterSetupChanges(m_path);
        Note("again");
        l_clock.Advance(DataSaver::setupQuietMs);
        l_saver.FireSetupSaveTimer();
        l_saver.WaitForSave();
        QCOMPARE(g_filesSynced, 1);
        QCOMPARE(Restarted(), (QStringList{"after", "again", "by hand", "loaded"}));
    }

    // A handler of the collection's removals throws, at every collection. The save the change asked for is
    // still made, without the collection, and so is the one the next change asks for: neither waits for the
    // five-minute save.
    void collectionThatThrowsDoesNotHoldTheSave()
    {
        TestClock l_clock;
        Recorder l_handlers;
        int l_thrown = 0;
        bool l_armed = true;
        d.GetType("scrap")->itemRemoved.insert(l_handlers.Make<ItemPtr>(
            [&](ItemPtr)
            {
                if (!l_armed)
                    return;
                ++l_thrown;
                throw std::runtime_error("removal handler failed");
            }));
        for (int l_n = 0; l_n < 3; ++l_n)
            d.GetType("scrap")->GetItem(Value(Numbered("loose ", l_n)));
        DataSaver l_saver;
        l_saver.AddSavedType("note");
        l_saver.SaveSoonAfterSetupChanges(m_path);
        // The saver's end waits for what it was doing: the handler is quiet by then, however the test ends.
        struct Disarm
        {
            bool& armed;
            ~Disarm() { armed = false; }
        } l_disarm{l_armed};
        // Whether the save on disk was waited for without what the collection threw coming through.
        const auto l_waited = [&l_saver]
        {
            try
            {
                l_saver.WaitForSave();
                return true;
            }
            catch (...)
            {
                return false;
            }
        };

        Note("account");
        l_clock.Advance(DataSaver::setupQuietMs);
        l_saver.FireSetupSaveTimer();
        QVERIFY(l_saver.IsSaving());
        TurnScheduler::Instance().RunUntilIdle();
        QCOMPARE(l_thrown, 1);
        // The turns alone began the save, without waiting for the next one: its file (or the temporary one
        // that becomes it) is there.
        QVERIFY(!QDir(m_folder.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
        QVERIFY(l_waited());
        QVERIFY(!l_saver.IsSaving());
        QCOMPARE(g_filesSynced, 1);

        Note("download");
        l_clock.Advance(DataSaver::setupQuietMs);
        l_saver.FireSetupSaveTimer();
        QVERIFY(l_saver.IsSaving());
        TurnScheduler::Instance().RunUntilIdle();
        QCOMPARE(l_thrown, 2);
        QVERIFY(l_waited());
        QCOMPARE(g_filesSynced, 2);
        l_armed = false;
        QCOMPARE(Restarted(), (QStringList{"account", "download"}));
    }

    // A step of the save throws (here the question of whether it has had enough). The save is dropped with its
    // temporary file, the file on disk stays as it was, and the next change's save is made in its short delay.
    void saveStepThatThrowsEndsTheSave()
    {
        TestClock l_clock;
        DataSaver l_saver;
        l_saver.AddSavedType("note");
        l_saver.SaveSoonAfterSetupChanges(m_path);
        Note("account");
        l_clock.Advance(DataSaver::setupQuietMs);
        l_saver.FireSetupSaveTimer();
        l_saver.WaitForSave();
        QCOMPARE(g_filesSynced, 1);

        // Enough notes that the walk asks whether to stop.
        for (int l_n = 0; l_n < 3000; ++l_n)
            Note(Numbered("download ", l_n));
        QVERIFY(l_saver.SaveInBackground(m_path));
        bool l_escaped = false;
        try
        {
            QVERIFY(!l_saver.StepSave([](size_t) -> bool { throw std::runtime_error("step failed"); }));
        }
        catch (...)
        {
            l_escaped = true;
        }
        QVERIFY(!l_escaped);
        QVERIFY(!l_saver.IsSaving());
        QCOMPARE(QDir(m_folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{".Quorvane"});
        TurnScheduler::Instance().RunUntilIdle();
        QCOMPARE(g_filesSynced, 1);

        Note("after");
        l_clock.Advance(DataSaver::setupQuietMs);
        l_saver.FireSetupSaveTimer();
        QVERIFY(l_saver.IsSaving());
        TurnScheduler::Instance().RunUntilIdle();
        l_saver.WaitForSave();
        QCOMPARE(g_filesSynced, 2);
        QCOMPARE(Restarted().size(), 3002);
    }

    // A clock set back after a change does not hold the save until it has caught up again.
    void clockSetBackDoesNotHoldTheSave()
    {
        TestClock l_clock;
        DataSaver l_saver;
        l_saver.AddSavedType("note");
        l_saver.SaveSoonAfterSetupChanges(m_path);
        Note("download");
        l_clock.Advance(-3600 * 1000);
        l_saver.FireSetupSaveTimer();
        QVERIFY(!l_saver.IsSaving());
        l_clock.Advance(DataSaver::setupQuietMs);
        l_saver.FireSetupSaveTimer();
        QVERIFY(l_saver.IsSaving());
        l_saver.WaitForSave();
        QCOMPARE(Restarted(), QStringList{"download"});
    }
};

QUORVANE_TEST_MAIN(SetupSaveTest)
#include "tst_setup_save.moc"
