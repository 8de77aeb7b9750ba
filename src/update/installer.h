// Self-replacement of the installed program from a verified update package.
//
// The package is a gzip-compressed tar archive of the install folder: its top-level entries
// (the program file among them) replace the entries of the same name in the folder that holds
// the running program; other files there stay. Call only with bytes whose signature has been
// verified.
//
// Any thread; one install at a time (the caller serialises).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace talvex::update {

struct InstallTarget {
  std::filesystem::path dir;  // the folder that holds the program
  std::string program;        // the program's file name inside it

  // The running program's own folder and name.
  static Result<InstallTarget> Running();
};

struct InstallHooks {
  // Lets go of what the new program must acquire itself (the single-instance socket, the
  // shortcut grabs). Called after the files are replaced, right before the new program starts.
  std::function<void()> release_for_restart;
  // Takes back what release_for_restart let go, when the new program could not be started: the
  // running program goes on with its shortcuts and its single-instance claim.
  std::function<void()> restore_after_failed_start;
  // Ends the running process with status 0. Empty: std::_Exit(0).
  std::function<void()> exit_process;
};

// Unpacks the package into a new private folder inside `target.dir` and checks that it holds
// the program as an executable file. Absolute names, ".." components and extraction through
// symbolic links are refused. On failure nothing is left behind and the install is unchanged.
Result<std::filesystem::path> UnpackPackage(std::string_view package, const InstallTarget& target);

// rename(2); replaceable so tests can make one move fail.
using RenameFn = std::function<int(const char* from, const char* to)>;

// Moves each top-level entry of `staged` (a folder made by UnpackPackage), in name order, over
// the entry of the same name in the install folder that holds it. When a move fails, the entries
// already moved are put back. `staged` is removed either way.
Result<void> ReplaceInstalledFiles(const std::filesystem::path& staged,
                                   const RenameFn& rename = nullptr);

// Unpacks, replaces the installed files, releases, starts the new program (by its path, without
// arguments, never through a shell) and ends the process. Answers only when a step failed.
Result<void> InstallAndRestart(std::string_view package, const InstallTarget& target,
                               const InstallHooks& hooks);

}  // namespace talvex::update
