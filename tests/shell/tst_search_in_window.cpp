// The search page in the program: a search typed into the window goes to the server with its related-search
// request, its tab opens on the Search page, an answer announced by the program's peer messenger fills the
// tab, and closing the tab takes the answer out of the store.
#include "MainWindowFixture.h"

#include "FrameReader.h"
#include "SearchAnswers.h"
#include "TestMain.h"
#include "search/SearchForm.h"
#include "search/SearchResultsForm.h"
#include "shell/MainWindow.h"
#include "shell/MainWindowForm.h"
#include "ui/TabWidget.h"

#include <QLineEdit>
#include <QTreeWidget>
#include <QtTest>

// Drives one search through a real main window, from the key press to the emptied store. A
// scripted server records the frames the window sends, and the answer is announced in-process
// instead of arriving from a peer. The number 1 links the steps: the request carries it, and the
// answer is announced under it to reach the same tab.
class TestSearchInWindow : public QObject
{
    Q_OBJECT

    ScriptedServer m_server;
    FakeDesktop m_desktop;
    NoPortMapper m_mapper;
    MainWindow* mp_window = nullptr;

private slots:
    void initTestCase()
    {
        // The account is written before the window starts, so that the login finds it in the state
        // file.
        QCOMPARE(StateFileTool({"write", StateFile(), "username=alice", "password=pw", "use_upnp=no"}), 0);
        QVERIFY(m_server.Listen());
        mp_window = StartWindow(m_server, &m_mapper);
        QVERIFY(WaitForLogin(m_server, mp_window));
    }

    void typedSearchFillsItsTab()
    {
        SearchForm* lp_page = mp_window->Form()->searchForm;
        QLineEdit* lp_edit = lp_page->Form()->searchEdit;
        lp_edit->setText(QStringLiteral("abc"));
        QTest::keyClick(lp_edit, Qt::Key_Return);
        // Waits for the later of the two frames. Frames arrive in the order sent, so the search
        // frame is already there and needs no wait of its own.
        QVERIFY(m_server.WaitForFrame(153));
        QCOMPARE(m_server.Frames(26).size(), 1);
        FrameReader l_search(m_server.Frames(26).at(0).body);
        QCOMPARE(l_search.ReadU32(), 1u);
        QCOMPARE(l_search.ReadText(), QStringLiteral("abc"));
        QVERIFY(l_search.AtEnd());
        FrameReader l_related(m_server.Frames(153).at(0).body);
        QCOMPARE(l_related.ReadText(), QStringLiteral("abc"));
        // The search went out before the related searches were asked for.
        const QList<quint32> l_codes = m_server.Codes();
        // Both codes are known to be present by now, so indexOf cannot return -1 and let the
        // comparison pass by accident.
        QVERIFY(l_codes.indexOf(26) < l_codes.indexOf(153));

        QCOMPARE(mp_window->Form()->tabControl->currentWidget(), mp_window->Form()->searchTab);
        auto* lp_tab = qobject_cast<SearchResultsForm*>(lp_page->Form()->searchTabControl->currentWidget());
        QVERIFY(lp_tab);
        QCOMPARE(lp_page->Form()->searchTabControl->tabText(0), QStringLiteral("abc"));
        QVERIFY(lp_edit->text().isEmpty());

        SearchAnswer l_answer;
        l_answer.user = QStringLiteral("bob");
        l_answer.freeSlot = true;
        // Shown divided by 1024: 1536 becomes "1.5" in the user's row.
        l_answer.speed = QStringLiteral("1536");
        // The size is 3 x 1024 x 1024 x 1024, above the signed 32-bit limit of 2147483647, so a
        // size narrowed on the way to the tab would show wrongly.
        l_answer.files << File(QStringLiteral("Music\\Artist\\Album\\abc.mp3"), 3221225472LL);
        QVERIFY(AnnounceSearchAnswer(1, l_answer).IsNotNull());
        QTreeWidgetItem* lp_user = lp_tab->searchResults()->topLevelItem(0);
        QVERIFY(lp_user);
        QCOMPARE((QStringList{lp_user->text(0), lp_user->text(1), lp_user->text(2)}),
                 (QStringList{"bob", "Y", "1.5"}));
        // The folder row lists the path from the innermost folder outwards, without the file name.
        // The file is a child of that row.
        QCOMPARE(lp_user->child(0)->text(3), QStringLiteral("Album/Artist/Music"));
        QCOMPARE(lp_user->child(0)->child(0)->text(5), QStringLiteral("3,221,225,472"));

        // Emits the signal that the tab's close button would send. Requests, results and result
        // nodes must all be gone afterwards.
        emit lp_page->Form()->searchTabControl->tabCloseRequested(0);
        QCOMPARE(d.GetType("search_request")->ItemCount(), size_t(0));
        QCOMPARE(d.GetType("search_result")->ItemCount(), size_t(0));
        QCOMPARE(d.GetType("search_result_node")->ItemCount(), size_t(0));
    }

    void cleanupTestCase()
    {
        // The window was given a pointer to m_mapper, so it is deleted while the members of this
        // class still exist.
        delete mp_window;
        mp_window = nullptr;
    }
};

QUORVANE_TEST_MAIN(TestSearchInWindow)
#include "tst_search_in_window.moc"
