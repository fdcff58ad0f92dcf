/*
 * Defines one process-wide flag, which starts out false.
 */
#include "ShowIsOver.h"

bool g_showIsOver = false;
