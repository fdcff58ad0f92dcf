// Search lines of nothing but blanks: they send no search and open no tab, from the search line as from a
// related search, and a tab of a blank search is never added to the wish list.
#include "SearchFixture.h"
#include "TestMain.h"

#include <QPushButton>
#include <QtTest>

namespace
{
// The searches and related-search requests the session sent since the frames were cleared.
QList<quint32> SearchCodes(Session& io_session)
{
    io_session.FlushRequests();
    QList<quint32> l_codes;
    for (const auto& l_frame : io_session.Scripted().Frames())
        if (l_frame.code == 26 || l_frame.code == 153)
            l_codes << l_frame.code;
    return l_codes;
}
} // namespace

class BlankSearchesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Env(); }
    void init()
    {
        Env().Reset();
        Env().ServerSession().Scripted().ClearFrames();
    }

    void lineIsSentOnlyWithSomethingInIt_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("button"); // the Search button instead of Return
        QTest::addColumn<bool>("sent");
        QTest::newRow("empty line") << "" << false << false;
        QTest::newRow("spaces") << "   " << false << false;
        QTest::newRow("spaces, button") << "   " << true << false;
        QTest::newRow("tabs and spaces") << " \t \t" << false << false;
        // Blanks around a word are the user's: the text goes out exactly as typed.
        QTest::newRow("word between spaces") << "  blue train " << false << true;
        QTest::newRow("word, button") << "blue" << true << true;
    }

    void lineIsSentOnlyWithSomethingInIt()
    {
        QFETCH(QString, typed);
        QFETCH(bool, button);
        QFETCH(bool, sent);
        SearchEnvironment& l_env = Env();
        QLineEdit* lp_edit = l_env.page->Form()->searchEdit;
        lp_edit->setText(typed);
        if (button)
            l_env.page->Form()->searchButton->click();
        else
            QTest::keyClick(lp_edit, Qt::Key_Return);

        TabWidget* lp_tabs = l_env.page->Form()->searchTabControl;
        if (!sent)
        {
            QCOMPARE(SearchCodes(l_env.ServerSession()), QList<quint32>());
            QCOMPARE(lp_tabs->count(), 0);
            QVERIFY(d.GetType("search_request")->GetItems().empty());
            QCOMPARE(lp_edit->text(), typed);
            return;
        }
        QCOMPARE(SearchCodes(l_env.ServerSession()), (QList<quint32>{26, 153}));
        FrameReader l_reader(l_env.ServerSession().Scripted().Frames(26).first().body);
        l_reader.ReadU32();
        QCOMPARE(l_reader.ReadText(), typed);
        QCOMPARE(lp_tabs->count(), 1);
        QCOMPARE(lp_tabs->tabText(0), typed);
        QVERIFY(lp_edit->text().isEmpty());
    }

    void blankRelatedSearchIsNotSent()
    {
        SearchEnvironment& l_env = Env();
        l_env.Search(QStringLiteral("abc"));
        QCOMPARE(SearchCodes(l_env.ServerSession()), (QList<quint32>{26, 153}));
        l_env.ServerSession().Scripted().ClearFrames();
        QTreeWidgetItem l_row(QStringList{QStringLiteral("  ")});
        l_env.page->OnCorrelationDoubleClicked(&l_row, 0);
        QCOMPARE(SearchCodes(l_env.ServerSession()), QList<quint32>());
        QCOMPARE(l_env.page->Form()->searchTabControl->count(), 1);
    }

    void wishListTakesNoBlankSearch_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<bool>("added");
        QTest::newRow("spaces") << "   " << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("tab") << "\t" << false;
        QTest::newRow("word") << " wanted " << true;
    }

    void wishListTakesNoBlankSearch()
    {
        QFETCH(QString, search);
        QFETCH(bool, added);
        // Opened the way a tab of any text opens, whatever the search line would have allowed.
        gp_server->FileSearch(search, false);
        SearchResultsForm* lp_tab = Env().Tab(0);
        QVERIFY(lp_tab);
        Env().page->Form()->searchTabControl->setCurrentWidget(lp_tab);
        QCOMPARE(Env().page->GetCurrentSearchResultsForm(), lp_tab);
        emit actionBar->ActionTriggered(lp_tab, QStringLiteral("add_remove_wishlist"));

        QCOMPARE(d.GetType("wish_list_item")->HasItem(Value(search)).IsNotNull(), added);
        QCOMPARE(int(d.GetType("wish_list_item")->GetItems().size()), added ? 1 : 0);
        QCOMPARE(Env().page->Form()->wishList->topLevelItemCount(), added ? 1 : 0);
    }
};

QUORVANE_TEST_MAIN(BlankSearchesTest)
#include "tst_blank_searches.moc"
