// The exerciser's run: lists the wheels, opens the first, reports, homes,
// sweeps and lists its names, then shuts down. Output goes to standard
// output; the result is the exit status, always 0.
#ifndef EXERCISER_EXERCISER_H
#define EXERCISER_EXERCISER_H

int run_exerciser();

#endif  // EXERCISER_EXERCISER_H
