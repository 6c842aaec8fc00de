#include "exerciser.h"

// Arguments are ignored, whatever their number.
int main() { return run_program(status_wait_limit_ms); }
