// The room tab against a scripted server: a join of thousands fills its list and the room's count, rows
// as the server describes them, room lines shown escaped, one leave request when the tab is closed and
// none once shutdown has begun or the server took the room away, a rejoin on reconnection, and the
// room's toolbar registration.
#include "ChatFixture.h"
#include "OneUnitATurn.h"
#include "FunctionHandler.h"
#include "ServerFixture.h"
#include "TestMain.h"
#include "ThrownKinds.h"
#include "chat/ChatConversation.h"
#include "chat/ChatLog.h"
#include "chat/RoomForm.h"
#include "store/GeneralFunctions.h"
#include "store/Settings.h"
#include "store/TurnScheduler.h"
#include "sharing/SharedFoldersManager.h"
#include "ui/ActionSetToolBar.h"
#include "ui/ShowIsOver.h"
#include "users/UserNoteDialog.h"
#include "users/UsersTypes.h"

#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QHeaderView>
#include <QTreeWidget>
#include <QWidgetAction>

#include <functional>
#include <memory>
#include <stdexcept>

namespace
{

QList<ServerMessages::RoomUser> ManyUsers(int i_count)
{
    QList<ServerMessages::RoomUser> l_users;
    for (int l_index = 0; l_index < i_count; ++l_index)
    {
        ServerMessages::RoomUser l_user;
        l_user.name = QStringLiteral("user%1").arg(l_index, 5, 10, QLatin1Char('0'));
        l_user.stats.speed = quint32(l_index);
        l_user.stats.files = quint32(l_index);
        l_user.country = QStringLiteral("DE");
        l_users << l_user;
    }
    return l_users;
}

ServerMessages::RoomUser OneUser(const QString& i_name, quint32 i_speed, quint32 i_files,
                                 const QString& i_country)
{
    ServerMessages::RoomUser l_user;
    l_user.name = i_name;
    l_user.stats.speed = i_speed;
    l_user.stats.files = i_files;
    l_user.country = i_country;
    return l_user;
}

QString RoomCount(const QString& i_room)
{
    return d.GetType("room")->GetItem(Value(i_room))["user_count"].AsString();
}

// Watches the room's leave as another part of the window would, from after the tab's own watch.
class LaterWatcher : public DataHandler
{
public:
    LaterWatcher(const ItemPtr& i_room, const QPointer<RoomForm>& i_tab) : m_tab(i_tab)
    {
        PathNode* lp_left = new PathNode(i_room);
        new PathNode(lp_left, "in_room", 5);
        d.AddPathEventHandler(lp_left, AddHandler(new EventHandler<LaterWatcher, ItemPtr>(this, &LaterWatcher::OnLeft)));
    }
    void OnLeft(ItemPtr)
    {
        ++calls;
        tabThere = !m_tab.isNull();
    }
    int calls = 0;
    bool tabThere = false;

private:
    const QPointer<RoomForm>& m_tab;
};

QStringList LeaveRequests(const Session& i_session)
{
    QStringList l_rooms;
    for (const WireFrame& l_frame : const_cast<Session&>(i_session).Scripted().Frames(15))
        l_rooms << FrameReader(l_frame.body).ReadText();
    return l_rooms;
}

// The bar's buttons as "caption", or "(caption)" when hidden, in bar order.
QStringList Shown()
{
    QStringList l_shown;
    for (QAction* lp_action : actionBar->actions())
    {
        if (qobject_cast<QWidgetAction*>(lp_action) || lp_action->text().isEmpty())
            continue;
        l_shown << (lp_action->isVisible() ? lp_action->text()
                                           : QStringLiteral("(%1)").arg(lp_action->text()));
    }
    return l_shown;
}

// Store handlers that a test installs; they go with it.
class Handlers : public DataHandler
{
public:
    template <class T> EventHandlerBase<T>* Make(std::function<void(T)> i_function)
    {
        return AddHandler(new FunctionHandler<T>(std::move(i_function)));
    }
};

// The diagnostic log lines of one category while it is installed.
class CategorySink : public LogSink
{
public:
    explicit CategorySink(QString i_category) : m_category(std::move(i_category)), mp_previous(SetLogSink(this)) {}
    ~CategorySink() override { SetLogSink(mp_previous); }
    void Log(const QString& i_category, int, const QString& i_message, const ItemPtr&) override
    {
        if (i_category == m_category)
            lines << i_message;
    }
    QStringList lines;

private:
    QString m_category;
    LogSink* mp_previous;
};

// What follows "[bob] " in each shown paragraph, or in each log line, in order.
QStringList BobsLines(const QString& i_text)
{
    QStringList l_lines;
    for (const QString& l_line : i_text.split(QLatin1Char('\n')))
    {
        const qsizetype l_at = l_line.indexOf(QStringLiteral("[bob] "));
        if (l_at >= 0)
            l_lines << l_line.mid(l_at + 6);
    }
    return l_lines;
}

// The number of the latest "burst N" line the view shows, or -1.
int LatestBurstLine(const QTextEdit* ip_view)
{
    const QString l_text = ip_view->toPlainText();
    const qsizetype l_at = l_text.lastIndexOf(QStringLiteral("burst "));
    if (l_at < 0)
        return -1;
    return l_text.mid(l_at + 6, 4).section(QLatin1Char(' '), 0, 0).toInt();
}

} // namespace

class RoomFormTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        DeclareChatSchemaOnce();
        if (!d.HasType("user_note"))
            DeclareUsersTypes();
        if (!d.HasType("user_note_dialog"))
            UserNoteDialog::Init();
        // The per-user menu reads sharing's `unshared` flag.
        if (!d.HasType("unshared"))
            SharedFoldersManager::CreateData(nullptr);
        ActionSetToolBar* lp_bar = new ActionSetToolBar();
        lp_bar->Init();
    }

    void init()
    {
        ResetChatStore();
        g_showIsOver = false;
    }

    void joinOfThousandsFillsListAndCount()
    {
        Session l_session;
        QVERIFY(l_session.Login());
        RoomForm l_tab(QStringLiteral("lobby"));
        QVERIFY(l_session.Deliver(ServerMessages::JoinedRoom(QStringLiteral("lobby"), ManyUsers(3000))));
        QCOMPARE(l_tab.UserList()->topLevelItemCount(), 3000);
        QCOMPARE(RoomCount(QStringLiteral("lobby")), QStringLiteral("3000"));
        // Sorted by name from the start.
        QCOMPARE(l_tab.UserList()->topLevelItem(0)->text(2), QStringLiteral("user00000"));
        QCOMPARE(l_tab.UserList()->topLevelItem(2999)->text(2), QStringLiteral("user02999"));

        // One leaves: the row goes and the count follows; a leave of somebody without a row changes nothing.
        QVERIFY(l_session.Deliver(
            ServerMessages::UserLeftRoom(QStringLiteral("lobby"), QStringLiteral("user00007"))));
        QVERIFY(!l_tab.UserRow(QStringLiteral("user00007")));
        QCOMPARE(RoomCount(QStringLiteral("lobby")), QStringLiteral("2999"));
        QVERIFY(l_session.Deliver(
            ServerMessages::UserLeftRoom(QStringLiteral("lobby"), QStringLiteral("nobody"))));
        QCOMPARE(RoomCount(QStringLiteral("lobby")), QStringLiteral("2999"));
    }

    // A row costs the tab no type looked up by name: a join of a thousand users looks up about as many
    // types as a join of ten, whether the users are plain, noted or hold the room.
    void rowsLookNoTypeUpByName()
    {
        Session l_session;
        QVERIFY(l_session.Login());
        RoomForm l_small(QStringLiteral("small"));
        RoomForm l_large(QStringLiteral("large"));
        const auto l_lookupsOf = [&l_session](const QString& i_room, int i_users)
        {
            QList<ServerMessages::RoomUser> l_users = ManyUsers(i_users);
            const QString l_owner = l_users.front().name;
            d.GetType("user")->GetItem(Value(l_users.back().name)).Connect(d.GetType("user_note")->GetItem(Value("n")));
            const uint64_t l_before = Data::TypeLookups();
            if (!l_session.Deliver(ServerMessages::JoinedRoom(i_room, l_users, true, l_owner, {l_users.back().name})))
                return ~uint64_t(0);
            return Data::TypeLookups() - l_before;
        };
        const uint64_t l_few = l_lookupsOf(QStringLiteral("small"), 10);
        const uint64_t l_many = l_lookupsOf(QStringLiteral("large"), 1000);
        QVERIFY(l_few != ~uint64_t(0) && l_many != ~uint64_t(0));
        QCOMPARE(l_large.UserList()->topLevelItemCount(), 1000);
        QCOMPARE(RoomCount(QStringLiteral("large")), QStringLiteral("1000"));
        QVERIFY(l_large.UserRow(QStringLiteral("user00000"))->font(2).underline());
        QVERIFY(l_large.UserRow(QStringLiteral("user00999"))->font(2).bold());
        QVERIFY(!l_large.UserRow(QStringLiteral("user00999"))->icon(3).isNull());
        QCOMPARE(l_large.UserRow(QStringLiteral("user00999"))->text(4), QStringLiteral("999"));
        QVERIFY(!l_large.UserRow(QStringLiteral("user00999"))->icon(1).isNull());
        QVERIFY2(l_many <= l_few + 100,
                 qPrintable(QStringLiteral("%1 lookups for 10 users, %2 for 1000").arg(l_few).arg(l_many)));
    }

    // A join applied over many turns, the event loop running between them: the list is sorted once, by the
    // column the user chose, when the last row is in, not all over again after every turn's rows.
    void aJoinOverManyTurnsSortsTheListOnce()
    {
        Session l_session;
        QVERIFY(l_session.Login());
        RoomForm l_tab(QStringLiteral("lobby"));
        l_tab.UserList()->sortByColumn(2, Qt::DescendingOrder);
        int l_sorts = 0;
        QObject::connect(l_tab.UserList()->model(), &QAbstractItemModel::layoutChanged, &l_tab,
                         [&l_sorts] { ++l_sorts; });
        int l_turnsWithRows = 0;
        {
            OneUnitATurn l_slow;
            QVERIFY(l_session.Scripted().SendRaw(ServerMessages::JoinedRoom(QStringLiteral("lobby"), ManyUsers(3000))));
            QVERIFY(ScriptedServer::SpinUntil(
                [&]
                {
                    const int l_rows = l_tab.UserList()->topLevelItemCount();
                    l_turnsWithRows += l_rows > 0 && l_rows < 3000;
                    return l_rows == 3000 && !l_session.Client().JoinPending();
                },
                60000));
        }
        QCoreApplication::processEvents();
        QVERIFY(l_turnsWithRows > 1);
        QVERIFY2(l_sorts <= 2, qPrintable(QString::number(l_sorts)));
        QVERIFY(l_tab.UserList()->isSortingEnabled());
        QCOMPARE(l_tab.UserList()->header()->sortIndicatorSection(), 2);
        QCOMPARE(l_tab.UserList()->header()->sortIndicatorOrder(), Qt::DescendingOrder);
        QCOMPARE(l_tab.UserList()->topLevelItem(0)->text(2), QStringLiteral("user02999"));
        QCOMPARE(l_tab.UserList()->topLevelItem(2999)->text(2), QStringLiteral("user00000"));
    }

    void rowCells_data()
    {
        QTest::addColumn<quint32>("speed");
        QTest::addColumn<quint32>("files");
        QTest::addColumn<QString>("country");
        QTest::addColumn<QString>("filesText");
        QTest::addColumn<QString>("speedText");
        QTest::addColumn<bool>("flag");
        QTest::newRow("nothing shared") << 0u << 0u << QString() << QString() << QString() << false;
        QTest::newRow("1536 B/s, seven digits")
            << 1536u << 1234567u << QStringLiteral("FR") << QStringLiteral("1,234,567")
            << QStringLiteral("1.5") << true;
        QTest::newRow("512 B/s") << 512u << 999u << QStringLiteral("de") << QStringLiteral("999")
                                 << QStringLiteral("0.5") << true;
    }
    void rowCells()
    {
        QFETCH(quint32, speed);
        QFETCH(quint32, files);
        QFETCH(QString, country);
        QFETCH(QString, filesText);
        QFETCH(QString, speedText);
        QFETCH(bool, flag);
        Session l_session;
        QVERIFY(l_session.Login());
        RoomForm l_tab(QStringLiteral("lobby"));
        QVERIFY(l_session.Deliver(ServerMessages::JoinedRoom(
            QStringLiteral("lobby"), {OneUser(QStringLiteral("eve"), speed, files, country)})));
        QTreeWidgetItem* lp_row = l_tab.UserRow(QStringLiteral("eve"));
        QVERIFY(lp_row);
        QCOMPARE(lp_row->text(4), filesText);
        // The count shows whole in this platform's font.
        const int l_width = l_tab.UserList()->columnWidth(4);
        l_tab.UserList()->resizeColumnToContents(4);
        QVERIFY(l_width >= l_tab.UserList()->columnWidth(4));
        QCOMPARE(lp_row->text(5), speedText);
        QCOMPARE(!lp_row->icon(1).isNull(), flag);
    }

    void ownerAndOperatorsStandOut()
    {
        Session l_session;
        QVERIFY(l_session.Login());
        RoomForm l_tab(QStringLiteral("club"));
        QVERIFY(l_session.Deliver(ServerMessages::JoinedRoom(
            QStringLiteral("club"),
            {OneUser("boss", 1, 1, "DE"), OneUser("op", 1, 1, "DE"), OneUser("guest", 1, 1, "DE")}, true,
            QStringLiteral("boss"), {QStringLiteral("op")})));
        QVERIFY(l_tab.UserRow("boss")->font(2).bold());
        QVERIFY(l_tab.UserRow("boss")->font(2).underline());
        QVERIFY(l_tab.UserRow("op")->font(2).bold());
        QVERIFY(!l_tab.UserRow("op")->font(2).underline());
        QVERIFY(!l_tab.UserRow("guest")->font(2).bold());
        QVERIFY(l_session.Deliver(
            ServerMessages::PrivateRoomOperatorRemoved(QStringLiteral("club"), QStringLiteral("op"))));
        QVERIFY(!l_tab.UserRow("op")->font(2).bold());
    }

    void noteColumn()
    {
        Session l_session;
        QVERIFY(l_session.Login());
        RoomForm l_tab(QStringLiteral("lobby"));
        QVERIFY(l_session.Deliver(ServerMessages::JoinedRoom(
            QStringLiteral("lobby"), {OneUser("noted", 1, 1, "DE"), OneUser("plain", 1, 1, "DE")})));
        const ItemPtr l_noted = d.GetType("user")->GetItem(Value("noted"));
        l_noted.Connect(d.GetType("user_note")->GetItem(Value("owes me a file")));
        QVERIFY(!l_tab.UserRow("noted")->icon(3).isNull());
        QVERIFY(l_tab.UserRow("plain")->icon(3).isNull());

        // Only a click on a note cell opens the note.
        l_tab.OnUserItemClicked(l_tab.UserRow("noted"), 2);
        l_tab.OnUserItemClicked(l_tab.UserRow("plain"), 3);
        for (QWidget* lp_top : QApplication::topLevelWidgets())
            QVERIFY(!(qobject_cast<UserNoteDialog*>(lp_top) && lp_top->isVisible()));
        l_tab.OnUserItemClicked(l_tab.UserRow("noted"), 3);
        UserNoteDialog* lp_dialog = UserNoteDialog::GetDialog(QStringLiteral("noted"));
        QVERIFY(lp_dialog->isVisible());
        QCOMPARE(lp_dialog->User(), QStringLiteral("noted"));
        lp_dialog->close();

        l_noted.Disconnect("user_note");
        QVERIFY(l_tab.UserRow("noted")->icon(3).isNull());
    }

    void roomLinesAreEscaped()
    {
        Session l_session;
        QVERIFY(l_session.Login());
        RoomForm l_tab(QStringLiteral("lobby"));
        QVERIFY(l_session.Deliver(ServerMessages::RoomChat(QStringLiteral("lobby"),
                                                           QStringLiteral("<b>mallory</b>"),
                                                           QStringLiteral("<img src=\"x.png\"> & hi"))));
        QVERIFY(l_session.Deliver(ServerMessages::RoomChat(QStringLiteral("elsewhere"), QStringLiteral("bob"),
                                                           QStringLiteral("not here"))));
        const QString l_text = l_tab.ChatView()->toPlainText();
        QVERIFY2(l_text.contains(QStringLiteral("<img src=\"x.png\"> & hi")), qPrintable(l_text));
        QVERIFY(l_text.contains(QStringLiteral("<b>mallory</b>")));
        QVERIFY(!l_text.contains(QStringLiteral("not here")));
        QVERIFY(!l_tab.ChatView()->toHtml().contains(QStringLiteral("<img")));
    }

    // A burst of lines is shown a slice per turn of the event loop, and ends exactly as the same lines
    // shown one by one as they came: times, period lines, status lines between them, the log.
    void burstIsShownInSlicesAsItCame()
    {
        ManualClock l_clock;
        RoomForm l_tab(QStringLiteral("burst"), nullptr, l_clock.Function());
        QTextBrowser l_reference;
        ChatConversation l_whole(ChatLogKind::Room, QStringLiteral("burst reference"), &l_reference, l_clock.Function());
        const int l_lines = 3 * g_roomLinesPerSlice + 17;
        for (int l_i = 0; l_i < l_lines; ++l_i)
        {
            l_clock.now = ChatEpoch().addSecs(l_i + (l_i >= 150 ? 400 : 0));
            if (l_i == 150)
            {
                l_tab.CheckChatInactivity();
                l_whole.CheckChatInactivity();
            }
            const QString l_text = l_i % 7 ? QStringLiteral("line %1 <b>x</b>").arg(l_i)
                                           : QStringLiteral("/me waves %1").arg(l_i);
            l_tab.OnRoomChat(QStringLiteral("burst"), QStringLiteral("bob"), l_text);
            l_tab.OnRoomChat(QStringLiteral("elsewhere"), QStringLiteral("bob"), l_text);
            l_whole.OnRoomChat(QStringLiteral("burst reference"), QStringLiteral("bob"), l_text);
            if (l_i == 120)
            {
                l_tab.AddStatusMessage(QStringLiteral("Disconnected at 1."));
                l_whole.AddStatusMessage(QStringLiteral("Disconnected at 1."));
            }
        }
        QVERIFY(l_tab.Showing());
        QVERIFY(l_tab.ChatView()->document()->blockCount() <= g_roomLinesPerSlice + 1);
        int l_slices = 0;
        while (l_tab.Showing())
        {
            l_tab.ShowSlice();
            ++l_slices;
        }
        QVERIFY(l_slices >= 3);
        QCOMPARE(l_tab.ChatView()->toPlainText(), l_reference.toPlainText());
        QCOMPARE(ReadAll(ChatLogPath(ChatLogKind::Room, QStringLiteral("burst"))),
                 ReadAll(ChatLogPath(ChatLogKind::Room, QStringLiteral("burst reference"))));

        // Lines still waiting when the tab goes are logged all the same.
        {
            RoomForm l_gone(QStringLiteral("gone"), nullptr, l_clock.Function());
            for (int l_i = 0; l_i < 2 * g_roomLinesPerSlice; ++l_i)
                l_gone.OnRoomChat(QStringLiteral("gone"), QStringLiteral("bob"), QStringLiteral("x"));
            QVERIFY(l_gone.Showing());
        }
        QCOMPARE(ReadAll(ChatLogPath(ChatLogKind::Room, QStringLiteral("gone"))).count('\n'),
                 2 * g_roomLinesPerSlice);
    }

    // A handler of the shown view's scrolling to its end throws, once, in the first slice of a burst. The
    // burst is shown and logged whole all the same, on the turns without another line to start them, nothing
    // reaches the caller, and the lines that come afterwards follow it in order, as one by one.
    void aSliceThatThrowsHoldsNoLineBack()
    {
        ManualClock l_clock;
        RoomForm l_tab(QStringLiteral("thrown"), nullptr, l_clock.Function());
        l_tab.resize(600, 400);
        l_tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&l_tab));
        QTextBrowser l_reference;
        ChatConversation l_oneByOne(ChatLogKind::Room, QStringLiteral("thrown reference"), &l_reference,
                                    l_clock.Function());
        auto l_armed = std::make_shared<bool>(true);
        QObject::connect(l_tab.ChatView()->verticalScrollBar(), &QScrollBar::valueChanged, &l_tab,
                         [l_armed]
                         {
                             if (!*l_armed)
                                 return;
                             *l_armed = false;
                             throw std::runtime_error("view handler failed");
                         });
        int l_next = 0;
        const auto l_lines = [&](int i_count)
        {
            for (int l_end = l_next + i_count; l_next < l_end; ++l_next)
            {
                const QString l_text = QStringLiteral("line %1").arg(l_next);
                l_tab.OnRoomChat(QStringLiteral("thrown"), QStringLiteral("bob"), l_text);
                l_oneByOne.OnRoomChat(QStringLiteral("thrown reference"), QStringLiteral("bob"), l_text);
            }
        };
        l_lines(3 * g_roomLinesPerSlice + 17);
        bool l_escaped = false;
        try
        {
            TurnScheduler::Instance().RunUntilIdle();
        }
        catch (...)
        {
            l_escaped = true;
        }
        QVERIFY(!l_escaped);
        QVERIFY(!*l_armed);
        QVERIFY(!l_tab.Showing());
        QCOMPARE(l_tab.ChatView()->toPlainText(), l_reference.toPlainText());

        l_lines(5);
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        QVERIFY(!l_tab.Showing());
        QCOMPARE(l_tab.ChatView()->toPlainText(), l_reference.toPlainText());
        QCOMPARE(ReadAll(ChatLogPath(ChatLogKind::Room, QStringLiteral("thrown"))),
                 ReadAll(ChatLogPath(ChatLogKind::Room, QStringLiteral("thrown reference"))));
    }

    // Reading a setting throws while a slice gathers its lines (a handler of the store throws as the
    // setting's key is made anew): the timestamp style, read once by each line and by the inactivity check
    // queued between the fourth and the fifth, at the first, second, third or fifth line of the slice; or the
    // status colour, as the fifth line opens a new activity period and its "Chat started" line is made.
    // That line alone is dropped, with a log line; the lines gathered before it and after it are shown and
    // logged in order, a period it would have opened is opened by the next line, and the lines that come
    // next are shown and logged as usual.
    void aLineThatThrowsWhileGatheredCostsOnlyItself_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<int>("read");
        QTest::addColumn<int>("failing");
        QTest::addColumn<QString>("thrown");
        QTest::addColumn<QStringList>("periods");
        const QStringList l_oneStarted{QStringLiteral("Chat started")};
        QTest::newRow("1st line, store exception")
            << QByteArray("chat_timestamps") << 1 << 1 << QStringLiteral("store") << l_oneStarted;
        QTest::newRow("2nd line, standard exception")
            << QByteArray("chat_timestamps") << 2 << 2 << QStringLiteral("standard") << l_oneStarted;
        QTest::newRow("3rd line, anything")
            << QByteArray("chat_timestamps") << 3 << 3 << QStringLiteral("other") << l_oneStarted;
        QTest::newRow("5th line, behind the check, store exception")
            << QByteArray("chat_timestamps") << 6 << 5 << QStringLiteral("store") << l_oneStarted;
        // The check's "Chat ended" line reads the colour first.
        QTest::newRow("5th line's period line, standard exception")
            << QByteArray("color_chat_status") << 2 << 5 << QStringLiteral("standard")
            << QStringList{QStringLiteral("Chat started"), QStringLiteral("Chat ended"),
                           QStringLiteral("Chat started")};
    }
    void aLineThatThrowsWhileGatheredCostsOnlyItself()
    {
        QFETCH(QByteArray, key);
        QFETCH(int, read);
        QFETCH(int, failing);
        QFETCH(QString, thrown);
        QFETCH(QStringList, periods);
        ManualClock l_clock;
        const QString l_room = QStringLiteral("gathering %1 %2").arg(QString::fromLatin1(key)).arg(read);
        RoomForm l_tab(l_room, nullptr, l_clock.Function());
        // The first line is shown at once; the ones after it wait for the tab's step, which gathers them.
        l_tab.OnRoomChat(l_room, QStringLiteral("bob"), QStringLiteral("line 0"));
        QVERIFY(!l_tab.Showing());
        for (int l_i = 1; l_i <= 8; ++l_i)
        {
            if (l_i == 5)
            {
                // The room was quiet for longer than a period lasts: the check ends the period, and the
                // fifth line opens a new one.
                l_clock.now = l_clock.now.addMSecs(ChatActivity::InactivityMs + 60000);
                l_tab.CheckChatInactivity();
            }
            l_tab.OnRoomChat(l_room, QStringLiteral("bob"), QStringLiteral("line %1").arg(l_i));
        }
        QVERIFY(l_tab.Showing());
        // Without its key, each read makes the key, which a handler takes out again, until it throws at the
        // failing read.
        d.GetType("global")->GetItem(Value(key.toStdString())).Remove();
        int l_reads = 0;
        Handlers l_handlers;
        d.GetType("global")->itemAdded.insert(l_handlers.Make<ItemPtr>(
            [&](ItemPtr i_key)
            {
                if (i_key.AsString() != QLatin1String(key))
                    return;
                if (++l_reads == read)
                    Throw(thrown);
                i_key.Remove();
            }));
        const auto l_periods = [&]
        {
            QStringList l_lines;
            for (const QString& l_line : l_tab.ChatView()->toPlainText().split(QLatin1Char('\n')))
                for (const QString& l_period : {QStringLiteral("Chat started"), QStringLiteral("Chat ended")})
                    if (l_line.startsWith(QStringLiteral("* ") + l_period))
                        l_lines << l_period;
            return l_lines;
        };
        CategorySink l_log(QStringLiteral("Room Chat"));
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        QVERIFY(l_reads >= read);
        QStringList l_expected;
        for (int l_i = 0; l_i <= 8; ++l_i)
            if (l_i != failing)
                l_expected << QStringLiteral("line %1").arg(l_i);
        QCOMPARE(BobsLines(l_tab.ChatView()->toPlainText()), l_expected);
        QCOMPARE(BobsLines(QString::fromUtf8(ReadAll(ChatLogPath(ChatLogKind::Room, l_room)))), l_expected);
        QCOMPARE(l_log.lines.size(), 1);
        QVERIFY2(l_log.lines.front().contains(l_room), qPrintable(l_log.lines.front()));
        QCOMPARE(l_periods(), periods);

        // Then the tab goes on as usual, the lines of a later burst all shown and logged.
        for (int l_i = 9; l_i <= 12; ++l_i)
        {
            l_tab.OnRoomChat(l_room, QStringLiteral("bob"), QStringLiteral("line %1").arg(l_i));
            l_expected << QStringLiteral("line %1").arg(l_i);
        }
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        QVERIFY(!l_tab.Showing());
        QCOMPARE(BobsLines(l_tab.ChatView()->toPlainText()), l_expected);
        QCOMPARE(BobsLines(QString::fromUtf8(ReadAll(ChatLogPath(ChatLogKind::Room, l_room)))), l_expected);
        QCOMPARE(l_log.lines.size(), 1);
        QCOMPARE(l_periods(), periods);
    }

    // A slice ends with the turn that runs it: past the turn's deadline it shows one line, not a hundred,
    // and the turns after it show the rest in order.
    void aSliceEndsWithItsTurn()
    {
        ManualClock l_clock;
        RoomForm l_tab(QStringLiteral("deadline"), nullptr, l_clock.Function());
        const int l_lines = 3 * g_roomLinesPerSlice;
        for (int l_i = 0; l_i < l_lines; ++l_i)
            l_tab.OnRoomChat(QStringLiteral("deadline"), QStringLiteral("bob"),
                             QStringLiteral("line %1").arg(l_i));
        QVERIFY(l_tab.Showing());
        const QTextDocument* lp_document = l_tab.ChatView()->document();
        const int l_before = lp_document->blockCount();
        l_tab.ShowSlice(QDeadlineTimer(0));
        QCOMPARE(lp_document->blockCount(), l_before + 1);
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        QVERIFY(!l_tab.Showing());
        const QString l_text = l_tab.ChatView()->toPlainText();
        QVERIFY(l_text.contains(QStringLiteral("line %1").arg(l_lines - 1)));
        QVERIFY(l_text.indexOf(QStringLiteral("line 100")) < l_text.indexOf(QStringLiteral("line 101")));
    }

    // A slice with nothing waiting shows nothing, before any line and after a burst, whatever its deadline.
    void sliceWithNothingWaiting()
    {
        RoomForm l_tab(QStringLiteral("idle"));
        l_tab.ShowSlice(QDeadlineTimer(0));
        l_tab.ShowSlice();
        QVERIFY(!l_tab.Showing());
        QVERIFY(l_tab.ChatView()->toPlainText().isEmpty());
        for (int l_i = 0; l_i < 3; ++l_i)
            l_tab.OnRoomChat(QStringLiteral("idle"), QStringLiteral("bob"),
                             QStringLiteral("line %1").arg(l_i));
        while (l_tab.Showing())
            l_tab.ShowSlice();
        const QString l_shown = l_tab.ChatView()->toHtml();
        l_tab.ShowSlice(QDeadlineTimer(0));
        l_tab.ShowSlice();
        QCOMPARE(l_tab.ChatView()->toHtml(), l_shown);
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
    }

    // Any member can send lines as long as the server relays. After short lines taught the tab what a line
    // costs, a burst of long ones is not shown a slice of a hundred in one turn: a step takes what its
    // time holds by their length, the view stops at the deadline too, and a step past its deadline takes
    // one line. All of them are shown in the end, in order, as one by one.
    void longLinesAfterShortOnesKeepTheTurn()
    {
        ManualClock l_clock;
        RoomForm l_tab(QStringLiteral("flood"), nullptr, l_clock.Function());
        QTextBrowser l_reference;
        ChatConversation l_oneByOne(ChatLogKind::Room, QStringLiteral("flood reference"), &l_reference,
                                    l_clock.Function());
        const auto l_both = [&](const QString& i_text)
        {
            l_tab.OnRoomChat(QStringLiteral("flood"), QStringLiteral("bob"), i_text);
            l_oneByOne.OnRoomChat(QStringLiteral("flood reference"), QStringLiteral("bob"), i_text);
        };
        for (int l_i = 0; l_i < 300; ++l_i)
            l_both(QStringLiteral("short line %1 with a few words").arg(l_i));
        while (l_tab.Showing())
            l_tab.ShowSlice();
        const QString l_filler = QStringLiteral("long <words> & more ").repeated(1000);
        for (int l_i = 0; l_i <= 100; ++l_i)
            l_both(QStringLiteral("burst %1 ").arg(l_i) + l_filler);
        QVERIFY(l_tab.Showing());
        l_tab.ShowSlice(QDeadlineTimer(TurnScheduler::TurnBudgetMs));
        QVERIFY(l_tab.Showing());
        int l_latest = LatestBurstLine(l_tab.ChatView());
        QVERIFY2(l_latest < g_roomLinesPerSlice / 5,
                 qPrintable(QStringLiteral("%1 lines in a step").arg(l_latest + 1)));
        while (l_tab.Showing())
        {
            l_tab.ShowSlice(QDeadlineTimer(0));
            const int l_now = LatestBurstLine(l_tab.ChatView());
            QVERIFY2(l_now - l_latest <= 1,
                     qPrintable(QStringLiteral("from line %1 to %2").arg(l_latest).arg(l_now)));
            l_latest = l_now;
        }
        QCOMPARE(l_latest, 100);
        QCOMPARE(l_tab.ChatView()->toHtml(), l_reference.toHtml());
    }

    // What a burst costs the view and the disk in a turn does not grow with the burst: the lines shown in a
    // turn go into the view as one edit between two cuts of its bound, and into the log with one write. And
    // the burst ends exactly as the same lines shown one by one as they came: the view's whole export
    // (cuts, period and status lines, actions, links, escaped text, a paragraph separator inside a text)
    // and the log.
    void burstCostsTheSamePerTurn_data()
    {
        QTest::addColumn<int>("lines");
        QTest::newRow("300 lines") << 300;
        QTest::newRow("3,000 lines, the view cut many times") << 3000;
    }
    void burstCostsTheSamePerTurn()
    {
        QFETCH(int, lines);
        ManualClock l_clock;
        SetSetting("chat_timestamps", "activity_based");
        const QString l_room = QStringLiteral("cost %1").arg(lines);
        const QString l_referenceRoom = QStringLiteral("cost %1 line by line").arg(lines);
        RoomForm l_tab(l_room, nullptr, l_clock.Function());
        QTextBrowser l_reference;
        ChatConversation l_lineByLine(ChatLogKind::Room, l_referenceRoom, &l_reference, l_clock.Function());
        QTextDocument* lp_document = l_tab.ChatView()->document();
        int l_edits = 0;
        int l_cuts = 0;
        connect(lp_document, &QTextDocument::contentsChange, lp_document,
                [&](int i_position, int i_removed, int)
                {
                    ++l_edits;
                    l_cuts += i_position == 0 && i_removed > 0 ? 1 : 0;
                });
        const int l_pause = lines * 2 / 5;
        for (int l_i = 0; l_i < lines; ++l_i)
        {
            l_clock.now = ChatEpoch().addSecs(l_i + (l_i >= l_pause ? 400 : 0));
            if (l_i == l_pause)
            {
                l_tab.CheckChatInactivity();
                l_lineByLine.CheckChatInactivity();
            }
            QString l_text =
                QStringLiteral("  line %1 <b>&</b> %2  ").arg(l_i).arg(QString(l_i % 40, QLatin1Char('w')));
            if (l_i % 11 == 0)
                l_text = QStringLiteral("/me waves %1").arg(l_i);
            else if (l_i % 13 == 0)
                l_text += QStringLiteral(" https://example.org/%1").arg(l_i);
            else if (l_i == 177)
                l_text = QString(6000, QLatin1Char('L'));
            else if (l_i == 178)
                l_text = QStringLiteral("two") + QChar(QChar::ParagraphSeparator) + QStringLiteral("paragraphs");
            l_tab.OnRoomChat(l_room, QStringLiteral("bob"), l_text);
            l_lineByLine.OnRoomChat(l_referenceRoom, QStringLiteral("bob"), l_text);
            if (l_i % 100 == 50)
            {
                l_tab.AddStatusMessage(QStringLiteral("Disconnected at %1.").arg(l_i));
                l_lineByLine.AddStatusMessage(QStringLiteral("Disconnected at %1.").arg(l_i));
            }
        }
        QVERIFY(l_tab.Showing());
        int l_turns = 0;
        while (l_tab.Showing())
        {
            l_edits = 0;
            l_cuts = 0;
            const qint64 l_writes = ChatLogWrites();
            TurnScheduler::Instance().RunOneTurn();
            ++l_turns;
            QVERIFY2(l_edits <= 3 + 4 * l_cuts,
                     qPrintable(QStringLiteral("%1 edits, %2 cuts in a turn").arg(l_edits).arg(l_cuts)));
            QVERIFY(ChatLogWrites() - l_writes <= 1);
        }
        QVERIFY(l_turns >= lines / g_roomLinesPerSlice);
        if (lines > 1000)
            QVERIFY(!l_reference.toPlainText().contains(QStringLiteral("line 1 ")));
        QCOMPARE(l_tab.ChatView()->toHtml(), l_reference.toHtml());
        QCOMPARE(ReadAll(ChatLogPath(ChatLogKind::Room, l_room)),
                 ReadAll(ChatLogPath(ChatLogKind::Room, l_referenceRoom)));
    }

    // The lines' task is the tab's: run by the turn runner alone the burst is shown whole, and a tab closed
    // at any point of it leaves the runner nothing to step, its waiting lines logged.
    void roomLinesGoWithTheirTab_data()
    {
        QTest::addColumn<int>("turns");
        QTest::newRow("before the first turn") << 0;
        QTest::newRow("mid-burst") << 1;
        QTest::newRow("burst shown") << -1;
    }
    void roomLinesGoWithTheirTab()
    {
        QFETCH(int, turns);
        ManualClock l_clock;
        const int l_before = TurnScheduler::Instance().ActiveCount();
        const QString l_room = QStringLiteral("closing %1").arg(turns);
        const int l_lines = 30 * g_roomLinesPerSlice;
        {
            RoomForm l_tab(l_room, nullptr, l_clock.Function());
            for (int l_i = 0; l_i < l_lines; ++l_i)
                l_tab.OnRoomChat(l_room, QStringLiteral("bob"), QStringLiteral("line %1").arg(l_i));
            QVERIFY(l_tab.Showing());
            QCOMPARE(TurnScheduler::Instance().ActiveCount(), l_before + 1);
            if (turns < 0)
            {
                QVERIFY(TurnScheduler::Instance().RunUntilIdle());
                QVERIFY(!l_tab.Showing());
                QVERIFY(l_tab.ChatView()->toPlainText().contains(QStringLiteral("line %1").arg(l_lines - 1)));
            }
            for (int l_turn = 0; l_turn < turns; ++l_turn)
                TurnScheduler::Instance().RunOneTurn();
        }
        QCOMPARE(TurnScheduler::Instance().ActiveCount(), l_before);
        QVERIFY(TurnScheduler::Instance().RunUntilIdle());
        QCOMPARE(ReadAll(ChatLogPath(ChatLogKind::Room, l_room)).count('\n'), l_lines);
    }

    void enterSendsRoomChat()
    {
        Session l_session;
        QVERIFY(l_session.Login());
        RoomForm l_tab(QStringLiteral("lobby"));
        l_tab.ChatEdit()->setText(QString());
        l_tab.OnEnterPressed();
        l_tab.ChatEdit()->setText(QStringLiteral("  "));
        l_tab.OnEnterPressed();
        QVERIFY(l_tab.ChatEdit()->text().isEmpty());
        QVERIFY(l_session.FlushRequests());
        const QList<WireFrame> l_frames = l_session.Scripted().Frames(13);
        QCOMPARE(l_frames.size(), 1);
        QCOMPARE(l_frames.first().body, MessageBuilder().Str("lobby").Str("  ").Body());
        // Nothing is shown until the server relays the line back.
        QVERIFY(l_tab.ChatView()->toPlainText().isEmpty());
    }

    // Return while not logged in keeps the line in the input with one status line saying why; once the
    // session is back, Return sends it.
    void lineTypedOfflineStaysInTheInput_data()
    {
        QTest::addColumn<bool>("wasLoggedIn");
        QTest::newRow("never logged in") << false;
        QTest::newRow("connection lost") << true;
    }
    void lineTypedOfflineStaysInTheInput()
    {
        QFETCH(bool, wasLoggedIn);
        Session l_session;
        if (wasLoggedIn)
        {
            QVERIFY(l_session.Login());
            l_session.Client().Disconnect();
        }
        QVERIFY(!l_session.Client().IsConnected());
        RoomForm l_tab(QStringLiteral("lobby"));
        l_tab.ChatEdit()->setText(QStringLiteral("keep me"));
        l_tab.OnEnterPressed();
        QCOMPARE(l_tab.ChatEdit()->text(), QStringLiteral("keep me"));
        QCOMPARE(l_tab.ChatView()->toPlainText().count(
                     QStringLiteral("Not connected to the server: the line was not sent.")),
                 1);

        QVERIFY(l_session.Login());
        l_tab.OnEnterPressed();
        QVERIFY(l_tab.ChatEdit()->text().isEmpty());
        QVERIFY(l_session.FlushRequests());
        const QList<WireFrame> l_frames = l_session.Scripted().Frames(13);
        QCOMPARE(l_frames.size(), 1);
        QCOMPARE(l_frames.first().body, MessageBuilder().Str("lobby").Str("keep me").Body());
    }

    void closingSendsExactlyOneLeave()
    {
        Session l_session;
        QVERIFY(l_session.Login());
        RoomForm* lp_tab = new RoomForm(QStringLiteral("lobby"));
        QVERIFY(l_session.Deliver(ServerMessages::JoinedRoom(QStringLiteral("lobby"), ManyUsers(2))));
        delete lp_tab;
        QVERIFY(l_session.FlushRequests());
        QCOMPARE(LeaveRequests(l_session), QStringList{QStringLiteral("lobby")});
    }

    void noLeaveOnceShutdownBegan()
    {
        Session l_session;
        QVERIFY(l_session.Login());
        RoomForm* lp_tab = new RoomForm(QStringLiteral("lobby"));
        QVERIFY(l_session.Deliver(ServerMessages::JoinedRoom(QStringLiteral("lobby"), ManyUsers(2))));
        g_showIsOver = true;
        delete lp_tab;
        g_showIsOver = false;
        QVERIFY(l_session.FlushRequests());
        QVERIFY(LeaveRequests(l_session).isEmpty());
    }

    void noSessionNoCall()
    {
        RoomForm* lp_tab = nullptr;
        {
            Session l_session;
            QVERIFY(l_session.Login());
            lp_tab = new RoomForm(QStringLiteral("lobby"));
            QVERIFY(l_session.Deliver(ServerMessages::JoinedRoom(QStringLiteral("lobby"), ManyUsers(2))));
        }
        // The session is gone (the sanitizer catches any use of it); the tab must not reach for it.
        Server* lp_declarer = gp_server;
        gp_server = nullptr;
        delete lp_tab;
        gp_server = lp_declarer;
    }

    void deletesItselfWhenServerReportsLeave()
    {
        Session l_session;
        QVERIFY(l_session.Login());
        QPointer<RoomForm> lp_tab = new RoomForm(QStringLiteral("lobby"));
        QVERIFY(l_session.Deliver(ServerMessages::JoinedRoom(QStringLiteral("lobby"), ManyUsers(5))));
        QVERIFY(l_session.Deliver(ServerMessages::LeftRoom(QStringLiteral("lobby"))));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(lp_tab.isNull());
        QVERIFY(l_session.FlushRequests());
        QVERIFY(LeaveRequests(l_session).isEmpty());
    }

    // The leave is a store notification, and the tab's handler is one of its handlers: those after it still
    // find the tab, which goes once control is back in the event loop and hears nothing of the room meanwhile.
    void leaveLetsTheNotificationFinishWithTheTab()
    {
        QPointer<RoomForm> lp_tab = new RoomForm(QStringLiteral("lobby"));
        const ItemPtr l_room = d.GetType("room")->GetItem(Value("lobby"));
        l_room.NewItem("in_room");
        LaterWatcher l_watcher(l_room, lp_tab);
        l_room.Disconnect("in_room");
        QCOMPARE(l_watcher.calls, 1);
        QVERIFY(l_watcher.tabThere);

        const ItemPtr l_user = d.GetType("user")->GetItem(Value("late"));
        l_user.Connect(d.GetType("average_download_speed")->GetItem(Value("0")));
        l_user.Connect(d.GetType("shared_files_count")->GetItem(Value("0")));
        l_user.Connect(d.GetType("country_code")->GetItem(Value("")));
        l_room.Connect(l_user);
        QVERIFY(!lp_tab.isNull());
        QCOMPARE(lp_tab->UserList()->topLevelItemCount(), 0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(lp_tab.isNull());
    }

    void leaveWhileOwnMenuIsOpenDeletesLater()
    {
        QPointer<RoomForm> lp_tab = new RoomForm(QStringLiteral("lobby"));
        const ItemPtr l_room = d.GetType("room")->GetItem(Value("lobby"));
        l_room.NewItem("in_room");
        for (const char* lp_name : {"ann", "ben"})
        {
            const ItemPtr l_user = d.GetType("user")->GetItem(Value(lp_name));
            l_user.Connect(d.GetType("average_download_speed")->GetItem(Value("0")));
            l_user.Connect(d.GetType("shared_files_count")->GetItem(Value("0")));
            l_user.Connect(d.GetType("country_code")->GetItem(Value("")));
            l_room.Connect(l_user);
        }
        lp_tab->show();
        QVERIFY(QTest::qWaitForWindowExposed(lp_tab.data()));
        QTreeWidgetItem* lp_row = lp_tab->UserRow(QStringLiteral("ben"));
        QVERIFY(lp_row);
        const QPoint l_point = lp_tab->UserList()->visualItemRect(lp_row).center();
        bool l_aliveWhileOpen = false;
        QString l_firstEntry;
        QString l_menuUser;
        QTimer::singleShot(0,
                           [&]
                           {
                               // The menu is the per-user menu of the clicked row.
                               if (auto* lp_menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
                               {
                                   l_firstEntry = lp_menu->actions().value(0)->text();
                                   l_menuUser = lp_menu->actions().value(0)->data().toString();
                               }
                               // The server takes the room away while the menu runs.
                               l_room.Disconnect("in_room");
                               l_aliveWhileOpen = !lp_tab.isNull();
                               if (QWidget* lp_popup = QApplication::activePopupWidget())
                                   lp_popup->close();
                           });
        lp_tab->OnUserListContextMenuRequested(l_point);
        QCOMPARE(l_firstEntry, QStringLiteral("Message user"));
        QCOMPARE(l_menuUser, QStringLiteral("ben"));
        QVERIFY(l_aliveWhileOpen);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(lp_tab.isNull());
    }

    void reconnectRejoins()
    {
        Session l_session;
        QVERIFY(l_session.Login());
        RoomForm l_tab(QStringLiteral("lobby"));
        QVERIFY(l_session.Deliver(ServerMessages::JoinedRoom(QStringLiteral("lobby"), ManyUsers(2))));
        l_session.Client().Disconnect();
        QVERIFY(l_tab.ChatView()->toPlainText().contains(QStringLiteral("Disconnected at ")));
        QCOMPARE(l_tab.UserList()->topLevelItemCount(), 2);
        const int l_joins = l_session.Scripted().FrameCount(14);
        QVERIFY(l_session.Reconnect());
        QVERIFY(l_session.Scripted().WaitForFrameCount(14, l_joins + 1));
        QVERIFY(l_tab.ChatView()->toPlainText().contains(QStringLiteral("Reconnected at ")));
        const QList<WireFrame> l_frames = l_session.Scripted().Frames(14);
        QCOMPARE(l_frames.last().body, MessageBuilder().Str("lobby").U32(0).Body());
    }

    void toolbarRegistration_data()
    {
        QTest::addColumn<bool>("member");
        QTest::addColumn<bool>("owner");
        QTest::addColumn<bool>("autojoin");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("public room") << false << false << false
                                     << QStringList{"Auto-Join Room [off]", "Chat Log",
                                                    "(Give Up Membership)", "(Give Up Room)"};
        QTest::newRow("member") << true << false << true
                                << QStringList{"Auto-Join Room [on]", "Chat Log", "Give Up Membership",
                                               "(Give Up Room)"};
        QTest::newRow("owner") << true << true << false
                               << QStringList{"Auto-Join Room [off]", "Chat Log", "(Give Up Membership)",
                                              "Give Up Room"};
    }
    void toolbarRegistration()
    {
        QFETCH(bool, member);
        QFETCH(bool, owner);
        QFETCH(bool, autojoin);
        QFETCH(QStringList, shown);
        actionBar->Clear();
        actionBar->AddSetAction("room", "toggle_room_autojoin", "Toggle Room Autojoin", ":/icons/room_icon");
        actionBar->AddSetAction("room", "room_chat_log", "Chat Log", ":/icons/note_icon");
        actionBar->AddSetAction("room", "give_up_membership", "Give Up Membership", ":/icons/room_icon");
        actionBar->AddSetAction("room", "give_up_ownership", "Give Up Room", ":/icons/room_icon");
        const ItemPtr l_room = d.GetType("room")->GetItem(Value("club"));
        if (member)
            l_room.NewItem("is_member");
        if (owner)
            l_room.NewItem("is_owner");
        if (autojoin)
            l_room.NewItem("room_autojoin");
        RoomForm l_tab(QStringLiteral("club"));
        actionBar->OnApplicationFocusChanged(nullptr, l_tab.ChatEdit());
        QCOMPARE(Shown(), shown);
        // A click finds this room under the key "room".
        QSignalSpy l_clicks(actionBar, &ActionSetToolBar::ActionTriggered);
        for (QAction* lp_action : actionBar->actions())
            if (lp_action->text() == QStringLiteral("Chat Log"))
                lp_action->trigger();
        QCOMPARE(l_clicks.count(), 1);
        QCOMPARE(l_clicks.first().at(0).value<QWidget*>(), static_cast<QWidget*>(&l_tab));
        QCOMPARE(l_clicks.first().at(1).toString(), QStringLiteral("room_chat_log"));
        QCOMPARE(actionBar->GetKey("room"), QStringLiteral("club"));

        // The caption follows the mark while the tab is open.
        if (autojoin)
            l_room.Disconnect("room_autojoin");
        else
            l_room.NewItem("room_autojoin");
        shown[0] = autojoin ? QStringLiteral("Auto-Join Room [off]") : QStringLiteral("Auto-Join Room [on]");
        QCOMPARE(Shown(), shown);
        actionBar->OnApplicationFocusChanged(nullptr, nullptr);
    }
};

QUORVANE_TEST_MAIN(RoomFormTest)
#include "tst_room_form.moc"
