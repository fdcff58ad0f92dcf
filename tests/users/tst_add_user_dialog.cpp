// The add-user dialog against a scripted server: the local checks, the watch request it sends, the answers
// it takes (its own only) and the one flag it writes.
#include "TestMain.h"
#include "UsersFixture.h"
#include "users/AddUserDialog.h"

#include <QLineEdit>
#include <QPushButton>

namespace
{
// Drives the dialog through its own edit and button, while a Session stands for the connection: it
// records the frames sent and delivers the answers a case chooses. A case logs in where needed,
// types and clicks, then compares the names in the recorded frames, the state of the controls and
// the in_user_list flag in the store. Login comes before the click because the dialog's answer
// depends on it, and requests are flushed before the frames are read.
QStringList WatchRequests(Session& i_session)
{
    QStringList l_names;
    for (const WireFrame& l_frame : i_session.Scripted().Frames(5))
        l_names << FrameReader(l_frame.body).ReadText();
    return l_names;
}

// Passes the text on with its spaces, leaving the trimming to the dialog. The result is true
// whether or not a request went out.
bool Add(AddUserDialog& io_dialog, const QString& i_typed)
{
    io_dialog.UserNameEdit()->setText(i_typed);
    io_dialog.AddButton()->click();
    return true;
}
} // namespace

class AddUserDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { DeclareUsersSchemaOnce(); }
    // Removes the items but not the types, which are declared once for the whole executable.
    void init() { d.RemoveAllItems(); }

    void outcomes_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("loggedIn");
        QTest::addColumn<int>("answer"); // -1 none, 0 unknown, 1 exists
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("listed");
        QTest::newRow("empty") << "   " << true << -1 << "User name must not be empty." << false;
        QTest::newRow("not logged in")
            << "eve" << false << -1 << "Must be online to add a user to your list." << false;
        // "ann" is put on the list at the start of outcomes(). The row is logged in, so the
        // refusal can come only from the list.
        QTest::newRow("already listed") << "ann" << true << -1 << "User already in list." << true;
        QTest::newRow("sent") << "eve" << true << -1 << "Adding user..." << false;
        QTest::newRow("exists") << "  eve  " << true << 1 << "User added to list." << true;
        QTest::newRow("unknown") << "eve" << true << 0 << "User name does not exist." << false;
    }
    void outcomes()
    {
        QFETCH(QString, typed);
        QFETCH(bool, loggedIn);
        QFETCH(int, answer);
        QFETCH(QString, status);
        QFETCH(bool, listed);
        User("ann").NewItem("in_user_list");
        Session l_session;
        if (loggedIn)
            QVERIFY(l_session.Login());
        AddUserDialog l_dialog;
        QCOMPARE(l_dialog.windowTitle(), QStringLiteral("Add User"));
        Add(l_dialog, typed);
        // The "sent" row has no answer (-1) but ends on "Adding user...", while "exists" (1) and
        // "unknown" (0) end on another status. Either sign means that a request went out.
        const bool l_sent = status == QStringLiteral("Adding user...") || answer >= 0;
        if (loggedIn)
        {
            // Without the flush, an empty list of names could mean that a request was still on its
            // way.
            QVERIFY(l_session.FlushRequests());
            QCOMPARE(WatchRequests(l_session), l_sent ? QStringList{"eve"} : QStringList());
        }
        // Waiting: the name is fixed and the button off until the answer.
        QCOMPARE(l_dialog.UserNameEdit()->isReadOnly(), l_sent);
        QCOMPARE(l_dialog.AddButton()->isEnabled(), !l_sent);
        if (answer >= 0)
        {
            QVERIFY(l_session.Deliver(
                answer ? ServerMessages::WatchedUser("eve", 0, ServerMessages::Stats(), QString())
                       : ServerMessages::WatchedUserUnknown("eve")));
            // Either answer ends the wait: the dialog can be used again and holds no pending name.
            QVERIFY(!l_dialog.UserNameEdit()->isReadOnly());
            QVERIFY(l_dialog.AddButton()->isEnabled());
            QVERIFY(l_dialog.PendingUser().isEmpty());
        }
        QCOMPARE(l_dialog.StatusEdit()->text(), status);
        const QString l_name = typed.trimmed();
        // User() makes a missing item, so it is asked for the trimmed name only. Asked for "  eve
        // ", it would itself create the item that the last check wants absent.
        QCOMPARE(User(l_name).IsConnected("in_user_list"), listed);
        // The name is taken without its spaces.
        QVERIFY(d.GetType("user")->HasItem(Value(typed)).IsNull() || typed == l_name);
    }

    void eachDialogTakesOnlyItsOwnAnswer()
    {
        Session l_session;
        QVERIFY(l_session.Login());
        AddUserDialog l_first;
        AddUserDialog l_second;
        Add(l_first, QStringLiteral("eve"));
        // Differs from the first name only in case, so a comparison that ignores case would give
        // one dialog the other's answer.
        Add(l_second, QStringLiteral("Eve"));
        // Answers for others, such as those after a login for every watched user, change nothing.
        QVERIFY(l_session.Deliver(ServerMessages::WatchedUser("bob", 1, ServerMessages::Stats(), QString())));
        QCOMPARE(l_first.StatusEdit()->text(), QStringLiteral("Adding user..."));
        QCOMPARE(l_second.StatusEdit()->text(), QStringLiteral("Adding user..."));
        QVERIFY(!User("bob").IsConnected("in_user_list"));

        QVERIFY(l_session.Deliver(ServerMessages::WatchedUserUnknown("Eve")));
        QCOMPARE(l_first.StatusEdit()->text(), QStringLiteral("Adding user..."));
        QCOMPARE(l_second.StatusEdit()->text(), QStringLiteral("User name does not exist."));
        // HasItem() comes first because it does not create the user; User() is reached only if the
        // item is there.
        QVERIFY(d.GetType("user")->HasItem(Value("Eve")).IsNull() ||
                !User("Eve").IsConnected("in_user_list"));

        // Listed meanwhile by another way: still reported as added, and no second flag.
        const ItemPtr l_flag = User("eve").NewItem("in_user_list");
        QVERIFY(l_session.Deliver(ServerMessages::WatchedUser("eve", 2, ServerMessages::Stats(), QString())));
        QCOMPARE(l_first.StatusEdit()->text(), QStringLiteral("User added to list."));
        // Compares the item itself, so a flag that was removed and made again would fail even
        // though the count is still one.
        QCOMPARE(User("eve")["in_user_list"], l_flag);
        QCOMPARE(g("in_user_list").size(), size_t(1));
        // This dialog already has its answer, and one for "eve" must not change its status.
        QCOMPARE(l_second.StatusEdit()->text(), QStringLiteral("User name does not exist."));
    }
};

QUORVANE_TEST_MAIN(AddUserDialogTest)
#include "tst_add_user_dialog.moc"
