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

    // However much a private log holds after years with a partner, the partner's lines still go in.
    void yearsOfLogStillGrow_data()
    {
        QTest::addColumn<qint64>("start");
        QTest::newRow("one bound") << qint64(Limits::privateLogBytesPerDay);
        QTest::newRow("years") << (qint64(6) << 30);
    }
    void yearsOfLogStillGrow()
    {
        QFETCH(qint64, start);
        const QString l_name = QStringLiteral("old friend ") + QTest::currentDataTag();
        const QString l_path = ChatLogPath(ChatLogKind::User, l_name);
        {
            // Made by size, sparse where the file system allows: only its length matters here.
            QDir().mkpath(QFileInfo(l_path).absolutePath());
            QFile l_file(l_path);
            QVERIFY(l_file.open(QIODevice::WriteOnly));
            QVERIFY(l_file.resize(start));
        }
        for (int l_i = 0; l_i < 3; ++l_i)
        {
            LogChat(ChatLogKind::User, l_name, QStringLiteral("line %1").arg(l_i));
            ChatTestClock().AdvanceSeconds(3600);
        }
        QFile l_file(l_path);
        QVERIFY(l_file.open(QIODevice::ReadOnly));
        QCOMPARE(l_file.size(), start + 3 * 7);
        QVERIFY(l_file.seek(start));
        QCOMPARE(l_file.readAll(), QByteArray("line 0\nline 1\nline 2\n"));
    }

    // A sender adds at most the daily bound (and the one line that crosses it) to its log in a day of the
    // process clock; the refusals cost one diagnostic line a day and the viewer still shows every line.
    // Once the day is over the sender's lines go in again, and other senders are never held back.
    void privateLogGrowsByADailyBound()
    {
        const QString l_name = QStringLiteral("flooder");
        const QString l_path = ChatLogPath(ChatLogKind::User, l_name);
        RecordingSink l_sink;
        SetLogSink(&l_sink);

        // 1 MiB a line with its line feed.
        const QString l_line(1024 * 1024 - 1, 'z');
        const qint64 l_lines = Limits::privateLogBytesPerDay / (1024 * 1024);
        for (int l_i = 0; l_i < l_lines + 4; ++l_i)
        {
            LogChat(ChatLogKind::User, l_name, l_line);
            ChatTestClock().AdvanceSeconds(60);
        }
        QCOMPARE(QFileInfo(l_path).size(), Limits::privateLogBytesPerDay);
        LogChat(ChatLogKind::User, "bystander", "not held back");
        QCOMPARE(ReadAll(ChatLogPath(ChatLogKind::User, "bystander")), QByteArray("not held back\n"));
        QCOMPARE(l_sink.lines.size(), 1);
        QVERIFY2(l_sink.lines.first().startsWith("Chat Logs|flooder has added 16777216 bytes"),
                 qPrintable(l_sink.lines.first()));

        // The day began with the first line: a minute before its end the log still refuses, and a viewer
        // (one that has not read the file: only the lines fed to it show) still gets the line.
        {
            ChatLogForm l_viewer(l_path + ".none");
            LinkChatLogForm(ChatLogKind::User, l_name, &l_viewer);
            ChatTestClock().Set(ChatEpoch().addMSecs(Limits::privateLogDayMs - 60000));
            LogChat(ChatLogKind::User, l_name, "still refused");
            QCOMPARE(QFileInfo(l_path).size(), Limits::privateLogBytesPerDay);
            QCOMPARE(LogText(l_viewer), QStringLiteral("still refused"));
        }
        ChatTestClock().Set(ChatEpoch().addMSecs(Limits::privateLogDayMs));
        LogChat(ChatLogKind::User, l_name, "next day");
        QCOMPARE(QFileInfo(l_path).size(), Limits::privateLogBytesPerDay + 9);
        // A line that crosses the bound is written whole; the next one waits for the next day, reported
        // once again.
        LogChat(ChatLogKind::User, l_name, QString(Limits::privateLogBytesPerDay, 'q'));
        LogChat(ChatLogKind::User, l_name, "refused");
        LogChat(ChatLogKind::User, l_name, "refused");
        SetLogSink(nullptr);
        QCOMPARE(QFileInfo(l_path).size(), 2 * Limits::privateLogBytesPerDay + 10);
        QCOMPARE(l_sink.lines.size(), 2);
    }

    // Room logs are the user's own record of a room and have no bound.
    void roomLogHasNoBound()
    {
        const QString l_path = ChatLogPath(ChatLogKind::Room, "lobby");
        FillTo(l_path, Limits::privateLogBytesPerDay + 5);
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
