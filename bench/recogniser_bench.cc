// End of speech to text with the real recogniser (whisper.cpp's whisper-cli built here) and the
// generated model of tiny.en's size, for 5 s and 30 s recordings at 48 kHz, split into the
// recogniser's own time and ours around it; then the effect of the thread count, quiet and on a
// busy machine. Prints figures (medians of --runs runs, 3 by default).
//
//   end to end   StopRecording: the capture's end, resampling, the temporary WAV file, the
//                recogniser's run, reading its result, the row, the day totals, the stored WAV
//   recogniser   whisper-cli alone on a WAV file of the same length, as the engine starts it
//   ours         StopRecording with an instant stand-in in the program's place: everything but
//                the recognition (the stand-in's own start counts as ours, as the real
//                program's start does)
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/recording_wav.h"
#include "base/paths.h"
#include "base/process.h"
#include "bench_capture.h"
#include "dictation/pipeline.h"
#include "support/temp_dir.h"
#include "whisper/whisper_engine.h"

namespace {

namespace fs = std::filesystem;
using namespace talvex;
using Clock = std::chrono::steady_clock;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// `count` threads that spin until the object goes away: a busy machine.
class BusyLoad {
 public:
  explicit BusyLoad(unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      threads_.emplace_back([this] {
        volatile double x = 1;
        while (!stop_.load(std::memory_order_relaxed)) x = x * 1.0000001 + 1e-9;
      });
    }
  }
  ~BusyLoad() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

struct Bench {
  fs::path root;
  fs::path program;  // whisper/whisper-cli in the data folder
  fs::path model;    // models/ggml-tiny.en.bin
  Guarded<database::Database>* db = nullptr;
  whisper::EngineSlot engine;
  bench::Capture capture;
  dictation::PipelineHooks hooks;
  int runs = 3;

  void InstallReal() {
    fs::remove(program);
    fs::copy_file(RECOGNISER_PROGRAM, program);
  }
  void InstallInstant() {
    fs::remove(program);
    std::ofstream(program) << "#!/bin/sh\nprintf ' " << TEST_MODEL_TEXT << "'\n";
    fs::permissions(program, fs::perms::owner_all);
  }

  // Median milliseconds of StopRecording after `seconds` of recording; -1 when a run failed.
  double StopRecording(int seconds) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
      if (!capture.Start(seconds)) return -1;
      const auto start = Clock::now();
      auto text = dictation::StopRecording(
          {capture.is_recording, capture.recorder, engine, *db, capture.window, capture.mode},
          capture.events, hooks);
      times.push_back(MillisecondsSince(start));
      if (!text || *text != TEST_MODEL_TEXT) {
        std::fprintf(stderr, "unexpected result: %s\n",
                     text ? text->c_str() : text.error().text().c_str());
        return -1;
      }
    }
    return Median(times);
  }

  // Median milliseconds of the real program on a WAV file of `seconds` with `threads` threads.
  double Recogniser(int seconds, unsigned threads) {
    const fs::path wav = root / "bench.wav";
    std::vector<float> tone(static_cast<std::size_t>(seconds) * 16000);
    for (std::size_t i = 0; i < tone.size(); ++i)
      tone[i] = 0.25f * static_cast<float>(std::sin(static_cast<double>(i) * 0.17));
    if (!audio::WriteRecordingWav(wav, tone)) return -1;
    std::vector<std::string> argv = {std::string(RECOGNISER_PROGRAM)};
    for (auto& arg : whisper::RecogniserArguments(model, wav, threads)) argv.push_back(arg);
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
      const auto start = Clock::now();
      auto out = process::Run(argv);
      times.push_back(MillisecondsSince(start));
      if (!out || !out->Succeeded() ||
          out->stdout_bytes.find(TEST_MODEL_TEXT) == std::string::npos) {
        std::fprintf(stderr, "the recogniser failed: %s\n",
                     out ? out->stderr_bytes.c_str() : "not started");
        return -1;
      }
    }
    fs::remove(fs::path(wav.string() + ".txt"));
    return Median(times);
  }
};

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  }
  const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
  const talvex::testing::TempDir dir{"talvex-recogniser-bench"};  // outlives the database in it
  const fs::path& root = dir.path();
  fs::create_directories(root / "whisper");
  fs::create_directories(root / "models");
  paths::SetDataDirOverride(root);
  auto opened = database::Database::Open(root / "talvex.db");
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().text().c_str());
    return 1;
  }
  Guarded<database::Database> db(std::move(*opened));
  Bench bench;
  bench.root = root;
  bench.program = root / "whisper" / "whisper-cli";
  bench.model = root / "models" / "ggml-tiny.en.bin";
  bench.db = &db;
  bench.runs = runs;
  fs::copy_file(TEST_MODEL_TINY, bench.model);

  std::printf(
      "recogniser: whisper.cpp 1.8.3 whisper-cli, generated model of tiny.en's size; %u CPUs; "
      "medians of %d runs\n\n",
      cpus, runs);
  std::printf("%-10s %14s %14s %14s %12s %16s\n", "recording", "end to end ms", "recogniser ms",
              "ours ms", "ours share", "e2e - recogniser");
  for (int seconds : {5, 30}) {
    bench.InstallReal();
    const double total = bench.StopRecording(seconds);
    const double recogniser = bench.Recogniser(seconds, cpus);
    bench.InstallInstant();
    const double ours = bench.StopRecording(seconds);
    if (total < 0 || recogniser < 0 || ours < 0) return 1;
    std::printf("%-10s %14.0f %14.0f %14.1f %11.2f%% %15.0f\n",
                fmt::format("{} s", seconds).c_str(), total, recogniser, ours,
                100 * ours / recogniser, total - recogniser);
  }

  std::printf("\nthread count, the recogniser alone on 30 s\n");
  std::printf("%-28s %14s %14s\n", "machine", fmt::format("{} threads ms", cpus).c_str(),
              fmt::format("{} threads ms", std::max(1u, cpus / 2)).c_str());
  for (unsigned load : {0u, cpus}) {
    BusyLoad busy(load);
    const double all = bench.Recogniser(30, cpus);
    const double half = bench.Recogniser(30, std::max(1u, cpus / 2));
    if (all < 0 || half < 0) return 1;
    std::printf("%-28s %14.0f %14.0f\n",
                load == 0 ? "as it is" : fmt::format("with {} spinning threads", load).c_str(), all,
                half);
  }
  paths::SetDataDirOverride(std::nullopt);
  return 0;
}
