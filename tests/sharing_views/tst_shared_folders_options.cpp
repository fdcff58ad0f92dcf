// Sharing a folder and choosing who sees it: the add-folder dialog's boxes (one table), what accepting
// stores, an empty path, a folder or group removed while the dialog is open; the options page's list with
// its access texts and context menu; the rescan report's lines.
#include "FakeDesktop.h"
#include "FileTreeFixture.h"
#include "SharingViewsFixture.h"
#include "TestMain.h"
#include "sharing_views/AddSharedFolderDialog.h"
#include "sharing_views/SharedFilesRescannedDialog.h"
#include "sharing_views/SharedFoldersList.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

namespace
{
// GetItem makes the group when the store has none of that name, so calling this is also how a test
// adds a group.
ItemPtr Group(const QString& i_name)
{
    return d.GetType("user_list_group")->GetItem(Value(i_name));
}

// HasItem only looks the path up. The result is a null item for a path that is not shared, and the
// removal checks rely on that.
ItemPtr Folder(const QString& i_path)
{
    return d.GetType("shared_folder")->HasItem(Value(i_path));
}

// "everyone,userList,groups" as "E"/"e" ticked or not, "+"/"-" enabled or not: "E- U+ g-".
QString BoxStates(AddSharedFolderDialog& i_dialog)
{
    Ui_AddSharedFolderDialog* lp_ui = i_dialog.Form();
    auto l_box = [](QCheckBox* ip_box, QChar i_letter)
    {
        // The letter's case carries the tick and the sign carries the enabled state, so a
        // user-list box that is ticked but locked reads "U-".
        return QString(ip_box->isChecked() ? i_letter.toUpper() : i_letter.toLower()) +
               (ip_box->isEnabled() ? "+" : "-");
    };
    // The group list has no tick of its own, so its letter stays lower case and only the sign
    // varies. TickedGroups reads the rows.
    return l_box(lp_ui->everyoneCheckBox, 'e') + " " + l_box(lp_ui->userListCheckBox, 'u') + " g" +
           (lp_ui->groupsListWidget->isEnabled() ? "+" : "-");
}

// Names come back in the dialog's row order and are not sorted here, so comparing with {"Friends",
// "Work"} also checks the order in which the dialog lists its groups.
QStringList TickedGroups(AddSharedFolderDialog& i_dialog)
{
    QStringList l_ticked;
    QListWidget* lp_list = i_dialog.Form()->groupsListWidget;
    for (int l_index = 0; l_index < lp_list->count(); ++l_index)
        if (lp_list->item(l_index)->checkState() == Qt::Checked)
            l_ticked << lp_list->item(l_index)->text();
    return l_ticked;
}

// The group must already have a row in the dialog: first() needs a match, so a name that is not
// listed must not be passed.
void Tick(AddSharedFolderDialog& i_dialog, const QString& i_group, bool i_ticked)
{
    QListWidget* lp_list = i_dialog.Form()->groupsListWidget;
    lp_list->findItems(i_group, Qt::MatchExactly)
        .first()
        ->setCheckState(i_ticked ? Qt::Checked : Qt::Unchecked);
}

// What the store holds about a folder's visibility, in a fixed order: "public", "userlist", then
// the group names sorted. Expected lists must be written in that order, as in {"public",
// "userlist", "Friends"}. An empty list means that nobody was given access.
QStringList Links(const ItemPtr& i_folder)
{
    QStringList l_links;
    if (i_folder.IsConnected("shared_public"))
        l_links << "public";
    if (i_folder.IsConnected("shared_userlist"))
        l_links << "userlist";
    QStringList l_groups;
    for (const ItemPtr& l_group : i_folder.GetItems("user_list_group"))
        l_groups << l_group.AsString();
    l_groups.sort();
    return l_links + l_groups;
}
} // namespace

// The tests share one store, one list widget and one folder tree, and folders shared by one test
// mostly stay for the next. Each test therefore uses folder names of its own, and groups added
// beyond "Work" and "Friends" are removed again by the test that adds them.
class TestSharedFoldersOptions : public QObject
{
    Q_OBJECT

    FakeDesktop m_desktop;
    FileTreeFixture m_tree;
    // A child of mp_parent and deleted with it. Column 0 holds a folder's path, column 1 its
    // access text.
    QTreeWidget* mp_list = nullptr;
    // Owns the list and is the parent of the dialogs and the report, so a window left open by a
    // failed check goes with it in cleanupTestCase.
    QWidget* mp_parent = nullptr;

    // A folder on disk with one file, named after the folder unless a name is given.
    QString Share(const QString& i_name, const QString& i_file = QString())
    {
        m_tree.AddFile(i_name + "/" + (i_file.isEmpty() ? i_name + ".txt" : i_file), "x");
        return m_tree.Path(i_name);
    }

private slots:
    void initTestCase()
    {
        DeclareSharingViewsSchemaOnce();
        mp_parent = new QWidget();
        mp_list = new QTreeWidget(mp_parent);
        mp_list->setColumnCount(2);
        // Made before these tests share a folder, so the rows checked later show the list
        // following the store, not one initial fill.
        new SharedFoldersList(mp_list, mp_parent, mp_parent);
        // boxes() expects exactly these two groups in a new dialog.
        Group("Work");
        Group("Friends");
    }
    void cleanupTestCase() { delete mp_parent; }

    // A step letter names the box, "e" for everyone and "u" for the user list; upper case ticks
    // it, lower case unticks it. Ticking everyone ticks and locks the user-list box, and a ticked
    // user-list box locks the groups. So "e u E" passes through "e+ U+ g-" and "e+ u+ g+" and ends
    // where it began, at "E+ U- g-".
    void boxes_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("states");
        QTest::newRow("new folder") << ""
                                    << "E+ U- g-";
        QTest::newRow("everyone off") << "e"
                                      << "e+ U+ g-";
        QTest::newRow("then user list off") << "e u"
                                            << "e+ u+ g+";
        QTest::newRow("then user list on") << "e u U"
                                           << "e+ U+ g-";
        QTest::newRow("everyone on again") << "e u E"
                                           << "E+ U- g-";
    }
    void boxes()
    {
        QFETCH(QString, steps);
        QFETCH(QString, states);
        AddSharedFolderDialog l_dialog(ItemPtr(), nullptr);
        for (const QString& l_step : steps.split(' ', Qt::SkipEmptyParts))
        {
            QCheckBox* lp_box = l_step.toLower() == "e" ? l_dialog.Form()->everyoneCheckBox
                                                        : l_dialog.Form()->userListCheckBox;
            lp_box->setChecked(l_step.at(0).isUpper());
        }
        QCOMPARE(BoxStates(l_dialog), states);
        QCOMPARE(l_dialog.Form()->groupsListWidget->count(), 2);
        QVERIFY(TickedGroups(l_dialog).isEmpty());
        // Any state other than ticked or unticked changes nothing.
        const QString l_before = BoxStates(l_dialog);
        // setChecked only gives ticked or unticked, so the slots are called directly to pass the
        // third state.
        l_dialog.OnAccessibleToEveryoneCheckStateChanged(Qt::PartiallyChecked);
        l_dialog.OnAccessibleToUserListCheckStateChanged(Qt::PartiallyChecked);
        QCOMPARE(BoxStates(l_dialog), l_before);
    }

    // Each row gives the boxes to untick, the groups to tick, the links expected in the store and
    // the text expected in the list. With everyone ticked only "public" is stored, although the
    // user-list box shows a tick as well. The last row shares a folder that nobody may see: no
    // links and an empty text.
    void acceptStoresVisibility_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QStringList>("groups");
        QTest::addColumn<QStringList>("links");
        QTest::addColumn<QString>("listed");
        QTest::newRow("everyone") << "" << QStringList() << QStringList{"public"} << "Everyone";
        QTest::newRow("user list") << "e" << QStringList() << QStringList{"userlist"} << "User List";
        // The groups are ticked as Work, Friends, but the list's text must come out sorted.
        QTest::newRow("groups") << "e u" << QStringList{"Work", "Friends"} << QStringList{"Friends", "Work"}
                                << "Friends, Work";
        QTest::newRow("nobody") << "e u" << QStringList() << QStringList() << "";
    }
    void acceptStoresVisibility()
    {
        QFETCH(QString, steps);
        QFETCH(QStringList, groups);
        QFETCH(QStringList, links);
        QFETCH(QString, listed);
        // The row's tag names the folder, so every row shares a new one: "user list" gives the
        // folder "user list" holding "user list.txt", the file looked up after the scan.
        const QString l_path = Share(QTest::currentDataTag());
        // The fake desktop gives this path as the answer to the folder request, so it must be set
        // before the select button is clicked.
        m_desktop.folders.answers = {l_path};
        // The dialog is shown without blocking and destroys itself once accepted; the QPointer
        // turns null then, which is how the test sees it go.
        QPointer<AddSharedFolderDialog> l_dialog = new AddSharedFolderDialog(ItemPtr(), mp_parent);
        l_dialog->show();
        // OK before a folder is chosen does nothing and leaves the dialog open.
        l_dialog->Form()->buttonBox->button(QDialogButtonBox::Ok)->click();
        QVERIFY(l_dialog && l_dialog->isVisible());
        l_dialog->Form()->selectFolderButton->click();
        QCOMPARE(m_desktop.folders.requests.last().caption, QStringLiteral("Select Folder to Share"));
        QCOMPARE(l_dialog->Form()->selectedFolderEdit->text(), l_path);
        // The rows here only untick, so the letter's case is not looked at as it is in boxes().
        for (const QString& l_step : steps.split(' ', Qt::SkipEmptyParts))
            (l_step == "e" ? l_dialog->Form()->everyoneCheckBox : l_dialog->Form()->userListCheckBox)
                ->setChecked(false);
        for (const QString& l_group : groups)
            Tick(*l_dialog, l_group, true);
        l_dialog->Form()->buttonBox->button(QDialogButtonBox::Ok)->click();
        // The dialog does not go within the click itself, so this lets the event loop run until it
        // has.
        QTRY_VERIFY(!l_dialog);

        const ItemPtr l_folder = Folder(l_path);
        QVERIFY(l_folder.IsNotNull());
        QCOMPARE(Links(l_folder), links);
        // Shared and scanned, whoever may see it.
        QTRY_VERIFY(sharedFoldersManager->GetSharedFileItem(l_path + "/" + QTest::currentDataTag() + ".txt")
                        .IsNotNull());
        QList<QTreeWidgetItem*> l_rows = mp_list->findItems(l_path, Qt::MatchExactly, 0);
        QCOMPARE(l_rows.size(), 1);
        QCOMPARE(l_rows.first()->text(1), listed);
    }

    // One folder is carried through four dialogs, each starting from the links the one before left
    // in the store, so the blocks cannot be reordered.
    void editingAFolder()
    {
        const QString l_path = Share("edited");
        const ItemPtr l_folder = sharedFoldersManager->AddSharedFolder(l_path);
        l_folder += Group("Work");
        l_folder += Group("Friends");
        {
            AddSharedFolderDialog l_dialog(l_folder, nullptr);
            // Nothing but groups is linked, so both boxes open unticked and the group list is
            // enabled.
            QCOMPARE(BoxStates(l_dialog), QStringLiteral("e+ u+ g+"));
            QCOMPARE(TickedGroups(l_dialog), QStringList({"Friends", "Work"}));
            // When an existing folder is edited its path is fixed; only the visibility can change.
            QVERIFY(!l_dialog.Form()->selectFolderButton->isEnabled());
            QCOMPARE(l_dialog.Form()->selectedFolderEdit->text(), l_path);
            Tick(l_dialog, "Work", false);
            l_dialog.accept();
        }
        QCOMPARE(Links(l_folder), QStringList({"Friends"}));
        // Links the folder to public directly in the store, beside the group "Friends". The list
        // must follow without a dialog, and "Everyone" takes the place of the group's name.
        l_folder += d.GetType("shared_public")->GetGlobalNullItem();
        QCOMPARE(mp_list->findItems(l_path, Qt::MatchExactly, 0).first()->text(1),
                 QStringLiteral("Everyone"));
        {
            AddSharedFolderDialog l_dialog(l_folder, nullptr);
            QCOMPARE(BoxStates(l_dialog), QStringLiteral("E+ U- g-"));
            l_dialog.Form()->everyoneCheckBox->setChecked(false);
            l_dialog.accept();
        }
        // Only the user-list box left ticked: public goes, the group stays.
        QCOMPARE(Links(l_folder), QStringList({"userlist", "Friends"}));
        {
            AddSharedFolderDialog l_dialog(l_folder, nullptr);
            // The user list and a group are both linked now. The user list decides the boxes, so
            // the groups are locked although one is still linked.
            QCOMPARE(BoxStates(l_dialog), QStringLiteral("e+ U+ g-"));
        }
        // A path that is already shared takes the chosen visibility; no second folder, no scan.
        const size_t l_folders = ItemCount("shared_folder");
        m_desktop.folders.answers = {l_path};
        AddSharedFolderDialog l_again(ItemPtr(), nullptr);
        l_again.OnSelectFolderClicked();
        // A new dialog starts with everyone ticked, so accepting adds "public". The links the
        // folder already had, "userlist" and "Friends", stay.
        l_again.accept();
        QCOMPARE(ItemCount("shared_folder"), l_folders);
        QCOMPARE(Links(l_folder), QStringList({"public", "userlist", "Friends"}));
    }

    // The dialog does not block the window: what it edits may go while it is open.
    void removedWhileOpen()
    {
        const QString l_path = Share("goes");
        const ItemPtr l_folder = sharedFoldersManager->AddSharedFolder(l_path);
        l_folder += Group("Temp");
        {
            AddSharedFolderDialog l_dialog(l_folder, nullptr);
            l_folder.Remove();
            // Clears out what the removal left unconnected, so the dialog holds an item that is
            // really gone when it is accepted. Accepting must not share the folder again.
            d.RemoveDisconnectedItems();
            l_dialog.accept();
            QVERIFY(Folder(l_path).IsNull());
        }
        const QString l_kept = Share("stays");
        const ItemPtr l_stays = sharedFoldersManager->AddSharedFolder(l_kept);
        {
            AddSharedFolderDialog l_dialog(l_stays, nullptr);
            l_dialog.Form()->everyoneCheckBox->setChecked(false);
            l_dialog.Form()->userListCheckBox->setChecked(false);
            // Needs a "Temp" row, so the group has to outlive the removal of the folder it was
            // linked to above.
            Tick(l_dialog, "Temp", true);
            Tick(l_dialog, "Work", true);
            // The group goes after its row was ticked. Accepting must pass over that row and must
            // not make the group anew by its name, while "Work" is still stored.
            d.GetType("user_list_group")->HasItem(Value("Temp")).Remove();
            l_dialog.accept();
        }
        QVERIFY(d.GetType("user_list_group")->HasItem(Value("Temp")).IsNull());
        QCOMPARE(Links(l_stays), QStringList({"Work"}));
        // The group's removal reached the list too.
        QCOMPARE(mp_list->findItems(l_kept, Qt::MatchExactly, 0).first()->text(1), QStringLiteral("Work"));
    }

    void listFollowsGroupsAndMenu()
    {
        // A file name that another shared folder's file has too.
        sharedFoldersManager->AddSharedFolder(Share("neighbour", "common.txt"));
        const QString l_path = Share("menu", "common.txt");
        const ItemPtr l_folder = sharedFoldersManager->AddSharedFolder(l_path);
        QTreeWidgetItem* lp_row = mp_list->findItems(l_path, Qt::MatchExactly, 0).first();
        // A folder shared through the manager alone has no links, so its access text is empty.
        QCOMPARE(lp_row->text(1), QString());
        const ItemPtr l_zeta = Group("zeta");
        l_folder += l_zeta;
        l_folder += Group("Alpha");
        // "zeta" was linked first, so this order comes from sorting and not from the order of
        // linking.
        QCOMPARE(lp_row->text(1), QStringLiteral("Alpha, zeta"));
        l_zeta.Remove();
        // The same row pointer is read again: a change to the groups must update the row in place,
        // not replace it.
        QCOMPARE(lp_row->text(1), QStringLiteral("Alpha"));

        // "Set Folder Permissions" opens the dialog of the row under the pointer.
        mp_parent->show();
        // The point is in viewport coordinates, as the signal expects, and is taken after the
        // window is shown so that the row has its place. It is used again for the second menu.
        const QPoint l_point = mp_list->visualItemRect(lp_row).center();
        // Must be queued before the signal is raised. The menu runs its own event loop inside that
        // call, and this timer fires there to choose the entry; otherwise the call would wait for
        // a user.
        QTimer::singleShot(0,
                           []
                           {
                               auto* lp_menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                               QVERIFY(lp_menu);
                               QCOMPARE(lp_menu->actions().size(), 2);
                               lp_menu->setActiveAction(lp_menu->actions().at(0));
                               QTest::keyClick(lp_menu, Qt::Key_Return);
                           });
        QMetaObject::invokeMethod(mp_list, "customContextMenuRequested", Q_ARG(QPoint, l_point));
        // The dialog is a child of mp_parent and is already there when the menu call returns, so
        // no waiting is needed.
        AddSharedFolderDialog* lp_opened = mp_parent->findChild<AddSharedFolderDialog*>();
        QVERIFY(lp_opened);
        QCOMPARE(lp_opened->Form()->selectedFolderEdit->text(), l_path);
        // Closes the dialog before its folder is unshared below.
        delete lp_opened;

        // "Unshare Folder" takes the row and the folder's files at once.
        QTimer::singleShot(0,
                           []
                           {
                               auto* lp_menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                               QVERIFY(lp_menu);
                               QCOMPARE(lp_menu->actions().at(1)->text(), QStringLiteral("Unshare Folder"));
                               lp_menu->setActiveAction(lp_menu->actions().at(1));
                               QTest::keyClick(lp_menu, Qt::Key_Return);
                           });
        QMetaObject::invokeMethod(mp_list, "customContextMenuRequested", Q_ARG(QPoint, l_point));
        // Checked without waiting: the folder, its row and its files must be gone when the menu
        // call returns.
        QVERIFY(Folder(l_path).IsNull());
        QVERIFY(mp_list->findItems(l_path, Qt::MatchExactly, 0).isEmpty());
        QVERIFY(sharedFoldersManager->GetSharedFileItem(l_path + "/common.txt").IsNull());
        // The neighbour's file has the same name but another path, so it must survive.
        QVERIFY(sharedFoldersManager->GetSharedFileItem(m_tree.Path("neighbour/common.txt")).IsNotNull());

        // Beside the rows: no menu, nothing happens.
        const int l_rows = mp_list->topLevelItemCount();
        // The point lies two pixels above the bottom of the viewport, below the last row. No timer
        // is queued this time, so a menu that opened here would hold the test up.
        QMetaObject::invokeMethod(mp_list, "customContextMenuRequested",
                                  Q_ARG(QPoint, QPoint(5, mp_list->viewport()->height() - 2)));
        QCOMPARE(mp_list->topLevelItemCount(), l_rows);
    }

    // The changes are made on disk after the folder was shared: three files come and the one from
    // Share goes, hence 3 added and 1 removed. Earlier tests leave the files of their shared
    // folders as they were, so those add nothing to the counts.
    void rescanReport()
    {
        const QString l_path = Share("rescanned");
        sharedFoldersManager->AddSharedFolder(l_path);
        for (const char* lp_name : {"one", "two", "three"})
            QVERIFY(m_tree.AddFile(QStringLiteral("rescanned/%1.txt").arg(lp_name)));
        QVERIFY(m_tree.Remove("rescanned/rescanned.txt"));
        QPointer<SharedFilesRescannedDialog> l_report;
        // The lambda refers to the local l_report, so the connection is kept in order to cut it
        // before this function ends.
        auto l_connection =
            connect(sharedFoldersManager, &SharedFoldersManager::SharedFilesRescanned,
                    [&](int i_added, int i_removed)
                    { l_report = SharedFilesRescannedDialog::Report(mp_parent, i_added, i_removed); });
        sharedFoldersManager->RescanShares();
        disconnect(l_connection);
        // The signal must have arrived within RescanShares, since the connection is already cut
        // and nothing waits for it.
        QVERIFY(l_report);
        QCOMPARE(l_report->windowTitle(), QStringLiteral("Shared Files Rescanned"));
        // The wording does not change for a single file: it stays "1 files removed."
        QCOMPARE(l_report->Form()->plainTextEdit->toPlainText(),
                 QStringLiteral("3 files added.\n1 files removed."));
        QVERIFY(l_report->isVisible());
        l_report->close();
        // A closed report destroys itself a little later, so the event loop must run before the
        // pointer turns null.
        QTRY_VERIFY(!l_report);
    }
};

QUORVANE_TEST_MAIN(TestSharedFoldersOptions)
#include "tst_shared_folders_options.moc"
