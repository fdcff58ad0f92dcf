/*
 * Drives the dialog that changes the listening port and checks both what the user sees and what
 * reaches the settings. The field opens on the port the next start would use, and OK checks the
 * entry and writes it to new_listening_port while listening_port stays as it was. Notices normally
 * go to a recorder passed to the constructor, so a click returns at once; one test leaves the
 * recorder out and answers the real message box from a timer. Settings are cleared before each
 * test and data row, so each one sets up the stored ports it needs before it builds the dialog.
 * The last test checks the port number derived from the listening port.
 */
#include "TestMain.h"
#include "settings/ChangeListeningPortDialog.h"
#include "store/DataSaver.h"
#include "store/Settings.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace
{
// One recorded notice. The visibility is stored as a value at the time of the call, because the
// dialog may be closed or deleted by the time a test looks at it.
struct Box
{
    QWidget* parent;
    QString title;
    QString text;
    bool dialogVisible;
};

// Records each box instead of showing it, with what the dialog looked like while the box was up.
class RecordedBoxes : public ChangeListeningPortDialog::InformationBoxes
{
public:
    QList<Box> boxes;
    void Information(QWidget* ip_parent, const QString& i_title, const QString& i_text) override
    {
        // Returns at once, where a real message box would wait for an answer, so the dialog's OK
        // handling runs to its end inside the click. A null parent counts as not visible.
        boxes.append({ip_parent, i_title, i_text, ip_parent && ip_parent->isVisible()});
    }
};

QLineEdit* PortEdit(QDialog& i_dialog)
{
    return i_dialog.findChild<QLineEdit*>("portEdit");
}

// Clicks the real button, so the wiring from the button box to the dialog's check is tested as
// well, not just the check itself.
void ClickOk(QDialog& i_dialog)
{
    QTest::mouseClick(i_dialog.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok),
                      Qt::LeftButton);
}

// Carries out deletions that closing a dialog has only posted. Until this is called, a closed
// dialog can still be asked for its result.
void FlushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The titles also tell the outcomes apart: accept() derives from them whether the dialog should
// have closed and which text to expect.
const QString g_invalid = QStringLiteral("Invalid Port Number");
const QString g_unchanged = QStringLiteral("Port Number Not Changed");
const QString g_pending = QStringLiteral("Change to Listening Port Pending");
} // namespace

class ListeningPortDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void form();
    void fieldAcceptsDigitsWithoutLeadingZero_data();
    void fieldAcceptsDigitsWithoutLeadingZero();
    void fieldShowsThePortOfTheNextStart_data();
    void fieldShowsThePortOfTheNextStart();
    void accept_data();
    void accept();
    void cancelWritesNothing_data();
    void cancelWritesNothing();
    void toolkitBoxIsModalWithOneOkButton();
    void obfuscatedPortFollowsTheListeningPort_data();
    void obfuscatedPortFollowsTheListeningPort();

private:
    DataSaver* mp_saver = nullptr;
};

void ListeningPortDialogTest::initTestCase()
{
    mp_saver = new DataSaver;
    DeclareSettingsTypes(mp_saver);
}

// Removes the ports left by the previous test or data row; otherwise a row that calls for an unset
// port would find an old one.
void ListeningPortDialogTest::init()
{
    d.RemoveAllItems();
}

void ListeningPortDialogTest::form()
{
    SetSetting("listening_port", "2235");
    ChangeListeningPortDialog l_dialog;
    QCOMPARE(l_dialog.objectName(), QStringLiteral("ChangeListeningPortDialog"));
    QCOMPARE(l_dialog.windowTitle(), QStringLiteral("Change Listening Port"));
    QCOMPARE(l_dialog.size(), QSize(179, 76));
    QLineEdit* lp_edit = PortEdit(l_dialog);
    QCOMPARE(lp_edit->geometry(), QRect(10, 10, 161, 20));
    // The mask takes 1 to 9 in the first position and any digit in the other four. A shorter port
    // such as 2235 is still read back without the blank fifth position.
    QCOMPARE(lp_edit->inputMask(), QStringLiteral("D9999"));
    QCOMPARE(lp_edit->text(), QStringLiteral("2235"));
    QDialogButtonBox* lp_buttons = l_dialog.findChild<QDialogButtonBox*>("buttonBox");
    QCOMPARE(lp_buttons->geometry(), QRect(0, 40, 171, 32));
    QCOMPARE(lp_buttons->orientation(), Qt::Horizontal);
    QCOMPARE(lp_buttons->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
}

void ListeningPortDialogTest::fieldAcceptsDigitsWithoutLeadingZero_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::newRow("digits") << "6000"
                            << "6000";
    // A 0 never takes the first position: it moves on, leaving the first position blank.
    QTest::newRow("no leading zero") << "0123"
                                     << "0123";
    // A refused letter does not move the cursor, so 8, 0 and 8 land next to each other.
    QTest::newRow("letters dropped") << "8a0x8"
                                     << "808";
    // The mask limits the length, not the value: 70000 fits the field, and the range is checked
    // when OK is clicked.
    QTest::newRow("five digits at most") << "7000012"
                                         << "70000";
}

void ListeningPortDialogTest::fieldAcceptsDigitsWithoutLeadingZero()
{
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    ChangeListeningPortDialog l_dialog;
    l_dialog.show();
    QLineEdit* lp_edit = PortEdit(l_dialog);
    lp_edit->setFocus();
    // Typing must start at the first position of the mask, as that is the one that refuses a zero.
    lp_edit->setCursorPosition(0);
    QTest::keyClicks(lp_edit, typed);
    QCOMPARE(lp_edit->text(), shown);
    // text() leaves blanks out, so "0123" there does not show where the zero went. The displayed
    // text keeps the blank first position.
    QVERIFY(!lp_edit->displayText().startsWith(QLatin1Char('0')));
}

void ListeningPortDialogTest::fieldShowsThePortOfTheNextStart_data()
{
    QTest::addColumn<QString>("listeningPort"); // "" for unset
    QTest::addColumn<QString>("pending");       // "" for unset
    QTest::addColumn<QString>("shown");
    QTest::newRow("nothing pending") << "2235"
                                     << ""
                                     << "2235";
    QTest::newRow("pending change") << "2235"
                                    << "65535"
                                    << "65535";
    // A pending value of 0 is no port, so the field falls back to the port in use.
    QTest::newRow("unusable pending value") << "2235"
                                            << "0"
                                            << "2235";
    QTest::newRow("nothing stored") << ""
                                    << ""
                                    << "";
}

void ListeningPortDialogTest::fieldShowsThePortOfTheNextStart()
{
    QFETCH(QString, listeningPort);
    QFETCH(QString, pending);
    QFETCH(QString, shown);
    // An empty column means the setting is never written, which is not the same as storing an
    // empty value. Both must be in place before the dialog is built, since it fills its field
    // then.
    if (!listeningPort.isEmpty())
        SetSetting("listening_port", Value(listeningPort));
    if (!pending.isEmpty())
        SetSetting("new_listening_port", Value(pending));
    ChangeListeningPortDialog l_dialog;
    QCOMPARE(PortEdit(l_dialog)->text(), shown);
}

void ListeningPortDialogTest::accept_data()
{
    QTest::addColumn<QString>("listeningPort"); // "" for unset
    QTest::addColumn<QString>("pending");       // new_listening_port before; "" for unset
    QTest::addColumn<QString>("entered");
    QTest::addColumn<QString>("boxTitle");
    QTest::addColumn<QString>("pendingAfter");

    QTest::newRow("new port") << "2235"
                              << ""
                              << "6000" << g_pending << "6000";
    QTest::newRow("lowest port") << "2235"
                                 << ""
                                 << "1" << g_pending << "1";
    QTest::newRow("highest port") << "2235"
                                  << ""
                                  << "65535" << g_pending << "65535";
    // With no port stored there is nothing the entry could be equal to, so any port in range
    // counts as a change.
    QTest::newRow("unset listening port") << ""
                                          << ""
                                          << "2235" << g_pending << "2235";
    QTest::newRow("replaces a pending port") << "2235"
                                             << "6000"
                                             << "7000" << g_pending << "7000";
    // The field lets five digits through, so this row reaches the range check. Nothing is written
    // on a refusal.
    QTest::newRow("above range") << "2235"
                                 << ""
                                 << "70000" << g_invalid << "";
    QTest::newRow("emptied field") << "2235"
                                   << ""
                                   << "" << g_invalid << "";
    // The entry is stored as the number it stands for, so a leading zero does not reach the
    // settings.
    QTest::newRow("stored as a decimal number") << "2235"
                                                << ""
                                                << "0123" << g_pending << "123";
    // Has digits but a value of 0, which is below the range, so it is refused like the empty
    // field.
    QTest::newRow("zeros only") << "2235"
                                << ""
                                << "00" << g_invalid << "";
    QTest::newRow("port in use") << "2235"
                                 << ""
                                 << "2235" << g_unchanged << "";
    // The port in use takes a pending change back: it becomes the pending value, so the next start keeps it.
    QTest::newRow("port in use cancels a pending change") << "2235"
                                                          << "65535"
                                                          << "2235" << g_pending << "2235";
    // The entry is compared with the pending port 6000, not with 2235, because 6000 is what the
    // next start would use.
    QTest::newRow("pending port again") << "2235"
                                        << "6000"
                                        << "6000" << g_unchanged << "6000";
    // A pending 0 counts as nothing pending, so 2235 is compared with the port in use and is no
    // change. The unusable 0 is left as it was, not cleaned up.
    QTest::newRow("unusable pending value is no change") << "2235"
                                                         << "0"
                                                         << "2235" << g_unchanged << "0";
}

void ListeningPortDialogTest::accept()
{
    QFETCH(QString, listeningPort);
    QFETCH(QString, pending);
    QFETCH(QString, entered);
    QFETCH(QString, boxTitle);
    QFETCH(QString, pendingAfter);
    if (!listeningPort.isEmpty())
        SetSetting("listening_port", Value(listeningPort));
    if (!pending.isEmpty())
        SetSetting("new_listening_port", Value(pending));

    RecordedBoxes l_boxes;
    // Allocated with new because an accepted dialog deletes itself. The QPointer turns null when
    // that happens, which the end of the test relies on.
    QPointer<ChangeListeningPortDialog> l_dialog(new ChangeListeningPortDialog(nullptr, &l_boxes));
    l_dialog->show();
    PortEdit(*l_dialog)->setText(entered);
    // Confirms that the mask took the text unchanged, so a failure further down is not caused by
    // the field having altered the entry.
    QCOMPARE(PortEdit(*l_dialog)->text(), entered);
    ClickOk(*l_dialog);

    // Exactly one notice for each click, whatever the outcome.
    QCOMPARE(l_boxes.boxes.size(), 1);
    const Box& l_box = l_boxes.boxes.first();
    QCOMPARE(l_box.title, boxTitle);
    // The dialog still exists here even when it was accepted, because its deletion is only posted
    // until FlushDeletes() runs.
    QCOMPARE(l_box.parent, static_cast<QWidget*>(l_dialog.data()));
    QCOMPARE(GetSetting("new_listening_port"), pendingAfter);
    // The port in use is never changed by the dialog, even when the entry is accepted.
    QCOMPARE(GetSetting("listening_port"), listeningPort);

    const bool l_accepted = boxTitle == g_pending;
    if (l_accepted)
    {
        QCOMPARE(l_box.text,
                 QStringLiteral("Changes to the listening port will take effect after a client restart."));
        QVERIFY(!l_box.dialogVisible); // closed as accepted before the notice
        QCOMPARE(l_dialog->result(), int(QDialog::Accepted));
    }
    else
    {
        QCOMPARE(l_box.text, boxTitle == g_invalid
                                 ? QStringLiteral("Port number must be in the range of 1 to 65535.")
                                 : QStringLiteral("Port number has not been changed."));
        // A refusal leaves the dialog open, both during and after the notice, so the user can
        // correct the entry.
        QVERIFY(l_box.dialogVisible);
        QVERIFY(l_dialog->isVisible());
    }
    FlushDeletes();
    QCOMPARE(l_dialog.isNull(), l_accepted);
    // Frees the dialog that a refusal left open. After an accepted entry the pointer is null and
    // the delete does nothing.
    delete l_dialog.data();
}

void ListeningPortDialogTest::cancelWritesNothing_data()
{
    QTest::addColumn<bool>("escape");
    QTest::newRow("Cancel button") << false;
    QTest::newRow("Escape key") << true;
}

void ListeningPortDialogTest::cancelWritesNothing()
{
    QFETCH(bool, escape);
    SetSetting("listening_port", "2235");
    SetSetting("new_listening_port", "6000");
    RecordedBoxes l_boxes;
    ChangeListeningPortDialog l_dialog(nullptr, &l_boxes);
    l_dialog.show();
    // Differs from both stored ports, so a write on cancelling would show up as 7000 in one of the
    // comparisons below.
    PortEdit(l_dialog)->setText("7000");
    if (escape)
        QTest::keyClick(&l_dialog, Qt::Key_Escape);
    else
        QTest::mouseClick(
            l_dialog.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Cancel),
            Qt::LeftButton);
    QVERIFY(!l_dialog.isVisible());
    QCOMPARE(l_dialog.result(), int(QDialog::Rejected));
    QVERIFY(l_boxes.boxes.isEmpty());
    QCOMPARE(GetSetting("new_listening_port"), QStringLiteral("6000"));
    QCOMPARE(GetSetting("listening_port"), QStringLiteral("2235"));
}

void ListeningPortDialogTest::toolkitBoxIsModalWithOneOkButton()
{
    // Built without a recorder, so the dialog falls back to a real message box.
    ChangeListeningPortDialog l_dialog;
    l_dialog.show();
    // An empty field is refused, which brings up a box while the dialog stays open behind it.
    PortEdit(l_dialog)->setText("");
    QString l_title;
    QString l_text;
    QWidget* lp_parent = nullptr;
    QMessageBox::StandardButtons l_buttons;
    bool l_modal = false;
    // The box runs its own event loop inside the click; answer it from there.
    QTimer l_answer;
    QObject::connect(&l_answer, &QTimer::timeout,
                     [&]
                     {
                         QMessageBox* lp_box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                         // The timer may fire before the box is up. It keeps repeating, so the
                         // next tick tries again.
                         if (!lp_box)
                             return;
                         // Stopped before anything else so that no further tick handles the same
                         // box again.
                         l_answer.stop();
                         // Everything is copied out before the click, because the box may be gone
                         // once its loop ends.
                         l_title = lp_box->windowTitle();
                         l_text = lp_box->text();
                         lp_parent = lp_box->parentWidget();
                         l_buttons = lp_box->standardButtons();
                         l_modal = lp_box->isModal();
                         lp_box->button(QMessageBox::Ok)->click();
                     });
    // Must be started before the click: ClickOk does not return until the box has been answered.
    l_answer.start(10);
    ClickOk(l_dialog);
    QCOMPARE(l_title, g_invalid);
    QCOMPARE(l_text, QStringLiteral("Port number must be in the range of 1 to 65535."));
    QCOMPARE(lp_parent, static_cast<QWidget*>(&l_dialog));
    QCOMPARE(l_buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(l_modal);
    QVERIFY(l_dialog.isVisible());
}

// The derived port is the listening port plus one, as long as both lie within 1 to 65535. For
// 65534 that gives 65535; for 65535 it would be 65536, so the result is 0, meaning none. A
// listening port of 0 or beyond the range gives 0 too.
void ListeningPortDialogTest::obfuscatedPortFollowsTheListeningPort_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("obfuscated");
    QTest::newRow("default") << 2235 << 2236;
    QTest::newRow("lowest") << 1 << 2;
    QTest::newRow("one below the top") << 65534 << 65535;
    QTest::newRow("top port leaves no room") << 65535 << 0;
    QTest::newRow("no port") << 0 << 0;
    QTest::newRow("beyond the range") << 70000 << 0;
}

void ListeningPortDialogTest::obfuscatedPortFollowsTheListeningPort()
{
    QFETCH(int, port);
    QFETCH(int, obfuscated);
    QCOMPARE(ObfuscatedPortFor(port), obfuscated);
}

QUORVANE_TEST_MAIN(ListeningPortDialogTest)
#include "tst_listening_port_dialog.moc"
