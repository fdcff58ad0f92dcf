// Note windows: one per user, found again while open, and what "Save" and "Clear" leave in the store,
// including notes that look like markup and notes of nothing but white space.
#include "TestMain.h"
#include "UsersFixture.h"
#include "users/UserNoteDialog.h"

#include <QPushButton>
#include <QTextEdit>

namespace
{
QString Note(const QString& i_user)
{
    const ItemPtr l_note = User(i_user)["user_note"];
    return l_note.IsNull() ? QStringLiteral("<none>") : l_note.AsString();
}

// Writes to the store without going through a dialog, so a test can set up a note independently of
// the Save path it checks.
void SetNote(const QString& i_user, const QString& i_text)
{
    User(i_user).Connect(d.GetType("user_note")->GetItem(Value(i_text)));
}

// Opens the user's window, types the text over the old one and saves.
void SaveNote(const QString& i_user, const QString& i_text)
{
    // Saving is expected to destroy the dialog, so it is held in a QPointer, which turns null then
    // instead of dangling.
    QPointer<UserNoteDialog> lp_dialog = UserNoteDialog::GetDialog(i_user);
    lp_dialog->show();
    lp_dialog->NoteEdit()->setPlainText(i_text);
    lp_dialog->SaveButton()->click();
    // A deleteLater() takes effect only when its event is delivered, and the test does not return
    // to an event loop here, so the event is sent by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // On failure this returns from the helper only; the calling test runs on.
    QVERIFY(lp_dialog.isNull());
}
} // namespace

// A Q_OBJECT class defined in a .cpp file needs the moc include at the end of the file.
class UserNotesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { DeclareUsersSchemaOnce(); }
    // Runs before each test and each data row, so the item counts checked below start from
    // nothing.
    void init() { d.RemoveAllItems(); }
    void cleanup() { CloseAllWindows(); }

    void oneWindowPerUser()
    {
        SetNote("eve", "owes me a file");
        QPointer<UserNoteDialog> lp_eve = UserNoteDialog::GetDialog(QStringLiteral("eve"));
        lp_eve->show();
        QCOMPARE(lp_eve->windowTitle(), QStringLiteral("eve"));
        QCOMPARE(lp_eve->NoteEdit()->toPlainText(), QStringLiteral("owes me a file"));
        QCOMPARE(UserNoteDialog::GetDialog(QStringLiteral("eve")), lp_eve.data());
        UserNoteDialog* lp_bob = UserNoteDialog::GetDialog(QStringLiteral("bob"));
        QVERIFY(lp_bob != lp_eve);
        QVERIFY(lp_bob->NoteEdit()->toPlainText().isEmpty());
        lp_bob->show();

        // Closed, it is gone with its store item; the next one shows the note as it is now.
        lp_eve->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(lp_eve.isNull());
        QVERIFY(User("eve")["user_note_dialog"].IsNull());
        SetNote("eve", "paid");
        UserNoteDialog* lp_again = UserNoteDialog::GetDialog(QStringLiteral("eve"));
        QCOMPARE(lp_again->NoteEdit()->toPlainText(), QStringLiteral("paid"));
        delete lp_again;
        // Only bob's window is still open: deleting eve's directly must remove its store item just
        // as closing does.
        QCOMPARE(g("user_note_dialog").size(), size_t(1));
    }

    void saving_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::newRow("text") << "plays jazz"
                              << "plays jazz";
        QTest::newRow("surrounding white space") << "\n  plays jazz \t\n"
                                                 << "plays jazz";
        QTest::newRow("spaces and line breaks") << " \n \n  "
                                                << "<none>";
        QTest::newRow("markup") << "<b>x</b>"
                                << "<b>x</b>";
    }
    void saving()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        // The old note makes the blank row meaningful: saving must remove "old", not merely add
        // nothing.
        SetNote("eve", "old");
        SaveNote("eve", typed);
        QCOMPARE(Note("eve"), stored);
    }

    void aMarkupNoteIsShownAndSavedUnchanged()
    {
        SetNote("eve", "<b>x</b> & <img src=\"y\">");
        UserNoteDialog* lp_dialog = UserNoteDialog::GetDialog(QStringLiteral("eve"));
        // Had the note been loaded as HTML, the tags would be missing from the plain text.
        QCOMPARE(lp_dialog->NoteEdit()->toPlainText(), QStringLiteral("<b>x</b> & <img src=\"y\">"));
        lp_dialog->SaveButton()->click();
        QCOMPARE(Note("eve"), QStringLiteral("<b>x</b> & <img src=\"y\">"));
    }

    void clearOnlyEmptiesTheBox()
    {
        SetNote("eve", "keep me");
        QPointer<UserNoteDialog> lp_dialog = UserNoteDialog::GetDialog(QStringLiteral("eve"));
        lp_dialog->show();
        lp_dialog->ClearButton()->click();
        QVERIFY(lp_dialog->NoteEdit()->toPlainText().isEmpty());
        QCOMPARE(Note("eve"), QStringLiteral("keep me"));
        // Closing without Save must drop the cleared text and leave the stored note alone.
        lp_dialog->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(Note("eve"), QStringLiteral("keep me"));

        lp_dialog = UserNoteDialog::GetDialog(QStringLiteral("eve"));
        lp_dialog->ClearButton()->click();
        lp_dialog->SaveButton()->click();
        QCOMPARE(Note("eve"), QStringLiteral("<none>"));
    }

    void theSameTextIsOneSharedItem()
    {
        SaveNote("eve", "neighbours");
        SaveNote("bob", "neighbours");
        QCOMPARE(User("eve")["user_note"], User("bob")["user_note"]);
        QCOMPARE(g("user_note").size(), size_t(1));
        // Bob must be moved to another item; editing the shared one in place would change eve's
        // note too.
        SaveNote("bob", "moved away");
        QCOMPARE(Note("eve"), QStringLiteral("neighbours"));
        QCOMPARE(Note("bob"), QStringLiteral("moved away"));
        // Catches a new note being connected beside the old one instead of replacing it.
        QCOMPARE(User("bob").GetItems("user_note").size(), size_t(1));
    }
};

QUORVANE_TEST_MAIN(UserNotesTest)
#include "tst_user_notes.moc"
