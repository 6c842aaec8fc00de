/* Interrupts of the run: SIGINT, SIGTERM and SIGHUP here; Ctrl-C, Ctrl-Break
   and the closing of the console on Windows. The run looks for one after each
   library call and each pause, shuts down, and only then ends as the
   interrupt would have ended it. A second interrupt ends the process at
   once, as that one would have: the call under way may never return. */
#ifndef PLATFORM_INTERRUPT_H
#define PLATFORM_INTERRUPT_H

#ifdef __cplusplus
extern "C" {
#endif

/* From now on a first interrupt is noted instead of ending the process, and
   a second ends it at once. An interrupt that the process was started
   ignoring stays ignored. */
void zelm_interrupt_watch(void);

/* Non-zero once an interrupt has been noted. */
int zelm_interrupted(void);

/* Ends the process as the noted interrupt would have: by the signal's default
   action here, with the status of a Ctrl-C exit on Windows. Returns only when
   no interrupt was noted. */
void zelm_interrupt_end(void);

#ifdef __cplusplus
}
#endif

#endif /* PLATFORM_INTERRUPT_H */
