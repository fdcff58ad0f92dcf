// What a save that ran over many turns leaves behind when it ends (its records of the changes made during it,
// the items removed meanwhile) is freed a bounded amount per turn, never in the turn that ends the save, and
// all of it in the end: by later turns, or at once when the saver goes.
#include "TestMain.h"
#include "store/Data.h"
#include "store/DataSaver.h"
#include "store/Limits.h"
#include "store/TurnScheduler.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <string>
#include <vector>

namespace
{

QByteArray ReadFile(const QString& i_path)
{
    QFile l_file(i_path);
    return l_file.open(QIODevice::ReadOnly) ? l_file.readAll() : QByteArray();
}

// Items held in memory, listed or removed and kept, over the test's types.
size_t HeldItems()
{
    return d.GetType("bulk")->HeldItemCount() + d.GetType("tag")->HeldItemCount();
}

size_t ListedItems()
{
    return d.GetType("bulk")->ItemCount() + d.GetType("tag")->ItemCount();
}

} // namespace

class SaveLeftoversTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    QString m_path;
    // More than several steps' worth of each kind of leftover.
    static constexpr int s_removed = 12000;
    static constexpr int s_disconnected = 9000;
    // A step frees at most a step's units; the saver's own work in the same turn adds none.
    static constexpr size_t s_mostPerTurn = Limits::momentFreeUnitsPerStep + 16;

    // Starts a save of a store of bulk items with tags, then, while it runs, removes some items and
    // disconnects some pairs it still has to write.
    std::vector<ItemPtr> SaveWhileChanging(DataSaver& io_saver)
    {
        Type* lp_bulk = d.GetType("bulk");
        Type* lp_tag = d.GetType("tag");
        std::vector<ItemPtr> l_items;
        std::vector<ItemPtr> l_tags;
        for (int l_i = 0; l_i < s_removed + s_disconnected + 100; ++l_i)
        {
            l_items.push_back(lp_bulk->NewItem(Value("b" + std::to_string(l_i))));
            l_tags.push_back(lp_tag->NewItem(Value("t" + std::to_string(l_i))));
            l_items.back() += l_tags.back();
        }
        bool l_started = io_saver.SaveInBackground(m_path);
        if (!l_started || !io_saver.StepSave([](size_t i_asked) { return i_asked >= 1; }))
            return {};
        for (int l_i = 0; l_i < s_removed; ++l_i)
            l_items[l_i].Remove();
        for (int l_i = s_removed; l_i < s_removed + s_disconnected; ++l_i)
            l_items[l_i] -= l_tags[l_i];
        return l_items;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        m_path = m_folder.filePath(QStringLiteral(".Quorvane"));
        Type* lp_bulk = d.NewType("bulk", 0, false, true);
        Type* lp_tag = d.NewType("tag", 1, false, true);
        lp_bulk->RelateToType(lp_tag, 1, 1, false);
    }

    void init() { d.RemoveAllItems(); }

    void cleanup()
    {
        TurnScheduler::Instance().RunUntilIdle();
        QCOMPARE(HeldItems(), ListedItems());
    }

    // The end of the save frees a bounded amount per turn, also while a second save runs beside the
    // freeing, and everything over the turns that follow; or all of it when the saver goes first.
    void leftoversGoOverTurns_data()
    {
        QTest::addColumn<QString>("after");
        QTest::newRow("turns only") << QStringLiteral("turns");
        QTest::newRow("a new save meanwhile") << QStringLiteral("new save");
        QTest::newRow("saver gone") << QStringLiteral("saver gone");
    }

    void leftoversGoOverTurns()
    {
        QFETCH(QString, after);
        TurnScheduler& l_scheduler = TurnScheduler::Instance();
        auto lp_saver = std::make_unique<DataSaver>();
        lp_saver->AddSavedType("bulk");
        lp_saver->AddSavedType("tag");
        QVERIFY(!SaveWhileChanging(*lp_saver).empty());
        QCOMPARE(HeldItems(), ListedItems() + s_removed);

        // Turn by turn until the save is written; the turn that ends it is among them.
        size_t l_held = HeldItems();
        int l_turns = 0;
        while (l_scheduler.ActiveCount() > 0 && lp_saver->SaveLeftoverCount() == 0)
        {
            QVERIFY(++l_turns < 100000);
            l_scheduler.RunOneTurn();
            const size_t l_now = HeldItems();
            QVERIFY2(l_held - l_now <= s_mostPerTurn, qPrintable(QString::number(l_held - l_now)));
            l_held = l_now;
        }
        lp_saver->WaitForSave();
        // Records of every change, and the items removed, are still to be freed.
        QVERIFY2(lp_saver->SaveLeftoverCount() + s_mostPerTurn >= size_t(2 * s_removed + 2 * s_disconnected),
                 qPrintable(QString::number(lp_saver->SaveLeftoverCount())));
        QVERIFY(HeldItems() > ListedItems());

        if (after == QStringLiteral("saver gone"))
        {
            lp_saver.reset();
            QCOMPARE(HeldItems(), ListedItems());
            QCOMPARE(l_scheduler.ActiveCount(), 0);
            return;
        }
        QByteArray l_expected;
        if (after == QStringLiteral("new save"))
        {
            // A second save opens its moment while the first one's leftovers are being freed.
            d.GetType("bulk")->NewItem(Value("late")) += d.GetType("tag")->NewItem(Value("late tag"));
            QVERIFY(lp_saver->Save(m_path + QStringLiteral("-one-go")));
            l_expected = ReadFile(m_path + QStringLiteral("-one-go"));
            QVERIFY(!l_expected.isEmpty());
            QVERIFY(lp_saver->SaveInBackground(m_path));
            l_held = HeldItems();
        }
        int l_freeingTurns = 0;
        while (l_scheduler.ActiveCount() > 0)
        {
            QVERIFY(++l_freeingTurns < 100000);
            l_scheduler.RunOneTurn();
            const size_t l_now = HeldItems();
            QVERIFY2(l_held >= l_now, "an item came back");
            QVERIFY2(l_held - l_now <= s_mostPerTurn, qPrintable(QString::number(l_held - l_now)));
            l_held = l_now;
        }
        lp_saver->WaitForSave();
        QVERIFY(l_freeingTurns > 1);
        QCOMPARE(lp_saver->SaveLeftoverCount(), size_t(0));
        QCOMPARE(HeldItems(), ListedItems());
        if (!l_expected.isEmpty())
            QVERIFY(ReadFile(m_path) == l_expected);
    }
};

QUORVANE_TEST_MAIN(SaveLeftoversTest)
#include "tst_save_leftovers.moc"
