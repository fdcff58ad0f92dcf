// The bare log view: its form as the designer lays it out, the text browser filling it at any size, and the
// browser owned by the form, so that nothing of it outlives the widget.
#include "TestMain.h"
#include "settings/LogForm.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QTextBrowser>

// Builds a fresh LogForm in each test, on the stack or the heap, and compares what Qt reports
// about its children, layout and geometry with the expected form.
class LogFormTest : public QObject
{
    Q_OBJECT

private slots:
    void formAsDesigned()
    {
        LogForm l_form;
        QCOMPARE(l_form.objectName(), QStringLiteral("LogForm"));
        QCOMPARE(l_form.windowTitle(), QStringLiteral("Form"));
        QCOMPARE(l_form.size(), QSize(400, 300));

        // findChildren searches the whole subtree, so a count of one also rules out a second
        // browser nested deeper.
        const QList<QTextBrowser*> l_browsers = l_form.findChildren<QTextBrowser*>();
        QCOMPARE(l_browsers.size(), 1);
        QCOMPARE(l_browsers.first()->objectName(), QStringLiteral("textBrowser"));
        QCOMPARE(l_form.TextBrowser(), l_browsers.first());

        auto* lp_layout = qobject_cast<QHBoxLayout*>(l_form.layout());
        QVERIFY(lp_layout);
        QCOMPARE(lp_layout->count(), 1);
        QCOMPARE(lp_layout->itemAt(0)->widget(), l_form.TextBrowser());
    }

    void browserFillsTheForm_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("designer size") << QSize(400, 300);
        QTest::newRow("wide") << QSize(900, 200);
        QTest::newRow("tall") << QSize(250, 700);
    }
    void browserFillsTheForm()
    {
        QFETCH(QSize, size);
        LogForm l_form;
        l_form.resize(size);
        l_form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&l_form));
        // The margins depend on the style, so they are read from the layout. With 9 pixels on each
        // side, for example, a 400x300 form would leave the browser 382x282.
        const QMargins l_margins = l_form.layout()->contentsMargins();
        QCOMPARE(l_form.TextBrowser()->geometry(), l_form.rect().marginsRemoved(l_margins));
    }

    void browserGoesWithTheForm()
    {
        auto* lp_form = new LogForm();
        // QPointer turns null when its object is destroyed, so the check after the delete never
        // touches a dangling pointer.
        QPointer<QTextBrowser> lp_browser = lp_form->TextBrowser();
        QCOMPARE(lp_browser->parentWidget(), lp_form);
        delete lp_form;
        QVERIFY(lp_browser.isNull());
    }
};

QUORVANE_TEST_MAIN(LogFormTest)
#include "tst_log_form.moc"
