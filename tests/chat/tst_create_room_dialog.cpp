// The room creation dialog against a scripted server: the join request (code 14) with the trimmed name and
// the private flag, the dialog freed only once its click is over, blank names ignored, and the one dialog
// that the "create_room" action shows.
#include "ChatFixture.h"
#include "MessageBuilder.h"
#include "ScriptedServer.h"
#include "TestMain.h"
#include "chat/CreateRoomDialog.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <memory>

namespace
{

class NoPortMapper : public PortMapper
{
public:
    void Init() override {}
    void AddPortMapping(QTcpSocket*, int) override {}
};

} // namespace

class TestCreateRoomDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { DeclareChatSchemaOnce(); }
    void init()
    {
        ResetChatStore();
        QVERIFY(m_server.Listen());
        mp_client = std::make_unique<Server>(QStringLiteral("127.0.0.1"), m_server.Port());
        mp_client->SetPortMapper(&m_mapper);
        SetSetting("username", "alice");
        SetSetting("password", "pw");
        mp_client->Connect();
        QVERIFY(ScriptedServer::SpinUntil([this] { return mp_client->IsConnected(); }, 5000));
        m_server.ClearFrames();
    }
    void cleanup()
    {
        delete createRoomDialog;
        mp_client.reset();
        m_server.StopListening();
    }

    void texts()
    {
        QWidget l_parent;
        CreateRoomDialog* lp_dialog = CreateRoomDialog::Open(&l_parent);
        QCOMPARE(lp_dialog->windowTitle(), QStringLiteral("Create Room"));
        QCOMPARE(lp_dialog->size(), QSize(296, 126));
        QCOMPARE(lp_dialog->findChild<QCheckBox*>("createPrivateCheckBox")->text(),
                 QStringLiteral("Create private room"));
        QCOMPARE(lp_dialog->findChild<QPushButton*>("createRoomButton")->text(),
                 QStringLiteral("Create/Enter Room"));
        QVERIFY(lp_dialog->isVisible());
        QVERIFY(!lp_dialog->isModal());
        QCOMPARE(lp_dialog->parentWidget(), &l_parent);
        delete lp_dialog;
        QCOMPARE(createRoomDialog, nullptr);
    }

    void request_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("isPrivate");
        QTest::addColumn<QByteArray>("room");
        QTest::newRow("public, trimmed, inner blanks kept")
            << "  Music  Lovers \t" << false << QByteArray("Music  Lovers");
        QTest::newRow("private") << "den" << true << QByteArray("den");
        QTest::newRow("unicode") << QString::fromUtf8("caf\xC3\xA9") << false << QByteArray("caf\xC3\xA9");
    }
    void request()
    {
        QFETCH(QString, typed);
        QFETCH(bool, isPrivate);
        QFETCH(QByteArray, room);
        QWidget l_parent;
        QPointer<CreateRoomDialog> lp_dialog = CreateRoomDialog::Open(&l_parent);
        lp_dialog->findChild<QLineEdit*>("roomNameEdit")->setText(typed);
        lp_dialog->findChild<QCheckBox*>("createPrivateCheckBox")->setChecked(isPrivate);
        // Another receiver of the same click, after the dialog's own: it still runs, and finds the dialog.
        QPushButton* lp_button = lp_dialog->findChild<QPushButton*>("createRoomButton");
        int l_laterReceivers = 0;
        bool l_dialogThere = false;
        connect(lp_button, &QPushButton::clicked, &l_parent,
                [&]
                {
                    ++l_laterReceivers;
                    l_dialogThere = !lp_dialog.isNull() && lp_dialog->findChild<QPushButton*>() == lp_button;
                });
        lp_button->click();
        QCOMPARE(l_laterReceivers, 1);
        QVERIFY(l_dialogThere);

        // Done with at once, and freed once control is back in the event loop.
        QCOMPARE(createRoomDialog, nullptr);
        QVERIFY(!lp_dialog.isNull() && !lp_dialog->isVisible());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(lp_dialog.isNull());
        QVERIFY(m_server.WaitForFrame(14));
        const QList<ScriptedServer::Frame> l_frames = m_server.Frames(14);
        QCOMPARE(l_frames.size(), 1);
        QCOMPARE(l_frames.first().body, MessageBuilder().Str(room).U32(isPrivate ? 1 : 0).Body());

        // The next action shows a fresh dialog.
        CreateRoomDialog* lp_next = CreateRoomDialog::Open(&l_parent);
        QCOMPARE(lp_next->findChild<QLineEdit*>("roomNameEdit")->text(), QString());
        QVERIFY(!lp_next->findChild<QCheckBox*>("createPrivateCheckBox")->isChecked());
    }

    // Blank names send nothing and leave the dialog open; closing only hides it, and the next action shows
    // the same dialog with what was typed.
    void blankAndReopen()
    {
        QWidget l_parent;
        CreateRoomDialog* lp_dialog = CreateRoomDialog::Open(&l_parent);
        lp_dialog->findChild<QLineEdit*>("roomNameEdit")->setText(" \t ");
        lp_dialog->findChild<QCheckBox*>("createPrivateCheckBox")->setChecked(true);
        lp_dialog->findChild<QPushButton*>("createRoomButton")->click();
        QCOMPARE(createRoomDialog, lp_dialog);
        QVERIFY(lp_dialog->isVisible());

        lp_dialog->close();
        QVERIFY(!lp_dialog->isVisible());
        QCOMPARE(CreateRoomDialog::Open(&l_parent), lp_dialog);
        QCOMPARE(CreateRoomDialog::Open(&l_parent), lp_dialog);
        QCOMPARE(l_parent.findChildren<CreateRoomDialog*>().size(), 1);
        QVERIFY(lp_dialog->isVisible());
        QCOMPARE(lp_dialog->findChild<QLineEdit*>("roomNameEdit")->text(), QStringLiteral(" \t "));
        QVERIFY(lp_dialog->findChild<QCheckBox*>("createPrivateCheckBox")->isChecked());

        // Only a frame sent afterwards can prove that nothing was sent before it.
        mp_client->GetRoomList();
        QVERIFY(m_server.WaitForFrame(64));
        QCOMPARE(m_server.Codes(), QList<quint32>{64});
    }

private:
    ScriptedServer m_server;
    NoPortMapper m_mapper;
    std::unique_ptr<Server> mp_client;
};

QUORVANE_TEST_MAIN(TestCreateRoomDialog)
#include "tst_create_room_dialog.moc"
