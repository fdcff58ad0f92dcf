// The wish-list tree's check column with this platform's fonts: a row's check box and the centred "Y" of an
// enabled row sit side by side, neither covering the other nor cut by the column.
#include "SearchFixture.h"
#include "TestMain.h"

#include <QCheckBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionViewItem>
#include <QtTest>

class WishListRowsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Env(); }
    void init() { Env().Reset(); }

    void checkBoxAndMarkFitTheColumn()
    {
        SearchEnvironment& l_env = Env();
        QTreeWidget* lp_list = l_env.page->Form()->wishList;
        const ItemPtr l_entry = d.GetType("wish_list_item")->GetItem(Value("wanted"));
        l_entry += d.GetType("wish_list_item_enabled")->GetGlobalNullItem();
        l_env.page->OnWishListItemAdded(l_entry);
        l_env.outer->setCurrentWidget(l_env.page);
        l_env.page->Form()->tabWidget->setCurrentWidget(l_env.page->Form()->wishListSearchesTab);
        QCoreApplication::processEvents();
        QVERIFY(lp_list->isVisible());

        QTreeWidgetItem* lp_row = lp_list->topLevelItem(0);
        QCOMPARE(lp_row->text(0), QStringLiteral("Y"));
        auto* lp_box = qobject_cast<QCheckBox*>(lp_list->itemWidget(lp_row, 0));
        QVERIFY(lp_box && lp_box->isVisible());

        // Where the view writes the centred "Y": its text rectangle in the cell, as the style lays it out.
        QStyleOptionViewItem l_item;
        l_item.initFrom(lp_list);
        l_item.rect = lp_list->visualRect(lp_list->indexFromItem(lp_row, 0));
        l_item.features = QStyleOptionViewItem::HasDisplay;
        l_item.text = lp_row->text(0);
        l_item.displayAlignment = Qt::AlignCenter;
        l_item.font = lp_list->font();
        l_item.fontMetrics = lp_list->fontMetrics();
        const QRect l_textRect =
            lp_list->style()->subElementRect(QStyle::SE_ItemViewItemText, &l_item, lp_list);
        const int l_advance = lp_list->fontMetrics().horizontalAdvance(lp_row->text(0));
        const int l_markLeft = l_textRect.center().x() - l_advance / 2;

        QStyleOptionButton l_button;
        l_button.initFrom(lp_box);
        const QRect l_indicator = lp_box->style()
                                      ->subElementRect(QStyle::SE_CheckBoxIndicator, &l_button, lp_box)
                                      .translated(lp_box->pos());

        QVERIFY2(l_advance <= l_textRect.width(),
                 qPrintable(QStringLiteral("%1 > %2").arg(l_advance).arg(l_textRect.width())));
        QVERIFY2(
            l_indicator.right() < l_markLeft,
            qPrintable(
                QStringLiteral("box ends at %1, Y starts at %2").arg(l_indicator.right()).arg(l_markLeft)));
        QVERIFY(l_indicator.right() < lp_list->columnWidth(0));
    }
};

QUORVANE_TEST_MAIN(WishListRowsTest)
#include "tst_wish_list_rows.moc"
