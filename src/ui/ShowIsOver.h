// The one flag that tells the framework the program is ending. Set once, as the first step of the main
// window's destruction, and never cleared; widgets that die after it must not make the toolbars rebuild.
#pragma once

extern bool g_showIsOver;
