// Child processes: run a program from an argument vector, never through a shell.
//
// Any thread. The child inherits the working folder and the environment, reads the null device
// as standard input and gets no terminal of its own; no other descriptor of ours leaks into it.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace talvex::process {

struct RunOptions {
  // Kill the child (and the process group it leads) when it has not ended after this long.
  // No limit when empty.
  std::optional<std::chrono::milliseconds> timeout;
};

struct RunOutput {
  // The exit status when the child ended by itself; empty when a signal ended it.
  std::optional<int> exit_code;
  // The signal that ended the child, if one did.
  std::optional<int> signal;
  // True when the child was killed because the timeout passed.
  bool timed_out = false;
  std::string stdout_bytes;  // everything the child wrote, as raw bytes
  std::string stderr_bytes;

  bool Succeeded() const { return exit_code && *exit_code == 0; }
};

// Starts argv[0] with the arguments argv[1..], reads both output streams to their end at the same
// time (so a child that fills one pipe never blocks), and waits for it to end. A program name
// without a slash is looked up on PATH. Fails with the system's text when the program cannot be
// started ("No such file or directory (os error 2)").
Result<RunOutput> Run(const std::vector<std::string>& argv, const RunOptions& options = {});

// Starts the child and does not wait for it: its output goes to the null device, and a
// background thread collects its exit so no zombie stays behind. Fails only when the program
// cannot be started.
Result<void> Spawn(const std::vector<std::string>& argv);

}  // namespace talvex::process
