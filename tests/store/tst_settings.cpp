// Settings as store items: shared value items, the "yes" rule, watches, run-time settings that are never
// saved, the main window's defaults in their order, and the stored palette.
#include "Data.h"
#include "DataSaver.h"
#include "Settings.h"
#include "TestMain.h"

#include <QApplication>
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
        changes.push_back(i_key.AsStdString() + "=" + i_key["global_value"].AsStdString());
    }
    void OnKeyConnected(ConnectionInfo i_info) { keysInOrder.push_back(i_info.first.AsStdString()); }
    std::vector<std::string> changes;
    std::vector<std::string> keysInOrder;
};

const char* const g_childRole = "QUORVANE_SETTINGS_CHILD";
const char* const g_childPath = "QUORVANE_SETTINGS_PATH";

} // namespace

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
        // The declarations in start-up order; `user` and `room` stand in for the server session's types.
        DeclareSettingsTypes();
        d.NewType("user", 0, false, true);
        d.NewType("room", 0, false, true);
        DeclareRoomNodeType();
        DeclareWishListTypes();
        DeclareUserNoteType();
        DeclareUserChatWidgetType();
        DeclareChatLogFormType();
    }

    void cleanupTestCase() { delete mp_saver; }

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

        SetSetting("first", "changed");
        QCOMPARE(GetSetting("first"), QStringLiteral("changed"));
        QCOMPARE(GetSetting("second"), QStringLiteral("same"));
        QCOMPARE(GetSettingKey("first").GetItems("global_value").size(), size_t(1));
    }

    void oldValueGoesAtTheNextCollection()
    {
        SetSetting("key", "old");
        SetSetting("key", "new");
        QVERIFY(d.GetType("global_value")->HasItem(Value("old")).IsNotNull());
        d.RemoveDisconnectedItems();
        QVERIFY(d.GetType("global_value")->HasItem(Value("old")).IsNull());
        QVERIFY(mp_saver->Save(m_path));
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
        QTest::newRow("beyond 32 bits") << "12345678901" << 0;
    }

    void numbers()
    {
        QFETCH(QString, text);
        QFETCH(int, result);
        SetSetting("number", text);
        QCOMPARE(GetSettingInt("number"), result);
        SetSetting("number", result);
        QCOMPARE(GetSettingInt("number"), result);
    }

    void watchFiresForItsKeyOnly()
    {
        Watcher l_watcher;
        SetSetting("watched", "before");
        WatchSetting(&l_watcher, "watched", &Watcher::OnSettingChanged);
        WatchRunSetting(&l_watcher, "run_watched", &Watcher::OnSettingChanged);
        SetSetting("other", "x");
        SetSetting("watched", "after");
        SetSetting("watched", "after"); // already held: nothing changes
        SetRunSetting("run_watched", "7");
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
        QVERIFY(d.GetType("global_value")->HasItem(Value("run only")).IsNull());
    }

    void mainWindowTypesSaveWhatTheyShould()
    {
        ItemPtr l_noted = d.GetType("user")->GetItem(Value("noted"));
        l_noted += d.GetType("user_note")->GetItem(Value("a friend"));
        d.GetType("user")->GetItem(Value("stranger"));
        ItemPtr l_wish = d.GetType("wish_list_item")->GetItem(Value("some music"));
        l_wish.NewItem("wish_list_item_enabled");
        ItemPtr l_room = d.GetType("room")->GetItem(Value("lobby"));
        l_room += d.GetType("room_node")->GetItem(Value(12345));
        QVERIFY(mp_saver->Save(m_path));

        d.RemoveAllItems();
        mp_saver->Load(m_path);
        QCOMPARE(d.GetType("user")->HasItem(Value("noted"))["user_note"].AsStdString(),
                 std::string("a friend"));
        QVERIFY(d.GetType("user")->HasItem(Value("stranger")).IsNull());
        QVERIFY(
            d.GetType("wish_list_item")->HasItem(Value("some music")).IsConnected("wish_list_item_enabled"));
        QCOMPARE(d.GetType("room")->ItemCount(), size_t(0));
        QCOMPARE(d.GetType("room_node")->ItemCount(), size_t(0));
    }

    void relations_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("bPerA"); // how many B items one A holds: 0 one, 1 many
        QTest::addColumn<int>("aPerB");
        QTest::newRow("global") << "global"
                                << "global_value" << 0 << 1;
        QTest::newRow("vglobal") << "vglobal"
                                 << "global_value" << 0 << 1;
        QTest::newRow("room_node") << "room"
                                   << "room_node" << 0 << 0;
        QTest::newRow("wish list") << "wish_list_item"
                                   << "wish_list_item_enabled" << 0 << 1;
        QTest::newRow("user_note") << "user"
                                   << "user_note" << 0 << 1;
        QTest::newRow("user_chat_widget") << "user"
                                          << "user_chat_widget" << 0 << 0;
        QTest::newRow("chat_log_form room") << "chat_log_form"
                                            << "room" << 0 << 0;
        QTest::newRow("chat_log_form user") << "chat_log_form"
                                            << "user" << 0 << 0;
    }

    void relations()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, bPerA);
        QFETCH(int, aPerB);
        const RelationInfo l_relation = d.GetType(a.toStdString())->GetRelation(d.GetType(b.toStdString()));
        QCOMPARE(l_relation.otherEnd, bPerA);
        QCOMPARE(l_relation.thisEnd, aPerB);
        QVERIFY(!l_relation.owns && !l_relation.ownedBy);
    }

    void defaultsInOrder()
    {
        Watcher l_watcher;
        Type* lp_global = d.GetType("global");
        lp_global->connected.Add(l_watcher.AddHandler(
            new EventHandler<Watcher, ConnectionInfo>(&l_watcher, &Watcher::OnKeyConnected)));
        QPalette l_start = QApplication::palette();
        l_start.setColor(QPalette::Window, QColor(0x12, 0x34, 0x56));
        QApplication::setPalette(l_start);

        WriteMainWindowDefaults();
        l_watcher.RemoveDataHandlers();

        const std::vector<std::string> l_order{
            "minimize_to_tray",        "expand_new_shares",       "chat_timestamps",
            "color_window_background", "color_window_text",       "color_input_background",
            "color_input_text",        "color_button_background", "color_button_text",
            "color_transfer_queued",   "color_transfer_complete", "color_transfer_in_progress",
            "color_transfer_failed",   "color_transfer_other",    "color_chat_username",
            "color_chat_timestamp",    "color_chat_status",       "log_room_chat",
            "log_private_chat"};
        QCOMPARE(l_watcher.keysInOrder, l_order);
        QCOMPARE(GetSetting("minimize_to_tray"), QStringLiteral("yes"));
        QCOMPARE(GetSetting("chat_timestamps"), QStringLiteral("activity_based"));
        QCOMPARE(GetSetting("color_window_background"), QStringLiteral("#123456"));
        QCOMPARE(GetSetting("color_input_text"), l_start.color(QPalette::Text).name());
        QCOMPARE(GetSetting("color_transfer_failed"), QStringLiteral("#ff0a47"));
        QCOMPARE(GetSetting("color_chat_status"), QStringLiteral("#339933"));
        QCOMPARE(GetSetting("log_private_chat"), QStringLiteral("yes"));
        QCOMPARE(defaultPalette.color(QPalette::Window), QColor(0x12, 0x34, 0x56));
    }

    void loadedValuesOverrideDefaults()
    {
        WriteMainWindowDefaults();
        SetSetting("minimize_to_tray", "no");
        QVERIFY(mp_saver->Save(m_path));
        d.RemoveAllItems();
        WriteMainWindowDefaults();
        mp_saver->Load(m_path);
        WriteDataVersion();
        QCOMPARE(GetSetting("minimize_to_tray"), QStringLiteral("no"));
        QCOMPARE(GetSetting("expand_new_shares"), QStringLiteral("yes"));
        QCOMPARE(GetSetting("data_version"), QStringLiteral("1"));
    }

    void storedPaletteColours()
    {
        WriteMainWindowDefaults();
        const QColor l_startText = defaultPalette.color(QPalette::WindowText);
        SetSetting("color_window_background", "#102030");
        SetSetting("color_window_text", "not a colour");
        ApplyStoredPalette();
        const QPalette l_palette = QApplication::palette();
        for (QPalette::ColorGroup l_group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        {
            QCOMPARE(l_palette.color(l_group, QPalette::Window), QColor(0x10, 0x20, 0x30));
        }
        QCOMPARE(l_palette.color(QPalette::WindowText), l_startText);
        // The reset target stays what the program started with.
        QVERIFY(defaultPalette.color(QPalette::Window) != QColor(0x10, 0x20, 0x30));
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
        l_child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("childAfterRestart")});
        QVERIFY(l_child.waitForFinished(120000));
        QCOMPARE(l_child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(l_child.exitCode(), 0);
    }

    void childAfterRestart()
    {
        if (qgetenv(g_childRole) != "restart")
            QSKIP("child role of restartKeepsSavedSettingsOnly");
        mp_saver->Load(QString::fromLocal8Bit(qgetenv(g_childPath)));
        QCOMPARE(GetSetting("username"), QStringLiteral("someone"));
        QCOMPARE(GetRunSetting("wish_list_search_index"), QString());
    }
};

QUORVANE_TEST_MAIN(SettingsTest)
#include "tst_settings.moc"
