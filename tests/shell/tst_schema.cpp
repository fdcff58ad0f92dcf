// The program's schema as the components declare it, each once, in start-up order: what the chat views and
// the stand-ins of later subsystems save and relate, the main window's defaults in their order, and the
// stored palette (the disabled group derived, never overwritten by a stored colour).
#include "TestMain.h"
#include "chat/ChatTypes.h"
#include "search/WishListSearcher.h"
#include "server/Server.h"
#include "store/Data.h"
#include "store/DataSaver.h"
#include "store/Settings.h"
#include "ui/Palette.h"
#include "users/UsersTypes.h"

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace
{

// Checks the process-wide store `d` and the application palette through the calls the program
// makes at start-up. The types are declared once for the run. Before each case the store's items
// and the state file are removed, so a case builds what it needs, and the saving cases write it
// out, empty the store and read it back. Watcher listens on a type's connected event and keeps the
// keys in arrival order. The application palette is not reset between cases, so a case compares
// with values it set or read itself.
class Watcher : public DataHandler
{
public:
    // Takes the first of the connected pair as text. A key announced twice would be listed twice,
    // so the order check also catches a repeated write.
    void OnKeyConnected(ConnectionInfo i_info) { keysInOrder.push_back(i_info.first.AsStdString()); }
    std::vector<std::string> keysInOrder;
};

} // namespace

class SchemaTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_folder;
    QString m_path;
    // Owned by this class: made in initTestCase, deleted in cleanupTestCase. It stays null if the
    // folder check fails first, and deleting null does nothing.
    DataSaver* mp_saver = nullptr;

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        m_path = m_folder.filePath(QStringLiteral(".Quorvane"));
        mp_saver = new DataSaver;
        DeclareSettingsTypes();
        Server::CreateData();
        DeclareChatTypes();
        DeclareSearchTypes();
        DeclareUsersTypes();
    }

    void cleanupTestCase() { delete mp_saver; }

    // Qt Test runs this before each case and each data row. The result of the file removal is
    // ignored because there may be no file yet, as before the first case.
    void init()
    {
        d.RemoveAllItems();
        QFile::remove(m_path);
    }

    // Saves a store holding items that should and should not survive, empties it and loads the
    // file, so whatever is found afterwards came from the file.
    void mainWindowTypesSaveWhatTheyShould()
    {
        ItemPtr l_noted = d.GetType("user")->GetItem(Value("noted"));
        l_noted += d.GetType("user_note")->GetItem(Value("a friend"));
        // A user with nothing attached, to contrast with "noted", who has a note. Only "noted" is
        // expected back from the file.
        d.GetType("user")->GetItem(Value("stranger"));
        ItemPtr l_wish = d.GetType("wish_list_item")->GetItem(Value("some music"));
        l_wish.NewItem("wish_list_item_enabled");
        ItemPtr l_room = d.GetType("room")->GetItem(Value("lobby"));
        // The room has a related node, yet neither is to be saved: both counts are 0 after the
        // load.
        l_room += d.GetType("room_node")->GetItem(Value(12345));
        QVERIFY(mp_saver->Save(m_path));

        // Without this the checks below would pass on the items still in memory, whatever the file
        // held.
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
        // Read as one value per global and many globals per value: 0 then 1. That lets settings
        // such as minimize_to_tray and log_private_chat both relate to the value "yes".
        QTest::newRow("global") << "global"
                                << "global_value" << 0 << 1;
        QTest::newRow("vglobal") << "vglobal"
                                 << "global_value" << 0 << 1;
        // 0 and 0 is one to one: a room has one node and a node belongs to one room.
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
        // The relation is asked for from a's side, so otherEnd counts the b items and thisEnd the
        // a items.
        const RelationInfo l_relation = d.GetType(a.toStdString())->GetRelation(d.GetType(b.toStdString()));
        QCOMPARE(l_relation.otherEnd, bPerA);
        QCOMPARE(l_relation.thisEnd, aPerB);
        // Holds for each row: the two items are related, but neither end owns the other.
        QVERIFY(!l_relation.owns && !l_relation.ownedBy);
    }

    void defaultsInOrder()
    {
        Watcher l_watcher;
        Type* lp_global = d.GetType("global");
        // Attached before the defaults are written, since keys connected earlier would not be
        // recorded.
        lp_global->connected.Add(l_watcher.AddHandler(
            new EventHandler<Watcher, ConnectionInfo>(&l_watcher, &Watcher::OnKeyConnected)));
        QPalette l_start = QApplication::palette();
        // A colour set just for this case. Finding #123456 in the settings below shows that the
        // default is taken from the running palette and is not a fixed value.
        l_start.setColor(QPalette::Window, QColor(0x12, 0x34, 0x56));
        QApplication::setPalette(l_start);

        WriteMainWindowDefaults();
        // The type outlives this local watcher, so the watcher is detached before the function
        // ends.
        l_watcher.RemoveDataHandlers();

        // The whole list is compared, so a missing, extra or moved key fails the case.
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
        // The input text default follows the palette's Text role, not WindowText.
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
        // Puts "yes" back into the emptied store, as a start-up does before it loads. The file's
        // "no" must then replace it: saved "no", default "yes", loaded "no".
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
        // Read before the stored colours are applied, as the text colour expected to remain.
        const QColor l_startText = defaultPalette.color(QPalette::WindowText);
        SetSetting("color_window_background", "#102030");
        // Not a colour name Qt can read. The entry must be passed over without stopping the valid
        // background beside it from being applied.
        SetSetting("color_window_text", "not a colour");
        ApplyStoredPalette();
        const QPalette l_palette = QApplication::palette();
        // A stored background reaches all three groups, the disabled one included. Only the
        // disabled text colours are derived.
        for (QPalette::ColorGroup l_group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        {
            QCOMPARE(l_palette.color(l_group, QPalette::Window), QColor(0x10, 0x20, 0x30));
        }
        QCOMPARE(l_palette.color(QPalette::WindowText), l_startText);
        // The reset target stays what the program started with.
        QVERIFY(defaultPalette.color(QPalette::Window) != QColor(0x10, 0x20, 0x30));
    }

    void storedColoursLeaveTheDisabledGroupLookingDisabled()
    {
        WriteMainWindowDefaults();
        SetSetting("color_button_background", "#ffffff");
        SetSetting("color_button_text", "#000000");
        ApplyStoredPalette();
        // Created after the stored palette is applied, so the button takes its colours from it.
        QPushButton l_save(QStringLiteral("Save"));
        l_save.setEnabled(false);
        const QPalette l_palette = l_save.palette();
        QCOMPARE(l_palette.color(QPalette::Active, QPalette::ButtonText), QColor(Qt::black));
        QCOMPARE(l_palette.color(QPalette::Inactive, QPalette::ButtonText), QColor(Qt::black));
        // A disabled label is drawn between its text and its background, never in the stored text colour.
        const QColor l_disabled = l_palette.color(QPalette::Disabled, QPalette::ButtonText);
        QVERIFY(l_disabled != QColor(Qt::black));
        QVERIFY(l_disabled != QColor(Qt::white));
        QCOMPARE(l_palette.color(QPalette::Disabled, QPalette::Button), QColor(Qt::white));
        // Lightness runs from 0 for black to 255 for white. Staying between 64 and 192 keeps the
        // derived text about a quarter of the range away from both the stored text and its
        // background.
        QVERIFY(l_disabled.lightness() > 64 && l_disabled.lightness() < 192);
    }
};

QUORVANE_TEST_MAIN(SchemaTest)
#include "tst_schema.moc"
