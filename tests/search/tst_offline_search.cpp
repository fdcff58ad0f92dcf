// A search entered while the session is not logged in: nothing is sent, no tab opens, the text stays in the
// search line, and one status line under it says why; once logged in again, the same line is sent.
#include "SearchFixture.h"
#include "TestMain.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

class OfflineSearchTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Env(); }
    void init()
    {
        Env().Reset();
        if (!Env().ServerSession().Client().IsConnected())
            QVERIFY(Env().ServerSession().Login());
        Env().ServerSession().Scripted().ClearFrames();
    }

    void searchTypedOfflineIsNotSent_data()
    {
        QTest::addColumn<bool>("button"); // the Search button instead of Return
        QTest::addColumn<int>("tries");
        QTest::newRow("Return once") << false << 1;
        QTest::newRow("button twice") << true << 2;
    }
    void searchTypedOfflineIsNotSent()
    {
        QFETCH(bool, button);
        QFETCH(int, tries);
        SearchEnvironment& l_env = Env();
        Ui_SearchForm* lp_form = l_env.page->Form();
        l_env.ServerSession().Client().Disconnect();
        QVERIFY(!l_env.ServerSession().Client().IsConnected());
        const size_t l_requestsBefore = d.GetType("search_request")->ItemCount();
        lp_form->searchEdit->setText(QStringLiteral("blue train"));
        for (int l_try = 0; l_try < tries; ++l_try)
        {
            if (button)
                lp_form->searchButton->click();
            else
                QTest::keyClick(lp_form->searchEdit, Qt::Key_Return);
        }
        QCOMPARE(lp_form->searchTabControl->count(), 0);
        QCOMPARE(d.GetType("search_request")->ItemCount(), l_requestsBefore);
        QCOMPARE(lp_form->searchEdit->text(), QStringLiteral("blue train"));
        QVERIFY(!lp_form->searchStatus->isHidden());
        QCOMPARE(lp_form->searchStatus->text(),
                 QStringLiteral("Not connected to the server: the search was not sent."));

        QVERIFY(l_env.ServerSession().Login());
        l_env.ServerSession().Scripted().ClearFrames();
        QTest::keyClick(lp_form->searchEdit, Qt::Key_Return);
        QVERIFY(l_env.ServerSession().FlushRequests());
        QCOMPARE(l_env.ServerSession().Scripted().Frames(26).size(), 1);
        QCOMPARE(lp_form->searchTabControl->count(), 1);
        QVERIFY(lp_form->searchEdit->text().isEmpty());
        QVERIFY(lp_form->searchStatus->isHidden());
    }
};

QUORVANE_TEST_MAIN(OfflineSearchTest)
#include "tst_offline_search.moc"
