/*
 * Defines the flag that the including files share; it starts out false.
 */
#include "ui/ShowIsOver.h"

bool g_showIsOver = false;
