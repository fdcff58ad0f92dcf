/*
 * Turns stored colour settings into the application's palette and supplies their defaults.
 * WriteMainWindowDefaults has to run before ApplyStoredPalette, since it fills the defaultPalette
 * that the latter builds on. Both walk the same key table, so a colour is written and read back
 * under the same role.
 */
#include "ui/Palette.h"

#include "store/Settings.h"

#include <QApplication>
#include <QColor>

QPalette defaultPalette;

// The size is repeated in the header's declaration, so adding a row means changing both.
const FixedColour c_fixedColours[8] = {
    {"color_transfer_queued", "#3366ff"},      {"color_transfer_complete", "#006400"},
    {"color_transfer_in_progress", "#0000ff"}, {"color_transfer_failed", "#ff0a47"},
    {"color_transfer_other", "#000000"},       {"color_chat_username", "#0033ff"},
    {"color_chat_timestamp", "#0066ff"},       {"color_chat_status", "#339933"},
};

namespace
{

struct PaletteKey
{
    const char* key;
    QPalette::ColorRole role;
    // The background a text role is drawn on; the role itself for a background.
    QPalette::ColorRole background;
};

// StoredPalette tells backgrounds from texts by whether the two roles are equal.
const PaletteKey g_paletteKeys[] = {
    {"color_window_background", QPalette::Window, QPalette::Window},
    {"color_window_text", QPalette::WindowText, QPalette::Window},
    {"color_input_background", QPalette::Base, QPalette::Base},
    {"color_input_text", QPalette::Text, QPalette::Base},
    {"color_button_background", QPalette::Button, QPalette::Button},
    {"color_button_text", QPalette::ButtonText, QPalette::Button},
};

// Averages each channel with integer division and drops alpha: black on white gives (0 + 255) / 2
// = 127, a mid grey.
QColor Halfway(const QColor& i_from, const QColor& i_to)
{
    return QColor((i_from.red() + i_to.red()) / 2, (i_from.green() + i_to.green()) / 2,
                  (i_from.blue() + i_to.blue()) / 2);
}

} // namespace

void WriteMainWindowDefaults()
{
    SetSetting("minimize_to_tray", "yes");
    SetSetting("expand_new_shares", "yes");
    SetSetting("chat_timestamps", "activity_based");

    // Calling this after ApplyStoredPalette would capture the user's colours as the defaults.
    defaultPalette = QApplication::palette();
    for (const PaletteKey& l_key : g_paletteKeys)
        SetSetting(l_key.key, defaultPalette.color(l_key.role).name());

    for (const FixedColour& l_colour : c_fixedColours)
        SetSetting(l_colour.key, l_colour.colour);

    SetSetting("log_room_chat", "yes");
    SetSetting("log_private_chat", "yes");
}

QPalette StoredPalette(const QPalette& i_base)
{
    QPalette l_palette = i_base;
    bool l_changed = false;
    for (const PaletteKey& l_key : g_paletteKeys)
    {
        const QColor l_colour(GetSetting(l_key.key));
        if (!l_colour.isValid())
            continue;
        l_palette.setColor(QPalette::Active, l_key.role, l_colour);
        l_palette.setColor(QPalette::Inactive, l_key.role, l_colour);
        l_changed = true;
    }
    // With no valid stored colour the base keeps its own disabled group; a single valid one
    // recomputes that group for all six roles.
    if (!l_changed)
        return l_palette;
    // Backgrounds first, so each text is greyed towards the background it is drawn on.
    for (const PaletteKey& l_key : g_paletteKeys)
        if (l_key.role == l_key.background)
            l_palette.setColor(QPalette::Disabled, l_key.role, l_palette.color(QPalette::Active, l_key.role));
    // Both inputs come from the active group, which this loop leaves alone, so no greyed colour
    // feeds into another.
    for (const PaletteKey& l_key : g_paletteKeys)
        if (l_key.role != l_key.background)
            l_palette.setColor(QPalette::Disabled, l_key.role,
                               Halfway(l_palette.color(QPalette::Active, l_key.role),
                                       l_palette.color(QPalette::Active, l_key.background)));
    return l_palette;
}

void ApplyStoredPalette()
{
    // Starting from defaultPalette, not the current palette, keeps repeated calls from building on
    // earlier colours.
    QApplication::setPalette(StoredPalette(defaultPalette));
}
