// The desktop seams: installed fakes receive every call and the real services come back when they go;
// the real tray on a desktop without one stays quiet; the fake boxes answer from their script.
#include "FakeDesktop.h"
#include "TestMain.h"
#include "ui/DesktopServices.h"

#include <QUrl>

// Calls the services through the Desktop accessors and checks who answers. While a FakeDesktop
// object lives, those accessors hand out its members, so its scope decides whether a test meets
// fakes or the real services. The fakes' fields work both ways: answers are set before a call, and
// the recorded calls are read after it. The tray test creates no FakeDesktop and therefore reaches
// the real tray.
class TestDesktopServices : public QObject
{
    Q_OBJECT
private slots:
    void fakesReceiveCallsAndRealServicesReturn()
    {
        {
            FakeDesktop l_desktop;
            // No is scripted because an unscripted Yes/No box without a default answers Yes; only
            // a script that was really read can give this result.
            l_desktop.boxes.answers = {QMessageBox::No};
            QCOMPARE(Desktop::Boxes().Question(nullptr, "Title", "Really?"), QMessageBox::No);
            QCOMPARE(l_desktop.boxes.shown.size(), 1);
            QCOMPARE(l_desktop.boxes.shown[0].kind, MessageBoxes::Kind::Question);
            QCOMPARE(l_desktop.boxes.shown[0].text, QString("Really?"));
            QCOMPARE(l_desktop.boxes.shown[0].buttons, QMessageBox::Yes | QMessageBox::No);

            l_desktop.folders.answers = {"/tmp/x"};
            QCOMPARE(Desktop::Folders().PickFolder(nullptr, "Pick", "/home"), QString("/tmp/x"));
            // One answer was scripted for two calls: the first uses it up, the second gets an
            // empty string, and both requests are still recorded.
            QCOMPARE(Desktop::Folders().PickFolder(nullptr, "Pick again", "/"), QString());
            QCOMPARE(l_desktop.folders.requests.size(), 2);
            QCOMPARE(l_desktop.folders.requests[1].caption, QString("Pick again"));

            QVERIFY(Desktop::Urls().OpenUrl(QUrl("http://127.0.0.1/")));
            QVERIFY(Desktop::Urls().OpenFolder("/tmp"));
            QCOMPARE(l_desktop.urls.urls, QList<QUrl>{QUrl("http://127.0.0.1/")});
            QCOMPARE(l_desktop.urls.folders, QStringList{"/tmp"});

            // Comparing addresses shows that the accessor returns this very object; the cast gives
            // both sides the same pointer type.
            QCOMPARE(&Desktop::Tray(), static_cast<SystemTray*>(&l_desktop.tray));
            Desktop::Tray().ShowMessage("", "hello", QSystemTrayIcon::Information, 10000);
            QCOMPARE(l_desktop.tray.messages.size(), 1);
            QCOMPARE(l_desktop.tray.messages[0].text, QString("hello"));
        }
        // These checks must stay outside the inner block, since the real services return only once
        // l_desktop is destroyed. The pointer form of dynamic_cast yields null for any object that
        // is not the fake.
        QVERIFY(dynamic_cast<FakeMessageBoxes*>(&Desktop::Boxes()) == nullptr);
        QVERIFY(dynamic_cast<FakeFolderPicker*>(&Desktop::Folders()) == nullptr);
        QVERIFY(dynamic_cast<FakeUrlOpener*>(&Desktop::Urls()) == nullptr);
        QVERIFY(dynamic_cast<FakeSystemTray*>(&Desktop::Tray()) == nullptr);
    }

    // The offscreen platform has no tray: the real one reports it and every call is a quiet no-op.
    void realTrayWithoutDesktopTrayIsQuiet()
    {
        SystemTray& l_tray = Desktop::Tray();
        QVERIFY(!l_tray.IsAvailable());
        // Attached before the calls below, so an activation raised by any of them would be
        // counted.
        QSignalSpy l_activated(&l_tray, &SystemTray::Activated);
        l_tray.SetIcon(":/icons/offline_icon");
        l_tray.SetToolTip("tip");
        l_tray.SetVisible(true);
        l_tray.ShowMessage("", "text", QSystemTrayIcon::Information, 10000);
        QVERIFY(!l_tray.IsVisible());
        QCOMPARE(l_activated.count(), 0);
    }

    // A named default wins, as in the last row; with NoButton the rows expect Ok for Ok alone and
    // Yes for Yes and No.
    void unscriptedBoxesAnswerWithTheirDefault_data()
    {
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("defaultButton");
        QTest::addColumn<int>("answer");
        QTest::newRow("ok only") << int(QMessageBox::Ok) << int(QMessageBox::NoButton)
                                 << int(QMessageBox::Ok);
        QTest::newRow("yes no, no default")
            << int(QMessageBox::Yes | QMessageBox::No) << int(QMessageBox::NoButton) << int(QMessageBox::Yes);
        QTest::newRow("yes no, default no")
            << int(QMessageBox::Yes | QMessageBox::No) << int(QMessageBox::No) << int(QMessageBox::No);
    }

    void unscriptedBoxesAnswerWithTheirDefault()
    {
        QFETCH(int, buttons);
        QFETCH(int, defaultButton);
        QFETCH(int, answer);
        // Built anew for each data row with no answers set, so the count of one shown box holds
        // per row.
        FakeDesktop l_desktop;
        const auto l_result =
            Desktop::Boxes().Warning(nullptr, "T", "X", QMessageBox::StandardButtons(buttons),
                                     static_cast<QMessageBox::StandardButton>(defaultButton));
        QCOMPARE(int(l_result), answer);
        QCOMPARE(l_desktop.boxes.shown.size(), 1);
        QCOMPARE(l_desktop.boxes.shown[0].kind, MessageBoxes::Kind::Warning);
    }
};

QUORVANE_TEST_MAIN(TestDesktopServices)
#include "tst_desktop_services.moc"
