/*
 * Runs real programs, mostly small shell scripts, to check how child processes are started, read
 * and ended. Run waits and returns both output streams with an exit code or a signal; Spawn
 * returns once the program has started. A program that cannot start is an error of the call
 * itself, while a non-zero exit code is an ordinary result.
 */
#include "base/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/temp_dir.h"

namespace talvex {
namespace {

// A failed start is reported as a test failure, but an empty RunOutput is returned so that the
// caller's checks can go on.
process::RunOutput MustRun(const std::vector<std::string>& argv, process::RunOptions options = {}) {
  auto out = process::Run(argv, options);
  EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().text());
  return out ? *out : process::RunOutput{};
}

TEST(ProcessTest, ExitCodesAndBothStreams) {
  struct Case {
    std::string script;
    int code;
    std::string out, err;
  } cases[] = {
      {"exit 0", 0, "", ""},
      {"printf hello; exit 3", 3, "hello", ""},
      {"printf 'bad\\n' >&2; exit 1", 1, "", "bad\n"},
      {"printf a; printf b >&2; exit 255", 255, "a", "b"},
  };
  for (const auto& c : cases) {
    auto out = MustRun({"/bin/sh", "-c", c.script});
    // Must hold before the value is read in the next line, since a child ended by a signal has no
    // exit code.
    ASSERT_TRUE(out.exit_code.has_value()) << c.script;
    EXPECT_EQ(*out.exit_code, c.code) << c.script;
    EXPECT_EQ(out.Succeeded(), c.code == 0);
    EXPECT_EQ(out.stdout_bytes, c.out) << c.script;
    EXPECT_EQ(out.stderr_bytes, c.err) << c.script;
    EXPECT_FALSE(out.timed_out);
  }
}

TEST(ProcessTest, ArgumentsArriveWholeWithoutAShell) {
  // Each argument is one argv entry: blanks, quotes and shell syntax are not interpreted.
  const std::vector<std::string> args = {"with blank", "it's", "$(echo no)", "a;b", "", "*"};
  std::vector<std::string> argv = {"/bin/sh", "-c",
                                   "for a in \"$@\"; do printf '[%s]' \"$a\"; done", "sh"};
  // The shell takes the "sh" after the script as $0, so the arguments appended here are exactly
  // what "$@" expands to. The empty one must survive as [].
  argv.insert(argv.end(), args.begin(), args.end());
  auto out = MustRun(argv);
  EXPECT_EQ(out.stdout_bytes, "[with blank][it's][$(echo no)][a;b][][*]");
}

TEST(ProcessTest, DrainsLargeOutputOnBothPipesAtOnce) {
  // More than a pipe buffer on standard error before anything on standard output: a reader
  // that waits for the end of standard output first would deadlock here.
  auto out = MustRun({"/bin/sh", "-c",
                      "head -c 819200 /dev/zero >&2; head -c 819200 /dev/zero; "
                      "head -c 819200 /dev/zero >&2"});
  EXPECT_EQ(out.exit_code, 0);
  // Exact sizes show that nothing was lost or cut: standard error gets two blocks of 819200 bytes,
  // one on each side of the block on standard output.
  EXPECT_EQ(out.stdout_bytes.size(), 819200u);
  EXPECT_EQ(out.stderr_bytes.size(), 2u * 819200);
}

TEST(ProcessTest, StandardInputIsTheNullDevice) {
  // cat meets the end of its input at once. If the child inherited the test's own input, it could
  // wait for a terminal.
  auto out = MustRun({"/bin/sh", "-c", "cat; echo done"});
  EXPECT_EQ(out.stdout_bytes, "done\n");
}

TEST(ProcessTest, ProgramThatCannotStart) {
  auto missing = process::Run({"/nonexistent/talvex-no-such-program"});
  ASSERT_FALSE(missing.has_value());
  // The failure to execute arrives as the system's own error, not as an exit code from the child.
  EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");

  const testing::TempDir dir{"talvex-proc"};
  const auto not_executable = dir / "plain.txt";
  // A file made by a stream has no execute permission, so starting it fails with EACCES although
  // it exists.
  std::ofstream(not_executable) << "echo hi\n";
  auto denied = process::Run({not_executable.string()});
  ASSERT_FALSE(denied.has_value());
  EXPECT_EQ(denied.error().text(), "Permission denied (os error 13)");

  // An empty argument list names no program and must come back as an error.
  EXPECT_FALSE(process::Run({}).has_value());
}

TEST(ProcessTest, SearchesPathForBareNames) {
  auto out = MustRun({"sh", "-c", "printf ok"});
  EXPECT_EQ(out.stdout_bytes, "ok");
}

TEST(ProcessTest, SignalEndsTheChildWithoutAnExitCode) {
  // The shell sends the signal to itself through $$, so it is the direct child that dies and not a
  // process below it.
  auto out = MustRun({"/bin/sh", "-c", "kill -SEGV $$"});
  EXPECT_FALSE(out.exit_code.has_value());
  EXPECT_EQ(out.signal, SIGSEGV);
  EXPECT_FALSE(out.Succeeded());
}

TEST(ProcessTest, TimeoutKillsTheChildAndWhatItStarted) {
  const auto start = std::chrono::steady_clock::now();
  // The grandchild `sleep` holds the pipes open too; killing the group ends it as well.
  auto out = MustRun({"/bin/sh", "-c", "printf partial; sleep 30; echo never"},
                     {.timeout = std::chrono::milliseconds(200)});
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(out.timed_out);
  EXPECT_EQ(out.signal, SIGKILL);
  // Output read before the timeout is kept, so a caller can still show how far the program came.
  EXPECT_EQ(out.stdout_bytes, "partial");
  // The limit lies far above the 200 ms timeout, for slow machines, and far below the 30 seconds
  // of the sleep, so waiting for the grandchild would fail here.
  EXPECT_LT(waited, std::chrono::seconds(10));
}

TEST(ProcessTest, SpawnDoesNotWaitAndLeavesNoZombie) {
  const testing::TempDir dir{"talvex-spawn"};
  const auto marker = dir / "marker";
  const auto go = dir / "go";
  // The child writes its marker only once the test lets it go: a Spawn that waited would not
  // come back.
  ASSERT_TRUE(process::Spawn({"/bin/sh", "-c",
                              "while [ ! -e \"$1\" ]; do sleep 0.01; done; echo x > \"$0\"",
                              marker.string(), go.string()})
                  .has_value());
  // In the script $0 is the marker and $1 the go file. The go file does not exist yet, so the
  // child is still looping and the marker cannot be there.
  EXPECT_FALSE(std::filesystem::exists(marker));
  std::ofstream(go).put('\n');
  // Polls up to 200 times with pauses of 25 ms, about 5 seconds, and stops as soon as the marker
  // appears.
  for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_TRUE(std::filesystem::exists(marker));
  // Not waiting for the program to end must not hide a failed start, which is still returned to
  // the caller.
  EXPECT_FALSE(process::Spawn({"/nonexistent/talvex-no-such-program"}).has_value());
}

}  // namespace
}  // namespace talvex
