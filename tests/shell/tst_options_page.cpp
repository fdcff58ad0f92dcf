// The options page: each control shows its stored setting at start, writes its exact value the moment it
// changes, the listening-port line and label follow a recorded new port, and a second process started on
// the saved state file shows the changed values again.
#include "MainWindowFixture.h"

#include "TestMain.h"
#include "shell/MainWindow.h"
#include "shell/MainWindowForm.h"
#include "store/Settings.h"
#include "ui/TabWidget.h"

#include <QProcess>
#include <QtTest>

namespace
{
// The first variable marks a process as the child of restartShowsTheChanges and carries the
// parent's home folder. The second carries the code page the child must find selected.
const char* const s_childHome = "QUORVANE_OPTIONS_CHILD_HOME";
const char* const s_codePage = "QUORVANE_OPTIONS_CODE_PAGE";

// The port is passed as text because it is not always a number: 65535 has no port above it, and
// the label then says none.
QString Label(const QString& i_port)
{
    return QStringLiteral(
               "Obfuscated port is %1, if you're manually forwarding your ports be sure to open it "
               "as well.")
        .arg(i_port);
}
} // namespace

// The same program runs in two roles. The parent checks the start state, changes the controls and
// starts itself again as a child that only looks at the result. In the parent the tests build on
// each other in declaration order: the values the last changes leave behind are those
// childShowsStoredValues expects, so adding, moving or reordering a row can break it.
class TestOptionsPage : public QObject
{
    Q_OBJECT

    ScriptedServer m_server;
    FakeDesktop m_desktop;
    NoPortMapper m_mapper;
    MainWindow* mp_window = nullptr;

    // Hides the fixture's function of the same name, hence the leading colons inside. Both roles
    // start their window here, and neither waits for a login, since the tests only look at
    // controls and settings.
    void StartWindow()
    {
        QVERIFY(m_server.Listen());
        mp_window = ::StartWindow(m_server, &m_mapper);
    }

    // Finds a control by its object name, which lets the data rows name controls as text. The
    // result is null if the name or the type does not match, so callers check it.
    template <class T> T* Control(const QString& i_name) { return mp_window->findChild<T*>(i_name); }

private slots:
    void initTestCase()
    {
        if (!qEnvironmentVariableIsEmpty(s_childHome))
        {
            // HOME must be set before the window starts, so that the child works on the state file
            // the parent saved.
            qputenv("HOME", qgetenv(s_childHome));
            StartWindow();
            // Leaves before the start values are written, which would overwrite the changes the
            // child is here to find.
            return;
        }
        // Some values are picked for their edges: 123456 lies above the spin box's maximum, the
        // message has blanks on both sides that must survive, and port 4000 makes the label show
        // 4001.
        QCOMPARE(StateFileTool({"write", StateFile(), "username=dave", "password=pw", "use_upnp=no",
                                "minimize_to_tray=yes", "expand_new_shares=yes", "accept_userlist_uploads=no",
                                "log_room_chat=yes", "log_private_chat=no", "check_for_empty_shares=yes",
                                "chat_timestamps=per_message_short", "max_queued_uploads_per_user=123456",
                                "empty_share_message=  hi  ", "listening_port=4000"}),
                 0);
        StartWindow();
    }

    // Every text of the General tab shows whole in this platform's fonts, and no control covers a label.
    void generalTabTextsAreWhole()
    {
        Ui_MainWindow* lp_form = mp_window->Form();
        // A widget narrower than its size hint would cut off its text. Fonts differ between
        // platforms, so the hint is compared at run time and no width is written down here.
        for (QWidget* lp_widget : std::initializer_list<QWidget*>{
                 lp_form->minimizeToTrayCheckBox, lp_form->autoExpandSharesCheckBox, lp_form->label_5,
                 lp_form->selectColorsButton, lp_form->logRoomChatCheckBox, lp_form->logPrivateChatCheckBox,
                 lp_form->label_7})
            QVERIFY2(lp_widget->width() >= lp_widget->sizeHint().width(),
                     qPrintable(lp_widget->objectName()));
        QVERIFY(lp_form->label_7->text().startsWith("Code Page to use to translate non-Unicode characters"));
        // right() is the last pixel column inside the label, so a box with a greater x starts
        // beyond the label and cannot cover it.
        QVERIFY(lp_form->codePageBox->x() > lp_form->label_7->geometry().right());
        QVERIFY(lp_form->chatTimestampsBox->x() > lp_form->label_5->geometry().right());
    }

    // The expected states follow the file written in initTestCase, for example use_upnp=no gives
    // an unticked uPnPCheckBox. Both states occur, so boxes that all start the same way would
    // fail.
    void storedValuesShown_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<bool>("checked");
        QTest::newRow("upnp") << "uPnPCheckBox" << false;
        QTest::newRow("tray") << "minimizeToTrayCheckBox" << true;
        QTest::newRow("expand") << "autoExpandSharesCheckBox" << true;
        QTest::newRow("uploads") << "acceptUserListUploadsCheckBox" << false;
        QTest::newRow("room log") << "logRoomChatCheckBox" << true;
        QTest::newRow("private log") << "logPrivateChatCheckBox" << false;
        QTest::newRow("empty shares") << "emptyShareWarningCheckBox" << true;
    }

    void storedValuesShown()
    {
        if (!qEnvironmentVariableIsEmpty(s_childHome))
            QSKIP("the parent's start state");
        QFETCH(QString, control);
        QFETCH(bool, checked);
        QCheckBox* lp_box = Control<QCheckBox>(control);
        QVERIFY(lp_box);
        QCOMPARE(lp_box->isChecked(), checked);
    }

    void otherStoredValuesShown()
    {
        if (!qEnvironmentVariableIsEmpty(s_childHome))
            QSKIP("the parent's start state");
        // Index 1 belongs to the stored per_message_short, the same pairing that
        // timestampsWrite_data uses.
        QCOMPARE(mp_window->Form()->chatTimestampsBox->currentIndex(), 1);
        // Above the box's maximum: shown as the maximum and written back.
        QCOMPARE(mp_window->Form()->maxUploadsPerUserSpinBox->value(), 99999);
        QCOMPARE(GetSetting("max_queued_uploads_per_user"), QStringLiteral("99999"));
        QCOMPARE(mp_window->Form()->emptyShareWarningEdit->text(), QStringLiteral("  hi  "));
        // With the cursor at the front, a long message shows its beginning and not its end. Saving
        // stays off as long as the text is the stored one.
        QCOMPARE(mp_window->Form()->emptyShareWarningEdit->cursorPosition(), 0);
        QVERIFY(!mp_window->Form()->saveEmptyShareWarningMessageButton->isEnabled());
        QCOMPARE(mp_window->Form()->listeningPortEdit->text(), QStringLiteral("4000"));
        QCOMPARE(mp_window->Form()->obfuscatedPortLabel->text(), Label("4001"));
        // Ticked at start, the tray box wrote "yes" back and showed the icon.
        QVERIFY(m_desktop.tray.IsVisible());
    }

    // Each value is the opposite of the stored one, because the test clicks each box exactly once:
    // use_upnp starts as no and becomes yes, minimize_to_tray goes from yes to no.
    void checkBoxWrites_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("upnp") << "uPnPCheckBox"
                              << "use_upnp"
                              << "yes";
        QTest::newRow("tray") << "minimizeToTrayCheckBox"
                              << "minimize_to_tray"
                              << "no";
        QTest::newRow("expand") << "autoExpandSharesCheckBox"
                                << "expand_new_shares"
                                << "no";
        QTest::newRow("uploads") << "acceptUserListUploadsCheckBox"
                                 << "accept_userlist_uploads"
                                 << "yes";
        QTest::newRow("room log") << "logRoomChatCheckBox"
                                  << "log_room_chat"
                                  << "no";
        QTest::newRow("private log") << "logPrivateChatCheckBox"
                                     << "log_private_chat"
                                     << "yes";
        QTest::newRow("empty shares") << "emptyShareWarningCheckBox"
                                      << "check_for_empty_shares"
                                      << "no";
    }

    void checkBoxWrites()
    {
        if (!qEnvironmentVariableIsEmpty(s_childHome))
            QSKIP("the parent changes the controls");
        QFETCH(QString, control);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QCheckBox* lp_box = Control<QCheckBox>(control);
        QVERIFY(lp_box);
        lp_box->click();
        // Read directly after the click, without waiting, so the setting has to be written while
        // the click is handled and not at a later save.
        QCOMPARE(GetSetting(key.toStdString()), value);
    }

    // Relies on checkBoxWrites having run before it. UPnP was off at the start, so the single init
    // comes from the tick and not from starting the window.
    void checkBoxEffects()
    {
        if (!qEnvironmentVariableIsEmpty(s_childHome))
            QSKIP("the parent changes the controls");
        // Ticking UPnP started the gateway discovery; unticking the tray box hid the icon at once.
        QCOMPARE(m_mapper.inits, 1);
        QVERIFY(!m_desktop.tray.IsVisible());
    }

    // The order of rows counts. A combo box reports a change only when the index differs, and the
    // start index is 1, so the rows go 3, 0, 1, 2 and each one is a real change. The last leaves
    // per_message_long, index 2, for the child to find.
    void timestampsWrite_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("value");
        QTest::newRow("no timestamps") << 3 << "no_timestamps";
        QTest::newRow("activity") << 0 << "activity_based";
        QTest::newRow("short") << 1 << "per_message_short";
        QTest::newRow("long") << 2 << "per_message_long";
    }

    void timestampsWrite()
    {
        if (!qEnvironmentVariableIsEmpty(s_childHome))
            QSKIP("the parent changes the controls");
        QFETCH(int, index);
        QFETCH(QString, value);
        mp_window->Form()->chatTimestampsBox->setCurrentIndex(index);
        QCOMPARE(GetSetting("chat_timestamps"), value);
    }

    void otherControlsWrite()
    {
        if (!qEnvironmentVariableIsEmpty(s_childHome))
            QSKIP("the parent changes the controls");
        mp_window->Form()->maxUploadsPerUserSpinBox->setValue(17);
        QCOMPARE(GetSetting("max_queued_uploads_per_user"), QStringLiteral("17"));

        QComboBox* lp_codePages = mp_window->Form()->codePageBox;
        // The steps below use entry 1 and take the last entry as different from entry 0, which
        // needs at least two entries.
        QVERIFY(lp_codePages->count() > 1);
        lp_codePages->setCurrentIndex(lp_codePages->count() - 1);
        QCOMPARE(GetSetting("extended_ascii_codepage"), lp_codePages->currentText());
        // The first entry is stored as an empty setting, not as its text. Going back to it also
        // makes the next step a real change when the list has just two entries.
        lp_codePages->setCurrentIndex(0);
        QCOMPARE(GetSetting("extended_ascii_codepage"), QString());
        // The box is left on entry 1, whose text restartShowsTheChanges hands to the child.
        lp_codePages->setCurrentIndex(1);
        QCOMPARE(GetSetting("extended_ascii_codepage"), lp_codePages->itemText(1));
    }

    void warningText()
    {
        if (!qEnvironmentVariableIsEmpty(s_childHome))
            QSKIP("the parent changes the controls");
        QLineEdit* lp_edit = mp_window->Form()->emptyShareWarningEdit;
        QPushButton* lp_save = mp_window->Form()->saveEmptyShareWarningMessageButton;
        // With all of the text selected, the first typed blank replaces the old message instead of
        // adding to it.
        lp_edit->selectAll();
        QTest::keyClicks(lp_edit, QStringLiteral("   "));
        // A message of blanks alone cannot be saved, and typing by itself writes nothing: the
        // stored text is still the old one.
        QVERIFY(!lp_save->isEnabled());
        QCOMPARE(GetSetting("empty_share_message"), QStringLiteral("  hi  "));
        QTest::keyClicks(lp_edit, QStringLiteral("share "));
        QVERIFY(lp_save->isEnabled());
        lp_save->click();
        // The three blanks typed first and "share " typed after them are stored as one text, with
        // the blanks at both ends kept. Saving then moves the cursor to the front and switches the
        // button off again.
        QCOMPARE(GetSetting("empty_share_message"), QStringLiteral("   share "));
        QCOMPARE(lp_edit->cursorPosition(), 0);
        QVERIFY(!lp_save->isEnabled());
    }

    void fileSharingPageFocusesTheList()
    {
        if (!qEnvironmentVariableIsEmpty(s_childHome))
            QSKIP("the parent changes the controls");
        mp_window->Form()->tabControl->setCurrentWidget(mp_window->Form()->optionsTab);
        // A widget reports the focus only while its window is the active one, so the window is
        // activated before the pages change.
        mp_window->activateWindow();
        TabWidget* lp_pages = mp_window->Form()->optionsTabControl;
        // Going to the login page first makes the next line a real page change, even if the file
        // sharing page was already the current one.
        lp_pages->setCurrentWidget(mp_window->Form()->loginOptionsTab);
        lp_pages->setCurrentWidget(mp_window->Form()->fileSharingOptionsTab);
        QTRY_VERIFY(mp_window->Form()->sharedFoldersList->hasFocus());
    }

    void newListeningPort_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("obfuscated");
        QTest::newRow("ordinary") << "2240"
                                  << "2241";
        QTest::newRow("last port has none above") << "65535"
                                                  << "none";
    }

    void newListeningPort()
    {
        if (!qEnvironmentVariableIsEmpty(s_childHome))
            QSKIP("the parent changes the controls");
        QFETCH(QString, port);
        QFETCH(QString, obfuscated);
        // What the listening-port dialog records.
        SetSetting("new_listening_port", port);
        // No control is touched here: the edit and the label have to follow the setting by
        // themselves.
        QCOMPARE(mp_window->Form()->listeningPortEdit->text(), port);
        QCOMPARE(mp_window->Form()->obfuscatedPortLabel->text(), Label(obfuscated));
        // The port in use is untouched until the next start.
        QCOMPARE(GetSetting("listening_port"), QStringLiteral("4000"));
    }

    // The changed values survive a restart: the window saves at its end, a second process loads and shows.
    void restartShowsTheChanges()
    {
        if (!qEnvironmentVariableIsEmpty(s_childHome))
            QSKIP("the parent starts the second process");
        // Read before the window is deleted, since the combo box goes with it.
        const QString l_codePage = mp_window->Form()->codePageBox->itemText(1);
        // The file has to be saved before the child reads it, and the window does that while it is
        // being destroyed.
        delete mp_window;
        mp_window = nullptr;
        QProcess l_child;
        QProcessEnvironment l_environment = QProcessEnvironment::systemEnvironment();
        // The home folder travels in a variable of its own, and the child's initTestCase puts it
        // into HOME.
        l_environment.insert(s_childHome, QDir::homePath());
        l_environment.insert(s_codePage, l_codePage);
        l_child.setProcessEnvironment(l_environment);
        l_child.setProcessChannelMode(QProcess::MergedChannels);
        // Naming the one test on the command line keeps the others from running in the child.
        // initTestCase and cleanupTestCase still run around it.
        l_child.start(QCoreApplication::applicationFilePath(), {"childShowsStoredValues"});
        QVERIFY(l_child.waitForFinished(120000));
        const QByteArray l_output = l_child.readAll();
        // The exit code alone is not enough, because a skipped test also ends with 0. The PASS
        // line proves that the child really made its checks. On failure the child's whole output
        // becomes the message.
        QVERIFY2(l_child.exitCode() == 0 &&
                     l_output.contains("PASS   : TestOptionsPage::childShowsStoredValues()"),
                 l_output.constData());
    }

    // Runs only as the child of restartShowsTheChanges.
    void childShowsStoredValues()
    {
        // In an ordinary run the parent reaches this slot after its window is gone, so it must
        // leave before mp_window is used.
        if (qEnvironmentVariableIsEmpty(s_childHome))
            QSKIP("run by restartShowsTheChanges in a process of its own");
        const Ui_MainWindow* lp_form = mp_window->Form();
        QVERIFY(lp_form->uPnPCheckBox->isChecked());
        QVERIFY(!lp_form->minimizeToTrayCheckBox->isChecked());
        QVERIFY(!lp_form->autoExpandSharesCheckBox->isChecked());
        QVERIFY(lp_form->acceptUserListUploadsCheckBox->isChecked());
        QVERIFY(!lp_form->logRoomChatCheckBox->isChecked());
        QVERIFY(lp_form->logPrivateChatCheckBox->isChecked());
        QVERIFY(!lp_form->emptyShareWarningCheckBox->isChecked());
        // The values from here on are the last ones the parent set: index 2 from the final
        // timestamps row, 17 from otherControlsWrite and the message from warningText.
        QCOMPARE(lp_form->chatTimestampsBox->currentIndex(), 2);
        QCOMPARE(lp_form->maxUploadsPerUserSpinBox->value(), 17);
        QCOMPARE(lp_form->emptyShareWarningEdit->text(), QStringLiteral("   share "));
        QCOMPARE(lp_form->codePageBox->currentText(), qEnvironmentVariable(s_codePage));
        // The recorded port is the port in use now; the last port has no obfuscated port.
        QCOMPARE(lp_form->listeningPortEdit->text(), QStringLiteral("65535"));
        QCOMPARE(lp_form->obfuscatedPortLabel->text(), Label("none"));
        QVERIFY(!m_desktop.tray.IsVisible());
    }

    void cleanupTestCase()
    {
        // In the parent restartShowsTheChanges has normally set the pointer to null already, and
        // deleting null does nothing. The child's window is deleted here.
        delete mp_window;
        mp_window = nullptr;
    }
};

QUORVANE_TEST_MAIN(TestOptionsPage)
#include "tst_options_page.moc"
