/* Stands in for the platform's pause while a long run is recorded for the
   benchmarks: returns at once, so that a run of a million status reads
   records in seconds. It takes the platform's place by its name, found first
   on the library path. */

/* The platform's signature (platform/sleep.h), declared here so that the
   stand-in needs none of the project's headers. */
__attribute__((visibility("default"))) void Sleep(unsigned long milliseconds);

void Sleep(unsigned long milliseconds) { (void)milliseconds; }
