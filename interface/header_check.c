/* The header compiles as C99 (the fallback layout checks) on its own. */
#include "interface/zelm.h"
