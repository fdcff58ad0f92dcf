// The chat-log viewer: the file read as plain UTF-8 text, lines added while open, find with its highlight
// and buttons, clearing (also when the log cannot be erased), reopening, and its toolbar actions.
#include "ChatFixture.h"
#include "TestMain.h"
#include "chat/ChatLog.h"
#include "chat/ChatLogForm.h"
#include "ui/ActionSetToolBar.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextEdit>

namespace
{

// Runs the chat-log viewer against real files and checks what it shows, what it leaves on disk and
// what it asks of the desktop. A typical case writes bytes to one room's log path, builds a form
// on it and acts through its child widgets or by emitting the toolbar's signal. The desktop is
// replaced by a recorder for the whole run, so questions, warnings and opened folders become lists
// to compare. Before each case the store, the recorder and that log file are reset. Lines logged
// later reach a form in these cases once it is linked to its log, so linking comes before logging.
class FakeDesktop : public ChatLogForm::Desktop
{
public:
    bool Ask(const QString& i_title, const QString& i_text) override
    {
        asked << i_title + "|" + i_text;
        return answer;
    }
    void Warn(const QString& i_title, const QString& i_text) override { warned << i_title + "|" + i_text; }
    void OpenUrl(const QUrl& i_url) override { opened << i_url; }

    // Stands for the user's reply. True by default, so a case that never sets it confirms every
    // question.
    bool answer = true;
    QStringList asked;
    QStringList warned;
    QList<QUrl> opened;
};

// A form with the child widgets the cases need, looked up by object name. A renamed child would
// leave its pointer null. The form owns the children, so the pointers are good only as long as
// this struct lives.
struct Viewer
{
    explicit Viewer(const QString& i_path) : form(i_path)
    {
        edit = form.findChild<QTextEdit*>("logEdit");
        find = form.findChild<QLineEdit*>("searchEdit");
        back = form.findChild<QPushButton*>("searchBackButton");
        forward = form.findChild<QPushButton*>("searchForwardButton");
    }
    // The highlighted text, or "" when nothing is highlighted.
    QString Highlight() const
    {
        // The highlight is an extra selection laid over the text, not the edit's own cursor
        // selection, so it has to be read from this list.
        const QList<QTextEdit::ExtraSelection> l_selections = edit->extraSelections();
        return l_selections.isEmpty() ? QString() : l_selections.first().cursor.selectedText();
    }
    int HighlightStart() const
    {
        const QList<QTextEdit::ExtraSelection> l_selections = edit->extraSelections();
        // Position 0 is a real hit at the start of the text, so -1 stands for no highlight.
        return l_selections.isEmpty() ? -1 : l_selections.first().cursor.selectionStart();
    }

    ChatLogForm form;
    QTextEdit* edit;
    QLineEdit* find;
    QPushButton* back;
    QPushButton* forward;
};

void WriteFile(const QString& i_path, const QByteArray& i_bytes)
{
    // Creates the missing parent folders. Given a path below the log path, this makes the log path
    // itself a folder, which clearThatFails relies on.
    QDir().mkpath(QFileInfo(i_path).absolutePath());
    QFile l_file(i_path);
    QVERIFY(l_file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(l_file.write(i_bytes), qint64(i_bytes.size()));
}

} // namespace

// Qt Test finds the private slots by name: initTestCase and cleanupTestCase run once, init runs
// before each case and each data row, and a slot ending in _data supplies the rows for its
// namesake.
class TestChatLogForm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        DeclareChatSchemaOnce();
        // The cases emit this bar's ActionTriggered signal themselves in place of a click, naming
        // the form as the target widget.
        mp_bar = new ActionSetToolBar();
        ChatLogForm::SetDesktop(&m_desktop);
    }
    void cleanupTestCase()
    {
        // Withdraws the pointer to the member before the test object, and the recorder with it, is
        // destroyed.
        ChatLogForm::SetDesktop(nullptr);
        delete mp_bar;
    }
    void init()
    {
        ResetChatStore();
        // Assigning a fresh value empties the lists and sets the answer back to true, while the
        // object keeps its address, so the pointer handed over in initTestCase stays valid.
        m_desktop = FakeDesktop();
        m_path = ChatLogPath(ChatLogKind::Room, "lobby");
        QFile::remove(m_path);
    }

    // Lines are shown as they are logged: never markup, a NUL ends a piece, an overlong line is split.
    void readsFileAsPlainText()
    {
        // The accented letters are given as their UTF-8 bytes. The second line also has outer
        // spaces and a carriage return, which the viewer is expected to trim.
        QByteArray l_bytes("[t][bob] <img src=\"x.png\"> <b>bold</b> &lt;\n"
                           "  [t][zo\xC3\xAB] caf\xC3\xA9  \r\n"
                           "[t][eve] before");
        // Appended on its own because a NUL inside the literal would end the byte array there.
        l_bytes += '\0';
        l_bytes += "after\n";
        // 70000 characters exceed one piece of 65535, so this line shows up as two: 65535 and then
        // the remaining 4465.
        l_bytes += QByteArray(70000, 'a') + "\n";
        l_bytes += "last";
        WriteFile(m_path, l_bytes);

        Viewer l_viewer(m_path);
        QCOMPARE(l_viewer.form.LogFilePath(), m_path);
        const QStringList l_lines = l_viewer.edit->toPlainText().split('\n');
        // Three short lines, two pieces of the long one and the unterminated last line make six.
        // The text after the NUL adds none.
        QCOMPARE(l_lines.size(), 6);
        QCOMPARE(l_lines[0], QStringLiteral("[t][bob] <img src=\"x.png\"> <b>bold</b> &lt;"));
        QCOMPARE(l_lines[1], QString::fromUtf8("[t][zoë] café"));
        QCOMPARE(l_lines[2], QStringLiteral("[t][eve] before"));
        QCOMPARE(l_lines[3], QString(65535, 'a'));
        QCOMPARE(l_lines[4], QString(70000 - 65535, 'a'));
        QCOMPARE(l_lines[5], QStringLiteral("last"));
        // Text taken as markup would come back as an image tag; plain text comes back with its
        // angle bracket escaped.
        QVERIFY(!l_viewer.edit->toHtml().contains("<img"));
        QVERIFY(l_viewer.edit->isReadOnly());

        l_viewer.form.AddLine("  <img src=y>  ");
        QVERIFY(l_viewer.edit->toPlainText().endsWith("\nlast\n<img src=y>"));
        QVERIFY(!l_viewer.edit->toHtml().contains("<img"));
    }

    // Nothing logged yet: empty, no path and no toolbar actions; later lines still arrive.
    void missingFile()
    {
        Viewer l_viewer(m_path);
        QCOMPARE(l_viewer.form.LogFilePath(), QString());
        QCOMPARE(l_viewer.edit->toPlainText(), QString());
        // Without a log file neither action may reach the desktop: no question is asked and no
        // folder is opened.
        emit mp_bar->ActionTriggered(&l_viewer.form, "clear_chat_log");
        emit mp_bar->ActionTriggered(&l_viewer.form, "open_log_folder");
        QCOMPARE(m_desktop.asked, QStringList());
        QCOMPARE(m_desktop.opened, QList<QUrl>());
        LinkChatLogForm(ChatLogKind::Room, "lobby", &l_viewer.form);
        LogChat(ChatLogKind::Room, "lobby", "first");
        QCOMPARE(l_viewer.edit->toPlainText(), QStringLiteral("first"));
    }

    // An open viewer at its end keeps showing the newest logged line; one scrolled up stays where it is.
    void viewAtItsEndFollowsLoggedLines_data()
    {
        QTest::addColumn<int>("scrolledUpBy");
        QTest::addColumn<bool>("follows");
        // The number is the distance above the end of the scroll range; -1 is not a distance but
        // selects the top.
        QTest::newRow("at the end") << 0 << true;
        QTest::newRow("one step up") << 1 << false;
        QTest::newRow("at the top") << -1 << false;
    }
    void viewAtItsEndFollowsLoggedLines()
    {
        QFETCH(int, scrolledUpBy);
        QFETCH(bool, follows);
        QByteArray l_bytes;
        for (int l_line = 0; l_line < 200; ++l_line)
            l_bytes += "[t][bob] logged before " + QByteArray::number(l_line) + "\n";
        WriteFile(m_path, l_bytes);
        Viewer l_viewer(m_path);
        l_viewer.form.resize(463, 354);
        l_viewer.form.show();
        // The scroll range depends on the laid-out size, so the window must be on screen before
        // the bar is read.
        QVERIFY(QTest::qWaitForWindowExposed(&l_viewer.form));
        LinkChatLogForm(ChatLogKind::Room, "lobby", &l_viewer.form);

        QScrollBar* lp_bar = l_viewer.edit->verticalScrollBar();
        QVERIFY(lp_bar->maximum() > 0);
        const int l_where = scrolledUpBy < 0 ? 0 : lp_bar->maximum() - scrolledUpBy;
        lp_bar->setValue(l_where);
        const int l_maximumBefore = lp_bar->maximum();
        for (int l_line = 0; l_line < 200; ++l_line)
            LogChat(ChatLogKind::Room, "lobby", QStringLiteral("[t][eve] while open %1").arg(l_line));
        // The range must have grown, otherwise a bar that never moved would also pass as following
        // the end.
        QVERIFY(lp_bar->maximum() > l_maximumBefore);
        if (follows)
            QCOMPARE(lp_bar->value(), lp_bar->maximum());
        else
            QCOMPARE(lp_bar->value(), l_where);
    }

    // Each typed text searches from the top, case-insensitively and inside words; the buttons say whether
    // there is a further hit either way.
    void find()
    {
        WriteFile(m_path, "Alpha beta\ngamma ALPHAbet\nalpha\nomega\n");
        Viewer l_viewer(m_path);
        QVERIFY(!l_viewer.back->isEnabled());
        QVERIFY(!l_viewer.forward->isEnabled());

        l_viewer.find->setText("alpha");
        QCOMPARE(l_viewer.Highlight(), QStringLiteral("Alpha"));
        QCOMPARE(l_viewer.HighlightStart(), 0);
        QVERIFY(!l_viewer.back->isEnabled());
        QVERIFY(l_viewer.forward->isEnabled());

        l_viewer.forward->click();
        QCOMPARE(l_viewer.Highlight(), QStringLiteral("ALPHA"));
        // "Alpha beta" and its line break take positions 0 to 10 and "gamma " takes 11 to 16, so
        // the second hit starts at 17. The third, after "ALPHAbet" and a break, starts at 26.
        QCOMPARE(l_viewer.HighlightStart(), 17);
        QVERIFY(l_viewer.back->isEnabled());
        QVERIFY(l_viewer.forward->isEnabled());

        l_viewer.forward->click();
        QCOMPARE(l_viewer.HighlightStart(), 26);
        QVERIFY(l_viewer.back->isEnabled());
        QVERIFY(!l_viewer.forward->isEnabled());

        l_viewer.back->click();
        QCOMPARE(l_viewer.HighlightStart(), 17);
        l_viewer.back->click();
        QCOMPARE(l_viewer.HighlightStart(), 0);
        QVERIFY(!l_viewer.back->isEnabled());

        // Typing again starts from the top.
        l_viewer.forward->click();
        // The search stood at the second "alpha". The new text has a single hit, inside "omega",
        // so neither button has anywhere to go.
        l_viewer.find->setText("omeg");
        QCOMPARE(l_viewer.Highlight(), QStringLiteral("omeg"));
        QVERIFY(l_viewer.back->isEnabled() == false && l_viewer.forward->isEnabled() == false);

        l_viewer.find->setText("nowhere");
        QCOMPARE(l_viewer.Highlight(), QString());
        // Brings a highlight back first, so that emptying the field has something to remove.
        l_viewer.find->setText("alpha");
        l_viewer.find->setText("");
        QCOMPARE(l_viewer.Highlight(), QString());
        QVERIFY(!l_viewer.back->isEnabled());
        QVERIFY(!l_viewer.forward->isEnabled());
    }

    // A hit that begins right at the end of the current one does not enable the forward button.
    void findAdjacentHit()
    {
        // The hits start at 0 and 2, and the first one ends at 2, exactly where the second begins.
        WriteFile(m_path, "abab\n");
        Viewer l_viewer(m_path);
        l_viewer.find->setText("ab");
        QCOMPARE(l_viewer.HighlightStart(), 0);
        QVERIFY(!l_viewer.forward->isEnabled());
    }

    void clear_data()
    {
        QTest::addColumn<bool>("answer");
        QTest::addColumn<bool>("cleared");
        QTest::newRow("yes erases") << true << true;
        QTest::newRow("no keeps") << false << false;
    }
    void clear()
    {
        QFETCH(bool, answer);
        QFETCH(bool, cleared);
        WriteFile(m_path, "one\ntwo\n");
        Viewer l_viewer(m_path);
        m_desktop.answer = answer;
        emit mp_bar->ActionTriggered(nullptr, "clear_chat_log"); // another widget's action
        QCOMPARE(m_desktop.asked.size(), 0);
        emit mp_bar->ActionTriggered(&l_viewer.form, "clear_chat_log");
        QCOMPARE(m_desktop.asked,
                 QStringList{"Clear log?|Are you sure you want to erase the contents of this log?"});
        QCOMPARE(QFile::exists(m_path), !cleared);
        QCOMPARE(l_viewer.edit->toPlainText(), cleared ? QString() : QStringLiteral("one\ntwo"));
        QCOMPARE(m_desktop.warned, QStringList());

        // The next line starts a new file with that one line.
        LinkChatLogForm(ChatLogKind::Room, "lobby", &l_viewer.form);
        LogChat(ChatLogKind::Room, "lobby", "three");
        // If the log was kept, the new line is appended after the old two; if it was erased, the
        // file is created again with this line alone.
        QCOMPARE(ReadAll(m_path), cleared ? QByteArray("three\n") : QByteArray("one\ntwo\nthree\n"));
    }

    // A log that cannot be erased stays on screen, and the user is told.
    void clearThatFails()
    {
        WriteFile(m_path, "kept\n");
        Viewer l_viewer(m_path);
        // The viewer has already read the file, so its text can outlast the swap of the file for a
        // folder.
        QVERIFY(QFile::remove(m_path));
        WriteFile(m_path + "/inside", "x"); // now a folder with content: removing it as a file fails
        emit mp_bar->ActionTriggered(&l_viewer.form, "clear_chat_log");
        QCOMPARE(m_desktop.warned.size(), 1);
        QVERIFY(m_desktop.warned.first().startsWith("Clear log|The log could not be erased"));
        QCOMPARE(l_viewer.edit->toPlainText(), QStringLiteral("kept"));
        // init removes only a file at this path, so a folder left here would stop later cases from
        // writing their log.
        QVERIFY(QDir(m_path).removeRecursively());
    }

    // A log already gone counts as erased.
    void clearOfVanishedLog()
    {
        WriteFile(m_path, "gone\n");
        Viewer l_viewer(m_path);
        QVERIFY(QFile::remove(m_path));
        // The answer is still true from init, so the erasure is confirmed and meets a file that no
        // longer exists.
        emit mp_bar->ActionTriggered(&l_viewer.form, "clear_chat_log");
        QCOMPARE(m_desktop.warned, QStringList());
        QCOMPARE(l_viewer.edit->toPlainText(), QString());
    }

    void openFolder()
    {
        WriteFile(m_path, "x\n");
        Viewer l_viewer(m_path);
        emit mp_bar->ActionTriggered(&l_viewer.form, "open_log_folder");
        // The folder is spelled out rather than derived from the log path, so a change of layout
        // shows up here.
        QCOMPARE(m_desktop.opened,
                 QList<QUrl>{QUrl::fromLocalFile(QDir::homePath() + "/Quorvane Chat Logs/Rooms")});
    }

    // A new viewer after the old one closed reads the whole file again, lines logged meanwhile included.
    void reopenReadsEverything()
    {
        LogChat(ChatLogKind::Room, "lobby", "one");
        {
            Viewer l_viewer(m_path);
            LinkChatLogForm(ChatLogKind::Room, "lobby", &l_viewer.form);
            LogChat(ChatLogKind::Room, "lobby", "two");
            QCOMPARE(l_viewer.edit->toPlainText(), QStringLiteral("one\ntwo"));
        }
        // The first viewer was destroyed at the end of the block, so this line can reach the
        // second one only through the file.
        LogChat(ChatLogKind::Room, "lobby", "three");
        Viewer l_again(m_path);
        QCOMPARE(l_again.edit->toPlainText(), QStringLiteral("one\ntwo\nthree"));
    }

    // The "Chat Log" action: one viewer per room or user, as a tab captioned with the name; after its tab
    // closes, the next one reads the file anew.
    void openOnePerName()
    {
        LogChat(ChatLogKind::User, "R&B", "one");
        QTabWidget l_tabs;
        ChatLogForm* lp_first = OpenChatLogForm(ChatLogKind::User, "R&B", &l_tabs, &l_tabs);
        QCOMPARE(l_tabs.count(), 1);
        // A tab caption treats a single ampersand as a shortcut mark, so one in a name has to be
        // doubled to be displayed.
        QCOMPARE(l_tabs.tabText(0), QStringLiteral("R&&B"));
        l_tabs.addTab(new QWidget, "other");
        // Puts another tab in front, so the repeated call must not only return the existing viewer
        // but also bring its tab back to index 0.
        l_tabs.setCurrentIndex(1);
        QCOMPARE(OpenChatLogForm(ChatLogKind::User, "R&B", &l_tabs, &l_tabs), lp_first);
        QCOMPARE(l_tabs.count(), 2);
        QCOMPARE(l_tabs.currentIndex(), 0);
        ChatLogForm* lp_room = OpenChatLogForm(ChatLogKind::Room, "R&B", &l_tabs, &l_tabs);
        // The same name as a room is a different log from that of the user, so it gets a viewer
        // and a tab of its own.
        QVERIFY(lp_room != lp_first);
        QCOMPARE(l_tabs.count(), 3);

        LogChat(ChatLogKind::User, "R&B", "two");
        // Deleting the page also takes its tab out of the widget, leaving two; reopening brings
        // the count back to three.
        delete lp_first;
        LogChat(ChatLogKind::User, "R&B", "three");
        ChatLogForm* lp_again = OpenChatLogForm(ChatLogKind::User, "R&B", &l_tabs, &l_tabs);
        QCOMPARE(lp_again->findChild<QTextEdit*>("logEdit")->toPlainText(),
                 QStringLiteral("one\ntwo\nthree"));
        QCOMPARE(l_tabs.count(), 3);
    }

private:
    ActionSetToolBar* mp_bar = nullptr;
    FakeDesktop m_desktop;
    // The log of the room "lobby", set again by init before each case; openOnePerName works on
    // logs of another name.
    QString m_path;
};

QUORVANE_TEST_MAIN(TestChatLogForm)
#include "tst_chat_log_form.moc"
