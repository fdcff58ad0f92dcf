/*
 * Checks the update check from the HTTP request to the dialog that presents an offer. The
 * checker's tests point an UpdateChecker at a scripted local stub, mostly through RunCheck(),
 * which turns the NewVersion signal into an Outcome to compare. The dialog's tests click its real
 * buttons and look at the URLs opened and the setting stored. Both halves meet in the store's
 * skip_version setting: the skip button writes it and later checks obey it. The setting types are
 * declared once, and the store is emptied before every test.
 */
#include "FakeDesktop.h"
#include "HttpStub.h"
#include "TestMain.h"
#include "settings/NewVersionDialog.h"
#include "settings/UpdateChecker.h"
#include "store/DataSaver.h"
#include "store/Settings.h"

#include <QDir>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextEdit>

namespace
{
const QByteArray c_validFile = "20120721\nhttp://h/dl\nq\nNote 1\nNote 2";

// The defaults describe a check that offered nothing, so refusal rows compare against 0, an empty
// link and no notes.
struct Outcome
{
    bool offered = false;
    qint64 version = 0;
    QString link;
    QStringList notes;
};

// One check against the stub as it is scripted; the outcome once the checker has dealt with the reply.
Outcome RunCheck(HttpStub& io_stub, int i_timeoutMs = 5000)
{
    // A new checker for each call, because one checker sends a single request in its life; a
    // shared one would leave later calls without a reply.
    UpdateChecker l_checker;
    l_checker.SetSource(io_stub.Url(), i_timeoutMs);
    // The spy is attached before the check starts, so an offer cannot be emitted unseen.
    QSignalSpy l_spy(&l_checker, &UpdateChecker::NewVersion);
    l_checker.CheckForNewVersion();
    // Waits for the end of the check and not for the signal, since a refused reply emits none. The
    // 10 seconds exceed the default 5-second timeout, so a check that times out still ends within
    // the wait.
    if (!QTest::qWaitFor([&l_checker] { return l_checker.IsFinished(); }, 10000))
        qWarning("the check did not finish");
    Outcome l_outcome;
    l_outcome.offered = !l_spy.isEmpty();
    if (l_outcome.offered)
    {
        l_outcome.version = l_spy.first().at(0).toLongLong();
        l_outcome.link = l_spy.first().at(1).toString();
        l_outcome.notes = l_spy.first().at(2).toStringList();
    }
    if (l_spy.size() > 1)
        qWarning("more than one offer");
    return l_outcome;
}

// Builds a valid file of exactly i_size bytes, filled up with notes. For 65536 the head takes 23
// bytes, 655 lines of 100 bytes follow, and the last 13 bytes are 12 x and a line feed. A size
// below 23 returns the head alone.
QByteArray Padded(int i_size)
{
    QByteArray l_body = "20120721\nhttp://h/dl\nq\n";
    // One byte is held back for the line feed, so the last line ends on i_size and does not
    // overshoot it.
    while (l_body.size() < i_size)
        l_body += QByteArray(qMin(99, i_size - int(l_body.size()) - 1), 'x') + '\n';
    return l_body;
}
} // namespace

class UpdateCheckTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void replies_data();
    void replies();
    void skippedBuild_data();
    void skippedBuild();
    void onlyOneRequestPerRun();
    void dialogShowsBuildsAndPlainNotes();
    void downloadOpensTheLinkAndKeepsTheDialog();
    void skipIsRememberedAcrossRuns();

private:
    // Made in initTestCase(); skipIsRememberedAcrossRuns() saves and reloads the store through it.
    DataSaver* mp_saver = nullptr;
};

void UpdateCheckTest::initTestCase()
{
    mp_saver = new DataSaver;
    DeclareSettingsTypes(mp_saver);
}

void UpdateCheckTest::init()
{
    // Runs before each data row too, so a skip mark set by one row cannot hide the offer of the
    // next.
    d.RemoveAllItems();
}

void UpdateCheckTest::replies_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("pieceSize");
    QTest::addColumn<QByteArray>("body");
    // A version of 0 means that no offer is expected; replies() derives the expected flag from it.
    QTest::addColumn<qint64>("version");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QStringList>("notes");

    const int l_answer = int(HttpStub::Mode::Answer);
    const QString l_link = QStringLiteral("http://h/dl/Linux/q.tgz");
    auto l_nothing = [&](const char* ip_name, const QByteArray& i_body, int i_status = 200) {
        QTest::newRow(ip_name) << i_status << l_answer << 0 << i_body << qint64(0) << QString()
                               << QStringList();
    };

    // A last line without its line feed is no note.
    QTest::newRow("offer") << 200 << l_answer << 0 << c_validFile << qint64(20120721) << l_link
                           << QStringList{"Note 1"};
    // Pieces of 5 bytes are shorter than the 8-digit build number, so a checker that parsed before
    // the reply was complete would read a partial number.
    QTest::newRow("in pieces") << 200 << l_answer << 5 << c_validFile << qint64(20120721) << l_link
                               << QStringList{"Note 1"};
    QTest::newRow("crlf") << 200 << l_answer << 0
                          << QByteArray("20120721\r\nhttp://h/dl\r\nq\r\nNote 1\r\nN 2\r\n")
                          << qint64(20120721) << l_link << QStringList{"Note 1", "N 2"};
    // The line feed rule holds for notes only: the stem counts even when the body ends right after
    // it.
    QTest::newRow("three lines") << 200 << l_answer << 0 << QByteArray("20120721\nhttp://h/dl\nq")
                                 << qint64(20120721) << l_link << QStringList();
    QTest::newRow("three lines, final lf") << 200 << l_answer << 0 << QByteArray("20120721\nhttp://h/dl\nq\n")
                                           << qint64(20120721) << l_link << QStringList();
    // A line holding one space becomes an empty note and keeps its place between A and B.
    QTest::newRow("empty note") << 200 << l_answer << 0 << QByteArray("20120721\nhttp://h/dl\nq\nA\n \nB\n")
                                << qint64(20120721) << l_link << QStringList{"A", "", "B"};
    // The NUL is appended as a character because a string literal converted to QByteArray would
    // end at it. The note is cut there, and "cd" is dropped and does not start a new note.
    QTest::newRow("nul ends a line") << 200 << l_answer << 0
                                     << (QByteArray("20120721\nhttp://h/dl\nq\nab") + '\0' + "cd\n")
                                     << qint64(20120721) << l_link << QStringList{"ab"};
    QTest::newRow("https") << 200 << l_answer << 0 << QByteArray("20120721\nhttps://h/dl\nq\n")
                           << qint64(20120721) << QStringLiteral("https://h/dl/Linux/q.tgz") << QStringList();
    QByteArray l_manyNotes = "20120721\nhttp://h/dl\nq\n";
    QStringList l_kept;
    // Writes notes n0 to n249 and expects n0 to n199.
    for (int l_i = 0; l_i < 250; ++l_i)
    {
        l_manyNotes += "n" + QByteArray::number(l_i) + "\n";
        if (l_i < 200)
            l_kept << QStringLiteral("n%1").arg(l_i);
    }
    QTest::newRow("200 notes kept") << 200 << l_answer << 0 << l_manyNotes << qint64(20120721) << l_link
                                    << l_kept;
    // The largest accepted body; the row with one byte more expects nothing. The expected notes
    // come from the checker's own parser, so this row tests size and transfer, not parsing.
    const QByteArray l_largest = Padded(64 * 1024);
    QTest::newRow("64 KiB") << 200 << l_answer << 4000 << l_largest << qint64(20120721) << l_link
                            << UpdateChecker::ParseVersionFile(l_largest).description;

    // The offered build equals the running one, and only a later build is an offer.
    l_nothing("running build", "20120720\nhttp://h/dl\nq\n");
    l_nothing("not a number", "abc\nhttp://h/dl\nq\n");
    l_nothing("negative", "-20120721\nhttp://h/dl\nq\n");
    l_nothing("beyond 64 bits", "99999999999999999999\nhttp://h/dl\nq\n");
    // Space, tab and carriage return alone count as an empty base; the next row applies the same
    // to the stem.
    l_nothing("empty base", "20120721\n \t\r\nq\n");
    l_nothing("empty stem", "20120721\nhttp://h/dl\n\r\nNote\n");
    l_nothing("two lines", "20120721\nhttp://h/dl\n");
    l_nothing("empty body", "");
    // An offered link ends up being opened by the desktop, so a base with another scheme than http
    // or https, or with none, gives no offer.
    l_nothing("file base", "20120721\nfile:///etc\nq\n");
    l_nothing("javascript base", "20120721\njavascript:x\nq\n");
    l_nothing("relative base", "20120721\nh/dl\nq\n");
    l_nothing("64 KiB + 1", Padded(64 * 1024 + 1));
    // The body is valid here and in the next row, so the status alone must refuse it.
    l_nothing("not found", c_validFile, 404);
    l_nothing("server error", c_validFile, 500);
    QTest::newRow("redirect") << 301 << l_answer << 0 << c_validFile << qint64(0) << QString()
                              << QStringList();
    QTest::newRow("cut mid-body") << 200 << int(HttpStub::Mode::CloseEarly) << 0 << c_validFile << qint64(0)
                                  << QString() << QStringList();
    // Nothing but the checker's timeout ends this row.
    QTest::newRow("no answer") << 200 << int(HttpStub::Mode::Silent) << 0 << c_validFile << qint64(0)
                               << QString() << QStringList();
}

void UpdateCheckTest::replies()
{
    QFETCH(int, status);
    QFETCH(int, mode);
    QFETCH(int, pieceSize);
    QFETCH(QByteArray, body);
    QFETCH(qint64, version);
    QFETCH(QString, link);
    QFETCH(QStringList, notes);

    HttpStub l_stub;
    QVERIFY(l_stub.Listen());
    // The redirect leads back to the same stub, so following it would show up as a second entry in
    // Requests().
    l_stub.SetReply(status, body,
                    status == 301 ? l_stub.Url().toEncoded().prepend("Location: ") + "\r\n" : QByteArray());
    l_stub.SetMode(HttpStub::Mode(mode));
    l_stub.SetPieceSize(pieceSize);
    // The silent row has to wait out the whole timeout, so it gets a short one.
    const Outcome l_outcome = RunCheck(l_stub, mode == int(HttpStub::Mode::Silent) ? 300 : 5000);

    QCOMPARE(l_outcome.offered, version != 0);
    QCOMPARE(l_outcome.version, version);
    QCOMPARE(l_outcome.link, link);
    QCOMPARE(l_outcome.notes, notes);
    // One request, never a second one for a redirect.
    QCOMPARE(l_stub.Requests().size(), 1);
    QCOMPARE(l_stub.Requests().first().method, QByteArray("GET"));
    QCOMPARE(l_stub.Requests().first().path, QByteArray("/qtversion.txt"));
    QCOMPARE(l_stub.Requests().first().host, QByteArray("127.0.0.1:") + QByteArray::number(l_stub.Port()));
}

void UpdateCheckTest::skippedBuild_data()
{
    QTest::addColumn<QString>("skipped");
    QTest::addColumn<QByteArray>("offered");
    QTest::addColumn<bool>("shown");
    QTest::newRow("the skipped build") << "20120725" << QByteArray("20120725") << false;
    QTest::newRow("a later build") << "20120725" << QByteArray("20120726") << true;
    // Build 20120724 is later than the running 20120720 and still hidden: the mark covers every
    // build up to and including itself.
    QTest::newRow("an older build") << "20120725" << QByteArray("20120724") << false;
    // A mark that is no number hides nothing.
    QTest::newRow("skip mark not a number") << "soon" << QByteArray("20120721") << true;
}

void UpdateCheckTest::skippedBuild()
{
    QFETCH(QString, skipped);
    QFETCH(QByteArray, offered);
    QFETCH(bool, shown);
    SetSetting("skip_version", skipped);
    HttpStub l_stub;
    QVERIFY(l_stub.Listen());
    l_stub.SetReply(200, offered + "\nhttp://h/dl\nq\n");
    const Outcome l_outcome = RunCheck(l_stub);
    QCOMPARE(l_outcome.offered, shown);
    if (shown)
        QCOMPARE(l_outcome.version, offered.toLongLong());
}

void UpdateCheckTest::onlyOneRequestPerRun()
{
    HttpStub l_stub;
    QVERIFY(l_stub.Listen());
    // The first reply is a failure, to show that a failed request also uses up the checker's only
    // one.
    l_stub.SetReply(404, c_validFile);
    UpdateChecker l_checker;
    l_checker.SetSource(l_stub.Url(), 5000);
    QVERIFY(!l_checker.IsSent());
    l_checker.OnConnectedToServer();
    QVERIFY(l_checker.IsSent());
    // Called while the first request is still under way; the calls further down come after it has
    // finished.
    l_checker.OnConnectedToServer();
    QVERIFY(QTest::qWaitFor([&l_checker] { return l_checker.IsFinished(); }));
    // A failed first request is not repeated either.
    l_stub.SetReply(200, c_validFile);
    l_checker.OnConnectedToServer();
    l_checker.CheckForNewVersion();
    // Lets the event loop run, so that a wrongly sent second request would reach the stub before
    // the count.
    QTest::qWait(50);
    QCOMPARE(l_stub.Requests().size(), 1);
    QVERIFY(l_checker.IsSent());
}

void UpdateCheckTest::dialogShowsBuildsAndPlainNotes()
{
    const QStringList l_notes = {"Note 1", "", "<img src=\"/dev/zero\">", "<b>bold</b> &amp;"};
    // Lives on the stack although it deletes itself on close, so this test must not close it.
    NewVersionDialog l_dialog(20120721, QStringLiteral("http://h/dl/Linux/q.tgz"), l_notes);
    QCOMPARE(l_dialog.windowTitle(), QStringLiteral("QuorvaneQt Update"));
    QVERIFY(l_dialog.testAttribute(Qt::WA_DeleteOnClose));
    auto* lp_current = l_dialog.findChild<QLineEdit*>("currentVersionEdit");
    auto* lp_new = l_dialog.findChild<QLineEdit*>("newVersionEdit");
    // The running build 20120720 written as month/day/year, without leading zeros.
    QCOMPARE(lp_current->text(), QStringLiteral("Build 7/20/2012"));
    QVERIFY(lp_current->isReadOnly());
    QCOMPARE(lp_new->text(), QStringLiteral("Build 7/21/2012"));
    QCOMPARE(l_dialog.findChild<QPushButton*>("skipButton")->text(), QStringLiteral("Skip this version"));
    QCOMPARE(l_dialog.findChild<QPushButton*>("downloadButton")->text(), QStringLiteral("Download"));

    QTextDocument* lp_document = l_dialog.findChild<QTextEdit*>("descriptionEdit")->document();
    // One block for each note, the empty one included: 4 here.
    QCOMPARE(lp_document->blockCount(), l_notes.size());
    QStringList l_paragraphs;
    for (QTextBlock l_block = lp_document->begin(); l_block.isValid(); l_block = l_block.next())
        l_paragraphs << l_block.text();
    QCOMPARE(l_paragraphs, l_notes);
    // No image was made of the markup.
    QVERIFY(!lp_document->toHtml().contains(QStringLiteral("<img")));

    QCOMPARE(NewVersionDialog::BuildText(20121105), QStringLiteral("Build 11/5/2012"));
}

void UpdateCheckTest::downloadOpensTheLinkAndKeepsTheDialog()
{
    FakeDesktop l_desktop;
    // On the heap, because closing deletes it; the QPointer turns null then, which is how the test
    // sees the deletion.
    QPointer<NewVersionDialog> lp_dialog =
        new NewVersionDialog(20120721, QStringLiteral("http://h/dl/Linux/q.tgz"), {});
    lp_dialog->show();
    lp_dialog->findChild<QPushButton*>("downloadButton")->click();
    // Carries out any pending deletion now. Had the button closed the dialog, the pointer would be
    // null in the next check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(lp_dialog && lp_dialog->isVisible());
    QCOMPARE(l_desktop.urls.urls, QList<QUrl>{QUrl(QStringLiteral("http://h/dl/Linux/q.tgz"))});
    QVERIFY(GetSetting("skip_version").isEmpty());
    // Closing by the window's control stores nothing.
    lp_dialog->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!lp_dialog);
    QVERIFY(GetSetting("skip_version").isEmpty());
}

void UpdateCheckTest::skipIsRememberedAcrossRuns()
{
    // An earlier mark is in place, and build 20120726 lies just above it, so the first check still
    // offers.
    SetSetting("skip_version", QStringLiteral("20120725"));
    HttpStub l_stub;
    QVERIFY(l_stub.Listen());
    l_stub.SetReply(200, "20120726\nhttp://h/dl\nq\n");
    const Outcome l_first = RunCheck(l_stub);
    QVERIFY(l_first.offered);

    QPointer<NewVersionDialog> lp_dialog = new NewVersionDialog(l_first.version, l_first.link, l_first.notes);
    lp_dialog->show();
    lp_dialog->findChild<QPushButton*>("skipButton")->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!lp_dialog);
    QCOMPARE(GetSetting("skip_version"), QStringLiteral("20120726"));

    const QString l_path = QDir::homePath() + QStringLiteral("/skip-state");
    QVERIFY(mp_saver->Save(l_path));
    // Empties the store, so that the mark can only come back from the saved file.
    d.RemoveAllItems();
    mp_saver->Load(l_path);
    QCOMPARE(GetSetting("skip_version"), QStringLiteral("20120726"));
    // The stub still answers 20120726, which now equals the reloaded mark, and RunCheck() brings a
    // fresh checker as a new run would.
    QVERIFY(!RunCheck(l_stub).offered);
}

QUORVANE_TEST_MAIN(UpdateCheckTest)
#include "tst_update_check.moc"
