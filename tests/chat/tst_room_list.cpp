// The room list filled from the server's room list: a list longer than one slice gets its rows over several
// turns of the event loop, with exactly the rows, order, counts and marks it would have had at once, and a
// second list arriving while the first is still being filled leaves what the two lists say in order.
#include "ChatFixture.h"
#include "ServerMessages.h"
#include "TestMain.h"
#include "chat/RoomList.h"
#include "chat/RoomListItemWidget.h"
#include "sharing/SharedFoldersManager.h"
#include "ui/ActionSetToolBar.h"
#include "ui/ShowIsOver.h"
#include "users/UserNoteDialog.h"
#include "users/UsersTypes.h"
#include "store/Limits.h"
#include "store/MemStream.h"
#include "store/MemoryTrim.h"
#include "store/TurnScheduler.h"

#include <QHeaderView>
#include <QTabWidget>
#include <QTreeWidget>

#include <algorithm>
#include <map>
#include <memory>

namespace
{

// One list as the server sends it; the expected state of a room is built from the lists alone.
struct Rooms
{
    QStringList publicNames;
    QList<qint32> publicCounts;
    QStringList owned;
    QList<qint32> ownedCounts;
    QStringList member;
    QList<qint32> memberCounts;
    QStringList operated;

    QByteArray Frame() const
    {
        return ServerMessages::RoomList(publicNames, publicCounts, owned, ownedCounts, member, memberCounts,
                                        operated);
    }
};

// `i_count` public rooms from `i_first` on, in a scrambled order, the names in mixed case.
Rooms PublicRooms(int i_first, int i_count, int i_countBase)
{
    Rooms l_rooms;
    for (int l_i = 0; l_i < i_count; ++l_i)
    {
        const int l_n = i_first + (l_i * 7919) % i_count;
        l_rooms.publicNames << (l_n % 3 == 0 ? QStringLiteral("Room %1") : QStringLiteral("room %1")).arg(l_n);
        l_rooms.publicCounts << (l_n % 5 == 0 ? 0 : i_countBase + l_n % 97);
    }
    return l_rooms;
}

// `i_count` public rooms as PublicRooms makes them, then rooms owned and rooms the user is a member of, one
// of them operated, some of them public rooms too; a public room named operated without being a member room
// gets no mark.
Rooms MarkedRooms(int i_count)
{
    Rooms l_rooms = PublicRooms(0, i_count, 1);
    l_rooms.owned = QStringList{"room 5", "Mine"};
    l_rooms.ownedCounts = {4, 0};
    l_rooms.member = QStringList{"club", "Room 9", "ops"};
    l_rooms.memberCounts = {2, 0, 7};
    l_rooms.operated = QStringList{"ops", "room 7"};
    return l_rooms;
}

// A room list watching the store in a tree that sorts by name, as the main window makes them; shown, the
// tree has a size and is on screen, for what the reader sees of the list.
// Each time the view is laid out it walks every row the list holds: the rows it has walked, in all.
struct LayoutCountingTree : QTreeWidget
{
    void doItemsLayout() override
    {
        rowsLaidOut += topLevelItemCount();
        QTreeWidget::doItemsLayout();
    }
    // As rows coming or going do: the view lays itself out at the next turn.
    void AskForLayout() { scheduleDelayedItemsLayout(); }
    qint64 rowsLaidOut = 0;
};

struct WatchedList
{
    explicit WatchedList(bool i_shown = false) : list(Sorting(tree, i_shown), &tabs) { list.Watch(); }

    LayoutCountingTree tree;
    QTabWidget tabs;
    RoomList list;

    static QTreeWidget* Sorting(QTreeWidget& io_tree, bool i_shown)
    {
        io_tree.setSortingEnabled(true);
        if (i_shown)
        {
            io_tree.resize(300, 400);
            io_tree.show();
        }
        return &io_tree;
    }
};

// What a row shows for a room: "count|marks".
struct Expected
{
    QString count;
    QString marks = QStringLiteral("---");
};

QString Marks(const QTreeWidgetItem* ip_row)
{
    const QFont l_font = ip_row->font(0);
    return QStringLiteral("%1%2%3")
        .arg(l_font.italic() ? "i" : "-")
        .arg(l_font.underline() ? "u" : "-")
        .arg(l_font.weight() == QFont::Bold ? "b" : "-");
}

// Applies a list the way a well-behaved server's lists add up: counts replaced, private rooms marked,
// marks no longer listed dropped.
void Apply(std::map<QString, Expected>& io_expected, const Rooms& i_rooms)
{
    for (qsizetype l_i = 0; l_i < i_rooms.publicNames.size(); ++l_i)
        io_expected[i_rooms.publicNames[l_i]].count =
            i_rooms.publicCounts[l_i] ? QString::number(i_rooms.publicCounts[l_i]) : QString();
    for (auto& l_entry : io_expected)
        if (l_entry.second.marks != QLatin1String("---") && !i_rooms.owned.contains(l_entry.first) &&
            !i_rooms.member.contains(l_entry.first))
            // Losing every mark recomputes the font from the flags that remain.
            l_entry.second.marks = i_rooms.operated.contains(l_entry.first) || l_entry.second.marks == "i-b"
                                       ? QStringLiteral("--b")
                                       : QStringLiteral("---");
    for (qsizetype l_i = 0; l_i < i_rooms.owned.size(); ++l_i)
    {
        Expected& l_room = io_expected[i_rooms.owned[l_i]];
        l_room.count = i_rooms.ownedCounts[l_i] ? QString::number(i_rooms.ownedCounts[l_i]) : QString();
        l_room.marks = QStringLiteral("iub");
    }
    for (qsizetype l_i = 0; l_i < i_rooms.member.size(); ++l_i)
    {
        Expected& l_room = io_expected[i_rooms.member[l_i]];
        l_room.count = i_rooms.memberCounts[l_i] ? QString::number(i_rooms.memberCounts[l_i]) : QString();
        if (l_room.marks == QLatin1String("---"))
            l_room.marks = i_rooms.operated.contains(i_rooms.member[l_i]) ? QStringLiteral("i-b")
                                                                         : QStringLiteral("i--");
    }
}

} // namespace

namespace
{
// The tasks the list and the server hold: the allocator's trim, asked for when a long list goes, runs as a
// task of its own beside them.
int TasksBesideTheTrim()
{
    return TurnScheduler::Instance().ActiveCount() - (MemoryTrimRunning() ? 1 : 0);
}
} // namespace

class TestRoomList : public QObject
{
    Q_OBJECT

    // A logged-in session; its messages are handed to it here directly, and a room list is applied at once,
    // so that the event loop does not turn (and no slice of rows is made) but where the test says.
    std::unique_ptr<Session> mp_session;

    void Deliver(const QByteArray& i_frame)
    {
        MemStream l_stream;
        l_stream.WriteBuffer(i_frame.constData() + 4, static_cast<unsigned long>(i_frame.size() - 4));
        quint32 l_code = 0;
        QVERIFY(l_stream.Read(l_code));
        SetSetting("accept_room_list", "yes");
        mp_session->Client().HandleMessage(int(l_code), l_stream);
        mp_session->Client().FinishRoomList();
    }

    static int RowsMade() { return int(d.GetType("room_node")->ItemCount()); }

    static QStringList Shown(const QTreeWidget& i_list)
    {
        QStringList l_shown;
        for (int l_i = 0; l_i < i_list.topLevelItemCount(); ++l_i)
            l_shown << i_list.topLevelItem(l_i)->text(0);
        return l_shown;
    }

    // The rooms in the order the room order gives, looked up in the store room by room.
    static QStringList Order(const std::map<QString, Expected>& i_expected)
    {
        QStringList l_order;
        for (const auto& l_entry : i_expected)
            l_order << l_entry.first;
        std::stable_sort(l_order.begin(), l_order.end(), RoomNameLess);
        return l_order;
    }

    // Every row against the expectation, and the rows in the order the room order gives, looked up in the
    // store room by room.
    static void Compare(const QTreeWidget& i_list, const std::map<QString, Expected>& i_expected)
    {
        // What the server's handler of a list has left for later turns is done (a turn may go to giving
        // memory back first), and the toolkit sorts rows added to a sorting list when the event loop next
        // turns.
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        QCoreApplication::processEvents();
        QCOMPARE(i_list.topLevelItemCount(), int(i_expected.size()));
        QCOMPARE(d.GetType("room_node")->ItemCount(), i_expected.size());
        QStringList l_order;
        for (const auto& l_entry : i_expected)
            l_order << l_entry.first;
        std::stable_sort(l_order.begin(), l_order.end(), RoomNameLess);
        QStringList l_shown;
        for (int l_i = 0; l_i < i_list.topLevelItemCount(); ++l_i)
        {
            const QTreeWidgetItem* lp_row = i_list.topLevelItem(l_i);
            l_shown << lp_row->text(0);
            const auto l_it = i_expected.find(lp_row->text(0));
            QVERIFY2(l_it != i_expected.end(), qPrintable(lp_row->text(0)));
            QCOMPARE(lp_row->text(1), l_it->second.count);
            QVERIFY2(Marks(lp_row) == l_it->second.marks,
                     qPrintable(lp_row->text(0) + QStringLiteral(": ") + Marks(lp_row)));
        }
        QCOMPARE(l_shown, l_order);
        QVERIFY(i_list.isSortingEnabled());
    }

private slots:
    void initTestCase()
    {
        DeclareChatSchemaOnce();
        // A room tab, opened by a join, reads the users' notes and sharing's `unshared` flag.
        if (!d.HasType("user_note"))
            DeclareUsersTypes();
        if (!d.HasType("user_note_dialog"))
            UserNoteDialog::Init();
        if (!d.HasType("unshared"))
            SharedFoldersManager::CreateData(nullptr);
        ActionSetToolBar* lp_bar = new ActionSetToolBar();
        lp_bar->Init();
    }
    void init()
    {
        ResetChatStore();
        g_showIsOver = false;
        mp_session = std::make_unique<Session>();
        QVERIFY(mp_session->Login());
    }
    void cleanup() { mp_session.reset(); }

    void slicedFillEndsAsAWholeFill_data()
    {
        QTest::addColumn<int>("rooms");
        QTest::newRow("less than a slice") << 300;
        QTest::newRow("exactly a slice") << g_roomRowsPerSlice;
        QTest::newRow("several slices") << 2 * g_roomRowsPerSlice + 77;
    }
    void slicedFillEndsAsAWholeFill()
    {
        QFETCH(int, rooms);
        WatchedList l_watched;
        QTreeWidget& l_tree = l_watched.tree;
        RoomList& l_list = l_watched.list;

        const Rooms l_rooms = MarkedRooms(rooms);
        Deliver(l_rooms.Frame());

        // One slice at once, the rest one slice per turn, in order of arrival.
        const int l_all = rooms + 3;
        int l_made = std::min(l_all, g_roomRowsPerSlice);
        QCOMPARE(l_tree.topLevelItemCount(), l_made);
        while (RowsMade() < l_all)
        {
            QVERIFY(l_list.Filling());
            l_list.FillSlice();
            l_made = std::min(l_all, l_made + g_roomRowsPerSlice);
            QCOMPARE(RowsMade(), l_made);
        }
        std::map<QString, Expected> l_expected;
        Apply(l_expected, l_rooms);
        const QStringList l_order = Order(l_expected);
        // Then the rows are put in order over turns of their own while the list does not sort, and the
        // turn that lets it sort again finds them all in place.
        bool l_inPlaceUnsorted = false;
        while (l_list.Filling())
        {
            l_inPlaceUnsorted = l_inPlaceUnsorted || (!l_tree.isSortingEnabled() && Shown(l_tree) == l_order);
            l_list.FillSlice();
        }
        QCOMPARE(l_inPlaceUnsorted, l_all > g_roomRowsPerSlice);
        Compare(l_tree, l_expected);
        QCOMPARE(l_tree.sortColumn(), 0);
        QCOMPARE(l_tree.header()->sortIndicatorOrder(), Qt::AscendingOrder);
    }

    // Rooms coming, getting their rows and changing look the store's types up by handle: a look-up
    // by name per room (or per comparison of two rooms) grows with the list.
    void aListLooksNoTypeUpPerRoom()
    {
        const auto l_lookups = [this](int i_rooms)
        {
            // Each list on a store of its own, as each test starts.
            cleanup();
            init();
            WatchedList l_watched;
            QTreeWidget& l_tree = l_watched.tree;
            RoomList& l_list = l_watched.list;
            const Rooms l_rooms = MarkedRooms(i_rooms);
            Rooms l_second = PublicRooms(i_rooms / 2, i_rooms, 1000);
            l_second.owned = QStringList{"club"};
            l_second.ownedCounts = {8};
            l_second.member = QStringList{"room 3", "ops"};
            l_second.memberCounts = {6, 7};
            l_second.operated = QStringList{"room 3", "ops"};
            const uint64_t l_before = Data::TypeLookups();
            Deliver(l_rooms.Frame());
            while (l_list.Filling())
                l_list.FillSlice();
            // Half the rooms again with new counts, as many new ones, and the marks move.
            Deliver(l_second.Frame());
            while (l_list.Filling())
                l_list.FillSlice();
            const uint64_t l_lookups = Data::TypeLookups() - l_before;
            std::map<QString, Expected> l_expected;
            Apply(l_expected, l_rooms);
            Apply(l_expected, l_second);
            [&] { Compare(l_tree, l_expected); }();
            return l_lookups;
        };
        const uint64_t l_few = l_lookups(2 * g_roomRowsPerSlice);
        const uint64_t l_many = l_lookups(20 * g_roomRowsPerSlice);
        QVERIFY2(l_many <= l_few + 64, qPrintable(QStringLiteral("%1 and %2").arg(l_few).arg(l_many)));
    }

    // Rooms whose names differ only in case keep the order they came in, wherever in the fill they come;
    // a row selected and current before the fill ends still is afterwards.
    void tiesAndTheSelectionOutlastTheFill_data()
    {
        QTest::addColumn<QList<int>>("tiePlaces");
        QTest::addColumn<int>("selected");
        QTest::newRow("one per slice") << QList<int>{5, g_roomRowsPerSlice + 3, 2 * g_roomRowsPerSlice + 9} << 17;
        QTest::newRow("all in later slices")
            << QList<int>{2 * g_roomRowsPerSlice + 1, g_roomRowsPerSlice + 40, g_roomRowsPerSlice + 2} << 0;
        QTest::newRow("all in the first slice") << QList<int>{9, 1, 30} << g_roomRowsPerSlice - 1;
    }
    void tiesAndTheSelectionOutlastTheFill()
    {
        QFETCH(QList<int>, tiePlaces);
        QFETCH(int, selected);
        WatchedList l_watched;
        QTreeWidget& l_tree = l_watched.tree;
        RoomList& l_list = l_watched.list;

        Rooms l_rooms = PublicRooms(0, 2 * g_roomRowsPerSlice + 20, 1);
        const QStringList l_ties{"Tie", "tIE", "tie"};
        for (int l_t = 0; l_t < l_ties.size(); ++l_t)
            l_rooms.publicNames[tiePlaces[l_t]] = l_ties[l_t];
        Deliver(l_rooms.Frame());
        QTreeWidgetItem* lp_selected = nullptr;
        for (int l_i = 0; l_i < l_tree.topLevelItemCount(); ++l_i)
            if (l_tree.topLevelItem(l_i)->text(0) == l_rooms.publicNames[selected])
                lp_selected = l_tree.topLevelItem(l_i);
        QVERIFY(lp_selected);
        l_tree.setCurrentItem(lp_selected);
        QVERIFY(l_list.Filling());
        while (l_list.Filling())
            l_list.FillSlice();
        QCoreApplication::processEvents();

        // The rooms in the order they came, sorted stably: ties stay in that order.
        QStringList l_order = l_rooms.publicNames;
        std::stable_sort(l_order.begin(), l_order.end(), RoomNameLess);
        QStringList l_shown;
        for (int l_i = 0; l_i < l_tree.topLevelItemCount(); ++l_i)
            l_shown << l_tree.topLevelItem(l_i)->text(0);
        QCOMPARE(l_shown, l_order);
        QVERIFY(l_tree.isSortingEnabled());
        QCOMPARE(l_tree.currentItem(), lp_selected);
        QCOMPARE(l_tree.selectedItems(), QList<QTreeWidgetItem*>{lp_selected});
    }

    // Filled while the list shows the names from high to low, the list ends in that order (ties in the
    // order they came); afterwards it still sorts when the header asks, and moves a row whose marks change.
    void theListStillSortsAfterTheFill_data()
    {
        QTest::addColumn<bool>("descending");
        QTest::newRow("ascending") << false;
        QTest::newRow("descending") << true;
    }
    void theListStillSortsAfterTheFill()
    {
        QFETCH(bool, descending);
        WatchedList l_watched;
        QTreeWidget& l_tree = l_watched.tree;
        RoomList& l_list = l_watched.list;
        const Qt::SortOrder l_sortOrder = descending ? Qt::DescendingOrder : Qt::AscendingOrder;
        l_tree.sortByColumn(0, l_sortOrder);

        Rooms l_rooms = PublicRooms(0, 2 * g_roomRowsPerSlice + 300, 1);
        const QStringList l_ties{"Tie", "tIE", "tie"};
        for (int l_t = 0; l_t < l_ties.size(); ++l_t)
            l_rooms.publicNames[7 + l_t * g_roomRowsPerSlice] = l_ties[l_t];
        l_rooms.owned = QStringList{"room 77"};
        l_rooms.ownedCounts = {5};
        Deliver(l_rooms.Frame());
        while (l_list.Filling())
            l_list.FillSlice();
        QCoreApplication::processEvents();

        QStringList l_arrived = l_rooms.publicNames;
        l_arrived.removeAll(QStringLiteral("room 77"));
        l_arrived << QStringLiteral("room 77");
        QStringList l_order = l_arrived;
        if (descending)
            std::stable_sort(l_order.begin(), l_order.end(),
                             [](const QString& i_a, const QString& i_b) { return RoomNameLess(i_b, i_a); });
        else
            std::stable_sort(l_order.begin(), l_order.end(), RoomNameLess);
        QCOMPARE(Shown(l_tree), l_order);
        QVERIFY(l_tree.isSortingEnabled());
        QCOMPARE(l_tree.header()->sortIndicatorSection(), 0);
        QCOMPARE(l_tree.header()->sortIndicatorOrder(), l_sortOrder);

        // A click on "Users" reaches the list through the header alone.
        l_tree.header()->setSortIndicator(1, Qt::AscendingOrder);
        QCOMPARE(l_tree.topLevelItemCount(), l_order.size());
        for (int l_i = 1; l_i < l_tree.topLevelItemCount(); ++l_i)
            QVERIFY(!RoomCountLess(l_tree.topLevelItem(l_i)->text(1), l_tree.topLevelItem(l_i - 1)->text(1)));
        l_tree.header()->setSortIndicator(0, Qt::AscendingOrder);
        for (int l_i = 1; l_i < l_tree.topLevelItemCount(); ++l_i)
            QVERIFY(!RoomNameLess(l_tree.topLevelItem(l_i)->text(0), l_tree.topLevelItem(l_i - 1)->text(0)));

        // A room that becomes owned moves up to the owned room.
        const QString l_last = l_tree.topLevelItem(l_tree.topLevelItemCount() - 1)->text(0);
        d.GetType("room")->GetItem(Value(l_last)).NewItem("is_owner");
        QCoreApplication::processEvents();
        QStringList l_top{l_tree.topLevelItem(0)->text(0), l_tree.topLevelItem(1)->text(0)};
        l_top.sort(Qt::CaseInsensitive);
        QStringList l_owned{l_last, QStringLiteral("room 77")};
        l_owned.sort(Qt::CaseInsensitive);
        QCOMPARE(l_top, l_owned);
    }

    // On a long list a new room waits for the fill instead of having the whole list sorted; it ends in
    // its place, and the row picked before stays picked.
    void aRoomAddedToALongListGoesThroughTheFill()
    {
        WatchedList l_watched;
        QTreeWidget& l_tree = l_watched.tree;
        RoomList& l_list = l_watched.list;
        Rooms l_rooms = PublicRooms(0, g_roomRowsSortedAtOnce, 1);
        Deliver(l_rooms.Frame());
        // A list this long takes the session more than one turn as well: turns on a timer, so the wait is
        // bounded by time, not by turns of the loop.
        ScriptedServer::TurnUntil([] { return int(d.GetType("room")->ItemCount()) >= g_roomRowsSortedAtOnce; },
                                  120000);
        while (l_list.Filling())
            l_list.FillSlice();
        QTreeWidgetItem* lp_picked = l_tree.topLevelItem(17);
        l_tree.setCurrentItem(lp_picked);

        Rooms l_more;
        l_more.publicNames = QStringList{"room 4.5", "mid room"};
        l_more.publicCounts = {3, 0};
        Deliver(l_more.Frame());
        QVERIFY(l_list.Filling());
        QCOMPARE(l_tree.topLevelItemCount(), g_roomRowsSortedAtOnce);
        while (l_list.Filling())
            l_list.FillSlice();
        std::map<QString, Expected> l_expected;
        Apply(l_expected, l_rooms);
        Apply(l_expected, l_more);
        Compare(l_tree, l_expected);
        QCOMPARE(l_tree.currentItem(), lp_picked);
    }

    // Joins confirmed while the list is filling open their tabs at once, for a room whose row still waits
    // and for one the list does not name; both rooms get their rows when the fill is done.
    void joinsMidFillOpenTheirTabs_data()
    {
        QTest::addColumn<int>("turns");
        QTest::newRow("rows being made") << 1;
        QTest::newRow("rows out of the list") << 3;
    }
    void joinsMidFillOpenTheirTabs()
    {
        QFETCH(int, turns);
        WatchedList l_watched;
        QTreeWidget& l_tree = l_watched.tree;
        QTabWidget& l_tabs = l_watched.tabs;
        RoomList& l_list = l_watched.list;
        const int l_count = 2 * g_roomRowsPerSlice + 5;
        const Rooms l_rooms = PublicRooms(0, l_count, 1);
        Deliver(l_rooms.Frame());
        for (int l_turn = 0; l_turn < turns; ++l_turn)
            l_list.FillSlice();
        QVERIFY(l_list.Filling());

        const QString l_late = l_rooms.publicNames.last();
        ServerMessages::RoomUser l_user;
        l_user.name = QStringLiteral("amy");
        for (const QString& l_room : {l_late, QStringLiteral("elsewhere")})
        {
            const QByteArray l_frame = ServerMessages::JoinedRoom(l_room, {l_user});
            MemStream l_stream;
            l_stream.WriteBuffer(l_frame.constData() + 8, static_cast<unsigned long>(l_frame.size() - 8));
            mp_session->Client().HandleMessage(ServerCode::JoinedRoom, l_stream);
        }
        QCOMPARE(l_tabs.count(), 2);
        QCOMPARE(l_tabs.tabText(0), l_late);
        QCOMPARE(l_tabs.tabText(1), QStringLiteral("elsewhere"));

        while (l_list.Filling())
            l_list.FillSlice();
        std::map<QString, Expected> l_expected;
        Apply(l_expected, l_rooms);
        // Each tab counts its room's users into the room's count.
        l_expected[l_late].count = QStringLiteral("1");
        l_expected[QStringLiteral("elsewhere")].count = QStringLiteral("1");
        Compare(l_tree, l_expected);
        QCOMPARE(l_tabs.count(), 2);
    }

    // The list may go while it is filling, whatever the fill is doing: every row it made goes with it.
    void aListGoingMidFill_data()
    {
        QTest::addColumn<int>("turns");
        QTest::newRow("rows being made") << 1;
        QTest::newRow("rows out of the list") << 3;
        QTest::newRow("rows back, sorting still off") << 4;
    }
    void aListGoingMidFill()
    {
        QFETCH(int, turns);
        auto lp_tree = std::make_unique<QTreeWidget>();
        QTabWidget l_tabs;
        lp_tree->setSortingEnabled(true);
        auto lp_list = std::make_unique<RoomList>(lp_tree.get(), &l_tabs);
        lp_list->Watch();
        Deliver(PublicRooms(0, 2 * g_roomRowsPerSlice + 5, 1).Frame());
        for (int l_turn = 0; l_turn < turns; ++l_turn)
            lp_list->FillSlice();
        QVERIFY(lp_list->Filling());
        QCOMPARE(RowsMade(), std::min(2 * g_roomRowsPerSlice + 5, (turns + 1) * g_roomRowsPerSlice));
        lp_list.reset();
        lp_tree.reset();
    }

    // A second list while rows of the first still wait: counts and marks it changes reach the waiting rows
    // as well as the made ones, rooms of both get one row each, and the result is what the two lists say
    // one after the other.
    void aListArrivingMidFill_data()
    {
        QTest::addColumn<int>("turns");
        QTest::newRow("while rows are made") << 1;
        QTest::newRow("while the rows are out of the list") << 4;
        QTest::newRow("while the rows are back but the list does not sort") << 5;
    }
    void aListArrivingMidFill()
    {
        QFETCH(int, turns);
        WatchedList l_watched;
        QTreeWidget& l_tree = l_watched.tree;
        RoomList& l_list = l_watched.list;

        const int l_count = 3 * g_roomRowsPerSlice + 11;
        Rooms l_first = PublicRooms(0, l_count, 1);
        l_first.owned = QStringList{"room 1", QStringLiteral("room %1").arg(l_count - 1)};
        l_first.ownedCounts = {3, 3};
        l_first.member = QStringList{QStringLiteral("room %1").arg(l_count - 4), "room 2"};
        l_first.memberCounts = {5, 5};
        Deliver(l_first.Frame());
        for (int l_turn = 0; l_turn < turns; ++l_turn)
            l_list.FillSlice();
        QVERIFY(l_list.Filling());
        QCOMPARE(RowsMade(), std::min(l_count, (turns + 1) * g_roomRowsPerSlice));
        QCOMPARE(l_tree.isSortingEnabled(), false);

        // Half of the rooms again with new counts, and as many new ones; the marks move.
        Rooms l_second = PublicRooms(l_count / 2, l_count, 1000);
        l_second.owned = QStringList{QStringLiteral("room %1").arg(l_count - 4)};
        l_second.ownedCounts = {8};
        l_second.member = QStringList{"room 2", QStringLiteral("room %1").arg(l_count + 5)};
        l_second.memberCounts = {0, 6};
        l_second.operated = QStringList{QStringLiteral("room %1").arg(l_count + 5)};
        Deliver(l_second.Frame());
        QVERIFY(l_list.Filling());
        while (l_list.Filling())
            l_list.FillSlice();

        std::map<QString, Expected> l_expected;
        Apply(l_expected, l_first);
        Apply(l_expected, l_second);
        QCOMPARE(int(l_expected.size()), l_count + l_count / 2);
        Compare(l_tree, l_expected);

        // Filled, the list follows the store at once again.
        Rooms l_third;
        l_third.publicNames = QStringList{"room 3", "new one"};
        l_third.publicCounts = {42, 1};
        Deliver(l_third.Frame());
        QVERIFY(!l_list.Filling());
        Apply(l_expected, l_third);
        Compare(l_tree, l_expected);
    }

    // Rooms losing their role on a long list sorted by name: the list does not move their rows one at a
    // time (a move costs as much as the list is long); they go to their places together, or one by one
    // without the list's other rows moving when they are few, and the list ends as a whole sort leaves it.
    void roomsLosingARoleGoToTheirPlacesTogether_data()
    {
        QTest::addColumn<int>("losing");
        QTest::addColumn<bool>("descending");
        QTest::newRow("one") << 1 << false;
        QTest::newRow("as many as go one by one") << g_roomRowsPlacedOneByOne << false;
        QTest::newRow("thousands") << 3000 << false;
        QTest::newRow("thousands, from high to low") << 3000 << true;
    }
    void roomsLosingARoleGoToTheirPlacesTogether()
    {
        QFETCH(int, losing);
        QFETCH(bool, descending);
        WatchedList l_watched;
        QTreeWidget& l_tree = l_watched.tree;
        RoomList& l_list = l_watched.list;
        l_tree.sortByColumn(0, descending ? Qt::DescendingOrder : Qt::AscendingOrder);

        Rooms l_first = PublicRooms(0, g_roomRowsSortedAtOnce + 500, 1);
        for (int l_i = 0; l_i < losing; ++l_i)
        {
            l_first.member << l_first.publicNames[l_i * 5];
            l_first.memberCounts << 2;
        }
        SetSetting("accept_room_list", "yes");
        QVERIFY(mp_session->Deliver(l_first.Frame()));
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        QVERIFY(!l_list.Filling());

        int l_relayouts = 0;
        connect(l_tree.model(), &QAbstractItemModel::layoutChanged, this, [&l_relayouts] { ++l_relayouts; });
        const int l_oneByOne = l_list.RowsPlacedOneByOne();
        const int l_takenOut = l_list.RowsTakenOut();
        // Unasked, with no private room: every member room loses its mark.
        const Rooms l_second;
        QVERIFY(mp_session->Deliver(l_second.Frame()));
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        QVERIFY(!l_list.Filling());

        QCOMPARE(l_relayouts, 0);
        if (losing <= g_roomRowsPlacedOneByOne && !descending)
        {
            QCOMPARE(l_list.RowsPlacedOneByOne() - l_oneByOne, losing);
            QCOMPARE(l_list.RowsTakenOut(), l_takenOut);
        }
        else
        {
            // One pass per turn of the reader's at most, each taking the rows out once.
            QVERIFY(l_list.RowsTakenOut() > l_takenOut);
            QVERIFY(l_list.RowsTakenOut() - l_takenOut <= losing / 1024 + 2);
        }
        std::map<QString, Expected> l_expected;
        Apply(l_expected, l_first);
        Apply(l_expected, l_second);
        QStringList l_order = Order(l_expected);
        if (descending)
            std::reverse(l_order.begin(), l_order.end());
        QCOMPARE(Shown(l_tree), l_order);
        for (int l_i = 0; l_i < l_tree.topLevelItemCount(); l_i += 97)
            QCOMPARE(Marks(l_tree.topLevelItem(l_i)), l_expected[l_tree.topLevelItem(l_i)->text(0)].marks);
        QVERIFY(l_tree.isSortingEnabled());
        QCOMPARE(l_tree.header()->sortIndicatorSection(), 0);
    }

    // A long list sorted from high to low when rooms change rank: its rows are put in order by the sliced
    // sort, never all at once in the turn of the change.
    void anUnorderedLongListSortsInSlices_data()
    {
        QTest::addColumn<int>("changing");
        QTest::newRow("a few rooms") << 10;
        QTest::newRow("thousands of rooms") << 3000;
    }
    void anUnorderedLongListSortsInSlices()
    {
        QFETCH(int, changing);
        WatchedList l_watched;
        QTreeWidget& l_tree = l_watched.tree;
        RoomList& l_list = l_watched.list;
        l_tree.sortByColumn(0, Qt::DescendingOrder);
        // Long enough that sorting it whole compares far more rows than a unit of the fill may.
        const int l_rows = 4 * g_roomRowsSortedAtOnce;
        Rooms l_first = PublicRooms(0, l_rows, 1);
        SetSetting("accept_room_list", "yes");
        QVERIFY(mp_session->Deliver(l_first.Frame()));
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        QVERIFY(!l_list.Filling());

        // Sorting is held as the first room changes rank, in the server's handler, then the fill goes on.
        Rooms l_second;
        for (int l_i = 0; l_i < changing; ++l_i)
        {
            l_second.member << l_first.publicNames[l_i * 11];
            l_second.memberCounts << 2;
        }
        // The same list again has the server apply the first whole before it: every rank changes there.
        const qint64 l_start = RoomList::RowsCompared();
        Deliver(l_second.Frame());
        Deliver(l_second.Frame());
        qint64 l_most = RoomList::RowsCompared() - l_start;
        QVERIFY(l_list.Filling());
        while (l_list.Filling())
        {
            const qint64 l_before = RoomList::RowsCompared();
            l_list.FillSlice();
            l_most = std::max(l_most, RoomList::RowsCompared() - l_before);
        }
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        QVERIFY(!l_list.Filling());
        // A look along the list and a unit of the sliced sort and merge; a whole sort is n log n.
        QVERIFY2(l_most <= l_rows + 2 * qint64(g_roomRowsOrderedPerSlice), qPrintable(QString::number(l_most)));

        std::map<QString, Expected> l_expected;
        Apply(l_expected, l_first);
        Apply(l_expected, l_second);
        QStringList l_order = Order(l_expected);
        std::reverse(l_order.begin(), l_order.end());
        QCOMPARE(Shown(l_tree), l_order);
        for (int l_i = 0; l_i < l_tree.topLevelItemCount(); l_i += 97)
            QCOMPARE(Marks(l_tree.topLevelItem(l_i)), l_expected[l_tree.topLevelItem(l_i)->text(0)].marks);
        QCOMPARE(l_tree.topLevelItemCount(), int(l_expected.size()));
        QVERIFY(l_tree.isSortingEnabled());
        QCOMPARE(l_tree.header()->sortIndicatorSection(), 0);
        QCOMPARE(l_tree.header()->sortIndicatorOrder(), Qt::DescendingOrder);
    }

    // Whatever a list does to a long room list (rooms losing a role, counts changing under a list sorted by
    // Users, rooms going, in either order), no unit of the fill walks, copies, numbers or moves more than a
    // unit's rows: the turn's deadline can stop the fill between any two of them. The rows end in order.
    void noUnitOfTheFillGrowsWithTheList_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("descending");
        QTest::addColumn<int>("losing");
        QTest::addColumn<bool>("newCounts");
        QTest::addColumn<int>("goingEvery");
        QTest::newRow("rooms losing a role") << 0 << false << 3000 << false << 0;
        QTest::newRow("rooms losing a role, from high to low") << 0 << true << 3000 << false << 0;
        QTest::newRow("every count changing, by Users") << 1 << false << 0 << true << 0;
        QTest::newRow("every count changing, by Users from high to low") << 1 << true << 0 << true << 0;
        QTest::newRow("rooms going") << 0 << false << 0 << false << 2;
        QTest::newRow("rooms going and losing a role, from high to low") << 0 << true << 3000 << false << 3;
    }
    void noUnitOfTheFillGrowsWithTheList()
    {
        QFETCH(int, column);
        QFETCH(bool, descending);
        QFETCH(int, losing);
        QFETCH(bool, newCounts);
        QFETCH(int, goingEvery);
        WatchedList l_watched;
        QTreeWidget& l_tree = l_watched.tree;
        RoomList& l_list = l_watched.list;
        l_tree.sortByColumn(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
        // Many units long, so that a step as long as the list stands out.
        const int l_rows = 8 * g_roomRowsPerUnit;
        Rooms l_first = PublicRooms(0, l_rows, 1);
        for (int l_i = 0; l_i < losing; ++l_i)
        {
            l_first.member << l_first.publicNames[l_i * 7];
            l_first.memberCounts << 2;
        }
        SetSetting("accept_room_list", "yes");
        QVERIFY(mp_session->Deliver(l_first.Frame()));
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        QVERIFY(!l_list.Filling());

        Rooms l_second = PublicRooms(0, l_rows, newCounts ? 50 : 1);
        std::map<QString, Expected> l_expected;
        Apply(l_expected, l_first);
        l_list.ResetRowsPerUnit();
        Deliver(l_second.Frame());
        Apply(l_expected, l_second);
        if (goingEvery > 0)
            for (int l_i = 0; l_i < l_rows; l_i += goingEvery)
            {
                const QString& l_name = l_second.publicNames[l_i];
                d.GetType("room")->HasItem(Value(l_name)).Remove();
                l_expected.erase(l_name);
            }
        QVERIFY(l_list.Filling());
        for (int l_unit = 0; l_unit < 100000 && l_list.Filling(); ++l_unit)
            l_list.FillSlice();
        QVERIFY(!l_list.Filling());
        // The sliced sort finishes the short run it began, a little past the unit.
        QVERIFY2(l_list.MostRowsPerUnit() <= g_roomRowsPerUnit + g_roomRowsPerUnit / 8,
                 qPrintable(QString::number(l_list.MostRowsPerUnit())));

        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        QCOMPARE(l_tree.topLevelItemCount(), int(l_expected.size()));
        QStringList l_shown;
        for (int l_i = 0; l_i < l_tree.topLevelItemCount(); ++l_i)
        {
            const QTreeWidgetItem* lp_row = l_tree.topLevelItem(l_i);
            l_shown << lp_row->text(0);
            QCOMPARE(lp_row->text(1), l_expected[lp_row->text(0)].count);
            QCOMPARE(Marks(lp_row), l_expected[lp_row->text(0)].marks);
        }
        QStringList l_order = Order(l_expected);
        if (descending)
            std::reverse(l_order.begin(), l_order.end());
        if (column == 0)
            QCOMPARE(l_shown, l_order);
        else
            // By counts, ties keep the order they had: the counts alone are checked.
            for (int l_i = 1; l_i < l_shown.size(); ++l_i)
            {
                const QString& l_before = l_expected[l_shown[l_i - 1]].count;
                const QString& l_after = l_expected[l_shown[l_i]].count;
                QVERIFY(descending ? !RoomCountLess(l_before, l_after) : !RoomCountLess(l_after, l_before));
            }
        QVERIFY(l_tree.isSortingEnabled());
        QCOMPARE(l_tree.header()->sortIndicatorSection(), column);
    }

    // A list shown while its rows come a slice per turn, or leave and come back in another order, is laid
    // out a few times its length in all, not once per slice: with the turns between slices that a user's
    // window has, a list of 64,000 rows would otherwise walk millions.
    void aLongListIsLaidOutInProportionToItsRows_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("descending");
        QTest::newRow("by name") << 0 << false;
        QTest::newRow("by Users") << 1 << false;
        QTest::newRow("by Users, descending") << 1 << true;
    }
    void aLongListIsLaidOutInProportionToItsRows()
    {
        QFETCH(int, column);
        QFETCH(bool, descending);
        WatchedList l_watched(true);
        LayoutCountingTree& l_tree = l_watched.tree;
        RoomList& l_list = l_watched.list;
        l_tree.sortByColumn(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
        const int l_rows = 8 * g_roomRowsPerUnit;
        // The first list makes every row; the second, with every count changed, puts them all in another
        // order by Users.
        for (const int l_users : {1, 50})
        {
            l_tree.rowsLaidOut = 0;
            Deliver(PublicRooms(0, l_rows, l_users).Frame());
            for (int l_unit = 0; l_unit < 100000 && l_list.Filling(); ++l_unit)
            {
                l_list.FillSlice();
                QCoreApplication::processEvents();
            }
            QVERIFY(!l_list.Filling());
            QVERIFY(TurnScheduler::Instance().RunUntilIdle());
            QCoreApplication::processEvents();
            QCOMPARE(l_tree.topLevelItemCount(), l_rows);
            QVERIFY2(l_tree.rowsLaidOut <= 8 * qint64(l_rows),
                     qPrintable(QStringLiteral("%1 rows laid out for %2 rows, users %3")
                                    .arg(l_tree.rowsLaidOut)
                                    .arg(l_rows)
                                    .arg(l_users)));
        }
        // Whatever held the layout meanwhile is gone: the view paints and lays itself out again.
        QVERIFY(l_tree.updatesEnabled());
        const qint64 l_before = l_tree.rowsLaidOut;
        l_tree.AskForLayout();
        QCoreApplication::processEvents();
        QCOMPARE(l_tree.rowsLaidOut, l_before + l_rows);
    }

    // A room list read over many turns, the fill catching up with the reading between its slices: while rooms
    // keep coming the long list stays held, shown as it grows by a quarter, and is still laid out a few times
    // its length in all. Once the reading ends the view lays itself out again.
    void aListReadOverManyTurnsIsLaidOutInProportionToItsRows()
    {
        WatchedList l_watched(true);
        LayoutCountingTree& l_tree = l_watched.tree;
        RoomList& l_list = l_watched.list;
        Type* lp_room = d.GetType("room");
        // Fewer a turn than the fill makes in one: it catches up with the reading at every turn.
        constexpr int c_perTurn = g_roomRowsPerSlice - 100;
        constexpr int c_rows = 120 * c_perTurn;
        int l_read = 0;
        SlicedTask l_reading = TurnScheduler::Instance().Start(
            [&](const QDeadlineTimer&)
            {
                for (int l_i = 0; l_i < c_perTurn && l_read < c_rows; ++l_i, ++l_read)
                    lp_room->GetItem(Value(QStringLiteral("room %1").arg(l_read)));
                return l_read < c_rows;
            });
        // A short list is laid out at every turn, as its rows come: what counts is the long list's layouts.
        bool l_long = false;
        for (int l_turn = 0; l_turn < 100000 && (l_reading.IsActive() || l_list.Filling()); ++l_turn)
        {
            TurnScheduler::Instance().RunOneTurn();
            QCoreApplication::processEvents();
            if (!l_long && l_tree.topLevelItemCount() >= g_roomRowsSortedAtOnce)
            {
                l_long = true;
                l_tree.rowsLaidOut = 0;
            }
        }
        l_reading.Cancel();
        QVERIFY(l_long);
        QVERIFY(!l_list.Filling());
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        QCoreApplication::processEvents();
        QCOMPARE(l_tree.topLevelItemCount(), c_rows);
        QVERIFY2(l_tree.rowsLaidOut <= 8 * qint64(c_rows),
                 qPrintable(QStringLiteral("%1 rows laid out for %2 rows").arg(l_tree.rowsLaidOut).arg(c_rows)));
        QVERIFY(l_tree.updatesEnabled());
        const qint64 l_before = l_tree.rowsLaidOut;
        l_tree.AskForLayout();
        QCoreApplication::processEvents();
        QCOMPARE(l_tree.rowsLaidOut, l_before + c_rows);
    }

    // The rows that waited to be made and the tables of their places are as long as the list: the unit that
    // ends the fill lets go of them, and no unit then or later frees more than a step's worth. All of them
    // are freed in the end.
    void theFillsEndFreesItsQueueInBoundedUnits_data()
    {
        QTest::addColumn<int>("rows");
        QTest::newRow("a short list, at once") << g_roomRowsPerSlice + 7;
        QTest::newRow("a long list") << 8 * g_roomRowsPerUnit;
        QTest::newRow("a list longer than a table of places") << int(g_roomsPerPendingTable) + 3000;
    }
    void theFillsEndFreesItsQueueInBoundedUnits()
    {
        QFETCH(int, rows);
        WatchedList l_watched;
        QTreeWidget& l_tree = l_watched.tree;
        RoomList& l_list = l_watched.list;
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        QCOMPARE(RoomList::PendingLeftToFree(), size_t(0));
        RoomList::ResetPendingFreed();
        Deliver(PublicRooms(0, rows, 1).Frame());
        for (int l_unit = 0; l_unit < 100000 && l_list.Filling(); ++l_unit)
            l_list.FillSlice();
        QVERIFY(!l_list.Filling());
        QVERIFY2(RoomList::MostPendingFreedInOneUnit() <= Limits::momentFreeUnitsPerStep,
                 QByteArray::number(qulonglong(RoomList::MostPendingFreedInOneUnit())));
        // A short list's are freed in the unit that ends its fill; a long list's are left to later turns.
        QCOMPARE(RoomList::PendingLeftToFree() > 0, size_t(2 * rows) > Limits::momentFreeUnitsPerStep);
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        QCOMPARE(RoomList::PendingLeftToFree(), size_t(0));
        QVERIFY(RoomList::MostPendingFreedInOneUnit() > 0);
        QVERIFY2(RoomList::MostPendingFreedInOneUnit() <= Limits::momentFreeUnitsPerStep,
                 QByteArray::number(qulonglong(RoomList::MostPendingFreedInOneUnit())));
        QCOMPARE(l_tree.topLevelItemCount(), rows);
    }

    // Taking the rows of a long list out, to put them back in order, goes a unit at a time like the rest of
    // the fill: no unit takes out more than a unit's rows, however long the list. The rows come back in
    // order, with the row the reader picked still picked.
    void takingTheRowsOutGoesInUnits()
    {
        WatchedList l_watched(true);
        QTreeWidget& l_tree = l_watched.tree;
        RoomList& l_list = l_watched.list;
        l_tree.sortByColumn(0, Qt::AscendingOrder);
        const int l_rows = 2 * g_roomRowsSortedAtOnce;
        Rooms l_first = PublicRooms(0, l_rows, 1);
        Deliver(l_first.Frame());
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        QVERIFY(!l_list.Filling());
        QTreeWidgetItem* const lp_picked = l_tree.topLevelItem(l_rows / 2);
        l_tree.setCurrentItem(lp_picked);

        Rooms l_second;
        for (int l_i = 0; l_i < 3000; ++l_i)
        {
            l_second.member << l_first.publicNames[l_i * 7];
            l_second.memberCounts << 2;
        }
        Deliver(l_second.Frame());
        QVERIFY(l_list.Filling());
        const int l_takenOut = l_list.RowsTakenOut();
        const qint64 l_oneByOne = l_list.RowsTakenOutOneByOne();
        int l_removed = 0;
        QObject::connect(l_tree.model(), &QAbstractItemModel::rowsRemoved, &l_tree,
                         [&](const QModelIndex&, int i_first, int i_last) { l_removed += i_last - i_first + 1; });
        int l_most = 0;
        int l_unitsRemoving = 0;
        for (int l_unit = 0; l_unit < 100000 && l_list.Filling(); ++l_unit)
        {
            l_removed = 0;
            l_list.FillSlice();
            l_most = std::max(l_most, l_removed);
            l_unitsRemoving += l_removed > 0;
        }
        QCOMPARE(l_list.RowsTakenOut(), l_takenOut + 1);
        QCOMPARE(l_list.RowsTakenOutOneByOne() - l_oneByOne, qint64(l_rows));
        QVERIFY2(l_most <= g_roomRowsTakenOutPerSlice, qPrintable(QString::number(l_most)));
        QVERIFY(l_unitsRemoving >= l_rows / g_roomRowsTakenOutPerSlice);
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        QVERIFY(!l_list.Filling());
        QCOMPARE(l_tree.currentItem(), lp_picked);
        QCOMPARE(l_tree.selectedItems(), QList<QTreeWidgetItem*>{lp_picked});

        std::map<QString, Expected> l_expected;
        Apply(l_expected, l_first);
        Apply(l_expected, l_second);
        Compare(l_tree, l_expected);
    }

    // While a long list's rows go out and back in order, the view hears nothing of the picked row: each such
    // notice has it find where the row stands, which lays out every row of the list. The row is still
    // current and picked once the rows are back.
    void thePickedRowGoesOutAndBackQuietly()
    {
        WatchedList l_watched(true);
        QTreeWidget& l_tree = l_watched.tree;
        RoomList& l_list = l_watched.list;
        const int l_rows = 2 * g_roomRowsSortedAtOnce;
        Rooms l_first = PublicRooms(0, l_rows, 1);
        Deliver(l_first.Frame());
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        QTreeWidgetItem* const lp_picked = l_tree.topLevelItem(l_rows / 3);
        l_tree.setCurrentItem(lp_picked);

        Rooms l_second;
        for (int l_i = 0; l_i < 1000; ++l_i)
        {
            l_second.member << l_first.publicNames[l_i * 5];
            l_second.memberCounts << 2;
        }
        int l_notices = 0;
        QObject::connect(l_tree.selectionModel(), &QItemSelectionModel::currentChanged, &l_tree,
                         [&] { ++l_notices; });
        QObject::connect(l_tree.selectionModel(), &QItemSelectionModel::selectionChanged, &l_tree,
                         [&] { ++l_notices; });
        const int l_takenOut = l_list.RowsTakenOut();
        Deliver(l_second.Frame());
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        QVERIFY(!l_list.Filling());
        QCOMPARE(l_list.RowsTakenOut(), l_takenOut + 1);
        QCOMPARE(l_notices, 0);
        QCOMPARE(l_tree.currentItem(), lp_picked);
        QCOMPARE(l_tree.selectedItems(), QList<QTreeWidgetItem*>{lp_picked});
        std::map<QString, Expected> l_expected;
        Apply(l_expected, l_first);
        Apply(l_expected, l_second);
        Compare(l_tree, l_expected);
    }

    // A room that stays operated after leaving the member rooms sorts after the operated member rooms and
    // before the rooms only joined: the list puts its row, and rows that come after it, where the room order
    // puts them, on a short list and a long one.
    void anOperatedRoomWithoutMembershipKeepsOneOrder_data()
    {
        QTest::addColumn<int>("rooms");
        QTest::newRow("short list") << 40;
        QTest::newRow("long list") << g_roomRowsSortedAtOnce + 40;
    }
    void anOperatedRoomWithoutMembershipKeepsOneOrder()
    {
        QFETCH(int, rooms);
        WatchedList l_watched;
        QTreeWidget& l_tree = l_watched.tree;
        std::map<QString, Expected> l_expected;
        // Each list is read, its rows made and put in order before the next comes.
        const auto l_apply = [&](const Rooms& i_rooms)
        {
            Deliver(i_rooms.Frame());
            Apply(l_expected, i_rooms);
            Compare(l_tree, l_expected);
        };
        Rooms l_marked = PublicRooms(0, rooms, 1);
        l_marked.member = QStringList{"b ops", "a ops", "club"};
        l_marked.memberCounts = {3, 4, 5};
        l_marked.operated = QStringList{"a ops", "b ops"};
        l_apply(l_marked);
        // "a ops" is no member room any more but still operated, beside "b ops", operated and a member.
        Rooms l_unmarked;
        l_unmarked.member = QStringList{"b ops", "club"};
        l_unmarked.memberCounts = {3, 5};
        l_unmarked.operated = l_marked.operated;
        l_apply(l_unmarked);
        QCOMPARE(l_expected["a ops"].marks, QStringLiteral("--b"));
        QCOMPARE(l_expected["b ops"].marks, QStringLiteral("i-b"));
        // A new room halving its way in past them, the marks as they were.
        l_unmarked.publicNames = QStringList{"a new"};
        l_unmarked.publicCounts = {2};
        l_apply(l_unmarked);
        QCOMPARE(Shown(l_tree).mid(0, 3), (QStringList{"b ops", "a ops", "club"}));
    }

    // A room whose place in the order changes while its font stays (membership of an operated room, the
    // operator's mark on an owned one, whose font already shows it) still goes to its place: on a short list
    // as the list moves a changed row, on a long one with the rows that change rank, without the list
    // sorting its rows and with the reader's row still picked.
    void aRankChangeWithoutAFontChangeMovesTheRow_data()
    {
        QTest::addColumn<int>("rooms");
        QTest::addColumn<bool>("descending");
        QTest::addColumn<bool>("membership");
        for (const int l_rooms : {400, g_roomRowsSortedAtOnce + 40})
            for (const bool l_descending : {false, true})
                for (const bool l_membership : {true, false})
                    QTest::addRow("%s list, %s, %s", l_rooms < g_roomRowsSortedAtOnce ? "short" : "long",
                                  l_descending ? "descending" : "ascending",
                                  l_membership ? "an operated room joined" : "an owned room operated")
                        << l_rooms << l_descending << l_membership;
    }
    void aRankChangeWithoutAFontChangeMovesTheRow()
    {
        QFETCH(int, rooms);
        QFETCH(bool, descending);
        QFETCH(bool, membership);
        WatchedList l_watched(true);
        QTreeWidget& l_tree = l_watched.tree;
        RoomList& l_list = l_watched.list;
        l_tree.sortByColumn(0, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
        // The rooms in the order the list shows them, the marked ones at the low end of the order.
        const auto l_shown = [&]
        {
            QStringList l_rows = Shown(l_tree);
            if (descending)
                std::reverse(l_rows.begin(), l_rows.end());
            return l_rows;
        };
        std::map<QString, Expected> l_expected;
        Rooms l_marked = PublicRooms(0, rooms, 1);
        l_marked.owned = QStringList{"own a", "own m", "own z"};
        l_marked.ownedCounts = {1, 2, 3};
        l_marked.member = QStringList{"ops a", "ops m", "ops z"};
        l_marked.memberCounts = {4, 5, 6};
        l_marked.operated = l_marked.member;
        Deliver(l_marked.Frame());
        Apply(l_expected, l_marked);
        // "ops m" and "ops z" are no member rooms any more, but still operated.
        l_marked.member = QStringList{"ops a"};
        l_marked.memberCounts = {4};
        Deliver(l_marked.Frame());
        Apply(l_expected, l_marked);
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        QCoreApplication::processEvents();
        QVERIFY(!l_list.Filling());
        QCOMPARE(l_shown().mid(0, 6), (QStringList{"own a", "own m", "own z", "ops a", "ops m", "ops z"}));
        QTreeWidgetItem* const lp_top = l_tree.topLevelItem(rooms / 2);
        QTreeWidgetItem* const lp_picked = l_tree.topLevelItem(rooms / 2 + 3);
        l_tree.scrollToItem(lp_top, QAbstractItemView::PositionAtTop);
        l_tree.setCurrentItem(lp_picked);
        QCOMPARE(l_tree.itemAt(QPoint(0, 0)), lp_top);
        const QString l_changed = membership ? QStringLiteral("ops z") : QStringLiteral("own z");
        const QString l_font = Marks(l_tree.findItems(l_changed, Qt::MatchExactly).value(0));
        int l_sorts = 0;
        connect(l_tree.model(), &QAbstractItemModel::layoutChanged, this, [&l_sorts] { ++l_sorts; });

        Deliver(membership ? ServerMessages::PrivateRoomMembershipGranted(l_changed)
                           : ServerMessages::OwnOperatorGranted(l_changed));
        // A short list moves the row in the handler, and the view follows its top row after.
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        QCoreApplication::processEvents();
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        QVERIFY(!l_list.Filling());

        QCOMPARE(l_shown().mid(0, 6), membership
                                          ? (QStringList{"own a", "own m", "own z", "ops a", "ops z", "ops m"})
                                          : (QStringList{"own z", "own a", "own m", "ops a", "ops m", "ops z"}));
        QCOMPARE(Marks(l_tree.findItems(l_changed, Qt::MatchExactly).value(0)), l_font);
        QCOMPARE(l_font, l_expected[l_changed].marks);
        QCOMPARE(l_shown(), Order(l_expected));
        QCOMPARE(l_tree.currentItem(), lp_picked);
        QCOMPARE(l_tree.itemAt(QPoint(0, 0)), lp_top);
        QVERIFY(l_tree.isSortingEnabled());
        QCOMPARE(l_tree.header()->sortIndicatorSection(), 0);
        if (rooms >= g_roomRowsSortedAtOnce)
            QCOMPARE(l_sorts, 0);
    }

    // A room that comes to a short list that sorts goes to its place by halving, in every order: the list
    // does not sort its rows again, and the rows compared for each room grow with the binary digits of the
    // list's length, not with the length.
    void aNewRoomGoesToItsPlaceByHalving_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("descending");
        for (const int l_column : {0, 1})
            for (const bool l_descending : {false, true})
                QTest::addRow("by %s, %s", l_column == 0 ? "name" : "users",
                              l_descending ? "descending" : "ascending")
                    << l_column << l_descending;
    }
    void aNewRoomGoesToItsPlaceByHalving()
    {
        QFETCH(int, column);
        QFETCH(bool, descending);
        WatchedList l_watched;
        QTreeWidget& l_tree = l_watched.tree;
        l_tree.sortByColumn(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
        const int l_rows = g_roomRowsSortedAtOnce / 2;
        const Rooms l_rooms = PublicRooms(0, l_rows, 1);
        Deliver(l_rooms.Frame());
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        QCoreApplication::processEvents();
        QCOMPARE(l_tree.topLevelItemCount(), l_rows);

        const int l_added = 20;
        int l_digits = 0;
        for (int l_length = l_rows + l_added; l_length > 0; l_length /= 2)
            ++l_digits;
        const qint64 l_before = RoomList::RowsCompared() + QRoomListItemWidget::Compared();
        for (int l_i = 0; l_i < l_added; ++l_i)
        {
            Rooms l_one;
            l_one.publicNames << (l_i % 2 ? QStringLiteral("new %1") : QStringLiteral("Room %1")).arg(l_i * 4099 % l_rows);
            l_one.publicNames.last() += QStringLiteral(" again");
            l_one.publicCounts << 1 + (l_i * 37) % 97;
            Deliver(l_one.Frame());
            QVERIFY(TurnScheduler::Instance().RunUntilIdle());
            // Where the list would sort the rows that came since the last turn.
            QCoreApplication::processEvents();
        }
        const qint64 l_compared = RoomList::RowsCompared() + QRoomListItemWidget::Compared() - l_before;
        // Halving to the new row's place, then the list's own halving to its place by its count.
        QVERIFY2(l_compared <= qint64(l_added) * 3 * l_digits, qPrintable(QString::number(l_compared)));
        QCOMPARE(l_tree.topLevelItemCount(), l_rows + l_added);
        QVERIFY(l_tree.isSortingEnabled());
        QCOMPARE(l_tree.header()->sortIndicatorSection(), column);
        for (int l_i = 1; l_i < l_tree.topLevelItemCount(); ++l_i)
        {
            const QTreeWidgetItem& l_above = *l_tree.topLevelItem(l_i - 1);
            const QTreeWidgetItem& l_below = *l_tree.topLevelItem(l_i);
            QVERIFY2(descending ? !(l_above < l_below) : !(l_below < l_above),
                     qPrintable(l_above.text(0) + QStringLiteral(" / ") + l_below.text(0)));
        }
    }

    // A room that changes rank on a long list in order has the list's rows walked to hold their order, a
    // slice per unit of the fill: never the whole list in the turn of the change. Rooms that come or
    // change rank while the walk goes on still end in their places.
    void aRankChangeWalksALongListInSlices_data()
    {
        QTest::addColumn<bool>("moreDuringTheWalk");
        QTest::newRow("one room") << false;
        QTest::newRow("more rooms during the walk") << true;
    }
    void aRankChangeWalksALongListInSlices()
    {
        QFETCH(bool, moreDuringTheWalk);
        WatchedList l_watched;
        QTreeWidget& l_tree = l_watched.tree;
        RoomList& l_list = l_watched.list;
        const int l_rows = 2 * g_roomRowsCollectedPerSlice + g_roomRowsPerSlice;
        Rooms l_first = PublicRooms(0, l_rows, 1);
        SetSetting("accept_room_list", "yes");
        QVERIFY(mp_session->Deliver(l_first.Frame()));
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        QVERIFY(!l_list.Filling());

        Rooms l_second;
        l_second.member << l_first.publicNames[l_rows / 2];
        l_second.memberCounts << 2;
        qint64 l_start = RoomList::RowsCompared();
        Deliver(l_second.Frame());
        qint64 l_most = RoomList::RowsCompared() - l_start;
        QVERIFY(l_list.Filling());
        Rooms l_third = l_second;
        if (moreDuringTheWalk)
        {
            // Half-way through the walk: a new public room and another member room.
            l_list.FillSlice();
            l_third.publicNames << QStringLiteral("room new");
            l_third.publicCounts << 4;
            l_third.member << l_first.publicNames[7];
            l_third.memberCounts << 3;
            l_start = RoomList::RowsCompared();
            Deliver(l_third.Frame());
            l_most = std::max(l_most, RoomList::RowsCompared() - l_start);
        }
        while (l_list.Filling())
        {
            const qint64 l_before = RoomList::RowsCompared();
            l_list.FillSlice();
            l_most = std::max(l_most, RoomList::RowsCompared() - l_before);
        }
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        // A slice of the walk and the few rows put in place one by one; the whole list is more than two.
        QVERIFY2(l_most <= qint64(g_roomRowsCollectedPerSlice) + 64, qPrintable(QString::number(l_most)));

        std::map<QString, Expected> l_expected;
        Apply(l_expected, l_first);
        Apply(l_expected, l_second);
        if (moreDuringTheWalk)
            Apply(l_expected, l_third);
        QCOMPARE(Shown(l_tree), Order(l_expected));
        for (int l_i = 0; l_i < l_tree.topLevelItemCount(); l_i += 97)
            QCOMPARE(Marks(l_tree.topLevelItem(l_i)), l_expected[l_tree.topLevelItem(l_i)->text(0)].marks);
        for (const QString& l_name : l_third.member)
            QCOMPARE(Marks(l_tree.findItems(l_name, Qt::MatchExactly).value(0)), l_expected[l_name].marks);
        QCOMPARE(l_tree.topLevelItemCount(), int(l_expected.size()));
        QVERIFY(l_tree.isSortingEnabled());
        QCOMPARE(l_tree.header()->sortIndicatorSection(), 0);
    }

    // A fill of many slices puts its new rows in order once, with the rows already in the list: each row
    // goes through one merge, not one for every slice that comes after its own.
    void aLongFillMergesEachRowOnce_data()
    {
        QTest::addColumn<int>("rowsBefore");
        QTest::newRow("into an empty list") << 0;
        QTest::newRow("into a list of rows") << 3000;
    }
    void aLongFillMergesEachRowOnce()
    {
        QFETCH(int, rowsBefore);
        WatchedList l_watched;
        QTreeWidget& l_tree = l_watched.tree;
        RoomList& l_list = l_watched.list;
        std::map<QString, Expected> l_expected;
        if (rowsBefore > 0)
        {
            const Rooms l_before = PublicRooms(1000000, rowsBefore, 1);
            Deliver(l_before.Frame());
            QVERIFY(TurnScheduler::Instance().RunUntilIdle());
            QCoreApplication::processEvents();
            Apply(l_expected, l_before);
        }
        const qint64 l_merged = l_list.RowsMerged();
        const int l_new = 12 * g_roomRowsPerSlice + 77;
        const Rooms l_rooms = PublicRooms(0, l_new, 1);
        Deliver(l_rooms.Frame());
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        QVERIFY(!l_list.Filling());
        QVERIFY2(l_list.RowsMerged() - l_merged <= qint64(l_new + rowsBefore),
                 qPrintable(QString::number(l_list.RowsMerged() - l_merged)));
        Apply(l_expected, l_rooms);
        Compare(l_tree, l_expected);
    }

    // Counts and marks changing on a long list: the list's model does not tell its views of each row (each
    // notice has the view walk the rows to find the one that changed, and a sorting list copy its rows),
    // even when the list sorts by the column that changed: the rows that must move go to their places
    // together. Either way the rows end as the lists say, in order.
    void rowChangesOnALongListAreQuiet_data()
    {
        QTest::addColumn<int>("sortColumn");
        QTest::newRow("sorted by name") << 0;
        QTest::newRow("sorted by users") << 1;
    }
    void rowChangesOnALongListAreQuiet()
    {
        QFETCH(int, sortColumn);
        WatchedList l_watched;
        QTreeWidget& l_tree = l_watched.tree;
        RoomList& l_list = l_watched.list;
        l_tree.sortByColumn(sortColumn, Qt::AscendingOrder);

        const int l_rooms = g_roomRowsSortedAtOnce + 500;
        Rooms l_first = PublicRooms(0, l_rooms, 1);
        for (int l_i = 0; l_i < 2000; ++l_i)
        {
            l_first.member << l_first.publicNames[l_i * 5];
            l_first.memberCounts << 2;
        }
        Deliver(l_first.Frame());
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        QCoreApplication::processEvents();
        QVERIFY(!l_list.Filling());

        int l_notices = 0;
        connect(l_tree.model(), &QAbstractItemModel::dataChanged, this, [&l_notices] { ++l_notices; });
        const int l_quiet = l_list.QuietChanges();
        // Every count changes, and the member rooms lose their mark.
        const Rooms l_second = PublicRooms(0, l_rooms, 2);
        Deliver(l_second.Frame());
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        QVERIFY(!l_list.Filling());

        std::map<QString, Expected> l_expected;
        Apply(l_expected, l_first);
        Apply(l_expected, l_second);
        QCOMPARE(l_notices, 0);
        QVERIFY(l_list.QuietChanges() - l_quiet >= l_rooms * 4 / 5);
        if (sortColumn == 0)
        {
            Compare(l_tree, l_expected);
            return;
        }
        QCoreApplication::processEvents();
        QCOMPARE(l_tree.topLevelItemCount(), l_rooms);
        for (int l_i = 0; l_i < l_tree.topLevelItemCount(); ++l_i)
        {
            const QTreeWidgetItem* lp_row = l_tree.topLevelItem(l_i);
            const Expected& l_room = l_expected[lp_row->text(0)];
            QCOMPARE(lp_row->text(1), l_room.count);
            QCOMPARE(Marks(lp_row), l_room.marks);
            if (l_i > 0)
                QVERIFY(!RoomCountLess(lp_row->text(1), l_tree.topLevelItem(l_i - 1)->text(1)));
        }
    }

    // New rooms on a long list the user is reading: the rows in view stay in view, the picked row stays
    // picked, and the new rows are in their places.
    void newRoomsKeepTheReaderWhereHeWas_data()
    {
        QTest::addColumn<QStringList>("added");
        QTest::newRow("one above the view") << QStringList{"aaa new"};
        QTest::newRow("one in the view") << QStringList{"room 50003 new"};
        QTest::newRow("one below the view") << QStringList{"zzz new"};
        QStringList l_many;
        for (int l_i = 0; l_i < 3 * g_roomRowsPlacedOneByOne; ++l_i)
            l_many << QStringLiteral("new %1").arg(l_i);
        QTest::newRow("more than go one by one") << l_many;
    }
    void newRoomsKeepTheReaderWhereHeWas()
    {
        QFETCH(QStringList, added);
        WatchedList l_watched(true);
        QTreeWidget& l_tree = l_watched.tree;
        RoomList& l_list = l_watched.list;
        const Rooms l_rooms = PublicRooms(0, g_roomRowsSortedAtOnce, 1);
        SetSetting("accept_room_list", "yes");
        QVERIFY(mp_session->Deliver(l_rooms.Frame()));
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        QCoreApplication::processEvents();

        QTreeWidgetItem* const lp_top = l_tree.topLevelItem(g_roomRowsSortedAtOnce / 2);
        QTreeWidgetItem* const lp_picked = l_tree.topLevelItem(g_roomRowsSortedAtOnce / 2 + 3);
        l_tree.scrollToItem(lp_top, QAbstractItemView::PositionAtTop);
        l_tree.setCurrentItem(lp_picked);
        QCOMPARE(l_tree.itemAt(QPoint(0, 0)), lp_top);
        const int l_takenOut = l_list.RowsTakenOut();

        Rooms l_more;
        l_more.publicNames = added;
        for (int l_i = 0; l_i < added.size(); ++l_i)
            l_more.publicCounts << 4;
        SetSetting("accept_room_list", "yes");
        QVERIFY(mp_session->Deliver(l_more.Frame()));
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        QCoreApplication::processEvents();

        QCOMPARE(l_tree.itemAt(QPoint(0, 0)), lp_top);
        QCOMPARE(l_tree.currentItem(), lp_picked);
        QCOMPARE(l_tree.selectedItems(), QList<QTreeWidgetItem*>{lp_picked});
        if (added.size() <= g_roomRowsPlacedOneByOne)
            QCOMPARE(l_list.RowsTakenOut(), l_takenOut);
        std::map<QString, Expected> l_expected;
        Apply(l_expected, l_rooms);
        Apply(l_expected, l_more);
        Compare(l_tree, l_expected);
    }

    // A reader of a long or a short list, in every order it sorts by: a room that comes above or below the
    // rows in view, one that goes, and one whose place in that order changes (a mark when sorted by name,
    // its count when sorted by users) across the row at the top of the view leave that row at the top and
    // the picked row picked. A long list is never sorted whole under the reader; a short one sorts itself,
    // which keeps the view's offset and not its rows, and the view follows its top row.
    void theReaderKeepsHisPlaceInEveryOrder_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("descending");
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("rows");
        for (const int l_rows : {g_roomRowsSortedAtOnce, 2000})
            for (const int l_column : {0, 1})
                for (const bool l_descending : {false, true})
                    for (const char* lp_change : {"added above", "added below", "removed above",
                                                  "removed below", "moved above", "moved below"})
                        QTest::addRow("%d rows by %s, %s, %s", l_rows, l_column == 0 ? "name" : "users",
                                      l_descending ? "descending" : "ascending", lp_change)
                            << l_column << l_descending << QString::fromLatin1(lp_change) << l_rows;
    }
    void theReaderKeepsHisPlaceInEveryOrder()
    {
        QFETCH(int, column);
        QFETCH(bool, descending);
        QFETCH(QString, change);
        QFETCH(int, rows);
        WatchedList l_watched(true);
        QTreeWidget& l_tree = l_watched.tree;
        l_tree.sortByColumn(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
        // A member room sorts first by name, and last from high to low; without its mark it sorts last, or
        // first from high to low.
        Rooms l_rooms = PublicRooms(0, rows, 1);
        l_rooms.member << QStringLiteral("zzz member");
        l_rooms.memberCounts << 4;
        Deliver(l_rooms.Frame());
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        QCoreApplication::processEvents();
        const int l_rows = l_tree.topLevelItemCount();
        QTreeWidgetItem* const lp_top = l_tree.topLevelItem(l_rows / 2);
        QTreeWidgetItem* const lp_picked = l_tree.topLevelItem(l_rows / 2 + 3);
        l_tree.scrollToItem(lp_top, QAbstractItemView::PositionAtTop);
        l_tree.setCurrentItem(lp_picked);
        QCOMPARE(l_tree.itemAt(QPoint(0, 0)), lp_top);
        int l_sorts = 0;
        connect(l_tree.model(), &QAbstractItemModel::layoutChanged, this, [&l_sorts] { ++l_sorts; });

        // A room comes or moves to the start or the end of the list as it stands: above or below the view.
        const bool l_above = change.endsWith(QLatin1String("above"));
        // Towards the low end of the order the list sorts by.
        const bool l_low = l_above != descending;
        const QString l_above4 = l_tree.topLevelItem(l_rows / 4)->text(0);
        const QString l_below4 = l_tree.topLevelItem(3 * l_rows / 4)->text(0);
        Rooms l_more;
        l_more.member = l_rooms.member;
        l_more.memberCounts = l_rooms.memberCounts;
        QString l_changed;
        int l_rowsAfter = l_rows;
        if (change.startsWith(QLatin1String("added")))
        {
            l_changed = column == 1 ? QStringLiteral("new room")
                        : l_low     ? QStringLiteral("aaa new")
                                    : QStringLiteral("zzz new");
            l_more.publicNames << l_changed;
            l_more.publicCounts << (column == 0 ? 4 : l_low ? 0 : 1000);
            ++l_rowsAfter;
        }
        else if (change.startsWith(QLatin1String("removed")))
        {
            d.GetType("room")->HasItem(Value(l_above ? l_above4 : l_below4)).Remove();
            --l_rowsAfter;
        }
        else if (column == 1)
        {
            l_changed = l_above ? l_below4 : l_above4;
            l_more.publicNames << l_changed;
            l_more.publicCounts << (l_low ? 0 : 1000);
        }
        else if (l_low)
        {
            l_changed = l_above ? l_below4 : l_above4;
            l_more.member << l_changed;
            l_more.memberCounts << 4;
        }
        else
        {
            l_changed = QStringLiteral("zzz member");
            l_more.member.clear();
            l_more.memberCounts.clear();
        }
        if (!change.startsWith(QLatin1String("removed")))
            Deliver(l_more.Frame());
        // A short list sorts the rows that came when the event loop turns, and the view follows after.
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        QCoreApplication::processEvents();
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());

        QCOMPARE(l_tree.itemAt(QPoint(0, 0)), lp_top);
        QCOMPARE(l_tree.currentItem(), lp_picked);
        QCOMPARE(l_tree.selectedItems(), QList<QTreeWidgetItem*>{lp_picked});
        if (rows >= g_roomRowsSortedAtOnce)
            QCOMPARE(l_sorts, 0);
        QVERIFY(l_tree.isSortingEnabled());
        QCOMPARE(l_tree.sortColumn(), column);
        QCOMPARE(l_tree.topLevelItemCount(), l_rowsAfter);
        // In order, the changed room on its side of the view.
        const int l_topIndex = l_tree.indexOfTopLevelItem(lp_top);
        for (int l_i = 0; l_i < l_tree.topLevelItemCount(); ++l_i)
        {
            const QTreeWidgetItem* lp_row = l_tree.topLevelItem(l_i);
            if (lp_row->text(0) == l_changed)
                QCOMPARE(l_i < l_topIndex, l_above);
            if (l_i == 0)
                continue;
            const QTreeWidgetItem* lp_low = l_tree.topLevelItem(descending ? l_i : l_i - 1);
            const QTreeWidgetItem* lp_high = l_tree.topLevelItem(descending ? l_i - 1 : l_i);
            QVERIFY2(column == 0 ? !RoomNameLess(lp_high->text(0), lp_low->text(0))
                                 : !RoomCountLess(lp_high->text(1), lp_low->text(1)),
                     qPrintable(lp_low->text(0) + QStringLiteral(" / ") + lp_high->text(0)));
        }
    }

    // Rooms leaving the store (no list names them any more) at every stage of a long list's fill, or once
    // it is done: their rows leave together, each stage going on from where it was, and the list ends as
    // a fill of the rooms that stay would leave it, the picked row and the rows in view where they were.
    // Rows are deleted a slice at a time, out of the list.
    void rowsOfRoomsThatGoLeaveTogether_data()
    {
        QTest::addColumn<int>("units");
        QTest::addColumn<int>("every");
        QTest::newRow("after the fill, every seventh room") << -1 << 7;
        QTest::newRow("after the fill, one room") << -1 << 100000;
        QTest::newRow("rows being made") << 1 << 7;
        QTest::newRow("rows out of the list") << 4 << 7;
        QTest::newRow("rows back, sorting still off") << 5 << 3;
    }
    void rowsOfRoomsThatGoLeaveTogether()
    {
        QFETCH(int, units);
        QFETCH(int, every);
        WatchedList l_watched(true);
        QTreeWidget& l_tree = l_watched.tree;
        RoomList& l_list = l_watched.list;
        QTreeWidgetItem* lp_top = nullptr;
        QTreeWidgetItem* lp_picked = nullptr;
        // A long list read to its end; or one applied in the turn it comes, whose fill is then stopped.
        const Rooms l_rooms = PublicRooms(0, units < 0 ? g_roomRowsSortedAtOnce + 500 : 3 * g_roomRowsPerSlice + 11, 1);
        if (units < 0)
        {
            SetSetting("accept_room_list", "yes");
            QVERIFY(mp_session->Deliver(l_rooms.Frame()));
            QVERIFY(TurnScheduler::Instance().RunUntilIdle());
            QCoreApplication::processEvents();
            QVERIFY(!l_list.Filling());
            lp_top = l_tree.topLevelItem(g_roomRowsSortedAtOnce / 2 + 1);
            lp_picked = l_tree.topLevelItem(g_roomRowsSortedAtOnce / 2 + 3);
            l_tree.scrollToItem(lp_top, QAbstractItemView::PositionAtTop);
            l_tree.setCurrentItem(lp_picked);
            QCOMPARE(l_tree.itemAt(QPoint(0, 0)), lp_top);
        }
        else
        {
            Deliver(l_rooms.Frame());
            for (int l_unit = 0; l_unit < units; ++l_unit)
                l_list.FillSlice();
            QVERIFY(l_list.Filling());
        }
        const int l_takenOut = l_list.RowsTakenOut();
        const int l_deleted = l_list.GoneRowsDeleted();

        std::map<QString, Expected> l_expected;
        Apply(l_expected, l_rooms);
        int l_madeGoing = 0;
        for (int l_i = 1; l_i < l_rooms.publicNames.size(); l_i += every)
        {
            const QString& l_name = l_rooms.publicNames[l_i];
            if ((lp_top && l_name == lp_top->text(0)) || (lp_picked && l_name == lp_picked->text(0)))
                continue;
            const ItemPtr l_room = d.GetType("room")->HasItem(Value(l_name));
            l_madeGoing += l_room.IsConnected("room_node");
            l_room.Remove();
            l_expected.erase(l_name);
        }
        int l_mostPerUnit = 0;
        while (l_list.Filling())
        {
            const int l_before = l_list.GoneRowsDeleted();
            l_list.FillSlice();
            l_mostPerUnit = std::max(l_mostPerUnit, l_list.GoneRowsDeleted() - l_before);
        }
        Compare(l_tree, l_expected);
        QVERIFY(l_mostPerUnit <= g_roomRowsPutBackPerSlice);
        // Rows made before their rooms went are deleted out of the list, in one pass or two.
        QCOMPARE(l_list.GoneRowsDeleted() - l_deleted, l_madeGoing);
        QVERIFY(l_list.RowsTakenOut() - l_takenOut <= 2);
        if (lp_top)
        {
            QCOMPARE(l_tree.currentItem(), lp_picked);
            QCOMPARE(l_tree.itemAt(QPoint(0, 0)), lp_top);
        }
    }

    // When most or all of a long list's rooms leave at once (a list of fresh names replacing the last), the
    // rows that left are walked and deleted a unit at a time: no unit walks more of them than a unit's rows,
    // however many left, and the rows that stay end in order.
    void manyRowsThatGoAreWalkedInUnits_data()
    {
        QTest::addColumn<int>("every");
        QTest::newRow("every room") << 1;
        QTest::newRow("all but every hundredth room") << -100;
    }
    void manyRowsThatGoAreWalkedInUnits()
    {
        QFETCH(int, every);
        WatchedList l_watched;
        QTreeWidget& l_tree = l_watched.tree;
        RoomList& l_list = l_watched.list;
        const Rooms l_rooms = PublicRooms(0, 3 * g_roomRowsPutBackPerSlice + 17, 1);
        SetSetting("accept_room_list", "yes");
        QVERIFY(mp_session->Deliver(l_rooms.Frame()));
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        QVERIFY(!l_list.Filling());

        std::map<QString, Expected> l_expected;
        Apply(l_expected, l_rooms);
        int l_going = 0;
        for (int l_i = 0; l_i < l_rooms.publicNames.size(); ++l_i)
        {
            if (every < 0 && l_i % -every == 0)
                continue;
            const QString& l_name = l_rooms.publicNames[l_i];
            d.GetType("room")->HasItem(Value(l_name)).Remove();
            l_expected.erase(l_name);
            ++l_going;
        }
        const qint64 l_walked = l_list.GoneRowsWalked();
        const int l_deleted = l_list.GoneRowsDeleted();
        qint64 l_mostPerUnit = 0;
        int l_units = 0;
        for (; l_units < 100000 && l_list.Filling(); ++l_units)
        {
            const qint64 l_before = l_list.GoneRowsWalked();
            l_list.FillSlice();
            l_mostPerUnit = std::max(l_mostPerUnit, l_list.GoneRowsWalked() - l_before);
        }
        QVERIFY(!l_list.Filling());
        QVERIFY2(l_mostPerUnit <= g_roomRowsPutBackPerSlice, qPrintable(QString::number(l_mostPerUnit)));
        // Each row that left is walked once and deleted once.
        QCOMPARE(l_list.GoneRowsWalked() - l_walked, qint64(l_going));
        QCOMPARE(l_list.GoneRowsDeleted() - l_deleted, l_going);
        Compare(l_tree, l_expected);
    }

    // On a short list a room that goes takes its row at once: nothing waits, nothing is taken out.
    void aShortListLosesARowAtOnce()
    {
        WatchedList l_watched;
        QTreeWidget& l_tree = l_watched.tree;
        RoomList& l_list = l_watched.list;
        const Rooms l_rooms = PublicRooms(0, 300, 1);
        Deliver(l_rooms.Frame());
        while (l_list.Filling())
            l_list.FillSlice();
        std::map<QString, Expected> l_expected;
        Apply(l_expected, l_rooms);
        const int l_takenOut = l_list.RowsTakenOut();
        d.GetType("room")->HasItem(Value(l_rooms.publicNames[17])).Remove();
        l_expected.erase(l_rooms.publicNames[17]);
        QVERIFY(!l_list.Filling());
        Compare(l_tree, l_expected);
        QCOMPARE(l_list.RowsTakenOut(), l_takenOut);
    }

    // The list may go while rows of rooms that left wait, are out of it or are being deleted.
    void aListGoingWhileRowsLeave_data()
    {
        QTest::addColumn<int>("units");
        QTest::newRow("rows waiting to leave") << 0;
        QTest::newRow("rows out of the list") << 2;
        QTest::newRow("rows being deleted") << 3;
    }
    void aListGoingWhileRowsLeave()
    {
        QFETCH(int, units);
        auto lp_tree = std::make_unique<QTreeWidget>();
        QTabWidget l_tabs;
        lp_tree->setSortingEnabled(true);
        auto lp_list = std::make_unique<RoomList>(lp_tree.get(), &l_tabs);
        lp_list->Watch();
        const Rooms l_rooms = PublicRooms(0, g_roomRowsSortedAtOnce + 500, 1);
        SetSetting("accept_room_list", "yes");
        QVERIFY(mp_session->Deliver(l_rooms.Frame()));
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        const int l_before = TasksBesideTheTrim();
        for (int l_i = 0; l_i < l_rooms.publicNames.size(); l_i += 2)
            d.GetType("room")->HasItem(Value(l_rooms.publicNames[l_i])).Remove();
        for (int l_unit = 0; l_unit < units; ++l_unit)
            lp_list->FillSlice();
        QVERIFY(lp_list->Filling());
        QCOMPARE(TasksBesideTheTrim(), l_before + 1);
        lp_list.reset();
        QCOMPARE(TasksBesideTheTrim(), l_before);
        lp_tree.reset();
        QCOMPARE(int(d.GetType("room_node")->ItemCount()), int(d.GetType("room")->ItemCount()));
    }

    // The fill's task goes with its list at every stage: the runner has nothing left to step.
    void theFillsTaskGoesWithTheList_data()
    {
        QTest::addColumn<int>("units");
        QTest::newRow("rows being made") << 1;
        QTest::newRow("rows out of the list") << 3;
        QTest::newRow("rows back, sorting still off") << 4;
    }
    void theFillsTaskGoesWithTheList()
    {
        QFETCH(int, units);
        auto lp_tree = std::make_unique<QTreeWidget>();
        QTabWidget l_tabs;
        lp_tree->setSortingEnabled(true);
        auto lp_list = std::make_unique<RoomList>(lp_tree.get(), &l_tabs);
        lp_list->Watch();
        const int l_before = TasksBesideTheTrim();
        Deliver(PublicRooms(0, 2 * g_roomRowsPerSlice + 5, 1).Frame());
        for (int l_unit = 0; l_unit < units; ++l_unit)
            lp_list->FillSlice();
        QVERIFY(lp_list->Filling());
        QCOMPARE(TasksBesideTheTrim(), l_before + 1);
        lp_list.reset();
        QCOMPARE(TasksBesideTheTrim(), l_before);
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        lp_tree.reset();
    }
};

QUORVANE_TEST_MAIN(TestRoomList)
#include "tst_room_list.moc"
