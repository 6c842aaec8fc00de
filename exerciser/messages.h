// The messages that end a failed run, each the last text the program writes.
// zelm-trace names the message a recorded run ended with from these.
#ifndef ZELM_EXERCISER_MESSAGES_H
#define ZELM_EXERCISER_MESSAGES_H

namespace exerciser {

inline constexpr char no_wheels_found[] = "No ZELM Filter Wheels found";
inline constexpr char open_failed[] = "ERROR, could not open wheel";
inline constexpr char reading_status_failed[] = "ERROR reading status";
inline constexpr char reading_description_failed[] = "ERROR reading description";
inline constexpr char homing_failed[] = "ERROR homing wheel";
inline constexpr char moving_failed[] = "ERROR moving";

}  // namespace exerciser

#endif  // ZELM_EXERCISER_MESSAGES_H
