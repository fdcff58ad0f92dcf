// The two widget helpers every view relies on: bringing a widget to the front through every enclosing tab,
// and appending a log line that is shown as plain text whatever markup it seems to hold.
#include "TestMain.h"
#include "store/GeneralFunctions.h"
#include "ui/UIFunctions.h"

#include <QLineEdit>
#include <QTabWidget>
#include <QTextBrowser>
#include <QVBoxLayout>

// Each case builds its widgets on the stack, calls the helper under test and reads the outcome
// back from the widgets themselves. The focus case works on a shown window, as keyboard focus
// needs one; the log case never shows its view and compares the document's plain text with its
// HTML. The cases share no state.
class WidgetHelpersTest : public QObject
{
    Q_OBJECT

private slots:
    void focusWidgetSelectsEveryEnclosingTab();
    void lineIsShownAsPlainText();
};

void WidgetHelpersTest::focusWidgetSelectsEveryEnclosingTab()
{
    QWidget l_window;
    auto* lp_outer = new QTabWidget(&l_window);
    lp_outer->addTab(new QWidget, "first");
    auto* lp_page = new QWidget;
    lp_outer->addTab(lp_page, "second");
    auto* lp_inner = new QTabWidget(lp_page);
    lp_inner->addTab(new QWidget, "inner first");
    auto* lp_innerPage = new QWidget;
    auto* lp_edit = new QLineEdit(lp_innerPage);
    lp_inner->addTab(lp_innerPage, "inner second");
    new QVBoxLayout(lp_page);
    lp_page->layout()->addWidget(lp_inner);
    l_window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&l_window));
    QCOMPARE(lp_outer->currentIndex(), 0);
    QCOMPARE(lp_inner->currentIndex(), 0);

    // The edit is on page 1 of the inner tabs, which are on page 1 of the outer ones. Both start
    // at 0, so one call has to change two indexes.
    FocusWidget(lp_edit);
    QCOMPARE(lp_outer->currentIndex(), 1);
    QCOMPARE(lp_inner->currentIndex(), 1);
    // Focus may arrive only after the event loop has turned, so this check retries.
    QTRY_VERIFY(lp_edit->hasFocus());
    // A null widget must be accepted; the case ends well if the call simply returns.
    FocusWidget(nullptr);
}

void WidgetHelpersTest::lineIsShownAsPlainText()
{
    QTextBrowser l_view;
    const QString l_hostile = QStringLiteral("<img src=\"x\"><a href=\"http://evil\">click</a>");
    AppendPlainLine(&l_view, FormatLogLine(1, "first"));
    AppendPlainLine(&l_view, FormatLogLine(2, l_hostile));
    const QStringList l_lines = l_view.toPlainText().split('\n');
    QCOMPARE(l_lines.size(), 2);
    QVERIFY(l_lines[0].endsWith("] first"));
    // Had the line been read as markup, its tags would be gone from the plain text.
    QVERIFY(l_lines[1].endsWith("]    " + l_hostile));
    QVERIFY(!l_view.toHtml().contains("<img"));
    QVERIFY(!l_view.toHtml().contains("href=\"http://evil\""));
}

QUORVANE_TEST_MAIN(WidgetHelpersTest)
#include "tst_widget_helpers.moc"
