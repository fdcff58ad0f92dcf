// The order of the room list (roles first, then names without case, or the user counts as numbers) and of
// a room's user list, as the toolkit sorts real trees with these rows.
#include "ChatFixture.h"
#include "TestMain.h"
#include "chat/RoomListItemWidget.h"
#include "chat/RoomUserListItemWidget.h"

#include <QTreeWidget>

namespace
{

QStringList Column(QTreeWidget& i_tree, int i_column)
{
    QStringList l_texts;
    for (int i = 0; i < i_tree.topLevelItemCount(); ++i)
        l_texts << i_tree.topLevelItem(i)->text(i_column);
    return l_texts;
}

void SetMarks(const QString& i_room, const QString& i_marks)
{
    ItemPtr l_room = d.GetType("room")->GetItem(Value(i_room));
    for (const QString& l_mark : i_marks.split(',', Qt::SkipEmptyParts))
        l_room.NewItem(l_mark.toStdString());
}

} // namespace

class TestRoomOrder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { DeclareChatSchemaOnce(); }
    void init() { ResetChatStore(); }

    // rooms: "name:count:marks" per room, in the order they are added.
    void roomList_data()
    {
        QTest::addColumn<QStringList>("rooms");
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("order");
        QTest::addColumn<QStringList>("expected");
        const QStringList l_roles = {"aardvark:5:",     "beta:7:is_member", "alpha:3:is_operator",
                                     "zeta:1:is_owner", "Gamma:2:",         "delta:4:is_member,is_owner"};
        QTest::newRow("roles then names")
            << l_roles << 0 << int(Qt::AscendingOrder)
            << QStringList{"delta", "zeta", "alpha", "beta", "aardvark", "Gamma"};
        QTest::newRow("descending reverses groups too")
            << l_roles << 0 << int(Qt::DescendingOrder)
            << QStringList{"Gamma", "aardvark", "beta", "alpha", "zeta", "delta"};
        // Every mark counts, the owner's first, then the operator's, then the membership's: a room that keeps
        // being operated after it stops being a member sorts after the operated members.
        QTest::newRow("every mark counts")
            << QStringList{"beta:1:is_operator,is_member", "alpha:2:is_operator",
                           "gamma:3:is_member,is_owner", "delta:4:is_owner", "epsilon:5:is_operator,is_owner"}
            << 0 << int(Qt::AscendingOrder) << QStringList{"epsilon", "gamma", "delta", "beta", "alpha"};
        QTest::newRow("operated member before operated")
            << QStringList{"alpha:1:is_operator", "beta:2:is_member,is_operator"} << 0
            << int(Qt::AscendingOrder) << QStringList{"beta", "alpha"};
        QTest::newRow("owned and operated before owned")
            << QStringList{"alpha:1:is_owner", "beta:2:is_operator,is_owner"} << 0 << int(Qt::AscendingOrder)
            << QStringList{"beta", "alpha"};
        QTest::newRow("owned member before owned")
            << QStringList{"alpha:1:is_owner", "beta:2:is_owner,is_member"} << 0 << int(Qt::AscendingOrder)
            << QStringList{"beta", "alpha"};
        // The names run against the marks, so that only the marks can order them.
        const QStringList l_everyMix = {"a:0:",
                                        "b:0:is_member",
                                        "c:0:is_operator",
                                        "d:0:is_operator,is_member",
                                        "e:0:is_owner",
                                        "f:0:is_owner,is_member",
                                        "g:0:is_owner,is_operator",
                                        "h:0:is_owner,is_operator,is_member"};
        QTest::newRow("every mix of marks") << l_everyMix << 0 << int(Qt::AscendingOrder)
                                            << QStringList{"h", "g", "f", "e", "d", "c", "b", "a"};
        QTest::newRow("every mix of marks, descending")
            << l_everyMix << 0 << int(Qt::DescendingOrder)
            << QStringList{"a", "b", "c", "d", "e", "f", "g", "h"};
        QTest::newRow("names without case") << QStringList{"b::", "C::", "a::", "D::"} << 0
                                            << int(Qt::AscendingOrder) << QStringList{"a", "b", "C", "D"};
        QTest::newRow("counts as numbers") << QStringList{"a:10:", "b:9:", "c::", "d:100:"} << 1
                                           << int(Qt::AscendingOrder) << QStringList{"c", "b", "a", "d"};
        QTest::newRow("any other column counts")
            << QStringList{"a:10:is_owner", "b:9:"} << 3 << int(Qt::AscendingOrder) << QStringList{"b", "a"};
    }
    void roomList()
    {
        QFETCH(QStringList, rooms);
        QFETCH(int, column);
        QFETCH(int, order);
        QFETCH(QStringList, expected);

        for (const QString& l_room : rooms)
        {
            const QStringList l_fields = l_room.split(':');
            SetMarks(l_fields[0], l_fields[2]);
        }
        // Rows that look their rooms up as they compare, and rows that keep the key the room list gives them:
        // one order.
        for (const bool l_keyed : {false, true})
        {
            QTreeWidget l_tree;
            l_tree.setColumnCount(4);
            for (const QString& l_room : rooms)
            {
                const QStringList l_fields = l_room.split(':');
                auto* lp_row = new QRoomListItemWidget(&l_tree);
                lp_row->setText(0, l_fields[0]);
                lp_row->setText(1, l_fields[1]);
                if (l_keyed)
                    lp_row->SetSortKey(RoomRank(l_fields[0]));
            }
            l_tree.setSortingEnabled(true);
            l_tree.sortItems(column, Qt::SortOrder(order));
            QCOMPARE(Column(l_tree, 0), expected);
        }
    }

    // Names equal but for case are equal; a room not in the store (and so without marks) sorts by name,
    // and sorting never adds it.
    void roomComparison()
    {
        SetMarks("own", "is_owner");
        QVERIFY(!RoomNameLess("Lobby", "lobby"));
        QVERIFY(!RoomNameLess("lobby", "Lobby"));
        QVERIFY(RoomNameLess("own", "aaa"));
        QVERIFY(!RoomNameLess("aaa", "own"));
        QVERIFY(d.GetType("room")->HasItem(Value("aaa")).IsNull());
        // A count that is no number counts 0.
        QVERIFY(RoomCountLess("x", "1"));
        QVERIFY(!RoomCountLess("x", ""));
        QVERIFY(!RoomCountLess("", "x"));
        QVERIFY(RoomCountLess("9", "10"));
    }

    // A room that gains a mark moves when the list is sorted again.
    void gainedMarkMoves()
    {
        QTreeWidget l_tree;
        for (const char* lp_name : {"a", "b", "c"})
        {
            d.GetType("room")->GetItem(Value(lp_name));
            (new QRoomListItemWidget(&l_tree))->setText(0, lp_name);
        }
        l_tree.sortItems(0, Qt::AscendingOrder);
        QCOMPARE(Column(l_tree, 0), (QStringList{"a", "b", "c"}));
        SetMarks("c", "is_owner");
        l_tree.sortItems(0, Qt::AscendingOrder);
        QCOMPARE(Column(l_tree, 0), (QStringList{"c", "a", "b"}));
    }

    void userList_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("by user, without case") << 2 << QStringList{"alice", "Bob", "carol", "Dave"};
        // Column 1 holds only the flag icon: every row is equal, the stable sort keeps the order found.
        QTest::newRow("by files: order kept") << 4 << QStringList{"carol", "Dave", "alice", "Bob"};
    }
    void userList()
    {
        QFETCH(int, column);
        QFETCH(QStringList, expected);
        QTreeWidget l_tree;
        l_tree.setColumnCount(6);
        const QStringList l_names = {"carol", "Dave", "alice", "Bob"};
        const QStringList l_files = {"1", "1,000", "20", ""};
        for (int i = 0; i < l_names.size(); ++i)
        {
            auto* lp_row = new QRoomUserListItemWidget(&l_tree);
            lp_row->setText(2, l_names[i]);
            lp_row->setText(4, l_files[i]);
        }
        l_tree.sortItems(column, Qt::AscendingOrder);
        QCOMPARE(Column(l_tree, 2), expected);
    }
};

QUORVANE_TEST_MAIN(TestRoomOrder)
#include "tst_room_order.moc"
