/*
 * Keeps one logger per target, all writing to a single stderr sink. Registry builds them on first
 * use, whether Console or InitFromEnvironment comes first; the latter then applies the
 * environment's levels.
 */
#include "base/log.h"

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace talvex::log {
namespace {

// Positions here index Loggers::by_target, and the first entry doubles as the fallback for unknown
// targets.
constexpr std::array kTargets = {kMain, kAudio, kWhisper, kAutostart};

struct Loggers {
  std::array<std::shared_ptr<spdlog::logger>, kTargets.size()> by_target;
  std::shared_ptr<spdlog::logger> fallback;
};

Loggers& Registry() {
  // Allocated once and never deleted, so logging still works while other statics are being
  // destroyed.
  static Loggers* loggers = [] {
    auto* made = new Loggers();
    auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    for (std::size_t i = 0; i < kTargets.size(); ++i) {
      auto logger = std::make_shared<spdlog::logger>(std::string(kTargets[i]), sink);
      logger->set_level(spdlog::level::err);
      spdlog::register_logger(logger);
      made->by_target[i] = std::move(logger);
    }
    made->fallback = made->by_target[0];
    return made;
  }();
  return *loggers;
}

std::atomic<bool> initialised{false};

}  // namespace

bool InitFromEnvironment() {
  if (initialised.exchange(true)) return false;
  Registry();
  // The error default has to be set before the environment is read; afterwards it would overwrite
  // the levels just loaded.
  spdlog::set_level(spdlog::level::err);
  for (auto& logger : Registry().by_target) logger->set_level(spdlog::level::err);
  spdlog::cfg::load_env_levels();
  return true;
}

spdlog::logger& Console(std::string_view target) {
  auto& loggers = Registry();
  for (std::size_t i = 0; i < kTargets.size(); ++i) {
    if (kTargets[i] == target) return *loggers.by_target[i];
  }
  return *loggers.fallback;
}

}  // namespace talvex::log
