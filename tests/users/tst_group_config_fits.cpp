// The group configuration dialog with this platform's fonts: each control of the group box is given at
// least the width it asks for, so "Download Priority" and the other captions show whole.
#include "TestMain.h"
#include "UsersFixture.h"
#include "users/UserGroupConfigDialog.h"

#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QtTest>

class GroupConfigFitsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { DeclareUsersSchemaOnce(); }
    void cleanup() { CloseAllWindows(); }

    void controlsGetTheWidthTheyAskFor_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption"); // empty for a control without one
        QTest::newRow("priority label") << "label"
                                        << "Download Priority";
        QTest::newRow("priority spin box") << "prioritySpinBox"
                                           << "";
        QTest::newRow("upload right") << "acceptUploadsCheckBox"
                                      << "Accept uploads from users in this group";
        QTest::newRow("delete") << "deleteButton"
                                << "Delete Group";
    }

    void controlsGetTheWidthTheyAskFor()
    {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        d.GetType("user_list_group")->GetItem(Value("friends"));
        UserGroupConfigDialog l_dialog;
        l_dialog.GroupList()->setCurrentRow(0);
        l_dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&l_dialog));

        QWidget* lp_control = l_dialog.GroupBox()->findChild<QWidget*>(name);
        QVERIFY(lp_control && lp_control->isVisible());
        QVERIFY2(lp_control->sizeHint().width() <= lp_control->width(),
                 qPrintable(QStringLiteral("asks %1, has %2")
                                .arg(lp_control->sizeHint().width())
                                .arg(lp_control->width())));
        if (!caption.isEmpty())
            QCOMPARE(lp_control->property("text").toString(), caption);
        if (auto* lp_label = qobject_cast<QLabel*>(lp_control))
            QVERIFY(lp_label->fontMetrics().horizontalAdvance(caption) <= lp_label->contentsRect().width());
        // Nothing reaches past the group box's right edge.
        const QRect l_inBox(lp_control->mapTo(l_dialog.GroupBox(), QPoint(0, 0)), lp_control->size());
        QVERIFY(l_inBox.right() < l_dialog.GroupBox()->width());
    }
};

QUORVANE_TEST_MAIN(GroupConfigFitsTest)
#include "tst_group_config_fits.moc"
