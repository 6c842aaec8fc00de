/*
 * Checks which inputs the reader opens, what bytes it gives, and the exact text of the file_error
 * it throws for the rest. Helpers turn an open into its error text and a reader into one string,
 * so most tests compare plain strings. The POSIX tests lean on two guards, one for a FIFO and one
 * for descriptor 0, whose destructors undo the change even when an ASSERT returns early. The
 * Windows tests cover device names and UTF-16 paths instead.
 */
#include "outside/files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "tests/outside/interrupted_wait.h"
#endif

namespace {

using outside::file_error;
using outside::file_reader;

// What opening `path` for reading says, or "" when it opens.
std::string open_error(const std::string &path) {
  // Only the constructor's outcome matters, as the reader is destroyed again at once. An exception
  // of another type is not caught here and fails the test.
  try {
    const file_reader file(path);
  } catch (const file_error &error) {
    return error.what();
  }
  return "";
}

// Everything the reader gives, in pieces of `piece` bytes.
std::string read_all(file_reader &file, std::size_t piece) {
  std::string text;
  std::string block(piece, '\0');
  // A read of 0 bytes ends the loop. Only the `got` bytes are appended, since after a short read
  // the rest of `block` still holds bytes of an earlier piece.
  for (std::size_t got; (got = file.read(block.data(), piece)) > 0;)
    text.append(block, 0, got);
  return text;
}

TEST(file_reader, reads_a_regular_file_piece_by_piece_to_its_end) {
  const std::string path = testing::TempDir() + "zelm_files_regular.txt";
  std::string text;
  // Makes 94,890 bytes, which is no multiple of the 1000 read at a time, so the end falls inside a
  // piece.
  for (int line = 0; line < 3000; ++line)
    text += std::to_string(line) + " get_zelm_status(wheel) = 0\n";
  // The unnamed stream is flushed and closed at the end of this statement, before the reader opens
  // the file. Binary mode keeps Windows from widening each newline, which would upset the size
  // check.
  std::ofstream(path, std::ios::binary) << text;
  {
    file_reader file(path);
    EXPECT_EQ(file.regular_size(), text.size());
    EXPECT_EQ(read_all(file, 1000), text);
    EXPECT_EQ(file.read(text.data(), 1), 0U) << "read past the end";
  }
  static_cast<void>(std::remove(path.c_str()));
}

TEST(file_reader, refuses_what_is_not_a_regular_file_or_a_pipe) {
#if defined(_WIN32)
  // A device by a path that is no device's name: opened, and then refused.
  const std::string device = "\\\\?\\GLOBALROOT\\Device\\Null";
  // The system refuses a folder as a file it may not read.
  const std::string folder = ".";
#else
  const std::string device = "/dev/null";
  const std::string folder = "/";
#endif
  // On POSIX a folder can be opened for reading, so the refusal has to come from a look at its
  // type.
  EXPECT_EQ(open_error(folder), "not a regular file or a pipe");
  EXPECT_EQ(open_error(device), "not a regular file or a pipe");
  EXPECT_EQ(open_error(testing::TempDir() + "zelm-no-such/trace"),
            "cannot open: No such file or directory");
}

#if defined(_WIN32)

TEST(outside_paths, a_device_name_is_one_in_any_folder_with_any_extension) {
  // A path, and the device Windows takes it for ("" for none).
  const std::pair<std::string, std::string> cases[] = {
      {"COM1", "COM1"},
      {"com9.trace", "COM9"},
      {"C:\\logs\\Aux.txt", "AUX"},
      {"sub/nul.tar.gz", "NUL"},
      {"D:nul", "NUL"},
      {"CON ", "CON"},
      {"prn .log", "PRN"},
      {"lpt1:", "LPT1"},
      {"conout$.txt", "CONOUT$"},
      {"COM\u00b9.trace", "COM\u00b9"},
      {"lpt\u00b3", "LPT\u00b3"},
      {"COM10", ""},
      {"COM0", ""},
      {"console.log", ""},
      {"nul\\run.trace", ""},
      {"xnul.txt", ""},
      {"LPT", ""},
      {"C:\\logs\\", ""},
  };
  for (const auto &[path, device] : cases) {
    const std::string fault = outside::device_name_fault(path);
    // For "D:nul" the fault reads "a device name (NUL in any folder, with any extension)": the
    // drive is dropped and the name shown in capitals.
    EXPECT_EQ(fault, device.empty() ? "" : "a device name (" + device +
                                               " in any folder, with any extension)")
        << path;
    // Rows without a device are not opened, as the outcome would depend on which files exist.
    if (!device.empty()) {
      EXPECT_EQ(open_error(path), "cannot open: " + fault) << path;
    }
  }
}

// What opening the file of a UTF-16 name says, or "" when it opens.
std::string open_error(const std::wstring &path) {
  try {
    const file_reader file(path);
  } catch (const file_error &error) {
    return error.what();
  }
  return "";
}

TEST(file_reader, takes_a_file_by_its_utf16_name) {
  // Named out of every code page's reach but Unicode's.
  const std::wstring folder = L"zelm_files_\u00e9\u20ac\u4e2d";
  const std::wstring path = folder + L"\\trace \u00df.log";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  std::FILE *written = _wfopen(path.c_str(), L"wb");
  ASSERT_NE(written, nullptr);
  std::fputs("enumerate_wheels() = null\n", written);
  std::fclose(written);
  {
    file_reader file(path);
    EXPECT_EQ(read_all(file, 7), "enumerate_wheels() = null\n");
  }
  EXPECT_EQ(open_error(folder), "not a regular file or a pipe");
  EXPECT_EQ(open_error(folder + L"\\none \u00df.log"),
            "cannot open: No such file or directory");
  // The file goes first, because only an empty folder can be removed.
  DeleteFileW(path.c_str());
  RemoveDirectoryW(folder.c_str());
}

#else

// A FIFO of the test's own, removed afterwards.
class fifo {
 public:
  explicit fifo(const char *name) : path_(testing::TempDir() + name) {
    // Clears what an aborted run left behind, as mkfifo fails on a name that exists.
    static_cast<void>(::unlink(path_.c_str()));
    EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  }
  fifo(const fifo &) = delete;
  fifo &operator=(const fifo &) = delete;
  ~fifo() { static_cast<void>(::unlink(path_.c_str())); }
  [[nodiscard]] const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// Standard input replaced for a test, put back afterwards.
class standard_input {
 public:
  // Takes over `replacement`: it is closed once descriptor 0 refers to the same file, so the
  // caller must not use or close that number again.
  explicit standard_input(int replacement) : saved_(::dup(STDIN_FILENO)) {
    ::dup2(replacement, STDIN_FILENO);
    ::close(replacement);
  }
  standard_input(const standard_input &) = delete;
  standard_input &operator=(const standard_input &) = delete;
  ~standard_input() {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

TEST(file_reader, a_pipe_with_no_writer_is_refused_at_once) {
  const fifo unwritten("zelm_files_no_writer");
  // A plain blocking open of this FIFO would wait for a writer, so a reader that did so would hang
  // here.
  EXPECT_EQ(open_error(unwritten.path()), "a pipe with no writer");

  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[1]);
  const standard_input input(ends[0]);
  EXPECT_EQ(open_error("-"), "a pipe with no writer");
}

TEST(file_reader, a_pipe_is_read_as_its_writer_writes_until_it_leaves) {
  const fifo fed("zelm_files_fed");
  // Read and write ends at once, so that the reader finds a writer.
  const int writer = ::open(fed.path().c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, "first\n", 6), 6);
  std::string text;
  {
    file_reader file(fed.path());
    EXPECT_FALSE(file.regular_size());
    // The thread closes the only write end, which is what lets read_all return. The pause gives
    // the reader time to take "first\n" as 4 and 2 bytes and wait for more.
    std::thread late([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      static_cast<void>(::write(writer, "second\n", 7));
      ::close(writer);
    });
    text = read_all(file, 4);
    late.join();
  }
  EXPECT_EQ(text, "first\nsecond\n");
}

TEST(file_reader, standard_input_is_read_from_a_pipe_and_left_open) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // The writer is gone before the reader opens, but 26 bytes still wait in the pipe, unlike the
  // empty pipe refused above.
  ASSERT_EQ(::write(ends[1], "enumerate_wheels() = null\n", 26), 26);
  ::close(ends[1]);
  const standard_input input(ends[0]);
  {
    file_reader file("-");
    EXPECT_EQ(read_all(file, 7), "enumerate_wheels() = null\n");
  }
  EXPECT_GE(::fcntl(STDIN_FILENO, F_GETFD), 0) << "standard input was closed";
  // Saves the pipe that `input` put in place. Being destroyed first, it restores that pipe before
  // `input` restores the real standard input.
  const standard_input device(::open("/dev/null", O_RDONLY));
  EXPECT_EQ(open_error("-"), "not a regular file or a pipe");
}

TEST(file_reader, a_signal_ends_the_wait_for_a_writer_that_never_writes) {
  for (const bool standard : {false, true}) {
    SCOPED_TRACE(standard ? "standard input" : "a named pipe");
    const fifo silent("zelm_files_silent");
    const int writer = ::open(silent.path().c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    std::optional<standard_input> input;
    // This blocking open returns at once because `writer` already holds a write end.
    if (standard) input.emplace(::open(silent.path().c_str(), O_RDONLY));
    std::string message;
    {
      // Closes `writer` itself, so the test must not. If no signal ended the wait, the reader
      // would meet the end of the pipe and `message` would stay empty.
      const zelm_test::interrupted_wait signals(writer);
      try {
        file_reader file(standard ? "-" : silent.path());
        char block[16];
        file.read(block, sizeof block);
      } catch (const file_error &error) {
        message = error.what();
      }
    }
    EXPECT_EQ(message, "interrupted while waiting for the pipe's writer");
  }
}

TEST(file_reader, a_file_of_any_size_is_taken) {
  // Past every bound a whole read has: only its start is read here.
  const std::string path = testing::TempDir() + "zelm_files_sparse";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // The length is 5,368,709,120 bytes, more than 32 bits hold, so the shift is done in off_t.
  // Nothing is written: the 16 bytes read below come from the hole.
  ASSERT_EQ(::ftruncate(fd, off_t{5} << 30), 0);
  ::close(fd);
  {
    file_reader file(path);
    EXPECT_EQ(file.regular_size(), std::uint64_t{5} << 30);
    char block[16];
    EXPECT_EQ(file.read(block, sizeof block), sizeof block);
  }
  static_cast<void>(::unlink(path.c_str()));
}

#endif

}  // namespace
