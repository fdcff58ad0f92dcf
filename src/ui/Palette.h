// The main window's setting defaults with the six stored palette colours (window, input and button
// backgrounds and texts) taken from the platform's palette, and applying the stored colours to the
// application. It never writes a colour the user did not choose into the disabled group: disabled controls
// keep looking disabled.
#pragma once

#include <QPalette>

// The application's palette as it was before stored colours were applied; the colour dialog resets to it.
extern QPalette defaultPalette;

// The transfer and chat colour keys with their fixed defaults, in the order they are written (at start and by
// the colour dialog's save).
struct FixedColour
{
    const char* key;
    const char* colour;
};
extern const FixedColour c_fixedColours[8];

// Before the load: the fixed defaults, then a copy of the application palette into `defaultPalette` and the
// six palette colours from it, then the fixed colours, then the chat-log switches.
void WriteMainWindowDefaults();

// After the load: the six stored colours over `defaultPalette`, for the active and inactive groups, made the
// application's palette. The disabled group keeps each background and shows each text halfway towards its
// background. A stored text that names no colour leaves that role as it was.
void ApplyStoredPalette();

// The palette ApplyStoredPalette installs, built from `i_base` and the stored colours.
QPalette StoredPalette(const QPalette& i_base);
