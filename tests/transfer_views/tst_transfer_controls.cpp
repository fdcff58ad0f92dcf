// The Transfers page's own controls and actions: the settings the check and spin boxes show and write, the
// toolbar's expand and clear actions, the Delete key on every kind of row, and the double click.
#include "TestMain.h"
#include "TransfersFixture.h"
#include "ui/ActionSetToolBar.h"
#include "ui/SizeManager.h"

#include <QCheckBox>
#include <QSpinBox>

namespace
{
// Leaves the key item in place and detaches its value, so the setting reads as unset; writing "no"
// would store a word instead.
void ClearSetting(const char* ip_key)
{
    GetSettingKey(ip_key).Disconnect("global_value");
}

// The caption the toolbar shows for the action while the widget owns it.
QString ActionCaption(QWidget* ip_widget, const char* ip_action)
{
    // The registration is looked up by the widget's address, held as a const QWidget pointer.
    const ItemPtr l_registration =
        d.GetType("toolbar_action_widget")->HasItem(Value(static_cast<const QWidget*>(ip_widget)));
    const ItemPtr l_id = d.GetType("toolbar_action_id")->HasItem(Value(ip_action));
    // The caption belongs to the pair of registration and action id, so the test can ask for the
    // captions of the downloads and uploads trees separately.
    return d.GetItem(l_registration, l_id, "widget_action_caption")["widget_action_text"].AsString();
}

// Each user and folder row's expansion, depth first: "bob+", "  F-".
QStringList Expansion(QTreeWidget* ip_tree)
{
    // Users are read from column 0 and folders from column 1, and the trailing sign is the row's
    // own state. A folder under a collapsed user still reports its own "+" or "-".
    QStringList l_lines;
    for (int l_user = 0; l_user < ip_tree->topLevelItemCount(); ++l_user)
    {
        QTreeWidgetItem* lp_user = ip_tree->topLevelItem(l_user);
        l_lines << lp_user->text(0) + (lp_user->isExpanded() ? "+" : "-");
        for (int l_folder = 0; l_folder < lp_user->childCount(); ++l_folder)
            l_lines << "  " + lp_user->child(l_folder)->text(1) +
                           (lp_user->child(l_folder)->isExpanded() ? "+" : "-");
    }
    return l_lines;
}

// Sorted, so a comparison doesn't depend on the order in which the store hands out its items.
// Duplicates stay in the list and would make a comparison fail.
QStringList Names(const char* ip_type, const char* ip_nameType)
{
    QStringList l_names;
    for (const ItemPtr& l_entry : d.GetType(ip_type)->GetItems())
        l_names << l_entry[ip_nameType].AsString();
    l_names.sort();
    return l_names;
}
} // namespace

// Drives the form through its child widgets and the shared action bar, then checks the settings,
// the store and the tree rows. Qt Test runs init() and cleanup() around each data row as well as
// each plain test, so every run has a fixture of its own; the action bar and the size manager are
// made once and serve them all.
class TransferControlsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TransfersFixture> mp_fixture;
    // Valid between init() and cleanup(); outside them the pointer is null.
    TransfersFixture& F() { return *mp_fixture; }

    // Looks a control up by object name and type. The result is null if either doesn't match, and
    // the callers use it unchecked, so renaming a control in the form means renaming it here too.
    template <class Widget> Widget* Find(const char* ip_name)
    {
        return F().Form().template findChild<Widget*>(QString::fromLatin1(ip_name));
    }

private slots:
    void initTestCase()
    {
        // The schema comes first, and the action bar is ready before init() builds a fixture: the
        // tests reach the form by emitting ActionTriggered on this global.
        DeclareTransferSchemaOnce();
        new SizeManager();
        actionBar = new ActionSetToolBar();
        actionBar->Init();
    }
    // The tests write to the settings, so each run starts by putting them back to known values:
    // one slot, no limit, and both clearing options without a value.
    void init()
    {
        mp_fixture = std::make_unique<TransfersFixture>();
        // The settings below are written after this, so a test that wants the controls to show
        // particular values sets them and calls DataLoaded() itself.
        F().Loaded();
        SetSetting("upload_slots", Value("1"));
        SetSetting("upload_speed_limit", Value("0"));
        SetSetting("upload_speed_limit_enabled", Value("no"));
        ClearSetting("clear_complete_downloads");
        ClearSetting("clear_complete_aborted_uploads");
    }
    // Without this the assignment in init() would build the new fixture while the old one was
    // still alive, since the old one is released after the new one is made.
    void cleanup() { mp_fixture.reset(); }

    void loadedSettingsShown_data();
    void loadedSettingsShown();
    void speedLimitSwitchesWithItsValue();
    void clearingOptionsHaveNoNo();
    void expandToggles();
    void clearCompleteDownloads();
    void clearFinishedUploads();
    void deleteKey_data();
    void deleteKey();
    void doubleClickOpensFinishedFile();
};

// The first four columns are the settings as stored text, the last three what the controls show
// for them. An empty "clearing" leaves both options unset.
void TransferControlsTest::loadedSettingsShown_data()
{
    QTest::addColumn<QString>("slotCount");
    QTest::addColumn<QString>("limit");
    QTest::addColumn<QString>("enabled");
    QTest::addColumn<QString>("clearing");
    QTest::addColumn<int>("shownSlots");
    QTest::addColumn<int>("shownLimit");
    QTest::addColumn<bool>("checked");
    QTest::newRow("stored values") << "4"
                                   << "50"
                                   << "yes"
                                   << "yes" << 4 << 50 << true;
    // 150 is shown as 99, the upper end of the slot range.
    QTest::newRow("slots above the range") << "150"
                                           << "0"
                                           << "no"
                                           << "" << 99 << 0 << false;
    // -3 is shown as 1, the lower end. "fast" is shown as 0, and the box is checked all the same,
    // because loading takes it from the enabled setting and not from the limit.
    QTest::newRow("slots below the range, limit not a number") << "-3"
                                                               << "fast"
                                                               << "yes"
                                                               << "no" << 1 << 0 << true;
    // 123456 is shown as 99999. "YES" doesn't count as "yes", so the boxes stay unchecked.
    QTest::newRow("limit above the range, options in capitals") << "2"
                                                                << "123456"
                                                                << "YES"
                                                                << "YES" << 2 << 99999 << false;
}

// The settings are stored before DataLoaded(), which makes the controls take them over. Loading
// must not pass for a user's edit: with 150 stored the spin box shows 99, yet the setting has to
// stay "150".
void TransferControlsTest::loadedSettingsShown()
{
    QFETCH(QString, slotCount);
    QFETCH(QString, limit);
    QFETCH(QString, enabled);
    QFETCH(QString, clearing);
    SetSetting("upload_slots", Value(slotCount));
    SetSetting("upload_speed_limit", Value(limit));
    SetSetting("upload_speed_limit_enabled", Value(enabled));
    for (const char* lp_key : {"clear_complete_downloads", "clear_complete_aborted_uploads"})
        if (!clearing.isEmpty())
            SetSetting(lp_key, Value(clearing));
    F().Form().DataLoaded();

    QTEST(Find<QSpinBox>("uploadSlotsSpinBox")->value(), "shownSlots");
    QTEST(Find<QSpinBox>("uploadLimitSpinBox")->value(), "shownLimit");
    // The comparison is exact, so the row with "YES" expects both options off.
    const bool l_optionsOn = clearing == QLatin1String("yes");
    QTEST(Find<QCheckBox>("uploadLimitCheckBox")->isChecked(), "checked");
    QCOMPARE(Find<QCheckBox>("clearDownloadsCheckBox")->isChecked(), l_optionsOn);
    QCOMPARE(Find<QCheckBox>("clearUploadsCheckBox")->isChecked(), l_optionsOn);
    // Showing them wrote nothing back.
    QCOMPARE(GetSetting("upload_slots"), slotCount);
    QCOMPARE(GetSetting("upload_speed_limit"), limit);
    QCOMPARE(GetSetting("upload_speed_limit_enabled"), enabled);
    // In the row that leaves the options unset this also shows that an option without a value
    // reads as an empty string.
    QCOMPARE(GetSetting("clear_complete_downloads"), clearing);

    // From now on a change is applied at once.
    Find<QSpinBox>("uploadSlotsSpinBox")->setValue(5);
    // 5 differs from the slot counts the rows show, 4, 99, 1 and 2, so setValue() is a real change
    // and emits its signal in each of them.
    QCOMPARE(GetSetting("upload_slots"), QStringLiteral("5"));
}

// Covers how the limit and its check box pull on each other: a value above 0 switches the limit
// on, 0 switches it off, while unchecking the box keeps the value for later.
void TransferControlsTest::speedLimitSwitchesWithItsValue()
{
    F().Form().DataLoaded();
    QSpinBox* lp_limit = Find<QSpinBox>("uploadLimitSpinBox");
    QCheckBox* lp_enabled = Find<QCheckBox>("uploadLimitCheckBox");
    QVERIFY(!lp_enabled->isChecked());

    // Going from 0 to 50 checks the box, stores both settings and reaches the queue at once.
    lp_limit->setValue(50);
    QVERIFY(lp_enabled->isChecked());
    QCOMPARE(GetSetting("upload_speed_limit"), QStringLiteral("50"));
    QCOMPARE(GetSetting("upload_speed_limit_enabled"), QStringLiteral("yes"));
    QCOMPARE(F().Queue().UploadLimit().Total(), 50);

    lp_limit->setValue(0);
    QVERIFY(!lp_enabled->isChecked());
    QCOMPARE(GetSetting("upload_speed_limit"), QStringLiteral("0"));
    QCOMPARE(GetSetting("upload_speed_limit_enabled"), QStringLiteral("no"));

    // Setting 50 again switches the limit back on, so the unchecking that follows is a real change
    // and not a repeat.
    lp_limit->setValue(50);
    lp_enabled->setChecked(false);
    // Switching off by the box leaves 50 in the spin box and in the setting; otherwise checking it
    // again would have no value to return to.
    QCOMPARE(lp_limit->value(), 50);
    QCOMPARE(GetSetting("upload_speed_limit"), QStringLiteral("50"));
    QCOMPARE(GetSetting("upload_speed_limit_enabled"), QStringLiteral("no"));
    // With the limit off the queue gets 0, although 50 is still stored.
    QCOMPARE(F().Queue().UploadLimit().Total(), 0);
    // A partial state switches nothing.
    F().Form().OnUploadSpeedLimitCheckStateChanged(Qt::PartiallyChecked);
    // The handler is called directly because setChecked() can produce just the checked and
    // unchecked states.
    QCOMPARE(GetSetting("upload_speed_limit_enabled"), QStringLiteral("no"));
    lp_enabled->setChecked(true);
    QCOMPARE(GetSetting("upload_speed_limit_enabled"), QStringLiteral("yes"));
    QCOMPARE(GetSetting("upload_speed_limit"), QStringLiteral("50"));
}

// Unchecking one of these options takes its value away instead of storing "no", while checking
// stores "yes". Both options are put through the same round.
void TransferControlsTest::clearingOptionsHaveNoNo()
{
    SetSetting("clear_complete_downloads", Value("yes"));
    SetSetting("clear_complete_aborted_uploads", Value("yes"));
    F().Form().DataLoaded();
    for (const char* lp_key : {"clear_complete_downloads", "clear_complete_aborted_uploads"})
    {
        QCheckBox* lp_box =
            Find<QCheckBox>(qstrcmp(lp_key, "clear_complete_downloads") == 0 ? "clearDownloadsCheckBox"
                                                                             : "clearUploadsCheckBox");
        QVERIFY(lp_box->isChecked());
        lp_box->setChecked(false);
        // The key's name is the message, so a failure tells which of the two options it was.
        QVERIFY2(GetSettingValue(lp_key).IsNull(), lp_key);
        // The key has to outlive its value: unchecking detaches the value and doesn't delete the
        // setting.
        QVERIFY(GetSettingKey(lp_key).IsNotNull());
        lp_box->setChecked(true);
        QCOMPARE(GetSetting(lp_key), QStringLiteral("yes"));
    }
    // The partial state changes nothing either way.
    F().Form().OnClearDownloadsCheckStateChanged(Qt::PartiallyChecked);
    QCOMPARE(GetSetting("clear_complete_downloads"), QStringLiteral("yes"));
}

// Each action flips one flag and applies it to every row of one level in one tree: users or
// folders, downloads or uploads. The flag, the rows and the toolbar caption have to agree after
// each step.
void TransferControlsTest::expandToggles()
{
    F().Download("bob", "a", "Music\\F", 10);
    F().Download("bob", "b", "Music\\G", 10);
    F().Download("amy", "c", "Music\\F", 10);
    F().Upload("carl", "/s/up/x", 10, "queued");
    F().EndTurn();
    QTreeWidget* lp_downloads = F().Downloads();
    QTreeWidget* lp_uploads = F().Uploads();
    // A folder row names the last folder first, so "Music\F" reads "F/Music". The same folder
    // under two users makes a row for each.
    const QStringList l_allOpen = {"bob+", "  F/Music+", "  G/Music+", "amy+", "  F/Music+"};
    QCOMPARE(Expansion(lp_downloads), l_allOpen);
    QCOMPARE(ActionCaption(lp_downloads, "expand_download_folders"), QStringLiteral("Expand Folders [on]"));

    // The uploads tree is passed on purpose: the action's key decides which tree changes, not the
    // widget that comes with it.
    emit actionBar->ActionTriggered(lp_uploads, QStringLiteral("expand_download_folders"));
    QCOMPARE(Expansion(lp_downloads),
             QStringList({"bob+", "  F/Music-", "  G/Music-", "amy+", "  F/Music-"}));
    QCOMPARE(ActionCaption(lp_downloads, "expand_download_folders"), QStringLiteral("Expand Folders [off]"));
    QVERIFY(!F().Form().expandDownloadFolders);
    // A collapsed folder row shows its aggregate status.
    QCOMPARE(lp_downloads->topLevelItem(0)->child(0)->text(3), QStringLiteral("queued"));
    // A row made now follows the flag.
    F().Download("bob", "d", "Music\\H", 10);
    F().EndTurn();
    // Child 2 is the new H folder, after F and G. It starts collapsed because the flag is off.
    QVERIFY(!lp_downloads->topLevelItem(0)->child(2)->isExpanded());

    // A null widget works as well, for the same reason: the key alone picks the tree.
    emit actionBar->ActionTriggered(nullptr, QStringLiteral("expand_download_folders"));
    QCOMPARE(Expansion(lp_downloads),
             QStringList({"bob+", "  F/Music+", "  G/Music+", "  H/Music+", "amy+", "  F/Music+"}));
    QCOMPARE(ActionCaption(lp_downloads, "expand_download_folders"), QStringLiteral("Expand Folders [on]"));

    // Collapsing the users leaves the folders' own state alone, so "bob-" still has folders marked
    // "+" below it.
    emit actionBar->ActionTriggered(lp_downloads, QStringLiteral("expand_download_users"));
    QCOMPARE(Expansion(lp_downloads),
             QStringList({"bob-", "  F/Music+", "  G/Music+", "  H/Music+", "amy-", "  F/Music+"}));
    QCOMPARE(ActionCaption(lp_downloads, "expand_download_users"), QStringLiteral("Expand Users [off]"));

    // The uploads tree has flags and captions of its own.
    QCOMPARE(Expansion(lp_uploads), QStringList({"carl+", "  up/s+"}));
    emit actionBar->ActionTriggered(lp_downloads, QStringLiteral("expand_upload_folders"));
    emit actionBar->ActionTriggered(lp_downloads, QStringLiteral("expand_upload_users"));
    // Both actions came with the downloads tree and changed the uploads tree.
    QCOMPARE(Expansion(lp_uploads), QStringList({"carl-", "  up/s-"}));
    QCOMPARE(ActionCaption(lp_uploads, "expand_upload_folders"), QStringLiteral("Expand Folders [off]"));
    QCOMPARE(ActionCaption(lp_uploads, "expand_upload_users"), QStringLiteral("Expand Users [off]"));
    QCOMPARE(ActionCaption(lp_downloads, "expand_download_folders"), QStringLiteral("Expand Folders [on]"));
    QVERIFY(F().Form().expandDownloadFolders);

    // An unknown key does nothing.
    emit actionBar->ActionTriggered(lp_downloads, QStringLiteral("expand_everything"));
    QCOMPARE(Expansion(lp_uploads), QStringList({"carl-", "  up/s-"}));
}

// The action removes complete downloads and nothing else: denied, aborted and failed ones stay,
// unlike in clearFinishedUploads().
void TransferControlsTest::clearCompleteDownloads()
{
    const QStringList l_statuses = {"complete", "queued", "downloading", "denied", "aborted", "local error"};
    for (int l_index = 0; l_index < l_statuses.size(); ++l_index)
    {
        // Odd indexes go to bob and even ones to amy; the first three go to folder F and the rest
        // to G. Amy gets complete and downloading in F and aborted in G; bob gets queued in F,
        // denied and local error in G. The file is named after its status, so the names left tell
        // which statuses survived.
        const ItemPtr l_entry = F().Download(
            l_index % 2 ? "bob" : "amy", l_statuses.at(l_index).toStdString(), l_index < 3 ? "F" : "G", 10);
        F().Queue().SetDownloadEntryStatus(l_entry, l_statuses.at(l_index));
    }
    // A second complete file, for the other user and in the other folder, shows that the action
    // isn't limited to one branch of the tree.
    const ItemPtr l_second = F().Download("bob", "complete too", "G", 10);
    F().Queue().SetDownloadEntryStatus(l_second, QStringLiteral("complete"));
    F().EndTurn();
    // Selected or not, every folder of every user.
    F().Downloads()->setCurrentItem(TransfersFixture::Row(l_second));

    emit actionBar->ActionTriggered(F().Downloads(), QStringLiteral("clear_complete_downloads"));
    // Of the seven entries the two complete ones are gone.
    QCOMPARE(Names("download_entry", "file_name"),
             QStringList({"aborted", "denied", "downloading", "local error", "queued"}));
    // Each line is the row's depth followed by its user, folder and file cells. No folder goes, as
    // each keeps at least one file. There is no EndTurn() in between, so the rows must have gone
    // with the action itself.
    QCOMPARE(TransfersFixture::Shape(F().Downloads()),
             QStringList({"0:amy||", "1:|F|", "2:||downloading", "1:|G|", "2:||aborted", "0:bob||", "1:|F|",
                          "2:||queued", "1:|G|", "2:||denied", "2:||local error"}));
}

// For uploads the action covers more than its key says: denied and local error go along with
// complete and aborted, and the five unfinished statuses stay.
void TransferControlsTest::clearFinishedUploads()
{
    const QStringList l_statuses = {"complete",   "aborted",    "denied",    "local error",       "queued",
                                    "requesting", "connecting", "uploading", "waiting for offset"};
    // Same user and same folder for all nine, so a single folder row holds them.
    for (const QString& l_status : l_statuses)
        F().Upload("amy", "/s/up/" + l_status.toStdString(), 10, l_status);
    F().EndTurn();
    emit actionBar->ActionTriggered(F().Uploads(), QStringLiteral("clear_complete_and_aborted_uploads"));
    // The store is asked first and the tree after another EndTurn(), so a mismatch shows which of
    // the two is behind.
    QStringList l_left;
    for (const ItemPtr& l_entry : d.GetType("upload_entry")->GetItems())
        l_left << TransferQueueManager::StatusOf(l_entry);
    l_left.sort();
    QCOMPARE(l_left, QStringList({"connecting", "queued", "requesting", "uploading", "waiting for offset"}));
    F().EndTurn();
    // Nine rows less the four finished ones.
    QCOMPARE(F().Uploads()->topLevelItem(0)->child(0)->childCount(), 5);
}

// "row" is a key into the map deleteKey() builds, "left" the file names that remain, sorted, and
// "shape" the tree afterwards. An empty "row" selects nothing.
void TransferControlsTest::deleteKey_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<int>("key");
    QTest::addColumn<QStringList>("left");
    QTest::addColumn<QStringList>("shape");
    // The full tree before the key press, which the two rows that must change nothing expect back.
    const QStringList l_all = {"0:bob||", "1:|F|",   "2:||a", "2:||b", "1:|G|",
                               "2:||c",   "0:amy||", "1:|F|", "2:||d"};
    QTest::newRow("file row") << "a" << int(Qt::Key_Delete) << QStringList({"b", "c", "d"})
                              << QStringList({"0:bob||", "1:|F|", "2:||b", "1:|G|", "2:||c", "0:amy||",
                                              "1:|F|", "2:||d"});
    // Takes a and b with it. Amy has a folder F too, and hers must stay.
    QTest::newRow("folder row") << "bob/F" << int(Qt::Key_Delete) << QStringList({"c", "d"})
                                << QStringList({"0:bob||", "1:|G|", "2:||c", "0:amy||", "1:|F|", "2:||d"});
    // With its last folder gone the user row must go as well, and not stay behind empty.
    QTest::newRow("a user's last folder row")
        << "amy/F" << int(Qt::Key_Delete) << QStringList({"a", "b", "c"})
        << QStringList({"0:bob||", "1:|F|", "2:||a", "2:||b", "1:|G|", "2:||c"});
    QTest::newRow("user row") << "bob" << int(Qt::Key_Delete) << QStringList({"d"})
                              << QStringList({"0:amy||", "1:|F|", "2:||d"});
    QTest::newRow("nothing selected")
        << "" << int(Qt::Key_Delete) << QStringList({"a", "b", "c", "d"}) << l_all;
    // Backspace on a selected user must not count as Delete.
    QTest::newRow("another key") << "bob" << int(Qt::Key_Backspace) << QStringList({"a", "b", "c", "d"})
                                 << l_all;
}

void TransferControlsTest::deleteKey()
{
    QFETCH(QString, row);
    QFETCH(int, key);
    const ItemPtr l_a = F().Download("bob", "a", "F", 10);
    F().Download("bob", "b", "F", 10);
    F().Download("bob", "c", "G", 10);
    const ItemPtr l_d = F().Download("amy", "d", "F", 10);
    F().EndTurn();
    // A file row's parent is its folder and the next one up its user.
    QTreeWidgetItem* lp_bob = TransfersFixture::Row(l_a)->parent()->parent();
    QTreeWidgetItem* lp_amy = TransfersFixture::Row(l_d)->parent()->parent();
    // These pointers are for choosing the row before the key press; the press can remove the rows
    // they point to.
    const QHash<QString, QTreeWidgetItem*> l_rows = {{"a", TransfersFixture::Row(l_a)},
                                                     {"bob/F", lp_bob->child(0)},
                                                     {"amy/F", lp_amy->child(0)},
                                                     {"bob", lp_bob}};
    // Drops whatever selection the tree has of its own accord, so that the key acts on the named
    // row or, with an empty name, on none.
    F().Downloads()->clearSelection();
    if (!row.isEmpty())
        l_rows.value(row)->setSelected(true);

    QTest::keyClick(F().Downloads(), Qt::Key(key));
    QTEST(Names("download_entry", "file_name"), "left");
    QTEST(TransfersFixture::Shape(F().Downloads()), "shape");
    // Every row that went took its row item along.
    QCOMPARE(d.GetType("download_list_node")->ItemCount(), d.GetType("download_entry")->ItemCount());
    // Folder rows are counted user by user, because F stands under both bob and amy and has a row
    // item for each.
    int l_folderRows = 0;
    for (int l_user = 0; l_user < F().Downloads()->topLevelItemCount(); ++l_user)
        l_folderRows += F().Downloads()->topLevelItem(l_user)->childCount();
    QCOMPARE(int(d.GetType("download_list_folder_node")->ItemCount()), l_folderRows);
    QCOMPARE(int(d.GetType("download_list_user_node")->ItemCount()), F().Downloads()->topLevelItemCount());
}

// The signal is emitted directly, so no mouse position or visible window is needed. A folder or
// user row must open nothing.
void TransferControlsTest::doubleClickOpensFinishedFile()
{
    const ItemPtr l_entry = F().Download("bob", "song.mp3", "Music\\Album", 10);
    F().EndTurn();
    QTreeWidgetItem* lp_file = TransfersFixture::Row(l_entry);
    emit F().Downloads()->itemDoubleClicked(lp_file->parent(), 1);
    emit F().Downloads()->itemDoubleClicked(lp_file->parent()->parent(), 0);
    QVERIFY(F().Desktop().urls.urls.isEmpty());
    // Whether or not the download has finished: the desktop is told where the file lies once it has.
    emit F().Downloads()->itemDoubleClicked(lp_file, 3);
    // Just the last folder of "Music\Album" is part of the local path, below "complete" in the
    // download folder.
    QCOMPARE(F().Desktop().urls.urls,
             QList<QUrl>({QUrl::fromLocalFile(TransferQueueManager::DownloadFolder() +
                                              QStringLiteral("/complete/Album/song.mp3"))}));
}

// The .moc include has to follow, because the Q_OBJECT class is declared in this source file and
// not in a header.
QUORVANE_TEST_MAIN(TransferControlsTest)
#include "tst_transfer_controls.moc"
