// A browse tab over a fixture share: waiting and empty states, filtering (one table), the expand-level
// steps and captions, downloads of files and folders with their levels, selecting a folder before and after
// the share arrives, the connection-failure report with its port-check link, and menus that outlive rows.
#include "FakeDesktop.h"
#include "SharingViewsFixture.h"
#include "TestMain.h"
#include "sharing_views/ShareForm.h"

#include <QApplication>
#include <QMenu>
#include <QTextBrowser>
#include <QTimer>
#include <QUrlQuery>
#include <QtTest>

namespace
{
// Opens the user's tab through the page and delivers the share as the messenger announces it.
ShareForm* BrowseWithShare(const QString& i_user, FileInfoMap i_map = MusicShare())
{
    // The tab has to be open before the signal goes out, since it is the tab that receives the
    // share. Callers look at the rows straight after this returns, without turning the event loop,
    // so a fixture-sized share must be built whole inside the emit.
    ShareForm* lp_tab = sharesForm->OpenShareBrowse(i_user);
    AttributeTranslationTable l_table;
    emit peerMessenger->UserShare(i_user, i_map, l_table);
    return lp_tab;
}

// Answers the next popup menu with the entry of that caption (or closes it when `i_caption` is empty),
// after running `i_meanwhile`.
void AnswerMenu(const QString& i_caption, std::function<void()> i_meanwhile = {})
{
    // A popup menu runs an event loop of its own and blocks the caller, so this must be called
    // before the handler that opens the menu; the zero timer then fires inside the menu's loop.
    // Both arguments are captured by value because this function has returned by then.
    QTimer::singleShot(0,
                       [i_caption, i_meanwhile]
                       {
                           // Null when no popup is open, which the next check turns into a test
                           // failure instead of a crash.
                           auto* lp_menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                           QVERIFY(lp_menu);
                           QCOMPARE(lp_menu->actions().size(), 1);
                           QCOMPARE(lp_menu->actions().first()->text(), i_caption);
                           // Runs with the menu still open and before the choice is made.
                           // `lp_menu` is used again afterwards, so the menu itself has to survive
                           // whatever this does, even the closing of the tab it was opened from.
                           if (i_meanwhile)
                               i_meanwhile();
                           // Return triggers the active entry, and a menu just opened may have
                           // none, so the entry is made active first.
                           lp_menu->setActiveAction(lp_menu->actions().first());
                           QTest::keyClick(lp_menu, Qt::Key_Return);
                       });
}

// The centre of a row in the coordinates of the tree's viewport, which are those a context-menu
// request carries. The row has to be shown: a hidden row, or one under a collapsed parent, has no
// rectangle to point into.
QPoint RowPoint(QTreeWidget* ip_tree, QTreeWidgetItem* ip_row)
{
    return ip_tree->visualItemRect(ip_row).center();
}
} // namespace

// The page, the messenger and the store are shared by all the tests here, so each test opens tabs
// under user names of its own and `cleanup` closes them. `m_desktop` also lives as long as the
// class: an address left recorded in it would still be there for a later test.
class TestShareBrowse : public QObject
{
    Q_OBJECT

    FakeDesktop m_desktop;

private slots:
    void initTestCase()
    {
        // Creates the globals used below (`sharesForm`, `peerMessenger`, `actionBar`) and declares
        // the settings types, so it comes before the first SetSetting. The port set here is the
        // one connectionFailure expects in its link.
        DeclareSharingViewsSchemaOnce();
        SetSetting("listening_port", "2240");
    }
    // Put back before every test and every data row, because two of the tests switch it to "no"
    // and leave it so.
    void init() { SetSetting("expand_new_shares", "yes"); }
    // Also collects what the closed tabs let go, so that the exact counts of node items in the
    // next test start from nothing. It runs after a failed test too.
    void cleanup() { CloseAllTabs(); }

    void waitingThenShown()
    {
        ShareForm* lp_tab = sharesForm->OpenShareBrowse("ann");
        Ui_ShareForm* lp_ui = lp_tab->Form();
        QCOMPARE(lp_ui->messageBrowser->toPlainText(), QStringLiteral("Requesting file list..."));
        // `isHidden` tells whether the widget itself was hidden, whereas `isVisible` would also
        // depend on the tab and window around it.
        QVERIFY(lp_ui->folderTree->isHidden() && lp_ui->fileList->isHidden() &&
                lp_ui->filterEdit->isHidden());
        // Asks the page for ann's tab a second time. The checks below still read the form taken
        // from the first one, so they hold only if the page hands back the same tab.
        BrowseWithShare("ann");
        QVERIFY(lp_ui->messageBrowser->isHidden());
        QVERIFY(!lp_ui->folderTree->isHidden() && !lp_ui->fileList->isHidden() &&
                !lp_ui->filterEdit->isHidden());
        QCOMPARE(FolderRows(lp_ui->folderTree),
                 QStringList({"Docs", "Music", "Music/Jazz", "Music/Rock", "Music/Rock/Live"}));
        QVERIFY(FindRow(lp_ui->folderTree, "Rock")->isExpanded());
        // Levels count from 0 at the top: Music is 0, Rock 1 and Live 2.
        QCOMPARE(lp_tab->Tree().MaxLevel(), 2);

        lp_ui->folderTree->setCurrentItem(FindRow(lp_ui->folderTree, "Docs"));
        // Sorted by name; a size of 0 shows as an empty cell.
        QCOMPARE(ColumnTexts(lp_ui->fileList), QStringList({"notes rock.txt", "readme.txt"}));
        QCOMPARE(ColumnTexts(lp_ui->fileList, 1), QStringList({"", "100"}));
        lp_ui->folderTree->setCurrentItem(FindRow(lp_ui->folderTree, "Rock"));
        // Still in name order, ballad before rock anthem, and not in order of size.
        QCOMPARE(ColumnTexts(lp_ui->fileList, 1), QStringList({"3,000,000", "5,000,000"}));
        // Made from the attributes of the records: ballad has {0, 128} and {2, 1}, giving "128
        // VBR"; rock anthem has {0, 320} and {2, 0}, giving "320 CBR".
        QCOMPARE(ColumnTexts(lp_ui->fileList, 2), QStringList({"128 VBR", "320 CBR"}));
        // Only the shown rows have node items.
        QCOMPARE(ItemCount("user_share_file_node"), size_t(2));
    }

    void emptyShareAndCollapsedStart()
    {
        ShareForm* lp_empty = BrowseWithShare("bea", FileInfoMap());
        // An empty share counts as a result, although the tree stays hidden; the notice is added
        // below the waiting text and does not replace it.
        QVERIFY(lp_empty->ResultShown());
        QVERIFY(lp_empty->Form()->folderTree->isHidden());
        QCOMPARE(
            lp_empty->Form()->messageBrowser->toPlainText(),
            QStringLiteral("Requesting file list...\nNo files returned. The user is either not sharing any "
                           "files, or is sharing all of their files privately."));

        SetSetting("expand_new_shares", "no");
        ShareForm* lp_tab = BrowseWithShare("cid");
        QVERIFY(!FindRow(lp_tab->Form()->folderTree, "Music")->isExpanded());
    }

    // Names from another user are text: markup and bytes that are not UTF-8 show as they are.
    void namesShowAsPlainText()
    {
        FileInfoMap l_map;
        l_map["<b>bold"] = {Record("<img src=x>.mp3", 1)};
        // A lone E9 byte is not valid UTF-8. The row is expected to show it as the Latin-1 letter,
        // not as a replacement character.
        l_map["caf\xE9"] = {Record("x", 1)};
        ShareForm* lp_tab = BrowseWithShare("dan", l_map);
        QCOMPARE(FolderRows(lp_tab->Form()->folderTree),
                 QStringList({"<b>bold", QStringLiteral("caf\u00e9")}));
        lp_tab->BrowseToFolder("<b>bold");
        QCOMPARE(ColumnTexts(lp_tab->Form()->fileList), QStringList({"<img src=x>.mp3"}));
    }

    void filtering_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QStringList>("files");
        const QStringList l_all = {"Docs", "Music", "Music/Jazz", "Music/Rock", "Music/Rock/Live"};
        QTest::newRow("empty") << ""
                               << "Music\\Rock" << l_all << QStringList{"ballad.mp3", "rock anthem.mp3"};
        // Case does not matter. Docs stays for "notes rock.txt", Live because its path runs
        // through Rock, and Jazz has nothing that matches. In Rock the folder's own name matches,
        // so ballad.mp3 is listed too.
        QTest::newRow("word in a folder or a file")
            << "ROCK"
            << "Music\\Rock" << QStringList{"Docs", "Music", "Music/Rock", "Music/Rock/Live"}
            << QStringList{"ballad.mp3", "rock anthem.mp3"};
        QTest::newRow("word, files of a folder without it")
            << "rock"
            << "Docs" << QStringList{"Docs", "Music", "Music/Rock", "Music/Rock/Live"}
            << QStringList{"notes rock.txt"};
        // Docs stays through readme.txt. The current folder is itself hidden here, so its file
        // list has to be empty.
        QTest::newRow("exclude hides the folder and below")
            << "-rock"
            << "Music\\Rock" << QStringList{"Docs", "Music", "Music/Jazz"} << QStringList{};
        // Live alone has three files; Rock with two and Music with one stay as the way down to it.
        // The limit chooses folders and not files, so Rock still lists both of its own.
        QTest::newRow("minimum files per folder")
            << "mfif:3"
            << "Music\\Rock" << QStringList{"Music", "Music/Rock", "Music/Rock/Live"}
            << QStringList{"ballad.mp3", "rock anthem.mp3"};
        // The variable files are ballad.mp3 and smooth.mp3. Live holds constant ones, and the
        // files in Docs have no attributes, so both folders go.
        QTest::newRow("variable bitrate")
            << "isvbr"
            << "Music\\Rock" << QStringList{"Music", "Music/Jazz", "Music/Rock"} << QStringList{"ballad.mp3"};
        // Live is kept by one file, live two.mp3 at 256, and Jazz by smooth.mp3 at 256. Files
        // without a bitrate do not pass, which hides Docs.
        QTest::newRow("minimum bitrate")
            << "mbr:200"
            << "Music\\Rock" << QStringList{"Music", "Music/Jazz", "Music/Rock", "Music/Rock/Live"}
            << QStringList{"rock anthem.mp3"};
        // An excluded word found in one file's name drops that file and leaves its folder, unlike
        // an excluded word in the folder's name.
        QTest::newRow("word in the folder, exclude in files")
            << "live -two"
            << "Music\\Rock\\Live" << QStringList{"Music", "Music/Rock", "Music/Rock/Live"}
            << QStringList{"live one.mp3", "live three.mp3"};
    }
    void filtering()
    {
        QFETCH(QString, filter);
        QFETCH(QString, current);
        QFETCH(QStringList, folders);
        QFETCH(QStringList, files);
        ShareForm* lp_tab = BrowseWithShare("eve");
        // The folder is chosen before the filter is typed, so the filter has to redo a list
        // already on show.
        lp_tab->BrowseToFolder(current);
        lp_tab->Form()->filterEdit->setText(filter);
        QCOMPARE(FolderRows(lp_tab->Form()->folderTree), folders);
        QCOMPARE(ColumnTexts(lp_tab->Form()->fileList), files);
        // The list's node items follow what it shows, also when the filter emptied it.
        QCOMPARE(ItemCount("user_share_file_node"), size_t(files.size()));
        // Clearing the filter shows everything again and refills the current folder.
        lp_tab->Form()->filterEdit->clear();
        QCOMPARE(FolderRows(lp_tab->Form()->folderTree).size(), 5);
        QVERIFY(lp_tab->Form()->fileList->topLevelItemCount() > 0);
    }

    void expandLevelSteps()
    {
        SetSetting("expand_new_shares", "no");
        ShareForm* lp_tab = BrowseWithShare("fay");
        QTreeWidget* lp_tree = lp_tab->Form()->folderTree;
        // `value(0)` gives an empty string when no action is shown, so a missing caption fails the
        // comparison and does not stop the run.
        QCOMPARE(ShownActions(lp_tree).value(0), QStringLiteral("Expand Level"));
        lp_tab->ExpandLevel();
        QVERIFY(FindRow(lp_tree, "Music")->isExpanded());
        QVERIFY(!FindRow(lp_tree, "Rock")->isExpanded());
        QCOMPARE(ShownActions(lp_tree).value(0), QStringLiteral("Expand Level [1]"));
        lp_tab->ExpandLevel();
        QVERIFY(FindRow(lp_tree, "Rock")->isExpanded());
        QCOMPARE(ShownActions(lp_tree).value(0), QStringLiteral("Expand Level [2]"));
        // A third step has nowhere to go: the deepest level is 2, so the count and the caption
        // stay at 2.
        lp_tab->ExpandLevel();
        QCOMPARE(lp_tab->Tree().ExpandLevelCount(), 2);
        QCOMPARE(ShownActions(lp_tree).value(0), QStringLiteral("Expand Level [2]"));
        lp_tab->CollapseAll();
        QVERIFY(!FindRow(lp_tree, "Music")->isExpanded());
        QCOMPARE(ShownActions(lp_tree).value(0), QStringLiteral("Expand Level"));
        lp_tab->ExpandLevel();
        QCOMPARE(ShownActions(lp_tree).value(0), QStringLiteral("Expand Level [1]"));
        // Expanding everything starts the count again, as collapsing does, though the rows end up
        // open.
        lp_tab->ExpandAll();
        QCOMPARE(ShownActions(lp_tree).value(0), QStringLiteral("Expand Level"));
        // The file list has a set of its own, with no actions.
        QCOMPARE(ShownActions(lp_tab->Form()->fileList), QStringList());

        // Folders whose parents are not in the list stand at the top, named by their last component.
        FileInfoMap l_flat;
        // Neither "A" nor "C\D" is a folder of this list, so B and E both become rows of level 0.
        // With a deepest level of 0, the step below leaves the count at 0.
        l_flat["A\\B"] = {Record("x", 1)};
        l_flat["C\\D\\E"] = {Record("y", 1)};
        ShareForm* lp_flat = BrowseWithShare("gus", l_flat);
        QCOMPARE(FolderRows(lp_flat->Form()->folderTree), QStringList({"B", "E"}));
        lp_flat->ExpandLevel();
        QCOMPARE(lp_flat->Tree().ExpandLevelCount(), 0);
        QCOMPARE(ShownActions(lp_flat->Form()->folderTree).value(0), QStringLiteral("Expand Level"));
    }

    void downloadFolderLevels()
    {
        // Installs itself as the transfer queue when constructed and takes itself out when
        // destroyed, so it has to exist before the first download is asked for.
        RecordingTransfers l_queue;
        ShareForm* lp_tab = BrowseWithShare("hal");
        QTreeWidget* lp_tree = lp_tab->Form()->folderTree;
        // The filter hides nothing a folder download takes.
        lp_tab->Form()->filterEdit->setText("intro");
        lp_tree->setCurrentItem(FindRow(lp_tree, "Music"));
        QCOMPARE(FolderRows(lp_tree), QStringList({"Music"}));
        QCOMPARE(ColumnTexts(lp_tab->Form()->fileList), QStringList({"intro.txt"}));
        AnswerMenu("Download Folder");
        lp_tab->OnFolderContextMenuRequested(RowPoint(lp_tree, FindRow(lp_tree, "Music")));
        // The last number is 0 for the chosen folder's own files and 1 for those below it, however
        // deep: Live is two levels under Music and still gets 1. Sorting puts a backslash before
        // "|", hence Music's own file at the end. No turn is run before comparing, so a folder
        // this small must be queued within the call.
        QCOMPARE(l_queue.Sorted(), QStringList({
                                       "download hal|Music\\Jazz|smooth.mp3|2000000|1",
                                       "download hal|Music\\Rock\\Live|live one.mp3|4000000|1",
                                       "download hal|Music\\Rock\\Live|live three.mp3|4200000|1",
                                       "download hal|Music\\Rock\\Live|live two.mp3|4100000|1",
                                       "download hal|Music\\Rock|ballad.mp3|3000000|1",
                                       "download hal|Music\\Rock|rock anthem.mp3|5000000|1",
                                       "download hal|Music|intro.txt|10|0",
                                   }));
        // The chosen folder's own files first, then each sub-folder in path order.
        QCOMPARE(l_queue.calls.first(), QStringLiteral("download hal|Music|intro.txt|10|0"));
        // The shown row of a queued file is marked.
        QVERIFY(!lp_tab->Form()->fileList->topLevelItem(0)->icon(0).isNull());

        l_queue.calls.clear();
        lp_tab->Form()->filterEdit->clear();
        // The same path as the menu entry, started from Rock: its own files now carry 0, and Live
        // carries 1 as before.
        emit lp_tree->itemDoubleClicked(FindRow(lp_tree, "Rock"), 0);
        QCOMPARE(l_queue.Sorted(), QStringList({
                                       "download hal|Music\\Rock\\Live|live one.mp3|4000000|1",
                                       "download hal|Music\\Rock\\Live|live three.mp3|4200000|1",
                                       "download hal|Music\\Rock\\Live|live two.mp3|4100000|1",
                                       "download hal|Music\\Rock|ballad.mp3|3000000|0",
                                       "download hal|Music\\Rock|rock anthem.mp3|5000000|0",
                                   }));

        // A right click beside the rows opens no menu.
        l_queue.calls.clear();
        // Near the bottom of the viewport, below the last of the five rows. No answer is armed for
        // a menu, so one that opened by mistake would wait there for a key.
        lp_tab->OnFolderContextMenuRequested(QPoint(5, lp_tree->viewport()->height() - 2));
        QVERIFY(l_queue.calls.isEmpty());
    }

    void downloadFiles()
    {
        RecordingTransfers l_queue;
        ShareForm* lp_tab = BrowseWithShare("ida");
        QTreeWidget* lp_list = lp_tab->Form()->fileList;
        lp_tab->BrowseToFolder("Music\\Rock");
        QTreeWidgetItem* lp_ballad = lp_list->topLevelItem(0);
        QVERIFY(lp_ballad->icon(0).isNull());
        emit lp_list->itemDoubleClicked(lp_ballad, 0);
        // A double click counts in any column tried here, and asking again for a file already
        // asked for is passed on, not swallowed: two clicks, two calls.
        emit lp_list->itemDoubleClicked(lp_ballad, 1);
        QCOMPARE(l_queue.calls, QStringList(2, "download ida|Music\\Rock|ballad.mp3|3000000|0"));
        QVERIFY(!lp_ballad->icon(0).isNull());

        l_queue.calls.clear();
        // The menu acts on the whole selection and not just on the row under the pointer.
        lp_list->selectAll();
        AnswerMenu("Download File(s)");
        lp_tab->OnFileContextMenuRequested(QPoint(1, 1));
        QCOMPARE(l_queue.Sorted(), QStringList({"download ida|Music\\Rock|ballad.mp3|3000000|0",
                                                "download ida|Music\\Rock|rock anthem.mp3|5000000|0"}));
        // Choosing the folder again shows its rows without marks.
        lp_tab->BrowseToFolder("Music\\Rock");
        lp_tab->Form()->folderTree->setCurrentItem(FindRow(lp_tab->Form()->folderTree, "Docs"));
        lp_tab->BrowseToFolder("Music\\Rock");
        // The row is fetched anew because the list showed Docs in between; `lp_ballad` belongs to
        // the earlier filling and must not be used here.
        QVERIFY(lp_list->topLevelItem(0)->icon(0).isNull());
    }

    // The tab closes while its menu is open: the chosen entry then acts on nothing.
    void menuOutlivesItsTab()
    {
        RecordingTransfers l_queue;
        ShareForm* lp_tab = BrowseWithShare("jon");
        lp_tab->BrowseToFolder("Music\\Rock");
        lp_tab->Form()->fileList->selectAll();
        // Becomes null by itself when the tab is destroyed, which makes it fit to look at after
        // the close, unlike `lp_tab`.
        QPointer<ShareForm> l_tab(lp_tab);
        // Index 0 is this tab, as `cleanup` left none from earlier tests. The close happens while
        // the tab's own menu handler is still on the stack.
        AnswerMenu("Download File(s)", [] { sharesForm->OnTabCloseRequested(0); });
        lp_tab->OnFileContextMenuRequested(QPoint(1, 1));
        QVERIFY(l_queue.calls.isEmpty());
        // The close may end in a later turn of the event loop, so it is waited for before the tab
        // and its node items are expected to be gone.
        FinishClosingTabs({QPointer<QWidget>(l_tab.data())});
        QVERIFY(!l_tab);
        QCOMPARE(ItemCount("user_share_file_node"), size_t(0));
    }

    void browseToFolder()
    {
        ShareForm* lp_tab = sharesForm->OpenShareBrowse("kim");
        // Asked for before there are any rows: the tab keeps the path and selects the folder once
        // the share arrives.
        lp_tab->BrowseToFolder("Music\\Rock\\Live");
        BrowseWithShare("kim");
        QCOMPARE(lp_tab->Form()->folderTree->currentItem(), FindRow(lp_tab->Form()->folderTree, "Live"));
        QCOMPARE(lp_tab->Form()->fileList->topLevelItemCount(), 3);
        lp_tab->BrowseToFolder("Music\\Nothing");
        // Paths are matched by case. Neither this one nor the unknown one before it moves the
        // selection away from Live.
        lp_tab->BrowseToFolder("music\\rock");
        QCOMPARE(lp_tab->Form()->folderTree->currentItem(), FindRow(lp_tab->Form()->folderTree, "Live"));

        ShareForm* lp_other = sharesForm->OpenShareBrowse("lea");
        lp_other->BrowseToFolder("Music\\Missing");
        BrowseWithShare("lea");
        // A remembered path that the share turns out not to have selects nothing; no other folder
        // is chosen in its place.
        QVERIFY(!lp_other->Form()->folderTree->currentItem());
    }

    void connectionFailure()
    {
        ShareForm* lp_tab = sharesForm->OpenShareBrowse("max");
        const QString l_before = lp_tab->Form()->messageBrowser->toHtml();
        // Two reports that must leave the page untouched: another user's failure with "P", then
        // this user's with a different type.
        emit peerMessenger->ConnectionToUserFailed("someone else", "P");
        emit peerMessenger->ConnectionToUserFailed("max", "F");
        QCOMPARE(lp_tab->Form()->messageBrowser->toHtml(), l_before);

        emit peerMessenger->ConnectionToUserFailed("max", "P");
        QTextBrowser* lp_message = lp_tab->Form()->messageBrowser;
        QCOMPARE(
            lp_message->toPlainText(),
            QStringLiteral("Requesting file list...\nA connection could not be successfully formed to the "
                           "user. If this is happening to you a lot, Check here to make sure that your "
                           "port is open."));
        const QUrl l_link = ShareForm::PortCheckUrl(2240);
        QCOMPARE(l_link.path(), QStringLiteral("/porttest.php"));
        QCOMPARE(QUrlQuery(l_link).queryItemValue("port"), QStringLiteral("2240"));
        // QTextBrowser writes its HTML with characters such as "&" escaped, so the address is
        // escaped the same way before it is looked for.
        QVERIFY(lp_message->toHtml().contains(l_link.toString(QUrl::FullyEncoded).toHtmlEscaped()));
        // Shown, not opened; a click goes to the desktop.
        QVERIFY(m_desktop.urls.urls.isEmpty());
        // The signal is sent by hand in place of a click. The address lands in the fake desktop's
        // list, so no browser is started.
        emit lp_message->anchorClicked(l_link);
        QCOMPARE(m_desktop.urls.urls, QList<QUrl>({l_link}));
        m_desktop.urls.urls.clear();

        // Reported once; a share arriving afterwards is still shown.
        const QString l_reported = lp_message->toPlainText();
        // The waiting tab has already taken one report; a second must not add the text again.
        emit peerMessenger->ConnectionToUserFailed("max", "P");
        QCOMPARE(lp_message->toPlainText(), l_reported);
        BrowseWithShare("max");
        QVERIFY(!lp_tab->Form()->folderTree->isHidden());

        // After a share is shown a failure changes nothing.
        ShareForm* lp_shown = BrowseWithShare("ned");
        // Both the visibility and the text are checked, since a message written into the hidden
        // browser would otherwise pass unnoticed.
        emit peerMessenger->ConnectionToUserFailed("ned", "P");
        QVERIFY(lp_shown->Form()->messageBrowser->isHidden());
        QVERIFY(!lp_shown->Form()->messageBrowser->toPlainText().contains("connection"));
    }
};

QUORVANE_TEST_MAIN(TestShareBrowse)
#include "tst_share_browse.moc"
