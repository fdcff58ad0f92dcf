#include "TestMain.h"
#include "TransfersFixture.h"

#include "store/TurnScheduler.h"

#include <QScrollBar>
#include <QSignalSpy>

namespace
{
std::string PathOf(int i_index)
{
    return "/s/F" + std::to_string(i_index) + "/t" + std::to_string(i_index) + ".mp3";
}

// Each top-level row's user and whether it and its folder are expanded, in order.
QStringList UsersShown(QTreeWidget* ip_tree)
{
    QStringList l_users;
    for (int l_top = 0; l_top < ip_tree->topLevelItemCount(); ++l_top)
    {
        QTreeWidgetItem* lp_user = ip_tree->topLevelItem(l_top);
        const bool l_open =
            lp_user->isExpanded() && lp_user->childCount() == 1 && lp_user->child(0)->isExpanded();
        l_users << lp_user->text(0) + (l_open ? QString() : QStringLiteral(" (closed)"));
    }
    return l_users;
}
} // namespace

// The upload page under a flood of requests at the queue's bound: each request lets the newest holder's entry
// go and queues a new name's. The rows a turn removes leave the tree together, so the toolkit's walk over
// every expanded row (once per removal) is paid once a turn, however many rows the page holds and however
// many requests the turn brings; what the user sees at the end of the turn is what one removal at a time
// leaves.
class UploadRowTurnsTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { mp_fixture = std::make_unique<TransfersFixture>(); }
    void cleanup() { mp_fixture.reset(); }

    void removalsOfATurnTakeOneWalk_data()
    {
        QTest::addColumn<int>("users");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("lastRowCurrent");
        // The rows a removal walks at once, however many requests: the turn's removals in one range, or the
        // user's current row (file, folder and user one by one, as the current item moves through them).
        QTest::addColumn<int>("removals");
        QTest::addRow("one request, few rows") << 20 << 1 << false << 1;
        QTest::addRow("a burst, few rows") << 20 << 30 << false << 1;
        QTest::addRow("one request, ten times the rows") << 200 << 1 << false << 1;
        QTest::addRow("a burst, ten times the rows") << 200 << 30 << false << 1;
        // The new names' rows that go again within the turn never entered the tree: nothing else to take out.
        QTest::addRow("a burst, the current row goes first") << 20 << 30 << true << 3;
        QTest::addRow("a burst, ten times the rows, the current row goes first") << 200 << 30 << true << 3;
    }
    void removalsOfATurnTakeOneWalk()
    {
        QFETCH(int, users);
        QFETCH(int, requests);
        QFETCH(bool, lastRowCurrent);
        QFETCH(int, removals);
        TransfersFixture& f = *mp_fixture;
        ItemPtr l_newest;
        for (int l_index = 0; l_index < users; ++l_index)
            l_newest = f.Upload(QStringLiteral("held%1").arg(l_index), PathOf(l_index), 10, "queued");
        f.Show();
        f.EndTurn();
        QTreeWidget* lp_tree = f.Uploads();
        // The user's place in the list: the first row current, or the file of the newest holder.
        QTreeWidgetItem* lp_current =
            lastRowCurrent ? TransfersFixture::Row(l_newest, "upload_list_node") : lp_tree->topLevelItem(0);
        lp_tree->setCurrentItem(lp_current);
        lp_tree->verticalScrollBar()->setValue(3);
        const int l_scroll = lp_tree->verticalScrollBar()->value();
        QSignalSpy l_removals(lp_tree->model(), &QAbstractItemModel::rowsAboutToBeRemoved);

        for (int l_request = 0; l_request < requests; ++l_request)
        {
            l_newest.Remove();
            l_newest = f.Upload(QStringLiteral("fresh%1").arg(l_request), PathOf(l_request), 10, "queued");
        }
        TurnScheduler::Instance().RunUntilIdle();
        QCoreApplication::processEvents();

        QCOMPARE(l_removals.count(), removals);
        QStringList l_expected;
        for (int l_index = 0; l_index < users - 1; ++l_index)
            l_expected << QStringLiteral("held%1").arg(l_index);
        l_expected << QStringLiteral("fresh%1").arg(requests - 1);
        QCOMPARE(UsersShown(lp_tree), l_expected);
        // The current row's removal moved the current item to the row before it, as one removal does.
        QCOMPARE(lp_tree->currentItem(), lastRowCurrent ? lp_tree->topLevelItem(users - 2) : lp_current);
        QCOMPARE(lp_tree->selectedItems(), QList<QTreeWidgetItem*>({lp_tree->currentItem()}));
        QCOMPARE(lp_tree->verticalScrollBar()->value(), l_scroll);
        QCOMPARE(d.GetType("upload_list_user_node")->ItemCount(), size_t(users));
    }

    // Rows below a user that go in one turn, files of a folder that stays and a whole folder, beside a user
    // who goes: each goes with the highest of its rows that goes.
    void rowsBelowAUserGoWithTheTurn()
    {
        TransfersFixture& f = *mp_fixture;
        std::vector<ItemPtr> l_entries;
        for (int l_index = 0; l_index < 6; ++l_index)
            l_entries.push_back(
                f.Upload(QStringLiteral("amy"), "/s/A/" + std::to_string(l_index), 10, "queued"));
        const ItemPtr l_other = f.Upload(QStringLiteral("amy"), "/s/B/x", 10, "queued");
        const ItemPtr l_bob = f.Upload(QStringLiteral("bob"), "/s/A/y", 10, "queued");
        f.EndTurn();
        QTreeWidget* lp_tree = f.Uploads();
        QSignalSpy l_removals(lp_tree->model(), &QAbstractItemModel::rowsAboutToBeRemoved);
        for (int l_index : {1, 2, 4})
            l_entries[l_index].Remove();
        l_other.Remove();
        l_bob.Remove();
        QCOMPARE(l_removals.count(), 0);
        f.EndTurn();
        QCOMPARE(TransfersFixture::Shape(lp_tree),
                 QStringList({"0:amy||", "1:|A/s|", "2:||0", "2:||3", "2:||5"}));
        // Only the highest row of each that went: three files, amy's folder B and bob's user row.
        QCOMPARE(l_removals.count(), 5);
        f.Upload(QStringLiteral("bob"), "/s/A/z", 10, "queued");
        l_entries[0].Remove();
        TurnScheduler::Instance().RunUntilIdle();
        QCOMPARE(TransfersFixture::Shape(lp_tree),
                 QStringList({"0:amy||", "1:|A/s|", "2:||3", "2:||5", "0:bob||", "1:|A/s|", "2:||z"}));
    }

private:
    std::unique_ptr<TransfersFixture> mp_fixture;
};

QUORVANE_TEST_MAIN(UploadRowTurnsTest)
#include "tst_upload_row_turns.moc"
