/*
 * Counts milliseconds from system start, in 64 bits against early wraparound.
 */
#include "platform/clock.h"

#include <windows.h>

unsigned long long zelm_clock_ms(void) { return GetTickCount64(); }
