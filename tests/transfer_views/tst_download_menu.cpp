/*
 * Builds context menus for chosen downloads and checks which entries they offer, what a triggered
 * entry does, and that an entry does nothing for a download that has gone since the menu was
 * built. The helpers put a DownloadMenuOptions on a local QMenu, then flatten the menu to a list
 * of captions or trigger one action; the tests look for the effect in the queue, the tree rows or
 * recorded signals. treeMenus() goes through the page's own context menu requests instead. Rows
 * join the tree at the end of a turn, so EndTurn() comes before a test looks rows up.
 */
#include "TestMain.h"
#include "TransfersFixture.h"
#include "transfer_views/DownloadMenuOptions.h"
#include "users/UserMenuOptions.h"

#include <QMenu>
#include <QSignalSpy>
#include <QTimer>

#include <functional>

namespace
{
// The menu's entries, "-" for a separator, a sub-menu's entries as "caption>entry".
QStringList Captions(const QMenu* ip_menu)
{
    // Recursion puts one caption in front for each level of nesting. A sub-menu without entries
    // adds nothing to the list, not even its own caption.
    QStringList l_captions;
    for (QAction* lp_action : ip_menu->actions())
    {
        if (lp_action->isSeparator())
            l_captions << QStringLiteral("-");
        else if (lp_action->menu())
            for (const QString& l_entry : Captions(lp_action->menu()))
                l_captions << lp_action->text() + QLatin1Char('>') + l_entry;
        else
            l_captions << lp_action->text();
    }
    return l_captions;
}

QAction* Find(const QMenu* ip_menu, const QString& i_caption)
{
    // Depth first, in menu order: the first action whose text matches exactly wins, and a
    // sub-menu's own action is compared before its entries. The text is the raw one, so an escaped
    // "&&" has to be given as "&&".
    for (QAction* lp_action : ip_menu->actions())
    {
        if (lp_action->text() == i_caption)
            return lp_action;
        if (lp_action->menu())
            if (QAction* lp_inner = Find(lp_action->menu(), i_caption))
                return lp_inner;
    }
    return nullptr;
}

QStringList MenuFor(const ItemSet& i_entries)
{
    // The menu is declared first so that it outlives the options object built on it. Only the
    // captions leave this function; the actions die with the menu.
    QMenu l_menu;
    DownloadMenuOptions l_options(&l_menu, i_entries);
    return Captions(&l_menu);
}

// Runs the action of a menu built for the entries, after `i_between` ran with the menu still alive.
void Trigger(const ItemSet& i_entries, const QString& i_caption, const std::function<void()>& i_between = {})
{
    QMenu l_menu;
    DownloadMenuOptions l_options(&l_menu, i_entries);
    // The action is looked up before `i_between` runs, so the click hits an action made for the
    // old state, as when a user leaves a menu open while the queue changes.
    QAction* lp_action = Find(&l_menu, i_caption);
    // A failed check returns from this helper only: the test is marked as failed, but its caller
    // goes on with the next line.
    QVERIFY2(lp_action, qPrintable(i_caption));
    if (i_between)
        i_between();
    lp_action->trigger();
}

QString IconOf(QTreeWidgetItem* ip_row, int i_column)
{
    // The icon is compared by the name kept under its role. A cell without one gives an empty
    // string, which is how a row is shown to be unmarked.
    return ip_row->data(i_column, c_iconNameRole).toString();
}

// Ends in '>' so that adding an entry's caption gives exactly what Captions() returns for an entry
// of that sub-menu.
const QString c_notify = QStringLiteral("Notify me when...>");
} // namespace

class DownloadMenuTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() and cleanup() around every test function and every data row, so no
    // download or alert is carried over within the fixture.
    void init()
    {
        mp_fixture = std::make_unique<TransfersFixture>();
        mp_fixture->Loaded();
    }
    // Freed here and not left to the assignment in init(), which would build the new fixture while
    // the old one still lived.
    void cleanup() { mp_fixture.reset(); }

    // Statuses and folders pair up by index, one pair for each download. The menu is built over
    // the first `menuOver` downloads; the others only exist beside them in the queue.
    void entries_data()
    {
        QTest::addColumn<QStringList>("statuses");
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QStringList>("users");
        QTest::addColumn<int>("menuOver");
        QTest::addColumn<QStringList>("expected");
        const QStringList l_one = {"bob"};
        QTest::newRow("one complete") << QStringList{"complete"} << QStringList{"F"} << l_one << 1
                                      << QStringList{"Open File", "Open Folder", "-", "Remove download"};
        QTest::newRow("one downloading")
            << QStringList{"downloading"} << QStringList{"F"} << l_one << 1
            << QStringList{"Open Folder", "-", "Remove download", c_notify + "File download completes",
                           c_notify + "Folder download completes"};
        // The queued download in G is not in the selection, yet it gives bob a second folder, and
        // that is what adds the entry for the whole user.
        QTest::newRow("one downloading, user has two folders")
            << QStringList{"downloading", "queued"} << QStringList{"F", "G"} << l_one << 1
            << QStringList{"Open Folder",
                           "-",
                           "Remove download",
                           c_notify + "File download completes",
                           c_notify + "Folder download completes",
                           c_notify + "All downloads from user complete"};
        // The file itself is complete, so its own alert is not offered; the queued sibling in F
        // keeps the folder alert.
        QTest::newRow("one complete, folder still open")
            << QStringList{"complete", "queued"} << QStringList{"F", "F"} << l_one << 1
            << QStringList{"Open File", "Open Folder", "-", "Remove download",
                           c_notify + "Folder download completes"};
        QTest::newRow("one denied") << QStringList{"denied"} << QStringList{"F"} << l_one << 1
                                    << QStringList{"Open Folder",
                                                   "Retry download",
                                                   "-",
                                                   "Remove download",
                                                   c_notify + "File download completes",
                                                   c_notify + "Folder download completes"};
        // With several downloads chosen the captions turn plural and "Open File" goes, even though
        // both files are complete.
        QTest::newRow("two complete")
            << QStringList{"complete", "complete"} << QStringList{"F", "F"} << l_one << 2
            << QStringList{"Open Folder", "Retry downloads", "-", "Remove downloads"};
        // The folders share the name F but belong to different users, so no alert is offered at
        // all.
        QTest::newRow("two users") << QStringList{"queued", "queued"} << QStringList{"F", "F"}
                                   << QStringList{"bob", "amy"} << 2
                                   << QStringList{"Open Folder", "Retry downloads", "-", "Remove downloads"};
        // Several downloads of one user leave only the alert for the user: those for a file or a
        // folder need a single download.
        QTest::newRow("two folders of one user")
            << QStringList{"queued", "downloading"} << QStringList{"F", "G"} << l_one << 2
            << QStringList{"Open Folder", "Retry downloads", "-", "Remove downloads",
                           c_notify + "All downloads from user complete"};
    }
    void entries()
    {
        QFETCH(QStringList, statuses);
        QFETCH(QStringList, folders);
        QFETCH(QStringList, users);
        QFETCH(int, menuOver);
        TransfersFixture& f = *mp_fixture;
        ItemSet l_chosen;
        for (int l_index = 0; l_index < statuses.size(); ++l_index)
        {
            // A users list shorter than the statuses falls back to its first name: with {"bob"}
            // and two statuses, index 1 is out of range and gives "bob" again.
            const ItemPtr l_entry =
                f.Download(users.value(l_index, users.first()), "file" + std::to_string(l_index),
                           folders.at(l_index).toStdString(), 100);
            f.Queue().SetDownloadEntryStatus(l_entry, statuses.at(l_index));
            if (l_index < menuOver)
                l_chosen.insert(l_entry);
        }
        // QTEST reads the "expected" column itself, which is why that column is not fetched above.
        QTEST(MenuFor(l_chosen), "expected");
        QVERIFY(MenuFor(ItemSet()).isEmpty());
    }

    void alertsMarkRowsOnce()
    {
        TransfersFixture& f = *mp_fixture;
        const ItemPtr l_a = f.Download("bob", "a", "F", 100);
        const ItemPtr l_b = f.Download("bob", "b", "G", 100);
        f.EndTurn();
        QTreeWidgetItem* lp_user = f.Downloads()->topLevelItem(0);

        Trigger({l_a}, QStringLiteral("File download completes"));
        // Each level carries the icon in its own column: 2 for a file row, 1 for a folder row, 0
        // for a user row.
        QCOMPARE(IconOf(TransfersFixture::Row(l_a), 2), QStringLiteral(":/icons/alert_icon"));
        QVERIFY(l_a.HasItem("complete_download_alert").IsNotNull());
        // MenuFor() builds a new menu, so this shows that an alert already set is not offered a
        // second time.
        QVERIFY(!MenuFor({l_a}).contains(c_notify + "File download completes"));

        Trigger({l_a}, QStringLiteral("Folder download completes"));
        QCOMPARE(IconOf(lp_user->child(0), 1), QStringLiteral(":/icons/alert_icon"));
        // Child 1 is folder G, which must stay unmarked while F has its alert.
        QCOMPARE(IconOf(lp_user->child(1), 1), QString());
        QVERIFY(!MenuFor({l_a}).contains(c_notify + "Folder download completes"));
        QVERIFY(MenuFor({l_b}).contains(c_notify + "Folder download completes"));

        Trigger({l_a, l_b}, QStringLiteral("All downloads from user complete"));
        QCOMPARE(IconOf(lp_user, 0), QStringLiteral(":/icons/alert_icon"));
        // Everything is set now except the second file and folder: the sub-menu holds only those.
        QCOMPARE(MenuFor({l_a}), QStringList({"Open Folder", "Retry download", "-", "Remove download"}));
        const ItemSet l_alerts = d.GetType("complete_download_alert")->GetItems();
        // One alert for each of the three triggers: the last one had two downloads chosen but made
        // a single alert for their user.
        QCOMPARE(l_alerts.size(), size_t(3));
        QCOMPARE(l_alerts.Connected("download_entry").size(), size_t(1));
        QCOMPARE(l_alerts.Connected("remote_folder").size(), size_t(1));
        QCOMPARE(l_alerts.Connected("user").size(), size_t(2));
    }

    void openFileAndFolder()
    {
        TransfersFixture& f = *mp_fixture;
        const ItemPtr l_entry = f.Download("bob", "song.mp3", "Music\\Album", 100);
        // "Open File" is there only for a complete download; without this status Trigger() would
        // not find it.
        f.Queue().SetDownloadEntryStatus(l_entry, QStringLiteral("complete"));
        Trigger({l_entry}, QStringLiteral("Open File"));
        Trigger({l_entry}, QStringLiteral("Open Folder"));
        QString l_file = f.Queue().GetDownloadTargetPath(l_entry, true);
        QString l_folder = f.Queue().GetDownloadTargetFolder(l_entry, true);
        // The remote folder holds a backslash, so both paths are brought to forward slashes before
        // they are compared with literals and turned into URLs.
        l_file.replace('\\', '/');
        l_folder.replace('\\', '/');
        QVERIFY(l_file.endsWith(QStringLiteral("/song.mp3")));
        QVERIFY(l_file.startsWith(TransferQueueManager::DownloadFolder()));
        // Comparing the whole list also checks the order, file before folder, and that nothing
        // else was opened.
        QCOMPARE(f.Desktop().urls.urls,
                 QList<QUrl>({QUrl::fromLocalFile(l_file), QUrl::fromLocalFile(l_folder)}));
    }

    void actionsSkipVanishedEntries()
    {
        TransfersFixture& f = *mp_fixture;
        const ItemPtr l_gone = f.Download("bob", "gone", "F", 100);
        const ItemPtr l_kept = f.Download("bob", "kept", "F", 100);
        // Both are denied so that "Retry download" is offered, and so that a retry that strayed to
        // the sibling would show as a changed status.
        f.Queue().SetDownloadEntryStatus(l_gone, QStringLiteral("denied"));
        f.Queue().SetDownloadEntryStatus(l_kept, QStringLiteral("denied"));
        f.EndTurn();
        auto l_removeGone = [&] { f.Queue().RemoveDownload(l_gone); };
        Trigger({l_gone}, QStringLiteral("Retry download"), l_removeGone);
        QCOMPARE(TransferQueueManager::StatusOf(l_kept), QStringLiteral("denied"));
        const ItemPtr l_goneToo = f.Download("bob", "gone too", "F", 100);
        // The menu is built for "kept" and "gone too". Before the click "gone too" goes and "new"
        // arrives in the same folder, so the click may remove "kept" alone: two entries, less one,
        // plus one, less one, leaves one.
        Trigger({l_kept, l_goneToo}, QStringLiteral("Remove downloads"),
                [&]
                {
                    f.Queue().RemoveDownload(l_goneToo);
                    f.Download("bob", "new", "F", 1);
                });
        QCOMPARE(d.GetType("download_entry")->ItemCount(), size_t(1));
        QVERIFY(f.Queue().GetDownloadEntry("bob", "new", "F").IsNotNull());
        const ItemPtr l_last = f.Queue().GetDownloadEntry("bob", "new", "F");
        Trigger({l_last}, QStringLiteral("File download completes"),
                [&] { f.Queue().RemoveDownload(l_last); });
        // An alert for a download that has gone would have nothing to wait for, so none may be
        // created.
        QCOMPARE(d.GetType("complete_download_alert")->ItemCount(), size_t(0));
        QCOMPARE(f.Downloads()->topLevelItemCount(), 0);
    }

    void rerunSearch()
    {
        TransfersFixture& f = *mp_fixture;
        const ItemPtr l_plain = f.Download("bob", "a", "F", 100);
        // Joined into one string because the caption is searched for by a part of it; contains()
        // on the list would match whole captions only.
        QVERIFY(!MenuFor({l_plain}).join(' ').contains(QStringLiteral("Re-run")));
        const ItemPtr l_found = f.Download("bob", "b", "F", 100);
        l_found.Connect(d.GetType("search_request_text")->GetItem(Value("rock & roll")));
        // Only the first download's search counts.
        QVERIFY(!MenuFor({l_plain, l_found}).join(' ').contains(QStringLiteral("Re-run")));
        // Qt takes a single '&' in an action's text as a shortcut mark, so the menu doubles it.
        // The search request must carry the plain text again, with one '&'.
        QCOMPARE(MenuFor({l_found}).last(), QStringLiteral("Re-run Search: rock && roll"));
        QSignalSpy l_searches(gp_server, &Server::SearchRequested);
        Trigger({l_found}, QStringLiteral("Re-run Search: rock && roll"));
        QCOMPARE(l_searches.count(), 1);
        QCOMPARE(l_searches.at(0).at(1).toString(), QStringLiteral("rock & roll"));
        QCOMPARE(l_searches.at(0).at(2).toBool(), false);
    }

    void treeMenus()
    {
        TransfersFixture& f = *mp_fixture;
        const ItemPtr l_entry = f.Download("bob", "a", "F", 100);
        const ItemPtr l_gone = f.Download("bob", "b", "F", 100);
        f.Queue().SetDownloadEntryStatus(l_entry, QStringLiteral("denied"));
        f.Upload("amy", "/s/x", 10, "queued");
        f.Show();
        f.EndTurn();
        QMenu l_userMenu;
        UserMenuOptions l_userOptions(&l_userMenu, QStringLiteral("bob"));
        const QStringList l_bobEntries = Captions(&l_userMenu);
        // Guards the comparison below, which would prove nothing about the user's entries if there
        // were none.
        QVERIFY(!l_bobEntries.isEmpty());

        auto l_open = [](QTreeWidget* ip_tree, QTreeWidgetItem* ip_row,
                         const std::function<void()>& i_request, const std::function<void(QMenu*)>& i_inside)
        {
            const QPoint l_point = ip_tree->visualItemRect(ip_row).center();
            // Started before the request because an open menu holds up the caller: the timer fires
            // while the menu is up, reads it and closes it, and only then does the request return.
            // That is why results can be compared right after l_open.
            QTimer::singleShot(0,
                               [&]
                               {
                                   // When no menu opens, the timer fires only after l_open has
                                   // returned; with no popup active it touches none of the
                                   // references it captured.
                                   if (auto* lp_menu =
                                           qobject_cast<QMenu*>(QApplication::activePopupWidget()))
                                   {
                                       i_inside(lp_menu);
                                       lp_menu->close();
                                   }
                               });
            i_request();
            Q_UNUSED(l_point);
        };
        QStringList l_seen;
        QTreeWidgetItem* lp_row = TransfersFixture::Row(l_entry);
        const QPoint l_point = f.Downloads()->visualItemRect(lp_row).center();
        l_open(
            f.Downloads(), lp_row, [&] { f.Form().OnDownloadsContextMenuRequested(l_point); },
            [&](QMenu* ip_menu) { l_seen = Captions(ip_menu); });
        QCOMPARE(l_seen, QStringList({"Open Folder", "Retry download", "-", "Remove download",
                                      c_notify + "File download completes",
                                      c_notify + "Folder download completes", "-"}) +
                             l_bobEntries);

        // The entry goes while the menu is open (a zero-delay timer ahead of the click): the click does
        // nothing.
        QTreeWidgetItem* lp_goneRow = TransfersFixture::Row(l_gone);
        const QPoint l_gonePoint = f.Downloads()->visualItemRect(lp_goneRow).center();
        QTimer::singleShot(0, [&] { f.Queue().RemoveDownload(l_gone); });
        l_open(
            f.Downloads(), lp_goneRow, [&] { f.Form().OnDownloadsContextMenuRequested(l_gonePoint); },
            [&](QMenu* ip_menu)
            {
                Find(ip_menu, QStringLiteral("Retry download"))->trigger();
                Find(ip_menu, QStringLiteral("Remove download"))->trigger();
            });
        // One entry left means that "Remove download" did not fall on the other file in the
        // folder; its status, still denied, shows the same for the retry.
        QCOMPARE(d.GetType("download_entry")->ItemCount(), size_t(1));
        QCOMPARE(TransferQueueManager::StatusOf(l_entry), QStringLiteral("denied"));

        f.Form().TabControl()->setCurrentIndex(1);
        // Lets the newly shown page lay itself out before the row's position is asked for.
        QCoreApplication::processEvents();
        QTreeWidgetItem* lp_upload = f.Uploads()->topLevelItem(0)->child(0)->child(0);
        const QPoint l_uploadPoint = f.Uploads()->visualItemRect(lp_upload).center();
        QMenu l_amyMenu;
        UserMenuOptions l_amyOptions(&l_amyMenu, QStringLiteral("amy"));
        l_open(
            f.Uploads(), lp_upload, [&] { f.Form().OnUploadsContextMenuRequested(l_uploadPoint); },
            [&](QMenu* ip_menu) { l_seen = Captions(ip_menu); });
        // An upload's menu holds the user's entries only, with no transfer entries or separator
        // before them.
        QCOMPARE(l_seen, Captions(&l_amyMenu));

        // No row under the point: no menu.
        l_seen.clear();
        l_open(
            f.Uploads(), lp_upload, [&] { f.Form().OnUploadsContextMenuRequested(QPoint(5, 590)); },
            [&](QMenu* ip_menu) { l_seen = Captions(ip_menu); });
        // No menu ran an event loop this time, so the timer is still pending; it has to fire
        // before an empty list means anything.
        QCoreApplication::processEvents();
        QVERIFY(l_seen.isEmpty());
    }

private:
    std::unique_ptr<TransfersFixture> mp_fixture;
};

QUORVANE_TEST_MAIN(DownloadMenuTest)
#include "tst_download_menu.moc"
