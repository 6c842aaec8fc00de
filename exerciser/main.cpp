#include "exerciser/exerciser.h"

// Arguments are ignored, whatever their number.
int main() { return exerciser::run_program(exerciser::status_wait_limit_ms); }
