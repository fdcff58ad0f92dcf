// Start-up on a stored state: stored values replace the defaults written before the load, the load
// listeners see the loaded values, a stored account connects at once without the first-run dialog, and a
// stored code page that the toolkit lacks leaves the box on "[None]".
#include "MainWindowFixture.h"

#include "TestMain.h"
#include "shell/MainWindow.h"
#include "shell/MainWindowForm.h"
#include "store/DataSaver.h"
#include "store/Settings.h"

#include <QtTest>

class TestStoredState : public QObject
{
    Q_OBJECT

    ScriptedServer m_server;
    FakeDesktop m_desktop;
    NoPortMapper m_mapper;
    std::unique_ptr<AccountDialogAnswer> mp_answer;
    MainWindow* mp_window = nullptr;

private slots:
    void initTestCase()
    {
        QCOMPARE(
            StateFileTool({"write", StateFile(), "username=bob", "password=pw", "use_upnp=no",
                           "minimize_to_tray=no", "chat_timestamps=per_message_long", "listening_port=4000",
                           "color_chat_status=#123456", "extended_ascii_codepage=NoSuchCodePage"}),
            0);
        m_desktop.tray.available = true;
        QVERIFY(m_server.Listen());
        mp_answer = std::make_unique<AccountDialogAnswer>(QStringLiteral("never"), QStringLiteral("asked"));
        mp_window = StartWindow(m_server, &m_mapper);
    }

    void storedValuesReplaceDefaults_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("tray") << "minimize_to_tray"
                              << "no";
        QTest::newRow("timestamps") << "chat_timestamps"
                                    << "per_message_long";
        QTest::newRow("colour") << "color_chat_status"
                                << "#123456";
        QTest::newRow("default kept") << "expand_new_shares"
                                      << "yes";
        // Settled by a load listener from the loaded plain port.
        QTest::newRow("listener") << "obfuscated_listening_port"
                                  << "4001";
        QTest::newRow("port") << "listening_port"
                              << "4000";
        QTest::newRow("upnp") << "use_upnp"
                              << "no";
        QTest::newRow("version") << "data_version"
                                 << "1";
    }

    void storedValuesReplaceDefaults()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QCOMPARE(GetSetting(key.toStdString()), value);
    }

    void formFollowsStoredState()
    {
        QVERIFY(!mp_window->Form()->minimizeToTrayCheckBox->isChecked());
        QVERIFY(!m_desktop.tray.IsVisible());
        QCOMPARE(mp_window->Form()->listeningPortEdit->text(), QStringLiteral("4000"));
        QCOMPARE(mp_window->Form()->usernameEdit->text(), QStringLiteral("bob"));
        QCOMPARE(mp_window->Form()->codePageBox->currentText(), QStringLiteral("[None]"));
        QVERIFY(mp_window->Form()->codePageBox->count() > 1);
    }

    void storedAccountConnectsWithoutDialog()
    {
        QVERIFY(m_server.WaitForFrame(ScriptedServer::c_loginCode));
        QCOMPARE(LastLoginUser(m_server), QStringLiteral("bob"));
        QTRY_COMPARE(mp_window->Form()->connectButton->text(), QStringLiteral("Disconnect"));
        QCOMPARE(mp_answer->shown, 0);
        QVERIFY(m_desktop.boxes.shown.isEmpty());
        QVERIFY(Logged("Configuration Data", "Data loaded successfully."));
        // The receivers of the login run in start-up's order, the window first: its privileges request (92)
        // goes out before the peer messenger's ports (2), the distributed network's state (71) and the
        // share counts (35).
        QVERIFY(m_server.WaitForFrame(35));
        QList<quint32> l_codes = m_server.Codes();
        l_codes = l_codes.mid(l_codes.indexOf(ScriptedServer::c_loginCode) + 1);
        QCOMPARE(l_codes.mid(0, 4), QList<quint32>({92, 2, 71, 35}));
        // "use_upnp" is "no": no port mapping was started.
        QCOMPARE(m_mapper.inits, 0);
    }

    // Filling the controls from the stored values writes back what they already hold: nothing the user set
    // up changed, so nothing asks for a save until the five-minute one.
    void startUpAsksForNoSave()
    {
        QCoreApplication::processEvents();
        QVERIFY(!dataSaver->IsSetupSavePending());
        QVERIFY(!dataSaver->IsSaving());
    }

    void exitSavesTheRunsChanges()
    {
        SetSetting("chat_timestamps", "per_message_short");
        delete mp_window;
        mp_window = nullptr;
        QVERIFY(m_server.WaitForClientClosed());
        QStringList l_stored;
        QCOMPARE(StateFileTool({"read", StateFile()}, &l_stored), 0);
        QCOMPARE(StoredSetting(l_stored, "chat_timestamps"), QStringLiteral("per_message_short"));
        QCOMPARE(StoredSetting(l_stored, "username"), QStringLiteral("bob"));
        QCOMPARE(StoredSetting(l_stored, "listening_port"), QStringLiteral("4000"));
    }
};

QUORVANE_TEST_MAIN(TestStoredState)
#include "tst_stored_state.moc"
