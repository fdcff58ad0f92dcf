/*
 * Lets the user try out colours in line edits whose background is the only place an unsaved choice
 * is held. The constructor fills these previews, each change slot passes its own preview to one
 * shared pick routine, and a reset overwrites them all. Saving reads the colours back out of the
 * previews, stores them, rebuilds the application palette and recolours the transfers form. Tables
 * of keys and preview lists are matched by row number alone, so they must stay in the same order.
 */
#include "settings/ColorSelectionDialog.h"

#include "settings/ui_ColorSelectionDialog.h"
#include "transfer_views/TransfersForm.h"
#include "store/Settings.h"
#include "ui/DesktopServices.h"
#include "ui/Palette.h"

#include <QApplication>
#include <QColor>
#include <QLineEdit>
#include <QPalette>

namespace
{

// Ties a settings key to the palette role it colours; the row number also selects the preview in
// InterfacePreview.
struct InterfaceRow
{
    const char* key;
    QPalette::ColorRole role;
};

// The order in which the colours are written matters to whoever watches the keys: it is the rows' order.
const InterfaceRow c_interfaceRows[] = {
    {"color_window_background", QPalette::Window}, {"color_window_text", QPalette::WindowText},
    {"color_input_background", QPalette::Base},    {"color_input_text", QPalette::Text},
    {"color_button_background", QPalette::Button}, {"color_button_text", QPalette::ButtonText},
};

// A preview is painted from the group that fits its state, so a colour set in just one group would
// vanish when the window loses focus.
constexpr QPalette::ColorGroup c_groups[] = {QPalette::Active, QPalette::Inactive, QPalette::Disabled};

// Reads back what SetPreviewColor wrote; the constructor must have filled the preview first, or
// this gives the widget's ordinary background.
QColor PreviewColor(const QLineEdit* ip_preview)
{
    return ip_preview->palette().color(QPalette::Base);
}

void SetPreviewColor(QLineEdit* ip_preview, const QColor& i_colour)
{
    // Works on a copy of the widget's palette, so its other roles, such as the text colour, stay
    // as they are.
    QPalette l_palette = ip_preview->palette();
    for (QPalette::ColorGroup l_group : c_groups)
        l_palette.setColor(l_group, QPalette::Base, i_colour);
    ip_preview->setPalette(l_palette);
}

} // namespace

ColorSelectionDialog::ColorSelectionDialog(QWidget* ip_parent)
    : QDialog(ip_parent), mp_ui(new Ui_ColorSelectionDialog)
{
    mp_ui->setupUi(this);
    // Closing deletes the dialog, so it must be created with new and not used by the caller
    // afterwards.
    setAttribute(Qt::WA_DeleteOnClose);

    // The interface rows show the palette in force, which start-up and every save build from the stored keys.
    const QPalette l_palette = QApplication::palette();
    for (int l_row = 0; l_row < 6; ++l_row)
        SetPreviewColor(InterfacePreview(l_row), l_palette.color(c_interfaceRows[l_row].role));
    for (int l_row = 0; l_row < 8; ++l_row)
    {
        // Text that QColor cannot parse gives an invalid colour, which the check below replaces
        // with the row's built-in one.
        QColor l_colour(GetSetting(c_fixedColours[l_row].key));
        // A damaged state file may hold anything; black would pass for a choice the user never made.
        if (!l_colour.isValid())
            l_colour = QColor(QString::fromLatin1(c_fixedColours[l_row].colour));
        SetPreviewColor(StoredPreview(l_row), l_colour);
    }
}

ColorSelectionDialog::~ColorSelectionDialog()
{
    delete mp_ui;
}

// Takes a row from 0 to 5. The list must follow c_interfaceRows: row 2 is the input background in
// both, and a swap would store colours under the wrong keys.
QLineEdit* ColorSelectionDialog::InterfacePreview(int i_row) const
{
    QLineEdit* const l_previews[] = {mp_ui->windowBackgroundColor, mp_ui->windowTextColor,
                                     mp_ui->inputBackgroundColor,  mp_ui->inputTextColor,
                                     mp_ui->buttonBackgroundColor, mp_ui->buttonTextColor};
    return l_previews[i_row];
}

// Takes a row from 0 to 7, in the order of c_fixedColours; here queued comes before complete,
// unlike in the order of the slots.
QLineEdit* ColorSelectionDialog::StoredPreview(int i_row) const
{
    QLineEdit* const l_previews[] = {mp_ui->transferQueuedColor,     mp_ui->transferCompleteColor,
                                     mp_ui->transferInProgressColor, mp_ui->transferFailedColor,
                                     mp_ui->transferOtherColor,      mp_ui->chatUsernameColor,
                                     mp_ui->chatTimestampColor,      mp_ui->chatStatusColor};
    return l_previews[i_row];
}

void ColorSelectionDialog::ChangeColor(QLineEdit* ip_preview)
{
    // The picker starts from the colour now in the preview, so repeated changes build on the
    // unsaved choice. An invalid result leaves the preview as it was.
    const QColor l_colour = Desktop::Colors().PickColor(this, PreviewColor(ip_preview));
    if (l_colour.isValid())
        SetPreviewColor(ip_preview, l_colour);
}

void ColorSelectionDialog::OnChangeWindowBackground()
{
    ChangeColor(mp_ui->windowBackgroundColor);
}

void ColorSelectionDialog::OnChangeWindowText()
{
    ChangeColor(mp_ui->windowTextColor);
}

void ColorSelectionDialog::OnChangeInputBackground()
{
    ChangeColor(mp_ui->inputBackgroundColor);
}

void ColorSelectionDialog::OnChangeInputText()
{
    ChangeColor(mp_ui->inputTextColor);
}

void ColorSelectionDialog::OnChangeButtonBackground()
{
    ChangeColor(mp_ui->buttonBackgroundColor);
}

void ColorSelectionDialog::OnChangeButtonText()
{
    ChangeColor(mp_ui->buttonTextColor);
}

void ColorSelectionDialog::OnChangeTransferComplete()
{
    ChangeColor(mp_ui->transferCompleteColor);
}

void ColorSelectionDialog::OnChangeTransferQueued()
{
    ChangeColor(mp_ui->transferQueuedColor);
}

void ColorSelectionDialog::OnChangeTransferInProgress()
{
    ChangeColor(mp_ui->transferInProgressColor);
}

void ColorSelectionDialog::OnChangeTransferFailed()
{
    ChangeColor(mp_ui->transferFailedColor);
}

void ColorSelectionDialog::OnChangeTransferOther()
{
    ChangeColor(mp_ui->transferOtherColor);
}

void ColorSelectionDialog::OnChangeChatUsername()
{
    ChangeColor(mp_ui->chatUsernameColor);
}

void ColorSelectionDialog::OnChangeChatTimestamp()
{
    ChangeColor(mp_ui->chatTimestampColor);
}

void ColorSelectionDialog::OnChangeChatStatus()
{
    ChangeColor(mp_ui->chatStatusColor);
}

// Changes the previews alone: the defaults reach the settings and the application only through
// OnSaveColors.
void ColorSelectionDialog::OnResetToDefaults()
{
    for (int l_row = 0; l_row < 6; ++l_row)
        SetPreviewColor(InterfacePreview(l_row), defaultPalette.color(c_interfaceRows[l_row].role));
    for (int l_row = 0; l_row < 8; ++l_row)
        SetPreviewColor(StoredPreview(l_row), QColor(QString::fromLatin1(c_fixedColours[l_row].colour)));
}

void ColorSelectionDialog::OnSaveColors()
{
    // name() gives the form "#rrggbb", so pure red is stored as "#ff0000" and any transparency is
    // dropped. Both loops must finish before the palette is rebuilt, since that works from the
    // stored keys.
    for (int l_row = 0; l_row < 6; ++l_row)
        SetChosenSetting(c_interfaceRows[l_row].key, PreviewColor(InterfacePreview(l_row)).name());
    for (int l_row = 0; l_row < 8; ++l_row)
        SetChosenSetting(c_fixedColours[l_row].key, PreviewColor(StoredPreview(l_row)).name());
    // The same rule as at start-up, so a save and the next start look alike and disabled controls keep
    // looking disabled instead of taking the chosen colours.
    ApplyStoredPalette();

    // The form pointer can be null, and then there are no entries to recolour; the new colours are
    // already stored by this point.
    if (transfersForm)
        transfersForm->RecolorEntries();
    accept();
}
