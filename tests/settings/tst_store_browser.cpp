// The store browser on a small schema: people who know each other, their pets with tags, a flag type and a
// type without items. Checks the type list, the item list as the store changes, the connection tree as it
// unfolds and as shown items go, and the dialog's end.
#include "TestMain.h"
#include "settings/DataDialog.h"

#include <QListWidget>
#include <QPointer>
#include <QTreeWidget>

namespace
{
ItemPtr Person(const char* ip_name)
{
    return d.GetType("person")->GetItem(Value(ip_name));
}

ItemPtr Pet(const char* ip_name)
{
    return d.GetType("pet")->GetItem(Value(ip_name));
}

QTreeWidget* TypeList(DataDialog& i_dialog)
{
    return i_dialog.findChild<QTreeWidget*>("typeList");
}

QListWidget* ItemList(DataDialog& i_dialog)
{
    return i_dialog.findChild<QListWidget*>("itemList");
}

QTreeWidget* Tree(DataDialog& i_dialog)
{
    return i_dialog.findChild<QTreeWidget*>("itemDataTree");
}

QStringList Texts(QListWidget* ip_list)
{
    QStringList l_texts;
    for (int l_row = 0; l_row < ip_list->count(); ++l_row)
        l_texts << ip_list->item(l_row)->text();
    return l_texts;
}

QStringList Children(QTreeWidgetItem* ip_node)
{
    QStringList l_texts;
    for (int l_child = 0; l_child < ip_node->childCount(); ++l_child)
        l_texts << ip_node->child(l_child)->text(0);
    return l_texts;
}

QTreeWidgetItem* Child(QTreeWidgetItem* ip_node, const QString& i_text)
{
    for (int l_child = 0; l_child < ip_node->childCount(); ++l_child)
        if (ip_node->child(l_child)->text(0) == i_text)
            return ip_node->child(l_child);
    return nullptr;
}

QString CountOf(DataDialog& i_dialog, const char* ip_type)
{
    const QList<QTreeWidgetItem*> l_rows = TypeList(i_dialog)->findItems(ip_type, Qt::MatchExactly, 0);
    return l_rows.size() == 1 ? l_rows.first()->text(2) : QStringLiteral("no row");
}

void ChooseType(DataDialog& i_dialog, const char* ip_type)
{
    const QList<QTreeWidgetItem*> l_rows = TypeList(i_dialog)->findItems(ip_type, Qt::MatchExactly, 0);
    QCOMPARE(l_rows.size(), 1);
    TypeList(i_dialog)->setCurrentItem(l_rows.first());
}

void ClickItem(DataDialog& i_dialog, const QString& i_text)
{
    const QList<QListWidgetItem*> l_rows = ItemList(i_dialog)->findItems(i_text, Qt::MatchExactly);
    QCOMPARE(l_rows.size(), 1);
    emit ItemList(i_dialog)->itemClicked(l_rows.first());
}

const QString c_unloaded = QStringLiteral("~~unloaded~~");
} // namespace

class StoreBrowserTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        Type* lp_person = d.NewType("person", 0, false, true);
        Type* lp_pet = d.NewType("pet", 1, false, true);
        lp_person->RelateToType(lp_person, 1, 1, false);
        lp_person->RelateToType(lp_pet, 0, 1, true);
        lp_person->RelateToType(d.NewType("flag", 2, true, true), 1, 0, false);
        lp_pet->RelateToType(d.NewType("tag", 2, false, true), 1, 1, false);
        d.NewType("empty_kind", 2, false, true);
    }

    // alice knows bob, owns rex (tagged "good") and carries a flag; bob owns nothing.
    void init()
    {
        d.RemoveAllItems();
        ItemPtr l_alice = Person("alice");
        l_alice += Person("bob");
        l_alice += Pet("rex");
        Pet("rex") += d.GetType("tag")->GetItem(Value("good"));
        l_alice.NewItem("flag");
        Person("<b>carl</b> \xff");
    }

    void typeRowsAscendWithKindAndCount()
    {
        DataDialog l_dialog(&d);
        QTreeWidget* lp_types = TypeList(l_dialog);
        QCOMPARE(lp_types->columnCount(), 3);
        QCOMPARE(lp_types->headerItem()->text(0), QStringLiteral("Type"));
        QCOMPARE(lp_types->headerItem()->text(2), QStringLiteral("#"));
        QStringList l_rows;
        for (int l_row = 0; l_row < lp_types->topLevelItemCount(); ++l_row)
        {
            QTreeWidgetItem* lp_row = lp_types->topLevelItem(l_row);
            l_rows << lp_row->text(0) + "|" + lp_row->text(1) + "|" + lp_row->text(2);
        }
        QCOMPARE(l_rows, QStringList({"empty_kind|value   |0", "flag|null   |1", "person|value   |3",
                                      "pet|value   |1", "tag|value   |1"}));
        QVERIFY(ItemList(l_dialog)->isSortingEnabled());
    }

    void choosingATypeListsItsItemsAsPlainText()
    {
        DataDialog l_dialog(&d);
        ChooseType(l_dialog, "person");
        // Whatever the bytes, the row holds the value's text and nothing reads it as markup.
        const QString l_odd = Person("<b>carl</b> \xff").AsString();
        QCOMPARE(Texts(ItemList(l_dialog)), QStringList({l_odd, "alice", "bob"}));
        QCOMPARE(ItemList(l_dialog)->item(0)->text(), l_odd);
    }

    void choosingANullTypeEmptiesBothLists()
    {
        DataDialog l_dialog(&d);
        ChooseType(l_dialog, "person");
        ClickItem(l_dialog, "alice");
        QCOMPARE(Tree(l_dialog)->topLevelItemCount(), 1);
        ChooseType(l_dialog, "flag");
        QCOMPARE(ItemList(l_dialog)->count(), 0);
        QCOMPARE(Tree(l_dialog)->topLevelItemCount(), 0);
        // A flag added now only counts.
        d.GetType("flag")->NewItem();
        QCOMPARE(ItemList(l_dialog)->count(), 0);
        QCOMPARE(CountOf(l_dialog, "flag"), QStringLiteral("2"));
        // A selection that becomes empty changes nothing.
        TypeList(l_dialog)->clearSelection();
        QCOMPARE(CountOf(l_dialog, "flag"), QStringLiteral("2"));
    }

    void clickingAnItemShowsItsPartnersFolded()
    {
        DataDialog l_dialog(&d);
        ChooseType(l_dialog, "person");
        ClickItem(l_dialog, "alice");
        QTreeWidget* lp_tree = Tree(l_dialog);
        QCOMPARE(lp_tree->topLevelItemCount(), 1);
        QTreeWidgetItem* lp_root = lp_tree->topLevelItem(0);
        QCOMPARE(lp_root->text(0), QStringLiteral("alice"));
        // bob is of alice's own type and stays out at the root.
        QCOMPARE(Children(lp_root), QStringList({"[flag, null]", "[pet] rex"}));
        for (int l_child = 0; l_child < lp_root->childCount(); ++l_child)
            QCOMPARE(Children(lp_root->child(l_child)), QStringList({c_unloaded}));

        // An item whose partners are all of its own type has a bare root.
        ClickItem(l_dialog, "bob");
        QCOMPARE(lp_tree->topLevelItemCount(), 1);
        QCOMPARE(lp_tree->topLevelItem(0)->text(0), QStringLiteral("bob"));
        QCOMPARE(lp_tree->topLevelItem(0)->childCount(), 0);
    }

    void expandingUnfoldsOnce()
    {
        DataDialog l_dialog(&d);
        ChooseType(l_dialog, "person");
        ClickItem(l_dialog, "alice");
        QTreeWidgetItem* lp_rex = Child(Tree(l_dialog)->topLevelItem(0), "[pet] rex");
        QVERIFY(lp_rex);
        lp_rex->setExpanded(true);
        // The partners of rex but other pets; alice, one level up, shows again.
        QCOMPARE(Children(lp_rex), QStringList({"[person] alice", "[tag] good"}));
        QCOMPARE(Children(lp_rex->child(0)), QStringList({c_unloaded}));
        QCOMPARE(Tree(l_dialog)->currentItem(), lp_rex);

        lp_rex->setExpanded(false);
        lp_rex->setExpanded(true);
        QCOMPARE(Children(lp_rex), QStringList({"[person] alice", "[tag] good"}));

        // alice's node unfolds without her own type: bob stays out there too.
        lp_rex->child(0)->setExpanded(true);
        QCOMPARE(Children(lp_rex->child(0)), QStringList({"[flag, null]", "[pet] rex"}));
    }

    void itemsFollowTheStore()
    {
        DataDialog l_dialog(&d);
        ChooseType(l_dialog, "person");
        Person("carol");
        Person("aaron");
        QCOMPARE(Texts(ItemList(l_dialog)).mid(1), QStringList({"aaron", "alice", "bob", "carol"}));
        QCOMPARE(CountOf(l_dialog, "person"), QStringLiteral("5"));
        Pet("fido");
        QCOMPARE(CountOf(l_dialog, "pet"), QStringLiteral("2"));
        QCOMPARE(ItemList(l_dialog)->count(), 5);

        // A row added later shows its own item when clicked.
        ClickItem(l_dialog, "carol");
        QCOMPARE(Tree(l_dialog)->topLevelItem(0)->text(0), QStringLiteral("carol"));

        Person("bob").Remove();
        QCOMPARE(Texts(ItemList(l_dialog)).mid(1), QStringList({"aaron", "alice", "carol"}));
        QCOMPARE(CountOf(l_dialog, "person"), QStringLiteral("4"));
    }

    void countsAlwaysFitTheirColumn()
    {
        DataDialog l_dialog(&d);
        QTreeWidget* lp_types = TypeList(l_dialog);
        QVERIFY(lp_types->columnWidth(2) >= static_cast<QAbstractItemView*>(lp_types)->sizeHintForColumn(2));
        for (int l_index = 0; l_index < 12345; ++l_index)
            d.GetType("tag")->GetItem(Value(l_index));
        QCOMPARE(CountOf(l_dialog, "tag"), QStringLiteral("12346"));
        QVERIFY(lp_types->columnWidth(2) >= static_cast<QAbstractItemView*>(lp_types)->sizeHintForColumn(2));
    }

    void removingTheRootEmptiesTheTree()
    {
        DataDialog l_dialog(&d);
        ChooseType(l_dialog, "person");
        ClickItem(l_dialog, "alice");
        Person("alice").Remove();
        QCOMPARE(Tree(l_dialog)->topLevelItemCount(), 0);
        QCOMPARE(CountOf(l_dialog, "person"), QStringLiteral("2"));
        QCOMPARE(Texts(ItemList(l_dialog)).mid(1), QStringList({"bob"}));
        // With the root forgotten, a new item in its place is just another item.
        Person("dora");
        Person("dora").Remove();
        QCOMPARE(Tree(l_dialog)->topLevelItemCount(), 0);
    }

    void removingAnItemShownAtTwoDepthsDeletesEachNodeOnce()
    {
        DataDialog l_dialog(&d);
        ChooseType(l_dialog, "person");
        ClickItem(l_dialog, "alice");
        QTreeWidgetItem* lp_root = Tree(l_dialog)->topLevelItem(0);
        QTreeWidgetItem* lp_rex = Child(lp_root, "[pet] rex");
        lp_rex->setExpanded(true);
        QTreeWidgetItem* lp_alice = Child(lp_rex, "[person] alice");
        lp_alice->setExpanded(true);
        // rex now shows under the root and again beneath its own node.
        QVERIFY(Child(lp_alice, "[pet] rex"));

        Pet("rex").Remove();
        QCOMPARE(Children(lp_root), QStringList({"[flag, null]"}));
        QCOMPARE(CountOf(l_dialog, "pet"), QStringLiteral("0"));
        // The dialog goes on: the flag still unfolds, and removing alice now empties the tree.
        Child(lp_root, "[flag, null]")->setExpanded(true);
        Person("alice").Remove();
        QCOMPARE(Tree(l_dialog)->topLevelItemCount(), 0);
    }

    void closingDeletesTheDialogAndItsWatch()
    {
        QPointer<DataDialog> lp_dialog = new DataDialog(&d);
        lp_dialog->show();
        ChooseType(*lp_dialog, "person");
        QVERIFY(lp_dialog->testAttribute(Qt::WA_DeleteOnClose));
        lp_dialog->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(lp_dialog.isNull());
        // The store no longer reaches the deleted dialog.
        Person("erin");
        Person("erin").Remove();
    }

    // Last: the type declared here stays declared for the rest of the run.
    void aTypeDeclaredLaterChangesNothing()
    {
        DataDialog l_dialog(&d);
        ChooseType(l_dialog, "person");
        const int l_types = TypeList(l_dialog)->topLevelItemCount();
        Type* lp_late = d.NewType("late_kind", 2, false, true);
        ItemPtr l_late = lp_late->GetItem(Value("x"));
        l_late.Remove();
        QCOMPARE(TypeList(l_dialog)->topLevelItemCount(), l_types);
        QCOMPARE(CountOf(l_dialog, "late_kind"), QStringLiteral("no row"));
        QCOMPARE(ItemList(l_dialog)->count(), 3);
    }
};

QUORVANE_TEST_MAIN(StoreBrowserTest)
#include "tst_store_browser.moc"
