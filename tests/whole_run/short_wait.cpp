// The program with a 200 ms status-wait limit, to show the limit at work
// without waiting a minute.
#include "exerciser/exerciser.h"

int main() { return exerciser::run_program(200); }
