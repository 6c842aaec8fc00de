// The header compiles as C++ on its own.
#include "zelm.h"
