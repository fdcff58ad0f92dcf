/*
 * Drives ColorSelectionDialog through its previews and buttons, with a FakeDesktop in place of the
 * colour picker: a test queues answers, clicks, then reads the previews, the stored settings, the
 * application palette and a painted row of the Transfers page. The first six colours belong to
 * palette roles and are previewed from the palette in force, the other eight from the settings; a
 * save writes all fourteen. The key, stem and role arrays run in parallel, so one index means the
 * same colour in each. Store and palette are shared by all cases, so init() puts both back before
 * each one.
 */
#include "FakeDesktop.h"
#include "ServerFixture.h"
#include "TestMain.h"
#include "settings/ColorSelectionDialog.h"
#include "sharing/SharedFoldersManager.h"
#include "store/DataSaver.h"
#include "store/Settings.h"
#include "transfer_views/TransfersForm.h"
#include "transfers/TransferQueueManager.h"
#include "ui/Palette.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidgetItem>

namespace
{
// The fourteen keys in the order a save writes them.
const char* const c_keys[] = {
    "color_window_background", "color_window_text",       "color_input_background",
    "color_input_text",        "color_button_background", "color_button_text",
    "color_transfer_queued",   "color_transfer_complete", "color_transfer_in_progress",
    "color_transfer_failed",   "color_transfer_other",    "color_chat_username",
    "color_chat_timestamp",    "color_chat_status"};

// The previews and "Change" buttons, in the same order as the keys.
const char* const c_stems[] = {"windowBackground",   "windowText",     "inputBackground", "inputText",
                               "buttonBackground",   "buttonText",     "transferQueued",  "transferComplete",
                               "transferInProgress", "transferFailed", "transferOther",   "chatUsername",
                               "chatTimestamp",      "chatStatus"};

// Matches the first six entries of c_keys by position: index 0 pairs "color_window_background"
// with Window, index 5 "color_button_text" with ButtonText. Reordering one array alone would break
// the loops over 0 to 5.
const QPalette::ColorRole c_roles[] = {QPalette::Window, QPalette::WindowText, QPalette::Base,
                                       QPalette::Text,   QPalette::Button,     QPalette::ButtonText};

const QPalette::ColorGroup c_groups[] = {QPalette::Active, QPalette::Inactive, QPalette::Disabled};

// Every key a store event named, in order.
class KeyEvents : public DataHandler
{
public:
    KeyEvents()
    {
        // One handler watches all the keys, so the events land in a single list whose order can be
        // compared with c_keys.
        for (const char* lp_key : c_keys)
            WatchSetting(this, lp_key, &KeyEvents::OnKey);
    }
    void OnKey(ItemPtr i_key) { keys << i_key.AsString(); }
    // Counts from construction on, so an object made after the set-up writes sees only what the
    // dialog does. An empty list means that no watched key raised an event.
    QStringList keys;
};

// Previews are named stem plus "Color" and their buttons stem plus "Button": "windowText" gives
// "windowTextColor" and "windowTextButton".
QLineEdit* Preview(QWidget* ip_dialog, const QString& i_stem)
{
    return ip_dialog->findChild<QLineEdit*>(i_stem + QStringLiteral("Color"));
}

// A preview holds no text; its colour is the field's background, the Base role, read here for the
// widget's current colour group only.
QColor PreviewColour(QWidget* ip_dialog, const QString& i_stem)
{
    return Preview(ip_dialog, i_stem)->palette().color(QPalette::Base);
}

// click() runs the connected slots before it returns and needs no visible window, so several cases
// never show the dialog.
void Click(QWidget* ip_dialog, const QString& i_name)
{
    ip_dialog->findChild<QPushButton*>(i_name)->click();
}

QStringList StoredColours()
{
    QStringList l_values;
    for (const char* lp_key : c_keys)
        l_values << GetSetting(lp_key);
    return l_values;
}

// A complete download's row on the Transfers page, painted a colour no setting holds, so that only a
// recolouring by the page can give it the stored "complete" colour.
QTreeWidgetItem* PaintedCompleteRow()
{
    ItemPtr l_entry = d.GetType("download_entry")->NewItem();
    l_entry.Connect(d.GetType("download_entry_status")->GetItem(Value("complete")));
    l_entry.Connect(d.GetType("user")->GetItem(Value("bob")));
    l_entry.Connect(d.GetType("file_name")->GetItem(Value("song.mp3")));
    l_entry.Connect(d.GetType("file_size")->GetItem(Value(10)));
    l_entry.Connect(d.GetType("remote_folder")->GetItem(Value("Music")));
    // By now the page has reacted to the connections above and linked a row to the entry. Without
    // such a row the result is null, which the callers check before they save.
    QTreeWidgetItem* lp_row = TransfersForm::RowOf(l_entry.HasItem("download_list_node"));
    if (lp_row)
        lp_row->setForeground(0, QBrush(QColor(1, 2, 3)));
    return lp_row;
}

QString RowColour(QTreeWidgetItem* ip_row)
{
    return ip_row->foreground(0).color().name();
}

// WA_DeleteOnClose deletes through deleteLater(), which waits for the event loop. Running those
// events here lets a test check its QPointer in the same function.
void FlushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
} // namespace

class ColourDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void form();
    void openingShowsPaletteAndStoredColours_data();
    void openingShowsPaletteAndStoredColours();
    void changeTouchesOnlyItsPreview_data();
    void changeTouchesOnlyItsPreview();
    void saveAppliesAndStoresEverything();
    void unchangedSaveRaisesNoStoreEvent();
    void resetThenClose_data();
    void resetThenClose();
    void resetThenSaveStoresDefaults();
    void laterSaveWinsForEveryKey();

private:
    // Made new for each case, so unused answers and recorded requests do not carry over.
    FakeDesktop* mp_desktop = nullptr;
    TransfersForm* mp_transfers = nullptr;
    // The application palette before any case changed it; init() restores it, and
    // laterSaveWinsForEveryKey() takes its expected colours from it.
    QPalette m_startPalette;
};

void ColourDialogTest::initTestCase()
{
    DeclareServerSchemaOnce();
    SharedFoldersManager::CreateData(dataSaver);
    TransferQueueManager::CreateData(dataSaver);
    // One page serves all the cases. It has to be set up before them because PaintedCompleteRow()
    // relies on it to give each new download entry a row.
    mp_transfers = new TransfersForm;
    mp_transfers->Init();
    mp_transfers->OnTransfersLoaded();
    m_startPalette = QApplication::palette();
}

void ColourDialogTest::init()
{
    // Entries first, while the page's row items still stand; then everything else.
    d.GetType("download_entry")->GetItems().Remove();
    d.RemoveAllItems();
    QApplication::setPalette(m_startPalette);
    // Comes after the emptying, which would drop these values again. laterSaveWinsForEveryKey()
    // counts on the eight colours outside the palette holding real values from here.
    WriteMainWindowDefaults();
    mp_desktop = new FakeDesktop;
}

void ColourDialogTest::cleanup()
{
    delete mp_desktop;
    mp_desktop = nullptr;
    // Some cases end right after a save, with their dialog still waiting to be deleted; it goes
    // here, before the next case starts.
    FlushDeletes();
}

void ColourDialogTest::form()
{
    // A dialog on the stack must not be closed or saved, because the attribute checked below would
    // then delete it a second time. Cases that close or save create theirs with new.
    ColorSelectionDialog l_dialog;
    QCOMPARE(l_dialog.windowTitle(), QStringLiteral("Select Colors"));
    QVERIFY(l_dialog.testAttribute(Qt::WA_DeleteOnClose));
    for (const char* lp_stem : c_stems)
    {
        QLineEdit* lp_preview = Preview(&l_dialog, lp_stem);
        QVERIFY2(lp_preview, lp_stem);
        QVERIFY(lp_preview->isReadOnly());
        QVERIFY(lp_preview->text().isEmpty());
        QCOMPARE(lp_preview->maximumWidth(), 50);
        QCOMPARE(l_dialog.findChild<QPushButton*>(QString::fromLatin1(lp_stem) + "Button")->text(),
                 QStringLiteral("Change"));
    }
    // Fourteen "Change" buttons plus the save and the reset button.
    QCOMPARE(l_dialog.findChildren<QPushButton*>().size(), 16);
}

void ColourDialogTest::openingShowsPaletteAndStoredColours_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("expected");
    // Eight entries, for the keys from index 6 to 13; expected[0] therefore belongs to c_keys[6],
    // "color_transfer_queued".
    QTest::newRow("stored colours") << "#123456" << QStringList(8, QStringLiteral("#123456"));
    // A damaged state file: each row opens at its own fixed default, never black.
    const QStringList l_defaults = {"#3366ff", "#006400", "#0000ff", "#ff0a47",
                                    "#000000", "#0033ff", "#0066ff", "#339933"};
    QTest::newRow("not a colour") << "blue-ish" << l_defaults;
    QTest::newRow("empty") << "" << l_defaults;
}

void ColourDialogTest::openingShowsPaletteAndStoredColours()
{
    QFETCH(QString, stored);
    QFETCH(QStringList, expected);
    for (int l_i = 6; l_i < 14; ++l_i)
        SetSetting(c_keys[l_i], stored);
    // The interface rows follow the palette in force, not the stored texts.
    SetSetting("color_window_background", QStringLiteral("#010203"));
    QPalette l_palette = QApplication::palette();
    // Six different greys, so a preview that reads the wrong role shows a wrong value. setColor
    // without a group sets all three groups at once.
    const QColor l_roleColours[] = {"#101010", "#202020", "#303030", "#404040", "#505050", "#606060"};
    for (int l_i = 0; l_i < 6; ++l_i)
        l_palette.setColor(c_roles[l_i], l_roleColours[l_i]);
    // Has to happen before the dialog is built, since the previews take their colours as it opens.
    QApplication::setPalette(l_palette);

    ColorSelectionDialog l_dialog;
    for (int l_i = 0; l_i < 6; ++l_i)
        QCOMPARE(PreviewColour(&l_dialog, c_stems[l_i]), l_roleColours[l_i]);
    for (int l_i = 6; l_i < 14; ++l_i)
        QCOMPARE(PreviewColour(&l_dialog, c_stems[l_i]).name(), expected[l_i - 6]);
}

void ColourDialogTest::changeTouchesOnlyItsPreview_data()
{
    QTest::addColumn<int>("row");
    for (int l_i = 0; l_i < 14; ++l_i)
        QTest::newRow(c_stems[l_i]) << l_i;
}

void ColourDialogTest::changeTouchesOnlyItsPreview()
{
    QFETCH(int, row);
    // Watching begins before the dialog exists, so the empty list at the end covers opening it as
    // well as choosing a colour.
    KeyEvents l_events;
    const QStringList l_stored = StoredColours();
    const QPalette l_palette = QApplication::palette();
    ColorSelectionDialog l_dialog;
    QList<QColor> l_before;
    for (const char* lp_stem : c_stems)
        l_before << PreviewColour(&l_dialog, lp_stem);
    const QString l_button = QString::fromLatin1(c_stems[row]) + "Button";

    // Cancelled: nothing changes; the picker opened at the preview's colour.
    Click(&l_dialog, l_button);
    // With no answer queued, the fake picker acts as if cancelled. The list must hold exactly one
    // request, the colour this row's preview had.
    QCOMPARE(mp_desktop->colors.requests, QList<QColor>{l_before[row]});
    for (int l_i = 0; l_i < 14; ++l_i)
        QCOMPARE(PreviewColour(&l_dialog, c_stems[l_i]), l_before[l_i]);

    mp_desktop->colors.answers << QColor(255, 10, 71);
    Click(&l_dialog, l_button);
    for (int l_i = 0; l_i < 14; ++l_i)
    {
        // For row 3, only "inputText" may turn to (255, 10, 71); the other thirteen previews keep
        // the colour they opened with.
        const QColor l_expected = l_i == row ? QColor(255, 10, 71) : l_before[l_i];
        // A field paints its background from the group that fits its window's state, so a colour
        // set for one group alone would vanish when the window loses focus.
        for (QPalette::ColorGroup l_group : c_groups)
            QCOMPARE(Preview(&l_dialog, c_stems[l_i])->palette().color(l_group, QPalette::Base), l_expected);
    }
    // Until a save, a choice lives in the preview alone: no event, no setting and no palette
    // change.
    QCOMPARE(l_events.keys, QStringList());
    QCOMPARE(StoredColours(), l_stored);
    QCOMPARE(QApplication::palette(), l_palette);
}

void ColourDialogTest::saveAppliesAndStoresEverything()
{
    QPointer<ColorSelectionDialog> lp_dialog = new ColorSelectionDialog;
    lp_dialog->show();
    QStringList l_expected;
    for (int l_i = 0; l_i < 14; ++l_i)
    {
        // The green part runs from 10 to 23, so all fourteen differ and two swapped keys would
        // show: index 0 gives #ff0a47, index 7 gives #ff1147.
        const QColor l_colour(255, 10 + l_i, 71);
        mp_desktop->colors.answers << l_colour;
        Click(lp_dialog, QString::fromLatin1(c_stems[l_i]) + "Button");
        l_expected << l_colour.name();
    }
    QCOMPARE(l_expected[0], QStringLiteral("#ff0a47"));
    KeyEvents l_events;
    // Painted before the save, so the colour read afterwards can only come from the page's own
    // recolouring.
    QTreeWidgetItem* lp_row = PaintedCompleteRow();
    QVERIFY(lp_row);

    Click(lp_dialog, QStringLiteral("saveColorsButton"));

    QCOMPARE(StoredColours(), l_expected);
    QStringList l_order;
    for (const char* lp_key : c_keys)
        l_order << QString::fromLatin1(lp_key);
    // Each key appears once, because every colour chosen differs from the stored one; a key saved
    // with an equal value raises no event.
    QCOMPARE(l_events.keys, l_order);
    const QPalette l_palette = QApplication::palette();
    // Only these two groups carry the chosen colours as they are; the disabled group is covered by
    // the comparison of whole palettes below.
    for (int l_i = 0; l_i < 6; ++l_i)
        for (QPalette::ColorGroup l_group : {QPalette::Active, QPalette::Inactive})
            QCOMPARE(l_palette.color(l_group, c_roles[l_i]).name(), l_expected[l_i]);
    // What the next start applies, disabled group included: a chosen text colour never reaches it unchanged.
    QCOMPARE(l_palette, StoredPalette(defaultPalette));
    QVERIFY(l_palette.color(QPalette::Disabled, QPalette::WindowText) !=
            l_palette.color(QPalette::Active, QPalette::WindowText));
    // The page recoloured its rows with the new colours.
    QCOMPARE(RowColour(lp_row), GetSetting("color_transfer_complete"));
    QCOMPARE(RowColour(lp_row), l_expected[7]);
    // The save closes the dialog at once, but the object lives until the posted deletion runs,
    // hence the two separate checks.
    QVERIFY(lp_dialog && !lp_dialog->isVisible());
    FlushDeletes();
    QVERIFY(!lp_dialog);
}

void ColourDialogTest::unchangedSaveRaisesNoStoreEvent()
{
    // Bring the stored interface colours in line with the palette, as start-up does.
    {
        // The six stored interface texts can differ from the palette the dialog shows. This first
        // save evens them out, so that the second one below has nothing to change.
        ColorSelectionDialog* lp_first = new ColorSelectionDialog;
        Click(lp_first, QStringLiteral("saveColorsButton"));
    }
    FlushDeletes();
    const QStringList l_stored = StoredColours();
    // Created after the first save, whose events do not count here.
    KeyEvents l_events;
    QTreeWidgetItem* lp_row = PaintedCompleteRow();
    QVERIFY(lp_row);
    QPointer<ColorSelectionDialog> lp_dialog = new ColorSelectionDialog;
    Click(lp_dialog, QStringLiteral("saveColorsButton"));
    QCOMPARE(l_events.keys, QStringList());
    QCOMPARE(StoredColours(), l_stored);
    // Nothing changed, yet the page recoloured: the painted row shows the stored colour again.
    QCOMPARE(RowColour(lp_row), GetSetting("color_transfer_complete"));
    // This dialog was never shown, and the save must still schedule its deletion.
    FlushDeletes();
    QVERIFY(!lp_dialog);
}

void ColourDialogTest::resetThenClose_data()
{
    QTest::addColumn<bool>("escape");
    QTest::newRow("close button") << false;
    QTest::newRow("escape") << true;
}

void ColourDialogTest::resetThenClose()
{
    QFETCH(bool, escape);
    // #abcdef here and #fedcba below are not defaults, so the reset is visible in the previews,
    // and a default that leaked into the store or the palette would be too.
    for (int l_i = 6; l_i < 14; ++l_i)
        SetSetting(c_keys[l_i], QStringLiteral("#abcdef"));
    QPalette l_palette = QApplication::palette();
    l_palette.setColor(QPalette::Window, QColor("#fedcba"));
    QApplication::setPalette(l_palette);
    const QStringList l_stored = StoredColours();
    KeyEvents l_events;

    QPointer<ColorSelectionDialog> lp_dialog = new ColorSelectionDialog;
    lp_dialog->show();
    // The reset fills the previews only; the checks after the closing show that neither store nor
    // palette noticed it.
    Click(lp_dialog, QStringLiteral("resetToDefaultsButton"));
    QCOMPARE(PreviewColour(lp_dialog, "transferQueued").name(), QStringLiteral("#3366ff"));
    QCOMPARE(PreviewColour(lp_dialog, "windowBackground"), defaultPalette.color(QPalette::Window));
    if (escape)
        QTest::keyClick(lp_dialog, Qt::Key_Escape);
    else
        lp_dialog->close();
    FlushDeletes();
    QVERIFY(!lp_dialog);

    QCOMPARE(l_events.keys, QStringList());
    QCOMPARE(StoredColours(), l_stored);
    QCOMPARE(QApplication::palette(), l_palette);
    // A new dialog reads store and palette afresh, so it must show the values from before the
    // reset.
    ColorSelectionDialog l_next;
    QCOMPARE(PreviewColour(&l_next, "windowBackground").name(), QStringLiteral("#fedcba"));
    QCOMPARE(PreviewColour(&l_next, "chatStatus").name(), QStringLiteral("#abcdef"));
}

void ColourDialogTest::resetThenSaveStoresDefaults()
{
    for (const char* lp_key : c_keys)
        SetSetting(lp_key, QStringLiteral("#abcdef"));
    QPalette l_palette = QApplication::palette();
    // All three groups get a foreign colour, so a default found afterwards was really put there by
    // the save.
    for (QPalette::ColorRole l_role : c_roles)
        for (QPalette::ColorGroup l_group : c_groups)
            l_palette.setColor(l_group, l_role, QColor("#abcdef"));
    QApplication::setPalette(l_palette);

    auto* lp_dialog = new ColorSelectionDialog;
    Click(lp_dialog, QStringLiteral("resetToDefaultsButton"));
    Click(lp_dialog, QStringLiteral("saveColorsButton"));

    // Six colours from defaultPalette, then the eight fixed defaults, in the order of c_keys; the
    // palette in force must play no part.
    QStringList l_expected;
    for (QPalette::ColorRole l_role : c_roles)
        l_expected << defaultPalette.color(l_role).name();
    l_expected << "#3366ff"
               << "#006400"
               << "#0000ff"
               << "#ff0a47"
               << "#000000"
               << "#0033ff"
               << "#0066ff"
               << "#339933";
    QCOMPARE(StoredColours(), l_expected);
    for (QPalette::ColorRole l_role : c_roles)
        for (QPalette::ColorGroup l_group : {QPalette::Active, QPalette::Inactive})
            QCOMPARE(QApplication::palette().color(l_group, l_role), defaultPalette.color(l_role));
    QCOMPARE(QApplication::palette(), StoredPalette(defaultPalette));
}

void ColourDialogTest::laterSaveWinsForEveryKey()
{
    auto* lp_first = new ColorSelectionDialog;
    // Both dialogs take their colours here, before either saves; the second does not follow what
    // the first one stores later.
    auto* lp_second = new ColorSelectionDialog;
    // Answers are used up in order: the chat status click gets #111111, the window text click
    // #222222.
    mp_desktop->colors.answers << QColor("#111111") << QColor("#222222");
    Click(lp_first, QStringLiteral("chatStatusButton"));
    Click(lp_first, QStringLiteral("windowTextButton"));
    const QStringList l_before = StoredColours();

    Click(lp_first, QStringLiteral("saveColorsButton"));
    QCOMPARE(GetSetting("color_chat_status"), QStringLiteral("#111111"));
    QCOMPARE(GetSetting("color_window_text"), QStringLiteral("#222222"));
    // The second dialog still holds the colours in force when it opened, and its save puts back all of them.
    Click(lp_second, QStringLiteral("saveColorsButton"));
    // The last eight settings return to what they held before both saves. The first six become the
    // start palette's colours instead, because the second dialog previewed those from the palette
    // and not from the stored texts.
    QStringList l_expected = l_before;
    for (int l_i = 0; l_i < 6; ++l_i)
        l_expected[l_i] = m_startPalette.color(c_roles[l_i]).name();
    QCOMPARE(StoredColours(), l_expected);
    QCOMPARE(QApplication::palette().color(QPalette::WindowText), m_startPalette.color(QPalette::WindowText));
}

QUORVANE_TEST_MAIN(ColourDialogTest)
#include "tst_colour_dialog.moc"
