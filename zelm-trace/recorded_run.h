// zelm-trace record: a run of the program with the recorder in front of the
// wheel library, then its page. What differs between the platforms is here:
// which library a program loads, how the recorder is put in front of it,
// the interrupts during the run, the folders and paths. In posix/ and
// windows/. Paths are UTF-8 on Windows, as everywhere in zelm-trace.
#ifndef ZELM_TRACE_RECORDED_RUN_H
#define ZELM_TRACE_RECORDED_RUN_H

#include <stdexcept>
#include <string>
#include <vector>

namespace zelm_trace {

// What stops a recording before or instead of the run: one line, after
// "zelm-trace: ", that says what to do.
class record_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Between a folder and a name.
#ifdef _WIN32
constexpr char path_separator = '\\';
#else
constexpr char path_separator = '/';
#endif

// The folder of zelm-trace's own file.
std::string own_folder();
// `path` from the root, as the working folder makes it.
std::string whole_path(const std::string &path);
// The program to run, by its path or (POSIX) its name along PATH; throws
// record_error when there is none.
std::string program_file(const std::string &given);
// The wheel library that `program` loads, found as it finds it; throws
// record_error, saying what to do, when it finds none.
std::string library_loaded_by(const std::string &program);
// Whether two paths are one file, whatever names they go by.
bool same_file(const std::string &one, const std::string &other);
[[nodiscard]] bool is_regular_file(const std::string &path);

// Where a trace goes that nobody named: the working folder, then the
// user's home folder (Documents, on Windows).
std::vector<std::string> trace_folders();
// A file made new: made, one of that name already there (taken), or
// failed, with the system's reason.
enum class creation { made, taken, failed };
// Makes the file at `path`, empty, unless one of that name is there.
creation create_new_file(const std::string &path, std::string &why);
// The size of the file at `path`; 0 for none.
unsigned long long file_size(const std::string &path);
void remove_file(const std::string &path);

struct run_end {
  bool interrupted = false;  // an interrupt stopped the run
};

// The files of a recorded run: the recorder's library, the wheel library
// it forwards to, the trace it writes.
struct recording {
  std::string recorder;
  std::string library;
  std::string trace;
};

// Runs `command` (the program's file, then its arguments) with the
// recorder in front of the library, tracing into the trace. Its standard
// streams are this command's; nothing is left changed for anyone else.
// Interrupts that come meanwhile are the program's; this command waits for
// it. Throws record_error when it cannot be started.
run_end run_recorded(const std::vector<std::string> &command, const recording &files);

}  // namespace zelm_trace

#endif  // ZELM_TRACE_RECORDED_RUN_H
