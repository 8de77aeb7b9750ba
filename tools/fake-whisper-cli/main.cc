// A stand-in for the whisper.cpp command-line recogniser, for tests. It takes the real program's
// command line, answers with what fake-whisper.json beside it says, writes "<input>.txt" as the
// real 1.8.3 program does with -otxt, prints the text on standard output, and appends one JSON
// line with its arguments and the input's sample count to fake-whisper.log beside it.
//
// fake-whisper.json (every key optional):
//   {"text": "...", "exit": 0, "stdout": "...", "stderr": "...", "delay_ms": 0, "write_txt": true,
//    "segments": ["...", "..."]}   (segments: the text in pieces, as a long recording gives it)
#include <sndfile.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Options {
  std::string model;
  std::string input;
  bool output_txt = false;
};

// The folder that holds this program: the one named in argv[0], else the resolved executable.
fs::path OwnFolder(const char* argv0) {
  std::string name = argv0 ? argv0 : "";
  if (name.find('/') != std::string::npos) return fs::absolute(fs::path(name)).parent_path();
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}

// Flags with a value, and flags alone, as the real program accepts them.
bool TakesValue(const std::string& arg) {
  static const std::vector<std::string> kWithValue = {"-m",  "--model",    "-f",  "--file",
                                                      "-l",  "--language", "-t",  "--threads",
                                                      "-bo", "--best-of",  "-bs", "--beam-size"};
  for (const auto& flag : kWithValue) {
    if (arg == flag) return true;
  }
  return false;
}

bool IsSwitch(const std::string& arg) {
  return arg == "--no-timestamps" || arg == "-nt" || arg == "-np" || arg == "--no-prints" ||
         arg == "-otxt" || arg == "--output-txt";
}

std::optional<Options> ParseArgs(int argc, char** argv, std::string& error) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (TakesValue(arg)) {
      if (i + 1 >= argc) {
        error = "error: missing value for " + arg;
        return std::nullopt;
      }
      std::string value = argv[++i];
      if (arg == "-m" || arg == "--model") options.model = value;
      if (arg == "-f" || arg == "--file") options.input = value;
    } else if (IsSwitch(arg)) {
      if (arg == "-otxt" || arg == "--output-txt") options.output_txt = true;
    } else {
      error = "error: unknown argument: " + arg;
      return std::nullopt;
    }
  }
  return options;
}

// Samples in the WAV file (frames times channels), or nullopt when it does not open.
std::optional<long long> SampleCount(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return std::nullopt;
  sf_close(file);
  return static_cast<long long>(info.frames) * info.channels;
}

nlohmann::json ReadConfig(const fs::path& folder) {
  std::ifstream in(folder / "fake-whisper.json");
  if (!in) return nlohmann::json::object();
  nlohmann::json config = nlohmann::json::parse(in, nullptr, false);
  return config.is_object() ? config : nlohmann::json::object();
}

void AppendLog(const fs::path& folder, int argc, char** argv, std::optional<long long> samples) {
  nlohmann::json line = {{"argv", std::vector<std::string>(argv, argv + argc)},
                         {"samples", samples ? nlohmann::json(*samples) : nlohmann::json(nullptr)}};
  std::ofstream out(folder / "fake-whisper.log", std::ios::app);
  out << line.dump() << "\n";
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): an escaping exception ends the run with its message
int main(int argc, char** argv) {
  const fs::path folder = OwnFolder(argv[0]);
  const nlohmann::json config = ReadConfig(folder);
  std::string error;
  std::optional<Options> options = ParseArgs(argc, argv, error);
  std::optional<long long> samples = options ? SampleCount(options->input) : std::nullopt;
  AppendLog(folder, argc, argv, samples);

  if (!options) {
    std::cerr << error << "\n";
    return 1;
  }
  if (!samples) {
    std::cerr << "error: failed to read audio file '" << options->input << "'\n";
    return 2;
  }
  if (!options->model.empty() && !fs::exists(options->model)) {
    std::cerr << "error: failed to initialize whisper context\n";
    return 3;
  }

  if (int delay = config.value("delay_ms", 0); delay > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  }
  // The real program's text file holds one line per segment; its standard output holds the
  // segments one after the other on one line.
  std::vector<std::string> segments;
  if (config.contains("segments") && config["segments"].is_array()) {
    for (const auto& segment : config["segments"]) {
      if (segment.is_string()) segments.push_back(segment.get<std::string>());
    }
  } else {
    segments.push_back(config.value("text", std::string(" Hello world.")));
  }
  if (options->output_txt && config.value("write_txt", true)) {
    std::ofstream txt(options->input + ".txt", std::ios::binary | std::ios::trunc);
    for (const auto& segment : segments) txt << segment << "\n";
  }
  if (config.contains("stdout") && config["stdout"].is_string()) {
    std::cout << config["stdout"].get<std::string>();
  } else {
    for (const auto& segment : segments) std::cout << segment;
    std::cout << "\n";
  }
  if (config.contains("stderr") && config["stderr"].is_string()) {
    std::cerr << config["stderr"].get<std::string>();
  }
  std::cout.flush();
  return config.value("exit", 0);
}
