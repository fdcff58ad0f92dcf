// Keeps the support library non-empty until the scripted servers arrive.
#include "TestMain.h"
