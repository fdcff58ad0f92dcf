// Chat logs on disk: one file per room and per user under the home folder, named by the safe helper, the
// exact bytes of each line, nothing while logging is off, and the open viewer fed through the store.
#include "ChatFixture.h"
#include "TestMain.h"
#include "chat/ChatConversation.h"
#include "chat/ChatLog.h"
#include "chat/ChatLogForm.h"
#include "store/GeneralFunctions.h"

#include <QDir>
#include <QDirIterator>
#include <QTextBrowser>

namespace
{

// Every file below the folder, as paths relative to it.
QStringList FilesBelow(const QString& i_folder)
{
    QStringList l_files;
    QDirIterator l_it(i_folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (l_it.hasNext())
        l_files << QDir(i_folder).relativeFilePath(l_it.next());
    l_files.sort();
    return l_files;
}

class RecordingSink : public LogSink
{
public:
    void Log(const QString& i_category, int, const QString& i_message, const ItemPtr&) override
    {
        lines << i_category + "|" + i_message;
    }
    QStringList lines;
};

// Fills the file with whole lines of 'x' up to exactly `i_size` bytes.
void FillTo(const QString& i_path, qint64 i_size)
{
    QDir().mkpath(QFileInfo(i_path).absolutePath());
    QFile l_file(i_path);
    QVERIFY(l_file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const QByteArray l_line = QByteArray(1023, 'x') + '\n';
    while (l_file.size() + l_line.size() <= i_size)
        QCOMPARE(l_file.write(l_line), qint64(l_line.size()));
    const QByteArray l_rest(int(i_size - l_file.size()), 'y');
    QCOMPARE(l_file.write(l_rest), qint64(l_rest.size()));
}

QString LogText(const ChatLogForm& i_form)
{
    return i_form.findChild<QTextEdit*>("logEdit")->toPlainText();
}

} // namespace

class TestChatLog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { DeclareChatSchemaOnce(); }
    void init()
    {
        ResetChatStore();
        QDir(QDir::homePath()).removeRecursively();
        QDir().mkpath(QDir::homePath());
    }

    void paths_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("relative");
        const int r = int(ChatLogKind::Room);
        const int u = int(ChatLogKind::User);
        QTest::newRow("room") << r << "Music Lovers"
                              << "Quorvane Chat Logs/Rooms/Music Lovers.log";
        QTest::newRow("user keeps case") << u << "Bob"
                                         << "Quorvane Chat Logs/Users/Bob.log";
        QTest::newRow("unicode") << u << QString::fromUtf8("Zoë ♪")
                                 << QString::fromUtf8("Quorvane Chat Logs/Users/Zoë ♪.log");
        QTest::newRow("parent steps") << r << "../../x"
                                      << "Quorvane Chat Logs/Rooms/.._.._x.log";
        QTest::newRow("separator") << u << "a/b"
                                   << "Quorvane Chat Logs/Users/a_b.log";
        QTest::newRow("dot dot") << u << ".."
                                 << "Quorvane Chat Logs/Users/_...log";
        QTest::newRow("empty") << r << ""
                               << "Quorvane Chat Logs/Rooms/_.log";
    }
    void paths()
    {
        QFETCH(int, kind);
        QFETCH(QString, name);
        QFETCH(QString, relative);
        QCOMPARE(ChatLogPath(ChatLogKind(kind), name), QDir::homePath() + "/" + relative);
    }

    void overlongNameStaysOneFileName()
    {
        const QString l_path = ChatLogPath(ChatLogKind::User, QString(300, QChar(0x00e9)));
        const QString l_file = QFileInfo(l_path).fileName();
        QVERIFY(l_file.endsWith(".log"));
        QVERIFY(l_file.toUtf8().size() <= 255);
        QVERIFY(AppendChatLogLine(l_path, "x"));
        QCOMPARE(ReadAll(l_path), QByteArray("x\n"));
    }

    // A hostile name writes only inside its own folder.
    void hostileNamesStayInside()
    {
        const QStringList l_names = {"../../x", "../Users/bob", "/etc/passwd", "a/../../b", ".."};
        for (const QString& l_name : l_names)
        {
            LogChat(ChatLogKind::Room, l_name, "r");
            LogChat(ChatLogKind::User, l_name, "u");
        }
        QCOMPARE(FilesBelow(QDir::homePath()),
                 QStringList(
                     {"Quorvane Chat Logs/Rooms/.._.._x.log", "Quorvane Chat Logs/Rooms/.._Users_bob.log",
                      "Quorvane Chat Logs/Rooms/_...log", "Quorvane Chat Logs/Rooms/_etc_passwd.log",
                      "Quorvane Chat Logs/Rooms/a_.._.._b.log", "Quorvane Chat Logs/Users/.._.._x.log",
                      "Quorvane Chat Logs/Users/.._Users_bob.log", "Quorvane Chat Logs/Users/_...log",
                      "Quorvane Chat Logs/Users/_etc_passwd.log", "Quorvane Chat Logs/Users/a_.._.._b.log"}));
        QCOMPARE(ReadAll(ChatLogPath(ChatLogKind::User, "../Users/bob")), QByteArray("u\n"));
    }

    // UTF-8, one line feed per line, appended; line breaks inside a text go through unchanged.
    void exactBytes()
    {
        LogChat(ChatLogKind::Room, "lobby", QString::fromUtf8("[Mar 5 2:07:09 pm][zoë] héllo ♪"));
        LogChat(ChatLogKind::Room, "lobby", "[Mar 5 2:07:10 pm][bob] two\r\nlines");
        LogChat(ChatLogKind::Room, "lobby", "");
        QCOMPARE(ReadAll(ChatLogPath(ChatLogKind::Room, "lobby")),
                 QByteArray("[Mar 5 2:07:09 pm][zo\xC3\xAB] h\xC3\xA9llo \xE2\x99\xAA\n"
                            "[Mar 5 2:07:10 pm][bob] two\r\nlines\n"
                            "\n"));
        QVERIFY(!QFile::exists(ChatLogPath(ChatLogKind::User, "lobby")));
    }

    void switches_data()
    {
        QTest::addColumn<QString>("rooms");
        QTest::addColumn<QString>("users");
        QTest::addColumn<bool>("roomLogged");
        QTest::addColumn<bool>("userLogged");
        QTest::newRow("both on") << "yes"
                                 << "yes" << true << true;
        QTest::newRow("rooms off") << "no"
                                   << "yes" << false << true;
        QTest::newRow("users off") << "yes"
                                   << "no" << true << false;
        QTest::newRow("anything but yes is off") << "Yes"
                                                 << "1" << false << false;
    }
    void switches()
    {
        QFETCH(QString, rooms);
        QFETCH(QString, users);
        QFETCH(bool, roomLogged);
        QFETCH(bool, userLogged);
        SetSetting("log_room_chat", Value(rooms));
        SetSetting("log_private_chat", Value(users));

        QTextBrowser l_roomView;
        QTextBrowser l_userView;
        ManualClock l_clock;
        ChatConversation l_room(ChatLogKind::Room, "lobby", &l_roomView, l_clock.Function());
        ChatConversation l_user(ChatLogKind::User, "bob", &l_userView, l_clock.Function());
        // A viewer open on each: with logging off it receives nothing either.
        ChatLogForm l_roomViewer(ChatLogPath(ChatLogKind::Room, "lobby"));
        ChatLogForm l_userViewer(ChatLogPath(ChatLogKind::User, "bob"));
        LinkChatLogForm(ChatLogKind::Room, "lobby", &l_roomViewer);
        LinkChatLogForm(ChatLogKind::User, "bob", &l_userViewer);

        l_room.OnRoomChat("lobby", "bob", "  hi  ");
        l_room.OnRoomChat("lobby", "bob", "/me  waves");
        l_room.AddStatusMessage("Disconnected at 1.");
        l_user.AddChat("alice", " yo ");
        l_user.AddChat("bob", "/me nods");
        l_user.CheckChatInactivity();

        const QByteArray l_roomBytes("[Mar 5 2:07:09 pm][bob] hi\n[Mar 5 2:07:09 pm] * bob waves\n");
        const QByteArray l_userBytes("[Mar 5 2:07:09 pm][alice]  yo \n[Mar 5 2:07:09 pm] * bob nods\n");
        QCOMPARE(ReadAll(ChatLogPath(ChatLogKind::Room, "lobby")),
                 roomLogged ? l_roomBytes : QByteArray("<missing>"));
        QCOMPARE(ReadAll(ChatLogPath(ChatLogKind::User, "bob")),
                 userLogged ? l_userBytes : QByteArray("<missing>"));
        QCOMPARE(LogText(l_roomViewer),
                 roomLogged ? QStringLiteral("[Mar 5 2:07:09 pm][bob] hi\n[Mar 5 2:07:09 pm] * bob waves")
                            : QString());
        QCOMPARE(LogText(l_userViewer),
                 userLogged ? QStringLiteral("[Mar 5 2:07:09 pm][alice]  yo\n[Mar 5 2:07:09 pm] * bob nods")
                            : QString());
    }

    // A private log takes lines while it is below its bound, so it ends at most one line past it; what it
    // holds is never rewritten, the refusals cost one diagnostic line, and the viewer still shows them.
    void privateLogStopsAtItsBound_data()
    {
        QTest::addColumn<qint64>("start");
        QTest::addColumn<int>("written");
        QTest::newRow("just below") << g_privateChatLogBound - 10 << 1;
        QTest::newRow("exactly at") << g_privateChatLogBound << 0;
        QTest::newRow("two lines below") << g_privateChatLogBound - 2 * 1001 << 2;
    }
    void privateLogStopsAtItsBound()
    {
        QFETCH(qint64, start);
        QFETCH(int, written);
        // A name per row: a log found full stays known as full for the run.
        const QString l_name = QStringLiteral("flooder ") + QTest::currentDataTag();
        const QString l_path = ChatLogPath(ChatLogKind::User, l_name);
        FillTo(l_path, start);
        const QByteArray l_before = ReadAll(l_path);
        RecordingSink l_sink;
        SetLogSink(&l_sink);
        // A viewer that has not read the big file: only the lines fed to it show.
        ChatLogForm l_viewer(l_path + ".none");
        LinkChatLogForm(ChatLogKind::User, l_name, &l_viewer);

        const QString l_line(1000, 'z');
        for (int l_i = 0; l_i < 5; ++l_i)
            LogChat(ChatLogKind::User, l_name, l_line);
        SetLogSink(nullptr);

        const QByteArray l_after = ReadAll(l_path);
        QCOMPARE(l_after.size(), start + written * 1001);
        QVERIFY(l_after.size() <= g_privateChatLogBound + 1001);
        QVERIFY(l_after.startsWith(l_before));
        QCOMPARE(l_sink.lines.size(), 1);
        QVERIFY2(l_sink.lines.first().startsWith("Chat Logs|The chat log of " + l_name +
                                                 " has reached 16777216 bytes"),
                 qPrintable(l_sink.lines.first()));
        QCOMPARE(LogText(l_viewer).count(l_line), 5);

        // Cleared by the user, the log starts again; filled again, it is reported again.
        QVERIFY(QFile::remove(l_path));
        SetLogSink(&l_sink);
        LogChat(ChatLogKind::User, l_name, "fresh");
        QCOMPARE(ReadAll(l_path), QByteArray("fresh\n"));
        FillTo(l_path, g_privateChatLogBound);
        LogChat(ChatLogKind::User, l_name, "refused");
        LogChat(ChatLogKind::User, l_name, "refused");
        SetLogSink(nullptr);
        QCOMPARE(QFileInfo(l_path).size(), g_privateChatLogBound);
        QCOMPARE(l_sink.lines.size(), 2);
    }

    // Room logs are the user's own record of a room and have no bound.
    void roomLogHasNoBound()
    {
        const QString l_path = ChatLogPath(ChatLogKind::Room, "lobby");
        FillTo(l_path, g_privateChatLogBound + 5);
        LogChat(ChatLogKind::Room, "lobby", "still here");
        QVERIFY(ReadAll(l_path).endsWith("yyyyy"
                                         "still here\n"));
    }

    // A log that cannot be written still reaches the open viewer, and the line is shown all the same.
    void unwritableLogStillFeedsViewer()
    {
        const QString l_path = ChatLogPath(ChatLogKind::Room, "lobby");
        QVERIFY(QDir().mkpath(l_path)); // a folder where the file should be
        ChatLogForm l_viewer(l_path + ".none");
        LinkChatLogForm(ChatLogKind::Room, "lobby", &l_viewer);
        QTextBrowser l_view;
        ChatConversation l_room(ChatLogKind::Room, "lobby", &l_view);
        l_room.OnRoomChat("lobby", "bob", "hi");
        QVERIFY(l_view.toPlainText().endsWith("[bob] hi"));
        QVERIFY(LogText(l_viewer).endsWith("[bob] hi"));
        QVERIFY(QFileInfo(l_path).isDir());
    }

    // The viewer is found through the store by its full address, and unlinks itself when destroyed.
    void viewerLinkFollowsItsLife()
    {
        QCOMPARE(FindChatLogForm(ChatLogKind::User, "bob"), nullptr);
        auto* lp_viewer = new ChatLogForm(ChatLogPath(ChatLogKind::User, "bob"));
        LinkChatLogForm(ChatLogKind::User, "bob", lp_viewer);
        QCOMPARE(FindChatLogForm(ChatLogKind::User, "bob"), lp_viewer);
        QCOMPARE(FindChatLogForm(ChatLogKind::Room, "bob"), nullptr);
        delete lp_viewer;
        QCOMPARE(FindChatLogForm(ChatLogKind::User, "bob"), nullptr);
        QCOMPARE(d.GetType("chat_log_form")->ItemCount(), size_t(0));
        LogChat(ChatLogKind::User, "bob", "after"); // must not reach the deleted viewer
        QCOMPARE(ReadAll(ChatLogPath(ChatLogKind::User, "bob")), QByteArray("after\n"));
    }
};

QUORVANE_TEST_MAIN(TestChatLog)
#include "tst_chat_log.moc"
