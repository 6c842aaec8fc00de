// What a run's header says of the process it was written by: the platform's
// own calls behind it, in posix/process_facts.cpp and windows/process_facts.cpp.
#ifndef TRACE_PROCESS_FACTS_H
#define TRACE_PROCESS_FACTS_H

#include <cstdint>
#include <string>

namespace trace {

std::int64_t process_id();
// The wall clock's local date and time with its offset from UTC, to the
// second: 2026-12-22T10:06:10+01:00.
std::string local_date_time();
// The system, its release and the machine: "Linux 6.1.0-28-amd64 x86_64".
std::string platform_name();
// The program's file; empty when the system does not say.
std::string program_path();
// The file of the library or program that holds `address`; empty when the
// system does not say.
std::string module_path(const void *address);
// The version a library's file carries (Windows' version resource); empty
// where it carries none.
std::string file_version(const std::string &path);

// Forks are watched from the first call of watch_forks() on: then
// forked_process() is the id of the process that calls it once that is a
// child forked since, and 0 before any fork (and on Windows, which has
// none). Cheap enough to ask before each line.
void watch_forks();
std::int64_t forked_process() noexcept;

}  // namespace trace

#endif  // TRACE_PROCESS_FACTS_H
