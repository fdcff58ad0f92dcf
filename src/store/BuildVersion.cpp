/*
 * Defines the build number; the header's extern gives this const external linkage.
 */
#include "store/BuildVersion.h"

const qint64 g_currentVersion = 20120720;
