// The new-version dialog's two build lines show their whole text with this platform's fonts, the widest
// dates included: a right-aligned line too narrow for its text would scroll its first letters away.
#include "TestMain.h"
#include "settings/NewVersionDialog.h"
#include "store/DataSaver.h"
#include "store/Settings.h"

#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QtTest>

namespace
{
// The room a line edit gives its text, laid out as the toolkit paints it: the style's contents rectangle
// without the text margins and the 2 pixels the line keeps on each side.
int TextRoom(QLineEdit* ip_edit)
{
    QStyleOptionFrame l_frame;
    l_frame.initFrom(ip_edit);
    l_frame.lineWidth = ip_edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &l_frame, ip_edit);
    l_frame.midLineWidth = 0;
    l_frame.state |= QStyle::State_Sunken;
    const QRect l_contents = ip_edit->style()->subElementRect(QStyle::SE_LineEditContents, &l_frame, ip_edit);
    const QMargins l_margins = ip_edit->textMargins();
    return l_contents.width() - l_margins.left() - l_margins.right() - 2 * 2;
}
} // namespace

class VersionLinesFitTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        auto* lp_saver = new DataSaver;
        DeclareSettingsTypes(lp_saver);
    }

    void buildLinesShowTheirWholeText_data()
    {
        QTest::addColumn<qint64>("offered");
        QTest::addColumn<QString>("text");
        QTest::newRow("widest date") << qint64(20991231) << "Build 12/31/2099";
        QTest::newRow("next day") << qint64(20120721) << "Build 7/21/2012";
        QTest::newRow("far year") << qint64(99991128) << "Build 11/28/9999";
    }

    void buildLinesShowTheirWholeText()
    {
        QFETCH(qint64, offered);
        QFETCH(QString, text);
        NewVersionDialog l_dialog(offered, QStringLiteral("http://h/dl/Linux/q.tgz"), {});
        l_dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&l_dialog));
        auto* lp_new = l_dialog.findChild<QLineEdit*>("newVersionEdit");
        QCOMPARE(lp_new->text(), text);
        for (QLineEdit* lp_edit : {l_dialog.findChild<QLineEdit*>("currentVersionEdit"), lp_new})
        {
            // The line's own painting needs the text's advance and one pixel for the cursor.
            const int l_needed = lp_edit->fontMetrics().horizontalAdvance(lp_edit->text()) + 1;
            QVERIFY2(l_needed <= TextRoom(lp_edit),
                     qPrintable(QStringLiteral("%1: \"%2\" needs %3, has %4")
                                    .arg(lp_edit->objectName(), lp_edit->text())
                                    .arg(l_needed)
                                    .arg(TextRoom(lp_edit))));
        }
    }
};

QUORVANE_TEST_MAIN(VersionLinesFitTest)
#include "tst_version_lines_fit.moc"
