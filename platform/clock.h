/* The platform's monotonic clock, for bounding waits. */
#ifndef PLATFORM_CLOCK_H
#define PLATFORM_CLOCK_H

#ifdef __cplusplus
extern "C" {
#endif

/* Milliseconds since some fixed point in the past; never goes back. */
unsigned long long zelm_clock_ms(void);

#ifdef __cplusplus
}
#endif

#endif /* PLATFORM_CLOCK_H */
