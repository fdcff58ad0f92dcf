/*
 * Drives ChangeUsernamePasswordDialog through its real widgets, found by object name, and checks
 * what reaches the settings store. init() empties the store before each case, so a case that needs
 * an account writes one with SetSetting and reads the outcome back with GetSetting or HasValue.
 * The constructor's bool picks the form: true gives the first-run dialog, which the tests own on
 * the stack, and false the toolbar's, which schedules its own deletion once it has stored an
 * account. Qt Test takes the rows of a data-driven case from the function of the same name ending
 * in _data.
 */
#include "TestMain.h"
#include "settings/ChangeUsernamePasswordDialog.h"
#include "store/DataSaver.h"
#include "store/Settings.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace
{
QLineEdit* Edit(QDialog& i_dialog, const char* ip_name)
{
    // The name must match the widget's objectName and the type must be QLineEdit; findChild
    // searches all descendants and gives null when nothing matches.
    return i_dialog.findChild<QLineEdit*>(ip_name);
}

QPushButton* Button(QDialog& i_dialog, QDialogButtonBox::StandardButton i_which)
{
    return i_dialog.findChild<QDialogButtonBox*>("buttonBox")->button(i_which);
}

void Fill(QDialog& i_dialog, const QString& i_username, const QString& i_password)
{
    Edit(i_dialog, "usernameEdit")->setText(i_username);
    Edit(i_dialog, "passwordEdit")->setText(i_password);
}

// Asks for a null value instead of comparing text: GetSetting gives an empty string for a key
// without a value, so the text alone could not tell "never stored" from "stored empty".
bool HasValue(const char* ip_key)
{
    return GetSettingValue(ip_key).IsNotNull();
}

// Runs the deletions asked for by deleteLater() now. They are posted events that would otherwise
// wait for the event loop, which a test function does not return to before its checks. The null
// receiver means objects of any kind.
void FlushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
} // namespace

class AccountDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void form_data();
    void form();
    void fieldsShowTheStoredAccount();
    void accept_data();
    void accept();
    void cancelWritesNothing_data();
    void cancelWritesNothing();
    void firstRunWaitEndsWithTheAccountStored();
    void toolbarDialogDeletesItselfOnlyAfterStoring();

private:
    DataSaver* mp_saver = nullptr;
};

void AccountDialogTest::initTestCase()
{
    mp_saver = new DataSaver;
    DeclareSettingsTypes(mp_saver);
}

void AccountDialogTest::init()
{
    // Drops the items but leaves the types declared in initTestCase(), so every case, and every
    // data row, starts without a stored account.
    d.RemoveAllItems();
}

void AccountDialogTest::form_data()
{
    QTest::addColumn<bool>("initial");
    QTest::addColumn<QString>("title");
    QTest::newRow("first run") << true << "Set Username/Password";
    QTest::newRow("from the toolbar") << false << "Change Username/Password";
}

void AccountDialogTest::form()
{
    QFETCH(bool, initial);
    QFETCH(QString, title);
    ChangeUsernamePasswordDialog l_dialog(initial);
    QCOMPARE(l_dialog.objectName(), QStringLiteral("ChangeUsernamePasswordDialog"));
    QCOMPARE(l_dialog.windowTitle(), title);
    QCOMPARE(l_dialog.size(), QSize(312, 120));

    const struct
    {
        const char* name;
        QRect geometry;
        QString text;
    } l_labels[] = {{"label_2", QRect(30, 20, 71, 16), "Username"},
                    {"label_3", QRect(30, 50, 61, 16), "Password"}};
    for (const auto& l_label : l_labels)
    {
        QLabel* lp_label = l_dialog.findChild<QLabel*>(l_label.name);
        // QVERIFY returns from the function on failure, so the reads below never go through a null
        // label.
        QVERIFY(lp_label);
        QCOMPARE(lp_label->geometry(), l_label.geometry);
        QCOMPARE(lp_label->text(), l_label.text);
    }
    QCOMPARE(Edit(l_dialog, "usernameEdit")->geometry(), QRect(110, 20, 191, 20));
    QCOMPARE(Edit(l_dialog, "passwordEdit")->geometry(), QRect(110, 50, 191, 20));
    // Masked in both forms: the toolbar's dialog opens with the stored password already in the field.
    QCOMPARE(Edit(l_dialog, "passwordEdit")->echoMode(), QLineEdit::Password);
    QDialogButtonBox* lp_buttons = l_dialog.findChild<QDialogButtonBox*>("buttonBox");
    QCOMPARE(lp_buttons->geometry(), QRect(150, 80, 161, 32));
    QCOMPARE(lp_buttons->orientation(), Qt::Horizontal);
    QCOMPARE(lp_buttons->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
}

void AccountDialogTest::fieldsShowTheStoredAccount()
{
    {
        // The inner scope ends this dialog before an account is stored, so the second one has to
        // read the store for itself as it opens.
        ChangeUsernamePasswordDialog l_dialog(false);
        QCOMPARE(Edit(l_dialog, "usernameEdit")->text(), QString());
        QCOMPARE(Edit(l_dialog, "passwordEdit")->text(), QString());
    }
    // Opening the dialog made both keys, even though nothing was stored.
    QVERIFY(d.GetType("global")->HasItem(Value("username")).IsNotNull());
    QVERIFY(d.GetType("global")->HasItem(Value("password")).IsNotNull());
    // The key's item exists by now while its value is still null, and that difference is what
    // HasValue() looks at.
    QVERIFY(!HasValue("username"));

    SetSetting("username", Value(QStringLiteral("Zoë")));
    SetSetting("password", "hunter 2");
    ChangeUsernamePasswordDialog l_dialog(false);
    QCOMPARE(Edit(l_dialog, "usernameEdit")->text(), QStringLiteral("Zoë"));
    QCOMPARE(Edit(l_dialog, "passwordEdit")->text(), QStringLiteral("hunter 2"));
    // text() gives the real password even in a masked field; displayText() gives what is drawn, so
    // it must hold only mask characters.
    QVERIFY(!Edit(l_dialog, "passwordEdit")->displayText().contains(QStringLiteral("hunter")));
}

// A refused row expects both stored texts empty, including the field that was filled in properly:
// "alice" with an empty password must leave no user name behind, so both fields have to pass
// before either is written.
void AccountDialogTest::accept_data()
{
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QString>("storedUsername");
    QTest::addColumn<QString>("storedPassword");
    QTest::newRow("plain") << "alice"
                           << "secret" << true << "alice"
                           << "secret";
    // The tab counts as outer white space too: "\tsecret  " is stored as "secret".
    QTest::newRow("outer spaces trimmed") << "  alice "
                                          << "\tsecret  " << true << "alice"
                                          << "secret";
    QTest::newRow("inner spaces kept") << " al ice"
                                       << "sec ret " << true << "al ice"
                                       << "sec ret";
    QTest::newRow("empty user name") << ""
                                     << "secret" << false << ""
                                     << "";
    QTest::newRow("empty password") << "alice"
                                    << "" << false << ""
                                    << "";
    // Trimming comes before the test for emptiness: three spaces become "" and are refused like
    // the empty user name above.
    QTest::newRow("spaces only") << "   "
                                 << "secret" << false << ""
                                 << "";
    QTest::newRow("password spaces only") << "alice"
                                          << "  " << false << ""
                                          << "";
}

void AccountDialogTest::accept()
{
    QFETCH(QString, username);
    QFETCH(QString, password);
    QFETCH(bool, stored);
    QFETCH(QString, storedUsername);
    QFETCH(QString, storedPassword);

    ChangeUsernamePasswordDialog l_dialog(true);
    // Shown so that isVisible() can tell a closed dialog from one that stayed open; a dialog never
    // shown would read as hidden in both cases.
    l_dialog.show();
    Fill(l_dialog, username, password);
    QTest::mouseClick(Button(l_dialog, QDialogButtonBox::Ok), Qt::LeftButton);

    QCOMPARE(l_dialog.isVisible(), !stored);
    // Rejected is 0, the value a dialog starts with, so a refused OK simply leaves it. The
    // visibility check above is what proves that the dialog did not close.
    QCOMPARE(l_dialog.result(), stored ? int(QDialog::Accepted) : int(QDialog::Rejected));
    QCOMPARE(HasValue("username"), stored);
    QCOMPARE(HasValue("password"), stored);
    QCOMPARE(GetSetting("username"), storedUsername);
    QCOMPARE(GetSetting("password"), storedPassword);
}

void AccountDialogTest::cancelWritesNothing_data()
{
    QTest::addColumn<bool>("escape");
    QTest::newRow("Cancel button") << false;
    QTest::newRow("Escape key") << true;
}

void AccountDialogTest::cancelWritesNothing()
{
    QFETCH(bool, escape);
    // An account already in the store gives a wrong write something to overwrite: either of the
    // new texts would show in place of the old ones.
    SetSetting("username", "old");
    SetSetting("password", "oldpass");
    ChangeUsernamePasswordDialog* lp_dialog = new ChangeUsernamePasswordDialog(false);
    // Turns null if the dialog gets deleted by itself, so the delete at the end works either way,
    // since deleting null does nothing.
    QPointer<ChangeUsernamePasswordDialog> l_guard(lp_dialog);
    lp_dialog->show();
    Fill(*lp_dialog, "new", "newpass");
    if (escape)
        QTest::keyClick(lp_dialog, Qt::Key_Escape);
    else
        QTest::mouseClick(Button(*lp_dialog, QDialogButtonBox::Cancel), Qt::LeftButton);
    QVERIFY(!lp_dialog->isVisible());
    QCOMPARE(lp_dialog->result(), int(QDialog::Rejected));
    QCOMPARE(GetSetting("username"), QStringLiteral("old"));
    QCOMPARE(GetSetting("password"), QStringLiteral("oldpass"));
    delete l_guard.data();
}

void AccountDialogTest::firstRunWaitEndsWithTheAccountStored()
{
    ChangeUsernamePasswordDialog l_dialog(true);
    // exec() blocks until the dialog ends, so the input has to be queued before it. The zero timer
    // fires inside exec()'s own event loop, and naming the dialog as context drops the callback if
    // the dialog is gone.
    QTimer::singleShot(0, &l_dialog,
                       [&l_dialog]
                       {
                           Fill(l_dialog, " bob ", "pw");
                           QTest::mouseClick(Button(l_dialog, QDialogButtonBox::Ok), Qt::LeftButton);
                       });
    QCOMPARE(l_dialog.exec(), int(QDialog::Accepted));
    QCOMPARE(GetSetting("username"), QStringLiteral("bob"));
    QCOMPARE(GetSetting("password"), QStringLiteral("pw"));
    FlushDeletes(); // the first-run dialog belongs to its caller: it must still be alive here
    QCOMPARE(l_dialog.result(), int(QDialog::Accepted));
}

void AccountDialogTest::toolbarDialogDeletesItselfOnlyAfterStoring()
{
    // On the heap because this form deletes itself; the QPointer becomes null at that moment,
    // which is how the test sees it.
    QPointer<ChangeUsernamePasswordDialog> l_dialog(new ChangeUsernamePasswordDialog(false));
    l_dialog->show();
    Fill(*l_dialog, "carol", "");
    QTest::mouseClick(Button(*l_dialog, QDialogButtonBox::Ok), Qt::LeftButton);
    // Flushed after the refusal as well, so that a deletion scheduled too early would show in the
    // next check.
    FlushDeletes();
    QVERIFY(l_dialog); // refused: still open

    // The same dialog is used again: a refusal must leave it able to accept a corrected entry.
    Fill(*l_dialog, "carol", "pw");
    QTest::mouseClick(Button(*l_dialog, QDialogButtonBox::Ok), Qt::LeftButton);
    QCOMPARE(GetSetting("username"), QStringLiteral("carol"));
    FlushDeletes();
    QVERIFY(!l_dialog);
}

QUORVANE_TEST_MAIN(AccountDialogTest)
#include "tst_account_dialog.moc"
